/*
 * Feeds hand-written event logs to HumanTournament::replay and checks the rebuilt desk, or the
 * error that ends the replay. Small string builders write one record each, parse_log turns the
 * strings into numbered events, and a table pairs each log with a check or an expected error.
 * Order inside a log matters: byes take effect once the record of their round follows, and a
 * correction stands after the result it revises. Two further tests cover the top of the sequence
 * range and a configuration that fails validation.
 */
#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include "desk/fixtures.hpp"
#include "validation/validate.hpp"

namespace vantorelle {
namespace {

using namespace test_support;

// A fragment, not whole JSON: the record type stands first without quotes and the outer braces are
// missing, so it becomes an event only through parse_log. The other builders keep the same shape.
const std::string kStart =
    R"(tournament_started,"name":"T","participants":["Ann","Bea","Cleo","Dan","Eve"],"seed":0,"format":"swiss / FIDE Dutch 2026","planned_games":8)";

// `bye` is inserted as raw JSON, so a caller naming a player must bring the quotes along, as in
// R"("e")"; the default is a bare null.
std::string round_generated(std::uint32_t round, std::string_view pairings, std::string_view bye = "null") {
    return fmt::format(R"(human_round_generated,"round":{},"rules":"FIDE Dutch 2026-02","pairings":[{}],"pairing_bye":{})",
                       round, pairings, bye);
}
std::string published(std::uint32_t round) { return fmt::format(R"(human_round_published,"round":{})", round); }
std::string result(std::string_view fields) { return "human_result_recorded," + std::string(fields); }
// Kind and points are written independently and unchecked, which lets the cases below use kinds
// such as "Q" or "HH".
std::string bye(std::uint32_t round, std::string_view who, std::string_view kind, int points) {
    return fmt::format(R"(human_bye_recorded,"round":{},"participant":"{}","kind":"{}","points_half":{})", round, who,
                       kind, points);
}
std::string availability(std::string_view who, std::string_view value) {
    return fmt::format(R"(human_availability_changed,"participant":"{}","availability":"{}")", who, value);
}

// Round 1 as the built-in solver would pair five players: a-c, d-b, e's bye.
const std::string kRound1 = round_generated(1, R"({"board":1,"white":"a","black":"c"},{"board":2,"white":"d","black":"b"})");

// Keeps one element per history entry, empty for a game, so a comparison checks the number and
// order of entries as well as their kinds.
std::vector<std::optional<ByeKind>> bye_kinds(const DutchPlayer& p) {
    std::vector<std::optional<ByeKind>> out;
    for (const auto& e : p.history) out.push_back(e.bye_kind);
    return out;
}

TEST(DeskReplayTest, LogsRebuildTheDesk) {
    // A case sets either `check` or `error`. Where `error` is set, `check` is null and must not be
    // called.
    struct Case {
        const char* name;
        std::vector<std::string> log;
        std::function<void(const HumanTournament&)> check;
        const char* error = nullptr;
    };
    const Case cases[] = {
        {"empty log", {}, nullptr, "event log has no TournamentStarted record"},
        {"no start", {kRound1}, nullptr, "event log has no TournamentStarted record"},
        {"start only",
         {kStart},
         [](const HumanTournament& d) {
             EXPECT_TRUE(d.started());
             EXPECT_FALSE(d.finished());
             EXPECT_EQ(d.current_round(), std::nullopt);
             EXPECT_EQ(d.players().size(), 5u);
             // The start record carries names but no ids, so the ids can only come from the
             // configuration given to replay.
             EXPECT_EQ(d.players()[0].id, "a");
             EXPECT_EQ(d.players()[4].tpn, 5u);
         }},
        {"a result and its correction",
         {kStart, kRound1, published(1), result(result_json(1, 1, "a", "c", "white-win")),
          result(result_json(1, 1, "a", "c", "draw", false, 2, "score sheet misread"))},
         [](const HumanTournament& d) {
             // The first record gives a 2 half points and c 0. The draw must replace that, leaving
             // 1 each and one history entry; adding it on top would give 3 and 1 with two entries.
             for (const char* id : {"a", "c"}) {
                 const auto& p = player_of(d, id);
                 ASSERT_EQ(p.history.size(), 1u) << id;
                 EXPECT_EQ(p.history[0].points_half, 1) << id;
                 EXPECT_EQ(p.score_half, 1) << id;
             }
             const auto round = d.current_round();
             ASSERT_TRUE(round);
             EXPECT_TRUE(round->published);
             ASSERT_EQ(round->results.size(), 1u);
             EXPECT_EQ(round->results[0].revision, 2u);
             EXPECT_EQ(round->results[0].reason, "score sheet misread");
             // Counts boards with a result, not records: two records for board 1 still make 1.
             EXPECT_EQ(d.results_recorded(), 1u);
         }},
        {"reversed colours",
         {kStart, kRound1, published(1), result(result_json(1, 1, "a", "c", "white-win", true))},
         [](const HumanTournament& d) {
             // The record still names a as White and c as Black, as paired, but its reversed flag
             // is set. The colours actually played are swapped, so "white-win" gives the 2 half
             // points to c.
             const auto& a = player_of(d, "a");
             const auto& c = player_of(d, "c");
             EXPECT_EQ(c.score_half, 2);
             EXPECT_EQ(c.history.at(0).color, Color::White);
             EXPECT_EQ(a.score_half, 0);
             EXPECT_EQ(a.history.at(0).color, Color::Black);
             EXPECT_EQ(a.history.at(0).opponent, "c");
             EXPECT_TRUE(a.history.at(0).played);
         }},
        {"a forfeit win sets had_bye",
         {kStart, kRound1, published(1), result(result_json(1, 2, "d", "b", "black-forfeit-win"))},
         [](const HumanTournament& d) {
             // A win without play counts like a bye for later bye allocation, so only the winner b
             // is marked, not d who forfeited.
             EXPECT_TRUE(player_of(d, "b").had_bye);
             EXPECT_FALSE(player_of(d, "b").history.at(0).played);
             EXPECT_FALSE(player_of(d, "d").had_bye);
         }},
        {"a forfeit corrected to a played win clears had_bye",
         {kStart, kRound1, published(1), result(result_json(1, 2, "d", "b", "black-forfeit-win")),
          result(result_json(1, 2, "d", "b", "black-win", false, 2, "the game was played"))},
         [](const HumanTournament& d) {
             // The flag came solely from the forfeit, so replacing that entry with a played win
             // has to clear it, while the score stays at 2 half points.
             const auto& b = player_of(d, "b");
             EXPECT_FALSE(b.had_bye);
             EXPECT_EQ(b.score_half, 2);
             EXPECT_TRUE(b.history.at(0).played);
         }},
        {"a forfeit corrected keeps had_bye earned by an earlier bye",
         {kStart, bye(1, "e", "U", 2), kRound1, published(1), result(result_json(1, 1, "a", "c", "draw")),
          result(result_json(1, 2, "d", "b", "white-win")), round_generated(2, R"({"board":1,"white":"e","black":"a"})"),
          published(2), result(result_json(2, 1, "e", "a", "white-forfeit-win")),
          result(result_json(2, 1, "e", "a", "draw", false, 2, "x"))},
         [](const HumanTournament& d) { EXPECT_TRUE(player_of(d, "e").had_bye); }},
        {"floats from the scores before the game",
         // a and c meet level at 0; then a reaches 3 and b 5 half points.
         {kStart, result(result_json(1, 1, "a", "c", "white-win")), result(result_json(1, 2, "b", "d", "draw")),
          result(result_json(2, 1, "a", "d", "draw")), result(result_json(2, 2, "b", "c", "white-win")),
          result(result_json(3, 1, "b", "d", "white-win")), result(result_json(4, 1, "a", "b", "draw"))},
         [](const HumanTournament& d) {
             // Scores before each game, in half points: in round 2 a has 2 and d 1, in round 3 b
             // has 3 and d 2, in round 4 a has 3 and b 5. The draw in round 4 then brings a to 4
             // and b to 6.
             const auto& a = player_of(d, "a");
             const auto& b = player_of(d, "b");
             EXPECT_EQ(a.history.at(0).float_direction, std::nullopt);
             EXPECT_EQ(player_of(d, "c").history.at(0).float_direction, std::nullopt);
             // Index 2 is round 4, since a has no entry for round 3. Facing the higher score, a
             // floats up and b, at index 3, floats down.
             EXPECT_EQ(a.history.at(2).float_direction, FloatDirection::Up);
             EXPECT_EQ(b.history.at(3).float_direction, FloatDirection::Down);
             EXPECT_EQ(a.score_half, 4);
             EXPECT_EQ(b.score_half, 6);
             EXPECT_EQ(d.current_round(), std::nullopt);  // results of no current round touch only players
         }},
        {"bye texts",
         {kStart, availability("b", "half-point-bye"), availability("c", "withdrawn"), availability("e", "zero-point-bye"),
          bye(1, "a", "Q", 0), bye(1, "b", "H", 1), bye(1, "c", "H", 1), bye(1, "d", "HH", 0), bye(1, "e", "U", 2),
          round_generated(1, "", R"("e")"), availability("a", "half-point-bye"), bye(2, "a", "Z", 0),
          round_generated(2, "")},
         [](const HumanTournament& d) {
             using K = std::vector<std::optional<ByeKind>>;
             // Kind texts that are not recognised, "Q" here and "HH" for d below, are read as Z
             // instead of ending the replay.
             EXPECT_EQ(bye_kinds(player_of(d, "a")), (K{ByeKind::Z, ByeKind::Z}));
             // The round 2 bye uses up the request although a asked for a half-point bye and the
             // record says Z.
             EXPECT_EQ(player_of(d, "a").availability, Availability::Active);
             EXPECT_EQ(bye_kinds(player_of(d, "b")), K{ByeKind::H});
             EXPECT_EQ(bye_kinds(player_of(d, "d")), K{ByeKind::Z});
             EXPECT_EQ(player_of(d, "b").availability, Availability::Active);
             // A withdrawal is not a request for a single round, so the recorded bye adds its half
             // point but leaves the status alone.
             EXPECT_EQ(player_of(d, "c").availability, Availability::Withdrawn);
             EXPECT_EQ(player_of(d, "c").score_half, 1);
             const auto& e = player_of(d, "e");
             EXPECT_EQ(e.availability, Availability::ZeroPointBye);  // the pairing bye consumes no request
             EXPECT_TRUE(e.had_bye);
             // The pairing bye is stored as a downfloat and as not played, although it scores.
             EXPECT_EQ(e.history.at(0).float_direction, FloatDirection::Down);
             EXPECT_EQ(e.history.at(0).played, false);
             // A round with neither pairings nor a bye still becomes the current one.
             EXPECT_EQ(d.current_round()->round, 2u);
         }},
        {"byes and availability for an unknown player are ignored",
         {kStart, availability("zz", "withdrawn"), bye(1, "zz", "H", 1), kRound1},
         [](const HumanTournament& d) {
             // The round record follows the stray bye, so this also shows that completing the
             // round does not trip over the unknown id.
             for (const auto& p : d.players()) EXPECT_EQ(p.availability, Availability::Active);
         }},
        {"a result for an unknown player ends the replay",
         {kStart, kRound1, result(result_json(1, 1, "a", "zz", "draw"))},
         nullptr,
         "unknown Black participant"},
        {"a result for a round that is not current",
         {kStart, kRound1, published(1), result(result_json(1, 1, "a", "c", "draw")),
          result(result_json(1, 2, "d", "b", "draw")), round_generated(2, R"({"board":1,"white":"b","black":"a"})"),
          result(result_json(1, 1, "a", "c", "white-win", false, 2, "late correction"))},
         [](const HumanTournament& d) {
             // The late correction names round 1 while round 2 is current, so it must not appear
             // among the results of round 2, even though both have a board 1.
             EXPECT_EQ(d.current_round()->round, 2u);
             EXPECT_TRUE(d.current_round()->results.empty());
             EXPECT_TRUE(d.results_by_board().empty());
             // Not taken back: nothing of round 2 held it.
             EXPECT_EQ(player_of(d, "a").history.size(), 2u);
             // The draw gave 1 and the late win adds 2. Within the current round the correction
             // would have replaced the draw and left 2.
             EXPECT_EQ(player_of(d, "a").score_half, 3);
         }},
        {"a generation cut short at the end of the log",
         {kStart, availability("c", "half-point-bye"), bye(1, "c", "H", 1)},
         [](const HumanTournament& d) {
             // No round record follows the bye, so neither the entry nor the half point is
             // applied, and the request stays open for the next attempt.
             EXPECT_TRUE(player_of(d, "c").history.empty());
             EXPECT_EQ(player_of(d, "c").availability, Availability::HalfPointBye);
             EXPECT_EQ(d.current_round(), std::nullopt);
         }},
        {"a generation cut short, then retried",
         {kStart, availability("c", "half-point-bye"), availability("d", "withdrawn"), bye(1, "c", "H", 1),
          bye(1, "c", "H", 1), bye(1, "d", "Z", 0), bye(1, "b", "U", 2),
          round_generated(1, R"({"board":1,"white":"a","black":"e"})", R"("b")")},
         [](const HumanTournament& d) {
             // The log holds the round 1 bye of c twice, from the broken attempt and from the
             // retry. It must count once: 1 half point, not 2.
             EXPECT_EQ(player_of(d, "c").history.size(), 1u);
             EXPECT_EQ(player_of(d, "c").score_half, 1);
             EXPECT_EQ(player_of(d, "d").history.size(), 1u);
             EXPECT_EQ(player_of(d, "b").history.size(), 1u);  // the U bye may come after a higher TPN
         }},
        {"a generation cut short after its pairing bye, then retried",
         {kStart, availability("c", "zero-point-bye"), bye(1, "c", "Z", 0), bye(1, "e", "U", 2), bye(1, "c", "Z", 0),
          bye(1, "e", "U", 2), round_generated(1, R"({"board":1,"white":"a","black":"b"})", R"("e")")},
         [](const HumanTournament& d) {
             // Here the broken attempt had got as far as the pairing bye, so the whole sequence
             // for c and e is repeated. Counting both would give e 4 half points instead of 2.
             EXPECT_EQ(player_of(d, "c").history.size(), 1u);
             EXPECT_EQ(player_of(d, "e").history.size(), 1u);
             EXPECT_EQ(player_of(d, "e").score_half, 2);
         }},
        {"a cut-short generation interrupted by another record",
         {kStart, availability("c", "half-point-bye"), bye(1, "c", "H", 1), availability("d", "full-point-bye"),
          bye(1, "c", "H", 1), bye(1, "d", "F", 2), kRound1},
         [](const HumanTournament& d) {
             // The availability record splits the two attempts. The bye of c written before it
             // must not be added to the one written after it.
             EXPECT_EQ(player_of(d, "c").history.size(), 1u);
             EXPECT_EQ(player_of(d, "d").score_half, 2);
             // A requested full-point bye also sets the flag, and it uses up the request like the
             // half-point bye does.
             EXPECT_TRUE(player_of(d, "d").had_bye);
             EXPECT_EQ(player_of(d, "d").availability, Availability::Active);
         }},
        {"finished",
         {kStart, kRound1, published(1),
          R"(tournament_finished,"standings":[],"stop_cause":"completed","crosstable":{"names":[],"cells":[]})"},
         [](const HumanTournament& d) { EXPECT_TRUE(d.finished()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Numbering starts at 7 rather than 0, so the last check of the loop can tell a continued
        // sequence from one that starts afresh.
        const auto events = parse_log(c.log, 7);
        auto desk = HumanTournament::replay(five_players(), events);
        if (c.error) {
            ASSERT_FALSE(desk.has_value());
            EXPECT_EQ(desk.error(), CoreError::config(c.error));
            // Must come before the call below, because calling an empty std::function throws.
            continue;
        }
        ASSERT_TRUE(desk.has_value()) << desk.error().text();
        c.check(*desk);
        // Holds for every successful case: the score equals the sum of the history, so a
        // correction that changes one without the other is caught here.
        for (const auto& p : desk->players()) {
            std::int32_t sum = 0;
            for (const auto& e : p.history) sum += e.points_half;
            EXPECT_EQ(p.score_half, sum) << p.id;
        }
        // With one event numbered 7, the next record must get 8.
        EXPECT_EQ(next_seq(*desk), 7 + events.size());
    }
}

TEST(DeskReplayTest, BusContinuesAtTheLastSeqAndSaturates) {
    auto events = parse_log({kStart});
    // Adding one to the largest value would wrap to 0 and reuse old numbers, so the next number
    // has to stay at the maximum.
    events[0].seq = std::numeric_limits<std::uint64_t>::max();
    auto desk = HumanTournament::replay(five_players(), events);
    ASSERT_TRUE(desk);
    EXPECT_EQ(next_seq(*desk), std::numeric_limits<std::uint64_t>::max());
}

TEST(DeskReplayTest, BadConfigurationIsRefusedUnchanged) {
    auto config = five_players();
    // Reuses the id "a", which the first of the five players already has.
    config.player.push_back(human("a", "Again", 1000));
    // Both ways of building a desk must hand on the validator's error as it is; for replay this
    // holds even though the log itself is well formed.
    const auto expected = validate_human(config).error();
    EXPECT_EQ(HumanTournament::from_config(config).error(), expected);
    EXPECT_EQ(HumanTournament::replay(config, parse_log({kStart})).error(), expected);
}

}  // namespace
}  // namespace vantorelle

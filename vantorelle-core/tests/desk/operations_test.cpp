/*
 * Drives a tournament desk through starting, availability changes, rounds, results, corrections
 * and finishing, and checks it against the records it leaves. Stored or hand-written records are
 * replayed into a second desk, which must equal the live one or rank as worked out by hand. A
 * round goes through generation, publication and one result per board, and availability changes
 * only between completed rounds, so the helpers and tests keep that order. Refused or unrecorded
 * operations are compared with snapshots taken just before them.
 */
#include <functional>

#include <gtest/gtest.h>

#include "desk/fixtures.hpp"
#include "events/memory_sink.hpp"
#include "standings/standings.hpp"

namespace vantorelle {
namespace {

using namespace test_support;

constexpr const char* kFinished = "this tournament is finished; nothing further can be recorded";

// Every board of the current round gets a result; the kind cycles by board
// and round, forfeits included.
void complete_round(HumanTournament& desk, const std::function<void(std::string_view)>& after = {}) {
    // The index is (board + round) % 5, so in round 1 board 1 takes entry 2, a black win, and
    // board 4 takes entry 0, a white win; in round 2 board 1 takes entry 3, a forfeit.
    static constexpr HumanResultKind kinds[] = {HumanResultKind::WhiteWin, HumanResultKind::Draw,
                                                HumanResultKind::BlackWin, HumanResultKind::WhiteForfeitWin,
                                                HumanResultKind::AdjournedDrawForPairing};
    const auto round = desk.current_round();
    ASSERT_TRUE(round);
    for (const auto& p : round->pairings) {
        ASSERT_TRUE(desk.record_result(p.board, kinds[(p.board + round->round) % 5], false, ""));
        // Called after each board rather than once at the end, so a caller that checks the replay
        // covers half-filled rounds too.
        if (after) after(fmt::format("round {} board {}", round->round, p.board));
    }
}

// The records from `from` on: byes as "kind:id:points", others by tag.
std::vector<std::string> records_from(const std::vector<LoggedEvent>& log, std::size_t from) {
    std::vector<std::string> out;
    for (std::size_t i = from; i < log.size(); ++i) {
        if (const auto* b = log[i].event.get_if<Event::HumanByeRecorded>()) {
            out.push_back(fmt::format("{}:{}:{}", b->kind, b->participant, b->points_half));
        } else {
            out.push_back(std::string(log[i].event.tag()));
        }
    }
    return out;
}

// Looks at the boards alone: the player with the pairing-allocated bye counts as not paired.
bool is_paired(const HumanRound& round, std::string_view id) {
    for (const auto& p : round.pairings) {
        if (p.white == id || p.black == id) return true;
    }
    return false;
}

TournamentConfig numbered_players(std::size_t n, std::uint32_t rounds) {
    std::vector<HumanPlayerConfig> players;
    for (std::size_t i = 1; i <= n; ++i) {
        // Ratings fall by 10 from 2490 for p1, so p9 has 2410 and the numbers in the ids follow
        // strength. The subtraction is unsigned, so n has to stay at 250 or below.
        players.push_back(human(fmt::format("p{}", i), fmt::format("Player {}", i), static_cast<std::uint32_t>(2500 - i * 10)));
    }
    return human_swiss(std::move(players), rounds);
}

// Nine players, four rounds, every operation; after each one the log on
// disk replays to the live desk.
TEST(DeskOperationsTest, LiveDeskEqualsItsReplayAfterEveryOperation) {
    StoredDesk stored(numbered_players(9, 4));
    auto& desk = stored.desk();
    auto check = [&](std::string_view where) { stored.expect_replay_equal(where); };

    ASSERT_TRUE(desk.start());
    check("start");
    ASSERT_TRUE(desk.set_availability("p9", Availability::HalfPointBye));
    // With p8 and p9 away seven players are left: three boards and one pairing-allocated bye. p9
    // is set before p8, yet p8's bye is expected first, so the order of the calls doesn't decide
    // the order of the records.
    ASSERT_TRUE(desk.set_availability("p8", Availability::Withdrawn));
    check("availability before round 1");

    const std::size_t before_round1 = stored.log().size();
    auto round1 = desk.generate_round();
    ASSERT_TRUE(round1) << round1.error().text();
    check("round 1 generated");
    const auto generated = records_from(stored.log(), before_round1);
    ASSERT_EQ(generated.size(), 4u);
    EXPECT_EQ(generated[0], "Z:p8:0");  // TPN order
    EXPECT_EQ(generated[1], "H:p9:1");
    // The test doesn't fix who gets the bye, only that the log names the same player as the
    // returned round. With no bye the fallback makes the comparison fail instead of reading an
    // empty optional.
    EXPECT_EQ(generated[2], "U:" + round1->pairing_bye.value_or("none") + ":2");
    EXPECT_EQ(generated[3], "human_round_generated");

    ASSERT_TRUE(desk.publish_round());
    // Publishing twice is accepted and returns the published round, but the log must not grow, so
    // a repeated call leaves no second record.
    const auto size = stored.log().size();
    auto again = desk.publish_round();
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->published);
    EXPECT_EQ(stored.log().size(), size);
    check("round 1 published");

    complete_round(desk, check);
    ASSERT_TRUE(desk.record_result(1, HumanResultKind::Draw, false, "arbiter misheard"));
    check("round 1 correction");
    EXPECT_EQ(desk.set_availability("p8", Availability::Active), Result<void>{});
    // p9's bye was used up by round 1 and p8 is back, so with p3 away eight players remain: four
    // boards and no pairing-allocated bye in round 2.
    ASSERT_TRUE(desk.set_availability("p3", Availability::FullPointBye));
    check("availability after round 1");

    for (std::uint32_t r = 2; r <= 4; ++r) {
        auto round = desk.generate_round();
        ASSERT_TRUE(round) << round.error().text();
        check(fmt::format("round {} generated", r));
        ASSERT_TRUE(desk.publish_round());
        check(fmt::format("round {} published", r));
        complete_round(desk, check);
        if (r == 2) {
            // Board 1 already holds a white forfeit win here, since (1 + 2) % 5 is 3, so the first
            // call repeats the same kind with a reason and is still accepted. The second turns it
            // into a played win, and the replay has to end on that.
            ASSERT_TRUE(desk.record_result(1, HumanResultKind::WhiteForfeitWin, false, "no-show"));
            ASSERT_TRUE(desk.record_result(1, HumanResultKind::WhiteWin, false, "the game was played after all"));
            check("round 2 forfeit corrected");
            ASSERT_TRUE(desk.set_availability("p5", Availability::Withdrawn));
            ASSERT_TRUE(desk.set_availability("p2", Availability::ZeroPointBye));
            check("availability after round 2");
        }
    }
    EXPECT_EQ(desk.generate_round().error(), CoreError::config("all declared rounds are complete"));
    ASSERT_TRUE(desk.finish());
    check("finished");
    // Boards per round are 3, 4, 3 and 4, which makes 14. The corrections to board 1 in rounds 1
    // and 2 don't add to the count.
    EXPECT_EQ(desk.results_recorded(), 4u * 4 - 2);  // rounds 1 and 3 had one player fewer to pair
}

// A record the log does not take, part-way through a generation and at the
// finish: the operation answers the log's failure and the desk is as before,
// which is also what the log replays to.
TEST(DeskOperationsTest, UnrecordedOperationsLeaveTheDeskAsBefore) {
    struct Case {
        const char* name;
        // Number of the record the sink refuses, counted from 0. Starting the desk accounts for
        // five records; two availability changes and the first bye then take 5 to 7, so 8 is the
        // second bye. In the finish case the generation, the publication and two results take 5 to
        // 8, so 9 is the finish record.
        std::uint64_t failing_seq;
        std::function<void(HumanTournament&)> before;
        std::function<Result<void>(HumanTournament&)> op;
    };
    const Case cases[] = {
        {"generation, at its second bye", 8,
         [](HumanTournament& d) {
             ASSERT_TRUE(d.set_availability("c", Availability::HalfPointBye));
             ASSERT_TRUE(d.set_availability("e", Availability::ZeroPointBye));
         },
         [](HumanTournament& d) -> Result<void> {
             if (auto r = d.generate_round(); !r) return fail(r.error());
             return {};
         }},
        {"finish", 9,
         [](HumanTournament& d) {
             ASSERT_TRUE(d.generate_round());
             ASSERT_TRUE(d.publish_round());
             complete_round(d);
         },
         [](HumanTournament& d) { return d.finish(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto config = five_players(1);
        // Four players give two boards and no pairing-allocated bye when all are present. The
        // record numbers in the cases depend on this.
        config.player.resize(4);
        auto sink = std::make_shared<MemorySinkState>();
        sink->fail_seq = c.failing_seq;
        auto desk = *HumanTournament::from_config(config);
        auto store = desk.bus()->attach_sink(std::make_unique<MemorySink>(sink), "/run/events.jsonl", RunControl(),
                                             [](std::string_view) {});
        ASSERT_TRUE(store);
        // Gives the desk the store's health, so that a failed write can be answered as an error by
        // the operation itself. It comes before the start, so the first records are covered too.
        desk.watch_log(store->health());
        ASSERT_TRUE(desk.start());
        c.before(desk);
        const auto players = desk.players();
        const auto round = desk.current_round();

        const auto done = c.op(desk);
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error().kind(), CoreErrorKind::Log);
        EXPECT_FALSE(desk.finished());
        EXPECT_EQ(desk.players(), players);
        EXPECT_EQ(desk.current_round(), round);
        // Closing the bus and joining the store come before the lines are read, so the snapshot
        // can't miss a record still on its way.
        desk.bus()->close();
        EXPECT_TRUE(store->join());

        std::vector<LoggedEvent> on_disk;
        for (const auto& line : sink->snapshot()) on_disk.push_back(*read_logged_event(line));
        // Records 0 up to failing_seq - 1 are there and nothing after them. In the generation case
        // the last one is the first bye with no round behind it, and the replay must not let that
        // lone bye change a player.
        EXPECT_EQ(on_disk.size(), c.failing_seq);
        auto replayed = HumanTournament::replay(config, on_disk);
        ASSERT_TRUE(replayed);
        expect_same_desk(desk, *replayed, c.name);
    }
}

// One desk per stage, for the refusal table.
enum class Stage { Built, Started, Generated, Published, Partial, Complete, LastComplete, Finished };

// Runs one fixed sequence and returns at the asked stage, so a later stage has gone through the
// earlier ones. It uses EXPECT because ASSERT can't be used in a function that returns a value.
HumanTournament desk_at(Stage stage) {
    auto config = five_players(2);
    config.player.resize(4);  // a, b, c, e
    auto desk = *HumanTournament::from_config(config);
    if (stage == Stage::Built) return desk;
    EXPECT_TRUE(desk.start());
    if (stage == Stage::Started) return desk;
    EXPECT_TRUE(desk.generate_round());
    if (stage == Stage::Generated) return desk;
    EXPECT_TRUE(desk.publish_round());
    if (stage == Stage::Published) return desk;
    // Board 2 goes first, so at Partial it holds a draw while board 1 is open. The correction
    // cases rely on that: another result for board 2 is then a correction.
    EXPECT_TRUE(desk.record_result(2, HumanResultKind::Draw, false, ""));
    if (stage == Stage::Partial) return desk;
    EXPECT_TRUE(desk.record_result(1, HumanResultKind::Draw, false, ""));
    if (stage == Stage::Complete) return desk;
    EXPECT_TRUE(desk.generate_round());
    EXPECT_TRUE(desk.publish_round());
    complete_round(desk);
    if (stage == Stage::LastComplete) return desk;
    EXPECT_TRUE(desk.finish());
    return desk;
}

// Turns an answer into text for the table. An accepted call yields a text that no case expects, so
// it shows up as a mismatch, and a refusal must be of the Config kind, not a log failure.
template <typename T>
std::string refusal_text(const Result<T>& r) {
    if (r) return "(accepted)";
    EXPECT_EQ(r.error().kind(), CoreErrorKind::Config);
    return r.error().text();
}

TEST(DeskOperationsTest, RefusalsChangeAndPublishNothing) {
    using Op = std::function<std::string(HumanTournament&)>;
    const Op generate = [](HumanTournament& d) { return refusal_text(d.generate_round()); };
    const Op publish = [](HumanTournament& d) { return refusal_text(d.publish_round()); };
    const Op finish = [](HumanTournament& d) { return refusal_text(d.finish()); };
    auto result = [](std::uint32_t board, std::string reason = "") -> Op {
        return [=](HumanTournament& d) { return refusal_text(d.record_result(board, HumanResultKind::Draw, false, reason)); };
    };
    auto availability = [](std::string id) -> Op {
        return [=](HumanTournament& d) { return refusal_text(d.set_availability(id, Availability::Withdrawn)); };
    };
    struct Case {
        const char* name;
        Stage stage;
        Op op;
        const char* text;
    };
    // Several cases break two rules at once to fix which check comes first: publication before the
    // board number, the finished state before the board number, an open round before an unknown
    // id. Four players make two boards, so board 3 is the first past the end. No-break and
    // ideographic spaces count as blanks too.
    const Case cases[] = {
        {"generate before start", Stage::Built, generate, "human tournament is not active"},
        {"generate with a board open", Stage::Partial, generate, "complete every result before generating the next round"},
        {"generate after the last round", Stage::LastComplete, generate, "all declared rounds are complete"},
        {"generate after finish", Stage::Finished, generate, "human tournament is not active"},
        {"publish before any round", Stage::Started, publish, "generate a round first"},
        {"result before any round", Stage::Started, result(1), "no generated round"},
        {"result before publication, board missing too", Stage::Generated, result(9),
         "publish the round before entering results"},
        {"board 0", Stage::Published, result(0), "unknown board 0"},
        {"board not in the round", Stage::Published, result(3), "unknown board 3"},
        {"correction without a reason", Stage::Partial, result(2), "a correction requires an audit reason"},
        {"correction with blanks only", Stage::Partial, result(2, " \t\u00a0\u3000 "), "a correction requires an audit reason"},
        {"result after finish, bad board too", Stage::Finished, result(7), kFinished},
        {"availability with a round open", Stage::Partial, availability("a"),
         "availability can change only between completed rounds"},
        {"availability with a round open, unknown id too", Stage::Generated, availability("zz"),
         "availability can change only between completed rounds"},
        {"availability for an unknown id", Stage::Complete, availability("zz"), "unknown player 'zz'"},
        {"availability after finish", Stage::Finished, availability("a"), kFinished},
        {"finish before any round", Stage::Started, finish, "no round has been played"},
        {"finish before the last round", Stage::Complete, finish, "finish only after every declared round is complete"},
        {"finish with the last round open", Stage::Published, finish, "finish only after every declared round is complete"},
        {"second finish", Stage::Finished, finish, kFinished},
        {"second start", Stage::Started, [](HumanTournament& d) { return refusal_text(d.start()); },
         "human tournament already started"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto desk = desk_at(c.stage);
        const auto players = desk.players();
        const auto round = desk.current_round();
        const auto started = desk.started();
        const auto finished = desk.finished();
        // Subscribed after the desk has reached its stage, so a record received here could only
        // come from the refused call.
        auto seen = desk.bus()->subscribe();
        EXPECT_EQ(c.op(desk), c.text);
        EXPECT_EQ(desk.players(), players);
        EXPECT_EQ(desk.current_round(), round);
        EXPECT_EQ(desk.started(), started);
        EXPECT_EQ(desk.finished(), finished);
        EXPECT_FALSE(seen.try_recv().has_value());
    }

    // A finished desk still shows its last round, without publishing.
    auto desk = desk_at(Stage::Finished);
    auto seen = desk.bus()->subscribe();
    // Unlike generating, recording or finishing again, this call succeeds on a finished desk and
    // returns round 2.
    const auto round = desk.publish_round();
    ASSERT_TRUE(round);
    EXPECT_EQ(round->round, 2u);
    EXPECT_FALSE(seen.try_recv().has_value());
}

TEST(DeskOperationsTest, CorrectionsReviseOneBoard) {
    auto desk = *HumanTournament::from_config(numbered_players(6, 3));
    ASSERT_TRUE(desk.start());
    ASSERT_TRUE(desk.generate_round());
    const auto round = *desk.publish_round();
    ASSERT_EQ(round.pairings.size(), 3u);

    // Entered out of order, so the board list below shows that results come back sorted by board.
    for (std::uint32_t board : {3u, 1u, 2u}) ASSERT_TRUE(desk.record_result(board, HumanResultKind::WhiteWin, false, ""));
    EXPECT_EQ(desk.results_recorded(), 3u);
    auto r2 = desk.record_result(1, HumanResultKind::Draw, false, "sheet misread");
    ASSERT_TRUE(r2);
    auto r3 = desk.record_result(1, HumanResultKind::BlackWin, false, "  \tsigned sheet found ");
    ASSERT_TRUE(r3);
    EXPECT_EQ(desk.results_recorded(), 3u);

    std::vector<std::uint32_t> boards;
    for (const auto& r : r3->results) boards.push_back(r.board);
    EXPECT_EQ(boards, (std::vector<std::uint32_t>{1, 2, 3}));
    // The first entry is revision 1, so two corrections lead to 2 and then 3, while board 2 stays
    // at 1.
    EXPECT_EQ(r2->results[0].revision, 2u);
    EXPECT_EQ(r3->results[0].revision, 3u);
    EXPECT_EQ(r3->results[0].reason, "  \tsigned sheet found ");  // stored as given
    EXPECT_EQ(r3->results[1].revision, 1u);
    EXPECT_EQ(r2->results[0].kind, HumanResultKind::Draw);  // an earlier copy stays as it was

    const auto& board1 = round.pairings[0];
    // Board 1 went from white win to draw to black win, and only the last counts. Were the points
    // added up, White would have 2 + 1 + 0 = 3 half points instead of 0.
    EXPECT_EQ(player_of(desk, board1.white).score_half, 0);
    EXPECT_EQ(player_of(desk, board1.black).score_half, 2);
    for (const auto& p : desk.players()) {
        EXPECT_EQ(p.history.size(), 1u) << p.id;
    }

    // A forfeit win entered by mistake, then corrected to a played win.
    const auto& board2 = round.pairings[1];
    ASSERT_TRUE(desk.record_result(2, HumanResultKind::WhiteForfeitWin, false, "no-show"));
    // A forfeit win sets had_bye as a full-point bye does, so correcting it to a played win has to
    // clear the flag as well as mark the game as played.
    EXPECT_TRUE(player_of(desk, board2.white).had_bye);
    ASSERT_TRUE(desk.record_result(2, HumanResultKind::WhiteWin, false, "arrived in time"));
    EXPECT_FALSE(player_of(desk, board2.white).had_bye);
    EXPECT_TRUE(player_of(desk, board2.white).history[0].played);
}

TEST(DeskOperationsTest, AvailabilityByesComeBeforeTheRoundAndAreConsumed) {
    StoredDesk stored(numbered_players(7, 3));
    auto& desk = stored.desk();
    ASSERT_TRUE(desk.start());
    ASSERT_TRUE(desk.set_availability("p6", Availability::ZeroPointBye));
    ASSERT_TRUE(desk.set_availability("p4", Availability::FullPointBye));
    ASSERT_TRUE(desk.set_availability("p5", Availability::Withdrawn));
    ASSERT_TRUE(desk.set_availability("p2", Availability::HalfPointBye));
    const auto before = stored.log().size();

    const auto round1 = desk.generate_round();
    ASSERT_TRUE(round1);
    ASSERT_TRUE(round1->pairing_bye);
    const auto records = records_from(stored.log(), before);
    // The calls were made in the order p6, p4, p5, p2, but the byes come out by player number,
    // with the pairing-allocated one after them and the round last. p1, p3 and p7 remain, so there
    // is one board and one such bye.
    const std::vector<std::string> expected = {"H:p2:1", "F:p4:2", "Z:p5:0", "Z:p6:0", "U:" + *round1->pairing_bye + ":2",
                                               "human_round_generated"};
    EXPECT_EQ(records, expected);
    for (const char* id : {"p2", "p4", "p5", "p6"}) EXPECT_FALSE(is_paired(*round1, id)) << id;
    // Half-, full- and zero-point byes last for one round and fall back to Active on generation,
    // before any result is in. Withdrawn stays until it is changed.
    for (const char* id : {"p2", "p4", "p6"}) EXPECT_EQ(player_of(desk, id).availability, Availability::Active) << id;
    EXPECT_EQ(player_of(desk, "p5").availability, Availability::Withdrawn);
    EXPECT_TRUE(player_of(desk, "p4").had_bye);
    EXPECT_EQ(player_of(desk, *round1->pairing_bye).history.back().float_direction, FloatDirection::Down);

    ASSERT_TRUE(desk.publish_round());
    complete_round(desk);
    const auto round2 = desk.generate_round();
    ASSERT_TRUE(round2);
    EXPECT_FALSE(is_paired(*round2, "p5"));
    EXPECT_TRUE(is_paired(*round2, "p2"));
    // A withdrawn player still gets a zero-point bye per round, so the history has one entry for
    // each round generated.
    EXPECT_EQ(player_of(desk, "p5").history.size(), 2u);
    EXPECT_EQ(player_of(desk, "p5").history.back().bye_kind, ByeKind::Z);

    ASSERT_TRUE(desk.publish_round());
    complete_round(desk);
    ASSERT_TRUE(desk.set_availability("p5", Availability::Active));
    const auto round3 = desk.generate_round();
    ASSERT_TRUE(round3);
    // Seven players are available again, so one of them sits out; since is_paired ignores the bye,
    // this also says that it isn't p5.
    EXPECT_TRUE(is_paired(*round3, "p5"));
    stored.expect_replay_equal("round 3");
}

// Five players, three rounds, paired by hand (a … e are TPN 1 … 5):
//   round 1  a-c white forfeit win, d-b draw, e the pairing-allocated bye
//   round 2  b a half-point bye; e-a black wins, c-d double forfeit
//   round 3  d withdrawn (zero bye); a-b draw, c-e white wins
// Scores: a 2.5, b 1.5, c 1, e 1, d 0.5; c beat e.
const std::vector<std::string> kWorkedEvent = {
    R"(tournament_started,"name":"T","participants":[],"seed":0,"format":"swiss / FIDE Dutch 2026")",
    R"(human_bye_recorded,"round":1,"participant":"e","kind":"U","points_half":2)",
    R"(human_round_generated,"round":1,"rules":"r","pairings":[{"board":1,"white":"a","black":"c"},{"board":2,"white":"d","black":"b"}],"pairing_bye":"e")",
    R"(human_round_published,"round":1)",
    "human_result_recorded," + result_json(1, 1, "a", "c", "white-forfeit-win"),
    "human_result_recorded," + result_json(1, 2, "d", "b", "draw"),
    R"(human_availability_changed,"participant":"b","availability":"half-point-bye")",
    R"(human_bye_recorded,"round":2,"participant":"b","kind":"H","points_half":1)",
    R"(human_round_generated,"round":2,"rules":"r","pairings":[{"board":1,"white":"e","black":"a"},{"board":2,"white":"c","black":"d"}],"pairing_bye":null)",
    R"(human_round_published,"round":2)",
    "human_result_recorded," + result_json(2, 1, "e", "a", "black-win"),
    "human_result_recorded," + result_json(2, 2, "c", "d", "double-forfeit"),
    R"(human_availability_changed,"participant":"d","availability":"withdrawn")",
    R"(human_bye_recorded,"round":3,"participant":"d","kind":"Z","points_half":0)",
    R"(human_round_generated,"round":3,"rules":"r","pairings":[{"board":1,"white":"a","black":"b"},{"board":2,"white":"c","black":"e"}],"pairing_bye":null)",
    R"(human_round_published,"round":3)",
    "human_result_recorded," + result_json(3, 1, "a", "b", "draw"),
    "human_result_recorded," + result_json(3, 2, "c", "e", "white-win"),
};

TEST(DeskStandingsTest, WorkedEventRanksFromWhiteSideGamesAndByes) {
    // Replaying takes the pairings from the records, so the event stays as worked out by hand
    // whatever the pairing code would choose. The participants list in the log is empty; the
    // players come from the configuration.
    auto desk = HumanTournament::replay(five_players(3), parse_log(kWorkedEvent));
    ASSERT_TRUE(desk) << desk.error().text();

    // The ranking input, by hand: each game once from White's side, forfeits
    // unplayed; requested byes flagged, the pairing-allocated one not.
    auto row = [](const char* id, double points, std::uint64_t games, std::uint64_t w, std::uint64_t l,
                  std::uint64_t d) {
        StandingRow r;
        r.name = id;
        r.points = points;
        r.games = games;
        r.wins = w;
        r.losses = l;
        r.draws = d;
        return r;
    };
    // In the order a to e, whose positions 0 to 4 the games and byes below refer to. c has the
    // forfeit loss and the double forfeit as two losses, plus the win over e. e's bye gives a
    // point but no game, hence 1.0 from two lost games.
    const std::vector<StandingRow> rows = {row("a", 2.5, 3, 2, 0, 1), row("b", 1.5, 2, 0, 0, 2), row("c", 1.0, 3, 1, 2, 0),
                                           row("d", 0.5, 2, 0, 1, 1), row("e", 1.0, 2, 0, 2, 0)};
    // White, Black, their points, the round and whether it was a forfeit. In the first, a beats c
    // by forfeit in round 1; the double forfeit in round 2 gives 0 to both. Listed by White's
    // position, then by round.
    const std::vector<ScoredGame> games = {{0, 2, 1.0, 0.0, 1, true},  {0, 1, 0.5, 0.5, 3, false},
                                           {2, 3, 0.0, 0.0, 2, true},  {2, 4, 1.0, 0.0, 3, false},
                                           {3, 1, 0.5, 0.5, 1, false}, {4, 0, 0.0, 1.0, 2, false}};
    // Player, points, round and whether it was requested. d's zero-point bye from the withdrawal
    // counts as requested.
    const std::vector<ByeRecord> byes = {{1, 0.5, 2, true}, {3, 0.0, 3, true}, {4, 1.0, 1, false}};
    // The same ranking function works out the expected table, so the comparison tests the rows,
    // games and byes the desk feeds it; the order written out further down is checked
    // independently of it.
    const auto expected =
        compute_standings(rows, games, byes, default_tie_breaks(FormatKind::Swiss), 3, FormatKind::Swiss);

    const auto standings = desk->standings();
    ASSERT_EQ(standings.size(), expected.size());
    std::vector<std::string> order;
    for (std::size_t i = 0; i < standings.size(); ++i) {
        EXPECT_EQ(standings[i].id, expected[i].name);
        EXPECT_EQ(standings[i].rank, expected[i].rank);
        EXPECT_EQ(standings[i].shared_rank, expected[i].shared_rank);
        EXPECT_EQ(standings[i].tie_breaks, expected[i].tie_breaks);
        EXPECT_EQ(standings[i].tie_breaks.size(), 7u);
        order.push_back(standings[i].id);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c", "e", "d"}));  // c over e by their game
    EXPECT_EQ(standings[4].availability, Availability::Withdrawn);
    EXPECT_EQ(standings[0].points_half, 5);
    EXPECT_EQ(standings[0].tpn, 1u);

    auto seen = desk->bus()->subscribe();
    ASSERT_TRUE(desk->finish());
    const auto record = seen.try_recv();
    ASSERT_TRUE(record);
    const auto* finished = (*record)->event.get_if<Event::TournamentFinished>();
    ASSERT_NE(finished, nullptr);
    EXPECT_EQ(finished->stop_cause, "completed");
    EXPECT_EQ(finished->crosstable, Crosstable{});
    const std::vector<std::pair<std::string, double>> named = {
        {"Ann", 2.5}, {"Bea", 1.5}, {"Cleo", 1.0}, {"Eve", 1.0}, {"Dan", 0.5}};
    const std::vector<std::uint64_t> game_counts = {3, 2, 3, 2, 2};
    ASSERT_EQ(finished->standings.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        const auto& r = finished->standings[i];
        EXPECT_EQ(r.name, named[i].first);
        EXPECT_EQ(r.points, named[i].second);
        EXPECT_EQ(r.games, game_counts[i]);
        // The finish record gives points and games, but these separate counts stay at zero, unlike
        // in the rows built above.
        EXPECT_EQ(r.wins + r.losses + r.draws + r.time_losses + r.crashes + r.illegal, 0u);
        EXPECT_EQ(r.elo, std::nullopt);
        EXPECT_EQ(r.rank, standings[i].rank);
        EXPECT_EQ(r.tie_breaks, standings[i].tie_breaks);
    }
    EXPECT_TRUE(desk->finished());
}

TEST(DeskStandingsTest, ConfiguredPolicyAndEmptyDesk) {
    auto config = five_players(3);
    // The records are the same as in the test above and only the configuration differs, so the
    // single tie-break listed must come from it and replace the seven defaults.
    config.tie_breaks = TieBreakPolicy{TieBreakMode::Ordered, {TieBreakCriterion::Wins}};
    auto desk = HumanTournament::replay(config, parse_log(kWorkedEvent));
    ASSERT_TRUE(desk);
    for (const auto& row : desk->standings()) {
        ASSERT_EQ(row.tie_breaks.size(), 1u);
        EXPECT_EQ(row.tie_breaks[0].criterion, TieBreakCriterion::Wins);
    }

    auto fresh = HumanTournament::from_config(five_players());
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->standings().size(), 5u);
    EXPECT_EQ(fresh->current_round(), std::nullopt);
    EXPECT_EQ(fresh->results_recorded(), 0u);
}

}  // namespace
}  // namespace vantorelle

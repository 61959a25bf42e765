/*
 * Tests the rules for human tournaments: tie-break policies, the FIDE Dutch settings, the checks
 * on players and the ranking in which they are returned. The first two tests call
 * validate_tie_breaks and validate_fide_dutch directly, and the third shows where their messages
 * rank among those of validate_human. Most rows change a fresh valid_human(), and error_text
 * reduces a Result to its message, empty for success. The ranking tests replace only the players
 * and compare the order that comes back.
 */
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "validation/validate.hpp"

namespace vantorelle {
namespace {

// Used as a bye value. A test such as `abs(bye - 1) > epsilon` is false for NaN and would accept
// it, while the row demands a rejection.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// With the default rating of 0 and no title, players tie on both, so their order falls to the name
// and then the id.
HumanPlayerConfig player(std::string id, std::string name, std::uint32_t rating = 0,
                         std::optional<PlayerTitle> title = std::nullopt) {
    HumanPlayerConfig p;
    p.id = std::move(id);
    p.name = std::move(name);
    p.rating = rating;
    p.title = title;
    return p;
}

// A valid human Swiss with two players; each case breaks it its own way.
TournamentConfig valid_human() {
    // Mode, format, pairing system, games and repeat are all needed, and leaving one at another
    // value is a fault of its own in the tables below.
    TournamentConfig c;
    c.mode = TournamentMode::Human;
    c.format = FormatKind::Swiss;
    c.pairing_system = SwissPairingSystem::FideDutch2026;
    c.games = 1;
    c.repeat = false;
    // Two players are the minimum, so removing one is enough to trigger the count message.
    c.player = {player("p1", "Ann"), player("p2", "Bea")};
    return c;
}

// A template because the three validators under test return different Result types. Success gives
// an empty string whatever the value is.
template <typename T>
std::string error_text(const Result<T>& r) {
    if (r) return "";
    EXPECT_EQ(r.error().kind(), CoreErrorKind::Config);
    return r.error().text();
}

// Does not check anything itself, so it can also build the empty and the repeated lists that the
// rows need.
TieBreakPolicy ordered(std::vector<TieBreakCriterion> criteria) {
    return {TieBreakMode::Ordered, std::move(criteria)};
}

TEST(TieBreakRulesTest, PolicyIsCheckedAgainstTheFormat) {
    using C = TieBreakCriterion;
    // The expected order is shared mode with criteria, then a repeated criterion, then the fit
    // with the format. A list holding Buchholz twice for a round robin thus reports the
    // repetition.
    struct Case {
        const char* label;
        FormatKind format;
        // With nullopt the configuration keeps no policy of its own, and the check falls to the
        // default for the format.
        std::optional<TieBreakPolicy> policy;
        std::string error;
    };
    const std::string shared = "tie-breaks: shared mode cannot list ordering criteria";
    const std::string repeated = "tie-breaks: each criterion may appear only once";
    const std::string buchholz = "tie-breaks: Buchholz must not be used for round-robin formats";
    const std::string koya = "tie-breaks: Koya is only valid for round-robin formats";
    // A vector and not an array, because rows are appended to it below.
    std::vector<Case> cases = {
        {"shared without criteria", FormatKind::Swiss, TieBreakPolicy{TieBreakMode::Shared, {}}, ""},
        {"shared with a criterion", FormatKind::Match, TieBreakPolicy{TieBreakMode::Shared, {C::Wins}}, shared},
        {"shared before repetition", FormatKind::Swiss, TieBreakPolicy{TieBreakMode::Shared, {C::Wins, C::Wins}}, shared},
        {"empty table", FormatKind::RoundRobin, ordered({}), ""},
        {"repeated", FormatKind::Swiss, ordered({C::Buchholz, C::Wins, C::Buchholz}), repeated},
        {"repetition before the Buchholz rule", FormatKind::RoundRobin, ordered({C::Buchholz, C::Wins, C::Buchholz}),
         repeated},
        {"koya in round robin", FormatKind::RoundRobin, ordered({C::Koya}), ""},
        {"koya in swiss", FormatKind::Swiss, ordered({C::Wins, C::Koya}), koya},
        {"koya in match", FormatKind::Match, ordered({C::Koya}), koya},
        {"buchholz-cut1 in double round robin", FormatKind::DoubleRoundRobin, ordered({C::Wins, C::BuchholzCut1}),
         buchholz},
        {"buchholz in round robin", FormatKind::RoundRobin, ordered({C::Buchholz}), buchholz},
        {"buchholz in gauntlet", FormatKind::Gauntlet, ordered({C::Buchholz}), ""},
        {"every criterion once outside round robins", FormatKind::Swiss,
         ordered({C::DirectEncounter, C::BuchholzCut1, C::Buchholz, C::SonnebornBerger, C::Wins, C::BlackWins,
                  C::Progressive, C::TournamentPairingNumber}),
         ""},
    };
    // Adds a row without a policy for each value that all_values yields, so the defaults of a new
    // format listed there are tested without touching the table.
    for (const FormatKind f : all_values<FormatKind>()) {
        cases.push_back({"default profile", f, std::nullopt, ""});
    }
    for (const auto& c : cases) {
        // The appended rows share one label, so the format word is what identifies a failing one.
        SCOPED_TRACE(c.label + std::string(" / ") + std::string(to_word(c.format)));
        // Only format and policy are set. The check must answer from these two, without engines or
        // players.
        TournamentConfig config;
        config.format = c.format;
        config.tie_breaks = c.policy;
        EXPECT_EQ(error_text(validate_tie_breaks(config)), c.error);
    }
}

// Games and repeat are checked first, then colours, then the bye. The row with 0 games and
// `reverse` expects the games message, and the one with `reverse` and a half-point bye expects the
// colours message.
TEST(FideDutchRulesTest, GamesColoursAndByeValue) {
    struct Case {
        const char* label;
        std::function<void(TournamentConfig&)> setup;
        std::string error;
    };
    const std::string games = "FIDE Dutch uses one game per pairing: set `games = 1` and `repeat = false`";
    const std::string colours = "FIDE Dutch assigns colours: set `reverse = false`";
    const std::string bye = "FIDE Dutch pairing-allocated byes are worth one point: set `swiss-bye = 1`";
    // The bye may differ from 1 by one double epsilon, inclusive. 1 + 2.22e-16 is exactly one
    // epsilon away and passes, while 1 + 4.44e-16 is two away and fails.
    const Case cases[] = {
        {"valid", [](TournamentConfig&) {}, ""},
        {"default games and repeat", [](TournamentConfig& c) { c.games = 2; c.repeat = true; }, games},
        {"two games", [](TournamentConfig& c) { c.games = 2; }, games},
        {"repeat", [](TournamentConfig& c) { c.repeat = true; }, games},
        {"games before colours", [](TournamentConfig& c) { c.games = 0; c.reverse = true; }, games},
        {"reverse", [](TournamentConfig& c) { c.reverse = true; c.swiss_bye = 0.5; }, colours},
        {"half-point bye", [](TournamentConfig& c) { c.swiss_bye = 0.5; }, bye},
        {"bye within epsilon", [](TournamentConfig& c) { c.swiss_bye = 1.0 + 2.220446049250313e-16; }, ""},
        {"bye beyond epsilon", [](TournamentConfig& c) { c.swiss_bye = 1.0 + 4.440892098500626e-16; }, bye},
        {"nan bye", [](TournamentConfig& c) { c.swiss_bye = kNaN; }, bye},
        {"noswap is not a Dutch concern", [](TournamentConfig& c) { c.noswap = true; }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Starts from a configuration that satisfies all the Dutch rules, so the message comes
        // from the change made by the row.
        TournamentConfig config = valid_human();
        c.setup(config);
        EXPECT_EQ(error_text(validate_fide_dutch(config)), c.error);
    }
}

// The order is mode, tie-breaks, format, pairing system, Dutch rules, number of players, then the
// players one by one. Several rows also empty the player list to show that their check does not
// wait for the count.
TEST(HumanValidationTest, ChecksRunInTheirOrder) {
    struct Case {
        const char* label;
        std::function<void(TournamentConfig&)> setup;
        std::string error;
    };
    // One message serves both fields, and blank means empty after trimming, Unicode spaces such as
    // U+00A0 and U+3000 included. Ids are still compared untrimmed and with case, so "A" and "A "
    // are different players.
    const std::string blank = "every player needs a stable id and a name";
    // The code must be three ASCII letters in either case. "\xc3\x89SP" has three characters but
    // four bytes, and "F\xc3\x89" has three bytes but two characters, so a count of either kind
    // would not be enough.
    const std::string federation_ann = "player 'Ann': federation must be a three-letter code";
    const Case cases[] = {
        {"valid", [](TournamentConfig&) {}, ""},
        {"engine mode", [](TournamentConfig& c) { c.mode = TournamentMode::Engine; c.player.clear(); },
         "engine tournaments do not contain human players"},
        {"tie-breaks before format", [](TournamentConfig& c) {
             // Round robin is itself refused for humans, so this row has two faults and shows that
             // the tie-break policy is looked at before the format.
             c.format = FormatKind::RoundRobin; c.tie_breaks = ordered({TieBreakCriterion::Buchholz}); },
         "tie-breaks: Buchholz must not be used for round-robin formats"},
        {"swiss koya", [](TournamentConfig& c) { c.tie_breaks = ordered({TieBreakCriterion::Koya}); },
         "tie-breaks: Koya is only valid for round-robin formats"},
        {"round robin", [](TournamentConfig& c) { c.format = FormatKind::RoundRobin; c.player.clear(); },
         "human mode currently supports format `swiss` only"},
        {"legacy pairing", [](TournamentConfig& c) {
             // Two games also break the Dutch rules. These are not reached, because the pairing
             // system is wrong.
             c.pairing_system = SwissPairingSystem::ScoreSwissLegacy; c.games = 2; },
         "human Swiss requires pairing-system `fide-dutch-2026`"},
        {"default games", [](TournamentConfig& c) { c.games = 2; c.repeat = true; c.player.clear(); },
         "FIDE Dutch uses one game per pairing: set `games = 1` and `repeat = false`"},
        {"reverse", [](TournamentConfig& c) { c.reverse = true; }, "FIDE Dutch assigns colours: set `reverse = false`"},
        {"bye", [](TournamentConfig& c) { c.swiss_bye = 0.5; },
         "FIDE Dutch pairing-allocated byes are worth one point: set `swiss-bye = 1`"},
        {"one player", [](TournamentConfig& c) { c.player.pop_back(); }, "at least two human players are required"},
        {"blank id", [](TournamentConfig& c) { c.player[1].id = " \t"; }, blank},
        {"empty name", [](TournamentConfig& c) { c.player[1].name = ""; }, blank},
        {"name of blanks", [](TournamentConfig& c) { c.player[0].name = "   "; }, blank},
        {"name of unicode blanks", [](TournamentConfig& c) { c.player[0].name = "\u00A0\u3000"; }, blank},
        {"ids compared untrimmed", [](TournamentConfig& c) { c.player[0].id = "A"; c.player[1].id = "A "; }, ""},
        {"ids compared with case", [](TournamentConfig& c) { c.player[0].id = "a"; c.player[1].id = "A"; }, ""},
        {"duplicate id", [](TournamentConfig& c) {
             // The players are now A, p2, B and A. The repeated ids are not neighbours, so the
             // check has to remember all earlier ids and not just the previous one.
             c.player[0].id = "A"; c.player.push_back(player("B", "Cid")); c.player.push_back(player("A", "Dan")); },
         "duplicate player id 'A'"},
        {"duplicate fide id", [](TournamentConfig& c) { c.player[0].fide_id = 4100018; c.player[1].fide_id = 4100018; },
         "duplicate FIDE id 4100018"},
        {"fide ids unset never collide", [](TournamentConfig& c) { c.player[0].fide_id = 7; }, ""},
        {"federation upper case", [](TournamentConfig& c) { c.player[0].federation = "FRA"; }, ""},
        {"federation lower case", [](TournamentConfig& c) { c.player[0].federation = "fra"; }, ""},
        {"federation too short", [](TournamentConfig& c) { c.player[0].federation = "FR"; }, federation_ann},
        {"federation too long", [](TournamentConfig& c) { c.player[0].federation = "FRAN"; }, federation_ann},
        {"federation digit", [](TournamentConfig& c) { c.player[0].federation = "F1A"; }, federation_ann},
        {"federation non-ASCII letter", [](TournamentConfig& c) { c.player[0].federation = "\xc3\x89SP"; },
         federation_ann},
        {"federation with a two-byte letter in three bytes", [](TournamentConfig& c) { c.player[0].federation = "F\xc3\x89"; },
         federation_ann},
        {"federation message names the player as written", [](TournamentConfig& c) {
             // An empty federation counts as set and is therefore invalid, unlike an absent one.
             // The name appears in the message with its blanks.
             c.player[1].name = " Bea "; c.player[1].federation = ""; },
         "player ' Bea ': federation must be a three-letter code"},
        {"player by player", [](TournamentConfig& c) {
             // The second player repeats the id p1, but the first player's federation is reported.
             // All checks on one player finish before the next begins.
             c.player[0].federation = "X"; c.player[1].id = "p1"; },
         federation_ann},
        {"blank before duplicate", [](TournamentConfig& c) { c.player[1].id = "p1"; c.player[1].name = " "; }, blank},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TournamentConfig config = valid_human();
        c.setup(config);
        // The ranking is returned as a separate list. The copy proves that the configuration stays
        // as it was, including the order of its players, whether validation succeeds or fails.
        const TournamentConfig before = config;
        EXPECT_EQ(error_text(validate_human(config)), c.error);
        EXPECT_EQ(config, before);
    }
}

// Puts the players into a valid Swiss and returns their ids as ranked. On failure it records the
// error and returns an empty list, because a function with a return value cannot use ASSERT.
std::vector<std::string> ranked_ids(std::vector<HumanPlayerConfig> players) {
    TournamentConfig c = valid_human();
    c.player = std::move(players);
    auto r = validate_human(c);
    EXPECT_TRUE(r) << r.error().message();
    std::vector<std::string> ids;
    if (r) {
        for (const auto& p : *r) ids.push_back(p.id);
    }
    return ids;
}

// A higher rating comes first, then the higher title with untitled players last, then the
// lower-cased name, then the id. Names and ids are compared as UTF-8 bytes without any locale, so
// "B" sorts before "a" among ids.
TEST(HumanRankingTest, RatingThenTitleThenLowerCasedNameThenId) {
    using T = PlayerTitle;
    struct Case {
        const char* label;
        std::vector<HumanPlayerConfig> players;
        std::vector<std::string> expected;
    };
    // Lower-casing must reach beyond ASCII. As written, \xc3\x96rs sorts before \xc3\xb6ra, since
    // 0x96 is below 0xb6. Lower-cased, both start with \xc3\xb6 and "a" before "s" puts player 2
    // first.
    const Case cases[] = {
        {"rating before title",
         {player("u", "U", 2400), player("im", "I", 2400, T::IM), player("wgm", "W", 2500, T::WGM)},
         {"wgm", "im", "u"}},
        {"titles in their order, untitled last",
         {player("none", "A", 2000), player("wcm", "A", 2000, T::WCM), player("wfm", "A", 2000, T::WFM),
          player("cm", "A", 2000, T::CM), player("wim", "A", 2000, T::WIM), player("fm", "A", 2000, T::FM),
          player("wgm", "A", 2000, T::WGM), player("im", "A", 2000, T::IM), player("gm", "A", 2000, T::GM)},
         {"gm", "im", "wgm", "fm", "wim", "cm", "wfm", "wcm", "none"}},
        {"names without case", {player("1", "bob", 2000), player("2", "Alice", 2000)}, {"2", "1"}},
        {"ids break full ties", {player("b", "Same", 1800), player("a", "same", 1800), player("c", "SAME", 1800)},
         {"a", "b", "c"}},
        {"ids compared as bytes", {player("a", "X"), player("B", "X"), player("\xc3\xa9", "X")}, {"B", "a", "\xc3\xa9"}},
        {"non-ASCII names sort by UTF-8 bytes after lower-casing",
         {player("1", "\xc3\x89mile"), player("2", "eve"), player("3", "\xc3\xa9lodie"), player("4", "Zo\xc3\xab")},
         {"2", "4", "3", "1"}},
        {"non-ASCII capitals are lower-cased", {player("1", "\xc3\x96rs"), player("2", "\xc3\xb6ra")}, {"2", "1"}},
        {"full lower-case mapping of dotted capital I",  // U+0130 becomes i + U+0307, which sorts after "ib"
         {player("1", "\xc4\xb0" "a"), player("2", "ib")}, {"2", "1"}},
        {"cyrillic", {player("1", "\xd0\x91\xd0\xbe\xd1\x80\xd0\xb8\xd1\x81"), player("2", "\xd0\xb0\xd0\xbd\xd0\xbd\xd0\xb0")},
         {"2", "1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(ranked_ids(c.players), c.expected);
    }
}

TEST(HumanRankingTest, RankedPlayersKeepEveryFieldAsWritten) {
    // The padded name and the lower-case federation below pass validation. They must come back
    // unchanged, although ranking compares a lower-cased form of the name.
    HumanPlayerConfig low = player("p1", " Ann ", 1500);
    low.federation = "fra";
    low.fide_id = 12;
    low.birth_date = "1990-01-01";
    HumanPlayerConfig high = player("p2", "Bea", 2100, PlayerTitle::FM);
    TournamentConfig c = valid_human();
    // The weaker player is listed first, so the expected result needs a real reordering.
    c.player = {low, high};
    auto r = validate_human(c);
    ASSERT_TRUE(r) << r.error().message();
    // Compares whole players, so a field lost or altered while ranking fails here even if the
    // order is right.
    EXPECT_EQ(*r, (std::vector<HumanPlayerConfig>{high, low}));
    // The clone keeps the order of the list it is given and does not rank it.
    EXPECT_EQ(clone_player_list(c.player), c.player);
}

}  // namespace
}  // namespace vantorelle

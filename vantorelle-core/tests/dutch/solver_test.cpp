#include <set>
#include <string>

#include <gtest/gtest.h>

#include "dutch/solver.hpp"
#include "dutch_fixtures.hpp"

namespace vantorelle {
namespace {

using namespace dutch_test;
constexpr auto W = Color::White;
constexpr auto B = Color::Black;

struct Expected {
    std::vector<DutchPairing> pairings;
    std::optional<std::string> bye;
};

void expect_round(const DutchRoundInput& input, const Expected& expected,
                  std::optional<std::uint64_t> attempts = std::nullopt) {
    DutchSearchStats stats;
    const auto result = pair_dutch_round(input, &stats);
    ASSERT_TRUE(result.has_value()) << result.error().message();
    if (attempts) {
        EXPECT_EQ(stats.search_attempts, *attempts);
    }
    EXPECT_EQ(result->rules, "FIDE Dutch 2026-02");
    EXPECT_EQ(result->pairings, expected.pairings);
    EXPECT_EQ(result->bye, expected.bye);
}

std::string error_of(const DutchRoundInput& input) {
    const auto result = pair_dutch_round(input);
    if (result) return "(paired)";
    EXPECT_EQ(result.error().kind(), CoreErrorKind::Config);
    return result.error().text();
}

TEST(DutchRoundInputTest, RefusedInputs) {
    const auto two = [] { return std::vector{player("a", 1, 0), player("b", 2, 0)}; };
    struct Case {
        const char* name;
        DutchRoundInput input;
        const char* error;
    };
    const Case cases[] = {
        {"round 0", round_input(two(), 0, 5), "invalid FIDE Dutch round input"},
        {"round after the last", round_input(two(), 6, 5), "invalid FIDE Dutch round input"},
        // The count is checked before the ids.
        {"one player", round_input({player("", 1, 0)}, 1, 5), "invalid FIDE Dutch round input"},
        {"empty id", round_input({player("a", 1, 0), player("", 2, 0)}, 1, 5),
         "FIDE Dutch input needs unique non-empty ids and TPNs"},
        {"repeated id", round_input({player("a", 1, 0), player("a", 2, 0)}, 1, 5),
         "FIDE Dutch input needs unique non-empty ids and TPNs"},
        {"repeated tpn", round_input({player("a", 1, 0), player("b", 1, 0)}, 1, 5),
         "FIDE Dutch input needs unique non-empty ids and TPNs"},
        {"nobody available",
         round_input({player("a", 1, 0, {}, false, Availability::Withdrawn),
                      player("b", 2, 0, {}, false, Availability::HalfPointBye),
                      player("c", 3, 0, {}, false, Availability::ZeroPointBye),
                      player("d", 4, 0, {}, false, Availability::FullPointBye)},
                     2, 5),
         "FIDE Dutch round 2 has no available players"},
        {"the only available player had a bye",
         round_input({player("a", 1, 2, {pairing_bye(1)}, true), player("b", 2, 0, {}, false, Availability::Withdrawn)},
                     2, 5),
         "FIDE Dutch round 2 has no legal pairing-allocated bye"},
        {"every bye candidate had a bye",
         round_input({player("a", 1, 2, {}, true), player("b", 2, 2, {}, true), player("c", 3, 2, {}, true)}, 3, 5),
         "FIDE Dutch round 3 has no legal pairing-allocated bye"},
        {"everybody has met",
         round_input({player("p1", 1, 4, {game("p2", 1, W, 2), game("p3", 2, B, 1), game("p4", 3, W, 1)}),
                      player("p2", 2, 2, {game("p1", 1, B, 0), game("p4", 2, W, 1), game("p3", 3, B, 1)}),
                      player("p3", 3, 3, {game("p4", 1, B, 1), game("p1", 2, W, 1), game("p2", 3, W, 1)}),
                      player("p4", 4, 3, {game("p3", 1, W, 1), game("p2", 2, B, 1), game("p1", 3, B, 1)})},
                     4, 5),
         "FIDE Dutch round 4 has no legal complete pairing; the Chief Arbiter must decide how to proceed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(error_of(c.input), c.error);
    }
}

TEST(DutchRoundTest, LoneAvailablePlayerGetsTheBye) {
    const auto input = round_input({player("a", 1, 0), player("b", 2, 0, {}, false, Availability::Withdrawn)}, 1, 3);
    expect_round(input, {{}, "a"});
}

TEST(DutchRoundTest, FirstRoundHalvesMeet) {
    std::vector<DutchPlayer> players;
    for (std::uint32_t tpn = 1; tpn <= 6; ++tpn) players.push_back(player("p" + std::to_string(tpn), tpn, 0));
    expect_round(round_input(players, 1, 5, InitialColor::White),
                 {{{1, "p1", "p4"}, {2, "p5", "p2"}, {3, "p3", "p6"}}, std::nullopt});
    expect_round(round_input(players, 1, 5, InitialColor::Black),
                 {{{1, "p4", "p1"}, {2, "p2", "p5"}, {3, "p6", "p3"}}, std::nullopt});
}

// Five players over three rounds, each round worked by hand from the
// previous one's results (p1 beats p3, p4-p2 drawn; p1 beats p2, p5-p4 drawn).
TEST(DutchRoundTest, FivePlayersOverThreeRounds) {
    {
        SCOPED_TRACE("round 1: the highest tpn sits out, 1-3 and 2-4");
        std::vector<DutchPlayer> players;
        for (std::uint32_t tpn = 1; tpn <= 5; ++tpn) players.push_back(player("p" + std::to_string(tpn), tpn, 0));
        expect_round(round_input(players, 1, 3), {{{1, "p1", "p3"}, {2, "p4", "p2"}}, "p5"});
    }
    {
        // The lowest scorer gets the bye; p5's previous downfloat and the
        // colour preferences pick p1-p2 and p5-p4 over p1-p4 and p5-p2.
        SCOPED_TRACE("round 2");
        const auto input = round_input(
            {player("p1", 1, 2, {game("p3", 1, W, 2)}), player("p2", 2, 1, {game("p4", 1, B, 1)}),
             player("p3", 3, 0, {game("p1", 1, B, 0)}), player("p4", 4, 1, {game("p2", 1, W, 1)}),
             player("p5", 5, 2, {pairing_bye(1)}, true)},
            2, 3);
        expect_round(input, {{{1, "p2", "p1"}, {2, "p5", "p4"}}, "p3"});
    }
    {
        // Last round: p2 is the lowest scorer without a bye; the leader
        // cannot meet p3 again and meets the nearest score. Two attempts:
        // p1 and then p3 each find their opponent first among the candidates.
        SCOPED_TRACE("round 3");
        const auto input = round_input(
            {player("p1", 1, 4, {game("p3", 1, W, 2), game("p2", 2, B, 2, FloatDirection::Down)}),
             player("p2", 2, 1, {game("p4", 1, B, 1), game("p1", 2, W, 0, FloatDirection::Up)}),
             player("p3", 3, 2, {game("p1", 1, B, 0), pairing_bye(2)}, true),
             player("p4", 4, 2, {game("p2", 1, W, 1), game("p5", 2, B, 1, FloatDirection::Up)}),
             player("p5", 5, 3, {pairing_bye(1), game("p4", 2, W, 1, FloatDirection::Down)}, true)},
            3, 3);
        expect_round(input, {{{1, "p1", "p5"}, {2, "p3", "p4"}}, "p2"}, 2);
    }
}

// Two leaders who both must have White may meet only in the last round,
// where they are top-scorers; earlier each takes White against a lower score.
TEST(DutchRoundTest, AbsolutePreferencesAndTopScorers) {
    const auto players = std::vector{player("p1", 1, 4, colours("BB")), player("p2", 2, 4, colours("BB")),
                                     player("p3", 3, 1, colours("WB")), player("p4", 4, 1, colours("BW"))};
    {
        SCOPED_TRACE("last round");
        expect_round(round_input(players, 3, 3), {{{1, "p1", "p2"}, {2, "p3", "p4"}}, std::nullopt});
    }
    {
        SCOPED_TRACE("not the last round");
        expect_round(round_input(players, 3, 4), {{{1, "p1", "p3"}, {2, "p2", "p4"}}, std::nullopt});
    }
}

// Three leaders, one of whom must float down. p3 floated down last round,
// so it is not chosen again; the transposition keys then prefer p1-p4.
TEST(DutchRoundTest, FloaterChoice) {
    const auto unplayed = [](std::optional<FloatDirection> fl) {
        return std::vector{game("x", 1, W, 2, fl, false)};
    };
    const auto input = round_input({player("p1", 1, 2, unplayed(std::nullopt)),
                                    player("p2", 2, 2, unplayed(std::nullopt)),
                                    player("p3", 3, 2, unplayed(FloatDirection::Down)),
                                    player("p4", 4, 0, {game("y", 1, B, 0, std::nullopt, false)})},
                                   2, 3);
    // Equal maxima: the pair with the greater sum plays first.
    expect_round(input, {{{1, "p3", "p2"}, {2, "p1", "p4"}}, std::nullopt});
}

// p4 withdrew; giving the bye to p2 would leave p1 and p3, who have met.
TEST(DutchRoundTest, ByeSkipsACandidateWhoseRestCannotPair) {
    const auto input = round_input({player("p1", 1, 1, {game("p3", 1, W, 1)}),
                                    player("p2", 2, 0, {game("p4", 1, B, 0)}),
                                    player("p3", 3, 1, {game("p1", 1, B, 1)}),
                                    player("p4", 4, 2, {game("p2", 1, W, 2)}, false, Availability::Withdrawn)},
                                   2, 3);
    expect_round(input, {{{1, "p2", "p1"}}, "p3"});
}

TEST(DutchRoundTest, ByeOrder) {
    // Five available players who have not met; entries not played are
    // zero-point byes or forfeit losses.
    struct Row {
        std::int32_t score;
        int unplayed;
        bool had_bye;
    };
    struct Case {
        const char* name;
        std::vector<Row> rows;  // tpn 1..5
        const char* bye;
    };
    const Case cases[] = {
        {"highest tpn", {{2, 0, false}, {2, 0, false}, {2, 0, false}, {2, 0, false}, {2, 0, false}}, "p5"},
        {"lowest score first", {{2, 0, false}, {2, 0, false}, {0, 0, false}, {2, 0, false}, {2, 0, false}}, "p3"},
        {"fewer unplayed entries first", {{2, 0, false}, {2, 0, false}, {2, 0, false}, {2, 1, false}, {2, 2, false}},
         "p3"},
        {"unplayed entries before tpn", {{2, 1, false}, {2, 1, false}, {2, 2, false}, {2, 2, false}, {2, 1, false}},
         "p5"},
        {"never twice", {{2, 0, false}, {2, 0, false}, {2, 0, false}, {2, 0, false}, {0, 0, true}}, "p4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<DutchPlayer> players;
        for (std::size_t i = 0; i < c.rows.size(); ++i) {
            std::vector<DutchHistoryEntry> h;
            for (int k = 0; k < c.rows[i].unplayed; ++k) {
                const auto round = static_cast<std::uint32_t>(k + 1);
                if (k % 2 == 0)
                    h.push_back({std::nullopt, round, 0, false, std::nullopt, std::nullopt, ByeKind::Z});
                else
                    h.push_back(game("x" + std::to_string(i), round, B, 0, std::nullopt, false));
            }
            const auto tpn = static_cast<std::uint32_t>(i + 1);
            players.push_back(player("p" + std::to_string(tpn), tpn, c.rows[i].score, h, c.rows[i].had_bye));
        }
        const auto result = pair_dutch_round(round_input(players, 3, 5));
        ASSERT_TRUE(result.has_value()) << result.error().message();
        EXPECT_EQ(result->bye, c.bye);
        EXPECT_EQ(result->pairings.size(), 2U);
    }
}

TEST(DutchRoundTest, BoardOrder) {
    const auto input = round_input({player("a", 1, 6), player("b", 2, 5), player("c", 3, 5), player("d", 4, 2),
                                    player("e", 5, 4), player("f", 6, 4), player("g", 7, 2), player("h", 8, 2)},
                                   4, 5);
    struct Case {
        const char* name;
        DutchPair first, second;
        std::weak_ordering order;
    };
    const Case cases[] = {
        {"higher maximum first", {0, 3, W}, {1, 2, W}, std::weak_ordering::less},
        {"then the greater sum", {5, 4, B}, {4, 6, W}, std::weak_ordering::less},
        {"then the lowest tpn", {4, 6, W}, {5, 7, W}, std::weak_ordering::less},
        {"the top player does not matter", {6, 4, W}, {4, 6, B}, std::weak_ordering::equivalent},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(compare_boards(input, c.first, c.second), c.order);
        EXPECT_EQ(compare_boards(input, c.second, c.first), 0 <=> c.order);
    }
}

// A search cut short keeps a complete pairing of the best record, the
// players it settled with their best opponents, and says so.
TEST(DutchBudgetTest, CutShortSearchKeepsTheBestAndWarns) {
    std::vector<DutchPlayer> players;
    for (std::uint32_t tpn = 1; tpn <= 40; ++tpn) players.push_back(player("p" + std::to_string(tpn), tpn, 0));
    DutchSearchStats stats;
    ::testing::internal::CaptureStderr();
    const auto result = dutch_detail::pair_dutch_round_within(round_input(players, 1, 9), 5, &stats);
    const auto err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(result.has_value()) << result.error().message();
    EXPECT_EQ(err, "warning: FIDE Dutch search stopped at its attempt budget; the pairing may not be optimal\n");
    EXPECT_TRUE(stats.budget_exhausted);
    EXPECT_EQ(stats.search_attempts, 5U);
    ASSERT_EQ(result->pairings.size(), 20U);
    std::set<std::string> seen;
    for (const auto& p : result->pairings) {
        seen.insert(p.white);
        seen.insert(p.black);
    }
    EXPECT_EQ(seen.size(), 40U);
    for (std::uint32_t k = 1; k <= 5; ++k) {
        const auto& p = result->pairings[k - 1];
        const auto top = "p" + std::to_string(k);
        const auto low = "p" + std::to_string(k + 20);
        EXPECT_EQ(k % 2 == 1 ? p.white : p.black, top);
        EXPECT_EQ(k % 2 == 1 ? p.black : p.white, low);
    }
}

// A first round of 40 within the real budget: the natural pairing, one
// attempt per pair, no warning.
TEST(DutchBudgetTest, FullSearchIsQuiet) {
    std::vector<DutchPlayer> players;
    for (std::uint32_t tpn = 1; tpn <= 40; ++tpn) players.push_back(player("p" + std::to_string(tpn), tpn, 0));
    DutchSearchStats stats;
    ::testing::internal::CaptureStderr();
    const auto result = pair_dutch_round(round_input(players, 1, 9), &stats);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ASSERT_TRUE(result.has_value()) << result.error().message();
    EXPECT_FALSE(stats.budget_exhausted);
    EXPECT_EQ(stats.search_attempts, 20U);
    ASSERT_EQ(result->pairings.size(), 20U);
    EXPECT_EQ(result->pairings[19], (DutchPairing{20, "p40", "p20"}));
}

// Twenty leaders and twenty or twenty-one players who all must have White:
// only leader-against-White pairings are complete. A search in list order
// drowns in leader-against-leader pairings (the bye check's own walk runs
// out of its budget); the pairing and the bye are still found.
TEST(DutchBudgetTest, HardToFindCompletePairing) {
    const auto field = [](std::uint32_t low) {
        std::vector<DutchPlayer> players;
        for (std::uint32_t tpn = 1; tpn <= 20; ++tpn)
            players.push_back(player("p" + std::to_string(tpn), tpn, 4, colours("ww")));
        for (std::uint32_t tpn = 21; tpn < 21 + low; ++tpn)
            players.push_back(player("p" + std::to_string(tpn), tpn, 0, colours("BB")));
        return players;
    };
    const auto input = round_input(field(20), 3, 9);

    // In the order leader, White player, leader … the walk is short.
    std::vector<std::size_t> interleaved;
    for (std::size_t i = 0; i < 20; ++i) {
        interleaved.push_back(i);
        interleaved.push_back(i + 20);
    }
    std::int32_t budget = kDutchAttemptBudget;
    EXPECT_TRUE(is_pairable(input, interleaved, budget));
    EXPECT_EQ(budget, kDutchAttemptBudget - 20);

    // Each leader meets the lowest pairing number left: all keys are (0, tpn).
    std::vector<DutchPairing> expected;
    for (std::uint32_t k = 1; k <= 20; ++k)
        expected.push_back({k, "p" + std::to_string(k + 20), "p" + std::to_string(k)});
    {
        SCOPED_TRACE("even");
        expect_round(input, {expected, std::nullopt});
    }
    {
        SCOPED_TRACE("odd: the bye goes to the highest pairing number");
        DutchSearchStats stats;
        const auto result = pair_dutch_round(round_input(field(21), 3, 9), &stats);
        ASSERT_TRUE(result.has_value()) << result.error().message();
        EXPECT_EQ(result->bye, "p41");
        EXPECT_EQ(result->pairings, expected);
        EXPECT_EQ(stats.most_bye_attempts, 50000U);
    }
}

}  // namespace
}  // namespace vantorelle

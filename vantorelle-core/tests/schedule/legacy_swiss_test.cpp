// The score-based Swiss: standing order, byes, the repeat-free search and
// its budget, colours.

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "schedule_support.hpp"

namespace vantorelle {
namespace {

using namespace schedule_test;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Pairs = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

TEST(PairLegacySwissTest, SearchAndBudget) {
    struct Case {
        const char* name;
        std::vector<std::uint64_t> order;
        PlayedPairs played;
        std::uint32_t budget;
        std::optional<Pairs> expected;
        std::uint32_t budget_left;
    };
    const Case cases[] = {
        {"empty", {}, {}, 5, Pairs{}, 5},
        {"one left over", {4}, {}, 5, Pairs{}, 5},
        {"in order", {0, 1, 2, 3}, {}, 10, Pairs{{0, 1}, {2, 3}}, 8},
        {"standing order kept", {3, 1, 0, 2}, {}, 10, Pairs{{3, 1}, {0, 2}}, 8},
        // 0-1 met: 0 takes 2 (one rejection costs one), then 1-3.
        {"skips a repeat", {0, 1, 2, 3}, {{0, 1}}, 10, Pairs{{0, 2}, {1, 3}}, 7},
        {"budget just enough", {0, 1, 2, 3}, {{0, 1}}, 3, Pairs{{0, 2}, {1, 3}}, 0},
        // The budget is shared by the recursion: the inner call runs dry.
        {"budget short by one", {0, 1, 2, 3}, {{0, 1}}, 2, std::nullopt, 0},
        // 2-3 met: 0-1 leaves 2-3, so back up to 0-2 and 1-3.
        {"backtracks", {0, 1, 2, 3}, {{2, 3}}, 10, Pairs{{0, 2}, {1, 3}}, 6},
        {"impossible", {0, 1, 2, 3}, {{0, 1}, {0, 2}, {0, 3}}, 50, std::nullopt, 47},
        {"zero budget", {0, 1}, {}, 0, std::nullopt, 0},
    };
    for (const auto& c : cases) {
        std::uint32_t budget = c.budget;
        EXPECT_EQ(pair_legacy_swiss(c.order, c.played, budget), c.expected) << c.name;
        EXPECT_EQ(budget, c.budget_left) << c.name;
    }
}

TEST(PairLegacySwissTest, BudgetEndsASearchThatWouldSucceedLater) {
    // The last participant has met everybody but the first, so the only
    // pairings pair the first with the last. The search tries the first with
    // its other opponents before, each time exploring every pairing of the
    // rest: fine for six, far beyond the budget for twenty-four.
    const auto field = [](std::uint64_t n) {
        std::vector<std::uint64_t> order(n);
        PlayedPairs played;
        for (std::uint64_t i = 0; i < n; ++i) order[i] = i;
        for (std::uint64_t a = 1; a + 1 < n; ++a) played.insert({a, n - 1});
        return std::pair{order, played};
    };
    const auto [small, small_played] = field(6);
    std::uint32_t budget = kLegacySwissBudget;
    EXPECT_EQ(pair_legacy_swiss(small, small_played, budget), (Pairs{{0, 5}, {1, 2}, {3, 4}}));

    const auto [large, large_played] = field(24);
    budget = kLegacySwissBudget;
    EXPECT_EQ(pair_legacy_swiss(large, large_played, budget), std::nullopt);
    EXPECT_EQ(budget, 0u);
}

TEST(LegacySwissTest, FirstRoundPairsNeighbours) {
    struct Case {
        std::size_t participants;
        std::vector<std::string> expected;
        std::optional<std::uint64_t> bye;
    };
    const Case cases[] = {
        {6, {"g1 p1 r1 0-1 o0", "g2 p2 r1 2-3 o0", "g3 p3 r1 4-5 o0"}, std::nullopt},
        {5, {"g1 p1 r1 0-1 o0", "g2 p2 r1 2-3 o0"}, 4},
        {2, {"g1 p1 r1 0-1 o0"}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto cfg = config(FormatKind::Swiss);
        cfg.swiss_bye = 0.5;
        Scheduler s = make(cfg, c.participants);
        EXPECT_THAT(texts(batch(s)), ElementsAreArray(c.expected)) << c.participants;
        const auto byes = s.take_byes();
        if (c.bye) {
            EXPECT_THAT(byes, ElementsAre(ByeRecord{*c.bye, 0.5, 1, false}));
            EXPECT_EQ(s.scores()[*c.bye], 0.5);
            EXPECT_TRUE(s.bye_ineligible()[*c.bye]);
        } else {
            EXPECT_TRUE(byes.empty());
        }
    }
}

TEST(LegacySwissTest, LaterRoundsFollowScoresAndAvoidRepeats) {
    auto cfg = config(FormatKind::Swiss);
    cfg.rounds = 3;
    Scheduler s = make(cfg, 6);
    const auto r1 = batch(s);
    ASSERT_THAT(pairings(r1), ElementsAre("0-1", "2-3", "4-5"));
    // 1, 3 and 5 win with Black: standing 1, 3, 5 (1 point), then 0, 2, 4.
    const auto r2 = batch(s, {result(r1[0], 0.0), result(r1[1], 0.0), result(r1[2], 0.0)});
    // 1-3 and 5-0: the one with fewer Whites (the Black winners) is White.
    EXPECT_THAT(texts(r2), ElementsAre("g4 p4 r2 1-3 o0", "g5 p5 r2 5-0 o0", "g6 p6 r2 2-4 o0"));
    // 1 beats 3, 5-0 drawn, 2-4 drawn: 1 (2), 5 (1.5), 3 (1), 0, 2, 4 (0.5 each).
    const auto r3 = batch(s, {result(r2[0], 1.0), result(r2[1], 0.5), result(r2[2], 0.5)});
    // 1-5; 3-0 would leave 2-4, who have met, and 3-2 met too: 3-4, 0-2.
    // 3 has the lower balance against 4 (-2 against 0), 0 against 2 (0 against 2).
    EXPECT_THAT(pairings(r3), ElementsAre("1-5", "3-4", "0-2"));
    EXPECT_THAT(s.color_balance(), ElementsAre(1, 1, 1, -1, -1, -1));
    EXPECT_EQ(s.swiss_round(), 3u);
    const auto done = s.next_games({result(r3[0], 1.0), result(r3[1], 1.0), result(r3[2], 1.0)});
    ASSERT_TRUE(done);
    EXPECT_FALSE(done->has_value());
    EXPECT_EQ(s.played_pairs().size(), 9u);
}

TEST(LegacySwissTest, EqualScoresKeepIndexOrder) {
    auto cfg = config(FormatKind::Swiss);
    cfg.rounds = 2;
    Scheduler s = make(cfg, 4);
    const auto r1 = batch(s);  // 0-1, 2-3
    // 3 and 1 win: standing 1, 3, 0, 2.
    const auto r2 = batch(s, {result(r1[0], 0.0), result(r1[1], 0.0)});
    EXPECT_THAT(pairings(r2), ElementsAre("1-3", "0-2"));
}

TEST(LegacySwissTest, RepeatFreeRoundsRunOut) {
    auto cfg = config(FormatKind::Swiss);
    cfg.rounds = 4;
    Scheduler s = make(cfg, 4);
    std::vector<FinishedGame> results;
    for (int round = 1; round <= 3; ++round) {
        results.clear();
        for (const auto& g : batch(s, results)) results.push_back(result(g, 0.5));
    }
    const auto got = s.next_games(results);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), "config error: Swiss round 4 cannot be paired without a repeat; reduce `rounds`");
}

TEST(LegacySwissTest, ByesGoToEligibleParticipantsFromTheBottom) {
    auto cfg = config(FormatKind::Swiss);
    cfg.rounds = 4;
    Scheduler s = make(cfg, 3);
    // Round 1: 2 has the bye, 0 beats 1.
    const auto r1 = batch(s);
    EXPECT_THAT(pairings(r1), ElementsAre("0-1"));
    EXPECT_THAT(s.take_byes(), ElementsAre(ByeRecord{2, 1.0, 1, false}));
    // Standing 0, 2 (1 point), 1: the bye goes to 1.
    const auto r2 = batch(s, {result(r1[0], 1.0)});
    EXPECT_THAT(s.take_byes(), ElementsAre(ByeRecord{1, 1.0, 2, false}));
    EXPECT_THAT(pairings(r2), ElementsAre("2-0"));  // 2 has the lower balance
    // 0 (2), then 1 and 2 (1 each), both ineligible: 0 gets it.
    const auto r3 = batch(s, {result(r2[0], 0.0)});
    EXPECT_THAT(s.take_byes(), ElementsAre(ByeRecord{0, 1.0, 3, false}));
    EXPECT_THAT(pairings(r3), ElementsAre("1-2"));
    const auto r4 = s.next_games({result(r3[0], 0.5)});
    ASSERT_FALSE(r4);
    EXPECT_EQ(r4.error().message(),
              "config error: Swiss round 4 has no eligible repeat-free bye assignment; reduce `rounds` or inspect "
              "the pairing history");
}

TEST(LegacySwissTest, UnplayedWinnerNeverGetsTheBye) {
    auto cfg = config(FormatKind::Swiss);
    cfg.rounds = 3;
    cfg.swiss_bye = 0.0;
    Scheduler s = make(cfg, 5);
    const auto r1 = batch(s);
    ASSERT_THAT(pairings(r1), ElementsAre("0-1", "2-3"));
    EXPECT_THAT(s.take_byes(), ElementsAre(ByeRecord{4, 0.0, 1, false}));
    // 0 wins; 3 wins without play.
    const auto r2 = batch(s, {result(r1[0], 1.0), FinishedGame{3, 2, 3, 0.0}});
    EXPECT_THAT(s.take_byes(), ElementsAre(ByeRecord{2, 0.0, 2, false}));
    EXPECT_THAT(pairings(r2), ElementsAre("3-0", "1-4"));
    EXPECT_THAT(s.bye_ineligible(), ElementsAre(false, false, true, true, true));
    // Standing 0, 1, 3, 2, 4: 4 and 2 had byes and 3 an unplayed win, so 1 has it.
    const auto r3 = batch(s, {result(r2[0], 0.0), result(r2[1], 1.0)});
    EXPECT_THAT(s.take_byes(), ElementsAre(ByeRecord{1, 0.0, 3, false}));
    EXPECT_THAT(pairings(r3), ElementsAre("0-2", "4-3"));
}

}  // namespace
}  // namespace vantorelle

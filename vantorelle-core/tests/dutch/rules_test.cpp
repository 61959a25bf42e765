/*
 * Tests the pairing rules from the bottom up: the colour a history asks for, whether two players
 * may meet, what giving them certain colours costs, and which colours they get. Two further groups
 * cover the key that orders candidates within a score group and the comparison of whole quality
 * records. Most tests walk a table of small cases, build a round from short histories and call the
 * rule with positions in the player list, so 0 and 1 mean "a" and "b". Scores and score
 * differences are in half points.
 */
#include <gtest/gtest.h>

#include "dutch/rules.hpp"
#include "dutch/solver.hpp"
#include "dutch_fixtures.hpp"

namespace vantorelle {
namespace {

using namespace dutch_test;
using PS = PreferenceStrength;
constexpr auto W = Color::White;
constexpr auto B = Color::Black;

TEST(DutchColourPreferenceTest, FromHistories) {
    struct Case {
        const char* history;  // oldest first
        // Games played with White minus games played with Black: "WBW" gives 2 - 1 = 1.
        std::int32_t difference;
        PS strength;
        std::optional<Color> color;
    };
    // A difference of 0 gives a mild wish for the opposite of the last colour, and 1 either way a
    // strong one. An absolute wish comes from a difference of 2 or from the same colour in the
    // last two played games: "BBWW" is balanced at 0 but still demands Black. In "W-b-W" the gaps
    // are skipped, so the two Whites count as consecutive.
    const Case cases[] = {
        {"", 0, PS::None, std::nullopt},
        {"W", 1, PS::Strong, B},
        {"B", -1, PS::Strong, W},
        {"WB", 0, PS::Mild, W},
        {"BW", 0, PS::Mild, B},
        {"WBW", 1, PS::Strong, B},
        {"BBW", -1, PS::Strong, W},
        {"WW", 2, PS::Absolute, B},
        {"BBWW", 0, PS::Absolute, B},
        // The repeated colour comes before the rule for a difference of +2 ...
        {"WWWWBB", 2, PS::Absolute, W},
        // ... but a difference of -2 wins whatever the last two games were.
        {"BBBBWW", -2, PS::Absolute, W},
        {"BBWB", -2, PS::Absolute, W},
        // Games not played and byes count for nothing.
        {"w", 0, PS::None, std::nullopt},
        {"Ww", 1, PS::Strong, B},
        {"WbB", 0, PS::Mild, W},
        {"W-W", 2, PS::Absolute, B},
        {"W-b-W", 2, PS::Absolute, B},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.history);
        const auto p = dutch_colour_preference(colours(c.history));
        EXPECT_EQ(p.difference, c.difference);
        EXPECT_EQ(p.strength, c.strength);
        EXPECT_EQ(p.color, c.color);
    }
}

TEST(DutchColourPreferenceTest, PlayedColoursMostRecentFirst) {
    // The lower-case b and the dash leave no entry, so six letters give four colours.
    EXPECT_EQ(played_colors(colours("WBb-BW")), (std::vector<Color>{W, B, B, W}));
    EXPECT_TRUE(played_colors({}).empty());
}

// Two players are kept apart if they have already played each other, or if both have an absolute
// preference for the same colour. The second bar is lifted only in the last round, and then one
// top-scorer in the pair is enough: in round 3 of 3 a score of 3 is above 2 and qualifies,
// whichever side has it.
TEST(DutchCompatibilityTest, AbsoluteCriteria) {
    struct Case {
        const char* name;
        std::vector<DutchHistoryEntry> a_history;
        std::int32_t a_score;
        std::vector<DutchHistoryEntry> b_history;
        std::int32_t b_score;
        std::uint32_t round, rounds;
        bool compatible;
    };
    const Case cases[] = {
        {"fresh players", {}, 0, {}, 0, 1, 5, true},
        {"met at the board", {game("b", 1, W, 2)}, 2, {game("a", 1, B, 0)}, 0, 2, 5, false},
        {"met only by forfeit", {game("b", 1, W, 2, std::nullopt, false)}, 2,
         {game("a", 1, B, 0, std::nullopt, false)}, 0, 2, 5, true},
        {"both absolute White", colours("BB"), 4, colours("BWBB"), 4, 3, 5, false},
        {"both absolute White, last round, a top-scorer", colours("BB"), 3, colours("BB"), 0, 3, 3, true},
        {"both absolute White, last round, b top-scorer", colours("BB"), 0, colours("BB"), 4, 3, 3, true},
        // A top-scorer has more than round - 1 half points; exactly that is not enough.
        {"both absolute White, last round, no top-scorer", colours("BB"), 2, colours("BB"), 2, 3, 3, false},
        {"top scores before the last round", colours("BB"), 4, colours("BB"), 4, 3, 4, false},
        {"absolute White against absolute Black", colours("BB"), 0, colours("WW"), 0, 3, 5, true},
        {"absolute White against strong White", colours("BB"), 0, colours("B"), 0, 3, 5, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The ids must stay "a" and "b", because the histories above name their opponents by them.
        const auto input = round_input({player("a", 1, c.a_score, c.a_history), player("b", 2, c.b_score, c.b_history)},
                                       c.round, c.rounds);
        EXPECT_EQ(dutch_compatible(input, 0, 1), c.compatible);
        // The answer must not depend on which player is named first.
        EXPECT_EQ(dutch_compatible(input, 1, 0), c.compatible);
    }
}

// Sets the score differences alone and leaves the other fields at their defaults, so a case spells
// out just the costs it expects.
DutchQuality quality(std::vector<std::int32_t> diffs) {
    DutchQuality q;
    q.score_diffs = std::move(diffs);
    return q;
}

TEST(DutchAllocationQualityTest, CostsOfOneAllocation) {
    struct Case {
        const char* name;
        std::vector<DutchPlayer> players;
        std::uint32_t round, rounds;
        Color color_of_a;
        // Empty when the rules forbid this allocation altogether, as opposed to allowing it at a
        // cost.
        std::optional<DutchQuality> expected;
    };
    std::vector<Case> cases;
    cases.push_back({"first round", {player("a", 1, 0), player("b", 2, 0)}, 1, 5, W, quality({0})});
    {
        auto q = quality({0});
        // "a" has a mild wish for White after "WB" and gets Black, while "b" has a strong wish for
        // Black after "W" and gets White. Both count as missed, but only the second as strong.
        q.color_preferences_missed = 2;
        q.strong_preferences_missed = 1;
        cases.push_back({"strong and mild preferences missed",
                         {player("a", 1, 2, colours("WB")), player("b", 2, 2, colours("W"))}, 3, 5, B, q});
    }
    // "BBWB" stands at 1 - 3 = -2, so one more Black is refused outright. In the next case the
    // difference is only -1, and it is the run of three Blacks that forbids the allocation.
    cases.push_back({"difference would reach -3", {player("a", 1, 2, colours("BBWB")), player("b", 2, 2, colours("W"))},
                     5, 7, B, std::nullopt});
    cases.push_back({"third Black in a row", {player("a", 1, 2, colours("WBB")), player("b", 2, 2, colours("W"))}, 4,
                     7, B, std::nullopt});
    {
        // Two top-scorers with absolute White in the last round.
        auto q = quality({0});
        // "b" takes a third Black after "BB", which brings it to a difference of -3. For
        // top-scorers in the last round this is counted instead of forbidden, and the missed
        // absolute preference is also counted among the strong ones.
        q.topscorer_color_diff = 1;
        q.topscorer_same_color_thrice = 1;
        q.color_preferences_missed = 1;
        q.strong_preferences_missed = 1;
        cases.push_back({"top-scorers in the last round",
                         {player("a", 1, 4, colours("BB")), player("b", 2, 4, colours("BB"))}, 3, 3, W, q});
    }
    {
        // The bye was a downfloat; floating down again is counted.
        auto q = quality({3});
        // "a" has played one White, so it wants Black strongly and the bye does not alter that;
        // White therefore misses a strong preference. The score difference is 4 - 1 = 3, and it is
        // recorded again in the list for the repeated downfloat.
        q.color_preferences_missed = 1;
        q.strong_preferences_missed = 1;
        q.same_downfloat_previous = 1;
        q.downfloat_previous_diffs = {3};
        cases.push_back({"downfloat after a bye",
                         {player("a", 1, 4, {game("x", 1, W, 2), pairing_bye(2)}), player("b", 2, 1, colours("BW"))},
                         3, 5, W, q});
    }
    {
        auto q = quality({2});
        // "b" floated up in round 1, two rounds before this one, and meets a higher score again, 4
        // against 2. Its missed wish for White is mild, so the strong counter stays at zero.
        q.same_upfloat_two_before = 1;
        q.upfloat_two_before_diffs = {2};
        q.color_preferences_missed = 1;
        cases.push_back({"upfloat two rounds before",
                         {player("a", 1, 4, colours("WB")),
                          player("b", 2, 2, {game("x", 1, W, 2, FloatDirection::Up), game("y", 2, B, 0)})},
                         3, 5, W, q});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto input = round_input(c.players, c.round, c.rounds);
        EXPECT_EQ(dutch_allocation_quality(input, 0, 1, c.color_of_a), c.expected);
    }
}

// Covers the steps that settle the colours: an allocation that is forbidden drops out, the cheaper
// of two wins, and ties go to the colour histories and then to the higher-ranked player. With no
// games played, the higher-ranked player's pairing number decides: odd takes the initial colour,
// even the other one. For 5 against 2 the higher-ranked is 2, which gets Black, so "a" gets White.
TEST(DutchAllocationTest, ColourOfThePair) {
    struct Case {
        const char* name;
        std::vector<DutchPlayer> players;
        std::uint32_t round, rounds;
        InitialColor initial;
        std::optional<Color> color_of_a;
    };
    // In the case where the histories differ, "BWWB" and "WBWB" agree in the last two games and
    // differ in the second, where "a" had White. The colours are now swapped, so "a" gets Black.
    const Case cases[] = {
        {"first round, odd higher tpn", {player("a", 1, 0), player("b", 4, 0)}, 1, 5, InitialColor::White, W},
        {"first round, odd higher tpn, initial black", {player("a", 1, 0), player("b", 4, 0)}, 1, 5,
         InitialColor::Black, B},
        {"first round, even higher tpn", {player("a", 2, 0), player("b", 5, 0)}, 1, 5, InitialColor::White, B},
        {"first round, lower-ranked player first", {player("a", 5, 0), player("b", 2, 0)}, 1, 5, InitialColor::White,
         W},
        {"the cheaper allocation", {player("a", 1, 2, colours("W")), player("b", 2, 2, colours("B"))}, 2, 5,
         InitialColor::White, B},
        // Both want White; the last game in which their colours differed decides.
        {"colour histories differ", {player("a", 1, 4, colours("BWWB")), player("b", 2, 4, colours("WBWB"))}, 5, 7,
         InitialColor::White, B},
        // Equal records and histories: the higher score ranks higher, whatever the tpn.
        {"higher-ranked by score", {player("a", 3, 2, colours("B")), player("b", 1, 0, colours("BWB"))}, 4, 7,
         InitialColor::White, W},
        {"only one allocation allowed", {player("a", 1, 2, colours("BBWB")), player("b", 2, 2, colours("B"))}, 5, 7,
         InitialColor::White, W},
        {"neither allocation allowed", {player("a", 1, 2, colours("WW")), player("b", 2, 2, colours("WW"))}, 3, 7,
         InitialColor::White, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto input = round_input(c.players, c.round, c.rounds, c.initial);
        const auto alloc = allocate_dutch_colours(input, 0, 1);
        ASSERT_EQ(alloc.has_value(), c.color_of_a.has_value());
        if (!alloc) continue;
        EXPECT_EQ(alloc->color, *c.color_of_a);
        // The cost handed back with the colour must match the one computed separately for that
        // same colour.
        EXPECT_EQ(alloc->quality, *dutch_allocation_quality(input, 0, 1, alloc->color));
    }
}

TEST(DutchTranspositionKeyTest, CandidateOrderInTheScoreGroup) {
    // Six players on 2 points, one on 0, listed out of tpn order.
    std::vector<DutchPlayer> players;
    for (std::uint32_t tpn = 1; tpn <= 6; ++tpn) players.push_back(player("p" + std::to_string(tpn), tpn, 4));
    players.push_back(player("p7", 7, 0));
    const auto input = round_input(players, 3, 5);
    // The list is shuffled on purpose: the expected numbers follow the pairing numbers, not the
    // positions in this list.
    const std::vector<std::size_t> remaining{2, 0, 5, 1, 4, 3, 6};

    struct Case {
        std::size_t top, candidate;
        std::uint32_t g;
    };
    // With six in the group, S1 is positions 0 to 2 and S2 is 3 to 5, so the natural opponent of 0
    // is 3 and that of 1 is 4. The expected number is the distance from that opponent, plus the
    // group size of 6 for a candidate in S1: for top 1, candidate 5 gives 1 and candidate 0 gives
    // 6 + 4 = 10.
    const Case cases[] = {
        // Top of the group: S2 in order, then S1 from the bottom up.
        {0, 3, 0}, {0, 4, 1}, {0, 5, 2}, {0, 2, 7}, {0, 1, 8},
        // Another score.
        {0, 6, 0},
        // Second of the group.
        {1, 4, 0}, {1, 3, 1}, {1, 5, 1}, {1, 2, 8}, {1, 0, 10},
        // A top player in S2 has no order.
        {4, 0, 0}, {4, 5, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "top " << c.top << " candidate " << c.candidate);
        const auto key = dutch_transposition_key(input, remaining, c.top, c.candidate);
        EXPECT_EQ(key.g, c.g);
        // The pairing number is filled in even where the group order is 0, so such candidates can
        // still be told apart.
        EXPECT_EQ(key.tpn, input.players[c.candidate].tpn);
    }
    // Without the top player in the list there is no group order.
    EXPECT_EQ(dutch_transposition_key(input, {1, 2, 3, 4, 5}, 0, 3).g, 0U);
}

TEST(DutchQualityTest, ComparisonOrder) {
    struct Case {
        const char* name;
        DutchQuality smaller, larger;
    };
    std::vector<Case> cases;
    {
        // The sum here is 3 against 2, and more preferences are missed, yet this record is smaller
        // because its largest difference is 1 against 2.
        auto a = quality({1, 1, 1});
        a.color_preferences_missed = 5;
        a.same_downfloat_previous = 3;
        cases.push_back({"largest score difference first", a, quality({2, 0, 0})});
    }
    {
        auto a = quality({0});
        a.color_preferences_missed = 9;
        auto b = quality({0});
        b.topscorer_color_diff = 1;
        cases.push_back({"counters in field order", a, b});
    }
    {
        auto a = quality({0});
        // The other record loses although its number is lower: its list for the previous round's
        // downfloats is compared earlier, and there an empty list is smaller than {1}.
        a.upfloat_two_before_diffs = {4};
        auto b = quality({0});
        b.downfloat_previous_diffs = {1};
        cases.push_back({"float lists in field order", a, b});
    }
    cases.push_back({"a proper prefix is smaller", quality({1}), quality({1, 0})});
    {
        auto a = quality({0});
        // The first key decides, 0 against 1, even though the second is larger here, 4 against 3.
        a.transposition_keys = {0, 4, 0, 3};
        auto b = quality({0});
        b.transposition_keys = {1, 3, 0, 4};
        cases.push_back({"keys keep their order", a, b});
    }
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both sides are normalized first, since comparing from the front finds the largest
        // difference only if the lists run in descending order.
        normalize_dutch_quality(c.smaller);
        normalize_dutch_quality(c.larger);
        EXPECT_LT(c.smaller, c.larger);
        EXPECT_FALSE(c.larger < c.smaller);
    }
}

// Each difference list ends up in descending order with duplicates kept, as the two 2s show. The
// transposition keys must come out untouched, because their position carries meaning.
TEST(DutchQualityTest, NormalizeSortsDifferenceListsOnly) {
    DutchQuality q = quality({0, 2, 1, 2});
    q.downfloat_previous_diffs = {1, 3};
    q.upfloat_previous_diffs = {2, 4};
    q.downfloat_two_before_diffs = {0, 5};
    q.upfloat_two_before_diffs = {1, 6};
    q.transposition_keys = {3, 9, 0, 2};
    normalize_dutch_quality(q);
    EXPECT_EQ(q.score_diffs, (std::vector<std::int32_t>{2, 2, 1, 0}));
    EXPECT_EQ(q.downfloat_previous_diffs, (std::vector<std::int32_t>{3, 1}));
    EXPECT_EQ(q.upfloat_previous_diffs, (std::vector<std::int32_t>{4, 2}));
    EXPECT_EQ(q.downfloat_two_before_diffs, (std::vector<std::int32_t>{5, 0}));
    EXPECT_EQ(q.upfloat_two_before_diffs, (std::vector<std::int32_t>{6, 1}));
    EXPECT_EQ(q.transposition_keys, (std::vector<std::uint32_t>{3, 9, 0, 2}));
}

}  // namespace
}  // namespace vantorelle

/*
 * Checks how compute_standings turns rows, games and byes into a ranked list: order, rank numbers,
 * shared ranks and the tie-break values stored on each row. Points form the first groups, and each
 * criterion of the policy then splits the groups that are still level. The helpers build rows or
 * call the function, then reduce its output to small values that compare as tables. Results are in
 * ranking order, so out[k] is the row in place k and not player k; the row's name tells which
 * player it is.
 */
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "standings/standings.hpp"

namespace vantorelle {
namespace {

using testing::make_tournament;
using testing::played;
using testing::Tournament;
using ::testing::ElementsAreArray;
using C = TieBreakCriterion;

// The part of a row that the ranking tables compare. The defaulted equality is what lets the
// matchers compare whole lists of these.
struct Ranked {
    std::string name;
    std::uint32_t rank;
    bool shared;
    bool operator==(const Ranked&) const = default;
};

// GoogleTest prints values through this operator when a comparison fails. It must stay in the
// namespace of Ranked to be found by argument-dependent lookup.
std::ostream& operator<<(std::ostream& os, const Ranked& r) {
    return os << r.name << " rank " << r.rank << (r.shared ? " shared" : "");
}

std::vector<Ranked> ranking(const std::vector<StandingRow>& rows) {
    std::vector<Ranked> out;
    for (const StandingRow& r : rows) out.push_back({r.name, r.rank, r.shared_rank});
    return out;
}

// Points are set directly, with no games behind them, so tests can place scores a fraction of 1e-9
// apart. The name keeps the original index, which sorting would otherwise lose.
std::vector<StandingRow> rows_with_points(const std::vector<double>& points) {
    std::vector<StandingRow> rows(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        rows[i].name = "p" + std::to_string(i);
        rows[i].points = points[i];
    }
    return rows;
}

std::vector<StandingRow> rank(const Tournament& t, const TieBreakPolicy& policy, std::uint32_t rounds,
                              FormatKind format) {
    return compute_standings(t.rows, t.games, t.byes, policy, rounds, format);
}

// Display values of one row, in policy order.
std::vector<double> shown(const StandingRow& row) {
    std::vector<double> out;
    for (const TieBreakValue& v : row.tie_breaks) out.push_back(v.value);
    return out;
}

TEST(StandingsTest, RoundRobinTieResolvedBySonnebornBergerThenKoya) {
    const Tournament t = testing::round_robin_six();
    const TieBreakPolicy policy = default_tie_breaks(FormatKind::RoundRobin);
    const auto out = rank(t, policy, 1, FormatKind::RoundRobin);

    // 0, 1 and 2 on 3 points beat each other in a circle; SB puts 0 last of
    // them, Koya puts 1 ahead of 2.
    EXPECT_THAT(ranking(out), ElementsAreArray(std::vector<Ranked>{
                                  {"p1", 1, false},
                                  {"p2", 2, false},
                                  {"p0", 3, false},
                                  {"p4", 4, false},
                                  {"p5", 5, false},
                                  {"p3", 6, false},
                              }));
    // direct-encounter, sonneborn-berger, koya, wins, black-wins, tournament-pairing-number
    const std::vector<std::vector<double>> expected = {
        {1, 7, 2, 3, 1, 2},    {1, 7, 1.5, 2, 1, 3},  {1, 6.75, 1.5, 2, 0, 1},
        {0, 5.75, 1, 1, 0, 5}, {0, 5.25, 1.5, 1, 1, 6}, {0, 3.75, 1, 0, 0, 4},
    };
    for (std::size_t k = 0; k < out.size(); ++k) {
        SCOPED_TRACE(out[k].name);
        // This has to be fatal: the loop below indexes tie_breaks by the policy's length and would
        // read past a shorter list.
        ASSERT_EQ(out[k].tie_breaks.size(), policy.criteria.size());
        for (std::size_t c = 0; c < policy.criteria.size(); ++c) {
            EXPECT_EQ(out[k].tie_breaks[c].criterion, policy.criteria[c]);
        }
        // The 0 for direct encounter in the last three places comes from being alone on their
        // points: a group of one has no games among its members.
        EXPECT_THAT(shown(out[k]), ElementsAreArray(expected[k]));
    }
}

TEST(StandingsTest, RoundRobinTieResolvedByDirectEncounter) {
    // Five players; 0, 1 and 2 finish on 2 points with 0 beating 1 and 2 and
    // 1 beating 2: direct encounter 2, 1, 0.
    const Tournament t = make_tournament(5, {
                                                played(0, 1, 1.0),
                                                played(0, 2, 1.0),
                                                played(0, 3, 0.0),
                                                played(0, 4, 0.0),
                                                played(1, 2, 1.0),
                                                played(1, 3, 1.0),
                                                played(1, 4, 0.0),
                                                played(2, 3, 1.0),
                                                played(2, 4, 1.0),
                                                played(3, 4, 0.5),
                                            });
    const auto out = rank(t, default_tie_breaks(FormatKind::RoundRobin), 1, FormatKind::RoundRobin);
    EXPECT_THAT(ranking(out), ElementsAreArray(std::vector<Ranked>{
                                  {"p4", 1, false},
                                  {"p0", 2, false},
                                  {"p1", 3, false},
                                  {"p2", 4, false},
                                  {"p3", 5, false},
                              }));
    // The values follow the ranking, p4, p0, p1, p2, p3. Player 4 beat 0 and 1 but still shows 0,
    // because on 2.5 points it is not level with them and those games lie outside its group.
    const std::vector<double> direct = {0, 2, 1, 0, 0};
    for (std::size_t k = 0; k < out.size(); ++k) EXPECT_EQ(out[k].tie_breaks.front().value, direct[k]);
}

TEST(StandingsTest, SwissWithByesForfeitsAndWithdrawal) {
    const Tournament t = testing::swiss_seven();
    const TieBreakPolicy policy = default_tie_breaks(FormatKind::Swiss);
    // Player 1's Buchholz entries are 1, 3.5, 2 and 1.5, together 8; the cut takes the lost
    // forfeit's 2 and leaves 6. Player 2's are 1, 1.5, 2.5 and 1, together 6; having no lost
    // forfeit, it loses one of its lowest entries and keeps 5. No other players are level on
    // points.
    const auto out = rank(t, policy, 4, FormatKind::Swiss);

    // 1 and 2 on 2.5 met only through a forfeit, so direct encounter gives
    // both 0; cut-1 then puts 1 (6) ahead of 2 (5).
    EXPECT_THAT(ranking(out), ElementsAreArray(std::vector<Ranked>{
                                  {"p0", 1, false},
                                  {"p1", 2, false},
                                  {"p2", 3, false},
                                  {"p6", 4, false},
                                  {"p5", 5, false},
                                  {"p4", 6, false},
                                  {"p3", 7, false},
                              }));
    // direct-encounter, buchholz-cut1, buchholz, sonneborn-berger, wins, black-wins,
    // tournament-pairing-number
    const std::vector<std::vector<double>> expected = {
        {0, 5.5, 6.5, 5, 3, 1, 1}, {0, 6, 8, 4.25, 2, 1, 2}, {0, 5, 6, 4, 2, 0, 3},  {0, 8.5, 10.5, 4, 2, 0, 7},
        {0, 2, 3.5, 2.5, 1, 0, 6}, {0, 6, 6, 1, 1, 0, 5},    {0, 7.5, 7.5, 0, 0, 0, 4},
    };
    for (std::size_t k = 0; k < out.size(); ++k) {
        SCOPED_TRACE(out[k].name);
        EXPECT_THAT(shown(out[k]), ElementsAreArray(expected[k]));
    }
    // The same games outside a Swiss: the forfeit is a meeting, won by 2.
    const auto other = rank(t, policy, 4, FormatKind::Gauntlet);
    // Changing just the format lifts player 2 from third to second: direct encounter now reads 1
    // against 0 and settles the tie before the Buchholz cut is reached.
    EXPECT_EQ(other[1].name, "p2");
    EXPECT_EQ(other[1].tie_breaks.front().value, 1);
}

TEST(StandingsTest, CriteriaApplyOneAfterAnother) {
    // 0, 1 and 2 on 2 points beat each other in a circle, so direct encounter
    // over all three is level. Wins first takes 0 (two wins) out; direct
    // encounter is then judged within {1, 2} only, where 1 beat 2.
    const Tournament t = make_tournament(5, {
                                                played(0, 1, 1.0),
                                                played(1, 2, 1.0),
                                                played(2, 0, 1.0),
                                                played(0, 3, 1.0),
                                                played(0, 4, 0.0),
                                                played(1, 3, 0.5),
                                                played(1, 4, 0.5),
                                                played(2, 3, 0.5),
                                                played(2, 4, 0.5),
                                                played(3, 4, 0.5),
                                            });
    // The order of the criteria is what is tested. With direct encounter first, all three would
    // show 1 for it, since each won one game of the circle.
    const TieBreakPolicy policy{TieBreakMode::Ordered, {C::Wins, C::DirectEncounter}};
    const auto out = rank(t, policy, 1, FormatKind::RoundRobin);
    EXPECT_THAT(ranking(out), ElementsAreArray(std::vector<Ranked>{
                                  {"p4", 1, false},
                                  {"p0", 2, false},
                                  {"p1", 3, false},
                                  {"p2", 4, false},
                                  {"p3", 5, false},
                              }));
    // These are p1, p2 and p0 in turn, each with wins first. Player 0 shows 0 for direct encounter
    // despite beating 1, because wins had already left it in a group of its own.
    EXPECT_THAT(shown(out[2]), ElementsAreArray({1.0, 1.0}));
    EXPECT_THAT(shown(out[3]), ElementsAreArray({1.0, 0.0}));
    EXPECT_THAT(shown(out[1]), ElementsAreArray({2.0, 0.0}));
}

TEST(StandingsTest, GroupsAndRanks) {
    const TieBreakPolicy shared{TieBreakMode::Shared, {}};
    const TieBreakPolicy wins_only{TieBreakMode::Ordered, {C::Wins}};
    const TieBreakPolicy pairing_number{TieBreakMode::Ordered, {C::Wins, C::TournamentPairingNumber}};
    struct Case {
        std::string name;
        std::vector<double> points;
        TieBreakPolicy policy;
        std::vector<Ranked> expected;
    };
    // A row's rank is one more than the number of rows in the groups above it, so three rows
    // sharing rank 1 are followed by rank 4. Groups start from the highest score: in the three-row
    // chain p2 leads, p1 is 0.6e-9 below and joins, and p0 is 1.2e-9 below and starts a new group,
    // although it is just 0.6e-9 from p1.
    const std::vector<Case> cases = {
        {"no rows", {}, shared, {}},
        {"one row", {1.5}, wins_only, {{"p0", 1, false}}},
        {"within 1e-9 is one group, listed by exact points",
         {2.0, 2.0000000005},
         shared,
         {{"p1", 1, true}, {"p0", 1, true}}},
        // Judged against the group's first member, not the previous one.
        {"membership against the first member",
         {1.0, 1.0 + 0.6e-9, 1.0 + 1.2e-9},
         shared,
         {{"p2", 1, true}, {"p1", 1, true}, {"p0", 3, false}}},
        {"shared mode skips the next ranks",
         {1.0, 2.0, 2.0, 2.0},
         shared,
         {{"p1", 1, true}, {"p2", 1, true}, {"p3", 1, true}, {"p0", 4, false}}},
        {"equal points keep index order", {1.0, 1.0}, shared, {{"p0", 1, true}, {"p1", 1, true}}},
        // No criterion separates them: still shared, now listed by index.
        {"an unseparated tie is listed by index",
         {2.0, 2.0000000005},
         wins_only,
         {{"p0", 1, true}, {"p1", 1, true}}},
        {"tournament pairing number leaves no shared rank",
         {3.0, 1.0, 3.0, 3.0},
         pairing_number,
         {{"p0", 1, false}, {"p2", 2, false}, {"p3", 3, false}, {"p1", 4, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto rows = rows_with_points(c.points);
        // With no games and no byes every row has 0 wins, so the wins criterion cannot separate
        // anyone and ties reach the next criterion or stay shared.
        const auto out = compute_standings(rows, {}, {}, c.policy, 1, FormatKind::Swiss);
        EXPECT_THAT(ranking(out), ElementsAreArray(c.expected));
        for (const StandingRow& r : out) {
            EXPECT_EQ(r.tie_breaks.size(), c.policy.mode == TieBreakMode::Ordered ? c.policy.criteria.size() : 0);
        }
    }
}

TEST(StandingsTest, TieBreakKeysWithinToleranceOfTheFirstMember) {
    // 0, 1 and 2 are level on points; their only opponents 3, 4, 5 stand on
    // 3, 3 + 0.6e-9 and 3 + 1.2e-9, so their Buchholz keys form a chain that
    // no tolerance comparison can sort. 2 leads the first group and 1 joins
    // it; 0 is more than 1e-9 below 2 and starts a new one. Inside the group
    // the lower index comes first. (3, 4 and 5 split the same way on points.)
    Tournament t = make_tournament(6, {played(0, 3, 0.5), played(1, 4, 0.5), played(2, 5, 0.5)});
    // The draws gave all six players 0.5; these lines replace the opponents' points afterwards, so
    // 0, 1 and 2 stay level. Each has one opponent, whose score becomes the whole Buchholz key:
    // 3.0 for 0, up to 3 + 1.2e-9 for 2.
    t.rows[3].points = 3.0;
    t.rows[4].points = 3.0 + 0.6e-9;
    t.rows[5].points = 3.0 + 1.2e-9;
    const auto out = rank(t, TieBreakPolicy{TieBreakMode::Ordered, {C::Buchholz}}, 1, FormatKind::Swiss);
    // p4 comes before p5 in spite of fewer exact points. They are one group within the tolerance,
    // and their Buchholz keys are equal as both opponents stand on 0.5, so the index decides the
    // order and the rank stays shared.
    EXPECT_THAT(ranking(out), ElementsAreArray(std::vector<Ranked>{
                                  {"p4", 1, true},
                                  {"p5", 1, true},
                                  {"p3", 3, false},
                                  {"p1", 4, true},
                                  {"p2", 4, true},
                                  {"p0", 6, false},
                              }));
}

TEST(StandingsTest, RowsAreCopiedWithNewRankAndTieBreaks) {
    std::vector<StandingRow> rows = rows_with_points({1.0, 2.0});
    // The counters get non-default values so that the whole-row comparison below notices a field
    // that is not carried over. Rank, shared flag and tie-breaks are stale values that must be
    // replaced.
    rows[0].games = 3;
    rows[0].wins = 1;
    rows[0].losses = 2;
    rows[0].time_losses = 1;
    rows[0].crashes = 2;
    rows[0].illegal = 3;
    rows[0].elo = -12.5;
    rows[0].rank = 9;
    rows[0].shared_rank = true;
    rows[0].tie_breaks = {{C::Koya, 99}};
    rows[1].tie_breaks = {{C::Koya, 99}};
    const auto before = rows;

    const auto ordered = compute_standings(rows, {}, {}, {TieBreakMode::Ordered, {C::Wins}}, 1, FormatKind::Swiss);
    EXPECT_EQ(rows, before);
    StandingRow expected = rows[0];
    expected.rank = 2;
    expected.shared_rank = false;
    // The row's own counter says one win, yet the criterion gives 0: it counts wins from the games
    // and byes passed in, and there are none.
    expected.tie_breaks = {{C::Wins, 0}};
    EXPECT_EQ(ordered[1], expected);
    EXPECT_FALSE(ordered[0].elo.has_value());

    // Shared mode computes no criterion even when the policy lists one, and the old Koya entries
    // must still be cleared.
    const auto shared = compute_standings(rows, {}, {}, {TieBreakMode::Shared, {C::Wins}}, 1, FormatKind::Swiss);
    EXPECT_TRUE(shared[0].tie_breaks.empty());
    EXPECT_TRUE(shared[1].tie_breaks.empty());
}

TEST(StandingsTest, EntriesNamingNoRowAreIgnored) {
    const auto rows = rows_with_points({1.0, 1.0});
    // Just two rows exist, so indices 7, 9 and 5 match none. Counting those games would give
    // player 0 a second win and player 1 a win over 9, so the check on wins below would notice.
    const std::vector<ScoredGame> games = {played(0, 1, 1.0), played(0, 7, 1.0), played(9, 1, 0.0)};
    const std::vector<ByeRecord> byes = {{5, 1.0, 1, false}};
    const auto out = compute_standings(rows, games, byes, default_tie_breaks(FormatKind::Swiss), 3,
                                       FormatKind::Swiss);
    // Both have 1 point; the one game between known rows, won by 0, separates them and leaves no
    // shared rank.
    EXPECT_THAT(ranking(out), ElementsAreArray(std::vector<Ranked>{{"p0", 1, false}, {"p1", 2, false}}));
    EXPECT_EQ(out[0].tie_breaks[4].value, 1);  // wins: only the game against 1
}

}  // namespace
}  // namespace vantorelle

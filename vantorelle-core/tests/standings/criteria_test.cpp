#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "standings/criteria.hpp"

namespace vantorelle {
namespace {

using testing::forfeit;
using testing::make_tournament;
using testing::played;
using testing::Tournament;
using ::testing::ElementsAreArray;

TieBreakInputs inputs(const Tournament& t, bool is_swiss, std::uint32_t rounds = 0) {
    return TieBreakInputs{t.rows, t.games, t.byes, rounds, is_swiss};
}

TEST(DirectEncounterTest, SplitsTiedGroupsByTheirGamesAmongThemselves) {
    struct Case {
        std::string name;
        Tournament t;
        bool is_swiss;
        TieGroups groups;
        std::vector<double> keys;
        std::vector<double> values;
    };
    const std::vector<Case> cases = {
        {"all met: 0 beat 1 and 2, 1 beat 2",
         make_tournament(3, {played(0, 1, 1.0), played(0, 2, 1.0), played(1, 2, 1.0)}), false, {{0, 1, 2}},
         {2, 1, 0}, {2, 1, 0}},
        {"never met: no clear leader", make_tournament(2, {}), false, {{0, 1}}, {0, 0}, {0, 0}},
        {"a forfeit is no meeting in a swiss", make_tournament(2, {forfeit(0, 1, 1.0)}), true, {{0, 1}}, {0, 0},
         {0, 0}},
        {"a forfeit counts as a meeting elsewhere", make_tournament(2, {forfeit(0, 1, 1.0)}), false, {{0, 1}},
         {1, 0}, {1, 0}},
        {"two games against one opponent count as their average",
         make_tournament(2, {played(0, 1, 1.0), played(1, 0, 0.5)}), false, {{0, 1}}, {0.75, 0.25}, {0.75, 0.25}},
        // 0 beat 1, 2, 3 and 1 beat 2 and 3; 2 and 3 never met. 0 leads the
        // four (key 4), then 1 leads the remaining three (key 3); 2 and 3 are
        // left without a leader.
        {"chain of clear leaders",
         make_tournament(4, {played(0, 1, 1.0), played(2, 0, 0.0), played(0, 3, 1.0), played(1, 2, 1.0),
                             played(3, 1, 0.0)}),
         true, {{0, 1, 2, 3}}, {4, 3, 0, 0}, {3, 2, 0, 0}},
        // 0 beat 1 and 2 and never met 3; 1, 2 and 3 all met. 0 leads with
        // key 4, then 1, 2 and 3 get their scores among themselves.
        {"leader, then the rest all met",
         make_tournament(4, {played(0, 1, 1.0), played(0, 2, 1.0), played(1, 2, 0.5), played(1, 3, 1.0),
                             played(2, 3, 1.0)}),
         false, {{0, 1, 2, 3}}, {4, 1.5, 1.5, 0}, {2, 1.5, 1.5, 0}},
        {"everyone met: plain scores, no leader keys",
         make_tournament(4, {played(0, 1, 1.0), played(0, 2, 1.0), played(0, 3, 1.0), played(1, 2, 0.5),
                             played(1, 3, 1.0), played(2, 3, 1.0)}),
         false, {{0, 1, 2, 3}}, {3, 1.5, 1.5, 0}, {3, 1.5, 1.5, 0}},
        // 0 beat 1 but never met 2; 1 and 2 drew. D: 1, 0.5, 0.5, unmet: 1, 0, 1.
        // 0 is not clear of 2 (1 > 0.5 + 1 fails): everyone keeps 0.
        {"an unmet opponent's margin blocks the leader",
         make_tournament(3, {played(0, 1, 1.0), played(1, 2, 0.5)}), false, {{0, 1, 2}}, {0, 0, 0}, {0, 0, 0}},
        // Games against players outside the group and groups of one are ignored.
        {"only games inside the group count",
         make_tournament(4, {played(0, 1, 0.5), played(0, 2, 1.0), played(3, 1, 1.0)}), false, {{2}, {0, 1}, {3}},
         {0.5, 0.5, 0, 0}, {0.5, 0.5, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CriterionScores s = evaluate_criterion(TieBreakCriterion::DirectEncounter, inputs(c.t, c.is_swiss), c.groups);
        EXPECT_THAT(s.keys, ElementsAreArray(c.keys));
        EXPECT_THAT(s.values, ElementsAreArray(c.values));
    }
}

// Every criterion but direct encounter over the two hand-worked tournaments;
// the expected values are worked out in fixtures.hpp and below.
TEST(CriterionValueTest, HandWorkedTournaments) {
    struct Case {
        TieBreakCriterion criterion;
        std::vector<double> round_robin;
        std::vector<double> swiss;
    };
    const std::vector<Case> cases = {
        // Swiss: 1 lost a forfeit to 2 (entry min(2.5, A2=2) = 2, flagged) and
        // that entry is cut, not its lowest played entry (4, A=1); 3 and 4
        // lose their requested byes (0); 5's pairing bye counts min(1.5, 2).
        {TieBreakCriterion::BuchholzCut1, {10.5, 10.5, 10.5, 11.5, 11, 11.5}, {5.5, 6, 5, 7.5, 6, 2, 8.5}},
        {TieBreakCriterion::Buchholz, {12, 12, 12, 13.5, 12.5, 13}, {6.5, 8, 6, 7.5, 6, 3.5, 10.5}},
        // Swiss: 2's forfeit win counts min(2.5, A1=3) = 2.5; 6's bye
        // min(2, 2) x 1.
        {TieBreakCriterion::SonnebornBerger, {6.75, 7, 7, 3.75, 5.75, 5.25}, {5, 4.25, 4, 0, 1, 2.5, 4}},
        // Swiss: forfeit wins and full-point byes count.
        {TieBreakCriterion::Wins, {2, 3, 2, 0, 1, 1}, {3, 2, 2, 0, 1, 1, 2}},
        {TieBreakCriterion::BlackWins, {0, 1, 1, 0, 0, 1}, {1, 1, 0, 0, 0, 0, 0}},
        // Round robin: T = 2.5, so only games against 0, 1, 2 and 4 count.
        // Swiss: T = 2 (four games), so games against 0, 1, 2 and 6.
        {TieBreakCriterion::Koya, {1.5, 2, 1.5, 1, 1, 1.5}, {1.5, 1.5, 1, 0, 0, 0.5, 1}},
        // Swiss: 5 withdrew after 1.5 points in two rounds: 0.5+1.5+1.5+1.5.
        {TieBreakCriterion::Progressive, {15, 15, 15, 7.5, 12.5, 10}, {8.5, 6.5, 5, 1, 3, 5, 7}},
        {TieBreakCriterion::TournamentPairingNumber, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6, 7}},
    };
    const Tournament rr = testing::round_robin_six();
    const Tournament swiss = testing::swiss_seven();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(to_word(c.criterion)));
        CriterionScores r = evaluate_criterion(c.criterion, inputs(rr, false, 5), {});
        EXPECT_THAT(r.keys, ElementsAreArray(c.round_robin));
        EXPECT_EQ(r.values, r.keys);
        CriterionScores s = evaluate_criterion(c.criterion, inputs(swiss, true, 4), {});
        EXPECT_THAT(s.keys, ElementsAreArray(c.swiss));
        EXPECT_EQ(s.values, s.keys);
    }
}

TEST(AdjustedScoreTest, UnplayedGamesAndByesCountAsDraws) {
    const Tournament swiss = testing::swiss_seven();
    // The same in every format.
    for (bool is_swiss : {true, false}) {
        EXPECT_THAT(adjusted_scores(inputs(swiss, is_swiss, 4)),
                    ElementsAreArray(std::vector<double>{3.5, 3, 2, 1, 1, 1, 1.5}));
    }
}

TEST(ByeAndForfeitTest, EdgeValues) {
    struct Case {
        std::string name;
        Tournament t;
        bool is_swiss;
        std::uint32_t rounds;
        TieBreakCriterion criterion;
        std::size_t who;
        double expected;
    };
    // Player 0 on 6 points after a full-point pairing bye in round 3 of 9.
    auto bye_on_six = [] {
        Tournament t = make_tournament(2, {}, {ByeRecord{0, 1.0, 3, false}});
        t.rows[0].points = 6;
        return t;
    };
    // Player 0 lost a forfeit to 1 (on 3) and beat 2 (on 2).
    auto lost_forfeit = [] {
        Tournament t = make_tournament(3, {forfeit(1, 0, 1.0), played(0, 2, 1.0)});
        t.rows[0].points = 5;
        t.rows[1].points = 3;
        t.rows[2].points = 2;
        return t;
    };
    const std::vector<Case> cases = {
        {"bye capped at half the rounds: buchholz", bye_on_six(), true, 9, TieBreakCriterion::Buchholz, 0, 4.5},
        {"bye capped at half the rounds: sonneborn-berger", bye_on_six(), true, 9,
         TieBreakCriterion::SonnebornBerger, 0, 4.5},
        // Entries: forfeit min(5, A1=2.5)=2.5 flagged, played A2=2. The
        // flagged entry goes although it is not the lowest.
        {"swiss cut-1 removes the lost forfeit", lost_forfeit(), true, 9, TieBreakCriterion::BuchholzCut1, 0,
         2},
        // Outside a Swiss the forfeit is an ordinary entry worth A1 = 2.5.
        {"other formats cut the lowest entry", lost_forfeit(), false, 9, TieBreakCriterion::BuchholzCut1, 0,
         2.5},
        {"a single entry cuts to zero", make_tournament(2, {played(0, 1, 1.0)}), false, 1,
         TieBreakCriterion::BuchholzCut1, 0, 0},
        {"no entries", make_tournament(2, {}), false, 1, TieBreakCriterion::BuchholzCut1, 0, 0},
        // Equal lowest entries: only one of them goes.
        {"cut-1 removes one of equal entries",
         make_tournament(3, {played(0, 1, 0.5), played(0, 2, 0.5), played(1, 2, 0.5)}), false, 2,
         TieBreakCriterion::BuchholzCut1, 0, 1},
        {"requested byes add nothing to sonneborn-berger", make_tournament(1, {}, {ByeRecord{0, 1.0, 1, true}}),
         true, 3, TieBreakCriterion::SonnebornBerger, 0, 0},
        {"a requested full-point bye is a win", make_tournament(1, {}, {ByeRecord{0, 1.0, 1, true}}), true, 3,
         TieBreakCriterion::Wins, 0, 1},
        {"a half-point bye is no win", make_tournament(1, {}, {ByeRecord{0, 0.5, 1, false}}), true, 3,
         TieBreakCriterion::Wins, 0, 0},
        {"a forfeit win with Black is no black win", make_tournament(2, {forfeit(1, 0, 0.0)}), true, 1,
         TieBreakCriterion::BlackWins, 0, 0},
        // Rounds 1 and 2 of a 5-round event: 1 + 1.5 + 1.5 + 1.5 + 1.5.
        {"progressive counts the rounds still to come",
         make_tournament(3, {played(0, 1, 1.0, 1), played(2, 0, 0.5, 2)}), true, 5, TieBreakCriterion::Progressive,
         0, 7},
        // A game recorded in round 7 extends the count past `rounds`.
        {"progressive runs to the latest round", make_tournament(2, {played(0, 1, 1.0, 7)}), true, 5,
         TieBreakCriterion::Progressive, 0, 1},
        {"progressive ignores round 0", make_tournament(2, {played(0, 1, 1.0, 0)}), true, 3,
         TieBreakCriterion::Progressive, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CriterionScores s = evaluate_criterion(c.criterion, inputs(c.t, c.is_swiss, c.rounds), {});
        EXPECT_DOUBLE_EQ(s.values.at(c.who), c.expected);
    }
}

TEST(KoyaTest, CountsGamesAgainstOpponentsOnHalfTheMostGames) {
    // Four players, 0 has played three games (T = 1.5). 1 is on exactly
    // 1.5 and counts; 2 on 1.5 - 1e-8 does not.
    Tournament t = make_tournament(4, {played(0, 1, 1.0), played(0, 2, 1.0), played(0, 3, 0.5)});
    t.rows[1].points = 1.5;
    t.rows[2].points = 1.5 - 1e-8;
    t.rows[3].points = 1.5 - 1e-10;  // within 1e-9: counts
    CriterionScores s = evaluate_criterion(TieBreakCriterion::Koya, inputs(t, false, 3), {});
    EXPECT_DOUBLE_EQ(s.values[0], 1.5);
}

}  // namespace
}  // namespace vantorelle

// Whole seeded tournaments with random results: properties every round
// paired by the built-in solver must have.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "dutch/rules.hpp"
#include "dutch_sim.hpp"

namespace vantorelle {
namespace {

struct Tally {
    int rounds = 0;
    int at_budget = 0;
    int failed = 0;
};

// Checks one paired round against the state it was paired from.
void check_round(const dutch_sim::RoundRecord& rec, std::map<std::string, int>& allocated_byes) {
    const auto& input = rec.input;
    const auto& result = *rec.result;
    const auto index = [&](const std::string& id) {
        const auto i = dutch_sim::index_of(input.players, id);
        EXPECT_LT(i, input.players.size()) << id;
        return i;
    };

    std::set<std::string> seen;
    const auto take = [&](const std::string& id) {
        EXPECT_TRUE(seen.insert(id).second) << id << " appears twice in round " << input.round;
        EXPECT_EQ(input.players[index(id)].availability, Availability::Active);
    };

    if (result.bye) {
        take(*result.bye);
        const auto& p = input.players[index(*result.bye)];
        EXPECT_FALSE(p.had_bye) << *result.bye << " had a bye or a point without play already";
        EXPECT_EQ(++allocated_byes[*result.bye], 1) << *result.bye;
    }

    std::uint32_t board = 0;
    for (const auto& pairing : result.pairings) {
        EXPECT_EQ(pairing.board, ++board);
        take(pairing.white);
        take(pairing.black);
        const auto w = index(pairing.white);
        const auto b = index(pairing.black);

        for (const auto& e : input.players[w].history)
            EXPECT_FALSE(e.played && e.opponent == pairing.black)
                << pairing.white << " and " << pairing.black << " meet again in round " << input.round;

        // Colour rules may only give way around a top-scorer in the last round.
        const bool excused = is_dutch_topscorer(input, w) || is_dutch_topscorer(input, b);
        for (const auto& [i, got] : {std::pair{w, Color::White}, std::pair{b, Color::Black}}) {
            const auto& h = input.players[i].history;
            const auto pref = dutch_colour_preference(h);
            const auto colors = played_colors(h);
            const int after = pref.difference + (got == Color::White ? 1 : -1);
            const bool thrice = colors.size() >= 2 && colors[0] == got && colors[1] == got;
            if (excused) continue;
            EXPECT_FALSE(pref.strength == PreferenceStrength::Absolute && pref.color != got)
                << input.players[i].id << " loses an absolute preference in round " << input.round;
            EXPECT_LE(std::abs(after), 2) << input.players[i].id << " in round " << input.round;
            EXPECT_FALSE(thrice) << input.players[i].id << " in round " << input.round;
        }
    }
    const auto active = static_cast<std::size_t>(
        std::count_if(input.players.begin(), input.players.end(),
                      [](const DutchPlayer& p) { return p.availability == Availability::Active; }));
    EXPECT_EQ(seen.size(), active) << "round " << input.round << " leaves a player out";
    EXPECT_EQ(result.bye.has_value(), active % 2 == 1);
}

struct TournamentCase {
    std::size_t players;
    std::uint64_t seed;
};

void PrintTo(const TournamentCase& c, std::ostream* os) { *os << c.players << " players, seed " << c.seed; }

class DutchTournamentTest : public ::testing::TestWithParam<TournamentCase> {};

// Every round: players paired once, nobody re-paired against a former
// opponent, one pairing-allocated bye at most per player, colour rules kept
// outside the last-round top-scorer case, the attempts within the budget.
// A round may fail only with the message for a search that ran out of budget
// before any complete pairing; the counts go to the test's properties.
TEST_P(DutchTournamentTest, RandomResultsKeepTheRules) {
    const auto c = GetParam();
    std::map<std::string, int> allocated_byes;
    Tally tally;
    ::testing::internal::CaptureStderr();
    dutch_sim::run_tournament(c.players, 9, c.seed, [&](const dutch_sim::RoundRecord& rec) {
        SCOPED_TRACE(::testing::Message() << "round " << rec.input.round);
        ++tally.rounds;
        // The work bound, counted apart from the budget counters.
        EXPECT_LE(rec.stats.search_attempts, 50000U);
        EXPECT_LE(rec.stats.most_bye_attempts, 50000U);
        if (rec.stats.budget_exhausted) ++tally.at_budget;
        if (!rec.result) {
            ++tally.failed;
            EXPECT_TRUE(rec.stats.budget_exhausted);
            EXPECT_EQ(rec.result.error().text(),
                      fmt::format("FIDE Dutch round {} has no legal complete pairing; the Chief Arbiter must decide "
                                  "how to proceed",
                                  rec.input.round));
            return;
        }
        check_round(rec, allocated_byes);
    });
    ::testing::internal::GetCapturedStderr();
    RecordProperty("rounds", tally.rounds);
    RecordProperty("rounds_at_budget", tally.at_budget);
    RecordProperty("rounds_failed", tally.failed);
    std::printf("%zu players: %d rounds, %d at the budget, %d without a complete pairing\n", c.players, tally.rounds,
                tally.at_budget, tally.failed);
}

INSTANTIATE_TEST_SUITE_P(Sizes, DutchTournamentTest,
                         ::testing::Values(TournamentCase{20, 1}, TournamentCase{37, 2}, TournamentCase{101, 3},
                                           TournamentCase{200, 4}),
                         [](const auto& info) { return "players" + std::to_string(info.param.players); });

}  // namespace
}  // namespace vantorelle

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

#include "dutch_checks.hpp"
#include "dutch_sim.hpp"

namespace vantorelle {
namespace {

struct TournamentCase {
    std::size_t players;
    std::uint64_t seed;
};

void PrintTo(const TournamentCase& c, std::ostream* os) { *os << c.players << " players, seed " << c.seed; }

class DutchTournamentTest : public ::testing::TestWithParam<TournamentCase> {};

// Every round: players paired once, nobody re-paired against a former
// opponent, one pairing-allocated bye at most per player, colour rules kept
// outside the last-round top-scorer case, and the search done well inside
// its budget, so no round falls back on a cut-short answer.
TEST_P(DutchTournamentTest, RandomResultsKeepTheRules) {
    const auto c = GetParam();
    std::map<std::string, int> allocated_byes;
    int rounds = 0;
    dutch_sim::run_tournament(c.players, 9, c.seed, [&](const dutch_sim::RoundRecord& rec) {
        SCOPED_TRACE(::testing::Message() << "round " << rec.input.round);
        ++rounds;
        EXPECT_FALSE(rec.stats.budget_exhausted);
        EXPECT_LE(rec.stats.most_bye_attempts, 50000U);
        ASSERT_TRUE(rec.result.has_value()) << rec.result.error().message();
        dutch_test::check_round(rec.input, *rec.result, &allocated_byes);
    });
    EXPECT_EQ(rounds, 9);
}

INSTANTIATE_TEST_SUITE_P(Sizes, DutchTournamentTest,
                         ::testing::Values(TournamentCase{20, 1}, TournamentCase{37, 2}, TournamentCase{101, 3}),
                         [](const auto& info) { return "players" + std::to_string(info.param.players); });

}  // namespace
}  // namespace vantorelle

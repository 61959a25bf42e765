// Elo fit for 100 and 500 participants (round robin and gauntlet), and the
// cost of one update after every game of a 20,000-game match: standings,
// Elo fit, sequential test and likelihood of superiority.

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "config/tiebreak.hpp"
#include "config/tournament_config.hpp"
#include "ratings/elo_fit.hpp"
#include "ratings/sprt.hpp"
#include "standings/standings.hpp"
#include "util/random.hpp"

namespace vantorelle {
namespace {

// A game's points for White at rating difference `diff`, with 30% draws
// where the expected score allows.
double draw_result(SeededRng& rng, double diff) {
    const double expected = 1.0 / (std::pow(10.0, -diff / 400.0) + 1.0);
    const double draw = std::min(0.3, 2 * std::min(expected, 1 - expected));
    const double win = expected - draw / 2;
    const double u = rng.next_double();
    return u < win ? 1.0 : (u < win + draw ? 0.5 : 0.0);
}

std::vector<double> spread_ratings(std::size_t n) {
    std::vector<double> r(n);
    for (std::size_t i = 0; i < n; ++i) r[i] = -400.0 + 800.0 * static_cast<double>(i) / static_cast<double>(n);
    return r;
}

// Double round robin, one game each way per pair.
ResultMatrices round_robin(std::size_t n) {
    const auto truth = spread_ratings(n);
    ResultMatrices m = new_result_matrices(n);
    SeededRng rng(n);
    for (std::size_t a = 0; a < n; ++a)
        for (std::size_t b = 0; b < n; ++b)
            if (a != b) m.add_game(a, b, draw_result(rng, truth[a] - truth[b]));
    return m;
}

// Participant 0 against every other one, 20 games each.
ResultMatrices gauntlet(std::size_t n) {
    const auto truth = spread_ratings(n);
    ResultMatrices m = new_result_matrices(n);
    SeededRng rng(n);
    for (std::size_t b = 1; b < n; ++b)
        for (int g = 0; g < 20; ++g) {
            if (g % 2 == 0) m.add_game(0, b, draw_result(rng, truth[0] - truth[b]));
            else m.add_game(b, 0, draw_result(rng, truth[b] - truth[0]));
        }
    return m;
}

void BM_FitEloRoundRobin(benchmark::State& state) {
    const ResultMatrices m = round_robin(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(fit_elo(m));
}
BENCHMARK(BM_FitEloRoundRobin)->Arg(100)->Arg(500)->Unit(benchmark::kMillisecond);

void BM_FitEloGauntlet(benchmark::State& state) {
    const ResultMatrices m = gauntlet(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(fit_elo(m));
}
BENCHMARK(BM_FitEloGauntlet)->Arg(100)->Arg(500)->Unit(benchmark::kMillisecond);

// One match of 20,000 games in pairs. After every game: the rows, the game
// list, the Elo tables, standings and Elo; after every pair also the
// sequential test and the likelihood of superiority. The counter
// "per_update" is the mean time of one such update.
void BM_MatchUpdates(benchmark::State& state) {
    constexpr std::size_t kGames = 20000;
    SprtConfig sprt;
    sprt.elo0 = 0;
    sprt.elo1 = 5;
    const TieBreakPolicy policy = default_tie_breaks(FormatKind::Match);
    std::uint64_t decisions = 0;
    for (auto _ : state) {
        SeededRng rng(7);
        std::vector<StandingRow> rows(2);
        rows[0].name = std::string(1, 'A');
        rows[1].name = std::string(1, 'B');
        std::vector<ScoredGame> games;
        games.reserve(kGames);
        ResultMatrices m = new_result_matrices(2);
        PentanomialCounts pairs;
        double pair_points = 0;
        for (std::size_t g = 0; g < kGames; ++g) {
            const bool a_white = g % 2 == 0;
            const double white = draw_result(rng, a_white ? 10.0 : -10.0);
            const std::uint64_t w = a_white ? 0 : 1;
            const double a_points = a_white ? white : 1.0 - white;
            games.push_back({w, 1 - w, white, 1.0 - white, 1, false});
            m.add_game(w, 1 - w, white);
            for (std::size_t p = 0; p < 2; ++p) {
                const double pts = p == 0 ? a_points : 1.0 - a_points;
                rows[p].points += pts;
                ++rows[p].games;
                if (pts == 1.0) ++rows[p].wins;
                else if (pts == 0.0) ++rows[p].losses;
                else ++rows[p].draws;
            }
            const auto elo = fit_elo(m);
            rows[0].elo = elo[0];
            rows[1].elo = elo[1];
            auto standings = compute_standings(rows, games, {}, policy, 1, FormatKind::Match);
            benchmark::DoNotOptimize(standings);
            pair_points += a_points;
            if (g % 2 == 1) {
                ++pairs.pairs[static_cast<std::size_t>(std::lround(pair_points * 2))];
                pair_points = 0;
                const SprtOutcome out = sprt_decide(sprt, pairs);
                decisions += out.decision != kSprtContinue;
                benchmark::DoNotOptimize(pentanomial_los(pairs));
            }
        }
    }
    state.counters["per_update"] =
        benchmark::Counter(static_cast<double>(kGames), benchmark::Counter::kIsIterationInvariantRate |
                                                            benchmark::Counter::kInvert);
    benchmark::DoNotOptimize(decisions);
}
BENCHMARK(BM_MatchUpdates)->Unit(benchmark::kMillisecond);

// The same updates without standings: what the ratings code costs alone.
void BM_MatchUpdatesRatingsOnly(benchmark::State& state) {
    constexpr std::size_t kGames = 20000;
    SprtConfig sprt;
    sprt.elo0 = 0;
    sprt.elo1 = 5;
    for (auto _ : state) {
        SeededRng rng(7);
        ResultMatrices m = new_result_matrices(2);
        PentanomialCounts pairs;
        double pair_points = 0;
        for (std::size_t g = 0; g < kGames; ++g) {
            const bool a_white = g % 2 == 0;
            const double white = draw_result(rng, a_white ? 10.0 : -10.0);
            const std::uint64_t w = a_white ? 0 : 1;
            m.add_game(w, 1 - w, white);
            benchmark::DoNotOptimize(fit_elo(m));
            pair_points += a_white ? white : 1.0 - white;
            if (g % 2 == 1) {
                ++pairs.pairs[static_cast<std::size_t>(std::lround(pair_points * 2))];
                pair_points = 0;
                benchmark::DoNotOptimize(sprt_decide(sprt, pairs));
                benchmark::DoNotOptimize(pentanomial_los(pairs));
            }
        }
    }
    state.counters["per_update"] =
        benchmark::Counter(static_cast<double>(kGames), benchmark::Counter::kIsIterationInvariantRate |
                                                            benchmark::Counter::kInvert);
}
BENCHMARK(BM_MatchUpdatesRatingsOnly)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vantorelle

BENCHMARK_MAIN();

// The driver's work per finished game in a 50-participant round robin of
// 20,000 games: record_finished_game, and every 10th game a standings
// snapshot ranked with the format's default tie-breaks. The counter
// "per_game" is the mean time per game; "percent_of_game" relates it to
// the shortest game the fastest workload plays (0.5 s + 0.005 s a move, taken
// as 1 s for both clocks together); the target is below 1.

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "config/tiebreak.hpp"
#include "runner/recording.hpp"
#include "standings/standings.hpp"
#include "util/random.hpp"

namespace vantorelle {
namespace {

constexpr std::size_t kParticipants = 50;
constexpr std::size_t kGames = 20000;
constexpr std::uint64_t kSnapshotInterval = 10;
constexpr double kShortestGameSeconds = 1.0;

// Builds a fixed list: the seed is constant, so with the same names both benchmarks record
// identical games. Each loop tests the size as well, which stops the list at exactly kGames. A
// full pass over 50 engines has 1,225 pairs and 2,450 games, so 20,000 games take eight passes and
// 200 pairs of a ninth.
std::vector<GameToRecord> round_robin_games(const std::vector<ResolvedEngine>& engines) {
    SeededRng rng(50);
    std::vector<GameToRecord> games;
    games.reserve(kGames);
    std::uint64_t pair = 0;
    while (games.size() < kGames) {
        for (std::size_t a = 0; a < engines.size() && games.size() < kGames; ++a) {
            for (std::size_t b = a + 1; b < engines.size() && games.size() < kGames; ++b) {
                // Not reset between passes, so when two engines meet again they get a new pair
                // number; the last one is 10,000.
                ++pair;
                for (int leg = 0; leg < 2 && games.size() < kGames; ++leg) {
                    GameToRecord g;
                    g.white = engines[leg == 0 ? a : b].name;
                    g.black = engines[leg == 0 ? b : a].name;
                    g.pair = pair;
                    // One draw decides the result: below 0.35 White wins, from there to below 0.65
                    // Black wins, and the rest are draws, so 0.5 is a Black win. That makes about
                    // 35, 30 and 35 percent.
                    const double u = rng.next_double();
                    g.result.outcome = u < 0.35 ? GameOutcome::WhiteWins
                                                : (u < 0.65 ? GameOutcome::BlackWins : GameOutcome::Draw);
                    g.result.reason = g.result.outcome == GameOutcome::Draw ? Termination::Repetition
                                                                             : Termination::Checkmate;
                    g.round = 1;
                    g.plies = 80;
                    g.live = true;
                    games.push_back(std::move(g));
                }
            }
        }
    }
    return games;
}

void BM_RecordWithSnapshots(benchmark::State& state) {
    std::vector<ResolvedEngine> engines(kParticipants);
    // These names are the link between engines and games, as round_robin_games copies them, so it
    // must run after this loop.
    for (std::size_t i = 0; i < kParticipants; ++i) engines[i].name = "Engine " + std::to_string(i + 1);
    TournamentConfig config;
    config.format = FormatKind::RoundRobin;
    const TieBreakPolicy policy = default_tie_breaks(FormatKind::RoundRobin);
    const auto games = round_robin_games(engines);

    std::chrono::steady_clock::duration spent{};
    for (auto _ : state) {
        state.PauseTiming();
        // Recording builds up state, so each iteration starts from a fresh one, made outside the
        // measured time; otherwise a later iteration would add to the tables of the one before.
        auto recording = RecordingState::start(config, engines, EventBus::create());
        std::atomic<bool> abort{false};
        state.ResumeTiming();
        const auto begin = std::chrono::steady_clock::now();
        for (const auto& g : games) {
            auto finished = record_finished_game(recording, g, abort);
            benchmark::DoNotOptimize(finished);
            if (recording.games_recorded % kSnapshotInterval == 0) {
                auto rows = compute_standings(recording.rows, recording.games, {}, policy, 1, FormatKind::RoundRobin);
                benchmark::DoNotOptimize(rows);
            }
        }
        // Wall time is summed by hand because percent_of_game needs a number inside this function,
        // while the library works out per_game only after it returns.
        spent += std::chrono::steady_clock::now() - begin;
    }
    const double per_game = std::chrono::duration<double>(spent).count() /
                            (static_cast<double>(state.iterations()) * static_cast<double>(kGames));
    // The invariant rate scales the games by the iterations and divides by the time; inverting
    // turns games per second into seconds per game. The library uses CPU time here, so this can
    // differ from the wall time behind percent_of_game.
    state.counters["per_game"] = benchmark::Counter(
        static_cast<double>(kGames), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    // For example, 2 s for 20,000 games is 0.0001 s a game, which is 0.01 percent.
    state.counters["percent_of_game"] = per_game / kShortestGameSeconds * 100.0;
}
BENCHMARK(BM_RecordWithSnapshots)->Unit(benchmark::kMillisecond);

// Recording alone, without the snapshots.
void BM_RecordOnly(benchmark::State& state) {
    std::vector<ResolvedEngine> engines(kParticipants);
    for (std::size_t i = 0; i < kParticipants; ++i) engines[i].name = "Engine " + std::to_string(i + 1);
    TournamentConfig config;
    const auto games = round_robin_games(engines);
    for (auto _ : state) {
        state.PauseTiming();
        auto recording = RecordingState::start(config, engines, EventBus::create());
        std::atomic<bool> abort{false};
        state.ResumeTiming();
        // DoNotOptimize keeps the otherwise unused result, and the work behind it, from being
        // removed.
        for (const auto& g : games) benchmark::DoNotOptimize(record_finished_game(recording, g, abort));
    }
    state.counters["per_game"] = benchmark::Counter(
        static_cast<double>(kGames), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RecordOnly)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vantorelle

BENCHMARK_MAIN();

// Dispatch overhead of the tournament driver: a 2,000-game round robin of
// fake engines that answer at once, on 16 workers, against 16 plain threads
// calling play_game on the same planned games with no driver, feeder,
// recording or admission (the floor). Both publish on a bus without a store
// and start their engines as they first need them. Driver and floor runs
// alternate so that both meet the same machine load.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/uci.hpp"
#include "events/bus.hpp"
#include "runner/driver.hpp"
#include "runner/game_loop.hpp"
#include "schedule/scheduler.hpp"

namespace vantorelle {
namespace {

using Clock = std::chrono::steady_clock;

const std::string kFakeEngine = VT_TOOLS_BIN_DIR "/fake-engine/fake-engine";
constexpr std::uint64_t kWorkers = 16;
constexpr int kRounds = 2;

// Five engines, ten encounters of 200 games: 2,000 games of at most 40 plies.
TournamentConfig round_robin() {
    TournamentConfig c;
    c.format = FormatKind::RoundRobin;
    c.games = 200;
    c.concurrency = kWorkers;
    c.maxmoves = 20;
    // run_floor dereferences this optional, so the config must set a seed; it also gives both
    // sides the same one to plan from.
    c.seed = 7;
    for (int i = 0; i < 5; ++i) {
        EngineConfig e;
        e.name = "Fake " + std::to_string(i);
        e.cmd = kFakeEngine;
        e.args = {"--protocol", "uci", "--seed", std::to_string(i + 1)};
        e.tc = "600+1";
        c.engine.push_back(e);
    }
    return c;
}

struct Figure {
    std::uint64_t games = 0;
    double seconds = 0;
};

// Only run_tournament is timed; building the context and closing the bus stay outside.
Figure run_driver(const TournamentConfig& config) {
    auto ctx = RunContext::create(config);
    if (!ctx) throw std::runtime_error(ctx.error().message());
    // ctx is moved from below, so the bus needs a handle of its own to be closed afterwards, also
    // when the run failed.
    auto bus = ctx->bus;
    const auto begun = Clock::now();
    auto outcome = run_tournament(std::move(*ctx));
    const auto ended = Clock::now();
    bus->close();
    if (!outcome) throw std::runtime_error(outcome.error().message());
    return {outcome->games, std::chrono::duration<double>(ended - begun).count()};
}

// Validates and plans before the clock starts, then lets the threads take games from one fixed
// list. The list is const while they run and the next index is atomic, so no lock is needed around
// it.
Figure run_floor(const TournamentConfig& config) {
    auto engines = config.validate();
    if (!engines) throw std::runtime_error(engines.error().message());
    auto schedule = Scheduler::from_config(config, *engines, *config.seed);
    if (!schedule) throw std::runtime_error(schedule.error().message());
    auto batch = schedule->next_games({});
    if (!batch || !*batch) throw std::runtime_error("no games");
    const std::vector<PlannedGame> games = std::move(**batch);
    auto bus = EventBus::create();
    RunControl control;
    std::atomic<std::size_t> next{0};
    std::atomic<std::uint64_t> played{0};

    const auto begun = Clock::now();
    std::vector<std::thread> threads;
    for (std::uint64_t t = 0; t < kWorkers; ++t) {
        threads.emplace_back([&] {
            // One slot per configured engine, private to this thread. A slot is filled when a game
            // first needs that engine, so with five engines a thread starts at most five processes
            // and the 16 threads together at most 80.
            std::vector<std::unique_ptr<UciEngine>> drivers(engines->size());
            auto driver_for = [&](std::uint64_t i) -> EngineDriver& {
                if (!drivers[i]) {
                    drivers[i] = std::make_unique<UciEngine>((*engines)[i]);
                    if (!drivers[i]->start()) throw std::runtime_error("engine did not start");
                }
                return *drivers[i];
            };
            // fetch_add returns the old value, so each index goes to one thread. The first index
            // past the end stops the loop.
            for (std::size_t i; (i = next.fetch_add(1)) < games.size();) {
                const PlannedGame& job = games[i];
                GameSetup setup;
                setup.maxmoves = config.maxmoves;
                setup.game = job.game;
                setup.pair = job.pair;
                setup.round = job.round;
                Game game = Game::startpos();
                const GamePlayer white{(*engines)[job.white], driver_for(job.white)};
                const GamePlayer black{(*engines)[job.black], driver_for(job.black)};
                // A game for which play_game reports failure is not counted, so the total can be
                // lower than the size of the list.
                if (play_game(setup, game, white, black, std::nullopt, &control, *bus)) ++played;
            }
            // Slots of engines this thread never needed are null. Quitting here, before the join,
            // puts the shutdown into the measured time.
            for (auto& d : drivers) {
                if (d) d->quit();
            }
        });
    }
    for (auto& t : threads) t.join();
    const auto ended = Clock::now();
    bus->close();
    return {played.load(), std::chrono::duration<double>(ended - begun).count()};
}

void BM_DriverDispatch(benchmark::State& state) {
    if (!std::filesystem::exists(kFakeEngine)) {
        state.SkipWithError("fake engine not built");
        return;
    }
    const TournamentConfig config = round_robin();
    Figure driver, floor;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            // Each goes first once.
            const Figure f = round % 2 == 0 ? run_floor(config) : Figure{};
            const Figure d = run_driver(config);
            // Round 0 runs floor, driver; round 1 runs driver, floor. The call not made in a round
            // is replaced by an empty Figure, so both can be added below without a test.
            const Figure f2 = round % 2 == 1 ? run_floor(config) : Figure{};
            floor.games += f2.games;
            floor.seconds += f2.seconds;
            floor.games += f.games;
            floor.seconds += f.seconds;
            driver.games += d.games;
            driver.seconds += d.seconds;
        }
    }
    // Total games over total seconds, so a longer run weighs more than it would in a mean of
    // separate rates. With 1,200 games/s for the floor and 1,000 for the driver, floor_vs_driver
    // reads 1.2.
    const double driver_rate = driver.games / driver.seconds;
    const double floor_rate = floor.games / floor.seconds;
    state.counters["games"] = static_cast<double>(driver.games);
    state.counters["games_per_s"] = driver_rate;
    state.counters["floor_games_per_s"] = floor_rate;
    state.counters["floor_vs_driver"] = floor_rate / driver_rate;  // target at most 1.2
}
// One iteration already holds both rounds. Real time is used because the work happens in other
// threads and processes, which the calling thread's CPU time leaves out.
BENCHMARK(BM_DriverDispatch)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vantorelle

BENCHMARK_MAIN();

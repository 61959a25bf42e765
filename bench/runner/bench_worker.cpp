// Game start-up in a worker: from a job's arrival on the job channel to the
// first search sent to White's engine, with both stockfish processes reused
// from the previous game. The floor is the least that start-up needs: both
// engines' `new_game` and the same first search called directly on two
// other stockfish drivers, alternating game by game with the worker. A fresh
// start (restart on, new processes every game) is reported beside it.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/uci.hpp"
#include "events/bus.hpp"
#include "runner/feeder.hpp"
#include "runner/resources.hpp"
#include "runner/worker.hpp"

namespace vantorelle {
namespace {

using Clock = std::chrono::steady_clock;

const std::string kStockfish = std::string(VT_GAMES_DIR) + "/stockfish";
// The reused worker and the direct drivers each play this many timed games. With 300 samples,
// percentile(0.99) reads index 296 of the sorted times, so three slower samples lie above it.
constexpr int kGames = 300;
// Fewer games, since each one also pays for starting processes. With 40 samples p99 is index 38,
// the second slowest.
constexpr int kFreshGames = 40;

// Forwards to a real driver and notes when the first search of a game begins.
class Timed final : public EngineDriver {
public:
    // first_search is borrowed and may be null, which turns the stamping off; otherwise it must
    // outlive this driver.
    Timed(std::unique_ptr<EngineDriver> inner, std::atomic<std::int64_t>* first_search)
        : inner_(std::move(inner)), first_search_(first_search) {}

    const std::string& name() const override { return inner_->name(); }
    Result<void> start() override { return inner_->start(); }
    Result<void> new_game(bool chess960) override {
        armed_ = true;
        return inner_->new_game(chess960);
    }
    SearchResult search(const SearchPosition& position, const SearchLimits& limits,
                        const SearchBudget& budget) override {
        // The stamp is taken before the search is forwarded, so the engine's thinking time stays
        // out of it. Disarming afterwards keeps a later search of the same game from overwriting
        // the value.
        if (armed_ && first_search_) first_search_->store(Clock::now().time_since_epoch().count());
        armed_ = false;
        return inner_->search(position, limits, budget);
    }
    void game_over() override { inner_->game_over(); }
    void quit() override { inner_->quit(); }
    bool is_running() override { return inner_->is_running(); }
    Result<void> set_affinity(std::span<const std::size_t> cpus) override { return inner_->set_affinity(cpus); }

private:
    std::unique_ptr<EngineDriver> inner_;
    std::atomic<std::int64_t>* first_search_;
    bool armed_ = false;
};

ResolvedEngine stockfish(std::string name, RestartMode restart) {
    ResolvedEngine e;
    e.name = std::move(name);
    e.cmd = kStockfish;
    e.tc = TimeControl::increment({{std::nullopt, 60000, 0}});
    e.nodes = 1;
    e.restart = restart;
    return e;
}

// One worker thread playing two-ply games between two stockfish processes.
class OneWorker {
public:
    explicit OneWorker(RestartMode restart) {
        auto [jobs_tx, jobs_rx] = make_job_channel(1);
        auto [results_tx, results_rx] = make_result_channel();
        jobs_ = std::move(jobs_tx);
        results_ = std::move(results_rx);
        WorkerContext c;
        c.config.maxmoves = 1;
        c.engines = {stockfish("White", restart), stockfish("Black", restart)};
        c.jobs = std::move(jobs_rx);
        c.results = std::move(results_tx);
        c.bus = EventBus::create();
        c.pool = ResourcePool::create(ResourcePlan{});
        // The factory captures this, so the object must stay at its address until the thread has
        // been joined.
        c.make_driver = [this](Proto proto, ResolvedEngine engine, std::optional<std::filesystem::path> transcript) {
            // Read before engine is moved from in the next statement. The name has to match the
            // one given in c.engines, or White's searches go unstamped.
            const bool white = engine.name == "White";
            return std::make_unique<Timed>(make_engine_driver(proto, std::move(engine), std::move(transcript)),
                                           white ? &first_search_ : nullptr);
        };
        thread_ = std::thread(worker_thread_main, std::move(c));
    }
    // Giving up the sender is this class's signal to the worker that no more jobs come, so it
    // precedes the join. The join keeps first_search_ alive until the worker can no longer write
    // to it.
    ~OneWorker() {
        jobs_ = {};
        thread_.join();
    }

    // Microseconds from handing the job over to White's first search.
    double game(std::uint64_t number) {
        PlannedGame job;
        job.game = number;
        job.white = 0;
        job.black = 1;
        // Cleared before the send, because the worker may store the new stamp at any moment after
        // it.
        first_search_.store(0);
        const auto sent = Clock::now();
        if (!jobs_.send(job)) throw std::runtime_error("worker gone");
        auto r = results_.recv();
        if (!r || !std::holds_alternative<WorkerResult::Played>(r->kind)) throw std::runtime_error("game not played");
        // The stored tick count becomes a time point of the same steady clock as sent, so the two
        // can be subtracted: on a nanosecond clock a difference of 240,000 ticks gives 240.0.
        const Clock::time_point searched{Clock::duration(first_search_.load())};
        return std::chrono::duration<double, std::micro>(searched - sent).count();
    }

private:
    Sender<PlannedGame> jobs_;
    Receiver<WorkerResult> results_;
    // Clock ticks since the clock's epoch, written through White's driver and read by game().
    // Atomic because the worker runs on its own thread.
    std::atomic<std::int64_t> first_search_{0};
    std::thread thread_;
};

// The same start-up without a worker: two started drivers, called directly.
class Direct {
public:
    Direct() : white_(stockfish("White", RestartMode::Auto)), black_(stockfish("Black", RestartMode::Auto)) {
        if (!white_.start() || !black_.start()) throw std::runtime_error("stockfish did not start");
    }
    ~Direct() {
        white_.quit();
        black_.quit();
    }

    // The clock covers both new_game calls and stops right before the search, the same point at
    // which Timed takes its stamp. The search still runs, so that each later new_game follows a
    // search, as it does in the worker.
    double game() {
        SearchLimits limits;
        limits.wtime = 60000;
        limits.btime = 60000;
        limits.nodes = 1;
        const auto begun = Clock::now();
        if (!white_.new_game(false) || !black_.new_game(false)) throw std::runtime_error("new_game failed");
        const auto searched = Clock::now();
        auto reply = white_.search(SearchPosition{}, limits, SearchBudget{60000, 1000});
        if (!reply) throw std::runtime_error("search failed");
        return std::chrono::duration<double, std::micro>(searched - begun).count();
    }

private:
    UciEngine white_;
    UciEngine black_;
};

// Sorts its own copy, so the caller's samples keep their order. The index is rounded down: for p =
// 0.5 and 300 samples, 149.5 becomes 149. An empty list gives 0.
double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

void BM_WorkerGameStart(benchmark::State& state) {
    std::vector<double> worker_us, floor_us, fresh_us;
    for (auto _ : state) {
        OneWorker reused(RestartMode::Auto);
        Direct direct;
        (void)reused.game(1);  // starts the processes
        for (int i = 0; i < kGames; ++i) {
            // Numbers start at 2 because the warm-up game took 1. Taking a direct sample right
            // after each worker sample lets slow drift of the machine touch both lists alike.
            worker_us.push_back(reused.game(static_cast<std::uint64_t>(i + 2)));
            floor_us.push_back(direct.game());
        }
        OneWorker fresh(RestartMode::On);
        for (int i = 0; i < kFreshGames; ++i) fresh_us.push_back(fresh.game(static_cast<std::uint64_t>(i + 1)));
    }
    const double p50 = percentile(worker_us, 0.50), p99 = percentile(worker_us, 0.99);
    const double f50 = percentile(floor_us, 0.50), f99 = percentile(floor_us, 0.99);
    state.counters["games"] = static_cast<double>(worker_us.size());
    state.counters["p50_us"] = p50;
    state.counters["p99_us"] = p99;
    state.counters["floor_p50_us"] = f50;
    state.counters["floor_p99_us"] = f99;
    state.counters["p50_vs_floor"] = f50 > 0 ? p50 / f50 : 0.0;
    state.counters["p99_vs_floor"] = f99 > 0 ? p99 / f99 : 0.0;
    state.counters["fresh_p50_us"] = percentile(fresh_us, 0.50);
    state.counters["fresh_p99_us"] = percentile(fresh_us, 0.99);
}
// One iteration already gathers all the samples, so the library is kept from repeating it. The
// results are in the counters; the reported time spans the whole pass.
BENCHMARK(BM_WorkerGameStart)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vantorelle

BENCHMARK_MAIN();

// Admission hand-over: 16 workers compete for a pool that admits one game at
// a time; the figure is the time from a release to the return of an acquire
// that was already waiting when the release began. The floor is the same
// hand-over through a bare mutex, condition variable and flag, also waking
// every waiter (p50_vs_floor, p99_vs_floor: pool / floor).

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "runner/resources.hpp"

namespace vantorelle {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWorkers = 16;
constexpr int kRounds = 1500;  // per worker

std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

void spin_for(std::chrono::nanoseconds d) {
    const auto end = Clock::now() + d;
    while (Clock::now() < end) {
    }
}

// Runs the workers over one gate; `acquire` returns a token that `release`
// takes back. Latencies in microseconds.
template <typename Acquire, typename Release>
std::vector<double> handovers(Acquire acquire, Release release) {
    std::atomic<std::int64_t> last_release{0};
    std::vector<std::vector<double>> per_worker(kWorkers);
    std::vector<std::thread> threads;
    for (int w = 0; w < kWorkers; ++w) {
        threads.emplace_back([&, w] {
            auto& out = per_worker[static_cast<std::size_t>(w)];
            for (int i = 0; i < kRounds; ++i) {
                const std::int64_t asked = now_ns();
                auto token = acquire();
                const std::int64_t got = now_ns();
                const std::int64_t released = last_release.load(std::memory_order_acquire);
                if (released > asked) out.push_back(static_cast<double>(got - released) / 1000.0);
                spin_for(std::chrono::microseconds(2));  // the "game"
                last_release.store(now_ns(), std::memory_order_release);
                release(token);
                spin_for(std::chrono::microseconds(1));
            }
        });
    }
    for (auto& t : threads) t.join();
    std::vector<double> all;
    for (auto& v : per_worker) all.insert(all.end(), v.begin(), v.end());
    return all;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

std::vector<double> pool_handovers() {
    ResourcePlan plan;
    plan.thread_capacity = 2;
    plan.affinity = AffinityMode::Compact;
    plan.affinity_cpus = {0, 1};
    auto pool = ResourcePool::create(plan);
    RunControl control;
    const EngineReservation one{1, 64};
    return handovers(
        [&] {
            auto r = pool->acquire(one, one, control);
            if (!r) throw std::runtime_error("pool refused a game");
            return std::move(*r);
        },
        [](ResourceReservation& r) { r.release(); });
}

std::vector<double> floor_handovers() {
    std::mutex m;
    std::condition_variable cv;
    bool busy = false;
    return handovers(
        [&] {
            std::unique_lock lock(m);
            cv.wait(lock, [&] { return !busy; });
            busy = true;
            return 0;
        },
        [&](int) {
            {
                std::lock_guard lock(m);
                busy = false;
            }
            cv.notify_all();
        });
}

void BM_AdmissionHandover(benchmark::State& state) {
    std::vector<double> pool_us;
    std::vector<double> floor_us;
    for (auto _ : state) {
        auto f = floor_handovers();
        floor_us.insert(floor_us.end(), f.begin(), f.end());
        auto p = pool_handovers();
        pool_us.insert(pool_us.end(), p.begin(), p.end());
    }
    const double p50 = percentile(pool_us, 0.50), p99 = percentile(pool_us, 0.99);
    const double f50 = percentile(floor_us, 0.50), f99 = percentile(floor_us, 0.99);
    state.counters["handovers"] = static_cast<double>(pool_us.size());
    state.counters["p50_us"] = p50;
    state.counters["p99_us"] = p99;
    state.counters["floor_p50_us"] = f50;
    state.counters["floor_p99_us"] = f99;
    state.counters["p50_vs_floor"] = f50 > 0 ? p50 / f50 : 0.0;
    state.counters["p99_vs_floor"] = f99 > 0 ? p99 / f99 : 0.0;
}
BENCHMARK(BM_AdmissionHandover)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vantorelle

BENCHMARK_MAIN();

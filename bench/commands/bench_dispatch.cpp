// The command dispatch's own cost: `app_info` through `invoke_dispatch`
// against its body called directly (the floor), and `completed_games` from
// the call to its answer on a task thread against the same body called
// directly. Four compliance tests of an engine that stalls through its whole
// window hold the blocking pool meanwhile (one that ends is started again).
// Reported in µs at p50 and p99; target: under 20 µs added at p99 on both
// paths.

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "commands/dispatch.hpp"
#include "commands/records.hpp"
#include "json/reader.hpp"
#include "preferences/store.hpp"
#include "session/completed_games.hpp"
#include "session/session.hpp"
#include "session/view_json.hpp"

namespace vantorelle {
namespace {

using Clock = std::chrono::steady_clock;
const std::string kFakeEngine = VT_TOOLS_BIN_DIR "/fake-engine/fake-engine";

// Stands in for the application host when there is no window: `emit` drops the event and reports
// success, and both directory lookups answer that there is no such directory.
class NoWindow : public AppHost {
public:
    bool emit(std::string_view, std::string_view) override { return true; }
    std::optional<std::filesystem::path> documents_dir() const override { return std::nullopt; }
    std::expected<std::filesystem::path, std::string> app_data_dir() const override {
        return std::unexpected(std::string("none"));
    }
};

// Takes the vector by value because it sorts it. The index is cut down to a whole number with no
// interpolation: for 20,000 samples and q = 0.99, 0.99 * 19999 = 19799.01, so element 19799 is the
// answer. An empty vector gives 0.
double percentile(std::vector<double> v, double q) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))];
}

// A dispatcher over real state, with the blocking pool held by stalled
// compliance tests for as long as it lives.
class Bench {
public:
    Bench() {
        // `mkdtemp` fills in the X's in place, so the pattern has to be a writable array and not a
        // string literal.
        char pattern[] = "/tmp/vt-bench-dispatch-XXXXXX";
        dir_ = ::mkdtemp(pattern);
        state_->put<AppHost>(std::make_shared<NoWindow>());
        state_->put<Session>(session_);
        auto store = LifecycleStore::load(dir_, dir_ / "runs", {{}, [](std::string_view) {}});
        // A store that fails to load is left out of the registry and the bench goes on without it.
        if (store) state_->put<LifecycleStore>(*store);
        state_->put<LaunchOptions>(std::make_shared<LaunchOptions>());
        state_->put<ExitGuard>(std::make_shared<ExitGuard>());
        dispatcher_ = std::make_unique<CommandDispatcher>(state_, runtime_);
        add_shell_commands(*dispatcher_);
        for (int i = 0; i < 4; ++i) stall();
    }
    ~Bench() {
        // Set before anything is torn down. A compliance test that ends during the teardown still
        // runs the callback in `stall`, which would otherwise start the next one.
        stopping_ = true;
        // The runtime lets the running compliance tests finish before it ends.
        dispatcher_.reset();
        // Reset by hand rather than left to the members' own destruction, which runs in reverse
        // order of declaration: `stopping_` and `stalled_` would go before the runtime, while
        // callbacks of running tests still use them. It also has to come before the directory is
        // removed.
        runtime_.reset();
        std::filesystem::remove_all(dir_);
    }

    CommandDispatcher& dispatcher() { return *dispatcher_; }
    Session& session() { return *session_; }
    int stalled() const { return stalled_.load(); }

private:
    // Starts one compliance test and, from its answer, the next, so each call from the constructor
    // keeps one chain going until `stopping_` is set. The callback holds `this`, so the object
    // must outlive the tests.
    void stall() {
        // Counted before the dispatch, so that the callback's decrement cannot come first, however
        // soon the answer arrives.
        ++stalled_;
        auto args = parse_json_value(R"({"cmd":")" + kFakeEngine + R"(","args":["--stall-at","1","--ignore-stop"]})");
        dispatcher_->invoke_dispatch("compliance_engine", *args, [this](JsonAnswer) {
            --stalled_;
            if (!stopping_) stall();
        });
    }

    std::filesystem::path dir_;
    std::shared_ptr<Session> session_ = std::make_shared<Session>();
    std::shared_ptr<AppStateRegistry> state_ = std::make_shared<AppStateRegistry>();
    std::shared_ptr<CommandRuntime> runtime_ = std::make_shared<CommandRuntime>();
    std::unique_ptr<CommandDispatcher> dispatcher_;
    std::atomic<int> stalled_{0};
    std::atomic<bool> stopping_{false};
};

// Built on the first call and shared by later callers, so the four chains of stalled tests are
// started once per process.
Bench& bench() {
    static Bench b;
    return b;
}

void report(benchmark::State& state, const std::vector<double>& us) {
    state.counters["p50_us"] = percentile(us, 0.50);
    state.counters["p99_us"] = percentile(us, 0.99);
    // A snapshot taken when the figures are reported, not an average. It can read below 4 for a
    // moment, between the end of one test and the start of the next.
    state.counters["pool_held"] = bench().stalled();
}

void BM_AppInfoDispatched(benchmark::State& state) {
    CommandDispatcher& d = bench().dispatcher();
    const JsonValue args = JsonValue::object();
    std::vector<double> us;
    std::size_t bytes = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        // No wait follows, unlike in `BM_TaskDispatched`: the measurement counts on the answer
        // arriving inside the call, and `bytes` is added to without a lock on the same ground.
        d.invoke_dispatch("app_info", args, [&](JsonAnswer answer) { bytes += answer->size(); });
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    benchmark::DoNotOptimize(bytes);
    report(state, us);
}

void BM_AppInfoBody(benchmark::State& state) {
    std::vector<double> us;
    std::size_t bytes = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        bytes += app_info_json(AppInfo{}).size();
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    benchmark::DoNotOptimize(bytes);
    report(state, us);
}

void BM_TaskDispatched(benchmark::State& state) {
    CommandDispatcher& d = bench().dispatcher();
    const JsonValue args = *parse_json_value(R"({"filters":{}})");
    std::mutex mutex;
    std::condition_variable answered;
    std::vector<double> us;
    for (auto _ : state) {
        bool done = false;
        Clock::time_point end;
        const auto t0 = Clock::now();
        d.invoke_dispatch("completed_games", args, [&](JsonAnswer) {
            std::lock_guard lock(mutex);
            // Taken in the callback, so the time needed to wake the benchmark thread is not
            // counted. Notifying under the lock keeps the waiter from leaving the iteration, and
            // ending the life of `done` and `end`, while the callback still uses them.
            end = Clock::now();
            done = true;
            answered.notify_one();
        });
        std::unique_lock lock(mutex);
        // The predicate covers an answer that came before the wait began, whose notification
        // nobody received.
        answered.wait(lock, [&] { return done; });
        us.push_back(std::chrono::duration<double, std::micro>(end - t0).count());
    }
    report(state, us);
}

void BM_TaskBody(benchmark::State& state) {
    Session& session = bench().session();
    std::vector<double> us;
    std::size_t bytes = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        auto filters = read_completed_game_filters("{}");
        auto page = session.completed_games(*filters);
        bytes += completed_games_page_json_text(*page).size();
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    benchmark::DoNotOptimize(bytes);
    report(state, us);
}

// The fixed count also fixes how many samples lie beyond p99: 200 of 20,000 here and 50 of 5,000
// for the task benchmarks.
BENCHMARK(BM_AppInfoBody)->Iterations(20'000);
BENCHMARK(BM_AppInfoDispatched)->Iterations(20'000);
BENCHMARK(BM_TaskBody)->Iterations(5'000);
// The benchmark thread sleeps while a task thread works, so its CPU time would leave out most of
// the call.
BENCHMARK(BM_TaskDispatched)->Iterations(5'000)->UseRealTime();

}  // namespace
}  // namespace vantorelle

BENCHMARK_MAIN();

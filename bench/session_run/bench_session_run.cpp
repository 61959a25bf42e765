// Plies per second of a run started through the session (the bridge folds
// every event into the live view and emits it to the window) against the
// run driver alone on the same configuration, writing the same event log
// and games file. Stockfish against stockfish at 2,000 nodes, 200 games at
// concurrency 16. The machine's speed drifts, so the sides run in the order
// A B B A and each keeps its best; only the ratio within this run means
// anything. Target: the session ≥ 0.95× the driver.
// On a busy machine VT_BENCH_GAMES and VT_BENCH_CONCURRENCY scale it down.

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "../support/env.hpp"
#include "events/log_reader.hpp"
#include "runner/driver.hpp"
#include "runner/run_context.hpp"
#include "session/run_thread.hpp"
#include "session/session.hpp"

namespace {

using namespace vantorelle;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A window that takes every event at once and waits for the end.
class Window : public AppHost {
public:
    bool emit(std::string_view event, std::string_view) override {
        events_.fetch_add(1, std::memory_order_relaxed);
        if (event == kFinishedEvent) {
            std::lock_guard lock(mutex_);
            finished_ = true;
            changed_.notify_all();
        }
        return true;
    }
    std::optional<fs::path> documents_dir() const override { return std::nullopt; }
    std::expected<fs::path, std::string> app_data_dir() const override { return std::unexpected(std::string("none")); }
    void wait_finished() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return finished_; });
    }
    std::uint64_t events() const { return events_.load(); }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool finished_ = false;
    std::atomic<std::uint64_t> events_{0};
};

TournamentConfig workload(const fs::path& dir) {
    TournamentConfig config;
    config.event = "Session throughput";
    config.format = FormatKind::Match;
    config.games = static_cast<std::uint32_t>(bench::env_or("VT_BENCH_GAMES", 200));
    config.concurrency = static_cast<std::uint64_t>(bench::env_or("VT_BENCH_CONCURRENCY", 16));
    config.seed = 1;
    config.output.dir = dir;
    config.output.pgn = dir / "games.pgn";
    for (const char* name : {"SF-A", "SF-B"}) {
        EngineConfig e;
        e.name = name;
        e.cmd = std::string(VT_GAMES_DIR) + "/stockfish";
        e.tc = "600+1";
        e.nodes = 2000;
        e.option["Threads"] = std::int64_t{1};
        e.option["Hash"] = std::int64_t{16};
        config.engine.push_back(e);
    }
    return config;
}

struct Figures {
    double seconds = 0;
    std::uint64_t plies = 0;
    std::uint64_t games = 0;
    double plies_per_second() const { return seconds > 0 ? static_cast<double>(plies) / seconds : 0; }
};

Figures count(const fs::path& dir, double seconds) {
    Figures f;
    f.seconds = seconds;
    auto log = load_event_log(dir);
    if (!log) {
        fmt::print(stderr, "{}: {}\n", dir.string(), log.error().message());
        return f;
    }
    for (const auto& e : *log) {
        if (e.event.get_if<Event::MovePlayed>()) ++f.plies;
        if (e.event.get_if<Event::GameEnded>()) ++f.games;
    }
    return f;
}

Figures driver_alone(const fs::path& dir) {
    fs::create_directories(dir);
    auto context = RunContext::create(workload(dir));
    if (!context) {
        fmt::print(stderr, "driver: {}\n", context.error().message());
        return {};
    }
    auto bus = context->bus;
    auto store = bus->attach_store(dir, context->control);
    if (!store) {
        fmt::print(stderr, "driver: {}\n", store.error().message());
        return {};
    }
    const auto start = Clock::now();
    auto outcome = run_tournament(std::move(*context));
    bus->close();
    store->join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!outcome) fmt::print(stderr, "driver: {}\n", outcome.error().message());
    return count(dir, seconds);
}

Figures through_session(const fs::path& dir) {
    auto window = std::make_shared<Window>();
    Session session;
    const auto start = Clock::now();
    auto started = session.start_tournament(window, workload(dir), false);
    if (!started) {
        fmt::print(stderr, "session: {}\n", started.error());
        return {};
    }
    window->wait_finished();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return count(dir, seconds);
}

}  // namespace

int main() {
    if (!fs::exists(fs::path(VT_GAMES_DIR) / "stockfish")) {
        fmt::print("stockfish is not installed; nothing measured\n");
        return 0;
    }
    char pattern[] = "/tmp/vt-bench-session-run-XXXXXX";
    const fs::path work = ::mkdtemp(pattern);
    Figures driver;
    Figures session;
    int n = 0;
    for (const char side : {'A', 'B', 'B', 'A'}) {
        const fs::path dir = work / fmt::format("run-{}", ++n);
        const Figures f = side == 'A' ? driver_alone(dir) : through_session(dir);
        fmt::print("{} {:>7}: {} games, {} plies in {:.2f} s, {:.0f} plies/s\n", n, side == 'A' ? "driver" : "session",
                   f.games, f.plies, f.seconds, f.plies_per_second());
        Figures& best = side == 'A' ? driver : session;
        if (f.plies_per_second() > best.plies_per_second()) best = f;
        fs::remove_all(dir);
    }
    fs::remove_all(work);
    const double ratio = driver.plies_per_second() > 0 ? session.plies_per_second() / driver.plies_per_second() : 0;
    fmt::print("session/driver plies per second: {:.3f} (target >= 0.95)\n", ratio);
    return 0;
}

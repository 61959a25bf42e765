// Per-move overhead of the UCI driver: 1,000 one-node searches ("go nodes 1")
// with stockfish, timed from sending the position and "go" to having the
// move, against the same exchange over raw pipes in a plain loop (the
// floor) and against the time the engine itself reports. The variants
// alternate search by search so that all meet the same machine load; each
// talks to its own stockfish process.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <numeric>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

#include "config/resolved_engine.hpp"
#include "engine/uci.hpp"

// Times one-node searches over three routes, one after another inside each benchmark iteration: a
// bare pipe exchange, a UciEngine, and a UciEngine that was given a log path. The benchmark
// function starts and configures all three engines first, collects one sample per route and
// iteration, and leaves the reduced figures in globals. main prints them after the run, together
// with medians and differences that the benchmark counters do not carry. If the engines cannot be
// started, g_ran stays false and no table appears.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using vantorelle::SearchBudget;
using vantorelle::SearchLimits;
using vantorelle::SearchPosition;

const std::string kStockfish = std::string(VT_GAMES_DIR) + "/stockfish";
constexpr int kSearches = 1000;

// Stockfish on plain pipes: write the commands, read lines until the answer.
class RawEngine {
public:
    // A failure leaves pid_ at -1 instead of throwing, so callers must test ok() before the first
    // exchange. O_CLOEXEC keeps the parent's pipe ends out of the child, while the copies made on
    // 0 and 1 lose that flag and survive the exec.
    RawEngine() {
        int to_child[2], from_child[2];
        if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
        posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
        std::string path = kStockfish;
        char* argv[] = {path.data(), nullptr};
        const int rc = ::posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(to_child[0]);
        ::close(from_child[1]);
        // The child's ends had to be closed in the parent: with from_child[1] still open here, a
        // read after the engine's exit would block instead of reporting end of file.
        to_ = to_child[1];
        from_ = from_child[0];
        if (rc != 0) pid_ = -1;
    }
    ~RawEngine() {
        if (to_ >= 0) ::close(to_);
        if (from_ >= 0) ::close(from_);
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool ok() const { return pid_ > 0; }

    // Sends `commands` and reads up to a line that begins with `until`.
    bool exchange(std::string_view commands, std::string_view until) {
        // A short write counts as failure; the command strings are far below a pipe's capacity.
        if (::write(to_, commands.data(), commands.size()) != static_cast<ssize_t>(commands.size())) return false;
        for (;;) {
            std::size_t nl;
            // Buffered lines are used up before the next read, and text after a match stays for
            // the next exchange. With "info x\nbestmove e2e4\n" pending and `until` "bestmove",
            // the first line is dropped and the second one matches.
            while ((nl = pending_.find('\n')) != std::string::npos) {
                const bool found = std::string_view(pending_).substr(0, nl).starts_with(until);
                pending_.erase(0, nl + 1);
                if (found) return true;
            }
            char buf[4096];
            const ssize_t n = ::read(from_, buf, sizeof buf);
            if (n <= 0) return false;
            pending_.append(buf, static_cast<std::size_t>(n));
        }
    }

private:
    pid_t pid_ = -1;
    int to_ = -1, from_ = -1;
    std::string pending_;
};

struct Figures {
    double mean_us = 0;
    double median_us = 0;
};

// Takes the samples by value because nth_element reorders them. For an even count the median is
// the upper middle value: with 1,000 samples it is index 500 of the sorted order. No samples give
// zeros, without a division by zero.
Figures figures(std::vector<double> samples) {
    Figures f;
    if (samples.empty()) return f;
    f.mean_us = std::accumulate(samples.begin(), samples.end(), 0.0) / static_cast<double>(samples.size());
    auto mid = samples.begin() + static_cast<std::ptrdiff_t>(samples.size() / 2);
    std::nth_element(samples.begin(), mid, samples.end());
    f.median_us = *mid;
    return f;
}

Figures g_raw, g_driver, g_transcript;
double g_engine_ms = 0;
bool g_ran = false;

vantorelle::ResolvedEngine stockfish() {
    vantorelle::ResolvedEngine e;
    e.name = "stockfish";
    e.cmd = kStockfish;
    // Keep Hash in step with the setoption line sent to the raw engine, or the variants no longer
    // run the same search.
    e.option = {{"Hash", std::int64_t{16}}, {"Threads", std::int64_t{1}}};
    return e;
}

void BM_UciSearchOverhead(benchmark::State& state) {
    if (!std::filesystem::exists(kStockfish)) {
        state.SkipWithError("stockfish is not installed");
        return;
    }
    const auto transcript_dir = std::filesystem::temp_directory_path() / ("vt-bench-uci-" + std::to_string(::getpid()));
    vantorelle::UciEngine driver(stockfish());
    vantorelle::UciEngine logged(stockfish(), transcript_dir / "stockfish.log");
    RawEngine raw;
    // The || chain stops at the first failure, so new_game is not called on an engine that did not
    // start. Waiting for readyok makes the raw engine finish its setup before timing begins.
    if (!raw.ok() || !driver.start() || !driver.new_game(false) || !logged.start() || !logged.new_game(false) ||
        !raw.exchange("uci\nsetoption name Hash value 16\nisready\n", "readyok") ||
        !raw.exchange("ucinewgame\nisready\n", "readyok")) {
        state.SkipWithError("cannot start stockfish");
        return;
    }

    const SearchPosition position;  // the start position
    SearchLimits one_node;
    one_node.nodes = 1;
    const SearchBudget budget{10000, 10000};
    // Built once outside the loop, so the raw figure contains no string building.
    const std::string raw_commands = vantorelle::uci_position_command(position) + "\n" +
                                     vantorelle::uci_go_command(one_node, false) + "\n";

    std::vector<double> raw_us, driver_us, transcript_us;
    double engine_ms_total = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        if (!raw.exchange(raw_commands, "bestmove")) {
            state.SkipWithError("raw exchange failed");
            break;
        }
        // Each stamp ends one interval and starts the next; the replies are checked after t3 so
        // that the checks fall into no interval.
        const auto t1 = Clock::now();
        const auto reply = driver.search(position, one_node, budget);
        const auto t2 = Clock::now();
        const auto logged_reply = logged.search(position, one_node, budget);
        const auto t3 = Clock::now();
        if (!reply || !logged_reply) {
            state.SkipWithError("driver search failed");
            break;
        }
        raw_us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        driver_us.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
        transcript_us.push_back(std::chrono::duration<double, std::micro>(t3 - t2).count());
        // Only replies that carry a time add to the total, but the mean divides by all driver
        // samples, so a reply without one counts as 0 ms.
        if (reply->eval && reply->eval->time_ms) engine_ms_total += static_cast<double>(*reply->eval->time_ms);
    }
    driver.quit();
    logged.quit();
    std::error_code ec;
    std::filesystem::remove_all(transcript_dir, ec);

    g_raw = figures(raw_us);
    g_driver = figures(driver_us);
    g_transcript = figures(transcript_us);
    g_engine_ms = driver_us.empty() ? 0 : engine_ms_total / static_cast<double>(driver_us.size());
    g_ran = !driver_us.empty();
    state.counters["raw_us"] = g_raw.mean_us;
    state.counters["driver_us"] = g_driver.mean_us;
    state.counters["ratio"] = g_raw.mean_us > 0 ? g_driver.mean_us / g_raw.mean_us : 0;
}

// A fixed iteration count keeps the library from calling the function again with growing counts,
// each time starting new engines. Real time is needed because the engines work in other processes,
// whose CPU time is not this one's.
BENCHMARK(BM_UciSearchOverhead)->Iterations(kSearches)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    if (g_ran) {
        std::printf("UCI search of one node with stockfish, %d searches, position + go to bestmove:\n", kSearches);
        std::printf("  raw pipes (floor)       mean %8.1f us  median %8.1f us\n", g_raw.mean_us, g_raw.median_us);
        std::printf("  UciEngine               mean %8.1f us  median %8.1f us\n", g_driver.mean_us,
                    g_driver.median_us);
        std::printf("  UciEngine + transcript  mean %8.1f us  median %8.1f us\n", g_transcript.mean_us,
                    g_transcript.median_us);
        std::printf("  engine's own reported time: mean %.3f ms\n", g_engine_ms);
        // Overhead is measured against the raw exchange: driver and raw means of 80 us and 50 us
        // would print 30.0 us and a ratio of 1.60.
        std::printf("  driver overhead per move: %.1f us (mean), %.1f us (median); ratio to the floor %.2f (mean), "
                    "%.2f (median)\n",
                    g_driver.mean_us - g_raw.mean_us, g_driver.median_us - g_raw.median_us,
                    g_raw.mean_us > 0 ? g_driver.mean_us / g_raw.mean_us : 0,
                    g_raw.median_us > 0 ? g_driver.median_us / g_raw.median_us : 0);
    }
    benchmark::Shutdown();
    return 0;
}

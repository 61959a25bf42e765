// Round-trip latency of one line through EngineProcess (write_line, then the
// echo from the reader thread's queue) against the physical floor: the same
// round trip over raw pipes in a plain loop, with the same echo child
// (/bin/cat). The two alternate round trip by round trip so that both meet
// the same machine load; the figures are medians of the single round trips.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "config/resolved_engine.hpp"
#include "engine/process.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kLine[] = "position startpos moves e2e4 e7e5 g1f3 b8c6 f1b5 a7a6";

// /bin/cat on plain pipes, driven with write and read.
class RawEcho {
public:
    // Starts the child with its stdin and stdout on two pipes. A failed pipe or spawn leaves pid_
    // at -1, which ok() reports.
    RawEcho() {
        int to_child[2], from_child[2];
        // O_CLOEXEC closes the child's spare pipe ends at exec; adddup2 leaves descriptors 0 and 1
        // without that flag, so only those two survive into cat.
        if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
        posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
        char cat[] = "/bin/cat";
        char* argv[] = {cat, nullptr};
        const int rc = ::posix_spawn(&pid_, cat, &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(to_child[0]);
        ::close(from_child[1]);
        to_ = to_child[1];
        from_ = from_child[0];
        // After a failed spawn the value in pid_ is unspecified, so it is reset before ok() or the
        // destructor reads it.
        if (rc != 0) pid_ = -1;
    }
    ~RawEcho() {
        ::close(to_);
        ::close(from_);
        // The check matters: kill with pid -1 would signal every process this user may signal.
        // waitpid then reaps the child so that no zombie stays.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool ok() const { return pid_ > 0; }

    // Sends one line and blocks until its echo is complete. The text must end in a newline and fit
    // buf_, 4096 bytes in all, since the newline is the only end mark.
    bool round_trip(const std::string& out) {
        if (::write(to_, out.data(), out.size()) != static_cast<ssize_t>(out.size())) return false;
        std::size_t got = 0;
        // A pipe may hand the echo over in pieces, so reading goes on until the last byte is the
        // newline. The got == 0 test comes first to keep buf_[got - 1] in range.
        while (got == 0 || buf_[got - 1] != '\n') {
            const ssize_t n = ::read(from_, buf_ + got, sizeof buf_ - got);
            if (n <= 0) return false;
            got += static_cast<std::size_t>(n);
        }
        return true;
    }

private:
    pid_t pid_ = -1;
    int to_ = -1, from_ = -1;
    char buf_[4096];
};

// Reorders the samples in place. An even count gives the upper middle one: {4, 1, 3, 2} has mid at
// index 2 and returns 3.
double median_us(std::vector<double>& samples) {
    if (samples.empty()) return 0;
    auto mid = samples.begin() + static_cast<std::ptrdiff_t>(samples.size() / 2);
    std::nth_element(samples.begin(), mid, samples.end());
    return *mid;
}

// Carry the medians to main. The library may call the benchmark several times while it settles the
// iteration count, and the last call's figures stay.
double g_raw_us = 0, g_layer_us = 0;

void BM_LineRoundTrip(benchmark::State& state) {
    RawEcho raw;
    vantorelle::ResolvedEngine engine;
    engine.name = "echo";
    engine.cmd = "/bin/cat";
    auto layer = vantorelle::EngineProcess::spawn(engine, std::nullopt);
    if (!raw.ok() || !layer) {
        state.SkipWithError("cannot start /bin/cat");
        return;
    }
    const std::string raw_line = std::string(kLine) + "\n";
    std::vector<double> raw_samples, layer_samples;
    for (auto _ : state) {
        auto t0 = Clock::now();
        if (!raw.round_trip(raw_line)) {
            state.SkipWithError("raw echo failed");
            break;
        }
        // t1 ends the raw sample and starts the layer sample, so the two trips run back to back.
        auto t1 = Clock::now();
        if (!layer->write_line(kLine) || !layer->recv_line_until(Clock::now() + std::chrono::seconds(10))) {
            state.SkipWithError("EngineProcess echo failed");
            break;
        }
        auto t2 = Clock::now();
        raw_samples.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        layer_samples.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
    }
    g_raw_us = median_us(raw_samples);
    g_layer_us = median_us(layer_samples);
    state.counters["raw_us"] = g_raw_us;
    state.counters["layer_us"] = g_layer_us;
    state.counters["ratio"] = g_raw_us > 0 ? g_layer_us / g_raw_us : 0;
}

BENCHMARK(BM_LineRoundTrip)->MinTime(2.0)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // Zero means no raw sample was taken, for instance when a filter left the benchmark out.
    if (g_raw_us > 0) {
        std::printf("line round trip (median): raw pipes %.2f us, EngineProcess %.2f us, ratio %.2f (target <= 1.5)\n",
                    g_raw_us, g_layer_us, g_layer_us / g_raw_us);
    }
    benchmark::Shutdown();
    return 0;
}

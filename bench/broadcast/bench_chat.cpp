// The cost of one accepted chat post while 4,096 clients have posted within
// the last interval, against the same post when only one client posts. The
// limiter drops old entries in time order, so the figures should stay
// within 2x of each other at p99. Every post is timed on its own; the clock
// of the chat is moved by hand so that every post is accepted.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "broadcast/chat.hpp"
#include "broadcast/shared.hpp"

namespace vantorelle {
namespace {

using Clock = std::chrono::steady_clock;

struct Figures {
    double p50_ns = 0;
    double p99_ns = 0;
};

Figures g_figures[2];

// `clients` addresses post in turn, each exactly one interval after its
// previous post.
void BM_ChatPost(benchmark::State& state) {
    const auto clients = static_cast<std::uint32_t>(state.range(0));
    BroadcastLimits limits;
    limits.global_posts_burst = 1u << 30;
    limits.global_posts_per_second = 1u << 30;
    Clock::time_point now{std::chrono::hours(1)};
    BroadcastClocks clocks;
    clocks.monotonic = [&] { return now; };
    clocks.wall_seconds = [] { return std::uint64_t{1'700'000'000}; };
    BroadcastShared shared(nullptr, true, limits, clocks);
    // Rounded up, so each client comes back a full interval later.
    const auto step = std::chrono::duration_cast<Clock::duration>(limits.post_interval) / clients + Clock::duration(1);

    std::vector<boost::asio::ip::address> addresses;
    for (std::uint32_t i = 0; i < clients; ++i) {
        addresses.push_back(boost::asio::ip::address_v4(0x0a000000u + i));
    }
    // Warm-up: every client posts once, so the map holds them all.
    std::uint64_t k = 0;
    for (; k < clients; ++k, now += step) {
        (void)post_chat_message(shared, ChatInput{"Viewer", "warm"}, addresses[k % clients]);
    }

    std::vector<double> samples;
    samples.reserve(1 << 20);
    std::uint64_t refused = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        auto posted = post_chat_message(shared, ChatInput{"Viewer", "good move"}, addresses[k % clients]);
        const auto end = Clock::now();
        if (!posted) ++refused;
        benchmark::DoNotOptimize(posted);
        samples.push_back(std::chrono::duration<double, std::nano>(end - start).count());
        ++k;
        now += clients == 1 ? std::chrono::duration_cast<Clock::duration>(limits.post_interval) : step;
    }
    std::sort(samples.begin(), samples.end());
    Figures f;
    f.p50_ns = samples[samples.size() / 2];
    f.p99_ns = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
    g_figures[clients == 1 ? 0 : 1] = f;
    state.counters["p50_ns"] = f.p50_ns;
    state.counters["p99_ns"] = f.p99_ns;
    state.counters["clients_held"] = static_cast<double>(shared.rate_limits.size());
    state.counters["refused"] = static_cast<double>(refused);
}

BENCHMARK(BM_ChatPost)->Arg(1)->Arg(4096)->Iterations(200000);

}  // namespace
}  // namespace vantorelle

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const auto& one = vantorelle::g_figures[0];
    const auto& many = vantorelle::g_figures[1];
    if (one.p99_ns > 0) {
        fmt::print("chat post p99: {:.0f} ns with 4,096 recent clients, {:.0f} ns with one: {:.2f}x (target within 2x)\n",
                   many.p99_ns, one.p99_ns, many.p99_ns / one.p99_ns);
    }
    return 0;
}

// Time per round of the built-in FIDE Dutch solver over seeded 9-round
// tournaments with random results, and how often a round hits the attempt budget.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <vector>

#include <benchmark/benchmark.h>

#include "dutch_sim.hpp"

namespace vantorelle {
namespace {

constexpr std::uint32_t kRounds = 9;

// The warning of a cut-short search would be printed on every timed call.
class QuietStderr {
public:
    QuietStderr() : saved_(dup(STDERR_FILENO)) {
        std::fflush(stderr);
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        dup2(null, STDERR_FILENO);
        close(null);
    }
    ~QuietStderr() {
        std::fflush(stderr);
        dup2(saved_, STDERR_FILENO);
        close(saved_);
    }
    QuietStderr(const QuietStderr&) = delete;
    QuietStderr& operator=(const QuietStderr&) = delete;

private:
    int saved_;
};

struct Recorded {
    std::vector<DutchRoundInput> inputs;
    int at_budget = 0;
    int failed = 0;
};

const Recorded& recorded(std::size_t players) {
    static std::map<std::size_t, Recorded> cache;
    auto [it, fresh] = cache.try_emplace(players);
    if (fresh) {
        QuietStderr quiet;
        dutch_sim::run_tournament(players, kRounds, 20261217 + players, [&](const dutch_sim::RoundRecord& r) {
            it->second.inputs.push_back(r.input);
            if (r.stats.budget_exhausted) ++it->second.at_budget;
            if (!r.result) ++it->second.failed;
        });
    }
    return it->second;
}

void BM_DutchRound(benchmark::State& state) {
    const auto& rec = recorded(static_cast<std::size_t>(state.range(0)));
    QuietStderr quiet;
    for (auto _ : state) {
        for (const auto& input : rec.inputs) {
            auto result = pair_dutch_round(input);
            benchmark::DoNotOptimize(result);
        }
    }
    const auto rounds = static_cast<double>(rec.inputs.size());
    state.counters["rounds"] = rounds;
    state.counters["at_budget"] = rec.at_budget;
    state.counters["failed"] = rec.failed;
    state.counters["s_per_round"] =
        benchmark::Counter(rounds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_DutchRound)->Arg(50)->Arg(200)->Arg(500)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vantorelle

BENCHMARK_MAIN();

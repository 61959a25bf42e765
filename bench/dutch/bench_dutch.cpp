// Time per round of the built-in FIDE Dutch solver over seeded 9-round
// tournaments with random results (attempts, rounds at the budget), and
// beside it the outside pairing program on the same rounds: its time per
// round and how its answers compare by the built-in solver's own order.
// The outside program runs when VT_PAIRING_PROGRAM names its executable.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

#include <benchmark/benchmark.h>

#include "dutch_score.hpp"
#include "dutch_sim.hpp"
#include "trf/bbp_pairing.hpp"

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
    std::vector<DutchRoundResult> answers;
    std::uint64_t attempts = 0;
    std::uint64_t most_attempts = 0;
    int at_budget = 0;
    int failed = 0;
};

const Recorded& recorded(std::size_t players) {
    static std::map<std::size_t, Recorded> cache;
    auto [it, fresh] = cache.try_emplace(players);
    if (fresh) {
        QuietStderr quiet;
        auto& rec = it->second;
        dutch_sim::run_tournament(players, kRounds, 20261217 + players, [&](const dutch_sim::RoundRecord& r) {
            rec.attempts += r.stats.search_attempts;
            rec.most_attempts = std::max(rec.most_attempts, r.stats.search_attempts);
            if (r.stats.budget_exhausted) ++rec.at_budget;
            if (!r.result) {
                ++rec.failed;
                return;
            }
            rec.inputs.push_back(r.input);
            rec.answers.push_back(*r.result);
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
    state.counters["attempts_per_round"] = static_cast<double>(rec.attempts) / std::max(rounds, 1.0);
    state.counters["most_attempts"] = static_cast<double>(rec.most_attempts);
    state.counters["at_budget"] = rec.at_budget;
    state.counters["failed"] = rec.failed;
    state.counters["s_per_round"] =
        benchmark::Counter(rounds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The same rounds through the outside program (the TRF file written, the
// program run, its answer read back), and the verdict on every answer.
void BM_OutsideProgramRound(benchmark::State& state) {
    const char* program = std::getenv("VT_PAIRING_PROGRAM");
    if (!program) {
        state.SkipWithError("VT_PAIRING_PROGRAM is not set");
        return;
    }
    const auto& rec = recorded(static_cast<std::size_t>(state.range(0)));
    TournamentConfig config;
    config.rounds = kRounds;
    config.pairing_engine = program;
    std::vector<DutchRoundResult> answers(rec.inputs.size());
    int errors = 0;
    for (auto _ : state) {
        for (std::size_t i = 0; i < rec.inputs.size(); ++i) {
            auto result = pair_dutch_round_bbp(config, rec.inputs[i].round, rec.inputs[i].players,
                                               std::chrono::minutes(10));
            if (result)
                answers[i] = std::move(*result);
            else
                ++errors;
        }
    }
    int better = 0;
    int equal = 0;
    int worse = 0;
    for (std::size_t i = 0; i < rec.inputs.size(); ++i) {
        if (answers[i].pairings.empty() && !answers[i].bye) continue;
        switch (dutch_test::judge(rec.inputs[i], rec.answers[i], answers[i])) {
            case dutch_test::Verdict::Better: ++better; break;
            case dutch_test::Verdict::Equal: ++equal; break;
            case dutch_test::Verdict::Worse: ++worse; break;
        }
    }
    const auto rounds = static_cast<double>(rec.inputs.size());
    state.counters["rounds"] = rounds;
    state.counters["errors"] = errors;
    state.counters["builtin_better"] = better;
    state.counters["builtin_equal"] = equal;
    state.counters["builtin_worse"] = worse;
    state.counters["s_per_round"] =
        benchmark::Counter(rounds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_DutchRound)->Arg(50)->Arg(200)->Arg(500)->UseRealTime()->Unit(benchmark::kMillisecond);
// Wall time: the work happens in the child process.
BENCHMARK(BM_OutsideProgramRound)->Arg(50)->Arg(200)->Arg(500)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vantorelle

BENCHMARK_MAIN();

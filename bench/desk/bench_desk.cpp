// Generating round 9 at the arbiter desk, durable publishes included, for
// 40 and 200 players, with each pairing backend; beside it the outside
// program alone on the TRF file the desk hands it for that round. The
// share of each generation spent syncing the log is reported as sync_share.
// The outside program runs when VT_PAIRING_PROGRAM names its executable.

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "../support/human_swiss.hpp"
#include "desk/human_tournament.hpp"
#include "trf/program_run.hpp"
#include "trf/trf_writer.hpp"
#include "util/random.hpp"

namespace vantorelle {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Used both as the tournament's length and as the bound of the played rounds, so the generated
// round is the last one. Changing it also changes how many rounds `eight_rounds` plays.
constexpr std::uint32_t kRounds = 9;

// Creates a directory of its own and removes it with its contents at the end of its scope.
class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "vt-bench-desk-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        // The overload with an error code does not throw on a file system error, which would end
        // the process if it left a destructor.
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// The log file, with the time spent in its syncs counted.
class TimedSink final : public EventSink {
public:
    // The sink is handed over to the bus, so the time counter is shared with the benchmark, which
    // reads it after the sinks are gone.
    TimedSink(std::unique_ptr<FileEventSink> file, std::shared_ptr<std::atomic<std::int64_t>> sync_ns)
        : file_(std::move(file)), sync_ns_(std::move(sync_ns)) {}
    Result<void> write_line(std::uint64_t seq, std::string_view line) override { return file_->write_line(seq, line); }
    Result<void> flush() override { return file_->flush(); }
    Result<void> sync() override {
        const auto start = Clock::now();
        auto r = file_->sync();
        // Failed syncs count as well. The raw tick count is added, as it is for `total_ns`, so
        // their ratio holds whatever the clock's unit.
        sync_ns_->fetch_add((Clock::now() - start).count());
        return r;
    }

private:
    std::unique_ptr<FileEventSink> file_;
    std::shared_ptr<std::atomic<std::int64_t>> sync_ns_;
};

TournamentConfig config_for(std::size_t players) {
    // Seeded with the number of players, so repeated calls give identical ratings. The log from
    // `eight_rounds` is replayed against a config from a separate call, and the two must describe
    // the same players.
    SeededRng rng(players);
    std::vector<HumanPlayerConfig> list;
    for (std::size_t i = 0; i < players; ++i) {
        HumanPlayerConfig p;
        p.id = fmt::format("p{}", i);
        p.name = fmt::format("Player {}", i);
        p.rating = static_cast<std::uint32_t>(rng.range_inclusive(1200, 2700));
        list.push_back(std::move(p));
    }
    return bench::human_swiss(std::move(list), kRounds);
}

// Eight rounds played with seeded results: the log that round 9 follows.
const std::vector<LoggedEvent>& eight_rounds(std::size_t players) {
    // Playing the rounds is slow setup and the library may call a benchmark function several
    // times, so the log is kept per player count. Adding an entry to a `std::map` leaves
    // references to the others valid, so the returned reference stays good.
    static std::map<std::size_t, std::vector<LoggedEvent>> cache;
    auto [it, fresh] = cache.try_emplace(players);
    if (!fresh) return it->second;
    auto desk = HumanTournament::from_config(config_for(players));
    if (!desk) std::abort();
    // Subscribed before `start`, so that the events of the start are in the log too.
    auto seen = desk->bus()->subscribe();
    SeededRng rng(7);
    if (!desk->start()) std::abort();
    for (std::uint32_t r = 1; r < kRounds; ++r) {
        auto round = desk->generate_round();
        if (!round || !desk->publish_round()) std::abort();
        for (const auto& p : round->pairings) {
            const double u = rng.next_double();
            // One draw picks the result: below 0.35 White wins, from there to 0.7 it is a draw,
            // and the rest goes to Black. For example, u = 0.5 is a draw.
            const auto kind = u < 0.35 ? HumanResultKind::WhiteWin
                              : u < 0.7 ? HumanResultKind::Draw
                                        : HumanResultKind::BlackWin;
            if (!desk->record_result(p.board, kind, false, "")) std::abort();
        }
    }
    desk->bus()->close();
    while (auto e = seen.try_recv()) it->second.push_back(**e);
    return it->second;
}

void generate_round_9(benchmark::State& state, DutchPairingBackend backend) {
    const auto players = static_cast<std::size_t>(state.range(0));
    auto config = config_for(players);
    // Set only for the replay. The log was played with the backend that `config_for` leaves in
    // place, so both backends generate from the same eight rounds.
    config.dutch_backend = backend;
    if (backend == DutchPairingBackend::BbpPairings) {
        const char* program = std::getenv("VT_PAIRING_PROGRAM");
        if (program == nullptr) {
            state.SkipWithError("VT_PAIRING_PROGRAM is not set");
            return;
        }
        config.pairing_engine = program;
    }
    const auto& log = eight_rounds(players);
    auto sync_ns = std::make_shared<std::atomic<std::int64_t>>(0);
    std::int64_t total_ns = 0;
    for (auto _ : state) {
        // Generating a round changes the desk, so each iteration replays the log into a new one
        // and opens a new file, outside the measured time.
        state.PauseTiming();
        // Declared first and so destroyed last, after the desk and the store that use the file in
        // it.
        TempDir dir;
        auto desk = HumanTournament::replay(config, log);
        auto file = FileEventSink::open(dir.path() / "events.jsonl");
        if (!desk || !file) std::abort();
        auto store = desk->bus()->attach_sink(std::make_unique<TimedSink>(std::move(*file), sync_ns),
                                              dir.path() / "events.jsonl", RunControl());
        if (!store) std::abort();
        state.ResumeTiming();
        // A second clock beside the library's own, because `sync_share` needs the summed time of
        // `generate_round` itself.
        const auto start = Clock::now();
        auto round = desk->generate_round();
        total_ns += (Clock::now() - start).count();
        state.PauseTiming();
        if (!round) {
            state.SkipWithError(round.error().text().c_str());
            // `SkipWithError` only marks the run as failed; the loop has to be left by hand.
            break;
        }
        desk->bus()->close();
        // Waits for the log's writing to finish after the bus is closed, before the directory
        // disappears at the end of the iteration.
        store->join();
        state.ResumeTiming();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["ms_per_generation"] = total_ns / 1e6 / std::max(n, 1.0);
    // For example, 3 ms of syncs in 4 ms of generating gives 0.75. With nothing timed the share is
    // 0, which avoids a division by zero.
    state.counters["sync_share"] = total_ns > 0 ? static_cast<double>(sync_ns->load()) / total_ns : 0.0;
}

void BM_GenerateBuiltin(benchmark::State& state) { generate_round_9(state, DutchPairingBackend::BuiltinPreview); }
void BM_GenerateBbp(benchmark::State& state) { generate_round_9(state, DutchPairingBackend::BbpPairings); }

// The peer: the outside program alone on the same round-9 file.
void BM_ProgramAlone(benchmark::State& state) {
    const char* program = std::getenv("VT_PAIRING_PROGRAM");
    if (program == nullptr) {
        state.SkipWithError("VT_PAIRING_PROGRAM is not set");
        return;
    }
    const auto players = static_cast<std::size_t>(state.range(0));
    const auto config = config_for(players);
    // The replay brings the players to their standing after eight rounds, which is what the file
    // for round 9 has to contain.
    auto desk = HumanTournament::replay(config, eight_rounds(players));
    if (!desk) std::abort();
    TempDir dir;
    const auto file = dir.path() / "round9.trf";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the program reads it.
    std::ofstream(file, std::ios::binary) << write_trf_for_pairing(config, desk->players(), kRounds);
    for (auto _ : state) {
        auto run = run_pairing_program(program, {"--dutch", file.string(), "-p"}, std::chrono::seconds(60));
        // Covers both a run that gave no result and a program that ran but did not succeed.
        if (!run || !run->success) {
            state.SkipWithError("the pairing program failed");
            break;
        }
        benchmark::DoNotOptimize(run->out);
    }
}

// Real time, because waiting for a disk sync or for the outside program hardly shows in this
// process's CPU time.
BENCHMARK(BM_GenerateBuiltin)->Arg(40)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GenerateBbp)->Arg(40)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ProgramAlone)->Arg(40)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vantorelle

BENCHMARK_MAIN();

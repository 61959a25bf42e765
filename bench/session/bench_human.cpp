// The arbiter desk through the session, in a folder on the temporary disk.
//
// BM_DeskResultLatency: one result correction per call (one durable publish,
// the wait for the bridge's fold, the view refresh), against
// BM_FdatasyncFloor: appending a record of the same size to a file in the
// same folder and `fdatasync` on it. Target: ≤ 1.5× the floor per event.
// BM_GenerateRound200WithByes: generating the first round for 200 players of
// whom 50 asked for a bye (one synced record per bye), in ms; it runs on the
// window's thread.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "../support/human_swiss.hpp"
#include "events/run_dir.hpp"
#include "session/human.hpp"
#include "session/session.hpp"

namespace vantorelle {
namespace {

namespace fs = std::filesystem;

class NullHost : public AppHost {
public:
    bool emit(std::string_view, std::string_view) override { return true; }
    std::optional<fs::path> documents_dir() const override { return std::nullopt; }
    std::expected<fs::path, std::string> app_data_dir() const override {
        return std::unexpected(std::string("none"));
    }
};

TournamentConfig swiss(std::uint32_t players) {
    std::vector<HumanPlayerConfig> list;
    for (std::uint32_t i = 0; i < players; ++i) {
        HumanPlayerConfig p;
        p.id = fmt::format("p{:03}", i + 1);
        p.name = fmt::format("Player {}", i + 1);
        p.rating = 2600 - i;
        list.push_back(std::move(p));
    }
    return bench::human_swiss(std::move(list), 5);
}

struct Folder {
    Folder() {
        std::string pattern = (fs::temp_directory_path() / "vt-bench-desk-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    fs::path path;
};

// A started desk in its own folder.
struct Desk {
    explicit Desk(TournamentConfig config) {
        auto lock = lock_output_dir(folder.path);
        (void)session.begin_run();
        started = session
                      .start_human_tournament(std::make_shared<NullHost>(), std::move(config), folder.path, {}, {},
                                              std::move(*lock))
                      .has_value();
    }
    ~Desk() { (void)session.finish_human_tournament(); }
    Folder folder;
    Session session;
    bool started = false;
};

void BM_DeskResultLatency(benchmark::State& state) {
    Desk desk(swiss(20));
    if (!desk.started || !desk.session.generate_human_round() || !desk.session.publish_human_round() ||
        !desk.session.record_human_result(1, HumanResultKind::Draw, false, "")) {
        state.SkipWithError("the desk did not start");
        return;
    }
    bool white = true;
    for (auto _ : state) {
        auto r = desk.session.record_human_result(1, white ? HumanResultKind::WhiteWin : HumanResultKind::BlackWin,
                                                  false, "bench correction");
        if (!r) {
            state.SkipWithError(r.error().c_str());
            return;
        }
        white = !white;
    }
    state.counters["us_per_event"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
                                                        benchmark::Counter::OneK::kIs1000);
}

void BM_FdatasyncFloor(benchmark::State& state) {
    Folder folder;
    const int fd = ::open((folder.path / "floor.jsonl").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    // About the size of a logged correction.
    const std::string line(260, 'x');
    for (auto _ : state) {
        if (::write(fd, line.data(), line.size()) < 0 || ::fdatasync(fd) != 0) {
            state.SkipWithError("write failed");
            break;
        }
    }
    ::close(fd);
    state.counters["us_per_event"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
                                                        benchmark::Counter::OneK::kIs1000);
}

void BM_GenerateRound200WithByes(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto desk = std::make_unique<Desk>(swiss(200));
        bool ready = desk->started;
        for (std::uint32_t i = 0; ready && i < 50; ++i) {
            ready = desk->session
                        .set_human_availability(fmt::format("p{:03}", 4 * i + 2),
                                                i % 2 == 0 ? Availability::HalfPointBye : Availability::ZeroPointBye)
                        .has_value();
        }
        if (!ready) {
            state.SkipWithError("the desk did not start");
            return;
        }
        state.ResumeTiming();
        auto round = desk->session.generate_human_round();
        state.PauseTiming();
        if (!round) {
            state.SkipWithError(round.error().c_str());
            return;
        }
        desk.reset();
        state.ResumeTiming();
    }
}

BENCHMARK(BM_DeskResultLatency)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_FdatasyncFloor)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_GenerateRound200WithByes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
}  // namespace vantorelle

BENCHMARK_MAIN();

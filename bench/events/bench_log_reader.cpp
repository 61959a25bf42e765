// Reading logs of 1,000, 10,000 and 100,000 games (40 plies each, records of
// ordinary size): MB/s and peak memory of `load_event_log` and of the
// streaming reader, against reading the same file and splitting it into
// lines (the floor), each in a child process of its own so that its peak
// memory is its own. The whole-log load of the 100,000-game log (1.5 GB of
// text) needs about 2 GB of memory.

#include "../support/child_measure.hpp"
#include "../support/event_log_file.hpp"
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "events/event.hpp"
#include "events/log_reader.hpp"

namespace vantorelle {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kPlies = 40;

std::string fen_after(int ply) {
    return fmt::format("r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R {} KQkq - {} {}", ply % 2 ? "b" : "w",
                       ply % 50, ply / 2 + 1);
}

// Writes a log as the runner would, line by line.
std::uint64_t generate(const std::filesystem::path& path, std::uint64_t games) {
    bench::EventLogFile log(path);
    auto emit = [&](Event e) { log.emit(std::move(e)); };
    emit(Event::TournamentStarted{"Bench", {"Alpha", "Beta"}, 1, "round-robin", games});
    for (std::uint64_t g = 1; g <= games; ++g) {
        emit(Event::GameStarted{g, 1, (g + 1) / 2, "Alpha", "Beta",
                                OpeningInfo{g, "openings.epd", std::nullopt, std::nullopt}, std::nullopt, false});
        for (int p = 1; p <= kPlies; ++p) {
            emit(Event::MovePlayed{g, static_cast<std::uint32_t>(p), p % 2 ? Color::White : Color::Black, "g1f3", "Nf3",
                                   812, 59'188,
                                   EvalInfo{23 - p, std::nullopt, 21, 33, 2'345'678, 812,
                                            "e7e5 g1f3 b8c6 f1b5 a7a6 b5a4 g8f6 e1g1"},
                                   false, fen_after(p)});
        }
        emit(Event::GameEnded{g, 1, (g + 1) / 2, "Alpha", "Beta",
                              GameResult{GameOutcome::Draw, Termination::DrawAdjudication, std::nullopt, std::nullopt},
                              kPlies, fen_after(kPlies)});
    }
    return log.records();
}

enum class Mode { Floor, Stream, Load };

// Runs in the child: reads the log in the given way; answers the records or lines.
std::uint64_t run(Mode mode, const std::filesystem::path& dir) {
    switch (mode) {
        case Mode::Floor: {
            return bench::count_lines_floor(dir / "events.jsonl");
        }
        case Mode::Stream: {
            std::uint64_t records = 0;
            auto r = visit_event_log(dir, [&](LoggedEvent&&) -> Result<void> {
                ++records;
                return {};
            });
            if (!r) throw std::runtime_error(r.error().message());
            return records;
        }
        case Mode::Load: {
            auto r = load_event_log(dir);
            if (!r) throw std::runtime_error(r.error().message());
            return r->size();
        }
    }
    return 0;
}

using Measure = bench::ChildMeasure;

Measure measure(Mode mode, const std::filesystem::path& dir) {
    return bench::measure_in_child([&] { return run(mode, dir); });
}

}  // namespace
}  // namespace vantorelle

int main() {
    using namespace vantorelle;
    std::string pattern = (std::filesystem::temp_directory_path() / "vt-bench-log-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return 1;
    const std::filesystem::path dir = pattern;
    std::printf("%-8s %10s %10s | %-6s %9s %9s %9s %9s\n", "games", "records", "file MB", "mode", "MB/s", "vs floor",
                "peak MB", "peak/file");
    for (const std::uint64_t games : {1'000ULL, 10'000ULL, 100'000ULL}) {
        const std::uint64_t records = generate(dir / "events.jsonl", games);
        const double file_mb = static_cast<double>(std::filesystem::file_size(dir / "events.jsonl")) / 1e6;
        const Measure floor = measure(Mode::Floor, dir);
        const double floor_rate = file_mb / floor.seconds;
        std::printf("%-8lu %10lu %10.1f | %-6s %9.1f %9.2f %9.1f %9.2f\n", games, records, file_mb, "floor", floor_rate,
                    1.0, floor.peak_mb, floor.peak_mb / file_mb);
        for (const Mode mode : {Mode::Stream, Mode::Load}) {
            const Measure m = measure(mode, dir);
            if (m.count != records) std::printf("  !! read %lu records of %lu\n", m.count, records);
            const double rate = file_mb / m.seconds;
            std::printf("%-8s %10s %10s | %-6s %9.1f %9.2f %9.1f %9.2f\n", "", "", "",
                        mode == Mode::Stream ? "stream" : "load", rate, rate / floor_rate, m.peak_mb,
                        m.peak_mb / file_mb);
        }
    }
    std::filesystem::remove_all(dir);
    return 0;
}

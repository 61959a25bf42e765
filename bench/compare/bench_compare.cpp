// Comparing two run folders of 10,000 and 100,000 games (20 plies each, with
// pair records): MB/s and peak memory of `compare_run_directories`, against
// `load_event_log` reading the same two logs (the floor). Each in a child
// process of its own so that its peak memory is its own. The comparison
// folds the logs as they are read, so its peak should stay flat as the logs
// grow while the whole-log load grows with them.

#include "../support/child_measure.hpp"
#include "../support/event_log_file.hpp"
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "compare/comparison.hpp"
#include "events/event.hpp"
#include "events/log_reader.hpp"

namespace vantorelle {
namespace {

using Clock = std::chrono::steady_clock;
// With 20 plies a game emits 22 events, plus one pair event for every second game. 10,000 games
// therefore make 1 + 220,000 + 5,000 = 225,001 events.
constexpr int kPlies = 20;

// Writes a log line by line as the runner would; answers the records.
std::uint64_t generate(const std::filesystem::path& dir, std::uint64_t games, std::uint64_t salt) {
    // Does nothing when the directory exists, as it does at the second size: `main` writes both
    // sizes to the same two directories.
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "config.toml") << "event = \"Bench\"\nseed = 1\n\n[[engine]]\nname = \"Alpha\"\ncmd = \"a\"\n"
                                          "\n[[engine]]\nname = \"Beta\"\ncmd = \"b\"\n";
    bench::EventLogFile log(dir / "events.jsonl");
    auto emit = [&](Event e) { log.emit(std::move(e)); };
    emit(Event::TournamentStarted{"Bench", {"Alpha", "Beta"}, 1, "match", games});
    double pair_points = 0;
    for (std::uint64_t g = 1; g <= games; ++g) {
        // Alpha has White in odd games. Games 1 and 2 both get pair number (g + 1) / 2 = 1, so a
        // pair is the two engines meeting once with each colour.
        const bool alpha_white = g % 2 == 1;
        const std::string white = alpha_white ? "Alpha" : "Beta";
        const std::string black = alpha_white ? "Beta" : "Alpha";
        emit(Event::GameStarted{g, 1, (g + 1) / 2, white, black, std::nullopt, std::nullopt, false});
        for (int p = 1; p <= kPlies; ++p) {
            emit(Event::MovePlayed{g, static_cast<std::uint32_t>(p), p % 2 ? Color::White : Color::Black, "g1f3", "Nf3",
                                   812, 59'188,
                                   EvalInfo{23 - p, std::nullopt, 21, 33, 2'345'678, 812,
                                            "e7e5 g1f3 b8c6 f1b5 a7a6 b5a4 g8f6 e1g1"},
                                   false, "r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R w KQkq - 0 1"});
        }
        // The multiplier leaves remainder 1 when divided by 3, so r equals (g + salt) % 3. With
        // salt 0, games 1, 2 and 3 give 1, 2 and 0: a Black win, a draw and a White win. Another
        // salt shifts the cycle, so the two runs differ in the result of every game.
        const std::uint64_t r = (g * 2654435761u + salt) % 3;
        const GameOutcome outcome = r == 0 ? GameOutcome::WhiteWins : r == 1 ? GameOutcome::BlackWins : GameOutcome::Draw;
        // For a decisive game the comparison asks whether the winning colour was Alpha's. In game
        // 1 with salt 0, Black wins (r = 1) while Alpha has White, so false == true gives Alpha 0
        // points.
        const double alpha = r == 2 ? 0.5 : ((r == 0) == alpha_white ? 1.0 : 0.0);
        emit(Event::GameEnded{g, 1, (g + 1) / 2, white, black,
                              GameResult{outcome, r == 2 ? Termination::DrawAdjudication : Termination::Checkmate,
                                         std::nullopt, std::nullopt},
                              kPlies, "8/8/8/8/8/8/8/K6k w - - 0 1"});
        pair_points += alpha;
        // The even game closes the pair, and the sum must start again from zero for the next one.
        // An odd number of games would leave the last pair without its event; both sizes used are
        // even.
        if (g % 2 == 0) {
            emit(Event::PairCompleted{g / 2, "Alpha", "Beta", pair_points});
            pair_points = 0;
        }
    }
    return log.records();
}

enum class Mode { Floor, Compare };

// The count returned is of events for the floor and of games for the comparison, so the two are
// not comparable with each other. A failure is thrown, since the return value has no room for it.
std::uint64_t run(Mode mode, const std::filesystem::path& base, const std::filesystem::path& cur) {
    if (mode == Mode::Floor) {
        std::uint64_t records = 0;
        for (const auto& dir : {base, cur}) {
            // The log is released at the end of each pass, before the next directory is loaded.
            // The floor's peak therefore reflects one whole log at a time, not both together.
            auto r = load_event_log(dir);
            if (!r) throw std::runtime_error(r.error().message());
            records += r->size();
        }
        return records;
    }
    auto report = compare_run_directories(base.string(), cur.string(), std::nullopt);
    if (!report) throw std::runtime_error(report.error().message());
    return report->baseline.games + report->current.games;
}

using Measure = bench::ChildMeasure;

Measure measure(Mode mode, const std::filesystem::path& base, const std::filesystem::path& cur) {
    return bench::measure_in_child([&] { return run(mode, base, cur); });
}

}  // namespace
}  // namespace vantorelle

int main() {
    using namespace vantorelle;
    // `mkdtemp` writes the final name into this string's own buffer, which is why the path is made
    // from it only afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "vt-bench-compare-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return 1;
    const std::filesystem::path dir = pattern;
    std::printf("%-8s %10s | %-8s %9s %9s %9s\n", "games", "files MB", "mode", "MB/s", "vs floor", "peak MB");
    for (const std::uint64_t games : {10'000ULL, 100'000ULL}) {
        // Both logs are written here, before either measurement starts, so generating them is not
        // part of the measured time. The salts 0 and 1 give the runs different results.
        generate(dir / "base", games, 0);
        generate(dir / "cur", games, 1);
        // Millions of bytes, not mebibytes, and the two event logs only; the small config files
        // are left out.
        const double mb = static_cast<double>(std::filesystem::file_size(dir / "base" / "events.jsonl") +
                                              std::filesystem::file_size(dir / "cur" / "events.jsonl")) /
                          1e6;
        const Measure floor = measure(Mode::Floor, dir / "base", dir / "cur");
        const Measure cmp = measure(Mode::Compare, dir / "base", dir / "cur");
        std::printf("%-8lu %10.1f | %-8s %9.1f %9.2f %9.1f\n", games, mb, "load", mb / floor.seconds, 1.0,
                    floor.peak_mb);
        // The ratio is above 1 when the comparison is faster than the plain load. A load of 2 s
        // against a comparison of 4 s prints 0.50.
        std::printf("%-8s %10s | %-8s %9.1f %9.2f %9.1f\n", "", "", "compare", mb / cmp.seconds,
                    floor.seconds / cmp.seconds, cmp.peak_mb);
    }
    std::filesystem::remove_all(dir);
    return 0;
}

// Preparing the resume of a generated 20,000-game log (118 plies a game,
// about 2.4 million lines of ordinary sizes): seconds and peak memory of
// `prepare_engine_resume`, against reading and splitting the same file into
// lines (the floor), each in a child process of its own. Two 5,000-game
// logs, one with four times the moves, show that peak memory grows with
// the games held for the run, not with the move records.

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
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "events/event.hpp"
#include "runner/resume.hpp"

namespace vantorelle {
namespace {

using Clock = std::chrono::steady_clock;

// The pieces stay the same for every ply and only the side to move and the counters change, since
// what matters is a line of ordinary size, not a real position. Ply 117 gives b, 17 and 59; ply
// 118 gives w, 18 and 60.
std::string fen_after(int ply) {
    return fmt::format("r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R {} KQkq - {} {}", ply % 2 ? "b" : "w",
                       ply % 50, ply / 2 + 1);
}

// A run of two engines that died with `games` games ended, as the runner logs it.
std::uint64_t generate(const std::filesystem::path& dir, std::uint64_t games, int plies) {
    // The config asks for two more games than are logged, as TournamentStarted does below, so the
    // run still has work left to resume.
    std::ofstream(dir / "config.toml") << fmt::format(
        "event = \"Bench\"\nformat = \"match\"\ngames = {}\n"
        "[[engine]]\nname = \"Alpha\"\ncmd = \"{}/stockfish\"\ntc = \"60+1\"\n"
        "[[engine]]\nname = \"Beta\"\ncmd = \"{}/stockfish\"\ntc = \"60+1\"\n",
        games + 2, VT_GAMES_DIR, VT_GAMES_DIR);
    bench::EventLogFile log(dir / "events.jsonl");
    auto emit = [&](Event e) { log.emit(std::move(e)); };
    emit(Event::TournamentStarted{"Bench", {"Alpha", "Beta"}, 1, "match", games + 2});
    for (std::uint64_t g = 1; g <= games; ++g) {
        // Colours swap on even games, and (g + 1) / 2 counts pairs: games 1 and 2 form pair 1,
        // games 3 and 4 pair 2.
        const bool swap = g % 2 == 0;
        const std::string white = swap ? "Beta" : "Alpha";
        const std::string black = swap ? "Alpha" : "Beta";
        emit(Event::GameStarted{g, 1, (g + 1) / 2, white, black,
                                OpeningInfo{g, "openings.epd", std::nullopt, std::nullopt}, std::nullopt, false});
        for (int p = 1; p <= plies; ++p) {
            emit(Event::MovePlayed{g, static_cast<std::uint32_t>(p), p % 2 ? Color::White : Color::Black, "g1f3", "Nf3",
                                   812, 59'188,
                                   EvalInfo{23 - p, std::nullopt, 21, 33, 2'345'678, 812,
                                            "e7e5 g1f3 b8c6 f1b5 a7a6 b5a4 g8f6 e1g1"},
                                   false, fen_after(p)});
        }
        emit(Event::GameEnded{g, 1, (g + 1) / 2, white, black,
                              GameResult{GameOutcome::Draw, Termination::DrawAdjudication, std::nullopt, std::nullopt},
                              static_cast<std::uint32_t>(plies), fen_after(plies)});
        if (g % 10 == 0) emit(Event::StandingsSnapshot{});
    }
    // With one record per emit, 5,000 games of 118 plies make 1 + 5,000 * 120 + 500 = 600,501: the
    // start, the games with their start and end records, and the snapshots.
    return log.records();
}

enum class Mode { Floor, Prepare };

// The meaning of the result depends on the mode: a line count for the floor, the sequence number
// of a new event for the resume.
std::uint64_t run(Mode mode, const std::filesystem::path& dir) {
    if (mode == Mode::Floor) {
        return bench::count_lines_floor(dir / "events.jsonl");
    }
    auto prepared = prepare_engine_resume(dir);
    if (!prepared) throw std::runtime_error(prepared.error());
    // Publishing one event shows where the resumed bus continues its numbering; main expects that
    // number to equal the count of generated records.
    return prepared->context.bus->publish(Event::StandingsSnapshot{}).record->seq;
}

using Measure = bench::ChildMeasure;

// A process's peak memory never falls, so if both modes ran in one process, the peak of the first
// would also show up in the second.
Measure measure(Mode mode, const std::filesystem::path& dir) {
    return bench::measure_in_child([&] { return run(mode, dir); });
}

}  // namespace
}  // namespace vantorelle

int main() {
    using namespace vantorelle;
    std::string pattern = (std::filesystem::temp_directory_path() / "vt-bench-resume-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so the path is taken from pattern only after
    // this call.
    if (::mkdtemp(pattern.data()) == nullptr) return 1;
    const std::filesystem::path dir = pattern;
    int failures = 0;
    std::printf("%-7s %6s %10s %9s | %-8s %9s %9s %9s\n", "games", "plies", "records", "file MB", "mode", "seconds",
                "vs floor", "peak MB");
    struct Size {
        std::uint64_t games;
        int plies;
    };
    // The first two sizes differ only in moves per game. The last two hold the same number of
    // moves, 2,360,000, in 5,000 and in 20,000 games, so comparing their peaks shows the effect of
    // the games held.
    for (const Size size : {Size{5'000, 118}, Size{5'000, 472}, Size{20'000, 118}}) {
        const std::uint64_t games = size.games;
        const std::uint64_t records = generate(dir, games, size.plies);
        const double file_mb = static_cast<double>(std::filesystem::file_size(dir / "events.jsonl")) / 1e6;
        const Measure floor = measure(Mode::Floor, dir);
        std::printf("%-7lu %6d %10lu %9.1f | %-8s %9.3f %9.2f %9.1f\n", games, size.plies, records, file_mb, "floor",
                    floor.seconds, 1.0, floor.peak_mb);
        const Measure prepared = measure(Mode::Prepare, dir);
        // A mismatch is printed and counted, but the remaining sizes still run; the exit status is
        // then 1.
        if (prepared.count != records) {
            std::printf("  !! the resumed bus numbers from %lu, not %lu\n", prepared.count, records);
            ++failures;
        }
        std::printf("%-7s %6s %10s %9s | %-8s %9.3f %9.2f %9.1f\n", "", "", "", "", "prepare", prepared.seconds,
                    prepared.seconds / floor.seconds, prepared.peak_mb);
    }
    std::filesystem::remove_all(dir);
    return failures == 0 ? 0 : 1;
}

// Opening a recorded run of 10,000, 100,000 and 1,000,000 records (random
// legal games drawn from a seed, every move with a 20-ply variation): time and peak memory of `Session::open_recorded`
// against `load_event_log` alone on the same file (the floor), and the
// review of game 1 rebuilt from the log against the streaming reader alone.
// Each measurement runs in a child process of its own, so its peak memory
// is its own. A last row opens 100,000 records without variations, to show
// what the variations cost the fold. Targets: opening ≤ 2× the floor's time and ≤ 1.5× its peak
// memory; review ≤ 1.1× the reader's time.

#include "../support/child_measure.hpp"
#include "../support/event_log_file.hpp"
#include "../support/random_games.hpp"

#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "chess/game.hpp"
#include "chess/movegen.hpp"
#include "chess/notation.hpp"
#include "events/log_reader.hpp"
#include "session/review.hpp"
#include "session/session.hpp"
#include "util/random.hpp"

namespace vantorelle {
namespace {

// Caps a game's length and, through the loop condition in generate, the file's size. One game
// emits at most 1 start, 60 moves and 1 end, and the run adds 1 closing record, hence the reserve
// of kMaxPlies + 3 = 63. With a target of 10,000 the last game may begin at 9,937 records and the
// file then ends at 10,000 at the latest.
constexpr int kMaxPlies = 60;
constexpr int kPvPlies = 20;
// Both the generator's seed and the seed written into the log. generate starts a new SeededRng
// from it on each call, so a smaller file holds the same opening games as a larger one.
constexpr std::uint64_t kSeed = 20261218;

// Writes a finished run of about `target` records; answers the count.
std::uint64_t generate(const std::filesystem::path& dir, std::uint64_t target, bool variations = true) {
    std::filesystem::create_directories(dir);
    bench::EventLogFile log(dir / "events.jsonl");
    SeededRng rng(kSeed);
    log.emit(Event::TournamentStarted{"Bench open", {"Alpha", "Beta"}, kSeed, "match", std::nullopt});
    for (std::uint64_t g = 1; log.records() + kMaxPlies + 3 <= target; ++g) {
        // Colours alternate within a pair: games 1 and 2 get pair number (g + 1) / 2 = 1 with the
        // sides swapped, games 3 and 4 get pair 2.
        const bool alpha_white = g % 2 == 1;
        const std::string white = alpha_white ? "Alpha" : "Beta";
        const std::string black = alpha_white ? "Beta" : "Alpha";
        log.emit(Event::GameStarted{g, 1, (g + 1) / 2, white, black, std::nullopt, std::nullopt, false});
        Game game = Game::startpos();
        std::uint32_t plies = 0;
        for (int ply = 1; ply <= kMaxPlies; ++ply) {
            const MoveList moves = legal_moves(game.position());
            // Has to come before the draw, since an empty list offers no index to pick.
            if (moves.empty()) break;
            const Move m = moves[static_cast<std::size_t>(rng.below(moves.size()))];
            const Color side = game.side_to_move();
            // The variation and the UCI text describe the position before the move, so both are
            // made before game.play(m) changes the board. The variation is built even when
            // `variations` is false: it uses the same generator as the move choice, and skipping
            // it would lead to different games.
            std::string pv = bench::random_variation(game, m, rng, kPvPlies);
            std::string uci = game.uci_text(m);
            std::string san = game.play(m);
            // The cast comes before the subtraction so that the result can go negative; scores run
            // from -200 to 199.
            const auto cp = static_cast<std::int32_t>(rng.below(400)) - 200;
            log.emit(Event::MovePlayed{g, static_cast<std::uint32_t>(ply), side, std::move(uci), std::move(san), 812,
                                       59'188,
                                       EvalInfo{cp, std::nullopt, 21, 33, 2'345'678, 812,
                                                variations ? std::optional<std::string>(std::move(pv)) : std::nullopt},
                                       false, game.fen()});
            // Counted before the status check, so the move that ends a game is included in the
            // total that GameEnded carries.
            ++plies;
            if (game.status() != GameStatus::Ongoing) break;
        }
        log.emit(Event::GameEnded{g, 1, (g + 1) / 2, white, black,
                                  GameResult{GameOutcome::Draw, Termination::MaxMoves, std::nullopt, std::nullopt},
                                  plies, game.fen()});
    }
    // The third record of the reserve in the loop condition. The count returned next is what main
    // expects load_event_log to find.
    log.emit(Event::TournamentFinished{{}, "completed", {}});
    return log.records();
}

// Writes the config once for all sizes, into the directory where generate puts events.jsonl. The
// engine names are the same two that the log uses as participants. A config that cannot be turned
// into text throws before anything is measured.
void write_config(const std::filesystem::path& dir) {
    TournamentConfig config;
    config.event = "Bench open";
    config.format = FormatKind::Match;
    for (const char* name : {"Alpha", "Beta"}) {
        EngineConfig e;
        e.name = name;
        e.cmd = "/usr/games/stockfish";
        e.tc = "60+0.6";
        config.engine.push_back(e);
    }
    auto text = config.to_toml();
    if (!text) throw std::runtime_error(text.error().message());
    std::ofstream(dir / "config.toml", std::ios::binary) << *text;
}

// Returns the number of loaded records rather than nothing, so that main can check it against the
// count from generate.
std::uint64_t load_floor(const std::filesystem::path& dir) {
    auto r = load_event_log(dir);
    if (!r) throw std::runtime_error(r.error().message());
    return r->size();
}

// The session lives and dies inside this call, so tearing it down belongs to the measurement too.
// The completed count lets main notice a run that opened without games.
std::uint64_t open_run(const std::filesystem::path& dir) {
    Session session;
    auto info = session.open_recorded(dir);
    if (!info) throw std::runtime_error(info.error());
    return info->completed;
}

// The visitor counts an event and lets it go, so nothing of the log is kept here. The empty Result
// reports success to the reader.
std::uint64_t stream_floor(const std::filesystem::path& dir) {
    std::uint64_t records = 0;
    auto r = visit_event_log(dir, [&](LoggedEvent&&) -> Result<void> {
        ++records;
        return {};
    });
    if (!r) throw std::runtime_error(r.error().message());
    return records;
}

// Game 1 is the first one generate writes, at the start of the log, yet its cost is set against
// stream_floor, which visits the whole file.
std::uint64_t review_first(const std::filesystem::path& dir) {
    auto review = review_from_log(dir, 1);
    if (!review) throw std::runtime_error("game 1 has no review");
    return review->plies.size();
}

}  // namespace
}  // namespace vantorelle

int main() {
    using namespace vantorelle;
    std::string pattern = (std::filesystem::temp_directory_path() / "vt-bench-open-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so it needs the string's writable buffer,
    // and `dir` may be formed from `pattern` only afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) return 1;
    const std::filesystem::path dir = pattern;
    write_config(dir);
    std::printf("%-9s %8s | %-7s %9s %9s %9s %9s\n", "records", "file MB", "mode", "seconds", "vs floor", "peak MB",
                "vs floor");
    int status = 0;
    for (const std::uint64_t target : {10'000ULL, 100'000ULL, 1'000'000ULL}) {
        const std::uint64_t records = generate(dir, target);
        const double file_mb = static_cast<double>(std::filesystem::file_size(dir / "events.jsonl")) / 1e6;
        const auto floor = bench::measure_in_child([&] { return load_floor(dir); });
        const auto opened = bench::measure_in_child([&] { return open_run(dir); });
        std::printf("%-9lu %8.1f | %-7s %9.3f %9.2f %9.1f %9.2f\n", records, file_mb, "load", floor.seconds, 1.0,
                    floor.peak_mb, 1.0);
        std::printf("%-9s %8s | %-7s %9.3f %9.2f %9.1f %9.2f\n", "", "", "open", opened.seconds,
                    opened.seconds / floor.seconds, opened.peak_mb, opened.peak_mb / floor.peak_mb);
        // A mismatch marks the exit status as failed but lets the remaining sizes run, so the
        // table is still printed in full.
        if (floor.count != records || opened.count == 0) {
            std::printf("  !! loaded %lu of %lu records, opened %lu games\n", floor.count, records, opened.count);
            status = 1;
        }
        // These two rows have their own base: the "vs floor" figures of the review divide by the
        // stream row, not by the load row printed above.
        if (target == 1'000'000ULL) {
            const auto stream = bench::measure_in_child([&] { return stream_floor(dir); });
            const auto review = bench::measure_in_child([&] { return review_first(dir); });
            std::printf("%-9s %8s | %-7s %9.3f %9.2f %9.1f %9.2f\n", "", "", "stream", stream.seconds, 1.0,
                        stream.peak_mb, 1.0);
            std::printf("%-9s %8s | %-7s %9.3f %9.2f %9.1f %9.2f\n", "", "", "review", review.seconds,
                        review.seconds / stream.seconds, review.peak_mb, review.peak_mb / stream.peak_mb);
        }
    }
    // The same 100,000 records without variations: what the lines cost.
    {
        // Same seed and same target as the middle row of the loop, so the games are the same and
        // the difference between the rows comes from the variation text.
        const std::uint64_t records = generate(dir, 100'000, false);
        const auto floor = bench::measure_in_child([&] { return load_floor(dir); });
        const auto opened = bench::measure_in_child([&] { return open_run(dir); });
        std::printf("%-9lu %8s | %-7s %9.3f %9.2f %9.1f %9.2f\n", records, "no pv", "load", floor.seconds, 1.0,
                    floor.peak_mb, 1.0);
        std::printf("%-9s %8s | %-7s %9.3f %9.2f %9.1f %9.2f\n", "", "", "open", opened.seconds,
                    opened.seconds / floor.seconds, opened.peak_mb, opened.peak_mb / floor.peak_mb);
    }
    std::filesystem::remove_all(dir);
    return status;
}

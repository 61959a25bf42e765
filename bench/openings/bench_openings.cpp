// bench_openings [--games N] [--lines N]
// Builds a PGN opening file (default 100,000 games) and an EPD file (default
// 1,000,000 lines) from a fixed seed, then times reading them, each read in
// a child process of its own so that its peak memory can be told apart.
// pgn-extract reads the same PGN in the same run as the reference.

#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "chess/game.hpp"
#include "chess/movegen.hpp"
#include "openings/opening_files.hpp"
#include "util/random.hpp"

namespace {

using namespace vantorelle;
namespace fs = std::filesystem;

// Writes the two opening files, then reads them back in child processes and reports time, speed
// and peak memory. write_pgn and write_epd play random legal moves from seeds derived from this
// one, so equal arguments replay the same games. in_child forks, runs the given body and turns its
// exit status and resource usage into a Run. main compares the number of entries read with the
// number asked for, and its exit code depends on our two readers, not on pgn-extract.
constexpr std::uint64_t kSeed = 20261217;

// Needs a position with at least one legal move; the callers see to that by checking that the game
// is still ongoing.
Move random_move(const Game& game, SeededRng& rng) {
    const MoveList moves = legal_moves(game.position());
    return moves[static_cast<std::size_t>(rng.below(moves.size()))];
}

// Games of 8 to 20 plies of random legal moves, with the usual tags; every
// tenth carries a comment and every twentieth a variation and a glyph.
std::uint64_t write_pgn(const fs::path& path, std::uint64_t games) {
    std::ofstream out(path, std::ios::binary);
    SeededRng rng(kSeed);
    for (std::uint64_t n = 1; n <= games; ++n) {
        out << fmt::format(
            "[Event \"Openings\"]\n[Site \"?\"]\n[Date \"2026.12.17\"]\n[Round \"{}\"]\n[White \"?\"]\n"
            "[Black \"?\"]\n\n",
            n);
        Game game = Game::startpos();
        const auto plies = rng.range_inclusive(8, 20);
        std::string text;
        for (std::uint64_t ply = 0; ply < plies && game.status() == GameStatus::Ongoing; ++ply) {
            const bool white = ply % 2 == 0;
            // Ply 4 gives "3. " and ply 5 gives "3... ". The main line writes the number only
            // before White's moves.
            const std::string number = fmt::format("{}.{} ", ply / 2 + 1, white ? "" : "..");
            if (white) text += number;
            // An alternative to this move, as a variation after it.
            std::string variation;
            if (ply == 4 && n % 20 == 0) {
                // The copy is taken before the main move is played, so the variation starts from
                // the same position and offers another choice for that move. It may happen to pick
                // the same one.
                Game alt = game;
                variation = fmt::format("$1 ({}{}) ", number, alt.play(random_move(alt, rng)));
            }
            text += game.play(random_move(game, rng));
            text += ' ';
            if (ply == 3 && n % 10 == 0) text += "{a comment on the move} ";
            if (!variation.empty()) {
                text += variation;
                // The variation interrupts the move text, so Black's reply needs its number again:
                // after White's third move the text goes on with "3... ".
                if (ply + 1 < plies) text += fmt::format("{}... ", ply / 2 + 1);
            }
        }
        // After checkmate the side to move is the one that lost. Games that stop for another
        // reason, or at the ply limit, end with "*".
        if (game.status() == GameStatus::Checkmate) text += game.side_to_move() == Color::White ? "0-1" : "1-0";
        else text += "*";
        // Lines of about 80 characters, as PGN writers wrap them.
        std::size_t col = 0;
        // Breaks at the first space after more than 72 characters. The newline takes the place of
        // that space, so no move or number is cut in two.
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == ' ' && col > 72) {
                out << '\n';
                col = 0;
                continue;
            }
            out << text[i];
            ++col;
        }
        out << "\n\n";
    }
    return static_cast<std::uint64_t>(fs::file_size(path));
}

// Positions along random games, every position from ply 4 on: half as
// six-field FEN, half as EPD with operations.
std::uint64_t write_epd(const fs::path& path, std::uint64_t lines) {
    std::ofstream out(path, std::ios::binary);
    // A different seed from the PGN file's gives this file its own sequence of games.
    SeededRng rng(kSeed + 1);
    std::uint64_t written = 0;
    while (written < lines) {
        Game game = Game::startpos();
        // ply counts from 0 and the move is played first, so the first line of a game is the
        // position after five moves. One game gives at most 76 lines, and new games are started
        // until the count is reached.
        for (int ply = 0; ply < 80 && written < lines && game.status() == GameStatus::Ongoing; ++ply) {
            game.play(random_move(game, rng));
            if (ply < 4) continue;
            const std::string fen = game.fen();
            if (written % 2 == 0) {
                out << fen << '\n';
            } else {
                // Cuts off the last two FEN fields: the inner rfind finds the last space, the
                // outer one the space before it. "... w KQkq - 4 4" becomes "... w KQkq -", and
                // the two counters follow as hmvc and fmvn.
                const auto cut = fen.rfind(' ', fen.rfind(' ') - 1);
                out << fen.substr(0, cut) << fmt::format(" c0 \"line {}\"; hmvc {}; fmvn {};\n", written,
                                                         game.halfmove_clock(), game.fullmove_number());
            }
            ++written;
        }
    }
    return static_cast<std::uint64_t>(fs::file_size(path));
}

// A default Run, with ok false, stands for a measurement that did not take place.
struct Run {
    double seconds = 0;
    double peak_mib = 0;
    bool ok = false;
};

// Runs `body` in a child process; its wall time and peak resident memory.
Run in_child(const std::function<bool()>& body) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    // _exit skips the exit handlers and stream flushing of the parent's copied state, so buffered
    // output is not written twice.
    if (pid == 0) _exit(body() ? 0 : 1);
    int status = 0;
    rusage usage{};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return {};
    const auto end = std::chrono::steady_clock::now();
    // Linux reports ru_maxrss in KiB, so dividing by 1024 gives MiB. The time covers the fork and
    // the child's exit too.
    return {std::chrono::duration<double>(end - start).count(), static_cast<double>(usage.ru_maxrss) / 1024.0,
            WIFEXITED(status) && WEXITSTATUS(status) == 0};
}

Run pgn_extract(const fs::path& pgn) {
    const std::string program = std::string(VT_GAMES_DIR) + "/pgn-extract";
    // Without an executable there, the empty Run makes main print "not available".
    if (access(program.c_str(), X_OK) != 0) return {};
    return in_child([&] {
        const std::string input = pgn.string();
        if (std::freopen("/dev/null", "w", stderr) == nullptr) return false;
        // execl returns only if it fails, so the false after it is reached only then and becomes
        // exit status 1.
        execl(program.c_str(), "pgn-extract", "-s", "--quiet", "-o/dev/null", input.c_str(), nullptr);
        return false;
    });
}

// Takes the first match that has a value after it, otherwise the fallback, so the result is never
// empty and main can dereference it directly. Text that is not a number reads as 0.
std::optional<std::uint64_t> count_arg(int argc, char** argv, std::string_view name, std::uint64_t fallback) {
    for (int i = 1; i + 1 < argc; ++i)
        if (argv[i] == name) return std::strtoull(argv[i + 1], nullptr, 10);
    return fallback;
}

}  // namespace

int main(int argc, char** argv) {
    const std::uint64_t games = *count_arg(argc, argv, "--games", 100000);
    const std::uint64_t lines = *count_arg(argc, argv, "--lines", 1000000);
    // The process id keeps runs going on at the same time out of each other's files.
    const fs::path dir = fs::temp_directory_path() / fmt::format("vt-bench-openings-{}", getpid());
    fs::create_directories(dir);
    const fs::path pgn = dir / "openings.pgn";
    const fs::path epd = dir / "openings.epd";

    const auto pgn_bytes = write_pgn(pgn, games);
    const auto epd_bytes = write_epd(epd, lines);
    // Hands freed heap pages back to the system before forking, since a child starts with the
    // parent's resident pages and they would count towards its peak.
    malloc_trim(0);
    const double mib = 1024.0 * 1024.0;

    // A child that does nothing shows the share of the peaks below that comes from the process
    // itself; it is printed, not subtracted.
    const Run idle = in_child([] { return true; });
    const Run ours = in_child([&] {
        const auto book = read_pgn_book(pgn, 0);
        if (!book) std::fprintf(stderr, "%s\n", book.error().message().c_str());
        // Reading without an error is not enough: a wrong number of games also marks the run as
        // failed.
        return book && book->size() == games;
    });
    const Run reference = pgn_extract(pgn);
    const Run epd_run = in_child([&] {
        const auto openings = read_epd_openings(epd);
        if (!openings) std::fprintf(stderr, "%s\n", openings.error().message().c_str());
        return openings && openings->size() == lines;
    });

    fmt::print("baseline process peak memory: {:.1f} MiB\n", idle.peak_mib);
    fmt::print("PGN file: {} games, {:.1f} MiB\n", games, static_cast<double>(pgn_bytes) / mib);
    fmt::print("  read_pgn_book:  {:.3f} s, {:.0f} games/s, peak {:.1f} MiB ({:.2f} x file size){}\n", ours.seconds,
               static_cast<double>(games) / ours.seconds, ours.peak_mib,
               ours.peak_mib * mib / static_cast<double>(pgn_bytes), ours.ok ? "" : "  FAILED");
    if (reference.ok) {
        fmt::print("  pgn-extract:    {:.3f} s, {:.0f} games/s, peak {:.1f} MiB\n", reference.seconds,
                   static_cast<double>(games) / reference.seconds, reference.peak_mib);
        // Above 1 means that read_pgn_book took less time: 3 s against 1.5 s gives 2.00.
        fmt::print("  ratio (pgn-extract time / ours): {:.2f}\n", reference.seconds / ours.seconds);
    } else {
        fmt::print("  pgn-extract:    not available\n");
    }
    fmt::print("EPD file: {} lines, {:.1f} MiB\n", lines, static_cast<double>(epd_bytes) / mib);
    fmt::print("  read_epd_openings: {:.3f} s, {:.0f} lines/s, peak {:.1f} MiB ({:.2f} x file size){}\n",
               epd_run.seconds, static_cast<double>(lines) / epd_run.seconds, epd_run.peak_mib,
               epd_run.peak_mib * mib / static_cast<double>(epd_bytes), epd_run.ok ? "" : "  FAILED");

    // With an error code, a failed cleanup neither throws nor changes the exit status.
    std::error_code ec;
    fs::remove_all(dir, ec);
    return ours.ok && epd_run.ok ? 0 : 1;
}

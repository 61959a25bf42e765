// bench_preflight [--games N] [--runs N]
// Milliseconds per preflight of examples/demo.toml and of a tournament whose
// opening file is a seeded PGN of N games (default 100,000), against reading
// the same PGN alone (the floor: loading the openings is the preflight's
// largest part). Median of the runs, interleaved so both see the same cache.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "chess/game.hpp"
#include "chess/movegen.hpp"
#include "config/tournament_config.hpp"
#include "openings/opening_files.hpp"
#include "runner/preflight.hpp"
#include "util/random.hpp"

namespace {

using namespace vantorelle;
namespace fs = std::filesystem;

// Fixed, so that the same number of games gives the same PGN in every run and timings can be
// compared.
constexpr std::uint64_t kSeed = 20261218;

// Games of 8 to 20 plies of random legal moves.
void write_pgn(const fs::path& path, std::uint64_t games) {
    std::ofstream out(path, std::ios::binary);
    SeededRng rng(kSeed);
    for (std::uint64_t n = 1; n <= games; ++n) {
        out << fmt::format("[Event \"Openings\"]\n[Round \"{}\"]\n[White \"?\"]\n[Black \"?\"]\n[Result \"*\"]\n\n", n);
        Game game = Game::startpos();
        const auto plies = rng.range_inclusive(8, 20);
        // Random play can reach mate or a draw early, and the game then ends short of its drawn
        // length. The status check also keeps `moves` from being empty below, where a random index
        // is taken.
        for (std::uint64_t ply = 0; ply < plies && game.status() == GameStatus::Ongoing; ++ply) {
            // `ply` counts from 0, so even values are White's moves: ply 4 writes "3. " before the
            // move.
            if (ply % 2 == 0) out << ply / 2 + 1 << ". ";
            const MoveList moves = legal_moves(game.position());
            // play() both advances the game and returns the text that is written, so the legal
            // moves must be fetched before it. A line break follows every eighth ply.
            out << game.play(moves[static_cast<std::size_t>(rng.below(moves.size()))]) << (ply % 8 == 7 ? "\n" : " ");
        }
        out << "*\n\n";
    }
}

double ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Sorts its own copy and needs at least one value. With 5 runs it returns the third smallest; with
// an even count, the upper of the two middle ones.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The first match wins, and a name without a value after it falls back to the default. Text that
// is not a number becomes 0, which is why main raises the runs to at least 1 for median().
std::uint64_t count_arg(int argc, char** argv, std::string_view name, std::uint64_t fallback) {
    for (int i = 1; i + 1 < argc; ++i)
        if (argv[i] == name) return std::strtoull(argv[i + 1], nullptr, 10);
    return fallback;
}

}  // namespace

int main(int argc, char** argv) {
    const std::uint64_t games = count_arg(argc, argv, "--games", 100000);
    const std::uint64_t runs = std::max<std::uint64_t>(count_arg(argc, argv, "--runs", 5), 1);
    // The demo's opening file is relative to the project's top folder.
    fs::current_path(VT_SOURCE_DIR);
    std::ifstream demo_file("examples/demo.toml");
    std::stringstream demo_text;
    demo_text << demo_file.rdbuf();
    auto demo = TournamentConfig::from_toml(demo_text.str());
    if (!demo) {
        fmt::print(stderr, "examples/demo.toml: {}\n", demo.error().message());
        return 1;
    }

    // The process id keeps two benchmarks running at once from sharing a folder.
    const fs::path dir = fs::temp_directory_path() / fmt::format("vt-bench-preflight-{}", ::getpid());
    fs::create_directories(dir);
    const fs::path pgn = dir / "openings.pgn";
    write_pgn(pgn, games);
    TournamentConfig big = *demo;
    // Starts from default opening settings, so nothing from the demo's own openings carries over.
    // The floor reads the PGN with the same `plies` as this config, so both sides are given the
    // same limit.
    big.openings = OpeningsConfig{};
    big.openings->file = pgn;
    big.output.dir = dir / "run";

    // Turns false when either side reports a number of openings other than `games`, since the two
    // times would then not stand for the same work.
    bool ok = true;
    std::vector<double> demo_ms, big_ms, floor_ms;
    for (std::uint64_t i = 0; i < runs; ++i) {
        auto start = std::chrono::steady_clock::now();
        const PreflightReport d = run_preflight(*demo);
        demo_ms.push_back(ms_since(start));

        start = std::chrono::steady_clock::now();
        const auto openings = read_pgn_book(pgn, big.openings->plies);
        floor_ms.push_back(ms_since(start));
        ok = ok && openings && openings->size() == games;

        start = std::chrono::steady_clock::now();
        const PreflightReport b = run_preflight(big);
        big_ms.push_back(ms_since(start));
        ok = ok && b.opening_summary.count == games;
        // Reported in the first run only, and after all three timings of that run, so printing is
        // not part of any figure.
        if (i == 0 && !b.blocking_errors.empty()) fmt::print("large tournament: {}\n", preflight_text(b));
        if (i == 0 && !d.blocking_errors.empty()) fmt::print("demo: {}\n", preflight_text(d));
    }

    fmt::print("preflight of examples/demo.toml: {:.2f} ms per call\n", median(demo_ms));
    fmt::print("PGN opening file of {} games ({:.1f} MiB):\n", games,
               static_cast<double>(fs::file_size(pgn)) / (1024.0 * 1024.0));
    fmt::print("  reading it alone (floor): {:.1f} ms\n", median(floor_ms));
    fmt::print("  preflight of a tournament with it: {:.1f} ms\n", median(big_ms));
    // A ratio of 1.2 means the whole preflight takes a fifth longer than reading the PGN. The
    // target is only printed; the exit status depends on `ok` alone.
    fmt::print("  ratio preflight / floor: {:.3f} (target at most 1.2){}\n", median(big_ms) / median(floor_ms),
               ok ? "" : "  FAILED");

    std::error_code ec;
    // A failed cleanup is ignored and leaves the exit status as it is.
    fs::remove_all(dir, ec);
    return ok ? 0 : 1;
}

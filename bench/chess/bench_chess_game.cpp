// What the game loop asks of the chess model after every engine move:
// `play` + `status` + `fen`, measured per ply over long games; and the cost
// of `status` alone as the history since the last capture or pawn move grows.

#include <benchmark/benchmark.h>

#include <vector>

#include "chess/game.hpp"
#include "chess/movegen.hpp"
#include "util/random.hpp"

namespace {

using namespace vantorelle;

// A long game drawn from a seed: random legal moves until the rules end it
// or 400 plies are played.
std::vector<Move> long_game(std::uint64_t seed) {
    SeededRng rng(seed);
    Game g = Game::startpos();
    std::vector<Move> moves;
    while (moves.size() < 400 && g.status() == GameStatus::Ongoing) {
        const MoveList legal = legal_moves(g.position());
        const Move m = legal[rng.below(legal.size())];
        g.play(m);
        moves.push_back(m);
    }
    return moves;
}

void BM_GameLoopPly(benchmark::State& state) {
    std::vector<std::vector<Move>> games;
    std::size_t plies = 0;
    for (std::uint64_t seed = 1; plies < 2000; ++seed) {
        games.push_back(long_game(seed));
        plies += games.back().size();
    }
    std::size_t total = 0;
    for (auto _ : state) {
        for (const auto& moves : games) {
            Game g = Game::startpos();
            for (Move m : moves) {
                benchmark::DoNotOptimize(g.play(m));
                benchmark::DoNotOptimize(g.status());
                benchmark::DoNotOptimize(g.fen());
            }
            total += moves.size();
        }
    }
    // Seconds per ply.
    state.counters["per_ply"] =
        benchmark::Counter(static_cast<double>(total), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_GameLoopPly)->Unit(benchmark::kMillisecond);

// A game whose last `plies` moves are quiet (no capture, no pawn move), so
// `history` holds plies + 1 positions.
Game quiet_game(int plies) {
    for (std::uint64_t seed = 1;; ++seed) {
        Game g = *Game::from_fen("r1bqkb1r/pppppppp/2n2n2/8/8/2N2N2/PPPPPPPP/R1BQKB1R w KQkq - 0 1", false);
        SeededRng rng(seed);
        while (static_cast<int>(g.history().size()) <= plies) {
            std::vector<Move> quiet;
            for (Move m : legal_moves(g.position())) {
                const auto mover = g.position().piece_at(m.from());
                if (mover->kind != PieceKind::Pawn && !is_capture(g.position(), m)) quiet.push_back(m);
            }
            if (quiet.empty()) break;  // only a capture or pawn move helps: try another seed
            g.play(quiet[rng.below(quiet.size())]);
        }
        if (static_cast<int>(g.history().size()) > plies) return g;
    }
}

void BM_StatusWithHistory(benchmark::State& state) {
    const Game g = quiet_game(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(g.status());
    state.counters["history"] = static_cast<double>(g.history().size());
}
BENCHMARK(BM_StatusWithHistory)->Arg(1)->Arg(25)->Arg(50)->Arg(100)->Arg(150);

}  // namespace

BENCHMARK_MAIN();

// `build_pv_line` on 20-ply engine variations, per line, against the same
// FEN read, UCI parse, play (with its SAN) and FEN write made bare in the
// same run: what the line itself adds is the tokens and the copies kept.
// Target: within 1.2 times the floor.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "chess/game.hpp"
#include "session/pv_line.hpp"
#include "util/text.hpp"

namespace {

using namespace vantorelle;

struct Variation {
    const char* fen;
    const char* pv;
};

// Variations stockfish reported at depth 24, the short ones continued by
// further engine moves to 20 plies.
const std::vector<Variation> kVariations = {
    {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
     "d2d4 d7d5 c2c4 e7e6 b1c3 f8b4 e2e3 g8f6 d1a4 b8c6 c1d2 c8d7 a4c2 e8g8 g1f3 d5c4 f1c4 b4d6 e1g1 e6e5"},
    {"r1bq1rk1/ppp2ppp/2np1n2/2b1p3/2B1P3/2NP1N2/PPP2PPP/R1BQ1RK1 b - - 0 12",
     "c6a5 c4b3 c7c6 h2h3 h7h6 c3e2 a5b3 a2b3 a7a5 e2g3 c8d7 c1e3 c5e3 f2e3 c6c5 d1e1 b7b5 d3d4 e5d4 e3d4"},
    {"8/5pk1/6p1/8/3R4/6P1/5PK1/2r5 w - - 0 40",
     "d4a4 c1c2 a4a7 c2b2 a7a5 b2b1 a5a4 b1b5 a4a7 b5b2 a7a4 b2b5 a4a7 b5b2 a7a4 b2b5 a4a7 b5b2 a7a4 b2b5"},
};

void BM_BuildPvLine(benchmark::State& state) {
    for (const Variation& v : kVariations) {
        auto line = build_pv_line(v.fen, v.pv, false);
        if (!line || line->tokens.size() != kMaxPvPlies) {
            state.SkipWithError("a variation does not play 20 plies");
            return;
        }
    }
    std::size_t plies = 0;
    for (auto _ : state) {
        for (const Variation& v : kVariations) {
            auto line = build_pv_line(v.fen, v.pv, false);
            plies += line->tokens.size();
            benchmark::DoNotOptimize(line);
        }
    }
    state.counters["us_per_line"] = benchmark::Counter(
        static_cast<double>(state.iterations() * kVariations.size()),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::OneK::kIs1000);
    benchmark::DoNotOptimize(plies);
}

void BM_BareChessCalls(benchmark::State& state) {
    std::size_t bytes = 0;
    for (auto _ : state) {
        for (const Variation& v : kVariations) {
            auto game = Game::from_fen(v.fen, false);
            for (std::string_view token : split_unicode_words(v.pv)) {
                auto move = game->parse_uci_move(token);
                if (!move) break;
                bytes += game->play(*move).size();
                bytes += game->fen().size();
            }
        }
    }
    state.counters["us_per_line"] = benchmark::Counter(
        static_cast<double>(state.iterations() * kVariations.size()),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::OneK::kIs1000);
    benchmark::DoNotOptimize(bytes);
}

BENCHMARK(BM_BuildPvLine);
BENCHMARK(BM_BareChessCalls);

}  // namespace

BENCHMARK_MAIN();

// Perft speed of our move generator against Debian's stockfish (`position
// fen …` then `go perft N`, which counts the last ply in bulk, as ours does),
// on the same positions in the same run, single-threaded on both sides.
// Each figure is the best of three runs.

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "chess/movegen.hpp"
#include "stockfish_peer.hpp"

namespace {

using Clock = std::chrono::steady_clock;

struct Case {
    const char* name;
    const char* fen;
    int depth;
};

constexpr Case kCases[] = {
    {"start position, depth 6", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", 6},
    {"Kiwipete, depth 5", "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1", 5},
};

// Stockfish set up for timing: one thread, ready before the clock starts.
class Stockfish {
public:
    Stockfish() {
        if (!peer_.running()) return;
        peer_.send("uci");
        peer_.send("setoption name Threads value 1");
        sync();
    }
    bool running() const { return peer_.running(); }
    // Nodes and seconds of one `go perft`.
    std::optional<std::pair<unsigned long long, double>> perft(const std::string& fen, int depth) {
        peer_.send("position fen " + fen);
        sync();
        const auto start = Clock::now();
        peer_.send("go perft " + std::to_string(depth));
        while (auto l = peer_.line()) {
            if (l->rfind("Nodes searched: ", 0) == 0) {
                const double s = std::chrono::duration<double>(Clock::now() - start).count();
                return std::pair{std::stoull(l->substr(16)), s};
            }
        }
        return std::nullopt;
    }

private:
    void sync() {
        peer_.send("isready");
        while (auto l = peer_.line())
            if (*l == "readyok") break;
    }
    vantorelle::testing::StockfishPeer peer_;
};

}  // namespace

int main() {
    using namespace vantorelle;
    Stockfish sf;
    if (!sf.running()) fmt::print("stockfish not found in {}; our figures only\n", VT_GAMES_DIR);
    int status = 0;
    for (const auto& c : kCases) {
        const auto pos = Position::from_fen(c.fen, false);
        if (!pos) return 1;
        std::uint64_t nodes = 0;
        double ours = 1e300;
        for (int run = 0; run < 3; ++run) {
            const auto start = Clock::now();
            nodes = perft(*pos, c.depth);
            ours = std::min(ours, std::chrono::duration<double>(Clock::now() - start).count());
        }
        fmt::print("{}: {} nodes\n", c.name, nodes);
        fmt::print("  vantorelle  {:8.1f} M nodes/s  ({:.3f} s)\n", nodes / ours / 1e6, ours);
        if (!sf.running()) continue;
        double theirs = 1e300;
        unsigned long long sf_nodes = 0;
        for (int run = 0; run < 3; ++run) {
            const auto r = sf.perft(c.fen, c.depth);
            if (!r) break;
            sf_nodes = r->first;
            theirs = std::min(theirs, r->second);
        }
        fmt::print("  stockfish   {:8.1f} M nodes/s  ({:.3f} s)\n", sf_nodes / theirs / 1e6, theirs);
        fmt::print("  ratio (vantorelle / stockfish speed): {:.2f}\n", theirs / ours);
        if (sf_nodes != nodes) {
            fmt::print("  node counts differ: stockfish {}\n", sf_nodes);
            status = 1;
        }
    }
    return status;
}

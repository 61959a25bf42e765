// perft [--chess960] [--divide] DEPTH "FEN"
// Prints the leaf count of the legal move tree and the nodes per second;
// with --divide, the count under each root move first (UCI texts, castling
// as king takes rook).

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "chess/movegen.hpp"
#include "chess/notation.hpp"

namespace {

// Returns 2 so that main can write `return usage()`; a FEN that is refused exits with 1 instead,
// which lets a script tell the two apart.
int usage() {
    std::fputs("usage: perft [--chess960] [--divide] DEPTH \"FEN\"\n", stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace vantorelle;
    bool chess960 = false;
    bool divide = false;
    std::string depth_text;
    std::string fen;
    // Counts the arguments that are not flags: the first is the depth, the second the FEN, and a
    // third is an error. Flags may therefore stand anywhere, and the FEN must be quoted because it
    // contains spaces.
    int positional = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--chess960") {
            chess960 = true;
        } else if (arg == "--divide") {
            divide = true;
        } else if (positional == 0) {
            depth_text = arg;
            ++positional;
        } else if (positional == 1) {
            fen = arg;
            ++positional;
        } else {
            return usage();
        }
    }
    if (positional != 2) return usage();
    char* end = nullptr;
    const long depth = std::strtol(depth_text.c_str(), &end, 10);
    // strtol leaves `end` at the first character it did not read, so "6x" stops at the x and is
    // refused. Empty text needs its own check, since there `end` already points at the terminator.
    // A number too large for long comes back as LONG_MAX and fails the upper bound.
    if (depth_text.empty() || *end != '\0' || depth < 0 || depth > 20) return usage();

    const auto pos = Position::from_fen(fen, chess960);
    if (!pos) {
        std::fprintf(stderr, "%s\n", pos.error().message().c_str());
        return 1;
    }
    const auto start = std::chrono::steady_clock::now();
    std::uint64_t nodes = 0;
    // Depth 0 has no root moves to split, so it takes the plain branch even with --divide. At
    // depth 1 each root move is counted with perft depth 0.
    if (divide && depth > 0) {
        for (Move m : legal_moves(*pos)) {
            const std::uint64_t n = perft(pos->after(m), static_cast<int>(depth) - 1);
            fmt::print("{}: {}\n", to_uci(m), n);
            nodes += n;
        }
    } else {
        nodes = perft(*pos, static_cast<int>(depth));
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    fmt::print("nodes {}\n", nodes);
    // A very small tree can finish within one clock tick, so zero seconds must not be divided by.
    fmt::print("nps {:.0f}\n", seconds > 0 ? static_cast<double>(nodes) / seconds : 0.0);
    return 0;
}

#pragma once
// Random legal play for generated event logs.
#include <string>

#include "chess/game.hpp"
#include "chess/movegen.hpp"
#include "chess/notation.hpp"
#include "util/random.hpp"

namespace vantorelle::bench {

// A legal continuation of `first` from the game's position, up to `plies`
// moves in UCI. It stops before any castling so every move reads the same
// in standard notation.
inline std::string random_variation(const Game& game, Move first, SeededRng& rng, int plies) {
    std::string pv = game.uci_text(first);
    Position pos = game.position().after(first);
    for (int ply = 1; ply < plies; ++ply) {
        const MoveList moves = legal_moves(pos);
        if (moves.empty()) break;
        Move next = moves[static_cast<std::size_t>(rng.below(moves.size()))];
        if (is_castling(pos, next)) break;
        pv += ' ';
        pv += to_uci(next);
        pos.apply(next);
    }
    return pv;
}

}  // namespace vantorelle::bench

#pragma once
// The automatic end-of-game status and the display texts of every way a game ends.

#include <cstdint>
#include <optional>
#include <string>

#include "base/game_result.hpp"
#include "chess/position.hpp"

namespace vantorelle {

enum class GameStatus : std::uint8_t {
    Ongoing = 0,
    Checkmate = 1,
    Stalemate = 2,
    InsufficientMaterial = 3,
    ThreefoldRepetition = 4,
    FiftyMoveRule = 5,
    FivefoldRepetition = 6,
    SeventyFiveMoveRule = 7,
};

// Whether `side` lacks the material to mate (the per-side rule behind
// `InsufficientMaterial` and behind turning a flag fall into a draw).
bool cannot_mate(const Position& pos, Color side);

// The text of a game end; `side` is the side that lost or is at fault
// ("?" when absent). For checkmate the text names the winner.
std::string termination_text(Termination reason, std::optional<Color> side);
// `termination_text` with the side taken from the result: `loser_at_fault`,
// else the loser of a decisive outcome, else none.
std::string termination_text_for_view(const GameResult& result);

}  // namespace vantorelle

#pragma once
// Syzygy tablebase adjudication through Fathom. Fathom holds one set of
// tables per process, so every initialisation and probe goes through one
// process-wide lock, and a probe re-initialises Fathom when another run's
// directories were loaded in between.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/game_result.hpp"
#include "chess/game.hpp"

namespace vantorelle {

struct TablebaseHandle {
    std::string path_list;    // canonical directories joined by ':'
    std::uint32_t pieces = 6;  // largest piece count probed, kings included

    bool operator==(const TablebaseHandle&) const = default;
};

// Checks the directories and loads their tables (once per distinct path
// list); `pieces` is capped at 7 and defaults to 6.
Result<TablebaseHandle> tablebase_init(const std::vector<std::string>& paths, std::optional<std::uint32_t> pieces);

// The tablebase result of the game's position, or none when it cannot be
// probed (too many pieces, castling rights, no legal move, missing table,
// Fathom failure).
std::optional<GameResult> tablebase_probe(const TablebaseHandle& handle, const Game& game);

}  // namespace vantorelle

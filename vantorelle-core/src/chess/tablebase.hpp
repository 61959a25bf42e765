#pragma once
// Syzygy tablebase adjudication through Fathom. Fathom holds one set of
// tables per process, so every initialisation and probe goes through one
// process-wide lock, and a probe re-initialises Fathom when another run's
// directories were loaded in between.

#include <cstdint>
#include <memory>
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
    // Shared by the copies of one initialisation; while any lives, the
    // prober counts as held (see tablebase_check).
    std::shared_ptr<const void> hold;

    bool operator==(const TablebaseHandle& other) const {
        return path_list == other.path_list && pieces == other.pieces;
    }
};

// Checks the directories and loads their tables (once per distinct path
// list); `pieces` is capped at 7 and defaults to 6.
Result<TablebaseHandle> tablebase_init(const std::vector<std::string>& paths, std::optional<std::uint32_t> pieces);

// The same checks and errors as tablebase_init, for a look before a run.
// The tables are loaded as tablebase_init loads them only while no handle
// is alive: a running tournament's tables are never swapped under it.
Result<void> tablebase_check(const std::vector<std::string>& paths);

// Whether a handle returned by tablebase_init is still alive.
bool tablebase_held();

// The path list the prober was last loaded with; none before the first load.
std::optional<std::string> tablebase_loaded_paths();

// The tablebase result of the game's position, or none when it cannot be
// probed (too many pieces, castling rights, no legal move, missing table,
// Fathom failure).
std::optional<GameResult> tablebase_probe(const TablebaseHandle& handle, const Game& game);

}  // namespace vantorelle

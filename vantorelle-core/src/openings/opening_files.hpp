#pragma once
// Opening files in text form: PGN games (move sequences from the standard
// start position) and EPD or FEN lines (start positions). Each reader checks
// every entry with `Game` and returns the whole list or the first failure.

#include <cstdint>
#include <filesystem>
#include <vector>

#include "base/error.hpp"
#include "base/opening.hpp"

namespace vantorelle {

// One opening per game that has at least one move, at most `plies` moves of
// it (0: all). The SAN line keeps the file's own move texts.
Result<std::vector<Opening>> read_pgn_book(const std::filesystem::path& path, std::uint32_t plies);

// One opening per EPD or FEN line (4 or more fields); the clocks come from
// fields 5 and 6 or from the "hmvc" and "fmvn" operations.
Result<std::vector<Opening>> read_epd_openings(const std::filesystem::path& path);

}  // namespace vantorelle

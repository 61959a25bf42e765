#pragma once
// An engine's principal variation turned into numbered SAN for display.

#include <optional>
#include <string_view>

#include "session/records.hpp"

namespace vantorelle {

inline constexpr std::size_t kMaxPvPlies = 20;

// Plays at most 20 UCI moves of `pv` from `fen`, stopping before the first
// malformed or illegal one. None when the FEN is unreadable or not even the
// first move can be played.
std::optional<PvLine> build_pv_line(std::string_view fen, std::string_view pv, bool chess960);

}  // namespace vantorelle

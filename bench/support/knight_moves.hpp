#pragma once
// Live games without an engine: events numbered in order, and moves of the
// knights out and back, legal for ever.
#include <cstdint>
#include <utility>

#include "events/event.hpp"

namespace vantorelle::bench {

inline LoggedEvent logged(std::uint64_t seq, Event event) {
    return LoggedEvent{.seq = seq, .t_ms = seq, .wall_ms = static_cast<std::int64_t>(seq), .event = std::move(event)};
}

struct Cycle {
    const char* uci;
    const char* san;
    const char* fen;
};
inline constexpr Cycle kCycle[4] = {
    {"g1f3", "Nf3", "rnbqkbnr/pppppppp/8/8/8/5N2/PPPPPPPP/RNBQKB1R b KQkq - 1 1"},
    {"g8f6", "Nf6", "rnbqkb1r/pppppppp/5n2/8/8/5N2/PPPPPPPP/RNBQKB1R w KQkq - 2 2"},
    {"f3g1", "Ng1", "rnbqkb1r/pppppppp/5n2/8/8/8/PPPPPPPP/RNBQKBNR b KQkq - 3 2"},
    {"f6g8", "Ng8", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 4 3"},
};

}  // namespace vantorelle::bench

#pragma once
// The records that cross the scheduler's border: games handed to the runner,
// results handed back, and byes granted.

#include <cstdint>
#include <optional>

#include "base/opening.hpp"

namespace vantorelle {

// Numbered from 0 in this order; a knockout encounter advances
// Regular -> Tiebreak1 -> Tiebreak2 -> Decider.
enum class KnockoutPhase : std::uint8_t { Tiebreak1, Tiebreak2, Decider, Regular };

// One game the runner is to play. Participants are engine-list indices.
struct PlannedGame {
    Opening opening;      // an independent copy; the empty opening without a suite
    std::uint64_t game = 0;   // 1 for the first game handed out, then +1
    std::uint64_t pair = 0;   // games planned as one pair of an encounter share it
    std::uint64_t white = 0;
    std::uint64_t black = 0;
    std::uint32_t round = 0;
    KnockoutPhase phase = KnockoutPhase::Regular;

    bool operator==(const PlannedGame&) const = default;
};

// One result handed back to the scheduler.
struct FinishedGame {
    // Set only for a game decided without play: the participant awarded the win.
    std::optional<std::uint64_t> unplayed_winner;
    std::uint64_t white = 0;
    std::uint64_t black = 0;
    double white_points = 0.0;  // 1, 0.5 or 0; Black's are 1 - white_points

    bool operator==(const FinishedGame&) const = default;
};

// One bye. `requested` marks a bye for a declared absence (arbiter desk only);
// a bye the pairing allocates has it false.
struct ByeRecord {
    std::uint64_t participant = 0;
    double points = 0.0;
    std::uint32_t round = 0;
    bool requested = false;

    bool operator==(const ByeRecord&) const = default;
};

}  // namespace vantorelle

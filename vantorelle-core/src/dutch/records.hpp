#pragma once
// The records of one FIDE Dutch Swiss round: what the scheduler and the
// arbiter's desk hand to a pairer, and what a pairer (the built-in solver or
// the outside program's driver) answers. Plain values; scores in half points.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/game_result.hpp"
#include "config/enums.hpp"  // Availability, InitialColor

namespace vantorelle {

// Kinds of bye with their TRF letters, in this fixed order.
enum class ByeKind : std::uint8_t {
    U,  // pairing-allocated bye, 2 half points
    H,  // half-point bye, 1
    F,  // full-point bye, 2
    Z,  // zero-point bye, 0
};

// "U", "H", "F", "Z".
std::string_view to_word(ByeKind k);
std::optional<ByeKind> bye_kind_from_word(std::string_view w);

enum class FloatDirection : std::uint8_t { Down, Up };

// "down", "up".
std::string_view to_word(FloatDirection d);

// What happened to one player in one round.
struct DutchHistoryEntry {
    // The opponent's id; absent for a bye.
    std::optional<std::string> opponent;
    std::uint32_t round = 0;
    // 0, 1 or 2.
    std::int32_t points_half = 0;
    // Only a game played at the board; false for forfeits, unplayed games and byes.
    bool played = false;
    // Absent for byes (and for engine games recorded as unplayed).
    std::optional<Color> color;
    // The record's `float`: up when the opponent had more points before the
    // round, down when fewer; the pairing-allocated bye records down.
    std::optional<FloatDirection> float_direction;
    // Absent for a game.
    std::optional<ByeKind> bye_kind;

    bool operator==(const DutchHistoryEntry&) const = default;
};

// One player (or engine) as the pairing sees it.
struct DutchPlayer {
    // Unique and non-empty within one input; pairings name players by it.
    std::string id;
    // Display name, written to the TRF file; not used for pairing.
    std::string name;
    // Tournament pairing number, unique, 1 for the highest seed.
    std::uint32_t tpn = 0;
    // Byes included.
    std::int32_t score_half = 0;
    // In recording order; the last entry is the most recent.
    std::vector<DutchHistoryEntry> history;
    // Had the pairing-allocated bye, a full-point bye or a forfeit win:
    // never chosen for the pairing-allocated bye again.
    bool had_bye = false;
    Availability availability = Availability::Active;

    bool operator==(const DutchPlayer&) const = default;
};

// One pairing request.
struct DutchRoundInput {
    // Every player of the tournament, unavailable ones included.
    std::vector<DutchPlayer> players;
    // The round to pair, from 1.
    std::uint32_t round = 1;
    // `round` == `rounds` is the last round.
    std::uint32_t rounds = 1;
    InitialColor initial_color = InitialColor::White;

    bool operator==(const DutchRoundInput&) const = default;
};

struct DutchPairing {
    // 1 for the first pairing, then consecutive.
    std::uint32_t board = 0;
    std::string white;
    std::string black;

    bool operator==(const DutchPairing&) const = default;
};

// The answer of a pairer.
struct DutchRoundResult {
    // "FIDE Dutch 2026-02" (built-in) or "FIDE Dutch 2026 via bbpPairings".
    std::string rules;
    // In board order.
    std::vector<DutchPairing> pairings;
    // The id of the player given the pairing-allocated bye.
    std::optional<std::string> bye;

    bool operator==(const DutchRoundResult&) const = default;
};

// Deep copies: a pairer gets its own player list inside the input.
std::vector<DutchPlayer> clone_dutch_players(const std::vector<DutchPlayer>& players);
std::vector<DutchHistoryEntry> clone_dutch_history(const std::vector<DutchHistoryEntry>& history);

}  // namespace vantorelle

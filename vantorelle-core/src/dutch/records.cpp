/*
 * Maps bye kinds and float directions to their fixed words, reads a bye kind back from its word,
 * and copies history and player lists by value.
 */
#include "dutch/records.hpp"

namespace vantorelle {

std::string_view to_word(ByeKind k) {
    switch (k) {
        case ByeKind::U: return "U";
        case ByeKind::H: return "H";
        case ByeKind::F: return "F";
        case ByeKind::Z: return "Z";
    }
    return "U";
}

std::optional<ByeKind> bye_kind_from_word(std::string_view w) {
    // Searches through to_word, so both directions share one table; the match is exact and
    // case-sensitive.
    for (auto k : {ByeKind::U, ByeKind::H, ByeKind::F, ByeKind::Z})
        if (to_word(k) == w) return k;
    return std::nullopt;
}

std::string_view to_word(FloatDirection d) { return d == FloatDirection::Down ? "down" : "up"; }

std::vector<DutchHistoryEntry> clone_dutch_history(const std::vector<DutchHistoryEntry>& history) {
    return history;
}

std::vector<DutchPlayer> clone_dutch_players(const std::vector<DutchPlayer>& players) { return players; }

}  // namespace vantorelle

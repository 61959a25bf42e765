/*
 * Converts colours, outcomes and end reasons to their record words and back. Both directions share
 * one table per enum, indexed by the enumerator's value, so a word that is written reads back as
 * the same value.
 */
#include "base/game_result.hpp"

namespace vantorelle {
namespace {

// The order must match Termination: FiftyMoveRule has the value 3 and takes the fourth word. A
// missing word at the end would still compile and leave an empty one.
constexpr std::array<std::string_view, kTerminationCount> kTerminationWords = {
    "checkmate",          "stalemate",          "repetition",        "fifty_move_rule",
    "seventy_five_move_rule", "fivefold_repetition", "insufficient_material", "draw_agreement",
    "draw_adjudication",  "resign_adjudication", "resignation",       "tb_adjudication",
    "max_moves",          "time_forfeit",       "time_forfeit_draw", "illegal_move",
    "protocol_violation", "engine_crash",       "engine_stall",      "operator_decision",
    "voided",             "unterminated",
};

constexpr std::array<std::string_view, 4> kOutcomeWords = {"white_wins", "black_wins", "draw", "unterminated"};

}  // namespace

std::string_view to_word(Color c) { return c == Color::White ? "white" : "black"; }
std::string_view to_word(GameOutcome o) { return kOutcomeWords[static_cast<std::size_t>(o)]; }
std::string_view to_word(Termination t) { return kTerminationWords[static_cast<std::size_t>(t)]; }

std::optional<Color> color_from_word(std::string_view w) {
    if (w == "white") return Color::White;
    if (w == "black") return Color::Black;
    return std::nullopt;
}

// Matches the exact spelling, including case; an unknown word gives nothing.
std::optional<GameOutcome> game_outcome_from_word(std::string_view w) {
    for (std::size_t i = 0; i < kOutcomeWords.size(); ++i) {
        if (kOutcomeWords[i] == w) return static_cast<GameOutcome>(i);
    }
    return std::nullopt;
}

std::optional<Termination> termination_from_word(std::string_view w) {
    for (std::size_t i = 0; i < kTerminationWords.size(); ++i) {
        if (kTerminationWords[i] == w) return static_cast<Termination>(i);
    }
    return std::nullopt;
}

// Built on the first call and shared afterwards. The casts rely on the enumerators running from 0
// without gaps.
const std::array<Termination, kTerminationCount>& all_terminations() {
    static const auto all = [] {
        std::array<Termination, kTerminationCount> a{};
        for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<Termination>(i);
        return a;
    }();
    return all;
}

}  // namespace vantorelle

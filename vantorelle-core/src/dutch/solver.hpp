#pragma once
// The built-in FIDE Dutch solver: checks a round's input, picks the
// pairing-allocated bye, finds the pairing of smallest `DutchQuality` for
// the whole round at once (a weighted matching for the record, then the key
// list settled player by player under an attempt budget), and orders the boards.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/error.hpp"
#include "dutch/records.hpp"
#include "dutch/rules.hpp"

namespace vantorelle {

inline constexpr std::string_view kDutchBuiltinRules = "FIDE Dutch 2026-02";
// Pairs tried by one search, and by the bye choice for each bye candidate.
inline constexpr std::int32_t kDutchAttemptBudget = 50000;

// A pair as the search makes it: the player on top, its opponent, and the
// colour the top player gets.
struct DutchPair {
    std::size_t top = 0;
    std::size_t opponent = 0;
    Color top_color = Color::White;

    bool operator==(const DutchPair&) const = default;
};

struct DutchBestPairing {
    std::vector<DutchPair> pairs;
    // Normalized.
    DutchQuality quality;
};

// The work a call did, counted apart from the budgets themselves.
struct DutchSearchStats {
    // Candidates the search weighed while settling each player's opponent.
    std::uint64_t search_attempts = 0;
    // Pairs tried by the bye choice, over all candidates, and the most for one candidate.
    std::uint64_t bye_attempts = 0;
    std::uint64_t most_bye_attempts = 0;
    // The search stopped at its budget with candidates left untried; the
    // rest of the pairing then keeps the best record but maybe not the best keys.
    bool budget_exhausted = false;
};

// Pairs one round. Fails with a configuration error for a bad input, a
// round without available players, without a legal bye or without any
// complete pairing. When the budget cuts the search short the pairing
// found so far is returned and a warning line goes to standard error.
Result<DutchRoundResult> pair_dutch_round(const DutchRoundInput& input, DutchSearchStats* stats = nullptr);

namespace dutch_detail {
// The same with another budget for the search, so tests reach the
// cut-short path with small fields.
Result<DutchRoundResult> pair_dutch_round_within(const DutchRoundInput& input, std::int32_t search_budget,
                                                 DutchSearchStats* stats);
}  // namespace dutch_detail

// Whether `players` splits completely into allowed pairs within `budget`.
bool is_pairable(const DutchRoundInput& input, const std::vector<std::size_t>& players, std::int32_t& budget,
                 DutchSearchStats* stats = nullptr);

// Sorts the score-difference lists largest first; the key list keeps its order.
void normalize_dutch_quality(DutchQuality& quality);

// Board order: less means the first pair plays on a higher board.
std::weak_ordering compare_boards(const DutchRoundInput& input, const DutchPair& first, const DutchPair& second);

}  // namespace vantorelle

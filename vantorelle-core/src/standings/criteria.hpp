#pragma once
// The value of each tie-break criterion, with the treatment of byes,
// forfeits and unplayed games that tie-breaks need.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "standings/standings.hpp"

namespace vantorelle {

// What every criterion reads. Every participant index in `games` and `byes`
// must be smaller than rows.size(); rows are in participant order.
struct TieBreakInputs {
    std::span<const StandingRow> rows;
    std::span<const ScoredGame> games;
    std::span<const ByeRecord> byes;
    std::uint32_t rounds = 0;  // the tournament file's `rounds`
    bool is_swiss = false;
};

// Both lists are indexed by participant: `keys` split tied groups, `values`
// are shown. They differ only for direct encounter.
struct CriterionScores {
    std::vector<double> keys;
    std::vector<double> values;
};

// Groups of tied participants, each a list of participant indices.
using TieGroups = std::vector<std::vector<std::size_t>>;

// One criterion over all participants. Only direct encounter reads `groups`;
// a participant in no group of two or more gets 0 for it.
CriterionScores evaluate_criterion(TieBreakCriterion criterion, const TieBreakInputs& in, const TieGroups& groups);

// P(i) with every unplayed game and every bye counted as a draw.
std::vector<double> adjusted_scores(const TieBreakInputs& in);

struct BuchholzSums {
    std::vector<double> buchholz;
    std::vector<double> cut1;
};
BuchholzSums buchholz_sums(const TieBreakInputs& in);

// The sum over rounds 1..R of the cumulative score after each round.
std::vector<double> progressive_scores(const TieBreakInputs& in);

}  // namespace vantorelle

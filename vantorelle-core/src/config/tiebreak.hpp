#pragma once
// How standings separate participants level on points: the `tie-breaks`
// table, the default profile of each format, and one tie-break value of a
// standings row.

#include <vector>


#include "config/enums.hpp"

namespace vantorelle {

struct TieBreakPolicy {
    TieBreakMode mode = TieBreakMode::Ordered;
    std::vector<TieBreakCriterion> criteria;  // applied in this order

    bool operator==(const TieBreakPolicy&) const = default;
};

// The profile standings use when the tournament file has no `tie-breaks`
// table. (An empty `tie-breaks` table is the default `TieBreakPolicy`, not this.)
inline TieBreakPolicy default_tie_breaks(FormatKind format) {
    using C = TieBreakCriterion;
    switch (format) {
        case FormatKind::Match:
        case FormatKind::Knockout:
            return {TieBreakMode::Shared, {}};
        case FormatKind::RoundRobin:
        case FormatKind::DoubleRoundRobin:
            return {TieBreakMode::Ordered,
                    {C::DirectEncounter, C::SonnebornBerger, C::Koya, C::Wins, C::BlackWins,
                     C::TournamentPairingNumber}};
        case FormatKind::Swiss:
            return {TieBreakMode::Ordered,
                    {C::DirectEncounter, C::BuchholzCut1, C::Buchholz, C::SonnebornBerger, C::Wins,
                     C::BlackWins, C::TournamentPairingNumber}};
        case FormatKind::Gauntlet:
        case FormatKind::Pyramid:
        case FormatKind::Scheduled:
            break;
    }
    return {TieBreakMode::Ordered,
            {C::DirectEncounter, C::SonnebornBerger, C::Wins, C::BlackWins, C::TournamentPairingNumber}};
}

// One tie-break entry of a standings row.
struct TieBreakValue {
    TieBreakCriterion criterion = TieBreakCriterion::DirectEncounter;
    double value = 0.0;

    bool operator==(const TieBreakValue&) const = default;
};

}  // namespace vantorelle

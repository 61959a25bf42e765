#include "standings/standings.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <numeric>

#include "standings/criteria.hpp"

namespace vantorelle {
namespace {

constexpr double kEps = 1e-9;

// A strict order on keys, larger first (or smaller first when `ascending`),
// with any NaN after every number so that the sort stays well defined.
bool key_before(double a, double b, bool ascending) {
    if (std::isnan(a) || std::isnan(b)) return !std::isnan(a) && std::isnan(b);
    return ascending ? a < b : a > b;
}

bool within_eps(double a, double b) { return std::abs(a - b) <= kEps; }

// Sorts `members` by exact key with the index breaking ties, then cuts the
// sorted list into runs whose keys lie within 1e-9 of the run's first key.
// Equal-within-1e-9 is not transitive, so it is never handed to the sort.
template <typename Emit>
void split_by_key(std::vector<std::size_t> members, const std::vector<double>& keys, bool ascending, Emit emit) {
    std::ranges::stable_sort(members, [&](std::size_t a, std::size_t b) {
        if (key_before(keys[a], keys[b], ascending)) return true;
        if (key_before(keys[b], keys[a], ascending)) return false;
        return a < b;
    });
    std::size_t start = 0;
    for (std::size_t k = 1; k <= members.size(); ++k) {
        if (k == members.size() || !within_eps(keys[members[k]], keys[members[start]])) {
            emit(std::vector<std::size_t>(members.begin() + static_cast<std::ptrdiff_t>(start),
                                          members.begin() + static_cast<std::ptrdiff_t>(k)));
            start = k;
        }
    }
}

TieGroups score_groups(std::span<const StandingRow> rows) {
    std::vector<std::size_t> all(rows.size());
    std::iota(all.begin(), all.end(), std::size_t{0});
    std::vector<double> points(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) points[i] = rows[i].points;
    TieGroups groups;
    // Score groups keep the exact-points order inside; only tie-break
    // splitting reorders members by index.
    split_by_key(std::move(all), points, false, [&](std::vector<std::size_t> g) { groups.push_back(std::move(g)); });
    return groups;
}

TieGroups split_groups(const TieGroups& groups, const std::vector<double>& keys, bool ascending) {
    TieGroups out;
    out.reserve(groups.size());
    for (const auto& group : groups) {
        if (group.size() < 2) {
            out.push_back(group);
            continue;
        }
        split_by_key(group, keys, ascending, [&](std::vector<std::size_t> g) {
            std::ranges::sort(g);
            out.push_back(std::move(g));
        });
    }
    return out;
}

// Callers build games and byes from the same participant list as the rows;
// an entry naming no row is a caller's bug, dropped rather than read out of
// bounds.
template <typename T, typename Valid>
std::span<const T> in_range(std::span<const T> items, std::vector<T>& storage, Valid valid) {
    if (std::ranges::all_of(items, valid)) return items;
    storage.clear();
    std::ranges::copy_if(items, std::back_inserter(storage), valid);
    return storage;
}

}  // namespace

std::vector<StandingRow> compute_standings(std::span<const StandingRow> rows, std::span<const ScoredGame> games,
                                           std::span<const ByeRecord> byes, const TieBreakPolicy& policy,
                                           std::uint32_t rounds, FormatKind format) {
    const std::size_t n = rows.size();
    TieGroups groups = score_groups(rows);

    const bool ordered = policy.mode == TieBreakMode::Ordered;
    std::vector<std::vector<double>> shown;
    if (ordered && !policy.criteria.empty()) {
        std::vector<ScoredGame> game_storage;
        std::vector<ByeRecord> bye_storage;
        const auto valid_games = in_range(games, game_storage, [n](const ScoredGame& g) {
            return g.white < n && g.black < n;
        });
        const auto valid_byes = in_range(byes, bye_storage, [n](const ByeRecord& b) { return b.participant < n; });
        const TieBreakInputs in{rows, valid_games, valid_byes, rounds, format == FormatKind::Swiss};
        shown.reserve(policy.criteria.size());
        for (TieBreakCriterion criterion : policy.criteria) {
            CriterionScores scores = evaluate_criterion(criterion, in, groups);
            groups = split_groups(groups, scores.keys, criterion == TieBreakCriterion::TournamentPairingNumber);
            shown.push_back(std::move(scores.values));
        }
    }

    std::vector<StandingRow> out;
    out.reserve(n);
    for (const auto& group : groups) {
        const auto rank = static_cast<std::uint32_t>(out.size() + 1);
        for (std::size_t i : group) {
            StandingRow row = rows[i];
            row.rank = rank;
            row.shared_rank = group.size() > 1;
            row.tie_breaks.clear();
            if (ordered) {
                row.tie_breaks.reserve(policy.criteria.size());
                for (std::size_t c = 0; c < policy.criteria.size(); ++c) {
                    row.tie_breaks.push_back(TieBreakValue{policy.criteria[c], shown[c][i]});
                }
            }
            out.push_back(std::move(row));
        }
    }
    return out;
}

}  // namespace vantorelle

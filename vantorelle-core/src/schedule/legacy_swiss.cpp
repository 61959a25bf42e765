// The score-based Swiss: standing order, a bye from the bottom, and a
// repeat-free pairing found by a bounded backtracking search.

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <utility>

#include <fmt/format.h>

#include "schedule/scheduler.hpp"

namespace vantorelle {

// Pairs the first in order with the nearest opponent not yet met, then solves the remainder by
// recursion and backtracks if that fails. With order 3, 1, 4, 2 and 3-1 and 1-2 already played,
// 3-4 strands 1 and 2, so the result is 3-2 and 1-4. An empty optional means either that no
// pairing exists or that the budget ran out.
std::optional<std::vector<std::pair<std::uint64_t, std::uint64_t>>> pair_legacy_swiss(
    const std::vector<std::uint64_t>& order, const PlayedPairs& played, std::uint32_t& budget) {
    using Pairs = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
    // An empty order is a finished pairing, not a failure; this ends the recursion. It also keeps
    // the size - 2 below from wrapping.
    if (order.size() < 2) return Pairs{};
    const std::uint64_t top = order[0];
    std::vector<std::uint64_t> rest;
    rest.reserve(order.size() - 2);
    for (std::size_t k = 1; k < order.size(); ++k) {
        if (budget == 0) return std::nullopt;
        // The budget is shared by reference through the whole recursion, and each opponent
        // considered costs one, including those skipped as already met.
        --budget;
        const std::uint64_t c = order[k];
        if (played.contains(std::minmax(top, c))) continue;
        rest.clear();
        for (std::size_t j = 1; j < order.size(); ++j) {
            if (j != k) rest.push_back(order[j]);
        }
        if (auto pairs = pair_legacy_swiss(rest, played, budget)) {
            Pairs out;
            out.reserve(order.size() / 2);
            out.emplace_back(top, c);
            out.insert(out.end(), pairs->begin(), pairs->end());
            return out;
        }
    }
    return std::nullopt;
}

Result<std::optional<std::vector<PlannedGame>>> Scheduler::next_legacy_swiss() {
    if (swiss_round_ >= rounds_) {
        exhausted_ = true;
        return std::nullopt;
    }
    ++swiss_round_;

    std::vector<std::uint64_t> order(participant_count_);
    std::iota(order.begin(), order.end(), std::uint64_t{0});
    // Stable, so equal scores (and scores that do not compare) keep index order.
    std::stable_sort(order.begin(), order.end(),
                     [this](std::uint64_t a, std::uint64_t b) { return scores_[a] > scores_[b]; });

    std::optional<std::vector<std::pair<std::uint64_t, std::uint64_t>>> pairs;
    if (participant_count_ % 2 == 1) {
        // Walks up from the lowest standing. The test decrements k before use, so the unsigned
        // index reaches 0 without wrapping.
        for (std::size_t k = order.size(); k-- > 0;) {
            const std::uint64_t candidate = order[k];
            if (bye_ineligible_[candidate]) continue;
            std::vector<std::uint64_t> rest = order;
            rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(k));
            // Each bye candidate gets a full budget, so a costly search for one does not starve
            // the next. Running out counts as a failed candidate.
            std::uint32_t budget = kLegacySwissBudget;
            pairs = pair_legacy_swiss(rest, played_pairs_, budget);
            if (!pairs) continue;
            // The same search with a fresh budget would find the same pairing.
            order = std::move(rest);
            // Recorded only once the others can be paired, so a candidate who was passed over
            // keeps both score and eligibility. A sole participant gets the bye and an empty
            // batch.
            bye_ineligible_[candidate] = true;
            scores_[candidate] += swiss_bye_;
            byes_.push_back(ByeRecord{candidate, swiss_bye_, swiss_round_, false});
            break;
        }
        if (!pairs) {
            return fail(CoreError::config(fmt::format(
                "Swiss round {} has no eligible repeat-free bye assignment; reduce `rounds` or inspect the pairing "
                "history",
                swiss_round_)));
        }
    } else {
        std::uint32_t budget = kLegacySwissBudget;
        pairs = pair_legacy_swiss(order, played_pairs_, budget);
        if (!pairs) {
            return fail(CoreError::config(
                fmt::format("Swiss round {} cannot be paired without a repeat; reduce `rounds`", swiss_round_)));
        }
    }

    std::vector<PlannedGame> games;
    for (const auto& [a, b] : *pairs) {
        played_pairs_.insert(std::minmax(a, b));
        // The one with the lower colour balance is passed first, and on equal balances the higher
        // standing is. Balances of 1 and 0 therefore put b first.
        const bool a_first = color_balance_[a] <= color_balance_[b];
        if (auto planned = plan_encounter(swiss_round_, a_first ? a : b, a_first ? b : a, games); !planned)
            return fail(std::move(planned.error()));
    }
    return std::optional<std::vector<PlannedGame>>(std::move(games));
}

}  // namespace vantorelle

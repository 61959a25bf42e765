#pragma once
// Scores any complete answer for a round (the built-in solver's or the
// outside program's) by the built-in solver's own order. Shared by the tests
// and the benchmark.

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "dutch/rules.hpp"
#include "dutch/solver.hpp"

namespace vantorelle::dutch_test {

inline std::size_t position_of(const DutchRoundInput& input, const std::string& id) {
    for (std::size_t i = 0; i < input.players.size(); ++i)
        if (input.players[i].id == id) return i;
    return input.players.size();
}

inline bool ranks_higher(const DutchRoundInput& input, std::size_t a, std::size_t b) {
    const auto& pa = input.players[a];
    const auto& pb = input.players[b];
    return pa.score_half != pb.score_half ? pa.score_half > pb.score_half : pa.tpn < pb.tpn;
}

// The normalized record of a complete pairing with the colours it gives, its
// pairs taken in the order the search makes them; nothing when a pair may
// not meet or a colour breaks an absolute rule.
inline std::optional<DutchQuality> quality_of(const DutchRoundInput& input, const DutchRoundResult& result) {
    struct Pair {
        std::size_t top, other;
        Color top_color;
    };
    std::vector<Pair> pairs;
    std::vector<std::size_t> remaining;
    for (const auto& p : result.pairings) {
        const auto w = position_of(input, p.white);
        const auto b = position_of(input, p.black);
        pairs.push_back(ranks_higher(input, w, b) ? Pair{w, b, Color::White} : Pair{b, w, Color::Black});
        remaining.push_back(w);
        remaining.push_back(b);
    }
    const auto by_rank = [&](std::size_t a, std::size_t b) { return ranks_higher(input, a, b); };
    std::sort(remaining.begin(), remaining.end(), by_rank);
    std::sort(pairs.begin(), pairs.end(), [&](const Pair& x, const Pair& y) { return by_rank(x.top, y.top); });

    DutchQuality q;
    for (const auto& p : pairs) {
        if (!dutch_compatible(input, p.top, p.other)) return std::nullopt;
        const auto one = dutch_allocation_quality(input, p.top, p.other, p.top_color);
        if (!one) return std::nullopt;
        q.score_diffs.insert(q.score_diffs.end(), one->score_diffs.begin(), one->score_diffs.end());
        q.topscorer_color_diff += one->topscorer_color_diff;
        q.topscorer_same_color_thrice += one->topscorer_same_color_thrice;
        q.color_preferences_missed += one->color_preferences_missed;
        q.strong_preferences_missed += one->strong_preferences_missed;
        q.same_downfloat_previous += one->same_downfloat_previous;
        q.same_upfloat_previous += one->same_upfloat_previous;
        q.same_downfloat_two_before += one->same_downfloat_two_before;
        q.same_upfloat_two_before += one->same_upfloat_two_before;
        const auto append = [](std::vector<std::int32_t>& to, const std::vector<std::int32_t>& from) {
            to.insert(to.end(), from.begin(), from.end());
        };
        append(q.downfloat_previous_diffs, one->downfloat_previous_diffs);
        append(q.upfloat_previous_diffs, one->upfloat_previous_diffs);
        append(q.downfloat_two_before_diffs, one->downfloat_two_before_diffs);
        append(q.upfloat_two_before_diffs, one->upfloat_two_before_diffs);
        const auto key = dutch_transposition_key(input, remaining, p.top, p.other);
        q.transposition_keys.push_back(key.g);
        q.transposition_keys.push_back(key.tpn);
        std::erase_if(remaining, [&](std::size_t x) { return x == p.top || x == p.other; });
    }
    normalize_dutch_quality(q);
    return q;
}

// Where a player stands among the bye candidates: lowest score, then fewest
// unplayed entries, then highest pairing number.
inline std::size_t bye_rank(const DutchRoundInput& input, const std::string& id) {
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < input.players.size(); ++i)
        if (input.players[i].availability == Availability::Active && !input.players[i].had_bye) order.push_back(i);
    const auto unplayed = [&](std::size_t i) {
        return std::count_if(input.players[i].history.begin(), input.players[i].history.end(),
                             [](const DutchHistoryEntry& e) { return !e.played; });
    };
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const auto& pa = input.players[a];
        const auto& pb = input.players[b];
        if (pa.score_half != pb.score_half) return pa.score_half < pb.score_half;
        if (unplayed(a) != unplayed(b)) return unplayed(a) < unplayed(b);
        return pa.tpn > pb.tpn;
    });
    for (std::size_t r = 0; r < order.size(); ++r)
        if (input.players[order[r]].id == id) return r;
    return order.size();
}

enum class Verdict { Better, Equal, Worse };

// Our answer against theirs: a different bye must come first in our bye
// order; with the same bye the records decide, and an answer that breaks
// one of our absolute rules loses.
inline Verdict judge(const DutchRoundInput& input, const DutchRoundResult& ours, const DutchRoundResult& theirs) {
    if (ours.bye != theirs.bye) {
        if (!ours.bye || !theirs.bye) return Verdict::Worse;
        return bye_rank(input, *ours.bye) < bye_rank(input, *theirs.bye) ? Verdict::Better : Verdict::Worse;
    }
    const auto mine = quality_of(input, ours);
    const auto other = quality_of(input, theirs);
    if (!mine) return other ? Verdict::Worse : Verdict::Equal;
    if (!other || *mine < *other) return Verdict::Better;
    return *mine == *other ? Verdict::Equal : Verdict::Worse;
}

}  // namespace vantorelle::dutch_test

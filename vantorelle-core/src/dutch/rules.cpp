/*
 * Prices the two colour allocations of a pair from a few facts about each player. A history
 * becomes its played colours, a preference and the last two floats; allocation_cost turns two such
 * records and a colour into a PairCost or a refusal, and allocate takes the cheaper colour, with
 * fixed tie-breaks when both cost the same. The functions that take a whole round input build
 * these facts on each call and widen the cost to a DutchQuality. The transposition keys stand
 * apart: they rank candidates by their place in the top player's score group.
 */
#include "dutch/rules.hpp"

#include <algorithm>
#include <utility>

#include "dutch/pair_facts.hpp"

namespace vantorelle {

namespace {

// Subtracts in 64 bits, because two 32-bit scores can differ by more than an int32_t holds, and
// caps the result at INT32_MAX.
std::int32_t abs_diff(std::int32_t a, std::int32_t b) {
    const auto d = static_cast<std::int64_t>(a) - static_cast<std::int64_t>(b);
    return static_cast<std::int32_t>(std::min<std::int64_t>(d < 0 ? -d : d, INT32_MAX));
}

// Expects the colours most recent first. White, Black, White gives d = 1 and so a strong
// preference for Black; an empty list gives the default, with no strength and no colour.
ColorPreference preference_from(const std::vector<Color>& colors) {
    if (colors.empty()) return {};
    std::int32_t d = 0;
    for (auto c : colors) d += c == Color::White ? 1 : -1;
    const bool repeated = colors.size() >= 2 && colors[0] == colors[1];

    ColorPreference p;
    p.difference = d;
    if (d <= -2) {
        p.strength = PreferenceStrength::Absolute;
        p.color = Color::White;
    } else if (repeated) {
        p.strength = PreferenceStrength::Absolute;
        p.color = opposite(colors[0]);
    } else if (d >= 2) {
        p.strength = PreferenceStrength::Absolute;
        p.color = Color::Black;
    } else if (d == 1) {
        p.strength = PreferenceStrength::Strong;
        p.color = Color::Black;
    } else if (d == -1) {
        p.strength = PreferenceStrength::Strong;
        p.color = Color::White;
    } else {
        // As many Whites as Blacks: the player is due the other colour than in the latest game.
        // The list is not empty here, so colors[0] exists.
        p.strength = PreferenceStrength::Mild;
        p.color = opposite(colors[0]);
    }
    return p;
}

}  // namespace

namespace dutch_detail {

PlayerFacts facts_of(const DutchRoundInput& input, std::size_t player) {
    const auto& p = input.players[player];
    PlayerFacts f;
    f.colors = played_colors(p.history);
    f.preference = preference_from(f.colors);
    // Floats come from the last two history entries whatever they are, byes included, while the
    // colours above skip unplayed entries. The two sequences therefore need not cover the same
    // rounds.
    if (!p.history.empty()) f.last_float = p.history.back().float_direction;
    if (p.history.size() >= 2) f.second_last_float = p.history[p.history.size() - 2].float_direction;
    f.score_half = p.score_half;
    f.tpn = p.tpn;
    f.topscorer = is_dutch_topscorer(input, player);
    return f;
}

// Two absolute wishes for one colour cannot both be met, so such a pair passes only around a
// top-scorer. Clashes of weaker preferences are legal and show up in the cost instead.
bool colours_compatible(const PlayerFacts& a, const PlayerFacts& b) {
    const auto& qa = a.preference;
    const auto& qb = b.preference;
    if (qa.strength == PreferenceStrength::Absolute && qb.strength == PreferenceStrength::Absolute &&
        qa.color == qb.color)
        return a.topscorer || b.topscorer;
    return true;
}

DutchQuality to_quality(const PairCost& cost) {
    DutchQuality q;
    q.score_diffs.push_back(cost.score_diff);
    q.topscorer_color_diff = cost.counters[kTopscorerColorDiff];
    q.topscorer_same_color_thrice = cost.counters[kTopscorerSameColorThrice];
    q.color_preferences_missed = cost.counters[kColorPreferencesMissed];
    q.strong_preferences_missed = cost.counters[kStrongPreferencesMissed];
    q.same_downfloat_previous = cost.counters[kSameDownfloatPrevious];
    q.same_upfloat_previous = cost.counters[kSameUpfloatPrevious];
    q.same_downfloat_two_before = cost.counters[kSameDownfloatTwoBefore];
    q.same_upfloat_two_before = cost.counters[kSameUpfloatTwoBefore];
    // Must stay in the index order that allocation_cost writes: 0 down and 1 up for the previous
    // round, 2 down and 3 up for the round before it.
    std::vector<std::int32_t>* lists[] = {&q.downfloat_previous_diffs, &q.upfloat_previous_diffs,
                                          &q.downfloat_two_before_diffs, &q.upfloat_two_before_diffs};
    for (std::size_t i = 0; i < 4; ++i)
        if (cost.float_diffs[i]) lists[i]->push_back(*cost.float_diffs[i]);
    return q;
}

std::optional<PairCost> allocation_cost(const PlayerFacts& a, const PlayerFacts& b, Color color_of_a) {
    PairCost q;
    q.score_diff = abs_diff(a.score_half, b.score_half);
    // Top-scorers exist only in the last round.
    const bool topscorer_pair = a.topscorer || b.topscorer;

    struct Side {
        const PlayerFacts& p;
        const PlayerFacts& o;
        Color g;
    };
    // Each pass judges player p with colour g against opponent o. The counters add up over both
    // passes, so one pair can raise a counter to 2.
    for (const Side s : {Side{a, b, color_of_a}, Side{b, a, opposite(color_of_a)}}) {
        const auto& pref = s.p.preference;
        if (pref.color && *pref.color != s.g) {
            ++q.counters[kColorPreferencesMissed];
            // A strong or absolute miss counts in both counters: one mild and one strong miss in a
            // pair give 2 preferences missed and 1 strong one.
            if (pref.strength == PreferenceStrength::Strong || pref.strength == PreferenceStrength::Absolute)
                ++q.counters[kStrongPreferencesMissed];
        }

        // The colour difference after this game. From 1, another White gives 2 and is allowed;
        // from 2 it gives 3 and is too far.
        const std::int64_t n = static_cast<std::int64_t>(pref.difference) + (s.g == Color::White ? 1 : -1);
        const bool thrice = s.p.colors.size() >= 2 && s.p.colors[0] == s.g && s.p.colors[1] == s.g;
        const bool too_far = n > 2 || n < -2;
        if (too_far || thrice) {
            // A top-scorer on either side lifts the ban for both players; the breach is then
            // counted as a cost instead of refusing the allocation.
            if (!topscorer_pair) return std::nullopt;
            if (too_far) ++q.counters[kTopscorerColorDiff];
            if (thrice) ++q.counters[kTopscorerSameColorThrice];
        }

        // Equal scores mean nobody floats, so the repeat checks below do not apply.
        if (s.p.score_half == s.o.score_half) continue;
        const auto dir = s.p.score_half < s.o.score_half ? FloatDirection::Up : FloatDirection::Down;
        const bool down = dir == FloatDirection::Down;
        // An absent float equals neither direction, so a player without that history entry adds
        // nothing here.
        if (s.p.last_float == dir) {
            ++q.counters[down ? kSameDownfloatPrevious : kSameUpfloatPrevious];
            q.float_diffs[down ? 0 : 1] = q.score_diff;
        }
        if (s.p.second_last_float == dir) {
            ++q.counters[down ? kSameDownfloatTwoBefore : kSameUpfloatTwoBefore];
            q.float_diffs[down ? 2 : 3] = q.score_diff;
        }
    }
    return q;
}

// The returned colour is a's. When just one allocation is legal it wins at any cost; otherwise the
// smaller PairCost decides before the tie-breaks are reached.
std::optional<PairAllocation> allocate(const PlayerFacts& a, const PlayerFacts& b, InitialColor initial_color) {
    const auto qw = allocation_cost(a, b, Color::White);
    const auto qb = allocation_cost(a, b, Color::Black);
    if (!qw && !qb) return std::nullopt;
    if (!qb) return PairAllocation{Color::White, *qw};
    if (!qw) return PairAllocation{Color::Black, *qb};
    if (const auto order = *qw <=> *qb; order != 0)
        return order < 0 ? PairAllocation{Color::White, *qw} : PairAllocation{Color::Black, *qb};

    // A tie: the most recent game in which the two had different colours
    // decides, each taking the other colour from that game.
    const auto common = std::min(a.colors.size(), b.colors.size());
    // Index i compares the i-th latest played game of each, which may be from different rounds.
    // With a at White, Black and b at White, White, the second entries differ and a, who had Black
    // there, gets White.
    for (std::size_t i = 0; i < common; ++i)
        if (a.colors[i] != b.colors[i]) return PairAllocation{opposite(a.colors[i]), *qw};

    // Then only the higher-ranked player's pairing-number parity, never its
    // own preference.
    const auto first = initial_color == InitialColor::White ? Color::White : Color::Black;
    const bool a_higher = a.score_half != b.score_half ? a.score_half > b.score_half : a.tpn < b.tpn;
    const auto higher_tpn = a_higher ? a.tpn : b.tpn;
    // With White as the initial colour, a higher-ranked player numbered 3 gets White and one
    // numbered 4 gets Black.
    const Color higher_color = higher_tpn % 2 == 1 ? first : opposite(first);
    // Both costs are equal at this point, so the White cost also holds when a gets Black.
    return PairAllocation{a_higher ? higher_color : opposite(higher_color), *qw};
}

}  // namespace dutch_detail

// Walking from the back relies on the history being in recording order. An entry needs both a
// played game and a colour to count.
std::vector<Color> played_colors(const std::vector<DutchHistoryEntry>& history) {
    std::vector<Color> out;
    for (auto it = history.rbegin(); it != history.rend(); ++it)
        if (it->played && it->color) out.push_back(*it->color);
    return out;
}

ColorPreference dutch_colour_preference(const std::vector<DutchHistoryEntry>& history) {
    return preference_from(played_colors(history));
}

bool is_dutch_topscorer(const DutchRoundInput& input, std::size_t player) {
    if (input.round != input.rounds) return false;
    // Scores are in half points, so before round 9 of 9 the eight earlier rounds offer 16 and half
    // of that is 8: a score of 9 qualifies, 8 does not.
    return static_cast<std::int64_t>(input.players[player].score_half) > static_cast<std::int64_t>(input.round) - 1;
}

// Meetings are read from a's side alone, so swapping a and b gives the same answer only if both
// histories record the game.
bool dutch_compatible(const DutchRoundInput& input, std::size_t a, std::size_t b) {
    const auto& other = input.players[b].id;
    // Only a's history, and only games played at the board.
    for (const auto& e : input.players[a].history)
        if (e.played && e.opponent && *e.opponent == other) return false;
    return dutch_detail::colours_compatible(dutch_detail::facts_of(input, a), dutch_detail::facts_of(input, b));
}

std::optional<DutchQuality> dutch_allocation_quality(const DutchRoundInput& input, std::size_t a, std::size_t b,
                                                     Color color_of_a) {
    const auto cost = dutch_detail::allocation_cost(dutch_detail::facts_of(input, a),
                                                    dutch_detail::facts_of(input, b), color_of_a);
    if (!cost) return std::nullopt;
    return dutch_detail::to_quality(*cost);
}

std::optional<DutchAllocation> allocate_dutch_colours(const DutchRoundInput& input, std::size_t a, std::size_t b) {
    const auto alloc =
        dutch_detail::allocate(dutch_detail::facts_of(input, a), dutch_detail::facts_of(input, b), input.initial_color);
    if (!alloc) return std::nullopt;
    return DutchAllocation{alloc->color, dutch_detail::to_quality(alloc->cost)};
}

// Returns one key per candidate, in the order of `candidates`. A smaller g is a better fit, and
// the pairing number breaks ties.
std::vector<DutchTranspositionKey> dutch_transposition_keys(const DutchRoundInput& input,
                                                            const std::vector<std::size_t>& remaining, std::size_t top,
                                                            const std::vector<std::size_t>& candidates) {
    // The group sorted by pairing number; pairing numbers are unique, so a
    // player is found in it by its number.
    const auto score = input.players[top].score_half;
    std::vector<std::pair<std::uint32_t, std::size_t>> group;
    for (auto p : remaining)
        if (input.players[p].score_half == score) group.emplace_back(input.players[p].tpn, p);
    std::stable_sort(group.begin(), group.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    const auto position = [&](std::size_t player) -> std::optional<std::size_t> {
        const auto tpn = input.players[player].tpn;
        auto it = std::lower_bound(group.begin(), group.end(), tpn,
                                   [](const auto& e, std::uint32_t t) { return e.first < t; });
        // Equal numbers would sit next to each other after the sort, so the walk checks the player
        // itself and not just its number.
        for (; it != group.end() && it->first == tpn; ++it)
            if (it->second == player) return static_cast<std::size_t>(it - group.begin());
        return std::nullopt;
    };

    const auto d = group.size();
    const auto h = d / 2;
    const auto p = position(top);
    std::vector<DutchTranspositionKey> keys;
    keys.reserve(candidates.size());
    for (auto c : candidates) {
        std::uint32_t g = 0;
        // A top player in the lower half, or a candidate from another score group, leaves g at 0,
        // and the pairing number alone orders the candidates.
        if (p && *p < h) {
            if (const auto i = position(c)) {
                // The ideal opponent holds the same place in the lower half. In a group of 6 with
                // top at 0 the target is 3: positions 3, 4, 5 get g = 0, 1, 2.
                const auto target = *p + h;
                auto dist = *i > target ? *i - target : target - *i;
                // Upper-half candidates come after the whole lower half, whose distances stay
                // below d. In that group of 6, position 2 gets 1 + 6 = 7 and position 1 gets 8.
                if (*i < h) dist += d;
                g = static_cast<std::uint32_t>(dist);
            }
        }
        keys.push_back({g, input.players[c].tpn});
    }
    return keys;
}

DutchTranspositionKey dutch_transposition_key(const DutchRoundInput& input, const std::vector<std::size_t>& remaining,
                                              std::size_t top, std::size_t candidate) {
    return dutch_transposition_keys(input, remaining, top, {candidate}).front();
}

}  // namespace vantorelle

#pragma once
// Internal to the solver: what the pair rules read of one player, worked out
// once per round instead of once per tried pair.

#include <array>
#include <compare>
#include <optional>
#include <vector>

#include "dutch/rules.hpp"

namespace vantorelle::dutch_detail {

struct PlayerFacts {
    ColorPreference preference;
    // Colours of the played games, most recent first.
    std::vector<Color> colors;
    std::optional<FloatDirection> last_float;
    std::optional<FloatDirection> second_last_float;
    std::int32_t score_half = 0;
    std::uint32_t tpn = 0;
    bool topscorer = false;
};

PlayerFacts facts_of(const DutchRoundInput& input, std::size_t player);

// The colour rule of compatibility; the meeting rule is the caller's.
bool colours_compatible(const PlayerFacts& a, const PlayerFacts& b);

// The `DutchQuality` of one pair without its lists: a pair has one score
// difference and at most one element in each float list (one player floats
// down, the other up). Ordered exactly as the record it stands for.
struct PairCost {
    std::int32_t score_diff = 0;
    // topscorer_color_diff ... same_upfloat_two_before, in record order.
    std::array<std::uint32_t, 8> counters{};
    // downfloat_previous_diffs ... upfloat_two_before_diffs, in record order.
    std::array<std::optional<std::int32_t>, 4> float_diffs{};

    // Field by field in this order; an absent float difference (an empty
    // list) comes before any present one.
    auto operator<=>(const PairCost&) const = default;
};

enum Counter : std::size_t {
    kTopscorerColorDiff,
    kTopscorerSameColorThrice,
    kColorPreferencesMissed,
    kStrongPreferencesMissed,
    kSameDownfloatPrevious,
    kSameUpfloatPrevious,
    kSameDownfloatTwoBefore,
    kSameUpfloatTwoBefore,
};

DutchQuality to_quality(const PairCost& cost);

std::optional<PairCost> allocation_cost(const PlayerFacts& a, const PlayerFacts& b, Color color_of_a);

struct PairAllocation {
    Color color;
    PairCost cost;
};

std::optional<PairAllocation> allocate(const PlayerFacts& a, const PlayerFacts& b, InitialColor initial_color);

}  // namespace vantorelle::dutch_detail

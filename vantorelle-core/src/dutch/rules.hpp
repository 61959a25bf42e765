#pragma once
// The pair rules of the built-in FIDE Dutch solver: colour preferences,
// whether two players may meet, what each colour allocation of a pair costs,
// which allocation the pair gets, and the order of candidates inside the top
// player's score group. Players are positions in the input's `players`.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/game_result.hpp"
#include "dutch/records.hpp"

namespace vantorelle {

enum class PreferenceStrength : std::uint8_t { None, Mild, Strong, Absolute };

struct ColorPreference {
    // Played games with White minus those with Black.
    std::int32_t difference = 0;
    PreferenceStrength strength = PreferenceStrength::None;
    // Absent exactly when `strength` is none.
    std::optional<Color> color;

    bool operator==(const ColorPreference&) const = default;
};

// The cost of a pairing, complete or partial; smaller is better. Members are
// declared in comparison order, so the defaulted ordering is the rule:
// counters as numbers, lists element by element with a proper prefix smaller.
struct DutchQuality {
    std::vector<std::int32_t> score_diffs;
    std::uint32_t topscorer_color_diff = 0;
    std::uint32_t topscorer_same_color_thrice = 0;
    std::uint32_t color_preferences_missed = 0;
    std::uint32_t strong_preferences_missed = 0;
    std::uint32_t same_downfloat_previous = 0;
    std::uint32_t same_upfloat_previous = 0;
    std::uint32_t same_downfloat_two_before = 0;
    std::uint32_t same_upfloat_two_before = 0;
    std::vector<std::int32_t> downfloat_previous_diffs;
    std::vector<std::int32_t> upfloat_previous_diffs;
    std::vector<std::int32_t> downfloat_two_before_diffs;
    std::vector<std::int32_t> upfloat_two_before_diffs;
    // (g, tpn) of each pair in the order the pairs were made, flattened.
    std::vector<std::uint32_t> transposition_keys;

    bool operator==(const DutchQuality&) const = default;
    std::strong_ordering operator<=>(const DutchQuality&) const = default;
};

struct DutchAllocation {
    // The colour of the first player; the second gets the other one.
    Color color;
    DutchQuality quality;

    bool operator==(const DutchAllocation&) const = default;
};

struct DutchTranspositionKey {
    std::uint32_t g = 0;
    std::uint32_t tpn = 0;

    bool operator==(const DutchTranspositionKey&) const = default;
    std::strong_ordering operator<=>(const DutchTranspositionKey&) const = default;
};

// Colours of the played games, most recent first.
std::vector<Color> played_colors(const std::vector<DutchHistoryEntry>& history);

ColorPreference dutch_colour_preference(const std::vector<DutchHistoryEntry>& history);

// Only in the last round: more than half of the points of the rounds played.
bool is_dutch_topscorer(const DutchRoundInput& input, std::size_t player);

// The absolute criteria: no second played meeting, no two absolute
// preferences for the same colour (except around a top-scorer in the last round).
bool dutch_compatible(const DutchRoundInput& input, std::size_t a, std::size_t b);

// The cost of giving `a` the colour `color_of_a` and `b` the other one, or
// nothing when an absolute colour rule forbids it.
std::optional<DutchQuality> dutch_allocation_quality(const DutchRoundInput& input, std::size_t a, std::size_t b,
                                                     Color color_of_a);

// The colours the pair gets, or nothing when neither allocation is allowed.
std::optional<DutchAllocation> allocate_dutch_colours(const DutchRoundInput& input, std::size_t a, std::size_t b);

// The key of `candidate` inside the score group of `top`, taken from the
// players still to pair (`remaining`, `top` included).
DutchTranspositionKey dutch_transposition_key(const DutchRoundInput& input, const std::vector<std::size_t>& remaining,
                                              std::size_t top, std::size_t candidate);
// The same for several candidates, building the score group once.
std::vector<DutchTranspositionKey> dutch_transposition_keys(const DutchRoundInput& input,
                                                            const std::vector<std::size_t>& remaining, std::size_t top,
                                                            const std::vector<std::size_t>& candidates);

}  // namespace vantorelle

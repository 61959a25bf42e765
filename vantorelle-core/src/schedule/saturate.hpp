#pragma once
// Internal to the scheduler: half-point scores stop at the ends of their
// range instead of wrapping around.

#include <algorithm>
#include <cstdint>
#include <limits>

namespace vantorelle::schedule_detail {

constexpr std::int32_t saturate_i32(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

}  // namespace vantorelle::schedule_detail

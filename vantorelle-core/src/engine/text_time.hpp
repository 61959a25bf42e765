#pragma once
// Number reading and millisecond arithmetic shared by the protocol drivers.

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <system_error>

namespace vantorelle::engine_detail {

// Decimal with an optional leading "+" (and "-" for signed types); nothing
// for anything else or a value out of range.
template <typename T>
std::optional<T> parse_number(std::string_view text) {
    const bool plus = text.starts_with('+');
    if (plus) text.remove_prefix(1);
    if (text.empty() || text.front() == '+') return std::nullopt;
    if (text.front() == '-' && (plus || !std::numeric_limits<T>::is_signed)) return std::nullopt;
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Milliseconds capped far beyond any game, so clock arithmetic stays in range.
inline std::chrono::milliseconds capped_ms(std::uint64_t n) {
    constexpr std::uint64_t kFar = 10ULL * 365 * 24 * 3600 * 1000;
    return std::chrono::milliseconds(static_cast<std::int64_t>(std::min(n, kFar)));
}

// Deadlines far beyond any game saturate instead of overflowing the clock.
inline std::chrono::steady_clock::time_point after_ms(std::chrono::steady_clock::time_point base, std::uint64_t n) {
    return base + capped_ms(n);
}

inline std::chrono::steady_clock::duration ms(std::uint64_t n) { return capped_ms(n); }

}  // namespace vantorelle::engine_detail

// The `tc` grammar of an engine entry: "inf", or sessions "N/base+inc"
// separated by ':'. Numbers follow our own syntax, not the C library's, so
// that the accepted texts do not depend on the locale or the library.

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "clock/time_control.hpp"

namespace vantorelle {

namespace {

// Byte length of the Unicode white-space character that starts `s`, or 0.
std::size_t leading_space_len(std::string_view s) {
    if (s.empty()) return 0;
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char c = b(0);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    if (s.size() >= 2 && c == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;  // U+0085, U+00A0
    if (s.size() >= 3) {
        const unsigned char c1 = b(1), c2 = b(2);
        if (c == 0xE1 && c1 == 0x9A && c2 == 0x80) return 3;  // U+1680
        if (c == 0xE2 && c1 == 0x80 && ((c2 >= 0x80 && c2 <= 0x8A) || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF))
            return 3;  // U+2000..U+200A, U+2028, U+2029, U+202F
        if (c == 0xE2 && c1 == 0x81 && c2 == 0x9F) return 3;  // U+205F
        if (c == 0xE3 && c1 == 0x80 && c2 == 0x80) return 3;  // U+3000
    }
    return 0;
}

// Byte length of the Unicode white-space character that ends `s`, or 0.
std::size_t trailing_space_len(std::string_view s) {
    for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n) {
        if (leading_space_len(s.substr(s.size() - n)) == n) return n;
    }
    return 0;
}

std::string_view trim_unicode(std::string_view s) {
    while (std::size_t n = leading_space_len(s)) s.remove_prefix(n);
    while (std::size_t n = trailing_space_len(s)) s.remove_suffix(n);
    return s;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// "+40", "40", "007": an unsigned 32-bit decimal with an optional single '+'.
std::optional<std::uint32_t> parse_move_count(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : s) {
        if (!is_digit(c)) return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

// A decimal number: [sign] (digits [. digits] | . digits) [e [sign] digits],
// or inf, infinity, nan in any case. Gives nothing when the syntax is wrong.
std::optional<double> parse_decimal(std::string_view s) {
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (equals_ignoring_ascii_case(s, "inf") || equals_ignoring_ascii_case(s, "infinity")) {
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    }
    if (equals_ignoring_ascii_case(s, "nan")) return std::numeric_limits<double>::quiet_NaN();

    // Check the syntax and, in case the value is out of the double range,
    // find the power of ten of its first significant digit.
    std::size_t i = 0;
    std::size_t int_digits = 0, frac_digits = 0;
    std::int64_t order = 0;  // of the first significant digit, before the exponent
    bool significant = false;
    while (i < s.size() && is_digit(s[i])) {
        if (s[i] != '0' && !significant) significant = true;
        if (significant) ++order;
        ++int_digits;
        ++i;
    }
    if (significant) --order;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && is_digit(s[i])) {
            ++frac_digits;
            if (!significant && s[i] != '0') {
                significant = true;
                order = -static_cast<std::int64_t>(frac_digits);
            }
            ++i;
        }
    }
    if (int_digits + frac_digits == 0) return std::nullopt;
    std::int64_t exponent = 0;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        bool exp_negative = false;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
            exp_negative = s[i] == '-';
            ++i;
        }
        std::size_t exp_digits = 0;
        while (i < s.size() && is_digit(s[i])) {
            // Far beyond any double's range; stop growing to avoid overflow.
            if (exponent < 1'000'000'000) exponent = exponent * 10 + (s[i] - '0');
            ++exp_digits;
            ++i;
        }
        if (exp_digits == 0) return std::nullopt;
        if (exp_negative) exponent = -exponent;
    }
    if (i != s.size()) return std::nullopt;
    if (!significant) return negative ? -0.0 : 0.0;

    double value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) {
        value = order + exponent >= 0 ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (ec != std::errc{} || end != s.data() + s.size()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

// Seconds (finite, not negative) to whole milliseconds, halves away from zero,
// saturating at the largest unsigned 64-bit value.
std::uint64_t seconds_to_ms(double seconds) {
    const double ms = std::round(seconds * 1000.0);
    if (!(ms < 18446744073709551616.0)) return std::numeric_limits<std::uint64_t>::max();
    if (ms <= 0) return 0;
    return static_cast<std::uint64_t>(ms);
}

Result<TimeControlSession> parse_session(std::string_view session_text) {
    const auto failure = [&](std::string_view message) {
        return fail(CoreError::config(fmt::format(fmt::runtime(message), session_text)));
    };

    TimeControlSession session;
    std::string_view time_text = session_text;
    if (std::size_t slash = session_text.find('/'); slash != std::string_view::npos) {
        auto count = parse_move_count(trim_unicode(session_text.substr(0, slash)));
        if (!count) return failure("bad move count in tc '{}'");
        if (*count != 0) session.moves = *count;
        time_text = session_text.substr(slash + 1);
    }

    std::string_view base_text = time_text;
    std::optional<std::string_view> increment_text;
    if (std::size_t plus = time_text.find('+'); plus != std::string_view::npos) {
        base_text = time_text.substr(0, plus);
        increment_text = time_text.substr(plus + 1);
    }

    auto base = parse_decimal(trim_unicode(base_text));
    if (!base) return failure("bad base time in tc '{}'");
    double increment = 0;
    if (increment_text) {
        auto parsed = parse_decimal(trim_unicode(*increment_text));
        if (!parsed) return failure("bad increment in tc '{}'");
        increment = *parsed;
    }
    if (*base < 0 || increment < 0) return failure("negative time in tc '{}'");
    if (!std::isfinite(*base) || !std::isfinite(increment)) return failure("time in tc '{}' must be a finite number");

    session.base_ms = seconds_to_ms(*base);
    session.increment_ms = seconds_to_ms(increment);
    return session;
}

}  // namespace

Result<TimeControl> parse_time_control(std::string_view text) {
    const std::string_view trimmed = trim_unicode(text);
    if (equals_ignoring_ascii_case(trimmed, "inf") || equals_ignoring_ascii_case(trimmed, "infinite")) {
        return TimeControl::unlimited();
    }

    std::vector<TimeControlSession> sessions;
    std::size_t start = 0;
    while (true) {
        const std::size_t colon = trimmed.find(':', start);
        const std::string_view piece =
            trimmed.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
        auto session = parse_session(piece);
        if (!session) return fail(std::move(session.error()));
        sessions.push_back(*session);
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }

    for (std::size_t i = 0; i + 1 < sessions.size(); ++i) {
        if (!sessions[i].moves) {
            return fail(CoreError::config(
                fmt::format("only the final session of tc '{}' may omit a move count", trimmed)));
        }
    }
    return TimeControl::increment(std::move(sessions), false);
}

}  // namespace vantorelle

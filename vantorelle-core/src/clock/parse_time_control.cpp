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
#include "util/text.hpp"

namespace vantorelle {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A decimal number: [sign] (digits [. digits] | . digits) [e [sign] digits],
// or inf, infinity, nan in any case. Gives nothing when the syntax is wrong.
std::optional<double> parse_decimal(std::string_view s) {
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (ascii_iequals(s, "inf") || ascii_iequals(s, "infinity")) {
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    }
    if (ascii_iequals(s, "nan")) return std::numeric_limits<double>::quiet_NaN();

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
        auto count = parse_unsigned<std::uint32_t>(trim_unicode_space(session_text.substr(0, slash)));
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

    auto base = parse_decimal(trim_unicode_space(base_text));
    if (!base) return failure("bad base time in tc '{}'");
    double increment = 0;
    if (increment_text) {
        auto parsed = parse_decimal(trim_unicode_space(*increment_text));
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
    const std::string_view trimmed = trim_unicode_space(text);
    if (ascii_iequals(trimmed, "inf") || ascii_iequals(trimmed, "infinite")) {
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

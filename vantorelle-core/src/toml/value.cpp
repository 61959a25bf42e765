/*
 * Gives integers, date-times and tables of the value tree their behaviour: range classes and
 * narrowing, text output, and key lookup. An integer is a sign plus a 128-bit magnitude, so each
 * range check weighs the sign first and then compares the magnitude with a power of two. Lookup
 * depends on entries already being sorted by key, since nothing here sorts them.
 */
#include <algorithm>

#include <fmt/format.h>

#include "toml/toml.hpp"

namespace vantorelle::toml {

namespace {

constexpr UInt128 kI64Limit = UInt128{1} << 63;    // |INT64_MIN|
constexpr UInt128 kU64Limit = UInt128{1} << 64;
constexpr UInt128 kI128Limit = UInt128{1} << 127;  // |INT128_MIN|

}  // namespace

IntClass Integer::int_class() const {
    // The limit is inclusive here and exclusive below: -2^63 is I64, but +2^63 is U64. Negatives
    // skip the unsigned classes.
    if (negative) {
        return magnitude <= kI64Limit ? IntClass::I64 : IntClass::I128;
    }
    if (magnitude < kI64Limit) return IntClass::I64;
    if (magnitude < kU64Limit) return IntClass::U64;
    if (magnitude < kI128Limit) return IntClass::I128;
    return IntClass::U128;
}

std::optional<std::int64_t> Integer::as_i64() const {
    if (negative) {
        if (magnitude > kI64Limit) return std::nullopt;
        // -(2^63) has no positive counterpart; negate in unsigned arithmetic.
        return static_cast<std::int64_t>(static_cast<std::uint64_t>(0) - static_cast<std::uint64_t>(magnitude));
    }
    if (magnitude >= kI64Limit) return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
}

std::optional<std::uint64_t> Integer::as_u64() const {
    if (negative || magnitude >= kU64Limit) return std::nullopt;
    return static_cast<std::uint64_t>(magnitude);
}

double Integer::to_double() const {
    // The compiler's 128-bit conversion rounds to nearest.
    double d = static_cast<double>(magnitude);
    return negative ? -d : d;
}

std::string Integer::to_string() const {
    // The largest magnitude has 39 digits, so 40 characters with the sign fit. Digits fill the
    // buffer from its end, and the do-while makes zero print as "0".
    char buf[48];
    char* p = buf + sizeof buf;
    UInt128 m = magnitude;
    do {
        *--p = static_cast<char>('0' + static_cast<int>(m % 10));
        m /= 10;
    } while (m != 0);
    if (negative) *--p = '-';
    return std::string(p, buf + sizeof buf);
}

Integer Integer::from_i64(std::int64_t v) {
    Integer i;
    if (v < 0) {
        i.negative = true;
        // Negating INT64_MIN as signed would overflow; modulo 2^64 it yields 2^63.
        i.magnitude = static_cast<UInt128>(static_cast<std::uint64_t>(0) - static_cast<std::uint64_t>(v));
    } else {
        i.magnitude = static_cast<UInt128>(v);
    }
    return i;
}

Integer Integer::from_u64(std::uint64_t v) {
    Integer i;
    i.magnitude = v;
    return i;
}

std::string DateTime::to_string() const {
    std::string out;
    if (kind != DateTimeKind::LocalTime) {
        out += fmt::format("{:04}-{:02}-{:02}", date.year, date.month, date.day);
    }
    if (kind == DateTimeKind::LocalDate) return out;
    if (kind != DateTimeKind::LocalTime) out += 'T';
    out += fmt::format("{:02}:{:02}:{:02}", time.hour, time.minute, time.second);
    if (time.nanosecond != 0) {
        // Padding to nine digits keeps leading zeros: 5000000 becomes "005000000", then "005". The
        // non-zero check guarantees the trimming stops.
        std::string frac = fmt::format("{:09}", time.nanosecond);
        while (frac.back() == '0') frac.pop_back();
        out += '.';
        out += frac;
    }
    if (kind == DateTimeKind::OffsetDateTime) {
        if (offset_minutes == 0) {
            out += 'Z';
        } else {
            // The sign is split off first because -30 / 60 is 0 and would lose it; -30 gives
            // "-00:30".
            int m = offset_minutes < 0 ? -offset_minutes : offset_minutes;
            out += fmt::format("{}{:02}:{:02}", offset_minutes < 0 ? '-' : '+', m / 60, m % 60);
        }
    }
    return out;
}

const Entry* Table::find_entry(std::string_view key) const {
    // Binary search lands on the first key not less than the wanted one, so equality must still be
    // checked.
    auto it = std::lower_bound(entries.begin(), entries.end(), key,
                               [](const Entry& e, std::string_view k) { return std::string_view(e.key.text) < k; });
    if (it == entries.end() || it->key.text != key) return nullptr;
    return &*it;
}

// The pointer refers into `entries` and dangles once that vector reallocates.
const Value* Table::find(std::string_view key) const {
    const Entry* e = find_entry(key);
    return e ? &e->value : nullptr;
}

}  // namespace vantorelle::toml

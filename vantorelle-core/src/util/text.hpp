#pragma once
// Small text helpers shared across the core.

#include <concepts>
#include <cstddef>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantorelle {

// Replaces every byte sequence that is not valid UTF-8 by U+FFFD (one per
// maximal invalid subpart, as the Unicode standard recommends).
std::string lossy_utf8(std::string_view bytes);

// Byte length of the longest prefix of `bytes` that is valid UTF-8: the
// offset of the first invalid sequence, or the size when there is none.
std::size_t valid_utf8_prefix(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

// Appends the UTF-8 form of code point `cp` (at most U+10FFFF; callers check
// for surrogates).
void append_utf8(std::string& out, char32_t cp);

// Length of the valid UTF-8 sequence starting at s[i], or 0 with `bad` set to
// the length of the maximal invalid subpart.
std::size_t utf8_sequence(std::string_view s, std::size_t i, std::size_t& bad);

// ASCII white space as the engine protocols and our line formats use it:
// blank, tab, line feed, carriage return, vertical tab, form feed.
constexpr bool is_ascii_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// `s` without leading and trailing ASCII white space.
std::string_view trim_ascii(std::string_view s);

// The words of `s` separated by runs of ASCII white space.
std::vector<std::string_view> split_ascii_words(std::string_view s);

// Byte length of the Unicode White_Space character whose UTF-8 form starts at
// text[pos], or 0 (also at or past the end). Hand-written texts are split
// and trimmed the way text tools do, so a pasted no-break or ideographic
// space counts like a blank.
constexpr std::size_t unicode_space_at(std::string_view text, std::size_t pos) {
    const auto byte = [&](std::size_t k) -> unsigned {
        return pos + k < text.size() ? static_cast<unsigned char>(text[pos + k]) : 0u;
    };
    const unsigned b0 = byte(0);
    if (b0 < 0x80) return (b0 == ' ' || (b0 >= 0x09 && b0 <= 0x0D)) ? 1 : 0;
    const unsigned b1 = byte(1);
    if (b0 == 0xC2) return (b1 == 0x85 || b1 == 0xA0) ? 2 : 0;  // U+0085, U+00A0
    const unsigned b2 = byte(2);
    if (b0 == 0xE1) return (b1 == 0x9A && b2 == 0x80) ? 3 : 0;  // U+1680
    if (b0 == 0xE2 && b1 == 0x80)  // U+2000..U+200A, U+2028, U+2029, U+202F
        return ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF) ? 3 : 0;
    if (b0 == 0xE2) return (b1 == 0x81 && b2 == 0x9F) ? 3 : 0;  // U+205F
    if (b0 == 0xE3) return (b1 == 0x80 && b2 == 0x80) ? 3 : 0;  // U+3000
    return 0;
}

// `text` without Unicode white space at either end. Only whole, valid
// characters are taken off: invalid UTF-8 is never trimmed.
std::string_view trim_unicode_space(std::string_view text);

// The words of `text` separated by runs of Unicode white space.
std::vector<std::string_view> split_unicode_words(std::string_view text);

// Whether `a` and `b` are equal with ASCII letters compared case-blind.
constexpr bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// A decimal number with an optional leading '+' that fits in T; nothing for
// an empty text, a sign alone, any other character, or an overflow.
template <std::unsigned_integral T>
constexpr std::optional<T> parse_unsigned(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    T value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<T>(c - '0');
        if (value > (std::numeric_limits<T>::max() - digit) / 10) return std::nullopt;
        value = static_cast<T>(value * 10 + digit);
    }
    return value;
}

// `path` without trailing separators and trailing "." components; a lone
// root stays.
std::string_view trim_trailing_separators(std::string_view path);

// Writes `line` and a line feed to standard error in one write, flushed:
// where a warning goes when the caller gave no place for it.
void to_standard_error(std::string_view line);

// How an opening source is named in messages and records: the last path
// component (invalid UTF-8 replaced), or the whole path as displayed when it
// has no file name (ends in "..", the root, empty).
std::string source_file_name(const std::filesystem::path& path);

}  // namespace vantorelle

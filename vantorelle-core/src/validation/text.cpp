#include "validation/text.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace vantorelle::validation_text {

namespace {

bool is_white_space(char32_t c) {
    return c == 0x20 || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// The code point of a well-formed sequence of `len` bytes at `p`; only the
// lengths White_Space characters use (1 to 3) are decoded.
char32_t decode(const unsigned char* p, std::size_t len) {
    switch (len) {
        case 1: return p[0];
        case 2: {
            const char32_t c = ((p[0] & 0x1Fu) << 6) | (p[1] & 0x3Fu);
            return c >= 0x80 ? c : 0;  // an overlong form is no character
        }
        case 3: {
            const char32_t c = ((p[0] & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
            return c >= 0x800 ? c : 0;
        }
        default: return 0;
    }
}

// Byte length of a sequence starting with `lead`, from the lead byte alone.
std::size_t sequence_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 0;
}

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Byte length of the white-space character that starts `s`, or 0.
std::size_t leading_space(std::string_view s) {
    if (s.empty()) return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t len = sequence_length(p[0]);
    if (len == 0 || len > 3 || len > s.size()) return 0;
    for (std::size_t i = 1; i < len; ++i) {
        if (!is_continuation(p[i])) return 0;
    }
    return is_white_space(decode(p, len)) ? len : 0;
}

// Byte length of the white-space character that ends `s`, or 0.
std::size_t trailing_space(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    for (std::size_t len = 1; len <= 3 && len <= s.size(); ++len) {
        const std::size_t start = s.size() - len;
        if (is_continuation(p[start])) continue;
        if (sequence_length(p[start]) != len) return 0;
        return is_white_space(decode(p + start, len)) ? len : 0;
    }
    return 0;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
    while (const std::size_t n = leading_space(text)) text.remove_prefix(n);
    while (const std::size_t n = trailing_space(text)) text.remove_suffix(n);
    return text;
}

std::string full_lower_case(std::string_view text) {
    icu::UnicodeString s =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    s.toLower(icu::Locale::getRoot());
    std::string out;
    s.toUTF8String(out);
    return out;
}

}  // namespace vantorelle::validation_text

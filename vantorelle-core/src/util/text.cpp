/*
 * Checks, repairs, builds, trims and splits UTF-8 and ASCII text. utf8_sequence() is the decoder
 * under both lossy_utf8() and valid_utf8_prefix(), while the Unicode trimming and splitting rest
 * on unicode_space_at(). The trimmers and splitters return views into the caller's text, so that
 * text must outlive the results; the repairing and naming functions return strings of their own.
 */
#include "util/text.hpp"

#include <cstdint>
#include <cstdio>
#include <vector>

namespace vantorelle {

// The caller must pass i < s.size(), as the first byte is read unchecked. On failure `bad` is at
// least 1, so a caller that skips by it always moves on.
std::size_t utf8_sequence(std::string_view s, std::size_t i, std::size_t& bad) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    bad = 1;
    if (b0 < 0x80) return 1;
    std::size_t need = 0;
    // Only the second byte has a range that depends on the lead byte. The narrowed limits refuse
    // overlong forms (after E0 and F0), surrogates (after ED) and values above U+10FFFF (after
    // F4).
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    for (std::size_t k = 1; k <= need; ++k) {
        // Text cut off mid-character counts as one bad unit: for E2 82 at the end, k reaches 2 and
        // both bytes go together.
        if (i + k >= s.size()) {
            bad = k;
            return 0;
        }
        const auto b = static_cast<unsigned char>(s[i + k]);
        const unsigned char l = (k == 1) ? lo : 0x80;
        const unsigned char h = (k == 1) ? hi : 0xBF;
        if (b < l || b > h) {
            // The offending byte is not counted, since it may start a character itself: in E2 41
            // only E2 is bad and the 'A' is read next.
            bad = k;
            return 0;
        }
    }
    return need + 1;
}

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t bad = 0;
        const std::size_t n = utf8_sequence(bytes, i, bad);
        if (n > 0) {
            out.append(bytes.substr(i, n));
            i += n;
        } else {
            out.append("\xEF\xBF\xBD");
            i += bad;
        }
    }
    return out;
}

std::size_t valid_utf8_prefix(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        std::size_t bad = 0;
        const std::size_t n = utf8_sequence(bytes, i, bad);
        if (n == 0) break;
        i += n;
    }
    return i;
}

bool is_valid_utf8(std::string_view bytes) { return valid_utf8_prefix(bytes) == bytes.size(); }

std::string_view trim_trailing_separators(std::string_view path) {
    for (;;) {
        if (path.size() > 1 && path.back() == '/') {
            path.remove_suffix(1);
        } else if (path.size() >= 2 && path.ends_with("/.")) {
            // Takes off only the dot; the slash left behind goes on the next pass. "a/./" becomes
            // "a/.", "a/" and then "a", while "/." stops at "/".
            path.remove_suffix(1);
        } else {
            return path;
        }
    }
}

void to_standard_error(std::string_view line) {
    // The line feed joins the text before writing, so the two can't be separated by another
    // thread's output.
    std::string text(line);
    text.push_back('\n');
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        // U+20AC, for example, splits into 2, 02 and 2C (hex) and comes out as E2 82 AC.
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string_view trim_ascii(std::string_view s) {
    while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_ascii_space(s.back())) s.remove_suffix(1);
    return s;
}

std::vector<std::string_view> split_ascii_words(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && is_ascii_space(s[i])) ++i;
        const std::size_t start = i;
        while (i < s.size() && !is_ascii_space(s[i])) ++i;
        // Trailing white space leaves an empty last word, which is dropped here.
        if (i > start) out.push_back(s.substr(start, i - start));
    }
    return out;
}

std::string_view trim_unicode_space(std::string_view text) {
    while (const std::size_t n = unicode_space_at(text, 0)) text.remove_prefix(n);
    // The character ending the text is white space when its last 1 to 3
    // bytes are one; a multi-byte one never ends in an ASCII byte.
    const auto space_at_end = [](std::string_view s) -> std::size_t {
        if (s.empty()) return 0;
        if (static_cast<unsigned char>(s.back()) < 0x80) return unicode_space_at(s, s.size() - 1);
        // No white space character is longer than three bytes. The found length must equal n, so
        // that the character ends exactly at the end of the text.
        for (std::size_t n = 2; n <= 3 && n <= s.size(); ++n) {
            if (unicode_space_at(s, s.size() - n) == n) return n;
        }
        return 0;
    };
    while (const std::size_t n = space_at_end(text)) text.remove_suffix(n);
    return text;
}

// The skipping loop needs no bounds check because unicode_space_at() returns 0 at the end. Words
// are scanned byte by byte, which can't split a character wrongly: a continuation byte never
// matches as the start of white space.
std::vector<std::string_view> split_unicode_words(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (const std::size_t n = unicode_space_at(text, i)) i += n;
        const std::size_t start = i;
        while (i < text.size() && unicode_space_at(text, i) == 0) ++i;
        if (i > start) out.push_back(text.substr(start, i - start));
    }
    return out;
}

std::string source_file_name(const std::filesystem::path& path) {
    const std::string& whole = path.native();
    // Components as a path reader sees them: empty and "." parts vanish
    // (except a lone leading "."), ".." stays.
    std::vector<std::string_view> parts;
    std::string_view rest(whole);
    bool first = true;
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
        // A leading slash yields an empty first part, which still clears `first`; so the dot in
        // "/." is dropped, while the one in "./" is kept.
        if (part.empty() || (part == "." && !first)) {
            first = false;
            continue;
        }
        first = false;
        parts.push_back(part);
    }
    // "games/./a.pgn/" gives "a.pgn", but "games/.." and "/" have no usable last part and are
    // returned whole.
    if (parts.empty() || parts.back() == ".." || parts.back() == ".") return lossy_utf8(whole);
    return lossy_utf8(parts.back());
}

}  // namespace vantorelle

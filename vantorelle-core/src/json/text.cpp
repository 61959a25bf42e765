/*
 * Appends JSON strings and numbers to the end of a caller's buffer and leaves what is already
 * there alone, so the text writer and the tree printer can both build a document piece by piece.
 * Strings are scanned through a byte table, and stretches that need no change are copied in one
 * go. Numbers are formatted in a small stack buffer first.
 */
#include "json/text.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include "json/number_form.hpp"
#include "util/text.hpp"

namespace vantorelle {
namespace {

// 0: raw; 1: needs an escape (quote, backslash, control); 2: non-ASCII.
constexpr auto kByteClass = [] {
    std::array<std::uint8_t, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[c] = 1;
    t['"'] = 1;
    t['\\'] = 1;
    for (int c = 0x80; c < 0x100; ++c) t[c] = 2;
    return t;
}();

void append_escape(std::string& out, unsigned char c) {
    switch (c) {
        case '"': out += "\\\""; return;
        case '\\': out += "\\\\"; return;
        case '\b': out += "\\b"; return;
        case '\t': out += "\\t"; return;
        case '\n': out += "\\n"; return;
        case '\f': out += "\\f"; return;
        case '\r': out += "\\r"; return;
        default: {
            static constexpr char hex[] = "0123456789abcdef";
            const char esc[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
            out.append(esc, 6);
        }
    }
}

}  // namespace

void json_append_string(std::string& out, std::string_view text) {
    out.reserve(out.size() + text.size() + 2);
    out += '"';
    std::size_t run = 0;  // start of the pending raw run
    std::size_t i = 0;
    while (i < text.size()) {
        // Plain char may be signed, and a negative value would index outside the table.
        const auto c = static_cast<unsigned char>(text[i]);
        const std::uint8_t cls = kByteClass[c];
        if (cls == 0) {
            ++i;
            continue;
        }
        if (cls == 1) {
            out.append(text.data() + run, i - run);
            append_escape(out, c);
            run = ++i;
            continue;
        }
        // A valid sequence just stays in the pending run. For an invalid one the run before it is
        // flushed, the replacement is written and `bad` bytes are skipped, so `bad` must be at
        // least 1 or the loop would not advance.
        std::size_t bad = 0;
        const std::size_t n = utf8_sequence(text, i, bad);
        if (n > 0) {
            i += n;
            continue;
        }
        out.append(text.data() + run, i - run);
        out += "\xEF\xBF\xBD";
        i += bad;
        run = i;
    }
    out.append(text.data() + run, text.size() - run);
    out += '"';
}

void json_append_double(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    char buf[40];
    const std::size_t n = format_double(buf, value, true);
    out.append(buf, n);
}

std::string json_double_text(double value) {
    std::string s;
    json_append_double(s, value);
    return s;
}

void json_append_u64(std::string& out, std::uint64_t value) {
    // The longest value, 18446744073709551615, takes 20 characters, so the conversion cannot run
    // out of room. to_chars writes no terminator, hence the explicit length.
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, static_cast<std::size_t>(r.ptr - buf));
}

void json_append_i64(std::string& out, std::int64_t value) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, static_cast<std::size_t>(r.ptr - buf));
}

}  // namespace vantorelle

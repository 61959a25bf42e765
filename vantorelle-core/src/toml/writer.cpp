/*
 * Turns TOML keys and scalar values into text and joins that text into a document. The value
 * functions return finished text and keep no state. The document writer pastes what it is given,
 * so keys and values must be encoded before they reach it. Sections start with a headerless root;
 * adding a table appends another and returns the index that later lines are filed under, and the
 * final join follows the order of adding.
 */
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "toml/toml.hpp"
#include "util/text.hpp"

namespace vantorelle::toml {

bool is_bare_key(std::string_view key) {
    if (key.empty()) return false;
    for (char c : key) {
        // Explicit ranges keep the test independent of the locale; a non-ASCII letter fails it and
        // makes the key quoted.
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

std::optional<std::string> write_string(std::string_view text) {
    // Invalid UTF-8 gives no text at all, and write_key and write_key_path pass that on.
    if (!is_valid_utf8(text)) return std::nullopt;
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (char ch : text) {
        // Plain char may be signed: a byte such as 0xC3 would then be negative, pass the test for
        // being below 0x20 and be escaped.
        unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                // Other control characters are not allowed raw in a basic string.
                if (c < 0x20 || c == 0x7F) {
                    out += fmt::format("\\u{:04X}", static_cast<unsigned>(c));
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
    return out;
}

std::optional<std::string> write_key(std::string_view key) {
    if (is_bare_key(key)) return std::string(key);
    return write_string(key);
}

// The parts "a" and "b c" give a."b c". One part that cannot be written voids the whole path, and
// an empty path gives empty text.
std::optional<std::string> write_key_path(std::span<const std::string> path) {
    std::string out;
    for (std::size_t i = 0; i < path.size(); ++i) {
        auto k = write_key(path[i]);
        if (!k) return std::nullopt;
        if (i) out += '.';
        out += *k;
    }
    return out;
}

std::string write_integer(std::int64_t v) { return fmt::format("{}", v); }
std::string write_integer(std::uint64_t v) { return fmt::format("{}", v); }
std::string write_integer(const Integer& v) { return v.to_string(); }

std::string write_float(double v) {
    // Comparisons with NaN are false, so its sign has to come from signbit.
    if (std::isnan(v)) return std::signbit(v) ? "-nan" : "nan";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    // The shortest digits that read back exactly, then placed in plain
    // decimal. Fixed-notation to_chars is no help here: above 2^53 it spells
    // out the double's exact binary value instead of the shortest digits.
    char buf[40];
    // The longest shortest-form double takes 24 characters, so the buffer cannot run out.
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));  // "-d.ddde+XX"
    std::string out;
    if (sci.front() == '-') {
        out += '-';
        sci.remove_prefix(1);
    }
    const std::size_t e = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e)) {
        if (c != '.') digits += c;
    }
    int exponent = 0;
    std::string_view exp_text = sci.substr(e + 1);
    // from_chars takes a leading minus but not a plus; left in place, the plus would leave the
    // exponent at 0.
    if (exp_text.front() == '+') exp_text.remove_prefix(1);
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
    // Digits before the decimal point.
    const long point = static_cast<long>(exponent) + 1;
    // For 1234.5 the digits are 12345 and the exponent 3, so point is 4 and n is 5, which puts the
    // dot after the fourth digit.
    const long n = static_cast<long>(digits.size());
    if (point <= 0) {
        out += "0.";
        // 0.00123 has digits 123 and point -2, so two zeros go between the dot and the digits.
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else if (point >= n) {
        out += digits;
        out.append(static_cast<std::size_t>(point - n), '0');
        // The ".0" keeps a whole number a float when it is read back. Zero also lands here, with
        // point and n both 1, and becomes "0.0".
        out += ".0";
    } else {
        out.append(digits, 0, static_cast<std::size_t>(point));
        out += '.';
        out.append(digits, static_cast<std::size_t>(point));
    }
    return out;
}

std::string write_bool(bool v) { return v ? "true" : "false"; }

std::string write_inline_array(std::span<const std::string> items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        out += items[i];
    }
    out += ']';
    return out;
}

DocumentWriter::DocumentWriter() { sections_.push_back({}); }

std::size_t DocumentWriter::add_table(std::string path_text) {
    sections_.push_back({"[" + path_text + "]\n", {}});
    return sections_.size() - 1;
}

std::size_t DocumentWriter::add_array_table(std::string path_text) {
    sections_.push_back({"[[" + path_text + "]]\n", {}});
    return sections_.size() - 1;
}

void DocumentWriter::add_line(std::size_t table, std::string_view key_text, std::string_view value_text) {
    // Each section holds its own lines, so an earlier table can still grow after later ones are
    // added. An index outside the list makes at() throw.
    std::string& lines = sections_.at(table).lines;
    lines.append(key_text);
    lines.append(" = ");
    lines.append(value_text);
    lines.push_back('\n');
}

std::string DocumentWriter::finish() const {
    std::size_t total = 0;
    for (const auto& s : sections_) total += s.header.size() + s.lines.size() + 1;
    std::string out;
    out.reserve(total);
    bool first = true;
    for (std::size_t i = 0; i < sections_.size(); ++i) {
        const Section& s = sections_[i];
        // Skipping an empty root before first is cleared keeps a blank line off the top. A table
        // without lines still prints its header.
        if (i == kRoot && s.lines.empty()) continue;
        if (!first) out += '\n';
        first = false;
        out += s.header;
        out += s.lines;
    }
    return out;
}

}  // namespace vantorelle::toml

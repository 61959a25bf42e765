#include <algorithm>

#include <fmt/format.h>

#include "toml/toml.hpp"
#include "util/text.hpp"

namespace vantorelle::toml {

namespace {

struct LineInfo {
    std::size_t number = 1;  // from 1
    std::size_t begin = 0;   // byte offset of the line's first byte
    std::size_t end = 0;     // offset of its line feed, or the text's end
};

LineInfo line_of(std::string_view text, std::size_t index) {
    LineInfo info;
    info.number = 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + index, '\n'));
    std::size_t nl = index == 0 ? std::string_view::npos : text.rfind('\n', index - 1);
    info.begin = nl == std::string_view::npos ? 0 : nl + 1;
    std::size_t next = text.find('\n', index);
    info.end = next == std::string_view::npos ? text.size() : next;
    return info;
}

// Unicode scalar values in valid UTF-8 text: every byte that does not
// continue a sequence starts one.
std::size_t count_chars(std::string_view s) {
    return static_cast<std::size_t>(
        std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

struct Placed {
    Position pos;
    LineInfo line;
};

Placed place(std::string_view text, std::size_t offset) {
    if (text.empty()) return {{1, offset + 1}, {}};
    // Past the end: on the last character, counted on beyond it.
    std::size_t index = std::min(offset, text.size() - 1);
    std::size_t beyond = offset - index;
    LineInfo line = line_of(text, index);
    std::string_view line_text = text.substr(line.begin, line.end - line.begin);
    // The last character may be the line's own line feed.
    std::size_t before = index - line.begin;
    std::size_t column;
    if (is_valid_utf8(line_text)) {
        column = count_chars(text.substr(line.begin, before));
        // An offset inside a multi-byte character belongs to that character.
        if (index < text.size() && (static_cast<unsigned char>(text[index]) & 0xC0) == 0x80 && column > 0) --column;
    } else {
        column = before;
    }
    return {{line.number, column + beyond + 1}, line};
}

}  // namespace

Position locate(std::string_view text, std::size_t offset) { return place(text, offset).pos; }

std::string format_located_error(std::string_view text, Span span, std::string_view message) {
    const Placed placed = place(text, span.begin);
    const Position pos = placed.pos;
    const std::string_view line_text = text.empty() ? std::string_view{}
                                                    : text.substr(placed.line.begin, placed.line.end - placed.line.begin);
    const std::string line_number = std::to_string(pos.line);
    const std::string gutter(line_number.size() + 1, ' ');

    // Carets: one per byte of the span, not past the end of the line, at least one.
    std::size_t span_len = span.end > span.begin ? span.end - span.begin : 0;
    std::size_t to_line_end = 0;
    if (span.begin < text.size() && span.begin >= placed.line.begin && span.begin < placed.line.end) {
        to_line_end = placed.line.end - span.begin;
    }
    std::size_t carets = std::max<std::size_t>(1, std::min(span_len, to_line_end));

    std::string out;
    out.reserve(line_text.size() + message.size() + 80 + pos.column + carets);
    out += fmt::format("TOML parse error at line {}, column {}\n", pos.line, pos.column);
    out += gutter;
    out += "|\n";
    out += line_number;
    out += " | ";
    out += line_text;
    out += '\n';
    out += gutter;
    out += '|';
    out.append(pos.column, ' ');
    out.append(carets, '^');
    out += '\n';
    out += message;
    out += '\n';
    return out;
}

std::string format_unlocated_error(std::string_view message, std::span<const std::string> path) {
    std::string out(message);
    out += '\n';
    if (!path.empty()) {
        out += "in `";
        for (std::size_t i = 0; i < path.size(); ++i) {
            if (i) out += '.';
            out += path[i];
        }
        out += "`\n";
    }
    return out;
}

}  // namespace vantorelle::toml

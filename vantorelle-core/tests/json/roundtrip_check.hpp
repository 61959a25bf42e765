#pragma once
// The checks the fuzz target (tools/json-fuzz) makes on every input, shared
// with the replay of its kept corpus: a parsed tree has sane spans, prints
// and parses back to the same tree (compact, indented and as a value), and a
// refused text names a place inside it.

#include <bit>
#include <cstdint>
#include <string>
#include <string_view>

#include "json/describe.hpp"
#include "json/reader.hpp"
#include "json/text.hpp"
#include "json/value.hpp"

namespace vantorelle::json_check {

// Members in document order, repeated keys kept.
inline void print_node(JsonTextWriter& w, const JsonNode& n) {
    switch (n.kind()) {
        case JsonKind::Null: w.null(); return;
        case JsonKind::Bool: w.value(n.as_bool()); return;
        case JsonKind::Unsigned: w.value(n.as_u64()); return;
        case JsonKind::Signed: w.value(n.as_i64()); return;
        case JsonKind::Double: w.value(n.as_double()); return;
        case JsonKind::String: w.value(n.as_string()); return;
        case JsonKind::Array:
            w.begin_array();
            for (const auto& item : n.items()) print_node(w, item);
            w.end_array();
            return;
        case JsonKind::Object:
            w.begin_object();
            for (const auto& m : n.members()) {
                w.key(m.key);
                print_node(w, m.value);
            }
            w.end_object();
            return;
    }
}

// Same tree, doubles compared bit for bit.
inline bool identical(const JsonNode& a, const JsonNode& b) {
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
        case JsonKind::Double:
            return std::bit_cast<std::uint64_t>(a.as_double()) == std::bit_cast<std::uint64_t>(b.as_double());
        case JsonKind::Array:
            if (a.items().size() != b.items().size()) return false;
            for (std::size_t i = 0; i < a.items().size(); ++i) {
                if (!identical(a.items()[i], b.items()[i])) return false;
            }
            return true;
        case JsonKind::Object:
            if (a.members().size() != b.members().size()) return false;
            for (std::size_t i = 0; i < a.members().size(); ++i) {
                if (a.members()[i].key != b.members()[i].key) return false;
                if (!identical(a.members()[i].value, b.members()[i].value)) return false;
            }
            return true;
        default: return a == b;
    }
}

// Empty when every span lies inside the text, in order.
inline std::string check_spans(const JsonNode& n, std::string_view text) {
    const JsonSpan s = n.span();
    if (s.begin >= s.end || s.end > text.size()) return "value span outside the text";
    (void)json_describe(n);
    for (const auto& item : n.items()) {
        if (item.span().begin < s.begin || item.span().end > s.end) return "element span outside its array";
        if (auto p = check_spans(item, text); !p.empty()) return p;
    }
    for (const auto& m : n.members()) {
        if (m.key_span.begin < s.begin || m.key_span.end > m.value.span().begin) return "key span out of place";
        if (text.substr(m.key_span.begin, 1) != "\"") return "key span does not start at its quote";
        if (auto p = check_spans(m.value, text); !p.empty()) return p;
    }
    return "";
}

// Empty when the input is handled soundly; otherwise what went wrong.
inline std::string check_text(std::string_view text) {
    auto node = parse_json(text);
    if (!node) {
        const JsonError& e = node.error();
        if (e.what.empty() || e.line < 1 || e.column < 1 || e.offset > text.size()) return "error without a place";
        const auto [line, column] = json_line_column(text, e.offset);
        if (line != e.line || column != e.column) return "error line and column disagree with its offset";
        return "";
    }
    if (auto p = check_spans(*node, text); !p.empty()) return p;

    std::string compact;
    JsonTextWriter w(compact);
    print_node(w, *node);
    auto again = parse_json(compact);
    if (!again) return "printed text does not parse: " + again.error().message();
    if (!identical(*node, *again)) return "printed text parses to another tree: " + compact;

    const JsonValue value = node->to_value();
    const std::string printed = to_json_text(value);
    auto value_again = parse_json_value(printed);
    if (!value_again || !(*value_again == value)) return "value does not survive printing: " + printed;
    auto indented = parse_json_value(to_json_text_indented(value));
    if (!indented || !(*indented == value)) return "indented value does not parse back";
    return "";
}

}  // namespace vantorelle::json_check

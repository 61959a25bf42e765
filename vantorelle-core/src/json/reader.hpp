#pragma once
// The JSON reader: an order-preserving tree in which objects keep their
// members in document order, repeated keys included, numbers are classed
// as unsigned, signed or double, and every value knows its byte span.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/value.hpp"

namespace vantorelle {

// Byte offsets [begin, end) into the parsed text.
struct JsonSpan {
    std::size_t begin = 0;
    std::size_t end = 0;
    bool operator==(const JsonSpan&) const = default;
};

inline constexpr std::size_t kJsonMaxDepth = 128;

// A syntax error: "{what} at line {} column {}"; line and column count
// from 1, the column in bytes.
struct JsonError {
    std::string what;
    std::size_t line = 1;
    std::size_t column = 1;
    std::size_t offset = 0;

    std::string message() const;
    bool operator==(const JsonError&) const = default;
};

// Line and byte column (both from 1) of a byte offset in `text`.
std::pair<std::size_t, std::size_t> json_line_column(std::string_view text, std::size_t offset);
// `what` + " at line {} column {}" for the position of `offset` in `text`.
std::string json_located(std::string_view what, std::string_view text, std::size_t offset);

struct JsonMember;

class JsonNode {
public:
    JsonNode() = default;

    // Null, Bool, Unsigned (0 .. 2^64-1 without fraction or exponent),
    // Signed (negative, not below -2^63), Double (anything else, "-0" too).
    JsonKind kind() const { return kind_; }
    bool is_null() const { return kind_ == JsonKind::Null; }
    bool is_bool() const { return kind_ == JsonKind::Bool; }
    bool is_number() const {
        return kind_ == JsonKind::Unsigned || kind_ == JsonKind::Signed || kind_ == JsonKind::Double;
    }
    bool is_integer() const { return kind_ == JsonKind::Unsigned || kind_ == JsonKind::Signed; }
    bool is_string() const { return kind_ == JsonKind::String; }
    bool is_array() const { return kind_ == JsonKind::Array; }
    bool is_object() const { return kind_ == JsonKind::Object; }

    // Each accessor requires the matching kind.
    bool as_bool() const { return scalar_.b; }
    std::uint64_t as_u64() const { return scalar_.u; }
    std::int64_t as_i64() const { return scalar_.i; }
    // Any number; integers convert to the nearest double.
    double as_double() const;
    const std::string& as_string() const { return text_; }
    // Elements of an array.
    const std::vector<JsonNode>& items() const { return items_; }
    // Members of an object in document order, repeated keys kept.
    const std::vector<JsonMember>& members() const { return members_; }

    // Where the value stands in the parsed text.
    JsonSpan span() const { return span_; }

    // The first member named `key`, or nullptr (also for a non-object).
    const JsonNode* find(std::string_view key) const;

    // The members (pointers into this node) with a repeated key refused:
    // "duplicate field `{}`", naming the repeat met first in the document.
    std::expected<std::vector<const JsonMember*>, std::string> unique_members() const;

    // The value model's form; a repeated key keeps its last value.
    JsonValue to_value() const;

    // Same kind and content; spans are not compared.
    bool operator==(const JsonNode& other) const;

private:
    friend class JsonParser;

    JsonKind kind_ = JsonKind::Null;
    union Scalar {
        bool b;
        std::uint64_t u;
        std::int64_t i;
        double d;
    } scalar_{.u = 0};
    std::string text_;
    std::vector<JsonNode> items_;
    std::vector<JsonMember> members_;
    JsonSpan span_;
};

struct JsonMember {
    std::string key;
    JsonSpan key_span;
    JsonNode value;

    bool operator==(const JsonMember& other) const { return key == other.key && value == other.value; }
};

// Parses one JSON text (white space allowed around it, nothing else after).
// Nesting deeper than kJsonMaxDepth is refused. Invalid UTF-8 and lone
// surrogate escapes are refused. Nothing is returned on error.
std::expected<JsonNode, JsonError> parse_json(std::string_view text);

// Parses straight into the value model; repeated keys: the last one wins.
std::expected<JsonValue, JsonError> parse_json_value(std::string_view text);

}  // namespace vantorelle

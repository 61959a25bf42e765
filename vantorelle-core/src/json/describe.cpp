/*
 * Turns JSON values into short phrases and sets them into the wording of reading errors. A caller
 * usually describes the offending value with json_describe and passes the phrase to
 * json_invalid_type or json_invalid_value, which insert it unchanged. The remaining builders take
 * keys, names or lengths directly, and the unknown-name errors share json_expected_list for their
 * list of choices.
 */
#include "json/describe.hpp"

#include <cmath>

#include <fmt/format.h>

#include "json/number_form.hpp"
#include "util/text.hpp"

namespace vantorelle {
namespace {

// One body serves both JsonNode and JsonValue, so the two must keep the same accessor names and
// the same JsonKind values.
template <typename Tree>
std::string describe(const Tree& v) {
    switch (v.kind()) {
        case JsonKind::Null: return "null";
        case JsonKind::Bool: return v.as_bool() ? "boolean `true`" : "boolean `false`";
        case JsonKind::Unsigned: return fmt::format("integer `{}`", v.as_u64());
        case JsonKind::Signed: return fmt::format("integer `{}`", v.as_i64());
        case JsonKind::Double: return fmt::format("floating point `{}`", json_describe_double(v.as_double()));
        case JsonKind::String: return "string " + json_describe_string(v.as_string());
        case JsonKind::Array: return "sequence";
        case JsonKind::Object: return "map";
    }
    return "null";
}

}  // namespace

std::string json_describe(const JsonNode& value) { return describe(value); }
std::string json_describe(const JsonValue& value) { return describe(value); }

std::string json_describe_double(double value) {
    // NaN and the infinities get their words here, so format_double only ever sees finite values.
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char buf[40];
    return std::string(buf, format_double(buf, value, false));
}

std::string json_describe_string(std::string_view text) {
    // Repairing invalid UTF-8 first means the loop below can rely on well-formed sequences and the
    // result is valid text itself.
    const std::string valid = is_valid_utf8(text) ? std::string(text) : lossy_utf8(text);
    std::string out = "\"";
    std::size_t i = 0;
    while (i < valid.size()) {
        const auto c = static_cast<unsigned char>(valid[i]);
        switch (c) {
            // Inside the switch, `continue` moves on to the next turn of the while loop, so an
            // escaped character skips the checks further down.
            case '"': out += "\\\""; ++i; continue;
            case '\\': out += "\\\\"; ++i; continue;
            case '\n': out += "\\n"; ++i; continue;
            case '\r': out += "\\r"; ++i; continue;
            case '\t': out += "\\t"; ++i; continue;
            case '\0': out += "\\0"; ++i; continue;
            default: break;
        }
        if (c < 0x20 || c == 0x7F) {
            out += fmt::format("\\u{{{:x}}}", c);
            ++i;
            continue;
        }
        // C1 controls (U+0080..U+009F) are not printable either.
        if (c == 0xC2 && i + 1 < valid.size()) {
            const auto c1 = static_cast<unsigned char>(valid[i + 1]);
            if (c1 >= 0x80 && c1 <= 0x9F) {
                out += fmt::format("\\u{{{:x}}}", c1);
                i += 2;
                continue;
            }
        }
        // Longer sequences are copied byte by byte and arrive whole, since their bytes are all
        // 0x80 or above and match none of the one-byte escapes.
        out += static_cast<char>(c);
        ++i;
    }
    out += '"';
    return out;
}

std::string json_expected_list(std::span<const std::string_view> names) {
    if (names.empty()) return "there are no fields";
    if (names.size() == 1) return fmt::format("`{}`", names[0]);
    if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
    std::string out = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += ", ";
        out += fmt::format("`{}`", names[i]);
    }
    return out;
}

std::string json_missing_field(std::string_view key) { return fmt::format("missing field `{}`", key); }
std::string json_duplicate_field(std::string_view key) { return fmt::format("duplicate field `{}`", key); }

// `description` must already be a finished phrase: with "integer `5`" and "a string" the result is
// "invalid type: integer `5`, expected a string".
std::string json_invalid_type(std::string_view description, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", description, expected);
}

std::string json_invalid_value(std::string_view description, std::string_view expected) {
    return fmt::format("invalid value: {}, expected {}", description, expected);
}

std::string json_invalid_length(std::size_t length, std::string_view expected) {
    return fmt::format("invalid length {}, expected {}", length, expected);
}

// `text` goes in as it stands, without the escaping that json_describe_string applies, so line
// breaks in it reach the message.
std::string json_unknown_variant(std::string_view text, std::span<const std::string_view> names) {
    return fmt::format("unknown variant `{}`, expected {}", text, json_expected_list(names));
}

std::string json_unknown_field(std::string_view key, std::span<const std::string_view> keys) {
    return fmt::format("unknown field `{}`, expected {}", key, json_expected_list(keys));
}

}  // namespace vantorelle

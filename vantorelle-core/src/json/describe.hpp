#pragma once
// Descriptions of offending values and the reading errors built from them,
// shared by the event decoder, the configuration reader and the
// preferences and argument readers.

#include <span>
#include <string>
#include <string_view>

#include "json/reader.hpp"
#include "json/value.hpp"

namespace vantorelle {

// "null", "boolean `true`", "integer `-1`", "floating point `1.5e-7`",
// "string \"a\\nb\"", "sequence", "map".
std::string json_describe(const JsonNode& value);
std::string json_describe(const JsonValue& value);

// Shortest round-trip digits; plain with ".0" kept on whole values for
// 1e-5 <= |x| < 1e16, otherwise exponent form without "+" (1e16, 1.5e-7).
// "NaN", "inf", "-inf" for the values JSON cannot hold.
std::string json_describe_double(double value);

// A string in double quotes with \" \\ \n \r \t \0 escaped and other
// non-printable characters as \u{hex}.
std::string json_describe_string(std::string_view text);

// "`a`" for one name, "`a` or `b`" for two, "one of `a`, `b`, `c`" for more.
std::string json_expected_list(std::span<const std::string_view> names);

// The reading errors.
std::string json_missing_field(std::string_view key);    // missing field `{}`
std::string json_duplicate_field(std::string_view key);  // duplicate field `{}`
std::string json_invalid_type(std::string_view description, std::string_view expected);
std::string json_invalid_value(std::string_view description, std::string_view expected);
std::string json_invalid_length(std::size_t length, std::string_view expected);
// unknown variant `{}`, expected {list}
std::string json_unknown_variant(std::string_view text, std::span<const std::string_view> names);
// unknown field `{}`, expected {list}
std::string json_unknown_field(std::string_view key, std::span<const std::string_view> keys);

}  // namespace vantorelle

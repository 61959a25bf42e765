#pragma once
// Generic readers over both trees (the parsed JsonNode and the JsonValue
// model): enumerations and object keys.

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "json/reader.hpp"
#include "json/value.hpp"

namespace vantorelle {

// An enumeration value: a string equal to one spelling (exactly), or an
// object of one member whose key is a spelling and whose value is null.
// Returns the spelling's position. Errors: unknown variant (listing the
// spellings), "invalid type: {}, expected string or map", "invalid value:
// map, expected map with a single key", "invalid type: {}, expected unit"
// for a member value that is not null.
std::expected<std::size_t, std::string> json_read_enum(const JsonNode& value,
                                                       std::span<const std::string_view> spellings);
std::expected<std::size_t, std::string> json_read_enum(const JsonValue& value,
                                                       std::span<const std::string_view> spellings);

// The same for an enumeration with record words: E's values are 0 .. N-1
// in the order of `spellings`.
template <typename E, typename Tree>
std::expected<E, std::string> json_read_enum_as(const Tree& value, std::span<const std::string_view> spellings) {
    auto index = json_read_enum(value, spellings);
    if (!index) return std::unexpected(std::move(index.error()));
    return static_cast<E>(*index);
}

// The position of `key` among a record's keys. Strict: an unknown key is the
// error "unknown field `{}`, expected {}" listing `keys` in order. Lenient:
// an unknown key gives nothing (the caller skips it).
std::expected<std::size_t, std::string> json_key_strict(std::string_view key, std::span<const std::string_view> keys);
std::optional<std::size_t> json_key_lenient(std::string_view key, std::span<const std::string_view> keys);

// Every key of an object checked strictly; the first unknown one is the error.
std::expected<void, std::string> json_check_keys(const JsonObject& object, std::span<const std::string_view> keys);
std::expected<void, std::string> json_check_keys(const JsonNode& object, std::span<const std::string_view> keys);

}  // namespace vantorelle

#pragma once
// The value road's field writers: each inserts one member into the object
// under construction. Only paths can fail ("path contains invalid UTF-8
// characters"); families that may carry a path return the first error.
//
// A record writes itself with
//   JsonWrite write_json_value(JsonObject&, const R&)   (found by ADL)
// inserting its members in declaration order; the object sorts them.

#include <array>
#include <concepts>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "json/text.hpp"
#include "json/value.hpp"

namespace vantorelle {

using JsonWrite = std::expected<void, std::string>;

inline constexpr std::string_view kJsonPathNotUtf8 = "path contains invalid UTF-8 characters";

template <typename R>
concept JsonValueRecord = requires(JsonObject& o, const R& r) {
    { write_json_value(o, r) } -> std::same_as<JsonWrite>;
};

// A path's text, or the path error.
std::expected<std::string, std::string> json_path_text(const std::filesystem::path& path);

// Doubles become numbers when finite, null otherwise.
JsonValue json_double_value(double value);

// Counts, sequence numbers, milliseconds, ranks, half points.
inline void json_field_number(JsonObject& o, std::string_view key, std::uint32_t v) {
    o.insert(std::string(key), JsonValue(v));
}
inline void json_field_number(JsonObject& o, std::string_view key, std::uint64_t v) {
    o.insert(std::string(key), JsonValue(v));
}
inline void json_field_number(JsonObject& o, std::string_view key, std::int32_t v) {
    o.insert(std::string(key), JsonValue(v));
}
inline void json_field_number(JsonObject& o, std::string_view key, std::int64_t v) {
    o.insert(std::string(key), JsonValue(v));
}

inline void json_field_double(JsonObject& o, std::string_view key, double v) {
    o.insert(std::string(key), json_double_value(v));
}
inline void json_field_double(JsonObject& o, std::string_view key, const std::optional<double>& v) {
    o.insert(std::string(key), v ? json_double_value(*v) : JsonValue());
}

// Optional scalars: null when absent, never a missing key.
template <typename T>
    requires(std::same_as<T, std::uint32_t> || std::same_as<T, std::uint64_t> || std::same_as<T, std::int32_t> ||
             std::same_as<T, std::int64_t> || std::same_as<T, std::string> || std::same_as<T, bool>)
void json_field_optional(JsonObject& o, std::string_view key, const std::optional<T>& v) {
    o.insert(std::string(key), v ? JsonValue(*v) : JsonValue());
}

inline void json_field_text(JsonObject& o, std::string_view key, std::string_view v) {
    o.insert(std::string(key), JsonValue(v));
}

inline void json_field_bool(JsonObject& o, std::string_view key, bool v) { o.insert(std::string(key), JsonValue(v)); }

JsonWrite json_field_path(JsonObject& o, std::string_view key, const std::filesystem::path& v);
JsonWrite json_field_path(JsonObject& o, std::string_view key, const std::optional<std::filesystem::path>& v);

// Enumerations as their record word; an absent optional is null.
template <JsonWordEnum E>
void json_field_enum_text(JsonObject& o, std::string_view key, E v) {
    o.insert(std::string(key), JsonValue(std::string_view(to_word(v))));
}
template <JsonWordEnum E>
void json_field_enum_text(JsonObject& o, std::string_view key, const std::optional<E>& v) {
    o.insert(std::string(key), v ? JsonValue(std::string_view(to_word(*v))) : JsonValue());
}

// A nested record as a fresh object; an absent optional record is null.
template <JsonValueRecord R>
JsonWrite json_record_value(const R& r, JsonValue& out) {
    JsonObject obj;
    if (auto ok = write_json_value(obj, r); !ok) return ok;
    out = JsonValue(std::move(obj));
    return {};
}
template <JsonValueRecord R>
JsonWrite json_field_record(JsonObject& o, std::string_view key, const R& r) {
    JsonValue v;
    if (auto ok = json_record_value(r, v); !ok) return ok;
    o.insert(std::string(key), std::move(v));
    return {};
}
template <JsonValueRecord R>
JsonWrite json_field_record(JsonObject& o, std::string_view key, const std::optional<R>& r) {
    if (!r) {
        o.insert(std::string(key), JsonValue());
        return {};
    }
    return json_field_record(o, key, *r);
}

// Lists: text, records, enumeration values, fixed arrays of numbers. [] when empty.
inline void json_field_list(JsonObject& o, std::string_view key, const std::vector<std::string>& items) {
    JsonArray a;
    a.reserve(items.size());
    for (const auto& s : items) a.emplace_back(s);
    o.insert(std::string(key), JsonValue(std::move(a)));
}
template <JsonWordEnum E>
void json_field_list(JsonObject& o, std::string_view key, const std::vector<E>& items) {
    JsonArray a;
    a.reserve(items.size());
    for (const E e : items) a.emplace_back(std::string_view(to_word(e)));
    o.insert(std::string(key), JsonValue(std::move(a)));
}
template <std::integral T, std::size_t N>
    requires(!std::same_as<T, bool>)
void json_field_list(JsonObject& o, std::string_view key, const std::array<T, N>& items) {
    JsonArray a;
    a.reserve(N);
    for (const T v : items) {
        if constexpr (std::is_signed_v<T>) {
            a.emplace_back(static_cast<std::int64_t>(v));
        } else {
            a.emplace_back(static_cast<std::uint64_t>(v));
        }
    }
    o.insert(std::string(key), JsonValue(std::move(a)));
}
template <JsonValueRecord R>
JsonWrite json_field_list(JsonObject& o, std::string_view key, const std::vector<R>& items) {
    JsonArray a;
    a.reserve(items.size());
    for (const auto& item : items) {
        JsonValue v;
        if (auto ok = json_record_value(item, v); !ok) return ok;
        a.push_back(std::move(v));
    }
    o.insert(std::string(key), JsonValue(std::move(a)));
    return {};
}

// The whole record as a value; what was built is dropped on failure.
template <JsonValueRecord R>
std::expected<JsonValue, std::string> to_json_value(const R& r) {
    JsonValue v;
    if (auto ok = json_record_value(r, v); !ok) return std::unexpected(ok.error());
    return v;
}

}  // namespace vantorelle

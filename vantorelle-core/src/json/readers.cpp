/*
 * Matches enumeration words and record keys against a caller's list of spellings and answers with
 * a position in that list. Both trees share one template for enumerations, and the strict key
 * lookup is built on the lenient one, so the two agree on what counts as a match. Failures come
 * back as finished message strings, and no state is kept between calls.
 */
#include "json/readers.hpp"

#include <type_traits>

#include "json/describe.hpp"

namespace vantorelle {
namespace {

std::expected<std::size_t, std::string> spelling(std::string_view text, std::span<const std::string_view> spellings) {
    for (std::size_t i = 0; i < spellings.size(); ++i) {
        if (spellings[i] == text) return i;
    }
    return std::unexpected(json_unknown_variant(text, spellings));
}

template <typename Tree>
std::expected<std::size_t, std::string> read_enum(const Tree& v, std::span<const std::string_view> spellings) {
    if (v.is_string()) return spelling(v.as_string(), spellings);
    if (v.is_object()) {
        // The key is checked before its value, so an unknown key with a non-null value is reported
        // as an unknown variant. With spellings "white" and "black", {"black": null} gives 1 and
        // {"black": 3} fails on the value.
        const auto one = [&](std::string_view key, const Tree& value) -> std::expected<std::size_t, std::string> {
            auto index = spelling(key, spellings);
            if (!index) return index;
            if (!value.is_null()) return std::unexpected(json_invalid_type(json_describe(value), "unit"));
            return index;
        };
        // The trees expose their members differently, and only the branch for the current Tree is
        // instantiated; a plain if would not compile.
        if constexpr (std::is_same_v<Tree, JsonNode>) {
            if (v.members().size() == 1) return one(v.members()[0].key, v.members()[0].value);
        } else {
            if (v.as_object().size() == 1) {
                const auto& [key, value] = *v.as_object().begin();
                return one(key, value);
            }
        }
        return std::unexpected(json_invalid_value("map", "map with a single key"));
    }
    return std::unexpected(json_invalid_type(json_describe(v), "string or map"));
}

}  // namespace

std::expected<std::size_t, std::string> json_read_enum(const JsonNode& value,
                                                       std::span<const std::string_view> spellings) {
    return read_enum(value, spellings);
}

std::expected<std::size_t, std::string> json_read_enum(const JsonValue& value,
                                                       std::span<const std::string_view> spellings) {
    return read_enum(value, spellings);
}

std::expected<std::size_t, std::string> json_key_strict(std::string_view key, std::span<const std::string_view> keys) {
    if (auto i = json_key_lenient(key, keys)) return *i;
    return std::unexpected(json_unknown_field(key, keys));
}

// Position 0 is a valid answer, so callers must test the optional itself, not the number in it.
std::optional<std::size_t> json_key_lenient(std::string_view key, std::span<const std::string_view> keys) {
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (keys[i] == key) return i;
    }
    return std::nullopt;
}

// Checks the keys of this level only, not those inside the values. JsonObject iterates in byte
// order, so with "z" and "b" both unknown the error names "b", whichever was inserted first.
std::expected<void, std::string> json_check_keys(const JsonObject& object, std::span<const std::string_view> keys) {
    for (const auto& [key, value] : object) {
        if (auto i = json_key_strict(key, keys); !i) return std::unexpected(std::move(i.error()));
    }
    return {};
}

std::expected<void, std::string> json_check_keys(const JsonNode& object, std::span<const std::string_view> keys) {
    for (const auto& m : object.members()) {
        if (auto i = json_key_strict(m.key, keys); !i) return std::unexpected(std::move(i.error()));
    }
    return {};
}

}  // namespace vantorelle

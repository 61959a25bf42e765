/*
 * Looks up the arguments of one command by key and turns each into a C++ value, or into an error
 * text that names the key and the command. The required getters refuse a missing key; the optional
 * ones take a missing key and a JSON null alike as no value. The integer getters share one range
 * check, and the enum getters share one template. Values are not converted between JSON kinds, so
 * the string "5" is not accepted as a number.
 */
#include "commands/arguments.hpp"

#include <limits>
#include <span>

#include <fmt/format.h>

#include "json/describe.hpp"

namespace vantorelle {

namespace {

template <typename E>
ArgResult<E> read_word(const CommandArgs& args, std::string_view key, const JsonValue* value) {
    constexpr auto& words = EnumInfo<E>::words;
    const std::span<const std::string_view> names(words.data(), words.size());
    // A null pointer means the key is missing. A JSON null is a value that is present, and fails
    // the string test below as a wrong type.
    if (value == nullptr) return std::unexpected(args.invalid(key, json_missing_field(key)));
    if (!value->is_string()) {
        return std::unexpected(args.invalid(key, json_invalid_type(json_describe(*value), json_expected_list(names))));
    }
    for (std::size_t i = 0; i < words.size(); ++i) {
        // The position of the word becomes the enum value: a match at index 2 gives
        // static_cast<E>(2). The word list must therefore keep the order of the enumerators,
        // counted from 0; reordering one side alone would silently give wrong values.
        if (words[i] == value->as_string()) return static_cast<E>(i);
    }
    return std::unexpected(args.invalid(key, json_unknown_variant(value->as_string(), names)));
}

}  // namespace

std::string CommandArgs::invalid(std::string_view key, std::string_view complaint) const {
    return fmt::format("invalid argument `{}` for command `{}`: {}", key, command_, complaint);
}

const JsonValue* CommandArgs::find(std::string_view key) const { return args_.find(key); }

ArgResult<std::string> CommandArgs::text(std::string_view key) const {
    const JsonValue* v = find(key);
    if (v == nullptr) return std::unexpected(invalid(key, json_missing_field(key)));
    if (!v->is_string()) return std::unexpected(invalid(key, json_invalid_type(json_describe(*v), "a string")));
    return v->as_string();
}

ArgResult<std::optional<std::string>> CommandArgs::optional_text(std::string_view key) const {
    const JsonValue* v = find(key);
    // The pointer test has to come first, because it keeps is_null from being called through a
    // null pointer. An empty string is still a value, not an absent one.
    if (v == nullptr || v->is_null()) return std::optional<std::string>();
    if (!v->is_string()) return std::unexpected(invalid(key, json_invalid_type(json_describe(*v), "a string")));
    return std::optional<std::string>(v->as_string());
}

ArgResult<std::uint64_t> CommandArgs::unsigned_up_to(std::string_view key, std::uint64_t max,
                                                    std::string_view expected) const {
    const JsonValue* v = find(key);
    if (v == nullptr) return std::unexpected(invalid(key, json_missing_field(key)));
    // An unsigned number above `max` and any number of the signed kind are invalid values; every
    // other kind is an invalid type. For u16, 65535 passes, 65536 is an invalid value and a string
    // is an invalid type.
    if (v->kind() == JsonKind::Unsigned) {
        if (v->as_u64() <= max) return v->as_u64();
        return std::unexpected(invalid(key, json_invalid_value(json_describe(*v), expected)));
    }
    if (v->kind() == JsonKind::Signed) {
        return std::unexpected(invalid(key, json_invalid_value(json_describe(*v), expected)));
    }
    return std::unexpected(invalid(key, json_invalid_type(json_describe(*v), expected)));
}

ArgResult<std::uint64_t> CommandArgs::u64(std::string_view key) const {
    return unsigned_up_to(key, std::numeric_limits<std::uint64_t>::max(), "u64");
}

ArgResult<std::uint32_t> CommandArgs::u32(std::string_view key) const {
    auto v = unsigned_up_to(key, std::numeric_limits<std::uint32_t>::max(), "u32");
    if (!v) return std::unexpected(std::move(v.error()));
    // The cast can't lose bits, since the limit passed above is the largest value of the target
    // type.
    return static_cast<std::uint32_t>(*v);
}

ArgResult<std::uint16_t> CommandArgs::u16(std::string_view key) const {
    auto v = unsigned_up_to(key, std::numeric_limits<std::uint16_t>::max(), "u16");
    if (!v) return std::unexpected(std::move(v.error()));
    return static_cast<std::uint16_t>(*v);
}

ArgResult<std::optional<std::uint64_t>> CommandArgs::optional_u64(std::string_view key) const {
    const JsonValue* v = find(key);
    if (v == nullptr || v->is_null()) return std::optional<std::uint64_t>();
    // The key is known to be present and not null here, so the second lookup in u64 can only fail
    // on kind or range.
    auto n = u64(key);
    if (!n) return std::unexpected(std::move(n.error()));
    return std::optional<std::uint64_t>(*n);
}

ArgResult<bool> CommandArgs::boolean(std::string_view key) const {
    const JsonValue* v = find(key);
    if (v == nullptr) return std::unexpected(invalid(key, json_missing_field(key)));
    if (!v->is_bool()) return std::unexpected(invalid(key, json_invalid_type(json_describe(*v), "a boolean")));
    return v->as_bool();
}

ArgResult<std::optional<bool>> CommandArgs::optional_bool(std::string_view key) const {
    const JsonValue* v = find(key);
    if (v == nullptr || v->is_null()) return std::optional<bool>();
    auto b = boolean(key);
    if (!b) return std::unexpected(std::move(b.error()));
    return std::optional<bool>(*b);
}

ArgResult<JsonValue> CommandArgs::json(std::string_view key) const {
    const JsonValue* v = find(key);
    if (v == nullptr) return std::unexpected(invalid(key, json_missing_field(key)));
    // Returns a copy of whatever is there, JSON null included; only a missing key is an error.
    return *v;
}

ArgResult<std::vector<std::string>> CommandArgs::text_list(std::string_view key) const {
    const JsonValue* v = find(key);
    if (v == nullptr) return std::unexpected(invalid(key, json_missing_field(key)));
    if (!v->is_array()) return std::unexpected(invalid(key, json_invalid_type(json_describe(*v), "a sequence")));
    std::vector<std::string> out;
    out.reserve(v->as_array().size());
    // One item that is not a string fails the whole list, and what was gathered so far is dropped.
    // The complaint describes that item but names only the key of the list, not the position. An
    // empty array gives an empty list.
    for (const JsonValue& item : v->as_array()) {
        if (!item.is_string()) {
            return std::unexpected(invalid(key, json_invalid_type(json_describe(item), "a string")));
        }
        out.push_back(item.as_string());
    }
    return out;
}

ArgResult<Availability> CommandArgs::availability(std::string_view key) const {
    // The lookup result is passed on unchecked, as read_word handles the missing key itself.
    return read_word<Availability>(*this, key, find(key));
}

ArgResult<HumanResultKind> CommandArgs::human_result_kind(std::string_view key) const {
    return read_word<HumanResultKind>(*this, key, find(key));
}

}  // namespace vantorelle

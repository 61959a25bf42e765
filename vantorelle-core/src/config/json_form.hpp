#pragma once
// The steps of the configuration's JSON form, for callers that read or write
// one section, enumeration or option value rather than a whole
// `TournamentConfig`. They are the same steps `from_json_value` and
// `to_json_value` take, so a section reads here exactly as it does nested.
//
// Errors are the reader's one message, without position or key path.

#include <concepts>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "config/enums.hpp"
#include "config/resources.hpp"
#include "config/tiebreak.hpp"
#include "config/tournament_config.hpp"
#include "json/readers.hpp"
#include "json/value.hpp"

namespace vantorelle {

// Records that are always present where they appear.
template <typename R>
concept ConfigJsonRecord = std::same_as<R, EngineConfig> || std::same_as<R, OutputConfig> ||
                           std::same_as<R, HumanPlayerConfig> || std::same_as<R, TieBreakPolicy> ||
                           std::same_as<R, ResourcePolicy>;

// The optional sections of the root.
template <typename R>
concept ConfigJsonSection = std::same_as<R, OpeningsConfig> || std::same_as<R, ResignAdjudication> ||
                            std::same_as<R, DrawAdjudication> || std::same_as<R, SprtConfig> ||
                            std::same_as<R, TbConfig>;

// An object of the record's keys or an array of its fields in declaration
// order; any other value is refused expecting "struct {record}".
template <ConfigJsonRecord R>
std::expected<R, std::string> config_record_from_json_value(const JsonValue& value);

// As above; null leaves the section unset.
template <ConfigJsonSection R>
std::expected<std::optional<R>, std::string> config_section_from_json_value(const JsonValue& value);

// Every key of the record, unset ones as null, non-finite numbers as null.
// Fails only on a path that is not valid UTF-8.
template <typename R>
    requires ConfigJsonRecord<R> || ConfigJsonSection<R>
std::expected<JsonValue, std::string> config_record_to_json_value(const R& record);

// A spelling, exact and case-sensitive, or an object of one member whose key
// is a spelling and whose value is null; anything else is refused expecting
// "string or map".
template <ConfigEnum E>
std::expected<E, std::string> config_enum_from_json_value(const JsonValue& value) {
    return json_read_enum_as<E>(value, EnumInfo<E>::words);
}

// For the enumerations a key may leave unset (`proto`, `restart`, the
// openings `format`, `title`): null is unset.
template <ConfigEnum E>
std::expected<std::optional<E>, std::string> config_optional_enum_from_json_value(const JsonValue& value) {
    if (value.is_null()) return std::optional<E>();
    auto v = config_enum_from_json_value<E>(value);
    if (!v) return std::unexpected(std::move(v.error()));
    return std::optional<E>(*v);
}

template <ConfigEnum E>
JsonValue config_enum_to_json_value(E value) {
    return JsonValue(to_word(value));
}

// A boolean, else a signed 64-bit integer, else a string; nothing converted.
std::expected<OptionValue, std::string> option_value_from_json_value(const JsonValue& value);
JsonValue option_value_to_json_value(const OptionValue& value);

// The readers of the enumerations that the standings, resources and session
// code meet outside a whole configuration.
std::expected<TieBreakCriterion, std::string> deserialize_tie_break_criterion(const JsonValue& value);
std::expected<TieBreakMode, std::string> deserialize_tie_break_mode(const JsonValue& value);
std::expected<ProcessPriority, std::string> deserialize_process_priority(const JsonValue& value);
std::expected<AffinityMode, std::string> deserialize_affinity_mode(const JsonValue& value);

}  // namespace vantorelle

/*
 * Converts configuration records, optional sections and single option values between C++ objects
 * and JSON values, as thin entry points over the field tables in config/mapping.hpp. Reads run a
 * fresh reader and turn its stored failure into an error string, while record writes pass an
 * output value and an error string to write_record_json. The record templates are defined here and
 * only declared in the header, so the explicit instantiations near the end are what other
 * translation units link against.
 */
#include "config/json_form.hpp"

#include "config/record_info.hpp"

namespace vantorelle {

using namespace config_detail;

namespace {

template <typename R>
std::expected<R, std::string> read_json_record(const JsonValue& value) {
    Reader<JsonSource> rd;
    R out;
    // The failure can be dereferenced unchecked, because the steps under read_record return false
    // only after Reader::fail has filled it.
    if (!read_record(rd, value, out)) return std::unexpected(std::move(rd.failure->message));
    return out;
}

}  // namespace

std::expected<TournamentConfig, std::string> TournamentConfig::from_json_value(const JsonValue& value) {
    return read_json_record<TournamentConfig>(value);
}

std::expected<JsonValue, std::string> TournamentConfig::to_json_value() const {
    JsonValue out;
    std::string err;
    if (!write_record_json(*this, out, err)) return std::unexpected(std::move(err));
    return out;
}

template <ConfigJsonRecord R>
std::expected<R, std::string> config_record_from_json_value(const JsonValue& value) {
    return read_json_record<R>(value);
}

template <ConfigJsonSection R>
std::expected<std::optional<R>, std::string> config_section_from_json_value(const JsonValue& value) {
    // Null has to be caught before the record reader, which would refuse it as an invalid type.
    // The result is a success holding an empty optional, distinct from an error.
    if (value.is_null()) return std::optional<R>();
    auto r = read_json_record<R>(value);
    if (!r) return std::unexpected(std::move(r.error()));
    return std::optional<R>(std::move(*r));
}

template <typename R>
    requires ConfigJsonRecord<R> || ConfigJsonSection<R>
std::expected<JsonValue, std::string> config_record_to_json_value(const R& record) {
    JsonValue out;
    std::string err;
    if (!write_record_json(record, out, err)) return std::unexpected(std::move(err));
    return out;
}

// A type added to one of the header's concepts also needs a line below; without it a call from
// another source file compiles but does not link.
#define VT_CONFIG_JSON_RECORD(R)                                                                          \
    template std::expected<R, std::string> config_record_from_json_value<R>(const JsonValue&);           \
    template std::expected<JsonValue, std::string> config_record_to_json_value<R>(const R&)
#define VT_CONFIG_JSON_SECTION(R)                                                                         \
    template std::expected<std::optional<R>, std::string> config_section_from_json_value<R>(const JsonValue&); \
    template std::expected<JsonValue, std::string> config_record_to_json_value<R>(const R&)

VT_CONFIG_JSON_RECORD(EngineConfig);
VT_CONFIG_JSON_RECORD(OutputConfig);
VT_CONFIG_JSON_RECORD(HumanPlayerConfig);
VT_CONFIG_JSON_RECORD(TieBreakPolicy);
VT_CONFIG_JSON_RECORD(ResourcePolicy);
VT_CONFIG_JSON_SECTION(OpeningsConfig);
VT_CONFIG_JSON_SECTION(ResignAdjudication);
VT_CONFIG_JSON_SECTION(DrawAdjudication);
VT_CONFIG_JSON_SECTION(SprtConfig);
VT_CONFIG_JSON_SECTION(TbConfig);

#undef VT_CONFIG_JSON_RECORD
#undef VT_CONFIG_JSON_SECTION

std::expected<OptionValue, std::string> option_value_from_json_value(const JsonValue& value) {
    Reader<JsonSource> rd;
    OptionValue out;
    // Integers outside the signed 64-bit range, such as 9223372036854775808, fail here with the
    // mismatch message instead of becoming text.
    if (!Option::read(rd, value, out)) return std::unexpected(std::move(rd.failure->message));
    return out;
}

JsonValue option_value_to_json_value(const OptionValue& value) {
    if (const bool* b = std::get_if<bool>(&value)) return JsonValue(*b);
    if (const std::int64_t* i = std::get_if<std::int64_t>(&value)) return JsonValue(*i);
    // std::get throws if the value is not a string, so a further alternative in OptionValue would
    // need its own test above.
    return JsonValue(std::get<std::string>(value));
}

std::expected<TieBreakCriterion, std::string> deserialize_tie_break_criterion(const JsonValue& value) {
    return config_enum_from_json_value<TieBreakCriterion>(value);
}
std::expected<TieBreakMode, std::string> deserialize_tie_break_mode(const JsonValue& value) {
    return config_enum_from_json_value<TieBreakMode>(value);
}
std::expected<ProcessPriority, std::string> deserialize_process_priority(const JsonValue& value) {
    return config_enum_from_json_value<ProcessPriority>(value);
}
std::expected<AffinityMode, std::string> deserialize_affinity_mode(const JsonValue& value) {
    return config_enum_from_json_value<AffinityMode>(value);
}

}  // namespace vantorelle

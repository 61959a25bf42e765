#pragma once
// Where two tournament configurations differ, as JSON Pointer paths into
// their JSON forms, with what each change can affect. Engine environment
// values never leave here in clear: they may hold secrets.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "config/tournament_config.hpp"
#include "json/value.hpp"

namespace vantorelle {

class JsonTextWriter;

struct ConfigDifference {
    std::string path;  // "/" for the whole configuration
    std::string category;  // engine, resources, openings, output, metadata, tournament
    bool performance_relevant = true;
    std::optional<JsonValue> baseline;  // redacted; absent when the side has no value here
    std::optional<JsonValue> current;

    bool operator==(const ConfigDifference&) const = default;
};

inline constexpr std::string_view kRedacted = "<redacted>";

// Depth first, object members in key byte order, array elements by index.
// Fails (Config) only when a configuration has no JSON form.
Result<std::vector<ConfigDifference>> diff_configs(const TournamentConfig& baseline, const TournamentConfig& current);

// Appends the differences at and below `path` (empty for the root).
void diff_config_values(const std::string& path, const JsonValue* baseline, const JsonValue* current,
                        std::vector<ConfigDifference>& out);

// A copy with every value at a path containing "/env/" replaced by "<redacted>".
JsonValue redact_config_value(const std::string& path, const JsonValue& value);

// One RFC 6901 reference token: "~" as "~0", "/" as "~1".
std::string json_pointer_segment(std::string_view key);

void write_json(JsonTextWriter& w, const ConfigDifference& record);

}  // namespace vantorelle

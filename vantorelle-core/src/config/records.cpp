// Reading and writing the whole tournament file, as TOML and as JSON.

#include "config/record_info.hpp"

namespace vantorelle {

using namespace config_detail;

Result<TournamentConfig> TournamentConfig::from_toml(std::string_view text) {
    auto doc = toml::parse(text);
    if (!doc) return fail(CoreError::config(doc.error().display));
    Reader<TomlSource> rd;
    TournamentConfig config;
    if (!read_record(rd, *doc, config)) {
        const ReadFailure& f = *rd.failure;
        return fail(CoreError::config(f.span ? toml::format_located_error(text, *f.span, f.message)
                                             : toml::format_unlocated_error(f.message)));
    }
    return config;
}

std::expected<std::string, std::string> write_config_toml(const TournamentConfig& config) {
    TomlWriter w;
    std::vector<std::string> path;
    if (!write_record_toml(w, toml::DocumentWriter::kRoot, path, config)) return std::unexpected(w.error);
    return w.doc.finish();
}

Result<std::string> TournamentConfig::to_toml() const {
    auto text = write_config_toml(*this);
    if (!text) return fail(CoreError::config(std::move(text.error())));
    return std::move(*text);
}

std::expected<TournamentConfig, std::string> TournamentConfig::from_json_value(const JsonValue& value) {
    Reader<JsonSource> rd;
    TournamentConfig config;
    if (!read_record(rd, value, config)) return std::unexpected(std::move(rd.failure->message));
    return config;
}

std::expected<JsonValue, std::string> TournamentConfig::to_json_value() const {
    JsonValue out;
    std::string err;
    if (!write_record_json(*this, out, err)) return std::unexpected(std::move(err));
    return out;
}

}  // namespace vantorelle

// Reading and writing the whole tournament file as TOML.

#include "config/record_info.hpp"

namespace vantorelle {

using namespace config_detail;

// Parses the text into a TOML document, then fills a default-constructed config from it, so
// missing defaulted keys keep their initialisers.
Result<TournamentConfig> TournamentConfig::from_toml(std::string_view text) {
    auto doc = toml::parse(text);
    if (!doc) return fail(CoreError::config(doc.error().display));
    Reader<TomlSource> rd;
    TournamentConfig config;
    if (!read_record(rd, *doc, config)) {
        // Dereferenced without a test, so this relies on read_record setting `failure` whenever it
        // returns false.
        const ReadFailure& f = *rd.failure;
        return fail(CoreError::config(f.span ? toml::format_located_error(text, *f.span, f.message)
                                             : toml::format_unlocated_error(f.message)));
    }
    return config;
}

std::expected<std::string, std::string> write_config_toml(const TournamentConfig& config) {
    TomlWriter w;
    std::vector<std::string> path;
    // Starts at the root with an empty key path; `w.error` is read only after a failed write.
    if (!write_record_toml(w, toml::DocumentWriter::kRoot, path, config)) return std::unexpected(w.error);
    return w.doc.finish();
}

Result<std::string> TournamentConfig::to_toml() const {
    auto text = write_config_toml(*this);
    if (!text) return fail(CoreError::config(std::move(text.error())));
    // `text` is a named local, so without the move the string would be copied.
    return std::move(*text);
}

}  // namespace vantorelle

/*
 * Checks a path's text as UTF-8 before inserting it, so a refused path leaves the object untouched
 * and hands its error to the caller; doubles that are NaN or infinite become null.
 */
#include "json/fields.hpp"

#include <cmath>

#include "util/text.hpp"

namespace vantorelle {

std::expected<std::string, std::string> json_path_text(const std::filesystem::path& path) {
    std::string text = path.native();
    if (!is_valid_utf8(text)) return std::unexpected(std::string(kJsonPathNotUtf8));
    return text;
}

JsonValue json_double_value(double value) { return std::isfinite(value) ? JsonValue(value) : JsonValue(); }

JsonWrite json_field_path(JsonObject& o, std::string_view key, const std::filesystem::path& v) {
    auto text = json_path_text(v);
    if (!text) return std::unexpected(std::move(text.error()));
    o.insert(std::string(key), JsonValue(std::move(*text)));
    return {};
}

JsonWrite json_field_path(JsonObject& o, std::string_view key, const std::optional<std::filesystem::path>& v) {
    // An absent path still writes its key, with null, and cannot fail.
    if (!v) {
        o.insert(std::string(key), JsonValue());
        return {};
    }
    return json_field_path(o, key, *v);
}

}  // namespace vantorelle

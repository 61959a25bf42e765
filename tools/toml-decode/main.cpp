// toml-decode: TOML on standard input, typed JSON on standard output.
//
// Every scalar becomes {"type": T, "value": TEXT}; tables become objects and
// arrays arrays. A refused document prints the located error on standard
// error and exits with status 1.

#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

#include "json/value.hpp"
#include "toml/toml.hpp"

namespace {

using vantorelle::JsonArray;
using vantorelle::JsonObject;
using vantorelle::JsonValue;
namespace toml = vantorelle::toml;

// The value is stored as text whatever its type: the integer 7 becomes {"type": "integer",
// "value": "7"}, so no number has to survive a trip through a JSON number.
JsonValue tagged(const char* type, std::string value) {
    JsonObject o;
    o.insert("type", JsonValue(type));
    o.insert("value", JsonValue(std::move(value)));
    return JsonValue(std::move(o));
}

// Recurses into arrays and tables, so the document's nesting depth becomes the call depth.
// Containers carry no tag of their own. A table with a key named "type" still differs from a
// scalar, because its member is an encoded object where a scalar has a plain string.
JsonValue encode(const toml::Value& v) {
    switch (v.type()) {
        case toml::ValueType::String:
            return tagged("string", v.as_string());
        case toml::ValueType::Integer:
            return tagged("integer", v.as_integer().to_string());
        case toml::ValueType::Float:
            return tagged("float", toml::write_float(v.as_float()));
        case toml::ValueType::Boolean:
            return tagged("bool", v.as_bool() ? "true" : "false");
        case toml::ValueType::DateTime: {
            const toml::DateTime& dt = v.as_datetime();
            const char* type = "datetime";
            switch (dt.kind) {
                case toml::DateTimeKind::OffsetDateTime: type = "datetime"; break;
                case toml::DateTimeKind::LocalDateTime: type = "datetime-local"; break;
                case toml::DateTimeKind::LocalDate: type = "date-local"; break;
                case toml::DateTimeKind::LocalTime: type = "time-local"; break;
            }
            return tagged(type, dt.to_string());
        }
        case toml::ValueType::Array: {
            JsonArray out;
            for (const auto& item : v.as_array().items) out.push_back(encode(item));
            return JsonValue(std::move(out));
        }
        case toml::ValueType::Table: {
            JsonObject out;
            for (const auto& e : v.as_table().entries) out.insert(e.key.text, encode(e.value));
            return JsonValue(std::move(out));
        }
    }
    // Each case above returns, so this is reached only when type() yields a value that none of
    // them names.
    return JsonValue();
}

}  // namespace

int main() {
    // Stream-buffer iterators skip no white space, so the line breaks that TOML depends on reach
    // the parser, and the error's position refers to the input as it was given.
    std::string text{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
    auto doc = toml::parse(text);
    // Nothing has been written to standard output at this point, so a refused document leaves it
    // empty. The error's display text is printed as it stands, with no line break added.
    if (!doc) {
        std::fputs(doc.error().display.c_str(), stderr);
        return 1;
    }
    // Strings that are not UTF-8 are written with U+FFFD.
    std::string out = vantorelle::to_json_text_indented(encode(*doc));
    out += '\n';
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}

/*
 * Builds the phrases that the mapping templates put into error messages, both for the spellings
 * that were expected and for the value that was found. The TOML describe switches on the node's
 * type and hands strings and numbers to the helpers here, while the JSON one defers to
 * json_describe. Reader::invalid_type joins the phrase with the expected name.
 */
#include "config/mapping.hpp"

#include "json/describe.hpp"

namespace vantorelle::config_detail {

std::string expected_list(std::span<const std::string_view> words) {
    if (words.size() == 1) return fmt::format("`{}`", words[0]);
    if (words.size() == 2) return fmt::format("`{}` or `{}`", words[0], words[1]);
    std::string out = "one of ";
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) out += ", ";
        out += '`';
        out += words[i];
        out += '`';
    }
    return out;
}

std::string describe_integer(const toml::Integer& v) {
    switch (v.int_class()) {
        case toml::IntClass::I64:
        case toml::IntClass::U64: return fmt::format("integer `{}`", v.to_string());
        case toml::IntClass::I128: return fmt::format("integer `{}` as i128", v.to_string());
        case toml::IntClass::U128: return fmt::format("integer `{}` as u128", v.to_string());
    }
    // Reached only for a class outside the four enumerators, so that each path returns a value.
    return fmt::format("integer `{}`", v.to_string());
}

std::string describe_float(double v) { return fmt::format("floating point `{}`", toml::write_float(v)); }

// The text in double quotes, escaped so that control characters show.
std::string describe_string(std::string_view text) {
    std::string out = "string \"";
    for (const char ch : text) {
        // Where char is signed, bytes from 0x80 up would be negative and pass the c < 0x20 test;
        // the cast keeps the bytes of multi-byte UTF-8 characters out of the escape branch.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    out += fmt::format("\\u{{{:x}}}", c);
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
    return out;
}

std::string TomlSource::describe(const Node& n) {
    switch (n.type()) {
        case toml::ValueType::String: return describe_string(n.as_string());
        case toml::ValueType::Integer: return describe_integer(n.as_integer());
        case toml::ValueType::Float: return describe_float(n.as_float());
        case toml::ValueType::Boolean: return fmt::format("boolean `{}`", n.as_bool());
        case toml::ValueType::Array: return "sequence";
        case toml::ValueType::DateTime:  // dates travel as tables in the TOML data model
        case toml::ValueType::Table: return "map";
    }
    return "map";
}

std::string JsonSource::describe(const Node& n) { return json_describe(n); }

}  // namespace vantorelle::config_detail

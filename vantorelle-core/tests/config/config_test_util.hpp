#pragma once
// Helpers shared by the configuration tests.

#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "config/record_info.hpp"
#include "config/tournament_config.hpp"
#include "json/reader.hpp"
#include "json/value.hpp"

namespace vantorelle::testing_config {

inline std::string read_fixture(const std::string& name) {
    std::ifstream in(std::string(VT_TESTDATA_DIR) + "/config/" + name, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The reading error's text without the "config error: " prefix, or "" when
// the document reads.
inline std::string toml_error(std::string_view doc) {
    auto r = TournamentConfig::from_toml(doc);
    if (r) return "";
    EXPECT_EQ(r.error().kind(), CoreErrorKind::Config);
    return r.error().text();
}

// The message line of a located (or unlocated) error.
inline std::string toml_message(std::string_view doc) {
    std::string text = toml_error(doc);
    if (text.empty()) return "";
    if (text.back() == '\n') text.pop_back();
    const auto nl = text.rfind('\n');
    return nl == std::string::npos ? text : text.substr(nl + 1);
}

// A JSON text the test knows to be well formed, as a value (repeated keys: the last wins).
inline JsonValue parsed_json(std::string_view text) {
    auto v = parse_json_value(text);
    if (!v) throw std::invalid_argument(v.error().message());
    return std::move(*v);
}

// Member and element access that fails the test loudly instead of crashing.
inline const JsonValue& at(const JsonValue& v, std::string_view key) {
    const JsonValue* m = v.find(key);
    if (m == nullptr) throw std::out_of_range(std::string("no member ") + std::string(key));
    return *m;
}
inline const JsonValue& at(const JsonValue& v, std::size_t index) { return v.as_array().at(index); }

inline std::string json_error(std::string_view json_text) {
    auto r = TournamentConfig::from_json_value(parsed_json(json_text));
    return r ? "" : r.error();
}

// Bit-exact equality: NaN equals the same NaN, 0.0 differs from -0.0, paths
// compare as bytes.
inline bool same(const TournamentConfig& a, const TournamentConfig& b) {
    return config_detail::same_record(a, b);
}

// One document and either its error message (the last line of the error
// text) or, when `error` is empty, the record it must read as: the default
// record changed by `expect`.
struct ReadCase {
    std::string doc;
    std::string error;
    std::function<void(TournamentConfig&)> expect = {};
};

inline void check_toml_cases(const std::vector<ReadCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.doc);
        auto r = TournamentConfig::from_toml(c.doc);
        if (!c.error.empty()) {
            EXPECT_EQ(toml_message(c.doc), c.error);
            continue;
        }
        ASSERT_TRUE(r) << r.error().message();
        TournamentConfig want;
        if (c.expect) c.expect(want);
        EXPECT_TRUE(same(*r, want));
    }
}

inline void check_json_cases(const std::vector<ReadCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.doc);
        auto r = TournamentConfig::from_json_value(parsed_json(c.doc));
        if (!c.error.empty()) {
            EXPECT_EQ(r ? std::string() : r.error(), c.error);
            continue;
        }
        ASSERT_TRUE(r) << r.error();
        TournamentConfig want;
        if (c.expect) c.expect(want);
        EXPECT_TRUE(same(*r, want));
    }
}

inline std::string written(const TournamentConfig& c) {
    auto text = c.to_toml();
    EXPECT_TRUE(text) << text.error().message();
    return text ? *text : std::string();
}

}  // namespace vantorelle::testing_config

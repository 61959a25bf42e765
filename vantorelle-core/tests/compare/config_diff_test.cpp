/*
 * Pins down how two configurations are compared: which paths are reported and in what order, which
 * category and performance flag a path gets, and which values are hidden. Most cases go through a
 * helper that parses two JSON texts and calls diff_config_values from an empty root path, so the
 * collected differences can be checked by position. The last test starts from TournamentConfig
 * records and diff_configs instead, which adds serialization errors and the JSON text of a single
 * difference.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compare/config_diff.hpp"
#include "json/reader.hpp"
#include "json/text.hpp"

namespace vantorelle {
namespace {

// A text that does not parse marks the test as failed but does not stop it: the caller carries on
// with a default JsonValue, and the failure shows the offending text.
JsonValue json(std::string_view text) {
    auto v = parse_json_value(text);
    EXPECT_TRUE(v.has_value()) << text;
    return v ? *v : JsonValue();
}

std::vector<ConfigDifference> diff(std::string_view b, std::string_view c) {
    std::vector<ConfigDifference> out;
    const JsonValue bv = json(b), cv = json(c);
    diff_config_values("", &bv, &cv, out);
    return out;
}

// {"key": value}
std::string fmt_object(std::string_view key, std::string_view value) {
    // Neither part is escaped. The value is raw JSON, so key "engine" with value "[1]" gives
    // {"engine":[1]}, and a string value would have to bring its own quotes.
    return "{\"" + std::string(key) + "\":" + std::string(value) + "}";
}

std::vector<std::string> paths(const std::vector<ConfigDifference>& ds) {
    std::vector<std::string> out;
    for (const auto& d : ds) out.push_back(d.path);
    return out;
}

TEST(ConfigDiffTest, PathsComeDepthFirstInKeyAndIndexOrder) {
    struct Case {
        const char* name;
        const char* baseline;
        const char* current;
        std::vector<std::string> paths;
    };
    // Whole path lists are compared, so a missing, extra or misplaced path fails the case. Within
    // a segment "~" becomes "~0" and "/" becomes "~1", which turns the key a/b~c into a~1b~0c. An
    // object replaced by an array is reported once at /e, without descending to /e/a or /e/0.
    const Case cases[] = {
        {"equal", R"({"a":[1,{"x":2}]})", R"({"a":[1,{"x":2}]})", {}},
        {"keys from both sides in byte order", R"({"b":1,"a":1})", R"({"c":1})", {"/a", "/b", "/c"}},
        {"escaped segments", R"({"option":{"a/b~c":1}})", R"({"option":{"a/b~c":2}})", {"/option/a~1b~0c"}},
        {"integer against float", R"({"x":1})", R"({"x":1.0})", {"/x"}},
        {"signed against unsigned", R"({"x":-1})", R"({"x":1})", {"/x"}},
        {"arrays by index, longer side", R"({"e":[1,2]})", R"({"e":[1,3,4]})", {"/e/1", "/e/2"}},
        {"type change is one difference", R"({"e":{"a":1}})", R"({"e":[1]})", {"/e"}},
        {"whole value", R"(1)", R"("x")", {"/"}},
        {"nested", R"({"a":{"b":{"c":1,"d":2}},"z":0})", R"({"a":{"b":{"c":1,"d":3}},"z":1})", {"/a/b/d", "/z"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(paths(diff(c.baseline, c.current)), c.paths);
    }

    // The key b exists only in the baseline and c only in the current value, so each difference
    // has one empty side.
    const auto one_side = diff(R"({"b":1})", R"({"c":null})");
    ASSERT_EQ(one_side.size(), 2u);
    EXPECT_EQ(one_side[0].baseline, JsonValue(std::uint64_t{1}));
    EXPECT_FALSE(one_side[0].current);
    EXPECT_FALSE(one_side[1].baseline);
    EXPECT_EQ(one_side[1].current, JsonValue(nullptr));  // null is a value, not an absence
}

TEST(ConfigDiffTest, CategoriesByPath) {
    struct Case {
        const char* key;  // top-level key holding the change
        const char* path;
        const char* category;
        bool relevant;
    };
    // The change sits inside a one-element array, so the reported path lies one level below the
    // key: {"site":[1]} against {"site":[2]} differs at /site/0, not at /site. This shows which
    // categories cover a whole subtree.
    const Case cases[] = {
        {"engine", "/engine/0", "engine", true},
        {"each", "/each/0", "engine", true},
        {"resources", "/resources/0", "resources", true},
        {"concurrency", "/concurrency/0", "tournament", true},  // only the exact path is resources
        {"concurrency-limit", "/concurrency-limit/0", "tournament", true},
        {"openings", "/openings/0", "openings", true},
        {"variant", "/variant/0", "openings", true},
        {"output", "/output/0", "output", false},
        {"site", "/site/0", "tournament", true},
        {"seed", "/seed/0", "tournament", true},
        {"kibitzer", "/kibitzer/0", "tournament", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const auto ds = diff(fmt_object(c.key, "[1]"), fmt_object(c.key, "[2]"));
        ASSERT_EQ(ds.size(), 1u);
        EXPECT_EQ(ds[0].path, c.path);
        EXPECT_EQ(ds[0].category, c.category);
        EXPECT_EQ(ds[0].performance_relevant, c.relevant);
    }
    struct Exact {
        const char* key;
        const char* category;
        bool relevant;
    };
    // Here the values are plain numbers, so the path is the key itself. That moves /concurrency to
    // resources and /site to metadata, while variant stays with openings at both depths.
    for (const Exact& e : {Exact{"concurrency", "resources", true}, Exact{"site", "metadata", false},
                           Exact{"event", "metadata", false}, Exact{"variant", "openings", true}}) {
        SCOPED_TRACE(e.key);
        const auto ds = diff(fmt_object(e.key, "1"), fmt_object(e.key, "2"));
        ASSERT_EQ(ds.size(), 1u);
        EXPECT_EQ(ds[0].category, e.category);
        EXPECT_EQ(ds[0].performance_relevant, e.relevant);
    }
    // Two bare numbers differ at the path "/", which has no key to classify and so lands in the
    // tournament category.
    const auto root = diff("1", "2");
    EXPECT_EQ(root[0].category, "tournament");
}

TEST(ConfigDiffTest, EnvironmentValuesAreRedactedEverywhere) {
    // Redaction must not hide that something changed: "a" against "b" still counts as a
    // difference, although both sides then show the same marker. Comparing already redacted values
    // would lose it.
    const auto changed = diff(R"({"engine":[{"env":{"TOKEN":"a"}}]})", R"({"engine":[{"env":{"TOKEN":"b"}}]})");
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0].path, "/engine/0/env/TOKEN");
    EXPECT_EQ(changed[0].baseline, JsonValue("<redacted>"));
    EXPECT_EQ(changed[0].current, JsonValue("<redacted>"));

    // A whole engine on one side only: its env values hidden, the rest kept.
    const auto added = diff(R"({"engine":[{"name":"A"}]})",
                            R"({"engine":[{"name":"A"},{"name":"B","env":{"K":"secret","L":["x"]}}]})");
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].path, "/engine/1");
    EXPECT_EQ(added[0].category, "engine");
    EXPECT_FALSE(added[0].baseline);
    // The list under L is replaced as a whole by one marker, not element by element, and the
    // members come out in key order, env before name.
    EXPECT_EQ(to_json_text(*added[0].current), R"({"env":{"K":"<redacted>","L":"<redacted>"},"name":"B"})");

    // An env table set on one side only.
    const auto table = diff(R"({"each":{"env":{}}})", R"({"each":{"env":{"K":"v"}}})");
    // Both sides have an env object, so the walk goes into it and names the single key instead of
    // the table.
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table[0].path, "/each/env/K");
    EXPECT_EQ(table[0].current, JsonValue("<redacted>"));

    // Anything below env is replaced whatever its type, here an object. The segment has to match
    // in full, so environment keeps its value.
    EXPECT_EQ(redact_config_value("/engine/0/env/X", json(R"({"a":1})")), JsonValue("<redacted>"));
    EXPECT_EQ(redact_config_value("/engine/0/environment", JsonValue("v")), JsonValue("v"));
}

TEST(ConfigDiffTest, TournamentConfigurations) {
    TournamentConfig base;
    EngineConfig e;
    e.name = "SF";
    // Two engines with the same name are fine here, since engines are paired by index and not by
    // name.
    base.engine = {e, e};
    EXPECT_TRUE(diff_configs(base, base)->empty());

    TournamentConfig cur = base;
    cur.event = "Night run";
    cur.engine[0].nodes = 4000;
    cur.engine[0].env["SECRET"] = "hunter2";
    cur.engine[0].option["Hash"] = std::int64_t{64};
    const auto ds = diff_configs(base, cur);
    ASSERT_TRUE(ds);
    // The order follows the keys and not the assignments above: engine sorts before event, and
    // inside the engine env, nodes and option follow each other.
    ASSERT_EQ(paths(*ds), (std::vector<std::string>{"/engine/0/env/SECRET", "/engine/0/nodes", "/engine/0/option/Hash",
                                                    "/event"}));
    EXPECT_FALSE((*ds)[0].baseline);
    EXPECT_EQ((*ds)[0].current, JsonValue("<redacted>"));
    // An unset nodes is serialized as null and so has a baseline value, whereas the env key did
    // not exist before and has none.
    EXPECT_EQ((*ds)[1].baseline, JsonValue(nullptr));
    EXPECT_EQ((*ds)[1].current, JsonValue(std::uint64_t{4000}));
    EXPECT_EQ((*ds)[3].category, "metadata");
    EXPECT_FALSE((*ds)[3].performance_relevant);
    // The JSON text keeps that distinction: a null baseline is written out, a missing one leaves
    // the member away, as the next check shows.
    EXPECT_EQ(json_text((*ds)[3]),
              R"({"path":"/event","category":"metadata","performance_relevant":false,"baseline":null,)"
              R"("current":"Night run"})");
    EXPECT_EQ(json_text((*ds)[0]),
              R"({"path":"/engine/0/env/SECRET","category":"engine","performance_relevant":true,)"
              R"("current":"<redacted>"})");

    TournamentConfig bad = base;
    // The byte 0xff cannot occur in UTF-8, so this path has no JSON form. Even a configuration
    // compared with itself then gives an error, naming the baseline when both sides are bad.
    bad.pairings_file = std::filesystem::path("runs/\xff");
    EXPECT_EQ(diff_configs(bad, bad).error().message(),
              "config error: serializing baseline: path contains invalid UTF-8 characters");
    EXPECT_EQ(diff_configs(base, bad).error().text(), "serializing current: path contains invalid UTF-8 characters");
}

}  // namespace
}  // namespace vantorelle

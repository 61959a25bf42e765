/*
 * Checks the text forms of the saved preferences and the ordering rules of their lists, all in
 * memory. One group writes LifecycleData as indented file text or compact result text and reads it
 * back, in object or array form. Another feeds the reader wrong or damaged text and compares the
 * error with its place. The last tests work on the lists themselves, where the order of insertions
 * decides how equal entries end up.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "json/reader.hpp"
#include "preferences/records.hpp"

namespace vantorelle {
namespace {

// Gives the lists, the draft, the onboarding flag and the notice values that differ from an empty
// record, so a field lost on the way out or back shows up in the comparison.
LifecycleData sample() {
    LifecycleData d;
    d.recent_configs.push_back(RecentConfig{"/t/cup.toml", "cup.toml", 1700000000001});
    JsonObject preset;
    // Inserted as b, then a, but written as a, then b: generic objects come out sorted by key,
    // unlike the records, which keep their declared order.
    preset.insert("b", JsonValue(std::uint64_t{2}));
    preset.insert("a", JsonValue("x"));
    d.presets.push_back(NamedValue{"Blitz", JsonValue(std::move(preset)), -5});
    d.engine_profiles.push_back(NamedValue{"Fish", JsonValue::array(), 7});
    d.history.push_back(HistoryEntry{"/r/1", "Cup", "match", {"A", "B"}, 10, 20, 3, 4, "finished",
                                     std::string("completed"), 99});
    // A draft whose config is null is still a draft. It must come back as one and not as an absent
    // draft.
    d.draft = SetupDraft{JsonValue(nullptr), 8};
    d.onboarding_completed = true;
    d.notice = "set aside";
    return d;
}

TEST(LifecycleRecords, FileFormIsIndentedInDeclarationOrder) {
    // The text includes the newline after the closing brace, and an empty array stays on one line
    // as [].
    const std::string expected = R"({
  "version": 1,
  "recent_configs": [
    {
      "path": "/t/cup.toml",
      "name": "cup.toml",
      "last_used_ms": 1700000000001
    }
  ],
  "presets": [
    {
      "name": "Blitz",
      "value": {
        "a": "x",
        "b": 2
      },
      "updated_ms": -5
    }
  ],
  "engine_profiles": [
    {
      "name": "Fish",
      "value": [],
      "updated_ms": 7
    }
  ],
  "history": [
    {
      "run_dir": "/r/1",
      "event_name": "Cup",
      "format": "match",
      "participants": [
        "A",
        "B"
      ],
      "started_ms": 10,
      "updated_ms": 20,
      "completed_games": 3,
      "planned_games": 4,
      "status": "finished",
      "stop_cause": "completed",
      "log_bytes": 99
    }
  ],
  "draft": {
    "config": null,
    "saved_ms": 8
  },
  "onboarding_completed": true,
  "notifications_enabled": true,
  "notice": "set aside"
}
)";
    EXPECT_EQ(lifecycle_file_text(sample()), expected);
    // Reading the expected text, not the written one, checks the reader on its own even if the
    // writer drifts.
    auto back = read_lifecycle_data(expected);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, sample());
}

TEST(LifecycleRecords, ResultFormIsCompactWithoutAbsentNotice) {
    LifecycleData d;
    d.history.push_back(HistoryEntry{"/r", "E", "swiss", {}, 1, 2, 0, std::nullopt, "empty", std::nullopt, 0});
    // An absent notice is left out altogether, while an absent draft, planned_games or stop_cause
    // is written as null. Unlike the file form, this text has no final newline.
    EXPECT_EQ(lifecycle_result_text(d),
              R"({"version":1,"recent_configs":[],"presets":[],"engine_profiles":[],"history":[{"run_dir":"/r",)"
              R"("event_name":"E","format":"swiss","participants":[],"started_ms":1,"updated_ms":2,)"
              R"("completed_games":0,"planned_games":null,"status":"empty","stop_cause":null,"log_bytes":0}],)"
              R"("draft":null,"onboarding_completed":false,"notifications_enabled":true})");
}

TEST(LifecycleRecords, IndentingLeavesStringsAlone) {
    // The string holds every kind of character the indenter reacts to, plus an escaped quote that
    // must not end it. Outside strings, {} and [] stay closed up, but the list holding an empty
    // list is opened, with the inner [] four spaces in.
    EXPECT_EQ(indent_compact_json(R"({"k":"a,b:{[\"]}","e":{},"l":[[]]})"),
              "{\n  \"k\": \"a,b:{[\\\"]}\",\n  \"e\": {},\n  \"l\": [\n    []\n  ]\n}");
}

TEST(LifecycleRecords, MissingKeysTakeDefaults) {
    // An object without keys, an array that stops at once and an unknown key with nested content
    // all give the same defaults; the unknown value is skipped whole.
    for (const char* text : {"{}", "[]", " { \"later_version\": {\"deep\": [1, {\"x\": null}]} } "}) {
        auto d = read_lifecycle_data(text);
        ASSERT_TRUE(d) << text << ": " << d.error();
        EXPECT_EQ(*d, LifecycleData{}) << text;
        // The comparison above would hold for whatever the defaults are; these two lines pin the
        // flags themselves.
        EXPECT_TRUE(d->notifications_enabled);
        EXPECT_FALSE(d->onboarding_completed);
    }
    // Optional history fields, a null notice, a null generic value, negative times.
    auto d = read_lifecycle_data(R"({"notice": null, "history": [{"run_dir": "d", "event_name": "e",
        "format": "f", "participants": [], "started_ms": -1, "updated_ms": 2, "completed_games": 0,
        "status": "empty"}], "presets": [["p", null, 3]], "draft": {"saved_ms": 4, "config": {"b": 1, "a": 2}}})");
    ASSERT_TRUE(d) << d.error();
    EXPECT_FALSE(d->notice);
    ASSERT_EQ(d->history.size(), 1u);
    // An absent log_bytes becomes 0, whereas the absent optional fields below stay empty.
    EXPECT_EQ(d->history[0].log_bytes, 0u);
    EXPECT_FALSE(d->history[0].planned_games);
    EXPECT_FALSE(d->history[0].stop_cause);
    EXPECT_EQ(d->history[0].started_ms, -1);
    // The preset is in array form inside an object root, so the two forms may be mixed, and its
    // null counts as a value that is present.
    EXPECT_TRUE(d->presets.at(0).value.is_null());
    // Here saved_ms came before config, so keys are taken in any order; inside config they are
    // sorted on writing.
    EXPECT_EQ(to_json_text(d->draft->config), R"({"a":2,"b":1})");
}

TEST(LifecycleRecords, ArrayForms) {
    // A history entry of 10 values takes log_bytes 0; the root may stop early.
    auto d = read_lifecycle_data(R"([2, [["/p", "n", 5]], [], [], [["d","e","f",["A"],1,2,3,null,"s","x"]], null, true])");
    ASSERT_TRUE(d) << d.error();
    // A version other than the 1 that a fresh record carries is accepted and kept as read.
    EXPECT_EQ(d->version, 2u);
    EXPECT_EQ(d->recent_configs.at(0), (RecentConfig{"/p", "n", 5}));
    EXPECT_EQ(d->history.at(0), (HistoryEntry{"d", "e", "f", {"A"}, 1, 2, 3, std::nullopt, "s", "x", 0}));
    EXPECT_TRUE(d->onboarding_completed);
    // The root array ends after onboarding_completed, so this flag takes its default, true.
    EXPECT_TRUE(d->notifications_enabled);
}

TEST(LifecycleRecords, RefusedFilesNameTheProblemAndPlace) {
    struct Case {
        const char* name;
        std::string text;
        std::string error;
    };
    // Columns usually point just past the refused value: in {"version":"1"} the text fills columns
    // 12 to 14 and 15 is reported. A surplus array value is reported at its own column. The limits
    // are tried one step beyond: 4294967296 for u32 and 9223372036854775808 for i64. A number
    // written with an exponent counts as floating point even when it is whole.
    const std::vector<Case> cases = {
        {"repeated key", "{\n  \"presets\": [],\n  \"presets\": []\n}", "duplicate field `presets` at line 3 column 12"},
        {"text for a number", R"({"version":"1"})", "invalid type: string \"1\", expected u32 at line 1 column 15"},
        {"fraction", R"({"version":1.5})", "invalid type: floating point `1.5`, expected u32 at line 1 column 15"},
        {"exponent form", R"({"version":1e3})", "invalid type: floating point `1000.0`, expected u32 at line 1 column 15"},
        {"version too large", R"({"version":4294967296})",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 22"},
        {"negative count", R"({"history":[["d","e","f",[],0,0,-1,null,"s",null]]})",
         "invalid value: integer `-1`, expected u64 at line 1 column 35"},
        {"time beyond i64", R"({"presets":[["p",1,9223372036854775808]]})",
         "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 39"},
        {"null flag", R"({"onboarding_completed":null})", "invalid type: null, expected a boolean at line 1 column 29"},
        {"number as notice", R"({"notice":5})", "invalid type: integer `5`, expected a string at line 1 column 12"},
        {"short named value", R"({"presets":[["a",1]]})",
         "invalid length 2, expected struct NamedValue with 3 elements at line 1 column 20"},
        {"short history entry", R"({"history":[["d","e","f",[],0,0,0,null,"s"]]})",
         "invalid length 9, expected struct HistoryEntry with 11 elements at line 1 column 44"},
        {"short draft", R"({"draft":[1]})", "invalid length 1, expected struct SetupDraft with 2 elements at line 1 column 13"},
        {"short recent file", R"({"recent_configs":[[]]})",
         "invalid length 0, expected struct RecentConfig with 3 elements at line 1 column 22"},
        {"long array", R"({"draft":[1,2,3]})", "trailing characters at line 1 column 15"},
        {"root not a record", R"("x")", "invalid type: string \"x\", expected struct LifecycleData at line 1 column 4"},
        {"entry not a record", R"({"history":[true]})",
         "invalid type: boolean `true`, expected struct HistoryEntry at line 1 column 17"},
        {"missing status", R"({"history":[{"run_dir":"d","event_name":"e","format":"f","participants":[],)"
                           R"("started_ms":1,"updated_ms":2,"completed_games":0}]})",
         "missing field `status` at line 1 column 126"},
        {"missing value", R"({"engine_profiles":[{"name":"n","updated_ms":1}]})",
         "missing field `value` at line 1 column 48"},
        {"participant not text", R"({"history":[["d","e","f",[1],0,0,0,null,"s",null]]})",
         "invalid type: integer `1`, expected a string at line 1 column 28"},
    };
    for (const auto& c : cases) {
        auto d = read_lifecycle_data(c.text);
        ASSERT_FALSE(d) << c.name;
        EXPECT_EQ(d.error(), c.error) << c.name;
    }
}

TEST(LifecycleRecords, DamagedTextIsRefusedNotCrashed) {
    // The row of 10000 brackets is balanced, so it is refused for its depth and not for its shape.
    // The text "{} {}" starts with a complete record and is refused for what follows.
    const std::vector<std::string> texts = {
        "",
        "{\"presets\": [",
        std::string(10000, '[') + std::string(10000, ']'),
        "{\"notice\": \"\xff\xfe\"}",
        "{} {}",
        "\x00\x01garbage",
    };
    for (const auto& text : texts) {
        auto d = read_lifecycle_data(text);
        EXPECT_FALSE(d) << text.substr(0, 20);
        // error() may be read only after a failure, and the EXPECT above does not stop the loop.
        if (!d) {
            EXPECT_NE(d.error().find(" at line "), std::string::npos) << d.error();
        }
    }
    // Nesting is refused past 128 levels, also inside a generic value.
    const auto nested = [](int levels) {
        // The root and the draft are two levels by themselves, so the deepest point lies at levels
        // + 2.
        return "{\"draft\":{\"saved_ms\":1,\"config\":" + std::string(levels, '[') + std::string(levels, ']') + "}}";
    };
    // 126 arrays plus the two objects reach exactly 128 and pass; 129 arrays exceed the limit on
    // their own.
    EXPECT_TRUE(read_lifecycle_data(nested(kJsonMaxDepth - 2)));
    EXPECT_FALSE(read_lifecycle_data(nested(kJsonMaxDepth + 1)));
}

std::vector<std::string> names(const std::vector<NamedValue>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i.name);
    return out;
}

TEST(LifecycleRecords, NamedValueOrderAndRemoval) {
    std::vector<NamedValue> list;
    for (const char* n : {"gamma", "beta", "Alpha"}) {
        list.push_back(NamedValue{n, {}, 0});
        sort_named_values(list);
    }
    EXPECT_EQ(names(list), (std::vector<std::string>{"Alpha", "beta", "gamma"}));
    // Removal ignores the case of ASCII letters, so "alpha" takes out "Alpha" and the list holds
    // one spelling after the push.
    remove_named_value(list, "alpha");
    list.push_back(NamedValue{"alpha", {}, 0});
    sort_named_values(list);
    EXPECT_EQ(names(list), (std::vector<std::string>{"alpha", "beta", "gamma"}));

    // Letters outside ASCII must match exactly to be removed; equal lower
    // cases keep their saving order; a prefix sorts first.
    std::vector<NamedValue> apples;
    for (const char* n : {"äpfel", "Äpfel", "äpfe"}) {
        remove_named_value(apples, n);
        apples.push_back(NamedValue{n, {}, 0});
        sort_named_values(apples);
    }
    // In byte order "Äpfel" would come before "äpfel". Both are equal in lower case, so the one
    // saved first stays first.
    EXPECT_EQ(names(apples), (std::vector<std::string>{"äpfe", "äpfel", "Äpfel"}));
}

TEST(LifecycleRecords, HistoryOrderIsNewestFirstAndStable) {
    std::vector<HistoryEntry> history;
    const auto entry = [](const char* dir, std::int64_t updated) {
        HistoryEntry e;
        e.run_dir = dir;
        e.updated_ms = updated;
        return e;
    };
    insert_history_entry(history, entry("a", 5));
    insert_history_entry(history, entry("b", -1));
    insert_history_entry(history, entry("c", 5));
    insert_history_entry(history, entry("d", 9));
    std::vector<std::string> dirs;
    for (const auto& e : history) dirs.push_back(e.run_dir);
    // "a" and "c" share the time 5, and the later one goes behind the earlier; the negative time
    // sorts last like any smaller number.
    EXPECT_EQ(dirs, (std::vector<std::string>{"d", "a", "c", "b"}));
    // The same folder again replaces its entry; "a/" is another text.
    insert_history_entry(history, entry("a", 1));
    insert_history_entry(history, entry("a/", 0));
    dirs.clear();
    for (const auto& e : history) dirs.push_back(e.run_dir);
    // The new entry for "a" wins although its time, 1, is older than the 5 it replaces: the last
    // insertion counts, not the newest time. It then moves down to its new place behind "c".
    EXPECT_EQ(dirs, (std::vector<std::string>{"d", "c", "a", "a/", "b"}));
}

}  // namespace
}  // namespace vantorelle

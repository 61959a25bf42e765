/*
 * Pins down the exact text that the JSON writing side emits, from single doubles and strings up to
 * whole records. Inner and Outer are written along two roads: write_json streams fields into a
 * JsonTextWriter in the order of its calls, and write_json_value fills a JsonObject, which sorts
 * its keys and can report failure. The tests reach these functions through w.value(r) and
 * to_json_value(r), so the overloads must stay in the namespace of the records.
 */
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "json/fields.hpp"
#include "json/text.hpp"
#include "json/value.hpp"

namespace vantorelle {
namespace {

TEST(JsonDouble, PrintedForms) {
    const double inf = std::numeric_limits<double>::infinity();
    // Magnitudes from 1e-5 up to just under 1e16 are written in plain digits, others except zero
    // with an exponent, and a whole number in plain digits keeps .0 so that it parses back as a
    // Double. The digits are the shortest that give the same double again, so 1.0 / 3.0 stops
    // after sixteen 3s. NaN and the infinities have no JSON form and become null.
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {1.0, "1.0"},
        {0.5, "0.5"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {-2.5, "-2.5"},
        {1e15, "1000000000000000.0"},
        {9999999999999998.0, "9999999999999998.0"},
        {1e16, "1e+16"},
        {1.5e300, "1.5e+300"},
        {1e-5, "0.00001"},
        {1.25e-5, "0.0000125"},
        {9.9e-6, "9.9e-6"},
        {2.5e-7, "2.5e-7"},
        {-2.5e-7, "-2.5e-7"},
        {0.1, "0.1"},
        {1.0 / 3.0, "0.3333333333333333"},
        {123456.789, "123456.789"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {18446744073709551616.0, "1.8446744073709552e+19"},
        {std::nan(""), "null"},
        {inf, "null"},
        {-inf, "null"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(json_double_text(c.value), c.text) << c.text;
    }
}

TEST(JsonString, Escapes) {
    // A slash and byte 7F pass through unescaped. Unlike the parser, which refuses bad UTF-8, the
    // writer replaces it: E2 82, a valid start cut short, costs one U+FFFD, while in ED A0 80 no
    // two bytes can belong together, so it costs three. The literal after \xFF is split because
    // the escape would otherwise swallow the b as another hex digit.
    const struct {
        std::string in;
        const char* out;
    } cases[] = {
        {"plain", R"("plain")"},
        {"", R"("")"},
        {"q\"b\\", R"("q\"b\\")"},
        {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
        {"a/b\x7f", "\"a/b\x7f\""},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
        // Each invalid sequence becomes one U+FFFD.
        {"a\xFF" "b", "\"a\xEF\xBF\xBD" "b\""},
        {"\xC3", "\"\xEF\xBF\xBD\""},
        {"\xE2\x82", "\"\xEF\xBF\xBD\""},
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"x\xC0\xAFy", "\"x\xEF\xBF\xBD\xEF\xBF\xBDy\""},
    };
    for (const auto& c : cases) {
        // json_append_string adds to the end of its argument, so each case needs a fresh string.
        std::string out;
        json_append_string(out, c.in);
        EXPECT_EQ(out, c.out);
    }
}

TEST(JsonValueModel, ObjectKeepsKeysSortedAndInsertReplaces) {
    JsonObject o;
    o.insert("wait", JsonValue(std::uint64_t{0}));
    o.insert("schema-version", JsonValue(std::uint64_t{1}));
    o.insert("maxmoves", JsonValue(std::uint64_t{0}));
    o.insert("max-crashes", JsonValue(std::uint64_t{3}));
    o.insert("armageddon", JsonValue(false));
    o.insert("max-crashes", JsonValue(std::uint64_t{4}));
    // Keys sort by byte, so max-crashes precedes maxmoves: `-` (2D) is below `m` (6D). The second
    // insert replaced its 3 with 4.
    EXPECT_EQ(to_json_text(JsonValue(std::move(o))),
              R"({"armageddon":false,"max-crashes":4,"maxmoves":0,"schema-version":1,"wait":0})");
}

TEST(JsonValueModel, ScalarsAndContainers) {
    // Integers must not pass through a double on the way out: 2^53 + 1 has no exact double and
    // would print as 9007199254740992.
    const struct {
        JsonValue value;
        const char* text;
    } cases[] = {
        {JsonValue(), "null"},
        {JsonValue(true), "true"},
        {JsonValue(std::int64_t{-5}), "-5"},
        {JsonValue(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
        {JsonValue((std::uint64_t{1} << 53) + 1), "9007199254740993"},
        {JsonValue(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
        {JsonValue(1.0), "1.0"},
        {JsonValue("a\"b"), R"("a\"b")"},
        {JsonValue::array(), "[]"},
        {JsonValue::object(), "{}"},
        {JsonValue(JsonArray{JsonValue(1u), JsonValue(JsonArray{}), JsonValue("x")}), R"([1,[],"x"])"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_json_text(c.value), c.text);
    }
    // A signed value at or above zero is the same number as the unsigned one.
    EXPECT_EQ(JsonValue(std::int64_t{7}), JsonValue(std::uint64_t{7}));
}

TEST(JsonValueModel, IndentedForm) {
    JsonObject inner;
    inner.insert("b", JsonValue(JsonArray{JsonValue(1u), JsonValue(2u)}));
    inner.insert("a", JsonValue::object());
    JsonObject root;
    root.insert("version", JsonValue(1u));
    root.insert("list", JsonValue::array());
    root.insert("draft", JsonValue());
    root.insert("nested", JsonValue(std::move(inner)));
    // Empty containers stay on one line, and no newline follows the last brace.
    EXPECT_EQ(to_json_text_indented(JsonValue(std::move(root))),
              "{\n"
              "  \"draft\": null,\n"
              "  \"list\": [],\n"
              "  \"nested\": {\n"
              "    \"a\": {},\n"
              "    \"b\": [\n"
              "      1,\n"
              "      2\n"
              "    ]\n"
              "  },\n"
              "  \"version\": 1\n"
              "}");
    EXPECT_EQ(to_json_text_indented(JsonValue(3u)), "3");
}

enum class Side : std::uint8_t { White, Black };
std::string_view to_word(Side s) { return s == Side::White ? "white" : "black"; }

struct Inner {
    std::uint32_t n = 0;
    // Written by the value road alone; write_json for Inner leaves it out, so a bad path can only
    // fail there.
    std::optional<std::filesystem::path> file;
};
struct Outer {
    std::string name;
    double points = 0;
    std::optional<Side> at_fault;
    std::optional<std::uint64_t> planned;
    std::optional<Inner> inner;
    std::vector<Inner> list;
    std::vector<Side> sides;
    bool flag = false;
};

void write_json(JsonTextWriter& w, const Inner& r) {
    w.begin_object();
    w.field("n", r.n);
    w.end_object();
}

// Each call picks how an absent value looks: at_fault becomes null, while planned, inner, an empty
// list and a false flag lose their key. sides is written even when it is [].
void write_json(JsonTextWriter& w, const Outer& r) {
    w.begin_object();
    w.field("name", r.name);
    w.field("points", r.points);
    w.field_nullable("at_fault", r.at_fault);
    w.field_omitted("planned", r.planned);
    w.field_omitted("inner", r.inner);
    w.field_omitted_when_empty("list", r.list);
    w.field("sides", r.sides);
    w.field_if_true("flag", r.flag);
    w.end_object();
}

JsonWrite write_json_value(JsonObject& o, const Inner& r) {
    json_field_number(o, "n", r.n);
    return json_field_path(o, "file", r.file);
}

JsonWrite write_json_value(JsonObject& o, const Outer& r) {
    json_field_text(o, "name", r.name);
    json_field_double(o, "points", r.points);
    json_field_enum_text(o, "at_fault", r.at_fault);
    json_field_optional(o, "planned", r.planned);
    // Inner may hold a path, so a failure here or in the list must be handed up at once; otherwise
    // to_json_value would report success for an incomplete record.
    if (auto ok = json_field_record(o, "inner", r.inner); !ok) return ok;
    if (auto ok = json_field_list(o, "list", r.list); !ok) return ok;
    json_field_list(o, "sides", r.sides);
    json_field_bool(o, "flag", r.flag);
    return {};
}

TEST(JsonRoads, TextRoadKeepsDeclarationOrderAndAbsenceMarks) {
    Outer r{.name = "A", .points = 1, .at_fault = std::nullopt, .planned = std::nullopt, .inner = std::nullopt,
            .list = {}, .sides = {}, .flag = false};
    // Starting with text in the string shows that the writer appends and does not clear it.
    std::string out = "prefix ";
    JsonTextWriter w(out);
    w.value(r);
    EXPECT_EQ(out, R"(prefix {"name":"A","points":1.0,"at_fault":null,"sides":[]})");

    r.at_fault = Side::Black;
    // An optional holding 0 is present, so planned must appear as 0: presence decides, not the
    // value.
    r.planned = 0;
    r.inner = Inner{.n = 2, .file = std::nullopt};
    r.list = {Inner{.n = 3, .file = std::nullopt}, Inner{.n = 4, .file = std::nullopt}};
    r.sides = {Side::White, Side::Black};
    r.flag = true;
    r.points = std::nan("");
    std::string full;
    JsonTextWriter w2(full);
    w2.value(r);
    EXPECT_EQ(full,
              R"({"name":"A","points":null,"at_fault":"black","planned":0,"inner":{"n":2},)"
              R"("list":[{"n":3},{"n":4}],"sides":["white","black"],"flag":true})");
}

TEST(JsonRoads, ValueRoadSortsKeysAndWritesNullForAbsent) {
    const Outer r{.name = "A", .points = 1, .at_fault = std::nullopt, .planned = std::nullopt, .inner = std::nullopt,
                  .list = {}, .sides = {Side::White}, .flag = false};
    // Fields that the text road would drop are all listed here, as null, false or [].
    const auto v = to_json_value(r);
    ASSERT_TRUE(v);
    EXPECT_EQ(to_json_text(*v),
              R"({"at_fault":null,"flag":false,"inner":null,"list":[],"name":"A","planned":null,"points":1.0,)"
              R"("sides":["white"]})");
}

TEST(JsonRoads, PathThatIsNotUtf8FailsTheWholeWrite) {
    Outer r;
    // The first path is fine and the second is not, so the error has to travel from the Inner
    // writer through the list and the Outer writer, and no partial value comes back.
    r.list = {Inner{.n = 1, .file = std::filesystem::path("ok.pgn")},
              Inner{.n = 2, .file = std::filesystem::path("bad\xFF.pgn")}};
    const auto v = to_json_value(r);
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error(), "path contains invalid UTF-8 characters");

    JsonObject o;
    ASSERT_TRUE(json_field_path(o, "p", std::filesystem::path("d/\xC3\xA9.toml")));
    EXPECT_EQ(to_json_text(JsonValue(std::move(o))), "{\"p\":\"d/\xC3\xA9.toml\"}");
}

TEST(JsonRoads, FixedArrayOfCounts) {
    JsonObject o;
    // A std::array is accepted like a vector, and zero counts keep their place.
    json_field_list(o, "pairs", std::array<std::uint32_t, 5>{1, 0, 2, 0, 3});
    EXPECT_EQ(to_json_text(JsonValue(std::move(o))), R"({"pairs":[1,0,2,0,3]})");
}

}  // namespace
}  // namespace vantorelle

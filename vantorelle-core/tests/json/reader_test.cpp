/*
 * Feeds short JSON texts to the parser and pins down the tree, the error message or the byte
 * positions that come back, then does the same for the helpers that read enum names and object
 * keys from a parsed tree. Texts expected to parse mostly go through parsed(), while refused ones
 * call parse_json directly because the test needs the error. Where a helper takes both a JsonNode
 * and a JsonValue, the value is made from the same kind of node with to_value(), so both forms are
 * held to the same rules.
 */
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "json/describe.hpp"
#include "json/reader.hpp"
#include "json/readers.hpp"

namespace vantorelle {
namespace {

// Uses EXPECT because ASSERT returns without a value, which a function returning JsonNode cannot
// do. After a failed parse the caller gets a default node, so the rest of a table still runs.
JsonNode parsed(std::string_view text) {
    auto n = parse_json(text);
    EXPECT_TRUE(n) << text << ": " << (n ? "" : n.error().message());
    return n ? *n : JsonNode();
}

TEST(JsonReader, NumberClassesAtTheirBoundaries) {
    // A plain integer is Unsigned up to 2^64-1, Signed when negative down to -2^63, and Double
    // past either end: 18446744073709551616 is one too many. A fraction or exponent forces Double
    // even for a whole number, so 1e3 gives 1000.0. -0 is a Double because no integer keeps its
    // sign. 1e-400 sinks to zero, whereas 1e400 is refused in RefusedForms.
    const struct {
        const char* text;
        JsonKind kind;
        const char* description;
    } cases[] = {
        {"0", JsonKind::Unsigned, "integer `0`"},
        {"18446744073709551615", JsonKind::Unsigned, "integer `18446744073709551615`"},
        {"18446744073709551616", JsonKind::Double, "floating point `1.8446744073709552e19`"},
        {"-1", JsonKind::Signed, "integer `-1`"},
        {"-9223372036854775808", JsonKind::Signed, "integer `-9223372036854775808`"},
        {"-9223372036854775809", JsonKind::Double, "floating point `-9.223372036854776e18`"},
        {"-0", JsonKind::Double, "floating point `-0.0`"},
        {"3.0", JsonKind::Double, "floating point `3.0`"},
        {"1e3", JsonKind::Double, "floating point `1000.0`"},
        {"1E+16", JsonKind::Double, "floating point `1e16`"},
        {"0.00000015", JsonKind::Double, "floating point `1.5e-7`"},
        {"1e-400", JsonKind::Double, "floating point `0.0`"},
        {"-0.0", JsonKind::Double, "floating point `-0.0`"},
    };
    for (const auto& c : cases) {
        const JsonNode n = parsed(c.text);
        EXPECT_EQ(n.kind(), c.kind) << c.text;
        EXPECT_EQ(json_describe(n), c.description) << c.text;
    }
    EXPECT_EQ(parsed("18446744073709551615").as_u64(), UINT64_MAX);
    EXPECT_EQ(parsed("-9223372036854775808").as_i64(), INT64_MIN);
    // -0.0 == 0.0 holds for doubles, so only the sign bit can show that the minus was kept.
    EXPECT_TRUE(std::signbit(parsed("-0").as_double()));
    EXPECT_EQ(parsed("7").as_double(), 7.0);
}

TEST(JsonReader, ValueDescriptions) {
    const struct {
        const char* text;
        const char* description;
    } cases[] = {
        {"null", "null"},
        {"true", "boolean `true`"},
        {"false", "boolean `false`"},
        {R"("a\nb")", R"(string "a\nb")"},
        {R"("q\"\\\t\r\u0000\u0001")", R"(string "q\"\\\t\r\0\u{1}")"},
        {"\"caf\xC3\xA9\"", "string \"caf\xC3\xA9\""},
        {"[1]", "sequence"},
        {"{}", "map"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(json_describe(parsed(c.text)), c.description) << c.text;
    }
}

TEST(JsonReader, KeepsMembersInDocumentOrderWithRepeats) {
    const JsonNode n = parsed(R"({"b":1,"a":[true,null],"b":"x"})");
    ASSERT_EQ(n.members().size(), 3u);
    EXPECT_EQ(n.members()[0].key, "b");
    EXPECT_EQ(n.members()[1].key, "a");
    EXPECT_EQ(n.members()[2].key, "b");
    EXPECT_EQ(n.members()[1].value.items().size(), 2u);
    // find returns the first match and sees 1, while to_value() below keeps the last one, "x", and
    // sorts the keys, which puts a before b.
    EXPECT_EQ(n.find("b")->as_u64(), 1u);

    // The three ways to take the fields.
    const auto unique = n.unique_members();
    ASSERT_FALSE(unique);
    EXPECT_EQ(unique.error(), "duplicate field `b`");
    EXPECT_EQ(to_json_text(n.to_value()), R"({"a":[true,null],"b":"x"})");
    const auto v = parse_json_value(R"({"k":1,"k":2})");
    ASSERT_TRUE(v);
    EXPECT_EQ(to_json_text(*v), R"({"k":2})");

    const JsonNode two = parsed(R"({"x":1,"y":2})");
    const auto fine = two.unique_members();
    ASSERT_TRUE(fine);
    EXPECT_EQ(fine->size(), 2u);
    EXPECT_EQ((*fine)[0]->key, "x");

    // The repeat met first in the document is the one named.
    EXPECT_EQ(parsed(R"({"a":1,"b":1,"b":2,"a":3})").unique_members().error(), "duplicate field `b`");
}

TEST(JsonReader, LargeObjectsStayCheapInEveryMode) {
    // A hostile object with many keys must not cost quadratic time.
    std::string text = "{";
    // Keys run from k19999 down to k0. k5 first appears at i = 19994 and is repeated after the
    // loop, which makes 20001 members but 20000 distinct keys, and the later -1 is the one the
    // value keeps.
    for (int i = 0; i < 20000; ++i) text += "\"k" + std::to_string(19999 - i) + "\":" + std::to_string(i) + ",";
    text += "\"k5\":-1}";
    const JsonNode n = parsed(text);
    EXPECT_EQ(n.members().size(), 20001u);
    EXPECT_EQ(n.unique_members().error(), "duplicate field `k5`");
    const JsonValue v = n.to_value();
    EXPECT_EQ(v.as_object().size(), 20000u);
    EXPECT_EQ(v.find("k5")->as_i64(), -1);
    EXPECT_EQ(v.as_object().begin()->first, "k0");
}

TEST(JsonReader, StringsResolveEscapes) {
    // Hex digits are taken in either case, and a surrogate pair joins into one character: d83d
    // de00 gives 0x10000 + (0x3d << 10) + 0x200 = 0x1F600, four bytes in UTF-8.
    const struct {
        const char* text;
        std::string value;
    } cases[] = {
        {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
        {R"("\u00e9\u20AC")", "\xC3\xA9\xE2\x82\xAC"},
        {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
        {R"("\u0000")", std::string(1, '\0')},
        {"\"raw \xF0\x9F\x98\x80\"", "raw \xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parsed(c.text).as_string(), c.value) << c.text;
    }
}

TEST(JsonReader, SpansCoverEachValue) {
    const std::string text = R"( {"k" : [1, "two"], "n":null} )";
    const JsonNode n = parsed(text);
    // Spans are half-open byte ranges, so the length is end minus begin. The blanks around the
    // root stay outside its span, and the quotes count as part of a string or key.
    const auto at = [&](JsonSpan s) { return text.substr(s.begin, s.end - s.begin); };
    EXPECT_EQ(at(n.span()), R"({"k" : [1, "two"], "n":null})");
    EXPECT_EQ(at(n.members()[0].key_span), R"("k")");
    EXPECT_EQ(at(n.members()[0].value.span()), R"([1, "two"])");
    EXPECT_EQ(at(n.members()[0].value.items()[1].span()), R"("two")");
    EXPECT_EQ(at(n.members()[1].value.span()), "null");
}

TEST(JsonReader, RefusedForms) {
    const struct {
        std::string text;
        const char* message;
    } cases[] = {
        {"", "EOF while parsing a value at line 1 column 1"},
        {"01", "invalid number at line 1 column 2"},
        {"1.", "EOF while parsing a value at line 1 column 3"},
        {"1.e3", "invalid number at line 1 column 3"},
        {"+1", "expected value at line 1 column 1"},
        {"NaN", "expected value at line 1 column 1"},
        {"-", "EOF while parsing a value at line 1 column 2"},
        {"-x", "invalid number at line 1 column 2"},
        {"1e400", "number out of range at line 1 column 1"},
        {"tru", "EOF while parsing a value at line 1 column 4"},
        {"nul1", "expected value at line 1 column 1"},
        {"{} x", "trailing characters at line 1 column 4"},
        {"[1,]", "expected value at line 1 column 4"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"{\"a\":1,}", "key must be a string at line 1 column 8"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"{\"a\":1", "EOF while parsing an object at line 1 column 7"},
        {"[1,\n  2", "EOF while parsing a list at line 2 column 4"},
        {"\"abc", "EOF while parsing a string at line 1 column 5"},
        {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"\"\\x\"", "invalid escape at line 1 column 2"},
        {"\"\\u12G4\"", "invalid escape at line 1 column 2"},
        {"\"\\ud800\"", "lone surrogate in escape at line 1 column 2"},
        {"\"\\udc00\"", "lone surrogate in escape at line 1 column 2"},
        {"\"\\ud800\\u0041\"", "lone surrogate in escape at line 1 column 2"},
        {"\"a\xFF\"", "invalid UTF-8 in string at line 1 column 3"},
        {"\"\xED\xA0\x80\"", "invalid UTF-8 in string at line 1 column 2"},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {"{\"a\":1}\n\n  ]", "trailing characters at line 3 column 3"},
    };
    for (const auto& c : cases) {
        const auto r = parse_json(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().message(), c.message) << c.text;
    }
}

TEST(JsonReader, NestingIsBoundedAt128Levels) {
    const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_TRUE(parse_json(nested(128)));
    const auto deep = parse_json(nested(129));
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error().message(), "nesting deeper than 128 levels at line 1 column 129");
    // A hostile line far beyond the limit is refused, not a stack overflow.
    std::string objects;
    // None of these objects is closed, yet the depth error is expected rather than an EOF, so the
    // limit has to act on the way in. `what` holds the message without its place.
    for (int i = 0; i < 100000; ++i) objects += "{\"a\":";
    const auto hostile = parse_json(objects);
    ASSERT_FALSE(hostile);
    EXPECT_EQ(hostile.error().what, "nesting deeper than 128 levels");
}

TEST(JsonReader, LocatedHelperCountsBytes) {
    // The offset counts from zero and the column from one, so offset 6, the closing brace, is
    // column 7.
    EXPECT_EQ(json_located("missing field `x`", "{\"a\":1}", 6), "missing field `x` at line 1 column 7");
    EXPECT_EQ(json_located("w", "ab\ncd", 4), "w at line 2 column 2");
    // Columns are bytes, not characters.
    EXPECT_EQ(json_located("w", "\xC3\xA9x", 2), "w at line 1 column 3");
}

// Order matters: json_read_enum answers with an index into this list, and its error quotes the
// names in this order. Moving buchholz or wins changes the 2 and 4 expected below.
constexpr std::string_view kCriteria[] = {"direct-encounter", "buchholz-cut1", "buchholz", "sonneborn-berger", "wins",
                                          "black-wins", "koya", "progressive", "tournament-pairing-number"};

TEST(JsonReadEnum, StringOrSingleMemberMap) {
    const struct {
        const char* text;
        long index;  // -1: refused
        const char* error;
    } cases[] = {
        {R"("buchholz")", 2, ""},
        {R"({"wins":null})", 4, ""},
        {R"("Buchholz")", -1,
         "unknown variant `Buchholz`, expected one of `direct-encounter`, `buchholz-cut1`, `buchholz`, "
         "`sonneborn-berger`, `wins`, `black-wins`, `koya`, `progressive`, `tournament-pairing-number`"},
        {R"({"wins":1})", -1, "invalid type: integer `1`, expected unit"},
        {R"({"wins":{}})", -1, "invalid type: map, expected unit"},
        {R"({"wins":null,"koya":null})", -1, "invalid value: map, expected map with a single key"},
        {R"({})", -1, "invalid value: map, expected map with a single key"},
        {R"(0)", -1, "invalid type: integer `0`, expected string or map"},
        {R"(null)", -1, "invalid type: null, expected string or map"},
        {R"(["wins"])", -1, "invalid type: sequence, expected string or map"},
    };
    for (const auto& c : cases) {
        const JsonNode n = parsed(c.text);
        // Both overloads must give the same index or the same message. The braced list also needs
        // them to share one result type, or the loop would not compile.
        for (const auto& r : {json_read_enum(n, kCriteria), json_read_enum(n.to_value(), kCriteria)}) {
            if (c.index >= 0) {
                ASSERT_TRUE(r) << c.text << ": " << r.error();
                EXPECT_EQ(static_cast<long>(*r), c.index);
            } else {
                ASSERT_FALSE(r) << c.text;
                EXPECT_EQ(r.error(), c.error);
            }
        }
    }
    constexpr std::string_view colors[] = {"white", "black"};
    EXPECT_EQ(json_read_enum(parsed(R"("White")"), colors).error(),
              "unknown variant `White`, expected `white` or `black`");
}

TEST(JsonReadKeys, StrictRefusesUnknownLenientSkips) {
    constexpr std::string_view keys[] = {"max-threads", "max-memory-mb", "affinity", "priority"};
    // Strict answers an unknown key with an error that lists the known ones, lenient with nullopt
    // so the caller can pass over the member. Names must match exactly: max_threads is not
    // max-threads.
    EXPECT_EQ(*json_key_strict("affinity", keys), 2u);
    EXPECT_EQ(json_key_strict("max_threads", keys).error(),
              "unknown field `max_threads`, expected one of `max-threads`, `max-memory-mb`, `affinity`, `priority`");
    EXPECT_EQ(json_key_lenient("max_threads", keys), std::nullopt);
    EXPECT_EQ(json_key_lenient("priority", keys), 3u);

    // Only the keys are checked, and they need not follow the order of the list; the strings
    // stored under them are not judged.
    const JsonNode good = parsed(R"({"priority":"idle","affinity":"off"})");
    EXPECT_TRUE(json_check_keys(good, keys));
    EXPECT_TRUE(json_check_keys(good.to_value().as_object(), keys));
    const JsonNode bad = parsed(R"({"priority":"idle","max_threads":2})");
    EXPECT_FALSE(json_check_keys(bad, keys));
    EXPECT_EQ(json_check_keys(bad.to_value().as_object(), keys).error(),
              "unknown field `max_threads`, expected one of `max-threads`, `max-memory-mb`, `affinity`, `priority`");
}

}  // namespace
}  // namespace vantorelle

/*
 * Checks the writing side both ways: by exact output text, and by parsing that output again to see
 * that nothing was lost. Single values go through read_back(), which wraps them as "k = <text>",
 * so a value has to be complete TOML by itself. DocumentWriter is driven with keys and values that
 * are already written, collects them per table and gives the whole text on finish().
 */
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "toml/toml.hpp"
#include "util/random.hpp"

namespace vantorelle::toml {
namespace {

// Reads "k = <text>" back and returns the value.
Value read_back(const std::string& value_text) {
    auto doc = parse("k = " + value_text + "\n");
    EXPECT_TRUE(doc.has_value()) << value_text << "\n" << (doc ? "" : doc.error().display);
    if (!doc) return {};
    // Returned as a copy, since both the parsed document and its source text are gone after the
    // return.
    return *doc->as_table().find("k");
}

TEST(TomlWriterTest, KeysAreBareOnlyWhenTheyMayBe) {
    struct Case {
        std::string key;
        std::optional<std::string> written;
    };
    // Letters, digits, `-` and `_` stay bare, even when all are digits. The empty key needs quotes
    // to exist at all, and "a.b" needs them because bare it would mean `b` inside `a`. Text that
    // is not valid UTF-8 has no written form and gives nullopt.
    const std::vector<Case> cases = {
        {"name", "name"},
        {"schema-version", "schema-version"},
        {"Hash_2", "Hash_2"},
        {"1234", "1234"},
        {"Move Overhead", "\"Move Overhead\""},
        {"a.b", "\"a.b\""},
        {"", "\"\""},
        {"é", "\"é\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"bad\xff", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(write_key(c.key), c.written) << c.key;

    const std::vector<std::string> path = {"engine", "option", "Move Overhead"};
    EXPECT_EQ(write_key_path(path), "engine.option.\"Move Overhead\"");
    // A written quoted key reads back as the same name.
    auto doc = parse("[t]\n" + *write_key("Move Overhead") + " = 1\n");
    ASSERT_TRUE(doc.has_value());
    // Without the quotes the space would end the key and the line would not parse.
    EXPECT_NE(doc->as_table().find("t")->as_table().find("Move Overhead"), nullptr);
}

TEST(TomlWriterTest, StringsReadBackToTheSameText) {
    // The text with a zero byte needs its length spelled out, or the constructor would stop after
    // "nul". The byte order mark is a separate literal because `b` is a hex digit and would be
    // taken into the \xBF escape.
    const std::vector<std::string> texts = {
        "",
        "plain",
        "quote \" inside",
        "back\\slash",
        "C:\\engines\\sf.exe",
        "tab\there",
        "line\nfeed",
        "cr\r\nlf",
        std::string("nul\0byte", 8),
        "\x01\x08\x0b\x0c\x1b\x1f\x7f",
        "é ü 日本語 \xF0\x9F\x98\x80",
        "\xEF\xBB\xBF" "bom",
        "'''",
        "\"\"\"",
        "# not a comment",
        "\\u0041 stays literal",
    };
    for (const auto& t : texts) {
        auto written = write_string(t);
        ASSERT_TRUE(written.has_value()) << t;
        // Line feeds must come out as escapes, because a key and its value share one line of the
        // document.
        EXPECT_EQ(written->find('\n'), std::string::npos) << "one line: " << *written;
        EXPECT_EQ(read_back(*written).as_string(), t) << *written;
    }
    EXPECT_EQ(write_string("a\"b\\c"), "\"a\\\"b\\\\c\"");
    EXPECT_EQ(write_string("bad \xC0\xAF"), std::nullopt);
}

TEST(TomlWriterTest, FloatsInPlainDecimal) {
    struct Case {
        double value;
        std::string text;
    };
    // A whole number keeps ".0", or it would read back as an integer. The padding follows from the
    // exponent: 5e-324 has its 5 at the 324th decimal place, after 323 zeros, and DBL_MAX is 17
    // digits plus 292 zeros, 309 in all.
    const std::vector<Case> cases = {
        {1.0, "1.0"},
        {2.0, "2.0"},
        {-3.0, "-3.0"},
        {0.05, "0.05"},
        {0.1, "0.1"},
        {2.5, "2.5"},
        {123456.789, "123456.789"},
        {1e21, "1000000000000000000000.0"},
        // Whole values beyond 2^53: the shortest digits, padded with zeros,
        // not the double's exact binary expansion.
        {1e16, "10000000000000000.0"},
        {123456789012345680000.0, "123456789012345680000.0"},
        {1e23, "100000000000000000000000.0"},
        {1e300, "1" + std::string(300, '0') + ".0"},
        {-DBL_MAX, "-17976931348623157" + std::string(292, '0') + ".0"},
        {1e-7, "0.0000001"},
        {5e-324, "0." + std::string(323, '0') + "5"},
        {-1.5e-300, "-0." + std::string(299, '0') + "15"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {INFINITY, "inf"},
        {-INFINITY, "-inf"},
        {std::numeric_limits<double>::quiet_NaN(), "nan"},
        {-std::numeric_limits<double>::quiet_NaN(), "-nan"},
    };
    for (const auto& c : cases) EXPECT_EQ(write_float(c.value), c.text) << c.text;

    // Extremes stay without an exponent and read back exactly.
    for (double d : {DBL_MAX, -DBL_MAX, DBL_MIN, 5e-324, 1e300, 0.30000000000000004}) {
        std::string text = write_float(d);
        // Looks for the letter in both cases; "inf" and "nan" are left out of this list and
        // contain neither.
        EXPECT_EQ(text.find_first_of("eE"), std::string::npos) << text;
        EXPECT_EQ(read_back(text).as_float(), d) << text;
    }
}

TEST(TomlWriterTest, EveryFiniteFloatReadsBackExactly) {
    // The fixed seed gives the same numbers on each run, so a failure can be repeated.
    SeededRng rng(2106);
    for (int i = 0; i < 5000; ++i) {
        // Random bits rather than random values reach all magnitudes, tiny and huge alike.
        // Patterns that are infinite or NaN are skipped here, and the special values follow below.
        double d = std::bit_cast<double>(rng.next_u64());
        if (!std::isfinite(d)) continue;
        std::string text = write_float(d);
        Value back = read_back(text);
        ASSERT_TRUE(back.is_float()) << text;
        // Compares bits because == would let -0.0 pass for 0.0.
        ASSERT_EQ(std::bit_cast<std::uint64_t>(back.as_float()), std::bit_cast<std::uint64_t>(d)) << text;
    }
    for (double special : {double(INFINITY), -double(INFINITY), -0.0}) {
        EXPECT_EQ(std::bit_cast<std::uint64_t>(read_back(write_float(special)).as_float()),
                  std::bit_cast<std::uint64_t>(special));
    }
    // For NaN just the sign is promised; other bits may differ after reading back.
    EXPECT_TRUE(std::signbit(read_back(write_float(-std::numeric_limits<double>::quiet_NaN())).as_float()));
}

TEST(TomlWriterTest, ScalarsAndInlineArrays) {
    // Written as a subtraction because C++ has no negative literals, and 9223372036854775808 alone
    // does not fit a signed 64-bit type.
    EXPECT_EQ(write_integer(std::int64_t{-9223372036854775807 - 1}), "-9223372036854775808");
    EXPECT_EQ(write_integer(std::uint64_t{18446744073709551615u}), "18446744073709551615");
    EXPECT_EQ(write_integer(read_back("-170141183460469231731687303715884105728").as_integer()),
              "-170141183460469231731687303715884105728");
    EXPECT_EQ(write_bool(true), "true");
    EXPECT_EQ(write_bool(false), "false");
    EXPECT_EQ(write_inline_array({}), "[]");
    const std::vector<std::string> items = {"1", "\"two\"", "3.0"};
    // Items are joined as they are, so strings must already carry their quotes.
    EXPECT_EQ(write_inline_array(items), "[1, \"two\", 3.0]");
    EXPECT_EQ(read_back(write_inline_array(items)).as_array().items.size(), 3u);
}

TEST(TomlWriterTest, DocumentLayout) {
    struct Case {
        const char* name;
        std::function<void(DocumentWriter&)> build;
        std::string text;
    };
    // add_table() and add_array_table() return a handle, and add_line() files a line under its
    // handle whatever was started since. Tables appear in the order they were added, with a blank
    // line before a header unless it opens the text.
    const std::vector<Case> cases = {
        {"empty document", [](DocumentWriter&) {}, ""},
        {"root only",
         [](DocumentWriter& w) {
             w.add_line(DocumentWriter::kRoot, "name", "\"t\"");
             w.add_line(DocumentWriter::kRoot, "engine", "[]");
         },
         "name = \"t\"\nengine = []\n"},
        {"root without lines is left out",
         [](DocumentWriter& w) {
             std::size_t r = w.add_table("resources");
             w.add_line(r, "concurrency", "2");
         },
         "[resources]\nconcurrency = 2\n"},
        {"sub-tables in order, empty ones with their header, later root keys in the root",
         [](DocumentWriter& w) {
             w.add_line(DocumentWriter::kRoot, "name", "\"t\"");
             std::size_t e = w.add_array_table("engine");
             w.add_line(e, "cmd", "\"sf\"");
             w.add_table("engine.env");
             std::size_t o = w.add_table("engine.option");
             w.add_line(o, "\"Move Overhead\"", "10");
             // Must land above [engine.env]: printed in call order, it would become a key of
             // [engine.option]. The late `rounds` line joins the root for the same reason.
             w.add_line(e, "name", "\"SF\"");  // after its sub-tables were started
             w.add_array_table("engine");
             w.add_line(DocumentWriter::kRoot, "rounds", "2");
         },
         "name = \"t\"\nrounds = 2\n"
         "\n[[engine]]\ncmd = \"sf\"\nname = \"SF\"\n"
         "\n[engine.env]\n"
         "\n[engine.option]\n\"Move Overhead\" = 10\n"
         "\n[[engine]]\n"},
    };
    for (const auto& c : cases) {
        DocumentWriter w;
        c.build(w);
        const std::string text = w.finish();
        EXPECT_EQ(text, c.text) << c.name;
        // Matching text is not enough; the expected layouts must themselves be valid TOML, the
        // empty document included.
        EXPECT_TRUE(parse(text).has_value()) << c.name << "\n" << text;
    }
}

}  // namespace
}  // namespace vantorelle::toml

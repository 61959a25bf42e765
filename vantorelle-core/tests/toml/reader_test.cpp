/*
 * Feeds short TOML texts to parse() and checks either the resulting tree or the error. Accepted
 * texts go through parse_ok(), and at() then walks the tree to a value whose kind, content and
 * span are compared. Refused texts are checked by message and by position, where locate() turns
 * the start of the error's byte span into a line and column. Spans are byte offsets into the
 * parsed text, so a check must use the very string that was parsed.
 */
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "toml/toml.hpp"

namespace vantorelle::toml {
namespace {

// Uses EXPECT because gtest's ASSERT macros return without a value and cannot be used in a
// function that returns one. After a failure the caller goes on with a default Value, so later
// failures in the same test may only be echoes of this one.
Value parse_ok(std::string_view text) {
    auto doc = parse(text);
    EXPECT_TRUE(doc.has_value()) << text << "\n" << (doc ? "" : doc.error().display);
    return doc ? *doc : Value{};
}

// The value at a dotted path of table keys ("" is the root).
const Value* at(const Value& root, std::string_view path) {
    // The result points into `root`, which must outlive it. For "t.x" the loop finds `t`, cuts the
    // path to "x", finds that and stops on the empty rest. A key that itself contains a dot cannot
    // be reached this way.
    const Value* v = &root;
    while (!path.empty()) {
        auto dot = path.find('.');
        auto key = path.substr(0, dot);
        // A path that runs through a scalar or an array gives nullptr like a missing key, instead
        // of asking a non-table for its entries.
        if (!v->is_table()) return nullptr;
        v = v->as_table().find(key);
        if (v == nullptr) return nullptr;
        path = dot == std::string_view::npos ? std::string_view{} : path.substr(dot + 1);
    }
    return v;
}

// Returns a view, so `text` must stay alive while it is used. A span that begins beyond the text
// makes substr throw.
std::string_view spanned(std::string_view text, Span s) { return text.substr(s.begin, s.end - s.begin); }

TEST(TomlReaderTest, TablesHoldEntriesSortedByKeyBytes) {
    const std::string text = "zeta = 1\nB = 2\na = 3\n\"é\" = 4\n'a b' = 5\n[t]\ny = 1\nx = 2\n";
    Value root = parse_ok(text);
    std::vector<std::string> keys;
    for (const auto& e : root.as_table().entries) keys.push_back(e.key.text);
    // Byte order, not alphabet or source order: `B` (0x42) comes before `a` (0x61), "a" before its
    // extension "a b", and é last because its first UTF-8 byte is 0xC3.
    EXPECT_EQ(keys, (std::vector<std::string>{"B", "a", "a b", "t", "zeta", "é"}));
    const auto& t = at(root, "t")->as_table();
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t.entries[0].key.text, "x");
    EXPECT_EQ(t.entries[1].key.text, "y");
}

TEST(TomlReaderTest, KeysAndValuesKeepTheirSpans) {
    struct Case {
        std::string text;
        std::string path;
        std::string value_text;  // what the value's span covers
        std::string key_text;    // what the key's span covers ("" for the root)
    };
    // A table made by a header has the whole header as its value span, brackets included, while
    // its key span is just the last name. A table that exists only as a parent has no header, so
    // its key stands in for both; a later [a] replaces both. Quoted keys are looked up by their
    // decoded name, but their span keeps the quotes and escapes as written.
    const std::vector<Case> cases = {
        {"a = 1\n", "a", "1", "a"},
        {"# c\n\n  rounds   =   true  # x\n", "rounds", "true", "rounds"},
        {"[t]\nx = \"hi\" # c\n", "t.x", "\"hi\"", "x"},
        {"[t]\nx = 1\n", "t", "[t]", "t"},
        {"[ a . b ]\n", "a.b", "[ a . b ]", "b"},
        {"[ a . b ]\n", "a", "a", "a"},  // created as the parent of a.b
        {"[a.b]\n[a]\n", "a", "[a]", "a"},
        {"a.b.c = true\n", "a.b", "b", "b"},
        {"a.b.c = true\n", "a.b.c", "true", "c"},
        {"'quoted key' = 1\n", "quoted key", "1", "'quoted key'"},
        {"\"q\\u0041\" = 1\n", "qA", "1", "\"q\\u0041\""},
        {"x = [1, [2, 3]]\n", "x", "[1, [2, 3]]", "x"},
        {"y = { p = 1, q = 'z' }\n", "y", "{ p = 1, q = 'z' }", "y"},
        {"y = { p = 1, q = 'z' }\n", "y.q", "'z'", "q"},
        {"d = 1979-05-27T07:32:00Z\n", "d", "1979-05-27T07:32:00Z", "d"},
        {"d = 1979-05-27 07:32:00.5\n", "d", "1979-05-27 07:32:00.5", "d"},
        {"s = \"\"\"\nab\"\"\"\n", "s", "\"\"\"\nab\"\"\"", "s"},
        {"[[e]]\nn = 1\n[[e]]\nn = 2\n", "e", "[[e]]", "e"},
        {"f = -1.5e3\n", "f", "-1.5e3", "f"},
    };
    for (const auto& c : cases) {
        Value root = parse_ok(c.text);
        const Value* v = at(root, c.path);
        ASSERT_NE(v, nullptr) << c.text;
        EXPECT_EQ(spanned(c.text, v->span), c.value_text) << c.text;
        // The key: look it up in its parent table.
        auto dot = c.path.rfind('.');
        // find() yields just the value, so the key's span needs find_entry() on the table one
        // level up. For "a.b.c" that is the table at "a.b", searched for "c"; a path without a dot
        // is searched in the root.
        const Value* parent = dot == std::string::npos ? &root : at(root, c.path.substr(0, dot));
        const Entry* e = parent->as_table().find_entry(dot == std::string::npos ? c.path : c.path.substr(dot + 1));
        ASSERT_NE(e, nullptr) << c.text;
        EXPECT_EQ(spanned(c.text, e->key.span), c.key_text) << c.text;
    }
    // Array-of-tables elements carry their own header.
    const std::string aot = "[[e]]\nn = 1\n\n[[e]]  # second\nn = 2\n";
    Value root = parse_ok(aot);
    const auto& items = at(root, "e")->as_array().items;
    ASSERT_EQ(items.size(), 2u);
    // The two spaces and the hash pick out the second header, since a plain "[[e]]" would match
    // the first.
    EXPECT_EQ(items[1].span.begin, aot.find("[[e]]  #"));
    EXPECT_EQ(spanned(aot, items[1].span), "[[e]]");
    // The root covers the whole text.
    EXPECT_EQ(root.span, (Span{0, aot.size()}));
}

TEST(TomlReaderTest, IntegersAreClassifiedUpTo128Bits) {
    struct Case {
        std::string literal;
        IntClass cls;
        std::string decimal;
    };
    // The class is the first that holds the value, tried as I64, U64, I128, U128. The cases sit on
    // both sides of each border: 2^63 - 1 is I64 and 2^63 is U64, 2^64 moves on to I128, and 2^127
    // to U128. A negative value below the I64 range skips U64 and goes straight to I128. Base,
    // sign of zero and underscores leave no trace in the decimal text.
    const std::vector<Case> cases = {
        {"0", IntClass::I64, "0"},
        {"-0", IntClass::I64, "0"},
        {"+17", IntClass::I64, "17"},
        {"1_000_000", IntClass::I64, "1000000"},
        {"0xDEAD_beef", IntClass::I64, "3735928559"},
        {"0o777", IntClass::I64, "511"},
        {"0b1010", IntClass::I64, "10"},
        {"9223372036854775807", IntClass::I64, "9223372036854775807"},
        {"-9223372036854775808", IntClass::I64, "-9223372036854775808"},
        {"9223372036854775808", IntClass::U64, "9223372036854775808"},
        {"18446744073709551615", IntClass::U64, "18446744073709551615"},
        {"0xffffffffffffffff", IntClass::U64, "18446744073709551615"},
        {"-9223372036854775809", IntClass::I128, "-9223372036854775809"},
        {"18446744073709551616", IntClass::I128, "18446744073709551616"},
        {"170141183460469231731687303715884105727", IntClass::I128, "170141183460469231731687303715884105727"},
        {"-170141183460469231731687303715884105728", IntClass::I128, "-170141183460469231731687303715884105728"},
        {"170141183460469231731687303715884105728", IntClass::U128, "170141183460469231731687303715884105728"},
        {"340282366920938463463374607431768211455", IntClass::U128, "340282366920938463463374607431768211455"},
        {"0xffffffffffffffffffffffffffffffff", IntClass::U128, "340282366920938463463374607431768211455"},
    };
    for (const auto& c : cases) {
        Value root = parse_ok("v = " + c.literal);
        const Integer& i = at(root, "v")->as_integer();
        EXPECT_EQ(i.int_class(), c.cls) << c.literal;
        EXPECT_EQ(i.to_string(), c.decimal) << c.literal;
    }

    // Copied rather than bound to a reference: the tree is a temporary that is gone at the end of
    // the statement.
    const Integer max_u64 = parse_ok("v = 18446744073709551615").as_table().find("v")->as_integer();
    EXPECT_EQ(max_u64.as_u64(), UINT64_MAX);
    // Narrowing reports a value out of range as nullopt instead of wrapping it; the minimum below
    // does the same for the unsigned side.
    EXPECT_EQ(max_u64.as_i64(), std::nullopt);
    const Integer min_i64 = parse_ok("v = -9223372036854775808").as_table().find("v")->as_integer();
    EXPECT_EQ(min_i64.as_i64(), INT64_MIN);
    EXPECT_EQ(min_i64.as_u64(), std::nullopt);
    EXPECT_EQ(Integer::from_i64(INT64_MIN), min_i64);
    EXPECT_EQ(Integer::from_i64(-5).to_double(), -5.0);
    // A double has 53 significant bits, so 2^64 - 1 cannot be held and rounds up to 2^64.
    EXPECT_EQ(max_u64.to_double(), 18446744073709551616.0);

    // Only what no 128-bit form holds is refused.
    for (const char* literal : {"340282366920938463463374607431768211456", "-170141183460469231731687303715884105729",
                                "1234567890123456789012345678901234567890", "0x1ffffffffffffffffffffffffffffffff"}) {
        auto doc = parse(std::string("seed = ") + literal + "\n");
        ASSERT_FALSE(doc.has_value()) << literal;
        EXPECT_EQ(doc.error().message, "integer number overflowed");
        // The span covers the whole literal, prefix and sign included. It starts at 7, the length
        // of "seed = ".
        EXPECT_EQ(doc.error().span, (Span{7, 7 + std::string_view(literal).size()}));
    }
}

TEST(TomlReaderTest, FloatsIncludingSpecialValuesAndOverflow) {
    struct Case {
        std::string literal;
        double value;
    };
    // Too small is not an error: 1e-400 becomes 0.0, whereas 1e400 further down is refused. Exact
    // comparison works because both sides are the double nearest to the same decimal.
    const std::vector<Case> cases = {
        {"1.5", 1.5},         {"-0.25", -0.25},   {"1e3", 1000.0},   {"1E-2", 0.01},
        {"6.626e-34", 6.626e-34}, {"1_000.000_1", 1000.0001}, {"+2.5e+2", 250.0},
        {"1.7976931348623157e308", 1.7976931348623157e308}, {"1e-400", 0.0},
    };
    for (const auto& c : cases) {
        Value root = parse_ok("v = " + c.literal);
        ASSERT_TRUE(at(root, "v")->is_float()) << c.literal;
        EXPECT_EQ(at(root, "v")->as_float(), c.value) << c.literal;
    }
    Value special = parse_ok("a = inf\nb = -inf\nc = +inf\nd = nan\ne = -nan\nf = -0.0\n");
    EXPECT_EQ(at(special, "a")->as_float(), INFINITY);
    EXPECT_EQ(at(special, "b")->as_float(), -INFINITY);
    EXPECT_EQ(at(special, "c")->as_float(), INFINITY);
    EXPECT_TRUE(std::isnan(at(special, "d")->as_float()));
    // NaN equals nothing, itself included, so its sign can only be seen through signbit. The same
    // goes for -0.0, which compares equal to 0.0.
    EXPECT_FALSE(std::signbit(at(special, "d")->as_float()));
    EXPECT_TRUE(std::isnan(at(special, "e")->as_float()));
    EXPECT_TRUE(std::signbit(at(special, "e")->as_float()));
    EXPECT_TRUE(std::signbit(at(special, "f")->as_float()));

    // Overflow depends on the value, not on the exponent as written. The long literal has an
    // exponent that would fit by itself, and 0.1e310 is 1e309, still above the largest double of
    // about 1.8e308.
    for (const char* literal : {"1e400", "-1e400", "2e308", "1000000000000000000000000000000000000000e300", "0.1e310"}) {
        auto doc = parse(std::string("alpha = ") + literal);
        ASSERT_FALSE(doc.has_value()) << literal;
        EXPECT_EQ(doc.error().message, "floating-point number overflowed") << literal;
        EXPECT_EQ(doc.error().span.begin, 8u);
    }
}

TEST(TomlReaderTest, DateAndTimeKinds) {
    struct Case {
        std::string literal;
        DateTimeKind kind;
        std::string text;
    };
    // to_string() gives one normal form: a lower-case or blank separator becomes `T`, `z` becomes
    // `Z`, missing seconds become `:00`, and no more than nine fraction digits are kept. Having an
    // offset is what separates an OffsetDateTime from a LocalDateTime.
    const std::vector<Case> cases = {
        {"1979-05-27T07:32:00Z", DateTimeKind::OffsetDateTime, "1979-05-27T07:32:00Z"},
        {"1979-05-27 00:32:00.999999-07:00", DateTimeKind::OffsetDateTime, "1979-05-27T00:32:00.999999-07:00"},
        {"1979-05-27t07:32z", DateTimeKind::OffsetDateTime, "1979-05-27T07:32:00Z"},
        {"1979-05-27T07:32:00", DateTimeKind::LocalDateTime, "1979-05-27T07:32:00"},
        {"1979-05-27T07:32", DateTimeKind::LocalDateTime, "1979-05-27T07:32:00"},
        {"2000-02-29", DateTimeKind::LocalDate, "2000-02-29"},
        {"07:32:00.1234567891", DateTimeKind::LocalTime, "07:32:00.123456789"},
        {"13:37", DateTimeKind::LocalTime, "13:37:00"},
    };
    for (const auto& c : cases) {
        Value root = parse_ok("v = " + c.literal);
        const DateTime& dt = at(root, "v")->as_datetime();
        EXPECT_EQ(dt.kind, c.kind) << c.literal;
        EXPECT_EQ(dt.to_string(), c.text) << c.literal;
    }
    // 1900 is divisible by 100 but not by 400 and so has no 29 February, unlike 2000 above. The
    // rest break one rule apiece, such as day 31 in April, hour 24, minute 60, an offset on a bare
    // time, or a dot without digits.
    for (const char* bad : {"1900-02-29", "2023-04-31", "1979-13-01", "1979-05-27T24:00:00", "1979-05-27T07:60",
                            "07:32:00+01:00", "1979-05-27T07:32:00+24:00", "1979-05-27T07:32:00.", "1979-5-27"}) {
        EXPECT_FALSE(parse(std::string("v = ") + bad).has_value()) << bad;
    }
}

TEST(TomlReaderTest, Toml11Forms) {
    Value root = parse_ok(
        "esc = \"\\e[0m \\x41\\xe9\"\n"
        "t = { a = 1,\n  # comment inside\n  b = 2,\n}\n"
        "clock = 07:32\n");
    // \xe9 names the code point U+00E9, not a raw byte, so it arrives as the two UTF-8 bytes C3
    // A9. \x41 is a plain `A`.
    EXPECT_EQ(at(root, "esc")->as_string(), "\x1b[0m A\xc3\xa9");
    EXPECT_EQ(at(root, "t")->as_table().size(), 2u);
    // The omitted seconds read as zero.
    EXPECT_EQ(at(root, "clock")->as_datetime().time, (Time{7, 32, 0, 0}));
}

TEST(TomlReaderTest, RedefinitionsAreDuplicateKeys) {
    struct Case {
        std::string text;
        std::size_t line, column;
    };
    // The error points at the name that clashes, not at the start of its line. In "[t.x]" that is
    // the `x` at column 4, but in "[a.c]" it is the `a` at column 2, because an inline table is
    // closed and nothing may be added under it. The same holds for tables made by dotted keys when
    // a header names them again, and for a plain array that [[t]] tries to extend. Quoted and bare
    // spellings of a name are one key.
    const std::vector<Case> cases = {
        {"a = 1\na = 2\n", 2, 1},
        {"[t]\n[t]\n", 2, 2},
        {"[t]\nx = 1\n[t.x]\n", 3, 4},
        {"a = { b = 1 }\n[a]\n", 2, 2},
        {"a = { b = 1 }\n[a.c]\n", 2, 2},
        {"a.b = 1\n[a]\n", 2, 2},
        {"[[t]]\n[t]\n", 2, 2},
        {"t = []\n[[t]]\n", 2, 3},
        {"[a.b.c]\n[a]\nb.c.t = 1\n", 3, 1},
        {"x = 1\nx.y = 2\n", 2, 1},
        {"p = { q = 1, q = 2 }\n", 1, 14},
        {"p = { q = {}, q.r = 1 }\n", 1, 15},
        {"[fruit]\napple.color = 'red'\n[fruit.apple]\n", 3, 8},
        {"\"a\" = 1\na = 2\n", 2, 1},
    };
    for (const auto& c : cases) {
        auto doc = parse(c.text);
        ASSERT_FALSE(doc.has_value()) << c.text;
        EXPECT_EQ(doc.error().message, "duplicate key") << c.text;
        EXPECT_EQ(locate(c.text, doc.error().span.begin), (Position{c.line, c.column})) << c.text;
        EXPECT_TRUE(doc.error().display.ends_with("\nduplicate key\n")) << doc.error().display;
    }
    // What TOML allows around them.
    for (const char* ok : {"[a.b]\n[a]\n", "[fruit]\napple.color = 1\n[fruit.apple.texture]\nsmooth = true\n",
                           "[[t]]\n[t.sub]\n[[t]]\n[t.sub]\n", "a.b = 1\na.c = 2\n", "p = { q.r = 1, q.s = 2 }\n"}) {
        // A parent created by [a.b] has not been defined yet, so one later [a] is fine. [t.sub]
        // may repeat because it belongs to the latest [[t]] element, and dotted keys may keep
        // adding to a table they started themselves.
        EXPECT_TRUE(parse(ok).has_value()) << ok;
    }
}

TEST(TomlReaderTest, NestingIsBounded) {
    // Builds "a = " followed by `depth` openers, the inner text and as many closers. With depth 2
    // and "{b=" it gives "a = {b={b=1}}".
    auto nested = [](std::size_t depth, std::string open, std::string close, std::string inner) {
        std::string s = "a = ";
        for (std::size_t i = 0; i < depth; ++i) s += open;
        s += inner;
        for (std::size_t i = 0; i < depth; ++i) s += close;
        return s;
    };
    EXPECT_TRUE(parse(nested(kMaxNesting, "[", "]", "")).has_value());
    EXPECT_TRUE(parse(nested(kMaxNesting, "{b=", "}", "1")).has_value());
    // Each round opens two levels, an array and an inline table, so half the rounds keep the sum
    // within the limit.
    EXPECT_TRUE(parse(nested(kMaxNesting / 2, "[{b=", "}]", "1")).has_value());
    struct Case {
        std::string text;
        std::size_t column;  // of the first bracket too many
    };
    // After the four characters of "a = ", bracket n stands in column 4 + n. With "{b=" each level
    // takes three characters: if the limit were 2, the third brace would be in column 4 + 3 * 2 +
    // 1 = 11.
    const std::vector<Case> too_deep = {
        {nested(kMaxNesting + 1, "[", "]", ""), 4 + kMaxNesting + 1},
        {nested(kMaxNesting + 1, "{b=", "}", "1"), 4 + 3 * kMaxNesting + 1},
        {nested(100000, "[", "]", ""), 4 + kMaxNesting + 1},  // would overflow the stack
    };
    for (const auto& c : too_deep) {
        auto doc = parse(c.text);
        ASSERT_FALSE(doc.has_value());
        EXPECT_EQ(doc.error().message, "nesting too deep");
        EXPECT_EQ(locate(c.text, doc.error().span.begin), (Position{1, c.column}));
    }
    // Tables nested through keys are bounded as well, far beyond any real file.
    std::string deep_ok = "[k";
    // 801 names in the header, with arrays at their full depth inside that table, must still be
    // accepted.
    for (int i = 0; i < 800; ++i) deep_ok += ".k";
    deep_ok += "]\n" + nested(kMaxNesting, "[", "]", "") + "\n";
    EXPECT_TRUE(parse(deep_ok).has_value());
    std::string dotted, header = "[";
    // Gives 5001 names, once as a dotted key and once as a header. Both forms have to hit the
    // limit, since either one builds a table per name without a single nested bracket.
    for (int i = 0; i < 5000; ++i) {
        dotted += "k.";
        header += "k.";
    }
    dotted += "k = 1\n";
    header += "k]\n";
    for (const auto& text : {dotted, header}) {
        auto doc = parse(text);
        ASSERT_FALSE(doc.has_value());
        EXPECT_EQ(doc.error().message, "nesting too deep");
    }
}

TEST(TomlReaderTest, EncodingProblems) {
    struct Case {
        std::string text;
        bool ok;
        std::size_t line, column;
    };
    const std::vector<Case> cases = {
        {"\xEF\xBB\xBF" "a = 1\n", true, 0, 0},
        {"a = \"\xff\"\n", false, 1, 6},
        {"a = 1\nb = \"\xC0\xAF\"\n", false, 2, 6},
        {"a = 1 # \xED\xA0\x80\n", false, 1, 9},  // an encoded surrogate
        {"a = 1\n\xEF\xBB\xBF" "b = 2\n", false, 2, 1},
        {"s = \"\xEF\xBB\xBF\" # \xEF\xBB\xBF\n", true, 0, 0},  // U+FEFF is text inside strings and comments
        {"a = 1\r\n", true, 0, 0},
        {"a = 1\rb = 2\n", false, 1, 6},
        {"a = \"x\x01\"\n", false, 1, 7},
        {"# bell \x07\n", false, 1, 8},
    };
    for (const auto& c : cases) {
        auto doc = parse(c.text);
        EXPECT_EQ(doc.has_value(), c.ok) << c.text;
        // error() may be asked for only when the parse failed, and the position means something
        // only when failure was expected.
        if (!doc && !c.ok) {
            EXPECT_EQ(locate(c.text, doc.error().span.begin), (Position{c.line, c.column})) << c.text;
        }
    }
}

TEST(TomlReaderTest, SyntaxErrorsArePlaced) {
    struct Case {
        std::string text;
        std::size_t line, column;
    };
    // Where something is missing, the position is the place it was expected, even at the end of
    // the text. An unclosed string points back to its opening quote and a malformed number to its
    // first digit, while a bad escape points to its backslash rather than to the string. In the
    // doubled comma case the first comma, at column 13, is legal and the second, at 14, is not.
    const std::vector<Case> cases = {
        {"a = \n", 1, 5},
        {"a = 1\nb =", 2, 4},  // at the very end of the text
        {"a 1\n", 1, 3},
        {"[t\nx = 1\n", 1, 3},
        {"a = [1 2]\n", 1, 8},
        {"a = 1 b = 2\n", 1, 7},
        {"a = \"open\n", 1, 5},
        {"a = '''never closed\n", 1, 5},
        {"a = 0x\n", 1, 5},
        {"a = 01\n", 1, 5},
        {"a = { b = 1 ,, }\n", 1, 14},
        {"x = \"\\q\"\n", 1, 6},
        {"x = \"\\uD800\"\n", 1, 6},
        {"naïve = 1\n", 1, 3},
        {"name = Stockfish 16\n", 1, 8},
    };
    for (const auto& c : cases) {
        auto doc = parse(c.text);
        ASSERT_FALSE(doc.has_value()) << c.text;
        EXPECT_EQ(locate(c.text, doc.error().span.begin), (Position{c.line, c.column}))
            << c.text << "\n" << doc.error().display;
        // The rendered text must state the same position that locate() finds from the span.
        EXPECT_TRUE(doc.error().display.starts_with("TOML parse error at line " + std::to_string(c.line) +
                                                    ", column " + std::to_string(c.column) + "\n"));
    }
    // A text value without quotes says so.
    auto unquoted = parse("name = Stockfish 16\n");
    ASSERT_FALSE(unquoted.has_value());
    EXPECT_EQ(unquoted.error().message, "invalid value: strings must be quoted");
    // Just the first word is marked: nine letters from offset 7 end at 16, before the space.
    EXPECT_EQ(unquoted.error().span, (Span{7, 16}));
}

}  // namespace
}  // namespace vantorelle::toml

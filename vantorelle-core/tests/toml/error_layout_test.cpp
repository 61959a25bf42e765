/*
 * Pins the exact text of error reports by comparing whole output strings. A byte span into the
 * source goes through locate() for its line and column, and format_located_error() builds five
 * lines from it: position, empty gutter, source line, carets and message. The last test takes the
 * same layout from a failed parse(), so the reader and the formatter cannot drift apart.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "toml/toml.hpp"

namespace vantorelle::toml {
namespace {

// Takes the first occurrence, so the needle must not appear earlier in the text. A missing needle
// records a failure but does not stop: npos + 4 wraps round to 3 and gives a useless span.
Span span_of(std::string_view text, std::string_view needle) {
    auto at = text.find(needle);
    EXPECT_NE(at, std::string_view::npos) << needle;
    return {at, at + needle.size()};
}

TEST(TomlErrorLayoutTest, LocatedLayoutIsFiveLines) {
    const std::string text = "name = \"x\"\nformat = \"swiss\"\nseed = 1\nrounds = true\n";
    // "rounds = " takes nine characters, so `true` starts at column 10. The caret line has one
    // space after the bar and nine more before the carets.
    EXPECT_EQ(format_located_error(text, span_of(text, "true"), "invalid type: boolean `true`, expected u32"),
              "TOML parse error at line 4, column 10\n"
              "  |\n"
              "4 | rounds = true\n"
              "  |          ^^^^\n"
              "invalid type: boolean `true`, expected u32\n");

    // A two-digit line number widens the gutter.
    std::string twelve;
    for (int i = 1; i <= 11; ++i) twelve += "k" + std::to_string(i) + " = 1\n";
    twelve += "rounds = true\n";
    EXPECT_EQ(format_located_error(twelve, span_of(twelve, "true"), "m"),
              "TOML parse error at line 12, column 10\n"
              "   |\n"
              "12 | rounds = true\n"
              "   |          ^^^^\n"
              "m\n");
}

TEST(TomlErrorLayoutTest, PositionsCountCharactersAndPlaceTheEnd) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t offset;
        Position pos;
    };
    const std::vector<Case> cases = {
        {"first byte", "a = 1\n", 0, {1, 1}},
        {"second line", "a = 1\nbc = 2\n", 9, {2, 4}},
        {"after multi-byte characters", "é = \"ü\" x\n", 10, {1, 9}},
        {"inside a multi-byte character", "aé\n", 2, {1, 2}},
        {"line not valid UTF-8 counts bytes", "é\xff = 1\n", 4, {1, 5}},
        {"end of text without a line feed", "a = 1\nb =", 9, {2, 4}},
        {"end of text after a line feed", "a =\n", 4, {1, 5}},
        {"empty text", "", 0, {1, 1}},
        {"at a line feed", "ab\ncd\n", 2, {1, 3}},
    };
    for (const auto& c : cases) EXPECT_EQ(locate(c.text, c.offset), c.pos) << c.name;
}

TEST(TomlErrorLayoutTest, Carets) {
    struct Case {
        const char* name;
        std::string text;
        Span span;
        std::string caret_line;  // line 4 of the layout
    };
    // The quoted é is three characters but four bytes, hence four carets. The span {4, 13} crosses
    // the line feed at byte 8, so bytes 4 to 7 get carets.
    const std::vector<Case> cases = {
        {"one per byte", "k = \"é\"\n", {4, 8}, "  |     ^^^^"},
        {"clipped at the line end", "a = \"abc\nxyz\"\n", {4, 13}, "  |     ^^^^"},
        {"at least one for an empty span", "a = \n", {4, 4}, "  |     ^"},
        {"at least one at the end of the text", "a =", {3, 3}, "  |    ^"},
        {"on a line feed", "a =\nb", {3, 4}, "  |    ^"},
        {"columns in characters, carets in bytes", "é = ü\n", {5, 7}, "  |     ^^"},
    };
    for (const auto& c : cases) {
        std::string out = format_located_error(c.text, c.span, "m");
        std::vector<std::string> lines;
        for (std::size_t at = 0, nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1) {
            lines.push_back(out.substr(at, nl - at));
        }
        // Must stop here on a wrong count, since lines[3] would otherwise read past the vector.
        ASSERT_EQ(lines.size(), 5u) << c.name << "\n" << out;
        EXPECT_EQ(lines[3], c.caret_line) << c.name << "\n" << out;
        EXPECT_TRUE(out.ends_with("\nm\n"));
    }
    // The source line is shown without its line feed, and an empty text as an empty line.
    EXPECT_EQ(format_located_error("", {0, 0}, "m"), "TOML parse error at line 1, column 1\n  |\n1 | \n  | ^\nm\n");
}

TEST(TomlErrorLayoutTest, UnlocatedLayout) {
    EXPECT_EQ(format_unlocated_error("missing field `name`"), "missing field `name`\n");
    const std::vector<std::string> path = {"engine", "option", "Hash"};
    EXPECT_EQ(format_unlocated_error("invalid type: string \"x\", expected u64", path),
              "invalid type: string \"x\", expected u64\nin `engine.option.Hash`\n");
}

TEST(TomlErrorLayoutTest, ReaderErrorsUseTheLayout) {
    const std::string text = "a = 1\nb = 2\na = 3\n";
    auto doc = parse(text);
    ASSERT_FALSE(doc.has_value());
    EXPECT_EQ(doc.error().display,
              "TOML parse error at line 3, column 1\n"
              "  |\n"
              "3 | a = 3\n"
              "  | ^\n"
              "duplicate key\n");
    // Rebuilding the display from the stored span and message proves that all three fields
    // describe the same error.
    EXPECT_EQ(doc.error().display, format_located_error(text, doc.error().span, doc.error().message));
}

}  // namespace
}  // namespace vantorelle::toml

/*
 * Checks the error texts, result words, source names, text helpers and seeded generator against
 * fixed inputs and expected outputs. The tests share no state and can run in any order. Malformed
 * UTF-8 is written as byte escapes, so the exact broken sequence is visible. Most checks let a
 * test carry on after a failure; the `ASSERT_` forms appear inside long loops, where one wrong
 * value would otherwise flood the output.
 */
#include <cerrno>
#include <cstdint>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "base/error.hpp"
#include "base/game_result.hpp"
#include "base/opening.hpp"
#include "util/random.hpp"
#include "util/text.hpp"

namespace vantorelle {
namespace {

TEST(CoreErrorTest, DisplayTexts) {
    struct Case {
        CoreError error;
        const char* text;
    };
    const Case cases[] = {
        {CoreError::config("x"), "config error: x"},
        {CoreError::io(ENOENT), "io error: No such file or directory (os error 2)"},
        {CoreError::io_message("failed to write whole buffer"), "io error: failed to write whole buffer"},
        {CoreError::engine("A", "x"), "engine 'A': x"},
        {CoreError::chess("bad FEN 'x'"), "chess error: bad FEN 'x'"},
        {CoreError::opening("start.pgn: empty"), "opening error: start.pgn: empty"},
        {CoreError::log("broken"), "log error: broken"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error.message(), c.text);
    // The number and the wording are those of Linux; the texts come from the system, so another
    // platform could differ.
    EXPECT_EQ(CoreError::io(ENOENT).os_error(), 2);
    EXPECT_EQ(CoreError::io(std::make_error_code(std::errc::permission_denied)).message(),
              "io error: Permission denied (os error 13)");
}

TEST(GameResultTest, WordsRoundTripInFixedOrder) {
    const auto& all = all_terminations();
    EXPECT_EQ(to_word(all.front()), "checkmate");
    // A position in the middle is pinned as well as both ends, so reordering the list is noticed.
    EXPECT_EQ(to_word(all[3]), "fifty_move_rule");
    EXPECT_EQ(to_word(all.back()), "unterminated");
    // Runs over the whole list, so a termination whose word cannot be read back fails here.
    for (auto t : all) EXPECT_EQ(termination_from_word(to_word(t)), t);
    EXPECT_FALSE(termination_from_word("Checkmate"));
    EXPECT_EQ(game_outcome_from_word("black_wins"), GameOutcome::BlackWins);
    EXPECT_EQ(color_from_word("black"), Color::Black);
    EXPECT_FALSE(color_from_word("White"));
}

TEST(SourceNameTest, FileNameOrWholePath) {
    EXPECT_EQ(source_file_name("/data/books/start.pgn"), "start.pgn");
    EXPECT_EQ(source_file_name("book.bin"), "book.bin");
    // A trailing separator does not make the name empty, but ".." names no file, so the next case
    // returns the whole path.
    EXPECT_EQ(source_file_name("dir/"), "dir");
    EXPECT_EQ(source_file_name("/data/.."), "/data/..");
    EXPECT_EQ(source_file_name("/"), "/");
    // A byte that is not UTF-8 is shown as U+FFFD, which keeps the name printable.
    EXPECT_EQ(source_file_name("/tmp/b\xff.pgn"), "b\xEF\xBF\xBD.pgn");
}

TEST(TextTest, LossyUtf8ReplacesMaximalSubparts) {
    EXPECT_EQ(lossy_utf8("abc"), "abc");
    EXPECT_EQ(lossy_utf8("\xC3\xA9"), "\xC3\xA9");
    EXPECT_EQ(lossy_utf8("a\x80z"), "a\xEF\xBF\xBDz");
    // A truncated three-byte sequence is one replacement.
    EXPECT_EQ(lossy_utf8("\xE2\x82"), "\xEF\xBF\xBD");
    // A surrogate encoding is invalid byte by byte.
    EXPECT_EQ(lossy_utf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_TRUE(is_valid_utf8("\xF0\x9F\x98\x80"));
    // A lead byte of F5 would encode a value above U+10FFFF, the last code point.
    EXPECT_FALSE(is_valid_utf8("\xF5\x80\x80\x80"));
}

TEST(TextTest, ValidUtf8PrefixStopsAtFirstBadSequence) {
    EXPECT_EQ(valid_utf8_prefix(""), 0u);
    EXPECT_EQ(valid_utf8_prefix("ab\xC3\xA9"), 4u);
    // The literal is split because `c` is a hex digit and would be read into the escape before it.
    // The truncated sequence does not count, which leaves the two letters and the two-byte
    // character: 4 bytes.
    EXPECT_EQ(valid_utf8_prefix("ab\xC3\xA9\xE2\x82" "c"), 4u);
    EXPECT_EQ(valid_utf8_prefix("a\xC0\xAFz"), 1u);  // overlong
}

TEST(TextTest, UnicodeSpaceTrimAndSplit) {
    struct Case {
        std::string_view text;
        std::string_view trimmed;
        std::vector<std::string_view> words;
    };
    // In the second row the inner U+3000 survives trimming but still separates words. The rows
    // with lone tail bytes show that white space is recognised by whole characters, not by single
    // bytes.
    const Case cases[] = {
        {" \t a b \r\n", "a b", {"a", "b"}},
        {"\xC2\xA0" "a" "\xE3\x80\x80" "b" "\xE2\x80\xAF", "a" "\xE3\x80\x80" "b", {"a", "b"}},
        {"\xE2\x80\x8A" "x" "\xE2\x81\x9F" "\xE1\x9A\x80" "\xC2\x85", "x", {"x"}},
        // Not white space: U+200B, U+00A1, and the tail bytes of U+00A0 alone.
        {"\xE2\x80\x8B" "a" "\xC2\xA1", "\xE2\x80\x8B" "a" "\xC2\xA1", {"\xE2\x80\x8B" "a" "\xC2\xA1"}},
        {"\xA0" "a" "\xA0", "\xA0" "a" "\xA0", {"\xA0" "a" "\xA0"}},
        {"\xE2\x80", "\xE2\x80", {"\xE2\x80"}},
        {" \xC2\xA0 ", "", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(trim_unicode_space(c.text), c.trimmed) << c.text;
        EXPECT_EQ(split_unicode_words(c.text), c.words) << c.text;
    }
}

TEST(TextTest, ParseUnsignedAndCaseBlindEquality) {
    EXPECT_EQ(parse_unsigned<std::uint32_t>("+007"), 7u);
    // The largest 32-bit value passes and one more gives nothing instead of wrapping to 0; the
    // 64-bit pair below does the same.
    EXPECT_EQ(parse_unsigned<std::uint32_t>("4294967295"), 4294967295u);
    EXPECT_EQ(parse_unsigned<std::uint32_t>("4294967296"), std::nullopt);
    EXPECT_EQ(parse_unsigned<std::uint64_t>("18446744073709551615"), 18446744073709551615u);
    EXPECT_EQ(parse_unsigned<std::uint64_t>("18446744073709551616"), std::nullopt);
    // "1 " is refused because the parser does not trim. Callers that allow spaces, such as the
    // engine option reader, must trim first.
    for (const std::string_view bad : {"", "+", "++1", "-1", "1 ", "0x1"})
        EXPECT_EQ(parse_unsigned<std::uint32_t>(bad), std::nullopt) << bad;
    EXPECT_TRUE(ascii_iequals("InFinity", "infinity"));
    EXPECT_FALSE(ascii_iequals("inf", "infinity"));
    EXPECT_FALSE(ascii_iequals("\xC3\x89", "\xC3\xA9"));  // no case folding beyond ASCII
}

TEST(SeededRngTest, OneSeedOneSequence) {
    SeededRng a(42), b(42), c(43);
    std::vector<std::uint32_t> xa, xb, xc;
    for (int i = 0; i < 40; ++i) {  // crosses block boundaries
        xa.push_back(a.next_u32());
        xb.push_back(b.next_u32());
        xc.push_back(c.next_u32());
    }
    EXPECT_EQ(xa, xb);
    EXPECT_NE(xa, xc);
    // Pinned so that a change of the generator cannot pass unnoticed: resumed
    // runs depend on these draws.
    SeededRng p(0);
    EXPECT_EQ(p.next_u32(), 0xcd2c6f7fu);
    EXPECT_EQ(p.next_u32(), 0xbb2a3fb2u);
    EXPECT_EQ(p.next_u32(), 0x8e27697bu);
    SeededRng q(0);
    // The first 32-bit draw becomes the low half and the second the high half, as the draws of `p`
    // above show.
    EXPECT_EQ(q.next_u64(), 0xbb2a3fb2cd2c6f7fULL);
    SeededRng r(42);
    EXPECT_EQ(r.below(960), 505u);
    EXPECT_EQ(r.below(960), 521u);
}

TEST(SeededRngTest, RangeAndShuffle) {
    SeededRng r(7);
    std::set<std::uint64_t> seen;
    for (int i = 0; i < 2000; ++i) {
        const auto v = r.range_inclusive(3, 9);
        ASSERT_GE(v, 3u);
        ASSERT_LE(v, 9u);
        seen.insert(v);
    }
    // The range 3 to 9 has seven values, so both ends must have been drawn. With 2000 draws a fair
    // generator practically cannot miss one, and the fixed seed makes the outcome repeatable.
    EXPECT_EQ(seen.size(), 7u);
    EXPECT_EQ(r.below(1), 0u);

    std::vector<int> v(960), w(960);
    for (int i = 0; i < 960; ++i) v[i] = w[i] = i;
    SeededRng s1(0x960), s2(0x960);
    s1.shuffle(v);
    s2.shuffle(w);
    // Equal seeds and equal starting orders must give the same permutation.
    EXPECT_EQ(v, w);
    // Sorting a copy shows that the shuffle neither lost nor doubled an element, and leaves `v` as
    // it is for the count below.
    std::vector<int> sorted = v;
    std::sort(sorted.begin(), sorted.end());
    for (int i = 0; i < 960; ++i) ASSERT_EQ(sorted[i], i);
    // Counts the elements still in their old place. A fair shuffle leaves one on average, whatever
    // the length, so 20 is a loose bound, while a shuffle that did nothing would give 960.
    int fixed = 0;
    for (int i = 0; i < 960; ++i) fixed += v[i] == i;
    EXPECT_LT(fixed, 20);
}

}  // namespace
}  // namespace vantorelle

/*
 * Checks the order in which a suite hands out openings, and how a suite is built from its
 * configuration. The order tests use bare openings that carry little more than an index, so a
 * whole pass compares as a list of integers. The configuration tests write small EPD, PGN and
 * Polyglot files and follow them through from_config to the first openings returned. Calls to
 * next() move a suite forward, so a comparison needs a fresh suite or a twin built with the same
 * arguments.
 */
#include <algorithm>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "chess/game.hpp"
#include "openings/polyglot.hpp"
#include "openings/suite.hpp"
#include "openings_support.hpp"

namespace vantorelle {
namespace {

using openings_test::ScratchDir;

// Indices count from 0, while the start and by_number arguments tested below count from 1.
std::vector<Opening> numbered(std::size_t n) {
    std::vector<Opening> out;
    for (std::size_t i = 0; i < n; ++i) {
        Opening o;
        o.source = "list";
        o.index = i;
        out.push_back(o);
    }
    return out;
}

// The indices handed out by `calls` calls to next(); -1 for none.
std::vector<int> draw(OpeningSuite& suite, int calls) {
    // Drawing goes on from where the suite stands, so two calls on one suite give consecutive
    // stretches of its order.
    std::vector<int> out;
    for (int i = 0; i < calls; ++i) {
        const auto o = suite.next();
        out.push_back(o ? static_cast<int>(o->index) : -1);
    }
    return out;
}

TEST(OpeningSuiteTest, SequentialOrderStartAndExhaustion) {
    struct Case {
        const char* name;
        std::size_t n;
        std::uint64_t start;
        ExhaustionPolicy exhaustion;
        std::vector<int> expected;
    };
    // The start is a place counted from 1; 0 means the same as 1, and a value past the end is cut
    // to the last opening. Wrapping returns to the front of the list, not to the start: three
    // openings from start 2 give 1, 2, then 0, 1, 2.
    const Case cases[] = {
        {"start 0 is the first", 3, 0, ExhaustionPolicy::Stop, {0, 1, 2, -1, -1, -1}},
        {"start 1 is the first", 3, 1, ExhaustionPolicy::Stop, {0, 1, 2, -1}},
        {"start inside the list", 3, 2, ExhaustionPolicy::Wrap, {1, 2, 0, 1, 2, 0, 1}},
        {"start beyond the list is the last", 3, 8, ExhaustionPolicy::Stop, {2, -1, -1}},
        {"start beyond the list, wrapping", 3, 8, ExhaustionPolicy::Wrap, {2, 0, 1, 2, 0}},
        {"largest start", 3, UINT64_MAX, ExhaustionPolicy::Stop, {2, -1}},
        {"reshuffle in file order is a restart", 3, 1, ExhaustionPolicy::Reshuffle, {0, 1, 2, 0, 1, 2, 0}},
        {"one opening", 1, 1, ExhaustionPolicy::Wrap, {0, 0, 0}},
        {"empty suite", 0, 1, ExhaustionPolicy::Wrap, {-1, -1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OpeningSuite suite(numbered(c.n), BookOrder::Sequential, c.start, c.exhaustion, 99);
        // Wrapping cases print a warning, which is caught and dropped here; its text has a test of
        // its own.
        testing::internal::CaptureStderr();
        EXPECT_EQ(draw(suite, static_cast<int>(c.expected.size())), c.expected);
        testing::internal::GetCapturedStderr();
    }
}

TEST(OpeningSuiteTest, WrapWarnsOnceAndRepeatsTheOrder) {
    for (const BookOrder order : {BookOrder::Sequential, BookOrder::Random}) {
        OpeningSuite suite(numbered(5), order, 1, ExhaustionPolicy::Wrap, 7);
        testing::internal::CaptureStderr();
        const auto first = draw(suite, 5);
        const std::string after_first_pass = testing::internal::GetCapturedStderr();
        // The first pass uses up exactly the five openings and must stay silent. The warning
        // belongs to a later call that finds nothing left, so it falls in this capture, once for
        // both further passes.
        testing::internal::CaptureStderr();
        const auto second = draw(suite, 5);
        const auto third = draw(suite, 5);
        const std::string later = testing::internal::GetCapturedStderr();
        EXPECT_EQ(after_first_pass, "");
        EXPECT_EQ(later, "warning: opening suite exhausted after 5 entries; wrapping\n");
        // In random order too, wrapping replays the same shuffle and does not draw a new one.
        EXPECT_EQ(second, first);
        EXPECT_EQ(third, first);
    }
}

TEST(OpeningSuiteTest, RandomOrderIsTheSeededShuffle) {
    constexpr std::size_t kN = 12;
    constexpr std::uint64_t kSeed = 123456789;
    OpeningSuite suite(numbered(kN), BookOrder::Random, 1, ExhaustionPolicy::Stop, kSeed);
    const auto got = draw(suite, kN);

    // Resumed runs depend on this exact draw: the run seed mixed with
    // "OPENINGS", then a forward Fisher–Yates of 0 … n − 1.
    std::vector<int> expected(kN);
    std::iota(expected.begin(), expected.end(), 0);
    SeededRng rng(kSeed ^ 0x4F50454E494E4753ULL);
    // Shuffling plain integers works because each opening's index equals its place in the source
    // list.
    rng.shuffle(expected);
    EXPECT_EQ(got, expected);
    // Without this, a seed that happened to leave the list in order would let an unshuffled suite
    // pass.
    EXPECT_NE(got, std::vector<int>({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));

    // With random order, start picks a place in the shuffled order.
    OpeningSuite from_third(numbered(kN), BookOrder::Random, 3, ExhaustionPolicy::Stop, kSeed);
    // Start 3 skips two places of the shuffled order, which leaves 10 of the 12.
    EXPECT_EQ(draw(from_third, kN - 2), std::vector<int>(expected.begin() + 2, expected.end()));
    EXPECT_EQ(draw(from_third, 1), std::vector<int>{-1});
}

TEST(OpeningSuiteTest, ReshuffleDrawsANewOrderReproducibly) {
    constexpr std::size_t kN = 10;
    const auto passes = [&] {
        OpeningSuite suite(numbered(kN), BookOrder::Random, 1, ExhaustionPolicy::Reshuffle, 31);
        // Braces matter: they evaluate the two draws from left to right, so the first element is
        // the first pass. As arguments in parentheses their order would be unspecified.
        return std::pair{draw(suite, kN), draw(suite, kN)};
    };
    testing::internal::CaptureStderr();
    const auto [first, second] = passes();
    const auto [first_again, second_again] = passes();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(first, first_again);
    EXPECT_EQ(second, second_again);
    EXPECT_NE(first, second);
    auto sorted = second;
    std::sort(sorted.begin(), sorted.end());
    std::vector<int> all(kN);
    std::iota(all.begin(), all.end(), 0);
    // The second pass must still be a permutation, with each index from 0 to 9 exactly once.
    EXPECT_EQ(sorted, all);

    // A single opening is never shuffled and never warns.
    OpeningSuite one(numbered(1), BookOrder::Random, 1, ExhaustionPolicy::Reshuffle, 31);
    testing::internal::CaptureStderr();
    EXPECT_EQ(draw(one, 4), std::vector<int>({0, 0, 0, 0}));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(OpeningSuiteTest, ByNumberUsesSourceOrderAndLeavesTheSuiteAlone) {
    for (const BookOrder order : {BookOrder::Sequential, BookOrder::Random}) {
        OpeningSuite suite(numbered(4), order, 1, ExhaustionPolicy::Stop, 5);
        OpeningSuite twin(numbered(4), order, 1, ExhaustionPolicy::Stop, 5);
        // Numbers count from 1 and wrap around the source list: with four openings, 5 is index 0
        // again and 10 is (10 - 1) % 4 = 1. Number 0 names no opening.
        const std::pair<std::uint64_t, int> cases[] = {{0, -1}, {1, 0}, {4, 3}, {5, 0}, {10, 1}};
        for (const auto& [number, index] : cases) {
            const auto o = suite.by_number(number);
            EXPECT_EQ(o ? static_cast<int>(o->index) : -1, index) << number;
        }
        // The twin had no lookups, so equal draws show that by_number did not move the suite's
        // position. The fifth draw reaches past the four openings.
        EXPECT_EQ(draw(suite, 5), draw(twin, 5));
    }
    const OpeningSuite empty({}, BookOrder::Sequential, 1, ExhaustionPolicy::Wrap, 5);
    EXPECT_FALSE(empty.by_number(1));
}

// ---- building from the [openings] table ----

constexpr const char* kEpdText = "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3\n";
// Two plies, the same as the limit set in ChoosesTheReader, so the whole line survives.
constexpr const char* kPgnText = "[Event \"x\"]\n1. d4 d5 *\n";

// A book whose only line is the moves given, one entry per position.
std::string line_book(const std::vector<std::string>& moves) {
    // Each entry is filed under the key of the position before its move, in playing order and not
    // sorted by key. Only the four square letters are encoded, so a promotion piece would be lost;
    // the moves passed in must not promote.
    Game g = Game::startpos();
    std::string out;
    const auto put = [&](std::uint64_t v, int bytes) {
        for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    for (const auto& m : moves) {
        put(polyglot_key(g.position()), 8);
        put(static_cast<std::uint64_t>((m[2] - 'a') | ((m[3] - '1') << 3) | ((m[0] - 'a') << 6) | ((m[1] - '1') << 9)),
            2);
        // With a single entry per position this weight has no rival, so the walk has one choice at
        // each step.
        put(1, 2);
        put(0, 4);
        EXPECT_TRUE(g.play_text(m));
    }
    return out;
}

// Sixteen plies, longer than the limits tested with it, so the length of a result shows the limit
// and not the end of the book.
const std::vector<std::string> kLongLine = {"e2e4", "c7c5", "g1f3", "d7d6", "d2d4", "c5d4", "f3d4", "g8f6",
                                            "b1c3", "a7a6", "c1e3", "e7e5", "d4b3", "c8e6", "f2f3", "f8e7"};

TEST(OpeningSuiteConfigTest, ChoosesTheReader) {
    enum class Kind { Epd, Pgn, Polyglot };
    struct Case {
        const char* file;
        std::optional<BookFormat> format;
        Kind kind;
    };
    // The last extension decides, in either case of letters, and anything unrecognised is read as
    // PGN. A name that is only a leading dot and letters, such as .bin, has no extension, while
    // ..bin has one. An explicit format overrides the name.
    const Case cases[] = {
        {"a.PGN", std::nullopt, Kind::Pgn},      {"a.Epd", std::nullopt, Kind::Epd},
        {"a.FEN", std::nullopt, Kind::Epd},      {"a.BIN", std::nullopt, Kind::Polyglot},
        {"a.txt", std::nullopt, Kind::Pgn},      {"nodot", std::nullopt, Kind::Pgn},
        {".bin", std::nullopt, Kind::Pgn},       {"x.tar.epd", std::nullopt, Kind::Epd},
        {"a.", std::nullopt, Kind::Pgn},         {"..bin", std::nullopt, Kind::Polyglot},
        {"a.pgn", BookFormat::Epd, Kind::Epd},   {"a.epd", BookFormat::Polyglot, Kind::Polyglot},
        {"a.bin", BookFormat::Pgn, Kind::Pgn},
    };
    ScratchDir dir;
    const std::string book = line_book(kLongLine);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // The content follows the expected reader and not the file name: a.pgn with the Epd format
        // holds EPD text.
        const auto path = dir.write(c.file, c.kind == Kind::Epd ? kEpdText : c.kind == Kind::Pgn ? kPgnText : book);
        OpeningsConfig config;
        config.file = path;
        config.format = c.format;
        config.plies = 2;
        auto suite = OpeningSuite::from_config(config, 1);
        ASSERT_TRUE(suite) << suite.error().message();
        const auto first = suite->next();
        ASSERT_TRUE(first);
        EXPECT_EQ(first->source, c.file);
        // Each branch checks something its reader fills in: a start position for EPD, the SAN text
        // for PGN, and the moves cut to two plies for a book.
        switch (c.kind) {
            case Kind::Epd: EXPECT_TRUE(first->fen); break;
            case Kind::Pgn: EXPECT_EQ(first->san_line, "d4 d5"); break;
            case Kind::Polyglot: EXPECT_EQ(first->moves.size(), 2U); break;
        }
    }
}

TEST(OpeningSuiteConfigTest, PassesPliesAndSeedToTheReaders) {
    ScratchDir dir;
    const auto bin = dir.write("line.bin", line_book(kLongLine));
    struct Case {
        std::uint32_t plies;
        std::size_t moves;
    };
    // Zero plies selects a default length of 12, not an empty or unlimited line.
    for (const auto& [plies, moves] : {Case{0, 12}, Case{5, 5}}) {
        OpeningsConfig config;
        config.file = bin;
        config.plies = plies;
        auto suite = OpeningSuite::from_config(config, 1);
        ASSERT_TRUE(suite) << suite.error().message();
        ASSERT_EQ(suite->size(), 1U);
        EXPECT_EQ(suite->next()->moves.size(), moves) << plies;
    }

    const auto pgn = dir.write("games.pgn", "1. e4 e5 2. Nf3 Nc6 3. Bb5\n");
    OpeningsConfig config;
    config.file = pgn;
    config.plies = 3;
    auto suite = OpeningSuite::from_config(config, 1);
    ASSERT_TRUE(suite);
    // The game has five plies, and the limit of 3 cuts it after Nf3.
    EXPECT_EQ(suite->next()->san_line, "e4 e5 Nf3");

    // The book's lines come from the run seed itself; order, start and
    // exhaustion reach the suite.
    const std::filesystem::path real = "/usr/share/games/gnuchess/book.bin";
    if (!std::filesystem::exists(real)) GTEST_SKIP() << "no gnuchess book";
    const auto book = PolyglotBook::open(real);
    ASSERT_TRUE(book);
    // The same 77 goes to the book here and to from_config below, so equal lists show that the
    // seed reaches the book unchanged.
    const auto lines = book->opening_lines(8, 77);
    ASSERT_TRUE(lines);
    config.file = real;
    config.plies = 8;
    config.start = 3;
    config.exhaustion = ExhaustionPolicy::Stop;
    suite = OpeningSuite::from_config(config, 77);
    ASSERT_TRUE(suite);
    ASSERT_EQ(suite->size(), lines->size());
    // Start 3 is index 2, so the loop begins there. Under Stop the suite has nothing more to give
    // after the last line.
    for (std::size_t i = 2; i < lines->size(); ++i) EXPECT_EQ(suite->next(), (*lines)[i]);
    EXPECT_FALSE(suite->next());
}

TEST(OpeningSuiteConfigTest, Failures) {
    ScratchDir dir;
    // Tags without moves make no opening, nor does an EPD file holding just a comment. Both files
    // can be read, yet building the suite must fail at once instead of yielding an empty suite.
    const auto only_tags = dir.write("tags.pgn", "[Event \"x\"]\n[Site \"?\"]\n");
    const auto empty_epd = dir.write("empty.epd", "# nothing\n");
    const auto missing = dir.path() / "missing.epd";
    struct Case {
        std::optional<std::filesystem::path> file;
        std::string text;
    };
    const Case cases[] = {
        {std::nullopt, "openings.file is required"},
        {only_tags, fmt::format("no openings found in '{}'", only_tags.string())},
        {empty_epd, fmt::format("no openings found in '{}'", empty_epd.string())},
        {missing, fmt::format("reading '{}': No such file or directory (os error 2)", missing.string())},
    };
    for (const auto& c : cases) {
        OpeningsConfig config;
        config.file = c.file;
        const auto suite = OpeningSuite::from_config(config, 1);
        ASSERT_FALSE(suite);
        EXPECT_EQ(suite.error().kind(), CoreErrorKind::Opening);
        EXPECT_EQ(suite.error().text(), c.text);
    }
}

}  // namespace
}  // namespace vantorelle

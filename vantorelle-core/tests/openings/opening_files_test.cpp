/*
 * Writes small PGN, EPD and FEN files into a scratch directory, reads them with read_pgn_book or
 * read_epd_openings and checks the openings or the error text that come back. The PGN reader
 * yields moves plus a cleaned SAN line, the EPD reader a start position without moves. Two PGN
 * tests also use the outside program pgn-extract as a second opinion and skip that comparison
 * where it is missing. The last test covers files that cannot be read as text, where both readers
 * must give the same message.
 */
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "openings/opening_files.hpp"
#include "openings/polyglot.hpp"
#include "openings_support.hpp"

namespace vantorelle {
namespace {

using openings_test::command_output;
using openings_test::ScratchDir;
using openings_test::testdata;

std::vector<std::string> split_words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// Joining with single spaces lets a whole move list be compared, and printed on failure, as one
// string.
std::string joined(const std::vector<std::string>& words) { return fmt::format("{}", fmt::join(words, " ")); }

// ---- PGN movetext ----

struct MovetextCase {
    const char* name;
    const char* text;
    // Highest number of half-moves to read, with 0 for no limit.
    std::uint32_t plies;
    const char* san_line;
    const char* moves;
};

TEST(PgnBookTest, MovetextCleanUp) {
    // Clean-up drops comments, variations, glyphs, results and move numbers, keeps marks such as
    // e5?! in the SAN line, and turns 0-0 into O-O. Neither a blank line nor a result ends a game,
    // so in the first case `1. d4` simply continues as the fifth half-move, whatever its number
    // says. With a limit of 2, Qxf7 and Kxe1 are not checked, though neither is legal there.
    const MovetextCase cases[] = {
        {"blank lines do not split games", "1. e4 e5 2. Nf3 Nc6\n\n1. d4 d5\n", 0, "e4 e5 Nf3 Nc6 d4 d5",
         "e2e4 e7e5 g1f3 b8c6 d2d4 d7d5"},
        {"variation skipped", "1. e4 (1. d4 d5) 1... e5", 0, "e4 e5", "e2e4 e7e5"},
        {"nested variations", "1. e4 (1. d4 (1. c4 c5) d5) e5", 0, "e4 e5", "e2e4 e7e5"},
        {"variation in one token", "1. e4 (e5) e6", 0, "e4 e6", "e2e4 e7e6"},
        {"parenthesis inside a comment", "1. e4 {an unmatched ( here} e5", 0, "e4 e5", "e2e4 e7e5"},
        {"comment over lines, text after the brace", "1. e4 {a comment\nover two lines}e5 2. Nf3", 0,
         "e4 e5 Nf3", "e2e4 e7e5 g1f3"},
        {"stray closing parenthesis", "1. e4 e5)", 0, "e4 e5", "e2e4 e7e5"},
        {"glyphs and results do not end the game", "1. e4 $1 e5 $14 1-0 2. Nf3 * 1/2-1/2 0-1", 0, "e4 e5 Nf3",
         "e2e4 e7e5 g1f3"},
        {"move numbers in odd places", "1.e4 1...e5 2.Nf3 12...Nc6 3 . Bb5", 0, "e4 e5 Nf3 Nc6 Bb5",
         "e2e4 e7e5 g1f3 b8c6 f1b5"},
        {"annotations stay in the SAN line", "1. e4! e5?! 2. Nf3!! Nc6?", 0, "e4! e5?! Nf3!! Nc6?",
         "e2e4 e7e5 g1f3 b8c6"},
        {"castling with zeros", "1. e4 e5 2. Nf3 Nc6 3. Bc4 Bc5 4. 0-0 Nf6", 0, "e4 e5 Nf3 Nc6 Bc4 Bc5 O-O Nf6",
         "e2e4 e7e5 g1f3 b8c6 f1c4 f8c5 e1g1 g8f6"},
        {"UCI move texts", "e2e4 e7e5 g1f3", 0, "e2e4 e7e5 g1f3", "e2e4 e7e5 g1f3"},
        {"ply limit", "1. e4 e5 2. Nf3 Nc6", 3, "e4 e5 Nf3", "e2e4 e7e5 g1f3"},
        {"moves after the limit are not checked", "1. e4 e5 2. Qxf7 Kxe1", 2, "e4 e5", "e2e4 e7e5"},
        {"check and promotion texts", "1. e4 d5 2. exd5 c6 3. dxc6 Nf6 4. cxb7 Nbd7 5. bxa8=Q Nb6 6. Qxa7 e5 7. Qa4+",
         0, "e4 d5 exd5 c6 dxc6 Nf6 cxb7 Nbd7 bxa8=Q Nb6 Qxa7 e5 Qa4+",
         "e2e4 d7d5 e4d5 c7c6 d5c6 g8f6 c6b7 b8d7 b7a8q d7b6 a8a7 e7e5 a7a4"},
        {"no-break and ideographic spaces separate tokens", "1.\xC2\xA0" "e4\xE3\x80\x80" "e5", 0, "e4 e5",
         "e2e4 e7e5"},
    };
    ScratchDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir.write("case.pgn", c.text);
        const auto book = read_pgn_book(path, c.plies);
        ASSERT_TRUE(book) << book.error().message();
        // Checked with ASSERT because front() on an empty book is undefined.
        ASSERT_EQ(book->size(), 1U);
        const Opening& o = book->front();
        EXPECT_EQ(o.san_line, c.san_line);
        EXPECT_EQ(joined(o.moves), c.moves);
        EXPECT_EQ(o.source, "case.pgn");
        EXPECT_EQ(o.index, 0U);
        // No text here names a start position, so both FEN fields stay empty.
        EXPECT_FALSE(o.fen);
        EXPECT_FALSE(o.start_fen);
        EXPECT_FALSE(o.chess960);
    }
}

struct SplitCase {
    const char* name;
    const char* text;
    std::vector<std::string> san_lines;
};

TEST(PgnBookTest, GamesSplitAtTagLines) {
    // A line in square brackets that follows movetext starts a new game, even with blanks around
    // it, so [%clk 0:01:00] alone on a line splits too. A game without moves is left out and takes
    // no index: c4, from the third tagged game, gets index 1. A file with no games is a success
    // with an empty book.
    const SplitCase cases[] = {
        {"games after their own tags",
         "[Event \"a\"]\n[Site \"?\"]\n\n1. e4 e5 *\n\n[Event \"b\"]\n[Site \"?\"]\n\n1. d4 d5 *\n",
         {"e4 e5", "d4 d5"}},
        {"a game without moves takes no index",
         "[Event \"a\"]\n1. e4 *\n[Event \"b\"]\n{only a comment} *\n[Event \"c\"]\n1. c4 *\n", {"e4", "c4"}},
        {"a clock annotation alone on a line is a tag line", "1. e4 e5\n[%clk 0:01:00]\n1. d4\n", {"e4 e5", "d4"}},
        {"movetext before the first tag", "1. e4\n[Event \"a\"]\n1. d4\n", {"e4", "d4"}},
        {"byte-order mark and CRLF line ends",
         "\xEF\xBB\xBF[Event \"a\"]\r\n[Site \"?\"]\r\n\r\n1. e4 e5\r\n2. Nf3 *\r\n\r\n[Event \"b\"]\r\n\r\n1. d4 *\r\n",
         {"e4 e5 Nf3", "d4"}},
        {"tag lines with surrounding blanks", "  [Event \"a\"]  \n1. e4\n\t[Event \"b\"]\n1. d4\n", {"e4", "d4"}},
        {"an empty file", "", {}},
        {"only tags", "[Event \"a\"]\n[Site \"?\"]\n", {}},
    };
    ScratchDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto book = read_pgn_book(dir.write("games.pgn", c.text), 0);
        ASSERT_TRUE(book) << book.error().message();
        ASSERT_EQ(book->size(), c.san_lines.size());
        for (std::size_t i = 0; i < book->size(); ++i) {
            EXPECT_EQ((*book)[i].san_line, c.san_lines[i]);
            EXPECT_EQ((*book)[i].index, i);
        }
    }
}

struct ErrorCase {
    const char* name;
    const char* text;
    const char* message;  // {} is the path
};

TEST(PgnBookTest, IllegalMovesNameTheGame) {
    // The game number counts from 1 and includes games without moves, unlike Opening::index: with
    // an empty second game, the bad Ke3 is in game 3. The move is quoted after clean-up, so 0-0
    // shows as O-O.
    const ErrorCase cases[] = {
        {"castling with zeros too early", "[Event \"a\"]\n1. 0-0 e5 *\n", "{} game 1: illegal book move 'O-O'"},
        {"games without moves still count",
         "[Event \"a\"]\n1. e4 *\n[Event \"b\"]\n{nothing} *\n[Event \"c\"]\n1. e4 e5 2. Ke3 *\n",
         "{} game 3: illegal book move 'Ke3'"},
        {"semicolon comments are read as moves", "1. e4 ; a remark\n", "{} game 1: illegal book move ';'"},
        {"the cleaned text is quoted", "1. e4 e5 2. 0-0-0", "{} game 1: illegal book move 'O-O-O'"},
    };
    ScratchDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir.write("bad.pgn", c.text);
        const auto book = read_pgn_book(path, 0);
        ASSERT_FALSE(book);
        EXPECT_EQ(book.error().kind(), CoreErrorKind::Opening);
        // fmt::runtime is needed because the format text comes from the table, not from a literal
        // the compiler can check.
        EXPECT_EQ(book.error().text(), fmt::format(fmt::runtime(c.message), path.string()));
    }
}

TEST(PgnBookTest, MatchesPgnExtractOnMixedFixture) {
    // -Wuci asks for UCI moves, and -w100000 keeps a game's moves on one line, which the loop
    // below relies on to count one line as one game. Comments, glyphs and variations are turned
    // off to match what the reader drops.
    const auto reference = command_output(fmt::format("{}/pgn-extract -s -Wuci -C -N -V -w100000 '{}' 2>/dev/null",
                                                      VT_GAMES_DIR, testdata("mixed.pgn")));
    if (!reference) GTEST_SKIP() << "pgn-extract is not available";
    std::vector<std::string> expected;
    std::istringstream lines(*reference);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line.front() == '[') continue;
        auto words = split_words(line);
        words.pop_back();  // the result
        // Folds case so that promotion letters compare equal to the lower-case form in
        // Opening::moves, as in b7a8q. The byte goes to tolower as unsigned char because a
        // negative value is undefined there.
        for (auto& w : words)
            for (auto& ch : w) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        expected.push_back(joined(words));
    }
    const auto book = read_pgn_book(testdata("mixed.pgn"), 0);
    ASSERT_TRUE(book) << book.error().message();
    ASSERT_EQ(book->size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(joined((*book)[i].moves), expected[i]) << "game " << i + 1;
}

// Lines walked from a real book, written as PGN with the SAN our game model
// writes, must come back as the same moves from us and from pgn-extract.
TEST(PgnBookTest, RoundTripsBookLinesAgainstPgnExtract) {
    const std::filesystem::path book_path = "/usr/share/games/gnuchess/book.bin";
    if (!std::filesystem::exists(book_path)) GTEST_SKIP() << "no gnuchess book";
    const auto book = PolyglotBook::open(book_path);
    ASSERT_TRUE(book) << book.error().message();
    const auto lines = book->opening_lines(16, 7);
    ASSERT_TRUE(lines) << lines.error().message();

    std::string pgn;
    for (const auto& line : *lines) {
        // Each walk needs its tags, since tag lines are what split the file back into games.
        pgn += fmt::format("[Event \"walk {}\"]\n[Result \"*\"]\n\n", line.index);
        const auto sans = split_words(*line.san_line);
        for (std::size_t i = 0; i < sans.size(); ++i) {
            // White's half-moves have an even i and get the move number: i = 4 gives 3. The break
            // after every seventh half-move wraps lines in mid-game, which must not matter to the
            // reader.
            if (i % 2 == 0) pgn += fmt::format("{}. ", i / 2 + 1);
            pgn += sans[i] + (i % 7 == 6 ? "\n" : " ");
        }
        pgn += "*\n\n";
    }
    ScratchDir dir;
    const auto path = dir.write("walks.pgn", pgn);
    const auto read = read_pgn_book(path, 0);
    ASSERT_TRUE(read) << read.error().message();
    // Holds only if every walk has a move, because a game without moves would be left out of the
    // book.
    ASSERT_EQ(read->size(), lines->size());
    for (std::size_t i = 0; i < lines->size(); ++i) {
        EXPECT_EQ((*read)[i].moves, (*lines)[i].moves);
        EXPECT_EQ((*read)[i].san_line, (*lines)[i].san_line);
    }

    // By now our own round trip has been checked, so a missing pgn-extract skips only the
    // comparison that follows.
    const auto reference = command_output(
        fmt::format("{}/pgn-extract -s -Wuci -w100000 '{}' 2>/dev/null", VT_GAMES_DIR, path.string()));
    if (!reference) GTEST_SKIP() << "pgn-extract is not available";
    std::size_t game = 0;
    std::istringstream out(*reference);
    for (std::string text; std::getline(out, text);) {
        if (text.empty() || text.front() == '[') continue;
        auto words = split_words(text);
        words.pop_back();
        for (auto& w : words)
            for (auto& ch : w) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        // Stops an extra line from indexing past the end; the count after the loop catches missing
        // ones.
        ASSERT_LT(game, read->size());
        EXPECT_EQ(joined(words), joined((*read)[game].moves)) << "game " << game + 1;
        ++game;
    }
    EXPECT_EQ(game, read->size());
}

// ---- EPD and FEN ----

constexpr const char* kAfterE4 = "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3";

struct EpdCase {
    const char* name;
    std::string line;
    std::string fen;
};

TEST(EpdOpeningsTest, FieldsAndOperations) {
    const std::string e4 = kAfterE4;
    // The first four fields are kept and the clocks default to 0 1. Two digit fields after them
    // are taken as clocks and the rest is ignored; otherwise hmvc and fmvn set them, a later hmvc
    // winning, so 4 then 7 gives 7 1. Other operations such as bm and c0 leave no trace in the
    // FEN.
    const EpdCase cases[] = {
        {"operations without clocks", e4 + " bm e5; c0 \"a comment\";", e4 + " 0 1"},
        {"hmvc and fmvn", e4 + " bm e5; c0 \"a comment\"; hmvc 4; fmvn 12;", e4 + " 4 12"},
        {"a later operation overrides", e4 + " hmvc 4; hmvc 7;", e4 + " 7 1"},
        {"four fields", e4, e4 + " 0 1"},
        {"FEN keeps its clocks", "rnbqkbnr/pppppppp/8/8/8/5N2/PPPPPPPP/RNBQKB1R b KQkq - 3 7 extra",
         "rnbqkbnr/pppppppp/8/8/8/5N2/PPPPPPPP/RNBQKB1R b KQkq - 3 7"},
        {"five fields with a zero", e4 + " 0", e4 + " 0 1"},
        {"clock fields that are not digits are operations", e4 + " hmvc 2; 9", e4 + " 2 1"},
        {"blanks inside and around", "  " + e4 + "\t  hmvc   5 ;  ", e4 + " 5 1"},
    };
    ScratchDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto openings = read_epd_openings(dir.write("lines.epd", c.line + "\n"));
        ASSERT_TRUE(openings) << openings.error().message();
        ASSERT_EQ(openings->size(), 1U);
        const Opening& o = openings->front();
        EXPECT_EQ(o.fen, c.fen);
        EXPECT_EQ(o.start_fen, c.fen);
        EXPECT_FALSE(o.san_line);
        EXPECT_TRUE(o.moves.empty());
        EXPECT_EQ(o.source, "lines.epd");
        EXPECT_FALSE(o.chess960);
    }
}

TEST(EpdOpeningsTest, SkipsBlankAndCommentLinesAndCountsOnlyOpenings) {
    const std::string text = std::string("\xEF\xBB\xBF# openings\r\n\r\n; more\r\n") + kAfterE4 +
                             "\r\n   \r\n" + "8/8/8/4k3/8/8/8/4K2R w K - 0 40\r\n";
    ScratchDir dir;
    const auto openings = read_epd_openings(dir.write("set.fen", text));
    ASSERT_TRUE(openings) << openings.error().message();
    ASSERT_EQ(openings->size(), 2U);
    EXPECT_EQ((*openings)[0].fen, std::string(kAfterE4) + " 0 1");
    EXPECT_EQ((*openings)[0].index, 0U);
    EXPECT_EQ((*openings)[1].fen, "8/8/8/4k3/8/8/8/4K2R w K - 0 40");
    EXPECT_EQ((*openings)[1].index, 1U);
}

TEST(EpdOpeningsTest, FailuresNameTheLine) {
    const std::string e4 = kAfterE4;
    const std::vector<ErrorCase> cases = {
        {"three fields, counting blank and comment lines", "# c\n\n; c\nrnbqkbnr/8/8 w KQkq\n",
         "{}:4: not an EPD/FEN line"},
        {"a bad position", "8/8/8/8/8/8/8/8 w - -\n", "{}:1: chess error: bad FEN '8/8/8/8/8/8/8/8 w - - 0 1'"},
        {"an unchecked clock operation", "\n4k3/8/8/8/8/8/8/4K3 w - - hmvc x;\n",
         "{}:2: chess error: bad FEN '4k3/8/8/8/8/8/8/4K3 w - - x 1'"},
    };
    ScratchDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir.write("bad.epd", c.text);
        const auto openings = read_epd_openings(path);
        ASSERT_FALSE(openings);
        EXPECT_EQ(openings.error().kind(), CoreErrorKind::Opening);
        EXPECT_EQ(openings.error().text(), fmt::format(fmt::runtime(c.message), path.string()));
    }
}

// ---- reading the file ----

TEST(OpeningFileReadingTest, UnreadableFilesFailWithTheReadingMessage) {
    ScratchDir dir;
    const auto missing = dir.path() / "missing.pgn";
    // E9 is an accented letter in Latin-1 but not valid UTF-8 before a brace. It sits in a
    // comment, which shows that the whole file must be valid, not just the moves.
    const auto not_utf8 = dir.write("latin1.pgn", "1. e4 {caf\xE9} e5\n");
    struct Case {
        std::filesystem::path path;
        std::string detail;
    };
    // The first two are the system's wording with its error number, as on Linux: 2 for a missing
    // path and 21 for a directory.
    const Case cases[] = {
        {missing, "No such file or directory (os error 2)"},
        {dir.path(), "Is a directory (os error 21)"},
        {not_utf8, "stream did not contain valid UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        // One expected text serves both readers, and it carries no line or game number because the
        // failure belongs to the file as a whole.
        const std::string expected = fmt::format("reading '{}': {}", c.path.string(), c.detail);
        const auto pgn = read_pgn_book(c.path, 0);
        ASSERT_FALSE(pgn);
        EXPECT_EQ(pgn.error().kind(), CoreErrorKind::Opening);
        EXPECT_EQ(pgn.error().text(), expected);
        const auto epd = read_epd_openings(c.path);
        ASSERT_FALSE(epd);
        EXPECT_EQ(epd.error().text(), expected);
    }
}

}  // namespace
}  // namespace vantorelle

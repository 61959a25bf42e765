/*
 * Tests for the code that turns a finished game record into PGN text and EPD lines and appends
 * them to files. Most tests build a record with played_record, overwrite the fields under test,
 * format it with a fixed date and compare the tag lines or the movetext with exact strings. The
 * two helpers below cut a formatted game into those parts. The file tests write into a ScratchDir
 * and read the bytes back, so they also cover folder creation, appending order and reported
 * errors. One test changes the process-wide TZ variable and puts it back before it ends.
 */
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pgn/pgn_writer.hpp"
#include "pgn_cases.hpp"
#include "pgn_support.hpp"

namespace vantorelle {
namespace {

using pgn_test::played_record;
using pgn_test::read_file;
using pgn_test::ScratchDir;

const std::filesystem::path kGoldenDir = std::filesystem::path(VT_TESTDATA_DIR) / "pgn";

// The movetext of a formatted game: everything after the first empty line.
std::string movetext_of(const std::string& pgn) {
    // The search stops at the first empty line, so the empty line that ends the game stays in the
    // result: "[Result \"*\"]\n\n1. e4 *\n\n" gives "1. e4 *\n\n". That is why callers add "\n\n"
    // to the text they expect. Without an empty line the result is empty, and a comparison fails
    // instead of substr throwing.
    const auto start = pgn.find("\n\n");
    return start == std::string::npos ? std::string() : pgn.substr(start + 2);
}

// Collects lines from the top while they begin with '[' and stops at the empty line before the
// movetext. The lines are kept in file order and without their newline, so comparing the vectors
// checks order and completeness as well as content. A raw newline inside a tag value would show up
// here as a shortened or an additional line.
std::vector<std::string> tag_lines_of(const std::string& pgn) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos < pgn.size() && pgn[pos] == '[') {
        const auto end = pgn.find('\n', pos);
        out.push_back(pgn.substr(pos, end - pos));
        pos = end + 1;
    }
    return out;
}

// ---------------------------------------------------------------------------
// Golden texts

TEST(PgnGoldenTest, RepresentativeGamesMatchTheirGoldenTexts) {
    for (const auto& c : pgn_test::golden_cases()) {
        SCOPED_TRACE(c.file);
        // The date is passed in because the golden texts contain a Date tag; with today's date
        // they would stop matching the next day.
        const std::string actual = format_pgn_game(c.ctx, c.record, pgn_test::kGoldenDate);
        // The comparison is byte for byte, so a change in wrapping, tag order or the closing empty
        // line fails here too.
        const std::string expected = read_file(kGoldenDir / c.file);
        if (actual != expected) {
            // Left beside the test binary for review.
            std::ofstream(std::string(c.file) + ".actual", std::ios::binary) << actual;
        }
        EXPECT_EQ(actual, expected);
    }
}

TEST(PgnGoldenTest, NoMovetextLineIsLongerThanEightyBytes) {
    for (const auto& c : pgn_test::golden_cases()) {
        SCOPED_TRACE(c.file);
        // getline drops the newline, so the limit of 80 counts the bytes of the line itself. Tag
        // lines are left out by movetext_of, as a long name or FEN may make them longer.
        std::istringstream lines(movetext_of(format_pgn_game(c.ctx, c.record, pgn_test::kGoldenDate)));
        std::string line;
        while (std::getline(lines, line)) EXPECT_LE(line.size(), 80u) << line;
    }
}

// ---------------------------------------------------------------------------
// Tags

TEST(PgnTagTest, EscapingHandlesBackslashesQuotesAndControls) {
    struct Case {
        std::string in;
        std::string out;
    };
    // Control bytes become one blank apiece and runs are not merged, so "\r\n" turns into two
    // blanks. 0x7f counts as a control byte, while bytes from 0x80 up pass through and keep UTF-8
    // names intact. The NUL case gives its length of 5 explicitly, because building the string
    // from the bare literal would end it at the NUL.
    const Case cases[] = {
        {"plain name", "plain name"},
        {R"(a "b" c)", R"(a \"b\" c)"},
        {R"(C:\x)", R"(C:\\x)"},
        {R"(\")", R"(\\\")"},  // backslash first, so the quote's own escape is not doubled
        {"line\nbreak", "line break"},
        {"cr\r\nlf", "cr  lf"},
        {"tab\there", "tab here"},
        {std::string("nul\0x", 5), "nul x"},
        {"del\x7f", "del "},
        {"caf\xc3\xa9 \xe2\x99\x9e", "caf\xc3\xa9 \xe2\x99\x9e"},  // UTF-8 untouched
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(escape_pgn_tag_value(c.in), c.out) << c.in;
}

// Compares the whole tag list, so a tag that appears without its source fails just like a missing
// or misplaced one. The rows vary the start FEN, the chess960 flag, the opening and the two time
// controls; the remaining fields stay the same in every row.
TEST(PgnTagTest, OptionalTagsAppearOnlyWhenTheirSourceIsThere) {
    // Times are in milliseconds and the tag shows seconds: 60000 and 1000 become "60+1". In the
    // same way 40 moves in 7200000 ms become "40/7200", and 2500 ms per move becomes "2.5/move".
    const TimeControl base = TimeControl::increment({TimeControlSession{std::nullopt, 60000, 1000}});
    struct Case {
        const char* name;
        std::optional<std::string> start_fen;
        bool chess960;
        std::optional<OpeningInfo> opening;
        // Equal controls give a single TimeControl tag, different ones a White and a Black tag.
        // The choice rests on the controls themselves and not on their printed text: the delay row
        // expects two tags that both read "60+1".
        TimeControl white_tc;
        TimeControl black_tc;
        std::vector<std::string> expected_after_game_number;
    };
    const std::string fen = "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1";
    const std::string c960 = "bbqnnrkr/pppppppp/8/8/8/8/PPPPPPPP/BBQNNRKR w FHfh - 0 1";
    // An opening adds the OpeningFEN tag when it carries a FEN and the game has no start FEN of
    // its own. The second opening has no FEN, just move text, and must leave the tags unchanged.
    const OpeningInfo with_fen{1, "book.epd", "8/8/8/8/8/8/8/K6k w - - 0 1", std::nullopt};
    const OpeningInfo without_fen{1, "book.pgn", std::nullopt, "1. e4"};
    const Case cases[] = {
        {"standard start", std::nullopt, false, std::nullopt, base, base,
         {"[TimeControl \"60+1\"]", "[PlyCount \"0\"]"}},
        {"start FEN", fen, false, std::nullopt, base, base,
         {"[SetUp \"1\"]", "[FEN \"" + fen + "\"]", "[TimeControl \"60+1\"]", "[PlyCount \"0\"]"}},
        {"chess960", c960, true, std::nullopt, base, base,
         {"[Variant \"Fischerandom\"]", "[SetUp \"1\"]", "[FEN \"" + c960 + "\"]", "[TimeControl \"60+1\"]",
          "[PlyCount \"0\"]"}},
        {"opening FEN without start FEN", std::nullopt, false, with_fen, base, base,
         {"[TimeControl \"60+1\"]", "[PlyCount \"0\"]", "[OpeningFEN \"8/8/8/8/8/8/8/K6k w - - 0 1\"]"}},
        {"opening FEN hidden by the start FEN", fen, false, with_fen, base, base,
         {"[SetUp \"1\"]", "[FEN \"" + fen + "\"]", "[TimeControl \"60+1\"]", "[PlyCount \"0\"]"}},
        {"opening without FEN", std::nullopt, false, without_fen, base, base,
         {"[TimeControl \"60+1\"]", "[PlyCount \"0\"]"}},
        {"different increments", std::nullopt, false, std::nullopt, base,
         TimeControl::increment({TimeControlSession{std::nullopt, 60000, 2000}}),
         {"[WhiteTimeControl \"60+1\"]", "[BlackTimeControl \"60+2\"]", "[PlyCount \"0\"]"}},
        // Not equal as time controls, yet the tag cannot tell them apart.
        {"delay against increment", std::nullopt, false, std::nullopt, base,
         TimeControl::delay({TimeControlSession{std::nullopt, 60000, 1000}}, 2000),
         {"[WhiteTimeControl \"60+1\"]", "[BlackTimeControl \"60+1\"]", "[PlyCount \"0\"]"}},
        {"sessions", std::nullopt, false, std::nullopt,
         TimeControl::increment({TimeControlSession{40, 7200000, 0}, TimeControlSession{20, 3600000, 0},
                                 TimeControlSession{std::nullopt, 900000, 30000}}),
         TimeControl::increment({TimeControlSession{40, 7200000, 0}, TimeControlSession{20, 3600000, 0},
                                 TimeControlSession{std::nullopt, 900000, 30000}}),
         {"[TimeControl \"40/7200:20/3600:900+30\"]", "[PlyCount \"0\"]"}},
        {"unlimited against per move", std::nullopt, false, std::nullopt, TimeControl::unlimited(),
         TimeControl::per_move(2500),
         {"[WhiteTimeControl \"-\"]", "[BlackTimeControl \"2.5/move\"]", "[PlyCount \"0\"]"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GameRecord r = played_record({}, c.start_fen, c.chess960);
        r.setup.opening = c.opening;
        r.white_time_control = c.white_tc;
        r.black_time_control = c.black_tc;
        // Agreement is a reason without a Termination tag, so the lists below need no entry for
        // it.
        r.result = GameResult{GameOutcome::Draw, Termination::DrawAgreement, std::nullopt, std::nullopt};
        const auto tags = tag_lines_of(format_pgn_game(PgnContext{}, r, "2026.01.02"));
        const std::vector<std::string> fixed = {
            "[Event \"Vantorelle tournament\"]", "[Site \"?\"]",          "[Date \"2026.01.02\"]",
            "[Round \"1\"]",                     "[White \"White Engine\"]", "[Black \"Black Engine\"]",
            "[Result \"1/2-1/2\"]",              "[GameNumber \"1\"]",
        };
        // Event to GameNumber come first in a fixed order, and the optional tags of the row
        // follow. Moving an optional tag ahead of GameNumber in the writer would break every row.
        std::vector<std::string> expected = fixed;
        expected.insert(expected.end(), c.expected_after_game_number.begin(), c.expected_after_game_number.end());
        EXPECT_EQ(tags, expected);
    }
}

// Operator and engine texts must never break a tag line or the file.
TEST(PgnTagTest, HostileNamesAndFensStayOnOneTagLine) {
    // The FEN holds a tab, a newline and a double blank, and comes out with single blanks between
    // its fields. This differs from names, where a control byte is swapped for a blank and nothing
    // is merged.
    GameRecord r = played_record({"e7e5"}, "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR\tb KQkq\n-  0 1");
    // Were the newline kept, the rest of the name would stand on a line of its own and read as a
    // second Result tag. The expected list has one line for the name, with its quotes escaped.
    r.white = "Evil\n[Result \"1-0\"]";
    r.black = "Back\\slash \"quoted\"\r";
    PgnContext ctx;
    ctx.event = "Event\twith tab";
    // Braces delimit comments in movetext but mean nothing inside a tag value, so the site must
    // come out unchanged.
    ctx.site = "Site}{";
    r.result = GameResult{GameOutcome::Unterminated, Termination::Unterminated, std::nullopt, std::nullopt};
    const auto tags = tag_lines_of(format_pgn_game(ctx, r, "2026.01.02"));
    const std::vector<std::string> expected = {
        "[Event \"Event with tab\"]",
        "[Site \"Site}{\"]",
        "[Date \"2026.01.02\"]",
        "[Round \"1\"]",
        "[White \"Evil [Result \\\"1-0\\\"]\"]",
        "[Black \"Back\\\\slash \\\"quoted\\\" \"]",
        "[Result \"*\"]",
        "[GameNumber \"1\"]",
        "[SetUp \"1\"]",
        "[FEN \"rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1\"]",
        "[TimeControl \"60+1\"]",
        "[PlyCount \"1\"]",
        "[Termination \"unterminated\"]",
    };
    EXPECT_EQ(tags, expected);
}

// Takes one instant close to midnight UTC and checks that the calendar day depends on the zone.
// POSIX zone strings count hours west of UTC as positive, so EAST-2 is two hours ahead and reaches
// 01:30 on the 8th, while WEST10 is ten hours behind, at 13:30 on the 7th.
TEST(PgnTagTest, LocalDateFollowsTheTimeZone) {
    const char* saved = std::getenv("TZ");
    // The text is copied before the first setenv, since changing the variable may invalidate the
    // pointer from getenv. The pointer is afterwards used just to tell whether TZ was set at all,
    // which decides between restoring and unsetting it.
    const std::string old = saved ? saved : "";
    // 2026-03-07 23:30:00 UTC.
    const auto when = std::chrono::system_clock::time_point(std::chrono::seconds(1772926200));
    struct Case {
        const char* tz;
        const char* date;
    };
    const Case cases[] = {{"UTC0", "2026.03.07"}, {"EAST-2", "2026.03.08"}, {"WEST10", "2026.03.07"}};
    for (const auto& c : cases) {
        ::setenv("TZ", c.tz, 1);
        // The loop does not call tzset after changing TZ, so pgn_local_date has to pick up the new
        // zone by itself. If it kept the zone of the first row, the EAST-2 row would still report
        // the 7th.
        EXPECT_EQ(pgn_local_date(when), c.date) << c.tz;
    }
    if (saved) {
        ::setenv("TZ", old.c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
    ::tzset();
}

// ---------------------------------------------------------------------------
// Terminations: tag, closing comment and EPD text for every reason

TEST(PgnTerminationTest, EveryReasonGetsItsTagAndEndOfGameText) {
    struct Case {
        Termination reason;
        GameOutcome outcome;
        // Side the text names as responsible, where the reason needs one. TimeForfeit leaves it
        // empty and still expects "White loses on time", as the loser follows from the outcome
        // BlackWins. A draw gives no such hint: TimeForfeitDraw and the drawn EngineStall name the
        // side stored here.
        std::optional<Color> at_fault;
        const char* tag;  // nullptr: no Termination tag
        const char* closing;
    };
    using O = GameOutcome;
    using T = Termination;
    const auto W = Color::White;
    const auto B = Color::Black;
    const Case cases[] = {
        {T::Checkmate, O::BlackWins, std::nullopt, nullptr, "{Black mates} 0-1"},
        {T::Stalemate, O::Draw, std::nullopt, nullptr, "{Stalemate} 1/2-1/2"},
        {T::Repetition, O::Draw, std::nullopt, nullptr, "{Draw by 3-fold repetition} 1/2-1/2"},
        {T::FiftyMoveRule, O::Draw, std::nullopt, nullptr, "{Draw by fifty moves rule} 1/2-1/2"},
        {T::SeventyFiveMoveRule, O::Draw, std::nullopt, nullptr, "{Draw by 75 moves rule} 1/2-1/2"},
        {T::FivefoldRepetition, O::Draw, std::nullopt, nullptr, "{Draw by 5-fold repetition} 1/2-1/2"},
        {T::InsufficientMaterial, O::Draw, std::nullopt, nullptr, "{Draw by insufficient mating material} 1/2-1/2"},
        {T::DrawAgreement, O::Draw, std::nullopt, nullptr, "{Draw by agreement} 1/2-1/2"},
        {T::DrawAdjudication, O::Draw, std::nullopt, "adjudication", "{Draw by adjudication} 1/2-1/2"},
        {T::ResignAdjudication, O::WhiteWins, B, "adjudication", "{Black resigns by adjudication} 1-0"},
        {T::Resignation, O::BlackWins, W, nullptr, "{White resigns} 0-1"},
        {T::TbAdjudication, O::WhiteWins, std::nullopt, "adjudication", "{Adjudicated by tablebase} 1-0"},
        {T::MaxMoves, O::Draw, std::nullopt, "adjudication", "{Draw by maximum game length} 1/2-1/2"},
        {T::TimeForfeit, O::BlackWins, std::nullopt, "time forfeit", "{White loses on time} 0-1"},
        {T::TimeForfeitDraw, O::Draw, B, nullptr, "{Draw: Black flagged, opponent cannot mate} 1/2-1/2"},
        {T::IllegalMove, O::WhiteWins, B, "rules infraction", "{Black made an illegal move} 1-0"},
        {T::ProtocolViolation, O::BlackWins, W, "rules infraction", "{White violated the protocol} 0-1"},
        {T::EngineCrash, O::WhiteWins, B, "abandoned", "{Black's connection terminates} 1-0"},
        {T::EngineStall, O::Draw, W, "abandoned", "{White's connection stalls} 1/2-1/2"},
        {T::OperatorDecision, O::BlackWins, std::nullopt, "adjudication", "{Adjudicated by operator} 0-1"},
        {T::Voided, O::Unterminated, std::nullopt, nullptr, "{Voided by operator} *"},
        {T::Unterminated, O::Unterminated, std::nullopt, "unterminated", "{Unterminated} *"},
    };
    // A new Termination value stops the build here until the table gets a row for it. This
    // compares counts alone, so a duplicated row in place of a missing one would still compile.
    static_assert(std::size(cases) == kTerminationCount);
    ScratchDir dir;
    // All rows append to this one file and it is read back after the loop, which checks both the
    // text and the order of the lines.
    const auto epd = dir.path() / "final.epd";
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(to_word(c.reason)));
        GameRecord r = played_record({});
        r.result = GameResult{c.outcome, c.reason, c.at_fault, std::nullopt};
        const std::string pgn = format_pgn_game(PgnContext{}, r, "2026.01.02");
        // The quotes and the line end are part of the searched text, so a longer value such as
        // "adjudication by operator" would not pass for "adjudication".
        const std::string tag = c.tag ? std::string("[Termination \"") + c.tag + "\"]\n" : std::string();
        if (c.tag) {
            EXPECT_NE(pgn.find(tag), std::string::npos);
        } else {
            // Searches for the tag name without a value, so a Termination tag fails the row
            // whatever it says.
            EXPECT_EQ(pgn.find("[Termination "), std::string::npos);
        }
        // A game without moves: the closing comment and result alone.
        EXPECT_EQ(movetext_of(pgn), std::string(c.closing) + "\n\n");
        ASSERT_TRUE(append_epd_position(epd, r).has_value());
    }
    // One EPD line per game, in order, carrying the same end-of-game text.
    std::istringstream lines(read_file(epd));
    std::string line;
    for (const auto& c : cases) {
        ASSERT_TRUE(std::getline(lines, line));
        const std::string closing = c.closing;
        // Splits the closing text at the end of its comment, because EPD puts the result first.
        // "{White resigns} 0-1" has its brace at index 14: the 13 characters from index 1 are
        // "White resigns", and what follows the brace and blank is "0-1". The line must then end
        // in c0 "0-1 White resigns";.
        const auto brace = closing.find("} ");
        const std::string text = closing.substr(1, brace - 1);
        const std::string result = closing.substr(brace + 2);
        EXPECT_EQ(line, "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - c0 \"" + result + " " + text + "\";");
    }
    // No line may be left over; a call that wrote two lines for the last game would get past the
    // loop.
    EXPECT_FALSE(std::getline(lines, line));
}

// ---------------------------------------------------------------------------
// Movetext

TEST(PgnMovetextTest, CommentsAndScoresOfSingleMoves) {
    // Pins the comment behind a single move. Its parts come in the order score, "/depth", time and
    // PV. A missing score prints as "?", a missing depth drops the slash as well, and a book move
    // replaces everything with "book".
    struct Case {
        const char* name;
        Color side;
        std::uint64_t ms;
        bool book;
        std::optional<EvalInfo> eval;
        // Flags for White's and Black's engine, in that order. A set flag negates Black's score or
        // mate count and has no effect on White's moves, whose point of view is already White's.
        PgnContext::SideFlags whitepov;
        bool pgn_pv;
        const char* comment;
    };
    using pgn_test::eval;
    const auto W = Color::White;
    const auto B = Color::Black;
    // Scores are hundredths, so 35 prints as +0.35, and times are rounded to hundredths of a
    // second: 3723456 ms gives 3723.46s. The rows with -2147483647 - 1 use the smallest 32-bit
    // value. Its negation, 2147483648, does not fit in 32 bits, so the writer has to widen before
    // it changes the sign.
    const Case cases[] = {
        {"book ignores time and eval", W, 1500, true, eval(20, {}, 5), {}, false, "{book}"},
        {"no eval, no time", W, 0, false, std::nullopt, {}, false, "{0.00s}"},
        {"no eval", B, 1250, false, std::nullopt, {}, false, "{1.25s}"},
        {"rounds to centiseconds", W, 1234, false, std::nullopt, {}, false, "{1.23s}"},
        {"long think", W, 3723456, false, std::nullopt, {}, false, "{3723.46s}"},
        {"score and depth", W, 1250, false, eval(35, {}, 18), {}, false, "{+0.35/18 1.25s}"},
        {"negative score", B, 10, false, eval(-120, {}, 9), {}, false, "{-1.20/9 0.01s}"},
        {"zero score", W, 10, false, eval(0, {}, 9), {}, false, "{+0.00/9 0.01s}"},
        {"small negative", W, 10, false, eval(-5, {}, 9), {}, false, "{-0.05/9 0.01s}"},
        {"no depth", W, 500, false, eval(7, {}, {}), {}, false, "{+0.07 0.50s}"},
        {"no score", W, 500, false, eval({}, {}, 4), {}, false, "{?/4 0.50s}"},
        {"empty eval", W, 500, false, eval({}, {}, {}), {}, false, "{? 0.50s}"},
        {"mate for mover", W, 10, false, eval({}, 3, 30), {}, false, "{+3M/30 0.01s}"},
        {"mated", B, 10, false, eval({}, -2, 30), {}, false, "{-2M/30 0.01s}"},
        {"mate zero", W, 10, false, eval({}, 0, 1), {}, false, "{+0M/1 0.01s}"},
        {"mate wins over score", W, 10, false, eval(300, 4, 12), {}, false, "{+4M/12 0.01s}"},
        {"extreme score", W, 10, false, eval(-2147483647 - 1, {}, 1), {}, false, "{-21474836.48/1 0.01s}"},
        // Black's engine reports from White's point of view: negated.
        {"whitepov black score", B, 10, false, eval(150, {}, 9), {false, true}, false, "{-1.50/9 0.01s}"},
        {"whitepov black mate", B, 10, false, eval({}, -3, 9), {false, true}, false, "{+3M/9 0.01s}"},
        {"whitepov black zero", B, 10, false, eval(0, {}, 9), {false, true}, false, "{+0.00/9 0.01s}"},
        {"whitepov black smallest", B, 10, false, eval({}, -2147483647 - 1, 9), {false, true}, false,
         "{+2147483648M/9 0.01s}"},
        // White's moves are never negated.
        {"whitepov white", W, 10, false, eval(-150, {}, 9), {true, true}, false, "{-1.50/9 0.01s}"},
        {"whitepov of the other side", B, 10, false, eval(150, {}, 9), {true, false}, false, "{+1.50/9 0.01s}"},
        {"pv", W, 10, false, eval(35, {}, 18, "e2e4 e7e5"), {}, true, "{+0.35/18 0.01s pv e2e4 e7e5}"},
        {"pv without depth", W, 10, false, eval(35, {}, {}, "e2e4"), {}, true, "{+0.35 0.01s pv e2e4}"},
        {"pv not wanted", W, 10, false, eval(35, {}, 18, "e2e4"), {}, false, "{+0.35/18 0.01s}"},
        {"pv wanted but none", W, 10, false, eval(35, {}, 18), {}, true, "{+0.35/18 0.01s}"},
        // A '}' would close the comment early: the PV is dropped.
        {"pv with closing brace", W, 10, false, eval(35, {}, 18, "e2e4} 1-0 {"), {}, true, "{+0.35/18 0.01s}"},
        {"pv with line breaks", W, 10, false, eval(35, {}, 18, "e2e4\r\n\te7e5  g1f3 "), {}, true,
         "{+0.35/18 0.01s pv e2e4 e7e5 g1f3}"},
        {"empty pv", W, 10, false, eval(35, {}, 18, " "), {}, true, "{+0.35/18 0.01s}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GameRecord r = played_record({});
        // The move is filled in by hand and not played, so side, time and evaluation can be
        // combined freely. SAN is given directly, and the position on the board plays no part.
        MoveRecord m;
        m.side = c.side;
        m.san = "Nf3";
        m.ms_used = c.ms;
        m.book = c.book;
        m.eval = c.eval;
        r.moves.push_back(m);
        PgnContext ctx;
        ctx.whitepov = c.whitepov;
        ctx.pgn_pv = c.pgn_pv;
        r.result = GameResult{GameOutcome::Unterminated, Termination::Unterminated, std::nullopt, std::nullopt};
        // The prefix follows the side stored in the move: a first move by Black expects "1... "
        // although the record starts from the standard position with White to move.
        const std::string prefix = c.side == Color::White ? "1. " : "1... ";
        const std::string expected_token = prefix + "Nf3 " + c.comment;
        const std::string movetext = movetext_of(format_pgn_game(ctx, r, "2026.01.02"));
        // Cuts off the closing comment and the result, leaving the number, the move and its
        // comment. The texts in the table are short enough to stay on one line, so no line break
        // can get into the comparison.
        EXPECT_EQ(movetext.substr(0, movetext.find(" {Unterminated}")), expected_token);
    }
}

// Checks the number taken from the last FEN field and how it advances. A game starting with Black
// opens with "12..." and White's next move gets 13; Black's direct reply to White has no number. A
// FEN without counters starts at 1.
TEST(PgnMovetextTest, MoveNumbersFollowTheStartFen) {
    struct Case {
        const char* name;
        std::optional<std::string> fen;
        std::vector<std::string> moves;
        const char* movetext;
    };
    // The last row starts at 4294967295, the largest unsigned 32-bit value, and expects 4294967296
    // for the next move. A 32-bit counter would wrap to 0 there.
    const Case cases[] = {
        {"standard start", std::nullopt, {"e2e4", "e7e5", "g1f3"}, "1. e4 {0.00s} e5 {0.00s} 2. Nf3 {0.00s} {Unterminated} *"},
        {"black to move at 12", "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 12", {"e7e5", "g1f3"},
         "12... e5 {0.00s} 13. Nf3 {0.00s} {Unterminated} *"},
        {"white to move with plus sign", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 +7", {"e2e4"},
         "7. e4 {0.00s} {Unterminated} *"},
        {"four fields", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq -", {"e2e4", "e7e5"},
         "1. e4 {0.00s} e5 {0.00s} {Unterminated} *"},
        // The game itself counts a fullmove number of 0 as 1.
        {"fullmove zero", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 0", {"e2e4", "e7e5", "g1f3"},
         "1. e4 {0.00s} e5 {0.00s} 2. Nf3 {0.00s} {Unterminated} *"},
        {"fullmove zero with Black to move", "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 +0",
         {"e7e5"}, "1... e5 {0.00s} {Unterminated} *"},
        {"largest fullmove number", "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 4294967295",
         {"e7e5", "g1f3"}, "4294967295... e5 {0.00s} 4294967296. Nf3 {0.00s} {Unterminated} *"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GameRecord r = played_record(c.moves, c.fen);
        r.result = GameResult{GameOutcome::Unterminated, Termination::Unterminated, std::nullopt, std::nullopt};
        EXPECT_EQ(movetext_of(format_pgn_game(PgnContext{}, r, "2026.01.02")), std::string(c.movetext) + "\n\n");
    }
}

// Calls the wrapper directly, one token at a time. It appends finished lines with their newline to
// output and leaves the unfinished line in its second argument, so a caller must write that
// remainder out after the last token.
TEST(PgnMovetextTest, WrappingMovesFullLinesAtEightyBytes) {
    const std::string x79(79, 'x');
    const std::string x80(80, 'x');
    const std::string x90(90, 'x');
    struct Case {
        const char* name;
        std::string line;
        std::string token;
        std::string output;  // what the call moved out
        std::string rest;    // the current line afterwards
    };
    // The joining blank counts towards the limit: 70 + 1 + 9 is 80 and fits, 71 + 1 + 9 is 81 and
    // starts a new line. The tokens that get split are 85 and 81 bytes long, more than a line
    // holds, and they break at their blanks. A run of 90 without a blank cannot be broken and
    // stays whole, even beyond the limit.
    const Case cases[] = {
        {"first token", "", "1. e4 {book}", "", "1. e4 {book}"},
        {"fits with its blank", x79.substr(0, 70), "123456789", "", x79.substr(0, 70) + " 123456789"},
        {"one byte too long", x79.substr(0, 71), "123456789", x79.substr(0, 71) + "\n", "123456789"},
        {"long token without blank stays whole", "e4", x90, "e4\n", x90},
        {"long token without blank on an empty line", "", x90, "", x90},
        {"long token split at its blanks", "", "aa " + x79 + " bb", "aa\n" + x79 + "\n", "bb"},
        {"long token split onto a started line", "1. e4", "b " + x79, "1. e4 b\n", x79},
        {"exactly eighty on an empty line", "", x80, "", x80},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string output;
        std::string line = c.line;
        wrap_pgn_movetext(output, line, c.token);
        EXPECT_EQ(output, c.output);
        EXPECT_EQ(line, c.rest);
    }
}

TEST(PgnMovetextTest, LongPrincipalVariationsBreakAtBlanksWithinEightyBytes) {
    std::string pv;
    // Forty moves of five bytes with their blank, plus the last one, make a PV of 204 bytes. The
    // comment around it has 224 bytes and must therefore spread over several lines.
    for (int i = 0; i < 40; ++i) pv += (i % 2 == 0 ? "g1f3 " : "g8f6 ");
    pv += "e2e4";
    GameRecord r = played_record({"e2e4", "e7e5"});
    for (auto& m : r.moves) m.eval = pgn_test::eval(12, {}, 30, pv);
    PgnContext ctx;
    ctx.pgn_pv = true;
    const std::string text = movetext_of(format_pgn_game(ctx, r, "2026.01.02"));
    std::istringstream lines(text);
    std::string line;
    std::string joined;
    int count = 0;
    while (std::getline(lines, line)) {
        EXPECT_LE(line.size(), 80u) << line;
        if (!line.empty()) {
            EXPECT_NE(line.front(), ' ');
            EXPECT_NE(line.back(), ' ');
            ++count;
        }
        // Joins the lines with single blanks, which undoes the wrapping if every break replaced
        // exactly one blank. The empty line at the end adds a stray blank, but it lies behind the
        // closing comment and is cut off in the final comparison.
        joined += (joined.empty() ? "" : " ") + line;
    }
    // The whole text is about 475 bytes and needs at least six lines of 80. The check makes sure
    // that wrapping really took place, as the loop would also accept few lines.
    EXPECT_GT(count, 4);
    // Nothing lost or doubled by the breaks.
    const std::string comment = "{+0.12/30 0.00s pv " + pv + "}";
    EXPECT_EQ(joined.substr(0, joined.find(" {Unterminated}")), "1. e4 " + comment + " e5 " + comment);
}

// ---------------------------------------------------------------------------
// Files

TEST(PgnFileTest, AppendCreatesFoldersAndKeepsEarlierGames) {
    ScratchDir dir;
    // Neither "a" nor "b" exists yet, so the first append has to create both folders, and the
    // second has to cope with finding them there.
    const auto path = dir.path() / "a" / "b" / "games.pgn";
    const auto first = pgn_test::standard_game_case();
    const auto second = pgn_test::mate_scores_case();
    ASSERT_TRUE(append_pgn_game(path, first.ctx, first.record, "2026.03.07").has_value());
    ASSERT_TRUE(append_pgn_game(path, second.ctx, second.record, "2026.03.08").has_value());
    // The file is the plain concatenation of the two formatted games. No separator is added on
    // appending, since a formatted game already ends with an empty line.
    EXPECT_EQ(read_file(path), format_pgn_game(first.ctx, first.record, "2026.03.07") +
                                   format_pgn_game(second.ctx, second.record, "2026.03.08"));
}

TEST(PgnFileTest, AppendWithoutDateUsesTodaysLocalDate) {
    ScratchDir dir;
    const auto path = dir.path() / "games.pgn";
    const auto c = pgn_test::mate_scores_case();
    // Midnight may pass while the game is appended. Taking the date before and after the call and
    // accepting either keeps the test from failing then.
    const std::string before = pgn_local_date(std::chrono::system_clock::now());
    ASSERT_TRUE(append_pgn_game(path, c.ctx, c.record).has_value());
    const std::string after = pgn_local_date(std::chrono::system_clock::now());
    const std::string text = read_file(path);
    EXPECT_TRUE(text == format_pgn_game(c.ctx, c.record, before) || text == format_pgn_game(c.ctx, c.record, after));
}

TEST(PgnFileTest, FailuresAreInputOutputErrors) {
    ScratchDir dir;
    const auto blocker = dir.path() / "file";
    // The temporary stream is closed at the end of this statement, so the file exists before the
    // first row uses it as if it were a folder.
    std::ofstream(blocker) << "x";
    const auto c = pgn_test::mate_scores_case();
    struct Case {
        const char* name;
        std::filesystem::path path;
        int os_error;
    };
    // The rows fail at different stages: creating the parent folder, opening the target, and
    // writing. /dev/full is a Linux device that opens normally and refuses the data with ENOSPC,
    // so a writer that checked the opening alone, and not the write or flush, would report
    // success.
    const Case cases[] = {
        {"parent is a file", blocker / "games.pgn", ENOTDIR},
        {"target is a folder", dir.path(), EISDIR},
        {"device is full", "/dev/full", ENOSPC},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const auto pgn = append_pgn_game(k.path, c.ctx, c.record, "2026.01.02");
        ASSERT_FALSE(pgn.has_value());
        EXPECT_EQ(pgn.error().kind(), CoreErrorKind::Io);
        EXPECT_EQ(pgn.error().os_error(), k.os_error) << pgn.error().message();
        // The EPD writer must report the same kind and the same system error as the PGN writer for
        // an equal path.
        const auto epd = append_epd_position(k.path, c.record);
        ASSERT_FALSE(epd.has_value());
        EXPECT_EQ(epd.error().kind(), CoreErrorKind::Io);
        EXPECT_EQ(epd.error().os_error(), k.os_error) << epd.error().message();
    }
}

TEST(EpdFileTest, LinesCarryFourFieldsAndTheResultComment) {
    ScratchDir dir;
    const auto path = dir.path() / "out" / "final.epd";
    // After the mating move White is to move, so the line has "w" while the result reads 0-1.
    GameRecord mate = played_record({"f2f3", "e7e5", "g2g4", "d8h4"});
    mate.result = GameResult{GameOutcome::BlackWins, Termination::Checkmate, std::nullopt, std::nullopt};
    GameRecord repetition = pgn_test::black_first_case().record;
    GameRecord spaced = played_record({});
    // Replaces the final position with irregular blanks and a tab to show that fields are split at
    // runs of whitespace. The first four are joined by single blanks and the counters "0 1" are
    // dropped.
    spaced.final_fen = "  8/8/8/8/8/8/8/K6k \t b  -  -  0 1 ";
    spaced.result = GameResult{GameOutcome::Draw, Termination::InsufficientMaterial, std::nullopt, std::nullopt};
    GameRecord short_fen = played_record({});
    // With fewer than four fields, those present are written and nothing is filled in for the
    // rest.
    short_fen.final_fen = "8/8/8/8/8/8/8/K6k w";
    // The additional text in the result does not reach the line: "Voided by operator" is also what
    // the termination table expects for a voided game without it.
    short_fen.result = GameResult{GameOutcome::Unterminated, Termination::Voided, std::nullopt, "operator"};
    for (const auto* r : {&mate, &repetition, &spaced, &short_fen}) ASSERT_TRUE(append_epd_position(path, *r));
    EXPECT_EQ(read_file(path),
              "rnb1kbnr/pppp1ppp/8/4p3/6Pq/5P2/PPPPP2P/RNBQKBNR w KQkq - c0 \"0-1 Black mates\";\n"
              "rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - c0 \"1/2-1/2 Draw by 3-fold repetition\";\n"
              "8/8/8/8/8/8/8/K6k b - - c0 \"1/2-1/2 Draw by insufficient mating material\";\n"
              "8/8/8/8/8/8/8/K6k w c0 \"* Voided by operator\";\n");
}

}  // namespace
}  // namespace vantorelle

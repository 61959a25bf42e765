/*
 * Asks engines for start positions through generate_fens_with_engine and checks the openings or
 * the error that come back. A request is one "genfens" line followed by "quit", and the answers
 * are read until the count is reached, the engine ends or time runs out. Fewer positions than
 * asked are accepted if the engine ended by itself, but no positions, a bad FEN or a timeout fail
 * the whole call. The fake engine and small shell scripts produce each of these endings, and the
 * two timeout tests call detail::generate_fens_until to set a short limit.
 */
#include "engine/genfens.hpp"

#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "chess/game.hpp"
#include "process_support.hpp"

namespace vantorelle {
namespace {

using namespace std::chrono_literals;
using testing_support::engine_entry;
using testing_support::fake;
using testing_support::kGames;
using testing_support::read_file;
using testing_support::shell;
using testing_support::TempDir;

// Two different positions, so that tests can tell the order in which answers were kept.
constexpr const char* kFen1 = "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1";
constexpr const char* kFen2 = "rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2";

TEST(Genfens, FakeEngineAnswersEveryPosition) {
    const auto result = generate_fens_with_engine(fake(), 3, 42, std::nullopt);
    ASSERT_TRUE(result) << result.error().message();
    ASSERT_EQ(result->size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        const Opening& o = (*result)[i];
        EXPECT_EQ(o.source, "genfens:Fake");
        EXPECT_EQ(o.index, i);
        ASSERT_TRUE(o.fen.has_value());
        // The opening starts at the generated position itself: both fields hold the same FEN and
        // there are no moves to play from it.
        EXPECT_EQ(o.start_fen, o.fen);
        EXPECT_TRUE(o.moves.empty());
        EXPECT_FALSE(o.san_line.has_value());
        EXPECT_FALSE(o.chess960);
        EXPECT_TRUE(Game::from_fen(*o.fen, false)) << *o.fen;
    }
    // The seed decides the positions.
    const auto again = generate_fens_with_engine(fake(), 3, 42, std::nullopt);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *result);
}

// The script offers kFen1 and kFen2 in turn, five in all, and the first three must come back in
// that order, with the repeated kFen1 kept. Position lines with nothing after "genfens" are
// skipped, and spaces around a line or its FEN are dropped.
TEST(Genfens, ReadsOnlyPositionLinesAndStopsAtTheCount) {
    // Five positions offered, three asked for; the lines around them are not positions.
    const std::string script = fmt::format(
        "read request; read quit; echo 'info string genfens'; echo 'info string genfens    '; echo 'info string other'; "
        "echo '   info string genfens {0}  '; echo 'bestmove e2e4'; echo 'info string genfens {1}'; "
        "echo 'info string genfens {0}'; echo 'info string genfens {1}'; echo 'info string genfens {0}'",
        kFen1, kFen2);
    const auto result = generate_fens_with_engine(shell("Shell", script), 3, 1, std::nullopt);
    ASSERT_TRUE(result) << result.error().message();
    ASSERT_EQ(result->size(), 3u);
    EXPECT_EQ((*result)[0].fen, kFen1);
    EXPECT_EQ((*result)[1].fen, kFen2);
    EXPECT_EQ((*result)[2].fen, kFen1);
    EXPECT_EQ((*result)[2].index, 2u);
    EXPECT_EQ((*result)[0].source, "genfens:Shell");
}

TEST(Genfens, SendsTheRequestThenQuitWithoutAHandshake) {
    struct Case {
        std::uint32_t count;
        std::uint64_t seed;
        std::optional<std::string> book;
        std::string expected;
    };
    // The second case uses the largest 64-bit seed, which must be written unsigned and in full,
    // and a book path with a space, which is sent without quotes. With no book the word is "None".
    const Case cases[] = {
        {256, 42, std::nullopt, "genfens 256 seed 42 book None\nquit\n"},
        {8, 18446744073709551615u, std::string("books/my book.bin"),
         "genfens 8 seed 18446744073709551615 book books/my book.bin\nquit\n"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const auto input = dir.path() / "input.txt";
        // The script writes each line it receives to the file named by `$0`, which is the argument
        // added below, and exits at "quit" without answering. The call therefore has to fail, and
        // what the test is after is the recorded input.
        auto engine = shell("Recorder", "while IFS= read -r l; do echo \"$l\" >> \"$0\"; [ \"$l\" = quit ] && exit 0; done");
        engine.args.push_back(input.string());
        // The recorded text is compared whole, so an init line or a handshake sent before the
        // request would show up as a difference.
        engine.init = {"init line never sent"};
        const auto result = generate_fens_with_engine(engine, c.count, c.seed, c.book);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message(), "opening error: genfens: engine 'Recorder' produced no FENs");
        EXPECT_EQ(read_file(input), c.expected);
    }
}

// Only the start of each message is compared, as the rest depends on the FEN or the system. In the
// second case one good position comes before the bad one and does not save the call. A failed
// start keeps its "engine" message without the "opening error" prefix.
TEST(Genfens, Failures) {
    struct Case {
        const char* name;
        ResolvedEngine engine;
        std::uint32_t count;
        std::string expected;  // the start of the display text
    };
    const Case cases[] = {
        {"partial answer is accepted below", fake({"--genfens-limit", "0"}), 3,
         "opening error: genfens: engine 'Fake' produced no FENs"},
        {"bad FEN after good ones", fake({"--genfens-bad-at", "2"}), 3, "opening error: genfens produced bad FEN: "},
        {"engine without the extension", engine_entry("stockfish", kGames + "/stockfish"), 4,
         "opening error: genfens: engine 'stockfish' produced no FENs"},
        {"cannot start", engine_entry("Missing", "/nonexistent/engine"), 4, "engine 'Missing': spawn "},
    };
    for (const auto& c : cases) {
        const auto result = generate_fens_with_engine(c.engine, c.count, 7, std::nullopt);
        ASSERT_FALSE(result) << c.name;
        EXPECT_TRUE(result.error().message().starts_with(c.expected)) << c.name << ": " << result.error().message();
    }
}

// Two of three is a success here because the engine ended, whereas running out of time with some
// positions read is an error.
TEST(Genfens, FewerPositionsThanAskedWhenTheEngineEnds) {
    const auto result = generate_fens_with_engine(fake({"--genfens-limit", "2"}), 3, 5, std::nullopt);
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(result->size(), 2u);
}

TEST(Genfens, TimesOutAndDiscardsWhatCame) {
    // One position, then silence: "quit" and the end of input are ignored.
    const auto result = detail::generate_fens_until(fake({"--genfens-limit", "1", "--ignore-quit"}), 3, 5,
                                                    std::nullopt, 1500ms);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "opening error: genfens: engine 'Fake' produced 1/3 FENs before timing out");
}

// `exec` makes `yes` take over the shell's process, so the endless writer is the engine process
// itself and not a child of it.
TEST(Genfens, EndlessOutputStillEndsAtTheDeadline) {
    // More positions than can be read in time, written faster than they are
    // read: lines keep waiting in the queue, yet the deadline must hold.
    const auto result = detail::generate_fens_until(
        shell("Flood", fmt::format("read request; read quit; exec yes 'info string genfens {}'", kFen1)),
        std::numeric_limits<std::uint32_t>::max(), 5, std::nullopt, 50ms);
    ASSERT_FALSE(result);
    const std::string message = result.error().message();
    // How many positions are read in 50 ms varies, so only the text around that number is checked.
    // The count asked for is the largest 32-bit value, too many to reach before the deadline.
    EXPECT_TRUE(message.starts_with("opening error: genfens: engine 'Flood' produced ")) << message;
    EXPECT_TRUE(message.ends_with("/4294967295 FENs before timing out")) << message;
}

TEST(Genfens, TimeAllowedIsTheStartTimeoutButAtLeastThirtySeconds) {
    struct Case {
        std::uint64_t start_timeout;
        std::chrono::milliseconds expected;
    };
    // 45000 ms is above the minimum and is kept, 10000 and 0 are raised to 30 s, and 30000 is the
    // boundary itself.
    for (const auto& c : {Case{45000, 45s}, Case{10000, 30s}, Case{30000, 30s}, Case{0, 30s}}) {
        ResolvedEngine e;
        e.start_timeout = c.start_timeout;
        EXPECT_EQ(genfens_time_allowed(e), c.expected) << c.start_timeout;
    }
}

}  // namespace
}  // namespace vantorelle

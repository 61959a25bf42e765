// The UCI driver against engines that misbehave on request: the fake engine
// and UCI engines of a few lines of shell. What the driver sent is read back
// from the engine's transcript.

#include <algorithm>
#include <string>
#include <vector>

#include "engine/uci.hpp"
#include "process_support.hpp"

namespace vantorelle {
namespace {

using namespace testing_support;

// A UCI engine in a few lines of shell. On "uci" it prints $HANDSHAKE; on
// "isready" "readyok" (unless $NO_READYOK is set); on the n-th "go" the lines
// of $GO<n>, if any, or endless lines of $FLOOD. After answering the command
// named by $CLOSE_ON it closes its input and goes quiet, keeping its output
// open.
constexpr char kScriptedEngine[] = R"(n=0
while IFS= read -r line; do
  set -- $line
  case "$1" in
    uci) printf '%s\n' "$HANDSHAKE" ;;
    isready) [ -n "$NO_READYOK" ] || echo readyok ;;
    go) [ -z "$FLOOD" ] || exec yes "$FLOOD"
        n=$((n+1)); eval "out=\${GO$n-}"; [ -z "$out" ] || printf '%s\n' "$out" ;;
    quit) exit 0 ;;
  esac
  if [ "$1" = "$CLOSE_ON" ]; then exec <&-; exec sleep 30; fi
done)";

// Fills in a minimal handshake only when the caller gives none. A case that passes its own
// HANDSHAKE must therefore include the uciok line itself, or start() waits for it until the
// timeout. The default handshake declares no options, which several tests rely on to see what the
// driver leaves out.
ResolvedEngine scripted(std::map<std::string, std::string> env = {}) {
    ResolvedEngine e = shell("Scripted", kScriptedEngine);
    e.env = std::move(env);
    if (!e.env.contains("HANDSHAKE")) e.env["HANDSHAKE"] = "id name Scripted\nuciok";
    return e;
}

// The start timeout is a generous 20 seconds, so tests that are not about starting do not fail on
// a slow machine. Pondering is off unless asked for, because it adds a second position and go pair
// after an answered search and would change the expected transcripts.
ResolvedEngine fake_engine(std::vector<std::string> args = {}, bool ponder = false) {
    ResolvedEngine e = fake(std::move(args));
    e.ponder = ponder;
    e.start_timeout = 20000;
    return e;
}

// One record of a transcript: ">>" sent, "<<" received, "!!" error output.
struct Record {
    std::string marker;
    std::string text;
};

// The expected transcripts spell these numbers out as "go wtime 60000 btime 60000 winc 1000 binc
// 1000", so a change here must be repeated in those strings.
SearchLimits clock_limits() {
    SearchLimits l;
    l.wtime = 60000;
    l.btime = 60000;
    l.winc = 1000;
    l.binc = 1000;
    return l;
}

// An empty budget_ms means the search has no time budget of its own; the grace is still given.
// Both values are in milliseconds.
SearchBudget budget(std::optional<std::uint64_t> budget_ms, std::uint64_t grace_ms) {
    return SearchBudget{budget_ms, grace_ms};
}

// The FEN is left empty, so the driver sends "position startpos", followed by the moves if there
// are any.
SearchPosition moves(std::vector<std::string> list) { return SearchPosition{std::move(list), std::nullopt, false}; }

class UciDriverTest : public ::testing::Test {
protected:
    // Drivers made in the same test share this one path. Tests that run several engines therefore
    // note how many lines were sent before a step and compare only what follows, or remove the
    // file between cases.
    std::filesystem::path transcript_path() const { return tmp_.path() / "engine.log"; }

    UciEngine driver(ResolvedEngine engine) { return UciEngine(std::move(engine), transcript_path()); }

    // Reads the file afresh on each call, so a result is a snapshot: lines the driver logs later
    // appear only in a new call.
    std::vector<Record> records() const {
        std::vector<Record> out;
        std::istringstream in(read_file(transcript_path()));
        for (std::string line; std::getline(in, line);) {
            // "14:03:07.215 >> text"
            if (line.size() < 16 || line.rfind("===", 0) == 0) continue;
            // The offsets follow from the fixed-width time stamp: "14:03:07.215" fills columns 0
            // to 11, the marker stands at 13 and 14, and the text starts at 16. A line of exactly
            // 16 characters is an empty message and gives an empty text, which is why the check
            // above rejects only shorter ones.
            out.push_back({line.substr(13, 2), line.substr(16)});
        }
        return out;
    }

    std::vector<std::string> sent() const {
        std::vector<std::string> out;
        for (const auto& r : records()) {
            if (r.marker == ">>") out.push_back(r.text);
        }
        return out;
    }

    // The lines sent from the `from`-th on.
    std::vector<std::string> sent_since(std::size_t from) const {
        auto all = sent();
        // The clamp keeps the iterator inside the vector: with from = 5 and only 3 lines sent, the
        // result is empty instead of undefined behaviour.
        return {all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end()};
    }

    // Compares whole lines, so counting "stop" does not count a longer line that merely begins
    // with it.
    std::size_t count_sent(const std::string& text) const {
        const auto all = sent();
        return static_cast<std::size_t>(std::count(all.begin(), all.end(), text));
    }

    TempDir tmp_;
};

// This is a macro because a failed ASSERT_TRUE returns from the function it stands in, and it has
// to leave the test itself. The driver is declared outside the inner block so that the test can go
// on using it, while started_ stays local to the block and cannot clash with another use. Used in
// a loop over cases, a failed start ends the whole test, not just that case.
#define VT_START(var, ...)                                  \
    UciEngine var = driver(__VA_ARGS__);                    \
    {                                                       \
        auto started_ = var.start();                        \
        ASSERT_TRUE(started_) << started_.error().message(); \
    }

// ----------------------------------------------------------------- handshake

TEST_F(UciDriverTest, HandshakeReadsIdentityAndDeclarationsUpToUciok) {
    // Each odd line checks one parsing rule. "uciok now" must not end the handshake, or Style and
    // the second name would be lost. The option without a name is dropped, the later id name
    // replaces the first, and surrounding blanks are trimmed. "Late" arrives after the real uciok,
    // while the driver is waiting for readyok, and must not count as declared.
    VT_START(e, scripted({{"HANDSHAKE",
                           "Scripted engine 1.0 by nobody\n"
                           "id name First\n"
                           "id author Someone\n"
                           "option name Hash type spin default 16 min 1 max 64\n"
                           "uciok now\n"
                           "option name Style type combo default A var A var B C\n"
                           "option name type spin\n"
                           "  id name   Second Name  \n"
                           "info string hello\n"
                           "   uciok   \n"
                           "option name Late type check"}}));
    EXPECT_EQ(e.id_name(), "Second Name");
    // A spin option carries its bounds and no choices, a combo option the reverse. The value after
    // "var" may contain blanks and runs to the next keyword or the end of the line, so "var A var
    // B C" gives the two choices "A" and "B C".
    const std::vector<EngineOption> expected = {
        {"Hash", "spin", "16", 1, 64, {}},
        {"Style", "combo", "A", std::nullopt, std::nullopt, {"A", "B C"}},
    };
    EXPECT_EQ(e.options(), expected);
    EXPECT_EQ(e.declared_names(), (std::set<std::string>{"Hash", "Style"}));
    EXPECT_TRUE(e.is_running());
    e.quit();
    EXPECT_FALSE(e.is_running());
}

// The order under test is: init lines before "uci", then the driver's own Ponder setting if the
// engine declared that option, then the configured options, and "isready" last, so that readyok
// confirms all that came before it.
TEST_F(UciDriverTest, StartSendsInitLinesPonderAndConfiguredOptionsInOrder) {
    struct Case {
        const char* what;
        ResolvedEngine engine;
        std::vector<std::string> expected;
    };
    ResolvedEngine configured = fake_engine();
    configured.init = {"debug off", "setoption name Init value 1"};
    // The options are listed out of order on purpose: the driver must send them sorted by name,
    // Alpha first and Zeta last. A configured option is sent even if the engine did not declare
    // it. The configured Ponder comes after the driver's own "false", so the engine is left with
    // "true".
    configured.option = {{"Zeta", std::string("x y")}, {"Alpha", false}, {"Hash", std::int64_t{32}},
                         {"Ponder", true}, {"Undeclared", std::int64_t{-3}}};
    ResolvedEngine undeclared = scripted();
    // Pondering is asked for, but the scripted engine declares no Ponder option, so no setoption
    // line may go out.
    undeclared.ponder = true;
    const Case cases[] = {
        {"Ponder declared, pondering off, options configured",
         configured,
         {"debug off", "setoption name Init value 1", "uci", "setoption name Ponder value false",
          "setoption name Alpha value false", "setoption name Hash value 32", "setoption name Ponder value true",
          "setoption name Undeclared value -3", "setoption name Zeta value x y", "isready"}},
        {"Ponder declared, pondering on", fake_engine({}, true), {"uci", "setoption name Ponder value true", "isready"}},
        {"Ponder not declared", undeclared, {"uci", "isready"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto before = sent().size();
        VT_START(e, c.engine);
        EXPECT_EQ(sent_since(before), c.expected);
        e.quit();
    }
}

// The outcomes fall into two groups. A failure up to uciok leaves the driver without a process. A
// failure after uciok, while waiting for readyok, leaves the process held by the driver until
// quit() releases it, whether or not it is still running.
TEST_F(UciDriverTest, StartFailuresNameTheEngineAndLeaveNoStrayProcess) {
    const auto pid_file = tmp_.path() / "pid";
    // One mebibyte is far more than a pipe buffers by default. A short line could be written
    // before the engine has closed its input and the write would then succeed; this one cannot
    // complete, so it fails with a broken pipe whichever side is faster.
    const std::string long_line(1 << 20, 'x');
    struct Case {
        const char* what;
        ResolvedEngine engine;
        std::string message;
        bool held_after;  // the process stays with the driver
        bool running_after;
    };
    ResolvedEngine missing = engine_entry("Missing", "/nonexistent/engine");
    // The shell writes its own process id and then replaces itself with exec, which keeps the id.
    // The number in the file therefore belongs to the very process the driver has to get rid of.
    // The same holds for the other engines that write this file.
    ResolvedEngine silent = shell("Silent", "echo $$ > " + pid_file.string() + "; exec sleep 60");
    silent.start_timeout = 300;
    // Output never pauses here, so the start timeout has to limit the whole handshake. A timeout
    // restarted by each line received would never expire.
    ResolvedEngine flooding = shell("Flooding", "echo $$ > " + pid_file.string() + "; exec yes 'id author flood'");
    flooding.start_timeout = 300;
    ResolvedEngine gone = shell("Gone", "read l; echo 'id name Gone'; exit 0");
    ResolvedEngine deaf = shell("Deaf", "echo $$ > " + pid_file.string() + "; exec <&-; exec sleep 60");
    deaf.init = {long_line};
    // The two reads take "uci" and then "isready", as no option was declared that could be set in
    // between. The engine is thus gone after a complete handshake but before readyok.
    ResolvedEngine dies = shell("Dies", "read l; echo uciok; read l; exit 0");
    ResolvedEngine unready = scripted({{"NO_READYOK", "1"}});
    unready.start_timeout = 300;
    const Case cases[] = {
        {"command missing", missing,
         "engine 'Missing': spawn '/nonexistent/engine': No such file or directory (os error 2)", false, false},
        {"no uciok", silent, "engine 'Silent': timeout waiting for uciok", false, false},
        {"endless banner without uciok", flooding, "engine 'Flooding': timeout waiting for uciok", false, false},
        {"exit during the handshake", gone, "engine 'Gone': engine exited during handshake", false, false},
        {"init line cannot be written", deaf,
         "engine 'Deaf': write '" + long_line + "': Broken pipe (os error 32)", false, false},
        {"exit before readyok", dies, "engine 'Dies': engine exited before readyok", true, false},
        {"no readyok", unready, "engine 'Scripted': timeout waiting for readyok", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Only some of the engines write their process id. Without the removal, a case that does
        // not would check the id left by the case before it.
        std::filesystem::remove(pid_file);
        UciEngine e = driver(c.engine);
        const auto started = e.start();
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error().message(), c.message);
        EXPECT_EQ(e.process().has_value(), c.held_after);
        if (c.running_after) {
            EXPECT_TRUE(e.is_running());
        } else {
            EXPECT_TRUE(eventually([&] { return !e.is_running(); }));  // it may be exiting still
        }
        if (std::filesystem::exists(pid_file)) {
            const pid_t pid = std::stoi(read_file(pid_file));
            EXPECT_TRUE(eventually([&] { return !process_alive(pid); })) << "engine left running";
        }
        e.quit();
        // Also covers the cases in which the driver still held the process after the failed start.
        EXPECT_FALSE(e.process());
    }
}

TEST_F(UciDriverTest, QuitKillsAnEngineThatIgnoresIt) {
    ResolvedEngine e_cfg = fake_engine({"--ignore-quit"});
    UciEngine e = driver(e_cfg);
    ASSERT_TRUE(e.start());
    // The id has to be read now: quit() lets go of the process, and there would be nothing left to
    // ask afterwards.
    const pid_t pid = (*e.process())->pid();
    e.quit();  // gives the engine two seconds, then kills it
    EXPECT_FALSE(e.is_running());
    EXPECT_FALSE(process_alive(pid));
    EXPECT_EQ(count_sent("quit"), 1u);
    e.quit();  // harmless
    EXPECT_EQ(count_sent("quit"), 1u);
    // A driver that quit can start again.
    ASSERT_TRUE(e.start());
    EXPECT_TRUE(e.is_running());
}

// A driver without a process reports the same error from each operation that returns one, and
// search() wraps that text in a Crash failure. The same must hold after a start and a quit as
// before the first start.
TEST_F(UciDriverTest, OperationsWithoutAProcess) {
    UciEngine e = driver(fake_engine());
    const std::string not_started = "engine 'Fake': process not started";
    EXPECT_FALSE(e.is_running());
    const std::size_t cpus[] = {0};
    EXPECT_EQ(e.set_affinity(cpus).error().message(), not_started);
    EXPECT_EQ(e.new_game(false).error().message(), not_started);
    EXPECT_EQ(e.set_option("Hash", "1").error().message(), not_started);
    EXPECT_EQ(e.sync_ready(std::chrono::seconds(1)).error().message(), not_started);
    const auto result = e.search(SearchPosition{}, SearchLimits{}, budget(1000, 1000));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), (SearchFailure{SearchFailureKind::Crash, not_started}));
    // Neither call returns an error, so the test is only that they do nothing harmful without a
    // process.
    e.game_over();
    e.quit();
    ASSERT_TRUE(e.start());
    e.quit();
    EXPECT_EQ(e.set_affinity(cpus).error().message(), not_started);
}

TEST_F(UciDriverTest, NewGameSetsChess960OnlyWhenDeclaredAndAsked) {
    struct Case {
        const char* what;
        ResolvedEngine engine;
        bool chess960;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"declared, Chess960 game", fake_engine(), true,
         {"setoption name UCI_Chess960 value true", "ucinewgame", "isready"}},
        {"declared, standard game", fake_engine(), false, {"ucinewgame", "isready"}},
        {"not declared, Chess960 game", scripted(), true, {"ucinewgame", "isready"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        VT_START(e, c.engine);
        // Counted after the start, so the expected lists hold only what new_game() sends. Each
        // ends in "isready", since the engine may need time to prepare for the new game.
        const auto before = sent().size();
        ASSERT_TRUE(e.new_game(c.chess960));
        EXPECT_EQ(sent_since(before), c.expected);
        e.quit();
    }
}

// -------------------------------------------------------------------- search

TEST_F(UciDriverTest, SearchSendsPositionAndGoAndReadsTheAnswer) {
    struct Case {
        const char* what;
        std::string answer;  // the engine's lines after "go"
        std::expected<SearchReply, SearchFailure> expected;
    };
    // Builds the expected reply with an elapsed time of 0, which the real measurement is set to
    // before the comparison.
    auto reply = [](std::string best, std::optional<std::string> ponder = std::nullopt,
                    std::optional<EvalInfo> eval = std::nullopt, std::optional<std::string> info = std::nullopt) {
        return SearchResult(SearchReply{std::move(eval), std::move(best), std::move(ponder), std::move(info), 0, false});
    };
    // In the search information case the score must stay 35 although a line with 20 follows,
    // because that one belongs to the second variation. The blank info string must not replace
    // "book exhausted", and the stray readyok must not disturb the search. "(none)" is passed on
    // as the move, while a bestmove with nothing after it is a protocol failure.
    const Case cases[] = {
        {"move only", "bestmove e2e4", reply("e2e4")},
        {"move and ponder move, padded", "   bestmove e2e4 ponder e7e5  ", reply("e2e4", "e7e5")},
        {"ponder keyword without a move", "bestmove e2e4 ponder", reply("e2e4")},
        {"no legal move", "bestmove (none)", reply("(none)")},
        {"no move at all", "bestmove", std::unexpected(SearchFailure{SearchFailureKind::Protocol,
                                                                     "bestmove without a move"})},
        {"search information",
         "info depth 10 multipv 1 score cp 35 pv e2e4 e7e5\n"
         "info depth 10 multipv 2 score cp 20 pv d2d4\n"
         "info string book exhausted\n"
         "info string  \n"
         "readyok\n"
         "bestmove e2e4",
         reply("e2e4", std::nullopt, EvalInfo{35, std::nullopt, 10, std::nullopt, std::nullopt, std::nullopt,
                                              "e2e4 e7e5"},
               "book exhausted")},
        {"information without a score", "info depth 5 nodes 100\nbestmove d2d4", reply("d2d4")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts a new engine, whose count of "go" commands begins again at zero, so its
        // answer always belongs in GO1.
        VT_START(e, scripted({{"GO1", c.answer}}));
        const auto before = sent().size();
        auto result = e.search(moves({"e2e4", "e7e5"}), clock_limits(), budget(1000, 5000));
        EXPECT_EQ(sent_since(before), (std::vector<std::string>{"position startpos moves e2e4 e7e5",
                                                                 "go wtime 60000 btime 60000 winc 1000 binc 1000"}));
        // The measured time differs from run to run, so it is cleared to let the whole reply be
        // compared at once.
        if (result) result->elapsed_ms = 0;
        EXPECT_EQ(result, c.expected);
        e.quit();
    }
}

TEST_F(UciDriverTest, SearchFromAFenWithoutMovesSendsNoMovesPart) {
    VT_START(e, fake_engine());
    const std::string fen = "4k3/8/8/8/8/8/4P3/4K3 w - - 0 1";
    const auto before = sent().size();
    SearchLimits depth;
    // Only the depth is set, so "go depth 3" also shows that unset clocks are left out of the
    // command.
    depth.depth = 3;
    ASSERT_TRUE(e.search(SearchPosition{{}, fen, false}, depth, budget(std::nullopt, 5000)));
    EXPECT_EQ(sent_since(before), (std::vector<std::string>{"position fen " + fen, "go depth 3"}));
}

TEST_F(UciDriverTest, SearchFailuresCarryTheirKindAndText) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        SearchFailure expected;
        std::size_t stops;  // "stop" lines sent
    };
    // A crash must be recognised from the end of the engine's output, with no "stop" sent. Half a
    // line followed by that end is not an answer. The two stalling engines get exactly one "stop"
    // before the failure is reported.
    const Case cases[] = {
        {"crash while thinking", {"--crash-at", "1"}, {SearchFailureKind::Crash, "Fake: engine exited mid-search"}, 0},
        {"half a bestmove, then exit",
         {"--partial-exit-at", "1"},
         {SearchFailureKind::Crash, "Fake: engine exited mid-search"},
         0},
        {"never answers, even after stop",
         {"--stall-at", "1", "--ignore-stop"},
         {SearchFailureKind::Stall, "Fake: no bestmove within budget + grace"},
         1},
        {"stops reading and writing", {"--hang-at", "1"}, {SearchFailureKind::Stall, "Fake: no bestmove within budget + grace"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        VT_START(e, fake_engine(c.args));
        const auto before = sent().size();
        // A silent engine is sent "stop" after about 100 ms and reported as stalled some 200 ms
        // later, so the failing cases stay short.
        const auto result = e.search(moves({}), clock_limits(), budget(100, 200));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.expected);
        const auto lines = sent_since(before);
        EXPECT_EQ(static_cast<std::size_t>(std::count(lines.begin(), lines.end(), "stop")), c.stops);
        // Released without "quit": a hung engine would take its two seconds.
    }
}

TEST_F(UciDriverTest, FailedWritesDuringTheSearchAreCrashes) {
    // The engine closes its input after "isready": the long position line
    // cannot be written.
    {
        VT_START(e, scripted({{"CLOSE_ON", "isready"}}));
        SearchPosition long_game;
        // At five characters a move this makes a line of about 500,000 characters, well beyond
        // what a pipe buffers by default. The engine closes its input only after answering
        // "isready", and a short line might still slip into the pipe before that.
        long_game.moves.assign(100000, "g1f3");
        const auto result = e.search(long_game, clock_limits(), budget(1000, 1000));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, SearchFailureKind::Crash);
        // The message quotes the whole position line, so only its beginning and end are compared.
        EXPECT_TRUE(result.error().message.starts_with("engine 'Scripted': write 'position startpos moves g1f3 g1f3"));
        EXPECT_TRUE(result.error().message.ends_with("': Broken pipe (os error 32)")) << result.error().message.substr(0, 80);
    }
    // The engine closes its input after "go" and says nothing more.
    {
        // With no GO1 set, the engine prints nothing, closes its input and keeps its output open.
        // The driver sees neither an answer nor an end of output, and the failure shows only when
        // it tries to write "stop".
        VT_START(e, scripted({{"CLOSE_ON", "go"}}));
        const auto result = e.search(moves({}), clock_limits(), budget(std::nullopt, 800));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), (SearchFailure{SearchFailureKind::Crash, "Scripted: pipe closed sending stop"}));
    }
}

// Covers both reasons for a "stop": the budget has run out, or an engine without a budget has gone
// silent. The talking and flooding engines show that the budget is checked even while lines keep
// arriving. The exact count of stops also catches one that is repeated while the driver waits out
// the grace.
TEST_F(UciDriverTest, OverrunningEnginesAreStoppedOnceAndStallsReported) {
    struct Case {
        const char* what;
        ResolvedEngine engine;
        SearchBudget budget;
        bool answers;
        std::size_t stops;
    };
    // Engines that answer "stop" get a grace a loaded machine cannot outlast;
    // those that never answer a short one, which they use up either way.
    const Case cases[] = {
        {"silent past its budget", fake_engine({"--stall-at", "1"}), budget(100, 1000), true, 1},
        {"silent without a budget", fake_engine({"--stall-at", "1"}), budget(std::nullopt, 1000), true, 1},
        // It would answer by itself after five seconds.
        {"talking past its budget", fake_engine({"--move-ms", "5000", "--info-every", "20"}), budget(100, 1000), true,
         1},
        {"talking past its budget and after stop",
         fake_engine({"--stall-at", "1", "--ignore-stop", "--info-every", "5"}),
         budget(100, 150),
         false,
         1},
        {"flooding faster than it can be read", scripted({{"FLOOD", "info depth 1 nodes 1"}}), budget(100, 150), false,
         1},
        {"silent and deaf to stop", fake_engine({"--stall-at", "1", "--ignore-stop"}), budget(std::nullopt, 150),
         false, 1},
        // Within its budget, and without a budget while it keeps talking, an
        // engine is left to think.
        {"answering within its budget", fake_engine({"--move-ms", "50"}), budget(5000, 1000), true, 0},
        {"talking without a budget", fake_engine({"--move-ms", "300", "--info-every", "20"}),
         budget(std::nullopt, 1500), true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(transcript_path());  // the flood makes it long
        VT_START(e, c.engine);
        const auto before = sent().size();
        const auto result = e.search(moves({}), clock_limits(), c.budget);
        if (c.answers) {
            EXPECT_TRUE(result) << result.error().message;
            // The answer to the "stop" was read as part of this search, so nothing is left over
            // that the next search could mistake for its own.
            EXPECT_FALSE(e.owes_bestmove());
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), (SearchFailure{SearchFailureKind::Stall,
                                                     c.engine.name + ": no bestmove within budget + grace"}));
            // The stalled search may still be answered later. The driver has to remember this, or
            // it would take that late bestmove for the answer to another search.
            EXPECT_TRUE(e.owes_bestmove());
        }
        const auto lines = sent_since(before);
        EXPECT_EQ(static_cast<std::size_t>(std::count(lines.begin(), lines.end(), "stop")), c.stops);
    }
}

// ------------------------------------------------------------------- ponder

TEST_F(UciDriverTest, PonderHitSendsOnlyPonderhitAndAMissStopsAndSearchesAgain) {
    VT_START(e, fake_engine({}, true));
    ASSERT_TRUE(e.new_game(false));
    const auto limits = clock_limits();
    const std::string go = "go wtime 60000 btime 60000 winc 1000 binc 1000";

    auto before = sent().size();
    auto first = e.search(moves({"e2e4"}), limits, budget(10000, 5000));
    ASSERT_TRUE(first) << first.error().message;
    ASSERT_TRUE(first->ponder_move);
    const std::string best = first->best_move, predicted = *first->ponder_move;
    // The ponder search is already under way when search() returns. Its position is the game so
    // far plus the engine's own move and the reply it predicts, and its clocks are those of the
    // search just finished.
    EXPECT_EQ(sent_since(before), (std::vector<std::string>{"position startpos moves e2e4", go,
                                                             "position startpos moves e2e4 " + best + " " + predicted,
                                                             "go ponder wtime 60000 btime 60000 winc 1000 binc 1000"}));
    EXPECT_EQ(e.pending_ponder(), predicted);

    // The opponent plays the predicted move.
    before = sent().size();
    // This move list equals the position being pondered, so the engine is already searching it.
    // Sending "position" and "go" again would throw that work away.
    auto second = e.search(moves({"e2e4", best, predicted}), limits, budget(10000, 5000));
    ASSERT_TRUE(second) << second.error().message;
    ASSERT_TRUE(second->ponder_move);
    auto after_hit = sent_since(before);
    ASSERT_FALSE(after_hit.empty());
    EXPECT_EQ(after_hit[0], "ponderhit");
    EXPECT_EQ(after_hit.size(), 3u);  // then the next ponder search: position and go ponder

    // The opponent plays something else: the ponder search is stopped, its
    // answer discarded, and the engine searches the real position.
    std::vector<std::string> game = {"e2e4", best, predicted, second->best_move, "a7a6"};
    // The game must depart from the prediction for this to be a miss, so another move is used if
    // the engine happened to predict a7a6.
    if (*second->ponder_move == "a7a6") game.back() = "h7h6";
    before = sent().size();
    auto third = e.search(moves(game), limits, budget(10000, 5000));
    ASSERT_TRUE(third) << third.error().message;
    auto after_miss = sent_since(before);
    // At least three, not exactly: the third search may be followed by a ponder search with lines
    // of its own.
    ASSERT_GE(after_miss.size(), 3u);
    EXPECT_EQ(after_miss[0], "stop");
    EXPECT_EQ(after_miss[1], uci_position_command(moves(game)));
    EXPECT_EQ(after_miss[2], go);

    // The game ends while the engine ponders: it is stopped, once.
    e.game_over();
    EXPECT_FALSE(e.pending_ponder());
    // Counted after game_over(), which has already stopped the ponder search. A second "stop" from
    // new_game() would show up in the list below.
    before = sent().size();
    ASSERT_TRUE(e.new_game(false));
    EXPECT_EQ(sent_since(before), (std::vector<std::string>{"ucinewgame", "isready"}));
}

TEST_F(UciDriverTest, WithoutPonderingThePredictedMoveIsOnlyReported) {
    VT_START(e, fake_engine());
    const auto before = sent().size();
    auto reply = e.search(moves({}), clock_limits(), budget(1000, 1000));
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->ponder_move);
    // Just "position" and "go": the predicted move is handed to the caller, but no ponder search
    // follows.
    EXPECT_EQ(sent_since(before).size(), 2u);
    EXPECT_FALSE(e.pending_ponder());
}

// Where in the transcript a line was first sent or received, from `from` on.
std::size_t find_record(const std::vector<Record>& records, const std::string& marker, const std::string& prefix,
                        std::size_t from = 0) {
    for (std::size_t i = from; i < records.size(); ++i) {
        if (records[i].marker == marker && records[i].text.starts_with(prefix)) return i;
    }
    // Not found is reported as the size of the list. Searching on from there finds nothing either,
    // so one absent record carries through to the ASSERT_LT checks instead of causing an access
    // out of range.
    return records.size();
}

TEST_F(UciDriverTest, TheLateAnswerOfAStoppedSearchIsNeverTakenForTheNextOne) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        bool pondering;
    };
    // A ponder search that answers "stop" only after the driver gave up on
    // it, and a search that stalled and answers after its stall was reported.
    const Case cases[] = {
        {"ponder search", {"--stop-delay", "1300"}, true},
        {"stalled search", {"--stall-at", "1", "--stop-delay", "600"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(transcript_path());
        ResolvedEngine cfg = fake_engine(c.args, c.pondering);
        cfg.stall_timeout = 200;
        VT_START(e, cfg);
        // In the stalled case, "stop" goes out after about 100 ms and the stall is reported at
        // about 300 ms, while the engine answers 600 ms after the "stop", at about 700 ms. The
        // late bestmove therefore arrives when the next search has already been asked for.
        auto first = e.search(moves({}), clock_limits(), budget(100, 200));
        if (c.pondering) {
            ASSERT_TRUE(first);
            ASSERT_TRUE(e.pending_ponder());
        } else {
            ASSERT_FALSE(first);
        }
        // A move the engine did not predict: the ponder search is stopped.
        const std::vector<std::string> game = c.pondering ? std::vector<std::string>{first->best_move, "0000"}
                                                          : std::vector<std::string>{};
        // The 3000 ms of grace outlast both delayed answers, so the driver can wait for the old
        // bestmove and still complete this search.
        auto second = e.search(moves(game), clock_limits(), budget(10000, 3000));
        ASSERT_TRUE(second) << second.error().message;
        EXPECT_FALSE(e.owes_bestmove());

        const auto rec = records();
        const auto stop = find_record(rec, ">>", "stop");
        const auto late = find_record(rec, "<<", "bestmove", stop);
        // The order is the point of the test: the old bestmove must be read before the new
        // position is sent. UCI answers do not say which search they belong to, so after that
        // moment the two could not be told apart.
        const auto position = find_record(rec, ">>", "position", stop);
        ASSERT_LT(late, rec.size());
        EXPECT_LT(late, position) << "searched again before the stopped search answered";
        const auto answer = find_record(rec, "<<", "bestmove", position);
        ASSERT_LT(answer, rec.size());
        // The move returned must be the one received after the new position, not the late one.
        EXPECT_TRUE(rec[answer].text.starts_with("bestmove " + second->best_move));
        e.quit();
    }
}

TEST_F(UciDriverTest, AStoppedSearchThatNeverAnswersStallsTheNextOne) {
    ResolvedEngine cfg = fake_engine({"--ignore-stop"}, true);
    cfg.stall_timeout = 200;
    VT_START(e, cfg);
    // This search finishes by itself within its budget, so ignoring "stop" matters only for the
    // ponder search that follows it.
    auto first = e.search(moves({}), clock_limits(), budget(1000, 200));
    ASSERT_TRUE(first);
    ASSERT_TRUE(e.pending_ponder());
    const auto before = sent().size();
    auto second = e.search(moves({first->best_move, "0000"}), clock_limits(), budget(1000, 300));
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(),
              (SearchFailure{SearchFailureKind::Stall, "Fake: no bestmove after stop of the previous search"}));
    // Neither "position" nor "go" may follow the "stop": as long as an answer is owed, starting a
    // search would leave it unclear whose bestmove comes next.
    EXPECT_EQ(sent_since(before), (std::vector<std::string>{"stop"}));
    // Giving up does not settle the debt, so the driver still knows that a bestmove may come.
    EXPECT_TRUE(e.owes_bestmove());
}

}  // namespace
}  // namespace vantorelle

// The demo engine, run as its own process: the compliance test, short games
// against stockfish through the UCI driver, determinism, bad input and its
// command line.

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "chess/chess960.hpp"
#include "chess/game.hpp"
#include "engine/compliance.hpp"
#include "engine/uci.hpp"
#include "process_support.hpp"
#include "util/text.hpp"

// POSIX leaves this declaration to the program. run_with_args passes it on so that the engine gets
// our environment.
extern char** environ;

namespace vantorelle {
namespace {

using namespace testing_support;

const std::string kTamvorel = VT_TOOLS_BIN_DIR "/tamvorel/tamvorel";
// kGames is an inline variable defined earlier in the included header, so it is initialised before
// this string is built from it.
const std::string kStockfish = kGames + "/stockfish";
const std::string kStartFen = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

ResolvedEngine tamvorel(std::vector<std::string> args = {}) {
    ResolvedEngine e = engine_entry("Tamvorel", kTamvorel, std::move(args));
    e.start_timeout = 10000;
    return e;
}

// substr shortens the count to what is there, so a text shorter than the prefix simply compares
// unequal.
bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Sends the lines, closes nothing, and answers every output line up to the
// end of output; the script must end with "quit".
std::vector<std::string> run_script(const std::vector<std::string>& args, const std::vector<std::string>& script) {
    auto spawned = EngineProcess::spawn(tamvorel(args), std::nullopt);
    if (!spawned) {
        ADD_FAILURE() << spawned.error().message();
        return {};
    }
    // The whole script is written without waiting for answers, so later commands may already be
    // queued while a search runs. Without a final "quit" the engine would wait for more input, and
    // read_to_end would report a failure after its 20 s.
    for (const auto& line : script) EXPECT_TRUE(spawned->write_line(line)) << line;
    return read_to_end(*spawned);
}

// Elapsed times differ from run to run, so they are masked while depth, score, nodes and moves
// stay comparable. The blank before "time" in the pattern keeps words that merely end in it, such
// as "movetime", untouched.
std::vector<std::string> without_times(std::vector<std::string> lines) {
    static const std::regex time_field(" time [0-9]+");
    for (auto& l : lines) l = std::regex_replace(l, time_field, " time T");
    return lines;
}

TEST(Tamvorel, PassesTheComplianceTestWithoutWarnings) {
    ComplianceRequest request;
    request.cmd = kTamvorel;
    request.args = {"--name", "Demo A", "--seed", "1"};
    request.step_timeout = std::chrono::milliseconds(10000);
    request.stop_delay = std::chrono::milliseconds(100);
    const auto report = run_uci_compliance(request);
    // The ids are collected in the order of the report, so the comparison below also catches a
    // check that is missing, added or moved, which the status test alone would not.
    std::vector<std::string> ids;
    for (const auto& c : report.checks) {
        ids.push_back(c.id);
        EXPECT_EQ(c.status, CheckStatus::Pass) << c.id << ": " << c.detail.value_or("");
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"process.launch", "uci.handshake", "uci.identity", "uci.options",
                                             "uci.ready", "uci.new_game_ready", "uci.search", "uci.stop", "uci.quit"}));
    EXPECT_TRUE(report.compliant);
    EXPECT_EQ(report.engine_name, "Demo A");
    // Checked with ASSERT because the lines below read the first option.
    ASSERT_EQ(report.options.size(), 1u);
    EXPECT_EQ(report.options[0].name, "UCI_Chess960");
    EXPECT_EQ(report.options[0].type, "check");
    EXPECT_EQ(report.options[0].default_value, "false");
}

// Tamvorel plays one side on a clock or a fixed time per move; stockfish
// answers "go nodes 1000". Every answer must be a legal move that came in
// time, and the game is played out to its end or a ply cap.
TEST(Tamvorel, PlaysLegalGamesInTimeAgainstStockfish) {
    if (!std::filesystem::exists(kStockfish)) GTEST_SKIP() << "stockfish not installed";
    struct Case {
        const char* what;
        std::optional<std::uint32_t> chess960;  // the arrangement, both sides; absent: the standard start
        Color tamvorel;
        std::optional<std::uint64_t> movetime;  // absent: 1 s + 10 ms a move
    };
    // Each kind of time control is played once from the standard start and once from a Chess960
    // start, and Tamvorel has White and Black under both kinds.
    const Case cases[] = {
        {"standard start, clock", std::nullopt, Color::White, std::nullopt},
        {"standard start, movetime", std::nullopt, Color::Black, 100},
        {"Chess960 start 0, clock", 0, Color::Black, std::nullopt},
        {"Chess960 start 707, movetime", 707, Color::White, 100},
    };
    constexpr std::uint64_t kClock = 1000;
    constexpr std::uint64_t kIncrement = 10;
    constexpr std::uint64_t kMargin = 50;  // what a tournament allows past the clock
    constexpr std::size_t kMaxPlies = 200;

    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const bool chess960 = c.chess960.has_value();
        // Both sides get the same arrangement, so one number describes the whole start position.
        const std::string fen = chess960 ? chess960_start_fen(*c.chess960, *c.chess960) : kStartFen;
        auto game = Game::from_fen(fen, chess960);
        ASSERT_TRUE(game);

        UciEngine ours(tamvorel({"--seed", "7"}));
        ResolvedEngine sf_entry = engine_entry("stockfish", kStockfish);
        sf_entry.option = {{"Hash", std::int64_t{16}}, {"Threads", std::int64_t{1}}};
        sf_entry.start_timeout = 20000;
        UciEngine stockfish(sf_entry);
        ASSERT_TRUE(ours.start());
        ASSERT_TRUE(stockfish.start());
        ASSERT_TRUE(ours.new_game(chess960));
        ASSERT_TRUE(stockfish.new_game(chess960));

        // Only Tamvorel's clock is kept. Stockfish is limited by nodes, so its time is shown as an
        // unchanging kClock.
        std::uint64_t clock = kClock;
        // The cap of 200 plies is 100 moves for each side, which bounds a game that neither side
        // can finish.
        while (game->status() == GameStatus::Ongoing && game->moves().size() < kMaxPlies) {
            const SearchPosition position{game->moves(), game->start_fen(), chess960};
            const bool our_move = game->side_to_move() == c.tamvorel;
            SearchLimits limits;
            // The default is for stockfish: there is no move time to hold it to, only a wide
            // margin. Both values are replaced when Tamvorel is to move.
            SearchBudget budget{std::nullopt, 5000};
            if (!our_move) {
                limits.nodes = 1000;
            } else if (c.movetime) {
                limits.movetime = c.movetime;
                budget = {*c.movetime, kMargin};
            } else {
                // Tamvorel's real remaining time has to go to the colour it plays, or it would
                // plan with the opponent's constant clock.
                limits.wtime = c.tamvorel == Color::White ? clock : kClock;
                limits.btime = c.tamvorel == Color::Black ? clock : kClock;
                limits.winc = limits.binc = kIncrement;
                budget = {clock, kMargin};
            }
            auto reply = (our_move ? ours : stockfish).search(position, limits, budget);
            ASSERT_TRUE(reply) << game->fen() << ": " << reply.error().message;
            // Playing the move both proves it legal and advances the game, so the next pass
            // searches the new position.
            ASSERT_TRUE(game->play_text(reply->best_move)) << game->fen() << ": " << reply->best_move;
            if (!our_move) continue;
            // An answer without an evaluation stops the test here, before the lines below read its
            // fields.
            ASSERT_TRUE(reply->eval);
            EXPECT_TRUE(reply->eval->score_cp);
            EXPECT_TRUE(reply->eval->depth);
            if (c.movetime) {
                // With 100 ms a move, up to 150 ms is accepted.
                EXPECT_LE(reply->elapsed_ms, *c.movetime + kMargin);
            } else {
                ASSERT_LT(reply->elapsed_ms, clock + kMargin) << "lost on time at ply " << game->moves().size();
                // Time used is taken off and the increment added: 1000 ms less 30 plus 10 leaves
                // 980. The margin allows an answer after more than the clock held, for example 45
                // ms with 20 left, and the unsigned subtraction would then wrap to a huge value,
                // so the clock restarts from the increment alone.
                clock = clock > reply->elapsed_ms ? clock - reply->elapsed_ms + kIncrement : kIncrement;
            }
        }
        ours.quit();
        stockfish.quit();
    }
}

TEST(Tamvorel, SameSeedSameOutputAndOtherSeedsOtherGames) {
    // Covers clock, fixed time, ponder, infinite and depth searches, which makes the five
    // "bestmove" lines counted below. "ponderhit" and "stop" are sent right behind their "go", so
    // the output must not depend on how far the search had come when they were read.
    const std::vector<std::string> script = {
        "uci",
        "isready",
        "ucinewgame",
        "position startpos moves e2e4 e7e5 g1f3",
        "go wtime 1000 btime 1000 winc 10 binc 10",
        "position fen r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1",
        "go movetime 50",
        "go ponder",
        "ponderhit",
        "go infinite",
        "stop",
        "setoption name UCI_Chess960 value true",
        "position fen bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 2 9",
        "go depth 5",
        "quit",
    };
    const auto first = without_times(run_script({"--seed", "5"}, script));
    const auto second = without_times(run_script({"--seed", "5"}, script));
    EXPECT_EQ(first, second);
    EXPECT_EQ(std::count_if(first.begin(), first.end(), [](const auto& l) { return starts_with(l, "bestmove "); }), 5);

    // Self-play through one process: the seed alone decides the game.
    auto self_play = [](const std::string& seed) {
        // EXPECT is used with an explicit return because this lambda returns a value, and the
        // ASSERT macros work only in functions returning void.
        auto spawned = EngineProcess::spawn(tamvorel({"--seed", seed}), std::nullopt);
        EXPECT_TRUE(spawned);
        if (!spawned) return std::vector<std::string>{};
        Game game = Game::startpos();
        for (int ply = 0; ply < 40 && game.status() == GameStatus::Ongoing; ++ply) {
            std::string position = "position startpos moves";
            // "position" describes the full game each time, so the move list is sent again from
            // the start at every ply.
            for (const auto& m : game.moves()) position += " " + m;
            EXPECT_TRUE(spawned->write_line(position));
            EXPECT_TRUE(spawned->write_line("go movetime 10"));
            const auto lines = read_until(*spawned, "bestmove ", Match::Prefix);
            // read_until answers an empty list when it fails before any line arrives, and
            // lines.back() needs at least one.
            if (lines.empty()) break;
            const auto words = split_ascii_words(lines.back());
            // The first word is "bestmove" and the second the move itself. Playing it here is what
            // makes the next "position" line one ply longer.
            EXPECT_TRUE(words.size() >= 2 && game.play_text(words[1])) << lines.back();
        }
        return game.moves();
    };
    const auto one = self_play("1");
    EXPECT_EQ(one, self_play("1"));
    // Each seed fixes its game completely, so this comparison comes out the same on every run and
    // does not hang on luck.
    EXPECT_NE(one, self_play("2"));
}

TEST(Tamvorel, AnswersBadPositionsAndDeadEndsWithTheNullMove) {
    // Some lines are malformed, others well formed but impossible: in the second the first move is
    // legal and the repeated one is not, the empty board has no kings, and "e7e5" is Black's move
    // with White to play. "startpos e2e4" lacks the word "moves".
    const std::vector<std::string> bad_lines = {
        "position startpos moves e2e5",
        "position startpos moves e2e4 e2e4",
        "position fen not a fen",
        "position fen 8/8/8/8/8/8/8/8 w - - 0 1",
        "position fen rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1 moves e7e5",
        "position startpos e2e4",
        "position",
        "position somewhere",
    };
    for (const auto& line : bad_lines) {
        SCOPED_TRACE(line);
        // The first "go" must not fall back to an earlier or half-applied position. The valid
        // position after it shows that the engine recovers without a restart.
        const auto out = run_script({}, {line, "go wtime 1000 btime 1000", "position startpos", "go depth 1", "quit"});
        // One complaint and one null move for the bad line, then one info line and one real move
        // for the good one.
        ASSERT_EQ(out.size(), 4u);
        EXPECT_EQ(out[0], "info string bad position: " + line);
        EXPECT_EQ(out[1], "bestmove 0000");
        EXPECT_TRUE(starts_with(out[2], "info depth 1 seldepth 1 score cp 0 nodes ")) << out[2];
        EXPECT_TRUE(starts_with(out[3], "bestmove ")) << out[3];
        EXPECT_NE(out[3], "bestmove 0000");
    }

    struct DeadEnd {
        const char* what;
        std::string fen;
    };
    // In the first position the queen on g7 gives check and is guarded by the king. On f7 it gives
    // no check but covers g8, g7 and h7, so Black has no move.
    const DeadEnd dead_ends[] = {
        {"checkmated", "7k/6Q1/6K1/8/8/8/8/8 b - - 0 1"},
        {"stalemated", "7k/5Q2/6K1/8/8/8/8/8 b - - 0 1"},
    };
    for (const auto& d : dead_ends) {
        SCOPED_TRACE(d.what);
        const auto out = run_script({}, {"position fen " + d.fen, "go movetime 100", "quit"});
        // Comparing the entire output also rules out an info line, since there is nothing to
        // search.
        EXPECT_EQ(out, std::vector<std::string>{"bestmove 0000"});
    }
}

// The score is the material balance from the mover's side; a mate in one is
// always played, whatever the seed.
TEST(Tamvorel, ScoresMaterialAndTakesMateInOne) {
    struct Case {
        const char* what;
        std::string fen;
        std::string score;
    };
    // The first two cases share a board and differ only in the side to move, so the sign must
    // flip. In the third, the usual values of 500 for the rook, 100 for the pawn and 300 for the
    // knight give 500 + 100 - 300 = 300.
    const Case cases[] = {
        {"a queen up", "4k3/8/8/8/8/8/8/3QK3 w - - 0 1", "score cp 900"},
        {"a queen down", "4k3/8/8/8/8/8/8/3QK3 b - - 0 1", "score cp -900"},
        {"rook and pawn against knight", "4k3/4n3/8/8/8/8/4P3/R3K3 w - - 0 1", "score cp 300"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto out = run_script({}, {"position fen " + c.fen, "go depth 1", "quit"});
        ASSERT_EQ(out.size(), 2u);
        // Including " nodes " makes the number end there, so that "score cp 300" does not also
        // match a score of 3000.
        EXPECT_NE(out[0].find(c.score + " nodes "), std::string::npos) << out[0];
    }
    struct Mate {
        const char* what;
        std::string fen;
        bool chess960;
        std::string move;
    };
    // In the castling position the rook on h2 holds the second rank and the one on h1 is shut in
    // by its own king. Each single king step ends on the first or second rank and blocks one rook,
    // so only castling mates. Chess960 notation writes it as the king taking its own rook, e1h1
    // instead of e1g1.
    const Mate mates[] = {
        // Captures and other checks abound (Ra8+ is answered by Rb8).
        {"queen on the back rank", "6k1/5ppp/8/8/n7/8/1r6/R2Q2K1 w - - 0 1", false, "d1d8"},
        // Castling mates along the first rank: written as the mode asks.
        {"castling", "8/8/8/8/8/8/7R/1k2K2R w K - 0 1", false, "e1g1"},
        {"castling in Chess960", "8/8/8/8/8/8/7R/1k2K2R w K - 0 1", true, "e1h1"},
    };
    for (const auto& m : mates) {
        SCOPED_TRACE(m.what);
        // Several seeds are tried because a move picked by chance could be the right one for a
        // single seed.
        for (const std::string seed : {"0", "1", "2", "3", "4", "5"}) {
            const auto out =
                run_script({"--seed", seed}, {fmt::format("setoption name UCI_Chess960 value {}", m.chess960),
                                              "position fen " + m.fen, "go movetime 10", "quit"});
            ASSERT_FALSE(out.empty());
            EXPECT_EQ(out.back(), "bestmove " + m.move) << "seed " << seed;
        }
    }
}

// "go infinite" and "go ponder" hold their answer back, but "isready" is
// answered meanwhile; "ponderhit" ends a ponder search, "stop" either.
TEST(Tamvorel, WaitingSearchesAnswerReadinessAndEndOnStopOrPonderhit) {
    // One engine serves all the cases, so a search or an answer left over from one case would show
    // up in the next.
    VT_SPAWN(engine, tamvorel(), std::nullopt);
    auto no_bestmove = [](const std::vector<std::string>& lines) {
        return std::none_of(lines.begin(), lines.end(), [](const auto& l) { return starts_with(l, "bestmove"); });
    };
    struct Case {
        const char* go;
        const char* release;
    };
    const Case cases[] = {
        {"go infinite", "stop"},
        {"go ponder wtime 1000 btime 1000", "ponderhit"},
        {"go ponder wtime 1000 btime 1000", "stop"},
        {"go ponder infinite", "stop"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.go) + " / " + c.release);
        ASSERT_TRUE(engine.write_line("position startpos moves d2d4"));
        ASSERT_TRUE(engine.write_line(c.go));
        ASSERT_TRUE(engine.write_line("isready"));
        // Output comes in order, so "readyok" acts as a fence: a "bestmove" given too early would
        // be among the lines before it.
        EXPECT_TRUE(no_bestmove(read_until(engine, "readyok")));
        // Compared as a string_view because comparing two char pointers would compare addresses
        // and not text.
        if (std::string_view(c.go) == "go ponder infinite") {
            // A hit turns the ponder search into an infinite one.
            ASSERT_TRUE(engine.write_line("ponderhit"));
            ASSERT_TRUE(engine.write_line("isready"));
            EXPECT_TRUE(no_bestmove(read_until(engine, "readyok")));
        }
        ASSERT_TRUE(engine.write_line(c.release));
        const auto lines = read_until(engine, "bestmove ", Match::Prefix);
        // The answer has to be the only line after the last "readyok", so info lines may not trail
        // in once the search is released.
        ASSERT_EQ(lines.size(), 1u);
        const auto words = split_ascii_words(lines.back());
        ASSERT_GE(words.size(), 2u);
        auto game = Game::startpos();
        ASSERT_TRUE(game.play_text("d2d4"));
        // The move is checked in the position after d2d4, where Black is to move, so a move for
        // White would be refused.
        EXPECT_TRUE(game.parse_uci_move(words[1])) << lines.back();
    }
    // A second "stop" has nothing to answer.
    ASSERT_TRUE(engine.write_line("stop"));
    ASSERT_TRUE(engine.write_line("isready"));
    // Again "readyok" is the fence: if it is the only line, the extra "stop" produced neither a
    // move nor a message.
    EXPECT_EQ(read_until(engine, "readyok"), std::vector<std::string>{"readyok"});
    ASSERT_TRUE(engine.write_line("quit"));
    EXPECT_TRUE(engine.wait_with_deadline(10s));
}

// A status of -1 stands for an engine that did not start or was ended by a signal. It cannot be
// mistaken for a real exit status, which lies between 0 and 255.
struct Exit {
    int status = -1;
    std::string stderr_text;
};

// Runs the engine with empty input and answers its exit status and error output.
Exit run_with_args(const std::vector<std::string>& args) {
    TempDir tmp;
    const std::string err = (tmp.path() / "stderr").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With accepted arguments the engine meets the end of its input at once and exits, so the
    // blocking waitpid below returns.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The array borrows the strings' own buffers, so kTamvorel and args must stay unchanged until
    // the call returns. posix_spawn does not write to them, which makes the const_cast acceptable,
    // and the list has to end with a null pointer.
    std::vector<char*> argv{const_cast<char*>(kTamvorel.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    Exit out;
    // posix_spawn returns the error number itself, with 0 for success, and does not report through
    // errno.
    if (posix_spawn(&pid, kTamvorel.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) out.status = WEXITSTATUS(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    // Read after the engine has exited, so the text is complete, and before tmp goes out of scope
    // and takes the file with it.
    out.stderr_text = read_file(err);
    return out;
}

TEST(Tamvorel, CommandLine) {
    // 18446744073709551616 is 2^64, one more than 64 unsigned bits can hold, and "-1" has to be
    // refused instead of wrapping round to the largest seed. An option without its value and a
    // stray word after valid options are refused as well.
    const std::vector<std::vector<std::string>> refused = {
        {"--bogus"},
        {"--name"},
        {"--seed"},
        {"--seed", "x"},
        {"--seed", "-1"},
        {"--seed", "18446744073709551616"},
        {"--seed", "1", "extra"},
        {"-seed", "1"},
    };
    for (const auto& args : refused) {
        SCOPED_TRACE(fmt::format("{}", fmt::join(args, " ")));
        const auto e = run_with_args(args);
        EXPECT_EQ(e.status, 2);
        EXPECT_EQ(e.stderr_text, "usage: tamvorel [--name NAME] [--seed N]\n");
    }
    // The largest 64-bit value, 2^64 - 1, is still a valid seed. The seed comes before the name
    // here, the reverse of the order in the usage text.
    const auto accepted = run_with_args({"--seed", "18446744073709551615", "--name", "Demo B"});
    EXPECT_EQ(accepted.status, 0);
    EXPECT_EQ(accepted.stderr_text, "");
}

}  // namespace
}  // namespace vantorelle

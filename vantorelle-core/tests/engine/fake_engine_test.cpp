// The fake engine's misbehaviour on request, seen through EngineProcess the
// way the drivers and the game loop will see it.

#include <cctype>
#include <set>

#include "process_support.hpp"

namespace vantorelle {
namespace {

using namespace testing_support;

// Both markers are ordinary strings that share a field with expected output, so they must never
// equal the start of a line an engine really prints.
constexpr const char* kTimeout = "<timeout>";
constexpr const char* kClosed = "<closed>";

// The next line that is not an "info" line must start with `want` (or the
// output must time out / close).
void expect_next(EngineProcess& p, const std::string& want) {
    // `want` is a std::string, so this compares the text and not the pointers. An expected timeout
    // has to sit out its whole 150 ms, while an expected line gets up to 20 s and normally returns
    // much sooner.
    const bool timeout = want == kTimeout;
    // The deadline is fixed once, before the loop, so skipped info lines cannot extend the wait.
    const auto deadline = SteadyClock::now() + (timeout ? 150ms : 20s);
    for (;;) {
        auto line = p.recv_line_until(deadline);
        if (!line) {
            // An error other than Closed counts as a timeout. Waiting for a close that never comes
            // therefore takes 20 s and then fails with "<timeout>" against "<closed>".
            const char* got = line.error() == RecvError::Closed ? kClosed : kTimeout;
            EXPECT_EQ(got, want);
            return;
        }
        // UCI info lines and CECP thinking lines ("1 0 0 1 e2e4").
        if (line->text.rfind("info ", 0) == 0 || std::isdigit(static_cast<unsigned char>(line->text[0]))) continue;
        // A prefix test: "bestmove " accepts whatever move follows. If a timeout or a close was
        // wanted, a line arriving here fails too, since it does not start with the marker text.
        EXPECT_EQ(line->text.rfind(want, 0), 0u) << "got '" << line->text << "', want '" << want << "'";
        return;
    }
}

// Reads everything up to and including "uciok", so the next read starts with the answer to the
// next command. A failed ASSERT leaves only this helper, and the calling test goes on.
void uci_handshake(EngineProcess& p) {
    ASSERT_TRUE(p.write_line("uci"));
    read_until(p, "uciok");
}

// Each case starts its own engine, so the numbers in the options count from the first "go" of that
// process. With "--crash-at 2", the first "go" still gets its bestmove and the second finds the
// output closed.
TEST(FakeEngineTest, UciFaultsOnRequest) {
    struct Step {
        std::string send;  // empty: send nothing
        std::string next;  // prefix of the next non-info line, kTimeout or kClosed
    };
    // `running_after` is separate from the steps because a closed output does not prove an exit:
    // the invalid UTF-8 case ends in kClosed with the process still alive.
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::vector<Step> steps;
        bool running_after;
    };
    const Case cases[] = {
        {"plays", {}, {{"go wtime 1000 btime 1000", "bestmove "}, {"isready", "readyok"}}, true},
        {"crash", {"--crash-at", "2"}, {{"go", "bestmove "}, {"go", kClosed}}, false},
        {"hang", {"--hang-at", "1"}, {{"go", kTimeout}, {"isready", kTimeout}}, true},
        {"stall until stop", {"--stall-at", "1"}, {{"go", kTimeout}, {"isready", "readyok"}, {"stop", "bestmove "}},
         true},
        {"stall ignoring stop", {"--stall-at", "1", "--ignore-stop"}, {{"go", kTimeout}, {"stop", kTimeout}}, true},
        {"illegal move", {"--illegal-at", "1"}, {{"go", "bestmove a1b1"}}, true},
        {"malformed move", {"--malformed-at", "1"}, {{"go", "bestmove hello"}}, true},
        {"invalid UTF-8 closes the output of a live engine",
         {"--invalid-utf8-at", "1"},
         {{"go", "bestmove "}, {"", kClosed}},
         true},
        {"exit half-way through a line", {"--partial-exit-at", "1"}, {{"go", "bestmo"}, {"", kClosed}}, false},
        {"slow move stays responsive", {"--move-ms", "500"}, {{"go", ""}, {"isready", "readyok"}, {"", "bestmove "}},
         true},
        {"ponder waits for ponderhit", {}, {{"go ponder", kTimeout}, {"ponderhit", "bestmove "}}, true},
        {"infinite waits for stop", {}, {{"go infinite", kTimeout}, {"stop", "bestmove "}}, true},
        {"slow start", {"--start-delay", "200"}, {{"isready", "readyok"}}, true},
        {"quit", {}, {{"quit", kClosed}}, false},
        {"quit ignored", {"--ignore-quit"}, {{"quit", kTimeout}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        VT_SPAWN(p, fake(c.args), std::nullopt);
        uci_handshake(p);
        ASSERT_TRUE(p.write_line("position startpos moves e2e4"));
        for (const auto& step : c.steps) {
            if (!step.send.empty()) {
                ASSERT_TRUE(p.write_line(step.send)) << step.send;
            }
            // An empty `next` reads nothing, so whatever the engine prints is left for the
            // following step. In the slow move case this proves that "readyok" comes before the
            // bestmove of the earlier "go".
            if (!step.next.empty()) expect_next(p, step.next);
        }
        if (c.running_after) {
            EXPECT_TRUE(p.is_running());
        } else {
            // The output can close slightly before the process can be seen to have ended, so the
            // exit is waited for and not tested at once.
            EXPECT_TRUE(p.wait_with_deadline(20s));
        }
    }
}

TEST(FakeEngineTest, FloodsTheRequestedNumberOfInfoLines) {
    VT_SPAWN(p, fake({"--flood", "2000", "--score", "-150"}), std::nullopt);
    uci_handshake(p);
    ASSERT_TRUE(p.write_line("go"));
    const auto lines = read_until(p, "bestmove", Match::Prefix);
    // 2002 is the 2000 requested lines, one more info line and the bestmove that ends the reading.
    // The requested score is looked for in the line just before bestmove.
    ASSERT_EQ(lines.size(), 2002u);
    EXPECT_NE(lines[lines.size() - 2].find("score cp -150"), std::string::npos);
}

// The fake engine's moves, checked against a real engine's list of legal
// moves over a few dozen plies of self-play from positions that need
// castling (both notations), en passant and promotion to be applied right.
TEST(FakeEngineTest, PlaysOnlyLegalMovesAndPlaysThemDeterministically) {
    // One Stockfish judges all cases, so an option set for one case stays set until the next case
    // sets it again.
    VT_SPAWN(sf, engine_entry("SF", kGames + "/stockfish"), std::nullopt);
    uci_handshake(sf);
    auto legal_moves = [&](const std::string& position) {
        std::set<std::string> moves;
        EXPECT_TRUE(sf.write_line(position));
        EXPECT_TRUE(sf.write_line("go perft 1"));
        for (const auto& line : read_until(sf, "Nodes searched", Match::Prefix)) {
            const auto colon = line.find(": ");
            // Perft prints one "e2e4: 1" line for each legal move. The colon is at index 4 for a
            // plain move and 5 for a promotion such as "a7a8q", which leaves out "Nodes searched:
            // 20" with its colon at 14.
            if (colon != std::string::npos && colon >= 4 && colon <= 5) moves.insert(line.substr(0, colon));
        }
        return moves;
    };
    // ASSERT needs a function returning void, so the moves come back through `played`. After a
    // failure it holds the moves checked so far.
    auto self_play = [&](const std::string& start, int plies, std::vector<std::string>& played) {
        VT_SPAWN(f, fake(), std::nullopt);
        uci_handshake(f);
        // Moves are appended one by one, so the word "moves" must be there exactly once:
        // "startpos" becomes "position startpos moves", and a start that already lists moves is
        // kept as it is.
        std::string position = "position " + start + (start.find(" moves") == std::string::npos ? " moves" : "");
        for (int ply = 0; ply < plies; ++ply) {
            const auto legal = legal_moves(position);
            // No legal move means mate or stalemate, so the game ends before the fake engine is
            // asked for a move it could not have.
            if (legal.empty()) break;
            ASSERT_TRUE(f.write_line(position));
            ASSERT_TRUE(f.write_line("go"));
            const auto answer = read_until(f, "bestmove", Match::Prefix).back();
            // The move starts at index 9, after "bestmove ". In "bestmove e2e4 ponder e7e5" the
            // next space is at 13, giving length 4. Without a second space the length is huge and
            // substr stops at the end of the line.
            const std::string move = answer.substr(9, answer.find(' ', 9) - 9);
            ASSERT_TRUE(legal.contains(move)) << position << " -> " << move;
            played.push_back(move);
            position += " " + move;
        }
    };
    struct Case {
        const char* what;
        bool chess960;
        std::string start;
    };
    const Case cases[] = {
        {"start position", false, "startpos"},
        {"en passant", false, "startpos moves e2e4 a7a6 e4e5 d7d5 e5d6"},
        {"castling", false, "startpos moves e2e4 e7e5 g1f3 b8c6 f1c4 f8c5 e1g1 d7d6 d2d3 c8g4 b1c3 d8d7 c1e3 e8c8"},
        {"castling as king takes rook", true, "startpos moves e2e4 e7e5 g1f3 g8f6 f1e2 f8e7 e1h1 b8c6 d2d3 d7d6 c1e3 "
                                              "c8e6 b1c3 d8d7 d1d2 e8a8"},
        {"promotion", false, "fen 8/P6k/8/8/8/8/1p5K/8 w - - 0 1 moves a7a8q b2b1n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // fmt writes the bool as "true" or "false", the form a UCI check option takes. Only
        // Stockfish is told; the fake engine has to recognise e1h1 as castling from the position
        // alone.
        ASSERT_TRUE(sf.write_line(fmt::format("setoption name UCI_Chess960 value {}", c.chess960)));
        std::vector<std::string> first, second;
        self_play(c.start, 24, first);
        self_play(c.start, 24, second);
        // Two empty games would compare equal, so at least one move is required before the
        // comparison means anything.
        EXPECT_FALSE(first.empty());
        EXPECT_EQ(first, second);
    }
}

TEST(FakeEngineTest, SpeaksCecp) {
    {
        VT_SPAWN(p, fake({"--name", "Fx"}), std::nullopt);
        ASSERT_TRUE(p.write_line("xboard"));
        ASSERT_TRUE(p.write_line("protover 2"));
        // This is the first line starting with "feature". As it must also end in " done=1", the
        // engine has to announce all its features on that one line.
        const auto features = read_until(p, "feature", Match::Prefix).back();
        EXPECT_NE(features.find("myname=\"Fx\""), std::string::npos);
        EXPECT_EQ(features.substr(features.size() - 7), " done=1");
        struct Step {
            const char* send;
            const char* next;
        };
        // Silence is checked by the step that follows: after "force", the move d2d4 must not be
        // answered, and a "move" printed there would be read in place of "pong 8".
        const Step steps[] = {
            {"new", ""},          {"usermove e2e4", "move "}, {"ping 7", "pong 7"}, {"force", ""},
            {"usermove d2d4", ""}, {"ping 8", "pong 8"},      {"go", "move "},      {"quit", kClosed},
        };
        for (const auto& s : steps) {
            ASSERT_TRUE(p.write_line(s.send));
            if (*s.next) {
                expect_next(p, s.next);
            }
        }
    }
    {
        VT_SPAWN(p, fake({"--resign-at", "1"}), std::nullopt);
        for (const char* line : {"xboard", "protover 2", "new", "go"}) ASSERT_TRUE(p.write_line(line));
        read_until(p, "resign");
    }
}

TEST(FakeEngineTest, ProtocolCanBeFixed) {
    {
        VT_SPAWN(p, fake({"--protocol", "cecp"}), std::nullopt);
        ASSERT_TRUE(p.write_line("uci"));
        expect_next(p, "Error (unknown command): uci");
    }
    {
        VT_SPAWN(p, fake({"--protocol", "uci"}), std::nullopt);
        ASSERT_TRUE(p.write_line("xboard"));
        ASSERT_TRUE(p.write_line("protover 2"));
        expect_next(p, kTimeout);
        // The handshake shows that the silence before it came from ignoring CECP commands and not
        // from a dead engine.
        uci_handshake(p);
    }
}

TEST(FakeEngineTest, CommandLineScriptAndExitStatus) {
    TempDir tmp;
    const auto script = tmp.path() / "faults.txt";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the engine reads it. The comment, the blank line and the indentation must all be skipped.
    std::ofstream(script) << "# a comment\n\nname Scripted\n  malformed-at 1\n";
    {
        VT_SPAWN(p, fake({"--script", script.string()}), std::nullopt);
        ASSERT_TRUE(p.write_line("uci"));
        EXPECT_EQ(read_until(p, "uciok").front(), "id name Scripted");
        ASSERT_TRUE(p.write_line("go"));
        expect_next(p, "bestmove hello");
    }
    struct Case {
        const char* what;
        std::string command;
        std::string status;
    };
    const Case cases[] = {
        {"quit", "printf 'quit\\n' | '" + kFakeEngine + "'", "0"},
        {"quit with a status", "printf 'quit\\n' | '" + kFakeEngine + "' --quit-exit 3", "3"},
        {"end of input", "'" + kFakeEngine + "' </dev/null", "0"},
        {"unknown option", "'" + kFakeEngine + "' --bogus 2>/dev/null", "2"},
        {"missing script", "'" + kFakeEngine + "' --script /nonexistent 2>/dev/null", "2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The engine's own output is thrown away, leaving the echoed status as the only line. In
        // the piped cases `$?` is the status of the last command, the engine, and not that of
        // printf.
        VT_SPAWN(p, shell("S", c.command + " >/dev/null; echo $?"), std::nullopt);
        EXPECT_EQ(read_to_end(p), std::vector<std::string>{c.status});
    }
}

}  // namespace
}  // namespace vantorelle

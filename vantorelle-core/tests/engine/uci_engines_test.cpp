// The UCI driver with real engines: Debian's stockfish, toga2 and gnuchess
// in its UCI mode. Every move they answer is checked against the rules.

#include <algorithm>
#include <string>
#include <vector>

#include "chess/game.hpp"
#include "engine/uci.hpp"
#include "process_support.hpp"

namespace vantorelle {
namespace {

using namespace testing_support;

// One row of the engine table. The label serves as the printed name, as the program's file name
// under kGames and as the suffix of the generated test names, so it has to keep to characters
// gtest accepts there: letters, digits and underscores.
struct RealEngine {
    std::string label;
    std::vector<std::string> args;
    std::map<std::string, OptionValue> options;
    std::vector<std::string> declares;  // a few of the options it declares
    // A received line that shows the options reached the engine; empty: none.
    std::string options_evidence;
    // Its node limit is not obeyed: the driver has to stop the search.
    bool ignores_nodes;
};

std::ostream& operator<<(std::ostream& os, const RealEngine& e) { return os << e.label; }

// Has to stay above kEngines: both are initialised at run time, in the order they stand in the
// file, and the stockfish row copies this string.
const std::string kEmptyDir = std::filesystem::temp_directory_path().string();

// The last two columns steer checks in the first test. Stockfish has evidence text because
// UCI_ShowWDL makes it add a wdl field to its info lines; the last flag decides whether one stop
// or none is expected in the transcript.
const RealEngine kEngines[] = {
    {"stockfish",
     {},
     {{"Hash", std::int64_t{32}}, {"Threads", std::int64_t{2}}, {"SyzygyPath", kEmptyDir}, {"UCI_ShowWDL", true}},
     {"Hash", "Threads", "Ponder", "UCI_Chess960", "Skill Level", "Clear Hash"},
     " wdl ",
     false},
    {"toga2",
     {},
     {{"Hash", std::int64_t{16}},
      {"Number of Threads", std::int64_t{1}},
      {"BookFile", std::string("performance.bin")},
      {"OwnBook", false}},
     {"Hash", "Ponder", "OwnBook", "NullMove Pruning"},
     "",
     true},
    {"gnuchess",
     {"--uci"},
     {{"Hash", std::int64_t{16}}, {"BookFile", std::string("book_small.bin")}, {"OwnBook", false}},
     {"Hash", "Ponder", "OwnBook"},
     "",
     true},
};

// The program path is built just as SetUp builds the one it probes, so a test that was not skipped
// starts the file that was found.
ResolvedEngine resolved(const RealEngine& e) {
    ResolvedEngine r = engine_entry(e.label, kGames + "/" + e.label, e.args);
    r.option = e.options;
    r.start_timeout = 20000;
    r.stall_timeout = 5000;
    return r;
}

// Replays the moves one by one from the FEN, so a typing error in a case shows up as a failure
// that names the move. The checks are EXPECT because gtest's ASSERT macros return without a value
// and do not compile in a function that returns a Game.
Game game_at(const std::string& fen, bool chess960, const std::vector<std::string>& moves) {
    auto g = Game::from_fen(fen, chess960);
    EXPECT_TRUE(g) << g.error().message();
    for (const auto& m : moves) EXPECT_TRUE(g->play_text(m)) << m;
    return std::move(*g);
}

// Passes the start and the moves since then, not the current position, because that is the form
// the UCI position command takes.
SearchPosition position_of(const Game& g) { return SearchPosition{g.moves(), g.start_fen(), g.chess960()}; }

// An argument given as {} leaves its limit unset, so a case can send a single kind of limit. With
// clocks on, both sides get the same time and increment, whoever is to move.
SearchLimits limits_with(std::optional<std::uint32_t> depth, std::optional<std::uint64_t> nodes,
                         std::optional<std::uint64_t> movetime, bool clocks) {
    SearchLimits l;
    l.depth = depth;
    l.nodes = nodes;
    l.movetime = movetime;
    if (clocks) {
        l.wtime = 2000;
        l.btime = 2000;
        l.winc = 20;
        l.binc = 20;
    }
    return l;
}

const std::string kStart = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

// gtest builds a new fixture for each test and each engine, so a transcript holds the lines of one
// engine run and counts taken from it do not mix.
class UciRealEngineTest : public ::testing::TestWithParam<RealEngine> {
protected:
    void SetUp() override {
        // A skip in SetUp keeps the test body from running, so a machine without the engine
        // reports a skip and not a failed start.
        if (!std::filesystem::exists(kGames + "/" + GetParam().label)) GTEST_SKIP() << "not installed";
    }
    std::filesystem::path transcript() const { return tmp_.path() / "engine.log"; }
    TempDir tmp_;
};

TEST_P(UciRealEngineTest, StartsSetsOptionsAndPlaysLegalMoves) {
    const RealEngine& param = GetParam();
    UciEngine e(resolved(param), transcript());
    auto started = e.start();
    ASSERT_TRUE(started) << started.error().message();
    ASSERT_TRUE(e.id_name());
    for (const auto& name : param.declares) EXPECT_TRUE(e.declared_names().contains(name)) << name;
    // Read before new_game(), so the option lines must have gone out during start().
    const std::string log = read_file(transcript());
    for (const auto& [name, value] : param.options) {
        // The line break at the end is part of the match: without it "value 1" would also be found
        // in "value 16".
        EXPECT_NE(log.find(fmt::format(">> setoption name {} value {}\n", name, option_value_text(value))),
                  std::string::npos)
            << name;
    }
    ASSERT_TRUE(e.new_game(false));

    struct Case {
        const char* what;
        Game game;
        SearchLimits limits;
        SearchBudget budget;
    };
    // The cases run one after another on the same process after a single new_game(). Depth,
    // movetime and clocks let an engine end the search by itself; only the nodes case is expected
    // to need a stop. In the promotion case the answer may have a fifth character, as in a7a8q.
    const Case cases[] = {
        {"depth, after one move", game_at(kStart, false, {"e2e4"}), limits_with(4, {}, {}, false), {{}, 5000}},
        {"nodes, castled middlegame",
         game_at("r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R w KQkq - 4 4", false, {"e1g1", "f6e4"}),
         limits_with({}, 5000, {}, false),
         // An engine that does not count nodes is stopped past its budget.
         {300, 300}},
        {"movetime, pawn endgame", game_at("8/8/4k3/8/2K5/8/3P4/8 w - - 0 1", false, {}),
         limits_with({}, {}, 100, false), {100, 3000}},
        {"clocks, promotion", game_at("8/P6k/8/8/8/8/6K1/8 w - - 0 1", false, {}), limits_with({}, {}, {}, true),
         {2000, 3000}},
        {"clocks, Black to move with increments", game_at(kStart, false, {"d2d4", "g8f6", "c2c4"}),
         limits_with({}, {}, {}, true), {2000, 3000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto reply = e.search(position_of(c.game), c.limits, c.budget);
        ASSERT_TRUE(reply) << reply.error().message;
        // Parsing against the position that was sent is the legality check: a well-formed move
        // that is not possible there fails too.
        EXPECT_TRUE(c.game.parse_uci_move(reply->best_move)) << reply->best_move;
        ASSERT_TRUE(reply->eval);
        EXPECT_TRUE(reply->eval->score_cp || reply->eval->mate);
        EXPECT_TRUE(reply->eval->depth);
        // The engine may report less than the limit, but with depth 4 asked for, a report of 5
        // fails.
        if (c.limits.depth) {
            EXPECT_LE(*reply->eval->depth, *c.limits.depth);
        }
    }
    // Counted before game_over() and quit(), so only stops sent during the five searches are
    // included. Toga2 and gnuchess should show one, from the nodes case, and stockfish none.
    const std::size_t stops = [&] {
        const std::string text = read_file(transcript());
        std::size_t n = 0;
        for (auto at = text.find(">> stop\n"); at != std::string::npos; at = text.find(">> stop\n", at + 1)) ++n;
        return n;
    }();
    EXPECT_EQ(stops, param.ignores_nodes ? 1u : 0u);
    if (!param.options_evidence.empty()) {
        EXPECT_NE(read_file(transcript()).find(param.options_evidence), std::string::npos);
    }

    e.game_over();
    e.quit();
    // The process must already count as ended when quit() returns; there is no waiting here.
    EXPECT_FALSE(e.is_running());
}

TEST_P(UciRealEngineTest, PlaysChess960WhenItDeclaresIt) {
    UciEngine e(resolved(GetParam()), transcript());
    ASSERT_TRUE(e.start());
    // An engine without the option must still accept new_game(true), but the driver may not send
    // it a setoption for an undeclared name. The saved length limits the search to what new_game()
    // added to the transcript.
    if (!e.declared_names().contains("UCI_Chess960")) {
        const auto before = read_file(transcript()).size();
        ASSERT_TRUE(e.new_game(true));
        EXPECT_EQ(read_file(transcript()).find("UCI_Chess960", before), std::string::npos);
        return;
    }
    ASSERT_TRUE(e.new_game(true));
    EXPECT_NE(read_file(transcript()).find(">> setoption name UCI_Chess960 value true\n"), std::string::npos);
    // In the second and third games the castling field HFhf names the files of the rooks, h and f,
    // because neither stands on its usual square relative to the king on g1.
    const Game games[] = {
        // Castled as king takes rook: read any other way the side to move is wrong.
        game_at(kStart, true, {"e2e4", "e7e5", "g1f3", "g8f6", "f1e2", "f8e7", "e1h1"}),
        game_at("bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 2 9", true, {}),
        game_at("bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 2 9", true, {"b2b4", "c5b4"}),
    };
    for (const auto& g : games) {
        SCOPED_TRACE(g.fen());
        auto reply = e.search(position_of(g), limits_with(6, {}, {}, false), SearchBudget{{}, 5000});
        ASSERT_TRUE(reply) << reply.error().message;
        EXPECT_TRUE(g.parse_uci_move(reply->best_move)) << reply->best_move;
    }
    e.quit();
}

INSTANTIATE_TEST_SUITE_P(Debian, UciRealEngineTest, ::testing::ValuesIn(kEngines),
                         [](const auto& info) { return info.param.label; });

// Pondering with a real engine: a hit continues the search with
// "ponderhit", a miss stops it and searches the real position.
TEST(UciRealEnginePonderTest, HitAndMiss) {
    // This is a plain TEST outside the fixture, so it does its own skip and owns its temporary
    // directory.
    const std::string cmd = kGames + "/stockfish";
    if (!std::filesystem::exists(cmd)) GTEST_SKIP() << "not installed";
    TempDir tmp;
    ResolvedEngine cfg = engine_entry("stockfish", cmd);
    cfg.ponder = true;
    cfg.option = {{"Hash", std::int64_t{16}}};
    UciEngine e(cfg, tmp.path() / "engine.log");
    ASSERT_TRUE(e.start());
    ASSERT_TRUE(e.new_game(false));
    const SearchLimits clocks = limits_with({}, {}, {}, true);
    const SearchBudget budget{2000, 3000};

    Game game = game_at(kStart, false, {"e2e4"});
    auto first = e.search(position_of(game), clocks, budget);
    ASSERT_TRUE(first) << first.error().message;
    ASSERT_TRUE(first->ponder_move);
    // When search() returns, the engine is already thinking about the predicted reply, and the
    // driver remembers which one it was.
    ASSERT_EQ(e.pending_ponder(), first->ponder_move);

    // Playing both the answer and the predicted reply gives exactly the position being pondered,
    // so the next search has to be a hit.
    ASSERT_TRUE(game.play_text(first->best_move));
    ASSERT_TRUE(game.play_text(*first->ponder_move));
    auto hit = e.search(position_of(game), clocks, budget);
    ASSERT_TRUE(hit) << hit.error().message;
    EXPECT_TRUE(game.parse_uci_move(hit->best_move)) << hit->best_move;

    // White answers other than predicted.
    ASSERT_TRUE(game.play_text(hit->best_move));
    const std::string predicted = hit->ponder_move.value_or("");
    const auto before_reply = game.moves().size();
    // Plays the first listed move that is legal and was not predicted: if a2a3 was predicted, h2h3
    // is tried next. The comparison comes first so that the predicted move is never played.
    for (const std::string other : {"a2a3", "h2h3", "a2a4", "h2h4", "g2g3"}) {
        if (other != predicted && game.play_text(other)) break;
    }
    // Exactly one White move must have been added; with none, the next search would be for the
    // wrong side.
    ASSERT_EQ(game.moves().size(), before_reply + 1);
    auto miss = e.search(position_of(game), clocks, budget);
    ASSERT_TRUE(miss) << miss.error().message;
    EXPECT_TRUE(game.parse_uci_move(miss->best_move)) << miss->best_move;

    // The miss search has left another ponder search running, and game_over() must stop it and
    // forget its move.
    e.game_over();
    EXPECT_FALSE(e.pending_ponder());
    e.quit();

    const std::string log = read_file(tmp.path() / "engine.log");
    auto count = [&](const std::string& what) {
        std::size_t n = 0;
        for (auto at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count(">> ponderhit\n"), 1u);
    // The first search, the hit and the miss each end by starting a ponder search, which makes
    // three. One is resolved by ponderhit, the other two by stop.
    EXPECT_EQ(count(">> go ponder "), 3u);
    EXPECT_EQ(count(">> stop\n"), 2u);  // the miss and the end of the game
}

}  // namespace
}  // namespace vantorelle

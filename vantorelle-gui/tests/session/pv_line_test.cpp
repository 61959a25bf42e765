/*
 * Feeds hand-written input to the variation builder and to the helpers behind the live view,
 * mostly from tables of cases whose label goes into the failure trace. A variation goes in as a
 * FEN, a string of UCI moves and a Chess960 flag, and comes out as parallel lists: numbered SAN
 * tokens, the position after each move, and the UCI moves. The live-view tests build small games,
 * histories and results in memory and check what the helpers keep, drop or reorder. No session or
 * engine process takes part.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "session/live_view.hpp"
#include "session/pv_line.hpp"

namespace vantorelle {
namespace {

constexpr const char* kStart = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

// The builder keeps the legal moves up to the first one it cannot play. "d2d4 zz99 e2e4" gives
// just "1. d4", and a variation whose first move already fails gives no line at all rather than an
// empty one.
TEST(PvLine, Lines) {
    struct Case {
        const char* label;
        const char* fen;
        const char* pv;
        bool chess960;
        std::vector<std::string> tokens;  // empty: no line
        std::vector<std::string> ucis;
    };
    // Four plies bring both knights home, so the round trip can be repeated and stays legal. Seven
    // rounds make 28 plies, more than a line holds.
    std::string knights;
    for (int i = 0; i < 7; ++i) knights += "g1f3 g8f6 f3g1 f6g8 ";  // 28 legal moves
    const std::vector<Case> cases = {
        {"White first", kStart, "e2e4 e7e5 g1f3", false, {"1. e4", "e5", "2. Nf3"}, {"e2e4", "e7e5", "g1f3"}},
        {"Black first keeps its number, White's next is the following one",
         "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 12", "g8f6 b1c3", false,
         {"12\u2026 Nf6", "13. Nc3"}, {"g8f6", "b1c3"}},
        {"stops before an illegal move", kStart, "e2e4 e7e5 g1f3 e5e4 b1c3", false, {"1. e4", "e5", "2. Nf3"},
         {"e2e4", "e7e5", "g1f3"}},
        {"stops before a malformed move", kStart, "d2d4 zz99 e2e4", false, {"1. d4"}, {"d2d4"}},
        {"Unicode white space separates, runs count once", kStart, " \u3000e2e4\u00a0\t e7e5\u2003 ", false,
         {"1. e4", "e5"}, {"e2e4", "e7e5"}},
        {"castling in standard chess", "rnbqk2r/pppp1ppp/5n2/2b1p3/2B1P3/5N2/PPPP1PPP/RNBQK2R w KQkq - 4 4",
         "e1g1", false, {"4. O-O"}, {"e1g1"}},
        {"castling in Chess960 is king takes rook",
         "rnbqk2r/pppp1ppp/5n2/2b1p3/2B1P3/5N2/PPPP1PPP/RNBQK2R w HAha - 4 4", "e1h1", true, {"4. O-O"},
         {"e1h1"}},
        {"promotion with check", "8/P7/8/8/8/8/8/k6K w - - 0 1", "a7a8q", false, {"1. a8=Q+"}, {"a7a8q"}},
        {"illegal first move", kStart, "e2e5 e7e5", false, {}, {}},
        {"malformed first move", kStart, "castle", false, {}, {}},
        {"empty variation", kStart, "", false, {}, {}},
        {"white space only", kStart, " \t\u00a0", false, {}, {}},
        {"unreadable position", "not a position", "e2e4", false, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto line = build_pv_line(c.fen, c.pv, c.chess960);
        if (c.tokens.empty()) {
            EXPECT_FALSE(line);
            continue;
        }
        ASSERT_TRUE(line);
        EXPECT_EQ(line->tokens, c.tokens);
        EXPECT_EQ(line->ucis, c.ucis);
        // Only the length is compared here, because the three lists must stay parallel. The
        // positions themselves are checked in the next test.
        EXPECT_EQ(line->fens.size(), c.tokens.size());
    }

    auto long_line = build_pv_line(kStart, knights, false);
    ASSERT_TRUE(long_line);
    // The 28 plies are cut to 20. Index 4 is the fifth ply, White's third move, hence "3. Nf3".
    EXPECT_EQ(long_line->tokens.size(), 20u);
    EXPECT_EQ(long_line->fens.size(), 20u);
    EXPECT_EQ(long_line->tokens[4], "3. Nf3");
}

// The move number goes up after Black's moves only, so the four positions read 1, 2, 2, 3. The
// halfmove clock stays at 0 because each move is a pawn move.
TEST(PvLine, FensAreThePositionsAfterEachMove) {
    // No en-passant square after a double step that no pawn can take; one
    // where a capture is legal.
    auto line = build_pv_line(kStart, "e2e4 d7d5 e4e5 f7f5", false);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->fens, (std::vector<std::string>{
                              "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1",
                              "rnbqkbnr/ppp1pppp/8/3p4/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2",
                              "rnbqkbnr/ppp1pppp/8/3pP3/8/8/PPPP1PPP/RNBQKBNR b KQkq - 0 2",
                              "rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3",
                          }));
}

// The fields get values other than their defaults, so one lost in the summary would make the final
// comparison fail.
TEST(LiveView, SummaryDropsOnlyThePerPlyLists) {
    LiveGame game;
    game.game = 4;
    game.fen = "8/8/8/8/8/8/8/k6K w - - 0 41";
    game.ply = 80;
    game.sans.assign(80, "Kh2");
    SeriesPoint point;
    point.side = Color::Black;
    point.cp = 12;
    point.ms = 30;
    game.series.assign(80, point);
    game.last_move = "h1h2";
    game.white_clock_ms = 1000;
    game.black_clock_ms = 2000;
    EvalInfo eval;
    eval.score_cp = 5;
    eval.pv = "h1g1";
    game.white_eval = eval;
    game.black_pv = PvLine{{"41… Kb2"}, {"x"}, {"a1b2"}};
    game.finished = true;
    game.result = "1/2-1/2";
    LiveGame summary = game.summary();
    EXPECT_TRUE(summary.sans.empty());
    EXPECT_TRUE(summary.series.empty());
    // Putting the two lists back must restore the full game, which shows that nothing else was
    // changed.
    summary.sans = game.sans;
    summary.series = game.series;
    EXPECT_EQ(summary, game);
}

LiveGame live(std::uint64_t number, bool finished) {
    LiveGame g;
    g.game = number;
    g.finished = finished;
    return g;
}

// With game 6 in play, both 5 and 7 go, although 7 is the higher number. With none in play, 7
// stays and 5 goes, so the view is not left without a game.
TEST(LiveView, PruningKeepsTheLastFinishedGameOnlyWhenNoneIsInPlay) {
    struct Case {
        const char* label;
        std::vector<std::pair<std::uint64_t, bool>> games;  // number, finished
        std::vector<std::uint64_t> left;
    };
    const std::vector<Case> cases = {
        {"a game in play clears every finished one", {{5, true}, {6, false}, {7, true}}, {6}},
        {"none in play: the highest-numbered finished stays", {{5, true}, {7, true}}, {7}},
        {"one game at a time shows the game that just ended", {{1, true}}, {1}},
        {"nothing finished", {{2, false}, {3, false}}, {2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::map<std::uint64_t, LiveGame> map;
        for (auto [n, f] : c.games) map[n] = live(n, f);
        prune_live_games_after_end(map);
        std::vector<std::uint64_t> left;
        for (const auto& [n, g] : map) left.push_back(n);
        EXPECT_EQ(left, c.left);
    }
}

// A named engine wins over the text. Otherwise the name is what stands before the first colon,
// with Unicode white space trimmed, so a later colon as in "x: y" does no harm. Without a colon
// there is no name.
TEST(LiveView, OperatorActionEngine) {
    struct Case {
        std::optional<std::string> engine;
        std::string reason;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {{}, " Alpha : crashed three times", "Alpha"},
        {{}, "\u00a0Alpha\u3000: x: y", "Alpha"},
        {{}, "no colon here", std::nullopt},
        {"Beta", "Alpha: whatever", "Beta"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        EXPECT_EQ(operator_action_engine({"disqualify", {}, c.engine, c.reason}), c.expected);
    }
}

// Board 2 appears twice, with revision 1 before 2. The sort has to be stable, or a correction
// could land ahead of the result it corrects.
TEST(LiveView, ResultsSortByBoardKeepingCorrectionsInOrder) {
    auto result = [](std::uint32_t board, std::uint32_t revision) {
        HumanResultEvent r;
        r.board = board;
        r.revision = revision;
        return r;
    };
    std::vector<HumanResultEvent> results = {result(3, 0), result(2, 1), result(1, 0), result(2, 2)};
    sort_results_by_board(results);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> order;
    for (const auto& r : results) order.emplace_back(r.board, r.revision);
    EXPECT_EQ(order, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{1, 0}, {2, 1}, {2, 2}, {3, 0}}));
}

// Storing 201 games leaves 200, and game 1, the lowest number, is the one dropped.
TEST(LiveView, HistoriesKeepTheHighestGameNumbers) {
    std::map<std::uint64_t, GameHistory> histories;
    auto history = [](std::uint64_t game, std::string white) {
        GameHistory h;
        h.game = game;
        h.white = std::move(white);
        return h;
    };
    for (std::uint64_t g = 1; g <= 201; ++g) store_game_history(histories, history(g, ""));
    EXPECT_EQ(histories.size(), 200u);
    EXPECT_EQ(histories.begin()->first, 2u);
    // Game 50 is already held, so storing it again replaces the entry and pushes no other game
    // out.
    store_game_history(histories, history(50, "again"));
    EXPECT_EQ(histories.size(), 200u);
    EXPECT_EQ(histories.at(50).white, "again");
}

}  // namespace
}  // namespace vantorelle

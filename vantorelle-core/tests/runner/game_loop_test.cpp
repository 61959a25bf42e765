/*
 * Plays whole games through play_game with scripted engines instead of real ones, and checks what
 * comes back, what was published and what the engines were asked. A test sets the two engines'
 * answers, time controls and limits, starts from a FEN or a list of opening moves, and lets the
 * loop run until something ends the game. The recorder keeps the published events as short text
 * lines, which must agree with the returned record and with the Game object that was changed in
 * place. Search times are numbers in the scripted replies, so clocks and time forfeits come out
 * the same on a slow machine.
 */
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "game_loop_support.hpp"
#include "runner/game_loop.hpp"

namespace vantorelle {
namespace {

using game_loop_test::first_legal;
using game_loop_test::Recorder;
using game_loop_test::replay;
using game_loop_test::ScriptedEngine;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// What a move's clock_ms holds when the mover has no clock, so that a record needs no separate "no
// clock" state.
constexpr std::uint64_t kUnlimitedClock = std::numeric_limits<std::uint64_t>::max();
// The book test asserts that this file opens, so it fails on a machine where the book is not
// installed.
const std::string kGnuchessBook = "/usr/share/games/gnuchess/book.bin";

// The FEN is attached to the expectation, so a bad position in a table of cases names itself in
// the output.
Game from_fen(const char* fen) {
    auto g = Game::from_fen(fen, false);
    EXPECT_TRUE(g.has_value()) << fen;
    return *g;
}

// Plays moves in coordinate form from the initial position. They stay in the game's move list, so
// play_game treats them as the opening: it publishes them as book moves, charges no time for them
// and counts them towards move limits and book depth.
Game after_moves(const std::vector<std::string>& moves) {
    Game g = Game::startpos();
    for (const auto& m : moves) EXPECT_TRUE(g.play_text(m).has_value()) << m;
    return g;
}

SearchFailure failure(SearchFailureKind kind, std::string message) { return SearchFailure{kind, std::move(message)}; }

// Builds a bare answer with no score, no draw offer and no info string; tests add what they need
// to the returned value.
SearchReply reply(std::string move, std::uint64_t elapsed_ms = 10) {
    SearchReply r;
    r.best_move = std::move(move);
    r.elapsed_ms = elapsed_ms;
    return r;
}

// Holds one set of everything play_game takes, with time controls, books and limits left at their
// defaults. Tests that loop over cases make fresh engines and a fresh recorder for each case,
// because calls and lines would otherwise pile up from one game to the next.
class GameLoopTest : public ::testing::Test {
protected:
    // Game, pair and round get three different numbers, so an event that swapped two of them would
    // not compare equal. The start event, for example, must read 7, 2, 4 for game, round and pair.
    GameLoopTest() {
        white.name = "Alpha";
        black.name = "Beta";
        setup.game = 7;
        setup.pair = 4;
        setup.round = 2;
    }

    // The game is taken by reference and advanced in place, so a caller that keeps its own Game
    // can compare its final position with the record.
    Result<PlayedGame> play(Game& game) {
        return play_game(setup, game, GamePlayer{white, white_engine, white_book},
                         GamePlayer{black, black_engine, black_book}, tablebase, &control, events);
    }
    // For starting positions the test does not need afterwards. Inside this body the named
    // parameter is an lvalue, so the call goes to the overload above and does not recurse.
    Result<PlayedGame> play(Game&& game) { return play(game); }

    ResolvedEngine white;
    ResolvedEngine black;
    ScriptedEngine white_engine{"Alpha"};
    ScriptedEngine black_engine{"Beta"};
    // A null book means the engine is asked from the first move after the opening.
    const PolyglotBook* white_book = nullptr;
    const PolyglotBook* black_book = nullptr;
    // Empty except in the tablebase test, so endings with few men, such as king and rook against
    // king, are played on here instead of being adjudicated.
    std::optional<TablebaseHandle> tablebase;
    RunControl control;
    // Collects across calls of play(); a test that checks the lines of a second game assigns an
    // empty recorder first.
    Recorder events;
    GameSetup setup;
};

// White's engine is prepared first. If it fails, Black's is not asked at all; if Black's fails,
// White's has already been asked once. Both ways the result is an error, not a game with a loser.
TEST_F(GameLoopTest, NewGameFailureReturnsAtOncePublishingNothing) {
    for (const bool white_fails : {true, false}) {
        SCOPED_TRACE(white_fails ? "white fails" : "black fails");
        ScriptedEngine w{"Alpha"};
        ScriptedEngine b{"Beta"};
        (white_fails ? w : b).new_game_error = CoreError::engine("X", "no new game");
        Recorder rec;
        Game g = Game::startpos();
        const auto played = play_game(setup, g, GamePlayer{white, w}, GamePlayer{black, b}, tablebase, &control, rec);
        ASSERT_FALSE(played.has_value());
        // The name in the text comes from the error itself, "X", and not from the engine's own
        // name, "Alpha" or "Beta".
        EXPECT_EQ(played.error().message(), "engine 'X': no new game");
        EXPECT_EQ(w.new_games, 1);
        EXPECT_EQ(b.new_games, white_fails ? 0 : 1);
        // A game that did not begin is not reported as over to either engine.
        EXPECT_EQ(w.game_overs + b.game_overs, 0);
        EXPECT_TRUE(rec.lines.empty());
    }
}

// Fool's mate is supplied as the opening. The loop has to publish its four plies before it looks
// for an end, or the log would show a mate without the moves that led to it.
TEST_F(GameLoopTest, AStartThatIsAlreadyMatePublishesTheOpeningAndEndsWithoutASearch) {
    white.tc = TimeControl::per_move(1000);
    black.tc = TimeControl::unlimited();
    setup.opening = OpeningInfo{3, "fools.pgn", std::nullopt, std::string("f3 e5 g4 Qh4#")};
    // The same moves as in the opening info, in coordinate form; these are the ones the loop
    // replays, while the text above is carried along in the setup.
    Game g = after_moves({"f2f3", "e7e5", "g2g4", "d8h4"});
    const auto played = play(g);
    ASSERT_TRUE(played.has_value());
    EXPECT_EQ(events.all.front(),
              Event(Event::GameStarted{7, 2, 4, "Alpha", "Beta", setup.opening, std::nullopt, false}));
    EXPECT_EQ(events.all.back(), Event(Event::GameEnded{7, 2, 4, "Alpha", "Beta", played->record.result, 4, g.fen()}));
    EXPECT_THAT(events.lines, ElementsAre("started 7 Alpha-Beta fen=- 960=false", "move 7 1 f2f3 book",
                                          "move 7 2 e7e5 book", "move 7 3 g2g4 book", "move 7 4 d8h4 book",
                                          "ended 7 black_wins checkmate plies=4"));
    EXPECT_TRUE(white_engine.calls.empty());
    // Both engines go through the new-game and game-over calls even though neither is asked for a
    // move.
    EXPECT_EQ(white_engine.new_games + black_engine.new_games, 2);
    EXPECT_EQ(white_engine.game_overs + black_engine.game_overs, 2);

    const GameRecord& r = played->record;
    // The record and the move events must hold equal moves, so a reader of the log sees the same
    // game as the caller.
    EXPECT_EQ(r.moves, events.moves);
    ASSERT_EQ(r.moves.size(), 4u);
    // An opening move uses 0 ms and shows the untouched clock: the full 1000 for White here, and
    // the largest value for Black, who has no clock.
    EXPECT_EQ(r.moves[0], (MoveRecord{Color::White, 1, "f2f3", "f3", 0, 1000, std::nullopt, true}));
    EXPECT_EQ(r.moves[3], (MoveRecord{Color::Black, 4, "d8h4", "Qh4#", 0, kUnlimitedClock, std::nullopt, true}));
    EXPECT_EQ(events.fens.back(), g.fen());
    EXPECT_EQ(r.final_fen, g.fen());
    EXPECT_EQ(r.result, (GameResult{GameOutcome::BlackWins, Termination::Checkmate, std::nullopt, std::nullopt}));
    EXPECT_EQ(r.white, "Alpha");
    EXPECT_EQ(r.black, "Beta");
    EXPECT_EQ(r.white_time_control, white.tc);
    EXPECT_EQ(r.setup, setup);
    EXPECT_FALSE(r.start_fen);
    EXPECT_TRUE(played->end_logged);
}

// An ending the rules already give must be found before the mover is asked. The result names no
// side at fault and carries no detail.
TEST_F(GameLoopTest, TheRulesEndTheGameBeforeAnySearch) {
    struct Case {
        std::string name;
        Game game;
        GameOutcome outcome;
        Termination reason;
    };
    // Four knight moves that restore the initial position. It stands once at the start, so two
    // cycles (8 plies) make it the third occurrence and four cycles (16 plies) the fifth.
    const std::vector<std::string> cycle = {"g1f3", "g8f6", "f3g1", "f6g8"};
    std::vector<std::string> three = cycle;
    three.insert(three.end(), cycle.begin(), cycle.end());
    std::vector<std::string> five = three;
    five.insert(five.end(), three.begin(), three.end());
    // The half-move counters 100 and 150 are plies, that is fifty and seventy-five moves by each
    // side. White has a rook in those two positions so that insufficient material cannot be the
    // reason found first.
    const std::vector<Case> cases = {
        {"stalemate", from_fen("7k/5Q2/6K1/8/8/8/8/8 b - - 0 1"), GameOutcome::Draw, Termination::Stalemate},
        {"bare kings", from_fen("8/8/8/4k3/8/8/8/4K3 w - - 0 1"), GameOutcome::Draw,
         Termination::InsufficientMaterial},
        {"fifty moves", from_fen("8/8/8/4k3/8/8/8/R3K3 w - - 100 80"), GameOutcome::Draw, Termination::FiftyMoveRule},
        {"seventy-five moves", from_fen("8/8/8/4k3/8/8/8/R3K3 w - - 150 80"), GameOutcome::Draw,
         Termination::SeventyFiveMoveRule},
        {"threefold", after_moves(three), GameOutcome::Draw, Termination::Repetition},
        {"fivefold", after_moves(five), GameOutcome::Draw, Termination::FivefoldRepetition},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedEngine w{"Alpha"};
        ScriptedEngine b{"Beta"};
        Recorder rec;
        // A copy, because the cases are const and play_game advances the game it is given.
        Game g = c.game;
        const auto played = play_game(setup, g, GamePlayer{white, w}, GamePlayer{black, b}, tablebase, &control, rec);
        ASSERT_TRUE(played.has_value());
        EXPECT_EQ(played->record.result, (GameResult{c.outcome, c.reason, std::nullopt, std::nullopt}));
        // No ply may be added: the record holds 0 moves for the FEN cases, 8 for threefold and 16
        // for fivefold.
        EXPECT_EQ(played->record.moves.size(), g.moves().size());
        EXPECT_EQ(played->record.start_fen, g.start_fen());
        EXPECT_TRUE(w.calls.empty() && b.calls.empty());
    }
}

// White plays one move, then Black's engine gives the faulty answer. The answer must leave the
// board alone, so the final position is the one after White's move.
TEST_F(GameLoopTest, EngineFaultsEndTheGameBeforeTheMoveIsPlayed) {
    struct Case {
        std::string name;
        SearchResult answer;
        std::vector<std::string> lines;  // after the two book-free moves
        GameResult result;
    };
    // Black is the side at fault in these cases, so White wins and the colour in the result is
    // Black's. The detail repeats the text of the error event.
    auto lost = [](Termination reason, std::optional<std::string> detail) {
        return GameResult{GameOutcome::WhiteWins, reason, Color::Black, std::move(detail)};
    };
    // The null move gets its own message, unlike other unplayable text, which is reported as an
    // illegal move with the text quoted.
    SearchReply null_move = reply("0000");
    SearchReply said = reply("hello");
    // When the engine sent an info string with the bad move, it is appended after a dash, so the
    // log keeps the engine's own explanation.
    said.info_string = "out of ideas";
    SearchReply null_said = null_move;
    null_said.info_string = "no legal move";
    // Resignation is the odd one out: it ends the game in the same way but publishes no error line
    // and leaves the detail empty.
    const std::vector<Case> cases = {
        {"crash", std::unexpected(failure(SearchFailureKind::Crash, "Beta: engine exited mid-search")),
         {"error 7 Beta crash: Beta: engine exited mid-search"},
         lost(Termination::EngineCrash, "Beta: engine exited mid-search")},
        {"stall", std::unexpected(failure(SearchFailureKind::Stall, "Beta: no bestmove within budget + grace")),
         {"error 7 Beta stall: Beta: no bestmove within budget + grace"},
         lost(Termination::EngineStall, "Beta: no bestmove within budget + grace")},
        {"protocol", std::unexpected(failure(SearchFailureKind::Protocol, "bestmove without a move")),
         {"error 7 Beta protocol: bestmove without a move"},
         lost(Termination::ProtocolViolation, "bestmove without a move")},
        {"resignation", std::unexpected(failure(SearchFailureKind::Resigned, "")), {},
         lost(Termination::Resignation, std::nullopt)},
        {"illegal move", reply("e7e4"), {"error 7 Beta illegal-move: chess error: illegal move 'e7e4'"},
         lost(Termination::IllegalMove, "chess error: illegal move 'e7e4'")},
        {"malformed move with the engine's words", said,
         {"error 7 Beta illegal-move: chess error: illegal move 'hello' \u2014 engine said: out of ideas"},
         lost(Termination::IllegalMove, "chess error: illegal move 'hello' \u2014 engine said: out of ideas")},
        {"null move", null_move,
         {"error 7 Beta illegal-move: engine returned the null move (0000): it declined to search"},
         lost(Termination::IllegalMove, "engine returned the null move (0000): it declined to search")},
        {"null move with the engine's words", null_said,
         {"error 7 Beta illegal-move: engine returned the null move (0000): it declined to search \u2014 engine "
          "said: no legal move"},
         lost(Termination::IllegalMove,
              "engine returned the null move (0000): it declined to search \u2014 engine said: no legal move")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedEngine w{"Alpha"};
        ScriptedEngine b{"Beta"};
        b.answer = [&](const SearchPosition&, const SearchLimits&, const SearchBudget&) { return c.answer; };
        Recorder rec;
        Game g = Game::startpos();
        const auto played = play_game(setup, g, GamePlayer{white, w}, GamePlayer{black, b}, tablebase, &control, rec);
        ASSERT_TRUE(played.has_value());
        // The start and White's move come first in each case, then the case's own error line if it
        // has one, then the end with plies=1, since the faulty answer is not counted.
        std::vector<std::string> expected = {"started 7 Alpha-Beta fen=- 960=false", "move 7 1 b1a3"};
        expected.insert(expected.end(), c.lines.begin(), c.lines.end());
        expected.push_back(fmt::format("ended 7 white_wins {} plies=1", to_word(c.result.reason)));
        EXPECT_THAT(rec.lines, ElementsAreArray(expected));
        EXPECT_EQ(played->record.result, c.result);
        EXPECT_EQ(played->record.final_fen, g.fen());
        EXPECT_EQ(g.moves().size(), 1u);
        // Game-over calls are made after a fault too, including a crash.
        EXPECT_EQ(w.game_overs + b.game_overs, 2);
    }
}

// A fault loses only if the opponent has the material to win. The two halves use the same crash
// and differ in what the other side has left.
TEST_F(GameLoopTest, AFaultDrawsWhenTheOpponentCannotMate) {
    // Black keeps a rook; White has its king alone and crashes.
    white_engine.answer = [](const SearchPosition&, const SearchLimits&, const SearchBudget&) -> SearchResult {
        return std::unexpected(failure(SearchFailureKind::Crash, "gone"));
    };
    auto played = play(from_fen("4k3/8/8/8/8/8/8/r3K3 w - - 0 1"));
    ASSERT_TRUE(played.has_value());
    EXPECT_EQ(played->record.result, (GameResult{GameOutcome::BlackWins, Termination::EngineCrash, Color::White,
                                                 std::string("gone")}));
    // Now Black crashes with the rook, and White, who would gain the win, has a bare king.
    black_engine.answer = white_engine.answer;
    events = {};
    played = play(from_fen("r3k3/8/8/8/8/8/8/4K3 b - - 0 1"));
    ASSERT_TRUE(played.has_value());
    // The outcome changes to a draw, but the reason, the side at fault and the detail remain those
    // of the crash.
    EXPECT_EQ(played->record.result,
              (GameResult{GameOutcome::Draw, Termination::EngineCrash, Color::Black, std::string("gone")}));
}

// Checks both things the loop derives from a time control: the limits sent to the engine, which
// are reduced by the overhead, and the budget the loop itself waits, which is the full time plus
// the margin. With 1000 ms per move these are 950 and 1020.
TEST_F(GameLoopTest, SearchLimitsFollowTheMoversTimeControl) {
    struct Case {
        std::string name;
        TimeControl white_tc;
        TimeControl black_tc;
        std::optional<std::uint64_t> nodes;
        std::optional<std::uint32_t> depth;
        SearchLimits white_first;  // White's first search
        std::optional<std::uint64_t> budget;
        SearchLimits black_second;  // Black's second search, after White's 40 ms and Black's 30 ms
    };
    const TimeControl per_move = TimeControl::per_move(1000);
    // Two moves in 60000 ms with 1000 ms added per move. As the last stage it starts again after
    // its two moves, and the stage number sent stays 0.
    const TimeControl repeating = TimeControl::increment({{2, 60000, 1000}});
    // No move count means the time is for the rest of the game, so no moves to go are sent.
    const TimeControl sudden = TimeControl::increment({{std::nullopt, 5000, 0}});
    // An unset value stands for a limit that is not sent; increments and stage are plain numbers
    // and are 0 when the side has none.
    auto limits = [](std::optional<std::uint64_t> wtime, std::optional<std::uint64_t> btime,
                     std::optional<std::uint64_t> movetime, std::optional<std::uint32_t> movestogo, std::uint64_t winc,
                     std::uint64_t binc, std::uint64_t stage, std::optional<std::uint64_t> nodes = std::nullopt,
                     std::optional<std::uint32_t> depth = std::nullopt) {
        SearchLimits l;
        l.wtime = wtime;
        l.btime = btime;
        l.movetime = movetime;
        l.movestogo = movestogo;
        l.winc = winc;
        l.binc = binc;
        l.stage = stage;
        l.nodes = nodes;
        l.depth = depth;
        return l;
    };
    // Overhead 50 for both, time margin 20, stall time-out 3000.
    const std::vector<Case> cases = {
        {"per move: movetime less the overhead, budget plus the margin", per_move, per_move, {}, {},
         limits({}, {}, 950, {}, 0, 0, 0), 1020, limits({}, {}, 950, {}, 0, 0, 0)},
        // Before Black's second search White has played both moves of its
        // stage: 60000 - 2 * 40 + 2 * 1000 + 60000 for the next one; Black one
        // move: 60000 - 30 + 1000, less its overhead.
        {"stages: both clocks, the mover's less its overhead", repeating, repeating, {}, {},
         limits(59950, 60000, {}, 2, 1000, 1000, 0), 60020, limits(121920, 60920, {}, 1, 1000, 1000, 0)},
        {"sudden death: no moves to go", sudden, repeating, {}, {}, limits(4950, 60000, {}, {}, 0, 1000, 0), 5020,
         limits(4920, 60920, {}, 1, 0, 1000, 0)},
        {"an unlimited opponent gives no clock", repeating, TimeControl::unlimited(), {}, {},
         limits(59950, {}, {}, 2, 1000, 0, 0), 60020, limits({}, {}, {}, {}, 0, 0, 0)},
        {"unlimited without limits: the stall time-out bounds the search", TimeControl::unlimited(),
         TimeControl::unlimited(), {}, {}, limits({}, {}, {}, {}, 0, 0, 0), 3000, limits({}, {}, {}, {}, 0, 0, 0)},
        {"unlimited with a node limit: ten stall time-outs", TimeControl::unlimited(), TimeControl::unlimited(),
         5000, 12, limits({}, {}, {}, {}, 0, 0, 0, 5000, 12), 30000, limits({}, {}, {}, {}, 0, 0, 0, 5000, 12)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Copies, so that the settings of one case do not carry over into the next.
        ResolvedEngine we = white;
        ResolvedEngine be = black;
        we.tc = c.white_tc;
        be.tc = c.black_tc;
        for (ResolvedEngine* e : {&we, &be}) {
            e->overhead = 50;
            e->timemargin = 20;
            e->stall_timeout = 3000;
            e->nodes = c.nodes;
            e->depth = c.depth;
        }
        ScriptedEngine w{"Alpha"};
        ScriptedEngine b{"Beta"};
        // The two sides think for different times, 40 and 30 ms, so charging the wrong clock would
        // change the expected numbers.
        w.answer = [](const SearchPosition& p, const SearchLimits&, const SearchBudget&) { return first_legal(p, 40); };
        b.answer = [](const SearchPosition& p, const SearchLimits&, const SearchBudget&) { return first_legal(p, 30); };
        GameSetup s = setup;
        // Two moves by each side and then the move limit ends the game, which gives the two
        // searches per engine that the checks below index.
        s.maxmoves = 2;
        Recorder rec;
        Game g = Game::startpos();
        ASSERT_TRUE(play_game(s, g, GamePlayer{we, w}, GamePlayer{be, b}, tablebase, &control, rec).has_value());
        ASSERT_EQ(w.calls.size(), 2u);
        ASSERT_EQ(b.calls.size(), 2u);
        EXPECT_EQ(w.calls[0].limits, c.white_first);
        // The second number is the stall time-out, passed on as it is. The first is the clock plus
        // the margin, for example 60000 + 20; without a clock it is one stall time-out, 3000, or
        // ten of them, 30000, when nodes and depth are set.
        EXPECT_EQ(w.calls[0].budget, (SearchBudget{c.budget, 3000}));
        EXPECT_EQ(b.calls[1].limits, c.black_second);
        // One growing move list: every search sees the whole game so far.
        EXPECT_EQ(b.calls[1].position.moves.size(), 3u);
        // Black's second search comes after three plies; the game itself has four by now, so only
        // the first three are compared.
        EXPECT_EQ(b.calls[1].position.moves, std::vector<std::string>(g.moves().begin(), g.moves().begin() + 3));
    }
}

// The first stage covers one move, so White's second search is already in the next one. Time left
// over is carried into it, and the last stage has no move count to send.
TEST_F(GameLoopTest, StagesAdvanceAndAreAnnounced) {
    white.tc = black.tc = TimeControl::increment({{1, 1000, 0}, {std::nullopt, 500, 0}});
    setup.maxmoves = 2;
    ASSERT_TRUE(play(Game::startpos()).has_value());
    ASSERT_EQ(white_engine.calls.size(), 2u);
    EXPECT_EQ(white_engine.calls[0].limits.stage, 0u);
    EXPECT_EQ(white_engine.calls[0].limits.movestogo, 1u);
    EXPECT_EQ(white_engine.calls[1].limits.stage, 1u);
    EXPECT_EQ(white_engine.calls[1].limits.movestogo, std::nullopt);
    EXPECT_EQ(white_engine.calls[1].limits.wtime, 1490u);  // 1000 - 10 + 500
}

TEST_F(GameLoopTest, AFlagFallEndsTheGameBeforeTheMove) {
    // Per move 1000 with a margin of 20: 1020 still counts, 1021 loses.
    white.tc = black.tc = TimeControl::per_move(1000);
    white.timemargin = black.timemargin = 20;
    // Black searches with 1 and then 3 plies on the board, so its first answer takes 1020 ms and
    // its second 1021.
    black_engine.answer = [](const SearchPosition& p, const SearchLimits&, const SearchBudget&) {
        return first_legal(p, p.moves.size() < 3 ? 1020 : 1021);
    };
    Game g = Game::startpos();
    const auto played = play(g);
    ASSERT_TRUE(played.has_value());
    const GameRecord& r = played->record;
    EXPECT_EQ(r.result, (GameResult{GameOutcome::WhiteWins, Termination::TimeForfeit, Color::Black, std::nullopt}));
    // White, Black, White: the late answer is neither recorded nor played, though it was a legal
    // move.
    ASSERT_EQ(r.moves.size(), 3u);
    EXPECT_EQ(r.moves[1].ms_used, 1020u);
    // With a fixed time per move the clock is full again after the move, even though the move ran
    // 20 ms into the margin.
    EXPECT_EQ(r.moves[1].clock_ms, 1000u);
    EXPECT_EQ(r.final_fen, g.fen());
    EXPECT_EQ(g.moves().size(), 3u);
    EXPECT_EQ(events.lines.back(), "ended 7 white_wins time_forfeit plies=3");
}

// White uses 101 ms of a 100 ms clock. Unlike a crash against a bare king, which keeps its reason,
// this draw has a termination of its own.
TEST_F(GameLoopTest, AFlagFallAgainstBareKingIsADrawThatNamesTheFlaggedSide) {
    white.tc = TimeControl::increment({{std::nullopt, 100, 0}});
    white_engine.answer = [](const SearchPosition& p, const SearchLimits&, const SearchBudget&) {
        return first_legal(p, 101);
    };
    const auto played = play(from_fen("4k3/8/8/8/8/8/8/Q3K3 w - - 0 1"));
    ASSERT_TRUE(played.has_value());
    // Black has its king alone, so it cannot win on time.
    EXPECT_EQ(played->record.result,
              (GameResult{GameOutcome::Draw, Termination::TimeForfeitDraw, Color::White, std::nullopt}));
}

TEST_F(GameLoopTest, HourglassCreditsTheChargedTimeToTheOpponent) {
    // White's delay of 100 is not charged, so Black gains only 300 of White's 400.
    white.tc = TimeControl::delay({{std::nullopt, 60000, 0}}, 100);
    black.tc = TimeControl::increment({{std::nullopt, 60000, 0}}, true);
    white_book = nullptr;
    white_engine.answer = [](const SearchPosition& p, const SearchLimits&, const SearchBudget&) {
        return first_legal(p, 400);
    };
    black_engine.answer = [](const SearchPosition& p, const SearchLimits&, const SearchBudget&) {
        return first_legal(p, 1000);
    };
    setup.maxmoves = 2;
    // The opening is move one of each side, so with a limit of two moves each engine is asked
    // once: index 2 is White's search and index 3 Black's.
    const auto played = play(after_moves({"e2e4", "e7e5"}));
    ASSERT_TRUE(played.has_value());
    const auto& m = played->record.moves;
    ASSERT_EQ(m.size(), 4u);
    EXPECT_EQ(m[1].clock_ms, 60000u);  // opening moves add nothing
    EXPECT_EQ(m[2].ms_used, 300u);
    EXPECT_EQ(m[2].clock_ms, 59700u);  // White's clock has no hourglass
    EXPECT_EQ(black_engine.calls[0].limits.btime, 60300u);
    // 60300 less the 1000 ms Black used. The credit arrives before Black's search, so Black can
    // already spend it on this move.
    EXPECT_EQ(m[3].clock_ms, 59300u);
    EXPECT_EQ(black_engine.calls[0].limits.wtime, 59700u);
}

// Even without a clock the time used is still recorded; only the remaining time has no real value.
TEST_F(GameLoopTest, UnlimitedClocksShowTheLargestValue) {
    setup.maxmoves = 1;
    const auto played = play(Game::startpos());
    ASSERT_TRUE(played.has_value());
    ASSERT_EQ(played->record.moves.size(), 2u);
    for (const auto& m : played->record.moves) {
        EXPECT_EQ(m.clock_ms, kUnlimitedClock);
        EXPECT_EQ(m.ms_used, 10u);
        EXPECT_FALSE(m.book);
    }
}

// The limit is compared with the move number of the position, not with the number of moves played
// here, so a start at move 79 leaves two moves for each side.
TEST_F(GameLoopTest, MoveLimitEndsTheGameAtTheTopOfTheNextMove) {
    setup.maxmoves = 80;
    // White's and Black's 79th and 80th moves are played, White's 81st is not.
    auto played = play(from_fen("4k3/8/8/8/8/8/8/R3K3 w - - 0 79"));
    ASSERT_TRUE(played.has_value());
    EXPECT_EQ(played->record.moves.size(), 4u);
    EXPECT_EQ(played->record.result, (GameResult{GameOutcome::Draw, Termination::MaxMoves, std::nullopt, std::nullopt}));
    // Both games use the same engine, so the calls of the first must go before the second is
    // checked for having none.
    white_engine.calls.clear();
    // The position is past the limit from the start, so the game ends without a search.
    played = play(from_fen("4k3/8/8/8/8/8/8/R3K3 w - - 0 81"));
    ASSERT_TRUE(played.has_value());
    EXPECT_EQ(played->record.result.reason, Termination::MaxMoves);
    EXPECT_TRUE(white_engine.calls.empty());
}

// The endings come from what engines report with their moves, so the move that completes the
// condition is played and recorded first.
TEST_F(GameLoopTest, TheLoopsOwnEndingsInOrder) {
    // Both sides offer a draw at some point: agreement after the second offer.
    white_engine.answer = [](const SearchPosition& p, const SearchLimits&, const SearchBudget&) -> SearchResult {
        auto r = first_legal(p);
        // White offers with its move at ply 3 and does not repeat it. The offer must still stand
        // when Black offers with ply 8, which gives the eight moves expected below.
        if (r && p.moves.size() == 2) r->draw_offered = true;
        return r;
    };
    black_engine.answer = [](const SearchPosition& p, const SearchLimits&, const SearchBudget&) -> SearchResult {
        auto r = first_legal(p);
        if (r && p.moves.size() == 7) r->draw_offered = true;
        return r;
    };
    auto played = play(Game::startpos());
    ASSERT_TRUE(played.has_value());
    EXPECT_EQ(played->record.result.reason, Termination::DrawAgreement);
    EXPECT_EQ(played->record.moves.size(), 8u);

    // Resign adjudication from the engines' own scores.
    setup.resign = ResignAdjudication{2, 500, false};
    events = {};
    white_engine.answer = [](const SearchPosition& p, const SearchLimits&, const SearchBudget&) -> SearchResult {
        auto r = first_legal(p);
        r->eval = EvalInfo{};
        // Exactly the limit of 500, so a score equal to it counts as lost.
        r->eval->score_cp = -500;
        return r;
    };
    // Drops Black's scripted draw offer from the first half.
    black_engine.answer = nullptr;
    played = play(Game::startpos());
    ASSERT_TRUE(played.has_value());
    EXPECT_EQ(played->record.result,
              (GameResult{GameOutcome::BlackWins, Termination::ResignAdjudication, Color::White, std::nullopt}));
    // White's second losing score in a row comes with ply 3, and two are enough under the setting
    // above.
    EXPECT_EQ(played->record.moves.size(), 3u);
    ASSERT_TRUE(played->record.moves[2].eval);
    EXPECT_EQ(played->record.moves[2].eval->score_cp, -500);
}

// An operator's order is looked at between half-moves, not during a search, so the move being
// searched is still played and published.
TEST_F(GameLoopTest, InterventionsTakeEffectAtTheTopOfAHalfMove) {
    // Set while White searches its second move: seen once that move is published.
    white_engine.answer = [this](const SearchPosition& p, const SearchLimits&, const SearchBudget&) {
        if (p.moves.size() == 2) {
            // Set from another thread, as an operator would, and joined before the answer is
            // returned, so the order is surely in place when the loop looks next.
            std::thread([this] { control.set_intervention(7, Void{"wrong opening"}); }).join();
        }
        return first_legal(p);
    };
    auto played = play(Game::startpos());
    ASSERT_TRUE(played.has_value());
    EXPECT_EQ(played->record.result, (GameResult{GameOutcome::Unterminated, Termination::Voided, std::nullopt,
                                                 std::string("wrong opening")}));
    // Two plies stood when the order was set, and White's answer to that search makes the third.
    EXPECT_EQ(played->record.moves.size(), 3u);
    EXPECT_EQ(events.lines.back(), "move 7 3 g1f3");  // no "game_ended" for a voided game
    // No end event is published for a voided game, yet this must be true, so it does not signal a
    // failed log.
    EXPECT_TRUE(played->end_logged);
    // A void stays in the control after the game, while the override further down is gone once it
    // has been applied.
    EXPECT_EQ(control.peek_intervention(7), (std::optional<Intervention>(Void{"wrong opening"})));
    EXPECT_EQ(white_engine.game_overs + black_engine.game_overs, 2);

    // Replaces the void still waiting for game 7. The order for game 8 must neither touch this
    // game nor be consumed by it.
    control.set_intervention(7, Override{"arbiter", GameOutcome::Draw});
    control.set_intervention(8, Void{"another game"});
    events = {};
    played = play(Game::startpos());
    ASSERT_TRUE(played.has_value());
    EXPECT_EQ(played->record.result, (GameResult{GameOutcome::Draw, Termination::OperatorDecision, std::nullopt,
                                                 std::string("arbiter")}));
    // The order is there before the first half-move, so the game ends with no plies, and unlike a
    // void its end is published.
    EXPECT_EQ(events.lines.back(), "ended 7 draw operator_decision plies=0");
    EXPECT_FALSE(control.peek_intervention(7));
    EXPECT_TRUE(control.peek_intervention(8));
}

// A log that does not confirm the end does not turn the game into an error: the record is still
// returned, and the flag tells the caller that the end may not be stored.
TEST_F(GameLoopTest, ReportsAnEndTheLogDidNotConfirm) {
    events.confirm = false;
    setup.maxmoves = 1;
    const auto played = play(Game::startpos());
    ASSERT_TRUE(played.has_value());
    EXPECT_FALSE(played->end_logged);
}

// Black is to move with a bare king against a queen. The win must be credited to White and not to
// the side to move, and Black's engine must not be asked.
TEST_F(GameLoopTest, TablebasesAdjudicateBeforeTheSearch) {
    auto tb = tablebase_init({std::string(VT_SHARED_TESTDATA) + "/syzygy"}, std::nullopt);
    ASSERT_TRUE(tb.has_value()) << tb.error().message();
    tablebase = *tb;
    const auto played = play(from_fen("4k3/8/8/8/8/8/8/Q3K3 b - - 0 1"));
    ASSERT_TRUE(played.has_value());
    EXPECT_EQ(played->record.result.outcome, GameOutcome::WhiteWins);
    EXPECT_EQ(played->record.result.reason, Termination::TbAdjudication);
    EXPECT_TRUE(black_engine.calls.empty());
}

// Book depth is in full moves, so a depth of 3 covers 6 plies and a depth of 2 covers 4, the
// opening included.
TEST_F(GameLoopTest, BookMovesUntilTheBookDepthChargeNoClock) {
    auto book = PolyglotBook::open(kGnuchessBook);
    ASSERT_TRUE(book.has_value()) << book.error().message();
    // The engines share one book through plain pointers, so it has to outlive both games played in
    // this test.
    white_book = black_book = &*book;
    white.book_depth = 3;
    black.book_depth = 2;
    white.tc = black.tc = TimeControl::increment({{std::nullopt, 10000, 0}});
    setup.maxmoves = 6;
    // Two plies of opening count towards the depth.
    const auto played = play(after_moves({"e2e4", "e7e5"}));
    ASSERT_TRUE(played.has_value());
    const auto& m = played->record.moves;
    ASSERT_EQ(m.size(), 12u);
    // Black's book stops once 4 plies stand, White's once 6 do.
    const std::vector<bool> book_flags = {true, true, true, true, true, false, false, false, false, false, false, false};
    for (std::size_t i = 0; i < m.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(m[i].book, book_flags[i]);
        // Black's book answers at ply 4 and White's at plies 3 and 5. Like the opening, they use
        // no time and leave the full 10000 on the clock.
        if (m[i].book) {
            EXPECT_EQ(m[i].ms_used, 0u);
            EXPECT_EQ(m[i].clock_ms, 10000u);
        }
    }
    // With 5 plies played, Black is past its own depth and searches, one ply after White's last
    // book move.
    EXPECT_EQ(black_engine.calls.front().position.moves.size(), 5u);

    // The same game number draws the same book moves.
    Recorder again;
    events = {};
    ScriptedEngine w{"Alpha"};
    ScriptedEngine b{"Beta"};
    Game g = after_moves({"e2e4", "e7e5"});
    // Fresh engines and a fresh game, but the same setup and therefore the same game number, 7.
    const auto replayed =
        play_game(setup, g, GamePlayer{white, w, white_book}, GamePlayer{black, b, black_book}, tablebase, &control,
                  again);
    ASSERT_TRUE(replayed.has_value());
    // Compares whole move records, so times, clocks and book flags have to repeat as well as the
    // moves.
    EXPECT_EQ(replayed->record.moves, played->record.moves);
}

}  // namespace
}  // namespace vantorelle

/*
 * Feeds scripted session events through fold_event into one SessionState and checks what each
 * leaves in the view, live games, histories, run clock and incidents. The fixture numbers and
 * stamps every event, while the test moves the monotonic clock and the running and stopping flags
 * by hand, so expected times are exact. State builds up within a test, so the order of events
 * matters and many expected counts include earlier steps. Evaluation lines are the exception to
 * immediate folding: settle_pv_lines has to run before they are compared.
 */
#include "session/fold.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "chess/game.hpp"
#include "chess/movegen.hpp"
#include "session/incidents.hpp"
#include "session/live_view.hpp"
#include "session/pv_line.hpp"

namespace vantorelle {

// Failures show a line's moves rather than its bytes.
void PrintTo(const PvLine& line, std::ostream* os) {
    // GoogleTest finds PrintTo by argument-dependent lookup, so it has to stay in the namespace of
    // PvLine and outside the unnamed one below; moved there, failures would silently fall back to
    // the default printer.
    for (const std::string& token : line.tokens) *os << token << ' ';
}

namespace {

using std::chrono::milliseconds;
using Strings = std::vector<std::string>;

// The position after 1. e4. It serves both as a custom start position with Black to move and as
// the FEN that follows White's first move.
constexpr std::string_view kBlackToMove = "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1";

// Scripted events folded into one state on a hand-moved clock.
class FoldTest : public ::testing::Test {
protected:
    // The run counts as active from the initial value of now, so a test that adds 250 ms to now
    // can expect exactly 250 in the run clock's maps. The body runs after all members are
    // initialised, so now is ready although it is declared after s.
    FoldTest() {
        s.view.running = true;
        s.run_clock.active_since = now;
    }

    // Logged times come from the sequence number alone: the first event has seq 0, t_ms 0 and
    // wall_ms 1000, the second 1, 10 and 1001. They are independent of now, which moves only when
    // a test changes it. The stopping flag is passed as a callback reading the member, so setting
    // it affects the next event.
    void apply(Event event) {
        const LoggedEvent record{.seq = seq_, .t_ms = seq_ * 10, .wall_ms = 1000 + static_cast<std::int64_t>(seq_),
                                 .event = std::move(event)};
        ++seq_;
        fold_event(s, record, FoldContext{.now = now, .stopping = [this] { return stopping; }});
    }

    // The pair number equals the game number, and no opening or start FEN is given, so the fold
    // has to supply the standard start position.
    void start(std::uint64_t game, std::string white = "W", std::string black = "B") {
        apply(Event::GameStarted{.game = game,
                                 .round = 1,
                                 .pair = game,
                                 .white = std::move(white),
                                 .black = std::move(black),
                                 .opening = std::nullopt,
                                 .start_fen = std::nullopt,
                                 .chess960 = false});
    }

    // The FEN is the position after the move, whereas a variation in eval starts from the position
    // before it. The fixed 30 ms and 5000 ms reappear in the expected series and clocks.
    static Event::MovePlayed move(std::uint64_t game, std::uint32_t ply, Color side, std::string uci, std::string san,
                                  std::string fen, std::optional<EvalInfo> eval = std::nullopt) {
        return Event::MovePlayed{.game = game,
                                 .ply = ply,
                                 .side = side,
                                 .uci = std::move(uci),
                                 .san = std::move(san),
                                 .ms_used = 30,
                                 .clock_ms = 5000,
                                 .eval = std::move(eval),
                                 .book = false,
                                 .fen = std::move(fen)};
    }

    // The event names no opening, so a label seen on a completed game must have been carried over
    // from its start. Names default to those of start(); a test that passes its own there has to
    // repeat them here.
    void end(std::uint64_t game, GameOutcome outcome, Termination reason, std::string white = "W",
             std::string black = "B", std::optional<Color> at_fault = std::nullopt) {
        Event::GameEnded e;
        e.game = game;
        e.round = 1;
        e.pair = game;
        e.white = std::move(white);
        e.black = std::move(black);
        e.result = GameResult{outcome, reason, at_fault, std::nullopt};
        e.plies = 9;
        apply(std::move(e));
    }

    // Gives the numbers of the live games in map order, with an "f" after a finished one, so
    // pruning and finishing can be checked in one comparison: "2f" is game 2, over but still
    // shown.
    Strings live_numbers() const {
        Strings out;
        for (const auto& [n, g] : s.live_games) out.push_back(std::to_string(n) + (g.finished ? "f" : ""));
        return out;
    }

    SessionState s;
    MonoInstant now{};
    bool stopping = false;
    // Never reset within a test, not even when a test replaces s, so sequence numbers keep rising.
    std::uint64_t seq_ = 0;
};

// Values left from an earlier run are planted first: the finished flag and stop cause have to be
// cleared, while the completed count has to survive.
TEST_F(FoldTest, TournamentStartedSetsTheHeaderAndKeepsTheRest) {
    s.view.finished = true;
    s.view.stop_cause = "operator";
    s.view.completed = 4;
    apply(Event::TournamentStarted{.name = "Cup",
                                   .participants = {"A", "B"},
                                   .seed = 7,
                                   .format = "swiss / FIDE Dutch 2026",
                                   .planned_games = std::nullopt});
    EXPECT_TRUE(s.view.started);
    EXPECT_FALSE(s.view.finished);
    EXPECT_EQ(s.view.stop_cause, std::nullopt);
    EXPECT_EQ(s.view.event_name, "Cup");
    EXPECT_EQ(s.view.participants, (Strings{"A", "B"}));
    EXPECT_EQ(s.view.seed, 7u);
    EXPECT_TRUE(s.view.human_mode);
    EXPECT_EQ(s.view.planned_games, std::nullopt);
    EXPECT_EQ(s.view.completed, 4u);
    EXPECT_EQ(s.folded_seq, 0u);

    // A second start has to overwrite what the first derived: human mode follows the format text
    // and goes back to false for "gauntlet". It also makes folded_seq 1, which proves that the
    // field advances, as a 0 alone could be a default.
    apply(Event::TournamentStarted{.name = "", .participants = {}, .seed = 0, .format = "gauntlet", .planned_games = 12});
    EXPECT_FALSE(s.view.human_mode);
    EXPECT_EQ(s.view.planned_games, 12u);
    EXPECT_EQ(s.folded_seq, 1u);
}

// The opening index is zero-based and shown from one, so index 2 of book.epd reads "book.epd #3".
// Both run clock entries are measured from the start of the active run, here 250 ms, and a new
// game's start counts as its last move time.
TEST_F(FoldTest, GameStartedOpensALiveGameAndItsHistory) {
    now += milliseconds(250);
    apply(Event::GameStarted{.game = 3,
                             .round = 2,
                             .pair = 1,
                             .white = "W",
                             .black = "B",
                             .opening = OpeningInfo{2, "book.epd", std::nullopt, std::nullopt},
                             .start_fen = std::string(kBlackToMove),
                             .chess960 = true});
    const LiveGame& g = s.live_games.at(3);
    EXPECT_EQ(g.round, 2u);
    EXPECT_EQ(g.pair, 1u);
    EXPECT_EQ(g.opening, "book.epd #3");
    EXPECT_EQ(g.fen, kBlackToMove);
    EXPECT_EQ(g.turn, Color::Black);
    EXPECT_TRUE(g.chess960);
    EXPECT_FALSE(g.finished);
    const GameHistory& h = s.game_histories.at(3);
    EXPECT_EQ(h.start_fen, kBlackToMove);
    EXPECT_TRUE(h.plies.empty());
    EXPECT_EQ(s.run_clock.game_started_at.at(3), 250u);
    EXPECT_EQ(s.run_clock.last_move_at.at(3), 250u);

    start(4);
    EXPECT_EQ(s.live_games.at(4).fen, kStandardStartFen);
    EXPECT_EQ(s.live_games.at(4).opening, std::nullopt);
    EXPECT_EQ(s.game_histories.at(4).start_fen, kStandardStartFen);
}

TEST_F(FoldTest, MovesUpdateTheBoardSeriesClocksEvaluationsAndLines) {
    start(1);
    EvalInfo eval{.score_cp = 35, .mate = std::nullopt, .depth = 12, .seldepth = 15, .nodes = 4000, .time_ms = 30,
                  .pv = "e2e4 e7e5 g1f3"};
    apply(move(1, 1, Color::White, "e2e4", "e4", std::string(kBlackToMove), eval));
    // Folding a move only leaves its variation waiting; this call builds the line, so white_pv is
    // read after it.
    settle_pv_lines(s);
    // A copy, so these checks describe the state after move 1 whatever later events do. It is
    // taken again after Black's reply.
    LiveGame g = s.live_games.at(1);
    EXPECT_EQ(g.ply, 1u);
    EXPECT_EQ(g.fen, kBlackToMove);
    EXPECT_EQ(g.turn, Color::Black);
    EXPECT_EQ(g.sans, (Strings{"e4"}));
    EXPECT_EQ(g.last_move, "e2e4");
    EXPECT_EQ(g.white_clock_ms, 5000u);
    EXPECT_EQ(g.black_clock_ms, std::nullopt);
    EXPECT_EQ(g.white_eval, eval);
    // The line is played from the position before the move.
    ASSERT_TRUE(g.white_pv);
    EXPECT_EQ(g.white_pv->tokens, (Strings{"1. e4", "e5", "2. Nf3"}));
    ASSERT_EQ(g.series.size(), 1u);
    EXPECT_EQ(g.series[0], (SeriesPoint{Color::White, 35, std::nullopt, 12, 15, 4000, 30, false}));
    ASSERT_EQ(s.game_histories.at(1).plies.size(), 1u);
    EXPECT_EQ(s.game_histories.at(1).plies[0],
              (ReviewPly{"e4", "e2e4", std::string(kBlackToMove), Color::White, false, 35, std::nullopt, 12, 30}));

    // Black's move without an evaluation; an unreadable FEN reads as White
    // to move; the largest clock clears it.
    auto bare = move(1, 2, Color::Black, "e7e5", "e5", "garbage");
    // The maximum value stands for no clock, so it has to become an empty optional and not a huge
    // time on the board.
    bare.clock_ms = std::numeric_limits<std::uint64_t>::max();
    apply(bare);
    g = s.live_games.at(1);
    EXPECT_EQ(g.turn, Color::White);
    EXPECT_EQ(g.black_clock_ms, std::nullopt);
    EXPECT_EQ(g.black_eval, std::nullopt);
    // Even without an evaluation a move adds a point, so the series stays aligned with the moves.
    // Its 30 ms can only come from the move's own time used, as there is no evaluation to supply
    // one.
    SeriesPoint bare_point;
    bare_point.side = Color::Black;
    bare_point.ms = 30;
    EXPECT_EQ(g.series.back(), bare_point);

    // White again without an evaluation keeps the earlier one and its line;
    // an unplayable line also keeps the earlier line.
    apply(move(1, 3, Color::White, "g1f3", "Nf3", "x w - - 0 2"));
    EXPECT_EQ(s.live_games.at(1).white_eval, eval);
    // Black has had no line so far, so the failed one has to leave black_pv empty, and White's
    // three tokens must not be disturbed by the settling.
    EvalInfo bad_line = eval;
    bad_line.pv = "a1a8";
    apply(move(1, 4, Color::Black, "b8c6", "Nc6", "x b - - 0 2", bad_line));
    settle_pv_lines(s);
    EXPECT_EQ(s.live_games.at(1).black_pv, std::nullopt);
    EXPECT_EQ(s.live_games.at(1).white_pv->tokens.size(), 3u);

    // A game never started: only its last activity moves.
    now += milliseconds(40);
    apply(move(9, 1, Color::White, "e2e4", "e4", std::string(kBlackToMove)));
    EXPECT_FALSE(s.live_games.contains(9));
    EXPECT_FALSE(s.game_histories.contains(9));
    EXPECT_EQ(s.run_clock.last_move_at.at(9), 40u);
}

// The lines are built when a snapshot shows them; wherever the snapshots
// fall they must be the lines built at every move. Two interleaved random
// games whose variations play, do not play or are missing, each game
// restarted under its number now and then.
TEST_F(FoldTest, LinesBuiltWhenShownAreTheLinesBuiltAtEveryMove) {
    // Steps are shared by two games and, within each, by two sides. With 37 steps between
    // snapshots a side therefore makes about nine moves before its lines are settled.
    struct Case {
        const char* label;
        std::uint32_t settle_every;  // moves between snapshots; 0: only at the end
    };
    const std::vector<Case> cases = {
        {"a snapshot after every move", 1},
        {"every third move", 3},
        {"more moves between snapshots than a side keeps waiting", 37},
        {"one snapshot at the end", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The whole state is replaced, including the running flag and clock start set by the
        // fixture. That is harmless here because only the lines are compared.
        s = SessionState{};
        // The same seed in every case replays the same moves, evaluations and restarts, and
        // check() draws no numbers, so the cases differ only in when the snapshots fall.
        std::uint64_t rng = 11;
        // A linear congruential generator whose arithmetic wraps modulo 2^64. The low bits of such
        // a generator repeat quickly, so the result is taken from the high ones. The bound must
        // not be zero, which is why the empty move list is handled before a move is drawn.
        auto below = [&](std::size_t n) {
            rng = rng * 6364136223846793005ull + 1442695040888963407ull;
            return static_cast<std::size_t>((rng >> 33) % n);
        };
        // The reference the fold is compared with: the real game, plus the last line that could be
        // built for each side. A move without a playable variation leaves the earlier line in
        // place.
        struct Board {
            Game game = Game::startpos();
            std::optional<PvLine> white, black;  // built at every move
        };
        std::map<std::uint64_t, Board> boards;
        for (std::uint64_t n : {1, 2}) {
            start(n);
            boards[n] = Board{};
        }
        // Settles first, then compares both sides of both games, so a line credited to the wrong
        // game or side shows up as well.
        auto check = [&] {
            settle_pv_lines(s);
            for (const auto& [n, board] : boards) {
                SCOPED_TRACE(n);
                EXPECT_EQ(s.live_games.at(n).white_pv, board.white);
                EXPECT_EQ(s.live_games.at(n).black_pv, board.black);
            }
        };
        for (std::uint32_t step = 1; step <= 300; ++step) {
            // Odd steps go to game 2 and even steps to game 1, so the waiting variations of the
            // two games are interleaved.
            const std::uint64_t n = 1 + step % 2;
            Board& board = boards[n];
            const MoveList moves = legal_moves(board.game.position());
            // Game 1 restarts after 65 plies and game 2 after 80, unless the game is over sooner,
            // so restarts fall at different steps. With 150 steps each, both games restart at
            // least once.
            if (moves.empty() || board.game.status() != GameStatus::Ongoing || board.game.moves().size() == 50 + 15 * n) {
                // The number is reused without an end event. The fresh Board expects no lines, so
                // a variation still waiting from the old game must not appear in the new one. The
                // continue also skips the snapshot due on this step.
                start(n);
                board = Board{};
                continue;
            }
            const Move m = moves[below(moves.size())];
            // The FEN and the side to move are read before the move is played below, because the
            // variation begins with that very move and belongs to the side making it.
            const std::string before = board.game.fen();
            const Color side = board.game.side_to_move();
            std::optional<EvalInfo> eval;
            auto evaluated = [&](std::optional<std::string> pv) {
                eval = EvalInfo{};
                eval->score_cp = 5;
                eval->pv = std::move(pv);
            };
            // Four equally likely kinds of move: no evaluation, an evaluation without a variation,
            // one with a fixed text that rarely fits the position, and one with a legal variation.
            switch (below(4)) {
                case 0: break;  // no evaluation
                case 1: evaluated(std::nullopt); break;
                case 2: evaluated("a1a8 h8h1"); break;
                default: {
                    // From the move played, a few random moves on.
                    Game line = board.game;
                    // Each move is turned into text before it is played, since the text is
                    // produced from the position it is made in. Up to five random moves follow the
                    // first, so a variation has one to six, fewer if the game ends.
                    std::string pv = line.uci_text(m);
                    line.play(m);
                    for (std::size_t k = below(6); k > 0; --k) {
                        const MoveList next = legal_moves(line.position());
                        if (next.empty()) break;
                        const Move x = next[below(next.size())];
                        pv += " " + line.uci_text(x);
                        line.play(x);
                    }
                    evaluated(std::move(pv));
                }
            }
            // The expectation rests on whether build_pv_line returns a line, not on the branch
            // taken above, so it holds even if the fixed text happens to be playable in some
            // position.
            if (eval && eval->pv) {
                if (auto line = build_pv_line(before, *eval->pv, false)) {
                    (side == Color::White ? board.white : board.black) = std::move(*line);
                }
            }
            // The move text is taken before play and the SAN comes from play itself; the FEN and
            // ply passed on are those after it, as a real move event has them.
            const std::string uci = board.game.uci_text(m);
            std::string san = board.game.play(m);
            apply(move(n, static_cast<std::uint32_t>(board.game.moves().size()), side, uci, std::move(san),
                       board.game.fen(), eval));
            if (c.settle_every != 0 && step % c.settle_every == 0) check();
        }
        // Settles what is left over: everything when settle_every is 0, and with 37 the four steps
        // after the last multiple, 296.
        check();
    }
}

// A finished game leaves the live list while another is still running, but the last one stays so
// there is a board to show. Wins and losses are counted for the first participant: A wins game 1
// as White and game 2 as Black and draws game 3, giving 2 wins, 1 draw and no losses.
TEST_F(FoldTest, GameEndsCountPruneAndFeedTheLists) {
    apply(Event::TournamentStarted{.name = "M", .participants = {"A", "B"}, .seed = 1, .format = "match",
                                   .planned_games = 4});
    start(1, "A", "B");
    start(2, "B", "A");
    start(3, "A", "B");

    // A voided end changes nothing.
    end(2, GameOutcome::Draw, Termination::Voided, "B", "A");
    EXPECT_EQ(s.view.completed, 0u);
    EXPECT_FALSE(s.live_games.at(2).finished);
    EXPECT_TRUE(s.view.recent.empty());
    EXPECT_TRUE(s.all_completed_games.empty());
    EXPECT_TRUE(s.run_clock.game_end_times.empty());

    end(1, GameOutcome::WhiteWins, Termination::Checkmate, "A", "B");
    EXPECT_EQ(live_numbers(), (Strings{"2", "3"}));
    end(3, GameOutcome::Draw, Termination::Stalemate, "A", "B");
    EXPECT_EQ(live_numbers(), (Strings{"2"}));
    // Colours reversed: A is Black and wins.
    end(2, GameOutcome::BlackWins, Termination::Resignation, "B", "A");
    EXPECT_EQ(live_numbers(), (Strings{"2f"}));
    EXPECT_EQ(s.live_games.at(2).result, "0-1");
    EXPECT_TRUE(s.live_games.at(2).reason.has_value());

    EXPECT_EQ(s.view.completed, 3u);
    EXPECT_EQ(s.view.wins, 2u);
    EXPECT_EQ(s.view.draws, 1u);
    EXPECT_EQ(s.view.losses, 0u);
    ASSERT_EQ(s.all_completed_games.size(), 3u);
    EXPECT_EQ(s.view.recent, s.all_completed_games);
    EXPECT_EQ(s.all_completed_games[0].result, "1-0");
    EXPECT_EQ(s.all_completed_games[1].result, "1/2-1/2");
    EXPECT_EQ(s.all_completed_games[0].plies, 9u);
    EXPECT_EQ(s.game_histories.at(1).result, "1-0");
    EXPECT_EQ(s.run_clock.game_end_times.size(), 3u);
    EXPECT_EQ(s.run_clock.game_durations.size(), 3u);

    // An unterminated end counts nowhere but is a completed game.
    start(4, "A", "B");
    end(4, GameOutcome::Unterminated, Termination::Unterminated, "A", "B");
    EXPECT_EQ(s.all_completed_games.back().result, "*");
    EXPECT_EQ(s.view.wins + s.view.losses + s.view.draws, 3u);

    // Thirty more games, 10 to 39. The recent list keeps the newest, 20 to 39, while the full list
    // drops none: 3 + 1 + 30 = 34.
    for (std::uint64_t n = 10; n < 40; ++n) {
        start(n, "A", "B");
        end(n, GameOutcome::Draw, Termination::DrawAgreement, "A", "B");
    }
    EXPECT_EQ(s.view.recent.size(), SessionState::kMaxRecent);
    EXPECT_EQ(s.view.recent.front().game, 20u);
    EXPECT_EQ(s.all_completed_games.size(), 34u);
}

// With three participants there is no single opponent to score against, so White's win must leave
// the win count at 0. The label comes from the start event, index 0 being shown as "#1".
TEST_F(FoldTest, EndWithOpeningKeepsTheLabelAndWinsNeedTwoParticipants) {
    apply(Event::TournamentStarted{.name = "", .participants = {"A", "B", "C"}, .seed = 1, .format = "rr",
                                   .planned_games = 3});
    apply(Event::GameStarted{.game = 1, .round = 1, .pair = 1, .white = "A", .black = "B",
                             .opening = OpeningInfo{0, "o.pgn", std::nullopt, std::nullopt}, .start_fen = std::nullopt,
                             .chess960 = false});
    end(1, GameOutcome::WhiteWins, Termination::Checkmate, "A", "B");
    EXPECT_EQ(s.view.recent.back().opening, "o.pgn #1");
    EXPECT_EQ(s.view.wins, 0u);
}

// The incident names the engine at fault, found through its colour: Black is "Slow". Its times are
// those of the end event, the second one logged, hence seq 1, t_ms 10 and first_seen 1001.
TEST_F(FoldTest, TimeForfeitRaisesAnIncidentThatFollowsRunAndStop) {
    start(5, "Fast", "Slow");
    end(5, GameOutcome::WhiteWins, Termination::TimeForfeit, "Fast", "Slow", Color::Black);
    ASSERT_EQ(s.incidents_by_id.size(), 1u);
    const Incident& i = s.incidents_by_id.begin()->second;
    EXPECT_EQ(i.code, "time-forfeit");
    EXPECT_EQ(i.engine, "Slow");
    EXPECT_EQ(i.game, 5u);
    EXPECT_EQ(i.severity, "warning");
    EXPECT_TRUE(i.tournament_continues);
    EXPECT_EQ(i.recent_events[0].seq, 1u);
    EXPECT_EQ(i.recent_events[0].t_ms, 10u);
    EXPECT_EQ(i.first_seen, 1001);

    // A drawn time forfeit raises an incident too. The stop applies to game 6 only; the incident
    // of game 5, raised before it, still has to say that the tournament continues.
    stopping = true;
    start(6, "Fast", "Slow");
    end(6, GameOutcome::Draw, Termination::TimeForfeitDraw, "Fast", "Slow", Color::Black);
    for (const auto& [id, incident] : s.incidents_by_id) {
        EXPECT_EQ(incident.tournament_continues, incident.game != 6u) << incident.detail;
    }
}

TEST_F(FoldTest, EngineErrorsRaiseIncidentsAndKeepAHundredLines) {
    const auto error = [](std::string kind, std::string detail) {
        return Event::EngineError{.game = 2, .engine = "E", .kind = std::move(kind), .detail = std::move(detail)};
    };
    apply(error("crash", "exit 11"));
    EXPECT_EQ(s.view.errors, (Strings{"E crash: exit 11"}));
    EXPECT_TRUE(s.incidents_by_id.begin()->second.tournament_continues);

    // Stopping, then a critical one while running.
    stopping = true;
    apply(error("stall", "no reply in 5000 ms"));
    stopping = false;
    apply(error("start", "cannot execute"));
    // Keyed by code, which also checks how error kinds are translated: crash, stall and start
    // become process-crash, stall and startup-failure. The stall is false because of the stop, the
    // start failure because it is critical.
    std::map<std::string, bool> continues;
    for (const auto& [id, i] : s.incidents_by_id) continues[i.code] = i.tournament_continues;
    EXPECT_EQ(continues, (std::map<std::string, bool>{
                             {"process-crash", true}, {"stall", false}, {"startup-failure", false}}));

    // Not running: nothing continues.
    s.view.running = false;
    apply(error("crash", "exit 12"));
    EXPECT_FALSE(s.incidents_by_id.at(incident_id("process-crash", "E", "exit 12")).tournament_continues);

    for (int n = 0; n < 120; ++n) apply(error("protocol", "line " + std::to_string(n)));
    EXPECT_EQ(s.view.errors.size(), SessionState::kMaxErrors);
    EXPECT_EQ(s.view.errors.front(), "E protocol: line 20");
    EXPECT_EQ(s.incidents_by_id.at(incident_id("protocol-failure", "E", "line 0")).occurrence_count, 120u);
}

// The slot is twice the points, rounded: 0.74 gives 1.48 and slot 1, 0.75 gives 1.5 and slot 2. A
// finite negative score lands in slot 0, but 2.25 gives 4.5, rounds to 5 and is dropped.
// Infinities and NaN are dropped as well, since they cannot be turned into an index.
TEST_F(FoldTest, PairPointsCountInThePentanomial) {
    struct Case {
        double points;
        int slot;  // -1: nowhere
    } cases[] = {
        {0.0, 0}, {0.5, 1}, {1.0, 2}, {1.5, 3}, {2.0, 4}, {0.74, 1}, {0.75, 2},
        {-1.0, 0}, {2.6, -1}, {2.25, -1}, {1e300, -1}, {std::nan(""), -1},
        {std::numeric_limits<double>::infinity(), -1}, {-std::numeric_limits<double>::infinity(), -1},
    };
    for (const Case& c : cases) {
        // Counts pile up over the cases, so each one is compared with the state just before it;
        // this also shows that no other slot changed.
        const auto before = s.view.pentanomial;
        apply(Event::PairCompleted{.pair = 1, .first_white = "A", .other = "B", .points_first = c.points});
        auto expected = before;
        if (c.slot >= 0) ++expected[static_cast<std::size_t>(c.slot)];
        EXPECT_EQ(s.view.pentanomial, expected) << c.points;
    }
}

TEST_F(FoldTest, SmallKindsSetTheirKeys) {
    apply(Event::SprtUpdate{.llr = 1.5, .lower = -2.9, .upper = 2.9, .games = 40});
    EXPECT_EQ(s.view.sprt, (SprtStatus{1.5, -2.9, 2.9, 40}));

    apply(Event::ByeAwarded{.round = 2, .participant = "A", .points = 1.0});
    apply(Event::ByeAwarded{.round = 3, .participant = "B", .points = 0.5});
    EXPECT_EQ(s.view.notes, (Strings{"Round 2: A received a 1-point pairing bye",
                                     "Round 3: B received a 0.5-point pairing bye"}));
    // One hundred more notes push out both earlier ones, so the front note is from round 4. A bye
    // of 0 points is still noted.
    for (int n = 0; n < 100; ++n) apply(Event::ByeAwarded{.round = 4, .participant = "C", .points = 0});
    EXPECT_EQ(s.view.notes.size(), SessionState::kMaxNotes);
    EXPECT_EQ(s.view.notes.front(), "Round 4: C received a 0-point pairing bye");

    StandingRow row;
    row.name = "A";
    row.points = 2;
    apply(Event::StandingsSnapshot{.rows = {row}});
    EXPECT_EQ(s.view.standings.size(), 1u);

    Crosstable table;
    table.names = {"A"};
    // The final standings replace the snapshot's, so the count goes from one row to two and not to
    // three.
    apply(Event::TournamentFinished{.standings = {row, row}, .stop_cause = "completed", .crosstable = table});
    EXPECT_TRUE(s.view.finished);
    EXPECT_EQ(s.view.stop_cause, "completed");
    EXPECT_EQ(s.view.standings.size(), 2u);
    EXPECT_EQ(s.view.crosstable, table);

    // Operator notes other than the two incident ones leave the view alone.
    const TournamentSnapshot before = s.view;
    for (const char* action : {"pause", "resume", "withdraw", "stop", "void-replay"}) {
        apply(Event::OperatorAction{.action = action, .game = 1, .engine = "A", .reason = "A: why"});
    }
    apply(Event::RunEnvironmentCaptured{});
    EXPECT_EQ(s.view, before);
    EXPECT_TRUE(s.incidents_by_id.empty());
}

// These actions carry no engine, so it is taken from the reason text before the colon. For "E:
// restarted" the rest becomes the recovery result of E's crash; the disqualification keeps the
// whole text as the detail of a new incident.
TEST_F(FoldTest, OperatorActionsRaiseAndAnnotateIncidents) {
    apply(Event::EngineError{.game = 1, .engine = "E", .kind = "crash", .detail = "exit 11"});
    apply(Event::OperatorAction{.action = "automatic-restart", .game = std::nullopt, .engine = std::nullopt,
                                .reason = "E: restarted"});
    const Incident& crash = s.incidents_by_id.begin()->second;
    EXPECT_EQ(crash.recovery_result, "restarted");
    EXPECT_EQ(crash.recent_events.back().kind, "automatic-restart");

    apply(Event::OperatorAction{.action = "disqualify", .game = 3, .engine = std::nullopt,
                                .reason = "E: three crashes"});
    const Incident& out = s.incidents_by_id.at(incident_id("automatic-withdrawal", "E", "E: three crashes"));
    EXPECT_EQ(out.severity, "critical");
    EXPECT_EQ(out.game, 3u);
}

// Points are counted in halves: a win is 2 and a draw 1. Rows are ranked by points, and equal
// points by the lower tpn, so p2 stands before p4.
TEST_F(FoldTest, HumanEventsKeepRoundsStandingsAndResults) {
    const auto player = [](std::string id, std::uint32_t tpn) {
        return Event::HumanPlayerRegistered{
            .player = {.id = id, .name = "Name " + id, .tpn = tpn, .rating = 0, .title = {}, .federation = {},
                       .fide_id = {}}};
    };
    apply(player("p1", 1));
    apply(player("p2", 2));
    apply(player("p3", 3));
    apply(player("p4", 4));
    apply(player("p2", 2));  // registered twice: one row
    EXPECT_TRUE(s.view.human_mode);
    ASSERT_EQ(s.view.human_standings.size(), 4u);
    EXPECT_EQ(s.view.human_standings[1].rank, 2u);
    EXPECT_EQ(s.view.human_standings[1].name, "Name p2");

    apply(Event::HumanRoundGenerated{.round = 1, .rules = "dutch",
                                     .pairings = {{1, "p1", "p3"}, {2, "p4", "p2"}}, .pairing_bye = std::nullopt});
    ASSERT_TRUE(s.view.human_round);
    EXPECT_FALSE(s.view.human_round->published);
    // Round 1 is the one shown, so publishing round 2 must not mark it.
    apply(Event::HumanRoundPublished{.round = 2});
    EXPECT_FALSE(s.view.human_round->published);
    apply(Event::HumanRoundPublished{.round = 1});
    EXPECT_TRUE(s.view.human_round->published);

    const auto result = [](std::uint32_t board, std::string white, std::string black, HumanResultKind kind,
                           bool reversed = false, std::uint32_t revision = 0) {
        return Event::HumanResultRecorded{.result = {.round = 1, .board = board, .white = white, .black = black,
                                                     .kind = kind, .reversed_colors = reversed,
                                                     .revision = revision, .reason = ""}};
    };
    const auto points = [&] {
        std::map<std::string, std::int32_t> out;
        for (const auto& r : s.view.human_standings) out[r.id] = r.points_half;
        return out;
    };
    const auto order = [&] {
        Strings out;
        for (const auto& r : s.view.human_standings) out.push_back(std::to_string(r.rank) + r.id);
        return out;
    };

    // Board 2 is recorded before board 1 on purpose: the results are expected in board order, not
    // in order of arrival.
    apply(result(2, "p4", "p2", HumanResultKind::Draw));
    // Reversed colours: the player recorded as Black gets White's points.
    apply(result(1, "p1", "p3", HumanResultKind::WhiteWin, true));
    EXPECT_EQ(points(), (std::map<std::string, std::int32_t>{{"p1", 0}, {"p2", 1}, {"p3", 2}, {"p4", 1}}));
    EXPECT_EQ(order(), (Strings{"1p3", "2p2", "3p4", "4p1"}));
    EXPECT_EQ(s.view.completed, 2u);
    ASSERT_EQ(s.view.human_round->results.size(), 2u);
    EXPECT_EQ(s.view.human_round->results[0].board, 1u);

    // A correction takes the earlier points back; the count stays.
    apply(result(1, "p1", "p3", HumanResultKind::BlackForfeitWin, false, 1));
    EXPECT_EQ(points(), (std::map<std::string, std::int32_t>{{"p1", 0}, {"p2", 1}, {"p3", 2}, {"p4", 1}}));
    apply(result(1, "p1", "p3", HumanResultKind::WhiteWin, false, 2));
    EXPECT_EQ(points(), (std::map<std::string, std::int32_t>{{"p1", 2}, {"p2", 1}, {"p3", 0}, {"p4", 1}}));
    EXPECT_EQ(s.view.completed, 2u);
    EXPECT_EQ(s.view.human_round->results.size(), 2u);
    EXPECT_EQ(s.view.human_round->results[0].revision, 2u);

    // A player without a row changes no points; a bye adds to its row.
    apply(result(3, "ghost", "p4", HumanResultKind::BlackWin));
    apply(Event::HumanByeRecorded{.round = 1, .participant = "p2", .kind = "H", .points_half = 1});
    EXPECT_EQ(points(), (std::map<std::string, std::int32_t>{{"p1", 2}, {"p2", 2}, {"p3", 0}, {"p4", 3}}));
    EXPECT_EQ(order(), (Strings{"1p4", "2p1", "3p2", "4p3"}));

    apply(Event::HumanAvailabilityChanged{.participant = "p3", .availability = Availability::Withdrawn});
    // An unknown participant is ignored and gets no row, so the last row is still p3.
    apply(Event::HumanAvailabilityChanged{.participant = "nobody", .availability = Availability::Withdrawn});
    EXPECT_EQ(s.view.human_standings.back().availability, Availability::Withdrawn);

    // A result for another round than the current one moves points only.
    auto other = result(1, "p1", "p2", HumanResultKind::Draw);
    other.result.round = 7;
    apply(other);
    EXPECT_EQ(s.view.completed, 3u);  // counted only when its round is shown
    EXPECT_EQ(s.view.human_round->results.size(), 3u);
}

// While the desk owns the human view, the events may not touch the round, the standings or the
// completed count, or they would overwrite the desk's own values. Human mode is expected to be set
// all the same.
TEST_F(FoldTest, AnOpenDeskKeepsItsKeysFromTheFold) {
    s.desk_owns_human_view = true;
    HumanStandingRow row;
    row.id = "p1";
    row.tpn = 1;
    row.rank = 1;
    s.view.human_standings = {row};
    const TournamentSnapshot before = s.view;
    apply(Event::HumanPlayerRegistered{
        .player = {.id = "p2", .name = "B", .tpn = 2, .rating = 0, .title = {}, .federation = {}, .fide_id = {}}});
    apply(Event::HumanRoundGenerated{.round = 1, .rules = "", .pairings = {{1, "p1", "p2"}}, .pairing_bye = {}});
    apply(Event::HumanRoundPublished{.round = 1});
    apply(Event::HumanResultRecorded{.result = {.round = 1, .board = 1, .white = "p1", .black = "p2",
                                                .kind = HumanResultKind::WhiteWin, .reversed_colors = false,
                                                .revision = 1, .reason = ""}});
    apply(Event::HumanByeRecorded{.round = 1, .participant = "p1", .kind = "H", .points_half = 1});
    apply(Event::HumanAvailabilityChanged{.participant = "p1", .availability = Availability::Withdrawn});
    EXPECT_EQ(s.view.human_round, before.human_round);
    EXPECT_EQ(s.view.human_standings, before.human_standings);
    EXPECT_EQ(s.view.completed, before.completed);
    EXPECT_TRUE(s.view.human_mode);
}

// A bye adds points only to an existing row; it must not create one for a player who was never
// registered.
TEST_F(FoldTest, ByeWithoutStandingsChangesNothing) {
    apply(Event::HumanByeRecorded{.round = 1, .participant = "p1", .kind = "U", .points_half = 2});
    EXPECT_TRUE(s.view.human_standings.empty());
}

}  // namespace
}  // namespace vantorelle

/*
 * Plays one game between two engines, from a prepared position to its finished record, and
 * publishes its events on the way. After both drivers accept the new game, the opening is replayed
 * into the record and half_move is called until it yields a result, which finish turns into the
 * record. A half move looks for reasons to end the game before it tries the book, and searches
 * only when the book gives no move. Three views advance together and must stay in step: game_
 * applies the rules, position_ is what the engines are given, and moves_ is the record.
 */
#include "runner/game_loop.hpp"

#include <array>
#include <limits>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "clock/time_control.hpp"
#include "runner/adjudication.hpp"
#include "util/random.hpp"

namespace vantorelle {
namespace {

// Also the ceiling of the saturating helpers below, so a sum or product too large to hold reads as
// unlimited instead of wrapping to a small time.
constexpr std::uint64_t kUnlimitedClock = std::numeric_limits<std::uint64_t>::max();

std::size_t index(Color c) { return c == Color::White ? 0 : 1; }

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > kUnlimitedClock - b ? kUnlimitedClock : a + b;
}

std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
    return b != 0 && a > kUnlimitedClock / b ? kUnlimitedClock : a * b;
}

std::uint64_t non_negative(std::int64_t ms) { return ms < 0 ? 0 : static_cast<std::uint64_t>(ms); }

// What a "move_played" carries as the side's clock.
std::uint64_t clock_value(const Clock& clock) {
    // An unlimited side is reported as the largest value, not as 0, which would read as a clock
    // run out. remaining_ms is signed, and a value below zero is shown as 0.
    if (clock.time_control.kind == TimeControlKind::Unlimited) return kUnlimitedClock;
    return non_negative(clock.remaining_ms);
}

GameOutcome win_for(Color c) { return c == Color::White ? GameOutcome::WhiteWins : GameOutcome::BlackWins; }

GameResult ended(GameOutcome outcome, Termination reason, std::optional<std::string> detail = std::nullopt) {
    return GameResult{outcome, reason, std::nullopt, std::move(detail)};
}

std::optional<GameResult> rules_result(const Game& game) {
    switch (game.status()) {
        case GameStatus::Ongoing: return std::nullopt;
        // The side to move is the one that is mated, so its opponent wins.
        case GameStatus::Checkmate: return ended(win_for(opposite(game.side_to_move())), Termination::Checkmate);
        case GameStatus::Stalemate: return ended(GameOutcome::Draw, Termination::Stalemate);
        case GameStatus::InsufficientMaterial: return ended(GameOutcome::Draw, Termination::InsufficientMaterial);
        case GameStatus::ThreefoldRepetition: return ended(GameOutcome::Draw, Termination::Repetition);
        case GameStatus::FiftyMoveRule: return ended(GameOutcome::Draw, Termination::FiftyMoveRule);
        case GameStatus::FivefoldRepetition: return ended(GameOutcome::Draw, Termination::FivefoldRepetition);
        case GameStatus::SeventyFiveMoveRule: return ended(GameOutcome::Draw, Termination::SeventyFiveMoveRule);
    }
    return std::nullopt;
}

// The limits are what the engine is told, the budget is how long the driver waits for it. Overhead
// shortens the first and timemargin lengthens the second, so an engine that keeps to its limits
// has slack on both sides.
struct SearchInputs {
    SearchLimits limits;
    SearchBudget budget;
};

// The limits and the driver's patience for the mover's search.
SearchInputs search_inputs(Color mover, const std::array<const ResolvedEngine*, 2>& engines,
                           const std::array<Clock, 2>& clocks) {
    const ResolvedEngine& engine = *engines[index(mover)];
    const Clock& clock = clocks[index(mover)];
    SearchInputs in;
    // Node and depth limits are passed on under every time control, next to whatever time limits
    // the switch adds.
    in.limits.nodes = engine.nodes;
    in.limits.depth = engine.depth;
    in.limits.stage = clock.session_index;
    in.budget.grace_ms = engine.stall_timeout;

    switch (clock.time_control.kind) {
        // With a stall_timeout of 30,000 ms, a node or depth search gets a budget of 300,000 ms
        // and an open-ended one 30,000 ms.
        case TimeControlKind::Unlimited:
            // Still bounded, so a looping engine cannot hold the game for ever:
            // "go infinite" only ends with "stop", which the driver sends once
            // the budget and the grace have passed; a node or depth search
            // ends by itself long before ten stall times.
            in.budget.budget_ms = engine.nodes || engine.depth ? saturating_mul(engine.stall_timeout, 10)
                                                               : engine.stall_timeout;
            break;
        case TimeControlKind::PerMove:
            // With 1,000 ms a move, an overhead of 50 and a margin of 20, the engine is told 950
            // ms and the driver allows 1,020. An overhead larger than the move time gives 0.
            in.limits.movetime = saturating_sub(clock.time_control.move_ms, engine.overhead);
            in.budget.budget_ms = saturating_add(clock.time_control.move_ms, engine.timemargin);
            break;
        case TimeControlKind::Increment:
        case TimeControlKind::Delay:
        case TimeControlKind::Bronstein: {
            // The mover is told both clocks, but only its own is cut by its overhead. A side
            // without a time limit leaves its fields unset, so the engine is not shown a made-up
            // time.
            for (Color side : {Color::White, Color::Black}) {
                const Clock& c = clocks[index(side)];
                if (c.time_control.kind == TimeControlKind::Unlimited) continue;
                std::uint64_t time = non_negative(c.remaining_ms);
                if (side == mover) time = saturating_sub(time, engine.overhead);
                const TimeControlSession* session = c.time_control.has_sessions() ? c.current_session() : nullptr;
                const std::uint64_t inc = session ? session->increment_ms : 0;
                if (side == Color::White) {
                    in.limits.wtime = time;
                    in.limits.winc = inc;
                } else {
                    in.limits.btime = time;
                    in.limits.binc = inc;
                }
            }
            if (const TimeControlSession* session = clock.current_session(); session && session->moves) {
                // In a session of 40 moves with 12 already made, 28 are left. The comparison keeps
                // the unsigned subtraction from wrapping.
                in.limits.movestogo = *session->moves > clock.moves_in_session ? *session->moves - clock.moves_in_session
                                                                                : 0;
            }
            // Built from the full remaining time, not the reduced one sent to the engine: with
            // 5,000 ms left, an overhead of 100 and a margin of 50, the engine sees 4,900 and the
            // budget is 5,050.
            in.budget.budget_ms = saturating_add(non_negative(clock.remaining_ms), engine.timemargin);
            break;
        }
    }
    return in;
}

std::string_view failure_kind(SearchFailureKind kind) {
    switch (kind) {
        case SearchFailureKind::Crash: return "crash";
        case SearchFailureKind::Stall: return "stall";
        case SearchFailureKind::Protocol: return "protocol";
        // half_move deals with a resignation before it asks for a kind or a reason, so this branch
        // is there to complete the switch.
        case SearchFailureKind::Resigned: break;
    }
    return "resign";
}

Termination failure_reason(SearchFailureKind kind) {
    switch (kind) {
        case SearchFailureKind::Crash: return Termination::EngineCrash;
        case SearchFailureKind::Stall: return Termination::EngineStall;
        case SearchFailureKind::Protocol: return Termination::ProtocolViolation;
        case SearchFailureKind::Resigned: break;
    }
    return Termination::Resignation;
}

// Holds the state of a single game; index 0 is White and 1 is Black in each array. It keeps
// references and pointers to the caller's objects, which must outlive run(). Call run() once,
// since finish moves the recorded moves out. The book's random choices are seeded from the game
// number, so the same number starts from the same seed.
class GameLoop {
public:
    GameLoop(const GameSetup& setup, Game& game, const GamePlayer& white, const GamePlayer& black,
             const std::optional<TablebaseHandle>& tablebase, RunControl* control, GameEventSink& events)
        : setup_(setup),
          game_(game),
          players_{&white, &black},
          engines_{&white.engine, &black.engine},
          tablebase_(tablebase),
          control_(control),
          events_(events),
          rng_(book_seed(setup.game)) {}

    Result<PlayedGame> run() {
        // A driver that fails here ends the call before "GameStarted" is published, so the game
        // leaves no half-told story among the events.
        for (const GamePlayer* p : players_) {
            if (auto started = p->driver.new_game(game_.chess960()); !started) return fail(started.error());
        }
        const Clock::Pair pair = Clock::new_pair(engines_[0]->tc, engines_[1]->tc);
        // The clocks must be in place before the replay, which puts their values on the opening's
        // moves.
        clocks_ = {pair.white, pair.black};
        events_.publish(Event::GameStarted{setup_.game, setup_.round, setup_.pair, engines_[0]->name, engines_[1]->name,
                                           setup_.opening, game_.start_fen(), game_.chess960()});
        replay_opening();
        // game_ already holds the opening, so this copy gives the engines those moves too; later
        // ones are added by note_played.
        position_.moves = game_.moves();
        position_.start_fen = game_.start_fen();
        position_.chess960 = game_.chess960();

        GameResult result;
        for (;;) {
            if (auto end = half_move()) {
                result = std::move(*end);
                break;
            }
        }
        return finish(std::move(result));
    }

private:
    // The opening's moves as played moves of the record, without touching the clocks.
    void replay_opening() {
        // game_ already stands after the opening. A second game is played forward from the same
        // start to get the side, the SAN and the FEN belonging to each move.
        Result<Game> scratch = game_.start_fen() ? Game::from_fen(*game_.start_fen(), game_.chess960())
                                                 : Result<Game>(Game::startpos());
        if (!scratch) return;
        for (const std::string& text : game_.moves()) {
            const auto move = scratch->parse_uci_move(text);
            if (!move) return;
            // Read before the move is played, because playing it passes the turn.
            const Color side = scratch->side_to_move();
            std::string san = scratch->play(*move);
            record_move(MoveRecord{side, 0, text, std::move(san), 0, clock_value(clocks_[index(side)]), std::nullopt,
                                   true},
                        scratch->fen());
        }
    }

    void record_move(MoveRecord move, const std::string& fen) {
        // Callers pass 0 and the number is set here, counting from 1 with opening and book moves
        // included: after 8 opening moves the next one is ply 9.
        move.ply = static_cast<std::uint32_t>(moves_.size() + 1);
        events_.publish(Event::MovePlayed{setup_.game, move.ply, move.side, move.uci, move.san, move.ms_used,
                                          move.clock_ms, move.eval, move.book, fen});
        moves_.push_back(std::move(move));
    }

    // The move just played on `game_` joins the engines' view of the game.
    void note_played() { position_.moves.push_back(game_.moves().back()); }

    std::optional<GameResult> intervention() {
        if (!control_) return std::nullopt;
        const auto pending = control_->peek_intervention(setup_.game);
        if (!pending) return std::nullopt;
        if (const auto* v = std::get_if<Void>(&*pending)) {
            // Left pending: the driver discards it when it sees the voided record.
            return ended(GameOutcome::Unterminated, Termination::Voided, v->reason);
        }
        const auto& o = std::get<Override>(*pending);
        // Taken out of the queue here, unlike a void, because nothing later needs to find it.
        control_->take_intervention(setup_.game);
        return ended(o.outcome, Termination::OperatorDecision, o.reason);
    }

    // One book move when the mover's book has one; false to search instead.
    bool book_move(Color mover) {
        const PolyglotBook* book = players_[index(mover)]->book;
        // Counts full moves from the start of the game, the opening included: with a book_depth of
        // 8 the book is asked while fewer than 16 half moves have been played.
        if (!book || game_.moves().size() / 2 >= engines_[index(mover)]->book_depth) return false;
        const auto text = book->probe(game_, rng_);
        if (!text) return false;
        const auto move = game_.parse_uci_move(*text);
        if (!move) return false;
        std::string san = game_.play(*move);
        note_played();
        // A book move is recorded with 0 ms and the clock as it stood, since no search was
        // charged.
        record_move(MoveRecord{mover, 0, *text, std::move(san), 0, clock_value(clocks_[index(mover)]), std::nullopt,
                               true},
                    game_.fen());
        return true;
    }

    // Returns the result that ends the game, or nothing when play goes on. The operator's decision
    // comes first and so outranks the rules, the tablebase and the move limit. An end on the board
    // brought about by a move is found at the start of the next call.
    std::optional<GameResult> half_move() {
        if (auto r = intervention()) return r;
        if (auto r = rules_result(game_)) return r;
        if (tablebase_) {
            if (auto r = tablebase_probe(*tablebase_, game_)) return r;
        }
        // With a limit of 100 the draw comes when the move number reaches 101, after Black has
        // answered move 100.
        if (setup_.maxmoves && game_.fullmove_number() > *setup_.maxmoves) {
            return ended(GameOutcome::Draw, Termination::MaxMoves);
        }
        const Color mover = game_.side_to_move();
        if (book_move(mover)) return std::nullopt;

        const GamePlayer& player = *players_[index(mover)];
        const SearchInputs in = search_inputs(mover, engines_, clocks_);
        SearchResult searched = player.driver.search(position_, in.limits, in.budget);
        if (!searched) {
            const SearchFailure& f = searched.error();
            // Resigning is a regular way to lose, so it publishes no "EngineError" and does not go
            // through fault_result.
            if (f.kind == SearchFailureKind::Resigned) {
                return GameResult{win_for(opposite(mover)), Termination::Resignation, mover, std::nullopt};
            }
            events_.publish(Event::EngineError{setup_.game, player.engine.name, std::string(failure_kind(f.kind)),
                                               f.message});
            return fault_result(mover, failure_reason(f.kind), game_.position(), f.message);
        }
        const SearchReply& reply = *searched;

        Clock& clock = clocks_[index(mover)];
        const ChargeOutcome charge = clock.charge(reply.elapsed_ms, player.engine.timemargin);
        // Time is settled before the move is looked at: a move that came too late is neither
        // played nor recorded, and the opponent's clock gets no credit for it.
        if (charge.flag_fell) return flag_fall_result(mover, game_.position());
        clocks_[index(opposite(mover))].credit_hourglass(charge.charged_ms);

        auto san = game_.play_text(reply.best_move);
        if (!san) {
            std::string detail = reply.best_move == "0000"
                                     ? std::string("engine returned the null move (0000): it declined to search")
                                     : san.error().message();
            if (reply.info_string) detail += fmt::format(" \u2014 engine said: {}", *reply.info_string);
            // Published before the detail is moved into the result below.
            events_.publish(Event::EngineError{setup_.game, player.engine.name, "illegal-move", detail});
            return fault_result(mover, Termination::IllegalMove, game_.position(), std::move(detail));
        }
        // Must follow play_text, since it copies the last move of game_. The record also takes
        // that text instead of the engine's own reply, so both lists agree.
        note_played();
        record_move(MoveRecord{mover, 0, game_.moves().back(), std::move(*san), charge.charged_ms, clock_value(clock),
                               reply.eval, false},
                    game_.fen());

        // adjudication_ carries over from move to move, and only searched moves reach it; book
        // moves return earlier. The move number is read after the move, so after Black's move 30
        // it is already 31.
        return adjudicate_after_move(adjudication_, mover, reply.draw_offered, reply.eval, game_.fullmove_number(),
                                     setup_.draw, setup_.resign);
    }

    Result<PlayedGame> finish(GameResult result) {
        // Both drivers are told whatever the result was, a crash or a void included.
        for (const GamePlayer* p : players_) p->driver.game_over();
        PlayedGame played;
        GameRecord& record = played.record;
        record.white_time_control = engines_[0]->tc;
        record.black_time_control = engines_[1]->tc;
        record.white = engines_[0]->name;
        record.black = engines_[1]->name;
        record.moves = std::move(moves_);
        record.final_fen = game_.fen();
        record.setup = setup_;
        record.result = std::move(result);
        record.start_fen = game_.start_fen();
        record.chess960 = game_.chess960();
        // A voided game publishes no "GameEnded", so end_logged keeps its default. For other
        // results it carries what the sink answered.
        if (record.result.reason != Termination::Voided) {
            played.end_logged =
                events_.publish(Event::GameEnded{setup_.game, setup_.round, setup_.pair, record.white, record.black,
                                                 record.result, static_cast<std::uint32_t>(record.moves.size()),
                                                 record.final_fen});
        }
        return played;
    }

    const GameSetup& setup_;
    Game& game_;
    std::array<const GamePlayer*, 2> players_;
    std::array<const ResolvedEngine*, 2> engines_;
    const std::optional<TablebaseHandle>& tablebase_;
    RunControl* control_;
    GameEventSink& events_;
    SeededRng rng_;
    std::array<Clock, 2> clocks_;
    AdjudicationState adjudication_;
    SearchPosition position_;
    std::vector<MoveRecord> moves_;
};

}  // namespace

Result<PlayedGame> play_game(const GameSetup& setup, Game& game, const GamePlayer& white, const GamePlayer& black,
                             const std::optional<TablebaseHandle>& tablebase, RunControl* control,
                             GameEventSink& events) {
    return GameLoop(setup, game, white, black, tablebase, control, events).run();
}

}  // namespace vantorelle

// Whole games against engine processes: the fake engine for every ending it
// can be told to reach, and the Debian engines under each kind of clock.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "chess/game.hpp"
#include "engine/cecp.hpp"
#include "engine/uci.hpp"
#include "pgn/pgn_support.hpp"
#include "pgn/pgn_writer.hpp"
#include "events/bus.hpp"
#include "util/channel.hpp"
#include "game_loop_support.hpp"
#include "runner/game_loop.hpp"

namespace vantorelle {
namespace {

using game_loop_test::describe;
using game_loop_test::move_record;

// Both paths are macros the build must define as string literals, since the first is joined to a
// literal at compile time. kGames is used without a trailing slash, which debian() supplies.
const std::string kFakeEngine = VT_TOOLS_BIN_DIR "/fake-engine/fake-engine";
const std::string kGames = VT_GAMES_DIR;

// The protocol goes in twice and has to agree: as a flag for the process and as `proto`, from
// which driver_for() picks the driver.
ResolvedEngine fake(std::string name, Proto proto, std::vector<std::string> args = {}) {
    ResolvedEngine e;
    e.name = std::move(name);
    e.cmd = kFakeEngine;
    // The flag goes in front of the caller's arguments, so {"--move-ms", "5"} for a CECP engine
    // becomes --protocol cecp --move-ms 5.
    args.insert(args.begin(), {"--protocol", proto == Proto::Cecp ? "cecp" : "uci"});
    e.args = std::move(args);
    e.proto = proto;
    // The fake engine answers "go infinite" only on "stop": a clock lets it answer at once.
    e.tc = TimeControl::increment({{std::nullopt, 60000, 0}});
    e.stall_timeout = 2000;
    return e;
}

// Only constructs the driver; the caller still has to start() it and later quit() it. Every
// protocol other than CECP gets the UCI driver, including a ResolvedEngine whose `proto` was left
// at its default.
std::unique_ptr<EngineDriver> driver_for(const ResolvedEngine& e) {
    if (e.proto == Proto::Cecp) return std::make_unique<CecpEngine>(e);
    return std::make_unique<UciEngine>(e);
}

struct Outcome {
    // Begins as a failure, so that when play() returns early because an engine did not start,
    // expect_events_match_record() reports "not played" instead of reading an empty record.
    Result<PlayedGame> played = fail(CoreError::config("not played"));
    std::vector<Event> events;
    std::vector<std::string> lines;
};

struct Table;
// Table may still be incomplete here because this only declares the function. The default
// arguments live on this declaration and may not be repeated on the definition below.
Table table(ResolvedEngine white, ResolvedEngine black, GameSetup setup, std::optional<std::string> fen = {},
            std::vector<std::string> opening = {}, std::optional<TablebaseHandle> tablebase = {});

// The setup of one game as play() takes it. The books are borrowed pointers, so whoever sets them
// must keep the book alive until play() has returned.
struct Table {
    ResolvedEngine white;
    ResolvedEngine black;
    GameSetup setup;
    // Empty means the standard starting position.
    std::optional<std::string> fen;
    std::vector<std::string> opening;
    // Read only together with `fen`: without one, play() uses Game::startpos() and this flag has
    // no effect.
    bool chess960 = false;
    std::optional<TablebaseHandle> tablebase;
    const PolyglotBook* white_book = nullptr;
    const PolyglotBook* black_book = nullptr;
};

Table table(ResolvedEngine white, ResolvedEngine black, GameSetup setup, std::optional<std::string> fen,
            std::vector<std::string> opening, std::optional<TablebaseHandle> tablebase) {
    // chess960 and the two books keep their defaults here; a test that wants them sets them on the
    // returned value.
    Table t;
    t.white = std::move(white);
    t.black = std::move(black);
    t.setup = std::move(setup);
    t.fen = std::move(fen);
    t.opening = std::move(opening);
    t.tablebase = std::move(tablebase);
    return t;
}

// Records every event and also hands it to a watching thread.
class ChannelSink final : public GameEventSink {
public:
    bool publish(Event event) override {
        // Watchers get copies before the recorder takes the event by move. The other order would
        // send them a moved-from event.
        for (auto& tx : watchers_) tx.send(event);
        // The recorder's answer is the one the game loop sees, so watchers have no influence on
        // whether an event counts as confirmed.
        return recorder.publish(std::move(event));
    }
    // Earlier events are not replayed to a new watcher, and the list has no lock, so subscribing
    // must be finished before the game starts publishing.
    Receiver<Event> subscribe() {
        auto [tx, rx] = make_channel<Event>();
        watchers_.push_back(std::move(tx));
        // A structured binding is not moved implicitly on return, so the move has to be spelled
        // out to avoid a copy.
        return std::move(rx);
    }
    // Dropping the senders is what ends the channel for a watcher still waiting in recv(). play()
    // depends on this before it joins the thread.
    void close() { watchers_.clear(); }

    game_loop_test::Recorder recorder;

private:
    std::vector<Sender<Event>> watchers_;
};

// Starts both engines, plays one game on a bus and collects what it published.
// `during` runs on another thread while the game is played.
Outcome play(const Table& t, RunControl* control = nullptr,
             const std::function<void(Receiver<Event>&)>& during = {}) {
    Outcome out;
    auto white = driver_for(t.white);
    auto black = driver_for(t.black);
    for (auto* d : {white.get(), black.get()}) {
        // A failed start is recorded as a test failure and the untouched Outcome goes back, so
        // callers still have to check `played`.
        if (auto s = d->start(); !s) {
            ADD_FAILURE() << s.error().message();
            return out;
        }
    }
    Game game = t.fen ? *Game::from_fen(*t.fen, t.chess960) : Game::startpos();
    // The opening is played before the loop sees the game, which is how a case can begin in a
    // finished position: after f2f3 e7e5 g2g4 d8h4 White is already mated. A rejected move fails
    // the test but does not stop it.
    for (const auto& m : t.opening) EXPECT_TRUE(game.play_text(m).has_value()) << m;

    ChannelSink sink;
    std::thread watcher;
    if (during) {
        auto watch = sink.subscribe();
        // `during` is captured by reference, so the thread must be joined before play() returns.
        // The receiver is the thread's own copy, and the lambda is mutable because `during` takes
        // it by non-const reference.
        watcher = std::thread([&during, watch]() mutable { during(watch); });
    }
    out.played = play_game(t.setup, game, GamePlayer{t.white, *white, t.white_book},
                           GamePlayer{t.black, *black, t.black_book}, t.tablebase, control, sink);
    // Close first, then join: a watcher that reads until the channel ends would otherwise never
    // return, and the join would hang.
    sink.close();
    if (watcher.joinable()) watcher.join();
    out.events = std::move(sink.recorder.all);
    out.lines = std::move(sink.recorder.lines);
    white->quit();
    black->quit();
    return out;
}

// The events of a finished game against its record: started first, the
// moves equal to the record's, ended last unless voided.
void expect_events_match_record(const Outcome& o) {
    // A fatal assertion leaves only this function, not the test that called it. Callers therefore
    // wrap the call in ASSERT_NO_FATAL_FAILURE before they dereference `played`.
    ASSERT_TRUE(o.played.has_value()) << o.played.error().message();
    const GameRecord& r = o.played->record;
    ASSERT_FALSE(o.events.empty());
    EXPECT_EQ(o.events.front().kind(), EventKind::GameStarted);
    std::vector<MoveRecord> moves;
    for (const auto& e : o.events) {
        if (const auto* m = e.get_if<Event::MovePlayed>()) moves.push_back(move_record(*m));
    }
    EXPECT_EQ(moves, r.moves);
    if (r.result.reason == Termination::Voided) {
        EXPECT_NE(o.events.back().kind(), EventKind::GameEnded);
    } else {
        // Fatal, because the next line dereferences the GameEnded payload without a further check.
        ASSERT_EQ(o.events.back().kind(), EventKind::GameEnded);
        const auto& end = *o.events.back().get_if<Event::GameEnded>();
        EXPECT_EQ(end.result, r.result);
        EXPECT_EQ(end.plies, r.moves.size());
        EXPECT_EQ(end.final_fen, r.final_fen);
    }
    // The record replays legally from its start.
    Game g = r.start_fen ? *Game::from_fen(*r.start_fen, r.chess960) : Game::startpos();
    for (const auto& m : r.moves) ASSERT_TRUE(g.play_text(m.uci).has_value()) << m.uci;
    // Comparing the whole FEN covers the side to move, castling rights and move counters as well
    // as the pieces.
    EXPECT_EQ(g.fen(), r.final_fen);
}

TEST(GameLoopFakeEngineTest, EveryEndingWithItsEventsAndRecord) {
    // The optional fields do not all mean the same when empty: an empty `detail` is not checked,
    // an empty `at_fault` demands that nobody is blamed, and an empty `error_kind` demands that
    // the game published no EngineError at all.
    struct Case {
        std::string name;
        Table table;
        GameOutcome outcome;
        Termination reason;
        std::optional<Color> at_fault;
        std::optional<std::string> error_kind;  // the "engine_error" just before the end
        std::optional<std::string> detail;
    };
    const ResolvedEngine uci = fake("Uci", Proto::Uci);
    const ResolvedEngine cecp = fake("Cecp", Proto::Cecp);
    // Takes the engine by value, so the shared `uci` and `cecp` bases stay unchanged from case to
    // case.
    auto with = [](ResolvedEngine e, std::vector<std::string> extra) {
        e.args.insert(e.args.end(), extra.begin(), extra.end());
        return e;
    };
    auto timed = [](ResolvedEngine e, std::uint64_t per_move_ms) {
        e.tc = TimeControl::per_move(per_move_ms);
        return e;
    };
    // The 100 ms timeout set below makes a silent engine count as stalled. The time forfeit cases
    // use the same 50 ms clock but answer after 150 ms under the 2000 ms timeout from fake(), so
    // they are late rather than stalled.
    ResolvedEngine hanging = timed(with(uci, {"--hang-at", "2"}), 50);
    hanging.stall_timeout = 100;
    GameSetup limit2;
    // Checked again below as the game number carried by the EngineError event.
    limit2.game = 5;
    // Counted in full moves, so the limit is reached after four plies.
    limit2.maxmoves = 2;
    GameSetup draw_rule = limit2;
    // A limit of 40 leaves room for the rule under test to decide the game before the move limit
    // does.
    draw_rule.maxmoves = 40;
    draw_rule.draw = DrawAdjudication{0, 2, 10};
    GameSetup resign_rule = limit2;
    resign_rule.maxmoves = 40;
    resign_rule.resign = ResignAdjudication{2, 600, false};
    GameSetup open_game = limit2;
    open_game.maxmoves = 40;
    auto tb = tablebase_init({std::string(VT_SHARED_TESTDATA) + "/syzygy"}, std::nullopt);
    // Fatal, because the tablebase case below dereferences the handle while the list is being
    // built.
    ASSERT_TRUE(tb.has_value());

    // A shell loop that speaks just enough UCI to get through the handshake and then answers any
    // "go" line with a bestmove that names no move. Lines it does not know are ignored without a
    // reply. `proto` and `tc` stay at their ResolvedEngine defaults.
    ResolvedEngine protocol_breaker;
    protocol_breaker.name = "Breaker";
    protocol_breaker.cmd = "/bin/sh";
    protocol_breaker.args = {"-c",
                             "while read l; do case \"$l\" in uci) echo uciok;; isready) echo readyok;; "
                             "go*) echo bestmove;; quit) exit 0;; esac; done"};
    protocol_breaker.stall_timeout = 2000;
    ResolvedEngine looping = with(uci, {"--stall-at", "1", "--info-every", "5"});
    looping.stall_timeout = 40;
    // Replaces the finite clock that fake() gives, so that this engine really is sent an infinite
    // search.
    looping.tc = TimeControl::unlimited();

    // Several rows start where the game is already decided. In "repetition" the knights go out and
    // back twice, so the starting position stands for the third time after eight plies. In "fifty
    // moves" the FEN's half-move counter is already 100. Where White oversteps against a bare king
    // the result is a draw, because Black has nothing to mate with, yet White is still named as
    // the side at fault.
    const std::vector<Case> cases = {
        {"checkmate", table(uci, cecp, limit2, {}, {"f2f3", "e7e5", "g2g4", "d8h4"}), GameOutcome::BlackWins,
         Termination::Checkmate, {}, {}, {}},
        {"stalemate", table(uci, cecp, limit2, "7k/5Q2/6K1/8/8/8/8/8 b - - 0 1"), GameOutcome::Draw, Termination::Stalemate,
         {}, {}, {}},
        {"repetition",
         table(uci, cecp, limit2, {}, {"g1f3", "g8f6", "f3g1", "f6g8", "g1f3", "g8f6", "f3g1", "f6g8"}),
         GameOutcome::Draw, Termination::Repetition, {}, {}, {}},
        {"fifty moves", table(uci, cecp, limit2, "8/8/8/4k3/8/8/8/R3K3 w - - 100 80"), GameOutcome::Draw,
         Termination::FiftyMoveRule, {}, {}, {}},
        {"insufficient material", table(uci, cecp, limit2, "8/8/8/4k3/8/8/8/2B1K3 w - - 0 1"), GameOutcome::Draw,
         Termination::InsufficientMaterial, {}, {}, {}},
        {"move limit", table(uci, cecp, limit2), GameOutcome::Draw, Termination::MaxMoves, {}, {}, {}},
        {"tablebase", table(uci, cecp, limit2, "4k3/8/8/8/8/8/8/Q3K3 w - - 0 1", {}, *tb), GameOutcome::WhiteWins,
         Termination::TbAdjudication, {}, {}, {}},
        {"draw agreement of CECP offers", table(with(cecp, {"--offer-draw-at", "2"}), with(cecp, {"--offer-draw-at", "4"}),
                                           open_game),
         GameOutcome::Draw, Termination::DrawAgreement, {}, {}, {}},
        {"draw adjudication", table(uci, cecp, draw_rule), GameOutcome::Draw, Termination::DrawAdjudication, {}, {}, {}},
        {"resign adjudication", table(with(uci, {"--score", "-700"}), cecp, resign_rule), GameOutcome::BlackWins,
         Termination::ResignAdjudication, Color::White, {}, {}},
        {"resignation", table(uci, with(cecp, {"--resign-at", "2"}), open_game), GameOutcome::WhiteWins,
         Termination::Resignation, Color::Black, {}, {}},
        {"time forfeit", table(timed(with(uci, {"--move-ms", "150"}), 50), cecp, open_game), GameOutcome::BlackWins,
         Termination::TimeForfeit, Color::White, {}, {}},
        {"time forfeit against a bare king",
         table(timed(with(cecp, {"--move-ms", "150"}), 50), uci, open_game, "4k3/8/8/8/8/8/8/Q3K3 w - - 0 1"),
         GameOutcome::Draw, Termination::TimeForfeitDraw, Color::White, {}, {}},
        {"illegal move", table(uci, with(cecp, {"--illegal-at", "2"}), open_game), GameOutcome::WhiteWins,
         Termination::IllegalMove, Color::Black, "illegal-move", {}},
        {"null move", table(with(uci, {"--null-at", "2"}), cecp, open_game), GameOutcome::BlackWins,
         Termination::IllegalMove, Color::White, "illegal-move",
         "engine returned the null move (0000): it declined to search"},
        {"crash", table(with(uci, {"--crash-at", "2"}), cecp, open_game), GameOutcome::BlackWins, Termination::EngineCrash,
         Color::White, "crash", {}},
        {"stall", table(hanging, cecp, open_game), GameOutcome::BlackWins,
         Termination::EngineStall, Color::White, "stall", {}},
        {"protocol", table(protocol_breaker, cecp, open_game), GameOutcome::BlackWins, Termination::ProtocolViolation,
         Color::White, "protocol", "bestmove without a move"},
        // "go infinite" under an unlimited clock: stopped after budget and
        // grace, and the move it then gives is played.
        {"an engine looping under an unlimited clock", table(looping, cecp, limit2), GameOutcome::Draw,
         Termination::MaxMoves, {}, {}, {}},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = play(c.table);
        // Stops the whole test, not just this case, since the lines below read the record without
        // checking it.
        ASSERT_NO_FATAL_FAILURE(expect_events_match_record(o));
        const GameResult& r = o.played->record.result;
        EXPECT_EQ(r.outcome, c.outcome);
        EXPECT_EQ(r.reason, c.reason);
        EXPECT_EQ(r.loser_at_fault, c.at_fault);
        if (c.detail) {
            EXPECT_EQ(r.detail, c.detail);
        }
        if (c.error_kind) {
            // Guards the index below: with fewer than two events, size() - 2 would wrap around to
            // a huge unsigned value.
            ASSERT_GE(o.events.size(), 2u);
            const auto* err = o.events[o.events.size() - 2].get_if<Event::EngineError>();
            ASSERT_NE(err, nullptr);
            EXPECT_EQ(err->kind, *c.error_kind);
            EXPECT_EQ(err->game, 5u);
            // The error has to name the engine of the side that is blamed. In "illegal move" that
            // is Black, so the name must be "Cecp".
            EXPECT_EQ(err->engine, o.played->record.result.loser_at_fault == Color::White ? c.table.white.name
                                                                                           : c.table.black.name);
            EXPECT_EQ(std::optional<std::string>(err->detail), r.detail);
        } else {
            for (const auto& e : o.events) EXPECT_NE(e.kind(), EventKind::EngineError) << describe(e);
        }
        if (c.name == "an engine looping under an unlimited clock") {
            const auto& first = o.played->record.moves.at(0);
            EXPECT_GE(first.ms_used, 80u);  // budget 40 + grace 40
            // A move made without a time limit records the largest 64-bit value as its remaining
            // clock.
            EXPECT_EQ(first.clock_ms, std::numeric_limits<std::uint64_t>::max());
        }
    }
}

// Plays the same game twice, once voided and once overridden, with the intervention set by the
// watcher thread while the engines are moving. The limit of 500 moves keeps the game from ending
// by itself first.
TEST(GameLoopFakeEngineTest, InterventionsFromAnotherThread) {
    for (const bool void_it : {true, false}) {
        SCOPED_TRACE(void_it ? "void" : "override");
        GameSetup setup;
        setup.game = 11;
        setup.maxmoves = 500;
        const Table t = table(fake("A", Proto::Uci, {"--move-ms", "5"}), fake("B", Proto::Cecp, {"--move-ms", "5"}), setup);
        RunControl control;
        // Set once the second move is out; seen at the top of a later half-move.
        const Outcome o = play(t, &control, [&](Receiver<Event>& rx) {
            while (auto e = rx.recv()) {
                const auto* m = e->get_if<Event::MovePlayed>();
                if (m && m->ply == 2) {
                    // Interventions are keyed by game number, so 11 has to match setup.game.
                    if (void_it) control.set_intervention(11, Void{"replay"});
                    else control.set_intervention(11, Override{"adjudicated", GameOutcome::WhiteWins});
                    // One intervention is enough, so the thread ends here while the game may still
                    // be running. play() joins it before `control` and `void_it` go out of scope.
                    return;
                }
            }
        });
        ASSERT_NO_FATAL_FAILURE(expect_events_match_record(o));
        const GameRecord& r = o.played->record;
        EXPECT_GE(r.moves.size(), 2u);
        // Well short of the limit, with room for an observer thread that a
        // loaded machine wakes late while the engines go on at 5 ms a move.
        EXPECT_LT(r.moves.size(), 200u);
        if (void_it) {
            EXPECT_EQ(r.result, (GameResult{GameOutcome::Unterminated, Termination::Voided, std::nullopt,
                                            std::string("replay")}));
            // After the game a void is still registered under its number, whereas an override has
            // been consumed. Code that looks at pending interventions can tell the two apart by
            // this.
            EXPECT_TRUE(control.peek_intervention(11).has_value());
        } else {
            EXPECT_EQ(r.result, (GameResult{GameOutcome::WhiteWins, Termination::OperatorDecision, std::nullopt,
                                            std::string("adjudicated")}));
            EXPECT_FALSE(control.peek_intervention(11).has_value());
        }
    }
}

// `program` is a bare file name looked up in the games directory. No arguments, book depth or time
// margin are set; callers add those where needed.
ResolvedEngine debian(std::string name, std::string program, Proto proto, TimeControl tc) {
    ResolvedEngine e;
    e.name = std::move(name);
    e.cmd = kGames + "/" + program;
    e.proto = proto;
    e.tc = std::move(tc);
    e.stall_timeout = 5000;
    return e;
}

// Every sync fails: nothing durable is ever confirmed.
class UnsyncableSink final : public EventSink {
public:
    Result<void> write_line(std::uint64_t, std::string_view) override { return {}; }
    Result<void> flush() override { return {}; }
    // Only this step fails. Writing and flushing succeed, so the test separates an event that was
    // handed over from one that was confirmed.
    Result<void> sync() override { return fail(CoreError::io_message("device gone")); }
};

// Does not go through play(), because its recorder confirms events by itself; here the
// confirmation has to come from a real EventBus and its store.
TEST(GameLoopOnTheBusTest, TheEndIsReportedLoggedOnlyWhenTheLogConfirmedIt) {
    for (const bool failing : {false, true}) {
        SCOPED_TRACE(failing ? "failing log" : "working log");
        GameSetup setup;
        setup.game = 9;
        setup.maxmoves = 2;
        const ResolvedEngine w = fake("A", Proto::Uci);
        const ResolvedEngine b = fake("B", Proto::Cecp);
        UciEngine white(w);
        CecpEngine black(b);
        ASSERT_TRUE(white.start().has_value());
        ASSERT_TRUE(black.start().has_value());

        pgn_test::ScratchDir dir;
        RunControl control;
        auto bus = EventBus::create();
        // Subscribed before the game starts so that the count below includes its first event.
        auto seen = bus->subscribe();
        std::vector<std::string> errors;
        // Both branches attach to the same directory and control. The failing one also collects
        // its error lines, which are read only after the store has been joined.
        auto store = failing ? bus->attach_sink(std::make_unique<UnsyncableSink>(), dir.path() / "events.jsonl",
                                                control, [&](std::string_view l) { errors.emplace_back(l); })
                             : bus->attach_store(dir.path(), control);
        ASSERT_TRUE(store.has_value()) << store.error().message();
        Game g = Game::startpos();
        const auto played =
            play_game(setup, g, GamePlayer{w, white}, GamePlayer{b, black}, std::nullopt, &control, *bus);
        // The order matters: closing ends the stream, joining waits for the store to finish, and
        // only then are the log, the errors and the stop cause read. The subscriber's loop below
        // also ends because the bus is closed.
        bus->close();
        store->join();
        white.quit();
        black.quit();
        ASSERT_TRUE(played.has_value());
        // Two full moves make four plies.
        EXPECT_EQ(played->record.moves.size(), 4u);
        EXPECT_EQ(played->end_logged, !failing);

        std::vector<EventKind> delivered;
        while (auto e = seen.recv()) delivered.push_back((*e)->event.kind());
        // One start, four moves and one end make six events; with the failing log the end is
        // missing, which leaves five.
        EXPECT_EQ(delivered.size(), failing ? 5u : 6u);  // an unconfirmed end is not delivered
        if (failing) {
            // A log that cannot confirm also stops the run through `control`, and the failure is
            // reported once.
            EXPECT_EQ(control.stop_cause(), std::optional<std::string>("persistence-failure"));
            EXPECT_EQ(errors.size(), 1u);
        } else {
            const std::string log = pgn_test::read_file(dir.path() / "events.jsonl");
            // One line per event, each closed by a newline, so the count matches the six delivered
            // events.
            EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 6);
            EXPECT_NE(log.find("\"type\":\"game_ended\""), std::string::npos);
        }
    }
}

// A fixed time per move leaves no reserve for the pipe and the scheduler.
ResolvedEngine with_margin(ResolvedEngine e) {
    e.timemargin = 200;
    return e;
}

// One row of the suite. `name` also becomes part of the test's name.
struct RealGame {
    std::string name;
    ResolvedEngine white;
    ResolvedEngine black;
    // When set, the game is played as Chess960 from this position, and the PGN read-back at the
    // end of the test is skipped.
    std::optional<std::string> chess960_fen;
    bool with_book = false;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name; without it a
// failure would show the raw bytes of the struct.
void PrintTo(const RealGame& g, std::ostream* os) { *os << g.name; }

class GameLoopRealEngineTest : public ::testing::TestWithParam<RealGame> {};

// Short games, bounded by the move limit, under every kind of clock.
TEST_P(GameLoopRealEngineTest, PlaysALegalGameWhoseRecordReadsBack) {
    const RealGame& c = GetParam();
    Table t = table(c.white, c.black, GameSetup{});
    t.setup.game = 3;
    t.setup.round = 1;
    t.setup.maxmoves = 20;
    if (c.chess960_fen) {
        t.fen = c.chess960_fen;
        t.chess960 = true;
    }
    // Declared outside the block because the Table keeps pointers into it until play() returns.
    std::optional<PolyglotBook> book;
    if (c.with_book) {
        auto opened = PolyglotBook::open("/usr/share/games/gnuchess/book.bin");
        ASSERT_TRUE(opened.has_value()) << opened.error().message();
        book = std::move(*opened);
        // The address is taken only after the book has been moved into the optional, so it points
        // at the final object.
        t.white_book = t.black_book = &*book;
        t.white.book_depth = t.black.book_depth = 4;
    }
    const Outcome o = play(t);
    ASSERT_NO_FATAL_FAILURE(expect_events_match_record(o));
    const GameRecord& r = o.played->record;
    EXPECT_FALSE(r.moves.empty());
    for (const auto& e : o.events) EXPECT_NE(e.kind(), EventKind::EngineError) << describe(e);
    // Real engines may lose by resigning or on time. Any other reason that blames a side, such as
    // an illegal move or a crash, fails the test.
    EXPECT_FALSE(r.result.loser_at_fault && r.result.reason != Termination::Resignation &&
                 r.result.reason != Termination::TimeForfeit)
        << to_word(r.result.reason) << ": " << r.result.detail.value_or("");
    if (c.with_book) {
        EXPECT_TRUE(r.moves.at(0).book);
        // Four book moves for each side make eight plies, so index 7 is the last one the book can
        // supply. It may be a non-book move only if the game ended by something other than the
        // move limit.
        EXPECT_TRUE(r.moves.at(7).book || r.result.reason != Termination::MaxMoves);
    }
    if (c.chess960_fen) return;

    pgn_test::ScratchDir dir;
    const auto pgn = dir.path() / "games.pgn";
    ASSERT_TRUE(append_pgn_game(pgn, PgnContext{}, r).has_value());
    // An independent program parses the written game, so a mistake shared by our own writer and
    // reader could not hide here.
    const auto read = pgn_test::run_pgn_extract(pgn, dir.path());
    ASSERT_TRUE(read.ran);
    EXPECT_EQ(read.errors, "");
    ASSERT_EQ(read.moves.size(), 1u);
    // Compared as UCI text, which shows that the written moves lead back to exactly the moves that
    // were played.
    EXPECT_EQ(read.moves[0], pgn_test::uci_moves_of(r));
}

// The lambda at the end turns each row's name into the test name, so names must be unique and use
// only letters, digits and underscores. Rows that omit the last field play without a book.
INSTANTIATE_TEST_SUITE_P(
    Games, GameLoopRealEngineTest,
    ::testing::Values(
        RealGame{"stockfish_fairymax_increment_book",
                 debian("Stockfish", "stockfish", Proto::Uci, TimeControl::increment({{std::nullopt, 2000, 20}})),
                 debian("Fairy-Max", "fairymax", Proto::Cecp, TimeControl::increment({{std::nullopt, 2000, 20}})),
                 std::nullopt, true},
        RealGame{"toga2_phalanx_delay",
                 debian("Toga", "toga2", Proto::Uci, TimeControl::delay({{std::nullopt, 2000, 0}}, 30)),
                 debian("Phalanx", "phalanx", Proto::Cecp, TimeControl::delay({{std::nullopt, 2000, 0}}, 30)),
                 std::nullopt},
        RealGame{"stockfish_stockfish_chess960_bronstein",
                 debian("Stockfish A", "stockfish", Proto::Uci, TimeControl::bronstein({{std::nullopt, 2000, 0}}, 30)),
                 debian("Stockfish B", "stockfish", Proto::Uci, TimeControl::bronstein({{std::nullopt, 2000, 0}}, 30)),
                 "bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 2 9"},
        RealGame{"fairymax_stockfish_sessions_hourglass",
                 debian("Fairy-Max", "fairymax", Proto::Cecp, TimeControl::increment({{10, 200, 0}}, true)),
                 debian("Stockfish", "stockfish", Proto::Uci, TimeControl::increment({{10, 200, 0}}, true)),
                 std::nullopt},
        RealGame{"toga2_stockfish_per_move", with_margin(debian("Toga", "toga2", Proto::Uci, TimeControl::per_move(40))),
                 with_margin(debian("Stockfish", "stockfish", Proto::Uci, TimeControl::per_move(40))),
                 std::nullopt}),
    [](const ::testing::TestParamInfo<RealGame>& info) { return info.param.name; });

}  // namespace
}  // namespace vantorelle

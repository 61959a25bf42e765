// Game workers with the fake engine: engines started, reused, replaced and
// quit; forfeits, time odds, transcripts and the reports of every job.

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/process_support.hpp"
#include "worker_support.hpp"

namespace vantorelle {
namespace {

using namespace worker_test;
using test_support::children_with_arg;
using test_support::live_children;
using testing_support::eventually;
using testing_support::process_alive;
using testing_support::read_file;

// ------------------------------------------------------------ pure helpers

TEST(SanitizeFileName, KeepsLettersDigitsAndDashOfAnyScript) {
    // Other characters become one underscore each, so the six in "../../" give six. Bytes that are
    // not valid UTF-8 are replaced one by one: two bad bytes give two underscores. An empty name
    // stays empty.
    const struct {
        std::string in, out;
    } cases[] = {
        {"Alpha Engine 2.1", "Alpha_Engine_2_1"},
        {"../../etc/passwd", "______etc_passwd"},
        {"a_b-c", "a_b-c"},
        {"Ünïcödé-引擎٣", "Ünïcödé-引擎٣"},  // letters of other scripts, an Arabic-Indic digit
        {"tab\there\n", "tab_here_"},
        {"bad\xff\xfe", "bad__"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(sanitize_file_name(c.in), c.out) << c.in;
}

TEST(TranscriptPath, OnlyWithDebugAndAlwaysInsideTranscripts) {
    // Debug is off by default, which gives no path at all. With it on and no folder set, the path
    // starts at vantorelle-out.
    OutputConfig out;
    EXPECT_EQ(transcript_path(out, "A", 0), std::nullopt);
    out.debug = true;
    EXPECT_EQ(transcript_path(out, "Alpha Engine 2.1", 1),
              std::filesystem::path("vantorelle-out/transcripts/Alpha_Engine_2_1-worker1.log"));
    out.dir = "/runs/x";
    // Dots and slashes are replaced before the name joins the path, so the nine characters of
    // "../../../" become nine underscores and the parent stays the transcripts folder.
    const auto hostile = transcript_path(out, "../../../etc/x", 0);
    EXPECT_EQ(hostile->parent_path(), std::filesystem::path("/runs/x/transcripts"));
    EXPECT_EQ(hostile->filename(), "_________etc_x-worker0.log");
}

TEST(ScaleStages, RoundsHalvesAwayFromZeroAndNeverReachesZero) {
    // Only a time that was 0 to begin with stays 0. For 1 x 0.25 the result 0.25 rounds to 0 and
    // is then raised to 1, so a scaled clock never loses its time or increment entirely.
    const struct {
        std::uint64_t v;
        double f;
        std::uint64_t want;
    } cases[] = {
        {0, 0.25, 0},        {1, 0.25, 1},         {2, 0.25, 1},  // 0.5 rounds up
        {6, 0.25, 2},                                              // 1.5
        {10, 0.25, 3},                                             // 2.5, not 2
        {60000, 0.25, 15000}, {1000, 0.6, 600},    {5, -1.0, 1},  // below 0 counts as 0, then 1
        {UINT64_MAX, 2.0, UINT64_MAX},                             // limited to the range
    };
    for (const auto& c : cases) {
        // The same value serves as base and increment, so each row checks both. The move count 3
        // must pass through unscaled.
        const TimeControlSession s{3, c.v, c.v};
        const auto scaled = scale_stages(std::span(&s, 1), c.f);
        ASSERT_EQ(scaled.size(), 1u);
        EXPECT_EQ(scaled[0].base_ms, c.want) << c.v << " x " << c.f;
        EXPECT_EQ(scaled[0].increment_ms, c.want) << c.v << " x " << c.f;
        EXPECT_EQ(scaled[0].moves, std::optional<std::uint32_t>(3));
    }
}

TEST(ScaleTimeControl, EachKindKeepsWhatIsNotATime) {
    EXPECT_EQ(scale_time_control(TimeControl::unlimited(), 0.25), TimeControl::unlimited());
    EXPECT_EQ(scale_time_control(TimeControl::per_move(1000), 0.25), TimeControl::per_move(250));
    // Stage times shrink, 60000 x 0.6 = 36000 and 1000 x 0.6 = 600, while the move count 40, the
    // delay of 2000 and the flag stay as they are.
    const auto delayed = TimeControl::delay({{40, 60000, 0}, {std::nullopt, 30000, 1000}}, 2000, true);
    EXPECT_EQ(scale_time_control(delayed, 0.6), TimeControl::delay({{40, 36000, 0}, {std::nullopt, 18000, 600}}, 2000, true));
}

// The pair holds White's factor, then Black's. Regular games have no pair at all, whereas the
// first tie-break has one that changes nothing. In the decider White gets 0.25 of the time and
// Black 0.6.
TEST(KnockoutTimeOdds, DecidingGameFavoursBlack) {
    EXPECT_EQ(knockout_time_odds(KnockoutPhase::Regular), std::nullopt);
    EXPECT_EQ(knockout_time_odds(KnockoutPhase::Tiebreak1), std::pair(1.0, 1.0));
    EXPECT_EQ(knockout_time_odds(KnockoutPhase::Tiebreak2), std::pair(0.25, 0.25));
    EXPECT_EQ(knockout_time_odds(KnockoutPhase::Decider), std::pair(0.25, 0.6));
}

// ------------------------------------------------------------ engines

std::vector<std::string> tags(const std::vector<Event>& events) {
    // Moves are left out, so the position of the other events in the list does not depend on how
    // long a game lasted.
    std::vector<std::string> out;
    for (const auto& e : events) {
        if (e.get_if<Event::MovePlayed>()) continue;
        out.emplace_back(e.tag());
    }
    return out;
}

TEST(GameWorker, KeepsAnEngineAcrossGamesUnlessItRestartsEveryGame) {
    WorkerRun run;
    run.config.output.debug = true;
    run.engines = {fake("Keeper"), fake("Fresh")};
    run.engines[0].restart = RestartMode::Off;  // as `auto`: kept while it runs without fault
    run.engines[1].restart = RestartMode::On;
    run.start();

    std::vector<pid_t> keeper;
    for (std::uint64_t g : {1, 2}) {
        // Colours are swapped in the second game, which shows that the kept process belongs to the
        // participant and not to the side it plays.
        const auto r = run.play(job(g, g == 1 ? 0 : 1, g == 1 ? 1 : 0));
        ASSERT_NE(played(r), nullptr) << failure_text(r);
        EXPECT_TRUE(std::get<WorkerResult::Played>(r.kind).end_logged);
        // The report has just arrived, so the state seen here is the one a worker leaves before it
        // reports: Keeper still running, Fresh already gone.
        const auto now = children_with_arg("Keeper");
        ASSERT_EQ(now.size(), 1u);
        keeper.push_back(now[0]);
        EXPECT_TRUE(children_with_arg("Fresh").empty()) << "quit after its game";
    }
    EXPECT_EQ(keeper[0], keeper[1]);
    // Fresh was started anew for game 2, but a restart asked for by its mode is not announced as
    // an operator action.
    EXPECT_TRUE(of_kind<Event::OperatorAction>(run.take_events()).empty());
    // Joins the worker, which quits its engines on the way out. Without this the check below for
    // no live children would still see Keeper.
    run.finish();
    EXPECT_EQ(transcript_starts(run.transcript("Keeper", 0)), 1u);
    EXPECT_EQ(transcript_starts(run.transcript("Fresh", 0)), 2u);
    EXPECT_TRUE(live_children().empty()) << "the worker quits what it holds when it ends";
}

TEST(GameWorker, NamesItsThread) {
    WorkerRun run;
    run.engines = {fake("A")};
    run.start(4);
    for (std::size_t i = 0; i < 4; ++i) {
        // Linux limits a thread name to 16 bytes with the closing zero, so "worker-3" fits.
        char name[16] = {};
        // The thread sets its name itself after it has started, so the test has to wait for it.
        // The threads are still alive to be asked, since the job channel is open and empty.
        ASSERT_TRUE(eventually([&] {
            ::pthread_getname_np(run.threads[i].native_handle(), name, sizeof name);
            return std::string(name) == "worker-" + std::to_string(i);
        })) << name;
    }
}

TEST(GameWorker, ReplacesACrashedEngineAndSaysWhenItsRestartFails) {
    WorkerRun run;
    const auto script = run.dir.write("crasher.txt", "crash-at 1\n");
    run.engines = {fake("Crasher", {"--script", script.string()}), fake("Steady")};
    run.start();

    const auto first = run.play(job(1, 0, 1));
    ASSERT_NE(played(first), nullptr) << failure_text(first);
    // A crash is a normal result of the game, with the crashed side at fault, and not a failed
    // job.
    EXPECT_EQ(played(first)->result.reason, Termination::EngineCrash);
    EXPECT_EQ(played(first)->result.loser_at_fault, Color::White);
    const auto steady = children_with_arg("Steady");
    // Empties the queue, so that the events counted next belong to game 2 alone.
    run.take_events();

    // The crashed engine is replaced only when its next game needs it. That is why the message
    // names game 2, although the crash was in game 1.
    const auto second = run.play(job(2, 1, 0));
    ASSERT_NE(played(second), nullptr) << failure_text(second);
    auto events = run.take_events();
    const auto actions = of_kind<Event::OperatorAction>(events);
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0], (Event::OperatorAction{"automatic-restart", 2, "Crasher",
                                                 "Crasher: restart succeeded before game 2"}));
    EXPECT_EQ(tags(events)[0], "operator_action") << "announced before the game starts";
    EXPECT_EQ(children_with_arg("Steady"), steady) << "the other engine is kept";

    // The next start fails: the script no longer reads.
    run.dir.write("crasher.txt", "no-such-setting 1\n");
    // Two rounds are needed: the first failed start must not clear the restart flag, or the error
    // of game 4 would be of kind "start" instead of "restart".
    for (std::uint64_t g : {3, 4}) {
        const auto r = run.play(job(g, 0, 1));
        const auto errors = of_kind<Event::EngineError>(run.take_events());
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].game, g);
        EXPECT_EQ(errors[0].engine, "Crasher");
        EXPECT_EQ(errors[0].kind, "restart") << "the restart flag stays after a failed restart";
        // The job's report and the logged error carry the same text.
        EXPECT_EQ(failure_text(r), errors[0].detail);
        EXPECT_TRUE(errors[0].detail.starts_with("engine 'Crasher': ")) << errors[0].detail;
    }
}

TEST(GameWorker, KeepsAnEngineThatLostByAnIllegalMove) {
    WorkerRun run;
    run.engines = {fake("Illegal", {"--illegal-at", "1"}), fake("B")};
    run.start();
    const auto r = run.play(job(1, 0, 1));
    ASSERT_NE(played(r), nullptr) << failure_text(r);
    EXPECT_EQ(played(r)->result.reason, Termination::IllegalMove);
    // The process itself still works after the illegal move, so it is kept, in contrast to the
    // crash above.
    EXPECT_EQ(children_with_arg("Illegal").size(), 1u);
}

TEST(GameWorker, ReplacesAnEngineThatDiedBetweenGames) {
    WorkerRun run;
    run.engines = {fake("Victim"), fake("B")};
    run.start();
    ASSERT_NE(played(run.play(job(1, 0, 1))), nullptr);
    const auto victim = children_with_arg("Victim");
    ASSERT_EQ(victim.size(), 1u);
    ::kill(victim[0], SIGKILL);
    // Waits until the process is really gone, because a signal takes effect only after kill
    // returns and game 2 must not find it alive.
    ASSERT_TRUE(eventually([&] { return !process_alive(victim[0]); }));
    run.take_events();

    const auto r = run.play(job(2, 0, 1));
    ASSERT_NE(played(r), nullptr) << failure_text(r);
    // Game 2 runs to the move limit, so the death between games costs the engine no loss.
    EXPECT_EQ(played(r)->result.reason, Termination::MaxMoves);
    const auto actions = of_kind<Event::OperatorAction>(run.take_events());
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0].reason, "Victim: restart succeeded before game 2");
    const auto replaced = children_with_arg("Victim");
    ASSERT_EQ(replaced.size(), 1u);
    // The process number differs, so a new engine took the place of the dead one.
    EXPECT_NE(replaced[0], victim[0]);
}

TEST(GameWorker, AnEngineThatCannotStartFailsItsJobOnly) {
    WorkerRun run;
    run.config.output.debug = true;
    run.engines = {fake("Good"), fake("Missing")};
    // A path inside the fresh scratch folder, where no such program exists.
    run.engines[1].cmd = (run.dir.path() / "no-such-engine").string();
    run.start();

    // White missing: Black is never started.
    auto r = run.play(job(1, 1, 0));
    auto errors = of_kind<Event::EngineError>(run.take_events());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].kind, "start");
    EXPECT_EQ(errors[0].game, 1u);
    EXPECT_EQ(failure_text(r), errors[0].detail);
    EXPECT_TRUE(live_children().empty());
    // White is started first, and its failure ends the job. Debug is on, so a start of Good would
    // have left a transcript.
    EXPECT_FALSE(std::filesystem::exists(run.transcript("Good", 0)));

    // Black missing: White's engine stays for its next game.
    r = run.play(job(2, 0, 1));
    EXPECT_EQ(of_kind<Event::EngineError>(run.take_events()).size(), 1u);
    EXPECT_NE(failure_text(r), "<not failed>");
    // Game 2 has the colours the other way round: Good was started before Missing failed, and the
    // failed job does not take it down.
    EXPECT_EQ(children_with_arg("Good").size(), 1u);
}

TEST(GameWorker, OpeningsAndSchedulesThatCannotBePlayedFailWithEnginesKept) {
    WorkerRun run;
    run.engines = {fake("A"), fake("B")};
    run.start();
    // A game played first brings both engines up, so there are processes whose survival can be
    // checked.
    ASSERT_NE(played(run.play(job(1, 0, 1))), nullptr);
    const auto before = live_children();
    ASSERT_EQ(before.size(), 2u);

    // In the first row the second "e2e4" is a well-formed move, but the pawn has left e2, so it is
    // illegal; "hello" is not a move at all and gives another error. Black 0 equals White's index,
    // and 7 lies outside the list of two.
    const struct {
        const char* name;
        std::optional<std::string> fen;
        std::vector<std::string> moves;
        std::uint64_t black;
        std::string error;
    } cases[] = {
        {"illegal move", std::nullopt, {"e2e4", "e2e4"}, 1,
         "opening error: applying opening move 'e2e4': chess error: illegal move 'e2e4'"},
        {"not a move", std::nullopt, {"hello"}, 1, "opening error: applying opening move 'hello': chess error: bad move 'hello'"},
        {"bad FEN", "8/8/8 w - -", {}, 1, "chess error: bad FEN '8/8/8 w - -'"},
        {"same participant", std::nullopt, {}, 0, "config error: white == black in schedule"},
        {"unknown participant", std::nullopt, {}, 7, "config error: participant 7 of game 6 is not in the engine list"},
    };
    // The five rows become games 2 to 6, which is why the last error names game 6.
    std::uint64_t g = 2;
    for (const auto& c : cases) {
        auto planned = job(g++, 0, c.black);
        planned.opening.start_fen = c.fen;
        planned.opening.moves = c.moves;
        EXPECT_EQ(failure_text(run.play(planned)), c.error) << c.name;
        // Equal process numbers show that a rejected job neither quits nor replaces an engine.
        EXPECT_EQ(live_children(), before) << c.name;
    }
}

TEST(GameWorker, PinningThatFailsFailsTheJobWithEnginesKept) {
    WorkerRun run;
    run.plan.affinity = AffinityMode::Compact;
    run.plan.affinity_cpus = {1000, 1001};  // no such CPUs here
    run.engines = {fake("A"), fake("B")};
    run.start();
    const auto r = run.play(job(1, 0, 1));
    // White comes first and gets the first CPU of the plan, so the error names engine A and
    // [1000].
    EXPECT_EQ(failure_text(r), "engine 'A': apply CPU affinity [1000]: Invalid argument (os error 22)");
    // Both processes exist even though the pinning of the first one failed: starting comes before
    // pinning.
    EXPECT_EQ(live_children().size(), 2u);
}

TEST(GameWorker, GameStartedCarriesTheOpeningOnlyWhenThereIsOne) {
    WorkerRun run;
    run.engines = {fake("A"), fake("B")};
    run.start();
    auto with_line = job(1, 0, 1);
    // The event carries the number 7, the source and the name, but not the move list.
    with_line.opening = Opening{"book.epd", std::nullopt, "e4", 7, {"e2e4"}, std::nullopt, false};
    ASSERT_NE(played(run.play(with_line)), nullptr);
    auto started = of_kind<Event::GameStarted>(run.take_events());
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].opening, (OpeningInfo{7, "book.epd", std::nullopt, "e4"}));

    auto empty = job(2, 0, 1);
    // A source alone does not make an opening: with no position and no moves, both the record and
    // the event must leave it out.
    empty.opening.source = "book.epd";
    const auto r = run.play(empty);
    ASSERT_NE(played(r), nullptr);
    EXPECT_EQ(played(r)->setup.opening, std::nullopt);
    started = of_kind<Event::GameStarted>(run.take_events());
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].opening, std::nullopt);
}

TEST(GameWorker, ForfeitsTheGamesOfWithdrawnEnginesWithoutStartingThem) {
    // With one engine out, the other side wins. With both out the game is drawn, nobody is at
    // fault, and the two reasons are joined with White's first.
    const struct {
        bool white_out, black_out;
        GameOutcome outcome;
        std::optional<Color> at_fault;
        std::string detail;
    } cases[] = {
        {true, false, GameOutcome::BlackWins, Color::White, "white left"},
        {false, true, GameOutcome::WhiteWins, Color::Black, "black left"},
        {true, true, GameOutcome::Draw, std::nullopt, "white left; black left"},
    };
    for (const auto& c : cases) {
        WorkerRun run;
        run.config.output.debug = true;
        run.engines = {fake("W"), fake("B")};
        run.engines[0].tc = TimeControl::increment({{std::nullopt, 60000, 1000}});
        // Makes a mistaken start visible, as the job would then come back failed instead of
        // played.
        for (auto& e : run.engines) e.cmd = "/nonexistent/engine";  // a start would fail the job
        if (c.white_out) run.control.withdraw("W", "white left");
        if (c.black_out) run.control.withdraw("B", "black left");
        run.start();
        auto planned = job(5, 0, 1);
        planned.round = 2;
        planned.pair = 3;
        planned.phase = KnockoutPhase::Decider;
        // The opening and the decider phase are set to show that a forfeit ignores them: the
        // record below has unscaled clocks, no opening, and the normal start position as its final
        // one.
        planned.opening.moves = {"e2e4"};
        const auto r = run.play(planned);
        const auto* record = played(r);
        ASSERT_NE(record, nullptr) << failure_text(r);
        const GameResult want{c.outcome, Termination::OperatorDecision, c.at_fault, c.detail};
        const std::string start = Game::startpos().fen();
        GameRecord expected;
        expected.white_time_control = run.engines[0].tc;  // unscaled
        expected.black_time_control = run.engines[1].tc;
        expected.white = "W";
        expected.black = "B";
        expected.final_fen = start;
        expected.setup.game = 5;
        expected.setup.pair = 3;
        expected.setup.round = 2;
        expected.result = want;
        EXPECT_EQ(*record, expected) << c.detail;

        const auto events = run.take_events();
        // Just a start and an end with 0 moves are published, so a forfeited game looks complete
        // to readers of the log.
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[0], Event(Event::GameStarted{5, 2, 3, "W", "B", std::nullopt, std::nullopt, false}));
        EXPECT_EQ(events[1], Event(Event::GameEnded{5, 2, 3, "W", "B", want, 0, start}));
        // Debug is on, yet not even the transcripts folder was made.
        EXPECT_FALSE(std::filesystem::exists(run.config.output.dir.value() / "transcripts"));
    }
}

// Every sync fails: nothing durable is ever confirmed.
class UnsyncableSink final : public EventSink {
public:
    Result<void> write_line(std::uint64_t, std::string_view) override { return {}; }
    Result<void> flush() override { return {}; }
    // Writes and flushes succeed while syncing fails, so lines are accepted but never confirmed as
    // durable.
    Result<void> sync() override { return fail(CoreError::io_message("device gone")); }
};

TEST(GameWorker, ReportsAGameWhoseEndTheLogDidNotConfirm) {
    // Played and forfeited games are both tried, as each must wait for the log to confirm its end.
    for (const bool forfeit : {false, true}) {
        SCOPED_TRACE(forfeit ? "forfeit" : "played");
        WorkerRun run;
        run.engines = {fake("A"), fake("B")};
        if (forfeit) run.control.withdraw("B", "gone");
        auto store = run.bus->attach_sink(std::make_unique<UnsyncableSink>(), run.dir.path() / "events.jsonl",
                                          run.control, [](std::string_view) {});
        ASSERT_TRUE(store);
        run.start();
        const auto r = run.play(job(1, 0, 1));
        const auto* p = std::get_if<WorkerResult::Played>(&r.kind);
        ASSERT_NE(p, nullptr) << failure_text(r);
        // The game still comes back as played with its record. Only this flag tells the receiver
        // that the log did not confirm the end.
        EXPECT_FALSE(p->end_logged);
        // The order matters: first the workers stop, so nothing more is published, then the bus is
        // closed, and only then is the store joined.
        run.finish();
        run.bus->close();
        store->join();
    }
}

TEST(GameWorker, KnockoutTieBreaksPlayWithTimeOdds) {
    WorkerRun run;
    run.engines = {fake("A"), fake("B")};
    // All rows use these same clocks. The factors apply per game and do not add up: the decider
    // counts from 60000 again, not from the 15000 of the row before.
    for (auto& e : run.engines) e.tc = TimeControl::increment({{std::nullopt, 60000, 1000}});
    run.start();
    const struct {
        KnockoutPhase phase;
        TimeControlSession white, black;
    } cases[] = {
        {KnockoutPhase::Regular, {std::nullopt, 60000, 1000}, {std::nullopt, 60000, 1000}},
        {KnockoutPhase::Tiebreak1, {std::nullopt, 60000, 1000}, {std::nullopt, 60000, 1000}},
        {KnockoutPhase::Tiebreak2, {std::nullopt, 15000, 250}, {std::nullopt, 15000, 250}},
        {KnockoutPhase::Decider, {std::nullopt, 15000, 250}, {std::nullopt, 36000, 600}},
    };
    std::uint64_t g = 1;
    for (const auto& c : cases) {
        auto planned = job(g++, 0, 1);
        planned.phase = c.phase;
        const auto r = run.play(planned);
        ASSERT_NE(played(r), nullptr) << failure_text(r);
        EXPECT_EQ(played(r)->white_time_control, TimeControl::increment({c.white}));
        EXPECT_EQ(played(r)->black_time_control, TimeControl::increment({c.black}));
        // The record marks only the decider as deciding; the tie-breaks before it are not marked.
        EXPECT_EQ(played(r)->setup.deciding, c.phase == KnockoutPhase::Decider);
    }
}

TEST(GameWorker, TwoWorkersRunTheirOwnProcessAndTranscript) {
    WorkerRun run;
    run.config.output.debug = true;
    run.engines = {fake("Alpha Engine 2.1", {"--move-ms", "5"}), fake("B", {"--move-ms", "5"})};
    // Both jobs are taken while the run is paused, one per worker.
    run.control.pause();
    run.start(2);
    ASSERT_TRUE(run.jobs.send(job(1, 0, 1)));
    ASSERT_TRUE(run.jobs.send(job(2, 1, 0)));
    std::vector<pid_t> alpha;
    run.control.resume();
    ASSERT_TRUE(eventually([&] {
        // Two processes under one engine name, one for each worker, have to be alive at the same
        // moment.
        alpha = children_with_arg("Alpha Engine 2.1");
        return alpha.size() == 2;
    }));
    // The reports may come in either order, so the test looks only at their kind.
    for (int i = 0; i < 2; ++i) EXPECT_NE(played(run.next_result()), nullptr);
    const auto dir = run.config.output.dir.value() / "transcripts";
    // The worker number at the end of the name keeps the two logs apart. One start line in each
    // shows that neither worker wrote to the other's file.
    EXPECT_EQ(transcript_starts(dir / "Alpha_Engine_2_1-worker0.log"), 1u);
    EXPECT_EQ(transcript_starts(dir / "Alpha_Engine_2_1-worker1.log"), 1u);
}

TEST(GameWorker, WithAMemoryBudgetNoEngineOutlivesItsGame) {
    WorkerRun run;
    run.config.resources.max_memory_mb = 1024;
    // WorkerRun builds the pool from the plan as given, so the capacity is set here as well as in
    // the configuration.
    run.plan.memory_capacity_mb = 1024;
    run.engines = {fake("A"), fake("B")};
    // Two engines need 256 of the 1024, so they would fit between games as well. They are quit
    // because a budget exists, not because memory ran short.
    for (auto& e : run.engines) e.memory_mb = 128;
    run.config.output.debug = true;
    run.start();
    for (std::uint64_t g : {1, 2}) {
        ASSERT_NE(played(run.play(job(g, 0, 1))), nullptr);
        EXPECT_TRUE(live_children().empty()) << "after game " << g;
    }
    // One start for each game, unlike an engine kept without a budget, which has a single start
    // line.
    EXPECT_EQ(transcript_starts(run.transcript("A", 0)), 2u);
    EXPECT_TRUE(of_kind<Event::OperatorAction>(run.take_events()).empty()) << "emptied slots are no restarts";
}

TEST(GameWorker, AJobTakenAfterAStopIsReportedDroppedAndTheWorkerEnds) {
    WorkerRun run;
    run.engines = {fake("A"), fake("B")};
    run.control.pause();
    run.start();
    // The worker may take the job while paused but does not begin it, so the stop arrives before
    // any engine is started.
    ASSERT_TRUE(run.jobs.send(job(9, 0, 1)));
    run.control.request_stop("operator");  // lifts the pause
    const auto r = run.next_result();
    const auto* dropped = std::get_if<WorkerResult::Dropped>(&r.kind);
    ASSERT_NE(dropped, nullptr);
    EXPECT_EQ(dropped->game, 9u);
    // After this join the thread is no longer joinable, so the destructor's finish() passes over
    // it.
    run.threads[0].join();  // ended with the job channel still open
    EXPECT_TRUE(live_children().empty());
    // A dropped game leaves no trace among the events, not even a start.
    EXPECT_TRUE(run.take_events().empty());
}

TEST(GameWorker, AStopWhileWaitingForResourcesDropsTheJob) {
    WorkerRun run(1);
    // Two threads are room for one game with two single-threaded engines.
    run.plan.thread_capacity = 2;
    run.engines = {fake("A"), fake("B")};
    run.start();
    // Must come before the jobs are sent. It takes both threads, so game 4 has to wait in the pool
    // instead of starting.
    auto held = run.pool->acquire({}, {}, run.control);  // the test's game fills the pool
    ASSERT_TRUE(held);
    ASSERT_TRUE(run.jobs.send(job(4, 0, 1)));
    // With a channel of capacity 1 this send can only finish once game 4 has left it, so the stop
    // below finds the worker holding that job.
    ASSERT_TRUE(run.jobs.send(job(5, 0, 1)));  // returns once game 4 was taken
    run.control.request_stop("operator");
    const auto r = run.next_result();
    const auto* dropped = std::get_if<WorkerResult::Dropped>(&r.kind);
    ASSERT_NE(dropped, nullptr);
    EXPECT_EQ(dropped->game, 4u);
    run.threads[0].join();
    // The dropped job left nothing reserved: the two threads still in use are those taken by the
    // test.
    EXPECT_EQ(run.pool->usage().threads, 2u) << "only the test's reservation";
}

TEST(GameWorker, EndsWhenNobodyTakesItsReports) {
    WorkerRun run;
    run.engines = {fake("A"), fake("B")};
    run.start();
    ASSERT_TRUE(run.jobs.send(job(1, 0, 1)));
    // Gives up the only receiver, so the worker cannot deliver its report. It takes that as the
    // end of the run and quits its engines, although the job channel is still open.
    run.results = {};
    run.threads[0].join();
    EXPECT_TRUE(live_children().empty());
}

}  // namespace
}  // namespace vantorelle

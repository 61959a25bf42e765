// Runs steered while they play (pause, stop, void, override, withdrawal),
// engines that crash, and every way a run can fail: each must end with every
// thread joined and no engine left running.

#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "driver_support.hpp"
#include "events/log_writer.hpp"
#include "pgn/pgn_support.hpp"

namespace vantorelle {
namespace {

using namespace driver_test;
using namespace std::chrono_literals;
using test_support::ScratchDir;

// Processes this test process started and has not reaped.
std::vector<std::string> child_processes() {
    // The kernel lists children per thread, and a child may belong to any of them, so the files of
    // all tasks are read, not just the main thread's. A process that has ended but was never
    // waited for still counts. With the error code form, a folder that cannot be opened gives an
    // empty range instead of an exception.
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream in(task.path() / "children");
        std::string pid;
        while (in >> pid) out.push_back(pid);
    }
    return out;
}

// Calls `react` on the test's own thread for every event the run publishes,
// as it is published.
class Watcher {
public:
    // The subscription is made in the initialiser list, before the thread exists, so events
    // published once the constructor has returned are not missed. The loop ends when recv() yields
    // nothing, so destroying a Watcher while the bus is still open would block in the join.
    Watcher(EventBus& bus, std::function<void(const Event&)> react)
        : events_(bus.subscribe()), thread_([this, react = std::move(react)] {
              while (auto e = events_.recv()) react((*e)->event);
          }) {}
    ~Watcher() { thread_.join(); }  // the bus is closed by then

private:
    // Must stay declared before thread_: members are initialised in this order, and the thread
    // reads events_ as soon as it starts.
    Receiver<EventHandle> events_;
    std::thread thread_;
};

std::vector<GameResult> results_of(const RunResult& r) {
    std::vector<GameResult> out;
    for (const auto& g : r.all<Event::GameEnded>()) out.push_back(g.result);
    return out;
}

std::vector<std::string> actions_of(const RunResult& r) {
    std::vector<std::string> out;
    for (const auto& a : r.all<Event::OperatorAction>()) out.push_back(a.action);
    return out;
}

// B reports -1000, past the resign limit of 500, so A wins both games of the match whatever the
// colours. That fixes the counts below: two EPD lines, two snapshots and 1 + 1 = 2 points for A.
TEST(DriverTest, ConfiguredNamesReachTheLogAndThePgn) {
    ScratchDir dir;
    auto config = config_of(FormatKind::Match, {fake("A"), fake("B", kLost)});
    config.event = "Autumn Open";
    config.site = "Lab 3";
    config.output.pgn = dir.path() / "games.pgn";
    config.output.epd = dir.path() / "games.epd";
    config.output.rating_interval = 1;
    auto r = run_in(dir.path() / "run", context_of(config));
    ASSERT_TRUE(r.outcome) << r.outcome.error().message();
    EXPECT_EQ(r.all<Event::TournamentStarted>().at(0).name, "Autumn Open");
    const std::string pgn = pgn_test::read_file(dir.path() / "games.pgn");
    EXPECT_NE(pgn.find("[Event \"Autumn Open\"]"), std::string::npos);
    EXPECT_NE(pgn.find("[Site \"Lab 3\"]"), std::string::npos);
    std::ifstream epd(dir.path() / "games.epd");
    std::string line;
    int lines = 0;
    while (std::getline(epd, line)) ++lines;
    EXPECT_EQ(lines, 2);
    // Interval 1: a ranked snapshot after every game.
    const auto snapshots = r.all<Event::StandingsSnapshot>();
    ASSERT_EQ(snapshots.size(), 2u);
    EXPECT_EQ(snapshots[1].rows.at(0).name, "A");
    EXPECT_EQ(snapshots[1].rows.at(0).points, 2.0);
}

TEST(DriverTest, ScoresFromWhitesSideAreTurnedPerGameEngine) {
    // Three engines: C reports from White's side. Whatever colour C has, its
    // scores are turned; A's and B's never are.
    ScratchDir dir;
    auto c_engine = fake("C", 77);
    c_engine.whitepov = true;
    // The round robin gives C both colours, so both signs of its score can be tested in a single
    // run.
    auto config = config_of(FormatKind::RoundRobin, {fake("A", 55), fake("B", 66), c_engine});
    config.resign.reset();
    config.output.pgn = dir.path() / "games.pgn";
    auto r = run_in(dir.path() / "run", context_of(config));
    ASSERT_TRUE(r.outcome) << r.outcome.error().message();
    const std::string pgn = pgn_test::read_file(dir.path() / "games.pgn");
    // Scores are written in pawns: 55 becomes +0.55. Finding no negative form of A's or B's score
    // shows that C's setting is not applied to its opponents.
    EXPECT_NE(pgn.find("+0.55"), std::string::npos);
    EXPECT_NE(pgn.find("+0.66"), std::string::npos);
    EXPECT_EQ(pgn.find("-0.55"), std::string::npos);
    EXPECT_EQ(pgn.find("-0.66"), std::string::npos);
    // C's +0.77 as White stays, as Black it is turned.
    EXPECT_NE(pgn.find("+0.77"), std::string::npos);
    EXPECT_NE(pgn.find("-0.77"), std::string::npos);
}

TEST(DriverTest, PausedRunHandsOutNothingUntilResumed) {
    ScratchDir dir;
    auto config = config_of(FormatKind::Match, {fake("A"), fake("B", kLost)});
    auto ctx = context_of(config);
    // A handle that shares its state with the context, taken before the context is moved into the
    // run, so this thread can still steer it.
    RunControl control = ctx.control;
    control.pause();
    std::mutex m;
    std::condition_variable cv;
    bool announced = false;
    std::atomic<int> games_started{0};
    // Held in an optional so it can be joined at a chosen point, after the run has closed the bus
    // and before the results are checked. It is declared after the mutex, condition variable and
    // counter its callback uses, so it is also destroyed before them.
    std::optional<Watcher> watcher;
    watcher.emplace(*ctx.bus, [&](const Event& e) {
        if (e.kind() == EventKind::GameStarted) ++games_started;
        if (e.kind() == EventKind::RunEnvironmentCaptured) {
            std::lock_guard lock(m);
            announced = true;
            cv.notify_all();
        }
    });
    RunResult r;
    // run_in blocks until the run is over, so it needs a thread of its own while this one waits
    // and resumes. r is written there and must not be read before the join.
    std::thread run([&] { r = run_in(dir.path() / "run", std::move(ctx)); });
    {
        std::unique_lock lock(m);
        // Waiting for the announcement gives the zero below its meaning: without it, the run might
        // simply not have got that far. Ten seconds only bounds a hang.
        ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return announced; }));
    }
    std::this_thread::sleep_for(300ms);  // what a paused run does in the meantime: nothing
    EXPECT_EQ(games_started.load(), 0);
    control.resume();
    run.join();
    watcher.reset();
    ASSERT_TRUE(r.outcome) << r.outcome.error().message();
    EXPECT_EQ(r.ok().games, 2u);
    EXPECT_EQ(r.ok().stop_cause, "completed");
}

TEST(DriverTest, StopMidBatchLetsGamesInPlayFinish) {
    for (const std::uint64_t concurrency : {1u, 4u}) {
        SCOPED_TRACE(concurrency);
        ScratchDir dir;
        auto config = config_of(FormatKind::RoundRobin, {fake("A"), fake("B"), fake("C"), fake("D")}, concurrency);
        config.games = 4;  // 24 games
        auto ctx = context_of(config);
        RunControl control = ctx.control;
        std::optional<Watcher> watcher;
        // The first game to end asks for the stop, and later ends merely repeat it. The callback
        // runs beside the run, so the exact number of games played is not fixed and the test
        // checks relations instead.
        watcher.emplace(*ctx.bus, [control](const Event& e) mutable {
            if (e.kind() == EventKind::GameEnded) control.request_stop("operator");
        });
        auto r = run_in(dir.path() / "run", std::move(ctx));
        watcher.reset();
        ASSERT_TRUE(r.outcome) << r.outcome.error().message();
        EXPECT_EQ(r.ok().stop_cause, "operator");
        EXPECT_LT(r.ok().games, 24u);
        // Every game that started ended and counts; nothing counts that the log lacks.
        EXPECT_EQ(r.all<Event::GameStarted>().size(), r.ok().games);
        EXPECT_EQ(r.all<Event::GameEnded>().size(), r.ok().games);
        EXPECT_EQ(r.kinds().back(), "tournament_finished");
        EXPECT_TRUE(child_processes().empty());
    }
}

TEST(DriverTest, StopBeforeTheNextRoundAwardsNoByes) {
    ScratchDir dir;
    // Five engines are an odd number, so a Swiss round has two games and one bye. The stop comes
    // while round 1 is being played, so round 2 and its bye must not follow.
    auto config = config_of(FormatKind::Swiss, {fake("A"), fake("B"), fake("C"), fake("D"), fake("E")});
    config.rounds = 3;
    auto ctx = context_of(config);
    RunControl control = ctx.control;
    std::optional<Watcher> watcher;
    watcher.emplace(*ctx.bus, [control](const Event& e) mutable {
        if (e.kind() == EventKind::GameEnded) control.request_stop("operator");
    });
    auto r = run_in(dir.path() / "run", std::move(ctx));
    watcher.reset();
    ASSERT_TRUE(r.outcome) << r.outcome.error().message();
    EXPECT_EQ(r.ok().stop_cause, "operator");
    const auto byes = r.all<Event::ByeAwarded>();
    ASSERT_EQ(byes.size(), 1u);
    EXPECT_EQ(byes[0].round, 1u);
    double total = 0;
    for (const auto& row : r.ok().standings) total += row.points;
    // A game shares out one point whether it is won or drawn, and a bye gives one. With both
    // first-round games played the total is 2 + 1 = 3.
    EXPECT_EQ(total, static_cast<double>(r.ok().games) + 1.0);  // games and the one bye
}

TEST(DriverTest, VoidedGameIsPlayedAgainAndOverrideDecides) {
    ScratchDir dir;
    auto config = config_of(FormatKind::Match, {fake("A"), fake("B")});
    config.games = 4;
    auto ctx = context_of(config);
    // Set from this thread before the games start; each is seen at the
    // game's first half-move.
    ctx.control.set_intervention(2, Void{"loose cable"});
    // An intervention is tied to a game number, not to a worker or an engine, so it can be placed
    // before that game exists.
    ctx.control.set_intervention(3, Override{"arbiter's ruling", GameOutcome::BlackWins});
    auto r = run_in(dir.path() / "run", std::move(ctx));
    ASSERT_TRUE(r.outcome) << r.outcome.error().message();
    EXPECT_EQ(r.ok().games, 4u);
    const auto actions = r.all<Event::OperatorAction>();
    // Only the void leaves an operator action; the override shows in the result instead.
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0].action, "void-replay");
    EXPECT_EQ(actions[0].game, 2u);
    EXPECT_EQ(actions[0].reason, "loose cable");
    EXPECT_FALSE(actions[0].engine);
    std::vector<std::uint64_t> starts;
    for (const auto& g : r.all<Event::GameStarted>()) starts.push_back(g.game);
    // Sorted so that the test does not depend on where the replay of game 2 falls among the later
    // games.
    std::ranges::sort(starts);
    EXPECT_EQ(starts, (std::vector<std::uint64_t>{1, 2, 2, 3, 4}));
    // Colours alternate: game 3's Black is B, who wins by the ruling; the
    // rest are drawn.
    EXPECT_EQ(r.ok().standings.at(0).name, "B");
    // Three draws and the ruling give B 3 x 0.5 + 1 = 2.5, which leaves A with 1.5.
    EXPECT_EQ(r.ok().standings.at(0).points, 2.5);
}

TEST(DriverTest, VoidAfterAStopIsAnnouncedButNotPlayedAgain) {
    ScratchDir dir;
    // The slowed moves keep game 1 in play while the watcher, on its own thread, learns of the
    // start and intervenes. With instant moves the game could be over first.
    auto config = config_of(FormatKind::Match, {fake("A", 0, {"--move-ms", "40"}), fake("B", 0, {"--move-ms", "40"})});
    config.games = 4;
    auto ctx = context_of(config);
    RunControl control = ctx.control;
    std::optional<Watcher> watcher;
    watcher.emplace(*ctx.bus, [control](const Event& e) mutable {
        const auto* started = e.get_if<Event::GameStarted>();
        if (started && started->game == 1) {
            // The stop goes first. In the other order the void could be handled while the run was
            // still open, and the game would be played again.
            control.request_stop("operator");
            control.set_intervention(1, Void{"wrong opening"});
        }
    });
    auto r = run_in(dir.path() / "run", std::move(ctx));
    watcher.reset();
    ASSERT_TRUE(r.outcome) << r.outcome.error().message();
    EXPECT_EQ(actions_of(r), (std::vector<std::string>{"void-replay"}));
    // A single start shows two things: game 1 was not replayed, and none of games 2 to 4 was
    // begun.
    EXPECT_EQ(r.all<Event::GameStarted>().size(), 1u);
    EXPECT_EQ(r.ok().games, 0u);
    EXPECT_EQ(r.ok().stop_cause, "operator");
}

TEST(DriverTest, WithdrawnEngineForfeitsItsGames) {
    ScratchDir dir;
    auto config = config_of(FormatKind::RoundRobin, {fake("A"), fake("B"), fake("C", kLost)});
    auto ctx = context_of(config);
    // Withdrawn before the run starts, so B's first game is already a forfeit.
    ctx.control.withdraw("B", "left the venue");
    auto r = run_in(dir.path() / "run", std::move(ctx));
    ASSERT_TRUE(r.outcome) << r.outcome.error().message();
    EXPECT_EQ(standing_names(r.ok()), (std::vector<std::string>{"A", "C", "B"}));
    // Each pair meets twice. A takes two forfeits from B and two resignations from C for 4 points,
    // C takes two forfeits from B for 2, and B has 0.
    EXPECT_EQ(standing_points(r.ok()), (std::vector<double>{4, 2, 0}));
    int forfeits = 0;
    for (const auto& g : r.all<Event::GameEnded>()) {
        if (g.white != "B" && g.black != "B") continue;
        ++forfeits;
        EXPECT_EQ(g.plies, 0u);
        EXPECT_EQ(g.result.reason, Termination::OperatorDecision);
        EXPECT_EQ(g.result.detail, "left the venue");
    }
    EXPECT_EQ(forfeits, 4);
}

// One setting of recovery and fault limit, with the decisions it must lead to. Where no action is
// expected, the fault count is 0 and is not looked at.
struct CrashCase {
    const char* label;
    bool recover;
    // No value means no limit, which differs from 0: with 0 the first fault already leads to
    // withdrawal.
    std::optional<std::uint64_t> max_crashes;
    std::vector<std::string> actions;  // "disqualify" and "stop" in order, each first time
    std::string stop_cause;
    std::uint64_t faults;  // C's fault count at the first of those actions
};

// Only "disqualify" and "stop", each the first time: a game a worker took
// before the driver acted on an earlier fault is still played.
std::vector<std::string> decisions_of(const RunResult& r) {
    std::vector<std::string> out;
    for (const auto& a : actions_of(r)) {
        if ((a == "disqualify" || a == "stop") && std::ranges::find(out, a) == out.end()) out.push_back(a);
    }
    return out;
}

TEST(DriverTest, CrashingEngineUnderRecoverAndFaultLimit) {
    // C crashes at its first search in every process, so every game it
    // plays ends with its crash (and it is started afresh before the next).
    const CrashCase cases[] = {
        {"recover on, no limit", true, std::nullopt, {}, "completed", 0},
        {"limit 3: withdrawn at the third fault", true, 3, {"disqualify"}, "completed", 3},
        {"limit 0: withdrawn at the first fault", true, 0, {"disqualify"}, "completed", 1},
        {"recover off: the first fault stops the run", false, std::nullopt, {"stop"}, "engine-failure", 1},
        {"recover off and limit 0: disqualified, then stopped", false, 0, {"disqualify", "stop"}, "engine-failure",
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ScratchDir dir;
        auto config = config_of(FormatKind::Match, {fake("A"), fake("C", 0, {"--crash-at", "1"})});
        config.games = 6;
        config.recover = c.recover;
        config.max_crashes = c.max_crashes;
        auto r = run_in(dir.path() / "run", context_of(config));
        ASSERT_TRUE(r.outcome) << r.outcome.error().message();
        EXPECT_EQ(decisions_of(r), c.actions);
        EXPECT_EQ(r.ok().stop_cause, c.stop_cause);
        const auto& rows = r.ok().standings;
        const auto crashed = std::ranges::find(rows, std::string("C"), &StandingRow::name);
        ASSERT_NE(crashed, rows.end());
        const auto actions = actions_of(r);
        if (c.recover && !c.max_crashes) {
            // Every game played, C replaced before each of its later games.
            EXPECT_EQ(crashed->crashes, 6u);
            // Six crashes need five restarts, since no game follows the sixth.
            EXPECT_EQ(std::ranges::count(actions, std::string("automatic-restart")), 5);
        }
        // Faults from games already taken when C was withdrawn must not withdraw it a second time.
        EXPECT_LE(std::ranges::count(actions, std::string("disqualify")), 1);
        for (const auto& a : r.all<Event::OperatorAction>()) {
            if (a.action == "disqualify") {
                EXPECT_EQ(a.engine, "C");
                // The text gives the count at the moment of the decision. Limit 3 yields 3 faults;
                // limit 0 yields 1, since a fault is needed before anything is decided. Only cases
                // with a limit expect this action, so max_crashes holds a value here.
                EXPECT_EQ(a.reason, fmt::format("withdrawn after {} engine faults (limit {})", c.faults,
                                                *c.max_crashes));
            }
            if (a.action == "stop") {
                EXPECT_EQ(a.engine, "C");
                EXPECT_EQ(a.reason,
                          fmt::format("C failed in game {} and `recover` is off, so the tournament stops", *a.game));
            }
        }
        // Once withdrawn, C's remaining games are forfeits.
        if (c.max_crashes && c.recover) {
            // Withdrawal does not shorten the match: forfeits fill it up to six games, and the
            // last one to end is a forfeit.
            EXPECT_EQ(r.ok().games, 6u);
            EXPECT_EQ(r.all<Event::GameEnded>().back().result.reason, Termination::OperatorDecision);
        }
        EXPECT_TRUE(child_processes().empty());
    }
}

TEST(DriverTest, FailingTablebasePathEndsTheRunAfterTheAnnouncements) {
    ScratchDir dir;
    auto config = config_of(FormatKind::Match, {fake("A"), fake("B")});
    config.tb = TbConfig{{dir.path() / "no-such-folder"}, std::nullopt};
    int threads_started = 0;
    DriverThreads threads;
    threads.start_thread = [&](std::function<void()> body) {
        ++threads_started;
        return start_system_thread(std::move(body));
    };
    auto r = run_in(dir.path() / "run", context_of(config), threads);
    ASSERT_FALSE(r.outcome);
    // The log holds the two announcements and nothing after them: this failed run gets no
    // finishing event.
    EXPECT_EQ(r.kinds(), (std::vector<std::string>{"tournament_started", "run_environment_captured"}));
    EXPECT_EQ(threads_started, 0);
}

TEST(DriverTest, BadOutputFilesEndTheRunWithTheirErrors) {
    struct Case {
        const char* label;
        bool pgn;
    };
    for (const Case c : {Case{"pgn", true}, Case{"epd", false}}) {
        SCOPED_TRACE(c.label);
        ScratchDir dir;
        // A plain file where a folder is needed: opening "file/games" fails whatever rights the
        // test runs with.
        const auto blocker = dir.write("file", "not a folder");
        auto config = config_of(FormatKind::Match, {fake("A"), fake("B")});
        (c.pgn ? config.output.pgn : config.output.epd) = blocker / "games";
        auto r = run_in(dir.path() / "run", context_of(config));
        ASSERT_FALSE(r.outcome);
        EXPECT_EQ(r.outcome.error().kind(), CoreErrorKind::Io);
        EXPECT_TRUE(r.all<Event::TournamentFinished>().empty());
        EXPECT_TRUE(child_processes().empty());
    }
}

TEST(DriverTest, WorkerFailureEndsTheRunWithItsFirstError) {
    ScratchDir dir;
    // B's process refuses its arguments and exits at once: its start fails.
    auto config = config_of(FormatKind::Match, {fake("A"), fake("B", 0, {"--no-such-option"})}, 2);
    config.games = 6;
    auto r = run_in(dir.path() / "run", context_of(config));
    ASSERT_FALSE(r.outcome);
    EXPECT_EQ(r.outcome.error().kind(), CoreErrorKind::Engine);
    // The error carries the name "worker", not B; what went wrong is in the text, taken from the
    // first logged engine error.
    EXPECT_EQ(r.outcome.error().engine_name(), "worker");
    const auto errors = r.all<Event::EngineError>();
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(r.outcome.error().text(), errors[0].detail);
    EXPECT_TRUE(r.all<Event::TournamentFinished>().empty());
    EXPECT_TRUE(child_processes().empty());
}

TEST(DriverTest, FailedThreadStartsStopAndJoinWhatWasStarted) {
    struct Case {
        const char* label;
        int refuse_at;  // 1-based start that fails: workers first, then the feeder
        std::string text;
    };
    const Case cases[] = {
        {"third worker", 3, "io error: spawn worker: Resource temporarily unavailable"},
        {"feeder", 5, "io error: failed to spawn thread: Resource temporarily unavailable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ScratchDir dir;
        // Four workers take starts 1 to 4, which makes the feeder the fifth.
        auto config = config_of(FormatKind::Match, {fake("A"), fake("B")}, 4);
        std::atomic<int> starts{0};
        std::atomic<int> running{0};
        DriverThreads threads;
        threads.start_thread = [&](std::function<void()> body) -> std::expected<std::thread, std::error_code> {
            // Counting comes before the comparison, so the first start is 1. EAGAIN is what a
            // system short of threads reports, and its text ends the expected messages.
            if (++starts == c.refuse_at) return std::unexpected(std::error_code(EAGAIN, std::system_category()));
            return start_system_thread(std::move(body));
        };
        // The real worker is wrapped, so the count drops only after its main function has
        // returned. A worker left running would keep it above 0.
        threads.worker = [&](WorkerContext context) {
            ++running;
            worker_thread_main(std::move(context));
            --running;
        };
        auto r = run_in(dir.path() / "run", context_of(config), threads);
        ASSERT_FALSE(r.outcome);
        EXPECT_EQ(r.outcome.error().message(), c.text);
        EXPECT_EQ(running.load(), 0);  // every started worker was joined
        EXPECT_TRUE(r.all<Event::GameStarted>().empty());
        EXPECT_TRUE(r.all<Event::TournamentFinished>().empty());
    }
}

TEST(DriverTest, WorkersGoneWithoutAStopIsAnError) {
    ScratchDir dir;
    auto config = config_of(FormatKind::Match, {fake("A"), fake("B")}, 2);
    DriverThreads threads;
    threads.worker = [](WorkerContext) {};  // ends at once, as after a broken lock
    auto r = run_in(dir.path() / "run", context_of(config), threads);
    ASSERT_FALSE(r.outcome);
    // No worker reported a failure and no stop was asked for, so there is no error to pass on and
    // the driver states its own.
    EXPECT_EQ(r.outcome.error().message(), "engine 'worker': every game worker ended before the batch was complete");
    EXPECT_TRUE(r.all<Event::TournamentFinished>().empty());
}

TEST(DriverTest, FeederEndingAbnormallyIsAnError) {
    ScratchDir dir;
    auto config = config_of(FormatKind::Match, {fake("A"), fake("B")}, 2);
    config.games = 8;
    // A wait above 0 is needed: with 0 the feeder does not call the sleeper, and the failure below
    // would not occur.
    config.wait = 1;
    DriverThreads threads;
    std::atomic<int> sleeps{0};
    threads.feeder_sleep = [&](std::chrono::milliseconds) -> Result<void> {
        // Each sleep follows a game that has been sent, so failing the third leaves three of the
        // eight games handed out.
        if (++sleeps == 3) return fail(CoreError::io(EINVAL));
        return {};
    };
    auto r = run_in(dir.path() / "run", context_of(config), threads);
    ASSERT_FALSE(r.outcome);
    EXPECT_EQ(r.outcome.error(), CoreError::io(EINVAL));
    // Three games were handed out; one of them may still have been queued
    // and dropped.
    EXPECT_LE(r.all<Event::GameEnded>().size(), 3u);
    EXPECT_TRUE(r.all<Event::TournamentFinished>().empty());
    EXPECT_TRUE(child_processes().empty());
}

TEST(DriverTest, LogOnAFullDeviceStopsTheRunBeforeAnyGame) {
    ScratchDir dir;
    const auto run_dir = dir.path() / "run";
    std::filesystem::create_directories(run_dir);
    // /dev/full can be opened but refuses writes with a no-space error, so the log fails on
    // writing and not on opening. The folder is made beforehand because the link has to be in it
    // when the run opens its log.
    std::filesystem::create_symlink("/dev/full", run_dir / "events.jsonl");
    auto config = config_of(FormatKind::Match, {fake("A"), fake("B")});
    config.output.pgn = dir.path() / "games.pgn";
    // The log is not read back: it is the device.
    auto r = run_in(run_dir, context_of(config), {}, false);
    ASSERT_TRUE(r.outcome) << r.outcome.error().message();
    EXPECT_EQ(r.ok().stop_cause, "persistence-failure");
    EXPECT_EQ(r.ok().games, 0u);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "games.pgn"));
}

// Accepts `capacity` lines, then fails every write like a full disk.
class FillingSink final : public EventSink {
public:
    // The lines are shared because the sink itself is handed over to the bus; the test keeps its
    // own pointer to look at them afterwards.
    FillingSink(std::size_t capacity, std::shared_ptr<std::vector<std::string>> lines)
        : capacity_(capacity), lines_(std::move(lines)) {}
    Result<void> write_line(std::uint64_t, std::string_view line) override {
        if (lines_->size() >= capacity_) return fail(CoreError::io(ENOSPC));
        lines_->emplace_back(line);
        return {};
    }
    Result<void> flush() override { return {}; }
    Result<void> sync() override { return {}; }

private:
    std::size_t capacity_;
    std::shared_ptr<std::vector<std::string>> lines_;
};

TEST(DriverTest, LogFailingMidRunCountsOnlyGamesItHolds) {
    for (const std::size_t capacity : {std::size_t{5}, std::size_t{14}, std::size_t{33}}) {
        SCOPED_TRACE(capacity);
        ScratchDir dir;
        // A full log needs two announcements plus a start and an end for each of twenty games, at
        // least 42 lines. Even the largest capacity, 33, therefore runs out first, and leaves room
        // for at most 15 game ends.
        auto config = config_of(FormatKind::Match, {fake("A"), fake("B", kLost)}, 2);
        config.games = 20;
        config.output.pgn = dir.path() / "games.pgn";
        auto ctx = context_of(config);
        auto bus = ctx.bus;
        auto lines = std::make_shared<std::vector<std::string>>();
        auto store = bus->attach_sink(std::make_unique<FillingSink>(capacity, lines), dir.path() / "events.jsonl",
                                      ctx.control, [](std::string_view) {});
        ASSERT_TRUE(store);
        auto outcome = run_tournament(std::move(ctx));
        bus->close();
        // The join waits for the store to finish; before that, lines may still be growing on
        // another thread.
        store->join();
        ASSERT_TRUE(outcome) << outcome.error().message();
        EXPECT_EQ(outcome->stop_cause, "persistence-failure");
        std::uint64_t logged_ends = 0;
        for (const auto& line : *lines) {
            if (line.find("\"type\":\"game_ended\"") != std::string::npos) ++logged_ends;
        }
        // A game whose end did not reach the log must not count, even if it was played out. The
        // PGN below is held to the same number.
        EXPECT_EQ(outcome->games, logged_ends);
        EXPECT_LT(outcome->games, 20u);
        const auto pgn = pgn_test::run_pgn_extract(dir.path() / "games.pgn", dir.path());
        EXPECT_EQ(pgn.moves.size(), logged_ends);
        EXPECT_TRUE(child_processes().empty());
    }
}

}  // namespace
}  // namespace vantorelle

// Real runs: the view folded live through the bridge against the view folded
// afterwards from the run's log, and the incidents real faults raise.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <atomic>
#include <csignal>
#include <future>
#include <thread>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "events/log_reader.hpp"
#include "runner/driver_support.hpp"
#include "session/fold.hpp"
#include "session/incidents.hpp"
#include "session/live_view.hpp"
#include "support/recording_host.hpp"
#include "support/files.hpp"
#include "support/processes.hpp"
#include "support/scratch_dir.hpp"

// POSIX leaves it to the program to declare this. It is handed to posix_spawn so the child gets
// the same environment as the test.
extern char** environ;

namespace vantorelle {
namespace {

using namespace std::chrono_literals;

// Every part of the state the fold writes, so two states compare key by key.
void expect_same_fold(const SessionState& live, const SessionState& replay) {
    // These are all EXPECT checks, so a difference in one part does not hide differences in the
    // others. A new field written by the fold needs a line here, or the two ways of folding could
    // drift apart unnoticed.
    EXPECT_EQ(live.view, replay.view);
    EXPECT_EQ(live.all_completed_games, replay.all_completed_games);
    EXPECT_EQ(live.human_results, replay.human_results);
    EXPECT_EQ(live.live_games, replay.live_games);
    EXPECT_EQ(live.game_histories, replay.game_histories);
    EXPECT_EQ(live.incidents_by_id, replay.incidents_by_id);
    EXPECT_EQ(live.run_clock.game_started_at, replay.run_clock.game_started_at);
    EXPECT_EQ(live.run_clock.last_move_at, replay.run_clock.last_move_at);
    EXPECT_EQ(live.run_clock.game_end_times, replay.run_clock.game_end_times);
    EXPECT_EQ(live.run_clock.game_durations, replay.run_clock.game_durations);
    EXPECT_EQ(live.folded_seq, replay.folded_seq);
}

// The two states to compare, together with the log that the replay was folded from and the number
// of events the host received during the run.
struct FoldedRun {
    SessionState live;
    SessionState replay;
    std::vector<LoggedEvent> log;
    std::size_t emitted = 0;
};

// Plays `config` in process with the bridge folding into a session whose
// clock stands still, then folds the log again into a fresh state.
FoldedRun fold_run(TournamentConfig config, const std::filesystem::path& dir) {
    // The live fold and the replay both read this one instant. With a moving clock, the recorded
    // start times and durations would differ between them even if the folding were the same.
    const MonoInstant frozen{};
    Session session([frozen] { return frozen; });
    // The starting state is set by hand, and the replay below gets the same two values; otherwise
    // the states would differ before the first event.
    session.state().with([&](SessionState& s) {
        s.view.running = true;
        s.run_clock.active_since = frozen;
    });
    auto host = std::make_shared<testing::RecordingHost>();
    RunContext context = driver_test::context_of(std::move(config));
    // Taken out first, because the context is moved into the run further down.
    auto bus = context.bus;
    // The subscription is made in the capture, on this thread, before the run starts. If the new
    // thread subscribed for itself, the first events could be published before it was listening.
    auto bridge = std::async(std::launch::async, [session, host, events = bus->subscribe()]() mutable {
        run_event_forwarder(session, std::move(events), host, kBridgeThreadName);
    });
    driver_test::RunResult run = driver_test::run_in(dir, std::move(context));
    EXPECT_TRUE(run.outcome) << run.outcome.error().text();
    // The state may be copied only once the forwarder has handled its last event. A timeout is
    // recorded as a failure but does not abandon the thread: the future from std::async waits for
    // it when it is destroyed.
    EXPECT_EQ(bridge.wait_for(60s), std::future_status::ready);

    FoldedRun out;
    // Copies the whole state while it is held, so the later steps work on a value that no longer
    // depends on the session.
    out.live = session.state().with([](const SessionState& s) { return s; });
    out.emitted = host->emitted().size();
    out.log = std::move(run.log);
    out.replay.view.running = true;
    out.replay.run_clock.active_since = frozen;
    for (const LoggedEvent& record : out.log) fold_event(out.replay, record, FoldContext{.now = frozen, .stopping = {}});
    // The lines as a snapshot would show them.
    settle_pv_lines(out.live);
    // Both sides need this step, since settling only one would make the lines differ.
    settle_pv_lines(out.replay);
    return out;
}

// The pointer leads into the given state, so it is valid only while that state lives and its
// incidents stay unchanged. When several incidents match, the first in the map's order is
// returned; when none does, null.
const Incident* find_incident(const SessionState& s, std::string_view code, std::string_view engine) {
    for (const auto& [id, incident] : s.incidents_by_id) {
        if (incident.code == code && incident.engine == engine) return &incident;
    }
    return nullptr;
}

// Three engines each commit a different fault while a steady one plays on, and the tournament must
// still reach its end. Four engines make 6 pairs, and the 12 games expected below mean that each
// pair meets twice.
TEST(FoldRunTest, FakeEngineFaultsFoldLiveAsFromTheLog) {
    test_support::ScratchDir dir;
    using driver_test::fake;
    auto config = driver_test::config_of(FormatKind::RoundRobin,
                                         {fake("Steady", 0), fake("Crasher", 0, {"--crash-at", "2"}),
                                          fake("Nuller", 0, {"--null-at", "1"}), fake("Wild", 0, {"--illegal-at", "1"})},
                                         2);
    FoldedRun run = fold_run(std::move(config), dir.path());
    ASSERT_FALSE(run.log.empty());
    // Each logged event must also have reached the host, with none dropped or sent twice, so the
    // counts have to agree.
    EXPECT_EQ(run.emitted, run.log.size());
    expect_same_fold(run.live, run.replay);

    const SessionState& s = run.live;
    EXPECT_TRUE(s.view.finished);
    EXPECT_EQ(s.view.completed, 12u);
    EXPECT_EQ(s.all_completed_games.size(), 12u);

    // Of the three faults only the crash leads to a recovery attempt; an illegal or null move
    // comes from a process that is still running. All three are warnings that offer the same
    // actions.
    struct Expected {
        std::string code;
        std::string engine;
        std::string severity;
        bool recovery;
    } expected[] = {
        {"process-crash", "Crasher", "warning", true},
        {"null-move", "Nuller", "warning", false},
        {"illegal-move", "Wild", "warning", false},
    };
    for (const Expected& e : expected) {
        const Incident* i = find_incident(s, e.code, e.engine);
        // Ends the test when the incident is missing, since the lines below read through the
        // pointer.
        ASSERT_NE(i, nullptr) << e.code;
        EXPECT_EQ(i->severity, e.severity) << e.code;
        EXPECT_EQ(i->recovery_attempted, e.recovery) << e.code;
        EXPECT_TRUE(i->game.has_value()) << e.code;
        EXPECT_EQ(i->available_actions, (std::vector<std::string>{"open-game", "override-result", "void-replay",
                                                                  "load-transcript", "reveal-transcript",
                                                                  "withdraw-engine"}))
            << e.code;
    }
    // Adds a bool for each event, so the sum is the number of engine errors in the log, and the
    // view must list exactly that many.
    std::size_t errors = 0;
    for (const LoggedEvent& e : run.log) errors += e.event.kind() == EventKind::EngineError;
    EXPECT_EQ(s.view.errors.size(), errors);
    // The crashed engine was started again before a later game, and its
    // incident says so.
    std::size_t restarts = 0;
    // get_if gives null for other kinds of event, so the pointer is tested before the action is
    // read.
    for (const LoggedEvent& e : run.log) {
        const auto* note = e.event.get_if<Event::OperatorAction>();
        restarts += note != nullptr && note->action == "automatic-restart";
    }
    EXPECT_GT(restarts, 0u);
    const Incident* crash = find_incident(s, "process-crash", "Crasher");
    ASSERT_NE(crash, nullptr);
    // The log shows that a restart took place; this checks that it was also attached to the crash
    // incident, where the user would look for it.
    EXPECT_TRUE(std::ranges::any_of(crash->recent_events, [](const RecentEvent& r) {
        return r.kind == "automatic-restart" && r.detail.starts_with("restart succeeded before game");
    }));
}

// The engine falls silent with a short clock as well as a short stall timeout, and an incident
// with the code "stall" must still be raised for it.
TEST(FoldRunTest, HungEngineIsAStallIncident) {
    test_support::ScratchDir dir;
    using driver_test::fake;
    EngineConfig hanger = fake("Hanger", 0, {"--hang-at", "2"});
    hanger.stall_timeout = 200;
    hanger.tc = "0.3+0";
    auto config = driver_test::config_of(FormatKind::Match, {fake("Steady", 0), hanger});
    config.games = 1;
    FoldedRun run = fold_run(std::move(config), dir.path());
    expect_same_fold(run.live, run.replay);
    const Incident* stall = find_incident(run.live, "stall", "Hanger");
    ASSERT_NE(stall, nullptr);
    EXPECT_EQ(stall->summary, "Engine stopped responding");
    EXPECT_TRUE(stall->recovery_attempted);
}

TEST(FoldRunTest, EngineKilledMidGameIsACrashIncident) {
    test_support::ScratchDir dir;
    using driver_test::fake;
    // A slow player the test can find among its children by a unique seed.
    auto config = driver_test::config_of(
        FormatKind::Match, {fake("Steady", 0), fake("Victim", 0, {"--move-ms", "60", "--seed", "90417"})});
    config.games = 1;
    config.maxmoves = 20;
    // Written by the killer thread and read by the test, hence atomic.
    std::atomic<bool> killed = false;
    // Started before the run because fold_run returns only when the run is over, so the kill has
    // to come from another thread.
    auto killer = std::async(std::launch::async, [&] {
        // Bounds the search. If the engine never shows up, the thread ends after 20 seconds with
        // the flag still false, and the test fails instead of hanging.
        const auto until = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < until) {
            const auto victims = test_support::children_with_arg("90417");
            if (!victims.empty()) {
                std::this_thread::sleep_for(300ms);  // into the game
                ::kill(victims.front(), SIGKILL);
                killed = true;
                return;
            }
            std::this_thread::sleep_for(5ms);
        }
    });
    FoldedRun run = fold_run(std::move(config), dir.path());
    // Waits for the killer to finish, so that the flag has its final value when it is checked.
    killer.get();
    ASSERT_TRUE(killed);
    expect_same_fold(run.live, run.replay);
    const Incident* crash = find_incident(run.live, "process-crash", "Victim");
    ASSERT_NE(crash, nullptr);
    EXPECT_EQ(crash->summary, "Engine process crashed");
    // The crash belongs to the only game, and that game still counts as completed although it was
    // cut short.
    EXPECT_EQ(crash->game, 1u);
    EXPECT_EQ(run.live.all_completed_games.size(), 1u);
}

// The headless command on a file in `dir`, writing into `dir`/out; its exit
// status.
int run_headless_command(const std::filesystem::path& dir, const std::string& file) {
    const std::string run = VT_TOOLS_BIN_DIR "/run/vantorelle-run";
    std::vector<std::string> args = {run, "--quiet", "--out", (dir / "out").string(), (dir / file).string()};
    // The entries point into the strings of args, which must not be changed or destroyed until the
    // spawn call has returned. The list has to end with a null pointer.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child reads nothing from the terminal, and its output goes to run.out and run.err in the
    // directory, where a failing test can print the errors.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, (dir / "run.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, (dir / "run.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    // Takes the program by its full path without searching PATH. It returns an error number
    // directly, with 0 meaning that the child was started.
    const int rc = posix_spawn(&pid, run.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // No exit status is negative, so -1 can only mean that the command never started.
    if (rc != 0) return -1;
    int status = 0;
    // A signal can interrupt the wait before the child has ended, so it is repeated in that case.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal is reported as the shell does it: SIGKILL, number 9, gives 137. It
    // can therefore never look like a success.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(FoldRunTest, RealEnginesThroughTheHeadlessCommand) {
    // Stockfish at a node limit against two engines whose half-second games
    // end on time now and then.
    test_support::ScratchDir dir;
    const std::string games = VT_GAMES_DIR;
    // The text is a format string in which {0} becomes the engine directory, so any other brace
    // added to it would have to be doubled.
    dir.write("t.toml", fmt::format(R"(event = "Fold"
format = "round-robin"
concurrency = 3
seed = 5

[[engine]]
name = "Stockfish"
cmd = "{0}/stockfish"
tc = "60+0"
nodes = 1500
[engine.option]
Threads = 1

[[engine]]
name = "Fairymax"
cmd = "{0}/fairymax"
proto = "cecp"
tc = "0.5+0"

[[engine]]
name = "Phalanx"
cmd = "{0}/phalanx"
proto = "cecp"
tc = "0.5+0"
)",
                                    games));
    ASSERT_EQ(run_headless_command(dir.path(), "t.toml"), 0) << test_support::read_file(dir.path() / "run.err");
    auto log = load_event_log(dir.path() / "out", [](std::string_view) {});
    ASSERT_TRUE(log) << log.error().text();

    SessionState s;
    s.view.running = true;
    std::size_t lines = 0, searched = 0;
    std::map<std::string, std::uint64_t> forfeits;
    // These point into the records of the loaded log, which stays unchanged for the rest of the
    // test.
    std::vector<const Event::GameEnded*> ends;
    for (const LoggedEvent& record : *log) {
        // Folds event by event, settling the lines each time, because the check below needs the
        // state as it stands right after each move and not only at the end.
        fold_event(s, record, FoldContext{});
        settle_pv_lines(s);
        // Each of Stockfish's searched moves leaves its line (the CECP
        // engines write theirs in SAN, which is not shown).
        if (const auto* m = record.event.get_if<Event::MovePlayed>(); m && m->eval && m->eval->pv) {
            // Throws, and so fails the test, if the fold has no live game for a move that was
            // played.
            const LiveGame& live = s.live_games.at(m->game);
            const bool white = m->side == Color::White;
            if ((white ? live.white : live.black) == "Stockfish") {
                ++searched;
                lines += (white ? live.white_pv : live.black_pv).has_value();
            }
        }
        if (const auto* g = record.event.get_if<Event::GameEnded>()) {
            ends.push_back(g);
            // A game drawn on time counts as well when the result names a side at fault, because
            // that engine did overstep its clock.
            const bool on_time =
                g->result.reason == Termination::TimeForfeit || g->result.reason == Termination::TimeForfeitDraw;
            if (on_time && g->result.loser_at_fault) {
                ++forfeits[*g->result.loser_at_fault == Color::White ? g->white : g->black];
            }
        }
    }
    // Without this, the next check would also pass with 0 lines for 0 searched moves.
    EXPECT_GT(searched, 0u);
    EXPECT_EQ(lines, searched);

    EXPECT_EQ(s.view.completed, ends.size());
    // Three engines make 3 pairs, so six games mean that each pair met twice.
    EXPECT_EQ(s.view.completed, 6u);
    EXPECT_TRUE(s.view.finished);
    EXPECT_EQ(s.view.stop_cause, "completed");
    EXPECT_EQ(s.view.standings.size(), 3u);
    ASSERT_EQ(s.live_games.size(), 1u);  // the last game stays on the boards
    EXPECT_TRUE(s.live_games.begin()->second.finished);

    // Every time forfeit is counted on an incident of the loser's engine.
    EXPECT_FALSE(forfeits.empty()) << "no game was lost on time";
    // One incident can stand for several occurrences, so the counts are added up per engine: a
    // single incident counted three times equals three forfeits in the log.
    std::map<std::string, std::uint64_t> counted;
    for (const auto& [id, i] : s.incidents_by_id) {
        if (i.code != "time-forfeit") continue;
        EXPECT_EQ(i.severity, "warning");
        EXPECT_EQ(i.summary, "Engine lost on time");
        EXPECT_TRUE(i.game.has_value());
        EXPECT_TRUE(i.tournament_continues);
        // Must hold before the name is read through the optional below.
        ASSERT_TRUE(i.engine);
        counted[*i.engine] += i.occurrence_count;
    }
    // Compares the engines as well as the numbers, so an incident for an engine that never lost on
    // time fails here too.
    EXPECT_EQ(counted, forfeits);
}

}  // namespace
}  // namespace vantorelle

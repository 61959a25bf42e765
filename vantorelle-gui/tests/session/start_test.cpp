// Starting runs through the session, with fake engines (or a stand-in
// driver) so every run is short; the real engines have their own test.

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "events/log_reader.hpp"
#include "events/run_dir.hpp"
#include "runner/driver_support.hpp"
#include "session/start.hpp"
#include "session_child_support.hpp"
#include "session_run_support.hpp"
#include "support/files.hpp"
#include "support/lock_holder.hpp"
#include "support/scratch_dir.hpp"

namespace vantorelle {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
using test_support::ScratchDir;
using namespace session_test;

RunOutcome completed_outcome() {
    RunOutcome outcome;
    outcome.stop_cause = "completed";
    return outcome;
}

// Each test gets its own scratch folder, recording host and session. Members are destroyed in
// reverse order, so the session goes first and the folder its runs write to goes last.
class StartTest : public ::testing::Test {
protected:
    // Runs without an explicit folder land under the scratch directory instead of the real
    // documents folder of whoever runs the tests.
    StartTest() { host_->documents = scratch_.path() / "docs"; }

    // An empty `dir` leaves the output folder unset, which makes the start choose a name from the
    // time and the event. "Winner" is set up to beat "Loser", so the order of the standings is
    // known beforehand.
    TournamentConfig fake_match(const fs::path& dir, std::uint32_t games = 2) {
        auto c = driver_test::config_of(FormatKind::Match,
                                        {driver_test::fake("Winner", 300), driver_test::fake("Loser", driver_test::kLost)});
        c.games = games;
        c.event = "Two games";
        if (!dir.empty()) c.output.dir = dir;
        return c;
    }

    ScratchDir scratch_{"vt-start"};
    std::shared_ptr<testing::RecordingHost> host_ = std::make_shared<testing::RecordingHost>();
    Session session_;
};

TEST_F(StartTest, AFakeRunEndsOnceAndLeavesNothingHeld) {
    const fs::path dir = scratch_.path() / "run";
    auto answer = session_.start_tournament(host_, fake_match(dir), false);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, dir.string());
    // The start answers while the run is still going on its own thread. Reading the final state
    // before the finished event would race with it.
    ASSERT_TRUE(wait_finished(*host_)) << "no finished event";

    // The state is copied out inside the callback, so all the checks below look at one snapshot.
    const SessionState state = session_.state().with([](const SessionState& s) { return s; });
    EXPECT_FALSE(state.view.running);
    EXPECT_TRUE(state.view.finished);
    EXPECT_EQ(state.view.stop_cause, "completed");
    EXPECT_EQ(state.view.completed, 2u);
    ASSERT_EQ(state.view.standings.size(), 2u);
    EXPECT_EQ(state.view.standings[0].name, "Winner");
    EXPECT_FALSE(state.run_clock.active_since);
    EXPECT_EQ(state.view.run_dir, dir.string());
    ASSERT_FALSE(state.view.notes.empty());
    EXPECT_EQ(state.view.notes[0], "Tournament files: " + dir.string());
    EXPECT_TRUE(state.view.errors.empty());

    // The file names the resolved paths the run wrote to.
    auto written = TournamentConfig::from_toml(test_support::read_file(dir / "config.toml"));
    ASSERT_TRUE(written) << written.error().message();
    EXPECT_EQ(written->output.dir, dir);
    EXPECT_EQ(written->output.pgn, dir / "games.pgn");
    EXPECT_TRUE(fs::exists(dir / "games.pgn"));

    expect_end_announced_after_last_event(*host_, dir);
    expect_no_run_left(session_, dir);
}

TEST_F(StartTest, FailedStartsLeaveNoMarkAndNoSlots) {
    const fs::path bbp = scratch_.write("fake-bbp", "#!/bin/sh\necho 'not the pairing program'\n");
    // The script needs the execute bit, so that the probe can run it and judge what it prints.
    fs::permissions(bbp, fs::perms::owner_all);
    // `arrange` spoils one thing in an otherwise good folder or configuration. `text` takes the
    // folder because each case has its own, and most expected messages name a path in it.
    struct Case {
        const char* name;
        std::function<void(const fs::path& dir, TournamentConfig& config)> arrange;
        std::function<std::string(const fs::path& dir)> text;  // exact, or a prefix ending in "…"
    };
    // The holder lives outside the case so that the lock is still held when the start is tried. It
    // is dropped at the end of each pass.
    std::optional<test_support::OtherHolder> holder;
    const std::vector<Case> cases = {
        {"folder held by another process",
         [&](const fs::path& dir, TournamentConfig&) {
             fs::create_directories(dir);
             holder.emplace(dir / "vantorelle.lock");
             ASSERT_TRUE(holder->locked());
         },
         [](const fs::path&) { return std::string("another Vantorelle process (PID unknown) is using …"); }},
        {"unfinished run",
         [&](const fs::path& dir, TournamentConfig&) {
             fs::create_directories(dir);
             std::ofstream(dir / "events.jsonl") << unfinished_log_line();
         },
         [](const fs::path& dir) {
             return "config error: " + dir.string() + " holds an unfinished tournament that can still be resumed";
         }},
        {"engine that cannot be started",
         [&](const fs::path&, TournamentConfig& config) { config.engine[1].cmd = (scratch_.path() / "no-engine").string(); },
         [](const fs::path&) { return std::string("[engine.executable_missing] engine[1].cmd: …"); }},
        {"pairing program failing its probe",
         [&](const fs::path&, TournamentConfig& config) {
             config.format = FormatKind::Swiss;
             config.rounds = 1;
             config.games = 1;
             config.repeat = false;
             config.pairing_system = SwissPairingSystem::FideDutch2026;
             config.dutch_backend = DutchPairingBackend::BbpPairings;
             config.pairing_engine = bbp;
         },
         [](const fs::path&) { return std::string("config error: …"); }},
        // The checks before the start already refuse a folder in its place.
        {"config.toml cannot be written",
         [&](const fs::path& dir, TournamentConfig&) { fs::create_directories(dir / "config.toml"); },
         [](const fs::path& dir) {
             return "[output.target_not_file] output.config: '" + (dir / "config.toml").string() + "' exists but …";
         }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh folder per pass ("case-1", "case-2" and so on) keeps the leftovers of one case
        // from deciding the next.
        const fs::path dir = scratch_.path() / ("case-" + std::to_string(++n));
        auto config = fake_match(dir);
        c.arrange(dir, config);
        const auto answer = session_.start_tournament(host_, std::move(config), false);
        ASSERT_FALSE(answer);
        expect_text(answer.error(), c.text(dir));
        // All cases share one session. A running mark left behind by one would make the next fail
        // with "a tournament is already running" instead of its own message.
        EXPECT_FALSE(session_.state().with([](const SessionState& s) { return s.view.running; }));
        EXPECT_TRUE(slots_empty(session_));
        holder.reset();
    }
    // A refused start announces no end: the count over all the cases together is still zero.
    EXPECT_EQ(count_events(*host_, kFinishedEvent), 0u);
}

TEST_F(StartTest, FreshArchivesAnUnfinishedRunAndGoesOn) {
    const fs::path dir = scratch_.path() / "run";
    fs::create_directories(dir);
    // Both streams are temporaries, closed at the end of their statements, so the contents are on
    // disk before the start looks at the folder.
    std::ofstream(dir / "events.jsonl") << unfinished_log_line();
    std::ofstream(dir / "config.toml") << "# the old run's file\n";
    // The last argument asks for a fresh start. With false, the same unfinished log is refused, as
    // the failure cases above check.
    auto answer = session_.start_tournament(host_, fake_match(dir), true);
    ASSERT_TRUE(answer) << answer.error();
    ASSERT_TRUE(wait_finished(*host_));
    const auto notes = session_.state().with([](const SessionState& s) { return s.view.notes; });
    const auto archives = list_event_log_archives(dir);
    ASSERT_EQ(archives.size(), 1u);
    EXPECT_NE(std::find(notes.begin(), notes.end(), "Archived the previous event log to " + archives[0].path.string()),
              notes.end())
        << ::testing::PrintToString(notes);
    // The archived run keeps its own configuration beside it.
    auto old_config = archives[0].path;
    // The old configuration is found through the archive's name: the last extension is swapped, so
    // both files share a stem and stay recognisable as a pair.
    old_config.replace_extension(".config.toml");
    EXPECT_EQ(test_support::read_file(old_config), "# the old run's file\n");
}

// Folder names from an injected clock; two starts at the same second.
TEST_F(StartTest, NewFoldersAreNamedFromTheTimeAndTheEvent) {
    StartSeams seams;
    // A fixed clock gives every start in this test the same stamp, so the names can differ only by
    // event and counter.
    seams.wall_clock = [] { return std::chrono::system_clock::time_point(seconds(1741357501)); };
    seams.run.driver = [](RunContext) -> Result<RunOutcome> { return completed_outcome(); };
    const fs::path root = scratch_.path() / "docs" / "Vantorelle" / "Tournaments";
    // Each finished run leaves its folder behind, so the first pass gets the plain name, the
    // second "-2" and the third "-3".
    for (const char* suffix : {"", "-2", "-3"}) {
        auto config = fake_match({});
        config.event = "Spring Open 2025!";
        // The host keeps the events of earlier runs. Waiting for one more than the present count
        // makes sure this run has ended; otherwise an old event would satisfy the wait and the
        // next start could meet a running tournament.
        const std::size_t before = count_events(*host_, kFinishedEvent);
        auto answer = session_.start_tournament(host_, std::move(config), false, seams);
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(*answer, (root / ("2025-03-07_142501_spring-open-2025" + std::string(suffix))).string());
        ASSERT_TRUE(wait_finished(*host_, before + 1));
        auto written = TournamentConfig::from_toml(test_support::read_file(fs::path(*answer) / "config.toml"));
        ASSERT_TRUE(written);
        // The configuration passed in had no folder, so the written file must hold the chosen one.
        EXPECT_EQ(written->output.dir, fs::path(*answer));
    }

    // Without a documents folder the application-data folder serves, with a notice.
    host_->documents.reset();
    host_->app_data = scratch_.path() / "appdata";
    auto answer = session_.start_tournament(host_, fake_match({}), false, seams);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, (scratch_.path() / "appdata" / "Tournaments" / "2025-03-07_142501_two-games").string());
    // Three runs ended in the loop, so the fourth finished event belongs to this one.
    ASSERT_TRUE(wait_finished(*host_, 4));
    const auto notes = session_.state().with([](const SessionState& s) { return s.view.notes; });
    ASSERT_GE(notes.size(), 2u);
    // The notice comes second, after the note naming the tournament folder.
    EXPECT_EQ(notes[1], "Documents was unavailable; tournament files are stored in Vantorelle app data.");

    host_->app_data = std::unexpected(std::string("HOME is not set"));
    auto refused = session_.start_tournament(host_, fake_match({}), false, seams);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "cannot locate a writable application data directory: HOME is not set");
}

TEST_F(StartTest, OfTwoSimultaneousStartsExactlyOnePasses) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    StartSeams seams;
    // The driver holds the winning run open until released. If it returned at once, the first run
    // could end before the second start arrives, and both would rightly pass.
    seams.run.driver = [released](RunContext) -> Result<RunOutcome> {
        released.wait();
        return completed_outcome();
    };
    std::latch go(2);
    auto start = [&](const char* name) {
        // Neither thread goes on until both are here, which brings the two starts as close
        // together as possible.
        go.arrive_and_wait();
        return session_.start_tournament(host_, fake_match(scratch_.path() / name), false, seams);
    };
    // The async policy is required: a deferred first call would run inside `a.get()` and wait at
    // the latch for a second thread that never comes.
    auto a = std::async(std::launch::async, start, "a");
    auto b = std::async(std::launch::async, start, "b");
    const auto answers = std::vector{a.get(), b.get()};
    const auto passed = std::count_if(answers.begin(), answers.end(), [](const auto& r) { return r.has_value(); });
    EXPECT_EQ(passed, 1);
    for (const auto& r : answers) {
        if (!r) {
            EXPECT_EQ(r.error(), "a tournament is already running");
        }
    }
    // The running run keeps its slots.
    EXPECT_FALSE(slots_empty(session_));
    // The driver must be let go before the wait below, since no finished event can come while it
    // blocks.
    release.set_value();
    ASSERT_TRUE(wait_finished(*host_));
    EXPECT_TRUE(slots_empty(session_));
}

TEST_F(StartTest, ADriverThatThrowsStillEndsTheRun) {
    const fs::path dir = scratch_.path() / "run";
    StartSeams seams;
    // An exception leaving a thread's function would terminate the process, so it has to be caught
    // on the run thread and turned into an error in the view.
    seams.run.driver = [](RunContext) -> Result<RunOutcome> { throw std::runtime_error("boom"); };
    auto answer = session_.start_tournament(host_, fake_match(dir), false, seams);
    ASSERT_TRUE(answer) << answer.error();
    ASSERT_TRUE(wait_finished(*host_));
    const auto view = session_.state().with([](const SessionState& s) { return s.view; });
    EXPECT_FALSE(view.running);
    EXPECT_EQ(view.errors, std::vector<std::string>{"tournament failed: internal error: boom"});
    // The view is not marked finished, yet the finished event is sent exactly once: the event
    // means the run is over, not that it succeeded.
    EXPECT_FALSE(view.finished);
    EXPECT_EQ(count_events(*host_, kFinishedEvent), 1u);
    expect_no_run_left(session_, dir);
}

TEST_F(StartTest, ARunThreadThatCannotStartUndoesTheStart) {
    const fs::path dir = scratch_.path() / "run";
    StartSeams seams;
    int calls = 0;
    seams.run.start_thread = [&calls](std::function<void()> body) -> std::expected<std::thread, std::error_code> {
        // The first thread really starts and the second is refused, so the start has to wind down
        // something already running instead of merely returning an error.
        if (++calls == 2) return std::unexpected(std::make_error_code(std::errc::resource_unavailable_try_again));
        return start_system_thread(std::move(body));
    };
    auto answer = session_.start_tournament(host_, fake_match(dir), false, seams);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), CoreError::io(std::make_error_code(std::errc::resource_unavailable_try_again)).text());
    const auto view = session_.state().with([](const SessionState& s) { return s.view; });
    EXPECT_FALSE(view.running);
    EXPECT_TRUE(view.live.empty());
    // The folder note stays although the start was undone; the running mark, the live entries and
    // the slots do not.
    EXPECT_EQ(view.notes.at(0), "Tournament files: " + dir.string());
    EXPECT_TRUE(slots_empty(session_));
    expect_no_run_left(session_, dir);
}

TEST_F(StartTest, ARunErrorKeepsTheLiveView) {
    StartSeams seams;
    // An error returned by the driver is reported with its own text. Unlike a thrown exception, it
    // gets no "internal error" in front.
    seams.run.driver = [](RunContext) -> Result<RunOutcome> { return fail(CoreError::config("bad schedule")); };
    const fs::path dir = scratch_.path() / "run";
    ASSERT_TRUE(session_.start_tournament(host_, fake_match(dir), false, seams));
    ASSERT_TRUE(wait_finished(*host_));
    const auto view = session_.state().with([](const SessionState& s) { return s.view; });
    EXPECT_EQ(view.errors, std::vector<std::string>{"tournament failed: config error: bad schedule"});
    EXPECT_FALSE(view.finished);
    EXPECT_FALSE(view.stop_cause);
    EXPECT_TRUE(view.incidents.empty());
    expect_no_run_left(session_, dir);
}

// The log cannot grow past a size limit: the run ends as a recording
// failure, not as a success, and the folder is released.
TEST_F(StartTest, ARecordingFailureEndsTheRunAsSuch) {
    const fs::path dir = scratch_.path() / "run";
    // The run happens in a child process, so the configuration travels as a file. Sixty games give
    // the log enough events to reach the 16384-byte limit.
    auto toml = fake_match(dir, 60).to_toml();
    ASSERT_TRUE(toml);
    const fs::path file = scratch_.write("limited.toml", *toml);
    // The size limit is passed to the child, so the files this test process writes are not held to
    // it.
    ChildSession child({"--fsize", "16384", "start", file.string()});
    ASSERT_EQ(child.line(), "started " + dir.string());
    ASSERT_EQ(child.ask("wait-finished"), "ok");
    {
        // The run thread unlocks right after announcing the end.
        auto lock = lock_output_dir(dir);
        // Up to 500 tries, 10 ms apart, allow about five seconds for the unlock. Getting the lock
        // here is the proof that the folder was released, and the block gives it back at once.
        for (int attempt = 0; !lock && attempt < 500; ++attempt) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            lock = lock_output_dir(dir);
        }
        EXPECT_TRUE(lock) << lock.error().message();
    }
    const auto facts = child.facts();
    SCOPED_TRACE(::testing::PrintToString(facts));
    // Prefixes are enough because some facts end in details that vary, such as the sequence number
    // in the fatal error.
    auto has = [&](const std::string& start) {
        return std::any_of(facts.begin(), facts.end(), [&](const std::string& f) { return f.starts_with(start); });
    };
    EXPECT_TRUE(has("running 0"));
    // The wait for the finished event succeeded, yet the view must not claim a finished
    // tournament.
    EXPECT_TRUE(has("finished 0"));
    EXPECT_TRUE(has("stop_cause persistence-failure"));
    EXPECT_TRUE(has("persistence_failure 1"));
    EXPECT_TRUE(has("error FATAL: event-store failure at " + (dir / "events.jsonl").string() + " (sequence "));
    EXPECT_TRUE(has("incident persistence-failure critical Tournament stopped before reporting success"));
    EXPECT_LE(fs::file_size(dir / "events.jsonl"), 16384u);
    // Exit code 0 shows that the child survived hitting the limit and shut down in order.
    EXPECT_EQ(child.finish(), 0);
}

}  // namespace
}  // namespace vantorelle

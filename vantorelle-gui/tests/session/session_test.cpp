/*
 * Checks the operator commands of a session: what each one changes in the run control, the clock
 * and the event log, and what it answers when it is refused. The fixture fills the session's three
 * shared parts, control, bus and state, by hand instead of launching a run. A command then goes
 * through the session, and the test reads the effect from its own handle to the same control, from
 * a copy of the clock, or from the log on disk. The log is read last, because reading it closes
 * the bus.
 */
#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "events/log_reader.hpp"
#include "support/scratch_dir.hpp"
#include "session/session.hpp"

namespace vantorelle {
namespace {

using std::chrono::milliseconds;
using test_support::ScratchDir;

// The error text, or "ok" for a success.
std::string err(const CommandResult& r) { return r ? "ok" : r.error(); }

// A session on a hand-moved clock with a real run control and bus writing
// "events.jsonl" into a scratch folder.
class SessionTest : public ::testing::Test {
protected:
    // The session asks for the time through this lambda, so adding to now_ moves its clock, and
    // time stands still between two commands.
    SessionTest() : session_([this] { return now_; }) {}

    // Puts a run in place without begin_run, so the view's running flag is not set here. The
    // commands tested on it look for the control and the bus instead.
    void start_run(std::vector<std::string> participants = {"Alpha", "Beta"}) {
        control_ = RunControl();
        bus_ = EventBus::create();
        auto store = bus_->attach_store(dir_.path(), *control_);
        ASSERT_TRUE(store) << store.error().text();
        // Taken before the handle is moved into store_ on the next line.
        health_ = store->health();
        store_ = std::make_unique<EventStoreHandle>(std::move(*store));
        // The session gets a copy that shares its state with control_, which lets a test see
        // through control_ what a command did.
        session_.control().with([&](std::optional<RunControl>& c) { c = *control_; });
        session_.bus().with([&](std::optional<RunBus>& b) { b = RunBus{bus_, health_}; });
        session_.state().with([&](SessionState& s) {
            s.view.participants = std::move(participants);
            s.view.planned_games = 10;
            s.run_clock = RunClock::for_config(TournamentConfig{}, now_);
        });
    }

    // Every operator note on disk, after closing the bus.
    std::vector<Event::OperatorAction> notes() {
        // The bus is closed and the writer joined before the file is read, so the log is no longer
        // being written. Call this at the end of a test, since the bus stays closed afterwards.
        if (bus_) bus_->close();
        if (store_) store_->join();
        std::vector<Event::OperatorAction> out;
        auto log = load_event_log(dir_.path());
        // A log that cannot be loaded gives an empty list.
        if (!log) return out;
        for (const LoggedEvent& e : *log) {
            if (const auto* note = e.event.get_if<Event::OperatorAction>()) out.push_back(*note);
        }
        return out;
    }

    // Hands out a copy, so a clock taken before a command keeps its old values for comparison.
    RunClock clock() {
        return session_.state().with([](const SessionState& s) { return s.run_clock; });
    }

    // Members are destroyed in reverse order, so the store handle goes before the folder it writes
    // into.
    ScratchDir dir_{"vt-session"};
    MonoInstant now_{std::chrono::seconds(500)};
    Session session_;
    std::optional<RunControl> control_;
    std::shared_ptr<EventBus> bus_;
    std::shared_ptr<PersistenceHealth> health_;
    std::unique_ptr<EventStoreHandle> store_;
};

TEST_F(SessionTest, EveryCommandNeedsARun) {
    EXPECT_EQ(err(session_.stop()), "no tournament is running");
    EXPECT_EQ(err(session_.pause_dispatch()), "no tournament is running");
    EXPECT_EQ(err(session_.resume_dispatch()), "no tournament is running");
    EXPECT_EQ(err(session_.intervene_game(1, Void{"r"})), "no tournament is running");
    EXPECT_EQ(err(session_.withdraw_engine("Alpha", "r")), "no tournament is running");
    // The refused commands, pause and resume among them, must not have anchored the clock.
    EXPECT_FALSE(clock().active_since);
}

TEST_F(SessionTest, OneRunAtATime) {
    ASSERT_TRUE(session_.begin_run());
    Session copy = session_;  // copies share the parts
    EXPECT_EQ(err(copy.begin_run()), "a tournament is already running");
    // Ending the run through one copy frees the place for the other, and the running flag set
    // through the copy is seen in the original.
    ASSERT_TRUE(session_.end_run());
    EXPECT_TRUE(copy.begin_run());
    EXPECT_TRUE(session_.state().with([](const SessionState& s) { return s.view.running; }));
}

TEST_F(SessionTest, PauseAndResumeMoveTheClockAndRecordNotes) {
    start_run();
    now_ += milliseconds(1000);
    ASSERT_TRUE(session_.pause_dispatch());
    EXPECT_TRUE(control_->is_paused());
    now_ += milliseconds(700);
    ASSERT_TRUE(session_.pause_dispatch());  // adds nothing, keeps the anchor, still noted
    RunClock paused = clock();
    EXPECT_EQ(paused.active_ms, 1000u);
    // The anchor is still the first pause, 700 ms before the current time.
    EXPECT_EQ(paused.paused_since, now_ - milliseconds(700));

    now_ += milliseconds(1800);  // 2.5 s after the first pause
    ASSERT_TRUE(session_.resume_dispatch());
    EXPECT_FALSE(control_->is_paused());
    RunClock resumed = clock();
    // 700 + 1800 = 2500 ms since the first pause; the repeated pause did not split or restart the
    // count.
    EXPECT_EQ(resumed.paused_ms, 2500u);
    EXPECT_EQ(resumed.active_since, now_);
    now_ += milliseconds(300);
    // 1000 ms before the pause and 300 ms after the resume.
    EXPECT_EQ(clock().active_now(now_), 1300u);

    ASSERT_TRUE(session_.resume_dispatch());  // not paused: clock unchanged, still noted
    EXPECT_EQ(clock().paused_ms, 2500u);

    auto written = notes();
    // One note for each accepted command, including the two that left the clock unchanged.
    ASSERT_EQ(written.size(), 4u);
    const std::vector<std::string> actions = {"pause", "pause", "resume", "resume"};
    for (std::size_t i = 0; i < written.size(); ++i) {
        EXPECT_EQ(written[i].action, actions[i]);
        EXPECT_FALSE(written[i].engine);
        EXPECT_FALSE(written[i].game);
    }
    EXPECT_EQ(written[0].reason, "operator paused dispatch");
    EXPECT_EQ(written[2].reason, "operator resumed dispatch");
}

TEST_F(SessionTest, StopAsksTheRunToStopAndPublishesNothing) {
    start_run();
    ASSERT_TRUE(session_.stop());
    EXPECT_TRUE(control_->stop_requested());
    EXPECT_EQ(control_->stop_cause(), "operator");
    // Stop leaves its trace in the control only, as a request with the cause "operator"; no
    // operator note reaches the log.
    EXPECT_TRUE(notes().empty());
}

TEST_F(SessionTest, WithdrawTakesOnlyAKnownParticipant) {
    start_run();
    // Names are matched with their case. The refusal comes before anything is changed, so neither
    // a withdrawal nor a note remains, and the log later holds just the one for Beta.
    EXPECT_EQ(err(session_.withdraw_engine("alpha", "r")), "no participant is named 'alpha'");
    EXPECT_FALSE(control_->withdrawal("alpha"));
    ASSERT_TRUE(session_.withdraw_engine("Beta", "crashes too often"));
    EXPECT_EQ(control_->withdrawal("Beta"), "crashes too often");
    auto written = notes();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].action, "withdraw");
    EXPECT_EQ(written[0].engine, "Beta");
    EXPECT_EQ(written[0].reason, "crashes too often");
}

TEST_F(SessionTest, WithdrawWithoutABusWithdrawsNothing) {
    start_run();
    // The control is still there, so this shows that the bus is looked up before the withdrawal is
    // entered. Otherwise an engine could be out with no note of it.
    session_.bus().with([](std::optional<RunBus>& b) { b.reset(); });
    EXPECT_EQ(err(session_.withdraw_engine("Beta", "r")), "no tournament is running");
    EXPECT_FALSE(control_->withdrawal("Beta"));
}

TEST_F(SessionTest, InterventionsOnlyForGamesThatCanStillBePlayed) {
    start_run();
    session_.state().with([](SessionState& s) {
        CompletedGame done;
        done.game = 3;
        done.result = "1-0";
        s.all_completed_games.push_back(done);
    });
    struct Case {
        std::uint64_t game;
        bool accepted;
    };
    // With ten games planned and game 3 completed, 1 to 10 without 3 are open. The cases take both
    // edges: 0 and 11 are refused, 10 is accepted although it has not started.
    for (const Case c : {Case{0, false}, Case{3, false}, Case{11, false}, Case{4, true}, Case{10, true}}) {
        SCOPED_TRACE(c.game);
        auto r = session_.intervene_game(c.game, Override{"operator", GameOutcome::Draw});
        if (c.accepted) {
            EXPECT_TRUE(r);
            // An accepted intervention waits in the control under its game number, and peeking
            // does not take it out.
            EXPECT_EQ(control_->peek_intervention(c.game), Intervention(Override{"operator", GameOutcome::Draw}));
        } else {
            EXPECT_EQ(err(r), "game " + std::to_string(c.game) + " is not in progress");
            EXPECT_FALSE(control_->peek_intervention(c.game));
        }
    }
    // Without a known plan any later game may come.
    session_.state().with([](SessionState& s) { s.view.planned_games.reset(); });
    EXPECT_TRUE(session_.intervene_game(500, Void{"bad start"}));
    // The command itself adds no operator note for an intervention.
    EXPECT_TRUE(notes().empty());
}

// A log whose every write fails: the note is never confirmed.
class FailingSink final : public EventSink {
public:
    Result<void> write_line(std::uint64_t, std::string_view) override {
        return std::unexpected(CoreError::io_message("No space left on device"));
    }
    // Flush and sync succeed, so the error a command reports can only come from the write.
    Result<void> flush() override { return {}; }
    Result<void> sync() override { return {}; }
};

TEST_F(SessionTest, UnrecordedNotesAreReportedWhileTheControlKeepsItsChange) {
    // Set up by hand, because start_run attaches a store that really writes to disk.
    control_ = RunControl();
    bus_ = EventBus::create();
    auto store = bus_->attach_sink(std::make_unique<FailingSink>(), dir_.path() / "events.jsonl", *control_,
                                   [](std::string_view) {});
    ASSERT_TRUE(store);
    health_ = store->health();
    session_.control().with([&](std::optional<RunControl>& c) { c = *control_; });
    session_.bus().with([&](std::optional<RunBus>& b) { b = RunBus{bus_, health_}; });
    session_.state().with([](SessionState& s) { s.view.participants = {"Alpha", "Beta"}; });

    // The command answers with the write error, so it waits for the outcome of its note instead of
    // returning once the note is queued.
    auto paused = session_.pause_dispatch();
    ASSERT_FALSE(paused);
    EXPECT_TRUE(paused.error().starts_with("the event log could not record the operator note: event-store failure at "))
        << paused.error();
    EXPECT_NE(paused.error().find("No space left on device"), std::string::npos);
    // The writer stopped the run; the withdrawal still holds.
    auto withdrawn = session_.withdraw_engine("Alpha", "r");
    ASSERT_FALSE(withdrawn);
    EXPECT_TRUE(withdrawn.error().starts_with("the event log could not record the operator note: "));
    // A failed note does not undo the command: the withdrawal was entered first and stays in
    // force.
    EXPECT_EQ(control_->withdrawal("Alpha"), "r");
    bus_->close();
    store->join();
}

TEST_F(SessionTest, APoisonedPartAnswersItsText) {
    start_run();
    // An exception that leaves with() marks the part as poisoned. Later commands that need it
    // answer with a text instead of working on a half-changed state.
    EXPECT_THROW(session_.state().with([](SessionState&) { throw std::runtime_error("fold failed"); }),
                 std::runtime_error);
    // Pause has already paused the run when it meets the broken state.
    EXPECT_EQ(err(session_.pause_dispatch()), "session state poisoned");
    EXPECT_TRUE(control_->is_paused());
    // Withdrawing needs the state for the list of participants, so it stops there.
    EXPECT_EQ(err(session_.withdraw_engine("Alpha", "r")), "session state poisoned");
    EXPECT_TRUE(session_.stop());  // stop touches only the run control

    // A fresh session, since the first one's state stays poisoned. No run was started here, yet
    // the answer is the poison text and not "no tournament is running": the control is looked at
    // first.
    Session other([this] { return now_; });
    EXPECT_THROW(other.control().with([](std::optional<RunControl>&) { throw std::runtime_error("x"); }),
                 std::runtime_error);
    for (auto result : {other.stop(), other.pause_dispatch(), other.resume_dispatch(),
                        other.intervene_game(1, Void{"r"}), other.withdraw_engine("Alpha", "r")}) {
        EXPECT_EQ(err(result), "control poisoned");
    }
    Session third([this] { return now_; });
    // A working control lets resume get past its first lookup and reach the poisoned bus.
    third.control().with([&](std::optional<RunControl>& c) { c = *control_; });
    EXPECT_THROW(third.bus().with([](std::optional<RunBus>&) { throw std::runtime_error("x"); }),
                 std::runtime_error);
    EXPECT_EQ(err(third.resume_dispatch()), "event bus poisoned");
    // Called only to close the bus and join the writer; the list is not used.
    notes();
}

}  // namespace
}  // namespace vantorelle

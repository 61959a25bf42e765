/*
 * Exercises the shared state through which a running tournament is steered: a stop request with
 * its cause, a pause gate, interventions stored by number and withdrawals stored by name. Copies
 * of a control act on the same state, so a change through one shows in the others. Stopping
 * outranks pausing: it releases threads held at the gate, and a later pause no longer holds
 * anyone.
 */
#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runner/run_control.hpp"

namespace vantorelle {
namespace {

using namespace std::chrono_literals;

TEST(RunControlTest, FirstStopCauseWinsUntilPersistenceFailure) {
    struct Step {
        const char* request;
        const char* cause_after;
    };
    // The second step keeps "operator" because the first cause stands. Only "persistence-failure"
    // replaces it, and the last step shows that it then stays.
    const Step steps[] = {
        {"operator", "operator"},
        {"engine-failure", "operator"},
        {"persistence-failure", "persistence-failure"},
        {"operator", "persistence-failure"},
    };
    RunControl control;
    EXPECT_FALSE(control.stop_requested());
    EXPECT_EQ(control.stop_cause(), std::nullopt);
    for (const auto& s : steps) {
        control.request_stop(s.request);
        EXPECT_TRUE(control.stop_requested()) << s.request;
        EXPECT_EQ(control.stop_cause(), s.cause_after) << "after " << s.request;
    }
}

TEST(RunControlTest, CopiesShareOneState) {
    RunControl control;
    RunControl copy = control;
    copy.pause();
    copy.withdraw("A", "crashed");
    copy.set_intervention(3, Void{"x"});
    EXPECT_TRUE(control.is_paused());
    EXPECT_EQ(control.withdrawal("A"), "crashed");
    EXPECT_TRUE(control.peek_intervention(3));
    copy.request_stop("operator");
    EXPECT_TRUE(control.stop_requested());
    // Nothing called `resume`; the stop request itself cleared the pause.
    EXPECT_FALSE(control.is_paused());
    EXPECT_FALSE(RunControl().stop_requested());  // a new control is a new state
}

TEST(RunControlTest, PauseGate) {
    RunControl control;
    control.wait_while_paused();  // open: returns at once
    control.pause();
    control.pause();
    EXPECT_TRUE(control.is_paused());
    control.resume();  // pauses do not count
    EXPECT_FALSE(control.is_paused());
    control.wait_while_paused();
}

TEST(RunControlTest, WaitersReleasedByResumeAndByStop) {
    for (const bool by_stop : {false, true}) {
        RunControl control;
        control.pause();
        std::atomic<int> released{0};
        std::vector<std::thread> waiters;
        for (int i = 0; i < 3; ++i) {
            // The threads hold references to `control` and `released`, so they have to be joined
            // before this pass of the loop ends.
            waiters.emplace_back([&] {
                control.wait_while_paused();
                ++released;
            });
        }
        std::this_thread::sleep_for(10ms);  // nothing may pass a closed gate
        EXPECT_EQ(released.load(), 0);
        if (by_stop) {
            control.request_stop("operator");
        } else {
            control.resume();
        }
        for (auto& t : waiters) t.join();
        EXPECT_EQ(released.load(), 3);
        EXPECT_FALSE(control.is_paused());
    }
}

TEST(RunControlTest, GateStaysOpenAfterStopEvenWhenPausedAgain) {
    RunControl control;
    control.request_stop("operator");
    control.pause();
    EXPECT_TRUE(control.is_paused());
    // The call runs on its own thread so that the wait for it can have a limit. `is_paused`
    // reports true here, yet the gate lets callers through.
    auto done = std::async(std::launch::async, [&] { control.wait_while_paused(); });
    ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
}

TEST(RunControlTest, Interventions) {
    RunControl control;
    EXPECT_EQ(control.take_intervention(7), std::nullopt);
    control.set_intervention(7, Override{"first", GameOutcome::WhiteWins});
    control.set_intervention(7, Override{"second", GameOutcome::Draw});
    control.set_intervention(8, Void{"replay"});
    // Typed as the whole variant, so the comparisons cover its kind, reason and outcome. The later
    // entry replaced the first instead of queueing behind it, so one take empties number 7 and
    // leaves 8 alone.
    const Intervention second = Override{"second", GameOutcome::Draw};
    EXPECT_EQ(control.peek_intervention(7), second);
    EXPECT_EQ(control.peek_intervention(7), second);  // peeking never removes
    EXPECT_EQ(control.take_intervention(7), second);
    EXPECT_EQ(control.take_intervention(7), std::nullopt);
    EXPECT_EQ(control.peek_intervention(8), Intervention(Void{"replay"}));
}

TEST(RunControlTest, WithdrawalsMatchNamesExactly) {
    RunControl control;
    EXPECT_EQ(control.withdrawal("Alpha"), std::nullopt);
    // A second withdrawal of the same name overwrites the reason, unlike a stop cause, where the
    // first one stands.
    control.withdraw("Alpha", "max crashes");
    control.withdraw("Alpha", "operator");
    EXPECT_EQ(control.withdrawal("Alpha"), "operator");
    EXPECT_EQ(control.withdrawal("alpha"), std::nullopt);
    EXPECT_EQ(control.withdrawal("Alpha "), std::nullopt);
}

}  // namespace
}  // namespace vantorelle

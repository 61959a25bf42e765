/*
 * Checks how planned games pass from a feeder through a bounded channel to the workers, and how
 * results come back through a second one. Some tests call feed_jobs on their own thread, with a
 * sleeper that records or steps in after a chosen game; they need a channel with room, because
 * nobody takes games while the call blocks. Others start a JobFeeder, which may block on a full
 * channel or a pause, and join it for the number sent. The last test interrupts the real sleep
 * with signals.
 */
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runner/feeder.hpp"

namespace vantorelle {
namespace {

using namespace std::chrono_literals;

// Numbers run from 1 to n and the pairing is the same throughout, so a test can tell games apart
// by number alone. For n = 0 the list is empty.
std::vector<PlannedGame> games(std::uint64_t n) {
    std::vector<PlannedGame> v;
    for (std::uint64_t g = 1; g <= n; ++g) {
        PlannedGame p;
        p.game = g;
        p.white = 0;
        p.black = 1;
        v.push_back(p);
    }
    return v;
}

// Takes what is queued at this moment without waiting. It stops both on an empty and on a closed
// channel, so tests that care about the difference ask try_recv() once more.
std::vector<std::uint64_t> drain(Receiver<PlannedGame>& rx) {
    std::vector<std::uint64_t> got;
    while (auto g = rx.try_recv()) got.push_back(g->game);
    return got;
}

// Waits for games still to come, for use while a feeder is sending. Ten seconds without a game
// also ends the loop, so a hang shows up as a short list.
std::vector<std::uint64_t> drain_until_closed(Receiver<PlannedGame>& rx) {
    std::vector<std::uint64_t> got;
    while (auto g = rx.recv_for(10s)) got.push_back(g->game);
    return got;
}

// A sleeper that records instead of sleeping, noting which games the feeder
// had sent by then.
struct Recorder {
    Receiver<PlannedGame>* rx = nullptr;
    std::vector<std::string> log;
    // The returned function points back at this object, which must stay in place while the feeder
    // uses it, with rx already set. Draining before noting the sleep puts the game ahead of the
    // wait that follows it, and also frees its slot.
    Sleeper sleeper() {
        return [this](std::chrono::milliseconds d) -> Result<void> {
            for (auto g : drain(*rx)) log.push_back("sent " + std::to_string(g));
            log.push_back("sleep " + std::to_string(d.count()));
            return {};
        };
    }
};

Sleeper no_sleep() {
    return [](std::chrono::milliseconds) -> Result<void> {
        ADD_FAILURE() << "slept with wait 0";
        return {};
    };
}

TEST(JobChannelTest, HoldsTwoGamesPerWorker) {
    struct Case {
        std::uint64_t workers;
        std::uint64_t capacity;
    };
    // Two slots per worker, but never fewer than two: 4 workers give 8, and 0 workers are treated
    // like 1.
    for (const auto& c : {Case{0, 2}, Case{1, 2}, Case{4, 8}}) {
        SCOPED_TRACE(c.workers);
        auto [tx, rx] = make_job_channel(c.workers);
        std::mutex m;
        std::condition_variable cv;
        std::uint64_t sent = 0;
        auto counting = [&](std::chrono::milliseconds) -> Result<void> {
            std::lock_guard lock(m);
            ++sent;
            cv.notify_all();
            return {};
        };
        // One game more than fits. The sleeper runs after each successful send, so its count is
        // the number queued so far, and the last send has to block.
        auto feeder = JobFeeder::start(std::move(tx), games(c.capacity + 1), RunControl(), AbortFlag(), 1, counting);
        ASSERT_TRUE(feeder);
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return sent == c.capacity; });
        EXPECT_FALSE(cv.wait_for(lock, 30ms, [&] { return sent > c.capacity; })) << "queued beyond the capacity";
        // The sleeper takes this mutex after the last send, so holding it through the join would
        // deadlock.
        lock.unlock();
        ASSERT_TRUE(rx.recv_for(10s));
        EXPECT_EQ(feeder->join(), c.capacity + 1);
    }
}

TEST(FeederTest, WaitFollowsEveryJobTheLastIncluded) {
    auto [tx, rx] = make_job_channel(4);
    Recorder rec;
    rec.rx = &rx;
    auto sent = feed_jobs(std::move(tx), games(3), RunControl(), AbortFlag(), 1000, rec.sleeper());
    ASSERT_TRUE(sent);
    EXPECT_EQ(*sent, 3u);
    EXPECT_EQ(rec.log, (std::vector<std::string>{"sent 1", "sleep 1000", "sent 2", "sleep 1000", "sent 3", "sleep 1000"}));
    EXPECT_FALSE(rx.try_recv()) << "nothing left over";
}

TEST(FeederTest, WaitZeroSendsEverythingWithoutSleeping) {
    // Two workers give four slots, just enough for four games to be sent on this thread without a
    // reader.
    auto [tx, rx] = make_job_channel(2);
    auto sent = feed_jobs(std::move(tx), games(4), RunControl(), AbortFlag(), 0, no_sleep());
    ASSERT_TRUE(sent);
    EXPECT_EQ(*sent, 4u);
    EXPECT_EQ(drain(rx), (std::vector<std::uint64_t>{1, 2, 3, 4}));
    EXPECT_EQ(rx.try_recv().error(), RecvError::Closed) << "the feeder released its sender";
}

TEST(FeederTest, PausedThenStoppedHandsOutNothing) {
    auto [tx, rx] = make_job_channel(1);
    RunControl control;
    control.pause();
    auto feeder = JobFeeder::start(std::move(tx), games(3), control, AbortFlag(), 0, no_sleep());
    ASSERT_TRUE(feeder);
    // The stop has to wake the paused feeder; otherwise the join would not return.
    control.request_stop("operator");
    EXPECT_EQ(feeder->join(), 0u);
    EXPECT_EQ(rx.try_recv().error(), RecvError::Closed);
}

TEST(FeederTest, PauseHoldsDispatchUntilResumed) {
    auto [tx, rx] = make_job_channel(1);
    RunControl control;
    control.pause();
    auto feeder = JobFeeder::start(std::move(tx), games(2), control, AbortFlag(), 0, no_sleep());
    ASSERT_TRUE(feeder);
    // TimedOut, not Closed: the feeder is still alive and holding its sender, merely waiting.
    EXPECT_EQ(rx.recv_for(30ms).error(), RecvError::TimedOut);
    control.resume();
    EXPECT_EQ(feeder->join(), 2u);
    EXPECT_EQ(drain(rx), (std::vector<std::uint64_t>{1, 2}));
}

TEST(FeederTest, AbortStopsDispatchButQueuedGamesStay) {
    auto [tx, rx] = make_job_channel(1);
    AbortFlag abort;
    std::uint64_t sleeps = 0;
    auto sleeper = [&](std::chrono::milliseconds) -> Result<void> {
        // Set during the wait after game 2, so the feeder sees it before sending game 3.
        if (++sleeps == 2) abort.set();  // e.g. the sequential test decided
        return {};
    };
    auto sent = feed_jobs(std::move(tx), games(5), RunControl(), abort, 5, sleeper);
    ASSERT_TRUE(sent);
    EXPECT_EQ(*sent, 2u);
    EXPECT_EQ(drain(rx), (std::vector<std::uint64_t>{1, 2}));
}

TEST(FeederTest, StopRequestedMidBatchEndsDispatch) {
    auto [tx, rx] = make_job_channel(4);
    RunControl control;
    auto sleeper = [&](std::chrono::milliseconds) -> Result<void> {
        control.request_stop("operator");
        return {};
    };
    auto sent = feed_jobs(std::move(tx), games(5), control, AbortFlag(), 1, sleeper);
    ASSERT_TRUE(sent);
    EXPECT_EQ(*sent, 1u);
}

TEST(FeederTest, NoWorkerLeftStopsWithTheCountSent) {
    auto [tx, rx] = make_job_channel(4);
    // Held in an optional so that the receiving end can be destroyed in the middle of the feed.
    std::optional<Receiver<PlannedGame>> worker(std::move(rx));
    std::uint64_t sleeps = 0;
    auto sleeper = [&](std::chrono::milliseconds) -> Result<void> {
        if (++sleeps == 2) worker.reset();  // the last worker ends
        return {};
    };
    auto sent = feed_jobs(std::move(tx), games(5), RunControl(), AbortFlag(), 10, sleeper);
    ASSERT_TRUE(sent);
    EXPECT_EQ(*sent, 2u);
    EXPECT_EQ(sleeps, 2u) << "the failed send is neither counted nor followed by a wait";
}

TEST(FeederTest, FailedSleepEndsTheFeederAbnormally) {
    auto [tx, rx] = make_job_channel(4);
    auto sleeper = [](std::chrono::milliseconds) -> Result<void> { return fail(CoreError::io(EINVAL)); };
    // Here tx is passed as a copy, because the second half of the test still needs it. Called
    // directly the failure comes back as an error; through the JobFeeder, join() gives no count.
    auto sent = feed_jobs(tx, games(2), RunControl(), AbortFlag(), 10, sleeper);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error(), CoreError::io(EINVAL));

    auto feeder = JobFeeder::start(std::move(tx), games(2), RunControl(), AbortFlag(), 10, sleeper);
    ASSERT_TRUE(feeder);
    EXPECT_EQ(feeder->join(), std::nullopt);
}

TEST(FeederTest, FinishedTellsWhenJoinWillNotBlock) {
    auto [tx, rx] = make_job_channel(1);
    auto feeder = JobFeeder::start(std::move(tx), games(3), RunControl(), AbortFlag(), 0, no_sleep());
    ASSERT_TRUE(feeder);
    EXPECT_FALSE(feeder->finished()) << "the third game cannot be queued before one is taken";
    EXPECT_EQ(drain_until_closed(rx), (std::vector<std::uint64_t>{1, 2, 3}));
    while (!feeder->finished()) std::this_thread::yield();
    EXPECT_EQ(feeder->join(), 3u);
    EXPECT_FALSE(feeder->joinable());
}

TEST(ResultChannelTest, EndsWhenEveryWorkerHasDroppedItsSender) {
    auto [tx, rx] = make_result_channel();
    {
        auto worker_a = tx;
        auto worker_b = tx;
        // As long as this original sender lived, the last receive below would time out instead of
        // reporting Closed. Results already queued outlive their senders.
        tx = {};  // the driver keeps only the receiving end
        WorkerResult played{WorkerResult::Played{}};
        std::get<WorkerResult::Played>(played.kind).record.white = "A";
        EXPECT_TRUE(worker_a.send(std::move(played)));
        EXPECT_TRUE(worker_b.send({WorkerResult::Failed{"engine 'A': x"}}));
        EXPECT_TRUE(worker_b.send({WorkerResult::Dropped{7}}));
    }
    auto a = rx.recv_for(1s);
    ASSERT_TRUE(a);
    EXPECT_EQ(std::get<WorkerResult::Played>(a->kind).record.white, "A");
    auto b = rx.recv_for(1s);
    ASSERT_TRUE(b);
    EXPECT_EQ(std::get<WorkerResult::Failed>(b->kind).error, "engine 'A': x");
    auto c = rx.recv_for(1s);
    ASSERT_TRUE(c);
    EXPECT_EQ(std::get<WorkerResult::Dropped>(c->kind).game, 7u);
    EXPECT_EQ(rx.recv_for(1s).error(), RecvError::Closed);
}

// It does nothing but must exist: by default SIGUSR1 ends the process, and an ignored signal would
// not interrupt the sleep.
void on_signal(int) {}

TEST(SleepMonotonicTest, ASignalDoesNotCutTheSleepShort) {
    struct sigaction sa {};
    sa.sa_handler = on_signal;  // no SA_RESTART: the sleep sees EINTR
    sigemptyset(&sa.sa_mask);
    struct sigaction old {};
    ASSERT_EQ(::sigaction(SIGUSR1, &sa, &old), 0);

    std::atomic<bool> started = false;
    std::optional<Result<void>> slept;
    std::chrono::steady_clock::duration took{};
    std::thread sleeper([&] {
        const auto t0 = std::chrono::steady_clock::now();
        started = true;
        slept = sleep_monotonic(60ms);
        took = std::chrono::steady_clock::now() - t0;
    });
    while (!started) std::this_thread::yield();
    // Five signals 5 ms apart fall well inside the 60 ms, so a sleep that gave up at the first
    // would come out far too short.
    for (int i = 0; i < 5; ++i) {
        ::pthread_kill(sleeper.native_handle(), SIGUSR1);
        std::this_thread::sleep_for(5ms);
    }
    // slept and took are plain variables written by the other thread, so they may be read only
    // after this join.
    sleeper.join();
    ::sigaction(SIGUSR1, &old, nullptr);
    ASSERT_TRUE(slept && *slept);
    EXPECT_GE(took, 60ms);
}

}  // namespace
}  // namespace vantorelle

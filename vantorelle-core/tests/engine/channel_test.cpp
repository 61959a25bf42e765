/*
 * Exercises both ends of a channel through queueing, closing, deadlines and blocking. Tests stay
 * on one thread where the outcome needs no waiting, and start threads where a send or receive has
 * to block. Much of it turns on handle lifetime: assigning a default-constructed Sender or
 * Receiver drops a handle, and losing the last one on a side ends the channel for the other side.
 * Sending threads hold a moved or copied handle, so a test that expects the end must also drop the
 * one it kept.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "util/channel.hpp"

namespace vantorelle {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(ChannelTest, QueuedValuesOutliveSendersAndDeadlines) {
    auto [tx, rx] = make_channel<int>();
    for (int i = 1; i <= 3; ++i) ASSERT_TRUE(tx.send(i));
    tx = Sender<int>();  // the only sender is gone

    // Already queued values come first, even with a deadline in the past.
    const auto past = Clock::now() - 1s;
    for (int i = 1; i <= 3; ++i) {
        auto r = rx.recv_until(past);
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(*r, i);
    }
    // With the queue empty, Closed wins over the expired deadline, which alone would give
    // TimedOut. recv has no error to report, so the end shows as nullopt.
    EXPECT_EQ(rx.recv_until(past).error(), RecvError::Closed);
    EXPECT_EQ(rx.recv(), std::nullopt);
}

TEST(ChannelTest, EmptyChannelTellsTimedOutFromClosed) {
    struct Case {
        const char* what;
        bool drop_sender;
        bool close;
        RecvError expected;
    };
    const Case cases[] = {
        {"sender alive", false, false, RecvError::TimedOut},
        {"sender dropped", true, false, RecvError::Closed},
        {"closed by receiver", false, true, RecvError::Closed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto [tx, rx] = make_channel<std::string>();
        if (c.drop_sender) tx = Sender<std::string>();
        if (c.close) rx.close();
        EXPECT_EQ(rx.recv_until(Clock::now() + 20ms).error(), c.expected);
        // A living sender gives TimedOut even here, although try_recv takes no deadline.
        EXPECT_EQ(rx.try_recv().error(), c.expected);
        EXPECT_EQ(rx.recv_for(0ms).error(), c.expected);
    }
}

TEST(ChannelTest, SendFailsOnceNoReceiverIsLeft) {
    {
        auto [tx, rx] = make_channel<int>();
        // The copy counts as a receiver of its own. Clearing rx leaves one, so send(1) succeeds;
        // clearing rx2 leaves none, so send(2) returns false.
        auto rx2 = rx;
        rx = Receiver<int>();
        EXPECT_TRUE(tx.send(1)) << "a copy of the receiver is still alive";
        rx2 = Receiver<int>();
        EXPECT_FALSE(tx.send(2));
    }
    {
        auto [tx, rx] = make_channel<int>();
        ASSERT_TRUE(tx.send(1));
        tx.close();
        EXPECT_FALSE(tx.send(2));
        EXPECT_EQ(rx.recv(), 1) << "what was queued before close is delivered";
        EXPECT_EQ(rx.recv(), std::nullopt);
    }
    {
        auto [tx, rx] = make_channel<int>();
        auto tx2 = tx;
        tx = Sender<int>();
        EXPECT_EQ(rx.try_recv().error(), RecvError::TimedOut) << "a copy of the sender is still alive";
    }
}

TEST(ChannelTest, WaitingReceiverWakesForValueAndForEnd) {
    auto [tx, rx] = make_channel<int>();
    // Moving tx makes the captured handle the only sender, so resetting it after the pause ends
    // the channel. The pause gives the receiver time to be waiting again.
    std::thread producer([tx = std::move(tx)]() mutable {
        tx.send(7);
        std::this_thread::sleep_for(10ms);
        tx = Sender<int>();
    });
    EXPECT_EQ(rx.recv_until(Clock::now() + 10s).value(), 7);
    EXPECT_EQ(rx.recv_until(Clock::now() + 10s).error(), RecvError::Closed);
    producer.join();
}

// A timeout beyond the clock's range waits without limit instead of wrapping
// into a deadline that has already passed.
TEST(ChannelTest, HugeTimeoutsWaitForTheValue) {
    auto check = [](auto timeout) {
        auto [tx, rx] = make_channel<int>();
        std::thread producer([tx = std::move(tx)]() mutable {
            std::this_thread::sleep_for(20ms);
            tx.send(5);
        });
        auto got = rx.recv_for(timeout);
        // The join precedes the assertion because ASSERT_TRUE returns from the lambda on failure,
        // and destroying a thread that is still joinable terminates the program.
        producer.join();
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(*got, 5);
    };
    check(Clock::duration::max());
    check(std::chrono::hours::max());
    check(std::chrono::duration<double>(1e300));
}

// Many producers and consumers over unbounded and bounded channels: every
// value arrives exactly once and each producer's values keep their order.
TEST(ChannelTest, ManyProducersAndConsumersLoseNothing) {
    // Zero selects the unbounded channel. With capacity 1, a send has to wait until the value
    // before it has been taken.
    for (std::size_t capacity : {std::size_t{0}, std::size_t{1}, std::size_t{8}}) {
        SCOPED_TRACE(capacity);
        auto [tx, rx] = capacity == 0 ? make_channel<int>() : make_bounded_channel<int>(capacity);
        constexpr int kProducers = 4, kPerProducer = 2000, kConsumers = 3;
        std::vector<std::thread> threads;
        for (int p = 0; p < kProducers; ++p) {
            threads.emplace_back([p, tx]() mutable {
                // Each producer sends its own block, so a value tells who sent it: producer 2
                // sends 4000 to 5999, and 4321 / 2000 is 2.
                for (int i = 0; i < kPerProducer; ++i) ASSERT_TRUE(tx.send(p * kPerProducer + i));
            });
        }
        // The consumers loop until the channel ends. If this handle stayed, that end would not
        // come and the joins below would hang.
        tx = Sender<int>();
        std::vector<std::vector<int>> got(kConsumers);
        for (int c = 0; c < kConsumers; ++c) {
            // got has its full size before the consumers start and each writes to its own element,
            // so no lock is needed.
            threads.emplace_back([c, rx, &got]() mutable {
                while (auto v = rx.recv()) got[c].push_back(*v);
            });
        }
        rx = Receiver<int>();
        for (auto& t : threads) t.join();

        std::vector<int> all;
        for (const auto& g : got) {
            // Order is checked per consumer and producer: 0, 2000, 1 is fine, but 1, 0 is not.
            // Starting at -1 lets the value 0 pass.
            std::vector<int> last(kProducers, -1);
            for (int v : g) {
                EXPECT_GT(v, last[v / kPerProducer]) << "one producer's values out of order";
                last[v / kPerProducer] = v;
            }
            all.insert(all.end(), g.begin(), g.end());
        }
        // The sorted union must equal 0 to 7999, so both a lost and a repeated value show.
        std::sort(all.begin(), all.end());
        std::vector<int> expected(kProducers * kPerProducer);
        std::iota(expected.begin(), expected.end(), 0);
        EXPECT_EQ(all, expected);
    }
}

TEST(ChannelTest, BlockedSenderIsReleasedWhenTheChannelEnds) {
    struct Case {
        const char* what;
        bool drop_receiver;
    };
    for (const Case c : {Case{"receiver dropped", true}, Case{"closed", false}}) {
        SCOPED_TRACE(c.what);
        auto [tx, rx] = make_bounded_channel<int>(1);
        ASSERT_TRUE(tx.send(1));
        std::atomic<int> second{-1};
        // The single place is already taken, so send(2) must fail whether it starts before or
        // after the channel ends. That is why no sleep is needed.
        std::thread producer([&second, tx]() mutable { second = tx.send(2) ? 1 : 0; });
        if (c.drop_receiver) {
            rx = Receiver<int>();
        } else {
            rx.close();
        }
        producer.join();
        EXPECT_EQ(second.load(), 0);
    }
}

TEST(ChannelTest, FullBoundedChannelResumesAfterReceive) {
    auto [tx, rx] = make_bounded_channel<int>(2);
    std::thread producer([tx = std::move(tx)]() mutable {
        for (int i = 0; i < 5; ++i) tx.send(i);
    });
    for (int i = 0; i < 5; ++i) EXPECT_EQ(rx.recv_until(Clock::now() + 10s).value(), i);
    producer.join();
    EXPECT_EQ(rx.recv().has_value(), false);
}

TEST(ChannelTest, ReceivingManyTakesWhatIsQueuedAndFreesEverySender) {
    auto [tx, rx] = make_bounded_channel<int>(4);
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(tx.send(i));
    // Three senders blocked on the full channel all get through after one batch.
    std::vector<std::thread> blocked;
    for (int i = 4; i < 7; ++i) blocked.emplace_back([tx, i]() mutable { EXPECT_TRUE(tx.send(i)); });
    // Three places become free in one call, enough for all three senders. The value 3 was queued
    // before theirs, so it still comes out next.
    EXPECT_EQ(rx.recv_many(3), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(rx.recv_many(1), (std::vector<int>{3}));
    for (auto& t : blocked) t.join();
    tx = Sender<int>();
    std::vector<int> rest = rx.recv_many(10);
    // The blocked senders race each other, so the order of 4, 5 and 6 is not fixed.
    std::ranges::sort(rest);
    EXPECT_EQ(rest, (std::vector<int>{4, 5, 6}));
    EXPECT_TRUE(rx.recv_many(10).empty());  // ended
}

TEST(ChannelTest, SendWithDeadlineKeepsTheValueUnlessSent) {
    auto [tx, rx] = make_bounded_channel<std::string>(1);
    std::string first = "first";
    EXPECT_EQ(tx.send_until(first, Clock::now()), SendStatus::Sent);
    std::string second = "second";
    EXPECT_EQ(tx.send_until(second, Clock::now() + 20ms), SendStatus::TimedOut);
    EXPECT_EQ(second, "second");  // still ours to send again
    std::thread taker([&rx] { EXPECT_EQ(rx.recv().value(), "first"); });
    EXPECT_EQ(tx.send_until(second, Clock::now() + 10s), SendStatus::Sent);
    // taker uses rx by reference, so it must have finished before rx is replaced.
    taker.join();
    rx = Receiver<std::string>();
    std::string third = "third";
    EXPECT_EQ(tx.send_until(third, Clock::now() + 10s), SendStatus::Closed);
    EXPECT_EQ(third, "third");
}

}  // namespace
}  // namespace vantorelle

/*
 * Exercises an event bus that numbers published events, queues them for subscribers and, while a
 * store is attached, has them written to a log. publish() hands back the numbered record and a
 * flag that tells whether the event counts as confirmed. The tests mostly empty a subscriber's
 * queue and compare its sequence numbers with an expected range. Where a store is involved the
 * order matters: close the bus, join the store, and only then read what was written.
 */
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "events/bus.hpp"
#include "events/memory_sink.hpp"
#include "runner/run_control.hpp"
#include "support/scratch_dir.hpp"

namespace vantorelle {
namespace {

using test_support::MemorySink;
using test_support::MemorySinkState;
using test_support::ScratchDir;

// The two helpers stand for the two kinds of event the bus tells apart: a bye is durable and needs
// the log's confirmation once a store has been attached, an engine error does not. The number goes
// into the event so that records can be told apart.
Event durable_event(std::uint64_t i) { return Event::ByeAwarded{1, "P" + std::to_string(i), 1.0}; }
Event plain_event(std::uint64_t i) { return Event::EngineError{i, "E", "stall", "slow"}; }

// Takes what is queued now and does not wait for more, so publishing has to be finished before the
// call.
std::vector<std::uint64_t> drain(Receiver<EventHandle>& r) {
    std::vector<std::uint64_t> seqs;
    while (auto e = r.try_recv()) seqs.push_back((*e)->seq);
    return seqs;
}

// The upper end is excluded: upto(3, 5) gives 3 and 4.
std::vector<std::uint64_t> upto(std::uint64_t from, std::uint64_t to) {
    std::vector<std::uint64_t> v;
    for (auto i = from; i < to; ++i) v.push_back(i);
    return v;
}

std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

TEST(EventBusTest, StampsInPublishOrder) {
    auto bus = EventBus::create();
    const auto before = now_ms();
    const Published first = bus->publish(plain_event(0));
    const auto after = now_ms();
    EXPECT_EQ(first.record->seq, 0u);
    // Unlike wall_ms this is not time since the epoch; on a bus just created it must still be
    // small.
    EXPECT_LT(first.record->t_ms, 1000u);
    EXPECT_GE(first.record->wall_ms, before);
    EXPECT_LE(first.record->wall_ms, after);
    EXPECT_EQ(first.record->event, plain_event(0));
    for (std::uint64_t i = 1; i < 5; ++i) EXPECT_EQ(bus->publish(plain_event(i)).record->seq, i);

    // The argument is the last number already used, so numbering resumes one above it. At the top
    // of the range it stays at the maximum and does not wrap to 0, which would look like a new
    // log.
    EXPECT_EQ(EventBus::continuing(41)->publish(plain_event(0)).record->seq, 42u);
    const auto max = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(EventBus::continuing(max)->publish(plain_event(0)).record->seq, max);
    EXPECT_EQ(EventBus::continuing(max - 1)->publish(plain_event(0)).record->seq, max);
}

TEST(EventBusTest, WithoutStoreEverythingIsDeliveredAtOnce) {
    auto bus = EventBus::create();
    auto a = bus->subscribe();
    for (std::uint64_t i = 0; i < 3; ++i) {
        const Published p = bus->publish(i % 2 ? plain_event(i) : durable_event(i));
        EXPECT_TRUE(p.confirmed);
    }
    auto late = bus->subscribe();
    bus->publish(durable_event(3));
    bus->publish(plain_event(4));
    EXPECT_EQ(drain(a), upto(0, 5));
    EXPECT_EQ(drain(late), upto(3, 5));  // nothing is replayed
}

TEST(EventBusTest, DroppedSubscriberCostsNothing) {
    auto bus = EventBus::create();
    auto a = bus->subscribe();
    // Held in an optional so that it can be destroyed halfway, between two subscribers that must
    // miss nothing.
    std::optional<Receiver<EventHandle>> gone = bus->subscribe();
    auto c = bus->subscribe();
    bus->publish(plain_event(0));
    gone.reset();
    bus->publish(durable_event(1));
    bus->publish(plain_event(2));
    EXPECT_EQ(drain(a), upto(0, 3));
    EXPECT_EQ(drain(c), upto(0, 3));
}

TEST(EventBusTest, CloseEndsSubscribersAfterTheirQueuedRecords) {
    auto bus = EventBus::create();
    auto a = bus->subscribe();
    bus->publish(plain_event(0));
    bus->publish(plain_event(1));
    bus->close();
    EXPECT_EQ(bus->publish(plain_event(2)).record->seq, 2u);  // numbered, seen by nobody
    EXPECT_EQ(a.recv().value()->seq, 0u);
    EXPECT_EQ(a.recv().value()->seq, 1u);
    // The empty result marks the end of the stream, and comes only after both queued records have
    // been handed out.
    EXPECT_EQ(a.recv(), std::nullopt);
}

// The confirmation flag: false exactly for a durable event on a bus that
// had a store, when the log did not confirm it.
TEST(EventBusTest, ConfirmationFollowsTheStoreState) {
    auto sink = std::make_shared<MemorySinkState>();
    auto bus = EventBus::create();
    EXPECT_TRUE(bus->publish(durable_event(0)).confirmed);  // no store yet
    // The bus owns the sink, while the shared state stays with the test, so the written lines can
    // be counted afterwards.
    auto store = bus->attach_sink(std::make_unique<MemorySink>(sink), "/r/events.jsonl", RunControl());
    ASSERT_TRUE(store);
    auto watcher = bus->subscribe();
    EXPECT_TRUE(bus->publish(durable_event(1)).confirmed);
    bus->close();
    EXPECT_TRUE(store->join());
    auto after_close = bus->subscribe();
    EXPECT_FALSE(bus->publish(durable_event(2)).confirmed);  // closed: not written
    EXPECT_TRUE(bus->publish(plain_event(3)).confirmed);
    EXPECT_EQ(drain(watcher), std::vector<std::uint64_t>{1});
    EXPECT_TRUE(drain(after_close).empty());

    // A closed bus takes a new store and works again.
    auto again = bus->attach_sink(std::make_unique<MemorySink>(sink), "/r/events.jsonl", RunControl());
    ASSERT_TRUE(again);
    EXPECT_TRUE(bus->publish(durable_event(4)).confirmed);
    // Read without joining the store, so a confirmed durable event must already be queued when
    // publish() returns. The subscriber was made while the bus was closed and still gets events
    // once a new store is attached.
    EXPECT_EQ(drain(after_close), std::vector<std::uint64_t>{4});
    bus->close();
    EXPECT_TRUE(again->join());
    // Events 1 and 4. Event 0 came before any store, 2 and 3 while the bus was closed.
    EXPECT_EQ(sink->lines.size(), 2u);

    auto never = EventBus::create();
    never->close();
    EXPECT_TRUE(never->publish(durable_event(0)).confirmed);  // never had a store
}

TEST(EventBusTest, SecondStoreRefusedWhileTheFirstKeepsWorking) {
    auto first = std::make_shared<MemorySinkState>();
    auto second = std::make_shared<MemorySinkState>();
    auto bus = EventBus::create();
    auto store = bus->attach_sink(std::make_unique<MemorySink>(first), "/r/events.jsonl", RunControl());
    ASSERT_TRUE(store);
    auto refused = bus->attach_sink(std::make_unique<MemorySink>(second), "/r/events.jsonl", RunControl());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), CoreError::config("an event store is already attached"));
    ScratchDir dir;
    auto refused_dir = bus->attach_store(dir.path() / "run", RunControl());
    ASSERT_FALSE(refused_dir);
    EXPECT_EQ(refused_dir.error().text(), "an event store is already attached");
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "run" / "events.jsonl"));  // opened before the refusal
    // The refused attempts must leave the first store attached and confirming.
    EXPECT_TRUE(bus->publish(durable_event(0)).confirmed);
    bus->close();
    EXPECT_TRUE(store->join());
    EXPECT_EQ(first->lines.size(), 1u);
    EXPECT_TRUE(second->lines.empty());
}

// Sixteen publishers at once: the log, every subscriber and the sequence
// numbers agree on one gap-free order.
TEST(EventBusTest, ConcurrentPublishersShareOneOrder) {
    ScratchDir dir;
    auto bus = EventBus::create();
    auto store = bus->attach_store(dir.path(), RunControl());
    ASSERT_TRUE(store);
    auto a = bus->subscribe();
    auto b = bus->subscribe();
    constexpr int kThreads = 16;
    constexpr int kEach = 60;
    std::vector<std::thread> publishers;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is copied because the loop goes on changing it; the rest is captured
        // by reference and outlives the threads, which are joined below.
        publishers.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                // True for i = 0, 10, 20, 30, 40 and 50, so 6 of each thread's 60 events are
                // durable, 96 in all.
                const bool durable = i % 10 == 0;
                const auto p = bus->publish(durable ? durable_event(t) : plain_event(t));
                EXPECT_TRUE(p.confirmed);
            }
        });
    }
    // The publishers must be done before the bus closes, or late durable events would come back
    // unconfirmed.
    for (auto& t : publishers) t.join();
    bus->close();
    ASSERT_TRUE(store->join());
    constexpr std::uint64_t kTotal = kThreads * kEach;
    EXPECT_EQ(drain(a), upto(0, kTotal));
    EXPECT_EQ(drain(b), upto(0, kTotal));

    std::ifstream in(dir.path() / "events.jsonl");
    std::string line;
    std::uint64_t expected = 0;
    while (std::getline(in, line)) {
        // The comma after the number keeps 1 from matching 10. Plain events are logged too, so the
        // lines must run without a gap through all 960.
        ASSERT_TRUE(line.starts_with("{\"seq\":" + std::to_string(expected) + ",")) << line;
        ++expected;
    }
    EXPECT_EQ(expected, kTotal);
    // Numbering starts at 0, so the last of 960 records is 959.
    EXPECT_EQ(store->health()->last_written(), kTotal - 1);
}

}  // namespace
}  // namespace vantorelle

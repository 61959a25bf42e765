/*
 * Runs run_event_forwarder on a background thread between an EventBus and a recording host, then
 * checks the order of folding, emission and shutdown. An event published on the bus is folded into
 * the session's view first and then emitted as JSON carrying its sequence number. The tests follow
 * progress through wait_folded and the host's record, and end the forwarder by closing the bus.
 * The last two tests need no forwarder: they call apply_event directly to check the folded mark
 * and the stop flag.
 */
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "session/fold.hpp"
#include "session/incidents.hpp"
#include "support/recording_host.hpp"

namespace vantorelle {
namespace {

using namespace std::chrono_literals;

// Records, at each emission, what the view had folded by then.
class CheckingHost : public testing::RecordingHost {
public:
    // The session is taken by value, yet folded_seq() on this copy has to show what the forwarder
    // folds, so copies of a Session share their state.
    explicit CheckingHost(Session session) : session_(std::move(session)) {}
    bool emit(std::string_view event, std::string_view payload) override {
        {
            // The forwarder thread writes this list while the test thread may read it. The inner
            // block releases the lock before the base class does its own work.
            std::lock_guard lock(mutex_);
            folded_at_emit.push_back(session_.folded_seq());
        }
        return RecordingHost::emit(event, payload);
    }
    std::vector<std::optional<std::uint64_t>> folded() {
        std::lock_guard lock(mutex_);
        return folded_at_emit;
    }

private:
    Session session_;
    std::mutex mutex_;
    std::vector<std::optional<std::uint64_t>> folded_at_emit;
};

// Closes the bus when the test leaves, before the forwarder is joined, so a
// failed assertion never leaves the test waiting.
struct ClosingBus {
    std::shared_ptr<EventBus> bus;
    ~ClosingBus() { bus->close(); }
};

Event error_event(int n) {
    return Event::EngineError{.game = std::nullopt, .engine = "E", .kind = "crash", .detail = std::to_string(n)};
}

TEST(ForwarderTest, EmitsEachEventInOrderAfterItsFoldAndEndsWithTheBus) {
    Session session;
    auto host = std::make_shared<CheckingHost>(session);
    auto bus = EventBus::create();
    // The subscription is made in the capture, on the test thread, so it exists before the first
    // publish however late the new thread starts.
    auto thread = std::async(std::launch::async, [&, events = bus->subscribe()]() mutable {
        run_event_forwarder(session, std::move(events), host, kBridgeThreadName);
    });
    // Must stay below the future. Locals are destroyed in reverse order, and a future from
    // std::async blocks in its destructor until the forwarder returns, which it does once the bus
    // is closed.
    ClosingBus closing{bus};
    for (int n = 0; n < 50; ++n) bus->publish(error_event(n));
    // Sequence numbers start at 0, so the fiftieth event is 49. Number 50 never comes, and the
    // next wait has to run out.
    ASSERT_TRUE(session.wait_folded(49, std::chrono::steady_clock::now() + 10s));
    EXPECT_FALSE(session.wait_folded(50, std::chrono::steady_clock::now() + 20ms));

    bus->close();
    // Folding comes before emission, so having folded 49 does not prove it was emitted. Only the
    // forwarder's return makes the record complete.
    ASSERT_EQ(thread.wait_for(10s), std::future_status::ready);

    const auto emitted = host->emitted();
    ASSERT_EQ(emitted.size(), 50u);
    const auto folded = host->folded();
    for (std::size_t i = 0; i < emitted.size(); ++i) {
        EXPECT_EQ(emitted[i].event, "vantorelle://event");
        // The comma after the number keeps seq 1 from matching 10 to 19.
        EXPECT_TRUE(emitted[i].payload.starts_with("{\"seq\":" + std::to_string(i) + ",")) << emitted[i].payload;
        EXPECT_TRUE(emitted[i].payload.find("\"type\":\"engine_error\"") != std::string::npos);
        ASSERT_TRUE(folded[i]);
        // A lower bound only: event i must be in the view by the time it is emitted, but later
        // events may be there too.
        EXPECT_GE(*folded[i], i);
    }
    EXPECT_EQ(session.state().with([](const SessionState& s) { return s.view.errors.size(); }), 50u);
}

TEST(ForwarderTest, FailedEmissionsAndAPoisonedViewDoNotStopIt) {
    Session session;
    auto host = std::make_shared<testing::RecordingHost>();
    host->fail_emits = true;
    auto bus = EventBus::create();
    auto thread = std::async(std::launch::async, [&, events = bus->subscribe()]() mutable {
        run_event_forwarder(session, std::move(events), host);
    });
    ClosingBus closing{bus};
    bus->publish(error_event(0));
    ASSERT_TRUE(session.wait_folded(0, std::chrono::steady_clock::now() + 10s));

    host->fail_emits = false;
    try {
        // An exception that leaves the callback poisons the shared view. From then on events can
        // still be emitted but no longer folded.
        session.state().with([](SessionState&) -> int { throw std::runtime_error("broken"); });
    } catch (const std::runtime_error&) {
    }
    bus->publish(error_event(1));
    bus->publish(error_event(2));
    // The first event may be emitted late, after emissions work again.
    ASSERT_TRUE(host->wait_until(
        [](const auto& e) { return !e.empty() && e.back().payload.starts_with("{\"seq\":2,"); }, 10s));
    // The view is gone, so nothing can be waited for.
    EXPECT_FALSE(session.wait_folded(0, std::chrono::steady_clock::now() + 1s));
    EXPECT_EQ(session.folded_seq(), std::nullopt);
    bus->close();
    ASSERT_EQ(thread.wait_for(10s), std::future_status::ready);
}

TEST(ForwarderTest, WaitFoldedWakesWhenTheSeqArrives) {
    Session session;
    // The waiter may begin before or after the events are applied; it has to return true in both
    // cases.
    auto waiter = std::async(std::launch::async,
                             [&] { return session.wait_folded(2, std::chrono::steady_clock::now() + 10s); });
    for (std::uint64_t seq = 0; seq < 3; ++seq) {
        session.apply_event(LoggedEvent{.seq = seq, .t_ms = 0, .wall_ms = 0, .event = error_event(0)});
    }
    EXPECT_TRUE(waiter.get());
    // A fresh view starts the mark anew.
    session.state().with([](SessionState& s) { s = SessionState{}; });
    // The old view had reached seq 2, so a mark kept outside the view would wrongly satisfy this.
    // The deadline is already due, so the call only looks.
    EXPECT_FALSE(session.wait_folded(0, std::chrono::steady_clock::now()));
}

TEST(ApplyEventTest, StoppingIsReadFromTheRunControl) {
    Session session;
    RunControl control;
    // The session gets a copy of the control, and the later request_stop on the local one must be
    // seen through it.
    session.control().with([&](std::optional<RunControl>& c) { c = control; });
    session.state().with([](SessionState& s) { s.view.running = true; });
    // Each call passes a different detail, so it creates its own incident and reads back the flag
    // of that one, not of an earlier merged report.
    const auto continues = [&](const char* detail) {
        session.apply_event(LoggedEvent{
            .seq = 0, .t_ms = 0, .wall_ms = 0,
            .event = Event::EngineError{.game = std::nullopt, .engine = "E", .kind = "stall", .detail = detail}});
        return session.state().with([&](const SessionState& s) {
            return s.incidents_by_id.at(incident_id("stall", "E", detail)).tournament_continues;
        });
    };
    EXPECT_TRUE(continues("a"));
    control.request_stop("operator");
    EXPECT_FALSE(continues("b"));
}

}  // namespace
}  // namespace vantorelle

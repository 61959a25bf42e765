/*
 * Numbers and stamps each published event, queues it for the log writer when a store is attached,
 * then sends it to the subscribers, with the publish lock held from the first step to the last so
 * that all of them see one order. The store slot and the subscriber list have locks of their own,
 * so close() can empty the slot while a publisher waits on the writer. With a store attached, a
 * durable event is delivered after the writer confirms it, and held back without that
 * confirmation.
 */
#include "events/bus.hpp"

#include <pthread.h>

#include <limits>
#include <system_error>
#include <utility>

namespace vantorelle {

namespace {

std::uint64_t whole_ms(std::chrono::nanoseconds d) {
    // seconds x 1000 + nanoseconds / 1,000,000, which is d / 1 ms truncated
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// Flooring to whole seconds keeps the remainder non-negative, so times before the epoch round down
// as well: half a millisecond before it gives s = -1 and ns = 999,500,000, hence -1000 + 999 = -1
// and not 0.
std::int64_t wall_clock_ms() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto s = std::chrono::floor<std::chrono::seconds>(since_epoch);
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - s);
    return static_cast<std::int64_t>(s.count()) * 1000 + ns.count() / 1'000'000;
}

}  // namespace

std::shared_ptr<EventBus> EventBus::create() { return std::make_shared<EventBus>(0); }

// A last_seq of 41 makes the next event 42. The largest value stays as it is, since adding 1 would
// wrap to 0.
std::shared_ptr<EventBus> EventBus::continuing(std::uint64_t last_seq) {
    const auto max = std::numeric_limits<std::uint64_t>::max();
    return std::make_shared<EventBus>(last_seq == max ? max : last_seq + 1);
}

// t_ms is measured from this moment, so a bus that continues a log starts its times near 0 again
// while seq runs on.
EventBus::EventBus(std::uint64_t next_seq) : next_seq_(next_seq), created_(std::chrono::steady_clock::now()) {}

Published EventBus::publish(Event event) {
    auto publishing = publish_mutex_.lock();
    // Asked now because the event is moved into the record below.
    const bool durable = event.is_durable();
    // Relaxed order is enough, as the publish lock already orders the increments. An event held
    // back later has still used its number, so subscribers can see a gap.
    const std::uint64_t seq = next_seq_.fetch_add(1, std::memory_order_relaxed);
    const auto elapsed = std::chrono::steady_clock::now() - created_;
    const std::uint64_t t_ms = elapsed.count() < 0 ? 0 : whole_ms(elapsed);
    auto record = std::make_shared<const LoggedEvent>(LoggedEvent{seq, t_ms, wall_clock_ms(), std::move(event)});

    std::shared_ptr<Sender<StoreMessage>> store;
    bool ever_attached;
    {
        // Copies and unlocks before sending: the send can block on a full queue, and close() must
        // still get this lock. The copy keeps the sender alive until this call returns.
        auto guard = store_mutex_.lock();
        store = store_.sender;
        ever_attached = store_.ever_attached;
    }

    bool deliver = true;
    bool confirmed = true;
    if (store) {
        StoreMessage message{{}, record};
        Receiver<Confirmation> confirmation;
        if (durable) std::tie(message.reply, confirmation) = make_bounded_channel<Confirmation>(1);
        if (!store->send(std::move(message))) {
            // The writer is gone: detach so that later publishes skip the send.
            auto guard = store_mutex_.lock();
            // The slot may have been closed and refilled since the copy was taken; the comparison
            // leaves a newer sender in place.
            if (store_.sender == store) store_.sender.reset();
            deliver = !durable;
            confirmed = !durable;
        } else if (durable) {
            // Blocks until recv() returns; an empty result counts as unconfirmed.
            confirmed = confirmation.recv().has_value();
            deliver = confirmed;
        }
    } else if (durable && ever_attached) {
        // Detached or closed after a store was attached: the log cannot
        // hold this fact, so nobody may see it.
        deliver = false;
        confirmed = false;
    }

    if (deliver) {
        auto guard = subscribers_mutex_.lock();
        if (!subscribers_.closed) {
            auto& senders = subscribers_.senders;
            // A subscriber whose send fails is removed here.
            std::erase_if(senders, [&](Sender<EventHandle>& s) { return !s.send(record); });
        }
    }
    return Published{std::move(record), confirmed};
}

Receiver<EventHandle> EventBus::subscribe() {
    auto [sender, receiver] = make_channel<EventHandle>();
    auto guard = subscribers_mutex_.lock();
    subscribers_.senders.push_back(std::move(sender));
    // A structured binding is not moved implicitly on return.
    return std::move(receiver);
}

Result<EventStoreHandle> EventBus::attach_store(const std::filesystem::path& dir, RunControl control,
                                                const ErrorLineSink& error_line) {
    std::error_code ec;
    // System calls end a path at its first NUL, so such a name would reach a different file.
    if (dir.native().find('\0') != std::string::npos) {
        return fail(CoreError::io_message("file name contained an unexpected NUL byte"));
    }
    std::filesystem::create_directories(dir, ec);
    if (ec) return fail(CoreError::io(ec));
    const auto path = dir / "events.jsonl";
    auto sink = FileEventSink::open(path);
    if (!sink) return fail(sink.error());
    return attach_sink(std::move(*sink), path, std::move(control), error_line);
}

Result<EventStoreHandle> EventBus::attach_sink(std::unique_ptr<EventSink> sink, const std::filesystem::path& path,
                                               RunControl control, const ErrorLineSink& error_line) {
    auto [sender, receiver] = make_bounded_channel<StoreMessage>(kStoreQueueCapacity);
    {
        // The slot is claimed before the thread starts, so a second attach is refused without
        // starting a writer.
        auto guard = store_mutex_.lock();
        if (store_.sender) return fail(CoreError::config("an event store is already attached"));
        store_.sender = std::make_shared<Sender<StoreMessage>>(std::move(sender));
        store_.ever_attached = true;
    }
    {
        // Reopens delivery after an earlier close().
        auto guard = subscribers_mutex_.lock();
        subscribers_.closed = false;
    }

    auto health = std::make_shared<PersistenceHealth>();
    auto abnormal_end = std::make_shared<std::exception_ptr>();
    try {
        std::thread writer([receiver = std::move(receiver), sink = std::move(sink), health, path, control,
                            error_line, abnormal_end]() mutable {
            ::pthread_setname_np(::pthread_self(), "event-log");
            try {
                run_event_log_writer(std::move(receiver), std::move(sink), std::move(health), path,
                                     std::move(control), error_line);
            } catch (...) {
                // Ends this thread only; the holder of the handle sees it at join.
                *abnormal_end = std::current_exception();
            }
        });
        return EventStoreHandle(std::move(writer), std::move(health), std::move(abnormal_end));
    } catch (const std::system_error& e) {
        // The slot keeps its sender; the first publish finds the writer gone.
        return fail(CoreError::io(e.code()));
    }
}

void EventBus::close() {
    {
        auto guard = store_mutex_.lock();
        store_.sender.reset();
    }
    // Declared outside the lock's scope, so the senders are destroyed after the lock is released.
    std::vector<Sender<EventHandle>> dropped;
    {
        auto guard = subscribers_mutex_.lock();
        dropped.swap(subscribers_.senders);
        subscribers_.closed = true;
    }
}

}  // namespace vantorelle

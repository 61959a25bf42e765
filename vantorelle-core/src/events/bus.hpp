#pragma once
// The one publication point of a run. Every event is numbered, stamped,
// handed to the log writer and delivered to the subscribers in one order,
// and a durable event reaches a subscriber only once it is on disk.
//
// States: no store (events delivered, nothing written), store attached,
// store detached after the writer went away (durable events are then
// neither written nor delivered, the others delivered), closed (nothing
// delivered or written). A detached or closed bus accepts a new store.
//
// A thread that dies holding a bus lock leaves the bus refusing every later
// call with LockPoisoned("event bus poisoned").

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "base/error.hpp"
#include "events/event.hpp"
#include "events/log_writer.hpp"
#include "runner/run_control.hpp"
#include "util/channel.hpp"
#include "util/poison.hpp"

namespace vantorelle {

using EventHandle = std::shared_ptr<const LoggedEvent>;

// What a publisher gets back.
struct Published {
    EventHandle record;
    // False exactly when the event is durable, a store was attached to this
    // bus at some time, and the log did not confirm the record: the fact is
    // not on disk and must not be reported as done.
    bool confirmed = true;
};

class EventBus {
public:
    // A bus for a new log: the first event gets seq 0.
    static std::shared_ptr<EventBus> create();
    // A bus continuing a log whose last record has `last_seq`.
    static std::shared_ptr<EventBus> continuing(std::uint64_t last_seq);

    explicit EventBus(std::uint64_t next_seq);
    EventBus(const EventBus&) = delete;
    EventBus& operator=(const EventBus&) = delete;

    // Stamps, persists when a store is attached (waiting for the sync of a
    // durable record), delivers. Blocks while the store queue is full.
    // Never fails for persistence reasons; see Published::confirmed.
    Published publish(Event event);

    // Events published from now on; the channel ends once the bus is closed
    // and everything queued for it has been taken.
    Receiver<EventHandle> subscribe();

    // Creates the folder, opens "events.jsonl" in it for appending and starts
    // the "event-log" thread, which stops `control` when persistence fails.
    Result<EventStoreHandle> attach_store(const std::filesystem::path& dir, RunControl control,
                                          const ErrorLineSink& error_line = {});
    // The same over a sink of the caller's; `path` names the log in messages.
    Result<EventStoreHandle> attach_sink(std::unique_ptr<EventSink> sink, const std::filesystem::path& path,
                                         RunControl control, const ErrorLineSink& error_line = {});

    // Drops the store and every subscriber: the writer writes what is queued
    // and ends, each subscriber receives what is queued and then the end.
    void close();

private:
    struct Store {
        // Null when none is attached. Shared so that a publisher's copy costs
        // a reference count, not a round through the channel's own lock.
        std::shared_ptr<Sender<StoreMessage>> sender;
        bool ever_attached = false;
    };
    struct Subscribers {
        std::vector<Sender<EventHandle>> senders;
        bool closed = false;
    };

    PoisonMutex publish_mutex_{"event bus poisoned"};
    PoisonMutex store_mutex_{"event bus poisoned"};
    PoisonMutex subscribers_mutex_{"event bus poisoned"};
    Store store_;
    Subscribers subscribers_;
    std::atomic<std::uint64_t> next_seq_;
    std::chrono::steady_clock::time_point created_;
};

}  // namespace vantorelle

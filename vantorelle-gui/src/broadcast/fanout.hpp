#pragma once
// The fan-out channel to the viewers: every receiver gets every message sent
// after it subscribed, in order. One immutable message is shared by all
// receivers. A receiver that falls more than the capacity behind is told by
// how many messages and resumes at the oldest one still held. With no
// receiver a send keeps nothing. Safe to use from any thread.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vantorelle {

// A JSON message, printed once.
using FanoutMessage = std::shared_ptr<const std::string>;

class FanoutChannel : public std::enable_shared_from_this<FanoutChannel> {
public:
    struct Lagged {
        std::uint64_t missed = 0;
    };
    struct Empty {};
    struct Closed {};
    using Received = std::variant<FanoutMessage, Lagged, Empty, Closed>;

    class Receiver {
    public:
        ~Receiver();
        Receiver(const Receiver&) = delete;
        Receiver& operator=(const Receiver&) = delete;

        // The next message, a lag report, Empty when nothing is waiting, or
        // Closed once the channel is closed and drained.
        Received try_recv();
        // Waits up to `timeout` for something other than Empty.
        Received recv_for(std::chrono::milliseconds timeout);

    private:
        friend class FanoutChannel;
        Receiver(std::shared_ptr<FanoutChannel> channel, std::uint64_t next) : channel_(std::move(channel)), next_(next) {}
        Received take_locked();

        std::shared_ptr<FanoutChannel> channel_;
        std::uint64_t next_;
    };

    static std::shared_ptr<FanoutChannel> create(std::size_t capacity);

    // The number of receivers that will see it; 0 when none (nothing kept).
    std::size_t send(FanoutMessage message);
    std::size_t send(std::string text) { return send(std::make_shared<const std::string>(std::move(text))); }

    std::unique_ptr<Receiver> subscribe();
    std::size_t receiver_count() const;
    // Wakes every waiting receiver; they drain what is held, then see Closed.
    void close();
    // Runs on the sender's thread after every send that reached a receiver:
    // the spectator server posts a wake to its own thread with it, since its
    // receivers never block. Empty to remove.
    void set_send_hook(std::function<void()> hook);

private:
    explicit FanoutChannel(std::size_t capacity) : slots_(capacity == 0 ? 1 : capacity) {}

    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<FanoutMessage> slots_;  // message n sits at n % capacity
    std::uint64_t head_ = 0;            // the number the next message gets
    std::uint64_t oldest_ = 0;          // the oldest number still held
    std::size_t receivers_ = 0;
    bool closed_ = false;
    std::mutex hook_mutex_;  // taken alone, after mutex_ is released
    std::function<void()> send_hook_;
};

}  // namespace vantorelle

#pragma once
// The one queue between threads: a multi-producer, multi-consumer channel,
// unbounded or bounded, with a deadline wait that tells "no value yet" from
// "no value ever again".
//
// A channel ends for its receivers when every Sender is gone (or close() was
// called) and the queued values have been taken; values already queued are
// always delivered first, also to a receiver whose deadline has passed. It
// ends for its senders when every Receiver is gone or close() was called:
// send() then fails and hands nothing over.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace vantorelle {

enum class RecvError { TimedOut, Closed };
enum class SendStatus { Sent, TimedOut, Closed };

// Now + timeout on the monotonic clock, stopping at the clock's last instant
// instead of wrapping: a huge timeout means "no limit", never "already over".
template <typename Rep, typename Period>
std::chrono::steady_clock::time_point deadline_after(std::chrono::duration<Rep, Period> timeout) {
    using Clock = std::chrono::steady_clock;
    const auto now = Clock::now();
    if (!(timeout > timeout.zero())) return now;  // also a NaN count
    using Seconds = std::chrono::duration<long double>;
    if (Seconds(timeout) >= Seconds(Clock::time_point::max() - now)) return Clock::time_point::max();
    return now + std::chrono::duration_cast<Clock::duration>(timeout);
}

namespace channel_detail {

template <typename T>
struct State {
    explicit State(std::optional<std::size_t> cap) : capacity(cap) {}

    std::mutex mutex;
    std::condition_variable not_empty;
    std::condition_variable not_full;
    std::deque<T> queue;
    std::optional<std::size_t> capacity;  // nullopt: unbounded
    std::size_t senders = 0;
    std::size_t receivers = 0;
    std::size_t waiting_receivers = 0;
    std::size_t waiting_senders = 0;
    bool closed = false;

    bool ended_for_senders() const { return closed || receivers == 0; }
    bool ended_for_receivers() const { return closed || senders == 0; }

    void close() {
        {
            std::lock_guard lock(mutex);
            closed = true;
        }
        not_empty.notify_all();
        not_full.notify_all();
    }
};

}  // namespace channel_detail

template <typename T>
class Receiver;

template <typename T>
class Sender {
public:
    Sender() = default;
    Sender(const Sender& other) : state_(other.state_) { attach(); }
    Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
    Sender& operator=(const Sender& other) {
        if (this != &other) {
            detach();
            state_ = other.state_;
            attach();
        }
        return *this;
    }
    Sender& operator=(Sender&& other) noexcept {
        if (this != &other) {
            detach();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~Sender() { detach(); }

    // Queues the value; a bounded channel blocks while it is full. False when
    // the channel has ended for senders (the value is dropped).
    bool send(T value) {
        if (!state_) return false;
        auto& s = *state_;
        std::unique_lock lock(s.mutex);
        if (s.capacity) {
            ++s.waiting_senders;
            s.not_full.wait(lock, [&] { return s.ended_for_senders() || s.queue.size() < *s.capacity; });
            --s.waiting_senders;
        }
        if (s.ended_for_senders()) return false;
        s.queue.push_back(std::move(value));
        const bool wake = s.waiting_receivers > 0;
        lock.unlock();
        if (wake) s.not_empty.notify_one();
        return true;
    }

    // Like send(), but gives up at `deadline` while the channel stays full;
    // `value` is moved from only when Sent.
    SendStatus send_until(T& value, std::chrono::steady_clock::time_point deadline) {
        if (!state_) return SendStatus::Closed;
        auto& s = *state_;
        std::unique_lock lock(s.mutex);
        if (s.capacity) {
            ++s.waiting_senders;
            s.not_full.wait_until(lock, deadline,
                                  [&] { return s.ended_for_senders() || s.queue.size() < *s.capacity; });
            --s.waiting_senders;
        }
        if (s.ended_for_senders()) return SendStatus::Closed;
        if (s.capacity && s.queue.size() >= *s.capacity) return SendStatus::TimedOut;
        s.queue.push_back(std::move(value));
        const bool wake = s.waiting_receivers > 0;
        lock.unlock();
        if (wake) s.not_empty.notify_one();
        return SendStatus::Sent;
    }

    // Ends the channel for everyone; receivers still get what is queued.
    void close() {
        if (state_) state_->close();
    }

    explicit operator bool() const { return state_ != nullptr; }

private:
    template <typename U>
    friend std::pair<Sender<U>, Receiver<U>> make_channel_with(std::optional<std::size_t>);

    explicit Sender(std::shared_ptr<channel_detail::State<T>> state) : state_(std::move(state)) { attach(); }

    void attach() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        ++state_->senders;
    }
    void detach() {
        if (!state_) return;
        bool last;
        {
            std::lock_guard lock(state_->mutex);
            last = --state_->senders == 0;
        }
        if (last) state_->not_empty.notify_all();
        state_.reset();
    }

    std::shared_ptr<channel_detail::State<T>> state_;
};

template <typename T>
class Receiver {
public:
    using Clock = std::chrono::steady_clock;

    Receiver() = default;
    Receiver(const Receiver& other) : state_(other.state_) { attach(); }
    Receiver(Receiver&& other) noexcept : state_(std::move(other.state_)) {}
    Receiver& operator=(const Receiver& other) {
        if (this != &other) {
            detach();
            state_ = other.state_;
            attach();
        }
        return *this;
    }
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            detach();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~Receiver() { detach(); }

    // Waits for a value without limit; nullopt once the channel has ended.
    std::optional<T> recv() {
        auto r = wait([](auto& s, auto& lock, auto pred) { s.not_empty.wait(lock, pred); });
        if (r) return std::move(*r);
        return std::nullopt;
    }

    // Waits until an absolute monotonic deadline. A queued value is returned
    // even when the deadline has already passed.
    std::expected<T, RecvError> recv_until(Clock::time_point deadline) {
        return wait([deadline](auto& s, auto& lock, auto pred) { s.not_empty.wait_until(lock, deadline, pred); });
    }

    template <typename Rep, typename Period>
    std::expected<T, RecvError> recv_for(std::chrono::duration<Rep, Period> timeout) {
        return recv_until(deadline_after(timeout));
    }

    // Waits like recv(), then takes up to `max` queued values at once and
    // wakes the blocked senders once, not once per value: for a consumer that
    // keeps up with many producers. Empty once the channel has ended.
    std::vector<T> recv_many(std::size_t max) {
        std::vector<T> values;
        if (!state_ || max == 0) return values;
        auto& s = *state_;
        std::unique_lock lock(s.mutex);
        ++s.waiting_receivers;
        s.not_empty.wait(lock, [&] { return !s.queue.empty() || s.ended_for_receivers(); });
        --s.waiting_receivers;
        const std::size_t n = std::min(max, s.queue.size());
        values.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            values.push_back(std::move(s.queue.front()));
            s.queue.pop_front();
        }
        const bool wake = n > 0 && s.capacity && s.waiting_senders > 0;
        lock.unlock();
        if (wake) s.not_full.notify_all();
        return values;
    }

    // Never blocks: TimedOut stands for "nothing queued yet".
    std::expected<T, RecvError> try_recv() {
        return wait([](auto&, auto&, auto) {});
    }

    // Ends the channel for everyone; what is queued can still be taken.
    void close() {
        if (state_) state_->close();
    }

    explicit operator bool() const { return state_ != nullptr; }

private:
    template <typename U>
    friend std::pair<Sender<U>, Receiver<U>> make_channel_with(std::optional<std::size_t>);

    explicit Receiver(std::shared_ptr<channel_detail::State<T>> state) : state_(std::move(state)) { attach(); }

    template <typename Wait>
    std::expected<T, RecvError> wait(Wait&& wait_fn) {
        if (!state_) return std::unexpected(RecvError::Closed);
        auto& s = *state_;
        std::unique_lock lock(s.mutex);
        auto ready = [&] { return !s.queue.empty() || s.ended_for_receivers(); };
        ++s.waiting_receivers;
        wait_fn(s, lock, ready);
        --s.waiting_receivers;
        if (!s.queue.empty()) {
            T value = std::move(s.queue.front());
            s.queue.pop_front();
            const bool wake = s.capacity && s.waiting_senders > 0;
            lock.unlock();
            if (wake) s.not_full.notify_one();
            return value;
        }
        if (s.ended_for_receivers()) return std::unexpected(RecvError::Closed);
        return std::unexpected(RecvError::TimedOut);
    }

    void attach() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        ++state_->receivers;
    }
    void detach() {
        if (!state_) return;
        bool last;
        {
            std::lock_guard lock(state_->mutex);
            last = --state_->receivers == 0;
        }
        if (last) state_->not_full.notify_all();
        state_.reset();
    }

    std::shared_ptr<channel_detail::State<T>> state_;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel_with(std::optional<std::size_t> capacity) {
    auto state = std::make_shared<channel_detail::State<T>>(capacity);
    return {Sender<T>(state), Receiver<T>(state)};
}

template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
    return make_channel_with<T>(std::nullopt);
}

// Capacity 0 is taken as 1: a sender always gets to hand one value over.
template <typename T>
std::pair<Sender<T>, Receiver<T>> make_bounded_channel(std::size_t capacity) {
    return make_channel_with<T>(capacity == 0 ? 1 : capacity);
}

}  // namespace vantorelle

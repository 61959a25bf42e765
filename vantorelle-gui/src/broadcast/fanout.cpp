/*
 * Implements a ring buffer in which messages carry ever-growing numbers and each receiver
 * remembers the number it wants next. Sending never waits for slow receivers: it overwrites the
 * oldest slot, and a receiver finds out on its next take by comparing its number with `oldest_`.
 * `mutex_` guards the ring and the counters, while the send hook has its own lock.
 */
#include "broadcast/fanout.hpp"

namespace vantorelle {

std::shared_ptr<FanoutChannel> FanoutChannel::create(std::size_t capacity) {
    // The constructor is private, so make_shared cannot reach it; shared ownership is needed for
    // `shared_from_this` in `subscribe`.
    return std::shared_ptr<FanoutChannel>(new FanoutChannel(capacity));
}

std::size_t FanoutChannel::send(FanoutMessage message) {
    std::size_t receivers = 0;
    {
        std::lock_guard lock(mutex_);
        if (receivers_ == 0 || closed_) return 0;
        receivers = receivers_;
        // With 4 slots, `head_` 5 and `oldest_` 1, the message lands in slot 1, `head_` becomes 6
        // and `oldest_` moves to 2, leaving 2 to 5 held.
        slots_[head_ % slots_.size()] = std::move(message);
        ++head_;
        if (head_ - oldest_ > slots_.size()) oldest_ = head_ - slots_.size();
    }
    arrived_.notify_all();
    {
        std::lock_guard lock(hook_mutex_);
        // Runs under `hook_mutex_`, so the hook must not send on this channel or replace itself:
        // either would deadlock.
        if (send_hook_) send_hook_();
    }
    return receivers;
}

void FanoutChannel::set_send_hook(std::function<void()> hook) {
    std::lock_guard lock(hook_mutex_);
    send_hook_ = std::move(hook);
}

std::unique_ptr<FanoutChannel::Receiver> FanoutChannel::subscribe() {
    std::lock_guard lock(mutex_);
    ++receivers_;
    return std::unique_ptr<Receiver>(new Receiver(shared_from_this(), head_));
}

std::size_t FanoutChannel::receiver_count() const {
    std::lock_guard lock(mutex_);
    return receivers_;
}

void FanoutChannel::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    arrived_.notify_all();
}

FanoutChannel::Receiver::~Receiver() {
    std::lock_guard lock(channel_->mutex_);
    if (--channel_->receivers_ == 0) {
        // Nobody left to read them: let the messages go.
        for (auto& slot : channel_->slots_) slot.reset();
        channel_->oldest_ = channel_->head_;
    }
}

FanoutChannel::Received FanoutChannel::Receiver::take_locked() {
    FanoutChannel& c = *channel_;
    if (next_ < c.oldest_) {
        // A receiver at 0 with `oldest_` 2 gets Lagged{2} and moves to 2; the message itself comes
        // with the next call.
        const std::uint64_t missed = c.oldest_ - next_;
        next_ = c.oldest_;
        return Lagged{missed};
    }
    if (next_ < c.head_) {
        FanoutMessage message = c.slots_[next_ % c.slots_.size()];
        ++next_;
        return message;
    }
    // Tested last, so messages still held are delivered before Closed.
    if (c.closed_) return Closed{};
    return Empty{};
}

FanoutChannel::Received FanoutChannel::Receiver::try_recv() {
    std::lock_guard lock(channel_->mutex_);
    return take_locked();
}

FanoutChannel::Received FanoutChannel::Receiver::recv_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(channel_->mutex_);
    Received got = take_locked();
    if (!std::holds_alternative<Empty>(got)) return got;
    // The predicate absorbs spurious wake-ups; after a time-out the final take simply gives Empty.
    channel_->arrived_.wait_for(lock, timeout, [&] {
        return next_ < channel_->head_ || channel_->closed_;
    });
    return take_locked();
}

}  // namespace vantorelle

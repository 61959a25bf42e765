#pragma once
// What one started spectator server shares between its record in the
// service, its thread and every request and viewer task: made new for each
// start, freed when the last holder lets go.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "broadcast/chat.hpp"
#include "broadcast/fanout.hpp"
#include "broadcast/limits.hpp"
#include "util/poison.hpp"

namespace vantorelle {

class Session;

// Clocks of the chat; tests inject their own.
struct BroadcastClocks {
    std::function<std::chrono::steady_clock::time_point()> monotonic;  // empty: the steady clock
    std::function<std::uint64_t()> wall_seconds;                       // empty: the system clock
};

struct BroadcastShared {
    BroadcastShared(std::shared_ptr<Session> session, bool chat_enabled, BroadcastLimits limits,
                    BroadcastClocks clocks = {});

    std::chrono::steady_clock::time_point now() const;
    std::uint64_t wall_seconds() const;

    // A copy of the stored messages, oldest first; throws `LockPoisoned`.
    std::vector<ChatMessage> lock_chat();

    const std::shared_ptr<Session> session;
    const BroadcastLimits limits;
    const BroadcastClocks clocks;
    std::atomic<bool> running{true};
    std::atomic<std::uint64_t> viewers{0};
    const bool chat_enabled;
    std::atomic<std::uint64_t> next_chat_id{1};

    PoisonMutex chat_mutex{"broadcast chat poisoned"};
    std::deque<ChatMessage> chat;  // guarded by chat_mutex; oldest first

    PoisonMutex rate_mutex{"broadcast rate limiter poisoned"};
    ChatRateLimiter rate_limits;  // guarded by rate_mutex

    // Case-folded names the operator posted under; taken alone.
    std::mutex names_mutex;
    std::vector<std::string> operator_names;

    const std::shared_ptr<FanoutChannel> fanout;
};

}  // namespace vantorelle

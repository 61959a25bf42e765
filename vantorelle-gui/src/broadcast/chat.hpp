#pragma once
// The spectator chat: its message record, the cleaning of what a spectator
// or the operator types, the per-client and overall rate limits, and the
// store of the last messages.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <list>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/ip/address.hpp>

#include "broadcast/limits.hpp"
#include "json/text.hpp"
#include "json/value.hpp"

namespace vantorelle {

struct BroadcastShared;

struct ChatMessage {
    std::uint64_t id = 0;
    std::string author;
    std::string text;
    std::uint64_t timestamp = 0;  // whole seconds since the Unix epoch
    bool from_operator = false;

    bool operator==(const ChatMessage&) const = default;
};

// {"id","author","text","timestamp"} and "operator": true only for the
// operator's messages.
void write_json(JsonTextWriter& w, const ChatMessage& message);
std::string chat_message_json(const ChatMessage& message);
// The same members as a value (keys in byte order), for the feed.
JsonValue chat_message_value(const ChatMessage& message);

struct ChatInput {
    std::string author;
    std::string text;
};

// A refused post: the HTTP status and the message shown.
struct ChatRefusal {
    int status = 0;
    std::string message;

    bool operator==(const ChatRefusal&) const = default;
};

inline constexpr std::string_view kChatDisabled = "chat is disabled";
inline constexpr std::string_view kChatFieldsRequired = "name and message are required";
inline constexpr std::string_view kChatTooSoon = "please wait before posting again";
inline constexpr std::string_view kChatNameReserved = "this name is reserved for the broadcast operator";

// White space (Unicode White_Space) off both ends, then every control
// character (U+0000–U+001F, U+007F–U+009F) and bidirectional control
// removed, and for an author every other format character too (zero-width
// and the like); then the first `cap` code points.
std::string clean_chat_text(std::string_view text, std::size_t cap, bool author);

// The operator's names and "operator", compared case-folded.
std::string fold_chat_name(std::string_view name);

// The last accepted post of each recent client, and a budget for all
// spectators together. Entries old enough to decide nothing are dropped as
// time passes, so the map never holds more than the cap.
class ChatRateLimiter {
public:
    using Instant = std::chrono::steady_clock::time_point;
    enum class Verdict { Accepted, TooSoon, Full, Busy };

    // Records the post when accepted; a refusal changes nothing.
    Verdict admit(const boost::asio::ip::address& client, Instant now, const BroadcastLimits& limits);
    std::size_t size() const { return index_.size(); }

private:
    struct Entry {
        boost::asio::ip::address client;
        Instant at;
    };
    void prune(Instant now, std::chrono::milliseconds interval);

    std::list<Entry> by_time_;  // oldest first
    std::map<boost::asio::ip::address, std::list<Entry>::iterator> index_;
    double tokens_ = 0;
    std::optional<Instant> refilled_;
};

// Cleans and stores a post. `client` is the spectator's address; none is the
// operator, who is not rate-limited and whose names become reserved on this
// server. A refused post takes no id and changes nothing. Sends nothing to
// the viewers: the caller does after success. A poisoned chat or limiter
// lock answers its text with status 500.
std::expected<ChatMessage, ChatRefusal> post_chat_message(BroadcastShared& shared, ChatInput input,
                                                          const std::optional<boost::asio::ip::address>& client);

// The feed messages of the chat.
std::string chat_feed_message(const ChatMessage& message);  // {"data":…,"type":"chat"}
std::string chat_clear_feed_message();                      // {"type":"chat_clear"}

}  // namespace vantorelle

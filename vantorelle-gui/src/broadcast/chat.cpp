/*
 * Turns typed input into stored chat messages and encodes them as JSON for single use or for the
 * feed. A post passes through cleaning, a name check and, for spectators, the rate limiter before
 * it gets an id and a timestamp and joins the bounded store in BroadcastShared. The name list, the
 * limiter and the store each have their own mutex, and posting releases one before taking the
 * next. The limiter does no locking itself, so its caller must hold rate_mutex.
 */
#include "broadcast/chat.hpp"

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>

#include "broadcast/shared.hpp"
#include "util/text.hpp"

namespace vantorelle {
namespace {

// Bidirectional embeddings, overrides, isolates and marks.
bool is_bidi_control(UChar32 cp) {
    return cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
           (cp >= 0x2066 && cp <= 0x2069);
}

// UChar32 is signed, so the negative value U8_NEXT gives for an ill-formed sequence also counts as
// a control here and is dropped.
bool is_control(UChar32 cp) { return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F); }

}  // namespace

void write_json(JsonTextWriter& w, const ChatMessage& message) {
    w.begin_object();
    w.field("id", message.id);
    w.field("author", message.author);
    w.field("text", message.text);
    w.field("timestamp", message.timestamp);
    w.field_if_true("operator", message.from_operator);
    w.end_object();
}

std::string chat_message_json(const ChatMessage& message) { return json_text(message); }

// Must stay in step with write_json: a member added to only one of them makes the two encodings
// differ.
JsonValue chat_message_value(const ChatMessage& message) {
    JsonObject o;
    o.insert("id", message.id);
    o.insert("author", message.author);
    o.insert("text", message.text);
    o.insert("timestamp", message.timestamp);
    if (message.from_operator) o.insert("operator", true);
    return JsonValue(std::move(o));
}

std::string chat_feed_message(const ChatMessage& message) {
    JsonObject o;
    o.insert("type", "chat");
    o.insert("data", chat_message_value(message));
    return to_json_text(JsonValue(std::move(o)));
}

std::string chat_clear_feed_message() {
    JsonObject o;
    o.insert("type", "chat_clear");
    return to_json_text(JsonValue(std::move(o)));
}

// Works on code points, not bytes, so neither trimming nor the cap can split a UTF-8 sequence.
// With cap 3, "a", U+0007, "bcd" gives "abc": the dropped control uses up none of the cap. A line
// break inside the text is removed, not replaced, so "a\nb" becomes "ab".
std::string clean_chat_text(std::string_view raw, std::size_t cap, bool author) {
    const std::string text = lossy_utf8(raw);
    // Code points with their byte offsets.
    struct Cp {
        UChar32 cp;
        std::size_t at;
        std::size_t len;
    };
    std::vector<Cp> cps;
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(s, i, length, c);
        cps.push_back({c, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)});
    }
    std::size_t first = 0;
    std::size_t last = cps.size();
    while (first < last && u_isUWhiteSpace(cps[first].cp)) ++first;
    while (last > first && u_isUWhiteSpace(cps[last - 1].cp)) --last;

    std::string out;
    std::size_t kept = 0;
    for (std::size_t k = first; k < last && kept < cap; ++k) {
        const UChar32 c = cps[k].cp;
        if (is_control(c) || is_bidi_control(c)) continue;
        // Message text keeps format characters such as the zero-width joiner, which joined emoji
        // need; in a name they would make two different strings look alike.
        if (author && u_charType(c) == U_FORMAT_CHAR) continue;
        out.append(text, cps[k].at, cps[k].len);
        ++kept;
    }
    return out;
}

// Full case folding can change the length: "Straße" and "STRASSE" both become "strasse". Compare
// the result only with text that is already folded.
std::string fold_chat_name(std::string_view name) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
    u.foldCase();
    std::string out;
    u.toUTF8String(out);
    return out;
}

void ChatRateLimiter::prune(Instant now, std::chrono::milliseconds interval) {
    // The list is oldest first, so the loop can stop at the first entry still inside the interval.
    // With 2000 ms and now at 3000, entries at 0 and 1000 go and one at 2500 stays. The first test
    // keeps an entry later than now.
    while (!by_time_.empty() && by_time_.front().at <= now && now - by_time_.front().at >= interval) {
        // The index entry goes first because its key is read from the list node that pop_front
        // destroys.
        index_.erase(by_time_.front().client);
        by_time_.pop_front();
    }
}

ChatRateLimiter::Verdict ChatRateLimiter::admit(const boost::asio::ip::address& client, Instant now,
                                                const BroadcastLimits& limits) {
    prune(now, limits.post_interval);
    if (const auto it = index_.find(client); it != index_.end()) {
        const Instant last = it->second->at;
        if (last > now || now - last < limits.post_interval) return Verdict::TooSoon;
    }
    // Checked after pruning, so expired clients don't take up room; a client already in the index
    // adds no entry and may pass at the cap.
    if (index_.size() >= limits.rate_clients_cap && !index_.contains(client)) return Verdict::Full;

    // The budget of all spectators together refills continuously.
    const double burst = limits.global_posts_burst;
    // The first call starts with a full budget.
    if (!refilled_) {
        tokens_ = burst;
    } else if (now > *refilled_) {
        const double seconds = std::chrono::duration<double>(now - *refilled_).count();
        tokens_ = std::min(burst, tokens_ + seconds * limits.global_posts_per_second);
    }
    // Moves forward even when the answer is Busy, since the elapsed time is already credited in
    // tokens_. It never moves back, or the same span would be credited twice. With 0.5 tokens and
    // 2 per second, 0.25 s later there is 1.0, enough for one post.
    if (!refilled_ || now > *refilled_) refilled_ = now;
    if (tokens_ < 1.0) return Verdict::Busy;
    tokens_ -= 1.0;

    if (const auto it = index_.find(client); it != index_.end()) {
        // The old node is erased through the iterator before the index entry holding it. Appending
        // the new one at the back keeps one entry per client and the time order that prune relies
        // on.
        by_time_.erase(it->second);
        index_.erase(it);
    }
    by_time_.push_back({client, now});
    index_.emplace(client, std::prev(by_time_.end()));
    return Verdict::Accepted;
}

std::expected<ChatMessage, ChatRefusal> post_chat_message(BroadcastShared& shared, ChatInput input,
                                                          const std::optional<boost::asio::ip::address>& client) {
    if (!shared.chat_enabled) return std::unexpected(ChatRefusal{403, std::string(kChatDisabled)});
    std::string author = clean_chat_text(input.author, shared.limits.author_cap, true);
    std::string text = clean_chat_text(input.text, shared.limits.text_cap, false);
    // Tested after cleaning, so a name made only of white space or removed characters counts as
    // missing.
    if (author.empty() || text.empty()) return std::unexpected(ChatRefusal{400, std::string(kChatFieldsRequired)});

    const std::string folded = fold_chat_name(author);
    if (client) {
        // No spectator passes for the operator.
        bool reserved = folded == "operator";
        // This check comes before the limiter, so a reserved name costs the spectator neither a
        // token nor a wait.
        if (!reserved) {
            std::lock_guard names(shared.names_mutex);
            reserved = std::find(shared.operator_names.begin(), shared.operator_names.end(), folded) !=
                       shared.operator_names.end();
        }
        if (reserved) return std::unexpected(ChatRefusal{403, std::string(kChatNameReserved)});
        try {
            auto guard = shared.rate_mutex.lock();
            // The clock is read with the lock held, so waiting for the mutex doesn't make the time
            // stale. TooSoon, Full and Busy all give the same 429 reply.
            if (shared.rate_limits.admit(*client, shared.now(), shared.limits) != ChatRateLimiter::Verdict::Accepted) {
                return std::unexpected(ChatRefusal{429, std::string(kChatTooSoon)});
            }
        } catch (const LockPoisoned& e) {
            return std::unexpected(ChatRefusal{500, e.what()});
        }
    } else {
        std::lock_guard names(shared.names_mutex);
        // Added only if absent, so repeated posts under one name don't grow the list.
        if (std::find(shared.operator_names.begin(), shared.operator_names.end(), folded) ==
            shared.operator_names.end()) {
            shared.operator_names.push_back(folded);
        }
    }

    ChatMessage message;
    // Taken after the checks above, so a post they refuse uses up no id.
    message.id = shared.next_chat_id.fetch_add(1);
    message.author = std::move(author);
    message.text = std::move(text);
    message.timestamp = shared.wall_seconds();
    message.from_operator = !client.has_value();
    try {
        auto guard = shared.chat_mutex.lock();
        // Stores a copy, because the message is also returned to the caller.
        shared.chat.push_back(message);
        while (shared.chat.size() > shared.limits.chat_cap) shared.chat.pop_front();
    } catch (const LockPoisoned& e) {
        return std::unexpected(ChatRefusal{500, e.what()});
    }
    return message;
}

}  // namespace vantorelle

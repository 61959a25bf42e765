/*
 * Tests chat cleaning, posting, limits and the JSON forms against a BroadcastShared without any
 * network. Each posting test builds a ChatFixture, posts as a spectator with an address or as the
 * operator without one, and moves the fixture's clock by hand, so waits are exact and no test
 * sleeps. Stored messages are read back through lock_chat.
 */
#include "broadcast/chat.hpp"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "broadcast/shared.hpp"

namespace vantorelle {
namespace {

using namespace std::chrono_literals;
using boost::asio::ip::make_address;

// A chat with hand-moved clocks.
struct ChatFixture {
    std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
    std::uint64_t wall = 1'700'000'000;
    std::shared_ptr<BroadcastShared> shared;

    explicit ChatFixture(BroadcastLimits limits = {}, bool chat_enabled = true) {
        BroadcastClocks clocks;
        // Both clocks read the fixture's members through this, so assigning now or wall takes
        // effect at the next post; the fixture must stay at its address while shared is in use.
        clocks.monotonic = [this] { return now; };
        clocks.wall_seconds = [this] { return wall; };
        shared = std::make_shared<BroadcastShared>(nullptr, chat_enabled, limits, clocks);
    }

    // Posts from the same client address share one rate limit entry; the default is a
    // documentation address.
    std::expected<ChatMessage, ChatRefusal> post(const std::string& author, const std::string& text,
                                                 const char* client = "192.0.2.10") {
        return post_chat_message(*shared, ChatInput{author, text}, make_address(client));
    }
    std::expected<ChatMessage, ChatRefusal> post_as_operator(const std::string& author, const std::string& text) {
        // The missing address is what marks the post as the operator's.
        return post_chat_message(*shared, ChatInput{author, text}, std::nullopt);
    }
    std::vector<std::uint64_t> ids() {
        std::vector<std::uint64_t> out;
        for (const auto& m : shared->lock_chat()) out.push_back(m.id);
        return out;
    }
};

// One refusal serves three limits: the wait per client, a full client map and the overall budget.
const ChatRefusal kTooSoon{429, "please wait before posting again"};

TEST(ChatCleaning, AuthorAndText) {
    struct Case {
        const char* name;
        std::string in;
        bool author;
        std::string out;
    };
    // White space is trimmed before controls are removed: in "\a hello" the bell shields the space
    // from trimming, so the space survives. Joiners stay in a text, where they hold emoji
    // together, but are dropped from an author.
    const Case cases[] = {
        {"author cut to 32", std::string(40, 'a'), true, std::string(32, 'a')},
        {"text cut to 500", std::string(600, 'b'), false, std::string(500, 'b')},
        {"a leading space goes before the cut", " " + std::string(499, 'c'), false, std::string(499, 'c')},
        {"cut counts code points", std::string(40, 'x') + "\u00e9", true, std::string(32, 'x')},
        {"spaces around a name", "  Anna  ", true, "Anna"},
        {"Unicode white space at the ends", "\u00a0\u3000Anna\u2003", true, "Anna"},
        {"two lines become one", "first line\nsecond", false, "first linesecond"},
        {"white space first, then controls", "\a hello", false, " hello"},
        {"C1 controls", "a\u0085b\u009fc", false, "abc"},
        {"bidirectional controls in a text", "ab\u202ecd\u2067e", false, "abcde"},
        {"a text keeps joiners", "\U0001F468\u200d\U0001F469", false, "\U0001F468\u200d\U0001F469"},
        {"format characters in an author", "An\u200bna\u200d\u2060\u202e", true, "Anna"},
        {"only controls", "\x01\x02", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(clean_chat_text(c.in, c.author ? 32 : 500, c.author), c.out);
    }
}

TEST(ChatPost, RefusalsStoreNothing) {
    // With chat switched off even the operator is refused.
    ChatFixture disabled({}, false);
    EXPECT_EQ(disabled.post("Anna", "hi"), std::unexpected(ChatRefusal{403, "chat is disabled"}));
    EXPECT_EQ(disabled.post_as_operator("Arbiter", "hi"), std::unexpected(ChatRefusal{403, "chat is disabled"}));

    ChatFixture f;
    const ChatRefusal required{400, "name and message are required"};
    // The check runs on cleaned values, so blanks, bare controls and a lone zero-width space count
    // as missing.
    EXPECT_EQ(f.post("", "hi"), std::unexpected(required));
    EXPECT_EQ(f.post("Anna", "   "), std::unexpected(required));
    EXPECT_EQ(f.post("Anna", "\x07\x08"), std::unexpected(required));
    EXPECT_EQ(f.post("\u200b", "hi"), std::unexpected(required));
    EXPECT_TRUE(f.ids().empty());
    // Refusals took no id.
    EXPECT_EQ(f.post("Anna", "hi")->id, 1u);
}

// The wait is two seconds from the last accepted post: tries at 1000 and 1900 ms fail, the one at
// 2000 ms passes. Had the try at 1900 ms restarted the wait, that last one would fail too.
TEST(ChatPost, PerClientInterval) {
    ChatFixture f;
    const auto start = f.now;
    ASSERT_TRUE(f.post("Anna", "one"));
    f.now = start + 1000ms;
    EXPECT_EQ(f.post("Anna", "two"), std::unexpected(kTooSoon));
    // Another address is not held back.
    EXPECT_TRUE(f.post("Ben", "hello", "2001:db8::1"));
    f.now = start + 1900ms;
    EXPECT_EQ(f.post("Anna", "three"), std::unexpected(kTooSoon));
    // The refusals did not restart the wait.
    f.now = start + 2000ms;
    EXPECT_TRUE(f.post("Anna", "four"));
    // The operator has no limit.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(f.post_as_operator("Arbiter", "note"));
    // Ids are shared by all posters: Anna 1, Ben 2, Anna 3, then the operator's three notes, with
    // no gaps for the refusals.
    EXPECT_EQ(f.ids(), (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 6}));
}

TEST(ChatPost, ClientMapIsBounded) {
    BroadcastLimits limits;
    limits.rate_clients_cap = 4;
    // Raised well above the posts made here, so that a refusal can only come from the client map.
    limits.global_posts_burst = 100;
    ChatFixture f(limits);
    const auto start = f.now;
    for (int i = 1; i <= 4; ++i) ASSERT_TRUE(f.post("P", "x", ("192.0.2." + std::to_string(i)).c_str()));
    EXPECT_EQ(f.shared->rate_limits.size(), 4u);
    // Full of clients younger than the interval: a new client waits too.
    f.now = start + 1500ms;
    EXPECT_EQ(f.post("New", "x", "198.51.100.1"), std::unexpected(kTooSoon));
    // Once they are old enough to decide nothing they are dropped.
    f.now = start + 2000ms;
    EXPECT_TRUE(f.post("New", "x", "198.51.100.1"));
    // All four old entries went at once, which leaves only the new client's.
    EXPECT_EQ(f.shared->rate_limits.size(), 1u);
}

TEST(ChatPost, OverallBudget) {
    ChatFixture f;  // 10 at once, 10 a second
    const auto start = f.now;
    // Each post comes from its own address, so the per-client wait can't be what refuses the
    // eleventh.
    for (int i = 1; i <= 10; ++i) ASSERT_TRUE(f.post("P", "x", ("192.0.2." + std::to_string(i)).c_str())) << i;
    EXPECT_EQ(f.post("P", "x", "192.0.2.11"), std::unexpected(kTooSoon));
    // The operator gets through although the budget is spent.
    EXPECT_TRUE(f.post_as_operator("Arbiter", "still here"));
    f.now = start + 100ms;  // one more post's worth
    EXPECT_TRUE(f.post("P", "x", "192.0.2.11"));
    EXPECT_EQ(f.post("P", "x", "192.0.2.12"), std::unexpected(kTooSoon));
    // The refused client left no entry and may post once the budget allows.
    f.now = start + 200ms;
    // The second 100 ms refill pays for this post. Had the refusal at 100 ms been recorded, this
    // client would have to wait until 2100 ms.
    EXPECT_TRUE(f.post("P", "x", "192.0.2.12"));
}

TEST(ChatPost, NoSpectatorPassesForTheOperator) {
    ChatFixture f;
    const ChatRefusal reserved{403, "this name is reserved for the broadcast operator"};
    // This name is reserved before the operator has posted anything; the operator's own name
    // becomes reserved by the post below.
    EXPECT_EQ(f.post("Operator", "hi"), std::unexpected(reserved));
    EXPECT_EQ(f.post(" OPERATOR ", "hi", "192.0.2.2"), std::unexpected(reserved));
    ASSERT_TRUE(f.post_as_operator("Arbiter Jane", "Round 2 starts"));
    EXPECT_EQ(f.post("arbiter jane", "hi", "192.0.2.3"), std::unexpected(reserved));
    // Names are compared after cleaning and without regard to case: the zero-width space goes, and
    // what is left matches Arbiter Jane.
    EXPECT_EQ(f.post("ARBITER\u200b JANE", "hi", "192.0.2.4"), std::unexpected(reserved));
    // Only a whole name matches, so one letter less is accepted.
    EXPECT_TRUE(f.post("Arbiter Jan", "hi", "192.0.2.5"));

    const auto messages = f.shared->lock_chat();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(chat_message_json(messages[0]),
              R"({"id":1,"author":"Arbiter Jane","text":"Round 2 starts","timestamp":1700000000,"operator":true})");
    // A spectator's message has no operator member at all, rather than a false one.
    EXPECT_EQ(chat_message_json(messages[1]),
              R"({"id":2,"author":"Arbiter Jan","text":"hi","timestamp":1700000000})");
    // The feed form wraps the message in data and type and orders its keys differently, so the two
    // texts can't stand in for each other.
    EXPECT_EQ(chat_feed_message(messages[0]),
              R"({"data":{"author":"Arbiter Jane","id":1,"operator":true,"text":"Round 2 starts","timestamp":1700000000},"type":"chat"})");
    EXPECT_EQ(chat_clear_feed_message(), R"({"type":"chat_clear"})");
}

TEST(ChatPost, KeepsTheLast200) {
    ChatFixture f;
    // Operator posts skip the rate limits, so 201 of them fit without moving the clock.
    for (int i = 0; i < 201; ++i) ASSERT_TRUE(f.post_as_operator("Arbiter", "m" + std::to_string(i)));
    const auto ids = f.ids();
    ASSERT_EQ(ids.size(), 200u);
    // The oldest message, id 1, made room for id 201; the ids of the others don't shift.
    EXPECT_EQ(ids.front(), 2u);
    EXPECT_EQ(ids.back(), 201u);
}

}  // namespace
}  // namespace vantorelle

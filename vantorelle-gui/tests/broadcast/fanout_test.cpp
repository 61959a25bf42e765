/*
 * Checks a channel that hands one sent message to several receivers, each reading at its own pace.
 * A receiver sees only what is sent after it subscribes, is told how many messages it missed when
 * it falls behind the capacity, and sees the closing only after the messages still waiting for it.
 */
#include "broadcast/fanout.hpp"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace vantorelle {
namespace {

using namespace std::chrono_literals;

// Turns each outcome of a receive into text, so that one string comparison covers both kind and
// content.
std::string text_of(const FanoutChannel::Received& got) {
    if (const auto* m = std::get_if<FanoutMessage>(&got)) return **m;
    if (const auto* l = std::get_if<FanoutChannel::Lagged>(&got)) return "lagged " + std::to_string(l->missed);
    if (std::holds_alternative<FanoutChannel::Closed>(got)) return "closed";
    return "empty";
}

TEST(Fanout, EveryReceiverGetsTheSameMessagesInOrder) {
    auto channel = FanoutChannel::create(256);
    auto a = channel->subscribe();
    auto b = channel->subscribe();
    EXPECT_EQ(channel->send("one"), 2u);
    EXPECT_EQ(channel->send("two"), 2u);
    const auto first_a = a->try_recv();
    const auto first_b = b->try_recv();
    // One shared message, not a copy per receiver.
    EXPECT_EQ(std::get<FanoutMessage>(first_a).get(), std::get<FanoutMessage>(first_b).get());
    EXPECT_EQ(text_of(a->try_recv()), "two");
    EXPECT_EQ(text_of(a->try_recv()), "empty");
    EXPECT_EQ(text_of(b->try_recv()), "two");
}

TEST(Fanout, LaggingReceiverIsToldAndResumesAtTheOldest) {
    auto channel = FanoutChannel::create(256);
    auto slow = channel->subscribe();
    // With 257 messages in a channel of 256, the first is overwritten. The receiver gets "lagged
    // 1", which uses up one receive but no message, and then 2 to 257 without a gap.
    for (int i = 1; i <= 257; ++i) channel->send(std::to_string(i));
    EXPECT_EQ(text_of(slow->try_recv()), "lagged 1");
    EXPECT_EQ(text_of(slow->try_recv()), "2");
    for (int i = 3; i <= 257; ++i) ASSERT_EQ(text_of(slow->try_recv()), std::to_string(i));
    EXPECT_EQ(text_of(slow->try_recv()), "empty");
}

TEST(Fanout, NothingKeptWithoutReceivers) {
    auto channel = FanoutChannel::create(4);
    EXPECT_EQ(channel->send("lost"), 0u);
    auto late = channel->subscribe();
    EXPECT_EQ(text_of(late->try_recv()), "empty");
    channel->send("seen");
    // The unread "seen" goes with its last receiver; a later subscriber starts at the next send.
    late.reset();
    EXPECT_EQ(channel->receiver_count(), 0u);
    auto again = channel->subscribe();
    EXPECT_EQ(text_of(again->try_recv()), "empty");
}

TEST(Fanout, AcrossThreadsUntilClosed) {
    // The capacity is above the 500 messages sent, so a slow receiver cannot lag here.
    auto channel = FanoutChannel::create(1024);
    auto receiver = channel->subscribe();
    std::thread sender([&] {
        for (int i = 0; i < 500; ++i) channel->send(std::to_string(i));
        channel->close();
    });
    std::vector<std::string> got;
    for (;;) {
        // The time limit turns a lost message or a missed close into a failed assertion below
        // instead of a hang.
        const auto r = receiver->recv_for(5s);
        if (std::holds_alternative<FanoutChannel::Closed>(r)) break;
        ASSERT_TRUE(std::holds_alternative<FanoutMessage>(r)) << text_of(r);
        got.push_back(text_of(r));
    }
    sender.join();
    ASSERT_EQ(got.size(), 500u);
    for (int i = 0; i < 500; ++i) EXPECT_EQ(got[i], std::to_string(i));
}

}  // namespace
}  // namespace vantorelle

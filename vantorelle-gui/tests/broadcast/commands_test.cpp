/*
 * Calls the broadcast commands directly and compares their answers as text: JSON on success, a
 * plain message inside std::unexpected on failure. Each test builds its own Spectators, so no
 * port, chat or share state passes from one test to another. The broadcast has to be started
 * before chat messages are taken, and the local server and the Internet share are stopped by
 * separate commands. The last test checks that a refused Internet start changes nothing, whether
 * the local server is off or running.
 */
#include "broadcast/commands.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "broadcast/service.hpp"
#include "session/session.hpp"
#include "support/recording_host.hpp"
#include "util/fd.hpp"

namespace vantorelle {
namespace {

// Answers are compared as strings, so the order of the members counts as well as their values. The
// same text is expected after a run on another port, which means that stopping brings back port
// 8787.
const std::string kStopped =
    R"({"running":false,"port":8787,"local_url":null,"network_url":null,"chat_enabled":true,"viewers":0})";
const std::string kNoShare =
    R"({"running":false,"url":null,"provider":"Cloudflare Quick Tunnel","temporary":true,"connector_version":"2026.7.3"})";
const std::string kUnsupported = "one-click Internet sharing currently supports Windows x64 builds";

// The port in the zeroed address is 0, which asks the kernel to pick an unused one; getsockname
// then reads the choice back. The probe socket is bound but never listens, so a connection to that
// port is refused unless something else opens it.
std::uint16_t free_port() {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

// Nothing is sent: a completed connect is enough to show that some socket accepts on the port. On
// loopback a port without a listener refuses at once, so the false case costs no waiting.
bool listening(std::uint16_t port) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

struct Spectators {
    BroadcastState broadcast{[] {
        BroadcastOptions o;
        // A fixed clock makes the timestamp of a posted message predictable; the chat test expects
        // 1700000000.
        o.clocks.wall_seconds = [] { return std::uint64_t{1'700'000'000}; };
        return o;
    }()};
    InternetShareState share;
    std::shared_ptr<Session> session = std::make_shared<Session>();
    testing::RecordingHost host;
};

TEST(BroadcastCommands, AnswersWhileOff) {
    Spectators s;
    EXPECT_EQ(broadcast_status(s.broadcast), BroadcastAnswer(kStopped));
    EXPECT_EQ(broadcast_messages(s.broadcast), BroadcastAnswer("[]"));
    EXPECT_EQ(send_broadcast_message(s.broadcast, "Arbiter", "hi"),
              BroadcastAnswer(std::unexpected(std::string("broadcast is not running"))));
    EXPECT_EQ(clear_broadcast_chat(s.broadcast), BroadcastAnswer(std::unexpected(std::string("broadcast is not running"))));
    // Stopping what is not running is no error.
    EXPECT_EQ(stop_broadcast(s.broadcast, s.share), BroadcastAnswer("null"));
    EXPECT_EQ(internet_broadcast_status(s.share), BroadcastAnswer(kNoShare));
    EXPECT_EQ(stop_internet_broadcast(s.share), BroadcastAnswer("null"));
    // Port 80 is below the allowed range and is refused. Zero is outside it too, yet the next test
    // starts with it and gets a port chosen by the system.
    EXPECT_EQ(start_broadcast(s.broadcast, s.session, 80, true),
              BroadcastAnswer(std::unexpected(std::string("choose a port from 1024 to 65535"))));
}

TEST(BroadcastCommands, ChatThroughTheCommands) {
    Spectators s;
    const auto started = start_broadcast(s.broadcast, s.session, 0, true);
    ASSERT_TRUE(started) << started.error();
    const std::uint16_t port = s.broadcast.status().port;
    // The port is read from status() because the system chose it. The text between this prefix and
    // the suffix below holds network_url, which can differ between machines.
    EXPECT_TRUE(started->starts_with(R"({"running":true,"port":)" + std::to_string(port) +
                                     R"(,"local_url":"http://127.0.0.1:)" + std::to_string(port) + "\","))
        << *started;
    EXPECT_TRUE(started->ends_with(R"("chat_enabled":true,"viewers":0})")) << *started;
    EXPECT_EQ(broadcast_status(s.broadcast), started);

    const std::string posted =
        R"({"id":1,"author":"Arbiter","text":"Round 2 starts","timestamp":1700000000,"operator":true})";
    // Name and text are trimmed before they are stored: the spaces around the name and the final
    // newline are gone from the answer. A text of one space is empty after trimming and is refused
    // below.
    EXPECT_EQ(send_broadcast_message(s.broadcast, " Arbiter ", "Round 2 starts\n"), BroadcastAnswer(posted));
    EXPECT_EQ(broadcast_messages(s.broadcast), BroadcastAnswer("[" + posted + "]"));
    EXPECT_EQ(send_broadcast_message(s.broadcast, "Arbiter", " "),
              BroadcastAnswer(std::unexpected(std::string("name and message are required"))));
    EXPECT_EQ(clear_broadcast_chat(s.broadcast), BroadcastAnswer("null"));
    EXPECT_EQ(broadcast_messages(s.broadcast), BroadcastAnswer("[]"));

    EXPECT_EQ(stop_internet_broadcast(s.share), BroadcastAnswer("null"));
    EXPECT_TRUE(s.broadcast.status().running);
    EXPECT_EQ(stop_broadcast(s.broadcast, s.share), BroadcastAnswer("null"));
    EXPECT_EQ(broadcast_status(s.broadcast), BroadcastAnswer(kStopped));
}

TEST(BroadcastCommands, ChatDisabled) {
    Spectators s;
    ASSERT_TRUE(start_broadcast(s.broadcast, s.session, 0, false));
    EXPECT_EQ(send_broadcast_message(s.broadcast, "Arbiter", "hi"),
              BroadcastAnswer(std::unexpected(std::string("chat is disabled"))));
}

TEST(BroadcastCommands, InternetStartIsRefusedBeforeAnythingStarts) {
    Spectators s;
    const std::uint16_t port = free_port();
    // Port 80 alone would give the port range message. Getting the platform message for both ports
    // shows that the platform is checked first.
    for (const std::uint16_t asked : {port, std::uint16_t{80}}) {
        EXPECT_EQ(start_internet_broadcast(s.host, s.session, s.broadcast, s.share, asked, true),
                  BroadcastAnswer(std::unexpected(kUnsupported)));
    }
    EXPECT_EQ(broadcast_status(s.broadcast), BroadcastAnswer(kStopped));
    EXPECT_FALSE(listening(port));

    // A running server is left exactly as it was.
    ASSERT_TRUE(start_broadcast(s.broadcast, s.session, 0, false));
    const auto before = broadcast_status(s.broadcast);
    // The request differs from the running server in both port and chat setting, so taking over
    // either one would change the status text compared below.
    EXPECT_EQ(start_internet_broadcast(s.host, s.session, s.broadcast, s.share, port, true),
              BroadcastAnswer(std::unexpected(kUnsupported)));
    EXPECT_EQ(broadcast_status(s.broadcast), before);
    EXPECT_EQ(internet_broadcast_status(s.share), BroadcastAnswer(kNoShare));
}

}  // namespace
}  // namespace vantorelle

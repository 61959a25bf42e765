/*
 * Drives BroadcastState through its life in-process: refused starts, live, stopped, and ended by a
 * failure of its own. The tests start it on port 0 where any free port will do, read the real port
 * from the returned status, and then compare that status with outside evidence: sockets, /proc
 * thread names, a child's descriptors. The thread counts cover the whole process, so a server left
 * over from one test would upset the next one's numbers. The last test works in a forked child and
 * reads its result through a pipe.
 */
#include "broadcast/service.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>
#include <atomic>

#include <gtest/gtest.h>

#include "session/session.hpp"
#include "util/fd.hpp"

namespace vantorelle {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kLoopback = "127.0.0.1";

// Tests the condition before looking at the clock, so it runs at least once even with zero
// patience. A condition that blocks can overrun the deadline, which is checked only between calls.
template <typename F>
bool eventually(F&& condition, std::chrono::milliseconds patience = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// Threads of this process named like the server's.
int broadcast_threads() {
    int count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        // Linux keeps at most 15 characters of a thread name, and this literal is exactly 15 long,
        // so it must stay cut short to match.
        if (name == "vantorelle-broa") ++count;
    }
    return count;
}

// A TCP socket bound to 127.0.0.1:port with the given options; the error
// number of the bind, or 0.
int bind_on(std::uint16_t port, bool reuse_port, std::unique_ptr<UniqueFd>& out) {
    // The caller's pointer owns the socket, so the port stays taken after this returns, for as
    // long as `out` is kept.
    out = std::make_unique<UniqueFd>(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    UniqueFd& fd = *out;
    const int on = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (reuse_port) ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? 0 : errno;
}

// True needs only a listening socket: the kernel completes the handshake from the backlog, before
// the server calls accept.
bool accepts_connections(std::uint16_t port) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

std::string status_json(const BroadcastStatus& s) { return json_text(s); }

TEST(BroadcastService, StoppedStatusAndPortRules) {
    BroadcastState state;
    EXPECT_EQ(status_json(state.status()),
              R"({"running":false,"port":8787,"local_url":null,"network_url":null,"chat_enabled":true,"viewers":0})");
    // Port 0 is not among the refused values, because start() takes it as a request for any free
    // port.
    for (const std::uint16_t port : {1, 80, 1023}) {
        EXPECT_EQ(state.start(nullptr, port, true, kLoopback),
                  std::unexpected(std::string("choose a port from 1024 to 65535")))
            << port;
    }
    EXPECT_FALSE(state.status().running);
    EXPECT_TRUE(state.stop());
    EXPECT_TRUE(state.messages().empty());
    EXPECT_EQ(state.clear_chat(), std::unexpected(std::string("broadcast is not running")));
    EXPECT_EQ(state.post_operator_message("Arbiter", "hi"), std::unexpected(std::string("broadcast is not running")));
}

TEST(BroadcastService, LiveOnAnyPortThenOff) {
    BroadcastState state;
    auto started = state.start(std::make_shared<Session>(), 0, false, kLoopback);
    ASSERT_TRUE(started) << started.error();
    const std::uint16_t port = started->port;
    EXPECT_GE(port, 1024);
    EXPECT_TRUE(started->running);
    EXPECT_EQ(started->local_url, "http://127.0.0.1:" + std::to_string(port));
    if (started->network_url) EXPECT_TRUE(started->network_url->ends_with(":" + std::to_string(port)));
    EXPECT_FALSE(started->chat_enabled);
    EXPECT_EQ(started->viewers, 0u);
    EXPECT_EQ(state.status(), *started);
    EXPECT_EQ(broadcast_threads(), 1);
    EXPECT_TRUE(accepts_connections(port));

    // A second start changes nothing, whatever it asks for.
    EXPECT_EQ(state.start(nullptr, 0, true, kLoopback), std::unexpected(std::string("broadcast is already running")));
    // The refused call asked for chat on, so an unchanged status also shows that its arguments
    // were not stored.
    EXPECT_EQ(state.status(), *started);

    // Nobody may bind the port beside the server, not even with port sharing.
    std::unique_ptr<UniqueFd> other;
    // Linux shares a port only if each socket on it set SO_REUSEPORT, so this fails with
    // EADDRINUSE only while the server's listener has not set it.
    EXPECT_EQ(bind_on(port, true, other), EADDRINUSE);

    EXPECT_TRUE(state.stop());
    // Checked without polling: stop() has to wait for the server thread to finish before it
    // returns.
    EXPECT_EQ(broadcast_threads(), 0);
    EXPECT_FALSE(state.status().running);
    EXPECT_EQ(state.status().port, 8787);
    EXPECT_TRUE(state.stop());
    // The port is free again at once.
    auto again = state.start(nullptr, port, true, kLoopback);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->port, port);
}

// Four threads race for one state. Results go into atomics and are judged after the joins; an
// unexpected error raises neither counter, so the totals would fall short of 1 and 3.
TEST(BroadcastService, RacingStartsGiveOneServer) {
    BroadcastState state;
    std::atomic<int> started{0};
    std::atomic<int> refused{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            auto s = state.start(nullptr, 0, true, kLoopback);
            if (s) {
                ++started;
            } else if (s.error() == "broadcast is already running") {
                ++refused;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(started.load(), 1);
    EXPECT_EQ(refused.load(), 3);
    EXPECT_EQ(broadcast_threads(), 1);
}

TEST(BroadcastService, PortInUseLeavesItOff) {
    std::unique_ptr<UniqueFd> holder;
    ASSERT_EQ(bind_on(0, false, holder), 0);
    // Listening matters: on Linux two sockets with SO_REUSEADDR may bind the same port while
    // neither listens, so a merely bound holder might not block the server.
    ASSERT_EQ(::listen(holder->get(), 1), 0);
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(holder->get(), reinterpret_cast<sockaddr*>(&a), &len);
    const std::uint16_t port = ntohs(a.sin_port);

    BroadcastState state;
    EXPECT_EQ(state.start(nullptr, port, true, kLoopback),
              std::unexpected("cannot open broadcast port " + std::to_string(port) +
                              ": Address already in use (os error 98)"));
    EXPECT_FALSE(state.status().running);
    EXPECT_EQ(state.status().port, 8787);
    EXPECT_EQ(broadcast_threads(), 0);
}

TEST(BroadcastService, RestartBeginsWithAnEmptyChat) {
    BroadcastState state;
    ASSERT_TRUE(state.start(nullptr, 0, true, kLoopback));
    ASSERT_TRUE(state.post_operator_message("Arbiter", "one"));
    ASSERT_TRUE(state.post_operator_message("Arbiter", "two"));
    ASSERT_TRUE(state.clear_chat());
    // Clearing does not reset the ids.
    EXPECT_EQ(state.post_operator_message("Arbiter", "three")->id, 3u);
    ASSERT_TRUE(state.stop());
    EXPECT_TRUE(state.messages().empty());

    ASSERT_TRUE(state.start(nullptr, 0, true, kLoopback));
    EXPECT_TRUE(state.messages().empty());
    // Ids ran 1, 2, 3 across the clear above, but a new start counts from 1 again.
    EXPECT_EQ(state.post_operator_message("Arbiter", "again")->id, 1u);
    EXPECT_EQ(state.status().viewers, 0u);
}

TEST(BroadcastService, ServerThatEndsByItself) {
    BroadcastOptions options;
    std::atomic<int> starts{0};
    options.server_hook = [&] {
        // Only the first run throws: fetch_add returns 0 then and 1 on the second start. The
        // counter is declared before the state so that it outlives a hook still running.
        if (starts.fetch_add(1) == 0) throw std::runtime_error("runtime failed");
    };
    BroadcastState state(options);
    auto first = state.start(nullptr, 0, false, kLoopback);
    ASSERT_TRUE(first) << first.error();
    // start() has already reported success by now, so the failure shows up only later in the
    // status and has to be polled for.
    ASSERT_TRUE(eventually([&] { return !state.status().running; }));
    // Ended: the record's port and chat flag, no URLs; its chat still answers.
    const BroadcastStatus ended = state.status();
    // Unlike stop(), which puts the port back to 8787, a server that ends by itself leaves its
    // last port on show.
    EXPECT_EQ(ended.port, first->port);
    EXPECT_FALSE(ended.chat_enabled);
    EXPECT_FALSE(ended.local_url);
    EXPECT_FALSE(ended.network_url);
    // The error is about chat, not "broadcast is not running", because the ended server's record,
    // started with chat off, still answers.
    EXPECT_EQ(state.post_operator_message("Arbiter", "hi"), std::unexpected(std::string("chat is disabled")));
    EXPECT_TRUE(eventually([] { return broadcast_threads() == 0; }));
    // Ended → Live.
    auto second = state.start(nullptr, 0, true, kLoopback);
    ASSERT_TRUE(second) << second.error();
    EXPECT_TRUE(state.status().running);
    EXPECT_TRUE(state.stop());
}

TEST(BroadcastService, NoChildHoldsItsSockets) {
    BroadcastState state;
    auto started = state.start(nullptr, 0, true, kLoopback);
    ASSERT_TRUE(started);
    ASSERT_TRUE(accepts_connections(started->port));
    // A child started by plain fork and exec keeps what is not close-on-exec.
    FILE* child = ::popen("for f in /proc/$$/fd/*; do readlink \"$f\"; done", "r");
    ASSERT_NE(child, nullptr);
    std::string listing;
    char buf[256];
    while (std::fgets(buf, sizeof buf, child) != nullptr) listing += buf;
    ::pclose(child);
    // In /proc a socket descriptor's link reads "socket:[inode]", while popen's own pipe reads
    // "pipe:", so only an inherited socket matches.
    EXPECT_EQ(listing.find("socket:"), std::string::npos) << listing;
}

TEST(BroadcastService, LanAddress) {
    // Nothing is sent; an address that cannot be read is none.
    EXPECT_FALSE(lan_address("not an address"));
    EXPECT_FALSE(lan_address("127.0.0.1"));  // loopback
    // The result depends on the host's network, so having no address is accepted too.
    if (const auto a = lan_address()) {
        EXPECT_FALSE(a->is_loopback());
        EXPECT_FALSE(a->is_unspecified());
    }
}

// A fresh network namespace has no route but loopback (and that one down).
TEST(BroadcastService, NoNetworkMeansNoNetworkUrl) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // unshare changes the network of the calling process, so it is done in a child and the test
    // process keeps its own. Test macros in the child would not reach this process, hence the text
    // report and _exit.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(fds[0]);
        std::string report;
        // Creating a network namespace needs privileges that many environments withhold, so a
        // refusal becomes a skip, not a failure.
        if (::unshare(CLONE_NEWNET) != 0) {
            report = "skip: cannot make a network namespace";
        } else {
            BroadcastState state;
            auto started = state.start(nullptr, 0, true, kAllInterfaces);
            if (!started) {
                report = "start failed: " + started.error();
            } else {
                report = json_text(*started);
                (void)state.stop();
            }
        }
        (void)!::write(fds[1], report.data(), report.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string report;
    char buf[512];
    // read returns 0 only once no write end is open, which is why the parent closed its copy
    // first.
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) report.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (report.starts_with("skip:")) GTEST_SKIP() << report;
    // A "start failed" report, or an empty one from a child that died early, matches neither
    // string and so fails here with its text printed.
    EXPECT_NE(report.find(R"("running":true)"), std::string::npos) << report;
    EXPECT_NE(report.find(R"("network_url":null)"), std::string::npos) << report;
}

}  // namespace
}  // namespace vantorelle

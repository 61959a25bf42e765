/*
 * Starts a BroadcastState inside the test process and talks to it over plain blocking loopback
 * sockets. The WireTarget constructor puts two events into the session, starts the service and
 * keeps the port it reports. After that, request and frames both run through exchange, which opens
 * a connection per call, sends, closes its sending side and waits for the server to close. Frame
 * and encode build the client frames that the seed functions return, and mutate alters such seeds.
 * The random generator belongs to the caller, so the same generator state gives the same inputs.
 */
#pragma once
// A real spectator server on 127.0.0.1 over an in-memory session, fed raw
// bytes: as one connection's request bytes, or as client frames after a
// WebSocket opening. Shared by the fuzz targets, the corpus replay and the
// loopback fuzz client, so a kept finding replays through the same path.

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "broadcast/service.hpp"
#include "session/session.hpp"

namespace vantorelle::testing {

// Entries of a /proc/self folder: open descriptors or threads.
inline std::size_t proc_entries(const char* folder) {
    // Names with a leading dot are left out, which drops "." and "..". While /proc/self/fd is
    // read, the descriptor that opendir holds is listed as well, so compare such counts with one
    // another and not with an exact number. A folder that cannot be opened counts as 0.
    std::size_t n = 0;
    if (DIR* d = ::opendir(folder)) {
        while (const dirent* e = ::readdir(d)) {
            if (e->d_name[0] != '.') ++n;
        }
        ::closedir(d);
    }
    return n;
}

// One WebSocket frame as a client would send it, or with its faults.
struct Frame {
    // The order of the fields matters: the designated initializers in frame_seeds have to follow
    // it.
    std::uint8_t opcode = 1;
    std::string payload;
    bool fin = true;
    bool masked = true;
    std::uint8_t rsv = 0;                       // the three reserved bits, 0..7
    // Goes into the header alone; the payload is sent as it is. A claim above the payload's size
    // leaves the server short of bytes it was promised.
    std::optional<std::uint64_t> claimed_size;  // a length other than the payload's
};

// The claimed length picks the shortest of three forms: 5 is the single byte 5, 200 is 126 then 0
// and 200, and 70000 is 127 then the eight bytes 0 0 0 0 0 1 0x11 0x70.
inline std::string encode(const Frame& f) {
    std::string out;
    // A final text frame starts with 0x81, and with rsv 4 it starts with 0xC1. Both masks keep an
    // oversized rsv or opcode from spilling into the neighbouring bits.
    out += static_cast<char>((f.fin ? 0x80 : 0) | ((f.rsv & 7) << 4) | (f.opcode & 0x0f));
    const std::uint64_t n = f.claimed_size.value_or(f.payload.size());
    // The mask flag shares its byte with the length: a masked "hello" has 0x85 here, an unmasked
    // one 0x05.
    const char mask_bit = f.masked ? static_cast<char>(0x80) : 0;
    if (n < 126) {
        out += static_cast<char>(mask_bit | static_cast<char>(n));
    } else if (n <= 0xffff) {
        out += static_cast<char>(mask_bit | 126);
        out += static_cast<char>(n >> 8);
        out += static_cast<char>(n & 0xff);
    } else {
        out += static_cast<char>(mask_bit | 127);
        for (int i = 7; i >= 0; --i) out += static_cast<char>((n >> (8 * i)) & 0xff);
    }
    // A fixed key makes the same Frame encode to the same bytes each time, which replay and seeded
    // mutation rely on.
    const char key[4] = {0x12, 0x34, 0x56, 0x78};
    if (f.masked) out.append(key, 4);
    for (std::size_t i = 0; i < f.payload.size(); ++i) {
        out += f.masked ? static_cast<char>(f.payload[i] ^ key[i % 4]) : f.payload[i];
    }
    return out;
}

// The code goes first, high byte leading: 1000 becomes 0x03 0xE8. It is not checked, so codes that
// must not appear on the wire, such as 1005, can be built too.
inline std::string close_payload(std::uint16_t code, std::string_view reason = {}) {
    std::string p;
    p += static_cast<char>(code >> 8);
    p += static_cast<char>(code & 0xff);
    p += reason;
    return p;
}

// Ends with the blank line, so frame bytes can follow it directly.
inline constexpr std::string_view kOpening =
    "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
    "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";

class WireTarget {
public:
    struct Options {
        std::uint16_t viewer_limit = 200;
        std::chrono::milliseconds period{100};
    };

    // A delegating constructor stands in for a default argument `Options o = {}`: common compilers
    // reject that one, because it needs the member initializers of Options before WireTarget is
    // complete.
    WireTarget() : WireTarget(Options{}) {}
    explicit WireTarget(Options o) {
        BroadcastOptions service;
        service.bind_address = "127.0.0.1";
        // Connections made here share one source address, so the per-client limit has to be as
        // high as the total.
        service.server.http.max_connections = 2000;
        service.server.http.max_per_client = 2000;
        // Two seconds is well under the default patience of five, so a connection that the server
        // ends by timing out still counts as closed.
        service.server.http.request_timeout = std::chrono::milliseconds(2000);
        service.server.http.idle_timeout = std::chrono::milliseconds(2000);
        service.server.feed.viewer_limit = o.viewer_limit;
        service.server.feed.period = o.period;
        service.server.feed.send_timeout = std::chrono::milliseconds(2000);
        session_ = std::make_shared<Session>();
        // Fed before the start, so the first connection already meets a session with a game in it.
        feed_one_game(*session_);
        state_ = std::make_unique<BroadcastState>(service);
        // Port 0 lets the system pick a free port, so parallel runs do not collide. The real one
        // is read from the status.
        auto status = state_->start(session_, 0, true, "127.0.0.1");
        if (!status) throw std::runtime_error(status.error());
        port_ = status->port;
    }
    ~WireTarget() { (void)state_->stop(); }

    std::uint16_t port() const { return port_; }
    BroadcastState& state() { return *state_; }

    // Sends `bytes` on a fresh connection, closes the sending side and reads
    // until the server closes. False when it had not closed within `patience`.
    bool request(std::span<const std::uint8_t> bytes, std::chrono::milliseconds patience = std::chrono::seconds(5)) {
        return exchange({}, bytes, patience);
    }
    // The same after a WebSocket opening.
    bool frames(std::span<const std::uint8_t> bytes, std::chrono::milliseconds patience = std::chrono::seconds(5)) {
        return exchange(kOpening, bytes, patience);
    }
    // A literal with a zero byte inside is cut there when it turns into a string_view; pass a
    // std::string for such input.
    bool request(std::string_view s) { return request(as_bytes(s)); }
    bool frames(std::string_view s) { return frames(as_bytes(s)); }

    // Whether GET "/" is answered 200.
    bool answers_page() {
        const int fd = connect_fd();
        if (fd < 0) return false;
        const std::string_view get = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        send_all(fd, get);
        // The status line is enough, so reading ends once 64 bytes are held, or on a close, an
        // error or a silent second. The size is tested after recv, so one more chunk may be read
        // and dropped.
        std::string head;
        char buf[4096];
        ssize_t n;
        while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0 && head.size() < 64) head.append(buf, static_cast<std::size_t>(n));
        ::close(fd);
        return head.starts_with("HTTP/1.1 200 ");
    }

    // A view without a copy: the text must outlive the span.
    static std::span<const std::uint8_t> as_bytes(std::string_view s) {
        return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
    }

private:
    // Times rise with seq: event 2 gets t_ms 20 and wall_ms 1002.
    static LoggedEvent logged(std::uint64_t seq, Event event) {
        return LoggedEvent{.seq = seq, .t_ms = seq * 10, .wall_ms = 1000 + static_cast<std::int64_t>(seq),
                           .event = std::move(event)};
    }
    // The game is started and never finished, so the session stays in the middle of a match.
    static void feed_one_game(Session& s) {
        s.apply_event(logged(1, Event::TournamentStarted{.name = "Wire", .participants = {"A", "B"}, .seed = 1,
                                                         .format = "match", .planned_games = 2}));
        s.apply_event(logged(2, Event::GameStarted{.game = 1, .round = 1, .pair = 1, .white = "A", .black = "B",
                                                   .opening = std::nullopt, .start_fen = std::nullopt,
                                                   .chess960 = false}));
    }

    // Gives -1 when the socket or the connection fails; otherwise the caller owns the descriptor
    // and closes it.
    int connect_fd() const {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port_);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // One second per blocking call. It lets exchange look at its deadline between reads and
        // keeps a server that stops reading from blocking send for good. Set before connect, the
        // send timeout bounds that call as well on Linux.
        timeval tv{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }
    static void send_all(int fd, std::string_view s) {
        while (!s.empty()) {
            // The server may close while input is still on its way. MSG_NOSIGNAL turns that into
            // an error return, where SIGPIPE would end the test process. The error is dropped,
            // since the reads that follow show the close.
            const ssize_t n = ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
            if (n <= 0) return;
            s.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    bool exchange(std::string_view opening, std::span<const std::uint8_t> bytes, std::chrono::milliseconds patience) {
        const int fd = connect_fd();
        if (fd < 0) return false;
        char buf[16384];
        if (!opening.empty()) {
            send_all(fd, opening);
            // The answer's header, then the frames.
            std::string head;
            // One byte per recv stops exactly at the blank line and leaves later server frames to
            // the loop below. If the server closes or stays silent for a second, the bytes are
            // sent all the same.
            while (head.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::recv(fd, buf, 1, 0);
                if (n <= 0) break;
                head += buf[0];
            }
        }
        // The shutdown after this send tells the server that no more input will come. Without it,
        // a half-sent request or frame would look like a slow client.
        send_all(fd, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        ::shutdown(fd, SHUT_WR);
        // Patience runs from the end of sending. A recv begun just before the deadline can add up
        // to a second.
        const auto deadline = std::chrono::steady_clock::now() + patience;
        bool closed = false;
        while (std::chrono::steady_clock::now() < deadline) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            // A reset counts as closed just like an orderly end. A timeout or an interrupted call
            // goes back to the deadline check, and received bytes are thrown away.
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                closed = true;
                break;
            }
        }
        ::close(fd);
        return closed;
    }

    // Declared before state_, so it is destroyed after it.
    std::shared_ptr<Session> session_;
    std::unique_ptr<BroadcastState> state_;
    std::uint16_t port_ = 0;
};

// Seeds of both kinds, as the fuzz targets' starting corpus and the loopback
// fuzz client's material.
inline std::vector<std::string> request_seeds() {
    // The second seed holds two requests in a row on one connection. The two JSON bodies that are
    // complete match their announced sizes, 29 bytes and one chunk of 9; another announces 16
    // bytes and sends 15, so it never completes.
    return {
        "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
        "HEAD / HTTP/1.1\r\nHost: localhost:8787\r\n\r\nGET /api/snapshot HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
        "GET /api/chat?x=1 HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n",
        "POST /api/chat HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: 29\r\n\r\n"
        "{\"author\":\"a\",\"text\":\"hello\"}",
        "POST /api/chat HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json; charset=utf-8\r\n"
        "Transfer-Encoding: chunked\r\n\r\n9\r\n[\"a\",\"b\"]\r\n0\r\n\r\n",
        "POST /api/chat HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://127.0.0.1\r\ncf-connecting-ip: 203.0.113.5\r\n"
        "Content-Type: application/vnd.x+json\r\nContent-Length: 16\r\n\r\n{\"author\":\"a\",\"",
        std::string(kOpening),
        "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: keep-alive, Upgrade\r\nUpgrade: WebSocket\r\n"
        "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: x\r\nSec-WebSocket-Extensions: permessage-deflate\r\n\r\n",
        "OPTIONS * HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
        "GET http://127.0.0.1/ HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: 100-continue\r\n\r\n",
    };
}

// Covers the three length forms: short payloads, 200 and 5000 bytes, and a claim of 2^62 with ten
// bytes behind it. The 200-byte ping is over the 125 bytes a control frame may carry.
inline std::vector<std::string> frame_seeds() {
    const std::string big(70000, 'x');
    return {
        encode({.opcode = 1, .payload = "hello"}),
        encode({.opcode = 1, .payload = "unmasked", .masked = false}),
        encode({.opcode = 1, .payload = "frag", .fin = false}) + encode({.opcode = 0, .payload = "ment"}),
        encode({.opcode = 9, .payload = "ping"}) + encode({.opcode = 10, .payload = "pong"}),
        encode({.opcode = 8, .payload = close_payload(1000, "bye")}),
        encode({.opcode = 8, .payload = close_payload(1005)}) + encode({.opcode = 8, .payload = "x"}),
        encode({.opcode = 2, .payload = std::string(10, '\0'), .claimed_size = std::uint64_t{1} << 62}),
        encode({.opcode = 1, .payload = big.substr(0, 5000)}),
        encode({.opcode = 1, .payload = "rsv", .rsv = 4}) + encode({.opcode = 3, .payload = "reserved opcode"}),
        encode({.opcode = 9, .payload = std::string(200, 'p')}),
        encode({.opcode = 1, .payload = "\xff\xfe invalid utf-8"}),
    };
}

// A deterministic mutation of `seed`: flips, insertions of protocol
// fragments, deletions, repeats and cuts.
inline std::string mutate(std::string s, std::mt19937_64& rng) {
    // The zero byte is built with a count, because the literal "\0" would become an empty string.
    static const std::vector<std::string> fragments = {
        "\r\n", "\r\n\r\n", ":", " ", std::string(1, '\0'), "Content-Length: 99999999\r\n", "Transfer-Encoding: chunked\r\n",
        "Host: 127.0.0.1\r\n", "Connection: upgrade\r\n", "ffffffffffffffff\r\n", "%00", "/../", "\x80\x7f",
        "Sec-WebSocket-Version: 13\r\n", std::string(300, 'A'), "{\"author\":[", "\xc3\x28"};
    // One to four steps, each working on the result of the last. Adding or removing a draw from
    // rng changes all later inputs of a seeded run.
    const int steps = 1 + static_cast<int>(rng() % 4);
    for (int i = 0; i < steps; ++i) {
        // Runs from 0 to the size inclusive, so an insertion can also append. With 10 bytes, 10 is
        // valid for insert, erase and resize, while the flip wraps it to byte 0.
        const std::size_t at = s.empty() ? 0 : rng() % (s.size() + 1);
        switch (rng() % 6) {
            case 0:
                if (!s.empty()) s[at % s.size()] = static_cast<char>(s[at % s.size()] ^ (1u << (rng() % 8)));
                break;
            case 1: s.insert(at, fragments[rng() % fragments.size()]); break;
            // Removes up to 31 bytes; erase stops at the end of the string by itself.
            case 2: s.erase(at, rng() % 32); break;
            case 3:
                if (!s.empty()) {
                    const std::size_t from = rng() % s.size();
                    const std::string piece = s.substr(from, rng() % 64);
                    s.insert(at, piece);
                }
                break;
            // The position is never past the end, so this cuts and does not grow. It can leave an
            // empty string, which is why other steps test for one.
            case 4: s.resize(at); break;
            default: s.insert(at, 1, static_cast<char>(rng() & 0xff)); break;
        }
    }
    return s;
}

}  // namespace vantorelle::testing

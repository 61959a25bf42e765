#pragma once
// Blocking loopback clients for the spectator server's tests: raw HTTP
// exchanges and WebSocket viewers, each bounded by a receive time-out so a
// fault fails a test instead of hanging it.

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "json/value.hpp"
#include "json/reader.hpp"

namespace vantorelle::testing {

namespace net = boost::asio;
namespace beast = boost::beast;
using net::ip::tcp;

template <typename F>
inline bool eventually(F&& condition, std::chrono::milliseconds patience = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

inline void receive_timeout(tcp::socket& s, std::chrono::milliseconds t) {
    timeval tv{static_cast<time_t>(t.count() / 1000), static_cast<suseconds_t>((t.count() % 1000) * 1000)};
    ::setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

// A connected socket, optionally from a chosen loopback source address.
inline tcp::socket connect_to(net::io_context& io, std::uint16_t port, std::string_view from = {}) {
    tcp::socket s(io);
    s.open(tcp::v4());
    if (!from.empty()) s.bind(tcp::endpoint(net::ip::make_address_v4(std::string(from)), 0));
    s.connect(tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), port));
    receive_timeout(s, std::chrono::seconds(5));
    return s;
}

struct Reply {
    int status = 0;  // 0: no answer, the connection closed
    beast::http::fields headers;
    std::string body;

    std::string header(std::string_view name) const {
        const auto it = headers.find(beast::string_view(name.data(), name.size()));
        return it == headers.end() ? std::string() : std::string(it->value());
    }
};

// Reads one answer from `s` (`head`: no body follows).
inline Reply read_reply(tcp::socket& s, beast::flat_buffer& buffer, bool head = false) {
    Reply r;
    beast::http::response_parser<beast::http::string_body> parser;
    parser.body_limit(1u << 24);
    if (head) parser.skip(true);
    boost::system::error_code ec;
    beast::http::read(s, buffer, parser, ec);
    if (ec) return r;
    r.status = static_cast<int>(parser.get().result_int());
    for (const auto& f : parser.get()) r.headers.insert(f.name_string(), f.value());
    r.body = parser.get().body();
    return r;
}

// Sends `raw` as is and reads one answer.
inline Reply exchange(std::uint16_t port, std::string_view raw, std::string_view from = {}) {
    net::io_context io;
    tcp::socket s = connect_to(io, port, from);
    boost::system::error_code ec;
    net::write(s, net::buffer(raw.data(), raw.size()), ec);
    beast::flat_buffer buffer;
    return read_reply(s, buffer, raw.starts_with("HEAD "));
}

inline std::string request(std::string_view method, std::string_view target, std::string_view extra = {},
                           std::string_view body = {}) {
    std::string r = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    r += extra;
    if (!body.empty() || method == "POST") r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    r += "Connection: close\r\n\r\n";
    r += body;
    return r;
}

inline std::string chat_post(std::string_view body, std::string_view extra = {}) {
    return request("POST", "/api/chat", std::string("Content-Type: application/json\r\n") + std::string(extra), body);
}

// True once the peer has closed `s` (a read ends with end of file or reset).
inline bool closed_by_peer(tcp::socket& s) {
    char c;
    boost::system::error_code ec;
    s.read_some(net::buffer(&c, 1), ec);
    return ec == net::error::eof || ec == net::error::connection_reset;
}

// One WebSocket viewer.
class ViewerClient {
public:
    explicit ViewerClient(std::uint16_t port, std::string_view from = {})
        : ws_(connect_to(io_, port, from)) {
        ws_.read_message_max(1u << 26);
        boost::system::error_code ec;
        ws_.handshake("127.0.0.1", "/ws", ec);
        ok_ = !ec;
    }
    bool handshaken() const { return ok_; }

    // The next text message, or none when the connection ended (or 5 s passed).
    std::optional<std::string> next() {
        beast::flat_buffer buffer;
        boost::system::error_code ec;
        ws_.read(buffer, ec);
        last_error_ = ec;
        if (ec) return std::nullopt;
        return beast::buffers_to_string(buffer.data());
    }
    // The next message's "type", or "" when none came.
    std::string next_type() {
        const auto m = next();
        if (!m) return {};
        const auto v = parse_json_value(*m);
        if (!v || !v->find("type")) return "?";
        return v->find("type")->as_string();
    }
    boost::system::error_code last_error() const { return last_error_; }
    beast::websocket::stream<tcp::socket>& ws() { return ws_; }
    tcp::socket& socket() { return ws_.next_layer(); }

private:
    net::io_context io_;
    beast::websocket::stream<tcp::socket> ws_;
    bool ok_ = false;
    boost::system::error_code last_error_;
};

}  // namespace vantorelle::testing

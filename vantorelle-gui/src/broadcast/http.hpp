#pragma once
// The spectator server's request rules, free of sockets: who may connect,
// which Host and Origin are ours, the route table, the chat post's body
// rules, the WebSocket opening checks and the chat client's identity.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "broadcast/chat.hpp"
#include "broadcast/feed.hpp"

namespace vantorelle {

struct HttpLimits {
    std::size_t header_limit = 8 * 1024;
    std::size_t body_limit = 64 * 1024;
    std::chrono::milliseconds request_timeout{10000};  // header and body, from the request's first byte
    std::chrono::milliseconds idle_timeout{30000};     // between requests of a kept-alive connection
    std::chrono::milliseconds write_timeout{10000};
    std::size_t max_connections = 400;
    std::size_t max_per_client = 16;
    std::chrono::milliseconds drain{2000};             // longest wait for open exchanges at stop
};

// What a server is run with besides its listener; the service uses the
// defaults, tests shorten them or inject.
struct ServerOptions {
    FeedLimits feed;
    HttpLimits http;
    // Which peers are served; empty: the local network (`is_local_network_peer`).
    std::function<bool(const boost::asio::ip::address&)> peer_allowed;
    // Where the spectator copy comes from; empty: the shared session.
    SnapshotReader snapshot;
    // This computer's host name; empty: the system's.
    std::string host_name;
    // Whether an Internet share runs (never on this platform): only then does
    // a loopback peer's "cf-connecting-ip" name the chat client.
    std::function<bool()> internet_share_running;
};

// ---- peers ----

struct Ipv4Subnet {
    boost::asio::ip::address_v4 network;
    boost::asio::ip::address_v4 mask;
};

// The subnets of this computer's IPv4 interfaces.
std::vector<Ipv4Subnet> interface_subnets();

// Loopback, the private, shared and link-local ranges, and `own` subnets.
bool is_local_network_peer(const boost::asio::ip::address& peer, const std::vector<Ipv4Subnet>& own);

// ---- requests ----

using HttpRequest = boost::beast::http::request<boost::beast::http::string_body>;
using HttpResponse = boost::beast::http::response<boost::beast::http::string_body>;

inline constexpr std::string_view kUnknownHost = "unknown host";
inline constexpr std::string_view kCrossOrigin = "cross-origin request refused";

// The Host header's value names this server: an IP literal (with or without
// a port), "localhost", or this computer's name alone or as first label.
bool is_known_host(std::string_view host, std::string_view host_name);
// An Origin of the page itself: http or https and the request's Host.
bool is_same_origin(std::string_view origin, std::string_view host);

enum class Route { Page, Snapshot, Chat, Feed, None };
// The path (query ignored) must equal a route byte for byte.
Route route_of(std::string_view target);

// A refusal: status and text body.
struct HttpRefusal {
    int status = 0;
    std::string text;
    bool operator==(const HttpRefusal&) const = default;
};

// "application/json" or "application/…+json", parameters allowed.
bool is_json_media_type(std::optional<std::string_view> content_type);

// The body rules of a chat post after the size check: the media type, then
// the JSON, then the fields (an object's "author" and "text", or an array
// of exactly two strings).
std::expected<ChatInput, HttpRefusal> read_chat_body(std::optional<std::string_view> content_type,
                                                     std::string_view body);
inline constexpr std::string_view kBodyTooLarge = "Failed to buffer the request body: length limit exceeded";

// The first failed check of a WebSocket opening handshake, in order; none
// when it may be upgraded.
std::optional<HttpRefusal> websocket_refusal(const boost::beast::http::request_header<>& request);

// The chat client: the peer's address, or while an Internet share runs and
// the peer is loopback, a valid address in the first "cf-connecting-ip".
boost::asio::ip::address chat_client_address(const boost::asio::ip::address& peer,
                                             const boost::beast::http::fields& headers, bool internet_share_running);

// ---- answers ----

// The two headers every answer carries, and a text/plain body.
HttpResponse text_answer(int status, std::string_view text, unsigned version, bool keep_alive);
HttpResponse empty_answer(int status, unsigned version, bool keep_alive);
HttpResponse json_answer(std::string body, unsigned version, bool keep_alive);
HttpResponse page_answer(unsigned version, bool keep_alive);

// The viewer page as served (CRLF line ends) and its policy.
std::string_view viewer_page();
std::string_view viewer_page_policy();

}  // namespace vantorelle

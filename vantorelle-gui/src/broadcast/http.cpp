/*
 * Decides what the spectator server accepts and builds the answers it sends, without touching a
 * connection itself. The address, Host, Origin and route checks are plain functions over string
 * views and addresses, and the two longer checks, for a chat post's body and a WebSocket opening,
 * hand back an HttpRefusal whose status and text the caller sends. The answer builders share one
 * path: answer() sets status, keep-alive and the common headers, then each builder adds its type
 * and body and calls prepare_payload() last. Nothing here changes shared state; the one static,
 * the page policy, is built once and then read.
 */
#include "broadcast/http.hpp"

#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <cctype>

#include <boost/beast/http/field.hpp>
#include <boost/beast/http/status.hpp>
#include <fmt/format.h>

#include "json/reader.hpp"

namespace vantorelle {

namespace http = boost::beast::http;
using boost::asio::ip::address;
using boost::asio::ip::address_v4;

namespace detail {
// Generated at build time from frontend/broadcast.html.
extern const unsigned char kViewerPageBytes[];
// The byte array is declared without a bound, so its length has to be carried separately;
// viewer_page() puts the two together.
extern const std::size_t kViewerPageSize;
extern const char kViewerPageScriptHash[];
}  // namespace detail

namespace {

// The size test comes first because this form of std::equal reads as many characters from b as a
// has. The casts matter too: std::tolower is undefined for a negative char.
bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Strips spaces and tabs only, and returns a view into the caller's text, which must outlive it.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool in_range(const address_v4& a, std::uint32_t network, int bits) {
    // Shifting a 32-bit value by 32 is undefined, hence the separate case for zero bits. With bits
    // = 12 the mask is 0xfff00000, so 0xac140105 becomes 0xac100000 and falls inside that private
    // range.
    const std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
    return (a.to_uint() & mask) == (network & mask);
}

// Checks the shape of a port, one to five digits. An empty port, as in "localhost:", fails, and
// the number itself is not compared with a maximum.
bool all_digits(std::string_view s) {
    return !s.empty() && s.size() <= 5 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// ---- peers ----

std::vector<Ipv4Subnet> interface_subnets() {
    std::vector<Ipv4Subnet> out;
    ifaddrs* list = nullptr;
    // On failure the list stays empty, and is_local_network_peer() then goes by its fixed ranges
    // alone.
    if (::getifaddrs(&list) != 0) return out;
    for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
        // An interface can be listed without an address, so the pointers are tested before the
        // family is read.
        if (!i->ifa_addr || !i->ifa_netmask || i->ifa_addr->sa_family != AF_INET) continue;
        const auto* a = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
        const auto* m = reinterpret_cast<const sockaddr_in*>(i->ifa_netmask);
        const address_v4 mask(ntohl(m->sin_addr.s_addr));
        // The network is stored already masked, in host byte order like address_v4's integer form.
        // The subnet test in is_local_network_peer() relies on this, as it masks only the peer's
        // side.
        out.push_back({address_v4(ntohl(a->sin_addr.s_addr) & mask.to_uint()), mask});
    }
    ::freeifaddrs(list);
    return out;
}

bool is_local_network_peer(const address& peer, const std::vector<Ipv4Subnet>& own) {
    address_v4 v4;
    if (peer.is_v6()) {
        const auto v6 = peer.to_v6();
        if (v6.is_loopback() || v6.is_link_local()) return true;
        // Masking the lowest bit of the first byte lets both 0xfc and 0xfd through. IPv6 peers are
        // decided here without `own`, which holds IPv4 subnets; only a v4-mapped address goes on,
        // as the IPv4 address inside it.
        if (!v6.is_v4_mapped()) return (v6.to_bytes()[0] & 0xfe) == 0xfc;  // unique local
        v4 = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6);
    } else {
        v4 = peer.to_v4();
    }
    static constexpr std::array<std::pair<std::uint32_t, int>, 6> ranges{{
        {0x7f000000, 8},   // loopback
        {0x0a000000, 8},   // private
        {0xac100000, 12},  // private
        {0xc0a80000, 16},  // private
        {0x64400000, 10},  // shared address space
        {0xa9fe0000, 16},  // link-local
    }};
    for (const auto& [network, bits] : ranges) {
        if (in_range(v4, network, bits)) return true;
    }
    return std::any_of(own.begin(), own.end(), [&](const Ipv4Subnet& s) {
        return (v4.to_uint() & s.mask.to_uint()) == s.network.to_uint();
    });
}

// ---- host, origin, route ----

bool is_known_host(std::string_view host, std::string_view host_name) {
    host = trim(host);
    if (host.empty()) return false;
    std::string_view name;
    // An IPv6 literal has to be in brackets, since its own colons would be taken for the port's.
    // For "[::1]:8787" the rest after the bracket is ":8787"; anything but nothing or a colon with
    // digits is refused.
    if (host.front() == '[') {
        const auto close = host.find(']');
        if (close == std::string_view::npos) return false;
        const std::string_view rest = host.substr(close + 1);
        if (!rest.empty() && !(rest.front() == ':' && all_digits(rest.substr(1)))) return false;
        boost::system::error_code ec;
        const auto v6 = boost::asio::ip::make_address_v6(std::string(host.substr(1, close - 1)), ec);
        // A literal with a zone, such as one ending in "%1", has a non-zero scope and is refused.
        return !ec && v6.scope_id() == 0;
    }
    // Splits at the first colon, so an IPv6 address without brackets fails here: "::1" leaves ":1"
    // as its port, which is not all digits.
    const auto colon = host.find(':');
    name = host.substr(0, colon);
    if (colon != std::string_view::npos && !all_digits(host.substr(colon + 1))) return false;
    if (name.empty()) return false;
    boost::system::error_code ec;
    (void)boost::asio::ip::make_address_v4(std::string(name), ec);
    // Any well-formed IPv4 literal is accepted; it is not compared with this computer's own
    // addresses.
    if (!ec) return true;
    if (iequals(name, "localhost")) return true;
    // Without this test an empty host name would match as an empty first label, and ".lan" would
    // be accepted.
    if (host_name.empty()) return false;
    if (iequals(name, host_name)) return true;
    // This computer's name as first label ("name.local", "name.lan").
    return name.size() > host_name.size() + 1 && name[host_name.size()] == '.' &&
           iequals(name.substr(0, host_name.size()), host_name) && name.back() != '.';
}

bool is_same_origin(std::string_view origin, std::string_view host) {
    origin = trim(origin);
    host = trim(host);
    for (std::string_view scheme : {"http://", "https://"}) {
        if (origin.size() == scheme.size() + host.size() && iequals(origin.substr(0, scheme.size()), scheme) &&
            iequals(origin.substr(scheme.size()), host)) {
            return true;
        }
    }
    return false;
}

Route route_of(std::string_view target) {
    // Without a query find() returns npos and substr() keeps the whole target. A trailing slash
    // counts, so "/ws?x=1" is the feed and "/ws/" is no route.
    const std::string_view path = target.substr(0, target.find('?'));
    if (path == "/") return Route::Page;
    if (path == "/api/snapshot") return Route::Snapshot;
    if (path == "/api/chat") return Route::Chat;
    if (path == "/ws") return Route::Feed;
    return Route::None;
}

// ---- the chat body ----

namespace {

// The prefix goes with the status: this one with 400 for text that does not parse, the next with
// 422 for valid JSON of the wrong shape.
constexpr std::string_view kParseFailed = "Failed to parse the request body as JSON: ";
constexpr std::string_view kTypeFailed = "Failed to deserialize the JSON body into the target type: ";

// Words the "invalid type: ..." messages. Booleans and integers show their value, while strings,
// arrays and objects are named by kind only, so their content is not echoed.
std::string kind_name(const JsonNode& node) {
    switch (node.kind()) {
        case JsonKind::Null: return "null";
        case JsonKind::Bool: return fmt::format("boolean `{}`", node.as_bool());
        case JsonKind::Unsigned: return fmt::format("integer `{}`", node.as_u64());
        case JsonKind::Signed: return fmt::format("integer `{}`", node.as_i64());
        case JsonKind::Double: return "floating point";
        case JsonKind::String: return "string";
        case JsonKind::Array: return "sequence";
        case JsonKind::Object: return "map";
    }
    return "value";
}

// `offset` is a byte position in `body`, which must therefore be the same text the nodes were
// parsed from. Callers pass the end of the offending value or key.
HttpRefusal type_refusal(std::string_view what, std::string_view body, std::size_t offset) {
    return {422, std::string(kTypeFailed) + json_located(what, body, offset)};
}

HttpRefusal not_a_string(const JsonNode& node, std::string_view body) {
    return type_refusal(fmt::format("invalid type: {}, expected a string", kind_name(node)), body, node.span().end);
}

}  // namespace

bool is_json_media_type(std::optional<std::string_view> content_type) {
    if (!content_type) return false;
    const std::string_view media = trim(content_type->substr(0, content_type->find(';')));
    if (iequals(media, "application/json")) return true;
    constexpr std::string_view app = "application/";
    constexpr std::string_view suffix = "+json";
    // The strict length test keeps prefix and suffix from overlapping and demands a name between
    // them: "application/+json" has exactly 12 + 5 characters and fails, "application/ld+json"
    // passes. The last condition refuses a second slash or inner blanks after the prefix.
    return media.size() > app.size() + suffix.size() && iequals(media.substr(0, app.size()), app) &&
           iequals(media.substr(media.size() - suffix.size()), suffix) &&
           media.find_first_of(" \t/", app.size()) == std::string_view::npos;
}

std::expected<ChatInput, HttpRefusal> read_chat_body(std::optional<std::string_view> content_type,
                                                     std::string_view body) {
    if (!is_json_media_type(content_type)) {
        return std::unexpected(HttpRefusal{415, "Expected request with `Content-Type: application/json`"});
    }
    auto parsed = parse_json(body);
    if (!parsed) return std::unexpected(HttpRefusal{400, std::string(kParseFailed) + parsed.error().message()});
    const JsonNode& root = *parsed;

    if (root.is_array()) {
        const auto& items = root.items();
        // The types of the first two elements are checked before the count, so [1] is reported as
        // a wrong type and ["a"] as a wrong length.
        for (std::size_t i = 0; i < items.size() && i < 2; ++i) {
            if (!items[i].is_string()) return std::unexpected(not_a_string(items[i], body));
        }
        if (items.size() < 2) {
            return std::unexpected(type_refusal(
                fmt::format("invalid length {}, expected struct ChatInput with 2 elements", items.size()), body,
                root.span().end));
        }
        // Surplus elements count as trailing characters and get 400, not 422, located at the start
        // of the third element.
        if (items.size() > 2) {
            return std::unexpected(HttpRefusal{
                400, std::string(kParseFailed) + json_located("trailing characters", body, items[2].span().begin)});
        }
        return ChatInput{items[0].as_string(), items[1].as_string()};
    }
    if (!root.is_object()) {
        return std::unexpected(type_refusal(
            fmt::format("invalid type: {}, expected struct ChatInput", kind_name(root)), body, root.span().end));
    }
    // These point into the tree owned by `parsed`, which lives until the return copies the strings
    // out. A null pointer means the field has not been seen yet.
    const JsonNode* author = nullptr;
    const JsonNode* text = nullptr;
    // Members are taken in the order they were parsed, and the first fault ends the walk. A
    // repeated key is noticed before its value's type, so {"author":"a","author":1} is a duplicate
    // field.
    for (const JsonMember& m : root.members()) {
        const JsonNode** slot = m.key == "author" ? &author : m.key == "text" ? &text : nullptr;
        if (!slot) continue;  // other members are ignored
        if (*slot) {
            return std::unexpected(
                type_refusal(fmt::format("duplicate field `{}`", m.key), body, m.key_span.end));
        }
        if (!m.value.is_string()) return std::unexpected(not_a_string(m.value, body));
        *slot = &m.value;
    }
    // Author is looked at first, so an empty object reports "author" as missing.
    for (const auto& [node, key] : {std::pair{author, "author"}, std::pair{text, "text"}}) {
        if (!node) {
            return std::unexpected(
                type_refusal(fmt::format("missing field `{}`", key), body, root.span().end));
        }
    }
    return ChatInput{author->as_string(), text->as_string()};
}

// ---- WebSocket opening ----

namespace {

// Walks a comma-separated header value and compares whole entries: "keep-alive, Upgrade" contains
// "upgrade", "upgraded" does not.
bool has_token(std::string_view list, std::string_view token) {
    while (!list.empty()) {
        const auto comma = list.find(',');
        if (iequals(trim(list.substr(0, comma)), token)) return true;
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return false;
}

}  // namespace

std::optional<HttpRefusal> websocket_refusal(const http::request_header<>& request) {
    if (request.method() != http::verb::get) return HttpRefusal{405, "Request method must be `GET`"};
    const auto field = [&](http::field f) -> std::optional<std::string_view> {
        const auto it = request.find(f);
        if (it == request.end()) return std::nullopt;
        return std::string_view(it->value().data(), it->value().size());
    };
    // Connection is a list in which one entry must match, whereas Upgrade and the version below
    // must match as whole values. For the key only its presence is tested.
    const auto connection = field(http::field::connection);
    if (!connection || !has_token(*connection, "upgrade")) {
        return HttpRefusal{400, "Connection header did not include 'upgrade'"};
    }
    const auto upgrade = field(http::field::upgrade);
    if (!upgrade || !iequals(trim(*upgrade), "websocket")) {
        return HttpRefusal{400, "`Upgrade` header did not include 'websocket'"};
    }
    const auto version = field(http::field::sec_websocket_version);
    if (!version || trim(*version) != "13") {
        return HttpRefusal{400, "`Sec-WebSocket-Version` header did not include '13'"};
    }
    if (!field(http::field::sec_websocket_key)) return HttpRefusal{400, "`Sec-WebSocket-Key` header missing"};
    return std::nullopt;
}

// ---- the chat client ----

address chat_client_address(const address& peer, const http::fields& headers, bool internet_share_running) {
    const bool loopback = peer.is_loopback();
    // Anyone can send this header, so it counts only while a share runs and the connection comes
    // from this computer. In every other case, and whenever the value is unusable, the peer's own
    // address stays the identity.
    if (!internet_share_running || !loopback) return peer;
    const auto it = headers.find("cf-connecting-ip");
    if (it == headers.end()) return peer;
    const std::string_view value(it->value().data(), it->value().size());
    if (!std::all_of(value.begin(), value.end(), [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7e); })) {
        return peer;
    }
    boost::system::error_code ec;
    const std::string_view trimmed = trim(value);
    // Refuses zones and brackets before parsing, so an accepted value is a bare address.
    if (trimmed.find_first_of("%[]") != std::string_view::npos) return peer;
    const address named = boost::asio::ip::make_address(std::string(trimmed), ec);
    return ec ? peer : named;
}

// ---- answers ----

namespace {

// Goes into every answer through answer(); the WebSocket handshake sets the same two headers
// itself in server.cpp.
void common_headers(HttpResponse& r) {
    r.set("x-content-type-options", "nosniff");
    r.set("cache-control", "no-store");
}

HttpResponse answer(int status, unsigned version, bool keep_alive) {
    HttpResponse r{static_cast<http::status>(status), version};
    r.keep_alive(keep_alive);
    common_headers(r);
    return r;
}

}  // namespace

HttpResponse text_answer(int status, std::string_view text, unsigned version, bool keep_alive) {
    HttpResponse r = answer(status, version, keep_alive);
    r.set(http::field::content_type, "text/plain; charset=utf-8");
    r.body() = std::string(text);
    // Derives Content-Length from the body, so it has to follow the assignment of the body.
    r.prepare_payload();
    return r;
}

HttpResponse empty_answer(int status, unsigned version, bool keep_alive) {
    HttpResponse r = answer(status, version, keep_alive);
    // Declares a length of zero, which tells the client on a kept-alive connection that the answer
    // is complete.
    r.prepare_payload();
    return r;
}

HttpResponse json_answer(std::string body, unsigned version, bool keep_alive) {
    HttpResponse r = answer(200, version, keep_alive);
    r.set(http::field::content_type, "application/json");
    r.body() = std::move(body);
    r.prepare_payload();
    return r;
}

std::string_view viewer_page() {
    return {reinterpret_cast<const char*>(detail::kViewerPageBytes), detail::kViewerPageSize};
}

std::string_view viewer_page_policy() {
    // Formatted on the first call and kept for the life of the process, so the returned view stays
    // valid. The hash lets one inline script run beside the page's own origin; it has to match the
    // page that is served.
    static const std::string policy = fmt::format(
        "default-src 'self'; connect-src 'self' ws: wss:; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
        "script-src 'self' '{}'; object-src 'none'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'",
        detail::kViewerPageScriptHash);
    return policy;
}

HttpResponse page_answer(unsigned version, bool keep_alive) {
    HttpResponse r = answer(200, version, keep_alive);
    r.set(http::field::content_type, "text/html; charset=utf-8");
    r.set("referrer-policy", "no-referrer");
    const std::string_view policy = viewer_page_policy();
    r.set("content-security-policy", boost::beast::string_view(policy.data(), policy.size()));
    r.body() = std::string(viewer_page());
    r.prepare_payload();
    return r;
}

}  // namespace vantorelle

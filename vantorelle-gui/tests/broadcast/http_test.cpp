/*
 * Tests the HTTP side of the spectator server, mostly with raw requests over loopback sockets so
 * that malformed and half-finished ones can be sent too. Tables pin the exact status, headers and
 * body of the answers, and the order in which rules apply: the host before the origin, and the
 * shape of a chat body before the chat's own rules. The helpers that judge hosts, origins, peers
 * and client addresses are also tested alone. The HttpServer tests change options first and then
 * call start, which copies them and stores the port that the exchanges use.
 */
#include "broadcast/http.hpp"

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "broadcast/loopback_clients.hpp"
#include "broadcast/service.hpp"
#include "session/session.hpp"

namespace vantorelle {
namespace {

using namespace std::chrono_literals;
using testing::Reply;
using testing::ViewerClient;
using testing::chat_post;
using testing::eventually;
using testing::exchange;
using testing::request;
namespace net = boost::asio;

// A server on 127.0.0.1 with test options, stopped at the end.
class HttpServer : public ::testing::Test {
protected:
    // Each call builds a new BroadcastState, so chat history and posting intervals start empty
    // even when one test starts twice.
    void start(bool chat = true) {
        BroadcastOptions service;
        service.server = options;
        state_ = std::make_unique<BroadcastState>(service);
        auto status = state_->start(std::make_shared<Session>(), 0, chat, "127.0.0.1");
        ASSERT_TRUE(status) << status.error();
        port = status->port;
    }
    void TearDown() override {
        if (state_) {
            ASSERT_TRUE(state_->stop());
        }
    }
    Reply send(std::string_view raw, std::string_view from = {}) { return exchange(port, raw, from); }

    ServerOptions options = [] {
        ServerOptions o;
        // A fixed name keeps the Host tests independent of the machine they run on.
        o.host_name = "arbiter-pc";
        return o;
    }();
    std::unique_ptr<BroadcastState> state_;
    std::uint16_t port = 0;
};

// Gives the page text with CRLF line ends whatever the file on disk uses: "a\nb\r\nc" becomes
// "a\r\nb\r\nc". The comparison then holds for a checkout with either kind of line end.
std::string page_file_as_served() {
    std::ifstream in(VT_VIEWER_PAGE, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The carriage return of an existing pair is skipped because the newline after it adds one
        // again. Without this, a CRLF file would come out with two carriage returns for each line.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        if (text[i] == '\n') out += '\r';
        out += text[i];
    }
    return out;
}

TEST_F(HttpServer, RouteTable) {
    start();
    struct Case {
        std::string raw;
        int status;
        std::string content_type;  // "" for none
        std::string body;          // checked unless "*"
    };
    const std::string page(viewer_page());
    // Paths are matched as sent: percent escapes are not decoded, letter case counts, and an extra
    // slash makes another path. Only the query is set aside, so "/?from=qr" still gives the page.
    // A known path with a wrong method gives 405, an unknown one 404.
    const std::vector<Case> cases = {
        {request("GET", "/"), 200, "text/html; charset=utf-8", page},
        {request("GET", "/?from=qr"), 200, "text/html; charset=utf-8", page},
        {request("GET", "/api/chat"), 200, "application/json", R"({"enabled":true,"messages":[]})"},
        {request("GET", "/api/snapshot"), 200, "application/json", "*"},
        {request("HEAD", "/"), 200, "text/html; charset=utf-8", ""},
        {request("GET", "/index.html"), 404, "", ""},
        {request("GET", "/api"), 404, "", ""},
        {request("GET", "/api/chat/"), 404, "", ""},
        {request("GET", "/%2e%2e/"), 404, "", ""},
        {request("GET", "/%2Fapi/chat"), 404, "", ""},
        {request("GET", "//api/chat"), 404, "", ""},
        {request("GET", "/API/CHAT"), 404, "", ""},
        {request("POST", "/"), 405, "", ""},
        {request("POST", "/api/snapshot"), 405, "", ""},
        {request("DELETE", "/api/chat"), 405, "", ""},
        {request("PUT", "/api/chat"), 405, "", ""},
        {request("OPTIONS", "/"), 405, "", ""},
        {request("OPTIONS", "/api/chat", "Origin: http://evil.example\r\nAccess-Control-Request-Method: POST\r\n"),
         405, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw.substr(0, c.raw.find('\r')));
        const Reply r = send(c.raw);
        EXPECT_EQ(r.status, c.status);
        // A header that is absent reads as an empty string, so the rows with "" demand that no
        // content type is sent.
        EXPECT_EQ(r.header("content-type"), c.content_type);
        if (c.body != "*") EXPECT_EQ(r.body, c.body);
        EXPECT_EQ(r.header("x-content-type-options"), "nosniff");
        EXPECT_EQ(r.header("cache-control"), "no-store");
        // No answer grants access to other origins. The OPTIONS row with a foreign origin
        // therefore fails as a browser preflight.
        EXPECT_EQ(r.header("access-control-allow-origin"), "");
        if (c.status == 200 && c.content_type.starts_with("text/html")) {
            // This also runs for the HEAD row, where the length is that of the full page although
            // the body is empty.
            EXPECT_EQ(r.header("content-length"), std::to_string(page.size()));
            EXPECT_EQ(r.header("referrer-policy"), "no-referrer");
            EXPECT_EQ(r.header("content-security-policy"), viewer_page_policy());
        }
    }
}

TEST(ViewerPage, ServedAsTheFileWithCrlfLinesAndAPolicyWithoutInlineScript) {
    const std::string expected = page_file_as_served();
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(viewer_page(), expected);
    EXPECT_TRUE(viewer_page().ends_with("\r\n"));
    const std::string policy(viewer_page_policy());
    // The page's script is allowed by its hash, so the policy needs no general permission for
    // inline scripts.
    EXPECT_NE(policy.find("script-src 'self' 'sha256-"), std::string::npos) << policy;
    EXPECT_EQ(policy.find("unsafe-inline';  object"), std::string::npos);
    EXPECT_EQ(policy.find("script-src 'self' 'unsafe-inline'"), std::string::npos);
    // Being framed can be forbidden only in the response header, since browsers ignore
    // frame-ancestors in a policy given by a meta element.
    EXPECT_TRUE(policy.ends_with("; frame-ancestors 'none'"));
}

TEST_F(HttpServer, ChatBodyRulesInOrder) {
    start();
    struct Case {
        std::string name;
        std::string extra_headers;  // besides Host, Content-Length, Connection
        std::string body;
        int status;
        std::string text_prefix;  // of the answer's body
        std::string text_part = {};
    };
    const std::string json = "Content-Type: application/json\r\n";
    const std::string type_fault = "Failed to deserialize the JSON body into the target type: ";
    const std::string parse_fault = "Failed to parse the request body as JSON: ";
    // The rows follow the order of the rules: content type (415), size (413), JSON syntax (400),
    // then fields and their types (422), and last the chat's own rules. An array is read by
    // position as author and text, so two strings are accepted. With three, both fields are
    // already filled and the rest counts as trailing characters, which gives 400 and not 422.
    const std::vector<Case> cases = {
        {"no content type", "", R"({"author":"a","text":"b"})", 415,
         "Expected request with `Content-Type: application/json`"},
        {"text/plain", "Content-Type: text/plain\r\n", R"({"author":"a","text":"b"})", 415, "Expected request"},
        {"json with a suffix but no subtype", "Content-Type: application/+json\r\n", R"({"author":"a","text":"b"})",
         415, "Expected request"},
        {"a charset is allowed", "Content-Type: application/json; charset=utf-8\r\n",
         R"({"author":"ann","text":"one"})", 200, R"({"id":)"},
        {"a +json subtype", "Content-Type: application/vnd.viewer+json\r\n", R"({"author":"bob","text":"two"})", 200,
         R"({"id":)"},
        {"64 KiB and one byte", json, std::string(64 * 1024 + 1, ' '), 413,
         "Failed to buffer the request body: length limit exceeded"},
        {"a lone brace", json, "{", 400, parse_fault, "EOF while parsing an object at line 1 column"},
        {"empty body", json, "", 400, parse_fault},
        {"author only", json, R"({"author":"a"})", 422, type_fault, "missing field `text`"},
        {"text repeated", json, R"({"author":"a","text":"b","text":"c"})", 422, type_fault, "duplicate field `text`"},
        {"a number for a name", json, R"({"author":5,"text":"b"})", 422, type_fault, "expected a string"},
        {"a bare string", json, R"("hello")", 422, type_fault},
        {"an array of one string", json, R"(["a"])", 422, type_fault},
        {"an array of three strings", json, R"(["a","b","c"])", 400, parse_fault, "trailing characters"},
        {"a third member is ignored", json, R"({"author":"cat","text":"three","colour":"red"})", 200,
         R"({"id":)"},
        {"an array of two strings", json, R"(["dan","four"])", 200, R"({"id":)"},
        {"blank name", json, R"({"author":"  ","text":"x"})", 400, "name and message are required"},
    };
    int accepted = 0;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        // Each from its own address, so the per-client interval plays no part.
        const std::string from = "127.0.1." + std::to_string(i + 1);
        const Reply r = send(request("POST", "/api/chat", c.extra_headers, c.body), from);
        EXPECT_EQ(r.status, c.status) << r.body;
        EXPECT_TRUE(r.body.starts_with(c.text_prefix)) << r.body;
        // Rows without a text_part search for an empty string, which is found at position 0, so
        // the check passes for them.
        EXPECT_NE(r.body.find(c.text_part), std::string::npos) << r.body;
        EXPECT_EQ(r.header("content-type"), c.status == 200 ? "application/json" : "text/plain; charset=utf-8");
        if (c.status == 200) ++accepted;
    }
    // Only the accepted posts were stored, in order.
    const Reply list = send(request("GET", "/api/chat"));
    const auto v = parse_json_value(list.body);
    ASSERT_TRUE(v);
    const auto& messages = v->find("messages")->as_array();
    // Four rows answer 200, by ann, bob, cat and dan in that order, so index 3 below is the last
    // of them.
    ASSERT_EQ(static_cast<int>(messages.size()), accepted);
    EXPECT_EQ(messages[0].find("text")->as_string(), "one");
    EXPECT_EQ(messages[3].find("author")->as_string(), "dan");
}

TEST_F(HttpServer, ChatDisabledIsRefusedAfterTheBodyRules) {
    start(/*chat=*/false);
    EXPECT_EQ(send(chat_post(R"({"author":"a","text":"b"})")).body, "chat is disabled");
    // A missing field gives 422 even with chat off, which shows that the body is judged before the
    // chat setting. Reading the chat still works and reports the setting.
    EXPECT_EQ(send(chat_post(R"({"author":"a"})")).status, 422);
    EXPECT_EQ(send(request("GET", "/api/chat")).body, R"({"enabled":false,"messages":[]})");
}

TEST_F(HttpServer, WebSocketRefusalsInOrder) {
    start();
    const std::string ok_key = "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
    struct Case {
        std::string method;
        std::string headers;
        int status;
        std::string text;
    };
    // Each group of rows satisfies the checks before it and fails the next: method, Connection,
    // Upgrade, version, key. "keep-alive, Upgrade" passes the Connection check, so that header is
    // read as a list and without regard to case.
    const std::vector<Case> cases = {
        {"POST", "Connection: upgrade\r\nUpgrade: websocket\r\n", 405, "Request method must be `GET`"},
        {"HEAD", "", 405, "Request method must be `GET`"},
        {"GET", "", 400, "Connection header did not include 'upgrade'"},
        {"GET", "Connection: keep-alive\r\nUpgrade: websocket\r\n", 400, "Connection header did not include 'upgrade'"},
        {"GET", "Connection: keep-alive, Upgrade\r\n", 400, "`Upgrade` header did not include 'websocket'"},
        {"GET", "Connection: upgrade\r\nUpgrade: h2c\r\nSec-WebSocket-Version: 13\r\n", 400,
         "`Upgrade` header did not include 'websocket'"},
        {"GET", "Connection: upgrade\r\nUpgrade: websocket\r\n" + ok_key, 400,
         "`Sec-WebSocket-Version` header did not include '13'"},
        {"GET", "Connection: upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 8\r\n" + ok_key, 400,
         "`Sec-WebSocket-Version` header did not include '13'"},
        {"GET", "Connection: upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n", 400,
         "`Sec-WebSocket-Key` header missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method + " " + c.headers);
        // Our request helper adds "Connection: close"; write the request by hand.
        const std::string raw = c.method + " /ws HTTP/1.1\r\nHost: 127.0.0.1\r\n" + c.headers +
                                (c.method == "POST" ? "Content-Length: 0\r\n" : "") + "\r\n";
        const Reply r = send(raw);
        EXPECT_EQ(r.status, c.status);
        // An answer to HEAD has no body, so only its status and content type can be compared.
        if (c.method != "HEAD") EXPECT_EQ(r.body, c.text);
        EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8");
    }
    // After the refusals a complete handshake still succeeds on the same server.
    ViewerClient viewer(port);
    EXPECT_TRUE(viewer.handshaken());
    EXPECT_EQ(viewer.next_type(), "hello");
}

TEST(HostAndOrigin, Tables) {
    struct HostCase {
        std::string_view host;
        bool known;
    };
    // IP literals, localhost and the given name are known, the name also with ".local", and letter
    // case is ignored. A port may follow but has to be a number of sensible length. Names are
    // compared whole, so a longer name that begins or ends with a known one is refused.
    for (const HostCase& c : std::vector<HostCase>{
             {"127.0.0.1", true}, {"127.0.0.1:8787", true}, {"192.168.1.20:8787", true}, {"localhost", true},
             {"LocalHost:80", true}, {"[::1]:8787", true}, {"[fe80::1%eth0]", false}, {"arbiter-pc", true},
             {"ARBITER-PC:8787", true}, {"arbiter-pc.local", true}, {"arbiter-pc.local.", false},
             {"arbiter-pcx", false}, {"x.arbiter-pc", false}, {"evil.example", false}, {"evil.example:8787", false},
             {"127.0.0.1:port", false}, {"127.0.0.1:123456", false}, {"", false}, {":8787", false},
             {"localhost.evil.example", false}, {"2130706433", false}}) {
        EXPECT_EQ(is_known_host(c.host, "arbiter-pc"), c.known) << c.host;
    }
    // An empty configured name matches nothing, so a server without a host name does not accept
    // arbitrary names.
    EXPECT_FALSE(is_known_host("arbiter-pc", ""));

    struct OriginCase {
        std::string_view origin;
        std::string_view host;
        bool same;
    };
    for (const OriginCase& c : std::vector<OriginCase>{
             {"http://127.0.0.1:8787", "127.0.0.1:8787", true},
             {"https://arbiter-pc.local", "arbiter-pc.local", true},
             {"HTTP://LOCALHOST:8787", "localhost:8787", true},
             {"http://127.0.0.1:8787/", "127.0.0.1:8787", false},
             {"http://127.0.0.1", "127.0.0.1:8787", false},
             {"http://evil.example", "127.0.0.1:8787", false},
             {"ws://127.0.0.1:8787", "127.0.0.1:8787", false},
             {"null", "127.0.0.1:8787", false},
             {"", "127.0.0.1:8787", false}}) {
        EXPECT_EQ(is_same_origin(c.origin, c.host), c.same) << c.origin << " / " << c.host;
    }
}

TEST_F(HttpServer, HostAndOriginThroughTheServer) {
    start();
    const std::string key =
        "Connection: upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
    struct Case {
        std::string raw;
        int status;
        std::string body;
    };
    // The second and third rows carry a loopback origin but no Host and get 421, so the host is
    // judged first. Two Host headers are refused even when both are valid. A foreign origin may
    // still read the chat, but it can neither post nor open the WebSocket.
    const std::vector<Case> cases = {
        {"GET / HTTP/1.1\r\nConnection: close\r\n\r\n", 421, "unknown host"},
        {"POST /api/chat HTTP/1.1\r\nOrigin: http://127.0.0.1\r\nContent-Length: 0\r\n\r\n", 421, "unknown host"},
        {"GET /ws HTTP/1.1\r\nOrigin: http://127.0.0.1\r\n" + key + "\r\n", 421, "unknown host"},
        {"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", 421, "unknown host"},
        {"GET /api/snapshot HTTP/1.1\r\nHost: rebound.example:8787\r\nConnection: close\r\n\r\n", 421,
         "unknown host"},
        {"GET / HTTP/1.1\r\nHost: arbiter-pc.local:8787\r\nConnection: close\r\n\r\n", 200, "*"},
        // The origin matters only where a foreign page could act.
        {"GET /api/chat HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://evil.example\r\nConnection: close\r\n\r\n", 200,
         "*"},
        {chat_post(R"({"author":"a","text":"b"})", "Origin: http://evil.example\r\n"), 403,
         "cross-origin request refused"},
        {chat_post(R"({"author":"a","text":"b"})", "Origin: http://127.0.0.1:1\r\n"), 403,
         "cross-origin request refused"},
        {"GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://evil.example\r\n" + key + "\r\n", 403,
         "cross-origin request refused"},
        {chat_post(R"({"author":"same","text":"origin"})", "Origin: http://127.0.0.1\r\n"), 200, "*"},
        {"GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://127.0.0.1\r\n" + key + "\r\n", 101, "*"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw.substr(0, 120));
        // Context and socket belong to one round of the loop, so connections do not pile up
        // against the cap per address.
        net::io_context io;
        auto s = testing::connect_to(io, port);
        net::write(s, net::buffer(c.raw));
        boost::beast::flat_buffer buffer;
        // A 101 answer is followed by WebSocket frames and not by an HTTP body, so read_reply is
        // told about it.
        const Reply r = testing::read_reply(s, buffer, c.status == 101);
        EXPECT_EQ(r.status, c.status);
        if (c.body != "*") EXPECT_EQ(r.body, c.body);
    }
    // The refused posts carried the text "b"; its absence shows that they were turned away before
    // anything was stored.
    EXPECT_EQ(send(request("GET", "/api/chat")).body.find("\"b\""), std::string::npos);
}

TEST(PeerFilter, Table) {
    const std::vector<Ipv4Subnet> own = {
        {net::ip::make_address_v4("203.0.113.0"), net::ip::make_address_v4("255.255.255.0")}};
    struct Case {
        std::string_view peer;
        bool local;
    };
    for (const Case& c : std::vector<Case>{
             {"127.0.0.1", true}, {"127.255.1.2", true}, {"10.20.30.40", true}, {"172.16.0.1", true},
             {"172.31.255.255", true}, {"172.32.0.1", false}, {"192.168.1.1", true}, {"192.169.1.1", false},
             {"100.64.0.1", true}, {"100.127.255.254", true}, {"100.128.0.1", false}, {"169.254.3.4", true},
             {"8.8.8.8", false}, {"203.0.113.77", true}, {"203.0.114.1", false}, {"::1", true},
             {"fe80::1", true}, {"fd00::5", true}, {"2001:db8::1", false}, {"::ffff:192.168.0.9", true},
             {"::ffff:8.8.4.4", false}}) {
        EXPECT_EQ(is_local_network_peer(net::ip::make_address(std::string(c.peer)), own), c.local) << c.peer;
    }
}

TEST_F(HttpServer, RefusedPeersAndTheAddressCapAreClosedAtAccept) {
    options.peer_allowed = [](const net::ip::address& a) { return a != net::ip::make_address("127.0.0.3"); };
    start();
    // Status 0 stands for no answer at all: the connection is closed without a reply, not refused
    // with an HTTP error.
    EXPECT_EQ(send(request("GET", "/api/chat"), "127.0.0.3").status, 0);
    EXPECT_EQ(send(request("GET", "/api/chat"), "127.0.0.4").status, 200);

    // Sixteen kept-alive connections from 127.0.0.2, each answered once.
    net::io_context io;
    std::vector<net::ip::tcp::socket> held;
    const std::string keep = "GET /api/chat HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    for (int i = 0; i < 16; ++i) {
        // Keeping the sockets in the vector holds their places; the requests do not ask for
        // closing, so the server leaves the connections open.
        held.push_back(testing::connect_to(io, port, "127.0.0.2"));
        net::write(held.back(), net::buffer(keep));
        boost::beast::flat_buffer buffer;
        ASSERT_EQ(testing::read_reply(held.back(), buffer).status, 200) << i;
    }
    auto extra = testing::connect_to(io, port, "127.0.0.2");
    EXPECT_TRUE(testing::closed_by_peer(extra));
    // Another address is still served, so the cap counts connections per address and not in total.
    EXPECT_EQ(send(request("GET", "/api/chat"), "127.0.0.5").status, 200);
    held.pop_back();
    // The server frees the place only when it notices the closed socket, so early attempts may
    // still be turned away.
    ASSERT_TRUE(eventually([&] { return send(request("GET", "/api/chat"), "127.0.0.2").status == 200; }, 3s));
}

TEST_F(HttpServer, ForwardedClientAddressCountsOnlyWhileAnInternetShareRuns) {
    struct Case {
        bool share;
        int second_status;
    };
    // Both posts come from the same loopback peer. Without a share the forwarded header is
    // ignored, and the second post falls within the interval of the first and gets 429. With a
    // share running, .5 and .6 count as two clients and both posts pass.
    for (const Case& c : {Case{false, 429}, Case{true, 200}}) {
        SCOPED_TRACE(c.share);
        // The flag is captured by value because the function stays in options after this round of
        // the loop has ended.
        options.internet_share_running = [share = c.share] { return share; };
        start();
        EXPECT_EQ(send(chat_post(R"({"author":"x","text":"1"})", "cf-connecting-ip: 203.0.113.5\r\n")).status, 200);
        EXPECT_EQ(send(chat_post(R"({"author":"y","text":"2"})", "cf-connecting-ip: 203.0.113.6\r\n")).status,
                  c.second_status);
        // The server is stopped here because the next start replaces state_.
        ASSERT_TRUE(state_->stop());
    }
    state_.reset();
}

TEST(ChatClientAddress, ForwardedHeaderOnlyFromLoopbackAndOnlyAValidAddress) {
    struct Case {
        std::string_view peer;
        std::string_view header;  // "" for none
        std::string_view client;
    };
    // Surrounding spaces and tabs are removed, and then the whole value has to be one plain
    // address. A port, brackets, a zone or a list makes it unusable, and the peer's own address is
    // taken instead. The header of a peer that is not loopback is ignored even when it is valid.
    for (const Case& c : std::vector<Case>{
             {"127.0.0.1", "203.0.113.5", "203.0.113.5"},
             {"127.0.0.1", " \t2001:db8::7 ", "2001:db8::7"},
             {"::1", "203.0.113.5", "203.0.113.5"},
             {"192.168.1.9", "203.0.113.5", "192.168.1.9"},
             {"127.0.0.1", "", "127.0.0.1"},
             {"127.0.0.1", "not-an-address", "127.0.0.1"},
             {"127.0.0.1", "203.0.113.5:443", "127.0.0.1"},
             {"127.0.0.1", "[2001:db8::7]", "127.0.0.1"},
             {"127.0.0.1", "fe80::1%eth0", "127.0.0.1"},
             {"127.0.0.1", "203.0.113.5, 10.0.0.1", "127.0.0.1"},
         }) {
        boost::beast::http::fields headers;
        if (!c.header.empty()) headers.insert("cf-connecting-ip", std::string(c.header));
        const auto peer = net::ip::make_address(std::string(c.peer));
        EXPECT_EQ(chat_client_address(peer, headers, true).to_string(), c.client) << c.peer << " " << c.header;
        // Without a running share the peer's address is the answer for each row, whatever the
        // header holds.
        EXPECT_EQ(chat_client_address(peer, headers, false), peer);
    }
}

TEST_F(HttpServer, ASlowHeaderIsClosedAtTheRequestTimeOut) {
    options.http.request_timeout = 1500ms;
    start();
    net::io_context io;
    auto s = testing::connect_to(io, port);
    const std::string raw = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
    const auto t0 = std::chrono::steady_clock::now();
    boost::system::error_code ec;
    // One byte each 100 ms would keep an idle timer alive, and the whole text takes well over 4 s.
    // Being closed near 1.5 s shows that the limit covers the request as a whole.
    for (char ch : raw) {
        net::write(s, net::buffer(&ch, 1), ec);
        if (ec) break;
        std::this_thread::sleep_for(100ms);
    }
    // A write can still succeed after the server has closed its end, so the closing shows either
    // as a write error or in this read.
    if (!ec) EXPECT_TRUE(testing::closed_by_peer(s));
    const auto elapsed = std::chrono::steady_clock::now() - t0;
    // The lower bound shows that the connection was not dropped early; the upper one leaves room
    // for a loaded machine.
    EXPECT_GE(elapsed, 1400ms);
    EXPECT_LT(elapsed, 3500ms);
}

TEST_F(HttpServer, StopIsBoundedWhateverClientsDo) {
    std::atomic<int> counter{0};
    options.feed.period = 10ms;
    options.snapshot = [&counter] {
        TournamentSnapshot s;
        s.event_name = std::to_string(counter.fetch_add(1)) + std::string(512 * 1024, 'x');
        return std::expected<TournamentSnapshot, std::string>(std::move(s));
    };
    start();
    net::io_context io;
    // Half a request, a viewer that never reads, and an idle kept-alive connection.
    auto half = testing::connect_to(io, port);
    // The header announces 100 bytes but only 4 follow, so the server is still waiting for the
    // body when the stop comes.
    net::write(half, net::buffer(std::string("POST /api/chat HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n"
                                             "Content-Type: application/json\r\n\r\n{\"au")));
    ViewerClient sleeper(port);
    ASSERT_TRUE(sleeper.handshaken());
    auto idle = testing::connect_to(io, port);
    net::write(idle, net::buffer(std::string("GET /api/chat HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")));
    boost::beast::flat_buffer buffer;
    ASSERT_EQ(testing::read_reply(idle, buffer).status, 200);
    // More than 20 snapshots of 512 KiB each are built first, so that the viewer that never reads
    // is likely to have a send pending when the server stops.
    ASSERT_TRUE(eventually([&] { return counter.load() > 20; }));

    const auto shared = state_->shared();
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(state_->stop());
    // The bound covers three different waits at once: for a body, for a send to finish, and for
    // the next request.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
    EXPECT_EQ(shared->viewers.load(), 0u);
    EXPECT_TRUE(testing::closed_by_peer(idle));
    EXPECT_TRUE(testing::closed_by_peer(half));
    state_.reset();
}

TEST_F(HttpServer, NothingReceivedIsWrittenToStandardErrorAndOnlyAcceptedPostsChangeTheChat) {
    start();
    const std::string marker = "MARKER-7f3a";
    ::testing::internal::CaptureStderr();
    // The marker is put in the places a server might log: path, headers, bodies, Host, Upgrade and
    // method. The last entry is also longer than the header limit, so its marker lies beyond it.
    const std::vector<std::string> raws = {
        request("GET", "/" + marker, "Cookie: session=" + marker + "\r\nAuthorization: Bearer " + marker + "\r\n"),
        request("DELETE", "/api/chat", "X-Note: " + marker + "\r\n"),
        request("POST", "/api/chat", "Content-Type: text/plain\r\n", marker),
        chat_post("{\"author\":\"" + marker + "\"}"),
        chat_post("[\"" + marker + "\"", "cf-connecting-ip: " + marker + "\r\n"),
        chat_post("{\"author\":\"" + marker + "\",\"text\":\"x\"}", "Origin: http://" + marker + "\r\n"),
        "GET /ws HTTP/1.1\r\nHost: " + marker + "\r\n\r\n",
        "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: upgrade\r\nUpgrade: " + marker + "\r\n\r\n",
        "BREW " + marker + " HTTP/1.1\r\n\r\n",
        std::string(9000, 'A') + marker + "\r\n\r\n",
    };
    // The answers are not looked at, since other tests pin them; here only standard error and the
    // chat count.
    for (const std::string& raw : raws) (void)send(raw);
    // The capture works on the file descriptor, so output from the server's threads is included.
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find(marker), std::string::npos) << err;
    EXPECT_EQ(send(request("GET", "/api/chat")).body, R"({"enabled":true,"messages":[]})");
    // An accepted post shows that the empty list above was not due to a broken chat. It also shows
    // that the refused posts did not start the posting interval for this client.
    EXPECT_EQ(send(chat_post(R"({"author":"ann","text":"kept"})")).status, 200);
    EXPECT_NE(send(request("GET", "/api/chat")).body.find("kept"), std::string::npos);
}

TEST_F(HttpServer, HeaderAndBodyLimits) {
    start();
    struct Case {
        std::string name;
        std::string raw;
        int status;
    };
    // The limits are 8192 bytes for the header and 65536 for the body. The announced body of 70000
    // is never sent, so its 413 has to come from Content-Length alone. The chunked one gives no
    // total, so its 0x11000 = 69632 bytes have to be counted while they are read.
    const std::vector<Case> cases = {
        {"header over 8 KiB", request("GET", "/", "X-Big: " + std::string(9000, 'a') + "\r\n"), 431},
        {"header just under", request("GET", "/api/chat", "X-Big: " + std::string(7000, 'a') + "\r\n"), 200},
        {"announced body over the limit",
         "POST /api/chat HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: 70000\r\n\r\n",
         413},
        {"chunked body over the limit",
         "POST /api/chat HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nTransfer-Encoding: "
         "chunked\r\n\r\n11000\r\n" + std::string(0x11000, ' ') + "\r\n0\r\n\r\n",
         413},
        {"garbage request line", "\x01\x02\x03 nonsense\r\n\r\n", 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(send(c.raw).status, c.status);
    }
    // The server still answers after the oversized and malformed requests.
    EXPECT_EQ(send(request("GET", "/api/chat")).status, 200);
}

}  // namespace
}  // namespace vantorelle

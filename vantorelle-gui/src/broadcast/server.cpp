/*
 * Runs the spectator server on one thread until it is told to stop. run_broadcast_server() adopts
 * a listening socket and drives an io_context; accept_loop() takes connections within the caps and
 * starts a serve_connection() task for each, which checks requests, answers them or hands the
 * socket to the live feed. The tasks share one ServerContext without a lock, because they all run
 * on the thread inside io.run(). Shutdown therefore has to be posted to that loop: it closes the
 * listener and idle connections and gives open exchanges a limited time to finish.
 */
#include "broadcast/server.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>

#include "broadcast/feed.hpp"
#include "broadcast/service.hpp"
#include "broadcast/shared.hpp"
#include "util/fd.hpp"
#include "util/poison.hpp"

namespace vantorelle {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using asio::ip::address;
using asio::ip::tcp;
using boost::system::error_code;

// Makes a co_await report failure through `ec` instead of throwing, so the caller has to look at
// `ec` afterwards.
inline auto use_ec(error_code& ec) { return asio::redirect_error(asio::use_awaitable, ec); }

// One byte is held back because gethostname may cut a long name without terminating it. On failure
// the name is empty, and is_known_host() then accepts only address literals and "localhost".
std::string system_host_name() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

// One accepted socket with the two flags shutdown goes by. The serving task shares ownership of
// it; the context keeps only a raw pointer for as long as the Registration lives.
struct Connection {
    explicit Connection(tcp::socket s) : stream(std::move(s)) {}
    // Closing ends an operation the task is waiting on, so the task wakes with an error and leaves
    // its loop. Errors are ignored, since the peer may already have gone.
    void close() {
        if (upgraded) return;  // the viewer owns the socket now
        error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream.socket().close(ignored);
    }

    beast::tcp_stream stream;
    bool busy = false;      // inside a request: from its first byte to its answer
    bool upgraded = false;  // handed to the live feed
};

// State common to all tasks of one server. Tasks hold it by shared_ptr, so it can live until the
// last of them is gone, while the io_context it refers to must outlive it.
struct ServerContext : std::enable_shared_from_this<ServerContext> {
    ServerContext(asio::io_context& context, std::shared_ptr<BroadcastShared> s, ServerOptions o)
        : io(context),
          shared(std::move(s)),
          options(std::move(o)),
          hub(io, shared, options.feed, options.snapshot),
          subnets(interface_subnets()),
          host_name(options.host_name.empty() ? system_host_name() : options.host_name) {}

    // A supplied peer_allowed replaces the local network test entirely; it does not add to it.
    bool allowed(const address& peer) const {
        return options.peer_allowed ? options.peer_allowed(peer) : is_local_network_peer(peer, subnets);
    }
    bool share_running() const { return options.internet_share_running && options.internet_share_running(); }

    // Must run on the loop's thread, as it walks `connections`. The flag is set first so that
    // tasks waking up from here on see it, and a second call returns before it could set up the
    // timer again.
    void begin_shutdown() {
        if (draining) return;
        draining = true;
        error_code ignored;
        if (acceptor) acceptor->close(ignored);
        hub.stop();
        // Idle kept-alive connections go now; exchanges in progress may finish.
        for (Connection* c : connections) {
            // close() does not alter the set: an entry leaves it only when its task ends, so this
            // loop's iterator stays valid. Upgraded connections are not busy either, but close()
            // passes over them, and stopping the feed is left to the hub.
            if (!c->busy) c->close();
        }
        drain_timer.emplace(io);
        drain_timer->expires_after(options.http.drain);
        // Cancelling the timer arrives here as an error and does nothing, and run() then returns
        // once no work is left. If the time runs out, what is still open is closed and the loop
        // stopped without waiting for the tasks. The captured pointer keeps the context alive
        // until then.
        drain_timer->async_wait([self = shared_from_this()](const error_code& ec) {
            if (ec) return;
            for (Connection* c : self->connections) c->close();
            self->io.stop();
        });
        // With no connection open no Registration would ever report in, so the timer just started
        // is cancelled here and the stop does not wait out the drain time.
        connection_gone();
    }

    void connection_gone() {
        if (draining && connections.empty() && drain_timer) drain_timer->cancel();
    }

    asio::io_context& io;
    std::shared_ptr<BroadcastShared> shared;
    ServerOptions options;
    // Declared after io, shared and options because members are built in this order and the hub's
    // constructor is given all three.
    FeedHub hub;
    // Read once when the server starts; an interface that comes up later is not in the list.
    std::vector<Ipv4Subnet> subnets;
    std::string host_name;
    std::optional<tcp::acceptor> acceptor;
    std::optional<asio::steady_timer> drain_timer;
    // Not owned. Registration adds and removes the pointers, and the task's shared_ptr keeps each
    // target alive meanwhile.
    std::set<Connection*> connections;
    // Open connections per address, live feeds included. An entry is erased when its count reaches
    // zero, so the map never holds more addresses than there are connections.
    std::map<address, std::size_t> per_client;
    bool draining = false;
};

// A connection's place in the caps, taken at accept, given back however
// its task ends.
class Registration {
public:
    Registration(std::shared_ptr<ServerContext> ctx, Connection* c, address peer)
        : ctx_(std::move(ctx)), conn_(c), peer_(peer) {
        ctx_->connections.insert(conn_);
        ++ctx_->per_client[peer_];
    }
    // The source gives up its pointer, so its destructor does nothing and the place is given back
    // exactly once.
    Registration(Registration&& other) noexcept
        : ctx_(std::move(other.ctx_)), conn_(std::exchange(other.conn_, nullptr)), peer_(other.peer_) {}
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    Registration& operator=(Registration&&) = delete;
    ~Registration() {
        if (!ctx_ || !conn_) return;
        ctx_->connections.erase(conn_);
        if (const auto it = ctx_->per_client.find(peer_); it != ctx_->per_client.end() && --it->second == 0) {
            ctx_->per_client.erase(it);
        }
        // Has to come after the erase, because connection_gone() ends the drain only when it finds
        // the set empty.
        ctx_->connection_gone();
    }

private:
    std::shared_ptr<ServerContext> ctx_;
    Connection* conn_;
    address peer_;
};

// Returns a view into the request, valid only as long as the request is. With repeated fields it
// is the first one; an empty value is distinct from a missing field.
std::optional<std::string_view> header(const http::request_header<>& req, http::field f) {
    const auto it = req.find(f);
    if (it == req.end()) return std::nullopt;
    return std::string_view(it->value().data(), it->value().size());
}

// The answer is taken by value so that it lives in this coroutine's frame while the write is
// suspended. The result is false on any error, a timeout included, and the connection is then
// given up.
asio::awaitable<bool> write_answer(Connection& conn, HttpResponse answer, std::chrono::milliseconds timeout) {
    conn.stream.expires_after(timeout);
    error_code ec;
    co_await http::async_write(conn.stream, answer, use_ec(ec));
    co_return !ec;
}

// The answer of a route other than the feed and the chat post, or none when
// the request is abandoned (a poisoned chat lock).
std::optional<HttpResponse> route_answer(ServerContext& ctx, Route route, const HttpRequest& req, bool keep_alive) {
    const unsigned version = req.version();
    // HEAD is answered like GET here; serve_connection() drops the body just before writing.
    const bool get = req.method() == http::verb::get || req.method() == http::verb::head;
    // The path is judged before the method, so a POST to an unknown path gets 404 and a POST to
    // "/" gets 405.
    if (route == Route::None) return empty_answer(404, version, keep_alive);
    if (!get) return empty_answer(405, version, keep_alive);
    switch (route) {
        case Route::Page: return page_answer(version, keep_alive);
        case Route::Snapshot: return json_answer(*ctx.hub.snapshot_text(), version, keep_alive);
        case Route::Chat: {
            std::vector<ChatMessage> messages;
            try {
                messages = ctx.shared->lock_chat();
            } catch (const LockPoisoned&) {
                return std::nullopt;
            }
            JsonArray list;
            for (const ChatMessage& m : messages) list.push_back(chat_message_value(m));
            JsonObject o;
            o.insert("enabled", ctx.shared->chat_enabled);
            o.insert("messages", JsonValue(std::move(list)));
            return json_answer(to_json_text(JsonValue(std::move(o))), version, keep_alive);
        }
        default: return empty_answer(404, version, keep_alive);
    }
}

// Reads the body, settles who the client is, stores the message and only then publishes it, so
// viewers are not shown a refused post. The poster gets the stored message back as JSON.
std::optional<HttpResponse> chat_post_answer(ServerContext& ctx, const HttpRequest& req, const address& peer,
                                             bool keep_alive) {
    const unsigned version = req.version();
    auto input = read_chat_body(header(req, http::field::content_type), req.body());
    if (!input) return text_answer(input.error().status, input.error().text, version, keep_alive);
    const address client = chat_client_address(peer, req.base(), ctx.share_running());
    auto posted = post_chat_message(*ctx.shared, std::move(*input), client);
    if (!posted) {
        // A poisoned lock abandons the request without an answer.
        if (posted.error().status >= 500) return std::nullopt;
        return text_answer(posted.error().status, posted.error().message, version, keep_alive);
    }
    ctx.hub.publish(chat_feed_message(*posted));
    return json_answer(chat_message_json(*posted), version, keep_alive);
}

// Serves one connection, request after request, until it closes or becomes a viewer. Each round
// waits for a first byte, reads the header, applies the checks that need no body, reads the body
// and answers. The by-value parameters live in the coroutine's frame: they keep context and
// connection alive, and the Registration gives the place back however the task ends.
asio::awaitable<void> serve_connection(std::shared_ptr<ServerContext> ctx, std::shared_ptr<Connection> conn,
                                       address peer, Registration registration) {
    (void)registration;
    const HttpLimits& limits = ctx->options.http;
    // Outlives a single request, because one read may already bring bytes of the next. In that
    // case the wait for a first byte is skipped.
    beast::flat_buffer buffer;
    bool first = true;
    for (;;) {
        // While this is false begin_shutdown() may close the socket at once. The flag is tested
        // right after, for a shutdown that began during the last answer.
        conn->busy = false;
        if (ctx->draining) break;
        if (buffer.size() == 0) {
            // The first byte of the next request; a kept-alive connection may idle longer.
            conn->stream.expires_after(first ? limits.request_timeout : limits.idle_timeout);
            error_code ec;
            const std::size_t n = co_await conn->stream.async_read_some(buffer.prepare(2048), use_ec(ec));
            if (ec) break;
            buffer.commit(n);
        }
        first = false;
        conn->busy = true;
        // One deadline for header and body together: it is not renewed between the two reads, so
        // sending slowly does not extend it.
        conn->stream.expires_after(limits.request_timeout);

        // A parser handles a single message, so each round needs a new one.
        http::request_parser<http::string_body> parser;
        parser.header_limit(static_cast<std::uint32_t>(limits.header_limit));
        // The body's limit applies once the header is in, so a chat post
        // announcing too large a body is first checked for its media type.
        parser.body_limit(std::numeric_limits<std::uint64_t>::max());
        error_code ec;
        co_await http::async_read_header(conn->stream, buffer, parser, use_ec(ec));
        parser.body_limit(limits.body_limit);
        if (ec) {
            if (ec == http::error::header_limit) {
                // Without a complete header the request's version is not known, so the answer is
                // written as HTTP/1.1 (11).
                co_await write_answer(*conn, text_answer(431, "request header fields too large", 11, false),
                                      limits.write_timeout);
            } else if (ec != beast::error::timeout && ec != asio::error::eof && ec != http::error::end_of_stream &&
                       ec != asio::error::operation_aborted && ec != asio::error::connection_reset) {
                // Sent only for input that could not be parsed. After a timeout, a disconnect or a
                // cancelled read the task just ends.
                co_await write_answer(*conn, text_answer(400, "bad request", 11, false), limits.write_timeout);
            }
            break;
        }
        const HttpRequest& req = parser.get();
        const unsigned version = req.version();
        const auto host = header(req, http::field::host);

        // Refusals that leave the body unread close the connection.
        std::optional<HttpResponse> answer;
        // The count is tested first, which keeps *host from being read when the field is missing.
        // Two Host fields are refused as well.
        if (req.count(http::field::host) != 1 || !is_known_host(*host, ctx->host_name)) {
            answer = text_answer(421, kUnknownHost, version, false);
        }
        const Route route = route_of(std::string_view(req.target().data(), req.target().size()));
        const bool chat_post = route == Route::Chat && req.method() == http::verb::post;
        const auto origin = header(req, http::field::origin);
        // A request without a Host has been refused above; it has no origin of its own.
        const bool foreign = origin && (!host || !is_same_origin(*origin, *host));

        if (!answer && route == Route::Feed) {
            if (req.method() != http::verb::get) {
                answer = text_answer(405, "Request method must be `GET`", version, false);
            } else if (foreign) {
                answer = text_answer(403, kCrossOrigin, version, false);
            } else if (const auto refusal = websocket_refusal(req.base())) {
                answer = text_answer(refusal->status, refusal->text, version, false);
            } else if (!parser.is_done()) {
                answer = text_answer(400, "`Sec-WebSocket-Key` header missing", version, false);
            } else {
                // The stream's deadline is switched off before the socket leaves it. From the
                // release to setting `upgraded` nothing is awaited, so shutdown cannot find the
                // connection halfway handed over.
                conn->stream.expires_never();
                ViewerStream ws(conn->stream.release_socket());
                ws.next_layer().set_option(
                    asio::socket_base::send_buffer_size(static_cast<int>(ctx->options.feed.socket_send_buffer)), ec);
                // Failing to set the buffer size is no reason to turn the viewer away, so the
                // error is dropped.
                ec = {};
                conn->upgraded = true;
                conn->busy = false;
                // Gives the handshake the headers common_headers() puts on the other answers,
                // which this response does not pass through.
                ws.set_option(websocket::stream_base::decorator([](websocket::response_type& r) {
                    r.erase(http::field::server);
                    r.set("x-content-type-options", "nosniff");
                    r.set("cache-control", "no-store");
                }));
                // The handshake itself is bounded too.
                asio::steady_timer watchdog(ctx->io);
                watchdog.expires_after(limits.write_timeout);
                // Closing the socket makes the pending async_accept finish with an error. A
                // cancelled timer also calls this, with an error, and must leave the socket alone.
                watchdog.async_wait([&ws](const error_code& e) {
                    if (e) return;
                    error_code ignored;
                    ws.next_layer().close(ignored);
                });
                // The request has already been read off the socket, so it is handed over instead
                // of being read again.
                co_await ws.async_accept(req, use_ec(ec));
                watchdog.cancel();
                if (ec || ctx->draining) co_return;
                // The task stays here as long as the viewer is served, so a viewer keeps counting
                // towards both connection caps.
                co_await run_viewer_socket(std::move(ws), ctx->hub);
                co_return;
            }
        }
        if (!answer && chat_post) {
            if (foreign) {
                answer = text_answer(403, kCrossOrigin, version, false);
            } else if (!is_json_media_type(header(req, http::field::content_type))) {
                // Checked before the announced length: a post that is both of the wrong type and
                // too large gets 415, not 413.
                answer = text_answer(415, "Expected request with `Content-Type: application/json`", version, false);
            } else if (parser.content_length() && *parser.content_length() > limits.body_limit) {
                answer = text_answer(413, kBodyTooLarge, version, false);
            }
        }
        // A body is read on any route, even if unused, since the next request on the connection
        // starts behind it. A chunked body announces no length, so its size limit takes effect
        // during this read.
        if (!answer && !parser.is_done()) {
            co_await http::async_read(conn->stream, buffer, parser, use_ec(ec));
            if (ec == http::error::body_limit) {
                answer = text_answer(413, kBodyTooLarge, version, false);
            } else if (ec == beast::error::timeout || ec == asio::error::eof || ec == http::error::end_of_stream ||
                       ec == asio::error::operation_aborted) {
                break;
            } else if (ec) {
                answer = text_answer(400, "Failed to buffer the request body: " + ec.message(), version, false);
            }
        }
        // A refusal made above already carries keep_alive = false; this value is for the answers
        // built next.
        const bool keep_alive = req.keep_alive() && !ctx->draining && !answer;
        if (!answer) {
            answer = chat_post ? chat_post_answer(*ctx, parser.get(), peer, keep_alive)
                               : route_answer(*ctx, route, parser.get(), keep_alive);
            if (!answer) break;  // abandoned
        }
        if (req.method() == http::verb::head) answer->body().clear();  // the length stays announced
        // Read before the answer is moved into write_answer().
        const bool close_after = !answer->keep_alive();
        if (!co_await write_answer(*conn, std::move(*answer), limits.write_timeout) || close_after) break;
    }
    conn->close();
}

// Waits until the listener is readable, then accepts in a loop until accept4 fails, so several
// waiting connections are taken in one wake-up. Closing the acceptor at shutdown ends the wait
// with an error and with it this task.
asio::awaitable<void> accept_loop(std::shared_ptr<ServerContext> ctx) {
    asio::steady_timer pause(ctx->io);
    for (;;) {
        error_code ec;
        co_await ctx->acceptor->async_wait(tcp::acceptor::wait_read, use_ec(ec));
        if (ec || ctx->draining) co_return;
        for (;;) {
            sockaddr_in from{};
            socklen_t len = sizeof from;
            // accept4: close-on-exec from the first moment, so an engine
            // started meanwhile never holds a spectator's socket.
            const int fd = ::accept4(ctx->acceptor->native_handle(), reinterpret_cast<sockaddr*>(&from), &len,
                                     SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) {
                // An interrupted call or a connection dropped while queued says nothing about the
                // next one, so it is tried at once.
                if (errno == EINTR || errno == ECONNABORTED) continue;
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                    // Out of descriptors: let some close before trying again.
                    pause.expires_after(std::chrono::milliseconds(50));
                    co_await pause.async_wait(use_ec(ec));
                }
                // Also the normal way out when no connection is left waiting (EAGAIN).
                break;
            }
            // Owns the descriptor during the checks, so each `continue` before the release closes
            // it.
            UniqueFd owned(fd);
            const address peer = asio::ip::address_v4(ntohl(from.sin_addr.s_addr));
            const HttpLimits& limits = ctx->options.http;
            if (from.sin_family != AF_INET || !ctx->allowed(peer) || ctx->connections.size() >= limits.max_connections) {
                continue;  // closed at once
            }
            if (const auto it = ctx->per_client.find(peer); it != ctx->per_client.end() && it->second >= limits.max_per_client) {
                continue;
            }
            tcp::socket socket(ctx->io);
            socket.assign(tcp::v4(), owned.release(), ec);
            if (ec) continue;
            auto conn = std::make_shared<Connection>(std::move(socket));
            // Taken before the task is started, so the next pass of this loop already counts this
            // connection against the caps.
            Registration registration(ctx, conn.get(), peer);
            asio::co_spawn(ctx->io, serve_connection(ctx, conn, peer, std::move(registration)), asio::detached);
        }
    }
}

}  // namespace

// Blocks the calling thread until the server has stopped, and takes ownership of `listener`.
// Exceptions do not leave it: they are printed, and the closing steps at the end run after a
// failure as well.
void run_broadcast_server(int listener, std::shared_ptr<ShutdownSignal> shutdown,
                          std::shared_ptr<BroadcastShared> shared, std::function<void()> hook,
                          ServerOptions options) {
    // Takes the descriptor before anything can throw, so it is closed even if the hook fails.
    UniqueFd owned(listener);
    std::string failure;
    try {
        if (hook) hook();
        asio::io_context io(1);
        auto ctx = std::make_shared<ServerContext>(io, shared, std::move(options));
        ctx->acceptor.emplace(io);
        ctx->acceptor->assign(tcp::v4(), owned.get());
        // Given up only after assign() has succeeded; had it thrown, `owned` would still close the
        // listener.
        owned.release();
        // Declared after the runtime, so it is let go before the runtime goes.
        struct Detach {
            ShutdownSignal& signal;
            ~Detach() { signal.detach(); }
        } detach{*shutdown};
        // May be called from another thread, so it only posts to the loop and begin_shutdown()
        // runs there. The weak pointer lets a late request find the server gone without keeping it
        // alive.
        shutdown->attach([&io, weak = std::weak_ptr<ServerContext>(ctx)] {
            asio::post(io, [weak] {
                if (const auto c = weak.lock()) c->begin_shutdown();
            });
        });
        asio::co_spawn(io, run_snapshot_ticker(ctx->hub), asio::detached);
        asio::co_spawn(io, accept_loop(ctx), asio::detached);
        io.run();
        ctx->hub.stop();
        // Tasks still suspended after a forced stop hold the context, so it can outlive this
        // block. Its acceptor and timer are dropped now, while the io_context exists, and
        // connection_gone() checks for the missing timer.
        ctx->acceptor.reset();
        ctx->drain_timer.reset();
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "unknown failure";
    }
    if (!failure.empty()) std::fprintf(stderr, "broadcast server stopped: %s\n", failure.c_str());
    // Reached after a normal stop and a failure alike, so `running` does not stay set once the
    // loop has ended.
    shared->running.store(false);
    shared->fanout->close();
}

}  // namespace vantorelle

/*
 * Streams tournament snapshots and chat to spectators over WebSockets, with the hub and its
 * viewers confined to one runtime thread. The ticker and the fan-out channel both end in
 * `FeedHub::publish`, which only queues; each viewer's own coroutine greets it and then sends from
 * its queue. Timers double as signals: cancelling one wakes the coroutine that waits on it, which
 * then looks at the flags again. Coroutines and posted handlers hold the shared `Link` and must
 * test its `hub` after every suspension, because the hub may have gone meanwhile.
 */
#include "broadcast/feed.hpp"

#include <algorithm>
#include <mutex>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "broadcast/shared.hpp"
#include "session/session.hpp"
#include "session/snapshot.hpp"
#include "session/view_json.hpp"

namespace vantorelle {

namespace asio = boost::asio;
namespace beast = boost::beast;
using boost::system::error_code;

// ---- the spectator copy and the messages ----

JsonValue public_snapshot(const TournamentSnapshot& snapshot) { return public_snapshot_value(snapshot); }

JsonValue public_snapshot(const std::expected<TournamentSnapshot, std::string>& snapshot) {
    if (!snapshot) return JsonValue::object();
    return public_snapshot(*snapshot);
}

std::string snapshot_feed_message(std::string_view public_snapshot_text) {
    std::string out;
    // The fixed parts take 8 + 19 = 27 bytes, so the text is built in one allocation.
    out.reserve(public_snapshot_text.size() + 28);
    out += R"({"data":)";
    out += public_snapshot_text;
    out += R"(,"type":"snapshot"})";
    return out;
}

std::string hello_feed_message(std::string_view public_snapshot_text, bool chat_enabled,
                               const std::vector<ChatMessage>& messages) {
    JsonArray list;
    list.reserve(messages.size());
    for (const ChatMessage& m : messages) list.push_back(chat_message_value(m));
    JsonObject chat;
    chat.insert("enabled", chat_enabled);
    chat.insert("messages", JsonValue(std::move(list)));
    std::string out = R"({"chat":)";
    append_json_text(out, JsonValue(std::move(chat)));
    out += R"(,"snapshot":)";
    // Spliced in unparsed, so the caller must pass one complete JSON value; the chat goes through
    // the JSON printer, which escapes what people typed.
    out += public_snapshot_text;
    out += R"(,"type":"hello"})";
    return out;
}

std::string full_feed_message() {
    JsonObject o;
    o.insert("type", "full");
    o.insert("message", kViewerLimitText);
    return to_json_text(JsonValue(std::move(o)));
}

// ---- the cached spectator copy ----

PublicSnapshotCache::PublicSnapshotCache(SnapshotReader read, std::chrono::milliseconds max_age)
    : read_(std::move(read)), max_age_(max_age) {}

std::shared_ptr<const std::string> PublicSnapshotCache::get() {
    // With a 750 ms limit, a copy built at 0 is reused at 749 and rebuilt at 750. A null `text_`
    // means nothing was read yet.
    if (text_ && std::chrono::steady_clock::now() - built_ < max_age_) return text_;
    return refresh();
}

std::shared_ptr<const std::string> PublicSnapshotCache::refresh() {
    ++reads_;
    std::expected<TournamentSnapshot, std::string> snapshot =
        read_ ? read_() : std::expected<TournamentSnapshot, std::string>(std::unexpected(std::string()));
    // A failed read is cached as {} like any other, so `get` does not retry the session before the
    // copy has aged.
    text_ = std::make_shared<const std::string>(snapshot ? public_snapshot_text(*snapshot) : std::string("{}"));
    built_ = std::chrono::steady_clock::now();
    return text_;
}

// ---- viewers ----

struct FeedHub::Link {
    FeedHub* hub = nullptr;  // cleared when the hub goes; read on the runtime's thread only
};

// State of one connection, shared by its sending coroutine, its reader and the send watchdog. The
// hub keeps only a raw pointer, which `Place` in `run_viewer_socket` removes before the viewer can
// go.
struct Viewer {
    Viewer(ViewerStream s, const FeedLimits& l) : ws(std::move(s)), wake(ws.get_executor()), limits(l) {}

    void push(const FanoutMessage& message) {
        queue.push_back(message);
        // `bytes` must match the total size of the queued messages, so every push, drop and pop
        // adjusts it.
        bytes += message->size();
        // Fallen behind: keep the newest, greet afresh before them.
        while (queue.size() > 1 && (queue.size() > limits.lag_messages || bytes > limits.lag_bytes)) {
            bytes -= queue.front()->size();
            queue.pop_front();
            lagged = true;
        }
        wake.cancel();
    }
    // The queue must not be empty. The message leaves it before being sent, so a push during that
    // send can trim the queue freely.
    FanoutMessage pop() {
        FanoutMessage m = std::move(queue.front());
        queue.pop_front();
        bytes -= m->size();
        return m;
    }
    void close_socket() {
        // Errors are ignored because the socket may already be closed, by the peer or by an
        // earlier call.
        error_code ignored;
        ws.next_layer().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        ws.next_layer().close(ignored);
    }
    // May be called repeatedly. Closing the socket makes a pending read or write fail, and the
    // cancel wakes a sender that is idle.
    void end() {
        ended = true;
        close_socket();
        wake.cancel();
    }

    ViewerStream ws;
    asio::steady_timer wake;
    const FeedLimits limits;
    std::deque<FanoutMessage> queue;
    std::size_t bytes = 0;
    bool lagged = false;
    bool ended = false;
};

FeedHub::FeedHub(asio::io_context& io, std::shared_ptr<BroadcastShared> shared, FeedLimits limits, SnapshotReader read)
    : io_(io),
      shared_(std::move(shared)),
      limits_(limits),
      cache_(read ? std::move(read)
                  : SnapshotReader([session = shared_->session]() -> std::expected<TournamentSnapshot, std::string> {
                        if (!session) return std::unexpected(std::string("no session"));
                        return session->snapshot();
                    }),
             limits.period),
      link_(std::make_shared<Link>()) {
    link_->hub = this;
    // The operator's chat arrives from other threads through the channel.
    shared_->fanout->set_send_hook([link = link_, executor = io_.get_executor()] {
        // The sender may be on any thread, so the work is posted to the thread that owns
        // `viewers_`. The handler holds `link`, not `this`, since it may run after the hub is
        // destroyed.
        asio::post(executor, [link] {
            if (link->hub) link->hub->drain_fanout();
        });
    });
}

FeedHub::~FeedHub() {
    // Waits for a hook running on another thread; none starts afterwards.
    shared_->fanout->set_send_hook(nullptr);
    link_->hub = nullptr;
}

void FeedHub::publish(FanoutMessage message) {
    for (Viewer* v : viewers_) v->push(message);
}

std::string FeedHub::hello() {
    // Goes through the cache, so many viewers joining within one period cost a single session
    // read.
    const auto snapshot = cache_.get();
    const std::vector<ChatMessage> messages = shared_->lock_chat();
    return hello_feed_message(*snapshot, shared_->chat_enabled, messages);
}

void FeedHub::stop() {
    stopped_ = true;
    // Viewers only leave `viewers_` later, when their coroutines resume and finish, so the list
    // does not change during this loop.
    for (Viewer* v : viewers_) v->end();
    if (ticker_timer_) ticker_timer_->cancel();
}

void FeedHub::attach(Viewer* viewer) {
    // Only the first viewer subscribes: one receiver serves the whole hub, and `publish` spreads
    // its messages.
    if (viewers_.empty()) receiver_ = shared_->fanout->subscribe();
    viewers_.push_back(viewer);
}

void FeedHub::detach(Viewer* viewer) {
    std::erase(viewers_, viewer);
    if (viewers_.empty()) receiver_.reset();  // the channel lets its messages go
}

void FeedHub::drain_fanout() {
    // One wake may take the messages of several sends; the wakes posted for the others then find
    // nothing. Without viewers there is no receiver and nothing to do.
    while (receiver_) {
        FanoutChannel::Received got = receiver_->try_recv();
        if (auto* message = std::get_if<FanoutMessage>(&got)) {
            publish(std::move(*message));
        } else if (std::holds_alternative<FanoutChannel::Lagged>(got)) {
            // The lost messages were meant for every viewer, so all are greeted again; the
            // greeting carries the chat list.
            for (Viewer* v : viewers_) {
                v->lagged = true;
                v->wake.cancel();
            }
        } else {
            break;
        }
    }
}

namespace {

// Sends one message; a send that does not complete in time closes the
// connection, which fails it.
asio::awaitable<bool> send_message(std::shared_ptr<Viewer> v, FanoutMessage message) {
    asio::steady_timer watchdog(v->ws.get_executor());
    watchdog.expires_after(v->limits.send_timeout);
    // The handler holds `v`, so the socket outlives the wait. A cancelled wait arrives with an
    // error and leaves the connection open.
    watchdog.async_wait([v](const error_code& ec) {
        if (!ec) v->close_socket();
    });
    error_code ec;
    // A stream allows one write at a time, so each viewer's sends are awaited in turn. The
    // `message` parameter keeps the buffer alive until the write ends.
    co_await v->ws.async_write(asio::buffer(*message), asio::redirect_error(asio::use_awaitable, ec));
    watchdog.cancel();
    co_return !ec;
}

// Reads and discards what the viewer sends; the WebSocket layer answers
// pings and a close meanwhile. A message longer than the limit ends the
// viewer at once, without waiting on a closing handshake it may not finish;
// so does any end of reading.
asio::awaitable<void> discard_inbound(std::shared_ptr<Viewer> v) {
    std::vector<char> chunk(1024);
    std::size_t message = 0;
    for (;;) {
        error_code ec;
        const std::size_t n =
            co_await v->ws.async_read_some(asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, ec));
        if (ec) break;
        // Counts over all chunks of a message: at a limit of 4096, four full chunks still pass and
        // one more byte ends the viewer.
        message += n;
        if (message > v->limits.max_inbound_message) break;
        if (v->ws.is_message_done()) message = 0;
    }
    v->end();
}

}  // namespace

asio::awaitable<void> run_snapshot_ticker(FeedHub& hub) {
    // Copies taken before the first wait, because `hub` may be destroyed while this coroutine is
    // suspended.
    auto link = hub.link_;
    const auto shared = hub.shared_;
    asio::steady_timer timer(co_await asio::this_coro::executor);
    hub.ticker_timer_ = &timer;
    // Declared after `timer`, so it is destroyed first and the hub never holds a pointer to a dead
    // timer.
    struct Unregister {
        std::shared_ptr<FeedHub::Link> link;
        ~Unregister() {
            if (link->hub) link->hub->ticker_timer_ = nullptr;
        }
    } unregister{link};
    auto next = std::chrono::steady_clock::now();
    for (;;) {
        timer.expires_at(next);
        error_code ec;
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        // The wait's error is not examined: `stop` sets `stopped_` before cancelling. `hub` is
        // tested first because the next test reads through it.
        if (!link->hub || link->hub->stopped_ || !shared->running.load()) co_return;
        FeedHub& h = *link->hub;
        // Nobody watching: the session is not even read.
        // Always a fresh read: a tick a little early must not resend the
        // previous tick's copy.
        if (h.subscribers() > 0) h.publish(snapshot_feed_message(*h.cache_.refresh()));
        next += h.limits_.period;
        const auto now = std::chrono::steady_clock::now();
        // Ticks follow a fixed schedule, but missed ones are not made up: if 750 was due and it is
        // now 2400, one tick follows at once instead of a burst of three.
        if (next < now) next = now;
    }
}

asio::awaitable<void> run_viewer_socket(ViewerStream stream, FeedHub& hub) {
    const auto link = hub.link_;
    const auto shared = hub.shared_;
    const FeedLimits limits = hub.limits();
    auto v = std::make_shared<Viewer>(std::move(stream), limits);
    v->ws.text(true);
    // Larger messages are cut short by the reader itself.
    v->ws.read_message_max(0);
    // No idle limit (a page only listens) and no pings; a closing handshake
    // the viewer does not finish is cut short.
    beast::websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = limits.close_timeout;
    timeouts.idle_timeout = beast::websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    v->ws.set_option(timeouts);

    // No wait stands between the test and the increment.
    if (hub.stopped() || shared->viewers.load() >= limits.viewer_limit) {
        co_await send_message(v, std::make_shared<const std::string>(full_feed_message()));
        v->close_socket();
        co_return;
    }
    shared->viewers.fetch_add(1);
    // Gives back the place on every exit, exceptions included. Detaching a viewer that was never
    // attached removes nothing.
    struct Place {
        std::shared_ptr<FeedHub::Link> link;
        std::shared_ptr<BroadcastShared> shared;
        Viewer* viewer;
        ~Place() {
            if (link->hub) link->hub->detach(viewer);
            shared->viewers.fetch_sub(1);
        }
    } place{link, shared, v.get()};
    // Attached before the greeting is built: nothing published after it is missed.
    hub.attach(v.get());
    // Reads alongside the sends, so a viewer that closes is noticed even while a send is pending.
    // It holds its own reference to `v`.
    asio::co_spawn(co_await asio::this_coro::executor, discard_inbound(v), asio::detached);

    FanoutMessage greeting;
    try {
        greeting = std::make_shared<const std::string>(hub.hello());
    } catch (...) {
        v->end();
        co_return;
    }
    // Messages published during this send collect in the queue and follow the greeting.
    if (!co_await send_message(v, greeting)) {
        v->end();
        co_return;
    }
    // Otherwise this coroutine would keep the greeting's text in memory for as long as the viewer
    // stays.
    greeting.reset();

    for (;;) {
        if (v->ended || !shared->running.load() || !link->hub || link->hub->stopped()) break;
        if (v->lagged) {
            // Cleared before the send, so falling behind again during it leads to another
            // greeting. The messages still queued follow afterwards.
            v->lagged = false;
            FanoutMessage again;
            try {
                again = std::make_shared<const std::string>(link->hub->hello());
            } catch (...) {
                break;
            }
            if (!co_await send_message(v, std::move(again))) break;
        } else if (!v->queue.empty()) {
            if (!co_await send_message(v, v->pop())) break;
        } else {
            // No suspension lies between testing the queue and this wait, so a push cannot slip in
            // unnoticed. Expiry and cancellation both lead back to the tests at the top.
            v->wake.expires_after(limits.viewer_wait);
            error_code ec;
            co_await v->wake.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        }
    }
    // Also makes the reader's pending read fail, so that coroutine ends and releases the viewer.
    v->end();
}

}  // namespace vantorelle

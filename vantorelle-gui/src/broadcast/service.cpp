/*
 * Opens a listening socket for the spectators, runs their server on its own thread and takes it
 * down again, while other calls report its state or work on its chat. BroadcastState keeps at most
 * one server record behind a mutex: start fills the slot, and stop, the destructor or a later
 * start empties it and shuts the record down. The record and the thread hold the same
 * BroadcastShared, so a thread that ends by itself leaves a record whose `running` flag is false.
 * Shutdown goes from flag to signal to join, in that order. The Internet-share slot is taken down
 * in a similar way, but its start function only reports or refuses.
 */
#include "broadcast/service.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include <fmt/format.h>

#include "base/error.hpp"
#include "broadcast/server.hpp"
#include "util/fd.hpp"

namespace vantorelle {
namespace {

std::string system_text(int error) { return CoreError::io(error).text(); }

std::string port_url(std::string_view host, std::uint16_t port) { return fmt::format("http://{}:{}", host, port); }

}  // namespace

// ---- shared state ----

BroadcastShared::BroadcastShared(std::shared_ptr<Session> session_handle, bool chat, BroadcastLimits l,
                                 BroadcastClocks c)
    : session(std::move(session_handle)),
      limits(std::move(l)),
      clocks(std::move(c)),
      chat_enabled(chat),
      fanout(FanoutChannel::create(limits.fanout_capacity)) {}

std::chrono::steady_clock::time_point BroadcastShared::now() const {
    return clocks.monotonic ? clocks.monotonic() : std::chrono::steady_clock::now();
}

std::uint64_t BroadcastShared::wall_seconds() const {
    if (clocks.wall_seconds) return clocks.wall_seconds();
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    // A system clock set before 1970 gives a negative count, which the cast alone would turn into
    // a huge number: -5 comes back as 0.
    return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

std::vector<ChatMessage> BroadcastShared::lock_chat() {
    auto guard = chat_mutex.lock();
    // The copy is made while `guard` still holds the lock, so the caller can walk through the
    // result without it.
    return {chat.begin(), chat.end()};
}

// ---- status ----

void write_json(JsonTextWriter& w, const BroadcastStatus& status) {
    w.begin_object();
    w.field("running", status.running);
    w.field("port", status.port);
    w.field_nullable("local_url", status.local_url);
    w.field_nullable("network_url", status.network_url);
    w.field("chat_enabled", status.chat_enabled);
    w.field("viewers", status.viewers);
    w.end_object();
}

BroadcastStatus build_broadcast_status(const BroadcastServer& server) {
    BroadcastStatus status;
    // The flag is read once and the copy decides about the URLs too, so the status can't say "not
    // running" and still carry URLs when the thread ends in between. Port, chat switch and viewer
    // count are filled in either way.
    status.running = server.shared->running.load();
    status.port = server.port;
    if (status.running) {
        status.local_url = server.local_url;
        status.network_url = server.network_url;
    }
    status.chat_enabled = server.shared->chat_enabled;
    status.viewers = server.shared->viewers.load();
    return status;
}

// ---- shutdown ----

void ShutdownSignal::send() {
    std::function<void()> run;
    {
        std::lock_guard lock(mutex_);
        if (sent_) return;
        sent_ = true;
        // Copied under the lock but run after it is released, so a callback that calls back into
        // this object does not deadlock on the mutex.
        run = on_send_;
    }
    if (run) run();
}

void ShutdownSignal::attach(std::function<void()> on_send) {
    bool already = false;
    {
        std::lock_guard lock(mutex_);
        // Storing the callback and reading `sent_` happen under one lock. A send that came earlier
        // is noticed here and answered below; a later one finds the stored callback and runs it
        // itself. Neither order loses the signal or runs the callback twice.
        on_send_ = on_send;
        already = sent_;
    }
    if (already) on_send();
}

// A send after this only records that it was sent, unless a new callback is attached, which then
// runs at once.
void ShutdownSignal::detach() {
    std::lock_guard lock(mutex_);
    on_send_ = nullptr;
}

void BroadcastServer::shut_down() {
    // Cleared before the signal, so that readers of the flag see a stopped server while the thread
    // is still finishing open exchanges.
    shared->running.store(false);
    // The signal has to go out before the join, which would otherwise wait for a thread nobody
    // told to end. The exchange leaves null behind and the thread is reset below, so a second call
    // sends and joins nothing.
    if (auto signal = std::exchange(shutdown, nullptr)) signal->send();
    if (thread) {
        if (thread->joinable()) thread->join();
        thread.reset();
    }
    shared->running.store(false);
}

// ---- local-network address ----

std::optional<boost::asio::ip::address_v4> lan_address(std::string_view target) {
    UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return std::nullopt;
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    // Any address and port 0 leave the choice to the system; the connect below then settles the
    // source address that getsockname reads.
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) return std::nullopt;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(80);
    const std::string target_text(target);
    // inet_pton needs a terminated string, hence the copy, and takes only numeric addresses: a
    // host name ends here with no result.
    if (::inet_pton(AF_INET, target_text.c_str(), &to.sin_addr) != 1) return std::nullopt;
    // Connecting a datagram socket only chooses the route and source address.
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) return std::nullopt;
    sockaddr_in local{};
    socklen_t len = sizeof local;
    if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&local), &len) != 0) return std::nullopt;
    const boost::asio::ip::address_v4 address(ntohl(local.sin_addr.s_addr));
    if (address.is_unspecified() || address.is_loopback()) return std::nullopt;
    return address;
}

// ---- the service ----

BroadcastState::BroadcastState(BroadcastOptions options) : options_(std::move(options)) {}

BroadcastState::~BroadcastState() {
    std::optional<BroadcastServer> server;
    try {
        auto guard = mutex_.lock();
        server = std::exchange(server_, std::nullopt);
    } catch (const LockPoisoned&) {
        // The record is taken even when the lock is poisoned. Left in place, its joinable
        // std::thread would be destroyed with the member, and that terminates the program.
        server = std::exchange(server_, std::nullopt);
    }
    if (server) server->shut_down();
}

std::expected<BroadcastStatus, std::string> BroadcastState::start(std::shared_ptr<Session> session,
                                                                  std::uint16_t port, bool chat_enabled,
                                                                  std::string_view bind_address) {
    // Port 0 passes this test on purpose and lets the system choose at bind; 1023 is refused, 1024
    // is accepted.
    if (port >= 1 && port <= 1023) return std::unexpected(std::string("choose a port from 1024 to 65535"));
    try {
        // Held until the function returns, so two starts at the same time can't both find the slot
        // empty.
        auto guard = mutex_.lock();
        if (server_) {
            // A record alone does not mean a live server; the flag decides. An ended one is taken
            // out here, so a failure further down leaves the slot empty.
            if (server_->shared->running.load()) return std::unexpected(std::string("broadcast is already running"));
            // The old server ended by itself: its thread is done, the join is quick.
            std::exchange(server_, std::nullopt)->shut_down();
        }

        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        const std::string bind_text(bind_address);
        // Malformed text makes inet_pton return 0 without setting errno, so EINVAL is named by
        // hand.
        if (::inet_pton(AF_INET, bind_text.c_str(), &address.sin_addr) != 1) {
            return std::unexpected(fmt::format("cannot open broadcast port {}: {}", port, system_text(EINVAL)));
        }
        // Close-on-exec from the start: no engine started later may hold the
        // port after a stop. Address reuse only, never port sharing: no other
        // program may bind the port beside us and take spectators.
        UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (listener.get() < 0) {
            return std::unexpected(fmt::format("cannot open broadcast port {}: {}", port, system_text(errno)));
        }
        const int on = 1;
        // The reuse option must be set before bind to have an effect on it. The chain stops at the
        // first failure, so errno belongs to the call that failed, and it is read before
        // `listener` closes the socket.
        if (::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
            ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener.get(), options_.limits.listen_backlog) != 0) {
            return std::unexpected(fmt::format("cannot open broadcast port {}: {}", port, system_text(errno)));
        }
        // The present flags are read first so that O_NONBLOCK is added to them and does not
        // replace them.
        const int flags = ::fcntl(listener.get(), F_GETFL);
        if (flags < 0 || ::fcntl(listener.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
            return std::unexpected(fmt::format("cannot configure broadcast listener: {}", system_text(errno)));
        }
        // Asks for the port really bound: a request for 0 may come back as 40213, and the URLs and
        // the status must show that number.
        sockaddr_in bound{};
        socklen_t len = sizeof bound;
        if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&bound), &len) != 0) {
            return std::unexpected(system_text(errno));
        }
        const std::uint16_t actual = ntohs(bound.sin_port);

        BroadcastServer server;
        server.port = actual;
        server.local_url = port_url("127.0.0.1", actual);
        // Having no usable network address is no failure: the start goes on and `network_url`
        // stays empty.
        if (const auto lan = lan_address(options_.limits.lan_probe_target)) {
            server.network_url = port_url(lan->to_string(), actual);
        }
        // Each start gets new shared state, so chat and viewer count begin empty. `running` is
        // true from construction, before the thread exists, and the thread's end can only clear
        // it.
        server.shared = std::make_shared<BroadcastShared>(std::move(session), chat_enabled, options_.limits,
                                                          options_.clocks);
        server.shutdown = std::make_shared<ShutdownSignal>();
        try {
            const int fd = listener.get();
            // The thread gets copies of all it needs, since `server` is moved away below. If it
            // can't be created, the constructor throws std::system_error before the release, and
            // `listener` still closes the socket.
            server.thread.emplace([fd, signal = server.shutdown, shared = server.shared, hook = options_.server_hook,
                                   routes = options_.server] {
                run_broadcast_server(fd, signal, shared, hook, routes);
            });
            listener.release();  // the thread owns it now
            // Named before the start answers; the system keeps 15 bytes of it.
            ::pthread_setname_np(server.thread->native_handle(),
                                 std::string("vantorelle-broadcast").substr(0, 15).c_str());
        } catch (const std::system_error& e) {
            return std::unexpected(fmt::format("cannot start broadcast thread: {}", system_text(e.code().value())));
        }
        // Stored last, so that none of the error returns above leaves a half-built record in the
        // slot.
        server_ = std::move(server);
        return build_broadcast_status(*server_);
    } catch (const LockPoisoned& e) {
        return std::unexpected(std::string(e.what()));
    }
}

std::expected<void, std::string> BroadcastState::stop() {
    std::optional<BroadcastServer> server;
    try {
        auto guard = mutex_.lock();
        // Emptying the slot under the lock lets only one of several concurrent callers get the
        // server to join.
        server = std::exchange(server_, std::nullopt);
    } catch (const LockPoisoned& e) {
        return std::unexpected(std::string(e.what()));
    }
    // Signalled and joined with no lock held.
    if (server) server->shut_down();
    return {};
}

BroadcastStatus BroadcastState::status() {
    try {
        auto guard = mutex_.lock();
        // An empty slot reports the configured default port and otherwise the default fields. A
        // server that ended by itself still has its record and reports its own port.
        if (!server_) return BroadcastStatus{.port = options_.limits.default_port};
        return build_broadcast_status(*server_);
    } catch (const LockPoisoned&) {
        return BroadcastStatus{.port = options_.limits.default_port};
    }
}

std::vector<ChatMessage> BroadcastState::messages() {
    try {
        auto guard = mutex_.lock();
        if (!server_) return {};
        // The chat lock is taken inside the state lock, as in clear_chat; code taking them in the
        // opposite order could deadlock. Poison in either lock ends in the catch below as an empty
        // list.
        return server_->shared->lock_chat();
    } catch (const LockPoisoned&) {
        return {};
    }
}

std::expected<void, std::string> BroadcastState::clear_chat() {
    try {
        auto guard = mutex_.lock();
        if (!server_) return std::unexpected(std::string(kBroadcastNotRunning));
        {
            // The inner block frees the chat lock before the notice goes out. Clearing comes
            // first, so a viewer who reads the chat upon the notice does not get the old messages.
            auto chat = server_->shared->chat_mutex.lock();
            server_->shared->chat.clear();
        }
        server_->shared->fanout->send(chat_clear_feed_message());
        return {};
    } catch (const LockPoisoned& e) {
        return std::unexpected(std::string(e.what()));
    }
}

std::expected<ChatMessage, std::string> BroadcastState::post_operator_message(const std::string& author,
                                                                            const std::string& text) {
    try {
        auto guard = mutex_.lock();
        if (!server_) return std::unexpected(std::string(kBroadcastNotRunning));
        auto posted = post_chat_message(*server_->shared, ChatInput{author, text}, std::nullopt);
        // A refused message returns here with its reason and is not announced; only an accepted
        // one reaches the feed.
        if (!posted) return std::unexpected(posted.error().message);
        server_->shared->fanout->send(chat_feed_message(*posted));
        return *posted;
    } catch (const LockPoisoned& e) {
        return std::unexpected(std::string(e.what()));
    }
}

std::shared_ptr<BroadcastShared> BroadcastState::shared() {
    try {
        auto guard = mutex_.lock();
        // The returned pointer shares ownership, so the state stays valid for the caller even
        // after a stop.
        return server_ ? server_->shared : nullptr;
    } catch (const LockPoisoned&) {
        return nullptr;
    }
}

// ---- Internet sharing ----

void write_json(JsonTextWriter& w, const InternetShareStatus& status) {
    w.begin_object();
    w.field("running", status.running);
    w.field_nullable("url", status.url);
    w.field("provider", status.provider);
    w.field("temporary", status.temporary);
    w.field("connector_version", status.connector_version);
    w.end_object();
}

InternetShareState::~InternetShareState() { (void)stop(); }

InternetShareStatus InternetShareState::status() {
    InternetShareStatus status;
    try {
        auto guard = mutex_.lock();
        // A share without a flag counts as not running. A poisoned lock also ends in the default,
        // stopped status.
        if (share_ && share_->running && share_->running->load()) {
            status.running = true;
            status.url = share_->url;
        }
    } catch (const LockPoisoned&) {
    }
    return status;
}

std::expected<void, std::string> InternetShareState::stop() {
    std::optional<InternetShare> share;
    try {
        auto guard = mutex_.lock();
        share = std::exchange(share_, std::nullopt);
    } catch (const LockPoisoned& e) {
        return std::unexpected(std::string(e.what()));
    }
    if (!share) return {};
    // The worker is told to stop before it is joined, or the join could wait without end. The flag
    // is cleared last, once the worker has ended.
    if (auto stop_message = std::exchange(share->stop, nullptr)) stop_message();
    if (share->worker && share->worker->joinable()) share->worker->join();
    if (share->running) share->running->store(false);
    return {};
}

std::expected<InternetShareStatus, std::string> start_internet_share(InternetShareState& state, std::string_view,
                                                                     std::string_view) {
    const InternetShareStatus status = state.status();
    // Asking again while a share runs is a success that returns its status, not an error.
    if (status.running) return status;
    return std::unexpected(std::string(kInternetShareUnsupported));
}

}  // namespace vantorelle

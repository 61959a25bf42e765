#pragma once
// The spectator service: the application's switch for the spectator server
// (start, stop, status), the record of a started server and its thread
// "vantorelle-broadcast", the operator's side of the chat, and the
// Internet-share slot, which never holds a share on this platform.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/ip/address_v4.hpp>

#include "broadcast/chat.hpp"
#include "broadcast/limits.hpp"
#include "broadcast/server.hpp"
#include "broadcast/shared.hpp"
#include "json/text.hpp"
#include "util/poison.hpp"

namespace vantorelle {

class Session;

inline constexpr std::string_view kAllInterfaces = "0.0.0.0";
inline constexpr std::string_view kBroadcastNotRunning = "broadcast is not running";

struct BroadcastStatus {
    bool running = false;
    std::uint16_t port = 8787;
    std::optional<std::string> local_url;
    std::optional<std::string> network_url;
    bool chat_enabled = true;
    std::uint64_t viewers = 0;

    bool operator==(const BroadcastStatus&) const = default;
};

// {"running","port","local_url","network_url","chat_enabled","viewers"}, the
// URLs null when absent.
void write_json(JsonTextWriter& w, const BroadcastStatus& status);

// The one-shot signal that starts a server's graceful shutdown. Sending it
// twice, or before the server listens for it, is harmless; destroying it
// unsent sends it.
class ShutdownSignal {
public:
    ~ShutdownSignal() { send(); }
    void send();
    // The server's side: `on_send` runs once, at once when already sent.
    void attach(std::function<void()> on_send);
    void detach();

private:
    std::mutex mutex_;
    bool sent_ = false;
    std::function<void()> on_send_;
};

// Options of the service: the set-up hook uses the defaults.
struct BroadcastOptions {
    // Where the spectator commands listen: every IPv4 interface; tests use
    // the loopback address.
    std::string bind_address = std::string(kAllInterfaces);
    BroadcastLimits limits;
    BroadcastClocks clocks;
    // Runs first on the server thread; a throw ends the server by itself
    // (tests reach the Ended state this way).
    std::function<void()> server_hook;
    // Limits and injections of the server's routes and feed.
    ServerOptions server;
};

// One started server.
struct BroadcastServer {
    std::uint16_t port = 0;
    std::string local_url;
    std::optional<std::string> network_url;
    std::shared_ptr<ShutdownSignal> shutdown;  // null once taken
    std::optional<std::thread> thread;         // none once joined
    std::shared_ptr<BroadcastShared> shared;

    // Clears `running`, sends the signal, joins the thread.
    void shut_down();
};

BroadcastStatus build_broadcast_status(const BroadcastServer& server);

// The IPv4 address of this computer on the network of its default route:
// a datagram socket "connected" to `target` port 80 (nothing is sent) and
// its local address read. None on any failure, and for an unspecified or
// loopback address.
std::optional<boost::asio::ip::address_v4> lan_address(std::string_view target = "192.0.2.1");

class BroadcastState {
public:
    explicit BroadcastState(BroadcastOptions options = {});
    ~BroadcastState();
    BroadcastState(const BroadcastState&) = delete;
    BroadcastState& operator=(const BroadcastState&) = delete;

    // Ports 1–1023 refused, 0 = any free port. Listens on `bind_address`
    // (all IPv4 interfaces for the commands). Errors: "choose a port from
    // 1024 to 65535", "broadcast state poisoned", "broadcast is already
    // running", "cannot open broadcast port {}: {}", "cannot configure
    // broadcast listener: {}", the system's text, "cannot start broadcast
    // thread: {}".
    std::expected<BroadcastStatus, std::string> start(std::shared_ptr<Session> session, std::uint16_t port,
                                                      bool chat_enabled,
                                                      std::string_view bind_address = kAllInterfaces);
    // Nothing running is no error. Returns once the server thread has ended.
    std::expected<void, std::string> stop();
    // The stopped status when no server was started (or the lock is poisoned).
    BroadcastStatus status();

    // The chat of the current server, oldest first; empty when off.
    std::vector<ChatMessage> messages();
    // "broadcast is not running" when off.
    std::expected<void, std::string> clear_chat();
    std::expected<ChatMessage, std::string> post_operator_message(const std::string& author, const std::string& text);

    // The current server's shared state, or null (for the server's routes
    // and for tests).
    std::shared_ptr<BroadcastShared> shared();

    const BroadcastOptions& options() const { return options_; }

private:
    BroadcastOptions options_;
    PoisonMutex mutex_{"broadcast state poisoned"};
    std::optional<BroadcastServer> server_;  // guarded by mutex_
};

// ---- Internet sharing ----

inline constexpr std::string_view kInternetShareUnsupported =
    "one-click Internet sharing currently supports Windows x64 builds";
inline constexpr std::string_view kInternetShareProvider = "Cloudflare Quick Tunnel";
inline constexpr std::string_view kInternetShareConnectorVersion = "2026.7.3";

struct InternetShareStatus {
    bool running = false;
    std::optional<std::string> url;
    std::string provider = std::string(kInternetShareProvider);
    bool temporary = true;
    std::string connector_version = std::string(kInternetShareConnectorVersion);

    bool operator==(const InternetShareStatus&) const = default;
};

// {"running","url","provider","temporary","connector_version"}, url null when absent.
void write_json(JsonTextWriter& w, const InternetShareStatus& status);

// A running share (never made on this platform).
struct InternetShare {
    std::string url;
    std::shared_ptr<std::atomic<bool>> running;
    std::function<void()> stop;          // sends the worker its stop message
    std::optional<std::thread> worker;
};

class InternetShareState {
public:
    InternetShareState() = default;
    ~InternetShareState();

    InternetShareStatus status();
    // Nothing running is no error; "Internet-share state poisoned".
    std::expected<void, std::string> stop();

private:
    friend std::expected<InternetShareStatus, std::string> start_internet_share(InternetShareState&,
                                                                                std::string_view,
                                                                                std::string_view);
    PoisonMutex mutex_{"Internet-share state poisoned"};
    std::optional<InternetShare> share_;  // guarded by mutex_
};

// The status of a running share; otherwise the platform's refusal. Starts
// nothing on this platform.
std::expected<InternetShareStatus, std::string> start_internet_share(InternetShareState& state,
                                                                     std::string_view local_url,
                                                                     std::string_view app_data_dir);

}  // namespace vantorelle

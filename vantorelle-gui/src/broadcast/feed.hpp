#pragma once
// The live feed: the spectator copy of the snapshot, the feed messages, the
// snapshot ticker and one task per viewer on the server's single-threaded
// runtime.
//
// What a viewer can cost is bounded: a message is printed once and shared
// by every viewer, and freed once each has sent or skipped it; a viewer with
// too much pending is greeted afresh instead of being sent every stale
// message; a send that does not complete in time ends the viewer; the
// spectator copy is reused while it is younger than one period, so the
// session is read about once per period whatever spectators do.

#include <chrono>
#include <utility>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "broadcast/chat.hpp"
#include "broadcast/fanout.hpp"
#include "json/value.hpp"
#include "session/session_state.hpp"

namespace vantorelle {

struct BroadcastShared;

inline constexpr std::string_view kViewerLimitText = "this broadcast has reached its viewer limit";

struct FeedLimits {
    std::size_t viewer_limit = 200;
    std::chrono::milliseconds period{750};       // ticker; age up to which a spectator copy is reused
    std::chrono::milliseconds viewer_wait{750};  // longest wait before a viewer looks at `running`
    std::chrono::milliseconds send_timeout{10000};
    std::size_t max_inbound_message = 4096;      // a longer message from a viewer ends it
    std::chrono::milliseconds close_timeout{2000};  // closing handshake, then the viewer is dropped
    std::size_t lag_messages = 256;              // pending beyond this: greeted afresh
    std::size_t lag_bytes = 8u << 20;
    // The kernel's send buffer of a viewer's socket: small enough that a
    // viewer who stops reading stalls a send within a few snapshots, so the
    // send time-out finds it, instead of the system's several MiB hiding it.
    std::size_t socket_send_buffer = 256 * 1024;
};

// The spectator copy of a snapshot (allow-listed top-level keys, no raw
// "pv" in the live games' evaluations). A snapshot that could not be read
// gives {}.
JsonValue public_snapshot(const TournamentSnapshot& snapshot);
JsonValue public_snapshot(const std::expected<TournamentSnapshot, std::string>& snapshot);

// The feed messages as compact text, every object's keys in byte order.
// The snapshot arrives already printed, so one text serves many messages.
std::string snapshot_feed_message(std::string_view public_snapshot_text);
std::string hello_feed_message(std::string_view public_snapshot_text, bool chat_enabled,
                               const std::vector<ChatMessage>& messages);
std::string full_feed_message();

using SnapshotReader = std::function<std::expected<TournamentSnapshot, std::string>()>;

// The newest spectator copy, printed; read again from the session only when
// older than `max_age`. Server thread only.
class PublicSnapshotCache {
public:
    PublicSnapshotCache(SnapshotReader read, std::chrono::milliseconds max_age);
    std::shared_ptr<const std::string> get();
    // Reads the session now, whatever the age.
    std::shared_ptr<const std::string> refresh();
    std::uint64_t reads() const { return reads_; }

private:
    SnapshotReader read_;
    std::chrono::milliseconds max_age_;
    std::shared_ptr<const std::string> text_;
    std::chrono::steady_clock::time_point built_{};
    std::uint64_t reads_ = 0;
};

struct Viewer;

// One per server: the viewers of its runtime, their queues, the cached
// spectator copy, and the bridge from the shared fan-out channel (messages
// the operator sends from other threads). Lives on the runtime's thread;
// must be destroyed before the runtime.
class FeedHub {
public:
    FeedHub(boost::asio::io_context& io, std::shared_ptr<BroadcastShared> shared, FeedLimits limits = {},
            SnapshotReader read = {});
    ~FeedHub();
    FeedHub(const FeedHub&) = delete;
    FeedHub& operator=(const FeedHub&) = delete;

    // Queues one printed message for every viewer that has been greeted.
    void publish(FanoutMessage message);
    void publish(std::string text) { publish(std::make_shared<const std::string>(std::move(text))); }
    std::size_t subscribers() const { return viewers_.size(); }

    // The greeting; throws `LockPoisoned` when the chat's lock is.
    std::string hello();
    std::shared_ptr<const std::string> snapshot_text() { return cache_.get(); }
    std::uint64_t snapshot_reads() const { return cache_.reads(); }

    // Ends every viewer and the ticker now (the server is stopping).
    void stop();
    bool stopped() const { return stopped_; }

    BroadcastShared& shared() { return *shared_; }
    const FeedLimits& limits() const { return limits_; }
    boost::asio::io_context& io() { return io_; }

private:
    friend struct Viewer;
    friend boost::asio::awaitable<void> run_snapshot_ticker(FeedHub& hub);
    friend boost::asio::awaitable<void> run_viewer_socket(
        boost::beast::websocket::stream<boost::asio::ip::tcp::socket> stream, FeedHub& hub);
    void attach(Viewer* viewer);
    void detach(Viewer* viewer);
    void drain_fanout();

    boost::asio::io_context& io_;
    std::shared_ptr<BroadcastShared> shared_;
    FeedLimits limits_;
    PublicSnapshotCache cache_;
    std::vector<Viewer*> viewers_;
    std::unique_ptr<FanoutChannel::Receiver> receiver_;  // while a viewer is attached
    struct Link;
    std::shared_ptr<Link> link_;  // lets the channel's hook reach us until we go
    boost::asio::steady_timer* ticker_timer_ = nullptr;
    bool stopped_ = false;
};

using ViewerStream = boost::beast::websocket::stream<boost::asio::ip::tcp::socket>;

// Every period while `running`: one spectator copy for all greeted viewers,
// built only when there is one. First tick at once.
boost::asio::awaitable<void> run_snapshot_ticker(FeedHub& hub);

// One viewer, from its upgraded connection to its end: admission (the full
// message beyond the limit), greeting, then every published message until
// `running` clears, a send fails or times out, or the viewer closes or sends
// an oversize message. What the viewer sends is read and discarded. The
// place in `viewers` is released however it ends.
boost::asio::awaitable<void> run_viewer_socket(ViewerStream stream, FeedHub& hub);

}  // namespace vantorelle

/*
 * Turns the front end's spectator requests into calls on the broadcast server and the Internet
 * share. Nothing is kept here: each function gets the state it works on by reference, passes the
 * first failure on as its error text, and prints a success as JSON. Starting an Internet broadcast
 * is the one path with several steps, because the share needs the local address of a running
 * server.
 */
#include "broadcast/commands.hpp"

#include <fmt/format.h>

#include "broadcast/service.hpp"
#include "json/text.hpp"
#include "session/app_host.hpp"

namespace vantorelle {
namespace {

// The JSON text for commands that succeed without data, so the front end can parse every success
// the same way.
const std::string kNull = "null";

}  // namespace

BroadcastAnswer start_broadcast(BroadcastState& broadcast, std::shared_ptr<Session> session, std::uint16_t port,
                                bool chat_enabled) {
    auto status = broadcast.start(std::move(session), port, chat_enabled, broadcast.options().bind_address);
    if (!status) return std::unexpected(status.error());
    return json_text(*status);
}

BroadcastAnswer stop_broadcast(BroadcastState& broadcast, InternetShareState& share) {
    // The share was started on the server's local URL, so it goes down before the address it
    // points to.
    if (auto stopped = share.stop(); !stopped) return std::unexpected(stopped.error());
    if (auto stopped = broadcast.stop(); !stopped) return std::unexpected(stopped.error());
    return kNull;
}

BroadcastAnswer broadcast_status(BroadcastState& broadcast) { return json_text(broadcast.status()); }

BroadcastAnswer broadcast_messages(BroadcastState& broadcast) {
    std::string out;
    JsonTextWriter w(out);
    w.value(broadcast.messages());
    return out;
}

BroadcastAnswer send_broadcast_message(BroadcastState& broadcast, const std::string& author, const std::string& text) {
    auto posted = broadcast.post_operator_message(author, text);
    if (!posted) return std::unexpected(posted.error());
    return chat_message_json(*posted);
}

BroadcastAnswer clear_broadcast_chat(BroadcastState& broadcast) {
    if (auto cleared = broadcast.clear_chat(); !cleared) return std::unexpected(cleared.error());
    return kNull;
}

BroadcastAnswer start_internet_broadcast(AppHost& host, std::shared_ptr<Session> session, BroadcastState& broadcast,
                                         InternetShareState& share, std::uint16_t port, bool chat_enabled) {
    // No share can start on this platform, so nothing else is touched: the
    // spectator server, the port and the chat flag stay as they are.
    const InternetShareStatus current = share.status();
    if (!current.running) return std::unexpected(std::string(kInternetShareUnsupported));

    // A server that already runs is used as it is: `session`, `port` and `chat_enabled` then have
    // no effect.
    BroadcastStatus status = broadcast.status();
    if (!status.running) {
        auto started = broadcast.start(std::move(session), port, chat_enabled, broadcast.options().bind_address);
        if (!started) return std::unexpected(started.error());
        // Replaces the stopped server's status, so the address read below is the new server's.
        status = *started;
    }
    // Must come before `*status.local_url` below, since reading an empty optional is undefined.
    if (!status.local_url) return std::unexpected(std::string("local broadcast did not publish an address"));
    auto app_data = host.app_data_dir();
    if (!app_data) return std::unexpected(fmt::format("cannot locate the app data directory: {}", app_data.error()));
    try {
        auto shared = start_internet_share(share, *status.local_url, app_data->string());
        if (!shared) return std::unexpected(shared.error());
        return json_text(*shared);
    } catch (const std::exception& e) {
        // Exceptions derived from std::exception become ordinary error text here instead of
        // reaching the caller.
        return std::unexpected(fmt::format("Internet-share task failed: {}", e.what()));
    }
}

BroadcastAnswer stop_internet_broadcast(InternetShareState& share) {
    if (auto stopped = share.stop(); !stopped) return std::unexpected(stopped.error());
    return kNull;
}

BroadcastAnswer internet_broadcast_status(InternetShareState& share) { return json_text(share.status()); }

}  // namespace vantorelle

#pragma once
// The bodies of the nine spectator commands. Each answers its result as
// compact JSON text, or the error text the front end shows.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

namespace vantorelle {

class AppHost;
class BroadcastState;
class InternetShareState;
class Session;

using BroadcastAnswer = std::expected<std::string, std::string>;

// `BroadcastStatus` of the new server, listening where the state's options
// say (every IPv4 interface by default).
BroadcastAnswer start_broadcast(BroadcastState& broadcast, std::shared_ptr<Session> session, std::uint16_t port,
                                bool chat_enabled);
// The Internet share first (its failure leaves the server running), then
// the server; null, also when nothing was running.
BroadcastAnswer stop_broadcast(BroadcastState& broadcast, InternetShareState& share);
BroadcastAnswer broadcast_status(BroadcastState& broadcast);
// The list of `ChatMessage`, oldest first.
BroadcastAnswer broadcast_messages(BroadcastState& broadcast);
BroadcastAnswer send_broadcast_message(BroadcastState& broadcast, const std::string& author, const std::string& text);
BroadcastAnswer clear_broadcast_chat(BroadcastState& broadcast);
// A running share's status; otherwise the platform's refusal, given before
// anything is started: no spectator server is left listening on every
// interface behind a command that fails.
BroadcastAnswer start_internet_broadcast(AppHost& host, std::shared_ptr<Session> session, BroadcastState& broadcast,
                                         InternetShareState& share, std::uint16_t port, bool chat_enabled);
BroadcastAnswer stop_internet_broadcast(InternetShareState& share);
BroadcastAnswer internet_broadcast_status(InternetShareState& share);

}  // namespace vantorelle

#pragma once
// The nine rows of the spectator site in the command table.

namespace vantorelle {

class CommandDispatcher;

// `start_broadcast`, `stop_broadcast`, `broadcast_status`,
// `broadcast_messages`, `send_broadcast_message`, `clear_broadcast_chat`,
// `stop_internet_broadcast` and `internet_broadcast_status` on the loop;
// `start_internet_broadcast` as a task whose work runs on the blocking pool.
// They take the registered `BroadcastState` and `InternetShareState`.
void add_broadcast_commands(CommandDispatcher& dispatcher);

}  // namespace vantorelle

#pragma once
// The application's shared state and its two hooks: the set-up that
// registers every state the commands take (and may start the run named on
// the command line), and the close request that asks the page first.
// Nothing here needs GTK; the window calls these.

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "commands/dispatch.hpp"
#include "session/app_host.hpp"
#include "shell/launch.hpp"

namespace vantorelle {

class DesktopNotifier;

inline constexpr std::string_view kCloseRequestedEvent = "vantorelle://close-requested";

struct SetupServices {
    std::shared_ptr<AppHost> host;
    std::shared_ptr<DesktopNotifier> notifier;
    // Ends the process with the code (confirm_exit).
    std::function<void(int)> exit_application;
    // Receives "autostart failed: {}" (no line end); empty: standard error.
    std::function<void(std::string_view)> diagnostic;
    // Where the spectator commands listen; empty: every interface. A window
    // driven by tests keeps it on loopback.
    std::string broadcast_bind_address;
};

// Registers, in this order, the Session, the spectator and Internet-share
// states, the launch options, the preferences store and the exit guard
// (the window handle and the notifier before them); then starts the
// autostart configuration, if any, with `fresh` false and without recording
// it in the run history. The only failure is the store's, with its text:
// nothing after it is registered or started.
std::expected<void, std::string> setup_app(AppStateRegistry& registry, const SetupServices& services, Launch launch);

// A close request of the window. False: let it close (exit confirmed).
// True: prevented; "vantorelle://close-requested" {"running"} was emitted.
bool handle_close_request(const AppStateRegistry& registry);

// Kills every live engine group, flushes standard output and error, and
// ends the process at once: no destructor runs under the run's threads.
[[noreturn]] void end_process_now(int code);

}  // namespace vantorelle

/*
 * Fills the registry of shared state that the commands look up, and settles how the program ends.
 * setup_app registers the states first and starts an autostart run last; handle_close_request
 * later reads the exit guard, the session and the host from that same registry. end_process_now is
 * the way out and needs no registry.
 */
#include "shell/app.hpp"

#include <unistd.h>

#include <cstdio>
#include <iostream>

#include <fmt/format.h>

#include "broadcast/service.hpp"
#include "commands/notify.hpp"
#include "engine/groups.hpp"
#include "preferences/store.hpp"
#include "session/session.hpp"
#include "session/start.hpp"

namespace vantorelle {

std::expected<void, std::string> setup_app(AppStateRegistry& registry, const SetupServices& services, Launch launch) {
    registry.put<AppHost>(services.host);
    if (services.notifier) registry.put<DesktopNotifier>(services.notifier);

    auto session = std::make_shared<Session>();
    registry.put<Session>(session);
    BroadcastOptions broadcast;
    if (!services.broadcast_bind_address.empty()) broadcast.bind_address = services.broadcast_bind_address;
    registry.put<BroadcastState>(std::make_shared<BroadcastState>(std::move(broadcast)));
    registry.put<InternetShareState>(std::make_shared<InternetShareState>());
    // Moves only the options out; launch.autostart stays in place for the last step.
    registry.put<LaunchOptions>(std::make_shared<LaunchOptions>(std::move(launch.options)));

    // From here on a failure returns early: the states above stay registered, but there is no
    // store, no exit guard and no run.
    auto app_data = services.host->app_data_dir();
    if (!app_data) return std::unexpected(fmt::format("cannot locate app data: {}", app_data.error()));
    auto root = tournament_root(*services.host);
    if (!root) return std::unexpected(root.error());
    auto store = LifecycleStore::load(*app_data, root->dir);
    if (!store) return std::unexpected(store.error());
    registry.put<LifecycleStore>(*store);

    auto guard = std::make_shared<ExitGuard>();
    guard->exit_application = services.exit_application;
    registry.put<ExitGuard>(guard);

    if (launch.autostart) {
        auto config = std::move(*launch.autostart);
        launch.autostart.reset();
        // The run folder is not recorded: the history lists it once refreshed.
        auto started = session->start_tournament(services.host, std::move(config), false);
        // A failed start is only reported. Set-up still succeeds, so the window can open without a
        // run.
        if (!started) {
            const auto line = fmt::format("autostart failed: {}", started.error());
            if (services.diagnostic) {
                services.diagnostic(line);
            } else {
                std::cerr << line << '\n' << std::flush;
            }
        }
    }
    return {};
}

bool handle_close_request(const AppStateRegistry& registry) {
    auto guard = registry.find<ExitGuard>();
    if (guard && guard->confirmed.load()) return false;
    // Without a session or a snapshot the page is told that nothing is running.
    bool running = false;
    if (auto session = registry.find<Session>()) {
        if (auto snapshot = session->snapshot()) running = snapshot->running;
    }
    if (auto host = registry.find<AppHost>()) {
        (void)host->emit(kCloseRequestedEvent, running ? R"({"running":true})" : R"({"running":false})");
    }
    return true;
}

void end_process_now(int code) {
    kill_live_engine_groups();
    // _exit skips the flushing that exit would do, so buffered output has to go out first.
    std::fflush(nullptr);
    std::cout.flush();
    std::cerr.flush();
    ::_exit(code);
}

}  // namespace vantorelle

// The application's entry: the command line, the window, the set-up of the
// shared state and the GTK main loop.

#include "shell/entry.hpp"

#include <gtk/gtk.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "commands/broadcast_rows.hpp"
#include "commands/dispatch.hpp"
#include "commands/notify.hpp"
#include "shell/app.hpp"
#include "shell/display_loss.hpp"
#include "shell/launch.hpp"
#include "shell/window.hpp"

namespace vantorelle {

namespace {

// Process status when no display can be opened; run_application returns it instead of ending the
// process itself.
constexpr int kStartFailure = 101;
constexpr int kSetupFailure = 1;

// Lives on run_application's stack, and run_setup gets a bare pointer to it. That holds because
// gtk_main runs inside the same frame and end_process_now never returns.
struct App {
    std::shared_ptr<AppStateRegistry> registry = std::make_shared<AppStateRegistry>();
    std::shared_ptr<CommandRuntime> runtime;
    std::shared_ptr<CommandDispatcher> dispatcher;
    std::unique_ptr<MainWindow> window;
    std::shared_ptr<WindowHost> host;
    Launch launch;
    bool automation = false;
    int status = 0;
    EntryHooks hooks;
};

// Runs once the main loop is up: no command or window event is served
// before it has registered every state.
gboolean run_setup(gpointer data) {
    auto* app = static_cast<App*>(data);
    SetupServices services;
    services.host = app->host;
    services.notifier = std::make_shared<LibnotifyNotifier>();
    services.exit_application = [](int code) { end_process_now(code); };
    if (app->automation) services.broadcast_bind_address = "127.0.0.1";
    auto done = setup_app(*app->registry, services, std::move(app->launch));
    // Quitting the loop hands control back to run_application, which ends the process with the
    // status stored here.
    if (!done) {
        std::cerr << done.error() << '\n' << std::flush;
        app->status = kSetupFailure;
        gtk_main_quit();
        return G_SOURCE_REMOVE;
    }
    // Connected before the window is shown, so that a close request finds the handler in place.
    // The lambda shares ownership of the registry.
    app->window->on_close_request([registry = app->registry] { return handle_close_request(*registry); });
    app->window->show();
    if (app->hooks.window_shown) app->hooks.window_shown(*app->window);
    return G_SOURCE_REMOVE;
}

}  // namespace

int run_application(const std::vector<std::string>& args, const EntryHooks& hooks) {
    App app;
    app.hooks = hooks;
    // The file is read before GTK starts. A load error is kept in the launch options for later and
    // does not stop start-up.
    app.launch = load_launch(read_launch_request(args));
    const ShellFlags flags = read_shell_flags(args);
    app.automation = flags.automation;

    // Unlike gtk_init, this reports a missing display instead of ending the program.
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = std::getenv("DISPLAY");
        std::cerr << "failed to start the Vantorelle GUI: cannot open display: " << (display ? display : "") << '\n'
                  << std::flush;
        return kStartFailure;
    }
    // Needs the default display, which exists only once GTK is initialised.
    end_on_display_loss();

    app.runtime = std::make_shared<CommandRuntime>();
    app.dispatcher = std::make_shared<CommandDispatcher>(app.registry, app.runtime);
    add_shell_commands(*app.dispatcher);
    add_broadcast_commands(*app.dispatcher);
    app.window = std::make_unique<MainWindow>(flags, app.dispatcher);
    // The host works through the window's transport, so the window has to be built first.
    app.host = std::make_shared<WindowHost>(app.window->transport());

    // High priority puts set-up ahead of window events, which GTK handles at a lower one.
    g_idle_add_full(G_PRIORITY_HIGH, run_setup, &app, nullptr);
    gtk_main();
    // The window closed after the exit was confirmed, or set-up failed.
    end_process_now(app.status);
}

}  // namespace vantorelle

// The application with a test script: `shell_probe SCRIPT.js [application
// arguments]`. Once the start page has loaded, the script runs in the page
// beside the page's own bridge, in place of the page's own scripts. It reports through the message handler
// "probe": each message becomes one line on standard output, except
// "close", which sends the window WM_DELETE_WINDOW through the X server, as
// a window manager does when the operator closes it.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "shell/entry.hpp"
#include "shell/window.hpp"

// x11_close.cpp (apart: the X headers' macros clash with ours).
void send_wm_delete_window(GtkWindow* window);

namespace {

std::string g_script;

void on_probe(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer window) {
    gchar* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
    const std::string line = text != nullptr ? text : "";
    g_free(text);
    if (line == "close") {
        send_wm_delete_window(static_cast<GtkWindow*>(window));
        return;
    }
    std::cout << line << '\n' << std::flush;
}

void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    webkit_web_view_evaluate_javascript(view, g_script.data(), static_cast<gssize>(g_script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: shell_probe SCRIPT.js [arguments]\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    g_script.assign(std::istreambuf_iterator<char>(in), {});
    vantorelle::EntryHooks hooks;
    hooks.window_shown = [](vantorelle::MainWindow& window) {
        // The front end's own scripts stay off: the test script alone drives
        // the page's bridge (user scripts and evaluated scripts still run).
        webkit_settings_set_enable_javascript_markup(webkit_web_view_get_settings(window.view()), FALSE);
        WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(window.view());
        g_signal_connect(manager, "script-message-received::probe", G_CALLBACK(on_probe), window.window());
        webkit_user_content_manager_register_script_message_handler(manager, "probe");
        g_signal_connect(window.view(), "load-changed", G_CALLBACK(on_load), nullptr);
    };
    return vantorelle::run_application(std::vector<std::string>(argv + 2, argv + argc), hooks);
}

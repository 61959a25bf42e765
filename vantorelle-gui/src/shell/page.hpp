#pragma once
// The web view's surroundings: its context (storage, the page's scheme,
// automation), and what the main view refuses and answers: navigation off
// the application's origin, new windows, permissions, the file pickers.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <optional>
#include <string>

namespace vantorelle {

struct PageOptions {
    bool automation = false;                    // "--automation"
    std::optional<std::string> dialog_answers;  // "--dialog-answers=FILE", read only with automation
    std::filesystem::path data_dir;             // the application's data folder; local storage lives below it
};

// A new context: persistent website data under `data_dir` (caches under
// the user's cache folder), the application's scheme, and with
// `automation` the automation session, whose new views are the main view.
WebKitWebContext* create_web_context(const PageOptions& options);

// Main thread, before the start page loads: the policies of the main view,
// its pickers' message handler, the window icon. `view` uses a context made
// by create_web_context.
void configure_main_view(WebKitWebView* view, GtkWindow* window);

// The window's built-in icon.
void apply_window_icon(GtkWindow* window);

}  // namespace vantorelle

#pragma once
// The whole application run: command line, window, set-up and main loop.

#include <functional>
#include <string>
#include <vector>

namespace vantorelle {

class MainWindow;

struct EntryHooks {
    // Called once the window is shown, after set-up (tests drive the page).
    std::function<void(MainWindow&)> window_shown;
};

// `args` without the program name. Returns only when the window system
// cannot be reached (status 101); every other end ends the process.
int run_application(const std::vector<std::string>& args, const EntryHooks& hooks = {});

}  // namespace vantorelle

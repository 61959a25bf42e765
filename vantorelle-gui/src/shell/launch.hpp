#pragma once
// The command line of the desktop application: what it asks of the run
// (`LaunchOptions` and the autostart configuration) and what it asks of the
// window itself (`ShellFlags`).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/records.hpp"
#include "config/tournament_config.hpp"

namespace vantorelle {

// What the command line asked: "-r"/"--run" exact, every other argument
// starting with a hyphen ignored, the last other argument (even empty) the
// tournament file.
struct LaunchRequest {
    bool run = false;
    std::optional<std::string> path;  // raw bytes, as given
};

// Options of the window itself. They begin with a hyphen, so the rules
// above ignore them as well.
struct ShellFlags {
    bool automation = false;                    // "--automation"
    std::optional<std::string> dialog_answers;  // "--dialog-answers=FILE"
};

LaunchRequest read_launch_request(const std::vector<std::string>& args);
ShellFlags read_shell_flags(const std::vector<std::string>& args);

// The launch result and, when autostart was asked and the file loaded, the
// configuration to start.
struct Launch {
    LaunchOptions options;
    std::optional<TournamentConfig> autostart;
};

// Reads and parses the named file, never validating it. A failure gives
// "could not load {}: {}" with the path as given (invalid UTF-8 shown as
// U+FFFD; the file itself is opened by its bytes).
Launch load_launch(const LaunchRequest& request);

}  // namespace vantorelle

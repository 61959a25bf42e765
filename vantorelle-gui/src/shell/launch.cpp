/*
 * Turns the command line into a launch request and window flags, then loads the named tournament
 * file. The two readers scan the same arguments independently, and load_launch needs only the
 * request. Its errors are stored in the returned options, not thrown or returned separately.
 */
#include "shell/launch.hpp"

#include <fmt/format.h>

#include "base/error.hpp"
#include "preferences/files.hpp"
#include "util/text.hpp"

namespace vantorelle {

LaunchRequest read_launch_request(const std::vector<std::string>& args) {
    LaunchRequest request;
    // The last file wins: "-r a.toml b.toml" sets run and leaves "b.toml" as the path.
    for (const auto& arg : args) {
        if (arg == "-r" || arg == "--run") {
            request.run = true;
        } else if (!arg.empty() && arg.front() == '-') {
            continue;
        } else {
            request.path = arg;
        }
    }
    return request;
}

ShellFlags read_shell_flags(const std::vector<std::string>& args) {
    constexpr std::string_view kAnswers = "--dialog-answers=";
    ShellFlags flags;
    for (const auto& arg : args) {
        if (arg == "--automation") {
            flags.automation = true;
        } else if (arg.starts_with(kAnswers)) {
            // "--dialog-answers=" with nothing after it still sets the option, to an empty string.
            flags.dialog_answers = arg.substr(kAnswers.size());
        }
    }
    return flags;
}

Launch load_launch(const LaunchRequest& request) {
    Launch launch;
    // Without a file "--run" has no effect, since there is nothing to start.
    if (!request.path) return launch;
    const std::string& path = *request.path;
    auto failed = [&](const std::string& why) {
        launch.options.error = fmt::format("could not load {}: {}", lossy_utf8(path), why);
        return launch;
    };
    auto bytes = read_file_bytes(path);
    if (!bytes) return failed(CoreError::io(bytes.error()).message());
    if (!is_valid_utf8(*bytes)) {
        return failed(CoreError::io_message("stream did not contain valid UTF-8", EINVAL).message());
    }
    auto config = TournamentConfig::from_toml(*bytes);
    if (!config) return failed(config.error().message());
    // The JSON copy must be made before the configuration is moved into autostart below.
    auto value = config->to_json_value();
    if (!value) return failed(value.error());
    launch.options.config = std::move(*value);
    launch.options.autostarted = request.run;
    if (request.run) launch.autostart = std::move(*config);
    return launch;
}

}  // namespace vantorelle

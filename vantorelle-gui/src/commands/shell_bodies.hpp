#pragma once
// The bodies of the shell's own commands: the demo set-up, the state of an
// output folder's log, and validating, starting, opening and resuming a
// run. The
// command layer decodes the arguments and fetches the registered state
// before calling them; each answers a value or the operator-facing text.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "commands/records.hpp"
#include "config/tournament_config.hpp"
#include "json/value.hpp"
#include "preferences/store.hpp"
#include "runner/preflight.hpp"
#include "session/app_host.hpp"
#include "session/session.hpp"

namespace vantorelle {

// The folder of the running executable, or none when it cannot be told.
std::optional<std::filesystem::path> running_executable_dir();

// The demo configuration and whether its engine is there. Only a regular
// file "tamvorel" in `executable_dir` counts (links followed): anything
// under the working folder could be whatever a stranger left there. Never
// fails; without the engine `cmd` is the bare "tamvorel".
DemoAvailability build_demo_config(const std::optional<std::filesystem::path>& executable_dir);
// The same beside the running executable.
DemoAvailability build_demo_config();

// `cfg` read as a tournament configuration, or "invalid configuration: {}".
std::expected<TournamentConfig, std::string> read_command_config(const JsonValue& cfg);

// "empty", "unfinished" or "finished" for the log in `output.dir`, or in
// "vantorelle-out" under the working folder when that is unset. An
// unreadable log answers the core's text; nothing is created or locked.
std::expected<std::string, std::string> output_status_of(const JsonValue& cfg);

// The preflight report of `cfg`; blocking findings are part of the answer.
std::expected<PreflightReport, std::string> validate_config_body(const JsonValue& cfg);

// Opens the recorded run in `dir` and records it in the run history (whose
// failure is ignored): {"completed","config","state"}, keys sorted. The
// session's refusal is answered unchanged and the history left alone.
std::expected<JsonValue, std::string> open_tournament_body(Session& session, LifecycleStore& lifecycle,
                                                           std::string_view dir);

// Starts `cfg` and records the run folder in the history (whose failure is
// ignored); answers the run folder. An absent `fresh` is false.
std::expected<std::string, std::string> start_tournament_body(const std::shared_ptr<AppHost>& host,
                                                              Session& session, LifecycleStore& lifecycle,
                                                              const JsonValue& cfg, bool fresh);

// Resumes the run in `dir` and records the folder, as sent, in the history
// (whose failure is ignored): {"completed","config"}, keys sorted. A refused
// resume is answered unchanged and leaves the history alone.
std::expected<JsonValue, std::string> resume_tournament_body(const std::shared_ptr<AppHost>& host, Session& session,
                                                             LifecycleStore& lifecycle, std::string_view dir);

}  // namespace vantorelle

#pragma once
// The JSON answers of the shell's own commands and the small records other
// answers embed. An answer is compact JSON text; the only way writing one
// fails is a path that is not valid UTF-8, which fails the whole answer
// ("path contains invalid UTF-8 characters") so nothing partial reaches the
// page.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "engine/compliance_report.hpp"
#include "engine/probe.hpp"
#include "events/log_writer.hpp"
#include "json/text.hpp"
#include "json/value.hpp"
#include "runner/preflight.hpp"
#include "session/app_version.hpp"

namespace vantorelle {

// A command's answer: its compact JSON text, or the error text.
using JsonAnswer = std::expected<std::string, std::string>;

// What the command line asked for at start-up; `launch_options` answers a copy.
struct LaunchOptions {
    std::optional<JsonValue> config;   // the loaded tournament file, keys sorted; none: no file or it failed
    bool autostarted = false;          // "-r"/"--run" and the file loaded
    std::optional<std::string> error;  // "could not load {}: {}"

    bool operator==(const LaunchOptions&) const = default;
};

inline constexpr std::string_view kDemoUnavailable =
    "The demo engine is not included in this build. Build the workspace tamvorel binary or choose your own "
    "engines.";

// The answer of `demo_setup`: the demo configuration is there either way.
struct DemoAvailability {
    bool available = false;
    JsonValue config;                   // a generic object, keys sorted
    std::optional<std::string> reason;  // null when available

    bool operator==(const DemoAvailability&) const = default;
};

inline constexpr std::string_view kAppPlatform = "linux-x86_64";

// The answer of `app_info`.
struct AppInfo {
    std::string version = std::string(kApplicationVersion);
    std::string platform = std::string(kAppPlatform);
    bool internet_sharing = false;

    bool operator==(const AppInfo&) const = default;
};

// {"config","autostarted","error"}; "config" and "error" null when absent.
void write_json(JsonTextWriter& w, const LaunchOptions& options);
// {"available","config","reason"}; "reason" null when available.
void write_json(JsonTextWriter& w, const DemoAvailability& demo);
// {"version","platform","internet_sharing"}.
void write_json(JsonTextWriter& w, const AppInfo& info);

std::string launch_options_json(const LaunchOptions& options);
std::string demo_availability_json(const DemoAvailability& demo);
std::string app_info_json(const AppInfo& info);

// {"path","failed_seq","last_durable_seq","error"}, "last_durable_seq" null
// when nothing was durable; fails on a path that is not UTF-8.
JsonAnswer persistence_failure_json(const PersistenceFailure& failure);
// The same record as one value inside a larger answer (after a key, as an
// array element); writes nothing and answers the path error when the path
// is not UTF-8.
std::expected<void, std::string> write_persistence_failure(JsonTextWriter& w, const PersistenceFailure& failure);

// The engine probe's answer {"name","protocol","options"}, each option
// {"name","type","default","min","max","vars"} with "default", "min" and
// "max" left out when absent and "vars" when empty. Never fails.
std::string engine_info_json(const EngineInfo& info);
std::string engine_option_json(const EngineOption& option);

// The answer of `validate_config`: the report as the preflight wrote it,
// or the path error when a checked or planned path is not UTF-8.
JsonAnswer preflight_report_json(const PreflightReport& report);
// The answer of `compliance_engine`. Never fails.
std::string compliance_report_json(const ComplianceReport& report);

}  // namespace vantorelle

#pragma once
// The registered state's names, as the shell's error names them; the
// command tables take their state by these.
#include <string_view>

namespace vantorelle::state_names {

constexpr std::string_view kAppHandle = "application handle";
constexpr std::string_view kSession = "Session";
constexpr std::string_view kLifecycle = "LifecycleStore";
constexpr std::string_view kLaunch = "LaunchOptions";
constexpr std::string_view kExitGuard = "ExitGuard";
constexpr std::string_view kNotifier = "DesktopNotifier";
constexpr std::string_view kBroadcast = "BroadcastState";
constexpr std::string_view kShare = "InternetShareState";

}  // namespace vantorelle::state_names

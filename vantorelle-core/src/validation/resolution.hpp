#pragma once
// Turning one `engine` entry into the `ResolvedEngine` a run works from, and
// the two look-ups it shares with the engine probe and the compliance test.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "config/enums.hpp"
#include "config/resolved_engine.hpp"
#include "config/tournament_config.hpp"

namespace vantorelle {

// The executable path of a command and its directory.
struct ResolvedCommand {
    std::string path;
    std::filesystem::path dir;

    bool operator==(const ResolvedCommand&) const = default;
};

// A command with a directory part becomes an absolute path (the current
// directory joined with it, not normalised) together with its directory,
// when that directory exists. A bare program name, a missing directory, an
// unreadable current directory or a path that is not UTF-8 give nothing.
// Never fails; only the directory is checked, not the executable.
std::optional<ResolvedCommand> resolve_engine_command(std::string_view cmd);

// The value of the option named `name` (ASCII letters matched without case;
// the first match in key order) when it reads as a positive unsigned 64-bit
// decimal ("+4", " 4 "); otherwise nothing. Never 0.
std::optional<std::uint64_t> read_engine_option_number(const std::map<std::string, OptionValue>& options,
                                                       std::string_view name);

// The base display name of an entry without `name`: the file stem of `cmd`,
// or the whole text when it has no plain last component.
std::string engine_base_name(std::string_view cmd);

// `entry` with the `each` defaults merged in: unset keys taken, empty `args`
// and `init` replaced, `env` and `option` keys added; `name` never taken.
EngineConfig apply_each(const EngineConfig& entry, const EngineConfig& each);

// What one entry is resolved against.
struct EngineResolutionContext {
    const EngineConfig* each = nullptr;   // the root `each`, or null
    bool maxmoves_set = false;            // whether the root `maxmoves` is set
    ProcessPriority default_priority = ProcessPriority::Normal;  // `resources.priority`
    std::span<const std::string> earlier_names;  // display names resolved before
};

// Resolves one entry; the first problem is a Config error.
Result<ResolvedEngine> resolve_engine_entry(const EngineConfig& entry, const EngineResolutionContext& context);

}  // namespace vantorelle

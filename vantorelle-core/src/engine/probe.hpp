#pragma once
// The engine probe: starts an engine once, outside any tournament, to learn
// which protocol it speaks, what it calls itself and which options it
// declares, then stops it.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "config/enums.hpp"
#include "config/resolved_engine.hpp"
#include "engine/driver.hpp"

namespace vantorelle {

struct EngineInfo {
    std::string name;      // the engine's own name, else the command's file stem
    std::string protocol;  // "uci" or "cecp", the one that worked
    std::vector<EngineOption> options;  // in declaration order

    bool operator==(const EngineInfo&) const = default;
};

// {"name","protocol","options"}.
void write_json(JsonTextWriter& w, const EngineInfo& info);

// Starts the engine (in `folder` when given, else in the command's own folder
// when it has one), tries UCI unless `protocol` is cecp and CECP when it is
// cecp, or auto and UCI failed; the error is that of the last protocol tried.
// Blocks for up to two starts of 10 s each; no engine outlives the call.
Result<EngineInfo> probe_engine_binary(const std::string& command, const std::optional<std::string>& folder,
                                       Proto protocol, const std::vector<std::string>& arguments);

// The same for an engine of a tournament: started as it is configured, its
// `proto` choosing the protocols tried, and named by its display name in the
// result and in every error.
Result<EngineInfo> probe_resolved_engine(const ResolvedEngine& engine);

namespace detail {
// The same with another start timeout for each protocol attempt.
Result<EngineInfo> probe_engine_binary_with(const std::string& command, const std::optional<std::string>& folder,
                                            Proto protocol, const std::vector<std::string>& arguments,
                                            std::chrono::milliseconds start_timeout);
}  // namespace detail

}  // namespace vantorelle

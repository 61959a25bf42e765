#pragma once
// One `engine` entry after validation: `each` merged, a unique display name,
// the time control parsed and every setting given its value. The runner, the
// engine drivers and the scheduler work only from these.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "clock/time_control.hpp"
#include "config/enums.hpp"
#include "config/tournament_config.hpp"

namespace vantorelle {

struct ResolvedEngine {
    std::string name;  // unique within the tournament
    std::string cmd;   // the resolved executable path, or `cmd` as written
    std::optional<std::filesystem::path> dir;  // working directory
    std::vector<std::string> args;
    std::map<std::string, std::string> env;     // ascending key order
    std::map<std::string, OptionValue> option;  // ascending name order
    std::vector<std::string> init;  // lines sent before the protocol's first command
    Proto proto = Proto::Uci;
    TimeControl tc;
    std::optional<std::uint32_t> depth;
    std::optional<std::uint64_t> nodes;
    bool ponder = false;
    RestartMode restart = RestartMode::Auto;
    std::uint64_t timemargin = 0;  // ms
    std::uint64_t overhead = 0;    // ms
    std::optional<std::filesystem::path> book;
    std::uint32_t book_depth = 10;
    bool whitepov = false;
    bool trust = false;
    std::uint64_t start_timeout = 10000;  // ms
    std::uint64_t stall_timeout = 10000;  // ms
    std::uint32_t threads = 1;            // reservation of one process, at least 1
    std::optional<std::uint64_t> memory_mb;  // reservation in MiB; not set: unknown
    ProcessPriority priority = ProcessPriority::Normal;

    bool operator==(const ResolvedEngine&) const = default;
};

}  // namespace vantorelle

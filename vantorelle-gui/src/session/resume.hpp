#pragma once
// Continuing an interrupted tournament in its run folder: the view rebuilt
// from the log as the live run showed it, then the run (or the arbiter's
// desk) going on in place, numbering its records on from the last logged
// one. `Session::resume_tournament` is declared in session.hpp.

#include <cstdint>
#include <string_view>

#include "config/tournament_config.hpp"

namespace vantorelle {

// The `resume_tournament` answer: the configuration as the folder holds it,
// and the games (engine run) or results (human run) restored from the log.
struct ResumedRun {
    TournamentConfig config;
    std::uint64_t completed = 0;
};

inline constexpr std::string_view kHumanBridgeName = "gui-human-bridge";

}  // namespace vantorelle

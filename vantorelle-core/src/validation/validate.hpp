#pragma once
// Validation relates the keys of a tournament file that reading checked one
// by one. Each check stops at the first problem and reports it as one Config
// `CoreError` sentence.

#include <vector>

#include "base/error.hpp"
#include "config/resolved_engine.hpp"
#include "config/tournament_config.hpp"

namespace vantorelle {

// An engine tournament: checks the configuration in its fixed order and
// gives one `ResolvedEngine` per `engine` entry, in entry order. Reads the
// configuration only (plus the file-system look-ups of command resolution).
Result<std::vector<ResolvedEngine>> validate(const TournamentConfig& config);

// A human tournament: checks the configuration and gives its players in
// initial-ranking order (rating, title, lower-cased name, id), the order
// that numbers them.
Result<std::vector<HumanPlayerConfig>> validate_human(const TournamentConfig& config);

// The tie-break policy (the configured one, else the format's profile)
// against the format.
Result<void> validate_tie_breaks(const TournamentConfig& config);

// The settings FIDE Dutch pairing cannot honour: games per pairing,
// reversed colours, the bye value.
Result<void> validate_fide_dutch(const TournamentConfig& config);

// An equal, independent copy in the same order; nothing is normalised.
std::vector<HumanPlayerConfig> clone_player_list(const std::vector<HumanPlayerConfig>& players);

}  // namespace vantorelle

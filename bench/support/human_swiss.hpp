#pragma once
// The human Swiss the desk benches pair: one game a pairing, the built-in
// pairing solver.
#include <cstdint>
#include <utility>
#include <vector>

#include "config/tournament_config.hpp"

namespace vantorelle::bench {

inline TournamentConfig human_swiss(std::vector<HumanPlayerConfig> players, std::uint32_t rounds) {
    TournamentConfig c;
    c.mode = TournamentMode::Human;
    c.format = FormatKind::Swiss;
    c.pairing_system = SwissPairingSystem::FideDutch2026;
    c.dutch_backend = DutchPairingBackend::BuiltinPreview;
    c.games = 1;
    c.repeat = false;
    c.rounds = rounds;
    c.player = std::move(players);
    return c;
}

}  // namespace vantorelle::bench

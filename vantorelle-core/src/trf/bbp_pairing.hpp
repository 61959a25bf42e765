#pragma once
// The outside FIDE Dutch pairing program: pairs one round from a TRF file
// ("--dutch <file> -p") and prints the pairs by pairing number.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "config/tournament_config.hpp"
#include "dutch/records.hpp"

namespace vantorelle {

inline constexpr std::string_view kBbpPairingRules = "FIDE Dutch 2026 via bbpPairings";
inline constexpr std::string_view kDefaultPairingProgram = "bbpPairings";
// The arbiter desk waits for the program on the window's thread: a hung
// program must not freeze it.
inline constexpr std::chrono::milliseconds kPairingProgramDeadline{60'000};

// The executable: the tournament file's `pairing-engine`, else "bbpPairings".
std::string pairing_program(const TournamentConfig& config);

// Pairs `round` with the outside program. The TRF file lives in a private
// folder of its own (mode 0700, the file 0600), removed afterwards. Players
// who are not available are marked in the file and must not come back paired.
// Errors: Io when the file cannot be written; Config for everything about
// the program and its answer, with its fixed message.
Result<DutchRoundResult> pair_dutch_round_bbp(const TournamentConfig& config, std::uint32_t round,
                                              const std::vector<DutchPlayer>& players,
                                              std::chrono::milliseconds deadline = kPairingProgramDeadline);

// Whether a start must probe the program first: an engine Swiss paired by
// the FIDE Dutch rules through the outside program.
bool needs_pairing_program(const TournamentConfig& config);

// Runs the program with "-r": its trimmed identification text when it names
// itself "BBP Pairings", else a Config error.
Result<std::string> probe_bbp_pairings(const TournamentConfig& config,
                                       std::chrono::milliseconds deadline = kPairingProgramDeadline);

// Reads the program's decoded standard output for `round`: the pair count,
// then "white black" lines by pairing number (black 0: white has the bye).
// The answer is checked against the players before it is used.
Result<DutchRoundResult> read_bbp_pairing(std::string_view output, const std::vector<DutchPlayer>& players,
                                          std::uint32_t round);

}  // namespace vantorelle

#pragma once
// The tournament report file (fixed-column FIDE TRF layout) of a FIDE Dutch
// Swiss tournament: read by the outside pairing program and written as the
// arbiter desk's export.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/tournament_config.hpp"
#include "dutch/records.hpp"

namespace vantorelle {

// The whole file: four header lines, then one "001" line per player with a
// ten-column cell per round (in the column of that round). CR LF line ends.
// Player lines hold only ASCII; control characters of any text become blanks,
// so no value can add lines. Never fails.
std::string write_trf(const TournamentConfig& config, const std::vector<DutchPlayer>& players);

// The file handed to the outside pairing program for pairing `round`: as
// `write_trf`, and every player who is not available for that round gets a
// cell there ("0000 - H", "0000 - F", else "0000 - Z") so he is left out.
std::string write_trf_for_pairing(const TournamentConfig& config, const std::vector<DutchPlayer>& players,
                                  std::uint32_t round);

// Writes `text` into `line` over columns column … column + width − 1 (1-based),
// keeping whatever the line holds after them. Characters outside ASCII become
// "?", control characters blanks; a value of digits and "." is right-aligned,
// any other left-aligned; a longer value is cut to the width.
void write_trf_field(std::string& line, std::size_t column, std::size_t width, std::string_view text);

}  // namespace vantorelle

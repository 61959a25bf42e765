#pragma once
// Chess960 and double-Chess960 start positions as openings. Number 518 is
// the standard arrangement RNBQKBNR; only a number's remainder modulo 960
// selects the arrangement.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/opening.hpp"
#include "util/random.hpp"

namespace vantorelle {

// Eight upper-case letters, files a to h.
std::string chess960_back_rank(std::uint32_t number);
// White's and Black's arrangements, castling as rook-file letters.
std::string chess960_start_fen(std::uint32_t white, std::uint32_t black);
// Source "{label}:{white}/{black}" with the numbers as given.
Opening chess960_opening(std::uint32_t white, std::uint32_t black, std::uint64_t index, std::string_view label);
// One opening per number, the same arrangement for both sides, label "chess960".
std::vector<Opening> chess960_opening_list(const std::vector<std::uint32_t>& numbers);
// One opening per index in [first, end), label "dfrc": White's number drawn
// first, then Black's, each uniformly from 0 to 959.
std::vector<Opening> random_chess960_openings(SeededRng& rng, std::uint64_t first, std::uint64_t end);

}  // namespace vantorelle

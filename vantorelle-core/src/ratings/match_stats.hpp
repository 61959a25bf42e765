#pragma once
// Score, its standard error, the implied Elo with a 95% margin and the
// likelihood of superiority of one side of a match, from its pair counts
// when it has any and from its wins, draws and losses otherwise. Run
// comparison and the session's match statistics show the same figures.

#include <cstdint>

#include "ratings/sprt.hpp"

namespace vantorelle {

struct MatchStatistics {
    double score = 0.5;           // fraction of the points
    double standard_error = 0.5;  // of `score`
    double elo = 0.0;
    double elo_error = 0.0;       // half-width of the 95% interval
    double los = 0.5;

    bool operator==(const MatchStatistics&) const = default;
};

// Trinomial model; no games is a score of 0.5 with variance 0.25.
MatchStatistics match_statistics_from_games(std::uint64_t wins, std::uint64_t draws, std::uint64_t losses);

// Pentanomial model; index i of the counts is i × 0.5 pair points.
MatchStatistics match_statistics_from_pairs(const PentanomialCounts& counts);

// The trinomial standard error of the score alone.
double trinomial_standard_error(std::uint64_t wins, std::uint64_t draws, std::uint64_t losses);

// −400·log10(1/s − 1) with s clamped to [1e-9, 1 − 1e-9]; 0 for an even score.
double elo_from_score(double score);

// The 95% Elo margin of a score with standard error `se`, s clamped to
// [1e-6, 1 − 1e-6].
double elo_margin(double score, double se);

}  // namespace vantorelle

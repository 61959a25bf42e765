#pragma once
// The sequential probability ratio test over pentanomial pair counts, its
// verdict, the likelihood of superiority and the spread of the mean score.

#include <array>
#include <cstdint>

#include "config/enums.hpp"
#include "config/tournament_config.hpp"

namespace vantorelle {

// Game pairs (the two games sharing a pair number) by the pair's total score
// from the first participant's side: index i counts pairs that scored i × 0.5
// points (0, 0.5, 1, 1.5, 2).
struct PentanomialCounts {
    std::array<std::uint64_t, 5> pairs{};

    // Σ of the counts, saturating.
    std::uint64_t total() const;

    bool operator==(const PentanomialCounts&) const = default;
};

// The decision values of `SprtOutcome::decision`.
inline constexpr std::uint8_t kSprtAcceptH1 = 0;  // upper bound reached
inline constexpr std::uint8_t kSprtAcceptH0 = 1;  // lower bound reached
inline constexpr std::uint8_t kSprtContinue = 2;

struct SprtOutcome {
    double llr = 0.0;
    double lower = 0.0;
    double upper = 0.0;
    std::uint8_t decision = kSprtContinue;

    bool operator==(const SprtOutcome&) const = default;
};

// The spread of the mean score per game.
struct ScoreSpread {
    std::uint64_t pairs = 1;       // the pair count, 1 when there are none
    double standard_error = 0.0;   // of the mean score per game

    bool operator==(const ScoreSpread&) const = default;
};

// Log-likelihood ratio of H1 (`elo1`) against H0 (`elo0`); 0 with fewer than
// two pairs. Reads `elo0`, `elo1` and `model`.
double sprt_llr(const SprtConfig& config, const PentanomialCounts& counts);

// The bounds ln(β ÷ (1 − α)) and ln((1 − β) ÷ α) and the verdict.
SprtOutcome sprt_decide(const SprtConfig& config, const PentanomialCounts& counts);

ScoreSpread pentanomial_score_spread(const PentanomialCounts& counts);

// erf by Abramowitz and Stegun 7.1.26 (erf(0) is 1e-9, not 0).
double erf_approx(double x);

// Likelihood of superiority of the first participant, in [0, 1].
double pentanomial_los(const PentanomialCounts& counts);

}  // namespace vantorelle

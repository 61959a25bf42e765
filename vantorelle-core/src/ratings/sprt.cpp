/*
 * Judges a match from its counts of game pairs. The sequential test pads the counts, estimates the
 * mean and variance of the pair score, turns both Elo hypotheses into expected scores and compares
 * the log-likelihood ratio with two bounds. The spread and the likelihood of superiority use the
 * unpadded counts instead. Sums are taken on the pair scale of 0 to 2, and figures for a single
 * game are halved from it.
 */
#include "ratings/sprt.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vantorelle {

namespace {

constexpr double kPairScore[5] = {0.0, 0.5, 1.0, 1.5, 2.0};
constexpr double kEightHundredOverLn10 = 347.43558552260146;
constexpr double kSqrt2 = 1.4142135623730951;

// `variance` is that of the pair score. Normalized Elo is defined on the
// per-game spread, which is the pair-mean spread (√v × 0.5) times √2.
double expected_game_score(double elo, EloModel model, double variance) {
    if (model == EloModel::Normalized)
        return 0.5 + elo * (std::sqrt(variance) * 0.5 * kSqrt2) / kEightHundredOverLn10;
    return 1.0 / (1.0 + std::pow(10.0, -elo / 400.0));
}

}  // namespace

// Abramowitz and Stegun 7.1.26.
double erf_approx(double x) {
    const double ax = std::abs(x);
    const double t = 1.0 / (1.0 + 0.3275911 * ax);
    const double y =
        1.0 - t * (0.254829592 + t * (-0.284496736 + t * (1.421413741 + t * (-1.453152027 + t * 1.061405429)))) *
                  std::exp(-ax * ax);
    // The polynomial holds for x ≥ 0 only; erf is odd, so negative arguments take the mirrored
    // value.
    return x >= 0 ? y : -y;
}

std::uint64_t PentanomialCounts::total() const {
    std::uint64_t sum = 0;
    for (std::uint64_t c : pairs) {
        if (__builtin_add_overflow(sum, c, &sum)) return std::numeric_limits<std::uint64_t>::max();
    }
    return sum;
}

double sprt_llr(const SprtConfig& config, const PentanomialCounts& counts) {
    if (counts.total() < 2) return 0.0;

    // Half a pair in every class keeps the variance away from 0.
    double n = 0.0, sum = 0.0, sum_sq = 0.0;
    for (std::size_t i = 0; i < 5; ++i) {
        const double c = static_cast<double>(counts.pairs[i]) + 0.5;
        n += c;
        sum += c * kPairScore[i];
        sum_sq += c * kPairScore[i] * kPairScore[i];
    }
    const double mean = sum / n;
    const double variance = std::max(sum_sq / n - mean * mean, 1e-9);

    const double s0 = 2.0 * expected_game_score(config.elo0, config.model, variance);
    const double s1 = 2.0 * expected_game_score(config.elo1, config.model, variance);
    // Normal approximation with one variance for both hypotheses: when s1 exceeds s0, the ratio is
    // positive exactly if the mean lies above their midpoint.
    return n * (s1 - s0) * (2.0 * mean - s0 - s1) / (2.0 * variance);
}

SprtOutcome sprt_decide(const SprtConfig& config, const PentanomialCounts& counts) {
    SprtOutcome out;
    // With α = 0.05 and β = 0.1 the bounds are ln(0.1 ÷ 0.95) ≈ −2.25 and ln(0.9 ÷ 0.05) ≈ 2.89.
    // Both are finite only while α and β lie strictly between 0 and 1.
    out.lower = std::log(config.beta / (1.0 - config.alpha));
    out.upper = std::log((1.0 - config.beta) / config.alpha);
    out.llr = sprt_llr(config, counts);
    if (out.llr >= out.upper) {
        out.decision = kSprtAcceptH1;
    } else if (out.llr <= out.lower) {
        out.decision = kSprtAcceptH0;
    } else {
        out.decision = kSprtContinue;
    }
    return out;
}

ScoreSpread pentanomial_score_spread(const PentanomialCounts& counts) {
    const std::uint64_t total = counts.total();
    double variance = 0.5;
    if (total != 0) {
        const double n = static_cast<double>(total);
        double sum = 0.0, sum_sq = 0.0;
        for (std::size_t i = 0; i < 5; ++i) {
            const double c = static_cast<double>(counts.pairs[i]);
            sum += c * kPairScore[i];
            sum_sq += c * kPairScore[i] * kPairScore[i];
        }
        const double mean = sum / n;
        variance = std::max(sum_sq / n - mean * mean, 1e-12);
    }
    // Treating an empty match as one pair avoids a division by zero and gives an error of √0.5 ×
    // 0.5 ≈ 0.354.
    const double pairs = static_cast<double>(std::max<std::uint64_t>(total, 1));
    return {std::max<std::uint64_t>(total, 1), std::sqrt(variance / pairs) * 0.5};
}

double pentanomial_los(const PentanomialCounts& counts) {
    const double sigma = pentanomial_score_spread(counts).standard_error;
    if (!(sigma > 0.0)) return 0.5;
    const std::uint64_t total = counts.total();
    double mu = 0.0;
    if (total != 0) {
        const auto& c = counts.pairs;
        const double points = 0.5 * static_cast<double>(c[1]) + static_cast<double>(c[2]) +
                              1.5 * static_cast<double>(c[3]) + 2.0 * static_cast<double>(c[4]);
        mu = points / static_cast<double>(total) * 0.5 - 0.5;
    }
    // Five pairs at 1 point and five at 1.5 score 0.625 per game: mu is 0.125, sigma about 0.0395,
    // and the result about 0.999.
    const double x = mu / sigma / kSqrt2;
    return (1.0 + erf_approx(x)) * 0.5;
}

}  // namespace vantorelle

/*
 * Turns win, draw and loss counts or pair counts into the figures that describe a match. Both
 * routes reduce their counts to a score and its standard error, and a shared helper derives the
 * Elo and its margin from these two. The pair route takes its spread and likelihood of superiority
 * from the pentanomial functions, and uses the game route with zero counts when there are no
 * pairs.
 */
#include "ratings/match_stats.hpp"

#include <algorithm>
#include <cmath>

namespace vantorelle {

namespace {

constexpr double kSqrt2 = 1.4142135623730951;
constexpr double kLn10 = 2.302585092994046;
constexpr double kVarianceFloor = 1e-12;

double los_of(double score, double se) {
    if (!(se > 0.0)) return 0.5;
    return 0.5 * (1.0 + erf_approx((score - 0.5) / se / kSqrt2));
}

MatchStatistics finish(double score, double se, double los) {
    MatchStatistics out;
    out.score = score;
    out.standard_error = se;
    out.elo = elo_from_score(score);
    out.elo_error = elo_margin(score, se);
    out.los = los;
    return out;
}

}  // namespace

double elo_from_score(double score) {
    const double s = std::clamp(score, 1e-9, 0.999999999);
    // + 0.0 turns the −0 of an even score into 0.
    return -400.0 * std::log10(1.0 / s - 1.0) + 0.0;
}

double elo_margin(double score, double se) {
    const double s = std::clamp(score, 1e-6, 0.999999);
    // The slope of the Elo curve at s carries the score margin over to Elo: at s = 0.5 with an
    // error of 0.02, 1.96 × 0.02 × 400 ÷ (ln 10 × 0.25) is about 27.2.
    return 1.96 * se * 400.0 / (kLn10 * s * (1.0 - s));
}

double trinomial_standard_error(std::uint64_t wins, std::uint64_t draws, std::uint64_t losses) {
    const double w = static_cast<double>(wins);
    const double d = static_cast<double>(draws);
    const double n = w + d + static_cast<double>(losses);
    if (n == 0.0) return std::sqrt(0.25);
    const double s = (w + d / 2.0) / n;
    // Mean square less squared mean: 3 wins, 4 draws and 3 losses give 0.4 − 0.25 = 0.15.
    // Identical results give 0, which the floor lifts.
    const double v = std::max((w + d / 4.0) / n - s * s, kVarianceFloor);
    return std::sqrt(v / n);
}

MatchStatistics match_statistics_from_games(std::uint64_t wins, std::uint64_t draws, std::uint64_t losses) {
    const double w = static_cast<double>(wins);
    const double d = static_cast<double>(draws);
    const double n = w + d + static_cast<double>(losses);
    const double score = n == 0.0 ? 0.5 : (w + d / 2.0) / n;
    const double se = trinomial_standard_error(wins, draws, losses);
    return finish(score, se, los_of(score, se));
}

MatchStatistics match_statistics_from_pairs(const PentanomialCounts& counts) {
    const std::uint64_t total = counts.total();
    if (total == 0) return match_statistics_from_games(0, 0, 0);
    const auto& c = counts.pairs;
    const double points = 0.5 * static_cast<double>(c[1]) + static_cast<double>(c[2]) +
                          1.5 * static_cast<double>(c[3]) + 2.0 * static_cast<double>(c[4]);
    const double score = points / static_cast<double>(total) / 2.0;
    return finish(score, pentanomial_score_spread(counts).standard_error, pentanomial_los(counts));
}

}  // namespace vantorelle

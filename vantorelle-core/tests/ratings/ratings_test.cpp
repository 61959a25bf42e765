#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "ratings/elo_fit.hpp"
#include "ratings/sprt.hpp"
#include "util/random.hpp"

namespace vantorelle {
namespace {

// ---------------------------------------------------------------------------
// Elo fit

struct PlayedGame {
    std::size_t white, black;
    double white_points;
};

ResultMatrices matrices(std::size_t n, const std::vector<PlayedGame>& games) {
    ResultMatrices m = new_result_matrices(n);
    for (const auto& g : games) m.add_game(g.white, g.black, g.white_points);
    return m;
}

TEST(EloFitTest, MatricesRecordEachGameInBothDirections) {
    ResultMatrices m = new_result_matrices(3);
    EXPECT_EQ(m.points, std::vector<double>(9, 0.0));
    EXPECT_EQ(m.games, std::vector<std::uint64_t>(9, 0));
    m.add_game(0, 2, 1.0);
    m.add_game(2, 0, 0.5);
    m.add_game(1, 1, 1.0);  // a participant never plays itself: ignored
    EXPECT_DOUBLE_EQ(m.points_at(0, 2), 1.5);
    EXPECT_DOUBLE_EQ(m.points_at(2, 0), 0.5);
    EXPECT_EQ(m.games_at(0, 2), 2u);
    EXPECT_EQ(m.games_at(2, 0), 2u);
    EXPECT_EQ(m.games_at(1, 1), 0u);
    EXPECT_DOUBLE_EQ(m.points_at(1, 1), 0.0);
}

// Expected ratings from an independent transcription of the sweeps (double
// precision, 10^x through pow), recorded here.
TEST(EloFitTest, MatchesAnIndependentCalculation) {
    struct Case {
        const char* name;
        ResultMatrices m;
        std::vector<double> expected;
    };
    ResultMatrices malformed = new_result_matrices(2);
    // More points than games: the step is clamped to 100 and damped to 70 in
    // every one of the 500 sweeps, while the other rating settles at 0.
    malformed.points_at(0, 1) = 10;
    malformed.games_at(0, 1) = 1;
    malformed.games_at(1, 0) = 1;
    const Case cases[] = {
        {"empty field", new_result_matrices(0), {}},
        {"single participant", new_result_matrices(1), {0.0}},
        {"three participants",
         matrices(3, {{0, 1, 1}, {1, 0, 0.5}, {0, 2, 1}, {2, 0, 0}, {1, 2, 0.5}, {2, 1, 1}, {0, 1, 1}, {2, 1, 0.5}}),
         {196.22456506866695, -125.9527546188733, -70.27181044979365}},
        {"perfect score stays finite, symmetric",
         matrices(2, std::vector<PlayedGame>(10, {0, 1, 1.0})),
         {290.25481664549056, -290.25481664549056}},
        {"idle participant ends at minus the mean of the others",
         matrices(4, {{0, 1, 1}, {1, 2, 1}, {0, 2, 1}, {2, 0, 0.5}, {1, 0, 0.5}, {2, 1, 1}, {0, 1, 0.5}}),
         {86.25862940662844, -34.35002471307544, -51.58863025063964, -0.3199744429133524}},
        {"balanced results stay at 0",
         matrices(3, {{0, 1, 1}, {1, 2, 1}, {2, 0, 1}}),
         {0.0, 0.0, 0.0}},
        {"clamped steps", malformed, {17500.0, -17500.0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = fit_elo(c.m);
        ASSERT_EQ(got.size(), c.expected.size());
        for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.expected[i], 1e-6) << "participant " << i;
    }
}

TEST(EloFitTest, IdleParticipantOnlyShiftsTheOthers) {
    const std::vector<PlayedGame> games = {{0, 1, 1}, {1, 2, 1}, {0, 2, 1}, {2, 0, 0.5}, {1, 0, 0.5}, {2, 1, 1}};
    const auto three = fit_elo(matrices(3, games));
    const auto four = fit_elo(matrices(4, games));
    ASSERT_EQ(four.size(), 4u);
    // The sweeps are the same; only the mean that is taken off differs.
    const double shift = four[0] - four[3] - three[0];
    for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(four[i] - four[3] - three[i], shift, 1e-9);
    EXPECT_NEAR(four[3], -0.75 * shift, 1e-9);
    double sum = 0;
    for (double r : four) sum += r;
    EXPECT_NEAR(sum, 0.0, 1e-9);
}

// A double round robin drawn from known ratings, 4,000 games a pair: the fit
// recovers every rating relative to the mean within 10 Elo (about four
// standard errors of a fitted rating at 24,000 games each).
TEST(EloFitTest, RecoversKnownRatingsFromASyntheticRoundRobin) {
    const std::vector<double> truth = {-250, -120, -40, 0, 35, 110, 265};
    const std::size_t n = truth.size();
    ResultMatrices m = new_result_matrices(n);
    SeededRng rng(20261217);
    for (std::size_t a = 0; a < n; ++a) {
        for (std::size_t b = 0; b < n; ++b) {
            if (a == b) continue;
            const double expected = 1.0 / (std::pow(10.0, -(truth[a] - truth[b]) / 400.0) + 1.0);
            // A draw rate of 30% with the same expected score.
            const double draw = std::min(0.3, 2 * std::min(expected, 1 - expected));
            const double win = expected - draw / 2;
            for (int g = 0; g < 2000; ++g) {
                const double u = rng.next_double();
                m.add_game(a, b, u < win ? 1.0 : (u < win + draw ? 0.5 : 0.0));
            }
        }
    }
    const auto fitted = fit_elo(m);
    double truth_mean = 0;
    for (double t : truth) truth_mean += t / static_cast<double>(n);
    for (std::size_t i = 0; i < n; ++i) EXPECT_NEAR(fitted[i], truth[i] - truth_mean, 10.0) << "participant " << i;
}

// ---------------------------------------------------------------------------
// Sequential test

SprtConfig sprt(double elo0, double elo1, EloModel model = EloModel::Logistic, double alpha = 0.05,
                double beta = 0.05) {
    SprtConfig c;
    c.elo0 = elo0;
    c.elo1 = elo1;
    c.alpha = alpha;
    c.beta = beta;
    c.model = model;
    return c;
}

PentanomialCounts counts(std::uint64_t c0, std::uint64_t c1, std::uint64_t c2, std::uint64_t c3, std::uint64_t c4) {
    return PentanomialCounts{{c0, c1, c2, c3, c4}};
}

// The test worked from its definition on the per-game scale: a pair counts
// as its mean score x = points ÷ 2, with half a pair added to every class.
// A hypothesis fixes the expected score per game μ: by the logistic curve,
// or for normalized Elo by t = (μ − ½) ÷ σ(x) = √2 × nElo ÷ (800 ÷ ln 10)
// (the √2 because σ(x) is the spread of a two-game mean, not of one game).
// The ratio is the normal approximation N × (μ1 − μ0)(2x̄ − μ0 − μ1) ÷ 2σ².
double reference_llr(const PentanomialCounts& c, double elo0, double elo1, EloModel model) {
    const double x[5] = {0.0, 0.25, 0.5, 0.75, 1.0};
    double n = 0, mean = 0;
    for (std::size_t i = 0; i < 5; ++i) {
        n += static_cast<double>(c.pairs[i]) + 0.5;
        mean += (static_cast<double>(c.pairs[i]) + 0.5) * x[i];
    }
    mean /= n;
    double var = 0;
    for (std::size_t i = 0; i < 5; ++i) var += (static_cast<double>(c.pairs[i]) + 0.5) * (x[i] - mean) * (x[i] - mean);
    var /= n;
    const auto mu = [&](double elo) {
        if (model == EloModel::Logistic) return 1.0 / (1.0 + std::pow(10.0, -elo / 400.0));
        const double t = std::sqrt(2.0) * elo / (800.0 / std::log(10.0));
        return 0.5 + t * std::sqrt(var);
    };
    const double mu0 = mu(elo0), mu1 = mu(elo1);
    return n * (mu1 - mu0) * (2 * mean - mu0 - mu1) / (2 * var);
}

// Logistic values from an independent transcription of the formulas, recorded
// here. Worked by hand for {0,0,1,1,0}, logistic [0, 5]: c = .5 .5 1.5 1.5 .5,
// N' = 4.5, m = 5 / 4.5, v = 7 / 4.5 - m² = 0.320988, S0 = 1, S1 = 1.014390,
// LLR = 4.5 × 0.014390 × (2m - 2.014390) ÷ 0.641975 = 0.020964.
TEST(SprtTest, LogLikelihoodRatioByModel) {
    struct Case {
        PentanomialCounts c;
        double logistic_0_5, logistic_m3_1;
    };
    const Case cases[] = {
        {counts(0, 0, 1, 1, 0), 0.020963918117308283, 0.018397776469086018},
        {counts(3, 10, 20, 12, 5), 0.1358893790552783, 0.1306423716320769},
        {counts(10, 40, 100, 50, 15), 0.5467066938080493, 0.5509939193941835},
        {counts(60, 200, 500, 180, 40), -2.683078290794124, -1.5734665354474362},
        {counts(1200, 5400, 9800, 5600, 1300), 2.065579923663859, 13.648353960991667},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.c.pairs));
        EXPECT_NEAR(sprt_llr(sprt(0, 5), c.c), c.logistic_0_5, 1e-9);
        EXPECT_NEAR(sprt_llr(sprt(-3, 1), c.c), c.logistic_m3_1, 1e-9);
        // Swapping the hypotheses flips the sign.
        EXPECT_NEAR(sprt_llr(sprt(5, 0), c.c), -c.logistic_0_5, 1e-9);
    }

    const PentanomialCounts table[] = {
        counts(0, 0, 1, 1, 0),          counts(0, 1, 0, 0, 1),
        counts(3, 10, 20, 12, 5),       counts(10, 40, 100, 50, 15),
        counts(60, 200, 500, 180, 40),  counts(40, 900, 2200, 1100, 60),
        counts(800, 2600, 4900, 3100, 900), counts(1200, 5400, 9800, 5600, 1300),
    };
    const std::pair<double, double> hypotheses[] = {{0, 5}, {-3, 1}, {0, 2}, {-1.75, 0.25}, {0.5, 2.5}, {5, 0}};
    for (const auto& c : table) {
        for (auto model : {EloModel::Logistic, EloModel::Normalized}) {
            for (auto [elo0, elo1] : hypotheses) {
                SCOPED_TRACE(::testing::Message() << ::testing::PrintToString(c.pairs)
                                                  << (model == EloModel::Logistic ? " logistic " : " normalized ")
                                                  << elo0 << " " << elo1);
                const double want = reference_llr(c, elo0, elo1, model);
                EXPECT_NEAR(sprt_llr(sprt(elo0, elo1, model), c), want, 1e-9 * std::max(1.0, std::abs(want)));
            }
        }
    }
}

// Pairs of two independent games of a known win/draw/loss mix: the LLR
// changes sign where the hypotheses straddle the mix's normalized Elo
// (800 ÷ ln 10 × (μ − ½) ÷ σ of one game), and not at √2 times it.
TEST(SprtTest, NormalizedEloIsMeasuredOnTheSpreadOfOneGame) {
    struct Mix {
        std::uint64_t win, draw, loss;
    };
    for (const Mix m : {Mix{16, 20, 14}, Mix{9, 30, 11}, Mix{30, 5, 15}}) {
        SCOPED_TRACE(::testing::Message() << m.win << "/" << m.draw << "/" << m.loss);
        const std::uint64_t k = 8;
        const PentanomialCounts c = counts(k * m.loss * m.loss, k * 2 * m.loss * m.draw,
                                           k * (m.draw * m.draw + 2 * m.loss * m.win), k * 2 * m.draw * m.win,
                                           k * m.win * m.win);
        const double games = static_cast<double>(m.win + m.draw + m.loss);
        const double mu = (static_cast<double>(m.win) + 0.5 * static_cast<double>(m.draw)) / games;
        const double var = (static_cast<double>(m.win) + 0.25 * static_cast<double>(m.draw)) / games - mu * mu;
        const double nelo = 800.0 / std::log(10.0) * (mu - 0.5) / std::sqrt(var);
        const auto llr = [&](double elo0, double elo1) {
            return sprt_llr(sprt(elo0, elo1, EloModel::Normalized), c);
        };
        // Only the half pair added to every class keeps it off exactly 0.
        EXPECT_NEAR(llr(nelo - 2, nelo + 2), 0.0, 0.05);
        EXPECT_GT(llr(nelo - 4, nelo), 1.0);
        EXPECT_LT(llr(nelo, nelo + 4), -1.0);
    }
}

TEST(SprtTest, DegenerateCounts) {
    for (auto model : {EloModel::Logistic, EloModel::Normalized}) {
        SCOPED_TRACE(model == EloModel::Logistic ? "logistic" : "normalized");
        // Fewer than two pairs: no evidence yet.
        EXPECT_EQ(sprt_llr(sprt(0, 5, model), counts(0, 0, 0, 0, 0)), 0.0);
        EXPECT_EQ(sprt_llr(sprt(0, 5, model), counts(0, 0, 0, 0, 1)), 0.0);
        // Equal hypotheses: nothing to tell apart.
        EXPECT_EQ(sprt_llr(sprt(3, 3, model), counts(5, 1, 2, 9, 40)), 0.0);
        // All pairs in one class: finite, and in the direction of the results.
        const double won = sprt_llr(sprt(0, 5, model), counts(0, 0, 0, 0, 10));
        const double drawn = sprt_llr(sprt(0, 5, model), counts(0, 0, 10, 0, 0));
        const double lost = sprt_llr(sprt(0, 5, model), counts(10, 0, 0, 0, 0));
        EXPECT_TRUE(std::isfinite(won) && std::isfinite(drawn) && std::isfinite(lost));
        EXPECT_GT(won, 0);
        EXPECT_LT(drawn, 0);
        EXPECT_LT(lost, drawn);
    }
    // Saturating count sums never wrap into "fewer than two pairs".
    const std::uint64_t huge = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(counts(huge, 0, 0, 0, 1).total(), huge);
    EXPECT_NE(sprt_llr(sprt(0, 5), counts(huge, 0, 0, 0, 1)), 0.0);
}

TEST(SprtTest, BoundsAndDecisions) {
    struct Case {
        const char* name;
        SprtConfig config;
        PentanomialCounts c;
        std::uint8_t decision;
    };
    const Case cases[] = {
        {"one pair continues", sprt(0, 5), counts(0, 0, 0, 0, 1), kSprtContinue},
        {"inconclusive", sprt(0, 5), counts(10, 40, 100, 50, 15), kSprtContinue},
        {"upper bound", sprt(-3, 1), counts(1200, 5400, 9800, 5600, 1300), kSprtAcceptH1},
        {"lower bound", sprt(0, 5, EloModel::Logistic, 0.05, 0.05), counts(120, 400, 1000, 360, 80), kSprtAcceptH0},
        {"wider bounds hold back a verdict", sprt(0, 5, EloModel::Logistic, 0.001, 0.001),
         counts(120, 400, 1000, 360, 80), kSprtContinue},
        {"inconclusive at the default alpha", sprt(0, 5), counts(1200, 5400, 9800, 5600, 1300), kSprtContinue},
        {"looser alpha accepts H1 sooner", sprt(0, 5, EloModel::Logistic, 0.25, 0.05),
         counts(1200, 5400, 9800, 5600, 1300), kSprtAcceptH1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SprtOutcome out = sprt_decide(c.config, c.c);
        EXPECT_EQ(out.llr, sprt_llr(c.config, c.c));
        EXPECT_DOUBLE_EQ(out.lower, std::log(c.config.beta / (1 - c.config.alpha)));
        EXPECT_DOUBLE_EQ(out.upper, std::log((1 - c.config.beta) / c.config.alpha));
        EXPECT_EQ(out.decision, c.decision) << "llr " << out.llr;
    }
    const SprtOutcome out = sprt_decide(sprt(0, 5), counts(0, 0, 0, 0, 0));
    EXPECT_NEAR(out.lower, -2.9444389791664403, 1e-12);
    EXPECT_NEAR(out.upper, 2.9444389791664403, 1e-12);
    // A ratio exactly on a bound decides: bounds of 0 (alpha = beta = 0.5) meet an LLR of 0.
    EXPECT_EQ(sprt_decide(sprt(0, 5, EloModel::Logistic, 0.5, 0.5), counts(0, 0, 0, 0, 0)).decision, kSprtAcceptH1);
}

// ---------------------------------------------------------------------------
// Spread and likelihood of superiority

TEST(PentanomialTest, ScoreSpread) {
    struct Case {
        PentanomialCounts c;
        std::uint64_t pairs;
        double standard_error;
    };
    const Case cases[] = {
        {counts(0, 0, 0, 0, 0), 1, 0.3535533905932738},
        {counts(0, 0, 10, 0, 0), 10, 0.5 * 1e-6 / std::sqrt(10.0)},
        {counts(0, 0, 0, 0, 10), 10, 0.5 * 1e-6 / std::sqrt(10.0)},
        {counts(10, 40, 100, 50, 15), 215, 0.01594929833798129},
        {counts(3, 10, 20, 12, 5), 50, 0.0364965751817893},
        {counts(0, 0, 1, 1, 0), 2, 0.08838834764831845},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.c.pairs));
        const ScoreSpread s = pentanomial_score_spread(c.c);
        EXPECT_EQ(s.pairs, c.pairs);
        EXPECT_NEAR(s.standard_error, c.standard_error, 1e-12);
    }
}

TEST(PentanomialTest, LikelihoodOfSuperiority) {
    struct Case {
        PentanomialCounts c;
        double los;
        double tolerance;
    };
    const Case cases[] = {
        {counts(0, 0, 0, 0, 0), 0.5, 1e-8},  // erf(0) of the approximation is about 1e-9
        {counts(0, 0, 0, 0, 10), 1.0, 0.0},
        {counts(10, 0, 0, 0, 0), 0.0, 0.0},
        {counts(4, 9, 30, 9, 4), 0.5, 1e-8},
        {counts(10, 40, 100, 50, 15), 0.9275946953994778, 1e-12},
        {counts(3, 10, 20, 12, 5), 0.7944601653030121, 1e-12},
        {counts(0, 0, 1, 1, 0), 0.921350344873795, 1e-12},
        {counts(60, 200, 500, 180, 40), 0.01564272976858533, 1e-12},
        {counts(1200, 5400, 9800, 5600, 1300), 0.9971161823296182, 1e-12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.c.pairs));
        const double los = pentanomial_los(c.c);
        EXPECT_NEAR(los, c.los, c.tolerance);
        EXPECT_GE(los, 0.0);
        EXPECT_LE(los, 1.0);
        // Seen from the other side the counts reverse and the likelihood complements.
        const auto& p = c.c.pairs;
        EXPECT_NEAR(pentanomial_los(counts(p[4], p[3], p[2], p[1], p[0])), 1.0 - los, 1e-8);
    }
}

}  // namespace
}  // namespace vantorelle

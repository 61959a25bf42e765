#include "ratings/elo_fit.hpp"

#include <algorithm>
#include <cmath>

namespace vantorelle {

namespace {

constexpr double kLn10Over400 = 0.005756462732485115;  // ln 10 ÷ 400
constexpr double kStepScale = 173.71779276130073;      // 400 ÷ ln 10
constexpr double kMaxStep = 100.0;
constexpr double kDamping = 0.7;
constexpr double kConverged = 1e-4;
constexpr int kMaxSweeps = 500;

}  // namespace

void ResultMatrices::add_game(std::size_t white, std::size_t black, double white_points) {
    if (white == black) return;  // the diagonal stays 0
    points_at(white, black) += white_points;
    points_at(black, white) += 1.0 - white_points;
    ++games_at(white, black);
    ++games_at(black, white);
}

ResultMatrices new_result_matrices(std::size_t n) {
    ResultMatrices m;
    m.n = n;
    m.points.assign(n * n, 0.0);
    m.games.assign(n * n, 0);
    return m;
}

std::vector<double> fit_elo(const ResultMatrices& m) {
    const std::size_t n = m.n;
    if (n == 0) return {};

    // E(Rj − Rk) = qj ÷ (qj + qk) with q = e^(R·ln10/400): one exponential per
    // rating change instead of one per pair. |R| stays below 500 sweeps × 70,
    // so q stays well inside the double range. q lives behind the ratings in
    // the result's own buffer, so the fit allocates nothing else.
    std::vector<double> rating(2 * n, 0.0);
    double* q = rating.data() + n;
    for (std::size_t i = 0; i < n; ++i) q[i] = 1.0;

    for (int sweep = 0; sweep < kMaxSweeps; ++sweep) {
        double largest = 0.0;
        for (std::size_t j = 0; j < n; ++j) {
            const double qj = q[j];
            // A virtual draw against a 0-rated opponent keeps a perfect score finite.
            double expected = qj / (qj + 1.0);
            double score = 0.5;
            double games = 0.0;
            const std::uint64_t* g_row = m.games.data() + j * n;
            const double* p_row = m.points.data() + j * n;
            for (std::size_t k = 0; k < n; ++k) {
                const std::uint64_t g = g_row[k];
                if (g == 0 || k == j) continue;
                const double gd = static_cast<double>(g);
                games += gd;
                expected += gd * qj / (qj + q[k]);
                score += p_row[k];
            }
            if (games == 0.0) continue;
            double step = (score - expected) * kStepScale / (games + 1.0);
            step = std::clamp(step, -kMaxStep, kMaxStep) * kDamping;
            rating[j] += step;
            q[j] = std::exp(rating[j] * kLn10Over400);
            largest = std::max(largest, std::abs(step));
        }
        if (largest < kConverged) break;
    }
    rating.resize(n);

    double mean = 0.0;
    for (double r : rating) mean += r;
    mean /= static_cast<double>(n);
    for (double& r : rating) r -= mean;
    return rating;
}

}  // namespace vantorelle

#pragma once
// The Elo fit: one rating per participant from all games of a tournament,
// relative to the field (the ratings average 0).

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vantorelle {

// Two square matrices of side n, indexed [participant][opponent] and stored
// row by row: the points the row participant scored against the column
// participant, and the number of games between the two.
struct ResultMatrices {
    std::size_t n = 0;
    std::vector<double> points;
    std::vector<std::uint64_t> games;

    double& points_at(std::size_t row, std::size_t col) { return points[row * n + col]; }
    double points_at(std::size_t row, std::size_t col) const { return points[row * n + col]; }
    std::uint64_t& games_at(std::size_t row, std::size_t col) { return games[row * n + col]; }
    std::uint64_t games_at(std::size_t row, std::size_t col) const { return games[row * n + col]; }

    // Records one game in both directions: White scores `white_points`, Black
    // the rest of the point.
    void add_game(std::size_t white, std::size_t black, double white_points);

    bool operator==(const ResultMatrices&) const = default;
};

// Both matrices n × n and all zero.
ResultMatrices new_result_matrices(std::size_t n);

// Ratings in participant order, averaging 0 (empty for n = 0). Damped
// coordinate sweeps with a virtual draw against a 0-rated opponent per
// participant, so a perfect score stays finite.
std::vector<double> fit_elo(const ResultMatrices& m);

}  // namespace vantorelle

#pragma once
// The standings model shared by the runner, the arbiter desk, the event log
// and the front end, and the ranking of a standings table.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>


#include "config/tiebreak.hpp"
#include "schedule/records.hpp"

namespace vantorelle {

// One participant's line. Callers fill name, points and the counters; rank,
// shared_rank and tie_breaks are set by compute_standings.
struct StandingRow {
    std::uint32_t rank = 0;
    bool shared_rank = false;
    std::string name;
    double points = 0.0;           // game points plus bye points
    std::uint64_t games = 0;       // byes are not games
    std::uint64_t wins = 0;
    std::uint64_t losses = 0;
    std::uint64_t draws = 0;
    std::uint64_t time_losses = 0;
    std::uint64_t crashes = 0;
    std::uint64_t illegal = 0;
    std::optional<double> elo;
    std::vector<TieBreakValue> tie_breaks;  // one per criterion, in policy order

    bool operator==(const StandingRow&) const = default;
};

// The result of `row` against `col` over all their games, from row's side.
struct CrosstableCell {
    std::uint64_t row = 0;
    std::uint64_t col = 0;
    std::uint64_t wins = 0;
    std::uint64_t losses = 0;
    std::uint64_t draws = 0;
    double points = 0.0;

    bool operator==(const CrosstableCell&) const = default;
};

// One cell per ordered pair that has met, ordered by row, then col.
struct Crosstable {
    std::vector<std::string> names;
    std::vector<CrosstableCell> cells;

    bool operator==(const Crosstable&) const = default;
};

// One game as the standings count it. A game recorded without colours has
// the lower index as `white`.
struct ScoredGame {
    std::uint64_t white = 0;
    std::uint64_t black = 0;
    double white_points = 0.0;
    double black_points = 0.0;
    std::uint32_t round = 0;  // from 1; 0 counts for no round
    bool unplayed = false;    // decided without play (a forfeit)

    bool operator==(const ScoredGame&) const = default;
};

// Ranks `rows` (given in participant order) into score groups split by the
// policy's criteria. `rounds` is the tournament file's value; only whether
// `format` is swiss matters. Returns new rows in rank order.
std::vector<StandingRow> compute_standings(std::span<const StandingRow> rows, std::span<const ScoredGame> games,
                                           std::span<const ByeRecord> byes, const TieBreakPolicy& policy,
                                           std::uint32_t rounds, FormatKind format);

}  // namespace vantorelle

#pragma once
// Small hand-worked tournaments shared by the standings tests.

#include <string>
#include <vector>

#include "standings/standings.hpp"

namespace vantorelle::testing {

struct Tournament {
    std::vector<StandingRow> rows;
    std::vector<ScoredGame> games;
    std::vector<ByeRecord> byes;
};

// Rows named "p0", "p1", ... with points, games and win/draw/loss counters
// taken from the games and byes, the way the runner fills them.
inline Tournament make_tournament(std::size_t players, std::vector<ScoredGame> games,
                                  std::vector<ByeRecord> byes = {}) {
    Tournament t{std::vector<StandingRow>(players), std::move(games), std::move(byes)};
    for (std::size_t i = 0; i < players; ++i) t.rows[i].name = "p" + std::to_string(i);
    auto count = [&](std::uint64_t who, double own, double theirs) {
        StandingRow& r = t.rows[who];
        r.points += own;
        ++r.games;
        if (own > theirs) {
            ++r.wins;
        } else if (own < theirs) {
            ++r.losses;
        } else {
            ++r.draws;
        }
    };
    for (const ScoredGame& g : t.games) {
        count(g.white, g.white_points, g.black_points);
        count(g.black, g.black_points, g.white_points);
    }
    for (const ByeRecord& b : t.byes) t.rows[b.participant].points += b.points;
    return t;
}

// A played decisive or drawn game; `white_points` is 1, 0.5 or 0.
inline ScoredGame played(std::uint64_t white, std::uint64_t black, double white_points, std::uint32_t round = 1) {
    return ScoredGame{white, black, white_points, 1.0 - white_points, round, false};
}

// A game decided without play, won by `white` when white_points is 1.
inline ScoredGame forfeit(std::uint64_t white, std::uint64_t black, double white_points, std::uint32_t round = 1) {
    return ScoredGame{white, black, white_points, 1.0 - white_points, round, true};
}

// Six-player single round robin. Players 0, 1 and 2 finish on 3 points and
// beat each other in a circle (0 beat 1, 1 beat 2, 2 beat 0), so direct
// encounter leaves them level; Sonneborn-Berger puts 1 and 2 (7) ahead of
// 0 (6.75) and Koya puts 1 (2) ahead of 2 (1.5).
// Points: 0:3  1:3  2:3  3:1.5  4:2.5  5:2.
inline Tournament round_robin_six() {
    return make_tournament(6, {
                                  played(0, 1, 1.0),
                                  played(0, 2, 0.0),  // 2 wins with Black
                                  played(0, 3, 1.0),
                                  played(0, 4, 0.5),
                                  played(0, 5, 0.5),
                                  played(1, 2, 1.0),
                                  played(1, 3, 1.0),
                                  played(4, 1, 0.0),  // 1 wins with Black
                                  played(1, 5, 0.0),  // 5 wins with Black
                                  played(2, 3, 0.5),
                                  played(2, 4, 0.5),
                                  played(2, 5, 1.0),
                                  played(3, 4, 0.5),
                                  played(3, 5, 0.5),
                                  played(4, 5, 1.0),
                              });
}

// Seven-player Swiss over 4 rounds (`rounds` = 4):
//   R1: 0-3 1-0, 4-1 0-1, 2-5 draw; 6 has the pairing bye (1 point).
//   R2: 1-0 draw, 6-2 1-0, 4-3 won by 4 on forfeit; 5 has the pairing bye.
//   Player 5 withdraws after round 2.
//   R3: 0-6 1-0, 2-1 won by 2 on forfeit; 3 is excused with a half-point
//       bye, 4 with a zero-point bye (both requested).
//   R4: 1-6 1-0, 3-0 0-1, 2-4 1-0.
// Points: 0:3.5  1:2.5  2:2.5  3:0.5  4:1  5:1.5  6:2.
// Adjusted: 0:3.5  1:3  2:2  3:1  4:1  5:1  6:1.5.
inline Tournament swiss_seven() {
    return make_tournament(7,
                           {
                               played(0, 3, 1.0, 1),
                               played(4, 1, 0.0, 1),
                               played(2, 5, 0.5, 1),
                               played(1, 0, 0.5, 2),
                               played(6, 2, 1.0, 2),
                               forfeit(4, 3, 1.0, 2),
                               played(0, 6, 1.0, 3),
                               forfeit(2, 1, 1.0, 3),
                               played(1, 6, 1.0, 4),
                               played(3, 0, 0.0, 4),
                               played(2, 4, 1.0, 4),
                           },
                           {
                               ByeRecord{6, 1.0, 1, false},
                               ByeRecord{5, 1.0, 2, false},
                               ByeRecord{3, 0.5, 3, true},
                               ByeRecord{4, 0.0, 3, true},
                           });
}

}  // namespace vantorelle::testing

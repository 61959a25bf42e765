/*
 * Computes the tie-break criteria of a standings table from its rows, games and byes.
 * evaluate_criterion picks the calculation and returns two vectors indexed like the rows, keys and
 * values, which are equal except for direct encounter. Direct encounter is also the one criterion
 * that depends on the tie groups. Buchholz and Sonneborn-Berger both start from adjusted_scores,
 * which levels out unplayed games and byes before a score is used to rate an opponent. The
 * functions keep no state between calls, so each evaluation works its sums out afresh from the
 * inputs.
 */
#include "standings/criteria.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vantorelle {
namespace {

// Scores are sums and quotients of doubles, so equality and strict lead are judged with this
// slack.
constexpr double kEps = 1e-9;

bool near(double a, double b) { return std::abs(a - b) <= kEps; }

struct Entry {
    double value;
    bool flagged;  // a lost forfeit or a requested bye
};

// Index of the entry cut-1 removes: the lowest value (earliest on equal
// values), restricted to flagged entries in a Swiss when any is flagged.
std::size_t cut_position(const std::vector<Entry>& entries, bool is_swiss) {
    // Example: with values 3, 1 and a flagged 2, a Swiss removes the 2, while other formats remove
    // the 1.
    bool only_flagged = is_swiss && std::ranges::any_of(entries, [](const Entry& e) { return e.flagged; });
    // The size means that nothing is chosen yet. For an empty list it is also the result, and it
    // matches no index in the caller's loop.
    std::size_t best = entries.size();
    for (std::size_t k = 0; k < entries.size(); ++k) {
        if (only_flagged && !entries[k].flagged) continue;
        if (best == entries.size() || entries[k].value < entries[best].value) best = k;
    }
    return best;
}

// Direct encounter within one tied group: repeatedly takes out a clear leader
// while not everyone has met; once everyone in the rest has met, each gets
// its average-per-game score against the others.
void direct_encounter_group(const std::vector<std::size_t>& group, const std::vector<double>& pts,
                            const std::vector<std::uint64_t>& cnt, CriterionScores& out) {
    // `pts` and `cnt` are k by k tables stored row by row: a * k + b holds what a scored against b
    // and how many games they played. Positions are local to the group, and `group` maps them back
    // to rows.
    const std::size_t k = group.size();
    // Local positions 0..k-1 still in the subgroup.
    std::vector<std::size_t> s(k);
    for (std::size_t a = 0; a < k; ++a) s[a] = a;
    std::vector<double> d(k);
    std::vector<std::size_t> unmet(k);

    // Scores are recomputed on every pass, because taking out a leader also takes its games out of
    // the comparison.
    while (s.size() >= 2) {
        bool all_met = true;
        for (std::size_t x = 0; x < s.size(); ++x) {
            const std::size_t a = s[x];
            d[a] = 0.0;
            unmet[a] = 0;
            for (std::size_t y = 0; y < s.size(); ++y) {
                const std::size_t b = s[y];
                if (a == b) continue;
                const std::uint64_t g = cnt[a * k + b];
                if (g > 0) {
                    // The average per opponent keeps one who was met three times from weighing
                    // more than one who was met once.
                    d[a] += pts[a * k + b] / static_cast<double>(g);
                } else {
                    ++unmet[a];
                    all_met = false;
                }
            }
        }
        if (all_met) {
            for (std::size_t a : s) {
                out.keys[group[a]] = d[a];
                out.values[group[a]] = d[a];
            }
            return;
        }
        std::size_t leader = k;
        for (std::size_t a : s) {
            bool clear = std::ranges::all_of(s, [&](std::size_t b) {
                // Each opponent b has not met could still bring it one point, while a is credited
                // with nothing for its own missing games. If A beat B and C, who have not met, A
                // has 2 and the others at most 0 + 1, so A is clear.
                return b == a || d[a] > d[b] + static_cast<double>(unmet[b]) + kEps;
            });
            if (clear) {
                leader = a;
                break;
            }
        }
        // Without a clear leader the rest stay tied on the zeros set by direct_encounter.
        if (leader == k) return;  // the rest keep 0
        // The key is the subgroup size, so earlier leaders rank above later ones. A leader out of
        // 3 gets 3, while the remaining 2 can reach an average sum of at most 1 when a game is
        // worth up to one point. The value keeps the actual score for display beside the key.
        out.keys[group[leader]] = static_cast<double>(s.size());
        out.values[group[leader]] = d[leader];
        std::erase(s, leader);
    }
}

CriterionScores direct_encounter(const TieBreakInputs& in, const TieGroups& groups) {
    const std::size_t n = in.rows.size();
    CriterionScores out{std::vector<double>(n, 0.0), std::vector<double>(n, 0.0)};

    // Only games inside one group matter, so the matrices are kept per group.
    constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
    // Participants outside a tie keep kNone. Groups of one are skipped as well, since they have
    // nobody to be compared with.
    std::vector<std::size_t> group_of(n, kNone);
    std::vector<std::size_t> local(n, 0);
    for (std::size_t g = 0; g < groups.size(); ++g) {
        if (groups[g].size() < 2) continue;
        for (std::size_t x = 0; x < groups[g].size(); ++x) {
            group_of[groups[g][x]] = g;
            local[groups[g][x]] = x;
        }
    }
    std::vector<std::vector<double>> pts(groups.size());
    std::vector<std::vector<std::uint64_t>> cnt(groups.size());
    for (std::size_t g = 0; g < groups.size(); ++g) {
        if (groups[g].size() < 2) continue;
        const std::size_t k = groups[g].size();
        pts[g].assign(k * k, 0.0);
        cnt[g].assign(k * k, 0);
    }
    for (const ScoredGame& game : in.games) {
        // A forfeit in a Swiss does not count as a meeting, so the pair remains unmet; in other
        // formats it counts with its points.
        if (in.is_swiss && game.unplayed) continue;
        const std::size_t w = game.white;
        const std::size_t b = game.black;
        // The kNone test is needed besides the comparison, because two untied participants hold
        // the same kNone and would otherwise pass as one group.
        if (w == b || group_of[w] == kNone || group_of[w] != group_of[b]) continue;
        const std::size_t g = group_of[w];
        const std::size_t k = groups[g].size();
        const std::size_t lw = local[w];
        const std::size_t lb = local[b];
        pts[g][lw * k + lb] += game.white_points;
        pts[g][lb * k + lw] += game.black_points;
        ++cnt[g][lw * k + lb];
        ++cnt[g][lb * k + lw];
    }
    for (std::size_t g = 0; g < groups.size(); ++g) {
        if (groups[g].size() >= 2) direct_encounter_group(groups[g], pts[g], cnt[g], out);
    }
    return out;
}

CriterionScores same(std::vector<double> v) { return CriterionScores{v, v}; }

// Each result is multiplied by the opponent's adjusted score: a win over an opponent on 5 adds 5,
// a draw 2.5.
std::vector<double> sonneborn_berger(const TieBreakInputs& in) {
    const std::size_t n = in.rows.size();
    const std::vector<double> adj = adjusted_scores(in);
    std::vector<double> out(n, 0.0);
    auto factor = [&](std::size_t self, std::size_t opp, bool unplayed) {
        // For an unplayed Swiss game the opponent's score is capped by the participant's own
        // points, so a forfeit win over a strong opponent cannot add more than those.
        return unplayed && in.is_swiss ? std::min(in.rows[self].points, adj[opp]) : adj[opp];
    };
    for (const ScoredGame& g : in.games) {
        out[g.white] += g.white_points * factor(g.white, g.black, g.unplayed);
        out[g.black] += g.black_points * factor(g.black, g.white, g.unplayed);
    }
    const double half_rounds = static_cast<double>(in.rounds) * 0.5;
    for (const ByeRecord& bye : in.byes) {
        if (bye.requested) continue;
        // The bye stands for an opponent with the participant's own points, capped at half the
        // rounds. With 6 points after 9 rounds, a full-point bye adds min(6, 4.5) * 1 = 4.5.
        out[bye.participant] += std::min(in.rows[bye.participant].points, half_rounds) * bye.points;
    }
    return out;
}

// Forfeit wins and full-point byes count here, unlike in black_wins, which takes played games
// only. A half-point bye adds nothing.
std::vector<double> wins(const TieBreakInputs& in) {
    std::vector<double> out(in.rows.size(), 0.0);
    for (const ScoredGame& g : in.games) {
        if (near(g.white_points, 1.0)) out[g.white] += 1.0;
        if (near(g.black_points, 1.0)) out[g.black] += 1.0;
    }
    for (const ByeRecord& bye : in.byes) {
        if (near(bye.points, 1.0)) out[bye.participant] += 1.0;
    }
    return out;
}

std::vector<double> black_wins(const TieBreakInputs& in) {
    std::vector<double> out(in.rows.size(), 0.0);
    for (const ScoredGame& g : in.games) {
        if (!g.unplayed && near(g.black_points, 1.0)) out[g.black] += 1.0;
    }
    return out;
}

std::vector<double> koya(const TieBreakInputs& in) {
    std::uint64_t most_games = 0;
    for (const StandingRow& r : in.rows) most_games = std::max(most_games, r.games);
    // The bar is half the highest game count in the table: with 10 games at most, opponents with 5
    // points or more count. The slack in `strong` keeps a rounded-down 5 on the right side.
    const double threshold = static_cast<double>(most_games) * 0.5;
    auto strong = [&](std::size_t i) { return in.rows[i].points + kEps >= threshold; };
    std::vector<double> out(in.rows.size(), 0.0);
    for (const ScoredGame& g : in.games) {
        if (strong(g.black)) out[g.white] += g.white_points;
        if (strong(g.white)) out[g.black] += g.black_points;
    }
    return out;
}

std::vector<double> pairing_numbers(std::size_t n) {
    std::vector<double> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<double>(i) + 1.0;
    return out;
}

}  // namespace

// Replaces the points from each unplayed game or bye with half a point, whatever was awarded. A
// participant on 4 points including a full-point bye gets 3.5; one with a zero-point bye gains
// 0.5.
std::vector<double> adjusted_scores(const TieBreakInputs& in) {
    std::vector<double> out(in.rows.size());
    for (std::size_t i = 0; i < in.rows.size(); ++i) out[i] = in.rows[i].points;
    for (const ScoredGame& g : in.games) {
        if (!g.unplayed) continue;
        out[g.white] += 0.5 - g.white_points;
        out[g.black] += 0.5 - g.black_points;
    }
    for (const ByeRecord& bye : in.byes) out[bye.participant] += 0.5 - bye.points;
    return out;
}

BuchholzSums buchholz_sums(const TieBreakInputs& in) {
    const std::size_t n = in.rows.size();
    const std::vector<double> adj = adjusted_scores(in);
    std::vector<std::vector<Entry>> entries(n);
    auto game_entry = [&](std::size_t self, std::size_t opp, double own, double theirs, bool unplayed) {
        if (unplayed && in.is_swiss) {
            // The entry is flagged only for the side that got less, so a forfeit loss becomes the
            // preferred cut while the winner's entry does not.
            entries[self].push_back({std::min(in.rows[self].points, adj[opp]), theirs > own + kEps});
        } else {
            entries[self].push_back({adj[opp], false});
        }
    };
    for (const ScoredGame& g : in.games) {
        game_entry(g.white, g.black, g.white_points, g.black_points, g.unplayed);
        game_entry(g.black, g.white, g.black_points, g.white_points, g.unplayed);
    }
    const double half_rounds = static_cast<double>(in.rounds) * 0.5;
    for (const ByeRecord& bye : in.byes) {
        if (bye.requested) {
            // A requested bye contributes 0 and is flagged, so in a Swiss it competes only with
            // other flagged entries for the cut.
            entries[bye.participant].push_back({0.0, true});
        } else {
            entries[bye.participant].push_back({std::min(in.rows[bye.participant].points, half_rounds), false});
        }
    }

    BuchholzSums out{std::vector<double>(n, 0.0), std::vector<double>(n, 0.0)};
    for (std::size_t i = 0; i < n; ++i) {
        const auto& list = entries[i];
        const std::size_t cut = cut_position(list, in.is_swiss);
        for (std::size_t k = 0; k < list.size(); ++k) {
            out.buchholz[i] += list[k].value;
            // Entries 3, 4 and 5 give a Buchholz of 12 and a cut-1 of 9. With no entries both sums
            // stay 0.
            if (k != cut) out.cut1[i] += list[k].value;
        }
    }
    return out;
}

std::vector<double> progressive_scores(const TieBreakInputs& in) {
    // Raised to the highest round seen in games and byes, since a later round than `rounds` would
    // make the unsigned subtraction in `weight` wrap around.
    std::uint64_t last = in.rounds;
    for (const ScoredGame& g : in.games) last = std::max<std::uint64_t>(last, g.round);
    for (const ByeRecord& bye : in.byes) last = std::max<std::uint64_t>(last, bye.round);
    // Points of round r count in the cumulative score of rounds r..last, so
    // they are weighted by (last - r + 1); no slot per round is needed.
    auto weight = [last](std::uint32_t round) {
        // Round 0 gets no weight; the formula alone would give it last + 1. With last 3, a point
        // in round 1 and a half in round 3 give 1 * 3 + 0.5 * 1 = 3.5, the sum of the running
        // scores 1, 1 and 1.5.
        return round == 0 ? 0.0 : static_cast<double>(last - round + 1);
    };
    std::vector<double> out(in.rows.size(), 0.0);
    for (const ScoredGame& g : in.games) {
        out[g.white] += g.white_points * weight(g.round);
        out[g.black] += g.black_points * weight(g.round);
    }
    for (const ByeRecord& bye : in.byes) out[bye.participant] += bye.points * weight(bye.round);
    return out;
}

CriterionScores evaluate_criterion(TieBreakCriterion criterion, const TieBreakInputs& in, const TieGroups& groups) {
    switch (criterion) {
        case TieBreakCriterion::DirectEncounter:
            return direct_encounter(in, groups);
        case TieBreakCriterion::BuchholzCut1:
            return same(buchholz_sums(in).cut1);
        case TieBreakCriterion::Buchholz:
            return same(buchholz_sums(in).buchholz);
        case TieBreakCriterion::SonnebornBerger:
            return same(sonneborn_berger(in));
        case TieBreakCriterion::Wins:
            return same(wins(in));
        case TieBreakCriterion::BlackWins:
            return same(black_wins(in));
        case TieBreakCriterion::Koya:
            return same(koya(in));
        case TieBreakCriterion::Progressive:
            return same(progressive_scores(in));
        case TieBreakCriterion::TournamentPairingNumber:
            return same(pairing_numbers(in.rows.size()));
    }
    // A value matching no case gives everyone 0, so it separates nobody.
    return same(std::vector<double>(in.rows.size(), 0.0));
}

}  // namespace vantorelle

// The batches of the formats that plan by encounters: match, gauntlet,
// pyramid, the FIDE Dutch Swiss and the knockout.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <map>
#include <utility>

#include <fmt/format.h>

#include "dutch/solver.hpp"
#include "schedule/saturate.hpp"
#include "schedule/scheduler.hpp"
#include "trf/bbp_pairing.hpp"

namespace vantorelle {
namespace {

using Batch = Result<std::optional<std::vector<PlannedGame>>>;

// Length of a sequential test whose configuration gives no `max-games`.
constexpr std::uint64_t kSprtDefaultMaxGames = 20000;
// Points within this distance count as equal.
constexpr double kScoreEpsilon = 1e-9;

// Gives the phase a tied encounter moves to. Decider maps to itself, though the knockout settles a
// drawn decider without asking for another phase.
KnockoutPhase next_phase(KnockoutPhase phase) {
    switch (phase) {
        case KnockoutPhase::Regular: return KnockoutPhase::Tiebreak1;
        case KnockoutPhase::Tiebreak1: return KnockoutPhase::Tiebreak2;
        case KnockoutPhase::Tiebreak2: return KnockoutPhase::Decider;
        case KnockoutPhase::Decider: break;
    }
    return KnockoutPhase::Decider;
}

}  // namespace

// Plans the whole match in one batch between participants 0 and 1, so the schedule is marked
// exhausted at once. Without a sequential test there is one encounter per round.
Batch Scheduler::next_match() {
    exhausted_ = true;
    std::vector<PlannedGame> games;
    if (!config_.sprt) {
        for (std::uint32_t r = 1; r <= rounds_; ++r) {
            if (auto planned = plan_encounter(r, 0, 1, games); !planned) return fail(std::move(planned.error()));
        }
        return games;
    }
    // One encounter of the test's whole length, rounded up to whole pairs.
    const std::uint64_t max_games = config_.sprt->max_games.value_or(kSprtDefaultMaxGames);
    // The largest 32-bit value is refused too: it is odd, and rounding it up to a whole pair would
    // wrap to 0. The largest length accepted is therefore 4294967294.
    if (max_games >= std::numeric_limits<std::uint32_t>::max()) {
        return fail(CoreError::config(
            fmt::format("sprt `max-games` {} is more than one match can plan", max_games)));
    }
    const auto n = static_cast<std::uint32_t>(max_games + (max_games % 2));
    const std::uint32_t configured = games_;
    // The encounter length is handed to plan_encounter through games_, so the member is replaced
    // for this one call. It is restored before the result is checked, so that a failure does not
    // leave the test length behind. A limit of 4001 plans 4002 games.
    games_ = n;
    auto planned = plan_encounter(1, 0, 1, games);
    games_ = configured;
    if (!planned) return fail(std::move(planned.error()));
    return games;
}

// Indices below seeds_ are the seeds and the others form the pool. Each seed meets each pool
// engine once per round, and seeds never meet one another: 2 seeds among 5 participants make 6
// encounters a round.
Batch Scheduler::next_gauntlet() {
    exhausted_ = true;
    if (seeds_ >= participant_count_) return fail(CoreError::config("gauntlet needs pool engines"));
    std::vector<PlannedGame> games;
    for (std::uint32_t r = 1; r <= rounds_; ++r) {
        for (std::uint64_t s = 0; s < seeds_; ++s) {
            for (std::uint64_t p = seeds_; p < participant_count_; ++p) {
                if (auto planned = plan_encounter(r, s, p, games); !planned) return fail(std::move(planned.error()));
            }
        }
    }
    return games;
}

Batch Scheduler::next_pyramid() {
    exhausted_ = true;
    std::vector<PlannedGame> games;
    // Nobody to pair: return before the rounds, whose count may be huge.
    if (participant_count_ < 2) return games;
    for (std::uint32_t r = 1; r <= rounds_; ++r) {
        // Each participant meets all those before it, with the lower index passed first: 0-1, then
        // 0-2 and 1-2, then 0-3 and so on. Four participants make 6 encounters a round.
        for (std::uint64_t i = 1; i < participant_count_; ++i) {
            for (std::uint64_t j = 0; j < i; ++j) {
                if (auto planned = plan_encounter(r, j, i, games); !planned) return fail(std::move(planned.error()));
            }
        }
    }
    return games;
}

// Turns a pairing id back into a participant index. The position in dutch_players_ also indexes
// scores_ and bye_ineligible_, so these lists must keep the same order.
Result<std::uint64_t> Scheduler::dutch_index(const std::string& id) const {
    for (std::size_t i = 0; i < dutch_players_.size(); ++i) {
        if (dutch_players_[i].id == id) return i;
    }
    return fail(CoreError::config(fmt::format("FIDE Dutch pairing returned unknown participant '{}'", id)));
}

// Plans one round per call and returns an empty optional once all rounds have been handed out.
// Both backends return ids, which are mapped to indices before any score or history is touched.
Batch Scheduler::next_dutch_swiss() {
    if (swiss_round_ >= rounds_) {
        exhausted_ = true;
        return std::nullopt;
    }
    ++swiss_round_;
    Result<DutchRoundResult> paired =
        dutch_backend_ == DutchPairingBackend::BbpPairings
            ? pair_dutch_round_bbp(config_, swiss_round_, dutch_players_)
            : pair_dutch_round(
                  DutchRoundInput{clone_dutch_players(dutch_players_), swiss_round_, rounds_, config_.initial_color});
    if (!paired) return fail(std::move(paired.error()));

    if (paired->bye) {
        const auto i = dutch_index(*paired->bye);
        if (!i) return fail(std::move(i.error()));
        DutchPlayer& p = dutch_players_[*i];
        // score_half counts half points, so 2 is one full point for the pairing rules. The
        // tournament score below takes the configured swiss_bye_ instead, and the two may differ.
        p.score_half = schedule_detail::saturate_i32(std::int64_t{p.score_half} + 2);
        p.had_bye = true;
        p.history.push_back(DutchHistoryEntry{std::nullopt, swiss_round_, 2, false, std::nullopt, FloatDirection::Down,
                                              ByeKind::U});
        scores_[*i] += swiss_bye_;
        bye_ineligible_[*i] = true;
        byes_.push_back(ByeRecord{*i, swiss_bye_, swiss_round_, false});
    }

    std::vector<PlannedGame> games;
    for (const auto& pairing : paired->pairings) {
        const auto white = dutch_index(pairing.white);
        if (!white) return fail(std::move(white.error()));
        const auto black = dutch_index(pairing.black);
        if (!black) return fail(std::move(black.error()));
        // The key is stored lower index first, so a pair is recognised whichever side had White.
        played_pairs_.insert(std::minmax(*white, *black));
        if (auto planned = plan_encounter(swiss_round_, *white, *black, games); !planned)
            return fail(std::move(planned.error()));
    }
    return games;
}

// Settles the encounters of the previous batch, then plans either the next phase for those still
// tied or a new round. On the first call the round is 0, the results are not read and
// knockout_advanced_ holds the entrants. Later calls must pass the results of the batch just
// played, because totals are not carried over.
Batch Scheduler::next_knockout(const std::vector<FinishedGame>& results) {
    if (knockout_round_ != 0) {
        // The lower index's points per encounter, from this call's results only.
        std::map<std::pair<std::uint64_t, std::uint64_t>, double> totals;
        for (const auto& r : results) {
            // Keeps the score from one fixed side while colours alternate. If 5 has White against
            // 2 and wins, the lower index 2 gets 1.0 - 1.0 = 0.
            const double lower_points = r.white < r.black ? r.white_points : 1.0 - r.white_points;
            totals[std::minmax(r.white, r.black)] += lower_points;
        }
        // After the regular phase the byes join the winners; after a later phase, those who got
        // through earlier do. The exchange empties the source so nobody is carried forward twice.
        std::vector<std::uint64_t> through = knockout_phase_ == KnockoutPhase::Regular
                                                 ? std::exchange(knockout_byes_, {})
                                                 : std::exchange(knockout_advanced_, {});
        std::vector<KnockoutTie> ties;
        // Half of the points at stake. With 4 games the threshold is 2: 2.5 sends the first of the
        // pair through, 1.5 the second, and 2 is a tie. A decider is a single game, so its
        // threshold is 0.5.
        const double threshold =
            knockout_phase_ == KnockoutPhase::Decider ? 0.5 : static_cast<double>(games_) * 0.5;
        for (const auto& [a, b] : knockout_pairs_) {
            const auto found = totals.find({a, b});
            const double t = found == totals.end() ? 0.0 : found->second;
            if (t > threshold + kScoreEpsilon) {
                through.push_back(a);
            } else if (t < threshold - kScoreEpsilon) {
                through.push_back(b);
            } else if (knockout_phase_ == KnockoutPhase::Decider) {
                through.push_back(a);  // a drawn decider sends the lower index through
            } else {
                ties.push_back(KnockoutTie{a, b, next_phase(knockout_phase_)});
            }
        }
        // The next round takes byes and opponents by position, so index order has to be restored
        // after winners were added in encounter order.
        std::sort(through.begin(), through.end());
        knockout_advanced_ = std::move(through);
        knockout_pairs_.clear();
        knockout_ties_ = std::move(ties);

        if (!knockout_ties_.empty()) {
            // All ties here come from the same phase, so the first one speaks for the whole batch.
            knockout_phase_ = knockout_ties_.front().next;
            std::vector<PlannedGame> games;
            for (const auto& tie : std::exchange(knockout_ties_, {})) {
                // knockout_pairs_ now holds only the tied encounters, so the next call judges
                // these alone and leaves the settled ones in knockout_advanced_.
                knockout_pairs_.emplace_back(tie.first, tie.second);
                if (knockout_phase_ == KnockoutPhase::Decider) {
                    // The decider is built directly as one game on the current opening, with White
                    // for the first of the pair. Both counters advance because it forms a pair of
                    // its own.
                    ++game_counter_;
                    ++pair_counter_;
                    games.push_back(PlannedGame{current_opening_, game_counter_, pair_counter_,
                                                tie.first, tie.second, knockout_round_, KnockoutPhase::Decider});
                } else {
                    const std::size_t start = games.size();
                    if (auto planned = plan_encounter(knockout_round_, tie.first, tie.second, games); !planned)
                        return fail(std::move(planned.error()));
                    // Games from earlier ties are already in the list, so only those appended
                    // since start are given the tiebreak phase.
                    for (std::size_t g = start; g < games.size(); ++g) games[g].phase = knockout_phase_;
                }
            }
            return games;
        }
    }

    knockout_phase_ = KnockoutPhase::Regular;
    if (knockout_advanced_.size() < 2) {
        exhausted_ = true;
        return std::nullopt;
    }
    ++knockout_round_;
    const std::vector<std::uint64_t> entrants = knockout_advanced_;
    // Byes fill the field up to a power of two, so later rounds need none. Six entrants give 8 - 6
    // = 2 byes, and the 2 winners join them to make 4. The remainder is even, so nobody is left
    // over.
    const std::size_t byes = std::bit_ceil(entrants.size()) - entrants.size();
    knockout_byes_.assign(entrants.begin(), entrants.begin() + static_cast<std::ptrdiff_t>(byes));
    const std::size_t rest = entrants.size() - byes;
    std::vector<PlannedGame> games;
    for (std::size_t i = 0; i < rest / 2; ++i) {
        const std::uint64_t a = entrants[byes + i];
        // Pairs the best remaining position with the last. For six entrants at positions 0 to 5, 0
        // and 1 rest while 2 meets 5 and 3 meets 4.
        const std::uint64_t b = entrants[byes + rest - 1 - i];
        knockout_pairs_.emplace_back(a, b);
        if (auto planned = plan_encounter(knockout_round_, a, b, games); !planned)
            return fail(std::move(planned.error()));
    }
    return games;
}

}  // namespace vantorelle

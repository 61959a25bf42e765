/*
 * Builds the view the operator's window is shown, from the session state plus the run's pause and
 * stop flags. Both Session methods take the state lock, settle the pending variation lines, copy
 * the live games and hand them to build_snapshot, which reads the flags under the control slot's
 * lock while the state lock is still held. derive_snapshot then copies the stored view and fills
 * in the copy, each step using earlier ones: live games give the active count, that gives the
 * queue, the rate gives the remaining time, and the throughput word comes after them all. The
 * stored view itself is not changed by the derivation.
 */
#include "session/snapshot.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "ratings/match_stats.hpp"
#include "ratings/sprt.hpp"
#include "session/live_view.hpp"

namespace vantorelle {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
constexpr double kMsPerHour = 3'600'000.0;
// 800 ÷ ln 10: Elo per unit of score difference over the per-game spread.
constexpr double kNormalizedEloFactor = 347.43558552260146;
// Keeps the square root's argument above zero when every pair scored the same, where the variance
// is 0 or rounding leaves it slightly negative.
constexpr double kPairVarianceFloor = 1e-12;
// A recent rate below this share of the overall one shows as "slow".
constexpr double kSlowShare = 0.6;

// Compares against the room left before adding, so the sum cannot wrap; sat_mul does the same by
// division and skips it when a is 0.
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) { return b > kMax - a ? kMax : a + b; }
std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) { return a != 0 && b > kMax / a ? kMax : a * b; }

// Rounded half away from zero; NaN gives none, below 0 gives 0 and beyond
// the largest u64 saturates, so no undefined conversion can happen.
std::optional<std::uint64_t> rounded_u64(double x) {
    // Must come first: NaN would also fail the r > 0 test below and come out as 0 instead of as
    // unknown.
    if (std::isnan(x)) return std::nullopt;
    const double r = std::round(x);
    if (!(r > 0.0)) return 0;
    // 2^64 is exactly representable; every double below it converts.
    if (r >= 18446744073709551616.0) return kMax;
    return static_cast<std::uint64_t>(r);
}

// The first matching test wins, so the order is the precedence: a stop request outranks a pause,
// and both outrank a stall. It reads active_games, queued_games and games_per_hour from the
// snapshot, which must be derived before the call.
std::string throughput_state(const TournamentSnapshot& s, bool stalled, const GameRate& rate) {
    if (!s.started) return "idle";
    if (s.finished) return "finished";
    // The desk has no run control and no engine throughput: it shows where
    // its current round stands.
    if (s.human_mode) return std::string(desk_phase(s.human_round));
    if (s.stopping) return "pausing";
    if (s.paused) return "paused";
    // An unknown queue counts as work left. With 10 games planned, 10 completed and none active
    // the queue is 0, so the later tests decide.
    if (s.running && s.active_games == 0 && (!s.queued_games || *s.queued_games > 0)) return "between-batches";
    if (stalled) return "possible-stall";
    if (s.completed < kWarmUpGames || !s.games_per_hour) return "warming-up";
    // Compares only when both rates exist, since overall may not be finite otherwise. With an
    // overall rate of 100 games per hour, a recent 50 is slow and a recent 70 is not.
    if (rate.blended && rate.recent && kSlowShare * rate.overall > *rate.recent) return "slow";
    return "healthy";
}

}  // namespace

// Mixes the rate over the whole run with the rate over the recent window; when only one of them
// can be computed, that one is used alone. No rate is given when neither exists.
GameRate games_per_hour(std::uint64_t completed, std::uint64_t active_elapsed_ms,
                        const std::deque<std::uint64_t>& game_end_times) {
    GameRate rate;
    // With no active time this division yields infinity or NaN, so the value is used below only
    // where overall_defined holds.
    rate.overall = static_cast<double>(completed) * kMsPerHour / static_cast<double>(active_elapsed_ms);
    const bool overall_defined = completed > 0 && active_elapsed_ms > 0;

    std::uint64_t kept = 0, first = 0, last = 0;
    for (std::uint64_t t : game_end_times) {
        // An end time ahead of the elapsed time counts as age 0 instead of wrapping to a huge age
        // and being dropped.
        const std::uint64_t age = active_elapsed_ms >= t ? active_elapsed_ms - t : 0;
        if (age > kRecentRateWindowMs) continue;
        if (kept == 0) first = t;
        last = t;
        ++kept;
    }

    std::optional<double> value;
    // Needs the end times oldest first. Two ends in the same millisecond span no time and would
    // divide by zero, so they give no recent rate.
    if (kept >= 2 && last > first) {
        // Counts the gaps between ends, not the ends: three games ending at 0, 600,000 and
        // 1,200,000 ms make two gaps in 20 minutes, or 6 games per hour.
        rate.recent = static_cast<double>(kept - 1) * kMsPerHour / static_cast<double>(last - first);
        if (overall_defined) {
            rate.blended = true;
            value = kRecentRateWeight * *rate.recent + kOverallRateWeight * rate.overall;
        } else {
            value = rate.recent;
        }
    } else if (overall_defined) {
        value = rate.overall;
    }
    if (value && std::isfinite(*value) && *value > 0.0) rate.games_per_hour = value;
    return rate;
}

// Scales the queue by the rate: 30 queued games at 60 per hour give 1,800,000 ms. An unknown rate
// or queue, or too few completed games, gives none.
std::optional<std::uint64_t> eta_ms(std::uint64_t completed, std::optional<double> games_per_hour,
                                    std::optional<std::uint64_t> queued_games) {
    if (completed < kWarmUpGames || !games_per_hour || !queued_games) return std::nullopt;
    if (!(*games_per_hour > 0.0)) return std::nullopt;
    return rounded_u64(static_cast<double>(*queued_games) * kMsPerHour / *games_per_hour);
}

// Works on a copy because nth_element reorders its input. For an even count it takes the upper
// middle: 10, 20, 30, 40 gives 30.
std::optional<std::uint64_t> median_duration(const std::deque<std::uint64_t>& durations) {
    if (durations.empty()) return std::nullopt;
    std::vector<std::uint64_t> sorted(durations.begin(), durations.end());
    const auto middle = sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2);
    std::ranges::nth_element(sorted, middle);
    return *middle;
}

// Three times the median game length, but not below the floor: a median of 50,000 ms under a floor
// of 60,000 gives 150,000. Without any recorded durations the floor stands alone.
std::uint64_t stall_limit_ms(const RunClock& clock) {
    const auto median = median_duration(clock.game_durations);
    if (!median) return clock.stall_floor_ms;
    return std::max(clock.stall_floor_ms, sat_mul(3, *median));
}

// Answers the first game found idle for longer than the limit; idling exactly the limit is not yet
// a stall. The stored move times must be on the same active clock as active_elapsed_ms.
std::optional<std::uint64_t> stalled_game(const RunClock& clock, std::uint64_t active_elapsed_ms) {
    const std::uint64_t limit = stall_limit_ms(clock);
    for (const auto& [game, last] : clock.last_move_at) {
        const std::uint64_t idle = active_elapsed_ms >= last ? active_elapsed_ms - last : 0;
        if (idle > limit) return game;
    }
    return std::nullopt;
}

std::string_view desk_phase(const std::optional<HumanRoundView>& round) {
    if (!round) return "awaiting-pairing";
    if (!round->published) return "pairing-review";
    // Results are matched to pairings by board number alone. A published round without pairings
    // counts as complete, since all_of holds for an empty list.
    const bool all_scored = std::ranges::all_of(round->pairings, [&](const HumanPairingEvent& p) {
        return std::ranges::any_of(round->results, [&](const HumanResultEvent& r) { return r.board == p.board; });
    });
    return all_scored ? "round-complete" : "awaiting-results";
}

// Critical incidents come first, then the latest seen. The stable sort leaves ties in their
// incoming order, which derive_snapshot makes the order of the incident ids.
void sort_incidents(std::vector<Incident>& incidents) {
    std::ranges::stable_sort(incidents, [](const Incident& a, const Incident& b) {
        const bool a_critical = a.severity == "critical";
        const bool b_critical = b.severity == "critical";
        if (a_critical != b_critical) return a_critical;
        return a.last_seen > b.last_seen;
    });
}

std::optional<MatchStats> match_stats(std::span<const std::string> participants, std::uint64_t wins,
                                      std::uint64_t losses, std::uint64_t draws,
                                      const std::array<std::uint64_t, 5>& pentanomial) {
    if (participants.size() != 2) return std::nullopt;
    const std::uint64_t n = sat_add(sat_add(wins, losses), draws);
    if (n == 0) return std::nullopt;

    MatchStats out;
    // Counted per game even when the other figures below come from pairs.
    out.draw_ratio = static_cast<double>(draws) / static_cast<double>(n);
    const PentanomialCounts counts{pentanomial};
    const std::uint64_t pairs = counts.total();
    if (pairs > 0) {
        const MatchStatistics s = match_statistics_from_pairs(counts);
        out.score = s.score;
        out.elo = s.elo;
        out.elo_error = s.elo_error;
        out.los = s.los;
        // Normalized Elo needs the pair variance itself, not just the error.
        constexpr double kPairPoints[5] = {0.0, 0.5, 1.0, 1.5, 2.0};
        // Mean and mean square of the points per pair. Counts of 0, 0, 1, 2, 1 give m1 = 6 / 4 =
        // 1.5 and m2 = 9.5 / 4 = 2.375, so a variance of 0.125.
        double m1 = 0.0, m2 = 0.0;
        for (std::size_t i = 0; i < 5; ++i) {
            const double c = static_cast<double>(pentanomial[i]);
            m1 += kPairPoints[i] * c;
            m2 += kPairPoints[i] * kPairPoints[i] * c;
        }
        m1 /= static_cast<double>(pairs);
        m2 /= static_cast<double>(pairs);
        const double half_sd = 0.5 * std::sqrt(std::max(m2 - m1 * m1, kPairVarianceFloor));
        out.nelo = half_sd > 0.0 ? (m1 / 2.0 - 0.5) * kNormalizedEloFactor / half_sd : 0.0;
        out.pairs = pairs;
        out.paired = true;
    } else {
        // Until a pair is complete the single games decide. Draws are passed second here, unlike
        // in this function's own parameters.
        const MatchStatistics s = match_statistics_from_games(wins, draws, losses);
        out.score = s.score;
        out.elo = s.elo;
        out.elo_error = s.elo_error;
        out.los = s.los;
    }
    return out;
}

std::optional<MatchStats> match_stats(const TournamentSnapshot& view) {
    return match_stats(view.participants, view.wins, view.losses, view.draws, view.pentanomial);
}

TournamentSnapshot derive_snapshot(const SessionState& state, std::vector<LiveGame> live,
                                   std::optional<RunFlags> flags, MonoInstant now) {
    TournamentSnapshot out = state.view;
    out.live = std::move(live);

    out.incidents.clear();
    out.incidents.reserve(state.incidents_by_id.size());
    for (const auto& [id, incident] : state.incidents_by_id) out.incidents.push_back(incident);
    sort_incidents(out.incidents);

    out.stats = match_stats(out);

    // Without a run control the flags already stored in the view stay as they are.
    if (flags) {
        out.paused = flags->paused;
        out.stopping = flags->stopping;
    }

    const RunClock& clock = state.run_clock;
    out.active_elapsed_ms = clock.active_now(now);
    out.paused_elapsed_ms = clock.paused_now(now);

    // The live list can still hold finished games that were not pruned, so its size would
    // overstate the games in play.
    out.active_games = static_cast<std::uint64_t>(std::ranges::count(out.live, false, &LiveGame::finished));
    out.configured_workers = clock.worker_count;

    out.queued_games.reset();
    if (out.planned_games) {
        // Games in play are no longer queued: 100 planned, 40 completed and 4 active leave 56.
        // More games than planned leave 0 rather than wrapping.
        const std::uint64_t accounted = sat_add(out.completed, out.active_games);
        out.queued_games = *out.planned_games > accounted ? *out.planned_games - accounted : 0;
    }

    const GameRate rate = games_per_hour(out.completed, out.active_elapsed_ms, clock.game_end_times);
    out.games_per_hour = rate.games_per_hour;
    out.eta_ms = eta_ms(out.completed, out.games_per_hour, out.queued_games);

    bool stalled = false;
    // Idle games mean nothing while the run is paused or not running, so no stall is looked for
    // then.
    if (out.running && !out.paused && out.active_games > 0) {
        stalled = stalled_game(clock, out.active_elapsed_ms).has_value();
    }
    out.throughput_state = throughput_state(out, stalled, rate);

    // The copied view carries the counts of an earlier build, so both restart at 0. An incident of
    // another severity is listed but counted in neither.
    out.critical_count = 0;
    out.warning_count = 0;
    for (const Incident& incident : out.incidents) {
        if (incident.severity == "critical") ++out.critical_count;
        if (incident.severity == "warning") ++out.warning_count;
    }
    return out;
}

std::expected<TournamentSnapshot, std::string> build_snapshot(LockedPart<std::optional<RunControl>>& control,
                                                              const SessionState& state, std::vector<LiveGame> live,
                                                              const Session::Clock& clock) {
    // A poisoned control lock is caught inside the slot's lock, so reading
    // it never marks the slot (or, further out, the session state) unusable.
    using Flags = std::expected<std::optional<RunFlags>, std::string>;
    Flags flags;
    try {
        flags = control.with([](const std::optional<RunControl>& c) -> Flags {
            if (!c) return std::nullopt;
            try {
                return RunFlags{.paused = c->is_paused(), .stopping = c->stop_requested()};
            } catch (const LockPoisoned& poisoned) {
                return std::unexpected(std::string(poisoned.what()));
            }
        });
    } catch (const LockPoisoned& poisoned) {
        return std::unexpected(std::string(poisoned.what()));
    }
    if (!flags) return std::unexpected(flags.error());
    // The clock is read once, so active and paused time refer to the same instant.
    return derive_snapshot(state, std::move(live), *flags, clock());
}

// At most one game is copied in full; a selected number that is not live leaves every game in
// summary.
std::vector<LiveGame> select_live_games(const std::map<std::uint64_t, LiveGame>& live_games,
                                        std::optional<std::uint64_t> selected) {
    std::vector<LiveGame> out;
    out.reserve(live_games.size());
    for (const auto& [number, game] : live_games) {
        out.push_back(selected && game.game == *selected ? game : game.summary());
    }
    return out;
}

std::expected<TournamentSnapshot, std::string> Session::snapshot_with_selection(
    std::optional<std::uint64_t> selected) const {
    try {
        return state_->with([&](SessionState& s) -> std::expected<TournamentSnapshot, std::string> {
            // Must precede the copying of the live games, which would otherwise miss the newest
            // variation lines. It changes the state, although this method is const.
            settle_pv_lines(s);
            std::optional<std::uint64_t> detailed = selected;
            // The map is ordered by game number, so its first entry is the lowest.
            if (!detailed && !s.live_games.empty()) detailed = s.live_games.begin()->first;
            // Takes the control lock inside the state lock; code that took them the other way
            // round could deadlock with this.
            return build_snapshot(*control_, s, select_live_games(s.live_games, detailed), clock_);
        });
    } catch (const LockPoisoned& poisoned) {
        return std::unexpected(std::string(poisoned.what()));
    }
}

std::expected<TournamentSnapshot, std::string> Session::snapshot() const {
    try {
        return state_->with([&](SessionState& s) -> std::expected<TournamentSnapshot, std::string> {
            settle_pv_lines(s);
            std::vector<LiveGame> live;
            live.reserve(s.live_games.size());
            for (const auto& [number, game] : s.live_games) live.push_back(game);
            return build_snapshot(*control_, s, std::move(live), clock_);
        });
    } catch (const LockPoisoned& poisoned) {
        return std::unexpected(std::string(poisoned.what()));
    }
}

}  // namespace vantorelle

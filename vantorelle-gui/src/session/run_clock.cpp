/*
 * Keeps two saturating millisecond totals, active and paused, and takes every per-game reading
 * from the active one. Pausing and resuming each close the open stretch into its total and open
 * the other, so at most one of the two is open. A new run starts from its configuration, while a
 * continued one rebuilds the totals and samples from the time gaps between logged records.
 */
#include "session/run_clock.hpp"

#include <algorithm>
#include <limits>

#include "config/resolved_engine.hpp"

namespace vantorelle {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// The test subtracts rather than adds so that it cannot wrap itself: `kMax - 1` plus 5 gives
// `kMax`, not 3.
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) { return b > kMax - a ? kMax : a + b; }
std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) { return a != 0 && b > kMax / a ? kMax : a * b; }

constexpr std::uint64_t kUnlimitedAllowanceMs = 300'000;
constexpr std::uint64_t kStallMarginMs = 5'000;

// Only the first session counts, with its increment taken twice: a base of 60000 ms and an
// increment of 1000 ms give 62000 ms.
std::uint64_t allowance_ms(const TimeControl& tc) {
    switch (tc.kind) {
        case TimeControlKind::Unlimited: return kUnlimitedAllowanceMs;
        case TimeControlKind::PerMove: return tc.move_ms;
        case TimeControlKind::Increment:
        case TimeControlKind::Delay:
        case TimeControlKind::Bronstein:
            if (tc.sessions.empty()) return kUnlimitedAllowanceMs;
            return sat_add(tc.sessions.front().base_ms, sat_mul(2, tc.sessions.front().increment_ms));
    }
    return kUnlimitedAllowanceMs;
}

}  // namespace

std::uint64_t elapsed_ms(MonoInstant from, MonoInstant to) {
    // Without this guard a negative difference would turn into a huge unsigned value.
    if (to <= from) return 0;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// The slowest engine sets the bound. An allowance of 62000 ms with a stall timeout of 10000 ms
// gives 77000 ms. A configuration that fails validation, or has no engines, gets the default.
std::uint64_t stall_floor_for(const TournamentConfig& config) {
    auto engines = config.validate();
    if (!engines || engines->empty()) return RunClock::kDefaultStallFloorMs;
    std::uint64_t floor = 0;
    for (const ResolvedEngine& e : *engines) {
        floor = std::max(floor, sat_add(sat_add(allowance_ms(e.tc), e.stall_timeout), kStallMarginMs));
    }
    return floor;
}

RunClock RunClock::for_config(const TournamentConfig& config, MonoInstant now) {
    RunClock clock;
    clock.active_since = now;
    clock.worker_count = config.concurrency;
    clock.stall_floor_ms = stall_floor_for(config);
    return clock;
}

std::uint64_t RunClock::active_now(MonoInstant now) const {
    if (!active_since) return active_ms;
    return sat_add(active_ms, elapsed_ms(*active_since, now));
}

std::uint64_t RunClock::paused_now(MonoInstant now) const {
    if (!paused_since) return paused_ms;
    return sat_add(paused_ms, elapsed_ms(*paused_since, now));
}

// The end time is kept even when the start is unknown; only the duration needs the start. Erasing
// the start means a repeated end for the same game adds no second duration.
void RunClock::record_end_at(std::uint64_t game, std::uint64_t reading) {
    game_end_times.push_back(reading);
    while (game_end_times.size() > kMaxEndTimes) game_end_times.pop_front();
    if (auto it = game_started_at.find(game); it != game_started_at.end()) {
        game_durations.push_back(reading >= it->second ? reading - it->second : 0);
        while (game_durations.size() > kMaxDurations) game_durations.pop_front();
        game_started_at.erase(it);
    }
}

std::optional<std::uint64_t> RunClock::record_game_end(std::uint64_t game, MonoInstant now) {
    record_end_at(game, active_now(now));
    auto node = last_move_at.extract(game);
    if (node.empty()) return std::nullopt;
    return node.mapped();
}

void RunClock::pause(MonoInstant now) {
    // A second pause must not move `paused_since`, or the paused time so far would be lost.
    if (!active_since) return;
    active_ms = sat_add(active_ms, elapsed_ms(*active_since, now));
    active_since.reset();
    paused_since = now;
}

void RunClock::resume(MonoInstant now) {
    // Testing for an open pause, rather than for an idle active clock, keeps a stopped clock from
    // being started again.
    if (!paused_since) return;
    paused_ms = sat_add(paused_ms, elapsed_ms(*paused_since, now));
    paused_since.reset();
    active_since = now;
}

// With a start at 0 ms, a pause at 3000, a resume at 8000 and an end at 9000, the active total is
// 4000, the paused total 5000 and the game's duration 4000.
RunClock RunClock::from_log(const TournamentConfig& config, std::span<const LoggedEvent> events, MonoInstant now) {
    RunClock clock = for_config(config, now);
    clock.active_since.reset();
    std::uint64_t previous = 0;
    bool paused = false;
    for (const LoggedEvent& record : events) {
        // A restarted run counts its t_ms from 0 again: a backward step adds nothing.
        std::uint64_t gap = record.t_ms >= previous ? record.t_ms - previous : 0;
        if (paused) {
            clock.paused_ms = sat_add(clock.paused_ms, gap);
        } else {
            clock.active_ms = sat_add(clock.active_ms, gap);
        }
        previous = record.t_ms;
        // Read after the gap is added, so it includes the time up to this record. The pause flag
        // changes later still, so the gap before a "pause" note counts as active.
        const std::uint64_t a = clock.active_ms;
        const Event& e = record.event;
        if (const auto* s = e.get_if<Event::GameStarted>()) {
            clock.game_started_at[s->game] = a;
            clock.last_move_at[s->game] = a;
        } else if (const auto* m = e.get_if<Event::MovePlayed>()) {
            clock.last_move_at[m->game] = a;
        } else if (const auto* g = e.get_if<Event::GameEnded>()) {
            // A voided game keeps its entries until its replay starts again.
            if (g->result.reason != Termination::Voided) {
                clock.record_end_at(g->game, a);
                clock.last_move_at.erase(g->game);
            }
        } else if (const auto* o = e.get_if<Event::OperatorAction>()) {
            if (o->action == "pause") paused = true;
            if (o->action == "resume") paused = false;
        }
    }
    // Set even when the log ends in a pause, so the continued run starts with its active clock
    // running.
    clock.active_since = now;
    return clock;
}

}  // namespace vantorelle

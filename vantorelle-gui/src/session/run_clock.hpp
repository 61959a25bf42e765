#pragma once
// The run's active and paused clocks and its timing samples. Every per-game
// time of the live view is a reading of the active clock, so time spent
// paused never counts towards speed, durations or stalls.
//
// The clock never reads the time itself: callers pass the monotonic now, so
// the session can inject its clock and replays stay deterministic.

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <span>

#include "config/tournament_config.hpp"
#include "events/event.hpp"

namespace vantorelle {

using MonoInstant = std::chrono::steady_clock::time_point;

// Whole milliseconds from `from` to `to`; 0 when `to` is not later.
std::uint64_t elapsed_ms(MonoInstant from, MonoInstant to);

struct RunClock {
    static constexpr std::size_t kMaxEndTimes = 256;
    static constexpr std::size_t kMaxDurations = 64;
    // Used when the configuration yields no engine to derive a bound from.
    static constexpr std::uint64_t kDefaultStallFloorMs = 300'000;

    std::deque<std::uint64_t> game_end_times;  // active-clock reading at each game end, oldest first
    std::deque<std::uint64_t> game_durations;  // active ms from a game's start to its end
    std::optional<MonoInstant> active_since;
    std::optional<MonoInstant> paused_since;
    std::uint64_t active_ms = 0;  // closed active stretches
    std::uint64_t paused_ms = 0;  // closed paused stretches
    std::uint64_t worker_count = 0;
    std::uint64_t stall_floor_ms = kDefaultStallFloorMs;
    std::map<std::uint64_t, std::uint64_t> game_started_at;
    std::map<std::uint64_t, std::uint64_t> last_move_at;

    // A fresh clock for a run of `config`, the active clock started at `now`.
    static RunClock for_config(const TournamentConfig& config, MonoInstant now);
    // The clock as a run that logged `events` leaves it, its active clock
    // started at `now`. Gaps between records count as paused between the
    // operator's "pause" and "resume" notes and as active otherwise.
    static RunClock from_log(const TournamentConfig& config, std::span<const LoggedEvent> events, MonoInstant now);

    // `active_ms` plus the running stretch, saturating.
    std::uint64_t active_now(MonoInstant now) const;
    // The paused total including a pause in progress, saturating.
    std::uint64_t paused_now(MonoInstant now) const;

    // Appends the end time and the game's duration (when its start is known)
    // and forgets the game; answers its removed last-activity reading.
    std::optional<std::uint64_t> record_game_end(std::uint64_t game, MonoInstant now);

    // Closes the active stretch and opens a paused one; nothing when the
    // active clock is not running (already paused, or stopped).
    void pause(MonoInstant now);
    // Closes the paused stretch and restarts the active clock; nothing when
    // no pause is in progress.
    void resume(MonoInstant now);

private:
    void record_end_at(std::uint64_t game, std::uint64_t reading);
};

// The lower bound of the stall bound for a configuration: the largest, over
// its engines, of the time allowance + the engine's stall timeout + 5 s.
std::uint64_t stall_floor_for(const TournamentConfig& config);

}  // namespace vantorelle

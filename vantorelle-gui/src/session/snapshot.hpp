#pragma once
// The snapshot the window polls and the spectator server publishes, derived
// afresh on every request from the session state, the run control and one
// reading of the monotonic clock. Nothing derived here is stored back.
//
// The derivation runs with the session-state lock held (it blocks the fold
// meanwhile), so it only copies and counts: one copy of the view, one pass
// over live games, incidents, rate samples and durations, two small sorts.
// No JSON is written under the lock; callers write the text afterwards.

#include <array>
#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "session/records.hpp"
#include "session/run_clock.hpp"
#include "session/session.hpp"
#include "session/session_state.hpp"

namespace vantorelle {

// Window over which the recent game rate is measured.
inline constexpr std::uint64_t kRecentRateWindowMs = 900'000;
// Weights of the recent and the overall rate in the published figure.
inline constexpr double kRecentRateWeight = 0.65;
inline constexpr double kOverallRateWeight = 0.35;
// Fewer completed games than this give no time estimate ("warming-up").
inline constexpr std::uint64_t kWarmUpGames = 4;

// The pause and stop flags of the run control, when one is present.
struct RunFlags {
    bool paused = false;
    bool stopping = false;
};

// Games per hour as derived for one snapshot, with the two rates behind it.
struct GameRate {
    std::optional<double> games_per_hour;  // finite and > 0, else none
    double overall = 0.0;                  // may be infinite or NaN
    std::optional<double> recent;          // needs two samples spread over time
    bool blended = false;
};

// Rate over the whole active time blended with the rate of the game ends
// in the last 900 s of active time.
GameRate games_per_hour(std::uint64_t completed, std::uint64_t active_elapsed_ms,
                        const std::deque<std::uint64_t>& game_end_times);

// queued × 3,600,000 ÷ rate, rounded half away from zero, saturated to u64;
// none below four completed games or without a rate or a plan.
std::optional<std::uint64_t> eta_ms(std::uint64_t completed, std::optional<double> games_per_hour,
                                    std::optional<std::uint64_t> queued_games);

// The upper middle of the durations, or none without any.
std::optional<std::uint64_t> median_duration(const std::deque<std::uint64_t>& durations);
// max(floor, 3 × median), saturating; the floor alone without durations.
std::uint64_t stall_limit_ms(const RunClock& clock);
// The lowest-numbered game idle for longer than the limit, if any.
std::optional<std::uint64_t> stalled_game(const RunClock& clock, std::uint64_t active_elapsed_ms);

// The arbiter desk's phase of its current round: "awaiting-pairing",
// "pairing-review", "awaiting-results" or "round-complete".
std::string_view desk_phase(const std::optional<HumanRoundView>& round);

// Incidents critical first, then most recently seen first; ties keep the
// order given (the id order of the incident map).
void sort_incidents(std::vector<Incident>& incidents);

// The head-to-head statistics of a two-participant match from the first
// participant's counts: pentanomial when any pair was counted, trinomial
// otherwise. None unless there are exactly two participants and at least
// one game was counted. The results export uses the same figures.
std::optional<MatchStats> match_stats(std::span<const std::string> participants, std::uint64_t wins,
                                      std::uint64_t losses, std::uint64_t draws,
                                      const std::array<std::uint64_t, 5>& pentanomial);
std::optional<MatchStats> match_stats(const TournamentSnapshot& view);

// The pure derivation: the state's view with `live` in place of its live
// list and every derived key computed from the state's bookkeeping, the run
// flags (none when no run control is present: the view's flags stay) and
// `now`. Leaves the state unchanged.
TournamentSnapshot derive_snapshot(const SessionState& state, std::vector<LiveGame> live,
                                   std::optional<RunFlags> flags, MonoInstant now);

// The derivation as a request runs it with the session-state lock held:
// reads the run control's flags under its slot's lock, then the clock once.
// A poisoned run-control slot (or control lock) answers its text; the
// session state is not touched either way.
std::expected<TournamentSnapshot, std::string> build_snapshot(LockedPart<std::optional<RunControl>>& control,
                                                              const SessionState& state, std::vector<LiveGame> live,
                                                              const Session::Clock& clock);

// The live games in ascending game number, `selected` in full and the rest
// in summary; a selection that is no live game leaves every game in summary.
std::vector<LiveGame> select_live_games(const std::map<std::uint64_t, LiveGame>& live_games,
                                        std::optional<std::uint64_t> selected);

}  // namespace vantorelle

#pragma once
// Time controls, the per-side game clock and the two text forms of a time
// control: the tournament file's `tc` grammar and the PGN TimeControl tag.
//
// All lengths of time are unsigned 64-bit milliseconds; a clock's remaining
// time is signed so that an overstep shows. Every sum and difference here
// saturates instead of wrapping: a huge time control must never turn into a
// negative clock.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace vantorelle {

// One session of a time control.
struct TimeControlSession {
    // Moves to play before the next session starts (never 0); absent when the
    // session covers the rest of the game.
    std::optional<std::uint32_t> moves;
    std::uint64_t base_ms = 0;       // credited when the session starts
    std::uint64_t increment_ms = 0;  // credited after each move of the session

    bool operator==(const TimeControlSession&) const = default;
};

enum class TimeControlKind : std::uint8_t {
    Increment,  // sessions with plain increment
    Delay,      // sessions; the first delay_ms of every move are not charged
    Bronstein,  // sessions; the time used, up to delay_ms, is given back
    Unlimited,  // no time limit
    PerMove,    // a fixed time for every move
};

// One of five kinds; only the fields of its kind are meaningful. Build it with
// the factory functions below.
struct TimeControl {
    TimeControlKind kind = TimeControlKind::Unlimited;
    std::vector<TimeControlSession> sessions;  // session kinds: non-empty, playing order
    std::uint64_t delay_ms = 0;                // Delay and Bronstein
    std::uint64_t move_ms = 0;                 // PerMove
    bool hourglass = false;                    // session kinds

    static TimeControl unlimited();
    static TimeControl per_move(std::uint64_t move_ms);
    static TimeControl increment(std::vector<TimeControlSession> sessions, bool hourglass = false);
    static TimeControl delay(std::vector<TimeControlSession> sessions, std::uint64_t delay_ms,
                             bool hourglass = false);
    static TimeControl bronstein(std::vector<TimeControlSession> sessions, std::uint64_t delay_ms,
                                 bool hourglass = false);

    // Increment, Delay or Bronstein.
    bool has_sessions() const;

    // Same kind and the fields of that kind equal: `delay_ms` only for Delay
    // and Bronstein, `hourglass` and the sessions only for the session kinds,
    // `move_ms` only for PerMove.
    bool operator==(const TimeControl& other) const;
};

// What one charge of a clock did.
struct ChargeOutcome {
    bool flag_fell = false;
    std::uint64_t charged_ms = 0;  // the elapsed time less any delay

    bool operator==(const ChargeOutcome&) const = default;
};

// One side's clock.
struct Clock {
    TimeControl time_control;
    std::int64_t remaining_ms = 0;  // negative after a flag fall or an overstep within the margin
    std::size_t session_index = 0;
    std::uint32_t moves_in_session = 0;

    struct Pair;
    // White's and Black's clocks, ready for the first move.
    static Pair new_pair(const TimeControl& white, const TimeControl& black);
    // One clock as `new_pair` builds it.
    static Clock start(const TimeControl& tc);

    // Charges the move just made: `elapsed_ms` it took, `margin_ms` the
    // mover's tolerated overstep. A move that completes a session is checked
    // against the old clock before the next session's time is credited.
    ChargeOutcome charge(std::uint64_t elapsed_ms, std::uint64_t margin_ms);

    // Hourglass: credits the opponent's charged time to this clock, but only
    // when this clock's control is a session kind with the hourglass flag on.
    // Saturates at the largest signed value. Returns whether it credited.
    bool credit_hourglass(std::uint64_t opponent_charged_ms);

    // The session now current, or nothing for Unlimited, PerMove or an empty
    // session list.
    const TimeControlSession* current_session() const;

    bool operator==(const Clock&) const = default;
};

struct Clock::Pair {
    Clock white;
    Clock black;
};

// Saturating arithmetic on remaining times, for callers that adjust a clock.
std::int64_t saturating_add_ms(std::int64_t remaining_ms, std::uint64_t add_ms);
std::int64_t saturating_sub_ms(std::int64_t remaining_ms, std::uint64_t sub_ms);
// Milliseconds as a remaining time: values beyond the signed range become its largest value.
std::int64_t clamp_to_remaining(std::uint64_t ms);

// Seconds as the PGN notation writes them: whole seconds as an integer (120,
// 0), anything else as the shortest decimal that reads back to the same
// double, without exponent (0.5, 1.25, 0.001).
std::string format_pgn_seconds(std::uint64_t ms);

// "40/120", "60+1", "40/120+0.5".
std::string format_pgn_time_control_stage(const TimeControlSession& session);

// The PGN TimeControl tag: "-", "5/move", "40/120+1:60". Delays and the
// hourglass flag are not written.
std::string format_time_control_tag(const TimeControl& tc);

// The `tc` text of an engine entry: "inf", or sessions such as "40/120+1:60".
// Gives Unlimited or Increment (hourglass off), or a Config error naming the
// first problem.
Result<TimeControl> parse_time_control(std::string_view text);

}  // namespace vantorelle

/*
 * Runs a game clock under a time control and writes time controls as PGN text. A clock keeps its
 * own copy of the control and starts with the first session's base time, or the move time. Each
 * charge takes off the time used and tests for a flag fall; only if the flag stands does it credit
 * the increment and, when a session is complete, a further base time. The charged amount it
 * returns is what credit_hourglass expects for the other side's clock.
 */
#include "clock/time_control.hpp"

#include <charconv>
#include <limits>
#include <utility>

#include <fmt/format.h>

namespace vantorelle {

namespace {

constexpr std::int64_t kRemainingMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kRemainingMin = std::numeric_limits<std::int64_t>::min();
constexpr std::uint64_t kMsMax = std::numeric_limits<std::uint64_t>::max();

std::uint64_t saturating_add_u64(std::uint64_t a, std::uint64_t b) {
    std::uint64_t out = 0;
    return __builtin_add_overflow(a, b, &out) ? kMsMax : out;
}

TimeControl with_sessions(TimeControlKind kind, std::vector<TimeControlSession> sessions,
                          std::uint64_t delay_ms, bool hourglass) {
    TimeControl tc;
    tc.kind = kind;
    tc.sessions = std::move(sessions);
    tc.delay_ms = delay_ms;
    tc.hourglass = hourglass;
    return tc;
}

}  // namespace

// The builtin works on the exact mathematical sum although the operands differ in sign. As add_ms
// is never negative, an overflow can only be at the top: -5 plus the largest unsigned value gives
// kRemainingMax.
std::int64_t saturating_add_ms(std::int64_t remaining_ms, std::uint64_t add_ms) {
    std::int64_t out = 0;
    return __builtin_add_overflow(remaining_ms, add_ms, &out) ? kRemainingMax : out;
}

// The mirror case: subtracting an unsigned amount can only leave the range at the bottom.
std::int64_t saturating_sub_ms(std::int64_t remaining_ms, std::uint64_t sub_ms) {
    std::int64_t out = 0;
    return __builtin_sub_overflow(remaining_ms, sub_ms, &out) ? kRemainingMin : out;
}

// The comparison comes before the cast, since a larger value cast directly would turn negative.
std::int64_t clamp_to_remaining(std::uint64_t ms) {
    return ms > static_cast<std::uint64_t>(kRemainingMax) ? kRemainingMax : static_cast<std::int64_t>(ms);
}

// ---------------------------------------------------------------------------
// TimeControl

TimeControl TimeControl::unlimited() { return TimeControl{}; }

TimeControl TimeControl::per_move(std::uint64_t move_ms) {
    TimeControl tc;
    tc.kind = TimeControlKind::PerMove;
    tc.move_ms = move_ms;
    return tc;
}

TimeControl TimeControl::increment(std::vector<TimeControlSession> sessions, bool hourglass) {
    return with_sessions(TimeControlKind::Increment, std::move(sessions), 0, hourglass);
}

TimeControl TimeControl::delay(std::vector<TimeControlSession> sessions, std::uint64_t delay_ms,
                               bool hourglass) {
    return with_sessions(TimeControlKind::Delay, std::move(sessions), delay_ms, hourglass);
}

TimeControl TimeControl::bronstein(std::vector<TimeControlSession> sessions, std::uint64_t delay_ms,
                                   bool hourglass) {
    return with_sessions(TimeControlKind::Bronstein, std::move(sessions), delay_ms, hourglass);
}

bool TimeControl::has_sessions() const {
    return kind == TimeControlKind::Increment || kind == TimeControlKind::Delay ||
           kind == TimeControlKind::Bronstein;
}

bool TimeControl::operator==(const TimeControl& other) const {
    if (kind != other.kind) return false;
    switch (kind) {
        case TimeControlKind::Unlimited:
            return true;
        case TimeControlKind::PerMove:
            return move_ms == other.move_ms;
        case TimeControlKind::Delay:
        case TimeControlKind::Bronstein:
            // The delay is compared first, then the case falls through to the hourglass flag and
            // sessions that all three session kinds share.
            if (delay_ms != other.delay_ms) return false;
            [[fallthrough]];
        case TimeControlKind::Increment:
            return hourglass == other.hourglass && sessions == other.sessions;
    }
    return false;
}

// ---------------------------------------------------------------------------
// Clock

Clock Clock::start(const TimeControl& tc) {
    Clock c;
    c.time_control = tc;
    switch (tc.kind) {
        case TimeControlKind::Unlimited:
            // A sentinel rather than a real budget: charge returns early for Unlimited and leaves
            // it unchanged.
            c.remaining_ms = kRemainingMax;
            break;
        case TimeControlKind::PerMove:
            c.remaining_ms = clamp_to_remaining(tc.move_ms);
            break;
        case TimeControlKind::Increment:
        case TimeControlKind::Delay:
        case TimeControlKind::Bronstein:
            // An empty session list starts at 0, because front() on an empty vector is undefined.
            c.remaining_ms = tc.sessions.empty() ? 0 : clamp_to_remaining(tc.sessions.front().base_ms);
            break;
    }
    return c;
}

Clock::Pair Clock::new_pair(const TimeControl& white, const TimeControl& black) {
    return Pair{start(white), start(black)};
}

// The pointer goes into this clock's own session list, so it must not outlive the clock or a
// change to that list.
const TimeControlSession* Clock::current_session() const {
    if (!time_control.has_sessions() || time_control.sessions.empty()) return nullptr;
    // The index never leaves the list, but a hand-built clock might.
    std::size_t i = session_index < time_control.sessions.size() ? session_index : time_control.sessions.size() - 1;
    return &time_control.sessions[i];
}

ChargeOutcome Clock::charge(std::uint64_t elapsed_ms, std::uint64_t margin_ms) {
    const TimeControl& tc = time_control;
    switch (tc.kind) {
        case TimeControlKind::Unlimited:
            return {false, elapsed_ms};

        case TimeControlKind::PerMove: {
            // The limit itself still passes. With move_ms 1000 and a margin of 50, 1050 ms is
            // accepted, while 1051 ms falls and leaves -51.
            if (elapsed_ms > saturating_add_u64(tc.move_ms, margin_ms)) {
                // move_ms - E, computed as the overstep so that a move time
                // beyond the signed range still gives the exact negative value.
                remaining_ms = saturating_sub_ms(0, elapsed_ms - tc.move_ms);
                return {true, elapsed_ms};
            }
            // Each move starts afresh with the full time: neither unused time nor an overstep
            // within the margin carries over.
            remaining_ms = clamp_to_remaining(tc.move_ms);
            return {false, elapsed_ms};
        }

        case TimeControlKind::Increment:
        case TimeControlKind::Delay:
        case TimeControlKind::Bronstein:
            break;
    }

    std::uint64_t charged = elapsed_ms;
    if (tc.kind != TimeControlKind::Increment) {
        // Delay and Bronstein share this formula, since giving back the time used up to the delay
        // equals not charging it. With a delay of 2000, a move of 3000 ms costs 1000 and one of
        // 1500 ms costs nothing.
        charged = elapsed_ms > tc.delay_ms ? elapsed_ms - tc.delay_ms : 0;
    }

    // The balance before the charge is kept because the flag test below needs it.
    const std::int64_t before = remaining_ms;
    remaining_ms = saturating_sub_ms(before, charged);
    // A balance below zero counts as 0 here, so an earlier overstep does not shrink the margin.
    // With 1000 ms left and a margin of 50, a charge of 1040 passes and leaves -40; a charge of
    // 1051 falls.
    const std::uint64_t allowance =
        saturating_add_u64(margin_ms, before > 0 ? static_cast<std::uint64_t>(before) : 0);
    // A fallen flag ends the charge here: no increment, no counted move, no new session, and the
    // remaining time stays negative.
    if (charged > allowance) return {true, charged};

    const TimeControlSession* session = current_session();
    if (session == nullptr) return {false, charged};
    remaining_ms = saturating_add_ms(remaining_ms, session->increment_ms);
    // The count stops at its largest value, as wrapping to 0 would restart the session's count.
    if (moves_in_session < std::numeric_limits<std::uint32_t>::max()) ++moves_in_session;

    if (session->moves && *session->moves != 0 && moves_in_session >= *session->moves) {
        // After the last session the index stays put, so a final session with a move count
        // repeats: "40/120" grants another 120 seconds after every 40 moves.
        if (session_index + 1 < tc.sessions.size()) ++session_index;
        moves_in_session = 0;
        // The session is looked up again because the index may have moved. Its base is added to
        // what is left, so in "40/120+1:60" the 40th move earns 1 second and then 60.
        remaining_ms = saturating_add_ms(remaining_ms, current_session()->base_ms);
    }
    return {false, charged};
}

bool Clock::credit_hourglass(std::uint64_t opponent_charged_ms) {
    if (!time_control.has_sessions() || !time_control.hourglass) return false;
    remaining_ms = saturating_add_ms(remaining_ms, opponent_charged_ms);
    return true;
}

// ---------------------------------------------------------------------------
// PGN notation

std::string format_pgn_seconds(std::uint64_t ms) {
    // Whole seconds stay in integer arithmetic, so even huge values print exactly: 120000 gives
    // "120".
    if (ms % 1000 == 0) return fmt::format("{}", ms / 1000);
    const double seconds = static_cast<double>(ms) / 1000.0;
    char buf[400];
    // Without a precision argument to_chars picks the shortest digits that read back to the same
    // double, and the fixed format rules out an exponent: 1250 gives "1.25".
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, seconds, std::chars_format::fixed);
    if (ec != std::errc{}) return fmt::format("{}", seconds);  // cannot happen for finite values this small
    return std::string(buf, end);
}

std::string format_pgn_time_control_stage(const TimeControlSession& session) {
    std::string out;
    if (session.moves) out = fmt::format("{}/", *session.moves);
    out += format_pgn_seconds(session.base_ms);
    // A zero increment is left out, so a plain session reads "40/120" and not "40/120+0".
    if (session.increment_ms != 0) {
        out += '+';
        out += format_pgn_seconds(session.increment_ms);
    }
    return out;
}

// An empty session list gives an empty string, not "-", which stands for Unlimited alone.
std::string format_time_control_tag(const TimeControl& tc) {
    switch (tc.kind) {
        case TimeControlKind::Unlimited:
            return "-";
        case TimeControlKind::PerMove:
            return format_pgn_seconds(tc.move_ms) + "/move";
        case TimeControlKind::Increment:
        case TimeControlKind::Delay:
        case TimeControlKind::Bronstein:
            break;
    }
    std::string out;
    for (std::size_t i = 0; i < tc.sessions.size(); ++i) {
        if (i != 0) out += ':';
        out += format_pgn_time_control_stage(tc.sessions[i]);
    }
    return out;
}

}  // namespace vantorelle

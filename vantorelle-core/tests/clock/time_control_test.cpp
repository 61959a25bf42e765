/*
 * Checks the clock arithmetic, control equality, PGN tag texts and the parser for time control
 * strings, mostly through tables of rows. The charge tables give each case a fresh clock and play
 * its steps on it in order, so the expected values of a step build on the steps before it. Times
 * are whole milliseconds, and rows with the largest 64-bit values pin down that results stop at
 * the ends of the range instead of wrapping. The last test ties parser and tag writer together by
 * sending texts through both.
 */
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clock/time_control.hpp"

namespace vantorelle {
namespace {

constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// An empty moves makes the session open-ended: it has no move count after which the next one
// starts. Both times are in milliseconds.
TimeControlSession session(std::optional<std::uint32_t> moves, std::uint64_t base_ms, std::uint64_t inc_ms = 0) {
    return TimeControlSession{moves, base_ms, inc_ms};
}

// ---------------------------------------------------------------------------
// Clocks

TEST(ClockTest, NewPairStartsEachSideFromItsOwnControl) {
    struct Case {
        const char* name;
        TimeControl tc;
        std::int64_t remaining;
    };
    const Case cases[] = {
        {"unlimited", TimeControl::unlimited(), kI64Max},
        {"per move", TimeControl::per_move(5000), 5000},
        {"first session base", TimeControl::increment({session(40, 120000, 1000), session({}, 60000)}), 120000},
        {"delay", TimeControl::delay({session({}, 300000)}, 2000), 300000},
        {"huge base saturates", TimeControl::increment({session({}, kU64Max)}), kI64Max},
        {"huge move time saturates", TimeControl::per_move(kU64Max), kI64Max},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Black gets 7 ms, a value no row expects for White, so a clock built from the wrong
        // control would be noticed.
        auto [white, black] = Clock::new_pair(c.tc, TimeControl::per_move(7));
        EXPECT_EQ(white.time_control, c.tc);
        EXPECT_EQ(white.remaining_ms, c.remaining);
        EXPECT_EQ(white.session_index, 0u);
        EXPECT_EQ(white.moves_in_session, 0u);
        EXPECT_EQ(black.remaining_ms, 7);
        EXPECT_EQ(black.time_control, TimeControl::per_move(7));
    }
}

// A run of `count` identical moves; the expectations hold after the last one.
struct Step {
    std::uint32_t count;
    std::uint64_t elapsed;
    std::uint64_t margin;
    // Whether the last move of the run loses on time; the moves before it must not.
    bool flag;
    // Elapsed time less the delay, if the control has one; 0 for a move inside the delay.
    std::uint64_t charged;
    // After a survived move this already holds the increment, a new session's base or the per-move
    // reset. After a flag fall it is the available time minus the charge alone, clamped to the
    // signed range.
    std::int64_t remaining;
    std::size_t session_index;
    // Goes back to 0 on a roll-over, is left unchanged by a move that loses, and stays 0 for
    // per-move and unlimited controls.
    std::uint32_t moves_in_session;
};

struct ChargeCase {
    const char* name;
    TimeControl tc;
    std::vector<Step> steps;
};

// Plays each case on its own clock and compares the state once per step, after its last move. Case
// name and step number go into the trace, since a failure would otherwise point only at this
// shared loop.
void run_charge_cases(const std::vector<ChargeCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Clock clock = Clock::start(c.tc);
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i));
            const Step& s = c.steps[i];
            // A step needs a count of at least 1, or the comparisons below would read an outcome
            // that no move has set.
            ChargeOutcome out;
            for (std::uint32_t n = 0; n < s.count; ++n) {
                out = clock.charge(s.elapsed, s.margin);
                // Only the last move may lose, so a flag that falls early stops here with its move
                // number instead of being hidden by the moves after it.
                if (n + 1 < s.count) {
                    ASSERT_FALSE(out.flag_fell) << "early flag fall at move " << n;
                }
            }
            EXPECT_EQ(out.flag_fell, s.flag);
            EXPECT_EQ(out.charged_ms, s.charged);
            EXPECT_EQ(clock.remaining_ms, s.remaining);
            EXPECT_EQ(clock.session_index, s.session_index);
            EXPECT_EQ(clock.moves_in_session, s.moves_in_session);
        }
    }
}

TEST(ClockTest, ChargesAndFlagFallsWithinOneSession) {
    // A move loses when its charge exceeds the remaining time, counted as 0 if negative, plus the
    // margin. In the third case 60000 - 60500 leaves -500, inside the margin; the next move may
    // then use 0 + 500, so 500 survives and 501 loses. In the fourth, 1000 - 900 + 100 gives 200,
    // then 200 - 250 + 100 gives 50, and 101 is more than 50 + 50. A losing move earns no
    // increment and is not counted.
    run_charge_cases({
        {"60+1: one ms over loses",
         TimeControl::increment({session({}, 60000, 1000)}),
         {{1, 61000, 0, true, 61000, -1000, 0, 0}}},
        {"60+1: exactly the remaining time survives and earns the increment",
         TimeControl::increment({session({}, 60000, 1000)}),
         {{1, 60000, 0, false, 60000, 1000, 0, 1}}},
        {"60 with margin 500: overstep within margin is still charged",
         TimeControl::increment({session({}, 60000)}),
         {{1, 60500, 500, false, 60500, -500, 0, 1},
          // The negative remainder counts as 0; only the margin is left.
          {1, 500, 500, false, 500, -1000, 0, 2},
          {1, 501, 500, true, 501, -1501, 0, 2}}},
        {"margin larger than the overstep of a later move",
         TimeControl::increment({session({}, 1000, 100)}),
         {{1, 900, 50, false, 900, 200, 0, 1}, {1, 250, 50, false, 250, 50, 0, 2}, {1, 101, 50, true, 101, -51, 0, 2}}},
        {"zero-time control: any elapsed time loses without margin",
         TimeControl::increment({session({}, 0)}),
         {{1, 0, 0, false, 0, 0, 0, 1}, {1, 1, 0, true, 1, -1, 0, 1}}},
    });
}

// The flag is judged before any roll-over: 10001 ms against 10000 loses on move 40, although that
// move would have brought 60000 more, and the count stays at 39.
TEST(ClockTest, SessionsRollOverAfterTheirMoveCount) {
    // Finishing a session adds its own increment and then the base of the next one; a last session
    // with a move count follows itself. A single 40/60 at 1 s per move gives 60000 - 40000 + 60000
    // = 80000, then 100000. With increments, 10000 - 3000 + 1000 = 8000, then 8000 - 3000 + 1000 +
    // 5000 = 11000, then 11000 - 3000 + 7000 = 15000.
    run_charge_cases({
        {"40/120 then 20/60: the last session repeats",
         TimeControl::increment({session(40, 120000), session(20, 60000)}),
         {{39, 0, 0, false, 0, 120000, 0, 39},
          {1, 0, 0, false, 0, 180000, 1, 0},
          {19, 0, 0, false, 0, 180000, 1, 19},
          {1, 0, 0, false, 0, 240000, 1, 0},
          {20, 0, 0, false, 0, 300000, 1, 0},
          {20, 0, 0, false, 0, 360000, 1, 0}}},
        {"40/120 then 60: nothing after the open-ended session starts",
         TimeControl::increment({session(40, 120000), session({}, 60000)}),
         {{40, 0, 0, false, 0, 180000, 1, 0}, {100, 0, 0, false, 0, 180000, 1, 100}}},
        {"single 40/60 repeats every 40 moves",
         TimeControl::increment({session(40, 60000)}),
         {{40, 1000, 0, false, 1000, 80000, 0, 0}, {40, 1000, 0, false, 1000, 100000, 0, 0}}},
        {"increment of the finishing session is credited before the next base",
         TimeControl::increment({session(2, 10000, 1000), session({}, 5000, 7000)}),
         {{1, 3000, 0, false, 3000, 8000, 0, 1},
          {1, 3000, 0, false, 3000, 11000, 1, 0},
          {1, 3000, 0, false, 3000, 15000, 1, 1}}},
        {"a move that completes a session is checked against the old clock",
         TimeControl::increment({session(40, 10000), session(20, 60000)}),
         {{39, 0, 0, false, 0, 10000, 0, 39}, {1, 10001, 0, true, 10001, -1, 0, 39}}},
        {"completing a session exactly on time survives",
         TimeControl::increment({session(40, 10000), session(20, 60000)}),
         {{39, 0, 0, false, 0, 10000, 0, 39}, {1, 10000, 0, false, 10000, 60000, 1, 0}}},
        {"three sessions walk in order",
         TimeControl::increment({session(1, 1000), session(1, 2000), session(1, 4000)}),
         {{1, 0, 0, false, 0, 3000, 1, 0}, {1, 0, 0, false, 0, 7000, 2, 0}, {1, 0, 0, false, 0, 11000, 2, 0}}},
    });
}

// Delay and Bronstein must charge alike here, so one table runs for both kinds.
TEST(ClockTest, DelaysChargeOnlyTheTimeBeyondTheDelay) {
    for (auto kind : {TimeControlKind::Delay, TimeControlKind::Bronstein}) {
        auto make = [&](std::vector<TimeControlSession> s, std::uint64_t d) {
            return kind == TimeControlKind::Delay ? TimeControl::delay(std::move(s), d)
                                                  : TimeControl::bronstein(std::move(s), d);
        };
        SCOPED_TRACE(kind == TimeControlKind::Delay ? "delay" : "bronstein");
        // The charge is elapsed time minus the delay, not below 0. In the first case 1500 is
        // inside 2000, so 60000 + 500 = 60500; then 5000 - 2000 = 3000 is charged and 60500 - 3000
        // + 500 = 58000 remains. In the last case two moves cost 500 each, use up the 1000 and
        // bring in the next base of 5000.
        run_charge_cases({
            {"within the delay nothing is charged, increment still added",
             make({session({}, 60000, 500)}, 2000),
             {{1, 1500, 0, false, 0, 60500, 0, 1}, {1, 5000, 0, false, 3000, 58000, 0, 2}}},
            {"flag is judged on the charged time",
             make({session({}, 1000)}, 2000),
             {{1, 3000, 0, false, 1000, 0, 0, 1}, {1, 2001, 0, true, 1, -1, 0, 1}}},
            {"delay and session change",
             make({session(2, 1000), session({}, 5000)}, 100),
             {{2, 600, 0, false, 500, 5000, 1, 0}}},
        });
    }
}

TEST(ClockTest, PerMoveAndUnlimited) {
    // A survived per-move turn sets the clock back to the full move time, so an overstep within
    // the margin is forgotten: 5300 with margin 300 leaves 5000 again. A loss keeps the
    // difference, 5000 - 5301 = -301. Unlimited still reports the elapsed time as charged, but its
    // clock stays at the top value.
    run_charge_cases({
        {"per move resets before every move",
         TimeControl::per_move(5000),
         {{1, 4000, 0, false, 4000, 5000, 0, 0}, {1, 5000, 0, false, 5000, 5000, 0, 0}}},
        {"per move: one ms over loses",
         TimeControl::per_move(5000),
         {{1, 5001, 0, true, 5001, -1, 0, 0}}},
        {"per move: margin tolerates an overstep",
         TimeControl::per_move(5000),
         {{1, 5300, 300, false, 5300, 5000, 0, 0}, {1, 5301, 300, true, 5301, -301, 0, 0}}},
        {"unlimited never falls",
         TimeControl::unlimited(),
         {{3, kU64Max, 0, false, kU64Max, kI64Max, 0, 0}}},
    });
}

TEST(ClockTest, HugeValuesSaturateInsteadOfWrapping) {
    // kU64Max / 4 is about half of kI64Max, so that charge is a real one before the huge increment
    // lifts the clock back to the top. For per-move controls the overstep comes from the unsigned
    // move time, not from the clamped clock: kU64Max elapsed against kU64Max - 10 is 10 over, past
    // the margin of 5, and leaves exactly -10. Measured from kI64Max it would have been kI64Min.
    run_charge_cases({
        {"huge base and increment stay at the top",
         TimeControl::increment({session({}, kU64Max, kU64Max)}),
         {{1, 1000, 0, false, 1000, kI64Max, 0, 1}, {5, kU64Max / 4, 0, false, kU64Max / 4, kI64Max, 0, 6}}},
        {"huge per-session base at roll-over",
         TimeControl::increment({session(1, 1000), session({}, kU64Max)}),
         {{1, 0, 0, false, 0, kI64Max, 1, 0}}},
        {"huge elapsed time against a small clock",
         TimeControl::increment({session({}, 1000)}),
         {{1, kU64Max, 0, true, kU64Max, kI64Min, 0, 0}}},
        {"huge margin never lets the flag fall",
         TimeControl::increment({session({}, 1000)}),
         {{1, kU64Max, kU64Max, false, kU64Max, kI64Min, 0, 1}, {1, kU64Max, kU64Max, false, kU64Max, kI64Min, 0, 2}}},
        {"huge time per move",
         TimeControl::per_move(kU64Max),
         {{1, kU64Max, 0, false, kU64Max, kI64Max, 0, 0}}},
        {"per move overstep beyond the signed range",
         TimeControl::per_move(0),
         {{1, kU64Max, 0, true, kU64Max, kI64Min, 0, 0}}},
        {"per move overstep of a huge move time is exact",
         TimeControl::per_move(kU64Max - 10),
         {{1, kU64Max, 5, true, kU64Max, -10, 0, 0}}},
        {"huge delay charges nothing",
         TimeControl::delay({session({}, 1000)}, kU64Max),
         {{1, kU64Max, 0, false, 0, 1000, 0, 1}}},
    });
}

TEST(ClockTest, HourglassCreditOnlyForSessionControlsWithTheFlag) {
    struct Case {
        const char* name;
        TimeControl tc;
        std::uint64_t credit;
        bool credited;
        std::int64_t remaining;
    };
    // The per-move row sets the flag by hand to show that the kind decides as well as the flag.
    // The last row is already at the top, so it reports a credit although the time cannot grow.
    const Case cases[] = {
        {"increment with hourglass", TimeControl::increment({session({}, 1000)}, true), 250, true, 1250},
        {"delay with hourglass", TimeControl::delay({session({}, 1000)}, 100, true), 250, true, 1250},
        {"bronstein with hourglass", TimeControl::bronstein({session({}, 1000)}, 100, true), 250, true, 1250},
        {"without hourglass", TimeControl::increment({session({}, 1000)}), 250, false, 1000},
        {"per move ignores a stray flag", [] { auto t = TimeControl::per_move(1000); t.hourglass = true; return t; }(),
         250, false, 1000},
        {"saturates", TimeControl::increment({session({}, kU64Max)}, true), kU64Max, true, kI64Max},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Clock clock = Clock::start(c.tc);
        EXPECT_EQ(clock.credit_hourglass(c.credit), c.credited);
        EXPECT_EQ(clock.remaining_ms, c.remaining);
    }
    // A clock that overstepped within its margin is credited from its negative value.
    Clock clock = Clock::start(TimeControl::increment({session({}, 1000)}, true));
    // 1300 of 1000 ms is inside the margin of 500 and leaves -300. The credit must start there:
    // -300 + 200 = -100, where a clock first raised to 0 would show 200.
    clock.charge(1300, 500);
    ASSERT_EQ(clock.remaining_ms, -300);
    clock.credit_hourglass(200);
    EXPECT_EQ(clock.remaining_ms, -100);
}

TEST(ClockTest, SaturatingHelpers) {
    EXPECT_EQ(saturating_add_ms(kI64Max - 1, 5), kI64Max);
    EXPECT_EQ(saturating_add_ms(-10, kU64Max), kI64Max);
    // Fits exactly without clamping: -2^63 + (2^64 - 1) = 2^63 - 1, which is kI64Max. In the same
    // way kI64Max - kU64Max below is exactly kI64Min.
    EXPECT_EQ(saturating_add_ms(kI64Min, kU64Max), kI64Max);
    EXPECT_EQ(saturating_add_ms(-10, 3), -7);
    EXPECT_EQ(saturating_sub_ms(kI64Min + 1, 5), kI64Min);
    EXPECT_EQ(saturating_sub_ms(kI64Max, kU64Max), kI64Min);
    // The subtrahend is one more than a signed value can hold, yet the result fits, so the helper
    // must not clamp the operand first.
    EXPECT_EQ(saturating_sub_ms(kI64Max, static_cast<std::uint64_t>(kI64Max) + 1), -1);
    EXPECT_EQ(clamp_to_remaining(kU64Max), kI64Max);
    EXPECT_EQ(clamp_to_remaining(42), 42);
}

// ---------------------------------------------------------------------------
// Equality

TEST(TimeControlTest, Equality) {
    // The two lists differ only in the last increment, 0 against 1 ms, so equality has to look
    // beyond the first session.
    const auto s1 = std::vector{session(40, 120000, 1000), session({}, 60000)};
    const auto s2 = std::vector{session(40, 120000, 1000), session({}, 60000, 1)};
    struct Case {
        const char* name;
        TimeControl a, b;
        bool equal;
    };
    // The stray values sit in fields that the kind does not use, and equality must ignore them.
    TimeControl increment_with_stray_delay = TimeControl::increment(s1);
    increment_with_stray_delay.delay_ms = 99;
    TimeControl unlimited_with_stray_fields = TimeControl::unlimited();
    unlimited_with_stray_fields.move_ms = 5;
    unlimited_with_stray_fields.sessions = s1;
    const Case cases[] = {
        {"unlimited", TimeControl::unlimited(), unlimited_with_stray_fields, true},
        {"same move time", TimeControl::per_move(500), TimeControl::per_move(500), true},
        {"different move time", TimeControl::per_move(500), TimeControl::per_move(501), false},
        {"per move vs unlimited", TimeControl::per_move(0), TimeControl::unlimited(), false},
        {"same sessions", TimeControl::increment(s1), TimeControl::increment(s1), true},
        {"different increment", TimeControl::increment(s1), TimeControl::increment(s2), false},
        {"moves absent vs present",
         TimeControl::increment({session({}, 60000)}), TimeControl::increment({session(40, 60000)}), false},
        {"different session count",
         TimeControl::increment(s1), TimeControl::increment({s1[0]}), false},
        {"hourglass differs", TimeControl::increment(s1, true), TimeControl::increment(s1), false},
        {"delay is not compared for increment", TimeControl::increment(s1), increment_with_stray_delay, true},
        {"delay compared for delay", TimeControl::delay(s1, 100), TimeControl::delay(s1, 200), false},
        {"delay compared for bronstein", TimeControl::bronstein(s1, 100), TimeControl::bronstein(s1, 200), false},
        {"same delay", TimeControl::bronstein(s1, 100), TimeControl::bronstein(s1, 100), true},
        {"delay vs increment", TimeControl::delay(s1, 0), TimeControl::increment(s1), false},
        {"delay vs bronstein", TimeControl::delay(s1, 100), TimeControl::bronstein(s1, 100), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.a == c.b, c.equal);
        // Checked in reverse too, so the stray fields are skipped whichever side carries them.
        EXPECT_EQ(c.b == c.a, c.equal);
    }
}

// ---------------------------------------------------------------------------
// PGN notation

TEST(PgnTimeControlTest, Seconds) {
    struct Case {
        std::uint64_t ms;
        const char* text;
    };
    // Trailing zeros are dropped, so 1250 is 1.25. Near 1.8e16 neighbouring doubles are 4 apart:
    // 18446744073709551 has none of its own and must not pass through one, while kU64Max, with its
    // .615 s, comes out as the nearest double, 18446744073709552.
    const Case cases[] = {
        {0, "0"},          {120000, "120"},     {500, "0.5"},     {1250, "1.25"},
        {1, "0.001"},      {100, "0.1"},        {1001, "1.001"},  {5400000, "5400"},
        {123456789, "123456.789"},
        // Whole seconds stay exact even beyond a double's precision.
        {kU64Max - kU64Max % 1000, "18446744073709551"},
        {kU64Max, "18446744073709552"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_pgn_seconds(c.ms), c.text) << c.ms;
}

TEST(PgnTimeControlTest, TagTexts) {
    struct Case {
        TimeControl tc;
        const char* text;
    };
    // A missing move count drops the part up to the slash, a zero increment drops the plus part,
    // and a colon joins sessions. As delay and hourglass leave no trace, the tag alone cannot
    // restore such a control.
    const Case cases[] = {
        {TimeControl::unlimited(), "-"},
        {TimeControl::per_move(500), "0.5/move"},
        {TimeControl::per_move(5000), "5/move"},
        {TimeControl::increment({session({}, 300000, 2000)}), "300+2"},
        {TimeControl::increment({session(40, 5400000, 30000), session({}, 1800000, 30000)}), "40/5400+30:1800+30"},
        {TimeControl::increment({session(40, 120000)}), "40/120"},
        {TimeControl::increment({session(40, 120000, 500)}), "40/120+0.5"},
        {TimeControl::increment({session(40, 120000, 1000), session({}, 60000)}), "40/120+1:60"},
        // Delays and the hourglass flag are not written.
        {TimeControl::delay({session({}, 60000, 1000)}, 2000, true), "60+1"},
        {TimeControl::bronstein({session(40, 60000), session(20, 30000)}, 2000), "40/60:20/30"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_time_control_tag(c.tc), c.text);
}

// ---------------------------------------------------------------------------
// The tc grammar

TEST(ParseTimeControlTest, AcceptedTexts) {
    struct Case {
        const char* text;
        TimeControl expected;
    };
    // Sessions split at colons, the move count at the first slash and the increment at the first
    // plus. That makes 60++1 a base of 60 with increment +1, and 60+1e+2 an increment of 100 s. A
    // count of 0 means no count. Times round to the nearest millisecond: 0.0045 s is 4.5 ms and
    // becomes 5, 0.0004 becomes 0. Blanks around the parts are dropped, Unicode ones included, and
    // inf in any letter case is unlimited only when it is the whole text.
    const Case cases[] = {
        {"40/120+1:60", TimeControl::increment({session(40, 120000, 1000), session({}, 60000)})},
        {"10+0.1", TimeControl::increment({session({}, 10000, 100)})},
        {"40 / 60 + 0.5", TimeControl::increment({session(40, 60000, 500)})},
        {"0.5", TimeControl::increment({session({}, 500)})},
        {"1e3", TimeControl::increment({session({}, 1000000)})},
        {"1E-3", TimeControl::increment({session({}, 1)})},
        {"40/60:20/30", TimeControl::increment({session(40, 60000), session(20, 30000)})},
        {"60++1", TimeControl::increment({session({}, 60000, 1000)})},
        {"60+1e+2", TimeControl::increment({session({}, 60000, 100000)})},
        {"0.0045", TimeControl::increment({session({}, 5)})},
        {"0.0004", TimeControl::increment({session({}, 0)})},
        {"0.0015", TimeControl::increment({session({}, 2)})},
        {"0", TimeControl::increment({session({}, 0)})},
        {"-0", TimeControl::increment({session({}, 0)})},
        {"0/60", TimeControl::increment({session({}, 60000)})},
        {"+40/60", TimeControl::increment({session(40, 60000)})},
        {"007/60", TimeControl::increment({session(7, 60000)})},
        {"4294967295/60", TimeControl::increment({session(4294967295u, 60000)})},
        {"12.", TimeControl::increment({session({}, 12000)})},
        {".5", TimeControl::increment({session({}, 500)})},
        {".5e1", TimeControl::increment({session({}, 5000)})},
        {"40/120:20/60:10", TimeControl::increment({session(40, 120000), session(20, 60000), session({}, 10000)})},
        {"1e-400", TimeControl::increment({session({}, 0)})},
        // Underflows to minus zero, which is not below zero.
        {"-1e-400", TimeControl::increment({session({}, 0)})},
        // Beyond every unsigned millisecond count: saturates.
        {"1e300", TimeControl::increment({session({}, kU64Max)})},
        {"60+1e300", TimeControl::increment({session({}, 60000, kU64Max)})},
        {"18446744073709552", TimeControl::increment({session({}, kU64Max)})},
        {" \t60+1\n", TimeControl::increment({session({}, 60000, 1000)})},
        {"\u00a040/60\u3000+\u20031", TimeControl::increment({session(40, 60000, 1000)})},
        {"inf", TimeControl::unlimited()},
        {"INF", TimeControl::unlimited()},
        {"iNfInItE", TimeControl::unlimited()},
        {"  Infinite  ", TimeControl::unlimited()},
        {"\u2028inf\u00a0", TimeControl::unlimited()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto tc = parse_time_control(c.text);
        ASSERT_TRUE(tc.has_value()) << tc.error().message();
        EXPECT_EQ(tc->kind, c.expected.kind);
        EXPECT_EQ(*tc, c.expected);
        EXPECT_FALSE(tc->hourglass);
    }
}

// The move count must fit 32 bits: 4294967295 is accepted above and 4294967296 is refused here.
TEST(ParseTimeControlTest, RefusedTextsWithTheirMessages) {
    struct Case {
        const char* text;
        const char* message;
    };
    // A bad number quotes its own session, while a missing move count quotes the whole text
    // without outer blanks. That check comes after the sessions are parsed, since 60: reports its
    // empty second part and not the first one's missing count. Because the first plus splits, 1e+3
    // has the base 1e and +.5 an empty one, and both fail. -inf counts as negative rather than as
    // not finite, and 1e400 overflows to infinity and is refused, though 1e-400 above is accepted
    // as 0.
    const Case cases[] = {
        {"", "bad base time in tc ''"},
        {"   ", "bad base time in tc ''"},
        {"60:", "bad base time in tc ''"},
        {":60", "bad base time in tc ''"},
        {"60:40/30", "only the final session of tc '60:40/30' may omit a move count"},
        {"0/60:30", "only the final session of tc '0/60:30' may omit a move count"},
        {" 60:40/30 ", "only the final session of tc '60:40/30' may omit a move count"},
        {"40/60/2", "bad base time in tc '40/60/2'"},
        {"-40/60", "bad move count in tc '-40/60'"},
        {"/60", "bad move count in tc '/60'"},
        {"+/60", "bad move count in tc '+/60'"},
        {"++40/60", "bad move count in tc '++40/60'"},
        {"4294967296/60", "bad move count in tc '4294967296/60'"},
        {"99999999999999999999/60", "bad move count in tc '99999999999999999999/60'"},
        {"4.5/60", "bad move count in tc '4.5/60'"},
        {"60+", "bad increment in tc '60+'"},
        {"60+x", "bad increment in tc '60+x'"},
        {"60+1+2", "bad increment in tc '60+1+2'"},
        {"60-1", "bad base time in tc '60-1'"},
        {"1e+3", "bad base time in tc '1e+3'"},
        {"+.5", "bad base time in tc '+.5'"},
        {"1e", "bad base time in tc '1e'"},
        {".", "bad base time in tc '.'"},
        {"e5", "bad base time in tc 'e5'"},
        {"0x10", "bad base time in tc '0x10'"},
        {"1,5", "bad base time in tc '1,5'"},
        {"60s", "bad base time in tc '60s'"},
        {"- 5", "bad base time in tc '- 5'"},
        {"-5", "negative time in tc '-5'"},
        {"40/60+-1", "negative time in tc '40/60+-1'"},
        {"-inf", "negative time in tc '-inf'"},
        {"nan", "time in tc 'nan' must be a finite number"},
        {"-nan", "time in tc '-nan' must be a finite number"},
        {"inf+1", "time in tc 'inf+1' must be a finite number"},
        {"60+Infinity", "time in tc '60+Infinity' must be a finite number"},
        {"1e400", "time in tc '1e400' must be a finite number"},
        {"40/60: x", "bad base time in tc ' x'"},
        {"40/60:x:30", "bad base time in tc 'x'"},
        {"infin", "bad base time in tc 'infin'"},
        {"unlimited", "bad base time in tc 'unlimited'"},
        {"inf:inf", "time in tc 'inf' must be a finite number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto tc = parse_time_control(c.text);
        ASSERT_FALSE(tc.has_value());
        EXPECT_EQ(tc.error().kind(), CoreErrorKind::Config);
        EXPECT_EQ(tc.error().text(), c.message);
    }
}

// A parsed control survives the trip through the PGN tag for sessions whose
// times are whole milliseconds.
TEST(ParseTimeControlTest, TagTextReadsBack) {
    // These texts are already in the form the writer produces, so they must come back character
    // for character; 60++1 would return as 60+1. The second parse shows that the tag still means
    // the same control.
    for (const char* text : {"40/120+1:60", "0.5", "10+0.1", "40/5400+30:1800+30", "1.001+0.001", "40/60:20/30"}) {
        auto tc = parse_time_control(text);
        ASSERT_TRUE(tc.has_value()) << text;
        EXPECT_EQ(format_time_control_tag(*tc), text);
        EXPECT_EQ(parse_time_control(format_time_control_tag(*tc)), tc);
    }
}

}  // namespace
}  // namespace vantorelle

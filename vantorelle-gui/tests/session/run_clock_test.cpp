/*
 * Checks how a run's time is split into active and paused milliseconds, how game ends are sampled
 * from it, and how a stall limit follows from the engine settings. A clock is built either from a
 * configuration and then driven by hand, or by replaying a list of logged events made with the
 * small builders below. Both ways take the anchor as an argument instead of reading the system
 * time, so the expected numbers are exact. Game starts, moves and ends are stored in active
 * milliseconds, which is why a pause does not lengthen a game.
 */
#include <chrono>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "session/run_clock.hpp"

namespace vantorelle {
namespace {

using std::chrono::milliseconds;

// The shared anchor; expected values are offsets from it, so a reading at kT0 + 1500 ms gives
// 1500.
const MonoInstant kT0{std::chrono::seconds(1000)};

// Sets only the time and the event; the other fields keep their defaults, so the replay tests rest
// on times and order alone.
LoggedEvent at(std::uint64_t t_ms, Event event) {
    LoggedEvent e;
    e.t_ms = t_ms;
    e.event = std::move(event);
    return e;
}
Event note(std::string action) { return Event::OperatorAction{std::move(action), {}, {}, "r"}; }
Event started(std::uint64_t game) {
    Event::GameStarted e;
    e.game = game;
    return e;
}
Event moved(std::uint64_t game) {
    Event::MovePlayed e;
    e.game = game;
    return e;
}
// The default reason is an ordinary finish; Voided is passed where the same game is started again
// later.
Event ended(std::uint64_t game, Termination reason = Termination::Checkmate) {
    Event::GameEnded e;
    e.game = game;
    e.result.reason = reason;
    return e;
}

TEST(RunClock, ReadingsCountOnlyActiveTimeAndNeverRunBackward) {
    RunClock c = RunClock::for_config(TournamentConfig{}, kT0);
    EXPECT_EQ(c.active_now(kT0 + milliseconds(1500)), 1500u);
    // A clock that reads before the anchor counts as no time.
    EXPECT_EQ(c.active_now(kT0 - milliseconds(10)), 0u);
    c.pause(kT0 + milliseconds(2000));
    c.pause(kT0 + milliseconds(2500));  // a second pause adds nothing and keeps the anchor
    EXPECT_EQ(c.active_ms, 2000u);
    ASSERT_TRUE(c.paused_since);
    EXPECT_EQ(*c.paused_since, kT0 + milliseconds(2000));
    EXPECT_EQ(c.active_now(kT0 + milliseconds(9000)), 2000u);
    // The pause began at 2000, so 4500 - 2000 = 2500 ms go to the paused total. Active time runs
    // on from here: at 5500 it reads 2000 + 1000 = 3000.
    c.resume(kT0 + milliseconds(4500));
    EXPECT_EQ(c.paused_ms, 2500u);
    c.resume(kT0 + milliseconds(5000));  // not paused: nothing changes
    EXPECT_EQ(c.paused_ms, 2500u);
    EXPECT_EQ(c.active_now(kT0 + milliseconds(5500)), 3000u);

    // The clock has run 5500 ms since the resume at 4500. Added to max - 1 that would wrap to a
    // small number, so the reading has to stop at the maximum.
    c.active_ms = std::numeric_limits<std::uint64_t>::max() - 1;
    EXPECT_EQ(c.active_now(kT0 + milliseconds(10'000)), std::numeric_limits<std::uint64_t>::max());
}

TEST(RunClock, GameEndsKeepBoundedSamplesAndDurations) {
    RunClock c = RunClock::for_config(TournamentConfig{}, kT0);
    c.game_started_at[7] = 100;
    c.last_move_at[7] = 400;
    // The result is the game's last move time, 400, or nothing without a recorded move, as for
    // game 8. The duration is the end reading less the start, 1000 - 100 = 900, and the start
    // entry is dropped.
    EXPECT_EQ(c.record_game_end(7, kT0 + milliseconds(1000)), 400u);
    EXPECT_EQ(c.game_durations, (std::deque<std::uint64_t>{900}));
    EXPECT_FALSE(c.game_started_at.contains(7));
    // Never started: a sample, no duration.
    EXPECT_EQ(c.record_game_end(8, kT0 + milliseconds(1200)), std::nullopt);
    EXPECT_EQ(c.game_end_times, (std::deque<std::uint64_t>{1000, 1200}));
    EXPECT_EQ(c.game_durations.size(), 1u);
    // A start recorded after the reading gives 0, not a wrapped duration.
    c.game_started_at[9] = 5000;
    c.record_game_end(9, kT0 + milliseconds(1300));
    EXPECT_EQ(c.game_durations.back(), 0u);

    RunClock full = RunClock::for_config(TournamentConfig{}, kT0);
    // Each game starts at 0 and ends at g ms, so its duration equals its number. After 257 games
    // the 64 kept durations are 194 to 257.
    for (std::uint64_t g = 1; g <= 257; ++g) {
        full.game_started_at[g] = 0;
        full.record_game_end(g, kT0 + milliseconds(g));
    }
    EXPECT_EQ(full.game_end_times.size(), 256u);
    EXPECT_EQ(full.game_end_times.front(), 2u);  // the 257th end dropped the first
    EXPECT_EQ(full.game_durations.size(), 64u);
    EXPECT_EQ(full.game_durations.front(), 257u - 63u);
}

TEST(RunClock, FromLogReplaysScriptedLogs) {
    struct Case {
        const char* label;
        std::vector<LoggedEvent> log;
        std::uint64_t active_ms;
        std::uint64_t paused_ms;
        std::deque<std::uint64_t> end_times;
        std::deque<std::uint64_t> durations;
        std::map<std::uint64_t, std::uint64_t> started;
    };
    // Each case adds up the steps between neighbouring events. In the first, 0 to 1000 and 4000 to
    // 6000 are active, giving 3000, and the 3000 between the notes are paused. In the backward
    // case the steps are 5000, 0 and 500, giving 5500. A voided end leaves no sample, yet its time
    // stays in the active total: the replay runs from 3000 to 4500, so its duration is 1500 and
    // its end is at 4500.
    const std::vector<Case> cases = {
        {"pause and resume notes switch the clocks",
         {at(0, started(1)), at(1000, note("pause")), at(4000, note("resume")), at(6000, ended(1))},
         3000, 3000, {3000}, {3000}, {}},
        {"other notes leave the clock running",
         {at(0, started(1)), at(1000, note("withdraw")), at(2000, ended(1))},
         2000, 0, {2000}, {2000}, {}},
        {"a backward step of a restarted run adds nothing",
         {at(0, started(1)), at(5000, moved(1)), at(200, moved(1)), at(700, ended(1))},
         5500, 0, {5500}, {5500}, {}},
        {"a voided game is timed from its replay",
         {at(0, started(1)), at(1000, ended(1, Termination::Voided)), at(3000, started(1)), at(4500, ended(1))},
         4500, 0, {4500}, {1500}, {}},
        {"an unfinished game keeps its start",
         {at(0, started(1)), at(100, started(2)), at(900, ended(1))}, 900, 0, {900}, {900}, {{2, 100}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        RunClock clock = RunClock::from_log(TournamentConfig{}, c.log, kT0);
        EXPECT_EQ(clock.active_ms, c.active_ms);
        EXPECT_EQ(clock.paused_ms, c.paused_ms);
        EXPECT_EQ(clock.game_end_times, c.end_times);
        EXPECT_EQ(clock.game_durations, c.durations);
        EXPECT_EQ(clock.game_started_at, c.started);
        EXPECT_EQ(clock.active_since, kT0);
        EXPECT_FALSE(clock.paused_since);  // even when the log ends paused
    }
}

TEST(RunClock, FromLogKeepsOnlyTheNewestSamples) {
    std::vector<LoggedEvent> log;
    // The first event is at 10 ms and the last end still reads 3005, so replayed time counts from
    // 0 and not from the first event.
    for (std::uint64_t g = 1; g <= 300; ++g) {
        log.push_back(at(g * 10, started(g)));
        log.push_back(at(g * 10 + 5, ended(g)));
    }
    RunClock clock = RunClock::from_log(TournamentConfig{}, log, kT0);
    EXPECT_EQ(clock.game_end_times.size(), 256u);
    EXPECT_EQ(clock.game_end_times.back(), 3005u);
    EXPECT_EQ(clock.game_durations.size(), 64u);
    EXPECT_TRUE(clock.last_move_at.empty());
}

EngineConfig engine(std::string name, std::optional<std::string> tc, std::optional<double> st = {},
                    std::optional<std::uint64_t> stall = {}) {
    EngineConfig e;
    // Copied before the next line moves the text away; in the other order the name could be left
    // empty.
    e.name = name;
    e.cmd = std::move(name);
    e.tc = std::move(tc);
    e.st = st;
    e.stall_timeout = stall;
    if (e.tc == "inf") e.depth = 8;  // an unlimited clock needs a search limit
    return e;
}

TEST(RunClock, StallFloorFollowsTheSlowestEngine) {
    struct Case {
        const char* label;
        std::vector<EngineConfig> engines;
        std::uint64_t concurrency;
        std::uint64_t floor;
    };
    // A floor is the engine's time budget plus a stall allowance and 5'000. In the sessions case
    // engine a gives 60'000 + 2'000 + 10'000 + 5'000 = 77'000, and b stays below that even with
    // its 30'000 counted in. An invalid or empty engine list gets a flat 300'000 with nothing
    // added.
    const std::vector<Case> cases = {
        {"unlimited", {engine("a", "inf"), engine("b", "inf")}, 1, 300'000 + 10'000 + 5'000},
        {"fixed time per move", {engine("a", {}, 2.5), engine("b", {}, 2.5)}, 2, 2'500 + 10'000 + 5'000},
        {"sessions: base and twice the increment, the larger engine wins",
         {engine("a", "40/60+1"), engine("b", "10+0.5", {}, 30'000)}, 3, 60'000 + 2'000 + 10'000 + 5'000},
        {"invalid configuration", {engine("a", "nonsense")}, 4, 300'000},
        {"no engine", {}, 1, 300'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TournamentConfig config;
        config.engine = c.engines;
        config.concurrency = c.concurrency;
        RunClock clock = RunClock::for_config(config, kT0);
        EXPECT_EQ(clock.stall_floor_ms, c.floor);
        // The worker count is taken from the configuration even where the engines are invalid.
        EXPECT_EQ(clock.worker_count, c.concurrency);
        EXPECT_EQ(clock.active_since, kT0);
    }
}

}  // namespace
}  // namespace vantorelle

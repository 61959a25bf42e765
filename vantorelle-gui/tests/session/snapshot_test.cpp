/*
 * Checks the figures a tournament snapshot derives from session state: throughput and time left,
 * stall detection, incident order, match statistics, live-game trimming and desk phases. The
 * throughput tests start from one fixed scene, a two-engine run exactly one active hour old, and
 * each case alters it before the derivation runs with an explicit current time, so no result
 * depends on the wall clock. Later tests go through a real session with an injected clock, to
 * cover the run-control flags and locks that direct calls bypass. The last test builds its state
 * purely by folding events, so there the order of the events is what is being tested.
 */
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ratings/sprt.hpp"
#include "session/fold.hpp"
#include "session/snapshot.hpp"

namespace vantorelle {
namespace {

using std::chrono::milliseconds;

const MonoInstant kT0{std::chrono::seconds(1000)};
constexpr std::uint64_t kHour = 3'600'000;
// 60 s + 0.6 s with the default stall timeout.
constexpr std::uint64_t kFloor = 76'200;

// Gives the game both moves and a per-ply series, because the trimming tests tell a full game from
// a summary by whether these lists are empty. The evaluation and the 5000 ms clock are there to
// prove that a summary still keeps them.
LiveGame live_game(std::uint64_t number, bool finished = false) {
    LiveGame g;
    g.game = number;
    g.white = "Alpha";
    g.black = "Beta";
    g.fen = std::string(kStandardStartFen);
    g.sans = {"e4", "e5"};
    g.series.resize(2);
    g.series[0].ms = 10;
    g.series[1].side = Color::Black;
    g.series[1].ms = 12;
    g.white_eval = EvalInfo{};
    g.white_eval->depth = 12;
    g.white_clock_ms = 5000;
    g.finished = finished;
    return g;
}

// A two-engine run one active hour in, 100 games planned, game 1 in play
// and last active at the hour mark.
SessionState running_match() {
    // The clock has been active since kT0 with nothing banked, and game 1 last moved at the hour
    // mark, so at kNow its idle time is zero. A case that wants a stall has to move last_move_at
    // back itself.
    SessionState s;
    s.view.running = true;
    s.view.started = true;
    s.view.participants = {"Alpha", "Beta"};
    s.view.planned_games = 100;
    s.run_clock.active_since = kT0;
    s.run_clock.worker_count = 2;
    s.run_clock.stall_floor_ms = kFloor;
    s.live_games[1] = live_game(1);
    s.run_clock.game_started_at[1] = kHour;
    s.run_clock.last_move_at[1] = kHour;
    return s;
}
// At exactly one active hour the overall rate in games per hour equals the number of completed
// games, which keeps the expected values easy to work out by hand.
const MonoInstant kNow = kT0 + milliseconds(kHour);

// Times are milliseconds of active time, not of the wall clock. The completed count is set along
// with them because the cases rely on the two agreeing. No game durations are recorded, so the
// stall limit in these cases is the floor alone.
void ended_at(SessionState& s, std::initializer_list<std::uint64_t> times) {
    for (std::uint64_t t : times) s.run_clock.game_end_times.push_back(t);
    s.view.completed = times.size();
}

// With no selection, the lowest-numbered game stays full and the others are cut to summaries.
std::vector<LiveGame> live_of(const SessionState& s) { return select_live_games(s.live_games, std::nullopt); }

// One row of the throughput table. The setup edits a fresh running match and may fill in the
// flags; left empty, they stand for a run without run control. An empty optional in an expected
// field means the snapshot must have no value there, which is different from zero.
struct ThroughputCase {
    const char* name;
    std::function<void(SessionState&, std::optional<RunFlags>&)> setup;
    std::string state;
    std::optional<double> games_per_hour;
    std::optional<std::uint64_t> eta_ms;
    std::optional<std::uint64_t> queued_games;
    std::uint64_t active_games;
};

TEST(SnapshotDerivation, ThroughputFiguresAndStates) {
    const std::vector<ThroughputCase> cases = {
        {"no run yet", [](SessionState& s, auto&) { s = SessionState{}; }, "idle", {}, {}, {}, 0},
        // Overall 3/h, recent 4/h (2.7M and 3.6M within 900 s): 0.65·4 + 0.35·3.
        {"three completed games: no estimate yet", [](SessionState& s, auto&) { ended_at(s, {1'800'000, 2'700'000, kHour}); },
         "warming-up", 3.65, {}, 96, 1},
        // 95 queued at 4/h.
        {"the fourth completed game switches the estimate on",
         [](SessionState& s, auto&) { ended_at(s, {900'000, 1'800'000, 2'700'000, kHour}); }, "healthy", 4.0,
         85'500'000, 95, 1},
        {"paused with a stop requested shows pausing",
         [](SessionState& s, auto& flags) {
             // Both flags are set, so this row fixes the precedence: a requested stop outranks a
             // plain pause, and the rate and estimate are still reported.
             ended_at(s, {900'000, 1'800'000, 2'700'000, kHour});
             flags = RunFlags{.paused = true, .stopping = true};
         },
         "pausing", 4.0, 85'500'000, 95, 1},
        {"running with nothing in play and no plan is between batches",
         [](SessionState& s, auto&) {
             ended_at(s, {900'000, 1'800'000, 2'700'000, kHour});
             // Without a plan there is no queue to count, so both the queue and the estimate are
             // absent instead of zero.
             s.view.planned_games.reset();
             s.live_games.clear();
             s.run_clock.last_move_at.clear();
         },
         "between-batches", 4.0, {}, {}, 0},
        {"every planned game accounted for falls through to the rate",
         [](SessionState& s, auto&) {
             ended_at(s, {900'000, 1'800'000, 2'700'000, kHour});
             // Four planned and four completed leave a queue of zero, which is a known value: the
             // estimate is 0 ms, not absent. With nothing left to start, an empty board must not
             // read as between batches.
             s.view.planned_games = 4;
             s.live_games.clear();
             s.run_clock.last_move_at.clear();
         },
         "healthy", 4.0, 0, 0, 0},
        {"a finished live game is not active: more to come is between batches",
         [](SessionState& s, auto&) {
             ended_at(s, {900'000, 1'800'000, 2'700'000, kHour});
             // The game stays in the live list but no longer counts as active, so the queue is 5 −
             // 4 − 0 = 1, and one game at 4/h takes 900,000 ms.
             s.live_games[1].finished = true;
             s.view.planned_games = 5;
         },
         "between-batches", 4.0, 900'000, 1, 0},
        {"a game idle beyond the limit while running",
         [](SessionState& s, auto&) {
             ended_at(s, {900'000, 1'800'000, 2'700'000, kHour});
             // One millisecond past the limit: idle time is 76,201 ms against a floor of 76,200.
             s.run_clock.last_move_at[1] = kHour - kFloor - 1;
         },
         "possible-stall", 4.0, 85'500'000, 95, 1},
        {"the same game while paused",
         [](SessionState& s, auto& flags) {
             ended_at(s, {900'000, 1'800'000, 2'700'000, kHour});
             // Same idle time as the row before, but a paused run is expected to sit still, so the
             // pause hides the stall.
             s.run_clock.last_move_at[1] = kHour - kFloor - 1;
             flags = RunFlags{.paused = true, .stopping = false};
         },
         "paused", 4.0, 85'500'000, 95, 1},
        {"idle exactly at the limit is no stall",
         [](SessionState& s, auto&) {
             ended_at(s, {900'000, 1'800'000, 2'700'000, kHour});
             s.run_clock.last_move_at[1] = kHour - kFloor;
         },
         "healthy", 4.0, 85'500'000, 95, 1},
        // Overall 10/h; recent 6/h from the two ends within 900 s.
        {"recent rate at 60 % of the overall",
         [](SessionState& s, auto&) {
             // The last two ends are 600,000 ms apart, giving 6/h, exactly 60 % of 10/h and so not
             // yet slow. The blend is 0.65·6 + 0.35·10 = 7.4, and 89 queued games at that rate
             // take 320,400,000 / 7.4 ≈ 43,297,297 ms.
             ended_at(s, {100'000, 200'000, 300'000, 400'000, 500'000, 600'000, 700'000, 800'000, 3'000'000, kHour});
         },
         "healthy", 7.4, 43'297'297, 89, 1},
        {"recent rate below 60 % of the overall",
         [](SessionState& s, auto&) {
             // Moving one end a millisecond earlier stretches the gap to 600,001 ms, which drops
             // the recent rate just under 6/h and tips the state to slow.
             ended_at(s, {100'000, 200'000, 300'000, 400'000, 500'000, 600'000, 700'000, 800'000, 2'999'999, kHour});
         },
         "slow", 0.65 * (kHour / 600'001.0) + 3.5, {}, 89, 1},
        {"two samples with one time give no recent rate",
         [](SessionState& s, auto&) { ended_at(s, {kHour, kHour}); }, "warming-up", 2.0, {}, 97, 1},
        {"no active time yet gives no rate",
         [](SessionState& s, auto&) {
             // Restarting the active stretch at kNow makes the active time zero, so even the
             // overall rate has no divisor and must be absent.
             s.run_clock.active_since = kNow;
             ended_at(s, {0});
         },
         "warming-up", {}, {}, 98, 1},
    };
    // Each row gets its own state and empty flags, so an edit made by one setup cannot leak into
    // the next.
    for (const ThroughputCase& c : cases) {
        SCOPED_TRACE(c.name);
        SessionState state = running_match();
        std::optional<RunFlags> flags;
        c.setup(state, flags);
        const SessionState before = state;
        const TournamentSnapshot s = derive_snapshot(state, live_of(state), flags, kNow);
        EXPECT_EQ(s.throughput_state, c.state);
        // Presence is asserted before the values are compared, since the next check dereferences
        // both optionals.
        ASSERT_EQ(s.games_per_hour.has_value(), c.games_per_hour.has_value());
        if (c.games_per_hour) {
            EXPECT_DOUBLE_EQ(*s.games_per_hour, *c.games_per_hour);
        }
        // This row's rate is not a round number, so its expected estimate is recomputed from the
        // reported rate with 1 ms of slack, and the table's empty estimate is not compared.
        if (c.name == std::string("recent rate below 60 % of the overall")) {
            // The estimate follows the blended rate; checked loosely here.
            ASSERT_TRUE(s.eta_ms);
            EXPECT_NEAR(static_cast<double>(*s.eta_ms), 89.0 * kHour / *s.games_per_hour, 1.0);
        } else {
            EXPECT_EQ(s.eta_ms, c.eta_ms);
        }
        EXPECT_EQ(s.queued_games, c.queued_games);
        EXPECT_EQ(s.active_games, c.active_games);
        EXPECT_EQ(state.view, before.view) << "the derivation must not write the state";
    }
}

TEST(SnapshotDerivation, ElapsedTimesAndWorkersComeFromTheRunClock) {
    SessionState state = running_match();
    state.run_clock.active_since.reset();
    // Active time is not running here, so only the banked 7,000 ms counts. Paused time is banked
    // plus still open: 2,000 + 2,500 = 4,500 ms.
    state.run_clock.active_ms = 7'000;
    state.run_clock.paused_ms = 2'000;
    state.run_clock.paused_since = kNow - milliseconds(2'500);
    const TournamentSnapshot s = derive_snapshot(state, {}, std::nullopt, kNow);
    EXPECT_EQ(s.active_elapsed_ms, 7'000u);
    EXPECT_EQ(s.paused_elapsed_ms, 4'500u);
    EXPECT_EQ(s.configured_workers, 2u);

    // Before any run: nothing elapsed, no workers.
    const TournamentSnapshot fresh = derive_snapshot(SessionState{}, {}, std::nullopt, kNow);
    EXPECT_EQ(fresh.active_elapsed_ms, 0u);
    EXPECT_EQ(fresh.paused_elapsed_ms, 0u);
    EXPECT_EQ(fresh.configured_workers, 0u);
    EXPECT_FALSE(fresh.stats);
}

TEST(SnapshotDerivation, StallLimitIsThriceTheUpperMedianDuration) {
    RunClock clock;
    clock.stall_floor_ms = 60'000;
    EXPECT_EQ(stall_limit_ms(clock), 60'000u) << "no durations: the floor alone";
    // Deliberately unsorted and of even length. In order it reads 10, 20, 30, 40 thousand, and the
    // upper of the two middle values is 30,000; three times that is 90,000, which beats the 60,000
    // floor. Raising the floor to 120,000 below reverses the outcome.
    clock.game_durations = {40'000, 10'000, 30'000, 20'000};
    EXPECT_EQ(median_duration(clock.game_durations), 30'000u);
    EXPECT_EQ(stall_limit_ms(clock), 90'000u);
    clock.stall_floor_ms = 120'000;
    EXPECT_EQ(stall_limit_ms(clock), 120'000u);
    // Tripling this duration would wrap around in 64 bits and give a limit that is too small, so
    // the result has to stick at the maximum.
    clock.game_durations = {std::numeric_limits<std::uint64_t>::max()};
    EXPECT_EQ(stall_limit_ms(clock), std::numeric_limits<std::uint64_t>::max()) << "saturates";

    // The walk names the lowest-numbered game beyond the limit.
    clock.game_durations.clear();
    // The limit is now the 120,000 ms floor. At 121,001 all three games exceed it and game 2 is
    // named, although game 9 has been idle longest. At 120,500 game 2 is idle exactly 120,000,
    // which is not enough, so only game 9 qualifies.
    clock.last_move_at = {{4, 1'000}, {2, 500}, {9, 0}};
    EXPECT_EQ(stalled_game(clock, 121'001), 2u);
    EXPECT_EQ(stalled_game(clock, 120'500), 9u);
    EXPECT_FALSE(stalled_game(clock, 120'000)) << "idle must exceed the limit";
}

TEST(SnapshotDerivation, EtaConversionsNeverOverflow) {
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    // One game at 1,440,000 per hour takes 3,600,000 / 1,440,000 = 2.5 ms.
    EXPECT_EQ(eta_ms(4, 1'440'000.0, 1), 3u) << "2.5 ms rounds away from zero";
    // The quotient is far beyond the range of a 64-bit integer, where converting a double is
    // undefined behaviour, so the value must be capped before the conversion.
    EXPECT_EQ(eta_ms(4, 1e-300, kMax), kMax);
    EXPECT_EQ(eta_ms(4, 1.0, 0), 0u);
    // Three completed games are one short of the minimum, so there is no estimate even with a
    // usable rate. The lines after it cover a missing rate, a missing queue and a rate that is not
    // a number.
    EXPECT_FALSE(eta_ms(3, 1.0, 10));
    EXPECT_FALSE(eta_ms(4, std::nullopt, 10));
    EXPECT_FALSE(eta_ms(4, 1.0, std::nullopt));
    EXPECT_FALSE(eta_ms(4, std::nan(""), 10));
}

TEST(SnapshotDerivation, IncidentsCriticalFirstThenMostRecentlySeen) {
    SessionState state;
    auto add = [&](std::string id, std::string severity, std::int64_t last_seen) {
        Incident i;
        i.id = id;
        i.severity = std::move(severity);
        i.last_seen = last_seen;
        state.incidents_by_id[id] = i;
    };
    add("b", "warning", 5);
    add("a", "critical", 1);
    add("c", "warning", 5);
    add("d", "warning", 9);
    // A notice sorts by time among the warnings, landing between d at 9 and the pair at 5, but is
    // counted neither as critical nor as a warning. The tie between b and c is settled by id.
    add("e", "notice", 7);
    const TournamentSnapshot s = derive_snapshot(state, {}, std::nullopt, kT0);
    std::vector<std::string> order;
    for (const Incident& i : s.incidents) order.push_back(i.id);
    EXPECT_EQ(order, (std::vector<std::string>{"a", "d", "e", "b", "c"}));
    EXPECT_EQ(s.critical_count, 1u);
    EXPECT_EQ(s.warning_count, 3u);

    // A long list keeps the same stable order.
    std::vector<Incident> many;
    // Only three distinct times over 60 entries force many ties. The ids all have three digits, so
    // comparing them as text agrees with their numeric order.
    for (int i = 0; i < 60; ++i) {
        Incident x;
        x.id = std::to_string(100 + i);
        x.severity = i % 7 == 0 ? "critical" : "warning";
        x.last_seen = i % 3;
        many.push_back(x);
    }
    sort_incidents(many);
    for (std::size_t i = 1; i < many.size(); ++i) {
        const Incident& a = many[i - 1];
        const Incident& b = many[i];
        const bool ac = a.severity == "critical", bc = b.severity == "critical";
        // Ids are unique, so each neighbouring pair must be strictly ordered by severity, then
        // time descending, then id ascending. Checking neighbours is enough because that order is
        // transitive.
        ASSERT_TRUE(ac > bc || (ac == bc && (a.last_seen > b.last_seen || (a.last_seen == b.last_seen && a.id < b.id))))
            << a.id << " before " << b.id;
    }
}

TEST(MatchStatistics, AbramowitzStegunErfStaysCloseToTheLibrary) {
    // 1.5e-7 is the published error bound of this approximation, so the sweep tests the
    // coefficients over the whole range where erf visibly changes, on both signs.
    for (double z = -6.0; z <= 6.0; z += 0.001) {
        ASSERT_NEAR(erf_approx(z), std::erf(z), 1.5e-7) << "z = " << z;
    }
}

// The pentanomial counts game pairs by their combined score, from 0 to 2 in half-point steps. When
// it is all zero the figures come from the individual wins, losses and draws instead, and pairs
// and nelo are then zero. The draw ratio counts drawn games in both modes: 2 of 16 gives 0.125 in
// the lopsided row.
struct StatsCase {
    const char* name;
    std::uint64_t wins, losses, draws;
    std::array<std::uint64_t, 5> pentanomial;
    double score, elo, elo_error, los, nelo, draw_ratio;
    std::uint64_t pairs;
    bool paired;
};

TEST(MatchStatistics, PentanomialAndTrinomialAgainstHandWorkedValues) {
    // Worked independently; pairs: x = 0, .5, 1, 1.5, 2 per class.
    const std::vector<StatsCase> cases = {
        // m1 = 4/4 = 1, m2 = 4.5/4, v = 0.125: an even match.
        {"even pairs", 3, 3, 2, {0, 1, 2, 1, 0}, 0.5, 0.0, 120.38028868878958, 0.5, 0.0, 0.25, 4, true},
        // m1 = 12/8 = 1.5, m2 = 21.5/8, v = 0.4375, se = 0.5·√(v/8).
        {"lopsided pairs", 11, 3, 2, {1, 0, 1, 2, 4}, 0.75, 190.848501887865, 212.33087108313262, 0.9837452776771403,
         262.6366159734047, 0.125, 8, true},
        {"every pair won: the clamps hold", 10, 0, 0, {0, 0, 0, 0, 5}, 1.0, 3599.9999856265263, 76.13525566210224, 1.0,
         347435585.5226015, 0.0, 5, true},
        // μ = 0.75, m2 = 0.75, v = 0.1875, se = √(v/4).
        {"3 wins and 1 loss, no pairs", 3, 1, 0, {}, 0.75, 190.848501887865, 393.16037650195716, 0.8758934605050381,
         0.0, 0.0, 0, false},
        {"every game won", 10, 0, 0, {}, 1.0, 3599.9999856265263, 107.67151113208797, 1.0, 0.0, 0.0, 0, false},
        {"losing with draws", 2, 5, 3, {}, 0.35, -107.53812491703198, 184.82209758386082, 0.11224703965923388, 0.0,
         0.3, 0, false},
    };
    const std::vector<std::string> two = {"Alpha", "Beta"};
    for (const StatsCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The error follows from the slope of the Elo curve: 1.96 · se · 400 / (ln 10 · s(1 − s)).
        // For the lopsided pairs se ≈ 0.11693 and s = 0.75, giving about 212.33. A perfect score
        // would make both the slope and the Elo infinite, which is why the clamped rows expect
        // large but finite numbers.
        const auto s = match_stats(two, c.wins, c.losses, c.draws, c.pentanomial);
        ASSERT_TRUE(s);
        EXPECT_NEAR(s->score, c.score, 1e-12);
        EXPECT_NEAR(s->elo, c.elo, 1e-9);
        EXPECT_NEAR(s->elo_error, c.elo_error, 1e-9);
        // The A&S erf against the library's.
        EXPECT_NEAR(s->los, c.los, 1.5e-7);
        // The expected values run from 0 to about 3.5e8, so the tolerance scales with the value
        // and the small absolute part covers the rows where it is zero.
        EXPECT_NEAR(s->nelo, c.nelo, std::abs(c.nelo) * 1e-12 + 1e-9);
        EXPECT_DOUBLE_EQ(s->draw_ratio, c.draw_ratio);
        EXPECT_EQ(s->pairs, c.pairs);
        EXPECT_EQ(s->paired, c.paired);
        EXPECT_TRUE(std::isfinite(s->elo_error));
    }
    // Exact equality on purpose: the clamped score's rounding is part of the expected value, so a
    // differently written but mathematically equal formula can fail here.
    EXPECT_EQ(match_stats(two, 10, 0, 0, {})->elo, 3599.9999856265263);

    // Only a two-participant match with a counted game has statistics.
    const std::vector<std::string> three = {"Alpha", "Beta", "Gamma"};
    EXPECT_FALSE(match_stats(three, 3, 1, 0, {0, 1, 0, 0, 0}));
    // With no games there is no score to divide out, so the answer is empty instead of an even
    // match.
    EXPECT_FALSE(match_stats(two, 0, 0, 0, {0, 0, 0, 0, 0}));
}

// A session on a hand-moved clock.
class SnapshotSessionTest : public ::testing::Test {
protected:
    // The session reads the time through this object on each call. The clock member is declared
    // before the session, so it is initialised first and outlives it.
    SnapshotSessionTest() : session_([this] { return now_; }) {}

    // Replaces the whole state, dropping the default game 1 so that only the listed games are
    // live. The tests pass the numbers out of order to show that the snapshot sorts them.
    void with_live(std::initializer_list<std::uint64_t> games) {
        session_.state().with([&](SessionState& s) {
            s = running_match();
            s.live_games.clear();
            for (std::uint64_t g : games) s.live_games[g] = live_game(g);
        });
    }

    MonoInstant now_ = kNow;
    Session session_;
};

TEST_F(SnapshotSessionTest, OneLiveGameTravelsInFull) {
    with_live({7, 3, 12});
    struct Case {
        std::optional<std::uint64_t> selected;
        std::optional<std::uint64_t> full;
    };
    // No selection falls back to the lowest number, 3. A selection that is not live, 99, does not
    // fall back: every game then travels as a summary.
    for (const Case& c : {Case{std::nullopt, 3}, Case{12, 12}, Case{7, 7}, Case{99, std::nullopt}}) {
        SCOPED_TRACE(c.selected ? std::to_string(*c.selected) : "none");
        auto s = session_.snapshot_with_selection(c.selected);
        ASSERT_TRUE(s) << s.error();
        ASSERT_EQ(s->live.size(), 3u);
        std::vector<std::uint64_t> order;
        for (const LiveGame& g : s->live) {
            order.push_back(g.game);
            const bool full = c.full && g.game == *c.full;
            EXPECT_EQ(g.sans.empty(), !full) << g.game;
            EXPECT_EQ(g.series.empty(), !full) << g.game;
            // The summary keeps evaluations and clocks.
            EXPECT_TRUE(g.white_eval);
            EXPECT_EQ(g.white_clock_ms, 5000u);
        }
        EXPECT_EQ(order, (std::vector<std::uint64_t>{3, 7, 12}));
    }
}

TEST_F(SnapshotSessionTest, TheFullSnapshotDiffersOnlyInTheOtherGamesPerPlyLists) {
    with_live({7, 3, 12});
    auto full = session_.snapshot();
    auto selected = session_.snapshot_with_selection(7);
    ASSERT_TRUE(full && selected);
    for (const LiveGame& g : full->live) EXPECT_FALSE(g.sans.empty() || g.series.empty()) << g.game;
    // Puts the per-ply lists back into the trimmed games, so that the final comparison fails on
    // any other difference. The hand-moved clock stands still between the two snapshots, which
    // keeps their elapsed times equal.
    for (LiveGame& g : selected->live) {
        if (g.game == 7) continue;
        const auto& whole = *std::ranges::find(full->live, g.game, &LiveGame::game);
        g.sans = whole.sans;
        g.series = whole.series;
    }
    EXPECT_EQ(*full, *selected);
}

TEST_F(SnapshotSessionTest, RunControlFlagsOverrideTheView) {
    with_live({1});
    RunControl control;
    // The session receives a copy, yet the later calls on the local object show up in its
    // snapshots: copies of a run control share their flags.
    session_.control().with([&](std::optional<RunControl>& c) { c = control; });
    auto s = session_.snapshot();
    ASSERT_TRUE(s);
    EXPECT_FALSE(s->paused);
    EXPECT_EQ(s->throughput_state, "warming-up");

    control.pause();
    s = session_.snapshot();
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->paused);
    EXPECT_EQ(s->throughput_state, "paused");

    // The pause is still in force, so this also checks through the session that stopping outranks
    // paused.
    control.request_stop(kStopOperator);
    s = session_.snapshot();
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->stopping);
    EXPECT_EQ(s->throughput_state, "pausing");
    // Derived, never stored back.
    EXPECT_FALSE(session_.state().with([](const SessionState& st) { return st.view.stopping; }));
}

TEST_F(SnapshotSessionTest, APoisonedLockAnswersItsTextAndNoSnapshot) {
    with_live({1});
    // An exception leaving the callback poisons the lock while still reaching the caller. Later
    // snapshots must report that as an error value and not throw.
    EXPECT_THROW(session_.control().with([](auto&) -> int { throw std::runtime_error("dies"); }), std::runtime_error);
    auto s = session_.snapshot_with_selection(std::nullopt);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), "control poisoned");
    // Meeting the poisoned control leaves the session state usable.
    EXPECT_NO_THROW(session_.state().with([](SessionState&) {}));

    // A fresh session is needed because the first one's control stays poisoned and would be the
    // error reported.
    Session other([this] { return now_; });
    EXPECT_THROW(other.state().with([](auto&) -> int { throw std::runtime_error("dies"); }), std::runtime_error);
    auto t = other.snapshot();
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error(), "session state poisoned");
}

// The desk shows where its round stands, scripted through the fold.
TEST(SnapshotDerivation, DeskPhasesFollowTheRound) {
    SessionState state;
    std::uint64_t seq = 0;
    // Numbers the events consecutively from zero and folds them into the one shared state, so each
    // phase check below depends on all events before it.
    auto fold = [&](Event e) {
        LoggedEvent record;
        record.seq = seq++;
        record.event = std::move(e);
        fold_event(state, record, FoldContext{.now = kT0, .stopping = {}});
    };
    auto phase = [&] { return derive_snapshot(state, {}, std::nullopt, kT0).throughput_state; };
    auto result = [](std::uint32_t round, std::uint32_t board, std::string white, std::string black) {
        HumanResultEvent r;
        r.round = round;
        r.board = board;
        r.white = std::move(white);
        r.black = std::move(black);
        r.kind = HumanResultKind::Draw;
        return Event::HumanResultRecorded{r};
    };

    EXPECT_EQ(phase(), "idle");
    fold(Event::TournamentStarted{"Club", {"Ann", "Bob", "Cid", "Dee", "Eve"}, 1, "swiss / FIDE Dutch 2026", {}});
    for (std::uint32_t i = 0; i < 5; ++i) {
        const char* ids[] = {"p1", "p2", "p3", "p4", "p5"};
        HumanPlayerEvent player;
        player.id = player.name = ids[i];
        player.tpn = i + 1;
        fold(Event::HumanPlayerRegistered{player});
    }
    EXPECT_EQ(phase(), "awaiting-pairing");
    // Five players make two boards, with p3 left over without an opponent. No result is ever
    // recorded for p3, so the round must be able to complete without one.
    fold(Event::HumanRoundGenerated{1, "rules", {{1, "p1", "p4"}, {2, "p2", "p5"}}, "p3"});
    EXPECT_EQ(phase(), "pairing-review");
    fold(Event::HumanRoundPublished{1});
    EXPECT_EQ(phase(), "awaiting-results");
    // Board 2 reports first: one result out of two keeps the round open, whichever board it comes
    // from.
    fold(result(1, 2, "p2", "p5"));
    EXPECT_EQ(phase(), "awaiting-results");
    fold(result(1, 1, "p1", "p4"));
    EXPECT_EQ(phase(), "round-complete");
    // A new round moves the desk back to review, even though the previous round had reached its
    // end.
    fold(Event::HumanRoundGenerated{2, "rules", {{1, "p4", "p2"}}, {}});
    EXPECT_EQ(phase(), "pairing-review");
    // Round 2 is still unpublished and has no results, so this shows that the end of the
    // tournament overrides whatever phase the round is in.
    Event::TournamentFinished finished;
    finished.stop_cause = "completed";
    fold(finished);
    EXPECT_EQ(phase(), "finished");
}

}  // namespace
}  // namespace vantorelle

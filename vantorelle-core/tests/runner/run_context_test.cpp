/*
 * Checks how RunContext turns a configuration, and on resume the facts read from an event log,
 * into the state a run starts with. The tests build a small two-engine configuration, change
 * single fields of it and pass it to resume or create, then look at the seed, the bus numbering,
 * the replayed results, byes and withdrawals, or the error. Where the seed depends on time, a
 * fixed clock is handed in. Both entry points are held to the same rules wherever create can be
 * given the same input.
 */
#include <chrono>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runner/run_context.hpp"
#include "validation/validate.hpp"

namespace vantorelle {
namespace {

using namespace std::chrono_literals;
using SysTime = std::chrono::system_clock::time_point;

// The name stays unset; LoggedFactsAreReplayed expects the context to name such an engine after
// its command.
EngineConfig engine(std::string cmd) {
    EngineConfig e;
    e.cmd = std::move(cmd);
    e.tc = "10+0.1";
    return e;
}

// Bare command names keep the file system out of these tests.
TournamentConfig two_engine_match() {
    TournamentConfig c;
    c.engine = {engine("alpha"), engine("beta")};
    return c;
}

// The time is captured by value, so each call gives the same instant and the seed taken from it
// can be compared exactly.
WallClock fixed_clock(SysTime t) {
    return [t] { return t; };
}

// The cast is needed where the system clock ticks more coarsely than nanoseconds, as the
// conversion is not implicit there. The expected seed ends in 789, so the tests count on a
// nanosecond tick.
const SysTime kNow = SysTime(std::chrono::duration_cast<SysTime::duration>(1'700'000'000'123'456'789ns));

TEST(RunContextTest, SeedArgumentOverConfigurationOverClock) {
    struct Case {
        const char* label;
        // Optional, so that a given 0 differs from no argument. The second case relies on this:
        // argument 0 beats the configured 9.
        std::optional<std::uint64_t> argument;
        std::optional<std::uint64_t> configured;
        SysTime clock;
        std::uint64_t seed;
    };
    // Each row takes away one source more. In the last, five seconds before 1970 is a negative
    // count, which must become seed 0 and not wrap to a huge unsigned number.
    const Case cases[] = {
        {"argument wins", 7, 9, kNow, 7},
        {"argument 0 still wins", 0, 9, kNow, 0},
        {"configuration next", std::nullopt, 9, kNow, 9},
        {"clock nanoseconds last", std::nullopt, std::nullopt, kNow, 1'700'000'000'123'456'789u},
        {"clock before 1970", std::nullopt, std::nullopt, SysTime(-5s), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto config = two_engine_match();
        config.seed = c.configured;
        auto ctx = RunContext::resume(config, c.argument, 0, {}, {}, {}, fixed_clock(c.clock));
        ASSERT_TRUE(ctx) << ctx.error().message();
        EXPECT_EQ(ctx->seed, c.seed);
    }
    // A new run has no seed argument, so with none configured it goes straight to the clock.
    auto fresh = RunContext::create(two_engine_match(), fixed_clock(kNow));
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->seed, 1'700'000'000'123'456'789u);
}

TEST(RunContextTest, BusNumbersFromTheFirstSequenceNumber) {
    struct Case {
        std::uint64_t first_seq;
        std::uint64_t seq;
    };
    // The first record takes the given number itself, not the one after it: 42 gives 42. The
    // largest 64-bit value must also come out unchanged.
    for (const auto& c : {Case{42, 42}, Case{std::numeric_limits<std::uint64_t>::max(), std::numeric_limits<std::uint64_t>::max()}}) {
        auto ctx = RunContext::resume(two_engine_match(), 1, c.first_seq, {}, {}, {});
        ASSERT_TRUE(ctx) << ctx.error().message();
        auto published = ctx->bus->publish(Event::OperatorAction{"pause", std::nullopt, std::nullopt, "x"});
        EXPECT_EQ(published.record->seq, c.seq);
    }
    // A new run numbers from 0 and starts with no results, byes or withdrawals.
    auto fresh = RunContext::create(two_engine_match());
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->bus->publish(Event::OperatorAction{"pause", std::nullopt, std::nullopt, "x"}).record->seq, 0u);
    EXPECT_TRUE(fresh->logged_results.empty());
    EXPECT_TRUE(fresh->logged_byes.empty());
    EXPECT_EQ(fresh->control.withdrawal("alpha"), std::nullopt);
}

TEST(RunContextTest, LoggedFactsAreReplayed) {
    LoggedResult game3{"alpha", "beta", {GameOutcome::WhiteWins, Termination::Checkmate, std::nullopt, std::nullopt}, 2, 1, 57};
    std::map<std::uint64_t, LoggedResult> results{{3, game3}};
    // The key {1, "alpha"} comes twice, first with 1.0 and then with 0.0. The later entry wins,
    // even though it is zero, while {2, "alpha"} and {1, "beta"} stay apart.
    const std::vector<LoggedBye> byes = {{1, "alpha", 1.0}, {2, "alpha", 0.5}, {1, "beta", 1.0}, {1, "alpha", 0.0}};
    // Alpha is withdrawn twice; the reason logged last is the one that remains.
    const std::vector<LoggedWithdrawal> withdrawals = {{"alpha", "first"}, {"beta", "ill"}, {"alpha", "second"}};
    auto ctx = RunContext::resume(two_engine_match(), 5, 10, results, byes, withdrawals);
    ASSERT_TRUE(ctx) << ctx.error().message();
    EXPECT_EQ(ctx->logged_results, results);
    const std::map<ByeKey, double> want{{{1, "alpha"}, 0.0}, {{1, "beta"}, 1.0}, {{2, "alpha"}, 0.5}};
    EXPECT_EQ(ctx->logged_byes, want);
    EXPECT_EQ(ctx->control.withdrawal("alpha"), "second");
    EXPECT_EQ(ctx->control.withdrawal("beta"), "ill");
    ASSERT_EQ(ctx->engines.size(), 2u);
    EXPECT_EQ(ctx->engines[0].name, "alpha");
    EXPECT_EQ(ctx->engines[1].name, "beta");
    // The stored configuration stays as passed in: neither the seed argument 5 nor the resolved
    // engine names are written back to it.
    EXPECT_EQ(ctx->config, two_engine_match());
}

TEST(RunContextTest, RefusedBeforeAnythingIsBuilt) {
    auto invalid = two_engine_match();
    invalid.concurrency = 0;
    auto nan_bye = two_engine_match();
    nan_bye.swiss_bye = std::numeric_limits<double>::quiet_NaN();
    auto inf_bye = two_engine_match();
    inf_bye.swiss_bye = -std::numeric_limits<double>::infinity();
    // The tournament file itself reads nan and inf.
    auto from_file = TournamentConfig::from_toml(
        "swiss-bye = inf\n[[engine]]\ncmd = \"alpha\"\ntc = \"10+0.1\"\n[[engine]]\ncmd = \"beta\"\ntc = \"10+0.1\"\n");
    // Reading the file must succeed here, so that the refusal of the infinite bye is shown to come
    // from the context.
    ASSERT_TRUE(from_file) << from_file.error().message();
    struct Case {
        const char* label;
        TournamentConfig config;
        std::vector<LoggedWithdrawal> withdrawals;
        std::string error;
    };
    // Errors of validate are computed by calling it, so these rows follow its wording. The last
    // row has two faults and expects the validation error, which fixes the order of the checks. In
    // the row before it "beta" is accepted and "Alpha" refused, as names are compared with letter
    // case.
    const Case cases[] = {
        {"invalid configuration", invalid, {}, validate(invalid).error().message()},
        {"NaN bye", nan_bye, {}, "config error: swiss-bye must be a finite number"},
        {"infinite bye", inf_bye, {}, "config error: swiss-bye must be a finite number"},
        {"infinite bye read from a file", *from_file, {}, "config error: swiss-bye must be a finite number"},
        {"withdrawal differing in letter case", two_engine_match(), {{"beta", "x"}, {"Alpha", "y"}},
         "config error: the event log withdraws 'Alpha', but that engine is not in the configuration"},
        {"validation before the withdrawals", invalid, {{"nobody", "x"}}, validate(invalid).error().message()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto resumed = RunContext::resume(c.config, 1, 0, {}, {}, c.withdrawals);
        ASSERT_FALSE(resumed);
        EXPECT_EQ(resumed.error().message(), c.error);
        // Create takes no withdrawals, so only rows without them can be repeated on it.
        if (c.withdrawals.empty()) {
            auto fresh = RunContext::create(c.config);
            ASSERT_FALSE(fresh);
            EXPECT_EQ(fresh.error().message(), c.error);
        }
    }
}

}  // namespace
}  // namespace vantorelle

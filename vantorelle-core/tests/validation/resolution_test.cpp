/*
 * Exercises the step that turns one EngineConfig into a ResolvedEngine: merging the shared `each`
 * keys, choosing a display name, building the time control, deriving thread and memory
 * reservations, filling in defaults and locating the command. Small builders make a context with a
 * single field set, so a test varies one input at a time. resolve() handles an entry alone, while
 * resolve_all() hands the names already taken to each later entry, as the counters for duplicates
 * require. The command tests need real directories and run inside a scratch directory.
 */
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "validation/resolution.hpp"

namespace vantorelle {
namespace {

// The value at which the conversions of `st` and Hash stop instead of wrapping around.
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
// As an `st` value it must give 0 ms. Casting NaN straight to an integer would be undefined
// behaviour in C++.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The default tc lets an entry resolve with nothing but a command. Tests that need another source
// of limits reset it.
EngineConfig entry(std::string cmd, std::optional<std::string> tc = "10+0.1") {
    EngineConfig e;
    e.cmd = std::move(cmd);
    e.tc = std::move(tc);
    return e;
}

// The default context has no shared entry and no earlier names, so a result depends on the entry
// alone.
Result<ResolvedEngine> resolve(const EngineConfig& e, const EngineResolutionContext& context = {}) {
    return resolve_engine_entry(e, context);
}

// The context keeps only a pointer, so `each` must outlive it. Callers pass a named local
// variable, because a temporary could be gone before the context is used.
EngineResolutionContext with_each(const EngineConfig& each) {
    EngineResolutionContext c;
    c.each = &each;
    return c;
}

// Resolution learns only whether a move limit exists, not how high it is. That is enough to decide
// if an unlimited time control may stand.
EngineResolutionContext with_maxmoves(bool set) {
    EngineResolutionContext c;
    c.maxmoves_set = set;
    return c;
}

// This is the fallback for an engine whose own settings name no priority. A priority on the entry
// or in `each` wins over it.
EngineResolutionContext with_priority(ProcessPriority priority) {
    EngineResolutionContext c;
    c.default_priority = priority;
    return c;
}

// Returns an empty string for success. The kind is compared as well, so the right text under the
// wrong kind still fails.
std::string error_text(const Result<ResolvedEngine>& r) {
    if (r) return "";
    EXPECT_EQ(r.error().kind(), CoreErrorKind::Config);
    return r.error().text();
}

// Resolves the entries in order the way validation does; stops at the first failure.
Result<std::vector<ResolvedEngine>> resolve_all(const std::vector<EngineConfig>& entries,
                                                const std::optional<EngineConfig>& each = std::nullopt) {
    std::vector<ResolvedEngine> out;
    // Holds the final display names, counters included, because a later entry may collide with a
    // generated name as well as with a given one.
    std::vector<std::string> names;
    for (const EngineConfig& e : entries) {
        // `each` is passed as a pointer into the caller's optional, or as null when there is none.
        // `names` holds just the entries before this one.
        auto r = resolve_engine_entry(e, {.each = each ? &*each : nullptr, .earlier_names = names});
        // The error is wrapped again because the two Result types differ. The entries resolved so
        // far are dropped.
        if (!r) return fail(r.error());
        // The name has to be copied before the next line moves the engine out of the result.
        names.push_back(r->name);
        out.push_back(std::move(*r));
    }
    return out;
}

// ---------------------------------------------------------------------------
// Display names

TEST(EngineNameTest, BaseNameIsTheFileStemOfTheCommand) {
    struct Case {
        std::string cmd;
        std::string base;
    };
    // Only the last extension goes, so "a.b.c" gives "a.b", and a leading dot does not start an
    // extension. Trailing slashes and a trailing "/." are skipped. If no usable last component
    // remains, as in "/", "./" or "engines/..", the command is returned whole.
    const Case cases[] = {
        {"sf", "sf"},
        {"engines/sf", "sf"},
        {"/usr/games/stockfish", "stockfish"},
        {"sf.exe", "sf"},
        {"a.b.c", "a.b"},
        {".hidden", ".hidden"},
        {".hidden.sh", ".hidden"},
        {"dir/engine.", "engine"},
        {"engines/sf/", "sf"},
        {"engines//sf", "sf"},
        {"engines/sf/.", "sf"},
        {"./sf", "sf"},
        {"", ""},
        {"/", "/"},
        {".", "."},
        {"./", "./"},
        {"engines/..", "engines/.."},
        {"..", ".."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cmd);
        EXPECT_EQ(engine_base_name(c.cmd), c.base);
    }
}

TEST(EngineNameTest, DuplicatesGetACounterCheckedAgainstEveryEarlierName) {
    struct Case {
        const char* label;
        std::vector<std::optional<std::string>> names;  // nullopt: no `name`, named after engines/sf
        std::vector<std::string> expected;
    };
    // The counter starts at 2 and rises until the name is free. After A#2 and A, another A finds
    // both A and A#2 taken and becomes A#3. A given name is treated as a base in the same way, so
    // a second A#2 becomes A#2#2.
    const Case cases[] = {
        {"same command", {std::nullopt, std::nullopt, std::nullopt}, {"sf", "sf#2", "sf#3"}},
        {"counter collides with a given name", {"A", "A", "A#2"}, {"A", "A#2", "A#2#2"}},
        {"given name taken by a later counter", {"A#2", "A", "A"}, {"A#2", "A", "A#3"}},
        {"names compared exactly", {"SF", std::nullopt, "Sf"}, {"SF", "sf", "Sf"}},
        {"empty name is a name", {"", ""}, {"", "#2"}},
        {"given name equal to a stem", {"sf", std::nullopt}, {"sf", "sf#2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<EngineConfig> entries;
        for (const auto& name : c.names) {
            // All entries use the same command, so those without a name compete for "sf".
            EngineConfig e = entry("engines/sf");
            // Assigning nullopt leaves the name unset and the stem is used. An empty string counts
            // as set and is kept as the name.
            e.name = name;
            entries.push_back(e);
        }
        auto r = resolve_all(entries);
        ASSERT_TRUE(r) << r.error().message();
        std::vector<std::string> got;
        for (const auto& e : *r) got.push_back(e.name);
        EXPECT_EQ(got, c.expected);
    }
}

// ---------------------------------------------------------------------------
// Merging `each`

TEST(EachMergeTest, UnsetKeysTakeEachListsAreReplacedMapsAreUnited) {
    // Sets keys of each merge kind: single values, lists and maps. The two entries below then
    // inherit or override them.
    EngineConfig each;
    each.name = "never used";
    each.cmd = "engines/shared";
    each.tc = "40/60";
    each.args = {"--shared"};
    each.init = {"setoption name A value 1"};
    each.env = {{"A", "each"}, {"B", "each"}};
    each.option = {{"Hash", std::int64_t{64}}, {"Ponder", false}};
    each.ponder = true;
    each.trust = true;
    each.timemargin = 50;
    each.book_depth = 4;
    each.priority = ProcessPriority::Idle;

    // Even the command comes from `each`, so this entry would not resolve alone.
    EngineConfig bare;  // sets nothing of its own
    EngineConfig own;
    own.cmd = "engines/own";
    own.args = {"--own"};
    own.env = {{"A", "own"}, {"C", "own"}};
    // Map keys are compared with case, so "hash" does not replace the shared "Hash" and the union
    // holds both.
    own.option = {{"hash", std::int64_t{128}}};
    own.ponder = false;  // set to false: kept
    own.timemargin = 0;  // set to 0: kept
    own.priority = ProcessPriority::High;

    // The shared entry is not resolved itself. The results are the bare entry at index 0 and the
    // overriding one at index 1.
    auto r = resolve_all({bare, own}, each);
    ASSERT_TRUE(r) << r.error().message();
    const ResolvedEngine& a = (*r)[0];
    const ResolvedEngine& b = (*r)[1];

    EXPECT_EQ(a.name, "shared");  // from `cmd`, not from `each.name`
    EXPECT_EQ(a.args, std::vector<std::string>{"--shared"});
    EXPECT_EQ(a.init, each.init);
    EXPECT_EQ(a.env, each.env);
    EXPECT_TRUE(a.ponder);
    EXPECT_TRUE(a.trust);
    EXPECT_EQ(a.timemargin, 50u);
    EXPECT_EQ(a.book_depth, 4u);
    EXPECT_EQ(a.priority, ProcessPriority::Idle);
    // 40/60 means 40 moves in 60 seconds, stored as 60000 ms without an increment.
    EXPECT_EQ(a.tc, TimeControl::increment({{40, 60000, 0}}));

    EXPECT_EQ(b.name, "own");
    EXPECT_EQ(b.args, std::vector<std::string>{"--own"});  // never joined
    EXPECT_EQ(b.init, each.init);                         // own list empty: replaced
    // A comes from the entry, B from `each` and C exists only in the entry. Unlike the lists, maps
    // are merged key by key.
    EXPECT_EQ(b.env, (std::map<std::string, std::string>{{"A", "own"}, {"B", "each"}, {"C", "own"}}));
    EXPECT_EQ(b.option.size(), 3u);  // Hash, Ponder, hash: both spellings kept
    EXPECT_FALSE(b.ponder);
    EXPECT_TRUE(b.trust);
    EXPECT_EQ(b.timemargin, 0u);
    EXPECT_EQ(b.priority, ProcessPriority::High);
    // "Hash" sorts before "hash": the shared 64 counts, plus the margin.
    EXPECT_EQ(b.memory_mb, std::optional<std::uint64_t>(128));
}

TEST(EachMergeTest, MergedKeysAreCheckedLikeTheEntrysOwn) {
    struct Case {
        const char* label;
        std::function<void(EngineConfig& each, EngineConfig& e)> setup;
        std::string error;
    };
    // Rules apply to the merged entry, so a conflict is found even when each side alone is fine. A
    // shared resource-threads of 2 meets the entry's own Threads of 4 and fails, just as a shared
    // depth can make an unlimited entry valid.
    const Case cases[] = {
        {"no cmd anywhere", [](EngineConfig&, EngineConfig& e) { e.cmd.reset(); }, "engine missing `cmd`"},
        {"cmd from each", [](EngineConfig& each, EngineConfig& e) { e.cmd.reset(); each.cmd = "x"; }, ""},
        {"st of the entry meets tc of each",
         [](EngineConfig& each, EngineConfig& e) { e.tc.reset(); e.st = 1.0; each.tc = "60"; },
         "engine 'sf': `tc` and `st` are mutually exclusive"},
        {"delay of each meets bronstein of the entry",
         [](EngineConfig& each, EngineConfig& e) { each.delay = 10; e.bronstein = 10; },
         "engine 'sf': `delay` and `bronstein` are mutually exclusive"},
        {"depth of each makes an unlimited entry valid",
         [](EngineConfig& each, EngineConfig& e) { e.tc = "inf"; each.depth = 12; }, ""},
        {"resource-threads of each below the entry's Threads",
         [](EngineConfig& each, EngineConfig& e) { each.resource_threads = 2; e.option["Threads"] = std::int64_t{4}; },
         "resource-threads (2) cannot be lower than option.Threads (4)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EngineConfig each;
        // Starts out valid, so each row adds or removes keys on either side to bring about its
        // outcome.
        EngineConfig e = entry("sf");
        c.setup(each, e);
        EXPECT_EQ(error_text(resolve(e, with_each(each))), c.error);
    }
}

// ---------------------------------------------------------------------------
// Time controls

TEST(EngineTimeControlTest, KeysCombineIntoOneControlOrOneMessage) {
    // The order is tc against st, the grammar of tc, delay against bronstein, the need for
    // sessions, then the need for limits. So "60:40/30" with both delay and bronstein reports the
    // grammar, and "inf" with a delay reports the missing session and not the missing limit.
    struct Case {
        const char* label;
        std::function<void(EngineConfig&)> setup;
        // Only an explicit `inf` benefits from it. An entry without tc, st, depth or nodes is
        // refused even when a move limit exists.
        bool maxmoves = false;
        std::optional<TimeControl> tc;  // nullopt: expect `error`
        std::string error;
    };
    const std::vector<TimeControlSession> s40_60{{40, 60000, 0}};
    // `st` is in seconds and is rounded to milliseconds: 0.0025 is 2.5 ms and gives 3, 0.0014 is
    // 1.4 ms and gives 1. Negative values and NaN give 0, and values too large for 64 bits give
    // the maximum. Depth or nodes without a clock mean an unlimited control.
    const Case cases[] = {
        {"st half a second", [](EngineConfig& e) { e.tc.reset(); e.st = 0.5; }, false, TimeControl::per_move(500), ""},
        {"st rounds halves away from zero", [](EngineConfig& e) { e.tc.reset(); e.st = 0.0025; }, false,
         TimeControl::per_move(3), ""},
        {"st rounds down below a half", [](EngineConfig& e) { e.tc.reset(); e.st = 0.0014; }, false,
         TimeControl::per_move(1), ""},
        {"negative st", [](EngineConfig& e) { e.tc.reset(); e.st = -3.0; }, false, TimeControl::per_move(0), ""},
        {"nan st", [](EngineConfig& e) { e.tc.reset(); e.st = kNaN; }, false, TimeControl::per_move(0), ""},
        {"huge st saturates", [](EngineConfig& e) { e.tc.reset(); e.st = 1e30; }, false,
         TimeControl::per_move(kU64Max), ""},
        {"infinite st saturates",
         [](EngineConfig& e) { e.tc.reset(); e.st = std::numeric_limits<double>::infinity(); }, false,
         TimeControl::per_move(kU64Max), ""},
        {"st with hourglass false", [](EngineConfig& e) { e.tc.reset(); e.st = 1.0; e.hourglass = false; }, false,
         TimeControl::per_move(1000), ""},
        {"st with delay", [](EngineConfig& e) { e.tc.reset(); e.st = 1.0; e.delay = 5; }, false, std::nullopt,
         "engine 'sf': delay/bronstein/hourglass need a session time control"},
        {"st with hourglass", [](EngineConfig& e) { e.tc.reset(); e.st = 1.0; e.hourglass = true; }, false,
         std::nullopt, "engine 'sf': delay/bronstein/hourglass need a session time control"},
        {"tc and st", [](EngineConfig& e) { e.st = 1.0; }, false, std::nullopt,
         "engine 'sf': `tc` and `st` are mutually exclusive"},
        {"nothing at all", [](EngineConfig& e) { e.tc.reset(); }, false, std::nullopt,
         "engine 'sf': needs `tc`, `st`, `depth`, or `nodes`"},
        {"only maxmoves", [](EngineConfig& e) { e.tc.reset(); }, true, std::nullopt,
         "engine 'sf': needs `tc`, `st`, `depth`, or `nodes`"},
        {"nodes alone", [](EngineConfig& e) { e.tc.reset(); e.nodes = 1000; }, false, TimeControl::unlimited(), ""},
        {"depth alone", [](EngineConfig& e) { e.tc.reset(); e.depth = 8; }, false, TimeControl::unlimited(), ""},
        {"depth alone with bronstein", [](EngineConfig& e) { e.tc.reset(); e.depth = 8; e.bronstein = 1; }, false,
         std::nullopt, "engine 'sf': delay/bronstein/hourglass need a session time control"},
        {"inf with depth", [](EngineConfig& e) { e.tc = "inf"; e.depth = 20; }, false, TimeControl::unlimited(), ""},
        {"inf alone", [](EngineConfig& e) { e.tc = "inf"; }, false, std::nullopt,
         "engine 'sf': infinite tc requires depth/nodes limits or maxmoves"},
        {"inf with maxmoves", [](EngineConfig& e) { e.tc = "Infinite"; }, true, TimeControl::unlimited(), ""},
        {"inf with delay before the limits", [](EngineConfig& e) { e.tc = "inf"; e.delay = 1; }, false, std::nullopt,
         "engine 'sf': delay/bronstein/hourglass need a session time control"},
        {"sessions", [](EngineConfig& e) { e.tc = "40/60"; }, false, TimeControl::increment({{40, 60000, 0}}), ""},
        {"delay", [](EngineConfig& e) { e.tc = "40/60"; e.delay = 100; }, false, TimeControl::delay({{40, 60000, 0}}, 100),
         ""},
        {"bronstein with hourglass",
         [](EngineConfig& e) { e.tc = "40/60"; e.bronstein = 250; e.hourglass = true; }, false,
         TimeControl::bronstein({{40, 60000, 0}}, 250, true), ""},
        {"hourglass alone", [](EngineConfig& e) { e.tc = "60+1"; e.hourglass = true; }, false,
         TimeControl::increment({{std::nullopt, 60000, 1000}}, true), ""},
        {"delay and bronstein", [](EngineConfig& e) { e.tc = "40/60"; e.delay = 100; e.bronstein = 100; }, false,
         std::nullopt, "engine 'sf': `delay` and `bronstein` are mutually exclusive"},
        {"grammar message passes unchanged", [](EngineConfig& e) { e.tc = "60+"; }, false, std::nullopt,
         "bad increment in tc '60+'"},
        {"grammar message before delay rules", [](EngineConfig& e) { e.tc = "60:40/30"; e.delay = 1; e.bronstein = 1; },
         false, std::nullopt, "only the final session of tc '60:40/30' may omit a move count"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EngineConfig e = entry("sf");
        c.setup(e);
        // Passes the row's flag through the context, since maxmoves belongs to the tournament and
        // not to the engine.
        auto r = resolve(e, with_maxmoves(c.maxmoves));
        // Reading `r->tc` needs a successful result, so the two kinds of row are kept apart.
        if (c.tc) {
            ASSERT_TRUE(r) << r.error().message();
            EXPECT_EQ(r->tc, *c.tc);
            // Compared separately, so the flag is checked whatever the equality of TimeControl
            // takes into account.
            EXPECT_EQ(r->tc.hourglass, c.tc->hourglass);
        } else {
            EXPECT_EQ(error_text(r), c.error);
        }
    }
}

TEST(EngineTimeControlTest, MessagesNameTheDisplayName) {
    EngineConfig first = entry("engines/sf", "inf");
    // The depth makes the first entry valid, so resolution gets as far as the second one.
    first.depth = 5;
    EngineConfig second = entry("engines/sf", "inf");
    auto r = resolve_all({first, second});
    ASSERT_FALSE(r);
    // The counter is already in the message, so the display name has to be settled before the time
    // control is checked.
    EXPECT_EQ(r.error().text(), "engine 'sf#2': infinite tc requires depth/nodes limits or maxmoves");
}

// ---------------------------------------------------------------------------
// Reservations

TEST(EngineOptionNumberTest, ReadsAPositiveDecimalFromTheFirstMatchingKey) {
    using Options = std::map<std::string, OptionValue>;
    // `expected` is nullopt whenever no positive number can be read. The function has no error
    // path, and the caller decides what a missing number means.
    struct Case {
        const char* label;
        Options options;
        std::optional<std::uint64_t> expected;
    };
    // Keys match without regard to case, and the map visits them in byte order, upper case first.
    // The first match decides even if it is unreadable: "THREADS" holding "x" hides a usable
    // "Threads". Text may have blanks around it and one plus sign, but 0, negative numbers,
    // booleans, units and values beyond 64 bits give nothing.
    const Case cases[] = {
        {"integer", {{"Threads", std::int64_t{4}}}, 4},
        {"lower case key", {{"threads", std::int64_t{4}}}, 4},
        {"upper case key", {{"THREADS", std::int64_t{6}}}, 6},
        {"string with blanks", {{"Threads", std::string(" 4 ")}}, 4},
        {"string with unicode blanks", {{"Threads", std::string("\u00A04\u3000")}}, 4},
        {"plus sign", {{"Threads", std::string("+4")}}, 4},
        {"largest value", {{"Threads", std::string("18446744073709551615")}}, kU64Max},
        {"beyond 64 bits", {{"Threads", std::string("18446744073709551616")}}, std::nullopt},
        {"zero", {{"Threads", std::int64_t{0}}}, std::nullopt},
        {"negative", {{"Threads", std::int64_t{-1}}}, std::nullopt},
        {"boolean", {{"Threads", true}}, std::nullopt},
        {"word", {{"Threads", std::string("auto")}}, std::nullopt},
        {"unit suffix", {{"Threads", std::string("256MB")}}, std::nullopt},
        {"empty", {{"Threads", std::string("")}}, std::nullopt},
        {"lone plus", {{"Threads", std::string("+")}}, std::nullopt},
        {"two signs", {{"Threads", std::string("++4")}}, std::nullopt},
        {"inner blank", {{"Threads", std::string("4 4")}}, std::nullopt},
        {"other name", {{"Thread", std::int64_t{4}}}, std::nullopt},
        {"first match decides", {{"THREADS", std::string("x")}, {"Threads", std::int64_t{4}}}, std::nullopt},
        {"first match in byte order", {{"THREADS", std::int64_t{2}}, {"threads", std::int64_t{8}}}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(read_engine_option_number(c.options, "Threads"), c.expected);
    }
}

TEST(EngineReservationTest, ThreadsAndMemoryComeFromTheKeysOrTheOptions) {
    // In rows with an error text, `threads` and `memory` are placeholders that are not compared.
    struct Case {
        const char* label;
        std::function<void(EngineConfig&)> setup;
        std::uint32_t threads;
        std::optional<std::uint64_t> memory;
        std::string error;  // non-empty: expected failure
    };
    // Without a usable figure an engine counts as 1 thread and has no memory figure. Threads above
    // 4294967295 are ignored, since cutting 4294967296 to 32 bits would leave 0. Memory from Hash
    // adds 64, so 256 gives 320, and 18446744073709551600 stops at the maximum, which is only 15
    // away. An explicit memory figure may be below Hash, but explicit threads may not be below
    // Threads.
    const Case cases[] = {
        {"nothing set", [](EngineConfig&) {}, 1, std::nullopt, ""},
        {"Threads option", [](EngineConfig& e) { e.option["Threads"] = std::int64_t{4}; }, 4, std::nullopt, ""},
        {"resource-threads above Threads",
         [](EngineConfig& e) { e.option["Threads"] = std::int64_t{4}; e.resource_threads = 8; }, 8, std::nullopt, ""},
        {"resource-threads below Threads",
         [](EngineConfig& e) { e.option["Threads"] = std::int64_t{4}; e.resource_threads = 2; }, 0, std::nullopt,
         "resource-threads (2) cannot be lower than option.Threads (4)"},
        {"Threads 0", [](EngineConfig& e) { e.option["Threads"] = std::int64_t{0}; }, 1, std::nullopt, ""},
        {"Threads auto", [](EngineConfig& e) { e.option["Threads"] = std::string("auto"); }, 1, std::nullopt, ""},
        {"Threads as padded text", [](EngineConfig& e) { e.option["Threads"] = std::string(" 4 "); }, 4,
         std::nullopt, ""},
        {"Threads beyond 32 bits ignored", [](EngineConfig& e) { e.option["Threads"] = std::int64_t{4294967296}; },
         1, std::nullopt, ""},
        {"Threads at the 32-bit limit",
         [](EngineConfig& e) { e.option["Threads"] = std::int64_t{4294967295}; }, 4294967295u, std::nullopt, ""},
        {"resource-threads 0", [](EngineConfig& e) { e.resource_threads = 0; }, 0, std::nullopt,
         "engine resource-threads must be at least 1"},
        {"resource-threads 0 before the Threads rule",
         [](EngineConfig& e) { e.resource_threads = 0; e.option["Threads"] = std::int64_t{4}; }, 0, std::nullopt,
         "engine resource-threads must be at least 1"},
        {"Hash option", [](EngineConfig& e) { e.option["Hash"] = std::int64_t{256}; }, 1, 320, ""},
        {"Hash with unit", [](EngineConfig& e) { e.option["Hash"] = std::string("256MB"); }, 1, std::nullopt, ""},
        {"Hash 0", [](EngineConfig& e) { e.option["hash"] = std::int64_t{0}; }, 1, std::nullopt, ""},
        {"Hash saturates", [](EngineConfig& e) { e.option["Hash"] = std::string("18446744073709551600"); }, 1,
         kU64Max, ""},
        {"resource-memory-mb wins over Hash",
         [](EngineConfig& e) { e.option["Hash"] = std::int64_t{256}; e.resource_memory_mb = 512; }, 1, 512, ""},
        {"resource-memory-mb below Hash is allowed",
         [](EngineConfig& e) { e.option["Hash"] = std::int64_t{256}; e.resource_memory_mb = 16; }, 1, 16, ""},
        {"resource-memory-mb 0", [](EngineConfig& e) { e.resource_memory_mb = 0; }, 1, std::nullopt,
         "engine resource-memory-mb must be at least 1"},
        {"threads checked before memory",
         [](EngineConfig& e) { e.resource_memory_mb = 0; e.resource_threads = 0; }, 0, std::nullopt,
         "engine resource-threads must be at least 1"},
        {"time control checked before reservations",
         [](EngineConfig& e) { e.resource_threads = 0; e.tc = "x"; }, 0, std::nullopt, "bad base time in tc 'x'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EngineConfig e = entry("sf");
        c.setup(e);
        auto r = resolve(e);
        // Rows that expect an error end here, because the result then holds no engine to read
        // from.
        if (!c.error.empty()) {
            EXPECT_EQ(error_text(r), c.error);
            continue;
        }
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(r->threads, c.threads);
        EXPECT_EQ(r->memory_mb, c.memory);
    }
}

TEST(EngineResolutionTest, UnsetKeysTakeTheirDefaults) {
    auto r = resolve(entry("sf"), with_priority(ProcessPriority::BelowNormal));
    ASSERT_TRUE(r) << r.error().message();
    // Fields not assigned below are expected to keep the initial values of ResolvedEngine.
    // Comparing the whole object means that a new field with another default also fails this test.
    ResolvedEngine expected;
    expected.name = "sf";
    expected.cmd = "sf";
    // The entry's 10+0.1 in milliseconds: 10000 to start with and 100 per move.
    expected.tc = TimeControl::increment({{std::nullopt, 10000, 100}});
    expected.proto = Proto::Uci;
    expected.restart = RestartMode::Auto;
    expected.book_depth = 10;
    expected.start_timeout = 10000;
    expected.stall_timeout = 10000;
    expected.threads = 1;
    // The entry names no priority, so the one from the context is expected.
    expected.priority = ProcessPriority::BelowNormal;
    EXPECT_EQ(*r, expected);
}

TEST(EngineResolutionTest, SetKeysAreCopied) {
    // Most values differ from the defaults in the test above, so a key that is not copied becomes
    // visible.
    EngineConfig e = entry("sf");
    e.args = {"-q"};
    e.env = {{"K", "V"}};
    e.init = {"hello"};
    e.proto = Proto::Cecp;
    e.depth = 7;
    e.nodes = 900;
    e.ponder = true;
    e.restart = RestartMode::On;
    // The margin and the overhead get different numbers so that swapping them would be noticed.
    // The two timeouts below do the same with 1 and 2.
    e.timemargin = 20;
    e.overhead = 30;
    e.book = "book.bin";
    // Zero is a set value and must not be replaced by the default of 10.
    e.book_depth = 0;
    e.whitepov = true;
    e.trust = true;
    e.start_timeout = 1;
    e.stall_timeout = 2;
    e.priority = ProcessPriority::Idle;
    // The context offers a different priority, so the final check proves that the entry's own one
    // wins.
    auto r = resolve(e, with_priority(ProcessPriority::High));
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->args, e.args);
    EXPECT_EQ(r->env, e.env);
    EXPECT_EQ(r->init, e.init);
    EXPECT_EQ(r->proto, Proto::Cecp);
    EXPECT_EQ(r->depth, std::optional<std::uint32_t>(7));
    EXPECT_EQ(r->nodes, std::optional<std::uint64_t>(900));
    EXPECT_TRUE(r->ponder);
    EXPECT_EQ(r->restart, RestartMode::On);
    EXPECT_EQ(r->timemargin, 20u);
    EXPECT_EQ(r->overhead, 30u);
    EXPECT_EQ(r->book, std::optional<std::filesystem::path>("book.bin"));
    EXPECT_EQ(r->book_depth, 0u);
    EXPECT_TRUE(r->whitepov);
    EXPECT_TRUE(r->trust);
    EXPECT_EQ(r->start_timeout, 1u);
    EXPECT_EQ(r->stall_timeout, 2u);
    EXPECT_EQ(r->priority, ProcessPriority::Idle);
}

// ---------------------------------------------------------------------------
// Command resolution

// A scratch directory that is also the current directory while the test runs.
class CommandResolutionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Must be read before the directory changes, because TearDown returns to it.
        old_cwd_ = std::filesystem::current_path();
        std::string pattern = (std::filesystem::temp_directory_path() / "vt-validation-XXXXXX").string();
        // mkdtemp writes the generated name over the X characters, so it needs the string's own
        // writable buffer. A fatal failure in SetUp keeps the test body from running.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        std::filesystem::create_directory(root_ / "engines");
        // A regular file, used to show that a path leading through something other than a
        // directory is not resolved.
        std::ofstream(root_ / "plain-file") << "x";
        // The link shows that a path through it keeps the link's name and is not replaced by its
        // target.
        std::filesystem::create_directory_symlink(root_ / "engines", root_ / "linked");
        std::filesystem::create_directory(root_ / "caf\xc3\xa9");
        // The current directory belongs to the whole process, so these tests must not run in
        // parallel threads with code that uses relative paths.
        std::filesystem::current_path(root_);
    }
    void TearDown() override {
        // Leaves the scratch directory before deleting it, and gives later tests their old
        // starting point.
        std::filesystem::current_path(old_cwd_);
        std::error_code ec;
        // The overload with an error code reports trouble without throwing, so an incomplete
        // cleanup does not fail the test.
        std::filesystem::remove_all(root_, ec);
    }
    std::string root() const { return root_.string(); }

    std::filesystem::path old_cwd_;
    std::filesystem::path root_;
};

TEST_F(CommandResolutionTest, PathsWithADirectoryBecomeAbsolute) {
    struct Case {
        std::string cmd;
        std::optional<ResolvedCommand> expected;
    };
    // Expected paths are built as plain text from the scratch directory, because the function
    // joins without normalising: "./sf" becomes the root followed by "/./sf".
    const std::string r = root();
    // Only the directory part has to exist; no file named sf is created here. Bare names and
    // commands without a directory part give nothing, and so do missing directories. The rows with
    // a NUL byte pass an explicit length, since a string built from a plain literal would end at
    // that byte.
    const Case cases[] = {
        {"sf", std::nullopt},
        {"", std::nullopt},
        {"/", std::nullopt},
        {".", std::nullopt},
        {"..", std::nullopt},
        {"sf/", std::nullopt},
        {"engines/sf", ResolvedCommand{r + "/engines/sf", r + "/engines"}},
        {"./sf", ResolvedCommand{r + "/./sf", r}},
        {"engines/./sf", ResolvedCommand{r + "/engines/./sf", r + "/engines"}},
        {"engines/sf/", ResolvedCommand{r + "/engines/sf/", r + "/engines"}},
        {"engines/../sf", ResolvedCommand{r + "/engines/../sf", r + "/engines/.."}},
        {"linked/sf", ResolvedCommand{r + "/linked/sf", r + "/linked"}},
        {"caf\xc3\xa9/sf", ResolvedCommand{r + "/caf\xc3\xa9/sf", r + "/caf\xc3\xa9"}},
        {r + "/engines/sf", ResolvedCommand{r + "/engines/sf", r + "/engines"}},
        {"//sf", ResolvedCommand{"//sf", "/"}},
        {"nowhere/sf", std::nullopt},
        {r + "/nowhere/sf", std::nullopt},
        {"plain-file/sf", std::nullopt},
        // No directory's name holds a NUL byte, although the part before it may name one.
        {std::string("engines\0x/sf", 12), std::nullopt},
        {r + std::string("\0/sf", 4), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cmd);
        // The comparison covers the command and the directory together, and nullopt means that the
        // command should be used as written.
        EXPECT_EQ(resolve_engine_command(c.cmd), c.expected);
    }
}

TEST_F(CommandResolutionTest, InvalidUtf8GivesNothing) {
    const std::string bad_dir = "bad\xff";
    // The directory really exists, so the refusal below is due to its encoding and not to a
    // missing path.
    std::filesystem::create_directory(root_ / bad_dir);
    EXPECT_EQ(resolve_engine_command(bad_dir + "/sf"), std::nullopt);
    // Here the directory is valid and present. An invalid byte in the last component alone is
    // enough for a refusal.
    EXPECT_EQ(resolve_engine_command("engines/sf\xff"), std::nullopt);
}

TEST_F(CommandResolutionTest, JoinsTheRootDirectoryWithoutDoubleSeparator) {
    // The root already ends in a separator, so simply adding "/" and the command would give
    // "//usr/sf". The test relies on /usr existing.
    std::filesystem::current_path("/");
    EXPECT_EQ(resolve_engine_command("usr/sf"), (ResolvedCommand{"/usr/sf", "/usr"}));
}

TEST_F(CommandResolutionTest, EntryWithDirKeepsItsCommand) {
    struct Case {
        const char* label;
        std::function<void(EngineConfig&)> setup;
        std::string cmd;
        std::optional<std::filesystem::path> dir;
    };
    const std::string r = root();
    // Three outcomes are told apart. A command in an existing directory becomes absolute and
    // supplies `dir`, one that cannot be located stays as written without a `dir`, and an explicit
    // `dir` switches the lookup off so that both stay as given.
    const Case cases[] = {
        {"bare name", [](EngineConfig& e) { e.cmd = "sf"; }, "sf", std::nullopt},
        {"relative path", [](EngineConfig& e) { e.cmd = "engines/sf"; }, r + "/engines/sf", r + "/engines"},
        {"missing directory", [](EngineConfig& e) { e.cmd = "nowhere/sf"; }, "nowhere/sf", std::nullopt},
        {"dir set: not joined",
         [](EngineConfig& e) { e.cmd = "engines/sf"; e.dir = "/elsewhere"; }, "engines/sf", "/elsewhere"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The empty command is a placeholder that each row replaces.
        EngineConfig e = entry("");
        c.setup(e);
        auto res = resolve(e);
        ASSERT_TRUE(res) << res.error().message();
        EXPECT_EQ(res->cmd, c.cmd);
        EXPECT_EQ(res->dir, c.dir);
        EXPECT_EQ(res->name, "sf");  // named from the command as written
    }
}

}  // namespace
}  // namespace vantorelle

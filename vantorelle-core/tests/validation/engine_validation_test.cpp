/*
 * Feeds whole tournament configurations to validate() and checks which pass and which message a
 * faulty one yields. Rows start from a fresh valid_match(), apply a setup lambda and compare the
 * text from validation_error, where an empty string stands for success. Many rows carry two faults
 * at once, so the expected text fixes the order of the checks: mode, engine count, entries,
 * tie-breaks, format rules, concurrency, then resource budgets. The last test inspects the
 * resolved engines instead of a message.
 */
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "validation/validate.hpp"

namespace vantorelle {
namespace {

// Comparisons with NaN are false, so a check written as `elo1 <= elo0` would let it through. The
// rows using it demand that NaN is rejected like a value out of range.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The time control is filled in because an entry without tc, st, depth or nodes does not resolve.
// A row about time controls has to overwrite or reset `tc` first.
EngineConfig engine(std::string cmd) {
    EngineConfig e;
    e.cmd = std::move(cmd);
    e.tc = "10+0.1";
    return e;
}

// A valid two-engine match; each case breaks it its own way. Bare command
// names keep the file system out of these tests.
TournamentConfig valid_match() {
    // Everything else stays at its default, and the rows lean on that: the format is `match`, and
    // games and repeat already satisfy the SPRT pairing rule, since adding bounds alone gives a
    // valid configuration.
    TournamentConfig c;
    c.engine = {engine("alpha"), engine("beta")};
    return c;
}

// Replaces the engines with e1 to en. The names are distinct, so no display name gets a counter
// and a message depends only on how many engines there are.
void set_engines(TournamentConfig& c, std::size_t n) {
    c.engine.clear();
    for (std::size_t i = 0; i < n; ++i) c.engine.push_back(engine("e" + std::to_string(i + 1)));
}

// Alpha and beta keep their defaults, which are inside (0, 0.5). A row testing them sets them
// afterwards through `c.sprt->`.
SprtConfig sprt(double elo0, double elo1) {
    SprtConfig s;
    s.elo0 = elo0;
    s.elo1 = elo1;
    return s;
}

// The kind is checked with EXPECT because gtest's ASSERT macros need a function returning void. A
// wrong kind therefore fails the test, yet the text is still returned and compared.
std::string validation_error(const TournamentConfig& c) {
    auto r = validate(c);
    if (r) return "";
    EXPECT_EQ(r.error().kind(), CoreErrorKind::Config);
    return r.error().text();
}

struct Case {
    const char* label;
    // Changes the configuration in place. A row about precedence plants two faults here and
    // expects the message of the earlier check.
    std::function<void(TournamentConfig&)> setup;
    std::string error;  // empty: the configuration is valid
};

// The configuration is rebuilt inside the loop so that no row inherits another's changes. The
// trace adds the label to a failure, and EXPECT lets the remaining rows run.
void run_cases(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TournamentConfig config = valid_match();
        c.setup(config);
        EXPECT_EQ(validation_error(config), c.error);
    }
}

// The engine minimum is tested before any entry is looked at: a single empty entry reports the
// count, not its missing `cmd`. Entries are then resolved in order and the first faulty one
// decides.
TEST(EngineValidationTest, CountsAndEntriesComeFirst) {
    run_cases({
        {"valid match", [](TournamentConfig&) {}, ""},
        {"human mode whatever else", [](TournamentConfig& c) { c.mode = TournamentMode::Human; c.concurrency = 0; c.engine.clear(); },
         "human tournaments contain players, not engine executables"},
        {"one engine", [](TournamentConfig& c) { c.engine.pop_back(); }, "at least two engines are required"},
        {"no engine", [](TournamentConfig& c) { c.engine.clear(); }, "at least two engines are required"},
        {"count before entries", [](TournamentConfig& c) { c.engine = {EngineConfig{}}; },
         "at least two engines are required"},
        {"scheduled with one engine", [](TournamentConfig& c) {
             // Scheduled tournaments are exempt from the two-engine minimum. The pairings file has
             // to be named as well, or the format rule would reject the row.
             c.format = FormatKind::Scheduled; c.pairings_file = "p.txt"; c.engine.pop_back(); }, ""},
        {"scheduled without engines", [](TournamentConfig& c) {
             // Even an empty engine list passes for this format.
             c.format = FormatKind::Scheduled; c.pairings_file = "p.txt"; c.engine.clear(); }, ""},
        {"entry without cmd", [](TournamentConfig& c) { c.engine[1].cmd.reset(); }, "engine missing `cmd`"},
        {"first faulty entry wins", [](TournamentConfig& c) { c.engine[0].tc = "inf"; c.engine[1].cmd.reset(); },
         "engine 'alpha': infinite tc requires depth/nodes limits or maxmoves"},
        {"entries before tie-breaks", [](TournamentConfig& c) {
             // Shared mode must not list criteria, so this row has a tie-break fault too. The
             // missing command is reported because entries are resolved first.
             c.engine[1].cmd.reset(); c.tie_breaks = TieBreakPolicy{TieBreakMode::Shared, {TieBreakCriterion::Wins}}; },
         "engine missing `cmd`"},
        {"maxmoves lets an unlimited entry through", [](TournamentConfig& c) { c.engine[0].tc = "inf"; c.maxmoves = 200; }, ""},
        {"kibitzers are not resolved", [](TournamentConfig& c) { c.kibitzer = {EngineConfig{}}; }, ""},
        {"each applies to every entry", [](TournamentConfig& c) {
             // The optional has to be engaged before `->` may be used on it. Both entries lose
             // their own tc, so they resolve only if the shared 40/60 reaches each of them.
             c.each = EngineConfig{}; c.each->tc = "40/60"; c.engine[0].tc.reset(); c.engine[1].tc.reset(); }, ""},
        {"resources priority reaches resolution", [](TournamentConfig& c) {
             // This shows only that the setting is accepted. GivesOneResolvedEnginePerEntryInOrder
             // checks that the value arrives in the resolved engines.
             c.resources.priority = ProcessPriority::High; }, ""},
    });
}

// Within `match` the order is engine count, SPRT bounds, alpha and beta, then paired games. The
// other formats refuse SPRT whatever its values, so a knockout with equal bounds gets the format
// message and not the one about bounds.
TEST(EngineValidationTest, FormatRulesInTheirOrder) {
    run_cases({
        {"tie-breaks before format rules", [](TournamentConfig& c) {
             // Three engines also break the exactly-two rule of `match`, so the Koya message
             // proves that tie-breaks are checked before it.
             set_engines(c, 3); c.tie_breaks = TieBreakPolicy{TieBreakMode::Ordered, {TieBreakCriterion::Koya}}; },
         "tie-breaks: Koya is only valid for round-robin formats"},
        {"match with three engines", [](TournamentConfig& c) { set_engines(c, 3); c.sprt = sprt(0, 2); },
         "format `match` requires exactly two engines"},
        {"match with sprt", [](TournamentConfig& c) { c.sprt = sprt(0, 2); }, ""},
        {"sprt equal bounds", [](TournamentConfig& c) { c.sprt = sprt(2, 2); }, "sprt: elo1 must exceed elo0"},
        {"sprt reversed bounds", [](TournamentConfig& c) { c.sprt = sprt(5, -5); }, "sprt: elo1 must exceed elo0"},
        {"sprt nan bound", [](TournamentConfig& c) { c.sprt = sprt(kNaN, 2); }, "sprt: elo1 must exceed elo0"},
        {"sprt bounds before alpha", [](TournamentConfig& c) { c.sprt = sprt(2, 2); c.sprt->alpha = 0; },
         "sprt: elo1 must exceed elo0"},
        {"alpha 0.5", [](TournamentConfig& c) { c.sprt = sprt(0, 2); c.sprt->alpha = 0.5; },
         "sprt: alpha/beta must be in (0, 0.5)"},
        {"alpha 0", [](TournamentConfig& c) { c.sprt = sprt(0, 2); c.sprt->alpha = 0; },
         "sprt: alpha/beta must be in (0, 0.5)"},
        {"beta nan", [](TournamentConfig& c) { c.sprt = sprt(0, 2); c.sprt->beta = kNaN; },
         "sprt: alpha/beta must be in (0, 0.5)"},
        {"beta negative", [](TournamentConfig& c) { c.sprt = sprt(0, 2); c.sprt->beta = -0.1; },
         "sprt: alpha/beta must be in (0, 0.5)"},
        {"alpha before pairing", [](TournamentConfig& c) { c.sprt = sprt(0, 2); c.sprt->alpha = 1; c.games = 3; },
         "sprt: alpha/beta must be in (0, 0.5)"},
        {"sprt one game", [](TournamentConfig& c) { c.sprt = sprt(0, 2); c.games = 1; },
         "sprt requires paired games: `repeat = true` and even `games`"},
        {"sprt three games", [](TournamentConfig& c) { c.sprt = sprt(0, 2); c.games = 3; },
         "sprt requires paired games: `repeat = true` and even `games`"},
        {"sprt without repeat", [](TournamentConfig& c) { c.sprt = sprt(0, 2); c.repeat = false; },
         "sprt requires paired games: `repeat = true` and even `games`"},
        {"sprt four games", [](TournamentConfig& c) { c.sprt = sprt(0, 2); c.games = 4; }, ""},
        {"round robin with sprt", [](TournamentConfig& c) { c.format = FormatKind::RoundRobin; c.sprt = sprt(0, 2); },
         "sprt requires format `match`"},
        {"knockout with bad sprt values", [](TournamentConfig& c) { c.format = FormatKind::Knockout; c.sprt = sprt(2, 2); },
         "sprt requires format `match`"},
        {"round robin koya", [](TournamentConfig& c) {
             // Koya was refused for `match` above. Here only the format allows it, which shows
             // that the rule looks at the format and not at the criterion alone.
             c.format = FormatKind::RoundRobin; c.tie_breaks = TieBreakPolicy{TieBreakMode::Ordered, {TieBreakCriterion::Koya}}; },
         ""},
        {"swiss 4 engines 3 rounds", [](TournamentConfig& c) { c.format = FormatKind::Swiss; set_engines(c, 4); c.rounds = 3; }, ""},
        {"swiss 4 engines 4 rounds", [](TournamentConfig& c) { c.format = FormatKind::Swiss; set_engines(c, 4); c.rounds = 4; },
         "Swiss has at most 3 repeat-free rounds with 4 participants"},
        {"swiss 5 engines 5 rounds", [](TournamentConfig& c) { c.format = FormatKind::Swiss; set_engines(c, 5); c.rounds = 5; }, ""},
        {"swiss 5 engines 6 rounds", [](TournamentConfig& c) { c.format = FormatKind::Swiss; set_engines(c, 5); c.rounds = 6; },
         "Swiss has at most 5 repeat-free rounds with 5 participants"},
        {"swiss rounds before sprt", [](TournamentConfig& c) {
             // The round limit is n - 1 for an even field and n for an odd one: 4 engines allow 3
             // rounds, 5 allow 5 and these 2 allow 1. Two rounds therefore fail before SPRT is
             // considered.
             c.format = FormatKind::Swiss; c.rounds = 2; c.sprt = sprt(0, 2); },
         "Swiss has at most 1 repeat-free rounds with 2 participants"},
        {"swiss with sprt", [](TournamentConfig& c) { c.format = FormatKind::Swiss; c.sprt = sprt(0, 2); },
         "sprt requires format `match`"},
        {"swiss dutch with default games", [](TournamentConfig& c) {
             // Nine rounds are also too many for two engines. The Dutch message wins, so those
             // rules are checked before the round limit.
             c.format = FormatKind::Swiss; c.pairing_system = SwissPairingSystem::FideDutch2026; c.rounds = 9; },
         "FIDE Dutch uses one game per pairing: set `games = 1` and `repeat = false`"},
        {"swiss dutch valid", [](TournamentConfig& c) {
             // Both fields must change, because the defaults are made for paired games and the
             // Dutch rules want a single one.
             c.format = FormatKind::Swiss; c.pairing_system = SwissPairingSystem::FideDutch2026; c.games = 1; c.repeat = false; },
         ""},
        {"legacy swiss ignores dutch rules", [](TournamentConfig& c) { c.format = FormatKind::Swiss; c.reverse = true; }, ""},
        {"gauntlet seeds 1", [](TournamentConfig& c) { c.format = FormatKind::Gauntlet; set_engines(c, 3); c.seeds = 1; }, ""},
        {"gauntlet seeds 2", [](TournamentConfig& c) { c.format = FormatKind::Gauntlet; set_engines(c, 3); c.seeds = 2; }, ""},
        {"gauntlet seeds 3", [](TournamentConfig& c) { c.format = FormatKind::Gauntlet; set_engines(c, 3); c.seeds = 3; },
         "gauntlet: `seeds` must leave at least one pool engine"},
        {"gauntlet sprt first", [](TournamentConfig& c) {
             // Five seeds among two engines would leave no pool engine. The SPRT message shows
             // that this rule comes after the SPRT one.
             c.format = FormatKind::Gauntlet; c.seeds = 5; c.sprt = sprt(0, 2); },
         "sprt requires format `match`"},
        {"scheduled without pairings file", [](TournamentConfig& c) { c.format = FormatKind::Scheduled; },
         "format `scheduled` requires `pairings-file`"},
        {"format rules before concurrency", [](TournamentConfig& c) { c.format = FormatKind::Scheduled; c.concurrency = 0; },
         "format `scheduled` requires `pairings-file`"},
        {"pyramid", [](TournamentConfig& c) { c.format = FormatKind::Pyramid; set_engines(c, 4); }, ""},
    });
}

// Takes the entry by value so that a temporary from engine() can be changed and handed back. The
// int64_t parameter makes the stored option an integer instead of a boolean or text.
EngineConfig with_option(EngineConfig e, const char* name, std::int64_t value) {
    e.option[name] = value;
    return e;
}

// Budgets are compared with each engine's own need and never with a sum over engines. The budget
// values are checked first, then threads for all engines, then memory engine by engine.
TEST(EngineValidationTest, ConcurrencyAndResourceBudgets) {
    run_cases({
        {"concurrency 0", [](TournamentConfig& c) { c.concurrency = 0; }, "concurrency must be at least 1"},
        {"concurrency before resources", [](TournamentConfig& c) { c.concurrency = 0; c.resources.max_threads = 0; },
         "concurrency must be at least 1"},
        {"max-threads 0", [](TournamentConfig& c) { c.resources.max_threads = 0; c.resources.max_memory_mb = 0; },
         "resources.max-threads must be at least 1"},
        {"max-memory 0 with max-threads", [](TournamentConfig& c) {
             // Alpha's 2 threads exceed the limit of 1, yet the memory budget of 0 is reported.
             // Both limits must be valid before any engine is measured against them.
             c.resources.max_threads = 1; c.resources.max_memory_mb = 0; c.engine[0].resource_threads = 2; },
         "resources.max-memory-mb must be at least 1"},
        {"max-memory 0 alone", [](TournamentConfig& c) { c.resources.max_memory_mb = 0; },
         "resources.max-memory-mb must be at least 1"},
        {"Threads option above max-threads", [](TournamentConfig& c) {
             // No resource-threads is set, so the need of 8 comes from the `Threads` option and is
             // still reported under the name resource-threads.
             c.resources.max_threads = 4; c.engine[1] = with_option(engine("beta"), "Threads", 8); },
         "engine 'beta': resource-threads (8) exceeds resources.max-threads (4)"},
        {"threads at the limit", [](TournamentConfig& c) {
             // Equality passes. Both engines need 4 threads with a limit of 4, which a check on
             // the sum of 8 would refuse.
             c.resources.max_threads = 4; c.engine[0].resource_threads = 4; c.engine[1].resource_threads = 4; }, ""},
        {"no memory figure", [](TournamentConfig& c) {
             // Once a memory budget exists, every engine needs a figure. Alpha's 100 passes, so
             // the message is about beta, which has neither the key nor a Hash.
             c.resources.max_memory_mb = 1024; c.engine[0].resource_memory_mb = 100; },
         "engine 'beta': resource-memory-mb is required when resources.max-memory-mb is set and no Hash option can be inferred"},
        {"Hash plus margin exceeds", [](TournamentConfig& c) {
             // A need inferred from Hash gets a margin of 64: 1000 + 64 = 1064, which is over
             // 1024.
             c.resources.max_memory_mb = 1024;
             c.engine[0] = with_option(engine("alpha"), "Hash", 1000);
             c.engine[1].resource_memory_mb = 10; },
         "engine 'alpha': resource-memory-mb (1064) exceeds resources.max-memory-mb (1024)"},
        {"memory fits", [](TournamentConfig& c) {
             // Both engines sit exactly on the limit, alpha through 960 + 64 = 1024 and beta
             // through its explicit figure.
             c.resources.max_memory_mb = 1024;
             c.engine[0] = with_option(engine("alpha"), "Hash", 960);
             c.engine[1].resource_memory_mb = 1024; }, ""},
        {"every thread check before any memory check", [](TournamentConfig& c) {
             // Alpha comes first and its 500 is over the budget of 100, but beta's 5 threads are
             // reported. Checking both resources engine by engine would give alpha's message.
             c.resources.max_threads = 4; c.resources.max_memory_mb = 100;
             c.engine[0].resource_memory_mb = 500;
             c.engine[1].resource_threads = 5; c.engine[1].resource_memory_mb = 10; },
         "engine 'beta': resource-threads (5) exceeds resources.max-threads (4)"},
        {"both memory checks per engine", [](TournamentConfig& c) {
             // Beta has no memory figure. Alpha's excess is reported first because the missing and
             // the exceeded figure are tested together for one engine before the next.
             c.resources.max_memory_mb = 100; c.engine[0].resource_memory_mb = 500; },
         "engine 'alpha': resource-memory-mb (500) exceeds resources.max-memory-mb (100)"},
        {"memory message uses the display name", [](TournamentConfig& c) {
             // Alpha's 1 fits the budget, leaving the second entry at fault. Its command repeats
             // the first, so the message must carry the counter to tell the two apart.
             c.resources.max_memory_mb = 100; c.engine[1] = engine("alpha"); c.engine[0].resource_memory_mb = 1; },
         "engine 'alpha#2': resource-memory-mb is required when resources.max-memory-mb is set and no Hash option can be inferred"},
    });
}

TEST(EngineValidationTest, GivesOneResolvedEnginePerEntryInOrder) {
    TournamentConfig c = valid_match();
    // Repeats the first command, so that the third result needs a counter in its name.
    c.engine.push_back(engine("alpha"));
    // A `match` would refuse three engines.
    c.format = FormatKind::RoundRobin;
    c.resources.priority = ProcessPriority::AboveNormal;
    // The kibitzer must not appear in the result, which holds 3 engines and not 4.
    c.kibitzer = {engine("watcher")};
    auto r = validate(c);
    // Must be an ASSERT, because the lines below dereference the result and it holds no value on
    // failure.
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ(r->size(), 3u);
    EXPECT_EQ((*r)[0].name, "alpha");
    EXPECT_EQ((*r)[1].name, "beta");
    EXPECT_EQ((*r)[2].name, "alpha#2");
    // No entry sets a priority, so each one takes the tournament's.
    for (const auto& e : *r) EXPECT_EQ(e.priority, ProcessPriority::AboveNormal);

    // For a scheduled tournament an empty engine list is a success with an empty result, and
    // callers must not read that as an error.
    c.format = FormatKind::Scheduled;
    c.pairings_file = "pairs.txt";
    c.engine.clear();
    r = validate(c);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_TRUE(r->empty());
}

}  // namespace
}  // namespace vantorelle

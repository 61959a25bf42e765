/*
 * Calls prepare_engine_resume on scratch folders holding a config.toml and an events.jsonl, and
 * checks the error text or the prepared run it returns. The function locks the folder, reads
 * config and log, compares the two, and on success hands over a run context whose bus continues
 * the log's numbering. The tests also look at side effects: file contents before and after, and
 * whether lock_output_dir can take the folder's lock, which fails as long as someone else holds
 * it.
 */
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "runner/resume.hpp"
#include "runner/resume_support.hpp"
#include "support/lock_holder.hpp"
#include "support/scratch_dir.hpp"

namespace vantorelle {
namespace {

using namespace resume_support;
using test_support::OtherHolder;
using test_support::ScratchDir;
namespace fs = std::filesystem;

// Only the number and the players vary; each game is a stalemate draw in round 1, pair 1, with
// zero plies. That is enough here, since these tests look at results and not at moves.
Event game_ended(std::uint64_t game, std::string white, std::string black) {
    return Event::GameEnded{game, 1, 1, std::move(white), std::move(black),
                            GameResult{GameOutcome::Draw, Termination::Stalemate, {}, {}}, 0, kStartFen};
}

// Every refusal leaves config.toml and events.jsonl byte for byte as they
// were (a torn last line included) and the folder unlocked.
TEST(PrepareEngineResumeTest, RefusalsLeaveTheFolderAsItWas) {
    const std::string two = stockfish_config({"A", "B"});
    const std::string torn = "{\"seq\":9,\"t_ms\":";
    // A successful resume cuts such a torn tail off. With the tail in the log, a refusal that came
    // after the cut would show up as a changed file.
    const std::string good_log = log_text({started({"A", "B"}, 7), game_ended(1, "A", "B")}) + torn;
    struct Case {
        const char* label;
        std::optional<std::string> config;  // none: no config.toml
        std::optional<std::string> log;     // none: no events.jsonl
        std::string expected;               // {dir} and {config} filled in
        bool prefix = false;                // `expected` is only the start
    };
    // The engine list is compared in order, so B, A is refused for a log that started with A, B,
    // just like a renamed or added engine. In the damaged log a whole record follows the broken
    // line, which makes it an error and not a torn tail. The withdrawal of Z gets past the list
    // comparison, as the start itself names A and B, and fails on its own check.
    const Case cases[] = {
        {"no config", std::nullopt, good_log,
         "loading {config}: io error: No such file or directory (os error 2)"},
        {"config unreadable as TOML", "games = = 2\n", good_log, "loading {config}: config error: ", true},
        {"no log", two, std::nullopt, "replaying {dir}: io error: No such file or directory (os error 2)"},
        {"finished", two,
         log_text({started({"A", "B"}, 7), Event::TournamentFinished{{}, "completed", {}}}),
         std::string(kResumeFinishedText)},
        {"not started", two, log_text({game_ended(1, "A", "B")}), std::string(kResumeNotStartedText)},
        {"empty log", two, "", std::string(kResumeNotStartedText)},
        {"damaged log", two, log_text({started({"A", "B"}, 7)}) + "{oops}\n" + log_text({game_ended(1, "A", "B")}, 1),
         "replaying {dir}: log error: ", true},
        {"engines do not validate", "[[engine]]\nname = \"A\"\ncmd = \"x\"\n", good_log,
         "resolving engines in {config}: config error: ", true},
        {"engine renamed", stockfish_config({"A", "C"}), good_log,
         "{dir} was written by a different engine list; resume needs the original config"},
        {"engine added", stockfish_config({"A", "B", "C"}), good_log,
         "{dir} was written by a different engine list; resume needs the original config"},
        {"engines reordered", stockfish_config({"B", "A"}), good_log,
         "{dir} was written by a different engine list; resume needs the original config"},
        {"withdrawn engine no longer configured", two,
         log_text({started({"A", "B"}, 7), Event::OperatorAction{"withdraw", std::nullopt, "Z", "gone"}}) + torn,
         "config error: the event log withdraws 'Z', but that engine is not in the configuration"},
        {"blocking preflight finding",
         "event = \"Cup\"\n[each]\ntc = \"10+1\"\n[[engine]]\nname = \"A\"\ncmd = \"/nonexistent/a\"\n"
         "[[engine]]\nname = \"B\"\ncmd = \"/nonexistent/b\"\n",
         good_log, "[", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ScratchDir dir;
        if (c.config) dir.write("config.toml", *c.config);
        if (c.log) dir.write("events.jsonl", *c.log);
        // Warnings are dropped here, because the cases are about the returned error alone.
        const auto prepared = prepare_engine_resume(dir.path(), [](std::string_view) {});
        ASSERT_FALSE(prepared);
        // The format string comes from the table at run time, so it needs fmt::runtime in place of
        // the compile-time check. A literal brace in an expected text would have to be doubled.
        const std::string expected = fmt::format(fmt::runtime(c.expected), fmt::arg("dir", dir.path().string()),
                                                 fmt::arg("config", (dir.path() / "config.toml").string()));
        if (c.prefix) {
            EXPECT_TRUE(prepared.error().starts_with(expected)) << prepared.error();
        } else {
            EXPECT_EQ(prepared.error(), expected);
        }
        // A refusal must not create a missing file either, so existence is compared before the
        // contents.
        EXPECT_EQ(fs::exists(dir.path() / "config.toml"), c.config.has_value());
        if (c.config) EXPECT_EQ(read_file(dir.path() / "config.toml"), *c.config);
        EXPECT_EQ(fs::exists(dir.path() / "events.jsonl"), c.log.has_value());
        if (c.log) EXPECT_EQ(read_file(dir.path() / "events.jsonl"), *c.log);
        // The lock returned here is a temporary that is destroyed at the end of the statement.
        EXPECT_TRUE(lock_output_dir(dir.path())) << "the lock was released";
    }
}

TEST(PrepareEngineResumeTest, MissingFolderStaysMissing) {
    ScratchDir parent;
    // The path is only composed, never created. The lock is asked for before the config is read,
    // so this also shows that locking does not make the folder.
    const fs::path folder = parent.path() / "gone";
    const auto prepared = prepare_engine_resume(folder);
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error(), fmt::format("loading {}: io error: No such file or directory (os error 2)",
                                            (folder / "config.toml").string()));
    EXPECT_FALSE(fs::exists(folder));
}

// The lock is taken before anything is read: a folder another process holds
// answers with the lock's text even when its files cannot be read.
TEST(PrepareEngineResumeTest, LockedFolderIsRefusedBeforeItsFilesAreRead) {
    ScratchDir dir;
    // Mode 0 keeps an ordinary user from opening the config, and the log written next is no valid
    // record. Reading either before taking the lock would give a different error from the one
    // expected.
    const fs::path config = dir.write("config.toml", stockfish_config({"A", "B"}));
    ::chmod(config.c_str(), 0);
    dir.write("events.jsonl", "not even a record\n{}\n");
    // The PID in the error message is taken from this text, not from the process that really holds
    // the lock.
    const fs::path lock_file = dir.write("vantorelle.lock", "4242\n");
    OtherHolder holder(lock_file);
    // Without this check, a holder that failed to get the lock would look like a fault in the
    // refusal itself.
    ASSERT_TRUE(holder.locked());
    const auto prepared = prepare_engine_resume(dir.path());
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error(),
              fmt::format("another Vantorelle process (PID 4242) is using '{}'; wait for it to finish or choose "
                          "another output directory",
                          dir.path().string()));
}

TEST(PrepareEngineResumeTest, ContinuesTheLogWithItsSeedAndNumbering) {
    ScratchDir dir;
    // The config and the first start both say 99 while the second start says 7, so the seed
    // checked below shows which source wins.
    dir.write("config.toml", stockfish_config({"A", "B"}, "seed = 99"));
    const std::string whole = log_text({
        started({"A", "B"}, 99),
        started({"A", "B"}, 7),  // resumed once already; this start's seed rules
        game_ended(1, "A", "B"),
        game_ended(2, "B", "A"),
        Event::ByeAwarded{1, "A", 1.0},
        Event::OperatorAction{"withdraw", std::nullopt, "B", "tired"},
    });
    // Six whole records carry the numbers 0 to 5; the torn piece was to be number 6.
    dir.write("events.jsonl", whole + "{\"seq\":6,\"t_");
    std::vector<std::string> warnings;
    // Not const, because the test later publishes on the bus and releases the lock.
    auto prepared = prepare_engine_resume(dir.path(), [&](std::string_view w) { warnings.emplace_back(w); });
    ASSERT_TRUE(prepared) << prepared.error();

    EXPECT_EQ(prepared->restored_games, 2u);
    EXPECT_EQ(prepared->tail_bytes_cut, std::string("{\"seq\":6,\"t_").size());
    // The cut ends exactly behind the last whole record: the 12 bytes of the torn piece go, and
    // the line break before them stays.
    EXPECT_EQ(read_file(dir.path() / "events.jsonl"), whole);
    EXPECT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(prepared->preflight.blocking_errors.empty());

    RunContext& ctx = prepared->context;
    EXPECT_EQ(ctx.seed, 7u);
    EXPECT_EQ(ctx.logged_results.size(), 2u);
    EXPECT_EQ(ctx.logged_byes.at(ByeKey{1, "A"}), 1.0);
    // The optional must hold a value before the next line dereferences it, hence ASSERT.
    ASSERT_TRUE(ctx.control.withdrawal("B"));
    EXPECT_EQ(*ctx.control.withdrawal("B"), "tired");
    EXPECT_FALSE(ctx.record_repair);  // no game record files configured
    // Number 6 is free again after the cut, so the next event takes it and the log stays without a
    // gap.
    EXPECT_EQ(ctx.bus->publish(Event::ByeAwarded{2, "A", 1.0}).record->seq, 6u);

    EXPECT_FALSE(lock_output_dir(dir.path())) << "held until the run ends";
    // Releasing the lock by hand shows that the prepared run was its only holder; the next attempt
    // succeeds while prepared still exists.
    prepared->lock.release();
    EXPECT_TRUE(lock_output_dir(dir.path()));
}

}  // namespace
}  // namespace vantorelle

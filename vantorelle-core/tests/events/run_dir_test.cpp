/*
 * Checks how an output directory is inspected, locked and cleared for a new run, working on real
 * files in scratch folders. The state of events.jsonl is read from its last non-blank line, and
 * that state decides whether prepare_output_dir archives the log, leaves it alone or refuses.
 * Archives carry a time stamp and an optional counter in their names; the sort key taken from
 * these gives the age order that listing and pruning rely on. The lock tests stand apart: they
 * hold vantorelle.lock from another process or through a second open in this one.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "events/run_dir.hpp"
#include "support/files.hpp"
#include "support/lock_holder.hpp"
#include "support/scratch_dir.hpp"

namespace vantorelle {
namespace {

using test_support::read_file;
using test_support::OtherHolder;
using test_support::ScratchDir;
namespace fs = std::filesystem;

// Returns a set so that comparisons do not depend on the order in which the file system lists
// entries.
std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

// Builds one log line without its line feed, so callers choose the ending. The extra fields are
// pasted in straight after the type, so a non-empty argument must begin with its own comma.
std::string record(std::uint64_t seq, std::string_view type, std::string_view fields = "") {
    return fmt::format("{{\"seq\":{},\"t_ms\":0,\"wall_ms\":0,\"type\":\"{}\"{}}}", seq, type, fields);
}

// A finished record of 100 participants with a full crosstable, about 1 MB:
// its "type" lies far more than 8 KiB before the end of the log.
std::string huge_finished_record(std::uint64_t seq) {
    std::string standings, cells;
    for (int i = 0; i < 100; ++i) {
        standings += fmt::format(
            "{}{{\"rank\":{},\"name\":\"Engine number {}\",\"points\":49.5,\"games\":99,\"wins\":40,\"losses\":40,"
            "\"draws\":19,\"time_losses\":0,\"crashes\":0,\"illegal\":0,\"tie_breaks\":[]}}",
            i ? "," : "", i + 1, i);
        for (int j = 0; j < 100; ++j) {
            // The cells of all 100 rows run into one string, so the separator depends on whether
            // that string is empty; testing j would lose the comma between rows. Each cell is over
            // 100 bytes, and 100 x 100 of them pass one million bytes.
            cells += fmt::format(
                "{}{{\"row\":{},\"column\":{},\"points\":1.0,\"games\":2,\"wins\":1,\"draws\":0,\"pad\":\"{}\"}}",
                cells.empty() ? "" : ",", i, j, std::string(40, 'x'));
        }
    }
    return record(seq, "tournament_finished",
                  fmt::format(",\"standings\":[{}],\"stop_cause\":\"completed\",\"crosstable\":{{\"names\":[],"
                              "\"cells\":[{}]}}",
                              standings, cells));
}

TEST(EventLogStateTest, DecidedByTheLastLineThatHoldsAnything) {
    // This line carries its line feed and the finished one does not, so the cases below can try
    // the finished record with LF, CRLF or no ending at all.
    const std::string started = record(0, "tournament_started") + "\n";
    const std::string finished = record(1, "tournament_finished", ",\"standings\":[],\"stop_cause\":\"completed\"");
    const std::string huge = huge_finished_record(1);
    // Guards the fixture itself: if the record shrank, the large-log case would still pass but no
    // longer test a type far from the end.
    ASSERT_GT(huge.size(), 1'000'000u);
    // The word appears here only as an engine name, once even with escaped quotes around it. A
    // plain text search of the line would take this for a finished log; the type field has to be
    // read.
    const std::string engine_named_finished =
        record(1, "game_ended", ",\"white\":\"tournament_finished\",\"black\":\"\\\"tournament_finished\\\"\"");
    struct Case {
        const char* name;
        std::optional<std::string> log;  // none: no file
        EventLogState state;
    };
    // A file of zero bytes counts as Absent, but one holding only blank lines is Unfinished. After
    // a finished record, blank lines change nothing, while a torn line or another record makes the
    // log Unfinished. A last line that repeats its type key or is not valid UTF-8 does not count
    // as finished either.
    const Case cases[] = {
        {"no log", std::nullopt, EventLogState::Absent},
        {"empty log", "", EventLogState::Absent},
        {"only blank lines", "\n  \r\n\n", EventLogState::Unfinished},
        {"started only", started, EventLogState::Unfinished},
        {"finished", started + finished + "\n", EventLogState::Finished},
        {"finished, CRLF and blank lines after", started + finished + "\r\n\r\n \n", EventLogState::Finished},
        {"finished without its line feed", started + finished, EventLogState::Finished},
        {"finished, 100 participants", started + huge + "\n", EventLogState::Finished},
        {"finished, then a torn line", started + finished + "\n{\"seq\":2,\"t_", EventLogState::Unfinished},
        {"engine named tournament_finished", started + engine_named_finished + "\n", EventLogState::Unfinished},
        {"finished before the last record", started + finished + "\n" + record(2, "game_started") + "\n",
         EventLogState::Unfinished},
        {"repeated type", started + "{\"type\":\"tournament_finished\",\"type\":\"game_started\"}\n",
         EventLogState::Unfinished},
        {"invalid UTF-8 last line", started + "\xff\xfe tournament_finished\n", EventLogState::Unfinished},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        if (c.log) dir.write("events.jsonl", *c.log);
        auto state = event_log_state(dir.path());
        ASSERT_TRUE(state) << c.name << ": " << state.error().message();
        EXPECT_EQ(*state, c.state) << c.name;
    }
    // The word for Absent is "empty", since that state covers both a missing file and one without
    // bytes.
    EXPECT_EQ(to_word(EventLogState::Absent), "empty");
    EXPECT_EQ(to_word(EventLogState::Unfinished), "unfinished");
    EXPECT_EQ(to_word(EventLogState::Finished), "finished");
}

// A log that exists but cannot be read must come back as the system error. Reported as Absent, it
// would look like a directory with no earlier run in it.
TEST(EventLogStateTest, UnreadableLogIsAnError) {
    ScratchDir dir;
    fs::create_directories(dir.path() / "events.jsonl");  // inspectable, but cannot be read
    auto state = event_log_state(dir.path());
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error(), CoreError::io(EISDIR));

    ScratchDir looped;
    // The link points to itself, so following it ends in ELOOP rather than in "no such file".
    fs::create_symlink("events.jsonl", looped.path() / "events.jsonl");  // its information cannot be read
    auto loop = event_log_state(looped.path());
    ASSERT_FALSE(loop);
    EXPECT_EQ(loop.error(), CoreError::io(ELOOP));

    dir.write("plain", "x");
    auto under_file = event_log_state(dir.path() / "plain");  // the folder is a file: no log there
    ASSERT_TRUE(under_file);
    EXPECT_EQ(*under_file, EventLogState::Absent);
}

TEST(OutputDirLockTest, AnotherProcessHoldingTheLockIsNamed) {
    struct Case {
        const char* content;
        const char* owner;
    };
    // The owner is parsed leniently: surrounding blanks and a plus sign are accepted, so " +17 \n"
    // names PID 17. Text without a number gives "unknown", and so does 4294967296, which is 2^32
    // and one more than 32 bits can hold.
    const Case cases[] = {{"4242\n", "4242"}, {" +17 \n", "17"}, {"garbage", "unknown"}, {"", "unknown"},
                          {"4294967296", "unknown"}};
    for (const auto& c : cases) {
        ScratchDir dir;
        const auto file = dir.write("vantorelle.lock", c.content);
        OtherHolder holder(file);
        // Without this check a holder that failed to lock would let the call below succeed, and
        // the failure would point at the wrong code.
        ASSERT_TRUE(holder.locked());
        auto lock = lock_output_dir(dir.path());
        ASSERT_FALSE(lock) << c.content;
        EXPECT_EQ(lock.error().kind(), CoreErrorKind::Io);
        EXPECT_EQ(lock.error().os_error(), EEXIST);
        EXPECT_EQ(lock.error().text(),
                  fmt::format("another Vantorelle process (PID {}) is using '{}'; wait for it to finish or choose "
                              "another output directory",
                              c.owner, dir.path().string()));
        // A refused attempt must not write its own PID, or the next refusal would name a process
        // that does not hold the lock.
        EXPECT_EQ(read_file(file), c.content);  // untouched
    }
}

TEST(OutputDirLockTest, HeldUntilReleasedAndLeavesTheIdBehind) {
    ScratchDir dir;
    // Neither "new" nor "run" exists yet, so locking has to create both levels.
    const auto run = dir.path() / "new" / "run";
    const std::string own = fmt::format("{}\n", ::getpid());
    {
        auto lock = lock_output_dir(run);  // creates the folders
        ASSERT_TRUE(lock) << lock.error().message();
        EXPECT_EQ(read_file(run / "vantorelle.lock"), own);
        auto second = lock_output_dir(run);  // a second open in this process is refused too
        ASSERT_FALSE(second);
        EXPECT_NE(second.error().text().find(fmt::format("(PID {})", ::getpid())), std::string::npos);
        // Releasing gives up the lock but keeps the file and its PID, so the file's presence alone
        // says nothing about whether the directory is in use.
        lock->release();
        EXPECT_EQ(read_file(run / "vantorelle.lock"), own);
        // This handle lives until the block closes. It has to be gone before the lock is taken
        // again below, because even the same process is refused while it is held.
        auto again = lock_output_dir(run);
        EXPECT_TRUE(again);
    }  // dropping the handle releases too
    // Leftover text from a dead process does not block the lock. It is longer than the usual PID
    // line, so the exact comparison below also shows that the old content is replaced entirely,
    // with no tail left.
    dir.write("new/run/vantorelle.lock", "99999999 left by a crash\n");
    auto after_crash = lock_output_dir(run);
    ASSERT_TRUE(after_crash);
    EXPECT_EQ(read_file(run / "vantorelle.lock"), own);
}

TEST(ArchiveTest, SortKeys) {
    struct Case {
        const char* name;
        ArchiveSortKey key;
    };
    // After the "events-" prefix and the suffixes are removed, the first two dash-separated parts
    // form the stamp and a third is the counter. A counter that is missing or is no number, such
    // as "x", gives 0; "+3" is read as 3.
    const Case cases[] = {
        {"events-20250307-142501.jsonl", {"20250307-142501", 0}},
        {"events-20250307-142501-2.jsonl", {"20250307-142501", 2}},
        {"events-20250307-142501-10.jsonl.gz", {"20250307-142501", 10}},
        {"events-20250307-142501.jsonl.gz", {"20250307-142501", 0}},
        {"events-20250307-142501-x.jsonl", {"20250307-142501", 0}},
        {"events-20250307-142501-+3.jsonl", {"20250307-142501", 3}},
        {"events-old.jsonl", {"old", 0}},
        {"events-a-b.gz.gz", {"a-b", 0}},
        {"", {"", 0}},
    };
    for (const auto& c : cases) EXPECT_EQ(archive_sort_key(c.name), c.key) << c.name;
    // Plain name order would fail here: '-' sorts before '.', which would put the "-2" archive
    // ahead of the earlier one without a counter.
    EXPECT_LT(archive_sort_key("events-20250307-142501.jsonl"), archive_sort_key("events-20250307-142501-2.jsonl"));
    // Counters compare as numbers; as text, "10" would come before "9".
    EXPECT_LT(archive_sort_key("events-20250307-142501-9.jsonl"), archive_sort_key("events-20250307-142501-10.jsonl"));
    EXPECT_LT(archive_sort_key("events-2025.jsonl"), archive_sort_key("events-20250.jsonl"));
}

TEST(ArchiveTest, ListingKeepsOnlyArchivesOldestFirst) {
    ScratchDir dir;
    // The names are written out of order on purpose. The live events.jsonl, the configuration
    // copy, the file without the prefix and the .txt file must be left out, while "events-.jsonl"
    // counts as an archive with an empty stamp.
    for (const char* name : {"events-20250102-000000-10.jsonl", "events-20250102-000000.jsonl.gz",
                             "events-20250102-000000.jsonl",
                             "events-20250101-000000.jsonl", "events-20250102-000000-9.jsonl", "events.jsonl",
                             "events-.jsonl", "events-20250101-000000.config.toml", "other.jsonl", "events-x.txt"}) {
        dir.write(name, "abc");
    }
    std::vector<std::string> names;
    for (const auto& a : list_event_log_archives(dir.path())) {
        names.push_back(a.path.filename().string());
        EXPECT_EQ(a.bytes, 3u);
        EXPECT_EQ(a.path.parent_path(), dir.path());
    }
    // The ".gz" twin has its ".jsonl" twin's key: the two stay together in
    // the folder's own order.
    ASSERT_EQ(names.size(), 6u);
    // The empty stamp and the January 1 archive come first, which puts the tied pair at positions
    // 2 and 3. Their order is not fixed, so they are compared as a set.
    EXPECT_EQ((std::set<std::string>{names[2], names[3]}),
              (std::set<std::string>{"events-20250102-000000.jsonl", "events-20250102-000000.jsonl.gz"}));
    // With the tied pair removed, the order of the remaining four is fully determined and can be
    // compared exactly.
    names.erase(names.begin() + 2, names.begin() + 4);
    const std::vector<std::string> expected = {"events-.jsonl", "events-20250101-000000.jsonl",
                                               "events-20250102-000000-9.jsonl", "events-20250102-000000-10.jsonl"};
    EXPECT_EQ(names, expected);
    // A folder that does not exist yields an empty list, not an error.
    EXPECT_TRUE(list_event_log_archives(dir.path() / "missing").empty());
}

TEST(ArchiveTest, TwoArchivesWithinOneSecondGetACounter) {
    // The stamp has a resolution of one second, so a collision needs both calls to fall within the
    // same second. A few attempts make this reliable without controlling the clock.
    for (int attempt = 0; attempt < 5; ++attempt) {
        ScratchDir dir;
        dir.write("events.jsonl", "first\n");
        auto first = archive_event_log(dir.path());
        dir.write("events.jsonl", "second\n");
        auto second = archive_event_log(dir.path());
        ASSERT_TRUE(first && second);
        const auto a = archive_sort_key(*first), b = archive_sort_key(*second);
        if (a.stamp != b.stamp) continue;  // the clock ticked over in between
        EXPECT_EQ(first->filename().string(), fmt::format("events-{}.jsonl", a.stamp));
        // The counter starts at 2: the first archive has none, and the next with the same stamp
        // becomes "-2".
        EXPECT_EQ(second->filename().string(), fmt::format("events-{}-2.jsonl", a.stamp));
        EXPECT_EQ(read_file(*first), "first\n");
        EXPECT_EQ(read_file(*second), "second\n");
        EXPECT_FALSE(fs::exists(dir.path() / "events.jsonl"));
        // Archiving moved the log away, so a further call has nothing to move and must fail
        // instead of making an empty archive.
        auto none = archive_event_log(dir.path());
        ASSERT_FALSE(none);
        EXPECT_EQ(none.error().kind(), CoreErrorKind::Io);
        return;
    }
    FAIL() << "never two archives within one second";
}

// These two logs differ in their last record, which is what makes a directory free to reuse or
// still resumable.
const std::string kFinishedLog =
    record(0, "tournament_started") + "\n" + record(1, "tournament_finished", ",\"stop_cause\":\"completed\"") + "\n";
const std::string kUnfinishedLog = record(0, "tournament_started") + "\n";

TEST(PrepareOutputDirTest, PrunesBeyondTheLimitWithTheConfigurationCopies) {
    ScratchDir dir;
    const char* old[] = {"events-20200101-000000.jsonl", "events-20200102-000000.jsonl",
                         "events-20200103-000000.jsonl", "events-20200103-000000-2.jsonl"};
    for (const char* name : old) {
        dir.write(name, std::string(100, 'o'));
        const std::string stem(name, std::string_view(name).size() - 6);  // without ".jsonl"
        dir.write(stem + ".config.toml", "old config");
    }
    dir.write("events.jsonl", kFinishedLog);
    dir.write("config.toml", "name = \"x\"\n");

    // The limit counts the archive made by this call. Four old ones plus the new one make five, so
    // a limit of 3 removes the two oldest.
    auto prepared = prepare_output_dir(dir.path(), 3, false);
    ASSERT_TRUE(prepared) << prepared.error().message();
    ASSERT_TRUE(prepared->archived);
    EXPECT_EQ(prepared->pruned, (std::vector<fs::path>{dir.path() / old[0], dir.path() / old[1]}));
    // The two surviving old archives hold 100 bytes each and the new one has the size of the log.
    // Configuration copies are not counted.
    EXPECT_EQ(prepared->archive_bytes, 200 + kFinishedLog.size());
    EXPECT_FALSE(prepared->kept_only_archived_now);
    const std::string archived_name = prepared->archived->filename().string();
    const std::string stem = archived_name.substr(0, archived_name.size() - 6);
    EXPECT_EQ(read_file(dir.path() / (stem + ".config.toml")), "name = \"x\"\n");
    EXPECT_EQ(read_file(dir.path() / "config.toml"), "name = \"x\"\n");  // copied, not moved
    // Comparing the whole directory shows that the copies belonging to pruned archives went with
    // them, and that the live log was moved.
    EXPECT_EQ(names_in(dir.path()),
              (std::set<std::string>{old[2], old[3], "events-20200103-000000.config.toml",
                                     "events-20200103-000000-2.config.toml", prepared->archived->filename().string(),
                                     stem + ".config.toml", "config.toml"}));
    EXPECT_EQ(output_dir_notices(dir.path(), *prepared),
              (std::vector<std::string>{
                  fmt::format("Archived the previous event log to {}", prepared->archived->string()),
                  "Pruned old log events-20200101-000000.jsonl", "Pruned old log events-20200102-000000.jsonl"}));
}

TEST(PrepareOutputDirTest, LimitZeroKeepsOnlyTheArchiveMadeNow) {
    ScratchDir dir;
    dir.write("events-20200101-000000.jsonl", "old\n");
    dir.write("events.jsonl", kUnfinishedLog);
    // The log is unfinished, so the call succeeds only because fresh is true. The limit of 0 then
    // spares the archive just made and removes the older one.
    auto prepared = prepare_output_dir(dir.path(), 0, true);
    ASSERT_TRUE(prepared) << prepared.error().message();
    ASSERT_TRUE(prepared->archived);
    EXPECT_TRUE(fs::exists(*prepared->archived));  // the only copy of a resumable run
    EXPECT_EQ(prepared->pruned, std::vector<fs::path>{dir.path() / "events-20200101-000000.jsonl"});
    EXPECT_EQ(prepared->archive_bytes, kUnfinishedLog.size());
    EXPECT_TRUE(prepared->kept_only_archived_now);
    EXPECT_EQ(output_dir_notices(dir.path(), *prepared).back(),
              fmt::format("keep-logs = 0: kept only the log archived now, {}", prepared->archived->string()));

    // Without a log to archive, a limit of 0 leaves no archive at all.
    auto again = prepare_output_dir(dir.path(), 0, false);
    ASSERT_TRUE(again);
    // The archive spared a moment ago is now an old one, because this call archived nothing, so
    // the limit of 0 applies to it as well.
    EXPECT_EQ(again->pruned, std::vector<fs::path>{*prepared->archived});
    EXPECT_FALSE(again->kept_only_archived_now);
    EXPECT_TRUE(output_dir_notices(dir.path(), *again).size() == 1);
}

TEST(PrepareOutputDirTest, WhatEachStateDoes) {
    struct Case {
        const char* name;
        std::optional<std::string> log;
        bool fresh;
        bool archived;
        std::optional<std::string> error;  // "{}" stands for the folder
    };
    const Case cases[] = {
        {"no log", std::nullopt, false, false, std::nullopt},
        {"empty log", "", false, false, std::nullopt},
        {"finished", kFinishedLog, false, true, std::nullopt},
        {"unfinished with fresh", kUnfinishedLog, true, true, std::nullopt},
        {"unfinished without fresh", kUnfinishedLog, false, false,
         "config error: {} holds an unfinished tournament that can still be resumed"},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        const auto run = dir.path() / "run";
        fs::create_directories(run);
        if (c.log) dir.write("run/events.jsonl", *c.log);
        dir.write("run/events-20200101-000000.jsonl", "old\n");
        const auto before = names_in(run);
        // An empty limit means no pruning, so the old archive must survive in every case that
        // succeeds.
        auto prepared = prepare_output_dir(run, std::nullopt, c.fresh);
        if (c.error) {
            ASSERT_FALSE(prepared) << c.name;
            // The expected message comes from the table, so its format string is known only at run
            // time and needs fmt::runtime.
            EXPECT_EQ(prepared.error().message(), fmt::format(fmt::runtime(*c.error), run.string())) << c.name;
            EXPECT_EQ(names_in(run), before) << c.name;  // nothing archived or deleted
            continue;
        }
        ASSERT_TRUE(prepared) << c.name << ": " << prepared.error().message();
        EXPECT_EQ(prepared->archived.has_value(), c.archived) << c.name;
        EXPECT_TRUE(prepared->pruned.empty());
        // The old archive is the four bytes of "old\n"; the log's size is added only when it was
        // archived.
        EXPECT_EQ(prepared->archive_bytes, 4 + (c.archived ? c.log->size() : 0)) << c.name;
        // An empty log is left in place: there is nothing to archive, and it does not block the
        // run. A log file therefore remains exactly when one was written and not archived.
        EXPECT_EQ(fs::exists(run / "events.jsonl"), c.log && !c.archived) << c.name;
    }
    ScratchDir dir;
    auto created = prepare_output_dir(dir.path() / "a" / "b", 1, false);
    ASSERT_TRUE(created);
    EXPECT_TRUE(fs::is_directory(dir.path() / "a" / "b"));
}

TEST(PrepareOutputDirTest, ArchiveSpaceNoticeFrom256MiB) {
    const fs::path dir = "/runs/x";
    PreparedOutputDir below;
    // One byte under the threshold: 256 x 1024 x 1024 is 268,435,456, and this value must still
    // give no notice.
    below.archive_bytes = 268'435'455;
    EXPECT_TRUE(output_dir_notices(dir, below).empty());
    PreparedOutputDir above;
    // The threshold is binary but the notice shows decimal units: 1,250,000,000 bytes are printed
    // as 1.2 GB.
    above.archive_bytes = 1'250'000'000;
    EXPECT_EQ(output_dir_notices(dir, above),
              std::vector<std::string>{"/runs/x holds 1.2 GB of archived event logs — set an output `keep-logs` limit "
                                       "or delete old archives (events-*.jsonl) in /runs/x by hand"});
}

}  // namespace
}  // namespace vantorelle

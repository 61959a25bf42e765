/*
 * Drives the event bus and its log writer from publish through write, flush and sync, and checks
 * what publishers, subscribers, the health record and the run control see when a stage fails. Most
 * tests attach an in-memory sink whose state the test also holds, so a failure can be placed at
 * one sequence number and one stage; the others use real files, a full device and a file-size
 * limit. A durable publish is the meeting point of the threads: once it returns, the writer has
 * dealt with that record and its counters can be read without sleeping. After plain events the
 * order is close, then join, then read the totals.
 */
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "events/bus.hpp"
#include "events/log_writer.hpp"
#include "events/memory_sink.hpp"
#include "runner/run_control.hpp"
#include "support/files.hpp"
#include "support/scratch_dir.hpp"

namespace vantorelle {
namespace {

using test_support::read_file;
using test_support::MemorySink;
using test_support::MemorySinkState;
using test_support::ScratchDir;
using test_support::SinkStage;
using namespace std::chrono_literals;

// The number goes into the payload only; the bus assigns the sequence. The tests publish in order,
// so that the two normally agree.
Event durable_event(std::uint64_t i) { return Event::ByeAwarded{1, "P" + std::to_string(i), 1.0}; }
Event plain_event(std::uint64_t i) { return Event::EngineError{i, "E", "stall", "slow"}; }

// Every record received so far, as sequence numbers, without waiting.
std::vector<std::uint64_t> drain(Receiver<EventHandle>& r) {
    // An empty result ends the loop, so a record delivered later is missed. Call this only after
    // the publishes of interest have returned.
    std::vector<std::uint64_t> seqs;
    while (auto e = r.try_recv()) seqs.push_back((*e)->seq);
    return seqs;
}

// A bus writing into a memory sink, with the writer's error lines kept.
struct SinkRun {
    std::shared_ptr<EventBus> bus = EventBus::create();
    std::shared_ptr<MemorySinkState> sink = std::make_shared<MemorySinkState>();
    RunControl control;
    std::mutex mutex;
    std::vector<std::string> error_lines;
    // Optional because the handle exists only once attach_sink has returned in the constructor
    // body.
    std::optional<EventStoreHandle> store;
    // Subscribed before the first publish, so the watcher's list starts at sequence 0. It is
    // initialized from bus and must stay declared after it.
    Receiver<EventHandle> watcher = bus->subscribe();

    SinkRun() {
        // The callback captures this, so the object must stay where it was built; the mutex member
        // already rules out copying and moving.
        auto handle = bus->attach_sink(std::make_unique<MemorySink>(sink), "/run/events.jsonl", control,
                                       [this](std::string_view line) {
                                           std::lock_guard lock(mutex);
                                           error_lines.emplace_back(line);
                                       });
        EXPECT_TRUE(handle.has_value());
        store.emplace(std::move(*handle));
    }
    // Returns a copy taken under the lock, because the writer may report an error while the test
    // thread is reading.
    std::vector<std::string> errors() {
        std::lock_guard lock(mutex);
        return error_lines;
    }
    PersistenceHealth& health() { return *store->health(); }
};

// A sync covers everything written before it, so plain records need no sync of their own.
TEST(LogWriterTest, DurableRecordsAreSyncedPlainOnesOnlyWritten) {
    SinkRun run;
    EXPECT_TRUE(run.bus->publish(plain_event(0)).confirmed);
    EXPECT_TRUE(run.bus->publish(durable_event(1)).confirmed);
    // The durable publish returned: everything before it is written too.
    EXPECT_EQ(run.health().last_written(), 1u);
    EXPECT_EQ(run.health().last_durable(), 1u);
    // Nothing waits for this record to be written, hence the close and join before the counters
    // are read again.
    run.bus->publish(plain_event(2));
    run.bus->close();
    EXPECT_TRUE(run.store->join());
    EXPECT_EQ(run.health().last_written(), 2u);
    EXPECT_EQ(run.health().last_durable(), 1u);
    // The sink notes only the latest line at each sync. Record 0 was covered by the sync for
    // record 1 and has no entry, and record 2 caused no sync.
    EXPECT_EQ(run.sink->synced, std::vector<std::uint64_t>{1});
    EXPECT_EQ(run.sink->lines.size(), 3u);
    EXPECT_EQ(run.health().failure(), std::nullopt);
    EXPECT_TRUE(run.errors().empty());
    EXPECT_FALSE(run.control.stop_requested());
}

TEST(LogWriterTest, FirstFailureStopsTheRunAndNothingFollowsIt) {
    // First leaves no durable record to report, Later leaves one; the failure text and the
    // counters differ between the two.
    enum class Where { First, Later };
    struct Case {
        const char* name;
        Where where;
        std::optional<SinkStage> stage;  // none: the record cannot be serialized
        const char* error;               // for the failing record n
        // The memory sink stores a line in write_line, so a flush or sync failure leaves the
        // failed line there, while a write or serialize failure does not.
        bool failed_record_in_sink;
    };
    const Case cases[] = {
        {"write at first", Where::First, SinkStage::Write, "writing event {}: No space left on device (os error 28)",
         false},
        {"flush at first", Where::First, SinkStage::Flush, "flushing event {}: Input/output error (os error 5)", true},
        {"sync at first", Where::First, SinkStage::Sync, "syncing event {}: Input/output error (os error 5)", true},
        {"serialize at first", Where::First, std::nullopt,
         "serializing event {}: field `points` is not a finite number", false},
        {"write later", Where::Later, SinkStage::Write, "writing event {}: No space left on device (os error 28)",
         false},
        {"flush later", Where::Later, SinkStage::Flush, "flushing event {}: Input/output error (os error 5)", true},
        {"sync later", Where::Later, SinkStage::Sync, "syncing event {}: Input/output error (os error 5)", true},
        {"serialize later", Where::Later, std::nullopt, "serializing event {}: field `points` is not a finite number",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SinkRun run;
        run.control.request_stop("operator");  // overridden by the failure
        // Later: records 0-9 go through, 3 and 7 durable; record 10 fails.
        const std::uint64_t n = c.where == Where::First ? 0 : 10;
        for (std::uint64_t i = 0; i < n; ++i) {
            const bool durable = i == 3 || i == 7;
            EXPECT_TRUE(run.bus->publish(durable ? durable_event(i) : plain_event(i)).confirmed);
        }
        {
            // Set after the good records and under the sink's lock. The sink compares fail_seq
            // with the record it was last handed, so earlier records cannot trip it.
            std::lock_guard lock(run.sink->mutex);
            run.sink->fail_seq = n;
            if (c.stage) run.sink->fail_stage = *c.stage;
        }
        // Without a stage, the NaN makes serialization fail before the sink is called, so the
        // fail_stage left at Write plays no part.
        Event failing = c.stage ? durable_event(n) : Event(Event::ByeAwarded{1, "P", std::nan("")});
        const Published failed = run.bus->publish(failing);
        EXPECT_EQ(failed.record->seq, n);
        EXPECT_FALSE(failed.confirmed);

        const std::string error = fmt::format(fmt::runtime(c.error), n);
        // With n = 10, records 3 and 7 were synced and 8 and 9 only written, so the last durable
        // sequence is 7, not 9.
        const std::optional<std::uint64_t> last_durable =
            c.where == Where::First ? std::nullopt : std::optional<std::uint64_t>(7);
        const auto failure = run.health().failure();
        ASSERT_TRUE(failure);
        EXPECT_EQ(*failure, (PersistenceFailure{last_durable, "/run/events.jsonl", error, n}));
        EXPECT_EQ(failure->describe(),
                  fmt::format("event-store failure at /run/events.jsonl (sequence {}; last durable sequence {}): {}. "
                              "The run stopped and must be resumed from the durable event log.",
                              n, c.where == Where::First ? "none" : "7", error));
        // Comparing the whole vector also proves that the failure was reported exactly once.
        EXPECT_EQ(run.errors(), std::vector<std::string>{fmt::format(
                                    "error: event-store failure at /run/events.jsonl sequence {}: {}; stopping safely",
                                    n, error)});
        EXPECT_EQ(run.control.stop_cause(), "persistence-failure");
        // A record counts as written once its flush succeeds. With n = 10 a sync failure gives 10
        // and the other stages give 9; with n = 0 they give 0 and none.
        const bool written = c.stage == SinkStage::Sync;
        EXPECT_EQ(run.health().last_written(), written ? std::optional(n) : (n ? std::optional<std::uint64_t>(n - 1)
                                                                               : std::nullopt));
        EXPECT_EQ(run.health().last_durable(), last_durable);

        // The writer is gone: the next durable event is not delivered, and
        // the bus, now detached, delivers plain events without writing them.
        EXPECT_FALSE(run.bus->publish(durable_event(n + 1)).confirmed);
        EXPECT_TRUE(run.bus->publish(plain_event(n + 2)).confirmed);
        EXPECT_FALSE(run.bus->publish(durable_event(n + 3)).confirmed);
        std::vector<std::uint64_t> expected_seen;
        for (std::uint64_t i = 0; i < n; ++i) expected_seen.push_back(i);
        expected_seen.push_back(n + 2);
        // Unconfirmed events still use up their sequence numbers. With n = 10 the watcher sees 0
        // to 9 and then 12, while 10, 11 and 13 are missing.
        EXPECT_EQ(drain(run.watcher), expected_seen);
        // The size also shows that none of the three later events reached the sink, including the
        // plain one that was delivered.
        EXPECT_EQ(run.sink->snapshot().size(), n + (c.failed_record_in_sink ? 1 : 0));
        EXPECT_TRUE(run.store->join());  // a failure is a normal end of the thread
    }
}

// A writer that dies by an exception (a programming error) ends its thread
// only: the handle reports it, and no publisher is left waiting.
TEST(LogWriterTest, AbnormalEndReleasesWaitingPublishers) {
    // Throws instead of returning an error Result, which takes the writer out of its normal
    // failure path.
    struct ThrowingSink final : EventSink {
        Result<void> write_line(std::uint64_t, std::string_view) override { throw std::logic_error("broken sink"); }
        Result<void> flush() override { return {}; }
        Result<void> sync() override { return {}; }
    };
    auto bus = EventBus::create();
    auto store = bus->attach_sink(std::make_unique<ThrowingSink>(), "/run/events.jsonl", RunControl());
    ASSERT_TRUE(store);
    auto watcher = bus->subscribe();
    EXPECT_FALSE(bus->publish(durable_event(0)).confirmed);
    // The first publish meets the writer as it dies, the second finds it already gone; both must
    // return unconfirmed rather than block.
    EXPECT_FALSE(bus->publish(durable_event(1)).confirmed);
    EXPECT_TRUE(drain(watcher).empty());
    EXPECT_FALSE(store->join());
    // The exception shows up in join only. The health record is kept for failures that the sink or
    // the serializer returned.
    EXPECT_EQ(store->health()->failure(), std::nullopt);
}

TEST(LogWriterTest, QueuedRecordsAreAllWrittenAfterClose) {
    SinkRun run;
    // Held before the first publish, so the writer blocks inside write_line with nothing stored
    // and the rest of the records queue up behind it.
    run.sink->hold();
    for (std::uint64_t i = 0; i < 100; ++i) run.bus->publish(plain_event(i));
    run.bus->close();
    // All 100 arrive while the sink is still held: delivery of plain events does not wait for the
    // disk.
    EXPECT_EQ(drain(run.watcher).size(), 100u);
    EXPECT_EQ(run.watcher.recv(), std::nullopt);  // the subscriber's channel has ended
    // Must come before join, which would otherwise wait for a writer that can never proceed.
    run.sink->release();
    EXPECT_TRUE(run.store->join());
    const auto lines = run.sink->snapshot();
    ASSERT_EQ(lines.size(), 100u);
    for (std::uint64_t i = 0; i < 100; ++i) {
        // The comma after the number makes the match exact; without it the prefix for 1 would also
        // accept 10.
        EXPECT_TRUE(lines[i].starts_with(fmt::format("{{\"seq\":{},", i))) << lines[i];
    }
    EXPECT_EQ(run.health().last_written(), 99u);
    EXPECT_EQ(run.health().failure(), std::nullopt);
}

TEST(LogWriterTest, FileSinkBuffersAndWritesLongLinesWhole) {
    ScratchDir dir;
    const auto path = dir.path() / "log";
    auto sink = FileEventSink::open(path);
    ASSERT_TRUE(sink);
    const std::string short_line(100, 'a');
    // Three times the buffer, so this line cannot fit in it even when empty.
    const std::string long_line(3 * FileEventSink::kBufferSize, 'b');
    ASSERT_TRUE((*sink)->write_line(0, short_line));
    EXPECT_EQ(read_file(path), "");  // buffered until the flush
    ASSERT_TRUE((*sink)->write_line(1, long_line));
    ASSERT_TRUE((*sink)->write_line(2, short_line));
    ASSERT_TRUE((*sink)->flush());
    ASSERT_TRUE((*sink)->sync());
    // The long line must not overtake the short one still in the buffer, and the sink adds one
    // newline to each line.
    EXPECT_EQ(read_file(path), short_line + "\n" + long_line + "\n" + short_line + "\n");
}

TEST(LogWriterTest, AttachStoreCreatesFoldersAndAppends) {
    ScratchDir dir;
    const auto run_dir = dir.path() / "a" / "b";
    std::filesystem::create_directories(run_dir);
    const std::string earlier = "{\"seq\":0}\n";
    dir.write("a/b/events.jsonl", earlier);
    // Continues after sequence 0, the record already in the file, so the next event gets 1.
    auto bus = EventBus::continuing(0);
    auto store = bus->attach_store(run_dir, RunControl());
    ASSERT_TRUE(store) << store.error().message();
    EXPECT_TRUE(bus->publish(durable_event(1)).confirmed);
    bus->close();
    EXPECT_TRUE(store->join());
    const std::string text = read_file(run_dir / "events.jsonl");
    EXPECT_TRUE(text.starts_with(earlier + "{\"seq\":1,")) << text;
    EXPECT_TRUE(text.ends_with("\n"));

    auto fresh = EventBus::create();
    // None of these three folders exists yet, unlike run_dir above, so attach_store has to create
    // the whole chain.
    auto nested = fresh->attach_store(dir.path() / "x" / "y" / "z", RunControl());
    ASSERT_TRUE(nested);
    fresh->close();
    EXPECT_TRUE(nested->join());
    // The log file is created on attaching, even though this bus published nothing.
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "x" / "y" / "z" / "events.jsonl"));
}

TEST(LogWriterTest, AttachStoreErrors) {
    ScratchDir dir;
    dir.write("file", "x");
    // Puts a folder where the log file belongs, so that the parent folder is fine and opening the
    // log is what fails.
    std::filesystem::create_directories(dir.path() / "dirlog" / "events.jsonl");
    struct Case {
        const char* name;
        std::filesystem::path dir;
        const char* text;
    };
    // The explicit length 4 in the last entry keeps the NUL inside the string; a plain literal
    // would end at it.
    const Case cases[] = {
        {"folder under a file", dir.path() / "file" / "run", "Not a directory (os error 20)"},
        {"log is a folder", dir.path() / "dirlog", "Is a directory (os error 21)"},
        {"NUL byte", std::filesystem::path(dir.path().string() + std::string("/r\0n", 4)),
         "file name contained an unexpected NUL byte"},
    };
    for (const auto& c : cases) {
        auto bus = EventBus::create();
        auto store = bus->attach_store(c.dir, RunControl());
        ASSERT_FALSE(store) << c.name;
        EXPECT_EQ(store.error().kind(), CoreErrorKind::Io) << c.name;
        EXPECT_EQ(store.error().text(), c.text) << c.name;
        // No store was attached: events are delivered.
        auto watcher = bus->subscribe();
        EXPECT_TRUE(bus->publish(durable_event(0)).confirmed);
        EXPECT_EQ(drain(watcher).size(), 1u) << c.name;
    }
}

// A full device: every write fails with ENOSPC.
TEST(LogWriterRealFailure, FullDevice) {
    ScratchDir dir;
    // Opening the device succeeds, so attach_store works and the error appears only when bytes are
    // sent.
    std::filesystem::create_symlink("/dev/full", dir.path() / "events.jsonl");
    auto bus = EventBus::create();
    RunControl control;
    std::vector<std::string> lines;
    auto store = bus->attach_store(dir.path(), control, [&](std::string_view l) { lines.emplace_back(l); });
    ASSERT_TRUE(store) << store.error().message();
    auto watcher = bus->subscribe();
    const Published p = bus->publish(durable_event(0));
    EXPECT_FALSE(p.confirmed);
    EXPECT_TRUE(drain(watcher).empty());
    const auto failure = store->health()->failure();
    ASSERT_TRUE(failure);
    // A line shorter than the buffer reaches the device at its flush.
    EXPECT_EQ(failure->error, "flushing event 0: No space left on device (os error 28)");
    EXPECT_EQ(failure->last_durable, std::nullopt);
    EXPECT_EQ(failure->path, dir.path() / "events.jsonl");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(control.stop_cause(), "persistence-failure");
    bus->close();
    EXPECT_TRUE(store->join());
}

// The child's side: durable records until one fails under the size limit.
[[noreturn]] void publish_under_size_limit(const std::filesystem::path& dir, rlim_t size) {
    // The default action of SIGXFSZ would kill the child; when ignored, the write returns EFBIG
    // and the writer can report it.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{size, size};
    // Exit codes 2 and 3 mark a failed setup, 1 a wrong outcome, so the parent's message tells
    // them apart.
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) std::_Exit(2);
    auto bus = EventBus::create();
    RunControl control;
    auto store = bus->attach_store(dir, control);
    if (!store) std::_Exit(3);
    std::uint64_t confirmed = 0;
    // The bound keeps the loop finite. If all 100 fit, there is no failure to find and the child
    // exits with 1.
    for (std::uint64_t i = 0; i < 100; ++i) {
        if (!bus->publish(durable_event(i)).confirmed) break;
        ++confirmed;
    }
    bus->close();
    store->join();
    const auto failure = store->health()->failure();
    // Sequences start at 0, so the count of confirmed records equals the sequence of the first
    // failed one: if 0 to 8 succeed, confirmed is 9, the failure is at 9 and the last durable is
    // 8. Testing confirmed > 0 first keeps the subtraction from wrapping.
    const bool ok = failure && confirmed > 0 && failure->seq == confirmed && failure->last_durable == confirmed - 1 &&
                    control.stop_cause() == "persistence-failure";
    // Leaves at once without running destructors or exit handlers, so the forked child does not go
    // on into the test program's own shutdown.
    std::_Exit(ok ? 0 : 1);
}

// A file-size limit cuts a write part-way through a line (EFBIG once
// SIGXFSZ is ignored); run in a child so the limit stays there.
TEST(LogWriterRealFailure, FileSizeLimitLeavesATornLine) {
    ScratchDir dir;
    const auto log = dir.path() / "events.jsonl";
    constexpr rlim_t kLimit = 1000;
    EXPECT_EXIT(publish_under_size_limit(dir.path(), kLimit), testing::ExitedWithCode(0),
                "error: event-store failure at .*events.jsonl sequence [0-9]+: flushing event [0-9]+: File too large "
                "\\(os error 27\\); stopping safely");
    const std::string text = read_file(log);
    // The write that crosses the limit is cut at the last allowed byte and the next one fails, so
    // the file ends at exactly 1000 bytes.
    EXPECT_EQ(text.size(), kLimit);
    EXPECT_NE(text.back(), '\n');  // torn: the reader drops it with a warning
    EXPECT_NE(text.find('\n'), std::string::npos);
}

}  // namespace
}  // namespace vantorelle

/*
 * Exercises loading, visiting and repairing the events.jsonl log in scratch directories. A sample
 * game goes through a real bus and store, and the resulting text is then read back, altered line
 * by line or cut byte by byte. Damage in the last line costs a warning and that record, whereas
 * earlier damage or a break in the numbering fails the load. The repair tests follow the order a
 * resumed run needs: load, repair the tail, append through a bus that continues the numbering, and
 * load again.
 */
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "events/bus.hpp"
#include "events/log_reader.hpp"
#include "runner/run_control.hpp"
#include "support/files.hpp"
#include "support/scratch_dir.hpp"

namespace vantorelle {
namespace {

using test_support::read_file;
using test_support::ScratchDir;
namespace fs = std::filesystem;

// Drops the line feeds, and a closing one adds no empty entry, so a log of six terminated records
// gives six strings.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// One game as the runner publishes it: start, two moves, end, and a bye.
std::vector<Event> sample_events() {
    Event::GameStarted started{7, 2, 3, "Alpha", "Beta", OpeningInfo{4, "book.pgn", std::nullopt, "1. e4"},
                               std::nullopt, false};
    // The remaining 58,800 ms and the 1,200 used add up to the 60,000 that Black still shows in
    // the next move.
    Event::MovePlayed e4{7,    1,     Color::White, "e2e4", "e4", 1200, 58'800,
                         EvalInfo{34, std::nullopt, 18, 27, 1'234'567, 1200, "e7e5 g1f3"}, false,
                         "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1"};
    Event::MovePlayed e5{7, 2, Color::Black, "e7e5", "e5", 0, 60'000, std::nullopt, true,
                         "rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2"};
    // The ply count and final position agree with the last move above, so a changed move needs a
    // change here too.
    Event::GameEnded ended{7,     2,  3, "Alpha", "Beta",
                           GameResult{GameOutcome::Draw, Termination::DrawAgreement, std::nullopt, "agreed"},
                           2, "rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2"};
    // These six events get seq 0 to 5, and later tests count on it: the first move has to be seq
    // 2, and the log has to hold six lines.
    return {Event::TournamentStarted{"Cup", {"Alpha", "Beta"}, 42, "round-robin", 2}, started, e4, e5, ended,
            Event::ByeAwarded{2, "Gamma", 1.0}};
}

// Writes the events through a real bus and store; answers what was published.
std::vector<LoggedEvent> write_log(const fs::path& dir, const std::vector<Event>& events,
                                   std::shared_ptr<EventBus> bus = EventBus::create()) {
    auto store = bus->attach_store(dir, RunControl());
    // The ASSERT macros need a function returning void, so the failures here are only recorded.
    EXPECT_TRUE(store);
    std::vector<LoggedEvent> published;
    // Keeps the record as the bus completed it, with its sequence number and times, so that a load
    // can be compared with it in full.
    for (const auto& e : events) published.push_back(*bus->publish(e).record);
    // The bus is closed before the store is joined; callers read the file straight afterwards and
    // need all of it written.
    bus->close();
    EXPECT_TRUE(store->join());
    return published;
}

// Keeps warnings beside the result, because a load can succeed and still warn.
struct Loaded {
    Result<std::vector<LoggedEvent>> records;
    std::vector<std::string> warnings;
};

Loaded load(const fs::path& dir) {
    Loaded out{std::vector<LoggedEvent>{}, {}};
    // The warning arrives as a view, so its text is copied for use after the call.
    out.records = load_event_log(dir, [&](std::string_view w) { out.warnings.emplace_back(w); });
    return out;
}

TEST(EventLogReaderTest, ReadsBackWhatTheBusWrote) {
    ScratchDir dir;
    const auto published = write_log(dir.path(), sample_events());
    const auto loaded = load(dir.path());
    ASSERT_TRUE(loaded.records) << loaded.records.error().message();
    // Compares whole records, so the sequence numbers and both times must survive the round trip
    // as well as the events.
    EXPECT_EQ(*loaded.records, published);
    EXPECT_TRUE(loaded.warnings.empty());
}

TEST(EventLogReaderTest, WholeLogRules) {
    ScratchDir source;
    write_log(source.path(), sample_events());
    const auto l = split_lines(read_file(source.path() / "events.jsonl"));
    ASSERT_EQ(l.size(), 6u);
    // Half a record leaves its object open, which reads as a line broken off during writing.
    const std::string cut = l[5].substr(0, l[5].size() / 2);
    // Ends each line with a line feed, so an empty string as the last argument adds an empty line:
    // {a, ""} becomes a, two line feeds. Cases use this to move a bad line away from the end,
    // where it would merely cause a warning.
    auto join = [](std::initializer_list<std::string> lines) {
        std::string text;
        for (const auto& s : lines) text += s + "\n";
        return text;
    };
    const std::string five = join({l[0], l[1], l[2], l[3], l[4]});
    auto renumbered = [&](std::size_t i, int seq) {
        std::string s = l[i];
        const auto comma = s.find(',');
        return fmt::format("{{\"seq\":{}{}", seq, s.substr(comma));
    };
    std::string extra_key = l[1];
    // Position 1 is just behind the opening brace, so the unknown key even comes before seq.
    extra_key.insert(1, "\"colour\":\"blue\",");
    std::string no_wall = l[1];
    const auto wall = no_wall.find(",\"wall_ms\":");
    // Erases from the comma in front of the key up to the next comma, which removes key and value
    // and leaves valid JSON.
    no_wall.erase(wall, no_wall.find(',', wall + 1) - wall);
    std::string crlf;
    for (const auto& s : l) crlf += s + "\r\n";

    struct Case {
        const char* name;
        std::string log;
        // Looked at only when error is null.
        std::size_t records;       // when it loads
        // Compared as a beginning, so a case may stop before the column number or the closing
        // advice.
        const char* error;         // otherwise; "{}" stands for the log's path
        const char* warning;       // a warning's beginning, if one is expected
    };
    const Case cases[] = {
        {"empty", "", 0, nullptr, nullptr},
        {"blank lines only", "\n \n\t\r\n\n", 0, nullptr, nullptr},
        {"blank lines anywhere", "\n" + join({l[0], "  ", l[1]}) + "\n\n", 2, nullptr, nullptr},
        {"CRLF", crlf, 6, nullptr, nullptr},
        {"spaces around records", " " + l[0] + " \n\u00a0" + l[1] + "\t\n", 2, nullptr, nullptr},
        {"unknown key", join({l[0], extra_key}), 2, nullptr, nullptr},
        {"last line cut", five + cut, 5, nullptr, "warning: event log ends with a torn line: "},
        {"last line cut, then its line feed", five + cut + "\n", 5, nullptr,
         "warning: event log ends with a torn line: "},
        {"cut line before an empty last line", five + cut + "\n\n", 0,
         "{}: malformed record before the end of the log: EOF while parsing", nullptr},
        {"gap", join({l[0], l[1], l[3]}), 0,
         "{}: event sequence is not contiguous: expected 2, found 3. The log may be incomplete, duplicated, or "
         "reordered and cannot be replayed safely.",
         nullptr},
        {"repeat", join({l[0], l[1], l[1]}), 0, "{}: event sequence is not contiguous: expected 2, found 1.",
         nullptr},
        {"restart at 0", five + join({renumbered(5, 0)}), 0,
         "{}: event sequence is not contiguous: expected 5, found 0.", nullptr},
        {"text after the record", join({l[0], l[1] + "x", ""}), 0,
         "{}: malformed record before the end of the log: trailing characters at line 1 column", nullptr},
        {"missing wall_ms", join({l[0], no_wall, " "}), 0,
         "{}: malformed record before the end of the log: missing field `wall_ms` at line 1 column", nullptr},
        {"not an object", join({l[0], "[1,2]", ""}), 0,
         "{}: malformed record before the end of the log: invalid type: sequence, expected struct LoggedEvent at "
         "line 1 column 6. The log is the source of truth, so resuming from it would silently drop whatever that "
         "record held.",
         nullptr},
        {"repeated seq", join({"{\"seq\":0,\"seq\":0}", ""}), 0,
         "{}: malformed record before the end of the log: duplicate field `seq` at line 1 column", nullptr},
        {"negative t_ms", join({"{\"seq\":0,\"t_ms\":-1}", ""}), 0,
         "{}: malformed record before the end of the log: invalid value: integer `-1`, expected u64", nullptr},
        {"fractional wall_ms", join({"{\"seq\":0,\"t_ms\":1,\"wall_ms\":1.5}", ""}), 0,
         "{}: malformed record before the end of the log: invalid type: floating point `1.5`, expected i64", nullptr},
        // Nothing after the bad line contradicts the numbering: known only at the end.
        {"record-less line, then the next record", join({l[0], "{}", l[1], l[2]}), 0,
         "{}: malformed record before the end of the log: missing field `seq`", nullptr},
        {"first of two malformed", join({l[0], "{\"seq\":1}", "{\"t_ms\":1}", ""}), 0,
         "{}: malformed record before the end of the log: missing field `t_ms`", nullptr},
        {"invalid UTF-8 inside", join({l[0], "\xff\xfe", l[1]}), 0,
         "{}: unreadable line before the end of the log: stream did not contain valid UTF-8", nullptr},
        {"invalid UTF-8 last", join({l[0], l[1], "{\"seq\":2,\xff"}), 2, nullptr,
         "warning: event log ends with an unreadable line: stream did not contain valid UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const auto path = dir.write("events.jsonl", c.log);
        const auto loaded = load(dir.path());
        if (c.error) {
            ASSERT_FALSE(loaded.records);
            EXPECT_EQ(loaded.records.error().kind(), CoreErrorKind::Log);
            // The format text comes from the table at run time, hence fmt::runtime. A literal
            // brace in an expected message would have to be doubled.
            const std::string expected = fmt::format(fmt::runtime(c.error), path.string());
            EXPECT_TRUE(loaded.records.error().text().starts_with(expected)) << loaded.records.error().text();
        } else {
            ASSERT_TRUE(loaded.records) << loaded.records.error().message();
            EXPECT_EQ(loaded.records->size(), c.records);
            // A loaded log is numbered from 0 without gaps, so the position and seq must match.
            for (std::size_t i = 0; i < loaded.records->size(); ++i) EXPECT_EQ((*loaded.records)[i].seq, i);
        }
        if (c.warning) {
            ASSERT_EQ(loaded.warnings.size(), 1u);
            EXPECT_TRUE(loaded.warnings[0].starts_with(c.warning)) << loaded.warnings[0];
        } else {
            EXPECT_TRUE(loaded.warnings.empty());
        }
    }
}

// A log cut at every byte of its last record loads with a warning, and once
// repaired, takes a record appended by a continuing bus and loads cleanly.
TEST(EventLogReaderTest, TornTailIsRepairedBeforeAppending) {
    ScratchDir source;
    write_log(source.path(), sample_events());
    const std::string full = read_file(source.path() / "events.jsonl");
    // Starting the search at size - 2 skips the final line feed and finds the one before the last
    // record. For "a", LF, "bc", LF the size is 5, the search gives 1, the record starts at 2 and
    // its length is 5 - 1 - 2 = 2.
    const auto last_start = full.rfind('\n', full.size() - 2) + 1;
    const std::size_t last_length = full.size() - 1 - last_start;  // without its line feed
    // Runs from no byte of the last record, through the record without its line feed, to the
    // untouched file.
    for (std::size_t k = 0; k <= last_length + 1; ++k) {
        SCOPED_TRACE(fmt::format("{} bytes of the last record", k));
        ScratchDir dir;
        const std::string text = full.substr(0, last_start + k);
        dir.write("events.jsonl", text);
        // A complete record counts even when its line feed is missing.
        const bool whole = k >= last_length;
        const auto loaded = load(dir.path());
        ASSERT_TRUE(loaded.records) << loaded.records.error().message();
        const std::size_t kept = whole ? 6 : 5;
        EXPECT_EQ(loaded.records->size(), kept);
        // With k at 0 the log ends neatly after the fifth record, so there is nothing to warn
        // about.
        EXPECT_EQ(loaded.warnings.size(), whole || k == 0 ? 0u : 1u);

        // Repair has to come before the append, or the new record would be joined to the torn
        // bytes and both would be lost.
        auto repaired = repair_event_log_tail(dir.path());
        ASSERT_TRUE(repaired) << repaired.error().message();
        // The result is the number of bytes removed; a line feed that was added is not counted.
        EXPECT_EQ(*repaired, whole ? 0u : k);
        // At k equal to last_length the repair supplies the line feed, which restores the full
        // text.
        EXPECT_EQ(read_file(dir.path() / "events.jsonl"), full.substr(0, whole ? full.size() : last_start));

        // The bus is told the last number in use: with 5 records kept that is 4, and the new
        // record becomes 5. Any other value would fail the contiguity check in the load below.
        write_log(dir.path(), {Event::ByeAwarded{3, "Delta", 1.0}}, EventBus::continuing(kept - 1));
        const auto again = load(dir.path());
        ASSERT_TRUE(again.records) << again.records.error().message();
        EXPECT_EQ(again.records->size(), kept + 1);
        EXPECT_TRUE(again.warnings.empty());
    }
}

TEST(EventLogReaderTest, RepairLeavesCompleteLogsAlone) {
    struct Case {
        const char* name;
        std::string log;
        // Bytes removed from the end, which stays 0 when the repair merely completes a line.
        std::uint64_t cut;
        std::string after;
    };
    ScratchDir source;
    write_log(source.path(), {Event::ByeAwarded{1, "A", 1.0}});
    const std::string line = read_file(source.path() / "events.jsonl");
    const std::string record = line.substr(0, line.size() - 1);
    // An unterminated tail is kept if it holds a whole record and cut otherwise, even if it is
    // just blanks. The two spaces after a complete line are removed as 2 bytes, and a fragment
    // with no line before it leaves an empty file.
    const Case cases[] = {
        {"empty", "", 0, ""},
        {"complete", line, 0, line},
        {"unterminated record", record, 0, line},
        {"record and CR", record + "\r", 0, record + "\r\n"},
        {"blank tail", line + "  ", 2, line},
        {"garbage, no line before", "{\"se", 4, ""},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        dir.write("events.jsonl", c.log);
        auto cut = repair_event_log_tail(dir.path());
        ASSERT_TRUE(cut) << c.name;
        EXPECT_EQ(*cut, c.cut) << c.name;
        EXPECT_EQ(read_file(dir.path() / "events.jsonl"), c.after) << c.name;
    }
    // A missing log is an error with the system's code, unlike the empty log above, which needs no
    // repair.
    ScratchDir empty;
    auto missing = repair_event_log_tail(empty.path());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), CoreError::io(ENOENT));
}

TEST(EventLogReaderTest, VisitorSeesEachRecordOnceAndMayStop) {
    ScratchDir dir;
    write_log(dir.path(), sample_events());
    std::vector<std::uint64_t> seen;
    // An empty result tells the reader to go on with the next record.
    auto all = visit_event_log(dir.path(), [&](LoggedEvent&& r) -> Result<void> {
        seen.push_back(r.seq);
        return {};
    });
    ASSERT_TRUE(all);
    EXPECT_EQ(seen, (std::vector<std::uint64_t>{0, 1, 2, 3, 4, 5}));

    // Without this the numbers of the first visit would still be in the list.
    seen.clear();
    auto stopped = visit_event_log(dir.path(), [&](LoggedEvent&& r) -> Result<void> {
        seen.push_back(r.seq);
        // Returning an error ends the visit, and the caller gets that same error back.
        if (r.event.kind() == EventKind::MovePlayed) return fail(CoreError::config("no moves wanted"));
        return {};
    });
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), CoreError::config("no moves wanted"));
    // The first move is seq 2. It is noted before the visitor refuses it, so it is in the list and
    // nothing after it is.
    EXPECT_EQ(seen, (std::vector<std::uint64_t>{0, 1, 2}));

    ScratchDir empty;
    // The loader reports a missing file with the same error as the repair does.
    auto missing = load_event_log(empty.path());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), CoreError::io(ENOENT));
}

}  // namespace
}  // namespace vantorelle

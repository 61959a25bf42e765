/*
 * Checks how a run folder, made of a tournament file and an event log, is condensed into one
 * history entry, and how the store keeps such entries. Small helpers build log records, turn them
 * into text and write a folder; the scan then reads that folder back under a fixed clock. The
 * first tests call the scan directly, while the later ones go through a LifecycleStore, which
 * falls back, orders, saves and skips folders that have not grown. Within a store test the order
 * of calls matters, because each step builds on the history left by the one before.
 */
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "events/event.hpp"
#include "preferences/history.hpp"
#include "preferences/store.hpp"
#include "runner/driver_support.hpp"
#include "support/scratch_dir.hpp"

namespace vantorelle {

// Lets a failed comparison print an entry as JSON. GoogleTest finds it through the namespace of
// HistoryEntry, so it has to stay outside the unnamed namespace below.
void PrintTo(const HistoryEntry& e, std::ostream* os) { *os << json_text(e); }

namespace {

using test_support::ScratchDir;
namespace fs = std::filesystem;

// Far later than the wall times in the hand-made logs, which stay at 9000 or less, so an entry
// holding this value took its time from the clock and not from a record.
constexpr std::int64_t kNow = 1'800'000'000'000;

// The second engine has no name on purpose: a scan of an empty log leaves it out, while the
// fallback in record_run calls it "Engine 2".
const char* const kEngineToml = R"(event = "Autumn Cup"
format = "round-robin"
[[engine]]
name = "Alpha"
cmd = "/usr/games/stockfish"
[[engine]]
cmd = "/usr/games/toga2"
[[engine]]
name = "Gamma"
cmd = "/usr/games/fairymax"
)";

// The second number follows from the sequence, so record 2 gets 20; the wall time is given
// separately because the history is dated by it.
LoggedEvent at(std::uint64_t seq, std::int64_t wall_ms, Event event) {
    return LoggedEvent{seq, static_cast<std::uint64_t>(seq * 10), wall_ms, std::move(event)};
}

Event started(std::string name, std::vector<std::string> who, std::string format, std::optional<std::uint64_t> games) {
    return Event::TournamentStarted{std::move(name), std::move(who), 7, std::move(format), games};
}

// A voided game is paired with an unterminated outcome; any other reason gets a white win, so a
// test picks whether the game counts by the reason alone.
Event ended(std::uint64_t game, Termination reason) {
    const GameOutcome outcome = reason == Termination::Voided ? GameOutcome::Unterminated : GameOutcome::WhiteWins;
    return Event::GameEnded{game, 1, game, "Alpha", "Gamma", GameResult{outcome, reason, std::nullopt, "x"}, 3,
                            "8/8/8/8/8/8/8/K6k w - - 0 1"};
}

Event finished(std::string cause) { return Event::TournamentFinished{{}, std::move(cause), {}}; }

// Gives one JSON record per line. The last line ends with a newline too, so a test can append a
// broken line or a further batch directly.
std::string lines_of(const std::vector<LoggedEvent>& records) {
    std::string text;
    for (const auto& r : records) {
        EXPECT_TRUE(r.serialize(text));
        text += '\n';
    }
    return text;
}

// A run folder with its tournament file and log text (no log when nullopt).
fs::path make_run(const fs::path& dir, const std::string& toml, const std::optional<std::string>& log) {
    // The folder must exist first, since a file stream does not create it. Both streams are
    // temporaries, closed at the end of their statement, so the bytes are in place when a scan
    // follows.
    fs::create_directories(dir);
    std::ofstream(dir / "config.toml", std::ios::binary) << toml;
    // An empty string still creates an empty log file, which scans as "empty"; nullopt creates
    // none, which is an error.
    if (log) std::ofstream(dir / "events.jsonl", std::ios::binary) << *log;
    return dir;
}

EpochMsClock fixed_clock() {
    return [] { return kNow; };
}

TEST(RunHistory, RealEngineRunFinished) {
    ScratchDir scratch("vt-history");
    const fs::path dir = scratch.path() / "run";
    fs::create_directories(dir);
    auto config = driver_test::config_of(FormatKind::Match, {driver_test::fake("Winner", 300), driver_test::fake("Loser", driver_test::kLost)});
    config.event = "Two games";
    config.games = 2;
    // The scan loads config.toml before it looks at the log, so the folder needs the tournament
    // file as well as the run's events.
    std::ofstream(dir / "config.toml") << *config.to_toml();
    auto run = driver_test::run_in(dir, driver_test::context_of(config));
    ASSERT_TRUE(run.outcome) << run.outcome.error().message();
    // Guards the front() and back() calls below, which need at least one record.
    ASSERT_FALSE(run.log.empty());

    auto entry = scan_run_history(dir, fixed_clock());
    ASSERT_TRUE(entry) << entry.error();
    EXPECT_EQ(entry->run_dir, dir.string());
    EXPECT_EQ(entry->event_name, "Two games");
    EXPECT_EQ(entry->format, "match");
    EXPECT_EQ(entry->participants, (std::vector<std::string>{"Winner", "Loser"}));
    EXPECT_EQ(entry->completed_games, 2u);
    EXPECT_EQ(entry->planned_games, 2u);
    EXPECT_EQ(entry->status, "finished");
    EXPECT_EQ(entry->stop_cause, "completed");
    EXPECT_EQ(entry->started_ms, run.log.front().wall_ms);
    EXPECT_EQ(entry->updated_ms, run.log.back().wall_ms);
    EXPECT_EQ(entry->log_bytes, fs::file_size(dir / "events.jsonl"));
}

TEST(RunHistory, ScansFoldTheLog) {
    ScratchDir scratch("vt-history");
    struct Case {
        const char* name;
        std::string toml;
        std::string log;
        HistoryEntry expected;  // run_dir and log_bytes filled in below
    };
    // Seven records: the start at 500 supplies name, format, players and the 4 planned games, but
    // started_ms stays 100 from the first record. Games 1 and 3 make two completed games, and
    // "completed" at 900 replaces "operator" at 800.
    const std::string resumed = lines_of({at(0, 100, started("First", {"A", "B"}, "match", 2)),
                                          at(1, 110, ended(1, Termination::Checkmate)),
                                          at(2, 500, started("Second", {"A", "B", "C"}, "gauntlet", 4)),
                                          at(3, 600, ended(2, Termination::Voided)),
                                          at(4, 700, ended(3, Termination::Checkmate)),
                                          at(5, 800, finished("operator")),
                                          at(6, 900, finished("completed"))});
    const std::string desk_toml = R"(mode = "human"
format = "swiss"
rounds = 3
[[player]]
id = "p1"
name = "Ann"
[[player]]
id = "p2"
name = "Bob"
)";
    // Registrations move updated_ms on to 70 although no game has ended. Without a finish record
    // the run stays unfinished, and a start without a game count leaves planned_games empty.
    const std::string desk = lines_of(
        {at(0, 50, started("Club night", {"Ann", "Bob"}, "swiss", std::nullopt)),
         at(1, 60, Event::HumanPlayerRegistered{HumanPlayerEvent{"p1", "Ann", 1, 0, std::nullopt, std::nullopt, std::nullopt}}),
         at(2, 70, Event::HumanPlayerRegistered{HumanPlayerEvent{"p2", "Bob", 2, 0, std::nullopt, std::nullopt, std::nullopt}})});
    // The last record breaks off inside its type and has no newline. It is dropped, so updated_ms
    // is 45 and not 46, yet its bytes still count in log_bytes.
    const std::string torn = lines_of({at(0, 40, started("T", {"Alpha"}, "round-robin", 6)),
                                       at(1, 45, ended(1, Termination::Checkmate))}) +
                             R"({"seq":2,"t_ms":5,"wall_ms":46,"type":"game_en)";
    // Where file and log disagree, the log wins: in the torn case the file says match and the
    // entry says round-robin. Only the empty log takes its values from the file.
    const std::vector<Case> cases = {
        {"resumed run: the last start and the last finish count, voided games do not", kEngineToml, resumed,
         {"", "Second", "gauntlet", {"A", "B", "C"}, 100, 900, 2, 4, "finished", "completed"}},
        {"arbiter desk", desk_toml, desk, {"", "Club night", "swiss", {"Ann", "Bob"}, 50, 70, 0, {}, "unfinished", {}}},
        {"empty log: the tournament file and the current time", kEngineToml, "",
         {"", "Autumn Cup", "round-robin", {"Alpha", "Gamma"}, kNow, kNow, 0, {}, "empty", {}}},
        {"torn last line", "format = \"match\"\n", torn,
         {"", "T", "round-robin", {"Alpha"}, 40, 45, 1, 6, "unfinished", {}}},
    };
    int n = 0;
    for (const auto& c : cases) {
        const fs::path dir = make_run(scratch.path() / std::to_string(n++), c.toml, c.log);
        auto entry = scan_run_history(dir, fixed_clock());
        ASSERT_TRUE(entry) << c.name << ": " << entry.error();
        HistoryEntry expected = c.expected;
        expected.run_dir = dir.string();
        expected.log_bytes = c.log.size();
        EXPECT_EQ(*entry, expected) << c.name;
    }
}

TEST(RunHistory, FoldersThatCannotBeScanned) {
    ScratchDir scratch("vt-history");
    const std::string good = lines_of({at(0, 1, started("S", {"A"}, "match", 2))});
    // The bad record stands between two good ones, so it cannot pass for a torn last line and the
    // whole scan is refused.
    const std::string malformed = good + "{\"seq\":1,oops}\n" + lines_of({at(2, 3, ended(1, Termination::Checkmate))});
    const fs::path bad_log = make_run(scratch.path() / "bad-log", kEngineToml, malformed);
    const fs::path no_log = make_run(scratch.path() / "no-log", kEngineToml, std::nullopt);
    // This folder has neither file, and the error names config.toml, which shows that the
    // tournament file is read first.
    const fs::path no_config = scratch.path() / "no-config";
    fs::create_directories(no_config);
    const fs::path bad_config = make_run(scratch.path() / "bad-config", "format = 5\n", good);

    auto e = scan_run_history(bad_log, fixed_clock());
    ASSERT_FALSE(e);
    // Replay errors name the folder, loading errors the tournament file. Only the start is
    // compared here, leaving the wording of the detail open.
    EXPECT_TRUE(e.error().starts_with("replaying " + bad_log.string() + ": log error: ")) << e.error();
    e = scan_run_history(no_log, fixed_clock());
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error(), "replaying " + no_log.string() + ": io error: No such file or directory (os error 2)");
    e = scan_run_history(no_config, fixed_clock());
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error(), "loading " + (no_config / "config.toml").string() +
                             ": io error: No such file or directory (os error 2)");
    e = scan_run_history(bad_config, fixed_clock());
    ASSERT_FALSE(e);
    EXPECT_TRUE(e.error().starts_with("loading " + (bad_config / "config.toml").string() + ": config error: "))
        << e.error();

    // Recording falls back on the tournament file: unnamed engines by position.
    auto store = *LifecycleStore::load(scratch.path() / "app", scratch.path(), {fixed_clock(), [](std::string_view) {}});
    auto recorded = store->record_run(bad_log);
    ASSERT_TRUE(recorded) << recorded.error();
    // The unusable log adds no games and no times: both times are kNow and the count is 0. Its
    // size is recorded all the same, and the status is "unfinished", not "empty".
    EXPECT_EQ(*recorded, (HistoryEntry{bad_log.string(), "Autumn Cup", "round-robin", {"Alpha", "Engine 2", "Gamma"},
                                       kNow, kNow, 0, {}, "unfinished", {}, malformed.size()}));
    EXPECT_EQ(store->data()->history, std::vector<HistoryEntry>{*recorded});
    // Without a tournament file there is nothing to fall back on, so recording fails with the
    // loading error.
    auto refused = store->record_run(no_config);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("loading ")) << refused.error();
}

TEST(RunHistory, RecordingTheSameFolderTwiceKeepsTheNewer) {
    ScratchDir scratch("vt-history");
    const fs::path older = make_run(scratch.path() / "older", kEngineToml, lines_of({at(0, 5000, started("O", {}, "match", 2))}));
    const fs::path dir = make_run(scratch.path() / "run", kEngineToml, lines_of({at(0, 100, started("S", {}, "match", 2))}));
    auto store = *LifecycleStore::load(scratch.path() / "app", scratch.path(), {fixed_clock(), [](std::string_view) {}});
    ASSERT_TRUE(store->record_run(dir));
    ASSERT_TRUE(store->record_run(older));
    // Moves the folder's last time from 100 to 9000, past the 5000 of the other one, so recording
    // it again must both replace its entry and bring it to the front.
    std::ofstream(dir / "events.jsonl", std::ios::app) << lines_of({at(1, 9000, ended(1, Termination::Checkmate))});
    ASSERT_TRUE(store->record_run(dir));
    const auto history = store->data()->history;
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0].run_dir, dir.string());
    EXPECT_EQ(history[0].completed_games, 1u);
    EXPECT_EQ(history[1].run_dir, older.string());
    // And it is on disk.
    auto again = *LifecycleStore::load(scratch.path() / "app", scratch.path(), {fixed_clock(), [](std::string_view) {}});
    EXPECT_EQ(again->data()->history, history);
}

TEST(RunHistory, OverviewScansOnlyNewAndGrownFolders) {
    ScratchDir scratch("vt-history");
    const fs::path root = scratch.path() / "Tournaments";
    const fs::path a = make_run(root / "a", kEngineToml, lines_of({at(0, 100, started("A", {}, "match", 2))}));
    make_run(root / "b", kEngineToml, lines_of({at(0, 300, started("B", {}, "match", 2))}));
    // The byte 0xff is not valid UTF-8, so run_dir holds the replacement character instead. The
    // folder must still be recognised by the next overview, although the stored text differs from
    // its path on disk.
    const fs::path odd = make_run(root / "odd-\xff", kEngineToml, lines_of({at(0, 200, started("Odd", {}, "match", 2))}));
    fs::create_directories(root / "not-a-run");
    std::ofstream(root / "a-file") << "x";
    // A link to a run folder is never followed.
    const fs::path outside = make_run(scratch.path() / "outside", kEngineToml, lines_of({at(0, 1, started("L", {}, "match", 2))}));
    // Followed, the link would add a fifth scan and an entry named "L".
    fs::create_directory_symlink(outside, root / "link");

    auto store = *LifecycleStore::load(scratch.path() / "app", root, {fixed_clock(), [](std::string_view) {}});
    auto first = store->overview();
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(store->history_scans(), 4u);  // a, b, odd and the folder without a run
    std::vector<std::string> names;
    for (const auto& e : first->history) names.push_back(e.event_name);
    EXPECT_EQ(names, (std::vector<std::string>{"B", "Odd", "A"}));
    EXPECT_EQ(first->history[1].run_dir, (root / "odd-\xef\xbf\xbd").string());
    // A second store reads the same history without calling overview(), so the first overview must
    // have saved what it found.
    EXPECT_EQ(LifecycleStore::load(scratch.path() / "app", root).value()->data()->history, first->history);

    // Nothing grew: only the folder that never scans is tried again.
    auto second = store->overview();
    ASSERT_TRUE(second);
    // One more than 4: the folder without a run leaves no entry to compare with, so it is tried
    // each time.
    EXPECT_EQ(store->history_scans(), 5u);
    EXPECT_EQ(second->history, first->history);

    std::ofstream(a / "events.jsonl", std::ios::app) << lines_of({at(1, 400, ended(1, Termination::Checkmate))});
    auto third = store->overview();
    ASSERT_TRUE(third);
    // Two more than 5: the grown folder and the one without a run. The new record at 400 also
    // lifts "A" above "B" at 300.
    EXPECT_EQ(store->history_scans(), 7u);
    ASSERT_EQ(third->history.size(), 3u);
    EXPECT_EQ(third->history[0].event_name, "A");
    EXPECT_EQ(third->history[0].completed_games, 1u);

}

}  // namespace
}  // namespace vantorelle

// Resuming runs through the session. Interrupted runs are made from a
// finished fake-engine run whose log is cut back after a game's end, as a
// kill would leave it (the game record files go, and the resume writes
// what they lack).

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "events/log_reader.hpp"
#include "events/run_dir.hpp"
#include "runner/driver_support.hpp"
#include "runner/resume.hpp"
#include "session/resume.hpp"
#include "session/start.hpp"
#include "session_run_support.hpp"
#include "support/files.hpp"
#include "support/lock_holder.hpp"
#include "support/scratch_dir.hpp"

namespace vantorelle {
namespace {

namespace fs = std::filesystem;
using namespace session_test;
using test_support::read_file;
using test_support::ScratchDir;

// A last line without a line end still comes back as an element, and a closing line end adds no
// empty one: "a\nb" and "a\nb\n" both give two lines. Whether the text ended in a line end is
// therefore lost here.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Binary mode keeps '\n' as one byte on every platform. Each line gets its end back, so a log
// written here never ends in a torn line.
void write_lines(const fs::path& file, const std::vector<std::string>& lines) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    for (const auto& l : lines) out << l << '\n';
}

// Adds no line end: write_lines supplies one, and a caller that appends to a log itself must write
// its own.
std::string record_line(const LoggedEvent& record) {
    std::string line;
    EXPECT_TRUE(record.serialize(line));
    return line;
}

// Game numbers of the non-voided ends in the log, with how often each ended.
std::map<std::uint64_t, int> game_ends(const std::vector<LoggedEvent>& log) {
    std::map<std::uint64_t, int> ends;
    for (const auto& e : log) {
        if (const auto* g = e.event.get_if<Event::GameEnded>()) {
            // A voided game is played again under the same number, so counting its voided end
            // would show two ends for a game that finished once.
            if (g->result.reason != Termination::Voided) ++ends[g->game];
        }
    }
    return ends;
}

class ResumeTest : public ::testing::Test {
protected:
    // A finished run of six fake-engine games in `dir`.
    void finished_run(const fs::path& dir) {
        auto config = driver_test::config_of(FormatKind::Match, {driver_test::fake("Winner", 300),
                                                                  driver_test::fake("Loser", driver_test::kLost)});
        config.games = 6;
        config.event = "Six games";
        config.output.dir = dir;
        // A host and session of their own play this first run, so host_ and session_ hold no
        // events or state from it when the test resumes.
        auto host = std::make_shared<testing::RecordingHost>();
        Session maker;
        auto started = maker.start_tournament(host, std::move(config), false);
        ASSERT_TRUE(started) << started.error();
        // The run must be over before interrupt edits its files, or the cut would race with
        // records still being written.
        ASSERT_TRUE(wait_finished(*host));
        expect_no_run_left(maker, dir);
    }

    // The log cut back to just after the end of game `keep_ends`; answers
    // the records kept.
    std::size_t interrupt(const fs::path& dir, int keep_ends) {
        // Keeps whole lines only, so the cut log is well formed. If the log has fewer ends than
        // asked for, all of it is kept.
        auto lines = lines_of(read_file(dir / "events.jsonl"));
        int ends = 0;
        std::size_t keep = 0;
        // `keep` ends one past the line with the wanted end: if the third end is at index 20, keep
        // is 21. Records are numbered from 0, one to a line, so this count is also the seq that
        // the next record must carry.
        while (keep < lines.size() && ends < keep_ends) {
            if (lines[keep].find("\"type\":\"game_ended\"") != std::string::npos) ++ends;
            ++keep;
        }
        lines.resize(keep);
        write_lines(dir / "events.jsonl", lines);
        fs::remove(dir / "games.pgn");
        return keep;
    }

    // Members are destroyed in reverse order, so the session goes first and the folder it works in
    // last. Keep this one at the top.
    ScratchDir scratch_{"vt-resume"};
    std::shared_ptr<testing::RecordingHost> host_ = std::make_shared<testing::RecordingHost>();
    Session session_;
};

TEST_F(ResumeTest, AResumedRunNumbersOnAndFinishes) {
    const fs::path dir = scratch_.path() / "run";
    finished_run(dir);
    const std::size_t kept = interrupt(dir, 3);

    auto resumed = session_.resume_tournament(host_, dir);
    ASSERT_TRUE(resumed) << resumed.error();
    // `completed` counts the games restored from the log, while config.games stays the total of 6
    // and is not cut to the 3 still to play.
    EXPECT_EQ(resumed->completed, 3u);
    EXPECT_EQ(resumed->config.games, 6u);
    EXPECT_EQ(resumed->config.output.dir, dir);
    ASSERT_TRUE(wait_finished(*host_));

    // Takes a copy of the view, so the checks below all read one state without going back through
    // with().
    const auto view = session_.state().with([](const SessionState& s) { return s.view; });
    ASSERT_FALSE(view.notes.empty());
    EXPECT_EQ(view.notes[0], "Resuming: 3 finished game(s) restored from events.jsonl");
    EXPECT_EQ(view.run_dir, dir.string());
    EXPECT_TRUE(view.finished);
    EXPECT_EQ(view.stop_cause, "completed");
    EXPECT_EQ(view.completed, 6u);
    EXPECT_TRUE(view.errors.empty()) << ::testing::PrintToString(view.errors);

    std::vector<std::string> warnings;
    auto log = load_event_log(dir, [&](std::string_view w) { warnings.emplace_back(w); });
    ASSERT_TRUE(log) << log.error().message();
    EXPECT_TRUE(warnings.empty());
    ASSERT_GT(log->size(), kept);
    // Index and seq agree when numbering starts at 0 without gaps, so this is the first record
    // written by the resume. It must continue the old count, and the resume opens with a
    // TournamentStarted record of its own.
    EXPECT_EQ((*log)[kept].seq, kept);
    EXPECT_EQ((*log)[kept].event.kind(), EventKind::TournamentStarted);
    const auto ends = game_ends(*log);
    // Six different numbers with one end each show that no restored game was played again and none
    // of the remaining ones was left out.
    EXPECT_EQ(ends.size(), 6u);
    for (const auto& [game, times] : ends) EXPECT_EQ(times, 1) << "game " << game;
    // The window saw the new records only, the end after the last of them.
    const auto emitted = host_->emitted();
    // Guards the size() - 2 below, which would wrap around on a list with fewer than two entries.
    ASSERT_GE(emitted.size(), 2u);
    EXPECT_EQ(emitted.back().event, kFinishedEvent);
    EXPECT_EQ(payload_seq(emitted[emitted.size() - 2].payload), log->back().seq);
    // With 30 records kept and 70 in the final log, the window must have had exactly 40: restored
    // records are not sent again.
    EXPECT_EQ(count_events(*host_, kEventWindowEvent), log->size() - kept);
    expect_no_run_left(session_, dir);
}

TEST_F(ResumeTest, ATornLastLineIsCutAndTheLogReadsCleanAfterwards) {
    const fs::path dir = scratch_.path() / "run";
    finished_run(dir);
    const std::size_t kept = interrupt(dir, 2);
    // Despite its name this is the last record kept. Only its first bytes are used, as a
    // believable start of a record that was never completed.
    const std::string next_line = lines_of(read_file(dir / "events.jsonl")).back();
    {
        // The block closes the stream, so the 20 bytes are in the file before the resume reads it.
        std::ofstream out(dir / "events.jsonl", std::ios::binary | std::ios::app);
        out << next_line.substr(0, 20);  // half a record, no line end
    }

    auto resumed = session_.resume_tournament(host_, dir);
    ASSERT_TRUE(resumed) << resumed.error();
    // Read before waiting for the finish: both notes must already be there when resume_tournament
    // returns, the restored count first. The 20 is the length of the piece appended above.
    const auto notes = session_.state().with([](const SessionState& s) { return s.view.notes; });
    EXPECT_EQ(notes, (std::vector<std::string>{"Resuming: 2 finished game(s) restored from events.jsonl",
                                               "Removed a torn last line (20 bytes) from events.jsonl"}));
    ASSERT_TRUE(wait_finished(*host_));

    std::vector<std::string> warnings;
    auto log = load_event_log(dir, [&](std::string_view w) { warnings.emplace_back(w); });
    ASSERT_TRUE(log) << log.error().message();
    EXPECT_TRUE(warnings.empty()) << ::testing::PrintToString(warnings);
    ASSERT_GT(log->size(), kept);
    // The torn piece took no number. The first new record gets the seq it would have had without
    // the tear, and it starts on a line of its own, or the load would have warned or failed.
    EXPECT_EQ((*log)[kept].seq, kept);
    EXPECT_EQ(game_ends(*log).size(), 6u);
}

TEST_F(ResumeTest, RefusalsLeaveTheFolderAsItWas) {
    const fs::path base = scratch_.path() / "base";
    finished_run(base);
    // Has to be read before interrupt cuts the file, because the finished-run case puts this
    // complete log back.
    const std::string finished_log = read_file(base / "events.jsonl");
    const std::size_t kept = interrupt(base, 3);

    // Goes through the parsed config instead of editing text, so the file stays valid and differs
    // from the original only in what `change` sets.
    auto edit_config = [](const fs::path& dir, const std::function<void(TournamentConfig&)>& change) {
        auto config = load_run_config(dir / "config.toml");
        ASSERT_TRUE(config) << config.error();
        change(*config);
        std::ofstream(dir / "config.toml", std::ios::trunc) << *config->to_toml();
    };
    // Lives outside the cases because a lock taken in `arrange` must still be held when the resume
    // is tried. The loop releases it after each case.
    std::optional<test_support::OtherHolder> holder;
    struct Case {
        const char* name;
        std::function<void(const fs::path& dir)> arrange;
        // A function and not a plain string, since most of the texts name the case's own folder,
        // which is known only inside the loop.
        std::function<std::string(const fs::path& dir)> text;  // exact, or a start ending in "…"
        bool mark_running = false;
    };
    const std::vector<Case> cases = {
        {"a run already active", [](const fs::path&) {},
         [](const fs::path&) { return std::string("a tournament is already running"); }, true},
        {"no config.toml", [](const fs::path& dir) { fs::remove(dir / "config.toml"); },
         [](const fs::path& dir) { return "loading " + (dir / "config.toml").string() + ": io error: …"; }},
        {"config.toml invalid", [](const fs::path& dir) { std::ofstream(dir / "config.toml") << "format = 12\n"; },
         [](const fs::path& dir) { return "loading " + (dir / "config.toml").string() + ": config error: …"; }},
        {"no events.jsonl", [](const fs::path& dir) { fs::remove(dir / "events.jsonl"); },
         [](const fs::path& dir) { return "replaying " + dir.string() + ": io error: …"; }},
        {"records out of sequence",
         [](const fs::path& dir) {
             auto lines = lines_of(read_file(dir / "events.jsonl"));
             // The records now run 0, 2, 1: each line is valid by itself and only the order is
             // wrong.
             std::swap(lines[1], lines[2]);
             write_lines(dir / "events.jsonl", lines);
         },
         [](const fs::path& dir) { return "replaying " + dir.string() + ": …"; }},
        {"a finished run",
         [&](const fs::path& dir) { std::ofstream(dir / "events.jsonl", std::ios::trunc) << finished_log; },
         [](const fs::path&) { return std::string("this tournament already finished; nothing to resume"); }},
        {"no tournament_started",
         [](const fs::path& dir) {
             // The single record has seq 0, so the sequence check passes and the lack of a start
             // record is what gets refused.
             write_lines(dir / "events.jsonl",
                         {record_line(LoggedEvent{0, 0, 1, Event::OperatorAction{"pause", {}, {}, "operator paused dispatch"}})});
         },
         [](const fs::path&) { return std::string("event log has no TournamentStarted record"); }},
        {"a renamed engine", [&](const fs::path& dir) { edit_config(dir, [](TournamentConfig& c) { c.engine[0].name = "Other"; }); },
         [](const fs::path& dir) {
             return dir.string() + " was written by a different engine list; resume needs the original config";
         }},
        {"reordered engines",
         [&](const fs::path& dir) { edit_config(dir, [](TournamentConfig& c) { std::swap(c.engine[0], c.engine[1]); }); },
         [](const fs::path& dir) {
             // Same names in another order give the same refusal as a renamed engine: the list is
             // compared by position.
             return dir.string() + " was written by a different engine list; resume needs the original config";
         }},
        {"blocking preflight findings",
         [&](const fs::path& dir) {
             // Only the command changes. The names still match the log, so the engine list check
             // passes and the refusal comes from the preflight.
             edit_config(dir, [&](TournamentConfig& c) { c.engine[1].cmd = (dir / "no-engine").string(); });
         },
         [](const fs::path&) { return std::string("[engine.executable_missing] engine[1].cmd: …"); }},
        {"a folder held by another process",
         [&](const fs::path& dir) {
             holder.emplace(dir / "vantorelle.lock");
             ASSERT_TRUE(holder->locked());
         },
         [](const fs::path&) { return std::string("another Vantorelle process (PID unknown) is using …"); }},
        // The lock comes before any reading: a held folder is refused for
        // that, whatever its files hold.
        {"a held folder with an invalid config.toml",
         [&](const fs::path& dir) {
             std::ofstream(dir / "config.toml") << "format = 12\n";
             holder.emplace(dir / "vantorelle.lock");
             ASSERT_TRUE(holder->locked());
         },
         [](const fs::path&) { return std::string("another Vantorelle process (PID unknown) is using …"); }},
        {"a withdrawn engine that is not configured",
         [&](const fs::path& dir) {
             // Seq `kept` is the next number after the cut log, and the line end keeps the record
             // from being taken for a torn line. The replay therefore reaches the withdrawal
             // itself.
             std::ofstream(dir / "events.jsonl", std::ios::app)
                 << record_line(LoggedEvent{kept, 0, 1, Event::OperatorAction{"withdraw", {}, "Ghost", "gone"}}) << '\n';
         },
         [](const fs::path&) {
             return std::string(
                 "config error: the event log withdraws 'Ghost', but that engine is not in the configuration");
         }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = scratch_.path() / ("case-" + std::to_string(++n));
        // Every case gets a fresh copy of the interrupted run, so one case's damage can't reach
        // the next.
        fs::copy(base, dir, fs::copy_options::recursive);
        // The copy may bring the first run's lock file along. It goes before `arrange`, so a lock
        // found later is one the case made.
        fs::remove(dir / "vantorelle.lock");
        c.arrange(dir);
        // Taken after `arrange`: the comparison is with the folder as the resume found it, damage
        // included, and not with `base`.
        const std::string config_before = read_file(dir / "config.toml");
        const std::string log_before = read_file(dir / "events.jsonl");
        if (c.mark_running) {
            ASSERT_TRUE(session_.begin_run());
        }
        const auto answer = session_.resume_tournament(host_, dir);
        if (c.mark_running) {
            // The refused resume must not clear the running mark that belongs to the other run.
            // That run is then ended here, before any fatal check, so the later cases start with
            // an idle session.
            EXPECT_TRUE(session_.state().with([](const SessionState& s) { return s.view.running; }));
            ASSERT_TRUE(session_.end_run());
        }
        ASSERT_FALSE(answer);
        expect_text(answer.error(), c.text(dir));
        EXPECT_FALSE(session_.state().with([](const SessionState& s) { return s.view.running; }));
        EXPECT_TRUE(slots_empty(session_));
        EXPECT_EQ(read_file(dir / "config.toml"), config_before);
        EXPECT_EQ(read_file(dir / "events.jsonl"), log_before);
        // Lets go of the lock, if the case took one, before the next case.
        holder.reset();
    }

    // Kept out of the table because the loop always copies a folder first. Although locking comes
    // before reading, a folder that doesn't exist must not be created for the lock.
    const fs::path missing = scratch_.path() / "missing";
    const auto answer = session_.resume_tournament(host_, missing);
    ASSERT_FALSE(answer);
    expect_text(answer.error(), "loading " + (missing / "config.toml").string() + ": io error: …");
    EXPECT_FALSE(fs::exists(missing));
    EXPECT_TRUE(slots_empty(session_));
    // Covers every refusal above at once, as they all share host_: none of them may tell the
    // window that a run finished.
    EXPECT_EQ(count_events(*host_, kFinishedEvent), 0u);
}

}  // namespace
}  // namespace vantorelle

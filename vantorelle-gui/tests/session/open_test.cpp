// Opening a recorded run folder: what the answer says, what the view shows,
// and that a refused opening leaves the view as it was.

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "desk/fixtures.hpp"
#include "events/log_reader.hpp"
#include "runner/driver_support.hpp"
#include "session/open.hpp"
#include "session/recorded_runs.hpp"
#include "session/session.hpp"
#include "support/files.hpp"
#include "support/scratch_dir.hpp"

namespace vantorelle {
namespace {

namespace fs = std::filesystem;
using test_support::ScratchDir;

// The first field and the wall time are the same in every record, so t_ms and the place in the
// list are what set one record apart in time from the next.
LoggedEvent at(std::uint64_t t_ms, Event event) { return LoggedEvent{0, t_ms, 1'700'000'000'000, std::move(event)}; }

Event started(std::uint64_t games) { return Event::TournamentStarted{"Open test", {"Alpha", "Beta"}, 5, "match", games}; }

// Odd games give Alpha White and even games give Beta White. The pairing value (game + 1) / 2 puts
// games 1 and 2 at 1 and game 3 at 2. ended() must use the same formulas, or a game's start and
// end would name different sides.
Event game_started(std::uint64_t game) {
    return Event::GameStarted{game, 1, (game + 1) / 2, game % 2 ? "Alpha" : "Beta", game % 2 ? "Beta" : "Alpha",
                              std::nullopt, std::nullopt, false};
}

// An odd ply is White's, so ply 1 is White's first move. The FEN is the position after the move
// and is not derived from the move text, so the caller has to keep the two in step.
Event move(std::uint64_t game, std::uint32_t ply, std::string uci, std::string san, std::string fen) {
    return Event::MovePlayed{game, ply, ply % 2 ? Color::White : Color::Black, std::move(uci), std::move(san), 10,
                             1000, EvalInfo{}, false, std::move(fen)};
}

// The final position is the one after 1. e4 for every game, even one whose log holds no move. The
// outcome and the reason are what vary, and a voided end differs from a real one in these alone.
Event ended(std::uint64_t game, GameOutcome outcome, Termination reason) {
    return Event::GameEnded{game, 1, (game + 1) / 2, game % 2 ? "Alpha" : "Beta", game % 2 ? "Beta" : "Alpha",
                            GameResult{outcome, reason, std::nullopt, std::nullopt}, 1,
                            "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1"};
}

Event finished() { return Event::TournamentFinished{{}, "completed", {}}; }

// Black is to move and the en-passant field is "-", since no black pawn can take on e3.
constexpr const char* kAfterE4 = "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1";

// Three games; game 2 voided once and played again.
std::vector<LoggedEvent> three_games(bool with_finish) {
    // The order matters to the tests that cut this list. Index 6 is the voided end of game 2, so
    // the first seven records hold one real result and one void. The whole list has four game ends
    // for three results.
    std::vector<LoggedEvent> log = {
        at(0, started(3)),
        at(5, game_started(1)), at(6, move(1, 1, "e2e4", "e4", kAfterE4)),
        at(7, ended(1, GameOutcome::WhiteWins, Termination::Resignation)),
        at(8, game_started(2)), at(9, move(2, 1, "e2e4", "e4", kAfterE4)),
        at(10, ended(2, GameOutcome::Unterminated, Termination::Voided)),
        at(11, game_started(2)), at(12, ended(2, GameOutcome::Draw, Termination::DrawAgreement)),
        at(13, game_started(3)), at(14, ended(3, GameOutcome::BlackWins, Termination::TimeForfeit)),
    };
    // This one record is what tells a finished log from an interrupted one, since the results
    // before it are the same. With it the list has 12 records.
    if (with_finish) log.push_back(at(20, finished()));
    return log;
}

// The event name and the three games repeat what started(3) puts in the log, so that the config
// and the log of a folder describe the same match.
TournamentConfig engine_config() {
    auto config = driver_test::config_of(FormatKind::Match, {driver_test::fake("Alpha"), driver_test::fake("Beta")});
    config.event = "Open test";
    config.games = 3;
    return config;
}

// Nothing checks that the two files agree or that the log is complete, so tests can pass an empty
// log or one without a start. The folder comes back so the call can initialise a path.
fs::path recorded(const fs::path& dir, const TournamentConfig& config, const std::vector<LoggedEvent>& log) {
    test_support::write_config(dir, config);
    test_support::write_log(dir, log);
    return dir;
}

// Counting, rather than looking for one note, lets a test see a second note left by an earlier
// opening.
std::size_t opened_notes(const SessionState& s) {
    return static_cast<std::size_t>(std::ranges::count_if(
        s.view.notes, [](const std::string& n) { return n.starts_with("Opened recorded tournament from "); }));
}

std::string err(const CommandResult& r) { return r ? "ok" : r.error(); }

// The lambda returns by value, so the caller gets a copy and its checks run after with() has
// returned. Two copies can also be compared across a later opening.
SessionState state_of(Session& session) {
    return session.state().with([](const SessionState& s) { return s; });
}

TEST(OpenRecorded, CountsStateAndView) {
    ScratchDir scratch("vt-open");
    struct Case {
        const char* name;
        std::vector<LoggedEvent> log;
        std::uint64_t completed;
        EventLogState state;
    };
    // The cut case needs both its iterators from one vector. Two calls of three_games(false) would
    // give iterators into different temporaries.
    const std::vector<LoggedEvent> interrupted = three_games(false);
    const std::vector<Case> cases = {
        {"finished: the voided end is not a result", three_games(true), 3, EventLogState::Finished},
        {"interrupted", three_games(false), 3, EventLogState::Unfinished},
        {"stopped in the voided game", {interrupted.begin(), interrupted.begin() + 7}, 1,
         EventLogState::Unfinished},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case name is also the folder name, so two cases with the same name would write into
        // the same folder.
        const fs::path dir = recorded(scratch.path() / c.name, engine_config(), c.log);
        Session session;
        auto info = session.open_recorded(dir);
        ASSERT_TRUE(info) << info.error();
        EXPECT_EQ(info->config, engine_config());
        EXPECT_EQ(info->completed, c.completed);
        EXPECT_EQ(info->state, c.state);

        const SessionState s = state_of(session);
        EXPECT_FALSE(s.view.running);
        EXPECT_TRUE(s.view.started);
        EXPECT_EQ(s.view.finished, c.state == EventLogState::Finished);
        EXPECT_EQ(s.view.completed, c.completed);
        // A voided end must stay out of both the count and the list. The finished log has four
        // ends and gives 3; the log cut after seven records has two ends and gives 1.
        EXPECT_EQ(s.all_completed_games.size(), c.completed);
        EXPECT_EQ(s.view.run_dir, dir.string());
        EXPECT_EQ(s.view.human_total_rounds, 1u);
        EXPECT_FALSE(s.view.human_mode);
        // The expected paths come from a preflight of the same config, so the opened view must
        // list the artifacts that a start with this config would.
        EXPECT_EQ(s.view.artifact_paths, run_preflight(engine_config()).artifact_paths);
        EXPECT_EQ(opened_notes(s), 1u);
        // The tracker is the log's, its active clock running from the opening.
        EXPECT_EQ(s.run_clock.game_end_times.size(), c.completed);
        EXPECT_TRUE(s.run_clock.active_since.has_value());
    }
}

TEST(OpenRecorded, SecondOpeningStartsFromAFreshView) {
    ScratchDir scratch("vt-open");
    const fs::path dir = recorded(scratch.path() / "run", engine_config(), three_games(true));
    Session session;
    ASSERT_TRUE(session.open_recorded(dir));
    // This copy has to be taken before the second opening, which replaces the state it is compared
    // with. If notes were carried over, the second view would hold two of them and differ.
    const SessionState first = state_of(session);
    ASSERT_TRUE(session.open_recorded(dir));
    const SessionState second = state_of(session);
    EXPECT_EQ(second.view, first.view);
    EXPECT_EQ(second.all_completed_games, first.all_completed_games);
    EXPECT_EQ(second.game_histories, first.game_histories);
    EXPECT_EQ(opened_notes(second), 1u);
}

TEST(OpenRecorded, LeavesRunHandlesEmptyAndTheFolderUntouched) {
    ScratchDir scratch("vt-open");
    // An engine that is gone makes the preflight block; an opening only
    // looks, so it goes ahead.
    TournamentConfig config = engine_config();
    // Only the second engine's command changes, to a path inside the scratch folder that is never
    // created. The names still match those in the log.
    config.engine[1].cmd = (scratch.path() / "no-such-engine").string();
    const fs::path dir = recorded(scratch.path() / "run", config, three_games(true));
    // A torn last line is the one damage a reader accepts.
    { std::ofstream(dir / "events.jsonl", std::ios::app | std::ios::binary) << R"({"seq":12,"t_ms":30,"wall)"; }
    // Read after the torn line was added, so the later comparison also shows that the opening did
    // not trim or complete that line.
    const auto before = test_support::read_file(dir / "events.jsonl");
    // Directory iteration has no set order, so the names are sorted before two listings are
    // compared. A lock or temporary file left by the opening would show up as an extra name.
    const auto listing = [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
        std::ranges::sort(names);
        return names;
    };
    const auto files = listing();

    Session session;
    // Both handles are filled first, so finding them empty later proves that the opening cleared
    // them. begin_run() is not called, so the session does not count as running and the opening is
    // not refused.
    session.control().with([](std::optional<RunControl>& c) { c = RunControl(); });
    session.bus().with([](std::optional<RunBus>& b) { b = RunBus{EventBus::create(), nullptr}; });
    auto info = session.open_recorded(dir);
    ASSERT_TRUE(info) << info.error();
    // The finish record is still in the log, but the torn line behind it makes the state
    // Unfinished. The three results before it still count.
    EXPECT_EQ(info->state, EventLogState::Unfinished);
    EXPECT_EQ(info->completed, 3u);
    EXPECT_FALSE(session.control().with([](const std::optional<RunControl>& c) { return c.has_value(); }));
    EXPECT_FALSE(session.bus().with([](const std::optional<RunBus>& b) { return b.has_value(); }));
    // The same emptiness seen from outside: with no control handle left, a stop is answered as if
    // no run existed.
    EXPECT_EQ(err(session.stop()), std::string(kNoTournamentRunning));
    EXPECT_EQ(test_support::read_file(dir / "events.jsonl"), before);
    EXPECT_EQ(listing(), files);
}

TEST(OpenRecorded, RefusalsLeaveTheViewAsItWas) {
    ScratchDir scratch("vt-open");
    const fs::path good = recorded(scratch.path() / "good", engine_config(), three_games(true));

    const fs::path no_config = scratch.path() / "no-config";
    test_support::write_log(no_config, three_games(true));
    // This folder has no log either, yet the expected error is about the config. The config is
    // therefore loaded before the log, and its failure ends the opening.
    const fs::path bad_config = scratch.path() / "bad-config";
    fs::create_directories(bad_config);
    std::ofstream(bad_config / "config.toml") << "format = \"match\"\nrounds = \"many\"\n";
    const fs::path no_log = scratch.path() / "no-log";
    test_support::write_config(no_log, engine_config());
    const fs::path empty_log = recorded(scratch.path() / "empty-log", engine_config(), {});
    // A finish record alone does not make a log usable. Without the start there is no tournament
    // to replay the games into, and the answer is the same as for an empty log.
    const fs::path no_start =
        recorded(scratch.path() / "no-start", engine_config(), {at(0, game_started(1)), at(1, finished())});
    const fs::path damaged = recorded(scratch.path() / "damaged", engine_config(), three_games(true));
    {
        // The whole text is read before the file is opened again with trunc, which empties it. The
        // replacement is as long as the seven characters it covers, so one record stops being
        // valid JSON while the lines after it stay whole. If the text were not found, replace()
        // would throw and the test would fail.
        std::string text = test_support::read_file(damaged / "events.jsonl");
        text.replace(text.find("\"seq\":3"), 7, "\"seq\":x");
        std::ofstream(damaged / "events.jsonl", std::ios::binary | std::ios::trunc) << text;
    }
    // The expected text is built from the loader's own message, so the test pins the prefix and
    // the path but not the loader's wording. "(loaded)" appears if a log meant to be broken loads
    // after all.
    const auto log_error = [](const fs::path& dir) {
        auto log = load_event_log(dir, [](std::string_view) {});
        return fmt::format("replaying {}: {}", dir.string(), log ? "(loaded)" : log.error().message());
    };
    const auto config_error = [](const fs::path& dir) {
        std::ifstream in(dir / "config.toml");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto parsed = TournamentConfig::from_toml(text);
        return fmt::format("loading {}: {}", (dir / "config.toml").string(),
                           parsed ? "(parsed)" : parsed.error().message());
    };

    struct Case {
        const char* name;
        fs::path dir;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"tournament file missing", no_config,
         fmt::format("loading {}: {}", (no_config / "config.toml").string(), CoreError::io(ENOENT).message())},
        {"tournament file unreadable", bad_config, config_error(bad_config)},
        {"log missing", no_log, log_error(no_log)},
        {"log damaged before its last line", damaged, log_error(damaged)},
        {"empty log", empty_log, "event log has no TournamentStarted record"},
        {"log without its start", no_start, "event log has no TournamentStarted record"},
        {"folder missing", scratch.path() / "nowhere",
         fmt::format("loading {}: {}", (scratch.path() / "nowhere" / "config.toml").string(),
                     CoreError::io(ENOENT).message())},
    };
    Session session;
    // A good opening comes first so that the view has content. Against an empty view, a refusal
    // that wiped the state would go unnoticed.
    ASSERT_TRUE(session.open_recorded(good));
    const SessionState before = state_of(session);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The prefix tells which step refused: reading the config, reading the log, or finding the
        // start record in a log that did load.
        EXPECT_TRUE(c.error.starts_with("loading ") || c.error.starts_with("replaying ") ||
                    c.error.starts_with("event log"));
        auto info = session.open_recorded(c.dir);
        ASSERT_FALSE(info);
        EXPECT_EQ(info.error(), c.error);
        const SessionState after = state_of(session);
        EXPECT_EQ(after.view, before.view);
        EXPECT_EQ(after.game_histories, before.game_histories);
        // A mark left set by one refusal would also spoil the next case, which would then be
        // refused as already running instead of with its own error.
        EXPECT_FALSE(after.view.running);
    }
    // The config error names the parser's problem, not just the file.
    EXPECT_NE(config_error(bad_config).find("config error: "), std::string::npos);
}

TEST(OpenRecorded, RefusedWhileARunIsUnderWay) {
    ScratchDir scratch("vt-open");
    const fs::path dir = recorded(scratch.path() / "run", engine_config(), three_games(true));
    Session session;
    // begin_run() sets the running mark without starting any engine, which is all the opening has
    // to see to refuse.
    ASSERT_TRUE(session.begin_run());
    session.state().with([](SessionState& s) { s.view.event_name = "live run"; });
    auto info = session.open_recorded(dir);
    ASSERT_FALSE(info);
    EXPECT_EQ(info.error(), std::string(kAlreadyRunning));
    const SessionState s = state_of(session);
    EXPECT_TRUE(s.view.running);
    EXPECT_EQ(s.view.event_name, "live run");
    // The run folder is still unset and the planted event name is intact, so the refusal came
    // before anything was written to the view.
    EXPECT_FALSE(s.view.run_dir.has_value());
}

TEST(OpenRecorded, AnAbnormalEndClearsTheRunningMark) {
    ScratchDir scratch("vt-open");
    const fs::path dir = recorded(scratch.path() / "run", engine_config(), three_games(true));
    Session session;
    // A holder that died with the control lock poisons it; the opening meets
    // it only after the replay, at its last step.
    EXPECT_ANY_THROW(session.control().with([](std::optional<RunControl>&) -> int { throw std::runtime_error("x"); }));
    auto info = session.open_recorded(dir);
    ASSERT_FALSE(info);
    EXPECT_EQ(info.error(), "control poisoned");
    EXPECT_FALSE(state_of(session).view.running);
    // A new run can begin only if the mark was really cleared. Otherwise one failed opening would
    // block the session for good.
    EXPECT_TRUE(session.begin_run());
}

TEST(OpenRecorded, DeskLogWithACorrectedResult) {
    test_support::StoredDesk stored(test_support::five_players(3));
    HumanTournament& desk = stored.desk();
    ASSERT_TRUE(desk.start());
    ASSERT_TRUE(desk.generate_round());
    ASSERT_TRUE(desk.publish_round());
    ASSERT_TRUE(desk.record_result(1, HumanResultKind::WhiteWin, false, ""));
    ASSERT_TRUE(desk.record_result(2, HumanResultKind::Draw, false, ""));
    // The second result for board 1 corrects the first. Three calls thus leave two results, which
    // is the count expected below.
    ASSERT_TRUE(desk.record_result(1, HumanResultKind::BlackWin, false, "wrong slip"));
    stored.close();
    test_support::write_config(stored.dir(), test_support::five_players(3));
    const auto log = stored.log();
    // A separate replay of the same log supplies the expected round, standings and count, so the
    // opened view is checked against the desk's own rules and not against numbers written by hand.
    auto replayed = HumanTournament::replay(test_support::five_players(3), log);
    ASSERT_TRUE(replayed) << replayed.error().message();

    Session session;
    auto info = session.open_recorded(stored.dir());
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->state, EventLogState::Unfinished);
    EXPECT_EQ(info->completed, 2u);
    const SessionState s = state_of(session);
    EXPECT_TRUE(s.view.human_mode);
    EXPECT_EQ(s.view.human_total_rounds, 3u);
    EXPECT_EQ(s.view.human_round, replayed->current_round());
    EXPECT_EQ(s.view.human_standings, replayed->standings());
    EXPECT_EQ(s.view.completed, replayed->results_recorded());
    EXPECT_EQ(s.view.completed, 2u);
    EXPECT_FALSE(s.view.running);
    // The desk is not restored by an opening.
    EXPECT_FALSE(session.human().with([](const std::optional<HumanTournament>& h) { return h.has_value(); }));
}

}  // namespace
}  // namespace vantorelle

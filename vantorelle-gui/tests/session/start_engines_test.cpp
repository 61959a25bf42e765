// A short run of two Debian engines through the session, watched the way
// the window watches it: the view polled while it plays, its variations
// replayed by outside move generators, its games read by pgn-extract.

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "events/log_reader.hpp"
#include "session/live_view.hpp"
#include "session/start.hpp"
#include "session_run_support.hpp"
#include "support/lock_holder.hpp"
#include "support/scratch_dir.hpp"

namespace vantorelle {
namespace {

namespace fs = std::filesystem;
using namespace session_test;
using std::chrono::milliseconds;

// Ten games: each engine has White five times, with variations and records
// enough to check.
constexpr std::uint32_t kGames = 10;

// One variation as the view showed it, with the position it starts from.
struct SeenLine {
    std::string fen;
    bool chess960 = false;
    PvLine line;
    auto key() const { return std::tie(fen, line.ucis); }
    bool operator<(const SeenLine& o) const { return key() < o.key(); }
};

std::string json_list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ",\"" : "\"") + items[i] + "\"";
    return out + "]";
}

std::string join(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& i : items) out += (out.empty() ? "" : " ") + i;
    return out;
}

// The variations of the live games, each with the position before its
// first move: before the latest move of that side that matches it.
void collect_lines(const SessionState& s, std::set<SeenLine>& seen) {
    for (const auto& [game, live] : s.live_games) {
        const auto history = s.game_histories.find(game);
        if (history == s.game_histories.end()) continue;
        for (const Color side : {Color::White, Color::Black}) {
            const auto& pv = side == Color::White ? live.white_pv : live.black_pv;
            if (!pv || pv->ucis.empty()) continue;
            const auto& plies = history->second.plies;
            for (std::size_t i = plies.size(); i-- > 0;) {
                if (plies[i].side != side || plies[i].uci != pv->ucis.front()) continue;
                seen.insert({i == 0 ? history->second.start_fen : plies[i - 1].fen, live.chess960, *pv});
                break;
            }
        }
    }
}

std::string run_command(const std::string& command, int& status) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    status = ::pclose(pipe);
    return out;
}

// Stockfish (5000 nodes) against Fairymax over CECP, `games` games two at a
// time; Fairymax's limit is the caller's.
TournamentConfig stockfish_against_fairymax(const fs::path& games_dir, std::string event, std::uint32_t games,
                                            const fs::path& dir) {
    TournamentConfig config;
    config.event = std::move(event);
    config.format = FormatKind::Match;
    config.games = games;
    config.concurrency = 2;
    config.output.dir = dir;
    EngineConfig stockfish;
    stockfish.name = "Stockfish";
    stockfish.cmd = (games_dir / "stockfish").string();
    stockfish.nodes = 5000;
    stockfish.option["Threads"] = std::int64_t{1};
    EngineConfig fairymax;
    fairymax.name = "Fairymax";
    fairymax.cmd = (games_dir / "fairymax").string();
    fairymax.proto = Proto::Cecp;
    config.engine = {stockfish, fairymax};
    return config;
}

bool lock_is_free(const fs::path& file) {
    int status = -1;
    run_command("flock -n '" + file.string() + "' true 2>&1", status);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(StartEngines, StockfishAgainstFairymaxThroughTheSession) {
    const fs::path games_dir = VT_GAMES_DIR;
    if (!fs::exists(games_dir / "stockfish") || !fs::exists(games_dir / "fairymax")) {
        GTEST_SKIP() << "stockfish or fairymax is not installed";
    }
    test_support::ScratchDir scratch("vt-start-engines");
    const fs::path dir = scratch.path() / "run";
    auto host = std::make_shared<testing::RecordingHost>();
    Session session;

    TournamentConfig config = stockfish_against_fairymax(games_dir, "Session engines", kGames, dir);
    config.output.debug = true;
    config.engine[1].st = 0.05;

    auto answer = session.start_tournament(host, config, false);
    ASSERT_TRUE(answer) << answer.error();

    // Pause and resume once games are under way; both notes reach the log.
    std::set<SeenLine> seen;
    bool paused = false;
    bool lock_held_while_running = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!wait_finished(*host, 1, std::chrono::seconds(0)) && std::chrono::steady_clock::now() < deadline) {
        const bool playing = session.state().with([&](SessionState& s) {
            settle_pv_lines(s);
            collect_lines(s, seen);
            return !s.live_games.empty();
        });
        if (playing && !paused) {
            paused = true;
            ASSERT_TRUE(session.pause_dispatch());
            ASSERT_TRUE(session.resume_dispatch());
            // Checked once: the lock is held while the run plays.
            lock_held_while_running = !lock_is_free(dir / "vantorelle.lock");
        }
        std::this_thread::sleep_for(milliseconds(50));
    }
    ASSERT_TRUE(wait_finished(*host, 1, std::chrono::seconds(0))) << "the run did not end in time";
    EXPECT_TRUE(paused);
    EXPECT_TRUE(lock_held_while_running);

    const auto view = session.state().with([](const SessionState& s) { return s.view; });
    EXPECT_FALSE(view.running);
    EXPECT_TRUE(view.finished);
    EXPECT_EQ(view.stop_cause, "completed");
    EXPECT_EQ(view.completed, kGames);
    EXPECT_EQ(view.wins + view.losses + view.draws, kGames);
    EXPECT_TRUE(view.errors.empty()) << ::testing::PrintToString(view.errors);

    auto log = load_event_log(dir);
    ASSERT_TRUE(log) << log.error().message();
    std::vector<std::string> notes;
    for (const auto& record : *log) {
        if (const auto* note = record.event.get_if<Event::OperatorAction>()) notes.push_back(note->action);
    }
    EXPECT_EQ(notes, (std::vector<std::string>{"pause", "resume"}));
    expect_end_announced_after_last_event(*host, dir);
    expect_no_run_left(session, dir);
    EXPECT_TRUE(lock_is_free(dir / "vantorelle.lock"));
    // Engine transcripts were asked for.
    bool transcripts = false;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        transcripts = transcripts || entry.path().filename().string().find("debug") != std::string::npos ||
                      entry.path().extension() == ".log";
    }
    EXPECT_TRUE(transcripts);

    int status = -1;
    const std::string extract =
        run_command("/usr/games/pgn-extract -s -r '" + (dir / "games.pgn").string() + "' 2>&1", status);
    // Silent when every game reads back; a complaint names the move.
    EXPECT_EQ(status, 0) << extract;
    EXPECT_EQ(extract, "");
    const std::string counted =
        run_command("/usr/games/pgn-extract -o /dev/null '" + (dir / "games.pgn").string() + "' 2>&1", status);
    EXPECT_NE(counted.find(std::to_string(kGames) + " games matched out of " + std::to_string(kGames)),
              std::string::npos)
        << counted;

    ASSERT_FALSE(seen.empty()) << "no variation was seen while the games played";
    const fs::path oracle = fs::path(VT_PV_ORACLE_DIR);
    if (std::string(VT_NODE).empty() || !fs::exists(oracle / "node_modules/chessops/package.json") ||
        !fs::exists(oracle / "node_modules/chess.js/package.json")) {
        GTEST_SKIP() << "node or the npm move generators are not installed in " << oracle;
    }
    const fs::path input = scratch.path() / "lines.jsonl";
    {
        std::ofstream out(input);
        for (const auto& s : seen) {
            out << "{\"fen\":\"" << s.fen << "\",\"chess960\":" << (s.chess960 ? "true" : "false") << ",\"pv\":\""
                << join(s.line.ucis) << "\",\"tokens\":" << json_list(s.line.tokens)
                << ",\"fens\":" << json_list(s.line.fens) << ",\"ucis\":" << json_list(s.line.ucis) << "}\n";
        }
    }
    const std::string report = run_command(
        std::string(VT_NODE) + " '" + (oracle / "pv_oracle.mjs").string() + "' '" + input.string() + "' 2>&1", status);
    EXPECT_EQ(status, 0) << report;
    EXPECT_EQ(report, "ok " + std::to_string(seen.size()) + "\n");
}

// The operator's commands on a real run through the session: a game voided
// and another overridden while they play, an engine withdrawn, the run
// stopped; afterwards every command answers that no tournament runs.
TEST(StartEngines, OperatorCommandsOnARealRun) {
    const fs::path games_dir = VT_GAMES_DIR;
    if (!fs::exists(games_dir / "stockfish") || !fs::exists(games_dir / "fairymax")) {
        GTEST_SKIP() << "stockfish or fairymax is not installed";
    }
    test_support::ScratchDir scratch("vt-start-commands");
    const fs::path dir = scratch.path() / "run";
    auto host = std::make_shared<testing::RecordingHost>();
    Session session;
    TournamentConfig config = stockfish_against_fairymax(games_dir, "Operator commands", 10, dir);
    config.engine[1].depth = 3;  // whole games of quick moves, so each command lands in play
    ASSERT_TRUE(session.start_tournament(host, config, false));

    // A game in play that is not `other`, once it has a move.
    auto game_in_play = [&](std::uint64_t other) -> std::optional<std::uint64_t> {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            const auto found = session.state().with([&](const SessionState& s) -> std::optional<std::uint64_t> {
                for (const auto& [game, live] : s.live_games) {
                    if (game != other && !live.finished && live.ply > 0 && !s.game_ended(game)) return game;
                }
                return std::nullopt;
            });
            if (found) return found;
            std::this_thread::sleep_for(milliseconds(5));
        }
        return std::nullopt;
    };
    const auto voided = game_in_play(0);
    ASSERT_TRUE(voided) << "no game came into play";
    ASSERT_TRUE(session.intervene_game(*voided, Void{"scoresheet lost"}));
    const auto overridden = game_in_play(*voided);
    ASSERT_TRUE(overridden) << "no second game came into play";
    ASSERT_TRUE(session.intervene_game(*overridden, Override{"arbiter's decision", GameOutcome::BlackWins}));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!session.state().with([&](const SessionState& s) { return s.game_ended(*overridden); }) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(milliseconds(5));
    }
    ASSERT_TRUE(session.withdraw_engine("Fairymax", "left the event"));
    ASSERT_TRUE(session.stop());
    ASSERT_TRUE(wait_finished(*host)) << "the run did not end";

    auto log = load_event_log(dir);
    ASSERT_TRUE(log) << log.error().message();
    // A voided game leaves no end of its own, only the note that it is
    // played again (which the stop may have prevented).
    std::optional<Termination> voided_end;
    std::optional<GameResult> overridden_end;
    std::vector<std::string> notes;
    for (const auto& record : *log) {
        if (const auto* end = record.event.get_if<Event::GameEnded>()) {
            if (end->game == *voided && !voided_end) voided_end = end->result.reason;
            if (end->game == *overridden) overridden_end = end->result;
        }
        if (const auto* note = record.event.get_if<Event::OperatorAction>()) {
            notes.push_back(fmt::format("{} {} {}", note->action, note->game.value_or(0), note->engine.value_or("-")));
        }
    }
    EXPECT_NE(std::find(notes.begin(), notes.end(), fmt::format("void-replay {} -", *voided)), notes.end())
        << ::testing::PrintToString(notes);
    if (voided_end) EXPECT_NE(*voided_end, Termination::Voided);  // only its replay can end it
    ASSERT_TRUE(overridden_end);
    EXPECT_EQ(overridden_end->reason, Termination::OperatorDecision);
    EXPECT_EQ(overridden_end->outcome, GameOutcome::BlackWins);
    EXPECT_NE(std::find(notes.begin(), notes.end(), "withdraw 0 Fairymax"), notes.end())
        << ::testing::PrintToString(notes);
    const auto view = session.state().with([](const SessionState& s) { return s.view; });
    EXPECT_FALSE(view.running);
    EXPECT_TRUE(view.stop_cause) << "the run ended without a cause";
    expect_end_announced_after_last_event(*host, dir);
    expect_no_run_left(session, dir);
}

}  // namespace
}  // namespace vantorelle

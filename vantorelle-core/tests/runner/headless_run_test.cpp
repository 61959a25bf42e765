// The headless command as a child process on real engines: whole runs, runs
// killed with SIGKILL and resumed, an operator's stop, a folder in use.

#include <signal.h>
#include <sys/resource.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "events/log_reader.hpp"
#include "events/run_dir.hpp"
#include "pgn/pgn_support.hpp"
#include "support/scratch_dir.hpp"
#include "util/random.hpp"

extern char** environ;

namespace vantorelle {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using pgn_test::read_file;
using test_support::ScratchDir;

const std::string kRun = VT_TOOLS_BIN_DIR "/run/vantorelle-run";
const std::string kStockfish = std::string(VT_GAMES_DIR) + "/stockfish";
const std::string kToga = std::string(VT_GAMES_DIR) + "/toga2";

// One command started in `cwd`, its output in files beside it.
class RunProcess {
public:
    // `file_limit`: the largest file the command may write (RLIMIT_FSIZE, with
    // SIGXFSZ ignored so that a write past it fails instead of killing).
    RunProcess(const fs::path& cwd, std::vector<std::string> args, std::string tag = "run",
               std::optional<rlim_t> file_limit = std::nullopt) {
        out_ = cwd / (tag + ".out");
        err_ = cwd / (tag + ".err");
        args.insert(args.begin(), kRun);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // The child inherits both at the spawn; the test's own are put back at once.
        rlimit saved{};
        struct sigaction saved_action {};
        if (file_limit) {
            ::getrlimit(RLIMIT_FSIZE, &saved);
            const rlimit limited{*file_limit, saved.rlim_max};
            ::setrlimit(RLIMIT_FSIZE, &limited);
            struct sigaction ignore {};
            ignore.sa_handler = SIG_IGN;
            ::sigaction(SIGXFSZ, &ignore, &saved_action);
        }
        const int rc = posix_spawn(&pid_, kRun.c_str(), &actions, nullptr, argv.data(), environ);
        if (file_limit) {
            ::setrlimit(RLIMIT_FSIZE, &saved);
            ::sigaction(SIGXFSZ, &saved_action, nullptr);
        }
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) ADD_FAILURE() << "cannot start " << kRun << ": " << rc;
    }
    ~RunProcess() {
        if (!waited_ && pid_ > 0) {
            ::kill(pid_, SIGKILL);
            wait();
        }
    }

    pid_t pid() const { return pid_; }
    void signal(int sig) const { ::kill(pid_, sig); }

    // The exit status, or 128 + the signal that ended it.
    int wait() {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        waited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    std::string out() const { return read_file(out_); }
    std::string err() const { return read_file(err_); }

private:
    pid_t pid_ = -1;
    bool waited_ = false;
    fs::path out_, err_;
};

int run_to_end(const fs::path& cwd, std::vector<std::string> args, std::string* err = nullptr) {
    RunProcess p(cwd, std::move(args));
    const int status = p.wait();
    if (err) *err = p.err();
    if (status != 0) ADD_FAILURE() << "exit " << status << "\nstdout:\n" << p.out() << "\nstderr:\n" << p.err();
    return status;
}

// `limit` may carry more engine keys; `mark` goes into the engine's
// environment so that a test can find its engines among all processes.
// No clock: with one, a stalled engine on a loaded machine may cut its
// search short by time, and a resumed run would then play other moves. A
// minute to start, as a loaded machine can hold up "uciok" past ten seconds.
std::string engine_table(const std::string& name, const std::string& cmd, const std::string& limit,
                         const std::string& mark = "none") {
    return fmt::format(
        "[[engine]]\nname = \"{}\"\ncmd = \"{}\"\ntc = \"inf\"\nstart-timeout = 60000\n{}\n"
        "[engine.env]\nVT_TEST_MARK = \"{}\"\n"
        "[engine.option]\nThreads = 1\n",
        name, cmd, limit, mark);
}

// Processes whose environment holds VT_TEST_MARK=`mark`.
int processes_marked(const std::string& mark) {
    const std::string needle = "VT_TEST_MARK=" + mark;
    int found = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const auto name = entry.path().filename().string();
        if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
        const std::string env = read_file(entry.path() / "environ");
        for (std::size_t at = 0; at < env.size();) {
            const auto end = std::min(env.find('\0', at), env.size());
            if (std::string_view(env).substr(at, end - at) == needle) ++found;
            at = end + 1;
        }
    }
    return found;
}

// Repeatable games: stockfish at fixed node counts under two names.
std::string stockfish_pair(const std::string& head, const std::string& mark = "none") {
    return head + engine_table("SF-2000", kStockfish, "nodes = 2000\n", mark) +
           engine_table("SF-3000", kStockfish, "nodes = 3000\n", mark);
}

std::uint64_t count_kind(const std::vector<LoggedEvent>& log, EventKind kind) {
    std::uint64_t n = 0;
    for (const auto& e : log) n += e.event.kind() == kind ? 1 : 0;
    return n;
}

struct LoggedRun {
    std::vector<LoggedEvent> events;
    std::vector<std::string> warnings;
    std::map<std::uint64_t, std::vector<std::string>> moves;  // of each game's last attempt
    std::map<std::uint64_t, Event::GameEnded> ended;          // the last end of each game
    const Event::TournamentFinished* finished = nullptr;
};

LoggedRun load_run(const fs::path& dir) {
    LoggedRun run;
    auto log = load_event_log(dir, [&](std::string_view w) { run.warnings.emplace_back(w); });
    EXPECT_TRUE(log) << log.error().message();
    if (!log) return run;
    run.events = std::move(*log);
    for (const auto& e : run.events) {
        if (const auto* s = e.event.get_if<Event::GameStarted>()) run.moves[s->game].clear();
        if (const auto* m = e.event.get_if<Event::MovePlayed>()) run.moves[m->game].push_back(m->uci);
        if (const auto* g = e.event.get_if<Event::GameEnded>()) run.ended[g->game] = *g;
        if (const auto* f = e.event.get_if<Event::TournamentFinished>()) run.finished = f;
    }
    return run;
}

// Every PGN game passes the outside reader and the games are the logged ones.
void expect_pgn_matches_log(const fs::path& pgn, const LoggedRun& run, const fs::path& work) {
    auto extracted = pgn_test::run_pgn_extract(pgn, work);
    ASSERT_TRUE(extracted.ran);
    EXPECT_EQ(extracted.errors, "");
    std::multiset<std::vector<std::string>> written(extracted.moves.begin(), extracted.moves.end());
    std::multiset<std::vector<std::string>> logged;
    for (const auto& [game, end] : run.ended) logged.insert(run.moves.at(game));
    EXPECT_EQ(written, logged);
}

TEST(HeadlessRunTest, BadUsageAndUnreadableFileAreRefused) {
    ScratchDir dir("vt-run");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    const Case cases[] = {
        {{}, 2, "vantorelle-run: no tournament file given\nusage: vantorelle-run"},
        {{"--bogus", "x.toml"}, 2, "vantorelle-run: unknown option --bogus"},
        {{"--resume", "d", "x.toml"}, 2, "vantorelle-run: --resume takes no tournament file"},
        {{"missing.toml"}, 1, "loading missing.toml: "},
    };
    for (const auto& c : cases) {
        RunProcess p(dir.path(), c.args);
        EXPECT_EQ(p.wait(), c.status) << c.err;
        EXPECT_TRUE(p.err().starts_with(c.err)) << p.err();
    }
    dir.write("broken.toml", "event = \"x\"\nformat = \n");
    RunProcess broken(dir.path(), {"broken.toml"});
    EXPECT_EQ(broken.wait(), 1);
    EXPECT_NE(broken.err().find("line 2"), std::string::npos) << broken.err();
    EXPECT_FALSE(fs::exists(dir.path() / "vantorelle-out"));
}

TEST(HeadlessRunTest, MatchAndRoundRobinOfRealEngines) {
    ScratchDir dir("vt-run");
    struct Case {
        const char* name;
        std::string file;
        std::uint64_t games;
    };
    // Games drawn at move 50 at the latest keep the run short.
    const std::string sf = engine_table("Stockfish", kStockfish, "nodes = 2000\n");
    const std::string toga = engine_table("Toga", kToga, "depth = 4\n");
    const Case cases[] = {
        {"match", "event = \"M\"\nformat = \"match\"\ngames = 2\nconcurrency = 2\nseed = 1\nmaxmoves = 50\n" + sf + toga, 2},
        {"rr", "event = \"R\"\nformat = \"round-robin\"\nconcurrency = 3\nseed = 2\nmaxmoves = 50\n" + sf + toga +
                   engine_table("Stockfish-3000", kStockfish, "nodes = 3000\n"),
         6},
    };
    // Both runs play at once, each in its own folder.
    std::vector<std::unique_ptr<RunProcess>> runs;
    for (const auto& c : cases) {
        dir.write(fmt::format("{}.toml", c.name), c.file);
        const std::vector<std::string> args = {"--out", c.name, fmt::format("{}.toml", c.name)};
        runs.push_back(std::make_unique<RunProcess>(dir.path(), args, c.name));
    }
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        RunProcess& p = *runs[i];
        SCOPED_TRACE(c.name);
        const auto out = dir.path() / c.name;
        ASSERT_EQ(p.wait(), 0) << p.out() << p.err();
        EXPECT_NE(p.out().find("Final standings"), std::string::npos) << p.out();
        EXPECT_NE(p.out().find("stop cause: completed"), std::string::npos) << p.out();
        EXPECT_NE(p.out().find("game 1, round "), std::string::npos) << p.out();
        auto run = load_run(out);
        EXPECT_EQ(run.warnings, std::vector<std::string>{});
        ASSERT_NE(run.finished, nullptr);
        EXPECT_EQ(run.finished->stop_cause, "completed");
        EXPECT_EQ(run.ended.size(), c.games);
        expect_pgn_matches_log(out / "games.pgn", run, dir.path());
        EXPECT_TRUE(fs::exists(out / "config.toml"));
        EXPECT_EQ(event_log_state(out), EventLogState::Finished);
    }
}

// Runs `head` (a tournament file without engines; stockfish under two
// names and node counts is added, and once more for each of `more_nodes`)
// once uninterrupted, and once killed with SIGKILL `kills` times at seeded
// moments up to `max_delay` after each start, resumed until it finishes; both
// must end alike.
void expect_killed_run_ends_like_a_whole_one(const std::string& head, const std::vector<int>& more_nodes,
                                             std::uint64_t games, int kills, std::chrono::milliseconds max_delay) {
    ScratchDir dir("vt-run");
    const std::string mark = dir.path().filename().string();
    std::string file = stockfish_pair(head, mark);
    for (const int nodes : more_nodes) {
        file += engine_table(fmt::format("SF-{}", nodes), kStockfish, fmt::format("nodes = {}\n", nodes), mark);
    }
    dir.write("t.toml", file);
    // The uninterrupted run plays beside the killed ones: with no clock its
    // games do not depend on the load.
    RunProcess whole_run(dir.path(), {"--quiet", "--out", "whole", "t.toml"}, "whole");

    SeededRng rng(2026);
    const auto moment = [&] { return std::chrono::milliseconds(200 + rng.below(max_delay.count())); };
    int killed_runs = 0;
    for (int attempt = 0; attempt < 20 + 2 * kills; ++attempt) {
        if (event_log_state(dir.path() / "killed") == EventLogState::Finished) break;
        // A kill that lands before the run's first record leaves nothing to
        // resume: the operator starts the file again.
        const auto state = event_log_state(dir.path() / "killed");
        const bool started = fs::exists(dir.path() / "killed" / "config.toml") && state &&
                             *state != EventLogState::Absent;
        std::vector<std::string> args = {"--quiet", "--resume", "killed"};
        if (!started) args = {"--quiet", "--out", "killed", "t.toml"};
        RunProcess run(dir.path(), args, "killed");
        if (killed_runs < kills) {
            std::this_thread::sleep_for(moment());
            run.signal(SIGKILL);
        }
        const int status = run.wait();
        if (status == 128 + SIGKILL) {
            ++killed_runs;
        } else {
            EXPECT_EQ(status, 0) << run.err();
        }
    }
    EXPECT_GE(killed_runs, std::min(kills, 1)) << "no kill landed before the end";
    ASSERT_EQ(whole_run.wait(), 0) << whole_run.err();
    const auto whole = load_run(dir.path() / "whole");
    ASSERT_NE(whole.finished, nullptr);
    ASSERT_EQ(whole.ended.size(), games);
    const auto killed = load_run(dir.path() / "killed");
    EXPECT_EQ(killed.warnings, std::vector<std::string>{});
    ASSERT_NE(killed.finished, nullptr);
    EXPECT_EQ(killed.finished->standings, whole.finished->standings);
    EXPECT_EQ(killed.finished->crosstable, whole.finished->crosstable);
    EXPECT_EQ(killed.finished->stop_cause, "completed");
    ASSERT_EQ(killed.ended.size(), whole.ended.size());
    for (const auto& [game, end] : whole.ended) {
        SCOPED_TRACE(game);
        EXPECT_EQ(killed.ended.at(game).result, end.result);
        EXPECT_EQ(killed.ended.at(game).white, end.white);
        EXPECT_EQ(killed.moves.at(game), whole.moves.at(game));
    }
    EXPECT_EQ(count_kind(killed.events, EventKind::GameEnded), games) << "a game ended twice";
    EXPECT_EQ(count_kind(killed.events, EventKind::PairCompleted), count_kind(whole.events, EventKind::PairCompleted));
    expect_pgn_matches_log(dir.path() / "killed" / "games.pgn", killed, dir.path());

    // Engines orphaned by a kill see their input end and quit; none outlives
    // the last run for long.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (processes_marked(mark) > 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(processes_marked(mark), 0);
}

// Short games (a draw at move 20) so that five kills fit in a short run.
TEST(HeadlessRunTest, RoundRobinKilledFiveTimesEndsLikeAnUninterruptedRun) {
    expect_killed_run_ends_like_a_whole_one(
        "event = \"Kill\"\nformat = \"round-robin\"\nrounds = 6\nconcurrency = 4\nseed = 11\nmaxmoves = 20\n", {}, 12,
        5, 1500ms);
}

// Their later rounds depend on the results of the earlier ones: at move 60
// the games of round 2 are already decided, and they set round 3's pairings.
TEST(HeadlessRunTest, SwissKilledOnceEndsLikeAnUninterruptedRun) {
    expect_killed_run_ends_like_a_whole_one(
        "event = \"Swiss\"\nformat = \"swiss\"\ngames = 1\nrounds = 3\nconcurrency = 2\nseed = 5\nmaxmoves = 60\n",
        {2500, 3500}, 6, 1, 2000ms);
}

// Node counts far enough apart and resign adjudication: every match is won
// in its two games, so no tiebreak lengthens the run.
TEST(HeadlessRunTest, KnockoutKilledOnceEndsLikeAnUninterruptedRun) {
    expect_killed_run_ends_like_a_whole_one(
        "event = \"KO\"\nformat = \"knockout\"\ngames = 2\nconcurrency = 2\nseed = 5\n"
        "[resign]\nmovecount = 3\nscore = 500\n",
        {500, 3500}, 6, 1, 2000ms);
}

// The long version: 60 games at concurrency 8, 20 kills. Not part of the
// regular suite; run with --gtest_also_run_disabled_tests.
TEST(HeadlessRunTest, DISABLED_SixtyGamesKilledTwentyTimesEndLikeAnUninterruptedRun) {
    expect_killed_run_ends_like_a_whole_one(
        "event = \"Long\"\nformat = \"round-robin\"\nrounds = 30\nconcurrency = 8\nseed = 13\n", {}, 60, 20,
        4000ms);
}

TEST(HeadlessRunTest, OperatorStopFinishesTheRunWhileASecondCommandIsRefused) {
    ScratchDir dir("vt-run");
    dir.write("t.toml", stockfish_pair(
                            "event = \"Stop\"\nformat = \"round-robin\"\nrounds = 40\nconcurrency = 2\nmaxmoves = 30\n"));
    RunProcess first(dir.path(), {"--out", "shared", "t.toml"}, "first");
    // Once a game has ended the run is surely under way and holds the folder.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (first.out().find("game ") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    RunProcess second(dir.path(), {"--out", "shared", "t.toml"}, "second");
    EXPECT_EQ(second.wait(), 1);
    EXPECT_NE(second.err().find(fmt::format("another Vantorelle process (PID {})", first.pid())), std::string::npos)
        << second.err();

    first.signal(SIGINT);
    ASSERT_EQ(first.wait(), 0) << first.err();
    EXPECT_NE(first.out().find("stop cause: operator"), std::string::npos) << first.out();
    const auto run = load_run(dir.path() / "shared");
    ASSERT_NE(run.finished, nullptr);
    EXPECT_EQ(run.finished->stop_cause, "operator");
    EXPECT_LT(run.ended.size(), 80u);
}

// A second stop signal quits at once; the folder then holds an unfinished run
// that a new start refuses and --resume finishes. The third game starts when
// the first ends and runs 120 plies, so the first stop never finds the run
// already over.
TEST(HeadlessRunTest, SecondStopSignalQuitsAndTheRunResumes) {
    ScratchDir dir("vt-run");
    dir.write("t.toml", stockfish_pair(
                            "event = \"Twice\"\nformat = \"round-robin\"\nrounds = 2\nconcurrency = 2\nmaxmoves = 60\n"));
    RunProcess first(dir.path(), {"--out", "r", "t.toml"}, "first");
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (first.out().find("game ") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    first.signal(SIGTERM);
    while (first.err().find("stopping") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    first.signal(SIGINT);
    EXPECT_EQ(first.wait(), 130) << first.err();
    ASSERT_EQ(event_log_state(dir.path() / "r"), EventLogState::Unfinished);

    RunProcess again(dir.path(), {"--out", "r", "t.toml"}, "again");
    EXPECT_EQ(again.wait(), 1);
    EXPECT_NE(again.err().find("holds an unfinished tournament that can still be resumed"), std::string::npos)
        << again.err();
    EXPECT_NE(again.err().find("vantorelle-run --resume r"), std::string::npos) << again.err();

    std::string err;
    ASSERT_EQ(run_to_end(dir.path(), {"--quiet", "--resume", "r"}, &err), 0);
    const auto run = load_run(dir.path() / "r");
    EXPECT_EQ(run.warnings, std::vector<std::string>{});
    ASSERT_NE(run.finished, nullptr);
    EXPECT_EQ(run.finished->stop_cause, "completed");
    EXPECT_EQ(run.ended.size(), 4u);

    RunProcess finished(dir.path(), {"--resume", "r"}, "finished");
    EXPECT_EQ(finished.wait(), 1);
    EXPECT_NE(finished.err().find("this tournament already finished; nothing to resume"), std::string::npos)
        << finished.err();
}

// A log that cannot be written stops the run; without its end on disk the
// command must not report success.
TEST(HeadlessRunTest, LogWriteFailureIsAnErrorWithTheFailureDescribed) {
    ScratchDir dir("vt-run");
    dir.write("t.toml", stockfish_pair("event = \"Full\"\nformat = \"match\"\ngames = 2\n"));
    RunProcess p(dir.path(), {"--out", "r", "t.toml"}, "run", 16 * 1024);
    EXPECT_EQ(p.wait(), 1) << p.out();
    EXPECT_NE(p.err().find("event-store failure at"), std::string::npos) << p.err();
    EXPECT_EQ(p.out().find("Final standings"), std::string::npos) << p.out();
}

}  // namespace
}  // namespace vantorelle

// Throughput of a whole headless run against its floor, and clock safety.
//
// Throughput: stockfish against stockfish at 2,000 nodes, 200 games from the
// start position at concurrency 16, through vantorelle-run (clocks, log,
// PGN), against 16 threads that each drive two bare stockfish processes over
// the same games with nothing but "position … / go nodes 2000" (floor). The
// machine's speed drifts, so each side runs twice in the order A B B A and
// keeps its best; only the ratio within this run means anything.
//
// Clock safety: 400 games at "0.5+0.005" with no time margin, concurrency 16:
// time forfeits and the smallest clock left after any move.
//
// On a busy machine VT_BENCH_GAMES and VT_BENCH_CONCURRENCY scale the
// throughput part down, and VT_BENCH_NO_CLOCK skips the clock safety part.

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "../support/env.hpp"
#include "chess/game.hpp"
#include "events/log_reader.hpp"

// Measures how many plies per second a headless match reaches, beside the same figure for bare
// engine processes, and then how the clocks hold at a very short time control. Both sides report
// through one struct: run_command fills it from the event log its finished child left behind,
// run_floor from counters its threads share. Throughput results pass through keep_best before the
// two rates are divided. Engine options and node limit have to stay equal on both sides, or the
// ratio compares different work.
extern char** environ;

namespace {

using namespace vantorelle;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string kStockfish = std::string(VT_GAMES_DIR) + "/stockfish";
const int kGames = bench::env_or("VT_BENCH_GAMES", 200);
const int kConcurrency = bench::env_or("VT_BENCH_CONCURRENCY", 16);
constexpr int kNodes = 2000;

// The limit line stands before [engine.option] because a TOML key belongs to the table header
// above it; placed later, it would become an engine option. An empty limit leaves just a blank
// line.
std::string stockfish_table(const std::string& name, const std::string& limit) {
    return fmt::format("[[engine]]\nname = \"{}\"\ncmd = \"{}\"\n{}\n[engine.option]\nThreads = 1\nHash = 16\n", name,
                       kStockfish, limit);
}

struct RunFigures {
    double seconds = 0;
    std::uint64_t plies = 0;
    std::uint64_t games = 0;
    std::uint64_t time_forfeits = 0;
    std::optional<std::uint64_t> smallest_clock_ms;
    bool ok = false;
};

// Writes the config, runs the binary to its end and takes the counts from the event log, not from
// its output. The time covers process start and exit, but not reading the log.
RunFigures run_command(const fs::path& work, const std::string& name, const std::string& toml) {
    RunFigures f;
    const auto file = work / (name + ".toml");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the child opens it.
    std::ofstream(file) << toml;
    const auto out = work / name;
    std::vector<std::string> args = {VT_RUN_BIN, "--quiet", "--fresh", "--out", out.string(), file.string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const auto start = Clock::now();
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, VT_RUN_BIN, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return f;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    f.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    auto log = load_event_log(out);
    if (!log) {
        fmt::print(stderr, "{}: {}\n", name, log.error().message());
        return f;
    }
    for (const auto& e : *log) {
        if (const auto* m = e.event.get_if<Event::MovePlayed>()) {
            ++f.plies;
            // value_or makes the first move compare with itself: 600 gives 600, then 450 lowers it
            // to 450, and a later 900 leaves it there.
            f.smallest_clock_ms = std::min(f.smallest_clock_ms.value_or(m->clock_ms), m->clock_ms);
        } else if (const auto* g = e.event.get_if<Event::GameEnded>()) {
            ++f.games;
            if (g->result.reason == Termination::TimeForfeit) ++f.time_forfeits;
        }
    }
    // WEXITSTATUS has meaning only after a normal exit, so a child killed by a signal is ruled out
    // first.
    f.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return f;
}

// One bare engine behind two pipes.
class BareEngine {
public:
    BareEngine() {
        int in[2], out[2];
        // Other threads spawn engines at the same time. Without close-on-exec such a child could
        // inherit these pipe ends, and this engine would then not see end of input when its writer
        // closes.
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        char* argv[] = {const_cast<char*>(kStockfish.c_str()), nullptr};
        if (posix_spawn(&pid_, kStockfish.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        to_ = ::fdopen(in[1], "w");
        from_ = ::fdopen(out[0], "r");
        send("uci");
        wait_for("uciok");
        send("setoption name Threads value 1");
        send("setoption name Hash value 16");
    }
    ~BareEngine() {
        send("quit");
        if (to_) std::fclose(to_);
        if (from_) std::fclose(from_);
        int status = 0;
        if (pid_ > 0) ::waitpid(pid_, &status, 0);
    }

    void send(const std::string& line) {
        std::fputs(line.c_str(), to_);
        std::fputc('\n', to_);
        // A stream on a pipe is fully buffered; without the flush the command could stay here
        // while both sides wait for each other.
        std::fflush(to_);
    }
    // The first line starting with `prefix`.
    std::string wait_for(std::string_view prefix) {
        // getline allocates this buffer and grows it as needed, so one free after the loop covers
        // a match and end of input alike. Lines before the match are dropped; the result keeps its
        // newline and is empty if the stream ends first.
        char* line = nullptr;
        std::size_t cap = 0;
        std::string found;
        while (::getline(&line, &cap, from_) > 0) {
            if (std::string_view(line).starts_with(prefix)) {
                found = line;
                break;
            }
        }
        std::free(line);
        return found;
    }
    void new_game() {
        send("ucinewgame");
        send("isready");
        wait_for("readyok");
    }

private:
    pid_t pid_ = -1;
    std::FILE* to_ = nullptr;
    std::FILE* from_ = nullptr;
};

// Each thread owns two engines for its whole life and draws game numbers until none are left.
// Engine start and shutdown fall inside the measured time, as they do for the child in
// run_command.
RunFigures run_floor() {
    RunFigures f;
    std::atomic<int> next{0};
    std::atomic<std::uint64_t> plies{0};
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < kConcurrency; ++t) {
        threads.emplace_back([&] {
            BareEngine a, b;
            // The atomic counter gives each number to one thread. With 200 games and 16 threads it
            // ends at 216, because each thread draws one number too many before it stops.
            for (int game = next++; game < kGames; game = next++) {
                // Colours alternate as in a match: A has White in even games.
                BareEngine& white = game % 2 == 0 ? a : b;
                BareEngine& black = game % 2 == 0 ? b : a;
                white.new_game();
                black.new_game();
                Game g = Game::startpos();
                std::string position = "position startpos moves";
                while (g.status() == GameStatus::Ongoing) {
                    BareEngine& mover = g.side_to_move() == Color::White ? white : black;
                    mover.send(position);
                    mover.send(fmt::format("go nodes {}", kNodes));
                    const auto best = mover.wait_for("bestmove ");
                    // The prefix "bestmove " has 9 characters. In "bestmove e2e4 ponder e7e5" the
                    // next blank is at 13, so substr(9, 4) gives e2e4; without a ponder move the
                    // newline ends it.
                    const auto move = best.substr(9, best.find_first_of(" \n", 9) - 9);
                    if (!g.play_text(move)) break;
                    position += " " + move;
                    ++plies;
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    f.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    f.plies = plies.load();
    f.games = kGames;
    f.ok = true;
    return f;
}

// Compares plies per second, not seconds, since the games of two runs can differ in length: 20,000
// plies in 10 s (2,000/s) beat 24,000 in 15 s (1,600/s). Failed runs are ignored, so best stays
// empty if none succeeded.
void keep_best(std::optional<RunFigures>& best, const RunFigures& f) {
    if (!f.ok) return;
    if (!best || f.plies / f.seconds > best->plies / best->seconds) best = f;
}

}  // namespace

int main() {
    if (!fs::exists(kStockfish)) {
        fmt::print("skipped: {} is not installed\n", kStockfish);
        return 0;
    }
    char pattern[] = "/tmp/vt-bench-run-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return 1;
    const fs::path work = pattern;
    const std::string head = fmt::format(
        "event = \"Throughput\"\nformat = \"match\"\ngames = {}\nconcurrency = {}\nseed = 1\n[each]\ntc = \"600+1\"\n",
        kGames, kConcurrency);
    const std::string limit = fmt::format("nodes = {}\n", kNodes);
    const std::string throughput = head + stockfish_table("SF-A", limit) + stockfish_table("SF-B", limit);

    std::optional<RunFigures> ours, floor;
    keep_best(ours, run_command(work, "throughput", throughput));
    keep_best(floor, run_floor());
    keep_best(floor, run_floor());
    keep_best(ours, run_command(work, "throughput", throughput));
    if (!ours || !floor) {
        fmt::print(stderr, "a throughput run failed\n");
        fs::remove_all(work);
        return 1;
    }
    const double ours_rate = ours->plies / ours->seconds;
    const double floor_rate = floor->plies / floor->seconds;
    fmt::print("cores: {}\n", std::thread::hardware_concurrency());
    fmt::print("vantorelle-run: {} games, {} plies in {:.2f} s: {:.0f} plies/s, {:.2f} games/s\n", ours->games,
               ours->plies, ours->seconds, ours_rate, ours->games / ours->seconds);
    fmt::print("floor (bare pipes): {} games, {} plies in {:.2f} s: {:.0f} plies/s, {:.2f} games/s\n", floor->games,
               floor->plies, floor->seconds, floor_rate, floor->games / floor->seconds);
    // The target is only printed; a lower ratio does not change the exit status.
    fmt::print("ratio: {:.2f} of the floor (target at least 0.90)\n", ours_rate / floor_rate);

    if (std::getenv("VT_BENCH_NO_CLOCK")) {
        fs::remove_all(work);
        return 0;
    }
    // The empty limit drops the node cap, so the clock alone governs the search. Games and
    // concurrency are fixed here and do not follow the environment variables.
    const std::string safety =
        "event = \"Clock safety\"\nformat = \"match\"\ngames = 400\nconcurrency = 16\nseed = 1\n[each]\n"
        "tc = \"0.5+0.005\"\ntimemargin = 0\n" +
        stockfish_table("SF-A", "") + stockfish_table("SF-B", "");
    const auto clock = run_command(work, "safety", safety);
    fmt::print("clock safety at 0.5+0.005, margin 0: {} games, {} time forfeits (target 0), smallest clock left {} ms{}\n",
               clock.games, clock.time_forfeits,
               clock.smallest_clock_ms ? fmt::format("{}", *clock.smallest_clock_ms) : std::string("-"),
               clock.ok ? "" : " (the run failed)");
    fs::remove_all(work);
    // Time forfeits are reported but do not by themselves change the exit status.
    return ours && clock.ok ? 0 : 1;
}

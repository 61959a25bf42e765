#pragma once
// The headless command: a tournament run from a terminal, from its file to
// its PGN and event log, or the continuation of an interrupted one. The
// command's `main` only blocks the stop signals and calls `run_headless`.

#include <atomic>
#include <expected>
#include <filesystem>
#include <memory>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "events/event.hpp"
#include "runner/run_control.hpp"
#include "standings/standings.hpp"

namespace vantorelle {

inline constexpr std::string_view kHeadlessUsage =
    "usage: vantorelle-run [--out DIR] [--fresh] [--quiet] FILE.toml\n"
    "       vantorelle-run [--quiet] --resume DIR";

inline constexpr int kExitFinished = 0;  // "tournament_finished" is in the log
inline constexpr int kExitError = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitInterrupted = 130;  // a second stop signal

struct HeadlessOptions {
    std::optional<std::filesystem::path> file;    // a new run of this tournament file
    std::optional<std::filesystem::path> resume;  // or the continuation of this run folder
    std::optional<std::filesystem::path> out;
    bool fresh = false;
    bool quiet = false;
    bool help = false;
};

// The arguments after the program name; the error is one line for the
// operator, shown above the usage.
std::expected<HeadlessOptions, std::string> parse_headless_args(std::span<const std::string_view> args);

// Where the command writes; each call gets whole lines and may come from
// any of the run's threads.
struct HeadlessIo {
    std::function<void(std::string_view)> out;
    std::function<void(std::string_view)> err;

    // Standard output and error, one lock around both, flushed per call.
    static HeadlessIo standard();
};

// "game 12, round 3: A – B 1-0, checkmate, 84 plies"
std::string game_progress_line(const Event::GameEnded& game);
// The standings as a table with a heading line, one row per participant.
std::string standings_table(const std::vector<StandingRow>& rows);

// Turns the run's events into progress text: a line per finished game and
// the standings of each snapshot, unless quiet; the final table and the
// stop cause always.
class ProgressPrinter {
public:
    ProgressPrinter(bool quiet, std::function<void(std::string_view)> out);
    void on_event(const LoggedEvent& record);
    // "tournament_finished" was delivered, so it is on disk.
    bool finished() const { return finished_; }

private:
    bool quiet_;
    std::function<void(std::string_view)> out_;
    bool finished_ = false;
};

// SIGINT and SIGTERM (and the watcher's own wake-up signal) blocked in the
// calling thread and every thread it starts afterwards: call first in main.
void block_stop_signals();

// A thread waiting in sigwait: a handler may not take the control's locks.
// The first stop signal stops the run with cause "operator" and lets the
// games in play finish; a second one ends the process at once with 130,
// leaving the log resumable.
class StopSignalWatcher {
public:
    StopSignalWatcher(RunControl control, std::function<void(std::string_view)> say);
    StopSignalWatcher(const StopSignalWatcher&) = delete;
    StopSignalWatcher& operator=(const StopSignalWatcher&) = delete;
    ~StopSignalWatcher();

private:
    std::shared_ptr<std::atomic<bool>> done_;
    std::thread thread_;
};

// The whole command on parsed options: prepares a new run (or the resumed
// one), plays it and answers the exit status.
int run_headless(const HeadlessOptions& options, const HeadlessIo& io);

}  // namespace vantorelle

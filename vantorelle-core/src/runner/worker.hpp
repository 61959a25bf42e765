#pragma once
// A game worker: takes planned games from the job channel, admits each
// through the resource pool, plays it with engine processes it keeps running
// from game to game, and sends one report per game it took.
//
// Engines are real programs that crash, hang and refuse to start: a worker
// replaces an engine that faulted or died before its next game, and an
// engine that cannot start costs only the job it was started for.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "chess/tablebase.hpp"
#include "clock/time_control.hpp"
#include "config/resolved_engine.hpp"
#include "config/tournament_config.hpp"
#include "engine/driver.hpp"
#include "events/bus.hpp"
#include "openings/polyglot.hpp"
#include "runner/feeder.hpp"
#include "runner/resources.hpp"
#include "runner/run_control.hpp"
#include "schedule/records.hpp"
#include "util/channel.hpp"

namespace vantorelle {

// Builds a driver with no process yet; `proto` is Uci or Cecp.
using DriverFactory = std::function<std::unique_ptr<EngineDriver>(
    Proto proto, ResolvedEngine engine, std::optional<std::filesystem::path> transcript)>;

// The UCI or the CECP driver.
std::unique_ptr<EngineDriver> make_engine_driver(Proto proto, ResolvedEngine engine,
                                                 std::optional<std::filesystem::path> transcript);

// What the driver hands a worker thread.
struct WorkerContext {
    std::uint64_t index = 0;  // n of "worker-n"
    TournamentConfig config;
    std::vector<ResolvedEngine> engines;  // participant index = position
    Receiver<PlannedGame> jobs;
    Sender<WorkerResult> results;
    std::shared_ptr<EventBus> bus;
    std::optional<TablebaseHandle> tablebase;
    // Parallel to `engines`; null (or missing) for a participant without a book.
    std::vector<std::shared_ptr<const PolyglotBook>> books;
    RunControl control;
    std::shared_ptr<ResourcePool> pool;
    // Where drivers come from; tests and benchmarks watch engines through it.
    DriverFactory make_driver = make_engine_driver;
};

// Keeps letters and digits of any script and '-'; every other character
// (and every byte that is not UTF-8) becomes '_'.
std::string sanitize_file_name(std::string_view name);

// "{output.dir or vantorelle-out}/transcripts/{name}-worker{n}.log", or
// nothing without `output.debug`.
std::optional<std::filesystem::path> transcript_path(const OutputConfig& output, std::string_view engine_name,
                                                     std::uint64_t worker);

// Base times and increments scaled by `factor`: 0 stays 0, anything else is
// rounded half away from zero, kept within 0 … u64 max, and at least 1.
std::vector<TimeControlSession> scale_stages(std::span<const TimeControlSession> stages, double factor);

// The same for a whole control: a time per move scales like a base time;
// kind, delay and hourglass stay; an unlimited control stays unlimited.
TimeControl scale_time_control(const TimeControl& tc, double factor);

// White's and Black's factor for a knockout tie-break phase; nothing for a
// regular game.
std::optional<std::pair<double, double>> knockout_time_odds(KnockoutPhase phase);

// Plays jobs until the job channel ends, the run stops after a job was taken,
// or the result channel ends; then quits every engine it holds.
void run_game_worker(WorkerContext context);

// The thread's entry: names the thread "worker-n" and runs the worker. A
// worker that meets a broken shared lock ends early, its engines released.
void worker_thread_main(WorkerContext context);

}  // namespace vantorelle

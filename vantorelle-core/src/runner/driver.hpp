#pragma once
// The tournament driver: one engine run from its context to its final
// standings. It sets the run up, asks the schedule for batch after batch,
// re-applies the games a resumed run's log already holds, hands the rest to
// W game workers, records every game reported and ends with the final
// standings, crosstable and stop cause.
//
// Whatever way it returns, no worker, feeder, game or engine of the run is
// left running: games in play end (and are logged), queued games are dropped.
// A run that ended with an error writes no "tournament_finished" and can be
// resumed.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "config/tournament_config.hpp"
#include "ratings/sprt.hpp"
#include "runner/feeder.hpp"
#include "runner/run_context.hpp"
#include "runner/worker.hpp"
#include "standings/standings.hpp"

namespace vantorelle {

// What a finished run returns.
struct RunOutcome {
    std::vector<StandingRow> standings;  // ranked
    std::string stop_cause;
    Crosstable crosstable;        // names in participant order, cells by (row, col)
    PentanomialCounts pair_counts;
    std::uint64_t games = 0;      // recorded, re-applied ones included

    bool operator==(const RunOutcome&) const = default;
};

// The threads a run starts; tests replace them to make a start fail or to
// watch the workers.
struct DriverThreads {
    ThreadStarter start_thread = start_system_thread;
    std::function<void(WorkerContext)> worker = worker_thread_main;
    Sleeper feeder_sleep = sleep_monotonic;  // the `wait` between games
};

// The games "tournament_started" announces for `participants` engines:
// nothing for knockout and scheduled runs. Saturates instead of wrapping.
std::optional<std::uint64_t> planned_games(const TournamentConfig& config, std::uint64_t participants);

// Plays the run on the calling thread. Errors: the schedule's, the resource
// plan's, the tablebases' or a book's (the last two after "tournament_started"
// and "run_environment_captured"), a failed thread start ("spawn worker: {}",
// "failed to spawn thread: {}"), a PGN or EPD write, a logged game that does
// not fit the configuration, a worker's first failure (engine kind, engine
// "worker"), the feeder's error (or "the job feeder ended abnormally"), or
// every worker gone while no stop was requested.
Result<RunOutcome> run_tournament(RunContext context, const DriverThreads& threads = {});

}  // namespace vantorelle

#pragma once
// Opening a recorded run folder read-only: its tournament file and event log
// are folded into the live view exactly as the live run folded them, so the
// opened view equals what the window showed during the run. Nothing in the
// folder is written or locked and no thread is started.
//
// The reading and the replay are separate functions because resuming a run
// rebuilds its view the same way before it starts the run's threads.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "config/tournament_config.hpp"
#include "events/event.hpp"
#include "events/log_reader.hpp"
#include "events/run_dir.hpp"

namespace vantorelle {

class Session;

// What an opening found; the `open_tournament` answer.
struct RecordedRunInfo {
    TournamentConfig config;
    // Engine run: game ends that were not voided. Human run: distinct
    // (round, board) results, so a corrected result counts once.
    std::uint64_t completed = 0;
    // Its word ("empty", "unfinished", "finished") is `to_word(state)`.
    EventLogState state = EventLogState::Absent;
};

// A run folder's tournament file and whole event log.
struct RecordedRun {
    TournamentConfig config;
    std::vector<LoggedEvent> events;
};

// Reads `dir`/"config.toml" ("loading {file}: {error}") and the folder's
// event log ("replaying {dir}: {error}"); a log without a
// "tournament_started" record is refused with "event log has no
// TournamentStarted record". A torn last line is accepted with the
// reader's warning through `warning`.
std::expected<RecordedRun, std::string> read_recorded_run(const std::filesystem::path& dir,
                                                          const LogWarningSink& warning = {});

// The recorded results of a log as its opening counts them (see
// `RecordedRunInfo::completed`).
std::uint64_t count_recorded_results(const TournamentConfig& config, std::span<const LoggedEvent> events);

// Folds `events`, in order, into the session's view through
// `Session::apply_event`, which takes the session-state lock once per event
// so snapshots are served while a long log replays. The caller resets the
// view first; opening and resuming both start from a fresh one.
void replay_into_view(const Session& session, std::span<const LoggedEvent> events);

}  // namespace vantorelle

#pragma once
// The open tournament's live view followed by the bookkeeping it is derived
// from. One value behind the session-state lock; starting, resuming or
// opening a tournament replaces it wholesale with a fresh one.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desk/human_tournament.hpp"
#include "events/log_writer.hpp"
#include "runner/preflight.hpp"
#include "session/completed_games.hpp"
#include "session/records.hpp"
#include "session/run_clock.hpp"
#include "standings/standings.hpp"

namespace vantorelle {

// The view the snapshot command sends, in its key order. The fields the
// snapshot builder derives (pause and stop state, timings, counts,
// throughput, incidents, statistics, live list) are kept here as last built.
struct TournamentSnapshot {
    bool running = false;
    bool started = false;
    bool finished = false;
    bool paused = false;
    bool stopping = false;
    std::optional<std::string> stop_cause;
    std::string event_name;
    std::string format;
    std::uint64_t seed = 0;
    std::vector<std::string> participants;
    bool human_mode = false;
    std::optional<std::uint32_t> human_total_rounds;
    std::optional<HumanRoundView> human_round;
    std::vector<HumanStandingRow> human_standings;
    std::optional<std::uint64_t> planned_games;
    std::uint64_t completed = 0;
    std::uint64_t active_elapsed_ms = 0;
    std::uint64_t paused_elapsed_ms = 0;
    std::uint64_t active_games = 0;
    std::optional<std::uint64_t> queued_games;
    std::uint64_t configured_workers = 0;
    std::optional<double> games_per_hour;
    std::optional<std::uint64_t> eta_ms;
    std::string throughput_state;
    std::uint64_t warning_count = 0;
    std::uint64_t critical_count = 0;
    std::vector<Incident> incidents;
    std::vector<StandingRow> standings;
    Crosstable crosstable;
    std::vector<LiveGame> live;
    std::vector<CompletedGame> recent;  // at most 20, oldest first
    std::optional<SprtStatus> sprt;
    std::array<std::uint64_t, 5> pentanomial{};
    std::uint64_t wins = 0;
    std::uint64_t losses = 0;
    std::uint64_t draws = 0;
    std::optional<MatchStats> stats;
    std::optional<PersistenceFailure> persistence_failure;
    std::optional<std::string> run_dir;
    std::vector<ArtifactPath> artifact_paths;
    std::vector<std::string> errors;  // at most 100 from engine errors, oldest first
    std::vector<std::string> notes;   // at most 100 from byes, oldest first

    bool operator==(const TournamentSnapshot&) const = default;
};

// A side's variation folded but not yet turned into its line: the position
// the engine searched (before its move) and the variation text.
struct PendingPv {
    std::string fen;
    std::string pv;

    bool operator==(const PendingPv&) const = default;
};

// The variations of one live game since its lines were last built, oldest
// first. Only the newest that plays decides a side's line, so building waits
// until a snapshot shows it.
struct PendingPvLines {
    std::vector<PendingPv> white;
    std::vector<PendingPv> black;
};

struct SessionState {
    static constexpr std::size_t kMaxRecent = 20;
    static constexpr std::size_t kMaxErrors = 100;
    static constexpr std::size_t kMaxNotes = 100;
    static constexpr std::size_t kMaxHistories = 200;
    static constexpr std::size_t kMaxIncidents = 50;

    TournamentSnapshot view;

    // Every non-voided game end of the open session, in event order.
    std::vector<CompletedGame> all_completed_games;
    // Stopped until a start, resume or opening installs a run's clock.
    RunClock run_clock;
    // Latest result per (round, board); its size is the human `completed`.
    std::map<std::pair<std::uint32_t, std::uint32_t>, HumanResultEvent> human_results;
    // Started and not yet pruned.
    std::map<std::uint64_t, LiveGame> live_games;
    // Per live game, the variations its `white_pv` and `black_pv` have not
    // taken in yet; `settle_pv_lines` (session/live_view.hpp) builds them.
    std::map<std::uint64_t, PendingPvLines> pending_pv_lines;
    // At most 200, the lowest game numbers go first.
    std::map<std::uint64_t, GameHistory> game_histories;
    // At most 50.
    std::map<std::string, Incident> incidents_by_id;
    // The seq of the last event folded into this view.
    std::optional<std::uint64_t> folded_seq;
    // Set while an open arbiter desk writes `human_round`, `human_standings`
    // and `completed` itself: the fold then leaves those three alone, so the
    // view never shows a round or ranking the desk does not hold.
    bool desk_owns_human_view = false;
    // The completed games' texts lower-cased once, brought up to date by
    // the completed-games page (session/completed_games.hpp).
    CompletedGameIndex completed_index;

    // Whether a non-voided end of the game was folded.
    bool game_ended(std::uint64_t game) const;
};

}  // namespace vantorelle

#pragma once
// The running tally of one engine run: every finished game, played now or
// re-applied from the log on resume, is folded in here. Re-applying must
// rebuild exactly the state live recording built, and publish nothing, so a
// resumed match decides its sequential test at the same pair.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/game_result.hpp"
#include "config/resolved_engine.hpp"
#include "config/tournament_config.hpp"
#include "events/bus.hpp"
#include "ratings/elo_fit.hpp"
#include "ratings/sprt.hpp"
#include "schedule/records.hpp"
#include "standings/standings.hpp"

namespace vantorelle {

inline constexpr std::string_view kStopCompleted = "completed";
inline constexpr std::string_view kStopSprtH1 = "sprt-h1";
inline constexpr std::string_view kStopSprtH0 = "sprt-h0";

// The two games sharing a pair number, from the first participant's side.
struct PairTally {
    std::uint64_t first = 0;  // participant index
    double points = 0.0;
    std::uint32_t games = 0;

    bool operator==(const PairTally&) const = default;
};

// Owned by the driver's thread alone; no lock.
struct RecordingState {
    std::vector<StandingRow> rows;  // participant order
    ResultMatrices elo_tables;
    std::string stop_cause{kStopCompleted};
    std::vector<ScoredGame> games;  // one per recorded game, for tie-breaks
    std::map<std::string, std::uint64_t, std::less<>> name_index;
    std::map<std::uint64_t, PairTally> pairs;  // by pair number, only when pairs are tracked
    // By (row, col); the map's order is the crosstable's cell order.
    std::map<std::pair<std::uint64_t, std::uint64_t>, CrosstableCell> crosstable;
    std::shared_ptr<EventBus> bus;  // live publications; none when empty
    PentanomialCounts pair_counts;
    std::uint64_t games_recorded = 0;  // re-applied games included
    std::optional<SprtConfig> sprt;
    bool armageddon = false;
    bool pairs_tracked = false;  // two participants and `repeat`
    bool reverse = false;

    // The state a run starts with: zero rows for `engines` in order, empty
    // tables, and the settings the recording reads from `config`.
    static RecordingState start(const TournamentConfig& config, std::span<const ResolvedEngine> engines,
                                std::shared_ptr<EventBus> bus);
};

// One finished game as the driver hands it over.
struct GameToRecord {
    std::string white;  // display names
    std::string black;
    std::uint64_t pair = 0;
    GameResult result;
    std::uint32_t round = 0;
    std::uint32_t plies = 0;
    bool live = false;      // played now (publishes), not re-applied from the log
    bool deciding = false;  // the single deciding game of a knockout encounter
};

// Folds one game into `state`. Live recording publishes "pair_completed"
// and "sprt_update" when a pair completes; a sequential-test decision, live
// or re-applied, sets the stop cause and `abort`. Fails with a Config error,
// leaving `state` unchanged, when a name is not a participant.
Result<FinishedGame> record_finished_game(RecordingState& state, const GameToRecord& game,
                                          std::atomic<bool>& abort);

// One row per engine, in order: its display name, everything else zero.
std::vector<StandingRow> initial_standing_rows(std::span<const ResolvedEngine> engines);

std::vector<std::string> row_names(std::span<const StandingRow> rows);
// Each name between single quotes: 'A'.
std::vector<std::string> quoted_row_names(std::span<const StandingRow> rows);

}  // namespace vantorelle

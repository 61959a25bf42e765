#pragma once
// Game records made whole on resume. A run that died between a game's
// durable "game_ended" and the driver's append has the game in its log but
// not in its PGN or EPD file; re-applying that game must write it, once.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "config/resolved_engine.hpp"
#include "config/tournament_config.hpp"
#include "pgn/game_record.hpp"
#include "pgn/pgn_writer.hpp"
#include "runner/resume.hpp"
#include "schedule/records.hpp"

namespace vantorelle {

// The two sides' time controls of a planned game as the worker gives them,
// odds of its knockout phase applied.
std::pair<TimeControl, TimeControl> planned_time_controls(const PlannedGame& planned,
                                                          std::span<const ResolvedEngine> engines);

class GameRecordRepair {
public:
    // Reads the configured PGN and EPD files, cuts a torn last game or line,
    // and matches the records of this run (PGN: Event tag of this run; White,
    // Black, Round, Result and the moves; EPD: final position and result) to
    // the logged games as a multiset, lowest game numbers first. The logged
    // games left over are rebuilt from the log in `dir` (their last attempt).
    static Result<GameRecordRepair> prepare(const std::filesystem::path& dir, const TournamentConfig& config,
                                            const EngineLogSummary& summary);

    bool empty() const { return rebuilt_.empty(); }
    // Games whose PGN / EPD record is still to be written, ascending.
    std::vector<std::uint64_t> missing_pgn() const;
    std::vector<std::uint64_t> missing_epd() const;

    // The driver calls this as it re-applies logged game `planned.game`:
    // writes whatever record of that game the files lack, with the planned
    // game's time odds and its engines' point of view of scores (`pgn`'s
    // own per-side flags are replaced). Nothing for a game the files hold.
    Result<void> append_missing(const PlannedGame& planned, std::span<const ResolvedEngine> engines,
                                const PgnContext& pgn);

private:
    struct Rebuilt {
        GameRecord record;
        bool pgn = false;  // the PGN file lacks it
        bool epd = false;
        bool found = false;  // the log held its start and end
    };

    std::optional<std::filesystem::path> pgn_path_;
    std::optional<std::filesystem::path> epd_path_;
    std::map<std::uint64_t, Rebuilt> rebuilt_;
};

}  // namespace vantorelle

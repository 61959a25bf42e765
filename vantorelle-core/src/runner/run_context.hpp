#pragma once
// Everything one engine-tournament run owns before its driver starts: the
// validated configuration and engines, the bus, the control handle, the
// seed, and for a resumed run the facts its event log already holds.
// Building one starts no thread and writes nothing.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/game_result.hpp"
#include "config/resolved_engine.hpp"
#include "config/tournament_config.hpp"
#include "events/bus.hpp"
#include "runner/run_control.hpp"

namespace vantorelle {

// A finished game as the log's "game_ended" record has it.
struct LoggedResult {
    std::string white;  // display names
    std::string black;
    GameResult result;
    std::uint64_t pair = 0;
    std::uint32_t round = 0;
    std::uint32_t plies = 0;  // 0 for a game decided without play

    bool operator==(const LoggedResult&) const = default;
};

// One "bye_awarded" record of the log.
struct LoggedBye {
    std::uint32_t round = 0;
    std::string participant;  // display name
    double points = 0.0;
};

// One withdrawal or disqualification of the log.
struct LoggedWithdrawal {
    std::string engine;  // display name as the log wrote it
    std::string reason;
};

class GameRecordRepair;  // runner/resume_records.hpp

// (round, participant display name)
using ByeKey = std::pair<std::uint32_t, std::string>;

// The real-time clock a run without a seed takes its seed from.
using WallClock = std::function<std::chrono::system_clock::time_point()>;

struct RunContext {
    TournamentConfig config;
    std::vector<ResolvedEngine> engines;  // participant index = position
    std::shared_ptr<EventBus> bus;
    std::map<std::uint64_t, LoggedResult> logged_results;  // by game number
    std::map<ByeKey, double> logged_byes;                  // points
    RunControl control;
    std::uint64_t seed = 0;
    // A resumed run's game records still to be written; the driver hands it
    // every logged game it re-applies. None for a new run.
    std::shared_ptr<GameRecordRepair> record_repair;

    // A new run: resume() with no seed, first sequence number 0 and nothing
    // logged.
    static Result<RunContext> create(TournamentConfig config, const WallClock& clock = std::chrono::system_clock::now);

    // A run continuing a log. The seed: `seed`, else the configuration's,
    // else the clock's nanoseconds since 1970 (0 before). The bus numbers
    // from `first_seq`. A later bye for the same key replaces an earlier
    // one; withdrawals are replayed in order, so a later reason wins. Fails
    // with validation's error, "swiss-bye must be a finite number", or a
    // withdrawal of an engine the configuration lacks.
    static Result<RunContext> resume(TournamentConfig config, std::optional<std::uint64_t> seed,
                                     std::uint64_t first_seq, std::map<std::uint64_t, LoggedResult> logged_results,
                                     const std::vector<LoggedBye>& logged_byes,
                                     const std::vector<LoggedWithdrawal>& withdrawals,
                                     const WallClock& clock = std::chrono::system_clock::now);
};

}  // namespace vantorelle

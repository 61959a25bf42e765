#pragma once
// Continuing an interrupted engine run in its folder. The event log is the
// only record of what already happened: the summary below is what a resumed
// run takes from it.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "events/log_reader.hpp"
#include "runner/run_context.hpp"

namespace vantorelle {

inline constexpr std::string_view kResumeFinishedText = "this tournament already finished; nothing to resume";
inline constexpr std::string_view kResumeNotStartedText = "event log has no TournamentStarted record";

// What a finished game's record must show, to tell whether a game record
// file already holds it.
struct LoggedGameTrace {
    std::uint64_t moves_digest = 0;  // of the SAN texts of the last attempt
    std::string final_fen;
};

struct EngineLogSummary {
    bool started = false;
    std::vector<std::string> participants;  // of the last "tournament_started"
    std::uint64_t seed = 0;                 // of the last "tournament_started"
    // By game number; a voided end does not count, a later end replaces.
    std::map<std::uint64_t, LoggedResult> finished_games;
    std::map<std::uint64_t, LoggedGameTrace> traces;  // same keys
    std::map<ByeKey, double> byes;                    // points; a later record replaces
    std::map<std::string, std::string> withdrawals;   // engine -> reason; a later record replaces
    // Records read. The reader accepts only logs numbered 0, 1, 2, … so this
    // is the sequence number the next record takes.
    std::uint64_t records = 0;

    std::vector<LoggedBye> bye_list() const;
    std::vector<LoggedWithdrawal> withdrawal_list() const;
};

// The digest of a game's moves as `LoggedGameTrace` keeps it.
class MovesDigest {
public:
    void add(std::string_view san);
    std::uint64_t value() const { return hash_; }

private:
    std::uint64_t hash_ = 14695981039346656037ull;
};

// One pass over the folder's log, one record held at a time. Refuses a log
// holding "tournament_finished" (the pass ends there) and one without
// "tournament_started"; a log that cannot be read answers
// "replaying {dir}: {error}".
std::expected<EngineLogSummary, std::string> engine_log_summary(const std::filesystem::path& dir,
                                                                const LogWarningSink& warning = {});

}  // namespace vantorelle

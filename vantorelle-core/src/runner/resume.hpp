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
#include "events/run_dir.hpp"
#include "runner/preflight.hpp"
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

// One pass over the folder's log, one record held at a time unless
// `records` asks for them all (a caller that replays the log reads it once).
// Refuses a log holding "tournament_finished" (the pass ends there) and one
// without "tournament_started"; a log that cannot be read answers
// "replaying {dir}: {error}".
std::expected<EngineLogSummary, std::string> engine_log_summary(const std::filesystem::path& dir,
                                                                const LogWarningSink& warning = {},
                                                                std::vector<LoggedEvent>* records = nullptr);

// A run folder's "config.toml": "loading {path}: {error}" when it cannot be
// read or parsed.
std::expected<TournamentConfig, std::string> load_run_config(const std::filesystem::path& path);

// A folder ready to run on: hand `context` to the driver and keep `lock`
// until the run has ended.
struct PreparedEngineResume {
    RunContext context;
    OutputDirLock lock;
    PreflightReport preflight;  // warnings and artifact paths for the operator
    std::uint64_t restored_games = 0;  // distinct games whose end is in the log
    std::uint64_t tail_bytes_cut = 0;  // of a torn last log line
};

// From "this folder holds an unfinished engine run" to a context that
// continues it. The folder is locked before any of its files is read, so no
// other process can append between the reading and the run. Refusals, each
// its own text: "loading {config.toml}: {}", the log summary's,
// "resolving engines in {config.toml}: {}", "{folder} was written by a
// different engine list; resume needs the original config", the preflight's
// text, the lock's, the run context's. A refusal releases the lock and
// leaves the folder's files as they were (the lock file aside), and a
// missing folder is not created. Only after every check is a torn last log
// line cut and are the game record files read for what they lack.
// `records`, when given, receives the log's records as the summary read them.
std::expected<PreparedEngineResume, std::string> prepare_engine_resume(const std::filesystem::path& folder,
                                                                       const LogWarningSink& warning = {},
                                                                       std::vector<LoggedEvent>* records = nullptr);

}  // namespace vantorelle

#pragma once
// One participant's record in one recorded run, folded from its event log in
// a single pass: results, score statistics, engine faults, search speed and
// the run's own facts.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/error.hpp"
#include "base/game_result.hpp"
#include "config/tournament_config.hpp"
#include "events/event.hpp"
#include "runtime/hardware.hpp"

namespace vantorelle {

class JsonTextWriter;

struct WinLossDraw {
    std::uint64_t wins = 0;
    std::uint64_t losses = 0;
    std::uint64_t draws = 0;
    bool operator==(const WinLossDraw&) const = default;
};

struct FailureCounts {
    std::uint64_t time_losses = 0;
    std::uint64_t crashes = 0;
    std::uint64_t illegal = 0;
    bool operator==(const FailureCounts&) const = default;
};

struct SpeedStats {
    std::uint64_t nodes = 0;    // saturating
    std::uint64_t time_ms = 0;  // saturating
    std::optional<double> nps;  // only when time_ms is not 0
    std::uint64_t samples = 0;
    std::optional<double> average_depth;
    bool operator==(const SpeedStats&) const = default;
};

struct RunSummary {
    std::string run_dir;
    std::string event_name;
    std::string format;
    std::vector<std::string> participants;
    std::string anchor;
    std::uint64_t seed = 0;
    std::optional<std::uint64_t> planned_games;
    std::uint64_t games = 0;
    WinLossDraw wdl;
    double score = 0.5;
    double elo = 0.0;
    double elo_error = 0.0;
    double los = 0.5;
    std::optional<std::array<std::uint64_t, 5>> pentanomial;
    FailureCounts failures;
    SpeedStats speed;
    std::optional<HardwareProfile> hardware;
    bool finished = false;
    std::optional<std::string> stop_cause;
    std::optional<std::int64_t> started_ms;
    std::optional<std::int64_t> updated_ms;
};

inline constexpr std::string_view kNoParticipantToAnalyze = "run has no participant to analyze";

// Folds records as a reader delivers them, so a long log is never held
// whole. Without a given anchor the first "tournament_started" names it;
// records before that one are kept until then.
class RunAnalyser {
public:
    RunAnalyser(std::string run_dir, const TournamentConfig& config, std::optional<std::string> anchor);

    void add(const LoggedEvent& record);

    // The anchor once known (given, or from the first participant list).
    const std::optional<std::string>& anchor() const { return anchor_; }

    // The summary; without an anchor at the end the configuration's first
    // named engine is used. Errors carry `kNoParticipantToAnalyze` or the
    // "not present" text.
    Result<RunSummary> finish();

private:
    void scan(const LoggedEvent& record);

    RunSummary summary_;
    std::optional<std::string> anchor_;
    std::optional<std::string> config_first_engine_;
    bool seen_started_ = false;
    std::vector<LoggedEvent> pending_;
    std::unordered_map<std::uint64_t, Color> colours_;
    std::array<std::uint64_t, 5> buckets_{};
    std::uint64_t pairs_ = 0;
    std::uint64_t depth_sum_ = 0;
    std::uint64_t depth_samples_ = 0;
    std::uint64_t records_ = 0;
};

// The whole computation over records already in memory.
Result<RunSummary> analyse_run(const std::string& run_dir, const TournamentConfig& config,
                               std::span<const LoggedEvent> records, const std::optional<std::string>& anchor);

void write_json(JsonTextWriter& w, const WinLossDraw& record);
void write_json(JsonTextWriter& w, const FailureCounts& record);
void write_json(JsonTextWriter& w, const SpeedStats& record);
void write_json(JsonTextWriter& w, const RunSummary& record);

}  // namespace vantorelle

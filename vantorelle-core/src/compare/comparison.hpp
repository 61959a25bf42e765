#pragma once
// Did one participant, the anchor, do better, the same or worse in a new
// run than in an earlier one? Both run folders are read (never written or
// locked), the anchor analysed in each, three signals judged against their
// thresholds, and what weakens the comparison listed as warnings.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "compare/analysis.hpp"
#include "compare/config_diff.hpp"

namespace vantorelle {

class JsonTextWriter;

enum class SignalStatus : std::uint8_t { Improved, Stable, Regressed, Inconclusive };
enum class ComparisonVerdict : std::uint8_t { Pass, Regression, Inconclusive };

std::string_view to_word(SignalStatus s);
std::string_view to_word(ComparisonVerdict v);

struct ComparisonSignal {
    std::string metric;  // "score", "nps", "failure_rate"
    SignalStatus status = SignalStatus::Inconclusive;
    // All four present, or all absent when the signal could not be computed.
    std::optional<double> baseline;
    std::optional<double> current;
    std::optional<double> delta;
    std::optional<double> threshold;  // half-width of the stable band
    std::string detail;

    bool operator==(const ComparisonSignal&) const = default;
};

struct ComparisonReport {
    std::uint32_t schema_version = 1;
    std::string anchor;
    RunSummary baseline;
    RunSummary current;
    std::optional<bool> same_hardware;  // unknown when either run lacks a hardware record
    std::vector<ConfigDifference> config_differences;
    std::vector<ComparisonSignal> signals;  // score, nps, failure_rate
    std::vector<std::string> warnings;
    ComparisonVerdict verdict = ComparisonVerdict::Inconclusive;
};

inline constexpr std::string_view kNoParticipantToCompare = "baseline has no participant to compare";

// Score, nps and failure rate, in that order.
std::vector<ComparisonSignal> comparison_signals(const RunSummary& baseline, const RunSummary& current,
                                                 std::optional<bool> same_hardware);

ComparisonVerdict comparison_verdict(const std::vector<ComparisonSignal>& signals);

// Reads "config.toml" and "events.jsonl" of both folders, baseline first;
// the logs are folded record by record. Without an anchor the baseline's
// first participant is compared.
Result<ComparisonReport> compare_run_directories(const std::string& baseline_dir, const std::string& current_dir,
                                                 const std::optional<std::string>& anchor);

void write_json(JsonTextWriter& w, const ComparisonSignal& record);
void write_json(JsonTextWriter& w, const ComparisonReport& record);

}  // namespace vantorelle

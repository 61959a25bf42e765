#pragma once
// The preflight: everything a run will need, looked at before it starts and
// whenever the operator validates a file, without starting an engine or
// writing a file. Every problem becomes a finding; errors block a start,
// warnings do not.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/enums.hpp"
#include "config/tournament_config.hpp"
#include "events/records.hpp"
#include "runtime/hardware.hpp"

namespace vantorelle {

class JsonTextWriter;  // json/text.hpp

enum class FindingSeverity : std::uint8_t { Error, Warning };

constexpr std::string_view to_word(FindingSeverity severity) {
    return severity == FindingSeverity::Error ? "error" : "warning";
}

struct ValidationFinding {
    std::string code;   // stable dotted code, e.g. "output.parent_read_only"
    std::string field;  // the configuration key or part concerned
    std::string problem;
    std::string remediation;
    FindingSeverity severity = FindingSeverity::Error;

    bool operator==(const ValidationFinding&) const = default;
};

// A positive result of a path or resource check.
struct PathCheck {
    std::string kind;
    std::string path;
    std::string detail;
    bool ok = true;

    bool operator==(const PathCheck&) const = default;
};

// Something the run will create or write.
struct ArtifactPath {
    std::string kind;  // "run_directory", "config", "event_log", "transcripts", "pgn", ...
    std::string path;

    bool operator==(const ArtifactPath&) const = default;
};

struct OpeningSummary {
    std::string source;
    std::optional<std::uint64_t> count;  // openings loaded
    bool generation_required = false;
    std::string selection;

    bool operator==(const OpeningSummary&) const = default;
};

struct PreflightReport {
    static constexpr std::uint32_t kSchemaVersion = 2;

    std::vector<ValidationFinding> blocking_errors;  // in the order found
    std::vector<ValidationFinding> warnings;
    std::vector<std::string> resolved_participants;
    std::optional<std::uint64_t> planned_games;  // none: not known in advance
    std::string seed_policy;                     // "configured" or "generated_at_start"
    OpeningSummary opening_summary;
    std::vector<PathCheck> resource_checks;  // in the order found, repeats kept
    std::vector<ArtifactPath> artifact_paths;
    HardwareProfile hardware;
    std::optional<ResourcePlan> resource_plan;  // none: not computed

    bool operator==(const PreflightReport&) const = default;
};

// Appends an error unless an equal one is already listed.
void add_error_finding(PreflightReport& report, std::string code, std::string field, std::string problem,
                       std::string remediation);
// Appends a warning; repeats are kept.
void add_warning_finding(PreflightReport& report, std::string code, std::string field, std::string problem,
                         std::string remediation);

// Checks `config` (whose `output.dir` already names the run folder when the
// caller has one). Never fails. Loads the opening suite, pairings file and
// engine books to see that they load, and the tablebase prober's tables
// unless a run holds the prober.
PreflightReport run_preflight(const TournamentConfig& config);
// The same on a given host description instead of this machine's.
PreflightReport run_preflight(const TournamentConfig& config, const HardwareProfile& hardware);

// "preflight succeeded" without blocking errors; otherwise one block per
// error: "[code] field: problem\n  fix: remediation", joined by "\n".
std::string preflight_text(const PreflightReport& report);

// The games a format plays, or none when that cannot be told in advance
// (knockout, a scheduled pairings file). `games`, `rounds` and `seeds` as
// the scheduler counts them (0 read as 1). Stops at the largest value
// instead of wrapping.
std::optional<std::uint64_t> planned_game_count(FormatKind format, std::uint64_t participants, std::uint32_t games,
                                                std::uint32_t rounds, std::uint64_t seeds,
                                                const std::optional<SprtConfig>& sprt);

// JSON text forms, keys in their fixed order.
void write_json(JsonTextWriter& w, const ValidationFinding& finding);
void write_json(JsonTextWriter& w, const PathCheck& check);
void write_json(JsonTextWriter& w, const ArtifactPath& artifact);
void write_json(JsonTextWriter& w, const OpeningSummary& summary);
void write_json(JsonTextWriter& w, const PreflightReport& report);

}  // namespace vantorelle

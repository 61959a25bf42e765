#pragma once
// The records of the UCI compliance test and of the command-line benchmark
// that can end it, with their JSON forms.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/driver.hpp"
#include "runtime/hardware.hpp"

namespace vantorelle {

struct ComplianceRequest {
    std::string cmd;  // as the operator gave it
    std::vector<std::string> args;
    std::optional<std::string> dir;  // given: `cmd` is used as given, started there
    std::optional<std::vector<std::string>> benchmark_args;  // absent: no benchmark
    std::chrono::milliseconds step_timeout{5000};
    std::chrono::milliseconds stop_delay{100};
    std::chrono::milliseconds benchmark_deadline{30000};
};

enum class CheckStatus : std::uint8_t { Pass = 0, Warning = 1, Fail = 2 };

std::string_view to_word(CheckStatus status);  // "pass", "warning", "fail"

struct ComplianceCheck {
    std::string id;
    CheckStatus status = CheckStatus::Pass;
    std::string summary;
    std::optional<std::string> detail;
    std::uint64_t elapsed_ms = 0;

    bool operator==(const ComplianceCheck&) const = default;
};

struct BenchmarkResult {
    std::vector<std::string> arguments;  // the benchmark arguments alone
    std::optional<std::int32_t> exit_code;  // absent: ended by a signal, not waited for, not started
    bool timed_out = false;
    std::uint64_t elapsed_ms = 0;
    std::optional<std::uint64_t> nodes;
    std::optional<std::uint64_t> nps;
    std::string stdout_tail;  // the last 65,536 bytes at most
    std::string stderr_tail;

    bool operator==(const BenchmarkResult&) const = default;
};

struct ComplianceReport {
    std::uint32_t schema_version = 1;
    bool compliant = false;
    std::optional<std::string> engine_name;
    std::optional<std::string> author;
    std::vector<EngineOption> options;
    std::vector<ComplianceCheck> checks;
    std::optional<BenchmarkResult> benchmark;
    HardwareProfile hardware;

    // Appends a check; the elapsed time is kept in whole milliseconds.
    void push_check(std::string id, CheckStatus status, std::string summary, std::optional<std::string> detail,
                    std::chrono::steady_clock::duration elapsed);
    // `compliant` = no check failed (warnings do not count).
    void compute_compliant();

    bool operator==(const ComplianceReport&) const = default;
};

// Keys in the order {"id","status","summary","detail","elapsed_ms"}; "detail"
// left out when absent.
void write_json(JsonTextWriter& w, const ComplianceCheck& check);
// {"arguments","exit_code","timed_out","elapsed_ms","nodes","nps","stdout_tail","stderr_tail"}.
void write_json(JsonTextWriter& w, const BenchmarkResult& result);
// {"schema_version","compliant","engine_name","author","options","checks","benchmark","hardware"};
// "benchmark" left out when no benchmark was asked for.
void write_json(JsonTextWriter& w, const ComplianceReport& report);

}  // namespace vantorelle

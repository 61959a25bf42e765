#pragma once
// The UCI compliance test: starts an engine on its own, walks it through the
// handshake, two readiness barriers, a short search, an infinite search with
// "stop" and "quit", records each step as a check and can end with the
// engine's command-line benchmark.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "engine/compliance_report.hpp"
#include "engine/process.hpp"

namespace vantorelle {

// Never fails: every problem becomes a failed check. Blocks for the whole
// test (a few step timeouts and the benchmark deadline at most).
ComplianceReport run_uci_compliance(const ComplianceRequest& request);

// Sends `first_line` (when given) and "isready", waits for "readyok" and
// pushes the check `id`.
void check_readiness_barrier(ComplianceReport& report, EngineProcess& process, std::string_view id,
                             const std::optional<std::string>& first_line, std::chrono::milliseconds timeout);

// Nothing when the line's second word is a legal move in the start position;
// otherwise the failure text.
std::optional<std::string> validate_bestmove(std::string_view line);

}  // namespace vantorelle

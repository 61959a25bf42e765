#pragma once
// The blocking bodies of `probe_engine`, `compliance_engine` and
// `compare_runs`. Each blocks for the whole engine start, test or log
// reading; the command dispatch runs them on its blocking pool. An exception
// thrown inside becomes the answer's text.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/body_answer.hpp"
#include "config/enums.hpp"
#include "engine/compliance_report.hpp"

namespace vantorelle {

// Exactly "uci" or "cecp" choose that protocol; any other text (also "UCI"
// or "") asks for automatic detection, UCI first.
Proto probe_protocol_choice(std::string_view proto);

// The `EngineProbe` {name, protocol, options}, or the core error's text.
JsonAnswer probe_engine(const std::string& cmd, const std::optional<std::string>& dir, const std::string& proto,
                        const std::vector<std::string>& args);

// The compliance test's settings for the command: 5 s to answer, "stop"
// 100 ms after "go infinite", and when `benchmark` is true the command line
// "bench" with 30 s to finish.
ComplianceRequest compliance_request(const std::string& cmd, const std::optional<std::string>& dir,
                                     const std::vector<std::string>& args, std::optional<bool> benchmark);

// Always a `ComplianceReport`: failed checks are inside it.
JsonAnswer compliance_engine(const std::string& cmd, const std::optional<std::string>& dir,
                             const std::vector<std::string>& args, std::optional<bool> benchmark);

// The `ComparisonReport`, or the core error's text.
JsonAnswer compare_runs(const std::string& baseline, const std::string& current,
                        const std::optional<std::string>& anchor);

}  // namespace vantorelle

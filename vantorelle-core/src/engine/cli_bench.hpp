#pragma once
// The engine's own command-line benchmark ("engine bench"): run as a plain
// child process under a deadline, its output tails kept and its node count
// and speed read from them. The last step of the compliance test.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "engine/compliance_report.hpp"

namespace vantorelle {

// Without `benchmark_args` only settles `compliant`. Otherwise runs `command`
// with the request's `args` followed by the benchmark arguments (in `dir`
// when given), with /dev/null as its input and in a process group of its own
// that is killed at the deadline (output held open by a process that left the
// group is read until shortly after it); then pushes "benchmark.command",
// stores the result (replacing an earlier one) and settles `compliant`.
// Never fails.
void run_command_line_benchmark(ComplianceReport& report, const ComplianceRequest& request,
                                const std::string& command, const std::optional<std::filesystem::path>& dir);

// The count the output gives for "nodes" or "nps": the latest in the text of
// a number followed by the keyword (any letter case, "1,234" and "1_234"
// read without separators) and, for these two keywords, of the summary lines
// "Nodes searched : N" and "Nodes/second : N". Nothing when none reads.
std::optional<std::uint64_t> read_benchmark_count(std::string_view text, std::string_view keyword);

// Reads the descriptor to its end, keeps the last 65,536 bytes, closes it and
// answers them as text (invalid UTF-8 replaced).
std::string read_stream_tail(int fd);

}  // namespace vantorelle

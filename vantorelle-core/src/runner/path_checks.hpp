#pragma once
// The file-system side of the preflight: can the run folder and every file
// the run writes be created, and where does a command resolve the way the
// process start will look it up. Reads metadata only; creates nothing.

#include <optional>
#include <string>
#include <string_view>

#include "runner/preflight.hpp"

namespace vantorelle {

// A command with a folder part: as it is when absolute, else joined onto
// `base` (or the current folder). A bare name: the first PATH entry holding
// it, an empty entry meaning the current folder. Only an existing regular
// file (links followed) with an execute bit resolves.
std::optional<std::string> resolve_executable(std::string_view command, const std::optional<std::string>& base);

// Whether the nearest existing ancestor of `path` (itself included) is a
// folder this process may create files in: one finding or one
// "output_parent" check.
void check_output_parent(PreflightReport& report, std::string_view path);

// The artifacts a run writes into and beside `run_folder`, in fixed order.
std::vector<ArtifactPath> artifact_paths(const OutputConfig& output, std::string_view run_folder);

// The run folder, then every listed artifact ("-" meaning standard output
// is skipped).
void check_run_folder_and_artifacts(PreflightReport& report, std::string_view run_folder);

}  // namespace vantorelle

#pragma once
// The run history: one `HistoryEntry` per run folder, built from the
// folder's "config.toml" and "events.jsonl" so that it agrees with what the
// folder holds.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "preferences/records.hpp"
#include "preferences/store.hpp"

namespace vantorelle {

// Reads only. Errors: "loading {}: {}" (the tournament file),
// "replaying {}: {}" (the log), or the run-folder state's error.
// `clock` gives the times of a log without records (empty: the system clock).
std::expected<HistoryEntry, std::string> scan_run_history(const std::filesystem::path& dir,
                                                          const EpochMsClock& clock = {});

// The size of the folder's "events.jsonl", 0 when it cannot be read.
std::uint64_t run_log_bytes(const std::filesystem::path& dir);

}  // namespace vantorelle

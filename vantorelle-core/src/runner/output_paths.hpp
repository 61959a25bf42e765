#pragma once
// Where a run writes: its folder, its game records, and the resolved
// configuration kept in that folder, so that the file and the running
// tournament name the same paths.

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/error.hpp"
#include "config/tournament_config.hpp"

namespace vantorelle {

inline constexpr std::string_view kDefaultRunDir = "vantorelle-out";

// The headless command's run folder: `out`, else `output.dir`, else
// "vantorelle-out"; written back into `output.dir`.
std::filesystem::path choose_run_dir(TournamentConfig& config, const std::optional<std::filesystem::path>& out);

// In engine mode an absent `pgn` becomes "games.pgn" in the run folder; then
// each relative `pgn`, `epd`, `jsonl` and `live-pgn` is taken against the
// run folder. "-" and absolute paths stay.
void resolve_output_paths(TournamentConfig& config, const std::filesystem::path& run_dir);

// Replaces `path` with `text` through a temporary sibling that is synced and
// renamed, so a reader sees the old file or the whole new one.
Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view text);

// Renders `config` as "config.toml" in `run_dir`. Errors: "serializing
// resolved config: {}" and "writing {}: {}".
std::expected<void, std::string> write_run_config(const TournamentConfig& config, const std::filesystem::path& run_dir);

}  // namespace vantorelle

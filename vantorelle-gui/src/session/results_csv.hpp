#pragma once
// The results export: the live view's metadata, standings and games as one
// CSV file, each row naming its block in its first field.

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "session/app_version.hpp"
#include "session/records.hpp"
#include "session/session_state.hpp"

namespace vantorelle {

inline constexpr std::string_view kApplicationPlatform = "linux";

// Every double quote doubled; nothing else changes.
std::string csv_escape(std::string_view text);

// A quoted CSV field. A text a spreadsheet would run as a formula (starting
// with "=", "+", "-", "@", a tab or a carriage return) gets a leading
// apostrophe inside the quotes.
std::string csv_quoted(std::string_view text);

// The shortest decimal that reads back as `value`, never with an exponent;
// whole values without a point; "NaN", "inf", "-inf".
std::string csv_number(double value);

// "recording failed; result incomplete", "H1 accepted", "inconclusive",
// "H0 accepted", "completed" or "in progress".
std::string results_verdict(const TournamentSnapshot& view);

// The whole file. `score` is the match score the snapshot would carry (none
// without a statistics block).
std::string results_csv(const TournamentSnapshot& view, std::span<const CompletedGame> games,
                        std::optional<double> score);

// Replaces `path` with `text` whole or not at all: a temporary sibling,
// synced, renamed over it, the folder synced. The error is "writing {path}:
// {os error}".
std::expected<void, std::string> write_file_replacing(const std::filesystem::path& path, std::string_view text);

}  // namespace vantorelle

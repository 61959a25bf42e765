#pragma once
// Game review: one whole game, move by move, for the review overlay. Recent
// games come from the view's review history without touching the disk;
// older ones are rebuilt by walking the run's event log.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "events/event.hpp"
#include "session/records.hpp"

namespace vantorelle {

// The review of one game is the history the view keeps for it.
using GameReview = GameHistory;

// The game as the log records it: its last start (a voided game's replay
// starts it over), its moves and its first end that was not voided. None
// when the game never started in the log.
std::optional<GameReview> review_from_events(std::span<const LoggedEvent> events, std::uint64_t game);
// The same from a run folder's log, read one record at a time. None also
// when the log is missing or damaged before its last line.
std::optional<GameReview> review_from_log(const std::filesystem::path& dir, std::uint64_t game);

// Compact JSON: "game", "round", "white", "black", "result" and "reason"
// (left out while the game is unfinished), "chess960", "start_fen", "plies".
std::string serialize_game_review(const GameReview& review);

}  // namespace vantorelle

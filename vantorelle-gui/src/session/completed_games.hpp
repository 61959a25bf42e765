#pragma once
// The completed-game browser: every ended game of the open session, page by
// page, narrowed by optional filters compared in full Unicode lower case.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/reader.hpp"
#include "session/records.hpp"

namespace vantorelle {

// Nine optional fields; their order is the array form's order.
struct CompletedGameFilters {
    std::optional<std::string> engine;
    std::optional<std::string> opponent;
    std::optional<std::string> result;
    std::optional<std::string> termination;
    std::optional<std::uint32_t> round;
    std::optional<std::string> opening;
    std::optional<bool> technical;
    std::optional<std::uint64_t> page;
    std::optional<std::uint64_t> page_size;

    bool operator==(const CompletedGameFilters&) const = default;
};

// The filter argument: an object (other keys ignored, a repeated key
// refused, null meaning absent) or an array of exactly nine values in field
// order. Types are strict: strings for texts, whole numbers in range,
// booleans. The error is the JSON reader's text.
std::expected<CompletedGameFilters, std::string> read_completed_game_filters(const JsonNode& value);
// The same from JSON text; a syntax error is located.
std::expected<CompletedGameFilters, std::string> read_completed_game_filters(std::string_view json);

inline constexpr std::uint64_t kDefaultPageSize = 50;
inline constexpr std::uint64_t kMaxPageSize = 100;

// The filters with their five texts lower-cased once (absent texts empty).
struct PreparedFilters {
    std::string engine;
    std::string opponent;
    std::string result;
    std::string termination;
    std::string opening;
    std::optional<std::uint32_t> round;
    std::optional<bool> technical;
};

PreparedFilters prepare_filters(const CompletedGameFilters& filters);

// Whether one game passes every given condition.
bool completed_game_matches(const PreparedFilters& filters, const CompletedGame& game);

// A reason that names an engine or protocol fault: one of "crash", "illegal",
// "null move", "time forfeit", "stall", "protocol", "startup", "restart",
// with ASCII letters compared case-blind.
bool is_technical_reason(std::string_view reason);

// The page of `games` (oldest first) the filters ask for; never fails.
CompletedGamesPage completed_games_page(std::span<const CompletedGame> games, const CompletedGameFilters& filters);

}  // namespace vantorelle

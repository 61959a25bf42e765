#pragma once
// The completed-game browser: every ended game of the open session, page by
// page, narrowed by optional filters compared in full Unicode lower case.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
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
// "loses on time", "flagged", "connection terminates", with ASCII letters
// compared case-blind.
bool is_technical_reason(std::string_view reason);

// The page of `games` (oldest first) the filters ask for; never fails.
CompletedGamesPage completed_games_page(std::span<const CompletedGame> games, const CompletedGameFilters& filters);

// The completed games' texts lower-cased once: each distinct text of the
// list is kept once with its lower case, and each game as the numbers of
// its texts. A page then tests every distinct text once per request instead
// of lower-casing every game's texts, with the same answers as
// completed_games_page. Lives in the session state beside the list.
class CompletedGameIndex {
public:
    // Indexes the games appended since the last call. A list that is not the
    // one indexed (replaced rather than appended to) is indexed afresh.
    void update(std::span<const CompletedGame> games);

    // The page of `games`, which must be the list last passed to update.
    CompletedGamesPage page(std::span<const CompletedGame> games, const CompletedGameFilters& filters) const;

private:
    static constexpr std::uint32_t kNoText = UINT32_MAX;

    struct Row {
        std::uint64_t game = 0;
        std::uint32_t white = 0;
        std::uint32_t black = 0;
        std::uint32_t result = 0;
        std::uint32_t reason = 0;
        std::uint32_t opening = kNoText;  // no opening
    };

    std::uint32_t intern(const std::string& text);
    bool indexes(const CompletedGame& game, const Row& row) const;

    std::unordered_map<std::string, std::uint32_t> ids_;
    std::vector<std::string> texts_;         // by id
    std::vector<std::string> lowered_;       // by id
    std::vector<Row> rows_;
};

}  // namespace vantorelle

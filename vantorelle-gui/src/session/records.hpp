#pragma once
// The records of the live view: what the window shows of a running or
// recorded tournament, filled by folding the run's events.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/eval_info.hpp"
#include "base/game_result.hpp"

namespace vantorelle {

inline constexpr std::string_view kStandardStartFen = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

// A principal variation prepared for display; the three lists have one
// length, 1 to 20.
struct PvLine {
    std::vector<std::string> tokens;  // move-numbered SAN: "12. Nf3", "12… Nf6", "e5"
    std::vector<std::string> fens;    // the position after each move
    std::vector<std::string> ucis;    // each move as the engine wrote it

    bool operator==(const PvLine&) const = default;
};

// One move of a live game's evaluation chart; the search figures are absent
// for a move without an evaluation.
struct SeriesPoint {
    Color side = Color::White;
    std::optional<std::int32_t> cp;
    std::optional<std::int32_t> mate;
    std::optional<std::uint32_t> depth;
    std::optional<std::uint32_t> seldepth;
    std::optional<std::uint64_t> nodes;
    std::uint64_t ms = 0;
    bool book = false;

    bool operator==(const SeriesPoint&) const = default;
};

struct LiveGame {
    std::uint64_t game = 0;
    std::uint32_t round = 0;
    std::uint64_t pair = 0;
    std::string white;
    std::string black;
    std::optional<std::string> opening;  // "{source} #{index + 1}"
    std::string fen;
    std::uint32_t ply = 0;
    Color turn = Color::White;
    std::vector<std::string> sans;
    std::vector<SeriesPoint> series;
    std::optional<std::string> last_move;
    std::optional<std::uint64_t> white_clock_ms;
    std::optional<std::uint64_t> black_clock_ms;
    std::optional<EvalInfo> white_eval;
    std::optional<EvalInfo> black_eval;
    std::optional<PvLine> white_pv;
    std::optional<PvLine> black_pv;
    bool chess960 = false;
    bool finished = false;
    std::optional<std::string> result;
    std::optional<std::string> reason;

    // The game without its per-ply lists, as every live game but the
    // selected one travels.
    LiveGame summary() const;

    bool operator==(const LiveGame&) const = default;
};

struct CompletedGame {
    std::uint64_t game = 0;
    std::uint32_t round = 0;
    std::string white;
    std::string black;
    std::string result;  // "1-0", "0-1", "1/2-1/2" or "*"
    std::string reason;
    std::uint32_t plies = 0;
    std::optional<std::string> opening;

    bool operator==(const CompletedGame&) const = default;
};

// One ply kept for game review.
struct ReviewPly {
    std::string san;
    std::optional<std::string> uci;
    std::string fen;  // after the move
    Color side = Color::White;
    bool book = false;
    std::optional<std::int32_t> cp;
    std::optional<std::int32_t> mate;
    std::optional<std::uint32_t> depth;
    std::uint64_t ms = 0;

    bool operator==(const ReviewPly&) const = default;
};

// One game of the open session kept for review.
struct GameHistory {
    std::string white;
    std::string black;
    std::string start_fen{kStandardStartFen};
    std::vector<ReviewPly> plies;
    std::optional<std::string> result;
    std::optional<std::string> reason;
    std::uint64_t game = 0;
    std::uint32_t round = 0;
    bool chess960 = false;

    bool operator==(const GameHistory&) const = default;
};

struct RecentEvent {
    std::uint64_t seq = 0;
    std::uint64_t t_ms = 0;  // active run time
    std::string kind;
    std::string detail;

    bool operator==(const RecentEvent&) const = default;
};

// One problem of the run, merged by its id.
struct Incident {
    std::string id;
    std::string severity;  // "warning" or "critical"
    std::string code;
    std::optional<std::string> engine;
    std::optional<std::uint64_t> game;
    std::int64_t first_seen = 0;
    std::int64_t last_seen = 0;
    std::uint64_t occurrence_count = 0;
    std::string summary;
    std::string detail;
    bool recovery_attempted = false;
    std::optional<std::string> recovery_result;
    bool tournament_continues = true;
    std::vector<std::string> available_actions;
    std::vector<RecentEvent> recent_events;  // at most 8, oldest first

    bool operator==(const Incident&) const = default;
};

struct SprtStatus {
    double llr = 0.0;
    double lower = 0.0;
    double upper = 0.0;
    std::uint64_t games = 0;

    bool operator==(const SprtStatus&) const = default;
};

struct MatchStats {
    double score = 0.0;
    double elo = 0.0;
    double elo_error = 0.0;
    double los = 0.0;
    double nelo = 0.0;
    double draw_ratio = 0.0;
    std::uint64_t pairs = 0;
    bool paired = false;

    bool operator==(const MatchStats&) const = default;
};

// Answers of the session's commands.

// One page of the completed games that match the filters.
struct CompletedGamesPage {
    std::vector<CompletedGame> items;
    std::uint64_t total = 0;  // games matching the filters
    std::uint64_t page = 1;   // the page actually served
    std::uint64_t page_size = 50;

    bool operator==(const CompletedGamesPage&) const = default;
};

// The end of an engine's newest transcript.
struct TextExcerpt {
    bool available = false;
    std::optional<std::filesystem::path> path;
    std::string text;
    bool truncated = false;  // earlier text was left out
    std::uint64_t bytes = 0;

    bool operator==(const TextExcerpt&) const = default;
};

}  // namespace vantorelle

#pragma once
// The record of one finished game, as the game loop builds it and the PGN and
// EPD writers, the driver and the live view read it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/eval_info.hpp"
#include "base/game_result.hpp"
#include "base/opening.hpp"
#include "clock/time_control.hpp"
#include "config/tournament_config.hpp"  // DrawAdjudication, ResignAdjudication (records only)

namespace vantorelle {

// The per-game settings the worker hands to the game loop.
struct GameSetup {
    std::optional<OpeningInfo> opening;
    std::optional<DrawAdjudication> draw;
    std::optional<std::uint32_t> maxmoves;
    std::uint64_t game = 0;
    std::uint64_t pair = 0;
    std::optional<ResignAdjudication> resign;
    std::uint32_t round = 0;
    bool deciding = false;  // the single deciding game of a knockout encounter

    bool operator==(const GameSetup&) const = default;
};

// One played half-move, with the values of its "move_played" event.
struct MoveRecord {
    Color side = Color::White;  // the side that moved
    std::uint32_t ply = 0;      // 1 for the first half-move of the game
    std::string uci;
    std::string san;
    std::uint64_t ms_used = 0;   // time charged; 0 for book and opening moves
    std::uint64_t clock_ms = 0;  // mover's remaining time after the move; u64 max when unlimited
    std::optional<EvalInfo> eval;
    bool book = false;  // from the opening line or a book, not searched

    bool operator==(const MoveRecord&) const = default;
};

struct GameRecord {
    TimeControl white_time_control;  // as given to this game (possibly scaled)
    TimeControl black_time_control;
    std::string white;  // display names
    std::string black;
    std::vector<MoveRecord> moves;  // opening, book and engine moves in playing order
    std::string final_fen;
    GameSetup setup;
    GameResult result;
    std::optional<std::string> start_fen;
    bool chess960 = false;

    bool operator==(const GameRecord&) const = default;
};

}  // namespace vantorelle

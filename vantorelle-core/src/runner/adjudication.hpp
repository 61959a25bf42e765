#pragma once
// The endings that need judgement about the engines' play: draw agreement,
// draw and resign adjudication from the engines' scores, and the results of a
// flag fall and of an engine fault. Pure decisions; nothing here publishes or
// touches an engine.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "base/eval_info.hpp"
#include "base/game_result.hpp"
#include "chess/position.hpp"
#include "config/tournament_config.hpp"

namespace vantorelle {

// One game's counters, indexed by colour; all zero at the start of a game.
// Book and opening moves never touch them.
struct AdjudicationState {
    std::array<std::uint32_t, 2> draw{};     // consecutive own moves within the draw score
    std::array<std::uint32_t, 2> losing{};   // consecutive own moves at or below -score
    std::array<std::uint32_t, 2> winning{};  // consecutive own moves at or above score
    std::array<bool, 2> offered{};           // offered a draw at some move; never cleared

    bool operator==(const AdjudicationState&) const = default;
};

// After an engine move has been played and published: the draw agreement,
// then draw adjudication, then resign adjudication. `fullmove_after` is the
// game's fullmove number after the move. The result that ends the game, or
// nothing.
std::optional<GameResult> adjudicate_after_move(AdjudicationState& state, Color mover, bool draw_offered,
                                                const std::optional<EvalInfo>& eval, std::uint32_t fullmove_after,
                                                const std::optional<DrawAdjudication>& draw,
                                                const std::optional<ResignAdjudication>& resign);

// Whether `side` has the material to mate the other side.
bool can_mate(Color side, const Position& position);

// `flagged` ran out of time in `position`: a loss on time, or a draw that
// still names it when the opponent cannot mate.
GameResult flag_fall_result(Color flagged, const Position& position);

// `faulty` crashed, stalled, broke the protocol or gave a move that cannot be
// played, in `position`: a loss for it, or a draw naming it when the opponent
// cannot mate.
GameResult fault_result(Color faulty, Termination reason, const Position& position, std::string detail);

}  // namespace vantorelle

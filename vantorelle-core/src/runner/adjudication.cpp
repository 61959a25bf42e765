/*
 * Decides from reported scores, draw offers and the material on the board whether and how a game
 * ends. After an engine move the caller's per-game state is updated for the side that moved, and
 * the verdict combines that side's counters with those the opponent left on its own last move.
 * Flag falls and engine faults bypass these counters and depend only on whether the opponent could
 * still mate.
 */
#include "runner/adjudication.hpp"

#include <utility>

#include "chess/status.hpp"

namespace vantorelle {
namespace {

std::size_t index(Color c) { return c == Color::White ? 0 : 1; }

GameOutcome win_for(Color c) { return c == Color::White ? GameOutcome::WhiteWins : GameOutcome::BlackWins; }

// A centipawn score counts only without a mate score. Widened to 64 bits: the
// engine may report INT32_MIN and the settings reach 2^32 - 1.
std::optional<std::int64_t> centipawns(const std::optional<EvalInfo>& eval) {
    if (!eval || eval->mate || !eval->score_cp) return std::nullopt;
    return *eval->score_cp;
}

}  // namespace

std::optional<GameResult> adjudicate_after_move(AdjudicationState& state, Color mover, bool draw_offered,
                                                const std::optional<EvalInfo>& eval, std::uint32_t fullmove_after,
                                                const std::optional<DrawAdjudication>& draw,
                                                const std::optional<ResignAdjudication>& resign) {
    const std::size_t me = index(mover);
    const std::size_t other = index(opposite(mover));
    const std::optional<std::int64_t> cp = centipawns(eval);

    if (draw_offered) state.offered[me] = true;
    // Offers do not lapse, so the two need not fall on consecutive moves.
    if (state.offered[me] && state.offered[other]) {
        return GameResult{GameOutcome::Draw, Termination::DrawAgreement, std::nullopt, std::nullopt};
    }

    if (draw) {
        // With `movenumber` 40, Black's 40th move is the first that can count, since the fullmove
        // number is 41 once it has been played. A missing score or a mate score breaks the streak.
        const bool counts = cp && (*cp < 0 ? -*cp : *cp) <= std::int64_t{draw->score} &&
                            fullmove_after > draw->movenumber;
        state.draw[me] = counts ? state.draw[me] + 1 : 0;
        if (state.draw[me] >= draw->movecount && state.draw[other] >= draw->movecount) {
            return GameResult{GameOutcome::Draw, Termination::DrawAdjudication, std::nullopt, std::nullopt};
        }
    }

    if (resign) {
        const std::int64_t score = resign->score;
        state.losing[me] = cp && *cp <= -score ? state.losing[me] + 1 : 0;
        state.winning[me] = cp && *cp >= score ? state.winning[me] + 1 : 0;
        // Only the side that has just moved can be resigned here. With `twosided`, the opponent's
        // engine must agree through its winning streak, which stands as it left it on its previous
        // move.
        const bool lost = state.losing[me] >= resign->movecount &&
                          (!resign->twosided || state.winning[other] >= resign->movecount);
        if (lost) {
            return GameResult{win_for(opposite(mover)), Termination::ResignAdjudication, mover, std::nullopt};
        }
    }
    return std::nullopt;
}

bool can_mate(Color side, const Position& position) { return !cannot_mate(position, side); }

GameResult flag_fall_result(Color flagged, const Position& position) {
    const Color other = opposite(flagged);
    if (can_mate(other, position)) return GameResult{win_for(other), Termination::TimeForfeit, flagged, std::nullopt};
    return GameResult{GameOutcome::Draw, Termination::TimeForfeitDraw, flagged, std::nullopt};
}

GameResult fault_result(Color faulty, Termination reason, const Position& position, std::string detail) {
    const Color other = opposite(faulty);
    const GameOutcome outcome = can_mate(other, position) ? win_for(other) : GameOutcome::Draw;
    return GameResult{outcome, reason, faulty, std::move(detail)};
}

}  // namespace vantorelle

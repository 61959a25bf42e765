/*
 * Judges from the men on the board whether one side could still mate, and turns the reason for a
 * game's end into display text. The two text functions share one convention: the side passed along
 * is the one that lost or is at fault, and termination_text_for_view derives it from a result
 * before handing over to termination_text.
 */
#include "chess/status.hpp"

#include <fmt/format.h>

namespace vantorelle {

bool cannot_mate(const Position& pos, Color side) {
    const Bitboard own = pos.pieces(side);
    const Bitboard other = pos.pieces(opposite(side));
    if (own & (pos.pieces(PieceKind::Pawn) | pos.pieces(PieceKind::Rook) | pos.pieces(PieceKind::Queen))) return false;
    const Bitboard knights = pos.pieces(PieceKind::Knight);
    const Bitboard bishops = pos.pieces(PieceKind::Bishop);
    if (own & knights) {
        // The count includes the king, so this means a lone knight. Any enemy man other than king
        // or queen could block its own king's escape and allow a mate.
        return popcount(own) <= 2 && !(other & ~(pos.pieces(PieceKind::King) | pos.pieces(PieceKind::Queen)));
    }
    if (!(own & bishops)) return true;  // a bare king
    // The side itself has neither here, so these are the opponent's men.
    if (pos.pieces(PieceKind::Pawn) | knights) return false;
    // True when all bishops of both sides share one square colour: c1 against f8 cannot mate, c1
    // against c8 can.
    return !(bishops & kDarkSquares) || !(bishops & ~kDarkSquares);
}

std::string termination_text(Termination reason, std::optional<Color> side) {
    auto name = [](std::optional<Color> c) -> std::string {
        if (!c) return "?";
        return *c == Color::White ? "White" : "Black";
    };
    const std::string s = name(side);
    switch (reason) {
        // The side is the loser, so it is flipped: Black gives "White mates". The test guards
        // against reading an absent side.
        case Termination::Checkmate: return fmt::format("{} mates", side ? name(opposite(*side)) : "?");
        case Termination::Stalemate: return "Stalemate";
        case Termination::Repetition: return "Draw by 3-fold repetition";
        case Termination::FiftyMoveRule: return "Draw by fifty moves rule";
        case Termination::SeventyFiveMoveRule: return "Draw by 75 moves rule";
        case Termination::FivefoldRepetition: return "Draw by 5-fold repetition";
        case Termination::InsufficientMaterial: return "Draw by insufficient mating material";
        case Termination::DrawAgreement: return "Draw by agreement";
        case Termination::DrawAdjudication: return "Draw by adjudication";
        case Termination::ResignAdjudication: return fmt::format("{} resigns by adjudication", s);
        case Termination::Resignation: return fmt::format("{} resigns", s);
        case Termination::TbAdjudication: return "Adjudicated by tablebase";
        case Termination::MaxMoves: return "Draw by maximum game length";
        case Termination::TimeForfeit: return fmt::format("{} loses on time", s);
        case Termination::TimeForfeitDraw: return fmt::format("Draw: {} flagged, opponent cannot mate", s);
        case Termination::IllegalMove: return fmt::format("{} made an illegal move", s);
        case Termination::ProtocolViolation: return fmt::format("{} violated the protocol", s);
        case Termination::EngineCrash: return fmt::format("{}'s connection terminates", s);
        case Termination::EngineStall: return fmt::format("{}'s connection stalls", s);
        case Termination::OperatorDecision: return "Adjudicated by operator";
        case Termination::Voided: return "Voided by operator";
        case Termination::Unterminated: return "Unterminated";
    }
    // Reached only for a value outside the listed reasons.
    return "Unterminated";
}

std::string termination_text_for_view(const GameResult& result) {
    std::optional<Color> side = result.loser_at_fault;
    if (!side) {
        // Without a side at fault, a win for White makes Black the loser; a draw leaves the side
        // empty, shown as "?" where the text names one.
        if (result.outcome == GameOutcome::WhiteWins) side = Color::Black;
        if (result.outcome == GameOutcome::BlackWins) side = Color::White;
    }
    return termination_text(result.reason, side);
}

}  // namespace vantorelle

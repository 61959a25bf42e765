/*
 * Replays a variation move by move on a real game, collecting the SAN text, the position and the
 * original move text side by side so the three lists stay equal in length.
 */
#include "session/pv_line.hpp"

#include <fmt/format.h>

#include "chess/game.hpp"
#include "util/text.hpp"

namespace vantorelle {

std::optional<PvLine> build_pv_line(std::string_view fen, std::string_view pv, bool chess960) {
    auto game = Game::from_fen(fen, chess960);
    if (!game) return std::nullopt;
    PvLine line;
    for (std::string_view token : split_unicode_words(pv)) {
        if (line.ucis.size() == kMaxPvPlies) break;
        // Side and move number are read before the move is played, as playing advances both. A
        // line starting with Black at move 12 gives "12… Nf6", "13. e4", "e5".
        const bool white = game->side_to_move() == Color::White;
        const std::uint32_t number = game->fullmove_number();
        auto move = game->parse_uci_move(token);
        if (!move) break;
        std::string san = game->play(*move);
        if (white) {
            line.tokens.push_back(fmt::format("{}. {}", number, san));
        } else if (line.tokens.empty()) {
            line.tokens.push_back(fmt::format("{}\u2026 {}", number, san));
        } else {
            line.tokens.push_back(std::move(san));
        }
        line.fens.push_back(game->fen());
        line.ucis.emplace_back(token);
    }
    if (line.tokens.empty()) return std::nullopt;
    return line;
}

}  // namespace vantorelle

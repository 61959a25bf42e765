#pragma once
// One game's chess state: the position, the positions that count for
// repetition, the moves played as UCI texts and the FEN counters, which here
// never wrap and are not limited the way the position's own are.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "chess/position.hpp"
#include "chess/status.hpp"

namespace vantorelle {

class Game {
public:
    // The standard start position.
    static Game startpos();
    // The game at a FEN position (4 or 6 fields), or "bad FEN '{}'".
    static Result<Game> from_fen(std::string_view fen, bool chess960);

    // FEN of the current position: rook-file castling letters in Chess960,
    // KQkq otherwise; the en-passant square only when a legal en-passant
    // capture exists; the game's own counters.
    std::string fen() const;
    // UCI text of a move legal here; standard castling is written e1g1/e1c1,
    // Chess960 castling as king takes rook.
    std::string uci_text(Move m) const;
    // Plays a move legal here (not checked again); returns its SAN and
    // appends its UCI text to `moves`.
    std::string play(Move m);
    // The legal move a UCI text names, or "bad move '{}'" / "illegal move '{}'".
    Result<Move> parse_uci_move(std::string_view text) const;
    // Plays a UCI or SAN text and returns the SAN, or "illegal move '{}'".
    Result<std::string> play_text(std::string_view text);
    // The end of the game by the rules alone, or `Ongoing`.
    GameStatus status() const;

    const Position& position() const { return position_; }
    // Every position since the last capture or pawn move, oldest first; the
    // last is `position()`.
    const std::vector<Position>& history() const { return history_; }
    const std::vector<std::string>& moves() const { return moves_; }
    // The FEN text as given to `from_fen`, unchanged; absent for `startpos`.
    const std::optional<std::string>& start_fen() const { return start_fen_; }
    std::uint32_t halfmove_clock() const { return halfmove_clock_; }
    std::uint32_t fullmove_number() const { return fullmove_number_; }
    bool chess960() const { return chess960_; }
    Color side_to_move() const { return position_.side_to_move(); }

private:
    explicit Game(Position start) : position_(start), history_{start} {}

    Position position_;
    std::vector<Position> history_;
    std::vector<std::string> moves_;
    std::optional<std::string> start_fen_;
    std::uint32_t halfmove_clock_ = 0;
    std::uint32_t fullmove_number_ = 1;
    bool chess960_ = false;
};

}  // namespace vantorelle

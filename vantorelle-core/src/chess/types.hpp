#pragma once
// Squares, bitboards, pieces and moves: the small value types the move
// generator, the positions and the game model share.

#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/game_result.hpp"

namespace vantorelle {

// a1 = 0, b1 = 1, …, h8 = 63.
using Square = std::uint8_t;
// One bit per square, a1 = bit 0.
using Bitboard = std::uint64_t;

inline constexpr Square kNoSquare = 64;

constexpr int file_of(Square s) { return s & 7; }
constexpr int rank_of(Square s) { return s >> 3; }
constexpr Square make_square(int file, int rank) { return static_cast<Square>(rank * 8 + file); }
constexpr Bitboard bit(Square s) { return Bitboard{1} << s; }
constexpr int popcount(Bitboard b) { return std::popcount(b); }
constexpr Square lsb(Bitboard b) { return static_cast<Square>(std::countr_zero(b)); }
constexpr Square pop_lsb(Bitboard& b) {
    const Square s = lsb(b);
    b &= b - 1;
    return s;
}

// "e4" for e4.
std::string square_name(Square s);
// The square of a two-character text such as "e4".
std::optional<Square> parse_square(std::string_view text);

enum class PieceKind : std::uint8_t { Pawn, Knight, Bishop, Rook, Queen, King };
inline constexpr int kPieceKinds = 6;

struct Piece {
    Color color = Color::White;
    PieceKind kind = PieceKind::Pawn;
    bool operator==(const Piece&) const = default;
};

// The FEN letter: "PNBRQK" for White, "pnbrqk" for Black.
char piece_char(Piece p);

enum class CastleSide : std::uint8_t { Short, Long };

// From-square, to-square and an optional promotion piece. Castling is the
// king moving onto the square of its own castling rook.
class Move {
public:
    constexpr Move() = default;
    constexpr Move(Square from, Square to) : bits_(static_cast<std::uint16_t>(from | (to << 6))) {}
    constexpr Move(Square from, Square to, PieceKind promotion)
        : bits_(static_cast<std::uint16_t>(from | (to << 6) | ((static_cast<int>(promotion) + 1) << 12))) {}

    constexpr Square from() const { return static_cast<Square>(bits_ & 63); }
    constexpr Square to() const { return static_cast<Square>((bits_ >> 6) & 63); }
    constexpr std::optional<PieceKind> promotion() const {
        const int p = bits_ >> 12;
        if (p == 0) return std::nullopt;
        return static_cast<PieceKind>(p - 1);
    }
    constexpr bool is_promotion() const { return (bits_ >> 12) != 0; }

    bool operator==(const Move&) const = default;

private:
    std::uint16_t bits_ = 0;
};

}  // namespace vantorelle

#pragma once
// A chess position: placement, side to move, castling rights (as rook
// squares, so Chess960 needs nothing special), en-passant file and the FEN
// counters. Moves are applied by copy or in place; legality lives in movegen.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "chess/bitboard.hpp"
#include "chess/types.hpp"

namespace vantorelle {

enum class CastlingStyle : std::uint8_t {
    Kqkq,       // "KQkq"
    RookFiles,  // "HAha": short then long rook file, White upper case
};

class Position {
public:
    // The standard arrangement (Chess960 number 518) for both sides.
    static Position startpos();
    // Reads 4 to 6 FEN fields (missing counters are 0 and 1). The castling
    // field is KQkq or rook-file letters; with `chess960`, K and Q name the
    // outermost rook on that side of the king. Impossible positions fail with
    // a Chess error naming the fault.
    static Result<Position> from_fen(std::string_view fen, bool chess960);

    // All six fields; the en-passant square is written as stored.
    std::string fen(CastlingStyle style) const;

    Color side_to_move() const { return side_; }
    Bitboard pieces(PieceKind k) const { return by_kind_[static_cast<int>(k)]; }
    Bitboard pieces(Color c) const { return by_color_[static_cast<int>(c)]; }
    Bitboard pieces(Color c, PieceKind k) const { return pieces(c) & pieces(k); }
    Bitboard occupied() const { return by_color_[0] | by_color_[1]; }
    std::optional<Piece> piece_at(Square s) const;
    Square king_square(Color c) const { return lsb(pieces(c, PieceKind::King)); }

    // The rook square of a castling right, when the right exists.
    std::optional<Square> castling_rook(Color c, CastleSide side) const;
    bool has_castling_rights() const;
    // The file of the pawn that has just moved two squares, when one did.
    std::optional<int> ep_file() const;
    // The en-passant target square (third or sixth rank), when there is an en-passant file.
    std::optional<Square> ep_square() const;

    std::uint32_t halfmove_clock() const { return halfmove_; }
    std::uint32_t fullmove_number() const { return fullmove_; }

    // The pieces of `by` that attack `s` with the given occupancy.
    Bitboard attackers(Square s, Color by, Bitboard occupied) const;
    Bitboard checkers() const;
    bool in_check() const { return checkers() != 0; }

    // Applies a legal move; nothing is checked.
    void apply(Move m);
    Position after(Move m) const {
        Position p = *this;
        p.apply(m);
        return p;
    }

    // Placement, side to move and castling rights; an en-passant square counts
    // only where an en-passant capture is legal.
    bool same_position(const Position& other) const;
    // Zobrist key of placement, side to move and castling rights (not the
    // en-passant file): equal for every pair that `same_position` finds equal.
    std::uint64_t hash() const { return hash_; }
    // The en-passant square when a legal en-passant capture onto it exists.
    std::optional<Square> legal_ep_square() const;

private:
    Position() = default;
    void put(Piece p, Square s);
    void remove(Square s);
    void clear_castling_for_square(Square s);
    std::uint64_t compute_hash() const;

    std::array<Bitboard, kPieceKinds> by_kind_{};
    std::array<Bitboard, 2> by_color_{};
    // Index: color * 2 + side; kNoSquare when the right is gone.
    std::array<Square, 4> castle_rook_{kNoSquare, kNoSquare, kNoSquare, kNoSquare};
    // Mailbox: 0 empty, else 1 + color * 6 + kind.
    std::array<std::uint8_t, 64> board_{};
    std::uint64_t hash_ = 0;
    std::uint32_t halfmove_ = 0;
    std::uint32_t fullmove_ = 1;
    Square ep_ = kNoSquare;  // the en-passant target square
    Color side_ = Color::White;
};

}  // namespace vantorelle

#pragma once
// Legal move generation, legality of a given move and perft.

#include <array>
#include <cstddef>
#include <cstdint>

#include "chess/position.hpp"

namespace vantorelle {

// A position has at most 16 men a side (Position::from_fen refuses more):
// 15 pieces with at most 27 moves each (a queen; a promoting pawn has 12)
// and a king with 8 steps and 2 castlings. Reachable positions stay far
// below this (218 at most), but any FEN that reads must fit.
inline constexpr std::size_t kMaxMoves = 15 * 27 + 8 + 2;

class MoveList {
public:
    void push(Move m) { moves_[size_++] = m; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const Move& operator[](std::size_t i) const { return moves_[i]; }
    const Move* begin() const { return moves_.data(); }
    const Move* end() const { return moves_.data() + size_; }
    bool contains(Move m) const;

private:
    std::array<Move, kMaxMoves> moves_;
    std::size_t size_ = 0;
};

MoveList legal_moves(const Position& pos);
std::size_t count_legal_moves(const Position& pos);
bool has_legal_move(const Position& pos);
bool is_legal(const Position& pos, Move m);

// Whether a legal move is castling (the king onto its own rook).
bool is_castling(const Position& pos, Move m);
// Whether a legal move captures (en passant included; castling is not a capture).
bool is_capture(const Position& pos, Move m);

// Leaf nodes of the legal move tree to `depth` (1 at depth 0).
std::uint64_t perft(const Position& pos, int depth);

}  // namespace vantorelle

#pragma once
// Move texts: SAN against a position, and plain UCI squares.

#include <optional>
#include <string>
#include <string_view>

#include "chess/position.hpp"

namespace vantorelle {

// Standard SAN of a legal move: piece letter, minimal disambiguation, "x",
// "=Q", "O-O"/"O-O-O", then "+" or "#".
std::string to_san(const Position& pos, Move m);
// The legal move a SAN text names (one trailing "+" or "#" allowed), or none
// when the text names no legal move or more than one.
std::optional<Move> parse_san(const Position& pos, std::string_view text);

// From-square, to-square and the promotion letter ("e7e8q"); castling stays
// king takes rook.
std::string to_uci(Move m);
// Reads from-square, to-square and an optional promotion letter (n, b, r, q);
// says nothing about legality.
std::optional<Move> parse_uci(std::string_view text);

}  // namespace vantorelle

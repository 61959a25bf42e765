#pragma once
// Polyglot opening books: 16-byte big-endian entries (key, move, weight,
// learn) keyed by the published Polyglot position hash. Used as an opening
// source (random walks from the start position) and as an engine's own book.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/opening.hpp"
#include "chess/game.hpp"
#include "chess/position.hpp"
#include "util/random.hpp"

namespace vantorelle {

struct PolyglotEntry {
    std::uint64_t key = 0;
    std::uint16_t move = 0;
    std::uint16_t weight = 0;

    bool operator==(const PolyglotEntry&) const = default;
};

// Piece codes of `piece_code_at`: 0–5 White pawn, knight, bishop, rook,
// queen, king; 6–11 the Black pieces in the same order; 12 an empty square.
inline constexpr int kPolyglotEmpty = 12;
int piece_code_at(const Position& pos, int square);

// The Polyglot key of a position. The en-passant file counts only when a pawn
// of the side to move stands where it attacks the en-passant square (pins
// ignored), which is not the FEN rule.
std::uint64_t polyglot_key(const Position& pos);

class PolyglotBook {
public:
    // Reads and sorts a whole book; an empty file is an empty book.
    static Result<PolyglotBook> open(const std::filesystem::path& path);

    // A weighted draw among the book's moves for the game's position (one
    // draw from `rng`), as the game's own UCI text; none when the position is
    // not in the book or the drawn entry is not a legal move.
    std::optional<std::string> probe(const Game& game, SeededRng& rng) const;

    // Up to 256 distinct lines of at most `plies` moves, from up to 1024
    // walks from the start position, walk k seeded with seed + k.
    Result<std::vector<Opening>> opening_lines(std::uint32_t plies, std::uint64_t seed) const;

    // Sorted by key; equal keys keep their order in the file.
    const std::vector<PolyglotEntry>& entries() const { return entries_; }
    // The book's file name, as opening records and messages name it.
    const std::string& label() const { return label_; }

private:
    PolyglotBook() = default;
    std::vector<PolyglotEntry> entries_;
    std::string label_;
};

namespace polyglot_detail {
extern const std::array<std::uint64_t, 781> kRandom64;
}

}  // namespace vantorelle

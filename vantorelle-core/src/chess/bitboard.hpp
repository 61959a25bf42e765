#pragma once
// Attack tables. Sliding attacks use magic bitboards; the tables are built
// once, before main (and on demand by `init_attack_tables`).

#include <array>

#include "chess/types.hpp"

namespace vantorelle {

namespace detail {

struct Magic {
    const Bitboard* attacks = nullptr;
    Bitboard mask = 0;
    Bitboard magic = 0;
    unsigned shift = 0;

    std::size_t index(Bitboard occupied) const { return static_cast<std::size_t>(((occupied & mask) * magic) >> shift); }
};

extern std::array<Magic, 64> rook_magics;
extern std::array<Magic, 64> bishop_magics;
extern std::array<Bitboard, 64> knight_table;
extern std::array<Bitboard, 64> king_table;
extern std::array<std::array<Bitboard, 64>, 2> pawn_table;
extern std::array<std::array<Bitboard, 64>, 64> between_table;
extern std::array<std::array<Bitboard, 64>, 64> line_table;

}  // namespace detail

// Builds the tables; safe to call from any thread, any number of times.
void init_attack_tables();

inline Bitboard rook_attacks(Square s, Bitboard occupied) {
    const auto& m = detail::rook_magics[s];
    return m.attacks[m.index(occupied)];
}
inline Bitboard bishop_attacks(Square s, Bitboard occupied) {
    const auto& m = detail::bishop_magics[s];
    return m.attacks[m.index(occupied)];
}
inline Bitboard queen_attacks(Square s, Bitboard occupied) {
    return rook_attacks(s, occupied) | bishop_attacks(s, occupied);
}
inline Bitboard knight_attacks(Square s) { return detail::knight_table[s]; }
inline Bitboard king_attacks(Square s) { return detail::king_table[s]; }
// The squares a pawn of colour `c` on `s` attacks.
inline Bitboard pawn_attacks(Color c, Square s) { return detail::pawn_table[static_cast<int>(c)][s]; }
// The squares strictly between two squares on one line, else empty.
inline Bitboard between(Square a, Square b) { return detail::between_table[a][b]; }
// The whole line through two squares (edge to edge), else empty.
inline Bitboard line_through(Square a, Square b) { return detail::line_table[a][b]; }

inline constexpr Bitboard kFileA = 0x0101010101010101ULL;
inline constexpr Bitboard kFileH = kFileA << 7;
inline constexpr Bitboard kRank1 = 0xFFULL;
inline constexpr Bitboard kRank8 = kRank1 << 56;
inline constexpr Bitboard kDarkSquares = 0xAA55AA55AA55AA55ULL;

inline constexpr Bitboard rank_bb(int rank) { return kRank1 << (8 * rank); }
inline constexpr Bitboard file_bb(int file) { return kFileA << file; }

}  // namespace vantorelle

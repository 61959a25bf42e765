/*
 * Turns a number into one of 960 back-rank arrangements, and pairs of numbers into start FENs and
 * openings. The back rank is decoded by successive divisions, each piece going onto squares that
 * are still blank, so the order of placement is part of the numbering. The FEN builder joins two
 * ranks and derives the castling letters from where the rooks landed. The two list builders differ
 * only in where their numbers come from: the caller or the random generator.
 */
#include "chess/chess960.hpp"

#include <cctype>

#include <fmt/format.h>

namespace vantorelle {
namespace {

// Puts `piece` on the `nth` empty square (from the a-side, from 0).
void place_on_empty(std::string& rank, unsigned nth, char piece) {
    for (char& c : rank) {
        if (c != ' ') continue;
        if (nth == 0) {
            c = piece;
            return;
        }
        --nth;
    }
}

std::string rook_letters(const std::string& back, char base) {
    std::string out;
    for (std::size_t f = 0; f < back.size(); ++f)
        if (back[f] == 'R') out += static_cast<char>(base + f);
    return out;
}

}  // namespace

std::string chess960_back_rank(std::uint32_t number) {
    const unsigned n = number % 960;
    std::string rank(8, ' ');
    // Odd indices are files b, d, f, h and even ones a, c, e, g, so the bishops stand on opposite
    // colours and cannot collide. For 518: 518 % 4 = 2 gives f, 129 % 4 = 1 gives c, 32 % 6 = 2
    // puts the queen on d, and 518 / 96 = 5 picks knights {1, 3}, b and g.
    rank[2 * (n % 4) + 1] = 'B';
    rank[2 * ((n / 4) % 4)] = 'B';
    place_on_empty(rank, (n / 16) % 6, 'Q');
    static constexpr unsigned kKnights[10][2] = {{0, 1}, {0, 2}, {0, 3}, {0, 4}, {1, 2},
                                                 {1, 3}, {1, 4}, {2, 3}, {2, 4}, {3, 4}};
    const auto& k = kKnights[n / 96];
    // The second knight first, so placing it does not shift the first one's count.
    place_on_empty(rank, k[1], 'N');
    place_on_empty(rank, k[0], 'N');
    // Three blanks are left; filling them from the a-side puts the king between the rooks, as
    // castling to both sides requires.
    place_on_empty(rank, 0, 'R');
    place_on_empty(rank, 0, 'K');
    place_on_empty(rank, 0, 'R');
    return rank;
}

std::string chess960_start_fen(std::uint32_t white, std::uint32_t black) {
    const std::string w = chess960_back_rank(white);
    std::string b = chess960_back_rank(black);
    // Must run before the lower-casing below, because rook_letters looks for an upper-case 'R' on
    // both ranks.
    const std::string castling = rook_letters(w, 'A') + rook_letters(b, 'a');
    for (char& c : b) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return fmt::format("{}/pppppppp/8/8/8/8/PPPPPPPP/{} w {} - 0 1", b, w, castling);
}

Opening chess960_opening(std::uint32_t white, std::uint32_t black, std::uint64_t index, std::string_view label) {
    const std::string fen = chess960_start_fen(white, black);
    Opening o;
    o.source = fmt::format("{}:{}/{}", label, white, black);
    o.fen = fen;
    o.index = index;
    o.start_fen = fen;
    o.chess960 = true;
    return o;
}

std::vector<Opening> chess960_opening_list(const std::vector<std::uint32_t>& numbers) {
    std::vector<Opening> out;
    out.reserve(numbers.size());
    for (std::size_t i = 0; i < numbers.size(); ++i) out.push_back(chess960_opening(numbers[i], numbers[i], i, "chess960"));
    return out;
}

std::vector<Opening> random_chess960_openings(SeededRng& rng, std::uint64_t first, std::uint64_t end) {
    std::vector<Opening> out;
    for (std::uint64_t i = first; i < end; ++i) {
        // Two separate statements fix the order of the draws, so a given generator state yields
        // the same pairs.
        const auto white = static_cast<std::uint32_t>(rng.range_inclusive(0, 959));
        const auto black = static_cast<std::uint32_t>(rng.range_inclusive(0, 959));
        out.push_back(chess960_opening(white, black, i, "dfrc"));
    }
    return out;
}

}  // namespace vantorelle

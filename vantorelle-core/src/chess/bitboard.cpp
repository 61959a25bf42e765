/*
 * Computes the attack tables that move generation looks up: knight, king and pawn steps,
 * magic-indexed rook and bishop attacks, and the squares between and along a pair of squares. Slow
 * ray walks give the reference attacks, and build_magics stores them under a multiplicative hash
 * of the blockers. The pair tables are then derived from the finished sliding attacks, so
 * build_all has to keep that order. It runs once, through init_attack_tables.
 */
#include "chess/bitboard.hpp"

#include <mutex>
#include <vector>

namespace vantorelle {
namespace detail {

std::array<Magic, 64> rook_magics;
std::array<Magic, 64> bishop_magics;
std::array<Bitboard, 64> knight_table;
std::array<Bitboard, 64> king_table;
std::array<std::array<Bitboard, 64>, 2> pawn_table;
std::array<std::array<Bitboard, 64>, 64> between_table;
std::array<std::array<Bitboard, 64>, 64> line_table;

}  // namespace detail

namespace {

// These own the sliding attack sets. Each Magic holds a raw pointer into one of them, so neither
// may be resized once build_magics has run.
std::vector<Bitboard> rook_storage;
std::vector<Bitboard> bishop_storage;

// Magic numbers found once with the search below (fixed seed) and kept here,
// because searching at start-up costs every test process seconds under the
// sanitizers. The search still runs for any square whose number collides.
constexpr Bitboard kRookMagics[64] = {
    0x1080004008801020ULL, 0x0840092002C03000ULL, 0x1900200010400900ULL,
    0x0880100008000480ULL, 0x4200100420080200ULL, 0x8100020100080400ULL,
    0x0200040110886200ULL, 0x0200008040220411ULL, 0x0404800084400220ULL,
    0x0000401000402000ULL, 0x0086001081220440ULL, 0x0408800800100280ULL,
    0x000A001201040820ULL, 0x8848800200840080ULL, 0x4001000100040200ULL,
    0x0442000102105084ULL, 0x9080010020804100ULL, 0x0040404000201009ULL,
    0x0000808010002009ULL, 0x2200090021D00100ULL, 0x0008008008040080ULL,
    0x0004004002010040ULL, 0x0011040008015042ULL, 0x00000A0001768104ULL,
    0x0000800080204009ULL, 0x2010004140002001ULL, 0x9800200280100080ULL,
    0x1000100080080080ULL, 0x0442000A00049020ULL, 0x2100040080020080ULL,
    0x0800120400900148ULL, 0x0010040A00128541ULL, 0x2800804000800030ULL,
    0x1010002000400041ULL, 0x4000200011004100ULL, 0x0610008410800800ULL,
    0x0400802402800800ULL, 0xC100020080800400ULL, 0x0002000802000401ULL,
    0x0182085882000401ULL, 0x0220204000808000ULL, 0x2860100040024022ULL,
    0x0001002004110040ULL, 0x99101042000A0020ULL, 0x0004080004008080ULL,
    0x0010040002008080ULL, 0x2012004881020004ULL, 0x8300842444820011ULL,
    0x0088403882010200ULL, 0x0820400080210100ULL, 0x0110910040A00300ULL,
    0x0801100280080480ULL, 0x0242009008200600ULL, 0x1002000489500200ULL,
    0x0040800200010080ULL, 0x0091800041000080ULL, 0x0000209300488001ULL,
    0x04C1002414824001ULL, 0x020020000B001041ULL, 0x7000100004200901ULL,
    0x8002002004100802ULL, 0x30010002084C0007ULL, 0x0888221800813004ULL,
    0x4000002840840112ULL,
};
// Entry i belongs to square i, as in the rook table. The two are not interchangeable, since each
// number was found for its own piece's masks.
constexpr Bitboard kBishopMagics[64] = {
    0x10102002004A1420ULL, 0x8020040400584008ULL, 0x10510800811201C8ULL,
    0x5204042080000088ULL, 0x2204106880000002ULL, 0x1401042004000000ULL,
    0x0400880410042004ULL, 0x0028208200A02020ULL, 0x1500241990010E00ULL,
    0x8001200182020A40ULL, 0x40004101030B0000ULL, 0x8002041042000100ULL,
    0x4010011041020038ULL, 0x0000010421044000ULL, 0x1500210808020A00ULL,
    0x8000088400880520ULL, 0x0405004010040100ULL, 0x1005823210040108ULL,
    0x2708008102040011ULL, 0x4048200404009100ULL, 0x0018104101400024ULL,
    0x0003000601190101ULL, 0x8004803108491000ULL, 0x8014241200820800ULL,
    0x0006E080100C3040ULL, 0x0501044A11041800ULL, 0x9020300008004045ULL,
    0x0894080000220040ULL, 0x1001010083104000ULL, 0x5004030040900080ULL,
    0x000400422C012400ULL, 0x0002128698404812ULL, 0x1010108404900440ULL,
    0x0928021182084100ULL, 0x2006080409020024ULL, 0x1010202020180080ULL,
    0xA010008200202200ULL, 0x2098015100019004ULL, 0x0002041440810811ULL,
    0x802A02020000B098ULL, 0x0009015090004060ULL, 0x4000821082081001ULL,
    0x0100210040420800ULL, 0x0800004010488A00ULL, 0x2000081104004040ULL,
    0x4C8E029015000082ULL, 0x0420340322224842ULL, 0x1298260043400210ULL,
    0x0000822802400008ULL, 0x00008A0101600000ULL, 0x3040003412080021ULL,
    0x3040290220884800ULL, 0x4A1500401041004AULL, 0x8010200282020781ULL,
    0x0020203142209091ULL, 0x0070300600902110ULL, 0x0040808800B62048ULL,
    0x0000810400C44420ULL, 0x00080400440C0441ULL, 0x8340080020840411ULL,
    0x0000000104208200ULL, 0x0000800810D00080ULL, 0x0400530411080200ULL,
    0x4040702400932244ULL,
};

constexpr int kRookDirs[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
constexpr int kBishopDirs[4][2] = {{1, 1}, {1, -1}, {-1, 1}, {-1, -1}};

// File and rank are tested separately, so a step past the h-file is refused instead of wrapping
// onto the next rank.
bool on_board(int f, int r) { return f >= 0 && f < 8 && r >= 0 && r < 8; }

// The first blocker on each ray is included, whatever its colour, and the starting square is not.
// A rook on a1 with a piece on a4 gets a2, a3, a4 and b1 to h1.
Bitboard slide(Square s, Bitboard occupied, const int (&dirs)[4][2]) {
    Bitboard result = 0;
    for (const auto& d : dirs) {
        int f = file_of(s) + d[0];
        int r = rank_of(s) + d[1];
        while (on_board(f, r)) {
            const Square t = make_square(f, r);
            result |= bit(t);
            if (occupied & bit(t)) break;
            f += d[0];
            r += d[1];
        }
    }
    return result;
}

// Steps that leave the board are dropped: a knight on a1 keeps just b3 and c2.
Bitboard steps(Square s, std::initializer_list<std::pair<int, int>> deltas) {
    Bitboard result = 0;
    for (auto [df, dr] : deltas) {
        const int f = file_of(s) + df;
        const int r = rank_of(s) + dr;
        if (on_board(f, r)) result |= bit(make_square(f, r));
    }
    return result;
}

// xorshift64*: only used to search magic numbers, fixed seed so the tables
// are the same on every run.
struct MagicRng {
    // Must not be 0: the shifts and xors would keep it 0, and the search would draw the same
    // useless number forever.
    std::uint64_t s;
    std::uint64_t next() {
        s ^= s >> 12;
        s ^= s << 25;
        s ^= s >> 27;
        return s * 2685821657736338717ULL;
    }
    // A bit survives the three draws about one time in eight, leaving some 8 of 64 set. Such
    // sparse numbers work as magics far more often than dense ones.
    std::uint64_t sparse() { return next() & next() & next(); }
};

void build_magics(std::array<detail::Magic, 64>& magics, std::vector<Bitboard>& storage, const int (&dirs)[4][2],
                  const Bitboard (&known)[64]) {
    // Table sizes first, so the storage is allocated once and never moves.
    std::array<Bitboard, 64> masks{};
    std::size_t total = 0;
    for (Square s = 0; s < 64; ++s) {
        // A ray's last square is attacked whether or not it is occupied, so it is left out of the
        // mask to halve the table per ray. The edge the piece itself stands on stays in. A rook on
        // a1 depends on a2 to a7 and b1 to g1: 12 squares, so 4096 entries and a shift of 52.
        const Bitboard edges = ((kRank1 | kRank8) & ~rank_bb(rank_of(s))) | ((kFileA | kFileH) & ~file_bb(file_of(s)));
        masks[s] = slide(s, 0, dirs) & ~edges;
        total += std::size_t{1} << popcount(masks[s]);
    }
    storage.assign(total, 0);

    MagicRng rng{0x9E3779B97F4A7C15ULL};
    std::vector<Bitboard> occupancy;
    std::vector<Bitboard> reference;
    std::vector<int> epoch;
    std::size_t offset = 0;
    for (Square s = 0; s < 64; ++s) {
        auto& m = magics[s];
        m.mask = masks[s];
        const int bits = popcount(m.mask);
        m.shift = static_cast<unsigned>(64 - bits);
        const std::size_t size = std::size_t{1} << bits;
        m.attacks = storage.data() + offset;

        occupancy.clear();
        reference.clear();
        Bitboard subset = 0;
        do {  // Carry-Rippler enumeration of all subsets of the mask.
            occupancy.push_back(subset);
            reference.push_back(slide(s, subset, dirs));
            // Unsigned wrap-around steps to the next subset: for the mask 101 in binary the order
            // is 000, 001, 100, 101, then 000 again. Zero is both the first subset and the end
            // mark, hence the test at the bottom.
            subset = (subset - m.mask) & m.mask;
        } while (subset != 0);

        // A slot counts as filled only if its epoch equals the current attempt, so a failed
        // attempt needs no clearing. Attempts start at 1, which makes the zeros mean empty.
        epoch.assign(size, 0);
        Bitboard* table = storage.data() + offset;
        for (int attempt = 1;; ++attempt) {
            if (attempt == 1) {
                m.magic = known[s];
            } else {
                // The index is taken from the high bits of the product, so a candidate that sets
                // few of them is thrown out before the costly full test.
                do {
                    m.magic = rng.sparse();
                } while (popcount((m.mask * m.magic) >> 56) < 6);
            }
            bool ok = true;
            for (std::size_t i = 0; i < occupancy.size() && ok; ++i) {
                const std::size_t idx = m.index(occupancy[i]);
                // Two blocker sets may share a slot when their attacks agree. For a rook on a1,
                // blockers on a3 alone and on a3 and a5 reach the same squares. Only differing
                // attacks make the number unusable.
                if (epoch[idx] < attempt) {
                    epoch[idx] = attempt;
                    table[idx] = reference[i];
                } else if (table[idx] != reference[i]) {
                    ok = false;
                }
            }
            if (ok) break;
        }
        offset += size;
    }
}

void build_all() {
    using detail::between_table;
    using detail::line_table;
    for (Square s = 0; s < 64; ++s) {
        detail::knight_table[s] = steps(s, {{1, 2}, {2, 1}, {2, -1}, {1, -2}, {-1, -2}, {-2, -1}, {-2, 1}, {-1, 2}});
        detail::king_table[s] = steps(s, {{1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}, {1, -1}});
        // Index 0 captures towards higher ranks and index 1 towards lower ones. A pawn on the a-
        // or h-file has one target.
        detail::pawn_table[0][s] = steps(s, {{-1, 1}, {1, 1}});
        detail::pawn_table[1][s] = steps(s, {{-1, -1}, {1, -1}});
    }
    build_magics(detail::rook_magics, rook_storage, kRookDirs, kRookMagics);
    build_magics(detail::bishop_magics, bishop_storage, kBishopDirs, kBishopMagics);
    for (Square a = 0; a < 64; ++a) {
        for (Square b = 0; b < 64; ++b) {
            // Pairs that share no rank, file or diagonal keep these zeros, as does a square paired
            // with itself.
            between_table[a][b] = 0;
            line_table[a][b] = 0;
            if (a == b) continue;
            for (const auto* dirs : {&kRookDirs, &kBishopDirs}) {
                const bool rook = dirs == &kRookDirs;
                // Two different squares share a rook line or a diagonal but not both, so at most
                // one pass writes the entry.
                if (!((rook ? slide(a, 0, kRookDirs) : slide(a, 0, kBishopDirs)) & bit(b))) continue;
                // Each end acts as the other's blocker, and neither attack set holds its own
                // square, so the intersection drops both ends. For a1 and d1 it leaves b1 and c1.
                const Bitboard from_a = rook ? rook_attacks(a, bit(b)) : bishop_attacks(a, bit(b));
                const Bitboard from_b = rook ? rook_attacks(b, bit(a)) : bishop_attacks(b, bit(a));
                between_table[a][b] = from_a & from_b;
                const Bitboard full_a = rook ? rook_attacks(a, 0) : bishop_attacks(a, 0);
                const Bitboard full_b = rook ? rook_attacks(b, 0) : bishop_attacks(b, 0);
                // On an empty board the intersection covers the whole line except the two squares
                // themselves, which are added back. For a1 and d1 the result is the full first
                // rank, beyond both ends.
                line_table[a][b] = (full_a & full_b) | bit(a) | bit(b);
            }
        }
    }
}

std::once_flag tables_once;

// Builds the tables before main so the hot paths never check for them.
const bool tables_ready = (init_attack_tables(), true);

}  // namespace

// Repeated calls do nothing, and concurrent ones wait until the build is done. A static
// initialiser in another file should call this before using the tables, because the order of
// initialisation between files is not fixed.
void init_attack_tables() { std::call_once(tables_once, build_all); }

}  // namespace vantorelle

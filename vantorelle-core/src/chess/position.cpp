/*
 * Holds one placement in three forms, bitboards by kind, bitboards by colour and a mailbox of
 * piece codes, with a hash key that changes as men are put and removed. startpos and from_fen
 * place men with put but write the other fields directly, so both finish with compute_hash. From
 * there apply carries the key forward by XOR, and must end with the value compute_hash would give.
 * same_position compares key and fields, and turns to the move generator only when the stored
 * en-passant squares differ.
 */
#include "chess/position.hpp"
#include "util/text.hpp"

#include <charconv>
#include <vector>

#include <fmt/format.h>

#include "chess/movegen.hpp"

namespace vantorelle {
namespace {

constexpr std::uint64_t splitmix(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

// A piece row is the mailbox code minus one. A castle row is the slot in castle_rook_, and its
// column the rook's square, so rights with different Chess960 rooks get different keys.
struct Keys {
    std::uint64_t piece[12][64]{};
    std::uint64_t castle[4][64]{};
    std::uint64_t black_to_move = 0;
};

constexpr Keys make_keys() {
    Keys k;
    // The seed and the order of the draws below fix every key; changing either changes the hash of
    // the same position.
    std::uint64_t state = 0x5641'4E54'4F52'454CULL;
    for (auto& row : k.piece)
        for (auto& v : row) v = splitmix(state);
    for (auto& row : k.castle)
        for (auto& v : row) v = splitmix(state);
    k.black_to_move = splitmix(state);
    return k;
}

constexpr Keys kKeys = make_keys();

constexpr int ci(Color c) { return static_cast<int>(c); }
// A black knight is 1 + 1 * 6 + 1 = 8; piece_of takes 8 - 1 = 7, sees 7 >= 6 for Black, and 7 % 6
// = 1 gives the knight back.
constexpr std::uint8_t code_of(Piece p) { return static_cast<std::uint8_t>(1 + ci(p.color) * 6 + static_cast<int>(p.kind)); }
// The code must not be 0: an empty square has no piece, and callers test for it first or know the
// square is occupied.
constexpr Piece piece_of(std::uint8_t code) {
    return Piece{(code - 1) >= 6 ? Color::Black : Color::White, static_cast<PieceKind>((code - 1) % 6)};
}

// Lost rights add nothing, so a position without rights yields 0. apply XORs the old and new
// values of this to update the key.
std::uint64_t castle_keys(const std::array<Square, 4>& rooks) {
    std::uint64_t h = 0;
    for (int i = 0; i < 4; ++i)
        if (rooks[i] != kNoSquare) h ^= kKeys.castle[i][rooks[i]];
    return h;
}

// The whole text must be digits that fit 32 bits: an empty field, a sign, trailing characters or
// 4294967296 all give none.
std::optional<std::uint32_t> parse_counter(std::string_view s) {
    if (s.empty()) return std::nullopt;
    std::uint32_t v = 0;
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
    return v;
}

std::optional<PieceKind> kind_from_letter(char c) {
    // Setting bit 0x20 folds ASCII upper case to lower, so both colours' letters match; the caller
    // takes the colour from the original character.
    switch (c | 0x20) {
        case 'p': return PieceKind::Pawn;
        case 'n': return PieceKind::Knight;
        case 'b': return PieceKind::Bishop;
        case 'r': return PieceKind::Rook;
        case 'q': return PieceKind::Queen;
        case 'k': return PieceKind::King;
        default: return std::nullopt;
    }
}

}  // namespace

std::string square_name(Square s) {
    return std::string{static_cast<char>('a' + file_of(s)), static_cast<char>('1' + rank_of(s))};
}

std::optional<Square> parse_square(std::string_view text) {
    if (text.size() != 2 || text[0] < 'a' || text[0] > 'h' || text[1] < '1' || text[1] > '8') return std::nullopt;
    return make_square(text[0] - 'a', text[1] - '1');
}

char piece_char(Piece p) {
    // The letters stand in the order of the PieceKind values, which index them. Subtracting 32
    // turns an ASCII lower-case letter into upper case.
    constexpr char letters[] = "pnbrqk";
    const char c = letters[static_cast<int>(p.kind)];
    return p.color == Color::White ? static_cast<char>(c - 32) : c;
}

// The square must be empty: the mailbox code would be overwritten, but the old man's bits and key
// would stay behind.
void Position::put(Piece p, Square s) {
    by_kind_[static_cast<int>(p.kind)] |= bit(s);
    by_color_[ci(p.color)] |= bit(s);
    board_[s] = code_of(p);
    hash_ ^= kKeys.piece[code_of(p) - 1][s];
}

// The square must be occupied, since code 0 would index the key table at -1. XORing the same key
// that put used cancels it.
void Position::remove(Square s) {
    const std::uint8_t code = board_[s];
    const Piece p = piece_of(code);
    by_kind_[static_cast<int>(p.kind)] &= ~bit(s);
    by_color_[ci(p.color)] &= ~bit(s);
    board_[s] = 0;
    hash_ ^= kKeys.piece[code - 1][s];
}

std::optional<Piece> Position::piece_at(Square s) const {
    if (board_[s] == 0) return std::nullopt;
    return piece_of(board_[s]);
}

std::optional<Square> Position::castling_rook(Color c, CastleSide side) const {
    const Square s = castle_rook_[ci(c) * 2 + static_cast<int>(side)];
    if (s == kNoSquare) return std::nullopt;
    return s;
}

bool Position::has_castling_rights() const {
    for (Square s : castle_rook_)
        if (s != kNoSquare) return true;
    return false;
}

std::optional<int> Position::ep_file() const {
    if (ep_ == kNoSquare) return std::nullopt;
    return file_of(ep_);
}

std::optional<Square> Position::ep_square() const {
    if (ep_ == kNoSquare) return std::nullopt;
    return ep_;
}

Bitboard Position::attackers(Square s, Color by, Bitboard occ) const {
    const Bitboard them = pieces(by);
    const Bitboard rq = pieces(PieceKind::Rook) | pieces(PieceKind::Queen);
    const Bitboard bq = pieces(PieceKind::Bishop) | pieces(PieceKind::Queen);
    // Pawns are found in reverse: a white pawn attacks e4 from d3 or f3, the squares a black pawn
    // on e4 would attack. The given occupancy blocks only the sliding pieces; the attackers
    // themselves come from the stored bitboards, even if their square is missing from it.
    return them & ((pawn_attacks(opposite(by), s) & pieces(PieceKind::Pawn)) |
                   (knight_attacks(s) & pieces(PieceKind::Knight)) | (king_attacks(s) & pieces(PieceKind::King)) |
                   (rook_attacks(s, occ) & rq) | (bishop_attacks(s, occ) & bq));
}

Bitboard Position::checkers() const { return attackers(king_square(side_), opposite(side_), occupied()); }

// Leaves the en-passant square out, so that positions differing only in an en-passant square
// nobody can use still share a key.
std::uint64_t Position::compute_hash() const {
    std::uint64_t h = castle_keys(castle_rook_);
    for (Square s = 0; s < 64; ++s)
        if (board_[s]) h ^= kKeys.piece[board_[s] - 1][s];
    if (side_ == Color::Black) h ^= kKeys.black_to_move;
    return h;
}

Position Position::startpos() {
    init_attack_tables();
    Position p;
    constexpr PieceKind back[8] = {PieceKind::Rook, PieceKind::Knight, PieceKind::Bishop, PieceKind::Queen,
                                   PieceKind::King, PieceKind::Bishop, PieceKind::Knight, PieceKind::Rook};
    for (int f = 0; f < 8; ++f) {
        p.put(Piece{Color::White, back[f]}, make_square(f, 0));
        p.put(Piece{Color::White, PieceKind::Pawn}, make_square(f, 1));
        p.put(Piece{Color::Black, PieceKind::Pawn}, make_square(f, 6));
        p.put(Piece{Color::Black, back[f]}, make_square(f, 7));
    }
    // Slot order is White short, White long, Black short, Black long.
    p.castle_rook_ = {make_square(7, 0), make_square(0, 0), make_square(7, 7), make_square(0, 7)};
    // put has already hashed the men, but the castling slots were written directly, so the key is
    // built anew.
    p.hash_ = p.compute_hash();
    return p;
}

Result<Position> Position::from_fen(std::string_view fen, bool chess960) {
    init_attack_tables();
    auto bad = [&](std::string_view why) { return fail(CoreError::chess(fmt::format("invalid FEN '{}': {}", fen, why))); };

    const auto fields = split_ascii_words(fen);
    if (fields.size() < 4 || fields.size() > 6) return bad("expected 4 to 6 fields");

    Position p;
    // Placement, from the eighth rank down.
    int rank = 7;
    int file = 0;
    for (char c : fields[0]) {
        if (c == '/') {
            // A slash is valid only after a full rank, and not after the last one, which keeps
            // rank from going below 0.
            if (file != 8 || rank == 0) return bad("board must have 8 ranks of 8 squares");
            --rank;
            file = 0;
        } else if (c >= '1' && c <= '8') {
            file += c - '0';
            if (file > 8) return bad("rank longer than 8 squares");
        } else if (auto kind = kind_from_letter(c)) {
            // Checked before placing, because file 8 is off the board.
            if (file >= 8) return bad("rank longer than 8 squares");
            p.put(Piece{(c >= 'a') ? Color::Black : Color::White, *kind}, make_square(file, rank));
            ++file;
        } else {
            return bad("unexpected character in board");
        }
    }
    if (rank != 0 || file != 8) return bad("board must have 8 ranks of 8 squares");

    if (fields[1] == "w") {
        p.side_ = Color::White;
    } else if (fields[1] == "b") {
        p.side_ = Color::Black;
    } else {
        return bad("side to move must be w or b");
    }

    for (Color c : {Color::White, Color::Black}) {
        // The king count comes before any king_square call, which takes the lowest bit of a
        // bitboard that must not be empty.
        if (popcount(p.pieces(c, PieceKind::King)) != 1) return bad("each side needs exactly one king");
        // Beyond these no game can go, and the move list is sized by them.
        if (popcount(p.pieces(c)) > 16) return bad("more than 16 men of one colour");
        if (popcount(p.pieces(c, PieceKind::Pawn)) > 8) return bad("more than 8 pawns of one colour");
    }
    if (p.pieces(PieceKind::Pawn) & (kRank1 | kRank8)) return bad("pawn on the first or last rank");
    const Color them = opposite(p.side_);
    // Such a position would let the side to move capture the king.
    if (p.attackers(p.king_square(them), p.side_, p.occupied())) return bad("the side not to move is in check");

    // Castling rights.
    if (fields[2] != "-") {
        for (char c : fields[2]) {
            const bool white = c >= 'A' && c <= 'Z';
            const Color color = white ? Color::White : Color::Black;
            const int back_rank = white ? 0 : 7;
            const char lower = static_cast<char>(c | 0x20);
            if (!((lower >= 'a' && lower <= 'h') || lower == 'k' || lower == 'q'))
                return bad("unexpected character in castling field");
            const Square ksq = p.king_square(color);
            if (rank_of(ksq) != back_rank) return bad("castling right without the king on the back rank");
            const int kf = file_of(ksq);
            const Bitboard own_rooks = p.pieces(color, PieceKind::Rook) & rank_bb(back_rank);
            Square rook = kNoSquare;
            if (lower == 'k' || lower == 'q') {
                if (!chess960) {
                    rook = make_square(lower == 'k' ? 7 : 0, back_rank);
                    if (kf != 4) return bad("castling right without the king on its start square");
                } else if (lower == 'k') {
                    // Keeps the rooks above the king's square. With the king on f1, square 5, the
                    // mask drops bits 0 to 5 and leaves g1 and h1. On h8 the shift gives 0, the
                    // subtraction sets all bits, and nothing remains.
                    const Bitboard right = own_rooks & ~((bit(ksq) << 1) - 1);
                    // The outermost rook on this side is the highest set bit; on the long side it
                    // is the lowest.
                    if (right) rook = static_cast<Square>(63 - std::countl_zero(right));
                } else {
                    const Bitboard left = own_rooks & (bit(ksq) - 1);
                    if (left) rook = lsb(left);
                }
            } else {
                // A file letter names its rook directly; outside Chess960 only the a and h files
                // pass, with the king on the e-file.
                rook = make_square(lower - 'a', back_rank);
                if (!chess960 && !(kf == 4 && (lower == 'a' || lower == 'h')))
                    return bad("castling right that standard chess does not have");
            }
            // kNoSquare is tested first, so it never reaches bit().
            if (rook == kNoSquare || !(own_rooks & bit(rook)))
                return bad("castling right without its rook on the back rank");
            if (file_of(rook) == kf) return bad("castling right without its rook on the back rank");
            const CastleSide side = file_of(rook) > kf ? CastleSide::Short : CastleSide::Long;
            Square& slot = p.castle_rook_[ci(color) * 2 + static_cast<int>(side)];
            // Naming the same rook twice, as in "KH" with the rook on h1, is harmless; two
            // different rooks on one side of the king would need two slots.
            if (slot != kNoSquare && slot != rook) return bad("two castling rights on one side");
            slot = rook;
        }
    }

    // En passant: refused only when impossible.
    if (fields[3] != "-") {
        const auto ep = parse_square(fields[3]);
        if (!ep) return bad("bad en-passant square");
        const bool white = p.side_ == Color::White;
        if (rank_of(*ep) != (white ? 5 : 2)) return bad("en-passant square on the wrong rank");
        // With White to move and e6 (44) given, the pawn came from e7 (52) and stands on e5 (36).
        const Square behind = white ? *ep + 8 : *ep - 8;   // where the pawn came from
        const Square in_front = white ? *ep - 8 : *ep + 8;  // where it stands now
        if (p.board_[*ep] || p.board_[behind]) return bad("en-passant square or the square behind it occupied");
        if (p.board_[in_front] != code_of(Piece{them, PieceKind::Pawn}))
            return bad("no pawn in front of the en-passant square");
        // Stored even if no pawn can capture there, while apply stores it more sparingly;
        // same_position evens out the difference.
        p.ep_ = *ep;
    }

    if (fields.size() >= 5) {
        const auto half = parse_counter(fields[4]);
        if (!half) return bad("bad halfmove clock");
        p.halfmove_ = *half;
    }
    if (fields.size() >= 6) {
        const auto full = parse_counter(fields[5]);
        if (!full) return bad("bad fullmove number");
        p.fullmove_ = *full == 0 ? 1 : *full;
    }
    p.hash_ = p.compute_hash();
    return p;
}

// Slots are walked in order, which gives "KQkq". The Kqkq style writes just the side of a right,
// while RookFiles also keeps the rook's file.
std::string Position::fen(CastlingStyle style) const {
    std::string out;
    out.reserve(90);
    for (int rank = 7; rank >= 0; --rank) {
        int empty = 0;
        for (int file = 0; file < 8; ++file) {
            const std::uint8_t code = board_[make_square(file, rank)];
            if (!code) {
                ++empty;
                continue;
            }
            if (empty) out += static_cast<char>('0' + empty);
            empty = 0;
            out += piece_char(piece_of(code));
        }
        if (empty) out += static_cast<char>('0' + empty);
        if (rank) out += '/';
    }
    out += side_ == Color::White ? " w " : " b ";
    std::string castling;
    for (int i = 0; i < 4; ++i) {
        const Square r = castle_rook_[i];
        if (r == kNoSquare) continue;
        const bool white = i < 2;
        if (style == CastlingStyle::Kqkq) {
            castling += (i % 2 == 0) ? (white ? 'K' : 'k') : (white ? 'Q' : 'q');
        } else {
            castling += static_cast<char>((white ? 'A' : 'a') + file_of(r));
        }
    }
    out += castling.empty() ? "-" : castling;
    out += ' ';
    out += ep_ == kNoSquare ? std::string("-") : square_name(ep_);
    out += fmt::format(" {} {}", halfmove_, fullmove_);
    return out;
}

void Position::clear_castling_for_square(Square s) {
    for (auto& r : castle_rook_)
        if (r == s) r = kNoSquare;
}

void Position::apply(Move m) {
    const Square from = m.from();
    const Square to = m.to();
    const Color us = side_;
    const Piece moving = piece_of(board_[from]);
    const Square prev_ep = ep_;
    // Kept so that the key can be corrected once at the end, whichever branch changes the rights.
    const auto castle_before = castle_rook_;
    ep_ = kNoSquare;
    // The counters stop at their maximum rather than wrap to 0. A capture or pawn move sets this
    // one back to 0 below.
    if (halfmove_ != UINT32_MAX) ++halfmove_;

    const std::uint8_t target = board_[to];
    // Castling is encoded as the king taking its own rook, so this test must come before the
    // capture branch, which would remove the rook for good.
    if (moving.kind == PieceKind::King && target == code_of(Piece{us, PieceKind::Rook})) {
        const bool short_side = to > from;
        const int back = rank_of(from);
        // Both men leave before either is put back, since their squares can overlap: with the king
        // on f1 and the rook on g1, short castling swaps them.
        remove(from);
        remove(to);
        put(moving, make_square(short_side ? 6 : 2, back));
        put(Piece{us, PieceKind::Rook}, make_square(short_side ? 5 : 3, back));
        castle_rook_[ci(us) * 2] = castle_rook_[ci(us) * 2 + 1] = kNoSquare;
    } else {
        if (target) {
            remove(to);
            halfmove_ = 0;
            // A rook captured on its castling square takes the right with it; on other squares
            // this changes nothing.
            clear_castling_for_square(to);
        }
        if (moving.kind == PieceKind::Pawn) {
            halfmove_ = 0;
            // A pawn reaches this square only by capturing en passant, because the enemy pawn
            // blocks the push. White landing on e6 (44) removes the pawn on e5 (36).
            if (to == prev_ep) remove(us == Color::White ? to - 8 : to + 8);
            if (to - from == 16 || from - to == 16) {
                // For e2 to e4 this is (12 + 28) / 2 = 20, which is e3.
                const Square ep = static_cast<Square>((from + to) / 2);
                // Stored only if an enemy pawn attacks the square. That pawn may still be pinned,
                // which legal_ep_square settles.
                if (pawn_attacks(us, ep) & pieces(opposite(us), PieceKind::Pawn)) ep_ = ep;
            }
        }
        remove(from);
        put(m.is_promotion() ? Piece{us, *m.promotion()} : moving, to);
        if (moving.kind == PieceKind::King) {
            castle_rook_[ci(us) * 2] = castle_rook_[ci(us) * 2 + 1] = kNoSquare;
        } else if (moving.kind == PieceKind::Rook) {
            clear_castling_for_square(from);
        }
    }
    // XOR takes the old rights out of the key and puts the new ones in; put and remove have
    // already accounted for the men.
    if (castle_rook_ != castle_before) hash_ ^= castle_keys(castle_before) ^ castle_keys(castle_rook_);
    if (us == Color::Black && fullmove_ != UINT32_MAX) ++fullmove_;
    side_ = opposite(us);
    hash_ ^= kKeys.black_to_move;
}

std::optional<Square> Position::legal_ep_square() const {
    if (ep_ == kNoSquare) return std::nullopt;
    // Going through the legal moves rules out captures that would expose the king. It generates
    // the whole move list, so same_position calls this last.
    for (Move m : legal_moves(*this))
        if (m.to() == ep_ && file_of(m.from()) != file_of(ep_) && board_[m.from()] == code_of(Piece{side_, PieceKind::Pawn}))
            return ep_;
    return std::nullopt;
}

bool Position::same_position(const Position& other) const {
    return hash_ == other.hash_ && side_ == other.side_ && by_kind_ == other.by_kind_ &&
           by_color_ == other.by_color_ && castle_rook_ == other.castle_rook_ &&
           (ep_ == other.ep_ || legal_ep_square() == other.legal_ep_square());
}

}  // namespace vantorelle

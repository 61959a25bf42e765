/*
 * Converts moves to and from SAN and UCI text. SAN depends on the position: writing it consults
 * the legal moves to decide how much of the origin square to name, and reading it filters those
 * same moves until exactly one fits. UCI text is handled without a position, so parse_uci checks
 * the form alone and leaves legality to its caller. Castling moves are king onto rook here too,
 * which is why the SAN functions treat them separately from ordinary king moves.
 */
#include "chess/notation.hpp"

#include "chess/movegen.hpp"

namespace vantorelle {
namespace {

// The order has to follow the values of PieceKind: to_san indexes this array with a kind, and
// parse_san turns an offset in it back into one.
constexpr char kSanLetters[] = "PNBRQK";

char promotion_letter_lower(PieceKind k) { return "pnbrqk"[static_cast<int>(k)]; }

std::optional<PieceKind> promotion_from_upper(char c) {
    switch (c) {
        case 'N': return PieceKind::Knight;
        case 'B': return PieceKind::Bishop;
        case 'R': return PieceKind::Rook;
        case 'Q': return PieceKind::Queen;
        default: return std::nullopt;
    }
}

std::optional<Move> find_castling(const Position& pos, CastleSide side) {
    const auto rook = pos.castling_rook(pos.side_to_move(), side);
    if (!rook) return std::nullopt;
    const Move m(pos.king_square(pos.side_to_move()), *rook);
    if (!is_legal(pos, m)) return std::nullopt;
    return m;
}

}  // namespace

std::string to_san(const Position& pos, Move m) {
    std::string out;
    // Needs a move with a man on its origin square, as the result of piece_at is dereferenced
    // unchecked.
    const Piece mover = *pos.piece_at(m.from());
    if (is_castling(pos, m)) {
        // King and rook share a rank, so a higher target square means the rook stands towards the
        // h-file, for Black as well as White.
        out = m.to() > m.from() ? "O-O" : "O-O-O";
    } else if (mover.kind == PieceKind::Pawn) {
        if (file_of(m.from()) != file_of(m.to())) {
            out += static_cast<char>('a' + file_of(m.from()));
            out += 'x';
        }
        out += square_name(m.to());
        if (const auto promo = m.promotion()) {
            out += '=';
            out += kSanLetters[static_cast<int>(*promo)];
        }
    } else {
        out += kSanLetters[static_cast<int>(mover.kind)];
        if (mover.kind != PieceKind::King) {
            bool clash = false;
            bool same_file = false;
            bool same_rank = false;
            // Only legal rivals count, so a pinned twin piece forces no extra letter.
            for (Move other : legal_moves(pos)) {
                if (other.to() != m.to() || other.from() == m.from()) continue;
                if (pos.piece_at(other.from())->kind != mover.kind) continue;
                clash = true;
                same_file |= file_of(other.from()) == file_of(m.from());
                same_rank |= rank_of(other.from()) == rank_of(m.from());
            }
            if (clash) {
                // The file is preferred, then the rank, then the whole square. Rooks on a1 and h1
                // both able to reach d1 give "Rad1"; rooks on a1 and a5 both able to reach a3
                // share the file, giving "R1a3".
                if (!same_file) {
                    out += static_cast<char>('a' + file_of(m.from()));
                } else if (!same_rank) {
                    out += static_cast<char>('1' + rank_of(m.from()));
                } else {
                    out += square_name(m.from());
                }
            }
        }
        if (pos.piece_at(m.to())) out += 'x';
        out += square_name(m.to());
    }
    const Position after = pos.after(m);
    // Judged from the opponent's side after the move: in check with a reply is '+', without one
    // '#'.
    if (after.in_check()) out += has_legal_move(after) ? '+' : '#';
    return out;
}

std::optional<Move> parse_san(const Position& pos, std::string_view text) {
    // The text is consumed mostly from its end. "Nbxd2+" loses '+', then the leading N, then d2,
    // then x, and the remaining "b" is the origin file.
    if (!text.empty() && (text.back() == '+' || text.back() == '#')) text.remove_suffix(1);
    if (text == "O-O") return find_castling(pos, CastleSide::Short);
    if (text == "O-O-O") return find_castling(pos, CastleSide::Long);
    if (text.size() < 2) return std::nullopt;

    PieceKind kind = PieceKind::Pawn;
    // The search starts after 'P', so pawn moves carry no letter and a leading 'P' is not
    // accepted. Lower-case 'b' does not match either and stays available as a file.
    if (const char* p = std::char_traits<char>::find(kSanLetters + 1, 5, text.front())) {
        kind = static_cast<PieceKind>(p - kSanLetters);
        text.remove_prefix(1);
    }

    std::optional<PieceKind> promotion;
    if (kind == PieceKind::Pawn && text.size() >= 2 && promotion_from_upper(text.back())) {
        promotion = promotion_from_upper(text.back());
        text.remove_suffix(1);
        // The equals sign is optional: "e8=Q" and "e8Q" read the same.
        if (text.back() == '=') text.remove_suffix(1);
    }
    if (text.size() < 2) return std::nullopt;
    const auto to = parse_square(text.substr(text.size() - 2));
    if (!to) return std::nullopt;
    text.remove_suffix(2);
    bool capture = false;
    if (!text.empty() && text.back() == 'x') {
        capture = true;
        text.remove_suffix(1);
    }
    std::optional<int> from_file;
    std::optional<int> from_rank;
    for (char c : text) {
        // The file must come before the rank and each may appear once, so "1a" is refused.
        if (c >= 'a' && c <= 'h' && !from_file && !from_rank) {
            from_file = c - 'a';
        } else if (c >= '1' && c <= '8' && !from_rank) {
            from_rank = c - '1';
        } else {
            return std::nullopt;
        }
    }
    if (kind == PieceKind::Pawn) {
        // A pawn capture names its file; a push names none.
        if (capture != from_file.has_value()) return std::nullopt;
        // Without this, "e4" could also match a capture landing on e4 from a neighbouring file.
        if (!from_file) from_file = file_of(*to);
    }

    std::optional<Move> found;
    for (Move m : legal_moves(pos)) {
        // Promotion must agree in both directions: "e8" without a piece finds nothing when the
        // pawn would promote.
        if (m.to() != *to || m.promotion() != promotion) continue;
        // Castling ends on the rook's square, so without this exclusion "Kh1" could be taken for
        // castling short.
        if (pos.piece_at(m.from())->kind != kind || is_castling(pos, m)) continue;
        if (from_file && file_of(m.from()) != *from_file) continue;
        if (from_rank && rank_of(m.from()) != *from_rank) continue;
        if (found) return std::nullopt;  // ambiguous
        found = m;
    }
    return found;
}

// Castling comes out as king takes rook, such as e1h1; Game::uci_text rewrites the target first
// when the standard form is wanted.
std::string to_uci(Move m) {
    std::string out = square_name(m.from()) + square_name(m.to());
    if (const auto promo = m.promotion()) out += promotion_letter_lower(*promo);
    return out;
}

std::optional<Move> parse_uci(std::string_view text) {
    if (text.size() != 4 && text.size() != 5) return std::nullopt;
    const auto from = parse_square(text.substr(0, 2));
    const auto to = parse_square(text.substr(2, 2));
    if (!from || !to) return std::nullopt;
    if (text.size() == 4) return Move(*from, *to);
    // Only lower-case promotion letters are accepted, so "e7e8Q" is refused.
    switch (text[4]) {
        case 'n': return Move(*from, *to, PieceKind::Knight);
        case 'b': return Move(*from, *to, PieceKind::Bishop);
        case 'r': return Move(*from, *to, PieceKind::Rook);
        case 'q': return Move(*from, *to, PieceKind::Queen);
        default: return std::nullopt;
    }
}

}  // namespace vantorelle

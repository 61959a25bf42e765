/*
 * Generates strictly legal moves straight from attack bitboards, without playing each move to test
 * it. One template does the work for both colours and hands its results to a sink, which either
 * stores moves or merely counts them. Checks and pins are worked out first and become masks that
 * the piece loops apply, while king steps, en passant and castling get their own attack tests. The
 * legality, counting and perft functions are thin layers over that single pass, so a change in it
 * affects them all. Castling is represented throughout as the king moving onto its own rook.
 */
#include "chess/movegen.hpp"

namespace vantorelle {
namespace {

// Applied before the diagonal pawn shifts so that pawns cannot wrap round the board edge: a pawn
// on a2 (square 8) shifted by 7 would land on square 15, h2.
constexpr Bitboard kNotFileA = ~kFileA;
constexpr Bitboard kNotFileH = ~kFileH;

// Where generated moves go: into a list, or only counted (perft's leaves).
struct ListSink {
    MoveList& list;
    void add(Square from, Square to) { list.push(Move(from, to)); }
    void add_set(Square from, Bitboard targets) {
        while (targets) list.push(Move(from, pop_lsb(targets)));
    }
    // Pawns are shifted as a set, so the origin is recovered from the target: with delta 8, a
    // target of 28 (e4) came from 20 (e3).
    void add_shifted(Bitboard targets, int delta) {
        while (targets) {
            const Square to = pop_lsb(targets);
            list.push(Move(static_cast<Square>(to - delta), to));
        }
    }
    void add_promotions(Square from, Square to) {
        list.push(Move(from, to, PieceKind::Queen));
        list.push(Move(from, to, PieceKind::Rook));
        list.push(Move(from, to, PieceKind::Bishop));
        list.push(Move(from, to, PieceKind::Knight));
    }
    void add_shifted_promotions(Bitboard targets, int delta) {
        while (targets) {
            const Square to = pop_lsb(targets);
            add_promotions(static_cast<Square>(to - delta), to);
        }
    }
};

// Has to add up to exactly what ListSink would push for the same calls, four per promotion
// included, because perft and has_legal_move use the count in place of a list.
struct CountSink {
    std::size_t count = 0;
    void add(Square, Square) { ++count; }
    void add_set(Square, Bitboard targets) { count += static_cast<std::size_t>(popcount(targets)); }
    void add_shifted(Bitboard targets, int) { count += static_cast<std::size_t>(popcount(targets)); }
    void add_promotions(Square, Square) { count += 4; }
    void add_shifted_promotions(Bitboard targets, int) { count += 4 * static_cast<std::size_t>(popcount(targets)); }
};

template <Color Us>
constexpr Bitboard shift_forward(Bitboard b) {
    return Us == Color::White ? b << 8 : b >> 8;
}
// Towards the a-file and towards the h-file, one rank forward.
template <Color Us>
constexpr Bitboard shift_forward_west(Bitboard b) {
    return Us == Color::White ? (b & kNotFileA) << 7 : (b & kNotFileA) >> 9;
}
template <Color Us>
constexpr Bitboard shift_forward_east(Bitboard b) {
    return Us == Color::White ? (b & kNotFileH) << 9 : (b & kNotFileH) >> 7;
}

template <Color Us, typename Sink>
void generate(const Position& pos, Sink& sink) {
    constexpr Color Them = opposite(Us);
    constexpr int kForward = Us == Color::White ? 8 : -8;
    constexpr int kWest = Us == Color::White ? 7 : -9;
    constexpr int kEast = Us == Color::White ? 9 : -7;
    constexpr Bitboard kPromoFrom = Us == Color::White ? rank_bb(6) : rank_bb(1);
    constexpr Bitboard kDoubleVia = Us == Color::White ? rank_bb(2) : rank_bb(5);
    constexpr int kBackRank = Us == Color::White ? 0 : 7;

    const Bitboard us = pos.pieces(Us);
    const Bitboard them = pos.pieces(Them);
    const Bitboard occ = us | them;
    const Square ksq = pos.king_square(Us);
    // Queens go into both slider sets, so one rook lookup and one bishop lookup from a square
    // cover them in every direction.
    const Bitboard their_rq = them & (pos.pieces(PieceKind::Rook) | pos.pieces(PieceKind::Queen));
    const Bitboard their_bq = them & (pos.pieces(PieceKind::Bishop) | pos.pieces(PieceKind::Queen));
    const Bitboard their_pawns = them & pos.pieces(PieceKind::Pawn);
    const Bitboard their_knights = them & pos.pieces(PieceKind::Knight);
    const Bitboard their_king = them & pos.pieces(PieceKind::King);

    // Looks outwards from `s`: a pawn of ours on `s` would attack just those squares from which an
    // enemy pawn attacks `s`. The occupancy is a parameter so that callers can ask about a board
    // with men lifted.
    auto attacked = [&](Square s, Bitboard o) {
        return (pawn_attacks(Us, s) & their_pawns) || (knight_attacks(s) & their_knights) ||
               (king_attacks(s) & their_king) || (rook_attacks(s, o) & their_rq) || (bishop_attacks(s, o) & their_bq);
    };

    const Bitboard checkers = (pawn_attacks(Us, ksq) & their_pawns) | (knight_attacks(ksq) & their_knights) |
                              (rook_attacks(ksq, occ) & their_rq) | (bishop_attacks(ksq, occ) & their_bq);

    // King steps, tested with the king off the board so it cannot hide behind itself.
    {
        const Bitboard without_king = occ ^ bit(ksq);
        // Enemy men remain as targets; capturing a defended one is refused because its square then
        // tests as attacked.
        Bitboard targets = king_attacks(ksq) & ~us;
        while (targets) {
            const Square to = pop_lsb(targets);
            if (!attacked(to, without_king)) sink.add(ksq, to);
        }
    }
    if (checkers & (checkers - 1)) return;  // double check: only the king moves

    // In single check a move must land between king and checker or capture the checker. Against a
    // knight the between set is empty, so only the capture remains. Without a check, any square
    // not held by our own men will do.
    const Bitboard target = checkers ? (between(ksq, lsb(checkers)) | checkers) : ~us;

    Bitboard pinned = 0;
    {
        // Only enemy men block these rays, so they look through ours. With our king on e1, our
        // bishop on e3 and their rook on e8, the rook is found and the bishop is the sole man
        // between, hence pinned; with a second man of ours between, neither is.
        Bitboard snipers = (rook_attacks(ksq, them) & their_rq) | (bishop_attacks(ksq, them) & their_bq);
        while (snipers) {
            const Square s = pop_lsb(snipers);
            const Bitboard blockers = between(ksq, s) & occ;
            if (blockers && !(blockers & (blockers - 1)) && (blockers & us)) pinned |= blockers;
        }
    }

    // Knights: a pinned knight never moves.
    for (Bitboard b = us & pos.pieces(PieceKind::Knight) & ~pinned; b;) {
        const Square from = pop_lsb(b);
        sink.add_set(from, knight_attacks(from) & target);
    }
    const Bitboard queens = pos.pieces(PieceKind::Queen);
    for (Bitboard b = us & (pos.pieces(PieceKind::Bishop) | queens); b;) {
        const Square from = pop_lsb(b);
        Bitboard t = bishop_attacks(from, occ) & target;
        // A pinned slider may still move along the pin, up to and including the capture of the
        // pinner. Queens pass through this loop for diagonals and the next for straight lines, so
        // no move is produced twice.
        if (pinned & bit(from)) t &= line_through(ksq, from);
        sink.add_set(from, t);
    }
    for (Bitboard b = us & (pos.pieces(PieceKind::Rook) | queens); b;) {
        const Square from = pop_lsb(b);
        Bitboard t = rook_attacks(from, occ) & target;
        if (pinned & bit(from)) t &= line_through(ksq, from);
        sink.add_set(from, t);
    }

    // Pawns: the unpinned ones in bulk, the pinned ones one by one.
    const Bitboard pawns = us & pos.pieces(PieceKind::Pawn);
    const Bitboard empty = ~occ;
    {
        const Bitboard free = pawns & ~pinned;
        const Bitboard plain = free & ~kPromoFrom;
        const Bitboard single = shift_forward<Us>(plain) & empty;
        // Built from `single` before the check mask is applied, because a double step can block
        // where a single one does not. With our king on a4 and their rook on h4, e2-e3 does not
        // help but e2-e4 does. The via rank limits this to pawns on their starting rank, and both
        // squares must be empty.
        const Bitboard twice = shift_forward<Us>(single & kDoubleVia) & empty;
        sink.add_shifted(single & target, kForward);
        sink.add_shifted(twice & target, 2 * kForward);
        sink.add_shifted(shift_forward_west<Us>(plain) & them & target, kWest);
        sink.add_shifted(shift_forward_east<Us>(plain) & them & target, kEast);
        const Bitboard promo = free & kPromoFrom;
        if (promo) {
            sink.add_shifted_promotions(shift_forward<Us>(promo) & empty & target, kForward);
            sink.add_shifted_promotions(shift_forward_west<Us>(promo) & them & target, kWest);
            sink.add_shifted_promotions(shift_forward_east<Us>(promo) & them & target, kEast);
        }
    }
    for (Bitboard b = pawns & pinned; b;) {
        const Square from = pop_lsb(b);
        const Bitboard line = line_through(ksq, from);
        Bitboard t = pawn_attacks(Us, from) & them;
        const Bitboard one = shift_forward<Us>(bit(from)) & empty;
        t |= one | (shift_forward<Us>(one & kDoubleVia) & empty);
        // The line mask decides what a pinned pawn may do: pinned along a file it can still push,
        // pinned on a diagonal it can only capture the pinner, and pinned along a rank it has no
        // move.
        t &= target & line;
        while (t) {
            const Square to = pop_lsb(t);
            if (bit(from) & kPromoFrom) {
                sink.add_promotions(from, to);
            } else {
                sink.add(from, to);
            }
        }
    }

    // En passant, tested on the board as it will be: the capture can uncover a
    // slider on the king's rank, or fail to answer a check.
    if (const auto ep = pos.ep_square()) {
        // The captured pawn stands one step behind the target square: for White capturing on e6
        // (44) it is on e5 (36).
        const Square captured = static_cast<Square>(*ep - kForward);
        for (Bitboard b = pawn_attacks(Them, *ep) & pawns; b;) {
            const Square from = pop_lsb(b);
            // Two men leave the capturing pawn's rank at once. The pin scan above misses that case
            // because the enemy pawn stops its ray, so pinned and unpinned pawns alike are judged
            // on this final occupancy.
            const Bitboard after = (occ ^ bit(from) ^ bit(captured)) | bit(*ep);
            const bool exposed = (pawn_attacks(Us, ksq) & their_pawns & ~bit(captured)) ||
                                 (knight_attacks(ksq) & their_knights) || (rook_attacks(ksq, after) & their_rq) ||
                                 (bishop_attacks(ksq, after) & their_bq);
            if (!exposed) sink.add(from, *ep);
        }
    }

    // Castling: king onto its own rook. The rook is lifted for the attack test,
    // because after castling it no longer shields the king's destination.
    if (!checkers) {
        for (CastleSide side : {CastleSide::Short, CastleSide::Long}) {
            const auto rook = pos.castling_rook(Us, side);
            if (!rook) continue;
            const Square king_to = make_square(side == CastleSide::Short ? 6 : 2, kBackRank);
            const Square rook_to = make_square(side == CastleSide::Short ? 5 : 3, kBackRank);
            const Bitboard king_path = between(ksq, king_to) | bit(king_to);
            // King and rook vacate their own squares, so these do not count as obstacles. In
            // Chess960 a king on f1 with its rook on g1 simply swaps places, and nothing else has
            // to be empty.
            const Bitboard must_be_empty = (king_path | between(*rook, rook_to) | bit(rook_to)) & ~(bit(ksq) | bit(*rook));
            if (occ & must_be_empty) continue;
            const Bitboard lifted = occ ^ bit(*rook) ^ bit(ksq);
            bool safe = true;
            // Tests each square from the king's next one to its destination; the starting square
            // is already covered by the absence of checkers.
            for (Bitboard p = king_path; p && safe;) safe = !attacked(pop_lsb(p), lifted);
            if (safe) sink.add(ksq, *rook);
        }
    }
}

template <typename Sink>
void generate_for_side(const Position& pos, Sink& sink) {
    if (pos.side_to_move() == Color::White) {
        generate<Color::White>(pos, sink);
    } else {
        generate<Color::Black>(pos, sink);
    }
}

std::uint64_t perft_inner(const Position& pos, int depth) {
    // The last ply is counted instead of played, which saves visiting the leaves: from the start
    // position, depth 2 sums 20 counts of 20 to 400. Depth must be at least 1 here; perft answers
    // smaller values itself.
    if (depth == 1) return count_legal_moves(pos);
    const MoveList moves = legal_moves(pos);
    std::uint64_t nodes = 0;
    for (Move m : moves) nodes += perft_inner(pos.after(m), depth - 1);
    return nodes;
}

}  // namespace

bool MoveList::contains(Move m) const {
    for (Move x : *this)
        if (x == m) return true;
    return false;
}

MoveList legal_moves(const Position& pos) {
    MoveList list;
    ListSink sink{list};
    generate_for_side(pos, sink);
    return list;
}

std::size_t count_legal_moves(const Position& pos) {
    CountSink sink;
    generate_for_side(pos, sink);
    return sink.count;
}

bool has_legal_move(const Position& pos) { return count_legal_moves(pos) != 0; }

// Builds the full list on each call, so a caller testing many moves of one position does better to
// keep the list. Castling must be given as king onto rook to be found.
bool is_legal(const Position& pos, Move m) { return legal_moves(pos).contains(m); }

bool is_castling(const Position& pos, Move m) {
    const auto mover = pos.piece_at(m.from());
    const auto target = pos.piece_at(m.to());
    // Ordinary moves never end on a man of the mover's own colour, so for a legal move this test
    // singles out castling.
    return mover && target && mover->kind == PieceKind::King && target->color == mover->color;
}

bool is_capture(const Position& pos, Move m) {
    const auto mover = pos.piece_at(m.from());
    const auto target = pos.piece_at(m.to());
    if (!mover) return false;
    if (target) return target->color != mover->color;
    // A pawn that changes file onto an empty square can only be capturing en passant.
    return mover->kind == PieceKind::Pawn && file_of(m.from()) != file_of(m.to());
}

std::uint64_t perft(const Position& pos, int depth) {
    if (depth <= 0) return 1;
    return perft_inner(pos, depth);
}

}  // namespace vantorelle

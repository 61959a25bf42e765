// FEN reading and writing, SAN and UCI texts of the move generator.

#include <set>

#include <gtest/gtest.h>

#include "chess/movegen.hpp"
#include "chess/notation.hpp"
#include "perft_cases.hpp"

namespace vantorelle {
namespace {

// The fallback on a refused FEN keeps the caller from dereferencing an empty result; the failure
// is already recorded by then, with the parser's message.
Position fen(std::string_view text, bool chess960 = false) {
    auto p = Position::from_fen(text, chess960);
    EXPECT_TRUE(p) << text << ": " << (p ? "" : p.error().message());
    return p ? *p : Position::startpos();
}

Move uci(std::string_view text) { return *parse_uci(text); }

// The nested find skips the board and the side to move, so a is the index just after the second
// space, and the text runs from there to the third. "... w KQkq - 0 1" gives "KQkq". The input
// needs its fields up to castling.
std::string castling_field(const std::string& fen_text) {
    const auto a = fen_text.find(' ', fen_text.find(' ') + 1) + 1;
    return fen_text.substr(a, fen_text.find(' ', a) - a);
}

TEST(FenTest, RefusesImpossiblePositions) {
    struct Case {
        const char* fen;
        bool chess960;
    };
    // For en passant to d6, both d6 and d7 must be empty and a black pawn must stand on d5; the
    // rows break these conditions one at a time. The last counter has 11 digits and is beyond 32
    // bits.
    const Case cases[] = {
        {"", false},
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq", false},       // three fields
        {"rnbqkbnr/pppppppp/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", false},   // seven ranks
        {"rnbqkbnr/pppppppp/9/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", false}, // nine files
        {"rnbqkbnr/ppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", false},  // seven files
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNX w KQkq - 0 1", false}, // unknown piece
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR x KQkq - 0 1", false}, // side
        {"4k3/8/8/8/8/8/8/4K2K w - - 0 1", false},                           // two white kings
        {"8/8/8/8/8/8/8/4K3 w - - 0 1", false},                              // no black king
        {"4k3/8/8/8/8/8/8/3PK3 w - - 0 1", false},                           // pawn on the first rank
        {"3pk3/8/8/8/8/8/8/4K3 w - - 0 1", false},                           // pawn on the last rank
        {"4k3/4R3/8/8/8/8/8/4K3 w - - 0 1", false},                          // side not to move in check
        {"4k3/8/8/8/8/8/8/4K3 w K - 0 1", false},                            // right without its rook
        {"4k3/8/8/8/8/8/8/3K3R w K - 0 1", false},                           // standard right, king off e1
        {"4k3/8/8/8/8/8/4K3/7R w K - 0 1", false},                           // king off the back rank
        {"4k3/8/8/8/8/8/8/R3K3 w H - 0 1", true},                            // no rook on h1
        {"4k3/8/8/8/8/8/8/R3K3 w E - 0 1", true},                            // the king's own file
        {"4k3/8/8/8/8/8/8/RR2K3 w AB - 0 1", true},                          // two long rights
        {"4k3/8/8/8/8/8/8/R3K2R w B - 0 1", false},                          // file letter standard chess lacks
        {"4k3/8/8/8/8/8/8/R3K2R w KX - 0 1", false},                         // bad castling letter
        {"4k3/8/8/3pP3/8/8/8/4K3 w - d5 0 1", false},                        // en passant on the wrong rank
        {"4k3/8/3n4/3pP3/8/8/8/4K3 w - d6 0 1", false},                      // en-passant square occupied
        {"4k3/3n4/8/3pP3/8/8/8/4K3 w - d6 0 1", false},                      // the square behind it occupied
        {"4k3/8/8/4P3/8/8/8/4K3 w - d6 0 1", false},                         // no pawn in front of it
        {"4k3/8/8/3PP3/8/8/8/4K3 w - d6 0 1", false},                        // own pawn in front of it
        {"4k3/8/8/8/8/8/8/4K3 w - - x 1", false},                            // counters
        {"4k3/8/8/8/8/8/8/4K3 w - - 0 99999999999", false},
    };
    for (const auto& c : cases) EXPECT_FALSE(Position::from_fen(c.fen, c.chess960)) << c.fen;
}

TEST(FenTest, AcceptsPossibleEnPassantWithoutCaptureAndOddPositions) {
    // Position takes a text whose parts fit together, without asking whether a game could have led
    // there, and it reads a FEN that stops after the en-passant field.
    const char* accepted[] = {
        "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3",  // no black pawn can take
        "8/8/8/1k6/3Pp3/8/8/4KQ2 b - d3 0 1",                       // impossible checker alignment
        "4k3/8/8/8/8/8/8/4K3 w - - 0 0",                            // fullmove 0 reads as 1
    };
    for (const char* f : accepted) EXPECT_TRUE(Position::from_fen(f, false)) << f;
    EXPECT_EQ(fen("4k3/8/8/8/8/8/8/4K3 w - - 7 0").fullmove_number(), 1u);
    // File 4 is e, counting from 0. Position keeps the square even with no pawn able to take,
    // while Game::fen writes a dash for this same text.
    EXPECT_EQ(fen("rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3").ep_file(), 4);
}

TEST(FenTest, CastlingLettersNameRooks) {
    struct Case {
        const char* fen;
        bool chess960;
        const char* rook_files;  // written back as rook-file letters
        const char* kqkq;
    };
    // In the first X-FEN row White has rooks on a1, b1 and g1 around a king on e1: K means g1 and
    // Q the outermost, a1. The next row gives the right to b1 instead. Its rook-file form says GB,
    // but the KQkq form comes out the same as before, so it can't tell the two positions apart.
    // Rights are written short side first, White before Black, whatever order they came in.
    const Case cases[] = {
        {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", false, "HAha", "KQkq"},
        {"r3k2r/8/8/8/8/8/8/R3K2R w HAha - 0 1", false, "HAha", "KQkq"},
        {"r3k2r/8/8/8/8/8/8/R3K2R w Kq - 0 1", false, "Ha", "Kq"},
        // X-FEN: K and Q are the outermost rooks on that side of the king.
        {"1r2k1rr/8/8/8/8/8/8/RR2K1R1 w KQkq - 0 1", true, "GAhb", "KQkq"},
        {"1r2k1rr/8/8/8/8/8/8/RR2K1R1 w BGhb - 0 1", true, "GBhb", "KQkq"},
        {"rk5r/8/8/8/8/8/8/RK5R w KQ - 0 1", true, "HA", "KQ"},
    };
    for (const auto& c : cases) {
        const Position p = fen(c.fen, c.chess960);
        EXPECT_EQ(castling_field(p.fen(CastlingStyle::RookFiles)), c.rook_files) << c.fen;
        EXPECT_EQ(castling_field(p.fen(CastlingStyle::Kqkq)), c.kqkq) << c.fen;
    }
    const Position p = fen("1r2k1rr/8/8/8/8/8/8/RR2K1R1 w BGhb - 0 1", true);
    // make_square takes file then rank from 0: (1, 0) is b1, (6, 0) is g1 and (7, 7) is h8. The
    // long right sits on b1, although a rook stands further out on a1.
    EXPECT_EQ(p.castling_rook(Color::White, CastleSide::Long), make_square(1, 0));
    EXPECT_EQ(p.castling_rook(Color::White, CastleSide::Short), make_square(6, 0));
    EXPECT_EQ(p.castling_rook(Color::Black, CastleSide::Short), make_square(7, 7));
}

TEST(FenTest, RoundTripsBothCastlingForms) {
    using namespace testing;
    for (const auto& c : read_perft_file(shared_perft("chess960.perft"))) {
        const Position p = fen(c.epd, true);
        const std::string written = p.fen(CastlingStyle::RookFiles);
        // The table's positions have four fields; the missing counters are read as 0 and 1, hence
        // the added " 0 1".
        EXPECT_EQ(written, c.epd + " 0 1");
        EXPECT_TRUE(fen(written, true).same_position(p)) << written;
    }
    const auto random = read_perft_file(shared_perft("random.perft"));
    for (std::size_t i = 0; i < random.size(); i += 10) {
        const Position p = fen(random[i].epd);
        EXPECT_EQ(p.fen(CastlingStyle::Kqkq), random[i].epd + " 0 1");
        // A standard position has to read back the same from either castling form, even though the
        // table itself uses KQkq letters.
        for (auto style : {CastlingStyle::Kqkq, CastlingStyle::RookFiles}) {
            const Position back = fen(p.fen(style));
            EXPECT_TRUE(back.same_position(p)) << p.fen(style);
            EXPECT_EQ(back.fen(CastlingStyle::Kqkq), p.fen(CastlingStyle::Kqkq));
        }
    }
}

TEST(SanTest, WritesStandardSan) {
    struct Case {
        const char* fen;
        const char* move;
        const char* san;
    };
    // A piece letter alone is enough when one piece can get there; otherwise the file is added, or
    // the rank if the file doesn't settle it, or both. Of the queens on a1, a3 and c1 going to b2,
    // the a1 queen shares its file with one and its rank with the other and needs Qa1b2, while c1
    // needs just the file. A pinned piece doesn't count as a rival. Castling is stored as king to
    // rook square, so e1h1 gives O-O.
    const Case cases[] = {
        {"4k3/8/8/8/8/8/8/1N2KN2 w - - 0 1", "b1d2", "Nbd2"},
        {"4k3/8/8/8/8/8/8/1N2KN2 w - - 0 1", "f1e3", "Ne3"},
        {"4k3/8/8/N7/8/8/8/N3K3 w - - 0 1", "a1b3", "N1b3"},
        {"4k3/8/8/N7/8/8/8/N3K3 w - - 0 1", "a5b3", "N5b3"},
        {"4k3/8/8/8/8/Q7/8/Q1Q1K3 w - - 0 1", "a1b2", "Qa1b2"},
        {"4k3/8/8/8/8/Q7/8/Q1Q1K3 w - - 0 1", "c1b2", "Qcb2"},
        {"4k3/8/8/8/8/8/8/1N2KN1r w - - 0 1", "b1d2", "Nd2"},  // the f1 knight is pinned
        {"rnbqkbnr/ppp1pppp/8/3p4/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2", "e4d5", "exd5"},
        {"rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3", "e5f6", "exf6"},
        {"4k3/P7/8/8/8/8/8/4K3 w - - 0 1", "a7a8q", "a8=Q+"},
        {"4k3/P7/8/8/8/8/8/4K3 w - - 0 1", "a7a8n", "a8=N"},
        {"4r2k/3P4/8/8/8/8/8/4K3 w - - 0 1", "d7e8q", "dxe8=Q+"},
        {"4k3/8/8/8/8/8/8/R3K2R w KQ - 0 1", "e1h1", "O-O"},
        {"4k3/8/8/8/8/8/8/R3K2R w KQ - 0 1", "e1a1", "O-O-O"},
        {"5k2/8/8/8/8/8/8/4K2R w K - 0 1", "e1h1", "O-O+"},
        {"rnbqkbnr/pppp1ppp/8/4p3/6P1/5P2/PPPPP2P/RNBQKBNR b KQkq g3 0 2", "d8h4", "Qh4#"},
        {"6k1/5ppp/8/8/8/8/8/R3K3 w Q - 0 1", "a1a8", "Ra8#"},
        {"4k3/8/8/8/8/8/8/R3K3 w Q - 0 1", "a1a8", "Ra8+"},
        {"4k3/8/8/8/8/8/3r4/4K3 w - - 0 1", "e1d2", "Kxd2"},
    };
    for (const auto& c : cases) {
        const Position p = fen(c.fen);
        const Move m = uci(c.move);
        ASSERT_TRUE(is_legal(p, m)) << c.fen << " " << c.move;
        EXPECT_EQ(to_san(p, m), c.san) << c.fen;
        EXPECT_EQ(parse_san(p, c.san), m) << c.fen << " " << c.san;
    }
    // Chess960: castling keeps its name whichever squares king and rook start on.
    const Position c960 = fen("4k3/8/8/8/8/8/8/RK5R w HA - 0 1", true);
    EXPECT_EQ(to_san(c960, uci("b1a1")), "O-O-O");
    EXPECT_EQ(to_san(c960, uci("b1h1")), "O-O");
    EXPECT_EQ(parse_san(c960, "O-O-O"), uci("b1a1"));
}

TEST(SanTest, ReadsOnlyOneLegalMove) {
    struct Case {
        const char* fen;
        const char* san;
        const char* move;  // nullptr: refused
    };
    const char* start = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";
    const char* two_knights = "4k3/8/8/8/8/8/8/1N2KN2 w - - 0 1";
    // Reading is strict about the move and loose about trimmings: an unneeded origin square and a
    // false plus pass, a second suffix does not. A move that fits two knights is refused and not
    // guessed. Kxh1 would match the stored form of castling, e1h1, so it needs its own refusal. In
    // the last two rows the rook may be under attack on h1, but the king may not land on an
    // attacked g1.
    const Case cases[] = {
        {start, "e4", "e2e4"},
        {start, "Nf3", "g1f3"},
        {start, "Nf3+", "g1f3"},           // one suffix is accepted unchecked
        {start, "Ngf3", "g1f3"},           // more disambiguation than needed
        {start, "Ng1f3", "g1f3"},
        {start, "Nf3++", nullptr},
        {start, "e5", nullptr},
        {start, "Ke2", nullptr},
        {start, "O-O", nullptr},
        {start, "exd3", nullptr},
        {start, "Pe4", nullptr},
        {start, "e2e4", nullptr},          // UCI is not SAN
        {start, "nf3", nullptr},
        {start, "", nullptr},
        {two_knights, "Nd2", nullptr},     // ambiguous
        {two_knights, "Nbd2", "b1d2"},
        {"4k3/P7/8/8/8/8/8/4K3 w - - 0 1", "a8", nullptr},  // promotion piece missing
        {"4k3/P7/8/8/8/8/8/4K3 w - - 0 1", "a8=K", nullptr},
        {"4k3/P7/8/8/8/8/8/4K3 w - - 0 1", "a8Q", "a7a8q"},
        {"4k3/8/8/8/8/8/8/4K2R w K - 0 1", "O-O", "e1h1"},
        {"4k3/8/8/8/8/8/8/4K2R w K - 0 1", "Kf1", "e1f1"},
        {"4k3/8/8/8/8/8/8/4K2R w K - 0 1", "Kxh1", nullptr},  // castling is only O-O
        {"4k3/8/8/8/8/8/8/4K2R w K - 0 1", "O-O-O", nullptr},
        {"4k2r/8/8/8/8/8/8/4K2R w K - 0 1", "O-O", "e1h1"},   // the attacked rook may castle
        {"4k1r1/8/8/8/8/8/8/4K2R w K - 0 1", "O-O", nullptr},  // g1 is attacked
    };
    for (const auto& c : cases) {
        const Position p = fen(c.fen);
        const auto got = parse_san(p, c.san);
        if (c.move) {
            EXPECT_EQ(got, uci(c.move)) << c.fen << " " << c.san;
        } else {
            EXPECT_FALSE(got) << c.fen << " " << c.san << " -> " << (got ? to_uci(*got) : "");
        }
    }
}

// Every legal move of positions met in short walks from the perft tables
// reads back from its own SAN.
TEST(SanTest, RoundTripsEveryLegalMove) {
    using namespace testing;
    std::vector<std::pair<std::string, bool>> roots;
    // rfind with position 0 can match just at the start, so this asks whether the id begins with
    // "xfen-"; those positions are read in Chess960 mode.
    for (const auto& c : read_perft_file(shared_perft("tricky.perft")))
        if (c.id != "asymmetrical-and-king-on-h") roots.emplace_back(c.epd, c.id.rfind("xfen-", 0) == 0);
    const auto c960 = read_perft_file(shared_perft("chess960.perft"));
    for (std::size_t i = 0; i < c960.size(); i += 96) roots.emplace_back(c960[i].epd, true);
    const auto random = read_perft_file(shared_perft("random.perft"));
    for (std::size_t i = 0; i < random.size(); i += 700) roots.emplace_back(random[i].epd, false);

    std::size_t positions = 0;
    std::size_t moves = 0;
    // Two rules are checked: no two legal moves in a position share a SAN, and each SAN leads back
    // to its move. A failed ASSERT leaves the lambda for this position and the walk goes on.
    auto check = [&](const Position& p) {
        ++positions;
        std::set<std::string> seen;
        for (Move m : legal_moves(p)) {
            ++moves;
            const std::string san = to_san(p, m);
            EXPECT_TRUE(seen.insert(san).second) << p.fen(CastlingStyle::RookFiles) << " " << san;
            ASSERT_EQ(parse_san(p, san), m) << p.fen(CastlingStyle::RookFiles) << " " << to_uci(m) << " " << san;
        }
    };
    for (const auto& [text, chess960] : roots) {
        const Position root = fen(text, chess960);
        check(root);
        const MoveList first = legal_moves(root);
        // The position after each first move is checked, and for first moves 0, 8, 16 and so on
        // also the positions after each reply, which limits the growth at the second ply.
        for (std::size_t i = 0; i < first.size(); ++i) {
            const Position child = root.after(first[i]);
            check(child);
            if (i % 8 != 0) continue;
            for (Move m : legal_moves(child)) check(child.after(m));
        }
    }
    // These floors fail the test if the tables come back empty or much shorter, when the loops
    // above would pass with little checked.
    EXPECT_GT(positions, 2000u);
    EXPECT_GT(moves, 50000u);
}

TEST(UciTest, ReadsSquaresAndPromotion) {
    // Reading looks at the text alone: no position is given, so h2h1n is accepted without asking
    // what stands on h2.
    EXPECT_EQ(parse_uci("e2e4"), Move(make_square(4, 1), make_square(4, 3)));
    EXPECT_EQ(parse_uci("a7a8q"), Move(make_square(0, 6), make_square(0, 7), PieceKind::Queen));
    EXPECT_EQ(parse_uci("h2h1n"), Move(make_square(7, 1), make_square(7, 0), PieceKind::Knight));
    // Promotion letters are lower case and a king isn't among them; a sixth character and the null
    // move 0000 are refused too.
    for (const char* bad : {"", "e2", "e2e", "e2e9", "i2e4", "e2e4k", "e2e4Q", "e2e4qq", "0000", "E2E4"})
        EXPECT_FALSE(parse_uci(bad)) << bad;
    EXPECT_EQ(to_uci(*parse_uci("b7b8r")), "b7b8r");
}

}  // namespace
}  // namespace vantorelle

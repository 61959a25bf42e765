// The game model: FEN normalisation, counters, move texts, history; the
// automatic end-of-game status and the game-end texts.

#include <gtest/gtest.h>

#include "chess/game.hpp"
#include "chess/movegen.hpp"
#include "chess/notation.hpp"

namespace vantorelle {
namespace {

// EXPECT is used because ASSERT needs a function that returns void. After a refused FEN the
// failure is recorded and the start position stands in, so the calling test runs on without
// reading an empty result.
Game game(std::string_view fen, bool chess960 = false) {
    auto g = Game::from_fen(fen, chess960);
    EXPECT_TRUE(g) << fen << ": " << (g ? "" : g.error().message());
    return g ? *g : Game::startpos();
}

// A failed ASSERT leaves this helper but not its caller, so later checks in the calling test still
// run, on a game that stopped at the refused move.
void play_all(Game& g, std::initializer_list<const char*> moves) {
    for (const char* m : moves) ASSERT_TRUE(g.play_text(m)) << m;
}

constexpr const char* kStart = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

TEST(GameTest, StartPosition) {
    const Game g = Game::startpos();
    EXPECT_EQ(g.fen(), kStart);
    // start_fen is empty here because no text was given; from_fen keeps its input there. The
    // history counts the current position, so a new game has one entry.
    EXPECT_FALSE(g.start_fen());
    EXPECT_EQ(g.history().size(), 1u);
    EXPECT_FALSE(g.chess960());
    EXPECT_TRUE(g.position().same_position(game(kStart).position()));
}

// Each row gives an accepted text and the normal form it is written back in. Missing counters
// become 0 and 1, a fullmove number of 0 becomes 1, one leading plus is read, and runs of spaces
// don't matter. Castling letters follow the mode and not the input: KQkq turns into HAha in
// Chess960, and HAha into KQkq in standard chess.
TEST(GameTest, FromFenNormalisesTexts) {
    struct Case {
        const char* fen;
        bool chess960;
        const char* written;  // Game::fen
        std::uint32_t halfmove;
        std::uint32_t fullmove;
    };
    const Case cases[] = {
        {"rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3",
         false, "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1", 0, 1},
        {"4k3/8/8/8/8/8/8/4K2R w K - 150 80", false, "4k3/8/8/8/8/8/8/4K2R w K - 150 80", 150, 80},
        {"4k3/8/8/8/8/8/8/4K3 w - - 0 0", false, "4k3/8/8/8/8/8/8/4K3 w - - 0 1", 0, 1},
        {"4k3/8/8/8/8/8/8/4K3 w - - 3 70000", false, "4k3/8/8/8/8/8/8/4K3 w - - 3 70000", 3, 70000},
        {"4k3/8/8/8/8/8/8/4K3 w - - +7 +12", false, "4k3/8/8/8/8/8/8/4K3 w - - 7 12", 7, 12},
        {"4k3/8/8/8/8/8/8/4K3 w - - 4294967295 4294967295", false,
         "4k3/8/8/8/8/8/8/4K3 w - - 4294967295 4294967295", 4294967295u, 4294967295u},
        {"  4k3/8/8/8/8/8/8/4K3   w  -  - ", false, "4k3/8/8/8/8/8/8/4K3 w - - 0 1", 0, 1},
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", true,
         "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w HAha - 0 1", 0, 1},
        {"4k3/8/8/8/8/8/8/1RKR4 w KQ - 0 1", true, "4k3/8/8/8/8/8/8/1RKR4 w DB - 0 1", 0, 1},
        {"r3k2r/8/8/8/8/8/8/R3K2R w HAha - 0 1", false, "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", 0, 1},
        // Sixteen men, however unlikely, is still a side.
        {"4k3/8/8/8/8/8/NNNNNNNN/QQQQQQQK w - - 0 1", false, "4k3/8/8/8/8/8/NNNNNNNN/QQQQQQQK w - - 0 1", 0, 1},
    };
    for (const auto& c : cases) {
        const Game g = game(c.fen, c.chess960);
        EXPECT_EQ(g.fen(), c.written) << c.fen;
        EXPECT_EQ(g.halfmove_clock(), c.halfmove) << c.fen;
        EXPECT_EQ(g.fullmove_number(), c.fullmove) << c.fen;
        // The text is kept exactly as given, spaces and all, beside the normal form from fen().
        EXPECT_EQ(g.start_fen(), c.fen);
        EXPECT_EQ(g.chess960(), c.chess960);
    }
}

TEST(GameTest, FromFenRefusesWithQuotedText) {
    struct Case {
        const char* fen;
        bool chess960;
    };
    // The counters are both present or both absent, so five fields are refused. 4294967296 is
    // 2^32, one more than a counter can hold. In Chess960 the letters K and Q still need a rook on
    // their own side of the king.
    const Case cases[] = {
        {"4k3/8/8/8/8/8/8/4K3 w - - 0", false},           // five fields
        {"4k3/8/8/8/8/8/8/4K3 w - - -1 1", false},
        {"4k3/8/8/8/8/8/8/4K3 w - - x 1", false},
        {"4k3/8/8/8/8/8/8/4K3 w - - 0 4294967296", false},  // beyond 32 bits
        {"4k3/8/8/8/8/8/8/4K3 w - - ++1 1", false},
        {"4k3/8/8/8/8/8/8/4K3 w - - + 1", false},
        {"4k3/8/8/8/8/8/8/4K3 w - - 0 1 x", false},
        {"4k3/8/8/8/8/8/8/4K3 w K - 0 1", true},          // K without a white rook
        {"4k3/8/8/8/8/8/8/R3K3 w K - 0 1", true},         // K, but the only rook is on the long side
        {"4k3/8/8/8/8/8/8/4K2R w KQ - 0 1", true},        // Q without a rook on the long side
        {"r3k3/8/8/8/8/8/8/4K3 w k - 0 1", true},
        {"4k3/8/8/8/8/8/4K3 w - - 0 1", true},             // seven ranks
        {"4k3/8/8/8/8/8/8/4K3 w KQ - 0 1", false},
        {"", false},
        // More men than one side can have: such boards overran the move list.
        {"QQQQQQnk/Q4Qpp/Q5QQ/Q6Q/Q6Q/Q6Q/Q6Q/KQQQQQQQ w - - 0 1", false},
        {"rnbqkbnr/pppppppp/n7/8/8/8/8/4K3 w - - 0 1", false},  // 17 black men
        {"4k3/8/8/8/8/P7/PPPPPPPP/4K3 w - - 0 1", false},  // nine pawns
    };
    for (const auto& c : cases) {
        const auto g = Game::from_fen(c.fen, c.chess960);
        ASSERT_FALSE(g) << c.fen;
        EXPECT_EQ(g.error(), CoreError::chess(std::string("bad FEN '") + c.fen + "'"));
    }
}

TEST(GameTest, CountersAndHistory) {
    Game g = Game::startpos();
    EXPECT_EQ(g.play_text("Nf3").value(), "Nf3");
    EXPECT_EQ(g.halfmove_clock(), 1u);
    EXPECT_EQ(g.fullmove_number(), 1u);
    EXPECT_EQ(g.history().size(), 2u);
    EXPECT_EQ(g.play_text("Nc6").value(), "Nc6");
    EXPECT_EQ(g.fullmove_number(), 2u);
    EXPECT_EQ(g.history().size(), 3u);
    EXPECT_EQ(g.play_text("e4").value(), "e4");  // pawn move
    EXPECT_EQ(g.halfmove_clock(), 0u);
    // A pawn move can't be undone, so no earlier position can come back and the history starts
    // over with the new position alone. The same holds after the capture below. moves() is a
    // separate list and keeps the whole game, as the check after that shows.
    EXPECT_EQ(g.history().size(), 1u);
    play_all(g, {"Nd4", "Nc3"});
    EXPECT_EQ(g.halfmove_clock(), 2u);
    EXPECT_EQ(g.play_text("Nxf3+").value(), "Nxf3+");  // capture
    EXPECT_EQ(g.halfmove_clock(), 0u);
    EXPECT_EQ(g.history().size(), 1u);
    EXPECT_TRUE(g.history().back().same_position(g.position()));
    EXPECT_EQ(g.moves(), (std::vector<std::string>{"g1f3", "b8c6", "e2e4", "c6d4", "b1c3", "d4f3"}));

    // Counters saturate instead of wrapping.
    Game top = game("4k3/8/8/8/8/8/8/4K3 b - - 4294967295 4294967295");
    // A quiet move by Black would raise both counters; at 4294967295 they stay put, where plain
    // unsigned arithmetic would give 0.
    top.play_text("Kd7").value();
    EXPECT_EQ(top.halfmove_clock(), 4294967295u);
    EXPECT_EQ(top.fullmove_number(), 4294967295u);
    EXPECT_EQ(top.fen(), "8/3k4/8/8/8/8/8/4K3 w - - 4294967295 4294967295");

    // Castling is neither a capture nor a pawn move, although it lands on a rook.
    Game castle = game("4k3/8/8/8/8/8/8/4K2R w K - 5 9");
    EXPECT_EQ(castle.play_text("O-O").value(), "O-O");
    EXPECT_EQ(castle.halfmove_clock(), 6u);
    EXPECT_EQ(castle.history().size(), 2u);
}

TEST(GameTest, EnPassantSquareOnlyWhenCapturable) {
    Game g = Game::startpos();
    play_all(g, {"e4", "d5", "e5", "f5"});
    EXPECT_EQ(g.fen(), "rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3");
    EXPECT_EQ(g.play_text("exf6").value(), "exf6");

    // The only pawn that could take is pinned against its king.
    const Game pinned = game("4k3/8/8/r2pP2K/8/8/8/8 w - d6 0 1");
    // Taking on d6 would lift both the d5 and e5 pawns off the fifth rank and open the line from
    // the a5 rook to the king on h5. A pin test that looks at one blocker at a time would miss
    // this.
    EXPECT_EQ(pinned.fen(), "4k3/8/8/r2pP2K/8/8/8/8 w - - 0 1");
    // A double step next to no pawn leaves no square either.
    Game quiet = Game::startpos();
    play_all(quiet, {"e4"});
    EXPECT_EQ(quiet.fen(), "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1");
}

// Standard games take castling as the king's destination (e1g1) or as king to rook square (e1h1)
// and record the first form. Chess960 records king to rook square, since the destination could be
// an ordinary king move. In the last row the king on b1 stands next to its rook, so b1a1 means
// castling.
TEST(GameTest, CastlingTexts) {
    struct Case {
        const char* fen;
        bool chess960;
        const char* input;
        const char* uci;  // as recorded in moves
    };
    const char* standard = "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1";
    const char* standard_black = "r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 0 1";
    const char* c960 = "r3k2r/8/8/8/8/8/8/R3K2R w HAha - 0 1";
    const Case cases[] = {
        {standard, false, "e1g1", "e1g1"},
        {standard, false, "e1h1", "e1g1"},
        {standard, false, "e1c1", "e1c1"},
        {standard, false, "e1a1", "e1c1"},
        {standard, false, "O-O", "e1g1"},
        {standard, false, "0-0-0", "e1c1"},
        {standard_black, false, "e8g8", "e8g8"},
        {standard_black, false, "e8a8", "e8c8"},
        {c960, true, "e1h1", "e1h1"},
        {c960, true, "O-O-O", "e1a1"},
        {"4k3/8/8/8/8/8/8/RK5R w HA - 0 1", true, "b1a1", "b1a1"},
    };
    for (const auto& c : cases) {
        Game g = game(c.fen, c.chess960);
        const auto san = g.play_text(c.input);
        ASSERT_TRUE(san) << c.fen << " " << c.input;
        EXPECT_EQ(g.moves().back(), c.uci) << c.fen << " " << c.input;
    }
    // In Chess960 e1g1 is an ordinary king step, not castling.
    Game g = game(c960, true);
    const auto step = g.parse_uci_move("e1g1");
    ASSERT_FALSE(step);
    EXPECT_EQ(step.error(), CoreError::chess("illegal move 'e1g1'"));
    Game free_g1 = game("r3k2r/8/8/8/8/8/8/R3K1R1 w GAha - 0 1", true);
    // With the rook on g1 castling would be e1g1, so e1f1 remains a plain king step.
    EXPECT_EQ(free_g1.play_text("e1f1").value(), "Kf1");
}

TEST(GameTest, MoveTextsAndErrors) {
    // play_text accepts both coordinate moves and SAN, drops trailing ! and ? marks, reads zeros
    // as the letter O, and returns the SAN it writes itself.
    Game g = Game::startpos();
    EXPECT_EQ(g.play_text("e2e4").value(), "e4");
    EXPECT_EQ(g.play_text("e5").value(), "e5");
    EXPECT_EQ(g.play_text("Nf3!?").value(), "Nf3");
    EXPECT_EQ(g.play_text("Nc6?!!").value(), "Nc6");
    EXPECT_EQ(g.play_text("Bb5").value(), "Bb5");
    EXPECT_EQ(g.play_text("a6").value(), "a6");
    EXPECT_EQ(g.play_text("Bxc6").value(), "Bxc6");
    EXPECT_EQ(g.play_text("dxc6").value(), "dxc6");
    EXPECT_EQ(g.play_text("0-0").value(), "O-O");

    const auto before = g.fen();
    const auto history = g.history().size();
    struct Bad {
        const char* text;
        const char* parse_error;  // parse_uci_move
    };
    // parse_uci_move tells two failures apart: "bad move" for text that isn't in coordinate form,
    // such as Ke2, and "illegal move" for readable text the position doesn't allow. play_text also
    // reads SAN and reports both as illegal. It is Black's turn and White has castled already, so
    // e1g1 is illegal.
    const Bad bad[] = {
        {"e2e5", "illegal move 'e2e5'"}, {"e7e5", "illegal move 'e7e5'"}, {"xyz", "bad move 'xyz'"},
        {"Ke2", "bad move 'Ke2'"},       {"", "bad move ''"},             {"e1g1", "illegal move 'e1g1'"},
    };
    for (const auto& b : bad) {
        EXPECT_EQ(g.parse_uci_move(b.text).error(), CoreError::chess(b.parse_error)) << b.text;
        const auto r = g.play_text(b.text);
        ASSERT_FALSE(r) << b.text;
        EXPECT_EQ(r.error(), CoreError::chess(std::string("illegal move '") + b.text + "'"));
    }
    EXPECT_EQ(g.fen(), before);
    EXPECT_EQ(g.history().size(), history);
    EXPECT_EQ(g.parse_uci_move("b7b5").value(), *parse_uci("b7b5"));

    Game promo = game("4k3/P7/8/8/8/8/8/4K3 w - - 0 1");
    // The squares read well, so a missing promotion letter counts as an illegal move and not as a
    // bad text.
    EXPECT_EQ(promo.parse_uci_move("a7a8").error(), CoreError::chess("illegal move 'a7a8'"));
    EXPECT_EQ(promo.play_text("a7a8n").value(), "a8=N");
    EXPECT_EQ(promo.moves().back(), "a7a8n");
    Game check = Game::startpos();
    play_all(check, {"e4", "f5", "Qh5"});
    EXPECT_EQ(check.moves().back(), "d1h5");
    EXPECT_EQ(check.play_text("g6").value(), "g6");
    // This is no mate, because the h7 pawn can take the queen, so the returned SAN ends in a plus.
    EXPECT_EQ(check.play_text("Qxg6#").value(), "Qxg6+");  // the suffix given is not trusted
}

TEST(StatusTest, ChecksInFixedOrder) {
    struct Case {
        const char* fen;
        GameStatus status;
    };
    // The clock counts single moves by either side: 100 to 149 gives the fifty-move draw and 150
    // the seventy-five-move one. Material is insufficient for bare kings, one knight, or bishops
    // that all stand on one colour, whichever side owns them. One knight each, two knights, or a
    // bishop against a knight leave the game ongoing.
    const Case cases[] = {
        {kStart, GameStatus::Ongoing},
        {"rnb1kbnr/pppp1ppp/8/4p3/6Pq/5P2/PPPPP2P/RNBQKBNR w KQkq - 1 3", GameStatus::Checkmate},
        // Mate and stalemate outrank the move counters.
        {"6rk/5Npp/8/8/8/8/8/K7 b - - 160 80", GameStatus::Checkmate},
        {"k7/8/1Q6/8/8/8/8/K7 b - - 0 1", GameStatus::Stalemate},
        {"k7/8/1Q6/8/8/8/8/K7 b - - 150 1", GameStatus::Stalemate},
        {"4k3/8/8/8/8/8/8/4K3 w - - 0 1", GameStatus::InsufficientMaterial},
        {"4k3/8/8/8/8/8/8/4KN2 w - - 0 1", GameStatus::InsufficientMaterial},
        {"4k3/8/8/8/8/8/8/2B1KB2 w - - 0 1", GameStatus::Ongoing},  // bishops on both colours
        {"4kb2/8/8/8/8/8/8/2B1K3 w - - 0 1", GameStatus::InsufficientMaterial},  // c1 and f8 dark
        {"2b1k3/8/8/8/8/8/8/2B1K3 w - - 0 1", GameStatus::Ongoing},  // c1 dark, c8 light
        {"4kb2/8/8/8/8/8/8/3BK3 w - - 0 1", GameStatus::Ongoing},  // d1 light, f8 dark
        {"4k3/8/8/8/8/8/8/B1B1K3 w - - 0 1", GameStatus::InsufficientMaterial},  // a1 and c1 dark
        {"4kn2/8/8/8/8/8/8/4KN2 w - - 0 1", GameStatus::Ongoing},
        {"4k3/8/8/8/8/8/8/3NKN2 w - - 0 1", GameStatus::Ongoing},
        {"4kn2/8/8/8/8/8/8/3BK3 w - - 0 1", GameStatus::Ongoing},
        {"4k3/4p3/8/8/8/8/8/3BK3 w - - 0 1", GameStatus::Ongoing},
        {"4k3/8/8/8/8/8/8/4K2R w - - 99 60", GameStatus::Ongoing},
        {"4k3/8/8/8/8/8/8/4K2R w - - 100 60", GameStatus::FiftyMoveRule},
        {"4k3/8/8/8/8/8/8/4K2R w - - 149 60", GameStatus::FiftyMoveRule},
        {"4k3/8/8/8/8/8/8/4K2R w - - 150 60", GameStatus::SeventyFiveMoveRule},
    };
    for (const auto& c : cases) EXPECT_EQ(game(c.fen).status(), c.status) << c.fen;
}

TEST(StatusTest, Repetitions) {
    // Four plies bring both knights home, so each cycle adds one more occurrence of the starting
    // position and 4 to the clock.
    const auto shuffle = {"Nf3", "Nf6", "Ng1", "Ng8"};
    struct Case {
        const char* fen;
        int cycles;
        GameStatus status;
    };
    // The start itself counts, so 2 cycles make 3 occurrences and 4 make 5. The last rows set the
    // clock to settle which rule wins: 92 + 8 = 100 still reports threefold, 142 + 8 = 150 reports
    // seventy-five moves over threefold, and 134 + 16 = 150 reports fivefold over seventy-five
    // moves.
    const Case cases[] = {
        {kStart, 1, GameStatus::Ongoing},  // start position seen twice
        {kStart, 2, GameStatus::ThreefoldRepetition},
        {kStart, 3, GameStatus::ThreefoldRepetition},
        {kStart, 4, GameStatus::FivefoldRepetition},
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 92 1", 2, GameStatus::ThreefoldRepetition},
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 142 1", 2, GameStatus::SeventyFiveMoveRule},
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 134 1", 4, GameStatus::FivefoldRepetition},
    };
    for (const auto& c : cases) {
        Game g = game(c.fen);
        for (int i = 0; i < c.cycles; ++i)
            for (const char* m : shuffle) ASSERT_TRUE(g.play_text(m));
        EXPECT_EQ(g.status(), c.status) << c.fen << " cycles " << c.cycles;
    }

    // Losing a castling right makes a different position.
    Game rights = game("r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1");
    // Kf1 and Kf8 give up the rights of both sides in the first cycle, so the starting position
    // can't return. After two cycles the position without rights has been seen twice, and the
    // third cycle makes it three.
    for (int i = 0; i < 2; ++i) play_all(rights, {"Kf1", "Kf8", "Ke1", "Ke8"});
    EXPECT_EQ(rights.status(), GameStatus::Ongoing);
    play_all(rights, {"Kf1", "Kf8", "Ke1", "Ke8"});
    EXPECT_EQ(rights.status(), GameStatus::ThreefoldRepetition);

    // An en-passant square without a legal capture does not make a position new.
    Game ep = game("4k3/8/8/8/4p3/8/3P4/4K1N1 w - - 0 1");
    play_all(ep, {"d4"});  // e4 pawn may take en passant...
    // The pawn move left one history entry, and each four plies bring the same placement back with
    // Black to move. That makes three sightings, of which the first also allows exd3.
    play_all(ep, {"Kd7", "Nf3", "Ke8", "Ng1", "Kd7", "Nf3", "Ke8", "Ng1"});
    EXPECT_EQ(ep.status(), GameStatus::Ongoing);  // ...so the first position differs: seen twice since
    Game no_ep = game("4k3/8/8/8/4p3/8/3P4/4K1N1 w - - 0 1");
    play_all(no_ep, {"d3"});
    play_all(no_ep, {"Kd7", "Nf3", "Ke8", "Ng1", "Kd7", "Nf3", "Ke8", "Ng1"});
    EXPECT_EQ(no_ep.status(), GameStatus::ThreefoldRepetition);
}

TEST(StatusTest, CannotMate) {
    struct Case {
        const char* fen;
        bool white;
        bool black;
    };
    // The verdict for one side depends on the other's men too. A lone bishop can't mate a bare
    // king, but a black knight or pawn can shut its own king in, so those rows give false. Two
    // knights count as able to mate, since the answer concerns whether a mate is possible and not
    // whether it can be forced.
    const Case cases[] = {
        {"4k3/8/8/8/8/8/8/4K3 w - - 0 1", true, true},
        {"4k3/8/8/8/8/8/8/3QK3 w - - 0 1", false, true},
        {"4kq2/8/8/8/8/8/8/3NK3 w - - 0 1", true, false},   // a knight cannot mate a king with queens
        {"4kr2/8/8/8/8/8/8/3NK3 w - - 0 1", false, false},  // but one with a rook to block
        {"4k3/8/8/8/8/8/8/2NNK3 w - - 0 1", false, true},
        {"4k3/8/8/8/8/8/8/3BK3 w - - 0 1", true, true},
        {"4kn2/8/8/8/8/8/8/3BK3 w - - 0 1", false, false},
        {"4k3/7p/8/8/8/8/8/3BK3 w - - 0 1", false, false},
        {"4k3/8/8/8/8/8/8/3RK3 w - - 0 1", false, true},
    };
    for (const auto& c : cases) {
        const Game g = game(c.fen);
        EXPECT_EQ(cannot_mate(g.position(), Color::White), c.white) << c.fen;
        EXPECT_EQ(cannot_mate(g.position(), Color::Black), c.black) << c.fen;
    }
}

TEST(TerminationTextTest, EveryReason) {
    struct Case {
        Termination reason;
        std::optional<Color> side;
        const char* text;
    };
    using T = Termination;
    const auto W = std::optional<Color>(Color::White);
    const auto B = std::optional<Color>(Color::Black);
    const std::optional<Color> none;
    // The side is the one the reason falls on: the mated, resigning, flagged or crashed player.
    // Checkmate therefore names the opposite colour as the winner, while resignation and time loss
    // name the side itself. With no side given, a question mark takes the name's place, and texts
    // that mention no player ignore the side.
    const Case cases[] = {
        {T::Checkmate, W, "Black mates"},
        {T::Checkmate, B, "White mates"},
        {T::Checkmate, none, "? mates"},
        {T::Stalemate, W, "Stalemate"},
        {T::Repetition, none, "Draw by 3-fold repetition"},
        {T::FiftyMoveRule, none, "Draw by fifty moves rule"},
        {T::SeventyFiveMoveRule, none, "Draw by 75 moves rule"},
        {T::FivefoldRepetition, none, "Draw by 5-fold repetition"},
        {T::InsufficientMaterial, none, "Draw by insufficient mating material"},
        {T::DrawAgreement, none, "Draw by agreement"},
        {T::DrawAdjudication, none, "Draw by adjudication"},
        {T::ResignAdjudication, B, "Black resigns by adjudication"},
        {T::Resignation, none, "? resigns"},
        {T::Resignation, W, "White resigns"},
        {T::TbAdjudication, W, "Adjudicated by tablebase"},
        {T::MaxMoves, none, "Draw by maximum game length"},
        {T::TimeForfeit, W, "White loses on time"},
        {T::TimeForfeitDraw, B, "Draw: Black flagged, opponent cannot mate"},
        {T::IllegalMove, B, "Black made an illegal move"},
        {T::ProtocolViolation, W, "White violated the protocol"},
        {T::EngineCrash, B, "Black's connection terminates"},
        {T::EngineStall, none, "?'s connection stalls"},
        {T::OperatorDecision, none, "Adjudicated by operator"},
        {T::Voided, none, "Voided by operator"},
        {T::Unterminated, none, "Unterminated"},
    };
    for (const auto& c : cases) EXPECT_EQ(termination_text(c.reason, c.side), c.text) << to_word(c.reason);

    using O = GameOutcome;
    // With no side recorded, the view works it out from the result: Black wins on time, so White
    // lost on time.
    EXPECT_EQ(termination_text_for_view({O::BlackWins, T::TimeForfeit, std::nullopt, std::nullopt}),
              "White loses on time");
    EXPECT_EQ(termination_text_for_view({O::WhiteWins, T::Checkmate, std::nullopt, std::nullopt}), "White mates");
    // A recorded side outranks the result: taken from WhiteWins alone, the text would blame Black.
    EXPECT_EQ(termination_text_for_view({O::WhiteWins, T::IllegalMove, Color::White, std::nullopt}),
              "White made an illegal move");
    EXPECT_EQ(termination_text_for_view({O::Draw, T::TimeForfeitDraw, Color::Black, std::nullopt}),
              "Draw: Black flagged, opponent cannot mate");
    // An unterminated game has no loser to derive, so the question mark stays.
    EXPECT_EQ(termination_text_for_view({O::Unterminated, T::EngineCrash, std::nullopt, std::nullopt}),
              "?'s connection terminates");
}

}  // namespace
}  // namespace vantorelle

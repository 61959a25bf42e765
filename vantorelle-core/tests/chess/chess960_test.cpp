// Chess960 and double-Chess960 start positions.

#include <set>

#include <gtest/gtest.h>

#include "chess/chess960.hpp"
#include "chess/game.hpp"
#include "chess/movegen.hpp"
#include "stockfish_peer.hpp"

namespace vantorelle {
namespace {

TEST(Chess960Test, PinnedNumbers) {
    struct Case {
        std::uint32_t number;
        const char* back_rank;
    };
    // Numbers 1, 4, 16 and 96 differ from 0 in one choice apiece: one bishop, the other bishop,
    // the queen, the knights. So a mistake in one step of the numbering shows in its own row. 1478
    // is past the range and wraps: 1478 - 960 = 518.
    const Case cases[] = {
        {518, "RNBQKBNR"}, {0, "BBQNNRKR"},   {959, "RKRNNQBB"}, {1, "BQNBNRKR"},
        {4, "QBBNNRKR"},   {16, "BBNQNRKR"},  {96, "BBQNRNKR"},  {1478, "RNBQKBNR"},
    };
    for (const auto& c : cases) EXPECT_EQ(chess960_back_rank(c.number), c.back_rank) << c.number;
    // 4294967295 leaves 255 after division by 960, so the top of the 32-bit range still names an
    // arrangement.
    EXPECT_EQ(chess960_back_rank(UINT32_MAX), chess960_back_rank(UINT32_MAX % 960));
    EXPECT_EQ(chess960_start_fen(518, 518), "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w AHah - 0 1");
    EXPECT_EQ(chess960_start_fen(1478, 518), chess960_start_fen(518, 518));
    // The first number sets White's rank and the second Black's. Castling letters are the rook
    // files in ascending order, here f and h for White, a and c for Black, while Game::fen puts
    // the short side first (HAha).
    EXPECT_EQ(chess960_start_fen(0, 959), "rkrnnqbb/pppppppp/8/8/8/8/PPPPPPPP/BBQNNRKR w FHac - 0 1");
}

TEST(Chess960Test, EveryArrangementIsAValidStart) {
    std::set<std::string> seen;
    for (std::uint32_t n = 0; n < 960; ++n) {
        const std::string rank = chess960_back_rank(n);
        ASSERT_EQ(rank.size(), 8u);
        // insert reports false for a rank already seen, so 960 successes mean 960 different
        // arrangements.
        EXPECT_TRUE(seen.insert(rank).second) << n;
        const auto b1 = rank.find('B');
        const auto b2 = rank.rfind('B');
        EXPECT_NE(b1 % 2, b2 % 2) << rank;  // opposite colours
        const auto r1 = rank.find('R');
        const auto r2 = rank.rfind('R');
        const auto k = rank.find('K');
        EXPECT_TRUE(r1 < k && k < r2) << rank;
        EXPECT_EQ(std::multiset<char>(rank.begin(), rank.end()),
                  (std::multiset<char>{'R', 'R', 'N', 'N', 'B', 'B', 'Q', 'K'}));
        // Pairing n with 959 - n takes both sides through the whole range in one pass.
        const auto game = Game::from_fen(chess960_start_fen(n, 959 - n), true);
        ASSERT_TRUE(game) << n;
        EXPECT_EQ(game->status(), GameStatus::Ongoing);
    }
}

// Legal move counts of every start position (each arrangement for White,
// another one for Black) against stockfish in Chess960 mode.
TEST(Chess960Test, LegalMoveCountsMatchStockfish) {
    testing::StockfishPeer sf;
    if (!sf.running()) GTEST_SKIP() << "stockfish not installed";
    sf.send("setoption name UCI_Chess960 value true");
    for (std::uint32_t n = 0; n < 960; ++n) {
        // 7 shares no factor with 960, so Black's number also takes each value once. It never
        // equals White's, since 6n + 3 is odd and 960 is even: n = 0 gives 3, n = 1 gives 10.
        const std::string fen = chess960_start_fen(n, (n * 7 + 3) % 960);
        const auto game = Game::from_fen(fen, true);
        ASSERT_TRUE(game) << fen;
        Position after = game->position();
        const MoveList first = legal_moves(after);
        EXPECT_EQ(sf.perft(fen, 1), first.size()) << fen;
        // One ply in, so Black's arrangement is counted too.
        const auto reply = game->position().after(first[n % first.size()]);
        // The same move is played on a copy of the game to get a FEN for stockfish, so a
        // difference between Game::play and Position::after can show here as well.
        Game played = *game;
        played.play(first[n % first.size()]);
        EXPECT_EQ(sf.perft(played.fen(), 1), count_legal_moves(reply)) << played.fen();
    }
}

TEST(Chess960Test, Openings) {
    // The source text keeps the number as it was given, while the FEN uses the reduced one.
    const Opening o = chess960_opening(1478, 518, 7, "dfrc");
    EXPECT_EQ(o.source, "dfrc:1478/518");
    EXPECT_EQ(o.fen, chess960_start_fen(518, 518));
    EXPECT_EQ(o.start_fen, o.fen);
    EXPECT_FALSE(o.san_line);
    EXPECT_TRUE(o.moves.empty());
    EXPECT_EQ(o.index, 7u);
    EXPECT_TRUE(o.chess960);

    const auto list = chess960_opening_list({518, 0, 959});
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].source, "chess960:518/518");
    EXPECT_EQ(list[1].source, "chess960:0/0");
    EXPECT_EQ(list[2].index, 2u);
    EXPECT_EQ(list[2].fen, chess960_start_fen(959, 959));
}

TEST(Chess960Test, RandomOpeningsFollowTheSeed) {
    SeededRng a(42);
    SeededRng b(42);
    // The bounds are half-open: 10 to 60 gives 50 openings with indices 10 to 59.
    const auto first = random_chess960_openings(a, 10, 60);
    const auto second = random_chess960_openings(b, 10, 60);
    ASSERT_EQ(first.size(), 50u);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first.front().index, 10u);
    EXPECT_EQ(first.back().index, 59u);

    // White's number is drawn first, then Black's, each from 0 to 959.
    SeededRng c(42);
    int differ = 0;
    for (const auto& o : first) {
        const auto w = static_cast<std::uint32_t>(c.range_inclusive(0, 959));
        const auto bl = static_cast<std::uint32_t>(c.range_inclusive(0, 959));
        EXPECT_EQ(o.source, "dfrc:" + std::to_string(w) + "/" + std::to_string(bl));
        EXPECT_EQ(o.fen, chess960_start_fen(w, bl));
        differ += w != bl;
    }
    // Two fair draws match about once in 960, so nearly all 50 pairs should differ; 40 leaves wide
    // slack.
    EXPECT_GT(differ, 40);
    SeededRng other(43);
    EXPECT_NE(random_chess960_openings(other, 10, 60), first);
    SeededRng empty(1);
    EXPECT_TRUE(random_chess960_openings(empty, 5, 5).empty());
}

}  // namespace
}  // namespace vantorelle

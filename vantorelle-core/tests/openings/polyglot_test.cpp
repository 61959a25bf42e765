/*
 * Checks the Polyglot code from the bits up: position keys and piece codes, then opening a book,
 * drawing one move for a position, and walking whole lines. The book tests build raw bytes with
 * encode and book_bytes, write them to a scratch folder and open the result as an ordinary file.
 * Draws use seeded generators, some beside a twin that repeats the expected calls, so the number
 * of draws is checked as well as the move. Tests that need an installed book or outside tools skip
 * themselves when those are absent.
 */
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "chess/game.hpp"
#include "openings/opening_files.hpp"
#include "openings/polyglot.hpp"
#include "openings_support.hpp"

namespace vantorelle {
namespace {

using openings_test::command_output;
using openings_test::ScratchDir;
using openings_test::testdata;

// Books built below file their start position entries under this constant. The first row of
// PublishedTestKeys ties it to polyglot_key; if the two differed, probes from the start would find
// nothing.
constexpr std::uint64_t kStartKey = 0x463B96181691FC9CULL;
const std::filesystem::path kGnuchessBook = "/usr/share/games/gnuchess/book.bin";

// The book encoding of a UCI text such as "e2e4" or "a7a8q"; `promotion`
// overrides the piece code (to write codes a reader must refuse).
std::uint16_t encode(std::string_view uci, int promotion = -1) {
    const int from_file = uci[0] - 'a', from_rank = uci[1] - '1', to_file = uci[2] - 'a', to_rank = uci[3] - '1';
    // The codes run n 1, b 2, r 3, q 4, and a four-letter text gives 0. An explicit code such as 6
    // goes in unchecked.
    if (promotion < 0) promotion = uci.size() > 4 ? static_cast<int>(std::string_view("nbrq").find(uci[4])) + 1 : 0;
    // Five fields of three bits, lowest first: to file, to rank, from file, from rank, promotion.
    // For e2e4 that is 4 + (3 << 3) + (4 << 6) + (1 << 9) = 796, or 0x031C.
    return static_cast<std::uint16_t>(to_file | (to_rank << 3) | (from_file << 6) | (from_rank << 9) |
                                      (promotion << 12));
}

// One record of 16 bytes, with its fields in the order book_bytes writes them.
struct RawEntry {
    std::uint64_t key;
    std::uint16_t move;
    std::uint16_t weight;
    std::uint32_t learn = 0;
};

// Entries keep the order given and are not sorted, so a test can write a file whose keys are out
// of order.
std::string book_bytes(const std::vector<RawEntry>& entries) {
    std::string out;
    // Writes the highest byte first: put(0x0304, 2) appends 03, then 04.
    const auto put = [&](std::uint64_t v, int bytes) {
        for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    for (const auto& e : entries) {
        put(e.key, 8);
        put(e.move, 2);
        put(e.weight, 2);
        put(e.learn, 4);
    }
    return out;
}

Game game_at(const std::string& fen, bool chess960 = false) {
    auto g = Game::from_fen(fen, chess960);
    // EXPECT is used because gtest's ASSERT macros need a function returning void, and this one
    // returns the game.
    EXPECT_TRUE(g) << fen;
    return *g;
}

std::uint64_t key_of(const std::string& fen) { return polyglot_key(game_at(fen).position()); }

// The rows cover double pawn pushes, kings that lose both castling rights and a rook move that
// loses one. A FEN may name an en passant square that adds nothing to the key: after e4 no black
// pawn stands beside e4, while in the f6 row the white pawn on e5 does stand beside f5.
TEST(PolyglotKeyTest, PublishedTestKeys) {
    struct Case {
        const char* fen;
        std::uint64_t key;
    };
    const Case cases[] = {
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", kStartKey},
        {"rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1", 0x823C9B50FD114196ULL},
        {"rnbqkbnr/ppp1pppp/8/3p4/4P3/8/PPPP1PPP/RNBQKBNR w KQkq d6 0 2", 0x0756B94461C50FB0ULL},
        {"rnbqkbnr/ppp1pppp/8/3pP3/8/8/PPPP1PPP/RNBQKBNR b KQkq - 0 2", 0x662FAFB965DB29D4ULL},
        {"rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3", 0x22A48B5A8E47FF78ULL},
        {"rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPPKPPP/RNBQ1BNR b kq - 0 3", 0x652A607CA3F242C1ULL},
        {"rnbq1bnr/ppp1pkpp/8/3pPp2/8/8/PPPPKPPP/RNBQ1BNR w - - 0 4", 0x00FDD303C946BDD9ULL},
        {"rnbqkbnr/p1pppppp/8/8/PpP4P/8/1P1PPPP1/RNBQKBNR b KQkq c3 0 3", 0x3C8123EA7B067637ULL},
        {"rnbqkbnr/p1pppppp/8/8/P6P/R1p5/1P1PPPP1/1NBQKBNR b Kkq - 0 4", 0x5C3F9B829B279560ULL},
    };
    for (const auto& c : cases) EXPECT_EQ(key_of(c.fen), c.key) << c.fen;
}

TEST(PolyglotKeyTest, EnPassantTermIgnoresPins) {
    // The e5 pawn is pinned against the king on h5 by the rook on a5, so the
    // capture d6 is not legal; the hash still counts it, the FEN does not.
    const std::string pinned = "4k3/8/8/r2pP2K/8/8/8/8 w - d6 0 2";
    const std::string without_ep = "4k3/8/8/r2pP2K/8/8/8/8 w - - 0 2";
    const Game game = game_at(pinned);
    EXPECT_EQ(game.fen(), without_ep);
    // Board, side to move and castling rights are the same in both positions, so XOR cancels their
    // terms and leaves the en passant one. Its index is 772 plus the file counted from a = 0,
    // which is 3 for d6.
    EXPECT_EQ(polyglot_key(game.position()) ^ key_of(without_ep), polyglot_detail::kRandom64[772 + 3]);
}

TEST(PolyglotKeyTest, PieceCodes) {
    const Position start = Position::startpos();
    // Squares count from a1 = 0 along each rank, so 27 is d4. White codes rise from pawn 0 to king
    // 5 and black adds 6: the queen is 4 on d1 (square 3) and 10 on d8 (square 59).
    const std::pair<int, int> cases[] = {{0, 3}, {1, 1}, {3, 4}, {4, 5}, {8, 0}, {27, kPolyglotEmpty},
                                         {48, 6}, {58, 8}, {59, 10}, {60, 11}, {62, 7}, {63, 9}};
    for (const auto& [square, code] : cases) EXPECT_EQ(piece_code_at(start, square), code) << square;
}

TEST(PolyglotBookTest, OpenReadsBigEndianEntriesSortedStably) {
    ScratchDir dir;
    // The first key has its top bit set and must end up last, which a signed comparison would get
    // wrong. The two start position entries must keep their file order, e2e4 before d2d4, because
    // the weighted draw depends on it. Uneven bytes such as 0x0102 reveal a swapped byte order.
    const auto path = dir.write("order.bin", book_bytes({
                                                 {0xFF00000000000001ULL, 0x0102, 0x0304, 0xDEADBEEF},
                                                 {kStartKey, encode("e2e4"), 7},
                                                 {0x0000000000000002ULL, 0x8001, 0xFFFF},
                                                 {kStartKey, encode("d2d4"), 9},
                                             }));
    const auto book = PolyglotBook::open(path);
    ASSERT_TRUE(book) << book.error().message();
    // The learn value 0xDEADBEEF from the file has no counterpart here.
    const std::vector<PolyglotEntry> expected = {
        {0x0000000000000002ULL, 0x8001, 0xFFFF},
        {kStartKey, encode("e2e4"), 7},
        {kStartKey, encode("d2d4"), 9},
        {0xFF00000000000001ULL, 0x0102, 0x0304},
    };
    EXPECT_EQ(book->entries(), expected);
    EXPECT_EQ(book->label(), "order.bin");
}

TEST(PolyglotBookTest, OpenAndWalkFailures) {
    ScratchDir dir;
    // Seventeen bytes are one full record and one byte over.
    const auto odd = dir.write("odd.bin", std::string(17, '\0'));
    const auto odd_book = PolyglotBook::open(odd);
    ASSERT_FALSE(odd_book);
    EXPECT_EQ(odd_book.error().kind(), CoreErrorKind::Opening);
    EXPECT_EQ(odd_book.error().text(), fmt::format("'{}' is not a Polyglot book (size not a multiple of 16)", odd.string()));

    const auto missing = dir.path() / "missing.bin";
    const auto missing_book = PolyglotBook::open(missing);
    ASSERT_FALSE(missing_book);
    EXPECT_EQ(missing_book.error().text(),
              fmt::format("reading '{}': No such file or directory (os error 2)", missing.string()));

    // Zero is a multiple of 16, so an empty file opens. The lack of moves shows later: probe gives
    // no move, while opening_lines returns an error naming the book.
    const auto empty = PolyglotBook::open(dir.write("empty.bin", ""));
    ASSERT_TRUE(empty) << empty.error().message();
    EXPECT_TRUE(empty->entries().empty());
    SeededRng rng(1);
    EXPECT_FALSE(empty->probe(Game::startpos(), rng));
    const auto lines = empty->opening_lines(12, 1);
    ASSERT_FALSE(lines);
    EXPECT_EQ(lines.error().kind(), CoreErrorKind::Opening);
    EXPECT_EQ(lines.error().text(), "book 'empty.bin' has no moves from the start position");

    // Entries, but none for the start position.
    const auto elsewhere = PolyglotBook::open(dir.write("elsewhere.bin", book_bytes({{1, encode("e2e4"), 1}})));
    ASSERT_TRUE(elsewhere);
    EXPECT_FALSE(elsewhere->opening_lines(12, 1));
}

TEST(PolyglotProbeTest, WeightedDrawProportions) {
    struct Case {
        std::uint16_t first, second;
        double first_share;
    };
    // A share is the weight over the sum, so 1 and 3 give 1/4. A zero weight is not drawn beside a
    // positive one, but when all weights are zero the entries are equally likely.
    const Case cases[] = {{1, 3, 0.25}, {0, 5, 0.0}, {0, 0, 0.5}, {7, 0, 1.0}};
    ScratchDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("weights {} and {}", c.first, c.second));
        const auto book = PolyglotBook::open(
            dir.write("w.bin", book_bytes({{kStartKey, encode("e2e4"), c.first}, {kStartKey, encode("d2d4"), c.second}})));
        ASSERT_TRUE(book);
        SeededRng rng(20261217);
        const Game start = Game::startpos();
        constexpr int kDraws = 4000;
        int first = 0;
        for (int i = 0; i < kDraws; ++i) {
            const auto move = book->probe(start, rng);
            ASSERT_TRUE(move);
            ASSERT_TRUE(*move == "e2e4" || *move == "d2d4") << *move;
            if (*move == "e2e4") ++first;
        }
        // At a share of 0.5 the standard deviation over 4000 draws is about 0.008, so 0.03 leaves
        // room for chance yet still tells the cases apart. The fixed seed makes the result
        // repeatable.
        EXPECT_NEAR(static_cast<double>(first) / kDraws, c.first_share, 0.03);
    }
}

TEST(PolyglotProbeTest, MakesExactlyOneDrawAndKeepsFileOrder) {
    ScratchDir dir;
    // Same key: A then B in the file. A draw below 2 picks A, from 2 on B.
    const auto book = PolyglotBook::open(
        dir.write("ab.bin", book_bytes({{kStartKey, encode("g1f3"), 2}, {kStartKey, encode("b1c3"), 2}})));
    ASSERT_TRUE(book);
    for (std::uint64_t seed = 0; seed < 50; ++seed) {
        SeededRng rng(seed);
        SeededRng twin(seed);
        const auto move = book->probe(Game::startpos(), rng);
        // The bound is the sum of the weights, 2 + 2.
        const std::uint64_t r = twin.below(4);
        EXPECT_EQ(move, r < 2 ? "g1f3" : "b1c3");
        // Both generators started from the same seed, so their next values agree only if probe
        // used up as much of the sequence as the single below(4) call did.
        EXPECT_EQ(rng.next_u64(), twin.next_u64());
    }
    // The all-zero draw is one draw too.
    const auto zero = PolyglotBook::open(
        dir.write("zero.bin", book_bytes({{kStartKey, encode("g1f3"), 0}, {kStartKey, encode("b1c3"), 0}})));
    ASSERT_TRUE(zero);
    SeededRng rng(5), twin(5);
    const auto move = zero->probe(Game::startpos(), rng);
    // With no weight to share out, the bound is the number of entries instead of their sum.
    EXPECT_EQ(move, twin.below(2) == 0 ? "g1f3" : "b1c3");
    EXPECT_EQ(rng.next_u64(), twin.next_u64());
}

TEST(PolyglotProbeTest, DecodingAndLegality) {
    const std::string castle_fen = "r3k2r/pppq1ppp/2np1n2/2b1p1B1/2B1P1b1/2NP1N2/PPPQ1PPP/R3K2R w KQkq - 0 9";
    const std::string promote_fen = "8/P6k/8/8/8/8/8/4K3 w - - 0 60";
    struct Case {
        const char* name;
        std::string fen;
        bool chess960;
        std::vector<RawEntry> entries;  // the first entry is always drawn
        std::optional<std::string> expected;
    };
    // The game is read in the same castling mode as in the probe, so the entry is filed under the
    // key that probe looks up.
    const auto key = [](const std::string& fen, bool c960 = false) {
        return polyglot_key(game_at(fen, c960).position());
    };
    // Castling is stored as king takes rook, so e1h1 comes back as e1g1 in a standard game and
    // unchanged in Chess960. Where none is expected, the drawn entry is refused without trying
    // another: code 6 has weight 1 and the good queen promotion weight 0, so the bad entry is
    // certain to be drawn and the result is empty.
    const std::vector<Case> cases = {
        {"short castling as king takes rook", castle_fen, false, {{key(castle_fen), encode("e1h1"), 1}}, "e1g1"},
        {"long castling as king takes rook", castle_fen, false, {{key(castle_fen), encode("e1a1"), 1}}, "e1c1"},
        {"black castling", "r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 0 1", false,
         {{key("r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 0 1"), encode("e8h8"), 1}}, "e8g8"},
        {"castling in a Chess960 game stays king takes rook", castle_fen, true,
         {{key(castle_fen, true), encode("e1h1"), 1}}, "e1h1"},
        {"queen promotion", promote_fen, false, {{key(promote_fen), encode("a7a8q"), 1}}, "a7a8q"},
        {"knight promotion", promote_fen, false, {{key(promote_fen), encode("a7a8n"), 1}}, "a7a8n"},
        {"promotion code 6 gives none beside a good entry", promote_fen, false,
         {{key(promote_fen), encode("a7a8", 6), 1}, {key(promote_fen), encode("a7a8q"), 0}}, std::nullopt},
        {"an illegal entry gives none", castle_fen, false, {{key(castle_fen), encode("e1e3"), 1}}, std::nullopt},
        {"castling without the right gives none", "r3k2r/8/8/8/8/8/8/R3K2R w kq - 0 1", false,
         {{key("r3k2r/8/8/8/8/8/8/R3K2R w kq - 0 1"), encode("e1h1"), 1}}, std::nullopt},
        {"position not in the book", castle_fen, false, {{key(promote_fen), encode("a7a8q"), 1}}, std::nullopt},
    };
    ScratchDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto book = PolyglotBook::open(dir.write("d.bin", book_bytes(c.entries)));
        ASSERT_TRUE(book);
        SeededRng rng(3);
        EXPECT_EQ(book->probe(game_at(c.fen, c.chess960), rng), c.expected);
    }
}

// Checks what lines walked from a book must satisfy: indices count from 0, no two lines have the
// same moves, and none carries a start position of its own. Each line is replayed from the
// standard start, so an illegal move fails here. A failed ASSERT leaves this helper but not the
// calling test.
void expect_lines_replay(const std::vector<Opening>& lines, const std::string& label) {
    std::set<std::vector<std::string>> distinct;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const Opening& o = lines[i];
        EXPECT_EQ(o.index, i);
        EXPECT_EQ(o.source, label);
        EXPECT_FALSE(o.fen);
        EXPECT_FALSE(o.start_fen);
        EXPECT_FALSE(o.chess960);
        ASSERT_FALSE(o.moves.empty());
        EXPECT_TRUE(distinct.insert(o.moves).second) << "line " << i << " repeated";
        Game g = Game::startpos();
        std::vector<std::string> sans;
        for (const auto& m : o.moves) {
            const auto parsed = g.parse_uci_move(m);
            ASSERT_TRUE(parsed) << m;
            sans.push_back(g.play(*parsed));
        }
        // The text is rebuilt from the SAN that play returned for each move, which ties san_line
        // to moves.
        EXPECT_EQ(o.san_line, fmt::format("{}", fmt::join(sans, " ")));
    }
}

TEST(PolyglotLinesTest, RealBookWalks) {
    if (!std::filesystem::exists(kGnuchessBook)) GTEST_SKIP() << "no gnuchess book";
    const auto book = PolyglotBook::open(kGnuchessBook);
    ASSERT_TRUE(book) << book.error().message();

    const auto one_ply = book->opening_lines(1, 42);
    ASSERT_TRUE(one_ply) << one_ply.error().message();
    // The start position has 20 legal moves, 16 by pawns and 4 by knights, so distinct lines of
    // one ply cannot number more.
    EXPECT_LE(one_ply->size(), 20U);
    EXPECT_GE(one_ply->size(), 2U);
    for (const auto& line : *one_ply) EXPECT_EQ(line.moves.size(), 1U);
    expect_lines_replay(*one_ply, "book.bin");

    const auto deep = book->opening_lines(12, 42);
    ASSERT_TRUE(deep) << deep.error().message();
    EXPECT_EQ(deep->size(), 256U);
    expect_lines_replay(*deep, "book.bin");
    // Twelve is a ceiling, since a line may end sooner.
    for (const auto& line : *deep) EXPECT_LE(line.moves.size(), 12U);

    const auto again = book->opening_lines(12, 42);
    ASSERT_TRUE(again);
    // A seed fixes the lines and their order; the next seed must give a different list.
    EXPECT_EQ(*again, *deep);
    const auto other = book->opening_lines(12, 43);
    ASSERT_TRUE(other);
    EXPECT_NE(*other, *deep);
}

TEST(PolyglotLinesTest, CyclingBookEndsOnRepetition) {
    Game g = Game::startpos();
    std::vector<RawEntry> entries;
    // The knights go out and come back. Move counters are not part of the key, so after f6g8 the
    // start key returns and these four entries could feed a walk without end.
    for (const char* m : {"g1f3", "g8f6", "f3g1", "f6g8"}) {
        // The key is taken before the move is played, as an entry belongs to the position it is
        // played from.
        entries.push_back({polyglot_key(g.position()), encode(m), 1});
        ASSERT_TRUE(g.play_text(m));
    }
    ScratchDir dir;
    const auto book = PolyglotBook::open(dir.write("cycle.bin", book_bytes(entries)));
    ASSERT_TRUE(book);
    const auto lines = book->opening_lines(1024, 9);
    ASSERT_TRUE(lines) << lines.error().message();
    // Each position offers one move, so every walk is the same and repeats are dropped.
    ASSERT_EQ(lines->size(), 1U);
    // The start position stands for the third time after eight plies.
    EXPECT_EQ(lines->front().moves.size(), 8U);
    EXPECT_EQ(lines->front().san_line, "Nf3 Nf6 Ng1 Ng8 Nf3 Nf6 Ng1 Ng8");
}

// A book built by Debian's polyglot from the fixture games: every entry must
// sit under the key we compute for a position of those games, with the move
// played there.
TEST(PolyglotBookTest, AgreesWithBooksBuiltByPolyglot) {
    ScratchDir dir;
    const auto norm = dir.path() / "norm.pgn";
    const auto bin = dir.path() / "fixture.bin";
    // The order matters: polyglot reads the norm.pgn that pgn-extract writes, and || stops at the
    // first command that fails. Output is discarded, so success is an empty string, which still
    // counts as a value.
    if (!command_output(fmt::format("{}/pgn-extract -s -C -N -V '{}' -o'{}' >/dev/null 2>&1", VT_GAMES_DIR,
                                    testdata("mixed.pgn"), norm.string())) ||
        !command_output(fmt::format("{}/polyglot make-book -pgn '{}' -bin '{}' -min-game 1 >/dev/null 2>&1",
                                    VT_GAMES_DIR, norm.string(), bin.string())))
        GTEST_SKIP() << "pgn-extract or polyglot is not available";

    const auto games = read_pgn_book(testdata("mixed.pgn"), 0);
    ASSERT_TRUE(games) << games.error().message();
    std::map<std::uint64_t, std::set<std::string>> played;  // key -> moves in book form
    std::vector<std::vector<std::string>> lines;
    for (const auto& o : *games) {
        Game g = Game::startpos();
        for (const auto& m : o.moves) {
            const auto move = g.parse_uci_move(m);
            ASSERT_TRUE(move);
            // The book stores castling as king takes rook.
            std::string stored = m;
            const Color us = g.side_to_move();
            const auto target = g.position().piece_at(move->to());
            // A king move that lands on its own rook is castling. The target of the parsed move is
            // then the rook's square, so e1g1 in the game is recorded as e1h1.
            if (move->from() == g.position().king_square(us) && target &&
                *target == Piece{us, PieceKind::Rook})
                stored = m.substr(0, 2) + square_name(move->to());
            played[polyglot_key(g.position())].insert(stored);
            g.play(*move);
        }
        lines.push_back(o.moves);
    }

    const auto book = PolyglotBook::open(bin);
    ASSERT_TRUE(book) << book.error().message();
    // Keeps the loop below from passing on a nearly empty book.
    ASSERT_GT(book->entries().size(), 100U);
    for (const auto& e : book->entries()) {
        const auto it = played.find(e.key);
        ASSERT_NE(it, played.end()) << fmt::format("{:016x}", e.key);
        // Undoes the packing of encode: 796 gives from file 4 and rank 1, to file 4 and rank 3,
        // hence e2e4.
        const std::string text{static_cast<char>('a' + ((e.move >> 6) & 7)), static_cast<char>('1' + ((e.move >> 9) & 7)),
                               static_cast<char>('a' + (e.move & 7)), static_cast<char>('1' + ((e.move >> 3) & 7))};
        const int promo = (e.move >> 12) & 7;
        // Promotion code 4 appends q; code 0 leaves the four letters alone.
        EXPECT_TRUE(it->second.contains(promo ? text + "nbrq"[promo - 1] : text)) << text;
    }

    // Every walk through that book follows one of the games.
    const auto walks = book->opening_lines(40, 11);
    ASSERT_TRUE(walks) << walks.error().message();
    expect_lines_replay(*walks, "fixture.bin");
    for (const auto& w : *walks) {
        const bool prefix = std::any_of(lines.begin(), lines.end(), [&](const auto& line) {
            // The length test comes first because std::equal reads as many moves from the game as
            // the walk has, and would run past the end of a shorter game.
            return line.size() >= w.moves.size() && std::equal(w.moves.begin(), w.moves.end(), line.begin());
        });
        EXPECT_TRUE(prefix) << w.san_line.value_or("");
    }
}

}  // namespace
}  // namespace vantorelle

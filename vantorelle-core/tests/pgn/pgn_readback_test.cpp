// Every game we write must read back: standard games through the outside
// reader, Chess960 games (which it cannot replay) through our own `Game`.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "chess/chess960.hpp"
#include "chess/movegen.hpp"
#include "pgn/pgn_writer.hpp"
#include "pgn_cases.hpp"
#include "pgn_support.hpp"
#include "util/random.hpp"

namespace vantorelle {
namespace {

using pgn_test::ScratchDir;

// Texts that have broken naive writers: quotes, backslashes, braces, line
// breaks, tabs, a lone '%' that escapes a line in PGN.
const std::vector<std::string> kHostileNames = {
    "Plain",         "Quote \"Q\"",     "Back\\slash\\",  "Line\nBreak",     "Carriage\rReturn",
    "Tab\tbed",      "Brace } {",       "%escape",        "Semi;colon [x]",  "Caf\xc3\xa9",
};
// Several of these would damage the movetext if copied raw into a brace comment. PGN ends such a
// comment at the first '}', so in "a2a3 } 1-0 {" the 1-0 would read as a result. Others bring line
// breaks, a '%' at a line start, runs of blanks, and a PV that is set but empty.
const std::vector<std::string> kHostilePvs = {
    "e2e4 e7e5",  "g1f3}", "a2a3 } 1-0 {", "b1c3\nb8c6\n%x", "  d2d4\t\td7d5 ", "",
};

// One draw out of four picks the score: 0 gives centipawns from -2000 to 2000, 1 gives a mate from
// -20 to 20 with 0 included, and 2 or 3 leave both unset. The cast comes before the subtraction so
// that the shift is done on a signed value.
EvalInfo random_eval(SeededRng& rng) {
    EvalInfo e;
    switch (rng.below(4)) {
        case 0: e.score_cp = static_cast<std::int32_t>(rng.range_inclusive(0, 4000)) - 2000; break;
        case 1: e.mate = static_cast<std::int32_t>(rng.range_inclusive(0, 40)) - 20; break;
        default: break;  // no score at all, or only other fields
    }
    if (rng.below(4) != 0) e.depth = static_cast<std::uint32_t>(rng.below(60));
    // Drawn apart from the score and depth, so a PV can also stand alone.
    if (rng.below(2) == 0) e.pv = kHostilePvs[rng.below(kHostilePvs.size())];
    return e;
}

// A random legal game, from the standard start, a FEN reached by random moves
// (with a random move number), or a Chess960 start.
GameRecord random_record(SeededRng& rng, std::uint64_t number, bool chess960) {
    std::optional<std::string> start_fen;
    if (chess960) {
        start_fen = chess960_start_fen(static_cast<std::uint32_t>(rng.below(960)),
                                       static_cast<std::uint32_t>(rng.below(960)));
    } else if (rng.below(3) == 0) {
        Game g = Game::startpos();
        const auto plies = rng.below(12);
        // The status test also guards the draw below, since a finished game may have no legal move
        // to pick.
        for (std::uint64_t i = 0; i < plies && g.status() == GameStatus::Ongoing; ++i) {
            const auto moves = legal_moves(g.position());
            g.play(moves[rng.below(moves.size())]);
        }
        std::string fen = g.fen();
        // The full move number is the last FEN field. Everything up to and including the last
        // blank is kept, so "b KQkq - 3 12" with a draw of 207 ends as "b KQkq - 3 207".
        fen = fen.substr(0, fen.rfind(' ') + 1) + std::to_string(rng.range_inclusive(1, 300));
        start_fen = fen;
    }
    auto game = start_fen ? Game::from_fen(*start_fen, chess960) : Result<Game>(Game::startpos());
    EXPECT_TRUE(game.has_value());
    GameRecord r;
    r.start_fen = start_fen;
    r.chess960 = chess960;
    r.white = kHostileNames[rng.below(kHostileNames.size())];
    r.black = kHostileNames[rng.below(kHostileNames.size())];
    r.setup.round = static_cast<std::uint32_t>(rng.below(20));
    r.setup.game = number;
    r.white_time_control = TimeControl::increment({TimeControlSession{40, 60000 * rng.range_inclusive(1, 5), 0},
                                                   TimeControlSession{std::nullopt, 30000, 250}});
    r.black_time_control = rng.below(2) == 0 ? r.white_time_control : TimeControl::per_move(rng.below(10000));
    const auto max_plies = rng.range_inclusive(0, 160);
    const auto book_plies = rng.below(8);
    // The limit may be 0 and a start reached by random moves may already be finished, so a record
    // without moves is possible.
    while (r.moves.size() < max_plies && game->status() == GameStatus::Ongoing) {
        const auto moves = legal_moves(game->position());
        const Move move = moves[rng.below(moves.size())];
        MoveRecord m;
        // The side and the UCI text are taken before play, which changes the position they depend
        // on.
        m.side = game->side_to_move();
        m.uci = game->uci_text(move);
        m.san = game->play(move);
        m.ply = static_cast<std::uint32_t>(r.moves.size() + 1);
        m.book = r.moves.size() < book_plies;
        m.ms_used = rng.below(200000);
        // Book moves get no evaluation, and of the other moves about one in five goes without.
        if (!m.book && rng.below(5) != 0) m.eval = random_eval(rng);
        r.moves.push_back(std::move(m));
    }
    r.final_fen = game->fen();
    switch (game->status()) {
        // The side to move is the one that is mated, so White to move means that Black has won.
        case GameStatus::Checkmate:
            r.result.outcome =
                game->side_to_move() == Color::White ? GameOutcome::BlackWins : GameOutcome::WhiteWins;
            r.result.reason = Termination::Checkmate;
            break;
        // The ply limit ended the loop here, so the ending is made up: reason, outcome and side at
        // fault are drawn independently and need not fit each other or the position.
        case GameStatus::Ongoing: {
            const auto reason = all_terminations()[rng.below(kTerminationCount)];
            r.result.reason = reason;
            r.result.outcome = static_cast<GameOutcome>(rng.below(4));
            if (rng.below(2) == 0) r.result.loser_at_fault = static_cast<Color>(rng.below(2));
            break;
        }
        // Any other ending is stored as a draw by Stalemate, whatever the real cause. The
        // read-back compares the outcome, not the reason.
        default:
            r.result.outcome = GameOutcome::Draw;
            r.result.reason = Termination::Stalemate;
            break;
    }
    return r;
}

PgnContext random_context(SeededRng& rng) {
    PgnContext ctx;
    ctx.event = kHostileNames[rng.below(kHostileNames.size())];
    ctx.site = kHostileNames[rng.below(kHostileNames.size())];
    ctx.whitepov = {rng.below(2) == 0, rng.below(2) == 0};
    ctx.pgn_pv = rng.below(3) != 0;
    return ctx;
}

// Gives the form a tag value is expected to have once written: each control byte becomes one
// blank, so "Line\nBreak" turns into "Line Break". The cast matters where char is signed, since
// the bytes of an accented letter would then be negative and count as below 0x20.
std::string without_controls(std::string s) {
    for (char& c : s) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    }
    return s;
}

// Looks at the first tag of that name and counts a missing tag as a failure. Neither failure is
// fatal, so the caller goes on to its other checks.
void expect_tag(const pgn_test::ReplayedGame& g, std::string_view name, const std::string& value) {
    for (const auto& [n, v] : g.tags) {
        if (n == name) {
            EXPECT_EQ(v, value) << name;
            return;
        }
    }
    ADD_FAILURE() << "no tag " << name;
}

// Puts all games into one file, lets the outside program read it once, and compares UCI moves game
// by game in the order written. The fixed seed lets a failing game be produced again.
TEST(PgnReadBackTest, OutsideReaderAcceptsEveryStandardGameWithItsMoves) {
    ASSERT_TRUE(std::filesystem::exists(pgn_test::pgn_extract_program())) << pgn_test::pgn_extract_program();
    ScratchDir dir;
    const auto path = dir.path() / "games.pgn";
    std::vector<GameRecord> written;
    for (const auto& c : pgn_test::golden_cases()) {
        if (c.record.chess960) continue;
        ASSERT_TRUE(append_pgn_game(path, c.ctx, c.record, pgn_test::kGoldenDate).has_value());
        written.push_back(c.record);
    }
    SeededRng rng(20260307);
    for (std::uint64_t i = 0; i < 40; ++i) {
        GameRecord r = random_record(rng, i + 1, false);
        ASSERT_TRUE(append_pgn_game(path, random_context(rng), r).has_value());
        written.push_back(std::move(r));
    }
    const auto read = pgn_test::run_pgn_extract(path, dir.path());
    ASSERT_TRUE(read.ran);
    // The reader's exit status says nothing about bad games, so an empty error text is the real
    // sign of acceptance.
    EXPECT_EQ(read.errors, "");
    // Must stop the test on a mismatch, because the loop below indexes both lists with the same
    // number.
    ASSERT_EQ(read.moves.size(), written.size());
    for (std::size_t i = 0; i < written.size(); ++i) {
        const auto expected = pgn_test::uci_moves_of(written[i]);
        EXPECT_EQ(read.moves[i], expected) << "game " << i;
        // The comparison above already fails on a difference; this loop adds the first differing
        // ply, counted from 0.
        for (std::size_t k = 0; k < std::min(expected.size(), read.moves[i].size()); ++k) {
            if (expected[k] != read.moves[i][k]) {
                ADD_FAILURE() << "ply " << k << " " << expected[k] << " read as " << read.moves[i][k];
                break;
            }
        }
    }
}

// Formats each game in memory and replays the text. In the trace, game 0 is the golden one, 1 to
// 30 are random Chess960 games and 31 to 40 are standard ones.
TEST(PgnReadBackTest, Chess960GamesReplayThroughOurOwnGame) {
    std::vector<std::pair<PgnContext, GameRecord>> games;
    const auto golden = pgn_test::chess960_case();
    games.emplace_back(golden.ctx, golden.record);
    SeededRng rng(960);
    for (std::uint64_t i = 0; i < 30; ++i) {
        GameRecord r = random_record(rng, i + 1, true);
        games.emplace_back(random_context(rng), std::move(r));
    }
    // Standard games take the same road, so the reader itself is checked too.
    for (std::uint64_t i = 0; i < 10; ++i) {
        GameRecord r = random_record(rng, i + 100, false);
        games.emplace_back(random_context(rng), std::move(r));
    }
    for (std::size_t i = 0; i < games.size(); ++i) {
        SCOPED_TRACE("game " + std::to_string(i));
        const auto& [ctx, r] = games[i];
        const auto g = pgn_test::replay_pgn_game(format_pgn_game(ctx, r, "2026.01.02"));
        ASSERT_EQ(g.error, "");
        std::vector<std::string> sans;
        for (const auto& m : r.moves) sans.push_back(m.san);
        EXPECT_EQ(g.sans, sans);
        // This covers the clocks and the move number too, so a start FEN with a high move number
        // must survive the writing.
        EXPECT_EQ(g.final_fen, r.final_fen);
        EXPECT_EQ(g.result, std::string(pgn_result_text(r.result.outcome)));
        expect_tag(g, "Event", without_controls(ctx.event));
        expect_tag(g, "White", without_controls(r.white));
        expect_tag(g, "Black", without_controls(r.black));
        expect_tag(g, "PlyCount", std::to_string(r.moves.size()));
    }
}

}  // namespace
}  // namespace vantorelle

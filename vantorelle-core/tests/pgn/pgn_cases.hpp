#pragma once
// The representative games of the golden texts, shared by the golden tests
// and the read-back tests.

#include <string>
#include <vector>

#include "pgn/pgn_writer.hpp"
#include "pgn_support.hpp"

namespace vantorelle::pgn_test {

inline constexpr const char* kGoldenDate = "2026.03.07";

struct GoldenCase {
    const char* file;  // under testdata/pgn
    PgnContext ctx;
    GameRecord record;
};

inline EvalInfo eval(std::optional<std::int32_t> cp, std::optional<std::int32_t> mate,
                     std::optional<std::uint32_t> depth, std::optional<std::string> pv = std::nullopt) {
    EvalInfo e;
    e.score_cp = cp;
    e.mate = mate;
    e.depth = depth;
    e.pv = std::move(pv);
    return e;
}

// A standard game with book moves, evaluations (with and without depth, PV
// and score), long PVs that must wrap, sessions in the time control, and an
// event name that needs escaping.
inline GoldenCase standard_game_case() {
    GoldenCase c;
    c.file = "standard_evals.pgn";
    c.ctx.event = R"(Spring "Open" C:\cups)";
    c.ctx.site = "Lab 4";
    c.ctx.pgn_pv = true;
    c.record = played_record({"e2e4", "e7e5", "g1f3", "b8c6", "f1b5", "a7a6", "b5a4", "g8f6", "e1g1", "f8e7", "f1e1",
                              "b7b5", "a4b3", "d7d6"});
    GameRecord& r = c.record;
    r.white = "Stockfish 16";
    r.black = "Toga II 4.0";
    r.setup.round = 3;
    r.setup.game = 17;
    r.setup.opening = OpeningInfo{4, "openings.pgn", "rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2",
                                  "1. e4 e5"};
    r.white_time_control = TimeControl::increment(
        {TimeControlSession{40, 120000, 1000}, TimeControlSession{std::nullopt, 60000, 500}});
    r.black_time_control = r.white_time_control;
    r.moves[0].book = true;
    r.moves[1].book = true;
    const std::vector<std::pair<std::uint64_t, std::optional<EvalInfo>>> searched = {
        {1250, eval(35, {}, 18, "b8c6 f1b5 a7a6 b5a4 g8f6 e1g1 f8e7 f1e1 b7b5 a4b3 d7d6 c2c3 e8g8 h2h3 c6a5 b3c2")},
        {980, eval(-20, {}, 17, "f1b5 a7a6")},
        {1000, eval(41, {}, 19)},
        {500, eval(-10, {}, {})},
        {20, std::nullopt},
        {1999, eval({}, {}, 12)},
        {3005, eval(0, {}, 22, "f8e7 f1e1 b7b5 a4b3 d7d6 c2c3 e8g8 h2h3 c6a5 b3c2 c7c5 d2d4 d8c7 b1d2 c5d4 c3d4")},
        {0, eval(-5, {}, 21, "")},
        {61000, eval(123456, {}, 40)},
        {10, eval(-123456, {}, 1)},
        {1, eval(15, {}, 20, "a4b3")},
        {12345, eval(-16, {}, 20)},
    };
    for (std::size_t i = 0; i < searched.size(); ++i) {
        r.moves[i + 2].ms_used = searched[i].first;
        r.moves[i + 2].eval = searched[i].second;
    }
    r.result = GameResult{GameOutcome::WhiteWins, Termination::ResignAdjudication, Color::Black, std::nullopt};
    return c;
}

// A Chess960 game from a start FEN written with stray blanks, with castling
// on both wings (king takes rook), different time controls per side, and
// Black's engine reporting from White's point of view; PVs are not wanted.
inline GoldenCase chess960_case() {
    GoldenCase c;
    c.file = "chess960_fen.pgn";
    c.ctx.site = "Box";
    c.ctx.whitepov.black = true;
    c.record = played_record({"d1f1", "d8a8", "d2d4", "d7d5", "c2c4", "e7e6"},
                             "r2k1r2/pppppppp/8/8/8/8/PPPPPPPP/R2K1R2  w FAfa -  0   1", true);
    GameRecord& r = c.record;
    r.white = "Fairy-Max";
    r.black = "Sjeng";
    r.setup.round = 2;
    r.setup.game = 5;
    r.white_time_control = TimeControl::increment({TimeControlSession{std::nullopt, 60000, 500}});
    r.black_time_control = TimeControl::increment({TimeControlSession{std::nullopt, 60000, 1000}});
    r.moves[0].ms_used = 400;
    r.moves[0].eval = eval(20, {}, 9, "d8b8");
    r.moves[1].ms_used = 350;
    r.moves[1].eval = eval(150, {}, 8, "d2d4");  // White's view: written -1.50
    r.moves[2].ms_used = 10;
    r.moves[3].ms_used = 75;
    r.moves[3].eval = eval(-30, {}, 8);  // written +0.30
    r.moves[4].ms_used = 1500;
    r.moves[4].eval = eval({}, {}, 10);
    r.moves[5].ms_used = 62000;
    r.moves[5].eval = eval(0, {}, 7);
    r.result = GameResult{GameOutcome::WhiteWins, Termination::TimeForfeit, Color::Black, std::nullopt};
    return c;
}

// Mate scores from both sides, both engines reporting from White's point of
// view: White's scores are written as reported, Black's negated.
inline GoldenCase mate_scores_case() {
    GoldenCase c;
    c.file = "mate_scores_whitepov.pgn";
    c.ctx.event = "Mates";
    c.ctx.whitepov = {true, true};
    c.record = played_record({"e2e4", "e7e5", "f1c4", "b8c6", "d1h5", "g8f6", "h5f7"});
    GameRecord& r = c.record;
    r.white = "Phalanx";
    r.black = "GNU Chess";
    r.setup.round = 1;
    r.setup.game = 2;
    r.white_time_control = TimeControl::per_move(5000);
    r.black_time_control = TimeControl::per_move(5000);
    const std::vector<EvalInfo> evals = {
        eval(30, {}, 20),   eval(-25, {}, 19),  eval({}, 5, 24), eval({}, -7, 23),
        eval({}, 2, 30),    eval({}, 1, 31),    eval({}, 0, 1),
    };
    for (std::size_t i = 0; i < evals.size(); ++i) {
        r.moves[i].ms_used = 100 * (i + 1);
        r.moves[i].eval = evals[i];
    }
    r.result = GameResult{GameOutcome::WhiteWins, Termination::Checkmate, std::nullopt, std::nullopt};
    return c;
}

// A game from a FEN with Black to move at move 12, drawn by repetition,
// under an unlimited time control, with a move that has no evaluation.
inline GoldenCase black_first_case() {
    GoldenCase c;
    c.file = "black_first_from_fen.pgn";
    c.record = played_record({"g8f6", "g1f3", "f6g8", "f3g1", "g8f6", "g1f3", "f6g8", "f3g1"},
                             "rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 3 12");
    GameRecord& r = c.record;
    r.white = "Engine \"A\"";
    r.black = "Engine \\B";
    r.setup.round = 7;
    r.setup.game = 123;
    r.white_time_control = TimeControl::unlimited();
    r.black_time_control = TimeControl::unlimited();
    for (auto& m : r.moves) {
        m.ms_used = 250;
        m.eval = eval(0, {}, 30);
    }
    r.moves[3].eval.reset();
    r.result = GameResult{GameOutcome::Draw, Termination::Repetition, std::nullopt, std::nullopt};
    return c;
}

inline std::vector<GoldenCase> golden_cases() {
    return {standard_game_case(), chess960_case(), mate_scores_case(), black_first_case()};
}

}  // namespace vantorelle::pgn_test

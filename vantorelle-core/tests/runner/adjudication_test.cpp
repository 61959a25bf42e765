/*
 * Drives the adjudication rules with hand-built games and positions and compares the exact result.
 * The first tests feed moves one at a time to adjudicate_after_move, which keeps its counters and
 * draw offers in an AdjudicationState, so the order of the steps matters and each scenario starts
 * from a fresh state. Small builders make the scores and alternate the movers, and the tables name
 * the step at which a verdict must appear. The last test needs no such history: it judges single
 * positions, where the outcome of a flag fall or crash depends on whether the other side could
 * still mate.
 */
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "chess/position.hpp"
#include "runner/adjudication.hpp"

namespace vantorelle {
namespace {

// The ends of the score range and of the unsigned limit range. Scores are signed and limits
// unsigned, so the last table cases use these to force comparisons that don't fit in 32 bits.
constexpr std::int32_t kMinCp = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMaxCp = std::numeric_limits<std::int32_t>::max();
constexpr std::uint32_t kMaxScore = std::numeric_limits<std::uint32_t>::max();

// The arguments that vary from move to move in one adjudicate_after_move call; the draw and resign
// settings stay fixed for a whole case. `fullmove_after` is the counter once the move has been
// made, so it has already gone up after a Black move.
struct Step {
    Color mover;
    std::optional<EvalInfo> eval;
    std::uint32_t fullmove_after;
    bool offer = false;
};

// Sets nothing but the centipawn score, so the mate field keeps its default and the two kinds of
// score are never mixed in one evaluation.
std::optional<EvalInfo> cp(std::int32_t score) {
    EvalInfo e;
    e.score_cp = score;
    return e;
}
std::optional<EvalInfo> mate(std::int32_t moves) {
    EvalInfo e;
    e.mate = moves;
    return e;
}

// Moves alternate from White's move `from`: White's move n leaves fullmove
// n, Black's leaves n + 1. `evals` gives White's and Black's scores in turn.
std::vector<Step> alternate(std::uint32_t from, const std::vector<std::optional<EvalInfo>>& evals) {
    std::vector<Step> steps;
    for (std::size_t i = 0; i < evals.size(); ++i) {
        const bool white = i % 2 == 0;
        // Two steps share one move number: from 40, step 15 is Black's 47th and leaves 48, and
        // step 16 is White's 48th and leaves 48 too.
        const std::uint32_t n = from + static_cast<std::uint32_t>(i / 2);
        steps.push_back({white ? Color::White : Color::Black, evals[i], white ? n : n + 1});
    }
    return steps;
}

// `n` counts single moves, not pairs: repeat(30, ...) gives 15 scores to each side, starting with
// White.
std::vector<std::optional<EvalInfo>> repeat(std::size_t n, std::optional<EvalInfo> white,
                                            std::optional<EvalInfo> black) {
    std::vector<std::optional<EvalInfo>> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(i % 2 == 0 ? white : black);
    return out;
}

// `at_fault` is left out for draws and names the losing side for resign verdicts. The last field
// stays empty, since adjudication adds no detail text.
GameResult result(GameOutcome outcome, Termination reason, std::optional<Color> at_fault = std::nullopt) {
    return GameResult{outcome, reason, at_fault, std::nullopt};
}

TEST(AdjudicateAfterMoveTest, EndsTheGameAtTheRightMove) {
    struct Case {
        std::string name;
        std::optional<DrawAdjudication> draw;
        std::optional<ResignAdjudication> resign;
        std::vector<Step> steps;
        // Empty means that the game must still be running after the last step; `verdict` is then
        // not compared.
        std::optional<std::size_t> ends_at;  // index of the deciding step
        GameResult verdict;
    };
    // First move number that counts, moves needed from each side, and largest score either way
    // that still counts as drawn. The resign settings below hold the moves needed, the size of the
    // losing score, and whether the winner's scores must agree.
    const DrawAdjudication draw_40_8_20{40, 8, 20};
    const ResignAdjudication one_sided{3, 600, false};
    const ResignAdjudication two_sided{3, 600, true};

    // White's 40th leaves fullmove 40 (no count), Black's 40th leaves 41
    // (counts). Black has 8 counted moves after its 47th, White after its
    // 48th: step 2 * (48 - 40) = 16.
    auto draw_steps = alternate(40, repeat(30, cp(5), cp(-20)));
    // A mate score from White at step 10 (its 45th) restarts its series: it
    // then needs its 46th to 53rd, step 26.
    auto mate_breaks = alternate(40, repeat(40, cp(0), cp(0)));
    mate_breaks[10].eval = mate(7);
    auto missing_breaks = alternate(40, repeat(40, cp(0), cp(0)));
    missing_breaks[10].eval = std::nullopt;
    auto no_cp_breaks = alternate(40, repeat(40, cp(0), cp(0)));
    // Unlike the missing evaluation above, this one is present and has a depth, but holds no
    // score. It must break the series just the same.
    no_cp_breaks[10].eval = EvalInfo{};
    no_cp_breaks[10].eval->depth = 12;

    // White's move n is step 2 * (n - 1) and Black's is one later, so Black's 31st is step 61.
    // White's offer from step 22 has to survive the moves without offers in between.
    auto offers = alternate(1, repeat(80, cp(0), cp(0)));
    offers[22].offer = true;  // White's 12th
    offers[61].offer = true;  // Black's 31st

    // Limits are inclusive: a score of -600 counts against 600, and -599 breaks the series. In the
    // two-sided win, Black has three losing scores at step 5, but White's third 600 or better
    // comes at step 6, and the verdict falls on Black's next losing move, step 7. Scoring 599 at
    // step 2 leaves White one short there. A movecount of 0 is met before anything is counted, so
    // the first move decides whatever its score.
    const std::vector<Case> cases = {
        {"draw counts only after movenumber and needs both series", draw_40_8_20, std::nullopt, draw_steps, 16,
         result(GameOutcome::Draw, Termination::DrawAdjudication)},
        {"score above the draw limit never counts", draw_40_8_20, std::nullopt, alternate(40, repeat(30, cp(21), cp(0))),
         std::nullopt, {}},
        {"a mate score breaks the mover's draw series", draw_40_8_20, std::nullopt, mate_breaks, 26,
         result(GameOutcome::Draw, Termination::DrawAdjudication)},
        {"a move without evaluation breaks the series", draw_40_8_20, std::nullopt, missing_breaks, 26,
         result(GameOutcome::Draw, Termination::DrawAdjudication)},
        {"an evaluation without centipawns breaks the series", draw_40_8_20, std::nullopt, no_cp_breaks, 26,
         result(GameOutcome::Draw, Termination::DrawAdjudication)},
        {"draw movecount 0 ends after the first engine move", DrawAdjudication{0, 0, 0}, std::nullopt,
         alternate(1, {std::nullopt}), 0, result(GameOutcome::Draw, Termination::DrawAdjudication)},
        {"one-sided resign on the mover's third losing move", std::nullopt, one_sided,
         alternate(30, {cp(-600), cp(-1000), cp(-700), cp(0), cp(-650), cp(0)}), 4,
         result(GameOutcome::BlackWins, Termination::ResignAdjudication, Color::White)},
        {"a better move restarts the losing series", std::nullopt, one_sided,
         alternate(30, {cp(-600), cp(0), cp(-599), cp(0), cp(-650), cp(0), cp(-650), cp(0)}), std::nullopt, {}},
        {"a mate score resets the resign counters", std::nullopt, one_sided,
         alternate(30, {cp(-600), cp(0), mate(-3), cp(0), cp(-650), cp(0), cp(-650), cp(0)}), std::nullopt, {}},
        {"two-sided resign waits for the winner's series", std::nullopt, two_sided,
         alternate(30, {cp(0), cp(-600), cp(600), cp(-600), cp(600), cp(-600), cp(700), cp(-601)}), 7,
         result(GameOutcome::WhiteWins, Termination::ResignAdjudication, Color::Black)},
        {"two-sided resign without the winner's agreement goes on", std::nullopt, two_sided,
         alternate(30, {cp(0), cp(-600), cp(599), cp(-600), cp(600), cp(-600), cp(700), cp(-601)}), std::nullopt, {}},
        {"resign movecount 0 loses the first engine to move", std::nullopt, ResignAdjudication{0, 600, false},
         alternate(1, {cp(100)}), 0, result(GameOutcome::BlackWins, Termination::ResignAdjudication, Color::White)},
        {"the draw check comes before the resign check", DrawAdjudication{0, 0, 0}, ResignAdjudication{0, 0, false},
         alternate(1, {cp(0)}), 0, result(GameOutcome::Draw, Termination::DrawAdjudication)},
        {"offers need not be consecutive", std::nullopt, std::nullopt, offers, 61,
         result(GameOutcome::Draw, Termination::DrawAgreement)},
        {"one side's offers alone never agree", std::nullopt, std::nullopt,
         [] {
             auto s = alternate(1, repeat(20, cp(0), cp(0)));
             // Even steps are White's, so White offers on every move and Black never does.
             for (std::size_t i = 0; i < s.size(); i += 2) s[i].offer = true;
             return s;
         }(),
         std::nullopt, {}},
        // 32-bit comparisons would wrap here: |INT32_MIN| overflows, and -4294967295
        // becomes 1.
        {"the most negative score is within the largest draw limit", DrawAdjudication{0, 1, kMaxScore}, std::nullopt,
         alternate(1, {cp(kMinCp), cp(kMinCp)}), 1, result(GameOutcome::Draw, Termination::DrawAdjudication)},
        {"no score reaches the largest resign limit", std::nullopt, ResignAdjudication{1, kMaxScore, true},
         alternate(1, {cp(kMaxCp), cp(kMinCp), cp(kMaxCp), cp(kMinCp)}), std::nullopt, {}},
        {"the most negative score resigns against a limit it reaches", std::nullopt,
         ResignAdjudication{1, 2147483648u, false}, alternate(1, {cp(kMinCp)}), 0,
         result(GameOutcome::BlackWins, Termination::ResignAdjudication, Color::White)},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Carries the series and offers from step to step. Declared inside the loop so that one
        // case's counters can't reach the next.
        AdjudicationState state;
        std::optional<std::size_t> ended;
        std::optional<GameResult> verdict;
        // Stops at the first verdict, so `ended` is the earliest deciding step and no move is fed
        // in after the game is over.
        for (std::size_t i = 0; i < c.steps.size() && !ended; ++i) {
            const auto& s = c.steps[i];
            verdict = adjudicate_after_move(state, s.mover, s.offer, s.eval, s.fullmove_after, c.draw, c.resign);
            if (verdict) ended = i;
        }
        // Comparing the optionals catches a verdict that is early, late, missing or unwanted. The
        // check below reads `verdict` only when there is one, so a missing verdict fails here
        // without an empty optional being read.
        EXPECT_EQ(ended, c.ends_at);
        if (c.ends_at && verdict) {
            EXPECT_EQ(*verdict, c.verdict);
        }
    }
}

// A score of -5000 at move 90 would count towards a resignation if that setting were present.
// Without settings the offer alone is recorded, and one side's offer doesn't end the game.
TEST(AdjudicateAfterMoveTest, LeavesCountersOfAbsentSettingsAlone) {
    AdjudicationState state;
    EXPECT_FALSE(adjudicate_after_move(state, Color::White, true, cp(-5000), 90, std::nullopt, std::nullopt));
    AdjudicationState expected;
    expected.offered[0] = true;
    // Compares the whole state, so a change to any counter fails, not just a wrong verdict. Index
    // 0 of `offered` is White.
    EXPECT_EQ(state, expected);
}

Position at(const char* fen) {
    auto p = Position::from_fen(fen, false);
    EXPECT_TRUE(p.has_value()) << fen;
    return *p;
}

TEST(FaultResultsTest, DependOnTheOpponentsMatingMaterial) {
    struct Case {
        std::string name;
        const char* fen;
        // The side that ran out of time or crashed. The other side's material is judged, but the
        // failing side's pieces matter too: a lone knight can mate against a rook but not against
        // a queen.
        Color failing;
        bool opponent_can_mate;
    };
    // Capitals are White's pieces. The bishop cases differ by one square: b1 and d1 are both
    // light, while c1 is dark.
    const std::vector<Case> cases = {
        {"lone knight against a queen cannot mate", "4k3/8/8/8/8/8/8/3QK1n1 w - - 0 1", Color::White, false},
        {"lone knight against a rook can mate", "4k3/8/8/8/8/8/8/3RK1n1 w - - 0 1", Color::White, true},
        {"two knights can mate", "4k3/8/8/8/8/8/8/2Q1K1nn w - - 0 1", Color::White, true},
        {"bishops on one colour cannot mate", "4k3/8/8/8/8/8/8/1B1bK3 w - - 0 1", Color::White, false},
        {"bishops on both colours can mate", "4k3/8/8/8/8/8/8/1Bb1K3 w - - 0 1", Color::White, true},
        {"a bishop with a knight on the board can mate", "4k3/8/8/8/8/8/8/1N1bK3 w - - 0 1", Color::White, true},
        {"a pawn can mate", "4k3/p7/8/8/8/8/8/4K3 w - - 0 1", Color::White, true},
        {"a queen can mate", "4k3/8/8/8/8/8/8/Q3K3 b - - 0 1", Color::Black, true},
        {"a bare king cannot mate", "4k3/8/8/8/8/8/8/Q3K3 w - - 0 1", Color::White, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Position p = at(c.fen);
        const Color other = opposite(c.failing);
        EXPECT_EQ(can_mate(other, p), c.opponent_can_mate);
        const GameOutcome win = other == Color::White ? GameOutcome::WhiteWins : GameOutcome::BlackWins;

        const GameResult flag = flag_fall_result(c.failing, p);
        // A flag fall without mating material changes both the outcome and the termination, yet
        // still names the side at fault. The outer parentheses keep the commas inside the braces
        // from splitting the macro's arguments.
        EXPECT_EQ(flag, (c.opponent_can_mate ? GameResult{win, Termination::TimeForfeit, c.failing, std::nullopt}
                                             : GameResult{GameOutcome::Draw, Termination::TimeForfeitDraw, c.failing,
                                                          std::nullopt}));

        const GameResult crash = fault_result(c.failing, Termination::EngineCrash, p, "gone");
        // A crash keeps its own termination even when the game is drawn; only the outcome follows
        // the mating material. The text passed in must come back unchanged in the result.
        EXPECT_EQ(crash, (GameResult{c.opponent_can_mate ? win : GameOutcome::Draw, Termination::EngineCrash,
                                     c.failing, std::string("gone")}));
    }
}

}  // namespace
}  // namespace vantorelle

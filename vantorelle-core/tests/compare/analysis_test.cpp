/*
 * Checks how a list of run records becomes a RunSummary seen from one engine, the anchor. Most
 * tests build the records in memory with LogBuilder, pass them to analyse_run through the analyse
 * helper and compare counts, score figures or JSON. Ended games supply the results, but once a
 * pair record names the anchor, the pair buckets decide the score and its error. Order matters: a
 * move counts only between the start and end of its game, and later run facts replace earlier
 * ones, except the participant list and start time.
 */
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "compare/analysis.hpp"
#include "compare/log_builder.hpp"
#include "json/text.hpp"

namespace vantorelle {
namespace {

using compare_test::LogBuilder;
using GO = GameOutcome;
using T = Termination;

TournamentConfig config_with_engines(std::vector<std::string> names) {
    TournamentConfig c;
    for (auto& n : names) {
        EngineConfig e;
        e.name = n;
        c.engine.push_back(e);
    }
    return c;
}

// Passing std::nullopt as the anchor leaves the choice to analyse_run. The records are handed over
// directly, so the folder name serves as a label, which the JSON test finds again as run_dir.
RunSummary analyse(const LogBuilder& log, std::optional<std::string> anchor = "A",
                   const TournamentConfig& config = {}) {
    auto s = analyse_run("/runs/one", config, log.records, anchor);
    // The message after << is built only when the check fails, so error() is not called on a
    // result that holds a value. After a failure the caller gets an empty summary and goes on to
    // its own checks.
    EXPECT_TRUE(s.has_value()) << s.error().message();
    return s ? *s : RunSummary{};
}

// W/D/L games of A against B, alternating colours.
LogBuilder games_of_a(int wins, int draws, int losses) {
    LogBuilder log;
    log.started({"A", "B"});
    std::uint64_t n = 1;
    auto play = [&](double a_points) {
        // n is shared by all three loops, so colours keep alternating across them. In
        // games_of_a(1, 0, 1), A wins game 1 as White and loses game 2 as Black, and both are
        // logged as WhiteWins.
        const bool a_white = n % 2 == 1;
        GO outcome = GO::Draw;
        if (a_points == 1.0) outcome = a_white ? GO::WhiteWins : GO::BlackWins;
        if (a_points == 0.0) outcome = a_white ? GO::BlackWins : GO::WhiteWins;
        log.game(n, a_white ? "A" : "B", a_white ? "B" : "A", outcome);
        ++n;
    };
    for (int i = 0; i < wins; ++i) play(1.0);
    for (int i = 0; i < draws; ++i) play(0.5);
    for (int i = 0; i < losses; ++i) play(0.0);
    return log;
}

TEST(RunAnalysisTest, ScoreStatisticsFromGames) {
    struct Case {
        const char* name;
        int w, d, l;
        double score, elo, elo_error, los, tolerance;
    };
    // For 6/2/2 the score is (6 + 2·0.5)/10 = 0.7 and Elo is 400·log10(0.7/0.3) ≈ 147.19. The
    // variance is 0.6 + 0.05 − 0.49 = 0.16, so the standard error is √(0.16/10) ≈ 0.1265 and the
    // Elo error 1.96·0.1265·400/(ln 10·0.21) ≈ 205.09. With no games the Elo error matches a
    // standard error of 0.5.
    const Case cases[] = {
        {"no games", 0, 0, 0, 0.5, 0.0, 680.9737476242988, 0.5000000005, 1e-12},
        {"6/2/2", 6, 2, 2, 0.7, 147.1907, 205.0884, 0.943077, 1e-4},
        {"10-0 clamps", 10, 0, 0, 1.0, 3599.9999856265263, 107.6715, 1.0, 1e-4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RunSummary s = analyse(games_of_a(c.w, c.d, c.l));
        EXPECT_EQ(s.games, static_cast<std::uint64_t>(c.w + c.d + c.l));
        // WinLossDraw takes losses before draws, while the case table has draws second.
        EXPECT_EQ(s.wdl, (WinLossDraw{std::uint64_t(c.w), std::uint64_t(c.l), std::uint64_t(c.d)}));
        EXPECT_NEAR(s.score, c.score, 1e-12);
        EXPECT_NEAR(s.elo, c.elo, c.tolerance);
        EXPECT_NEAR(s.elo_error, c.elo_error, c.tolerance);
        EXPECT_NEAR(s.los, c.los, c.tolerance);
        EXPECT_FALSE(s.pentanomial);
    }
    // An even score is 0, not −0, so it prints as 0.0.
    EXPECT_FALSE(std::signbit(analyse(games_of_a(0, 0, 0)).elo));
    // −0.0 compares equal to 0.0, so only signbit can tell them apart. Here the even score comes
    // from two real games, above it comes from none.
    EXPECT_FALSE(std::signbit(analyse(games_of_a(1, 0, 1)).elo));
}

TEST(RunAnalysisTest, ResultsAndFaultsPerReason) {
    LogBuilder log;
    log.started({"A", "B"})
        .game(1, "A", "B", GO::BlackWins, T::TimeForfeit, Color::White)        // loss + time loss
        .game(2, "B", "A", GO::Draw, T::TimeForfeitDraw, Color::Black)         // draw only
        .game(3, "A", "B", GO::Unterminated, T::EngineCrash, Color::White)     // crash, no result
        .game(4, "B", "A", GO::WhiteWins, T::EngineStall, Color::Black)        // loss + crash
        .game(5, "A", "B", GO::BlackWins, T::IllegalMove, Color::White)        // loss + illegal
        .game(6, "B", "A", GO::WhiteWins, T::ProtocolViolation, Color::Black)  // loss + illegal
        .game(7, "A", "B", GO::WhiteWins, T::Voided, Color::Black)             // ignored
        .game(8, "A", "B", GO::WhiteWins, T::IllegalMove, Color::Black)        // win; the opponent's fault
        .game(9, "C", "D", GO::WhiteWins);                                     // not the anchor's
    const RunSummary s = analyse(log);
    // Game 8 is the win, games 1, 4, 5 and 6 are the losses and game 2 is the draw. Game 3 has no
    // result, so it adds a crash without adding to games.
    EXPECT_EQ(s.wdl, (WinLossDraw{1, 4, 1}));
    EXPECT_EQ(s.games, 6u);
    EXPECT_EQ(s.failures, (FailureCounts{1, 2, 2}));
}

TEST(RunAnalysisTest, PairBucketsDecideTheScore) {
    struct Case {
        const char* name;
        std::string first_white, other;
        double points_first;
        std::size_t bucket;
    };
    // The bucket is twice the anchor's points, rounded and held within 0 to 4. A pair is worth 2
    // points, so an anchor named second gets 2 − points_first: 0.5 becomes 1.5 and lands in bucket
    // 3. For 2.25 the second engine gets −0.5, held at 0, and the first 4.5, held at 4.
    const Case cases[] = {
        {"anchor first", "A", "B", 1.5, 3},
        {"anchor other", "B", "A", 0.5, 3},
        {"out of range, other", "B", "A", 2.25, 0},
        {"out of range, first", "A", "B", 2.25, 4},
        {"not a number", "A", "B", std::numeric_limits<double>::quiet_NaN(), 0},
        {"half rounds away from zero", "A", "B", 0.75, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogBuilder log = games_of_a(1, 0, 1);
        log.pair(c.first_white, c.other, c.points_first).pair("B", "C", 2.0);
        const RunSummary s = analyse(log);
        std::array<std::uint64_t, 5> expected{};
        expected[c.bucket] = 1;
        ASSERT_TRUE(s.pentanomial);
        EXPECT_EQ(*s.pentanomial, expected);
        // The games outside the pair still count in the results.
        EXPECT_EQ(s.games, 2u);
        // The win and the loss alone would score 0.5. Bucket 3 gives 0.75 instead, which shows
        // that the pair replaces them in the score.
        EXPECT_NEAR(s.score, static_cast<double>(c.bucket) / 4.0, 1e-12);
    }

    // Pentanomial figures: buckets {0,1,2,1,0}, an even match.
    LogBuilder log;
    log.started({"A", "B"}).pair("A", "B", 0.5).pair("A", "B", 1.0).pair("B", "A", 1.0).pair("B", "A", 0.5);
    const RunSummary s = analyse(log);
    EXPECT_EQ(*s.pentanomial, (std::array<std::uint64_t, 5>{0, 1, 2, 1, 0}));
    EXPECT_DOUBLE_EQ(s.score, 0.5);
    // v = (0.25 + 2 + 2.25)/4 − 1 = 0.125, SE = 0.5·√(0.125/4)
    const double se = 0.5 * std::sqrt(0.125 / 4.0);
    // The 0.5 in se turns pair points, 0 to 2, into a score from 0 to 1. 400/(ln 10·0.25) is the
    // slope of the Elo curve at a score of 0.5, giving about 120.4 Elo.
    EXPECT_NEAR(s.elo_error, 1.96 * se * 400.0 / (std::log(10.0) * 0.25), 1e-9);
    EXPECT_NEAR(s.los, 0.5000000005, 1e-12);
}

TEST(RunAnalysisTest, SpeedAndDepthOfTheAnchorsOwnMoves) {
    LogBuilder log;
    log.started({"A", "B"})
        .game_started(1, "A", "B")
        .move(1, Color::White, 1000, 100, 10)           // counted
        .move(1, Color::Black, 99999, 1, 30)            // opponent
        .move(1, Color::White, 500, 0, 20)              // depth only
        .move(1, Color::White, 500, std::nullopt, std::nullopt)  // nothing
        .move(1, Color::White, 3000, 200, std::nullopt)  // speed only
        .move(2, Color::White, 7777, 7, 7)              // game never started
        .game_ended(1, "A", "B", GO::Draw)
        .move(1, Color::White, 7777, 7, 7);             // after the game's end
    // A move without an evaluation.
    Event::MovePlayed bare;
    bare.game = 1;
    log.add(bare);
    const RunSummary s = analyse(log);
    // 1000 + 3000 nodes over 100 + 200 ms. The 500 nodes searched in 0 ms stay out of the sum, or
    // they would raise the speed without adding time.
    EXPECT_EQ(s.speed.nodes, 4000u);
    EXPECT_EQ(s.speed.time_ms, 300u);
    EXPECT_EQ(s.speed.samples, 2u);
    ASSERT_TRUE(s.speed.nps);
    EXPECT_DOUBLE_EQ(*s.speed.nps, 4000.0 * 1000.0 / 300.0);
    ASSERT_TRUE(s.speed.average_depth);
    // Depth is averaged apart from speed, (10 + 20)/2, so the move with zero time still counts
    // here.
    EXPECT_DOUBLE_EQ(*s.speed.average_depth, 15.0);

    // Black anchor; sums saturate.
    LogBuilder big;
    big.started({"A", "B"})
        .game_started(1, "B", "A")
        .move(1, Color::Black, std::numeric_limits<std::uint64_t>::max(), 5, std::nullopt)
        .move(1, Color::Black, 10, 5, std::nullopt);
    const RunSummary b = analyse(big);
    // Adding 10 to the maximum would wrap round to 9; the sum stays at the maximum while the time
    // goes on adding.
    EXPECT_EQ(b.speed.nodes, std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(b.speed.time_ms, 10u);
    EXPECT_FALSE(b.speed.average_depth);

    EXPECT_FALSE(analyse(games_of_a(1, 0, 0)).speed.nps);
}

TEST(RunAnalysisTest, RunFactsDefaultsAndLastRecordWins) {
    TournamentConfig config = config_with_engines({"A", "B"});
    config.event = "From config";
    config.seed = 99;
    config.format = FormatKind::Gauntlet;

    const RunSummary empty = analyse(LogBuilder{}, "A", config);
    EXPECT_EQ(empty.event_name, "From config");
    EXPECT_EQ(empty.format, "gauntlet");
    EXPECT_EQ(empty.seed, 99u);
    EXPECT_TRUE(empty.participants.empty());
    EXPECT_FALSE(empty.started_ms || empty.updated_ms || empty.hardware || empty.stop_cause || empty.planned_games);
    EXPECT_FALSE(empty.finished);
    EXPECT_EQ(analyse(LogBuilder{}, "A").event_name, "Tournament");

    LogBuilder log;
    log.started({"A", "B"}, "First", 1, "match")
        .hardware("hw-v1-1")
        .finished("operator")
        .add(Event::TournamentStarted{"Second", {"X", "A"}, 2, "swiss", std::nullopt})
        .hardware("hw-v1-2")
        .finished("completed");
    const RunSummary s = analyse(log, "A", config);
    EXPECT_EQ(s.event_name, "Second");
    // The list of the first start record is kept, so X does not appear, although name, seed and
    // format come from the second. Its missing plan also clears the earlier planned_games.
    EXPECT_EQ(s.participants, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(s.seed, 2u);
    EXPECT_EQ(s.format, "swiss");
    EXPECT_FALSE(s.planned_games);
    EXPECT_EQ(s.hardware->fingerprint, "hw-v1-2");
    EXPECT_TRUE(s.finished);
    EXPECT_EQ(s.stop_cause, "completed");
    EXPECT_EQ(s.started_ms, 1700000000000);
    EXPECT_EQ(s.updated_ms, 1700000000005);
}

TEST(RunAnalysisTest, AnchorChoiceAndMembership) {
    // Without an anchor: the first participant, even when games come first.
    LogBuilder late;
    late.game(1, "B", "A", GO::WhiteWins).started({"B", "A"});
    // The game is logged before the list that makes B the anchor, yet it must still be credited to
    // B.
    const RunSummary first = analyse(late, std::nullopt);
    EXPECT_EQ(first.anchor, "B");
    EXPECT_EQ(first.wdl.wins, 1u);

    // No participant list: the configuration's first named engine.
    LogBuilder bare;
    bare.game(1, "B", "E1", GO::WhiteWins);
    const RunSummary from_config = analyse(bare, std::nullopt, config_with_engines({"E1", "B"}));
    EXPECT_EQ(from_config.anchor, "E1");
    EXPECT_EQ(from_config.wdl.losses, 1u);

    auto none = analyse_run("/r", TournamentConfig{}, LogBuilder{}.records, std::nullopt);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().kind(), CoreErrorKind::Config);
    EXPECT_EQ(none.error().text(), "run has no participant to analyze");

    LogBuilder two;
    two.started({"A", "B"});
    auto absent = analyse_run("/runs/x", TournamentConfig{}, two.records, std::string("Z"));
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error().text(), "anchor 'Z' is not present in /runs/x");
    // An empty anchor is looked up as given.
    EXPECT_FALSE(analyse_run("/runs/x", TournamentConfig{}, two.records, std::string()));
    // An empty participant list accepts any anchor.
    EXPECT_TRUE(analyse_run("/runs/x", TournamentConfig{}, LogBuilder{}.records, std::string("Z")));
}

TEST(RunAnalysisTest, JsonFormKeyOrderAndOmissions) {
    const RunSummary empty = analyse(LogBuilder{}, "A");
    // Comparing the whole text fixes key order and number format. Unset values such as nps or
    // planned_games lose their key instead of being written as null.
    EXPECT_EQ(json_text(empty),
              R"({"run_dir":"/runs/one","event_name":"Tournament","format":"match","participants":[],"anchor":"A",)"
              R"("seed":0,"games":0,"wdl":{"wins":0,"losses":0,"draws":0},"score":0.5,"elo":0.0,)"
              R"("elo_error":680.9737476242988,"los":0.5000000005,"failures":{"time_losses":0,"crashes":0,)"
              R"("illegal":0},"speed":{"nodes":0,"time_ms":0,"samples":0},"finished":false})");

    LogBuilder log;
    log.started({"A", "B"}).hardware("hw-v1-x").pair("A", "B", 2.0).finished();
    const std::string text = json_text(analyse(log));
    EXPECT_NE(text.find(R"("planned_games":24,"games":0)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("pentanomial":[0,0,0,0,1],"failures")"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("hardware":{"os":"linux","arch":"x86_64","logical_cpus":1,"fingerprint":"hw-v1-x"},)"
                        R"("finished":true,"stop_cause":"completed","started_ms":1700000000000,)"
                        R"("updated_ms":1700000000003})"),
              std::string::npos)
        << text;
}

}  // namespace
}  // namespace vantorelle

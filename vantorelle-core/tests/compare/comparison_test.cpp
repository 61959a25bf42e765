/*
 * Checks how two runs are judged against each other, first on hand-made summaries and then on
 * whole run folders. comparison_signals returns score, nps and failure_rate in that order, each
 * with a status, and comparison_verdict folds the statuses into one result. The folder tests write
 * a config.toml and an events.jsonl per run and let compare_run_directories do the reading, the
 * choice of anchor, the analysis and the warnings. Both configurations are read before either log,
 * and errors in the baseline are reported first within each step.
 */
#include <cmath>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "compare/comparison.hpp"
#include "compare/log_builder.hpp"
#include "json/text.hpp"
#include "support/scratch_dir.hpp"

namespace vantorelle {
namespace {

using compare_test::LogBuilder;
using test_support::ScratchDir;

// All games are draws and all faults are crashes, so tests can set the failure rate as
// faults/games without touching the results.
RunSummary summary(std::uint64_t games, std::uint64_t faults = 0) {
    RunSummary s;
    s.participants = {"A", "B"};
    s.format = "match";
    s.games = games;
    s.wdl.draws = games;
    s.failures.crashes = faults;
    return s;
}

RunSummary with_nps(double nps, std::uint64_t samples) {
    RunSummary s = summary(10);
    s.speed.nps = nps;
    s.speed.samples = samples;
    return s;
}

TEST(ComparisonSignalsTest, FailureRateAgainstItsThreshold) {
    struct Case {
        std::uint64_t b_faults, b_games, c_faults, c_games;
        SignalStatus status;
        double threshold;
    };
    // A signal changes status only when the difference exceeds the threshold, 1.96 standard errors
    // but at least 0.01. Two faults in 100 games give 0.02 against 0.0274 and stay stable; five
    // give 0.05 against 0.0427 and regress. Here a rise is the bad direction, so going from five
    // to none is an improvement. Three faults in two games are possible because an unterminated
    // game can add a crash without counting as a game.
    const Case cases[] = {
        {0, 100, 2, 100, SignalStatus::Stable, 1.96 * std::sqrt(0.02 * 0.98 / 100)},
        {0, 100, 5, 100, SignalStatus::Regressed, 1.96 * std::sqrt(0.05 * 0.95 / 100)},
        {5, 100, 0, 100, SignalStatus::Improved, 1.96 * std::sqrt(0.05 * 0.95 / 100)},
        {0, 100, 0, 100, SignalStatus::Stable, 0.01},
        // More faults than ended games: p above 1 keeps the floor instead of NaN.
        {0, 100, 3, 2, SignalStatus::Regressed, 0.01},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.b_faults << "/" << c.b_games << " vs " << c.c_faults << "/" << c.c_games);
        const auto signals = comparison_signals(summary(c.b_games, c.b_faults), summary(c.c_games, c.c_faults), true);
        ASSERT_EQ(signals.size(), 3u);
        const ComparisonSignal& f = signals[2];
        EXPECT_EQ(f.metric, "failure_rate");
        EXPECT_EQ(f.status, c.status);
        ASSERT_TRUE(f.threshold);
        EXPECT_NEAR(*f.threshold, c.threshold, 1e-12);
        EXPECT_DOUBLE_EQ(*f.delta, *f.current - *f.baseline);
        EXPECT_EQ(f.detail, "engine-attributable failures with a 95%/one-percentage-point floor");
    }
    // Plain numbers here check the formula independently, since the table above computes its
    // expected values with the same expression.
    EXPECT_NEAR(*comparison_signals(summary(100), summary(100, 2), true)[2].threshold, 0.02744, 1e-5);
    EXPECT_NEAR(*comparison_signals(summary(100), summary(100, 5), true)[2].threshold, 0.04272, 1e-5);
}

TEST(ComparisonSignalsTest, SearchSpeed) {
    struct Case {
        const char* name;
        RunSummary b, c;
        std::optional<bool> same_hardware;
        SignalStatus status;
        const char* detail;
    };
    const char* kFivePercent = "same-hardware aggregate throughput with a 5% practical threshold";
    // The threshold is 5% of the baseline speed, 50000 for 1e6 nodes per second: 1.04e6 differs by
    // 40000 and is stable, 1.06e6 and 0.94e6 differ by 60000 and are not. An unknown machine is
    // treated like a different one. A missing speed has its own message, apart from the one for
    // too few samples, and nine samples on one side are enough to block the comparison.
    const Case cases[] = {
        {"within 5%", with_nps(1e6, 10), with_nps(1.04e6, 10), true, SignalStatus::Stable, kFivePercent},
        {"faster", with_nps(1e6, 10), with_nps(1.06e6, 10), true, SignalStatus::Improved, kFivePercent},
        {"slower", with_nps(1e6, 10), with_nps(0.94e6, 10), true, SignalStatus::Regressed, kFivePercent},
        {"other machine", with_nps(1e6, 10), with_nps(1e6, 10), false, SignalStatus::Inconclusive,
         "captured hardware classes do not match"},
        {"machine unknown", with_nps(1e6, 10), with_nps(1e6, 10), std::nullopt, SignalStatus::Inconclusive,
         "captured hardware classes do not match"},
        {"no timed samples", summary(10), with_nps(1e6, 10), true, SignalStatus::Inconclusive,
         "one or both runs lack timed node samples"},
        {"too few samples", with_nps(1e6, 9), with_nps(1e6, 10), true, SignalStatus::Inconclusive,
         "at least 10 timed move samples are required per run"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ComparisonSignal s = comparison_signals(c.b, c.c, c.same_hardware)[1];
        EXPECT_EQ(s.metric, "nps");
        EXPECT_EQ(s.status, c.status);
        EXPECT_EQ(s.detail, c.detail);
        EXPECT_EQ(s.threshold.has_value(), c.status != SignalStatus::Inconclusive);
        if (s.threshold) EXPECT_DOUBLE_EQ(*s.threshold, 50000.0);
    }
}

TEST(ComparisonSignalsTest, ScoreThresholdAndWhatMakesSignalsInconclusive) {
    RunSummary b = summary(0), c = summary(0);
    b.wdl = {6, 2, 2};
    b.games = 10;
    b.score = 0.7;
    c.wdl = {4, 4, 2};
    c.games = 10;
    c.score = 0.5;
    const ComparisonSignal s = comparison_signals(b, c, true)[0];
    // The variance of one game is wins + draws/4 − score², with wins and draws as shares of the
    // games: 0.16 for the baseline and 0.2 for the current run. Together they give a threshold of
    // 1.96·√(0.016 + 0.02) ≈ 0.372, so the drop of 0.2 stays stable.
    const double se_b = std::sqrt((0.6 + 0.05 - 0.49) / 10), se_c = std::sqrt((0.4 + 0.05 - 0.25) / 10);
    const double t = 1.96 * std::sqrt(se_b * se_b + se_c * se_c);
    EXPECT_EQ(s.status, SignalStatus::Stable);
    EXPECT_NEAR(*s.threshold, t, 1e-12);
    EXPECT_EQ(s.detail, fmt::format("independent-run 95% score-difference threshold is {:.4f}", t));

    // Pair counts, when present, give the spread.
    RunSummary pb = b, pc = b;
    // Five equal pairs have no spread at all, so the variance rests on a floor of 1e-12 and the
    // threshold is about 6.2e-7. A gain of 1e-5 then counts as improved. The win, draw and loss
    // counts would give a threshold near 0.35 and a stable result, so this shows which counts are
    // used.
    pb.pentanomial = pc.pentanomial = std::array<std::uint64_t, 5>{0, 0, 5, 0, 0};
    pc.score = 0.7 + 1e-5;
    const ComparisonSignal p = comparison_signals(pb, pc, true)[0];
    EXPECT_NEAR(*p.threshold, 1.96 * std::sqrt(2.0) * 0.5 * std::sqrt(1e-12 / 5), 1e-15);
    EXPECT_EQ(p.status, SignalStatus::Improved);
    EXPECT_EQ(p.detail, "independent-run 95% score-difference threshold is 0.0000");

    const auto no_games = comparison_signals(summary(0), summary(5), true);
    // Index 1 is left out because search speed depends on timed samples and has its own messages.
    // One run without games is enough to empty the other two signals.
    for (std::size_t i : {0u, 2u}) {
        EXPECT_EQ(no_games[i].status, SignalStatus::Inconclusive);
        EXPECT_EQ(no_games[i].detail, "one or both runs contain no completed anchor games");
        EXPECT_FALSE(no_games[i].baseline || no_games[i].current || no_games[i].delta || no_games[i].threshold);
    }

    // Both variants have enough games and samples, so the mismatch is the only cause left. The
    // same engines in another order already count as a different list.
    RunSummary reordered = with_nps(1e6, 20);
    reordered.participants = {"B", "A"};
    RunSummary other_format = with_nps(1e6, 20);
    other_format.format = "gauntlet";
    for (const RunSummary& other : {reordered, other_format}) {
        const auto signals = comparison_signals(with_nps(1e6, 20), other, true);
        for (const auto& sig : signals) {
            EXPECT_EQ(sig.status, SignalStatus::Inconclusive);
            EXPECT_EQ(sig.detail, "participant list or tournament format differs between runs");
        }
        EXPECT_EQ(comparison_verdict(signals), ComparisonVerdict::Inconclusive);
    }
}

// The status is not set here; the JSON check below relies on its default being inconclusive.
ComparisonSignal inconclusive_signal() {
    ComparisonSignal s;
    s.metric = "nps";
    s.detail = "why";
    return s;
}

TEST(ComparisonSignalsTest, VerdictAndSignalJson) {
    auto sig = [](SignalStatus s) {
        ComparisonSignal out;
        out.status = s;
        return out;
    };
    using S = SignalStatus;
    using V = ComparisonVerdict;
    struct Case {
        std::vector<SignalStatus> statuses;
        ComparisonVerdict verdict;
    };
    // One regression outweighs any improvement. Otherwise a single conclusive signal is enough to
    // pass, and the verdict is inconclusive only when all the signals are.
    const Case cases[] = {
        {{S::Stable, S::Stable, S::Stable}, V::Pass},
        {{S::Improved, S::Inconclusive, S::Inconclusive}, V::Pass},
        {{S::Improved, S::Regressed, S::Stable}, V::Regression},
        {{S::Inconclusive, S::Inconclusive, S::Regressed}, V::Regression},
        {{S::Inconclusive, S::Inconclusive, S::Inconclusive}, V::Inconclusive},
    };
    for (const auto& c : cases) {
        std::vector<ComparisonSignal> signals;
        for (S s : c.statuses) signals.push_back(sig(s));
        EXPECT_EQ(comparison_verdict(signals), c.verdict);
    }

    ComparisonSignal full{"score", S::Regressed, 0.5, 0.25, -0.25, 0.123456, "d"};
    EXPECT_EQ(json_text(full),
              R"({"metric":"score","status":"regressed","baseline":0.5,"current":0.25,"delta":-0.25,)"
              R"("threshold":0.123456,"detail":"d"})");
    // A value that is present but not finite is written as null, whereas an unset one loses its
    // key, as the next check shows.
    ComparisonSignal odd{"nps", S::Stable, NAN, 1.0, NAN, INFINITY, "x"};
    EXPECT_EQ(json_text(odd),
              R"({"metric":"nps","status":"stable","baseline":null,"current":1.0,"delta":null,"threshold":null,)"
              R"("detail":"x"})");
    EXPECT_EQ(json_text(inconclusive_signal()), R"({"metric":"nps","status":"inconclusive","detail":"why"})");
}

// ---------------------------------------------------------------------------
// Whole folders, hand-written logs

void write_run(const ScratchDir& dir, const std::string& name, const std::string& toml, const LogBuilder& log) {
    std::filesystem::create_directories(dir.path() / name);
    std::string text;
    for (const auto& r : log.records) {
        // serialize has to append to text, or earlier records would be lost. A failed assertion
        // leaves only this helper, before either file is written, and the calling test carries on.
        ASSERT_TRUE(r.serialize(text));
        text += '\n';
    }
    dir.write(name + "/config.toml", toml);
    dir.write(name + "/events.jsonl", text);
}

const char* kToml = "[[engine]]\nname = \"A\"\ncmd = \"a\"\n\n[[engine]]\nname = \"B\"\ncmd = \"b\"\n";

// Games 3, 6, 9 and 12 are draws and White wins the rest, so A wins 1, 5, 7 and 11, loses 2, 4, 8
// and 10 and scores 0.5. A makes one timed move per game; these 12 samples pass the minimum of 10
// for a speed comparison. The participant list is independent of the games, which are between A
// and B whatever it says.
LogBuilder played(std::vector<std::string> participants, std::optional<std::string> fingerprint, bool finished,
                  std::uint64_t seed = 7) {
    LogBuilder log;
    log.started(participants, "Run", seed);
    if (fingerprint) log.hardware(*fingerprint);
    for (std::uint64_t g = 1; g <= 12; ++g) {
        const bool a_white = g % 2 == 1;
        log.game_started(g, a_white ? "A" : "B", a_white ? "B" : "A");
        log.move(g, a_white ? Color::White : Color::Black, 100000, 100, 12);
        log.game_ended(g, a_white ? "A" : "B", a_white ? "B" : "A", g % 3 == 0 ? GameOutcome::Draw
                                                                              : a_white ? GameOutcome::WhiteWins
                                                                                        : GameOutcome::WhiteWins);
    }
    if (finished) log.finished();
    return log;
}

TEST(CompareRunDirectoriesTest, RunAgainstItselfPasses) {
    ScratchDir dir("vt-compare");
    write_run(dir, "base", kToml, played({"A", "B"}, "hw-v1-1", true));
    const std::string base = (dir.path() / "base").string();
    auto report = compare_run_directories(base, base, std::nullopt);
    ASSERT_TRUE(report) << report.error().message();
    EXPECT_EQ(report->anchor, "A");
    EXPECT_EQ(report->same_hardware, true);
    EXPECT_TRUE(report->warnings.empty());
    EXPECT_TRUE(report->config_differences.empty());
    ASSERT_EQ(report->signals.size(), 3u);
    for (const auto& s : report->signals) {
        EXPECT_EQ(s.status, SignalStatus::Stable) << s.metric;
        // Both sides come from the same folder, so the differences must be exactly zero and need
        // no tolerance.
        EXPECT_EQ(*s.delta, 0.0);
    }
    EXPECT_EQ(report->verdict, ComparisonVerdict::Pass);

    const std::string text = json_text(*report);
    // The path is inserted as it stands, so this check holds only while the scratch path has no
    // characters that JSON would escape.
    EXPECT_TRUE(text.starts_with(R"({"schema_version":1,"anchor":"A","baseline":{"run_dir":")" + base + "\""))
        << text;
    EXPECT_NE(text.find(R"("same_hardware":true,"config_differences":[],"signals":[{"metric":"score")"),
              std::string::npos);
    EXPECT_TRUE(text.ends_with(R"("warnings":[],"verdict":"pass"})")) << text;
}

TEST(CompareRunDirectoriesTest, WarningsInOrder) {
    ScratchDir dir("vt-compare");
    write_run(dir, "base", kToml, played({"A", "B"}, std::nullopt, true, 1));
    // Against the baseline this run differs in list order, fingerprint, finish and seed, so one
    // comparison raises all four warnings and fixes their order.
    write_run(dir, "cur", kToml, played({"B", "A"}, "hw-v1-2", false, 2));
    auto report = compare_run_directories((dir.path() / "base").string(), (dir.path() / "cur").string(), "A");
    ASSERT_TRUE(report) << report.error().message();
    // This tests that the optional is empty, not that it holds false: one log has no fingerprint,
    // so nothing can be said about the hardware. The JSON then has no such key.
    EXPECT_FALSE(report->same_hardware);
    EXPECT_EQ(report->warnings,
              (std::vector<std::string>{"participant lists differ; strength changes may include opponent-pool effects",
                                        "tournament seeds differ; opening and pairing samples may differ",
                                        "one or both logs predate hardware capture; search-speed comparison is "
                                        "inconclusive",
                                        "one or both runs are unfinished; evidence is provisional"}));
    EXPECT_EQ(report->verdict, ComparisonVerdict::Inconclusive);
    EXPECT_EQ(json_text(*report).find("same_hardware"), std::string::npos);

    write_run(dir, "other", kToml, played({"A", "B"}, "hw-v1-3", true));
    write_run(dir, "base2", kToml, played({"A", "B"}, "hw-v1-1", true));
    report = compare_run_directories((dir.path() / "base2").string(), (dir.path() / "other").string(), "A");
    ASSERT_TRUE(report);
    // With two known fingerprints the answer is a definite false. Seeds, lists and finish agree
    // here, which leaves the hardware warning alone.
    EXPECT_EQ(report->same_hardware, false);
    EXPECT_EQ(report->warnings,
              (std::vector<std::string>{"hardware fingerprints differ; search-speed comparison is inconclusive"}));
    EXPECT_EQ(report->signals[1].detail, "captured hardware classes do not match");
}

TEST(CompareRunDirectoriesTest, FailuresBaselineFirst) {
    ScratchDir dir("vt-compare");
    write_run(dir, "good", kToml, played({"A", "B"}, "hw", true));
    write_run(dir, "badtoml", "engine = [\n", played({"A", "B"}, "hw", true));
    write_run(dir, "nolist", "", LogBuilder{}.started({}));
    write_run(dir, "other", kToml, played({"X", "Y"}, "hw", true));
    std::filesystem::create_directories(dir.path() / "nolog");
    dir.write("nolog/config.toml", kToml);
    const auto p = [&](const char* n) { return (dir.path() / n).string(); };

    auto missing = compare_run_directories(p("absent"), p("alsoabsent"), std::nullopt);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), CoreErrorKind::Io);
    EXPECT_TRUE(missing.error().message().starts_with("io error: ")) << missing.error().message();

    auto toml = compare_run_directories(p("good"), p("badtoml"), std::nullopt);
    ASSERT_FALSE(toml);
    EXPECT_EQ(toml.error().kind(), CoreErrorKind::Config);
    EXPECT_NE(toml.error().text().find("line"), std::string::npos) << toml.error().text();

    // The baseline lacks its log and the current run has a broken configuration. A Config error
    // instead of Io shows that the second configuration is read before the first log.
    auto nolog = compare_run_directories(p("nolog"), p("badtoml"), std::nullopt);
    ASSERT_FALSE(nolog);
    EXPECT_EQ(nolog.error().kind(), CoreErrorKind::Config);  // the configuration is read before any log
    nolog = compare_run_directories(p("good"), p("nolog"), std::nullopt);
    ASSERT_FALSE(nolog);
    EXPECT_EQ(nolog.error().kind(), CoreErrorKind::Io);

    // With an empty configuration and an empty participant list the baseline offers no anchor. The
    // message speaks of the baseline, unlike the one analyse_run gives for the same lack.
    auto none = compare_run_directories(p("nolist"), p("good"), std::nullopt);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), "config error: baseline has no participant to compare");

    // The anchor A is taken from the baseline and then looked up in the other run, whose list
    // holds only X and Y, although its games do involve A.
    auto absent = compare_run_directories(p("good"), p("other"), std::nullopt);
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error().text(), "anchor 'A' is not present in " + p("other"));
    // The baseline is analysed first.
    absent = compare_run_directories(p("other"), p("good"), "A");
    EXPECT_EQ(absent.error().text(), "anchor 'A' is not present in " + p("other"));
}

}  // namespace
}  // namespace vantorelle

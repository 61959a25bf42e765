/*
 * Compares one participant across two recorded runs. The configurations of both folders are loaded
 * first, then each event log streams through its own analyser, and the two summaries feed three
 * judgements whose statuses fold into one verdict. The baseline log has to be read to its end
 * before the current run's analyser is built, because the baseline may be what names the
 * participant. The judging functions work on summaries alone and touch no files. Failures to read
 * or analyse a run end the comparison with an error, while thin evidence only makes a signal
 * inconclusive.
 */
#include "compare/comparison.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "events/log_reader.hpp"
#include "json/text.hpp"
#include "ratings/match_stats.hpp"
#include "ratings/sprt.hpp"

namespace vantorelle {

namespace {

constexpr std::string_view kRunsDiffer = "participant list or tournament format differs between runs";
constexpr std::string_view kNoGames = "one or both runs contain no completed anchor games";

// The four optional numbers stay unset, so a reader can tell "not computed" from a measured zero.
ComparisonSignal inconclusive(std::string_view metric, std::string_view detail) {
    ComparisonSignal s;
    s.metric = std::string(metric);
    s.status = SignalStatus::Inconclusive;
    s.detail = std::string(detail);
    return s;
}

// `higher_is_better` false for failures.
ComparisonSignal judged(std::string_view metric, double baseline, double current, double threshold,
                        bool higher_is_better, std::string detail) {
    ComparisonSignal s;
    s.metric = std::string(metric);
    s.baseline = baseline;
    s.current = current;
    const double delta = current - baseline;
    s.delta = delta;
    s.threshold = threshold;
    // The band includes its edges: a delta exactly equal to the threshold is stable.
    if (std::abs(delta) <= threshold) {
        s.status = SignalStatus::Stable;
    } else {
        // Comparing the two booleans flips the meaning for metrics where less is better. A failure
        // rate going from 0.02 to 0.05 with threshold 0.01 has delta 0.03, so `delta > 0` is true,
        // `higher_is_better` is false, and the result is Regressed.
        s.status = (delta > 0) == higher_is_better ? SignalStatus::Improved : SignalStatus::Regressed;
    }
    s.detail = std::move(detail);
    return s;
}

double score_standard_error(const RunSummary& s) {
    // Counts by game pair take precedence when the summary has them, since the two games of a pair
    // need not be independent; win, draw and loss counts are the fallback.
    if (s.pentanomial) return pentanomial_score_spread(PentanomialCounts{*s.pentanomial}).standard_error;
    return trinomial_standard_error(s.wdl.wins, s.wdl.draws, s.wdl.losses);
}

// Callers must rule out zero games first. Each count is converted before the addition, so the sum
// cannot wrap as an integer.
double failure_rate(const RunSummary& s) {
    const FailureCounts& f = s.failures;
    return (static_cast<double>(f.time_losses) + static_cast<double>(f.crashes) + static_cast<double>(f.illegal)) /
           static_cast<double>(s.games);
}

ComparisonSignal score_signal(const RunSummary& b, const RunSummary& c) {
    if (b.games == 0 || c.games == 0) return inconclusive("score", kNoGames);
    const double se_b = score_standard_error(b);
    const double se_c = score_standard_error(c);
    // The runs are treated as independent, so their variances add. Standard errors of 0.02 and
    // 0.015 combine to 0.025, giving a threshold of 0.049: a score moving from 0.50 to 0.54 is
    // stable, one moving to 0.56 is improved.
    const double t = 1.96 * std::sqrt(se_b * se_b + se_c * se_c);
    return judged("score", b.score, c.score, t, true,
                  fmt::format("independent-run 95% score-difference threshold is {:.4f}", t));
}

ComparisonSignal nps_signal(const RunSummary& b, const RunSummary& c, std::optional<bool> same_hardware) {
    // Comparing the optional with true rejects both a known mismatch and an unknown one.
    if (same_hardware != true) return inconclusive("nps", "captured hardware classes do not match");
    if (!b.speed.nps || !c.speed.nps) return inconclusive("nps", "one or both runs lack timed node samples");
    if (b.speed.samples < 10 || c.speed.samples < 10) {
        return inconclusive("nps", "at least 10 timed move samples are required per run");
    }
    // The band scales with the baseline speed. At 1,000,000 nodes per second it is 50,000 wide on
    // each side, so 1,040,000 is stable and 940,000 is a regression.
    return judged("nps", *b.speed.nps, *c.speed.nps, 0.05 * std::abs(*b.speed.nps), true,
                  "same-hardware aggregate throughput with a 5% practical threshold");
}

ComparisonSignal failure_signal(const RunSummary& b, const RunSummary& c) {
    if (b.games == 0 || c.games == 0) return inconclusive("failure_rate", kNoGames);
    const double p_b = failure_rate(b);
    const double p_c = failure_rate(c);
    // Faults in unterminated games count while those games do not, so p can
    // pass 1; a negative p(1 − p) would make the threshold NaN.
    const double var_b = std::max(p_b * (1.0 - p_b), 0.0) / static_cast<double>(b.games);
    const double var_c = std::max(p_c * (1.0 - p_c), 0.0) / static_cast<double>(c.games);
    // Two runs without faults have zero variance, and without the floor a single later fault could
    // count as a regression. With 100 games per run and no baseline faults, 3 current faults give
    // a threshold of about 0.033 and stay stable, while 4 give about 0.038 against a delta of 0.04
    // and regress.
    const double t = std::max(1.96 * std::sqrt(var_b + var_c), 0.01);
    return judged("failure_rate", p_b, p_c, t, false,
                  "engine-attributable failures with a 95%/one-percentage-point floor");
}

Result<TournamentConfig> read_config(const std::string& dir) {
    const std::filesystem::path path = std::filesystem::path(dir) / "config.toml";
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(last_os_error());
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return fail(last_os_error());
    return TournamentConfig::from_toml(text.str());
}

}  // namespace

std::string_view to_word(SignalStatus s) {
    switch (s) {
        case SignalStatus::Improved: return "improved";
        case SignalStatus::Stable: return "stable";
        case SignalStatus::Regressed: return "regressed";
        case SignalStatus::Inconclusive: break;
    }
    return "inconclusive";
}

std::string_view to_word(ComparisonVerdict v) {
    switch (v) {
        case ComparisonVerdict::Pass: return "pass";
        case ComparisonVerdict::Regression: return "regression";
        case ComparisonVerdict::Inconclusive: break;
    }
    return "inconclusive";
}

std::vector<ComparisonSignal> comparison_signals(const RunSummary& baseline, const RunSummary& current,
                                                 std::optional<bool> same_hardware) {
    // The lists are compared in order, so the same names in a different order also make all three
    // signals inconclusive, and with them the verdict.
    if (baseline.participants != current.participants || baseline.format != current.format) {
        return {inconclusive("score", kRunsDiffer), inconclusive("nps", kRunsDiffer),
                inconclusive("failure_rate", kRunsDiffer)};
    }
    return {score_signal(baseline, current), nps_signal(baseline, current, same_hardware),
            failure_signal(baseline, current)};
}

// One regression outweighs any number of improvements, so it is tested first. An empty list is
// inconclusive, because `all_of` holds for no elements. Stable score and failures with an
// inconclusive speed signal still pass.
ComparisonVerdict comparison_verdict(const std::vector<ComparisonSignal>& signals) {
    const auto is = [&](SignalStatus status) {
        return [status](const ComparisonSignal& s) { return s.status == status; };
    };
    if (std::ranges::any_of(signals, is(SignalStatus::Regressed))) return ComparisonVerdict::Regression;
    if (std::ranges::all_of(signals, is(SignalStatus::Inconclusive))) return ComparisonVerdict::Inconclusive;
    return ComparisonVerdict::Pass;
}

Result<ComparisonReport> compare_run_directories(const std::string& baseline_dir, const std::string& current_dir,
                                                 const std::optional<std::string>& anchor) {
    auto baseline_config = read_config(baseline_dir);
    if (!baseline_config) return fail(std::move(baseline_config.error()));
    auto current_config = read_config(current_dir);
    if (!current_config) return fail(std::move(current_config.error()));

    RunAnalyser baseline(baseline_dir, *baseline_config, anchor);
    auto read = visit_event_log(baseline_dir, [&](LoggedEvent&& record) -> Result<void> {
        baseline.add(record);
        return {};
    });
    if (!read) return fail(std::move(read.error()));

    // The baseline alone names the anchor.
    std::optional<std::string> chosen = anchor ? anchor : baseline.anchor();
    // Reached when neither the caller nor the baseline log gave a name.
    if (!chosen && !baseline_config->engine.empty()) chosen = baseline_config->engine.front().name;

    // Built only once the participant is known, and given that name explicitly, so the current run
    // cannot choose a different one from its own log.
    std::optional<RunAnalyser> current;
    if (chosen) current.emplace(current_dir, *current_config, chosen);
    // The log is read even when there is no participant, so a read failure is reported ahead of
    // the missing-participant error below.
    read = visit_event_log(current_dir, [&](LoggedEvent&& record) -> Result<void> {
        if (current) current->add(record);
        return {};
    });
    if (!read) return fail(std::move(read.error()));
    if (!chosen) return fail(CoreError::config(std::string(kNoParticipantToCompare)));

    ComparisonReport report;
    report.anchor = *chosen;
    auto b = baseline.finish();
    if (!b) return fail(std::move(b.error()));
    // The check on `chosen` above guarantees that this analyser exists.
    auto c = current->finish();
    if (!c) return fail(std::move(c.error()));
    report.baseline = std::move(*b);
    report.current = std::move(*c);

    const auto& bh = report.baseline.hardware;
    const auto& ch = report.current.hardware;
    // Left unset when either side has no hardware record; the speed signal and the warnings below
    // rely on telling that state from false.
    if (bh && ch) report.same_hardware = bh->fingerprint == ch->fingerprint;

    if (report.baseline.participants != report.current.participants) {
        report.warnings.emplace_back("participant lists differ; strength changes may include opponent-pool effects");
    }
    if (report.baseline.seed != report.current.seed) {
        report.warnings.emplace_back("tournament seeds differ; opening and pairing samples may differ");
    }
    // An unset optional does not equal false, so unknown hardware falls to the next branch and
    // gets its own warning.
    if (report.same_hardware == false) {
        report.warnings.emplace_back("hardware fingerprints differ; search-speed comparison is inconclusive");
    } else if (!report.same_hardware) {
        report.warnings.emplace_back(
            "one or both logs predate hardware capture; search-speed comparison is inconclusive");
    }
    if (!report.baseline.finished || !report.current.finished) {
        report.warnings.emplace_back("one or both runs are unfinished; evidence is provisional");
    }

    auto differences = diff_configs(*baseline_config, *current_config);
    if (!differences) return fail(std::move(differences.error()));
    report.config_differences = std::move(*differences);

    // Needs `same_hardware` settled above, and the verdict in turn needs these signals.
    report.signals = comparison_signals(report.baseline, report.current, report.same_hardware);
    report.verdict = comparison_verdict(report.signals);
    return report;
}

void write_json(JsonTextWriter& w, const ComparisonSignal& r) {
    w.begin_object();
    w.field("metric", r.metric);
    w.field("status", r.status);
    w.field_omitted("baseline", r.baseline);
    w.field_omitted("current", r.current);
    w.field_omitted("delta", r.delta);
    w.field_omitted("threshold", r.threshold);
    w.field("detail", r.detail);
    w.end_object();
}

void write_json(JsonTextWriter& w, const ComparisonReport& r) {
    w.begin_object();
    w.field("schema_version", r.schema_version);
    w.field("anchor", r.anchor);
    w.field("baseline", r.baseline);
    w.field("current", r.current);
    // Unset means unknown, which is a different answer from false.
    w.field_omitted("same_hardware", r.same_hardware);
    w.field("config_differences", r.config_differences);
    w.field("signals", r.signals);
    w.field("warnings", r.warnings);
    w.field("verdict", r.verdict);
    w.end_object();
}

}  // namespace vantorelle

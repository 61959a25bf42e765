/*
 * Condenses a run's event log into one summary seen from a single participant, the anchor, and
 * writes that summary as JSON. Records go through add in log order; while the anchor is unknown
 * they are held back, then replayed through scan, which does the counting. Finish turns the raw
 * sums into averages and match statistics and moves the summary out, so it is called once, after
 * the last record. The function analyse_run performs this whole sequence for a list already in
 * memory.
 */
#include "compare/analysis.hpp"

#include <cmath>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "config/enums.hpp"
#include "events/text_form.hpp"
#include "json/text.hpp"
#include "ratings/match_stats.hpp"

namespace vantorelle {

namespace {

// The builtin stores the wrapped sum even on overflow, so the maximum is then written over it.
void add_saturating(std::uint64_t& sum, std::uint64_t v) {
    if (__builtin_add_overflow(sum, v, &sum)) sum = std::numeric_limits<std::uint64_t>::max();
}

// White when the anchor has both colours.
std::optional<Color> colour_of(const std::string& anchor, const std::string& white, const std::string& black) {
    if (white == anchor) return Color::White;
    if (black == anchor) return Color::Black;
    return std::nullopt;
}

// Maps a pair's score of 0 to 2 points, in half-point steps, to buckets 0 to 4: 1.5 points doubles
// to 3 and lands in bucket 3. Scores outside that range go to the nearest end.
std::size_t pair_bucket(double points) {
    const double twice = std::round(points * 2.0);  // halves away from zero
    if (!(twice > 0.0)) return 0;                    // NaN too
    if (twice >= 4.0) return 4;
    return static_cast<std::size_t>(twice);
}

}  // namespace

// The values taken from the configuration are provisional: a TournamentStarted record overwrites
// name, format and seed. An unnamed first engine leaves no fallback anchor.
RunAnalyser::RunAnalyser(std::string run_dir, const TournamentConfig& config, std::optional<std::string> anchor)
    : anchor_(std::move(anchor)) {
    summary_.run_dir = std::move(run_dir);
    summary_.event_name = config.event.value_or("Tournament");
    summary_.format = std::string(to_word(config.format));
    summary_.seed = config.seed.value_or(0);
    if (!config.engine.empty() && config.engine.front().name) config_first_engine_ = *config.engine.front().name;
}

void RunAnalyser::add(const LoggedEvent& record) {
    // Only a run without a requested anchor waits here. Until the start record names the
    // participants, nothing can be credited to a side, so records are copied aside.
    if (!anchor_ && !seen_started_) {
        const auto* started = record.event.get_if<Event::TournamentStarted>();
        if (!started) {
            pending_.push_back(record);
            return;
        }
        if (!started->participants.empty()) {
            // The first listed participant becomes the anchor; the configuration's first engine
            // serves only when the list is empty.
            anchor_ = started->participants.front();
        } else {
            anchor_ = config_first_engine_;
        }
        // Without any anchor the analysis fails at the end; counting is moot.
        std::vector<LoggedEvent> held = std::exchange(pending_, {});
        // Held records are replayed before the start record, so the log order is kept and
        // started_ms comes from the very first record.
        for (const auto& r : held) scan(r);
    }
    scan(record);
}

void RunAnalyser::scan(const LoggedEvent& record) {
    // The first record fixes the start time, while the update time follows the latest record in
    // log order, even if its wall clock reads earlier.
    if (records_++ == 0) summary_.started_ms = record.wall_ms;
    summary_.updated_ms = record.wall_ms;

    const Event& event = record.event;
    if (const auto* e = event.get_if<Event::TournamentStarted>()) {
        // Participants come from the first start record only; a later one still replaces the name,
        // format, seed and planned games.
        if (!seen_started_) summary_.participants = e->participants;
        seen_started_ = true;
        summary_.event_name = e->name;
        summary_.format = e->format;
        summary_.seed = e->seed;
        summary_.planned_games = e->planned_games;
        return;
    }
    if (const auto* e = event.get_if<Event::RunEnvironmentCaptured>()) {
        summary_.hardware = e->hardware;
        return;
    }
    if (const auto* e = event.get_if<Event::TournamentFinished>()) {
        summary_.finished = true;
        summary_.stop_cause = e->stop_cause;
        return;
    }
    // The run-level records above need no anchor; everything below is counted from the anchor's
    // side.
    if (!anchor_) return;
    const std::string& anchor = *anchor_;

    if (const auto* e = event.get_if<Event::GameStarted>()) {
        // The anchor's colour is remembered per game, so that a move can be credited from its game
        // and side alone.
        if (auto c = colour_of(anchor, e->white, e->black)) colours_[e->game] = *c;
    } else if (const auto* e = event.get_if<Event::MovePlayed>()) {
        if (!e->eval) return;
        const auto it = colours_.find(e->game);
        // Skips the opponent's moves and games in which the anchor does not play.
        if (it == colours_.end() || it->second != e->side) return;
        const EvalInfo& eval = *e->eval;
        // Nodes and time are added only together, so that their quotient covers the same moves.
        // Depth is sampled separately, as a move may report one without the other.
        if (eval.nodes && eval.time_ms && *eval.time_ms != 0) {
            add_saturating(summary_.speed.nodes, *eval.nodes);
            add_saturating(summary_.speed.time_ms, *eval.time_ms);
            ++summary_.speed.samples;
        }
        if (eval.depth) {
            add_saturating(depth_sum_, *eval.depth);
            ++depth_samples_;
        }
    } else if (const auto* e = event.get_if<Event::GameEnded>()) {
        const GameResult& result = e->result;
        // A voided game adds no result and no failure, though speed and depth already taken from
        // its moves remain.
        if (result.reason == Termination::Voided) return;
        const auto colour = colour_of(anchor, e->white, e->black);
        if (!colour) return;
        switch (result.outcome) {
            case GameOutcome::WhiteWins:
            case GameOutcome::BlackWins: {
                const Color winner = result.outcome == GameOutcome::WhiteWins ? Color::White : Color::Black;
                // The conditional yields the chosen counter itself, so the increment acts on wins
                // or losses directly.
                ++(winner == *colour ? summary_.wdl.wins : summary_.wdl.losses);
                break;
            }
            case GameOutcome::Draw: ++summary_.wdl.draws; break;
            // Counted in neither wins, losses nor draws, and so missing from the game total; a
            // fault by the anchor is still recorded below.
            case GameOutcome::Unterminated: break;
        }
        // Only the anchor's own faults count: a win because the opponent ran out of time leaves
        // time_losses unchanged.
        if (result.loser_at_fault == *colour) {
            switch (result.reason) {
                case Termination::TimeForfeit: ++summary_.failures.time_losses; break;
                case Termination::IllegalMove:
                case Termination::ProtocolViolation: ++summary_.failures.illegal; break;
                case Termination::EngineCrash:
                case Termination::EngineStall: ++summary_.failures.crashes; break;
                default: break;
            }
        }
        colours_.erase(e->game);
    } else if (const auto* e = event.get_if<Event::PairCompleted>()) {
        double points;
        if (e->first_white == anchor) {
            points = e->points_first;
        } else if (e->other == anchor) {
            // The stored points belong to the side that had White first, and a pair is worth 2 in
            // all. If that side scored 0.5, the anchor scored 1.5.
            points = 2.0 - e->points_first;
        } else {
            return;
        }
        ++buckets_[pair_bucket(points)];
        add_saturating(pairs_, 1);
    }
}

Result<RunSummary> RunAnalyser::finish() {
    if (!anchor_) {
        // No start record supplied an anchor, so the configuration's first engine is the last
        // resort. The held records must then be scanned now, or the summary would be empty.
        anchor_ = config_first_engine_;
        if (!anchor_) return fail(CoreError::config(std::string(kNoParticipantToAnalyze)));
        std::vector<LoggedEvent> held = std::exchange(pending_, {});
        for (const auto& r : held) scan(r);
    }
    RunSummary out = std::move(summary_);
    out.anchor = *anchor_;
    // With no participant list there is nothing to check the anchor against, and it is accepted as
    // given.
    if (!out.participants.empty()) {
        bool present = false;
        for (const auto& p : out.participants) present = present || p == out.anchor;
        if (!present) {
            return fail(CoreError::config(fmt::format("anchor '{}' is not present in {}", out.anchor, out.run_dir)));
        }
    }

    if (out.speed.time_ms != 0) {
        // A ratio of totals, so longer searches weigh more than in a mean of per-move speeds:
        // 3000000 nodes in 1500 ms give 2000000. Without timed samples the field stays unset.
        out.speed.nps = static_cast<double>(out.speed.nodes) * 1000.0 / static_cast<double>(out.speed.time_ms);
    }
    if (depth_samples_ != 0) {
        out.speed.average_depth = static_cast<double>(depth_sum_) / static_cast<double>(depth_samples_);
    }

    const WinLossDraw& wdl = out.wdl;
    out.games = wdl.wins + wdl.losses + wdl.draws;
    MatchStatistics stats;
    // One completed pair is enough to base the statistics on pairs. Score and Elo then cover
    // completed pairs only, while games and wdl also include games outside them.
    if (pairs_ != 0) {
        out.pentanomial = buckets_;
        stats = match_statistics_from_pairs(PentanomialCounts{buckets_});
    } else {
        stats = match_statistics_from_games(wdl.wins, wdl.draws, wdl.losses);
    }
    out.score = stats.score;
    out.elo = stats.elo;
    out.elo_error = stats.elo_error;
    out.los = stats.los;
    return out;
}

Result<RunSummary> analyse_run(const std::string& run_dir, const TournamentConfig& config,
                               std::span<const LoggedEvent> records, const std::optional<std::string>& anchor) {
    RunAnalyser analyser(run_dir, config, anchor);
    // Order matters: a game's start must come before its moves for them to be credited.
    for (const auto& r : records) analyser.add(r);
    return analyser.finish();
}

void write_json(JsonTextWriter& w, const WinLossDraw& r) {
    w.begin_object();
    w.field("wins", r.wins);
    w.field("losses", r.losses);
    w.field("draws", r.draws);
    w.end_object();
}

void write_json(JsonTextWriter& w, const FailureCounts& r) {
    w.begin_object();
    w.field("time_losses", r.time_losses);
    w.field("crashes", r.crashes);
    w.field("illegal", r.illegal);
    w.end_object();
}

void write_json(JsonTextWriter& w, const SpeedStats& r) {
    w.begin_object();
    w.field("nodes", r.nodes);
    w.field("time_ms", r.time_ms);
    w.field_omitted("nps", r.nps);
    w.field("samples", r.samples);
    w.field_omitted("average_depth", r.average_depth);
    w.end_object();
}

void write_json(JsonTextWriter& w, const RunSummary& r) {
    w.begin_object();
    w.field("run_dir", r.run_dir);
    w.field("event_name", r.event_name);
    w.field("format", r.format);
    w.field("participants", r.participants);
    w.field("anchor", r.anchor);
    w.field("seed", r.seed);
    w.field_omitted("planned_games", r.planned_games);
    w.field("games", r.games);
    w.field("wdl", r.wdl);
    w.field("score", r.score);
    w.field("elo", r.elo);
    w.field("elo_error", r.elo_error);
    w.field("los", r.los);
    // Without completed pairs the key is left out altogether. Otherwise the counts run from 0
    // points to 2 in half-point steps.
    if (r.pentanomial) {
        w.key("pentanomial");
        w.begin_array();
        for (std::uint64_t c : *r.pentanomial) w.value(c);
        w.end_array();
    }
    w.field("failures", r.failures);
    w.field("speed", r.speed);
    w.field_omitted("hardware", r.hardware);
    w.field("finished", r.finished);
    w.field_omitted("stop_cause", r.stop_cause);
    w.field_omitted("started_ms", r.started_ms);
    w.field_omitted("updated_ms", r.updated_ms);
    w.end_object();
}

}  // namespace vantorelle

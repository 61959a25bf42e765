// Two real runs recorded once per test program: stockfish at fixed node
// counts under two names, the anchor's settings changed in the second.

#include <cmath>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "compare/comparison.hpp"
#include "events/bus.hpp"
#include "json/reader.hpp"
#include "json/text.hpp"
#include "ratings/match_stats.hpp"
#include "runner/driver.hpp"
#include "runner/run_context.hpp"
#include "support/scratch_dir.hpp"

namespace vantorelle {
namespace {

namespace fs = std::filesystem;
using test_support::ScratchDir;

const std::string kStockfish = std::string(VT_GAMES_DIR) + "/stockfish";

EngineConfig stockfish(std::string name, std::uint64_t nodes) {
    EngineConfig e;
    e.name = std::move(name);
    e.cmd = kStockfish;
    // A search of a few thousand nodes takes far less than this clock allows, so the node count
    // decides where it stops.
    e.tc = "60+0";
    e.nodes = nodes;
    e.start_timeout = 60000;  // a loaded machine can hold up "uciok" past the usual ten seconds
    // With more than one search thread, Stockfish may play differently at the same node count.
    e.option["Threads"] = std::int64_t{1};
    return e;
}

// Keeps what the driver returned next to the directory it wrote, so figures read back from disk
// can be checked against the run's own tallies.
struct Recorded {
    std::string dir;
    TournamentConfig config;
    RunOutcome outcome;
};

class RecordedRunsTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        scratch_ = new ScratchDir("vt-compare-runs");
        scratch_->write("openings.epd",
                        "rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2\n"
                        "rnbqkbnr/pp1ppppp/8/2p5/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2\n"
                        "rnbqkbnr/ppp1pppp/8/3p4/3P4/8/PPP1PPPP/RNBQKBNR w KQkq - 0 2\n");
        TournamentConfig base;
        base.event = "Compare";
        base.format = FormatKind::Match;
        base.games = 12;
        base.concurrency = 4;
        base.seed = 3;
        base.maxmoves = 40;
        // The optional must hold a value before the next line writes through it.
        base.openings = OpeningsConfig{};
        base.openings->file = scratch_->path() / "openings.epd";
        // SF has to come first: the tests expect its changes under /engine/0, its side in the pair
        // tally, and its name as the anchor when none is given.
        base.engine = {stockfish("SF", 1000), stockfish("Peer", 1000)};

        TournamentConfig cur = base;
        // These three changes are the exact set of differences the test expects later. The env
        // value is also searched for in the finished report, where it must not appear.
        cur.engine[0].nodes = 4000;
        cur.engine[0].env["VT_COMPARE_SECRET"] = "s3cret";
        cur.engine[0].option["Hash"] = std::int64_t{32};

        // The two runs play side by side: at fixed node counts their games do
        // not depend on the load.
        std::optional<Recorded> baseline, current;
        // An exception that leaves a thread's function ends the program, so each side stores its
        // own and the main thread rethrows it after the join.
        std::exception_ptr baseline_error, current_error;
        std::thread other([&] {
            try {
                baseline.emplace(record("baseline", base));
            } catch (...) {
                baseline_error = std::current_exception();
            }
        });
        // This side is caught as well, because unwinding past a thread that has not been joined
        // would also end the program.
        try {
            current.emplace(record("current", cur));
        } catch (...) {
            current_error = std::current_exception();
        }
        // Must come before the error and the result of the other thread are read; the join is what
        // makes its writes visible here.
        other.join();
        if (baseline_error) std::rethrow_exception(baseline_error);
        if (current_error) std::rethrow_exception(current_error);
        baseline_ = new Recorded(std::move(*baseline));
        current_ = new Recorded(std::move(*current));
    }
    static void TearDownTestSuite() {
        delete baseline_;
        delete current_;
        delete scratch_;
    }

    // Plays one tournament and leaves config.toml and the event log in its own subdirectory.
    // Failures are thrown, since the fatal test macros cannot be used in a function that returns a
    // value and the caller already carries exceptions across threads.
    static Recorded record(const std::string& name, const TournamentConfig& config) {
        const fs::path dir = scratch_->path() / name;
        fs::create_directories(dir);
        auto toml = config.to_toml();
        if (!toml) throw std::runtime_error(toml.error().message());
        scratch_->write(name + "/config.toml", *toml);
        auto context = RunContext::create(config);
        if (!context) throw std::runtime_error(context.error().message());
        // Taken out of the context first, because the context is moved into run_tournament below
        // and the bus is still needed to close it.
        auto bus = context->bus;
        auto store = bus->attach_store(dir, context->control, [](std::string_view) {});
        if (!store) throw std::runtime_error(store.error().message());
        auto outcome = run_tournament(std::move(*context));
        // The bus is closed before waiting for the store, and both happen before the outcome is
        // examined, so a failed run does not leave the store unjoined.
        bus->close();
        store->join();
        if (!outcome) throw std::runtime_error(outcome.error().message());
        return Recorded{dir.string(), config, *outcome};
    }

    // The result refers into the given outcome and is valid only as long as that lives.
    static const StandingRow& row_of(const RunOutcome& o, const std::string& name) {
        for (const auto& r : o.standings) {
            if (r.name == name) return r;
        }
        throw std::runtime_error("no row " + name);
    }

    // The figures as an outside script computes them from the log.
    static JsonValue recompute(const std::string& dir, const std::string& anchor) {
        // Every call overwrites this one file, so a result has to be parsed before the next call.
        // The single quotes in the command keep paths with spaces in one piece.
        const fs::path out = scratch_->path() / "recomputed.json";
        const std::string command = "python3 '" + std::string(VT_TESTDATA_DIR) +
                                    "/../compare/recompute_summary.py' '" + dir + "/events.jsonl' '" + anchor +
                                    "' > '" + out.string() + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
        std::ifstream in(out);
        std::stringstream text;
        text << in.rdbuf();
        auto v = parse_json_value(text.str());
        EXPECT_TRUE(v) << text.str();
        // Text that is not a JSON object has either failed the test above or yields an empty
        // object here.
        return v && v->is_object() ? *v : JsonValue::object();
    }

    // Static because googletest makes a new fixture object for each test, while the runs are to be
    // recorded once for the suite.
    static ScratchDir* scratch_;
    static Recorded* baseline_;
    static Recorded* current_;
};

ScratchDir* RecordedRunsTest::scratch_ = nullptr;
Recorded* RecordedRunsTest::baseline_ = nullptr;
Recorded* RecordedRunsTest::current_ = nullptr;

TEST_F(RecordedRunsTest, ChangedSettingsAreFoundAndFiguresMatchTheRun) {
    // No anchor is given, so the comparison has to settle on SF by itself.
    auto report = compare_run_directories(baseline_->dir, current_->dir, std::nullopt);
    ASSERT_TRUE(report) << report.error().message();
    EXPECT_EQ(report->anchor, "SF");

    ASSERT_EQ(report->config_differences.size(), 3u);
    const auto& env = report->config_differences[0];
    EXPECT_EQ(env.path, "/engine/0/env/VT_COMPARE_SECRET");
    EXPECT_FALSE(env.baseline);
    EXPECT_EQ(env.current, JsonValue("<redacted>"));
    EXPECT_EQ(report->config_differences[1].path, "/engine/0/nodes");
    EXPECT_EQ(report->config_differences[1].current, JsonValue(std::uint64_t{4000}));
    EXPECT_EQ(report->config_differences[2].path, "/engine/0/option/Hash");
    // Searches the complete report, so the value may not leak through any other field either. The
    // key in the path is upper case and does not match.
    EXPECT_EQ(json_text(*report).find("s3cret"), std::string::npos);

    for (const auto* run : {baseline_, current_}) {
        const RunSummary& s = run == baseline_ ? report->baseline : report->current;
        SCOPED_TRACE(s.run_dir);
        EXPECT_EQ(s.run_dir, run->dir);
        const StandingRow& row = row_of(run->outcome, "SF");
        EXPECT_EQ(s.wdl, (WinLossDraw{row.wins, row.losses, row.draws}));
        EXPECT_EQ(s.games, 12u);
        EXPECT_EQ(s.failures, (FailureCounts{row.time_losses, row.crashes, row.illegal}));
        // The driver's own pair tally, from SF's side as the first participant.
        ASSERT_TRUE(s.pentanomial);
        EXPECT_EQ(*s.pentanomial, run->outcome.pair_counts.pairs);
        // Feeds the driver's pair counts to the statistics function, so agreement shows that the
        // counts rebuilt from the log lead to the same figures.
        const MatchStatistics stats = match_statistics_from_pairs(run->outcome.pair_counts);
        EXPECT_DOUBLE_EQ(s.score, stats.score);
        EXPECT_DOUBLE_EQ(s.elo, stats.elo);
        EXPECT_DOUBLE_EQ(s.los, stats.los);
        // A draw counts half: 7 wins, 3 draws and 2 losses would give 8.5 / 12, about 0.708.
        EXPECT_NEAR(s.score, (row.wins + 0.5 * row.draws) / 12.0, 1e-12);
        // A second opinion that shares no code with the library; the small tolerances leave room
        // for rounding between the two calculations.
        const JsonValue outside = recompute(run->dir, "SF");
        EXPECT_EQ(outside.find("wins")->as_u64(), s.wdl.wins);
        EXPECT_EQ(outside.find("draws")->as_u64(), s.wdl.draws);
        EXPECT_EQ(outside.find("losses")->as_u64(), s.wdl.losses);
        EXPECT_NEAR(outside.find("score")->as_double(), s.score, 1e-12);
        EXPECT_NEAR(outside.find("elo")->as_double(), s.elo, 1e-9);
        EXPECT_NEAR(outside.find("elo_error")->as_double(), s.elo_error, 1e-9);
        EXPECT_NEAR(outside.find("los")->as_double(), s.los, 1e-12);
        EXPECT_TRUE(s.speed.nps);
        EXPECT_GE(s.speed.samples, 10u);
        EXPECT_TRUE(s.finished);
        EXPECT_EQ(s.stop_cause, "completed");
    }
    EXPECT_EQ(report->same_hardware, true);
    EXPECT_TRUE(report->warnings.empty());
    // Which verdict the stronger settings earn is left open; it only has to follow from the
    // reported signals.
    EXPECT_EQ(report->verdict, comparison_verdict(report->signals));

    // Against itself (one test: recording the runs is the costly part).
    report = compare_run_directories(current_->dir, current_->dir, "Peer");
    ASSERT_TRUE(report) << report.error().message();
    EXPECT_TRUE(report->config_differences.empty());
    EXPECT_TRUE(report->warnings.empty());
    for (const auto& s : report->signals) {
        EXPECT_EQ(s.status, SignalStatus::Stable) << s.metric;
        EXPECT_EQ(s.delta, 0.0) << s.metric;
    }
    EXPECT_EQ(report->verdict, ComparisonVerdict::Pass);

    // A run cut off mid-way, as a killed process leaves it: still compared.
    const fs::path cut = scratch_->path() / "cut";
    fs::create_directories(cut);
    fs::copy_file(fs::path(current_->dir) / "config.toml", cut / "config.toml");
    {
        std::ifstream in(fs::path(current_->dir) / "events.jsonl");
        std::string line, text;
        int games_ended = 0;
        // The line with the sixth game_ended is still appended before the count stops the loop;
        // the one line read after it is dropped. The copy thus holds six finished games of twelve
        // and no end of the tournament.
        while (std::getline(in, line) && games_ended < 6) {
            games_ended += line.find("\"type\":\"game_ended\"") != std::string::npos;
            text += line + "\n";
        }
        // This fragment is not valid JSON and has no line end, so the reader must pass over it and
        // still count six games.
        text += "{\"seq\":";  // a torn last line
        scratch_->write("cut/events.jsonl", text);
    }
    report = compare_run_directories(baseline_->dir, cut.string(), std::nullopt);
    ASSERT_TRUE(report) << report.error().message();
    EXPECT_FALSE(report->current.finished);
    EXPECT_EQ(report->current.games, 6u);
    // The whole list is compared, so neither the torn line nor the unequal number of games may add
    // a warning of its own.
    EXPECT_EQ(report->warnings,
              (std::vector<std::string>{"one or both runs are unfinished; evidence is provisional"}));
}

}  // namespace
}  // namespace vantorelle

// Whole runs of every format against fake engines whose results are known in
// advance, at one worker and at eight; resumed runs against uninterrupted
// ones; a few games of a real engine.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "driver_support.hpp"
#include "pgn/pgn_support.hpp"

namespace vantorelle {
namespace {

using namespace driver_test;
using test_support::ScratchDir;

TEST(PlannedGamesTest, AnnouncedCountPerFormat) {
    struct Case {
        const char* label;
        FormatKind format;
        std::uint64_t participants;
        std::uint32_t games;
        std::uint32_t rounds;
        std::uint32_t seeds;
        std::optional<SprtConfig> sprt;
        std::optional<std::uint64_t> planned;
    };
    SprtConfig sprt_default;
    SprtConfig sprt_odd;
    sprt_odd.max_games = 2501;
    SprtConfig sprt_huge;
    sprt_huge.max_games = std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    const Case cases[] = {
        {"match", FormatKind::Match, 2, 2, 5, 1, std::nullopt, 10},
        {"match, 0 games and rounds count as 1", FormatKind::Match, 2, 0, 0, 1, std::nullopt, 1},
        {"sprt without max-games", FormatKind::Match, 2, 2, 5, 1, sprt_default, 20000},
        {"sprt max-games rounded up to even", FormatKind::Match, 2, 2, 5, 1, sprt_odd, 2502},
        {"sprt max-games at the top stays", FormatKind::Match, 2, 2, 1, 1, sprt_huge, kMax},
        {"round robin", FormatKind::RoundRobin, 5, 2, 1, 1, std::nullopt, 20},
        {"pyramid", FormatKind::Pyramid, 4, 1, 3, 1, std::nullopt, 18},
        {"double round robin", FormatKind::DoubleRoundRobin, 4, 2, 1, 1, std::nullopt, 24},
        {"gauntlet", FormatKind::Gauntlet, 6, 2, 3, 2, std::nullopt, 48},
        {"swiss", FormatKind::Swiss, 7, 2, 5, 1, std::nullopt, 30},
        {"knockout", FormatKind::Knockout, 8, 2, 1, 1, std::nullopt, std::nullopt},
        {"scheduled", FormatKind::Scheduled, 3, 2, 1, 1, std::nullopt, std::nullopt},
        {"huge round robin saturates", FormatKind::RoundRobin, std::uint64_t{1} << 40, 1u << 20, 1u << 20, 1,
         std::nullopt, kMax},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TournamentConfig config;
        config.format = c.format;
        config.games = c.games;
        config.rounds = c.rounds;
        config.seeds = c.seeds;
        config.sprt = c.sprt;
        EXPECT_EQ(planned_games(config, c.participants), c.planned);
    }
}

struct FormatCase {
    const char* label;
    TournamentConfig config;
    std::vector<std::string> order;  // final standings, first to last
    std::vector<double> points;      // empty: not fixed in advance
    std::uint64_t games;             // recorded
    std::optional<std::uint64_t> planned;
    std::string stop_cause = "completed";
    bool exact_games = true;         // false: a sequential test decides
};

// The decision stops dispatch: the games already handed out are played and
// recorded, no more.
void check_sprt_stop(const RunResult& r, std::uint64_t concurrency, std::uint64_t max_games) {
    std::optional<std::uint64_t> decided_at;
    // Games started after the decision in log order. Not counted against
    // decided_at: the worker goes on with games handed out before it while
    // the decision is still being reached, however long that takes.
    std::uint64_t started_after = 0;
    for (const auto& e : r.log) {
        if (const auto* u = e.event.get_if<Event::SprtUpdate>(); u && !decided_at && u->llr >= u->upper) {
            decided_at = u->games;
        }
        if (decided_at && e.event.get_if<Event::GameStarted>()) ++started_after;
    }
    ASSERT_TRUE(decided_at);
    const auto games = r.ok().games;
    EXPECT_GE(games, *decided_at);
    EXPECT_LT(games, max_games);
    // One worker: one game in play, two queued, one more whose send was under way.
    if (concurrency == 1) EXPECT_LE(started_after, 4u);
    EXPECT_EQ(r.ok().pair_counts.pairs[4] * 2, games - games % 2);
}

std::vector<FormatCase> format_cases(const std::filesystem::path& dir) {
    std::vector<FormatCase> out;
    {
        auto c = config_of(FormatKind::Match, {fake("A"), fake("B", kLost)});
        c.games = 2;
        c.rounds = 3;
        out.push_back({"match", c, {"A", "B"}, {6, 0}, 6, 6});
    }
    {
        // Draws only: the test never decides, so the schedule runs out.
        auto c = config_of(FormatKind::Match, {fake("A"), fake("B")});
        c.games = 2;
        c.rounds = 3;
        c.sprt = SprtConfig{.elo0 = 0, .elo1 = 10, .max_games = 6};
        out.push_back({"match, sprt undecided", c, {"A", "B"}, {3, 3}, 6, 6, "max-games"});
    }
    {
        auto c = config_of(FormatKind::Match, {fake("A"), fake("B", kLost)});
        c.sprt = SprtConfig{.elo0 = 0, .elo1 = 400, .max_games = 100};
        FormatCase f{"match, sprt accepts H1", c, {"A", "B"}, {}, 0, 100, "sprt-h1"};
        f.exact_games = false;
        out.push_back(f);
    }
    {
        auto c = config_of(FormatKind::RoundRobin, {fake("A"), fake("B"), fake("C", kLost)});
        out.push_back({"round robin", c, {"A", "B", "C"}, {3, 3, 0}, 6, 6});
    }
    {
        auto c = config_of(FormatKind::DoubleRoundRobin, {fake("C", kLost), fake("A"), fake("B")});
        out.push_back({"double round robin", c, {"A", "B", "C"}, {6, 6, 0}, 12, 12});
    }
    {
        auto c = config_of(FormatKind::Gauntlet, {fake("A"), fake("B"), fake("C", kLost), fake("D", kLost)});
        out.push_back({"gauntlet", c, {"A", "B", "C", "D"}, {5, 1, 0, 0}, 6, 6});
    }
    {
        auto c = config_of(FormatKind::Pyramid, {fake("A"), fake("B"), fake("C", kLost)});
        out.push_back({"pyramid", c, {"A", "B", "C"}, {3, 3, 0}, 6, 6});
    }
    {
        auto c = config_of(FormatKind::Swiss,
                           {fake("A"), fake("B"), fake("C", kLost), fake("D", kLost), fake("E", kLost)});
        c.rounds = 3;
        // One bye a round; A and B never lose.
        out.push_back({"swiss", c, {"A", "B", "C", "D", "E"}, {5, 5, 2, 2, 1}, 12, 12});
    }
    {
        auto c = config_of(FormatKind::Swiss,
                           {fake("A"), fake("B"), fake("C", kLost), fake("D", kLost), fake("E", kLost)});
        c.rounds = 3;
        c.games = 1;
        c.repeat = false;
        c.pairing_system = SwissPairingSystem::FideDutch2026;
        c.dutch_backend = DutchPairingBackend::BuiltinPreview;
        out.push_back({"swiss, FIDE Dutch", c, {"B", "A", "E", "D", "C"}, {2.5, 2.5, 2, 1, 1}, 6, 6});
    }
    {
        // A and B draw everything: two tie-break mini-matches, then the
        // deciding game, whose draw goes to Black. C and D lose as White.
        auto c = config_of(FormatKind::Knockout, {fake("A"), fake("B"), fake("C", kLost), fake("D", kLost)});
        // A beats D and B beats C 2-0; the final is 2 + 2 + 2 + 1 games.
        out.push_back({"knockout", c, {"B", "A", "C", "D"}, {6, 5, 0, 0}, 11, std::nullopt});
    }
    {
        auto c = config_of(FormatKind::Scheduled, {fake("A"), fake("B"), fake("C", kLost)});
        const auto file = dir / "pairings.txt";
        std::ofstream(file) << "1 A C\n1 C A\n2 B A\n2 C B\n";
        c.pairings_file = file;
        out.push_back({"scheduled", c, {"A", "B", "C"}, {2.5, 1.5, 0}, 4, std::nullopt});
    }
    return out;
}

void check_run(const FormatCase& c, const RunResult& r, const std::filesystem::path& dir) {
    ASSERT_TRUE(r.outcome) << r.outcome.error().message();
    const RunOutcome& o = r.ok();
    EXPECT_EQ(o.stop_cause, c.stop_cause);
    if (!c.order.empty()) EXPECT_EQ(standing_names(o), c.order);
    if (!c.points.empty()) EXPECT_EQ(standing_points(o), c.points);
    if (c.games != 0) EXPECT_EQ(o.games, c.games);
    if (c.config.format == FormatKind::Swiss) {
        EXPECT_EQ(r.all<Event::ByeAwarded>().size(), c.config.rounds);
    }
    // Elo only with three participants or more.
    for (const auto& row : o.standings) EXPECT_EQ(row.elo.has_value(), o.standings.size() >= 3) << row.name;

    // The log: announced first, finished last, one end per game recorded.
    const auto kinds = r.kinds();
    ASSERT_GE(kinds.size(), 3u);
    EXPECT_EQ(kinds[0], "tournament_started");
    EXPECT_EQ(kinds[1], "run_environment_captured");
    EXPECT_EQ(kinds.back(), "tournament_finished");
    const auto started = r.all<Event::TournamentStarted>();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].planned_games, c.planned);
    EXPECT_EQ(started[0].format, to_word(c.config.format));
    EXPECT_EQ(started[0].name, "Vantorelle tournament");
    EXPECT_EQ(r.all<Event::GameEnded>().size(), o.games);
    const auto finished = r.all<Event::TournamentFinished>();
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].standings, o.standings);
    EXPECT_EQ(finished[0].stop_cause, o.stop_cause);
    EXPECT_EQ(finished[0].crosstable, o.crosstable);

    // Crosstable: names in participant order, cells by (row, col), each
    // ordered pair once.
    std::vector<std::string> configured;
    for (const auto& e : c.config.engine) configured.push_back(*e.name);
    EXPECT_EQ(o.crosstable.names, configured);
    for (std::size_t i = 1; i < o.crosstable.cells.size(); ++i) {
        const auto& a = o.crosstable.cells[i - 1];
        const auto& b = o.crosstable.cells[i];
        EXPECT_LT(std::pair(a.row, a.col), std::pair(b.row, b.col));
    }

    // Every game in the PGN file, readable by the outside reader, moves as logged.
    const auto extracted = pgn_test::run_pgn_extract(dir / "games.pgn", dir);
    ASSERT_TRUE(extracted.ran);
    EXPECT_EQ(extracted.errors, "");
    EXPECT_EQ(extracted.moves.size(), o.games);
    std::multiset<std::vector<std::string>> logged;
    std::map<std::uint64_t, std::vector<std::string>> by_game;
    for (const auto& m : r.all<Event::MovePlayed>()) by_game[m.game].push_back(m.uci);
    for (const auto& g : r.all<Event::GameEnded>()) logged.insert(by_game[g.game]);
    EXPECT_EQ(std::multiset<std::vector<std::string>>(extracted.moves.begin(), extracted.moves.end()), logged);
}

TEST(DriverFormatsTest, EveryFormatAtOneAndEightWorkers) {
    ScratchDir files;
    auto cases = format_cases(files.path());
    // Four formats at a time: each run has its own folder and engines.
    std::atomic<std::size_t> next{0};
    auto play_formats = [&] {
        for (std::size_t i; (i = next++) < cases.size();) {
            FormatCase& c = cases[i];
            std::optional<RunOutcome> at_one;
            for (const std::uint64_t concurrency : {1u, 8u}) {
                SCOPED_TRACE(fmt::format("{}, concurrency {}", c.label, concurrency));
                ScratchDir dir;
                c.config.concurrency = concurrency;
                c.config.output.pgn = dir.path() / "games.pgn";
                const auto r = run_in(dir.path() / "run", context_of(c.config));
                check_run(c, r, dir.path());
                if (!r.outcome) continue;
                if (!c.exact_games) check_sprt_stop(r, concurrency, *c.planned);
                // Results do not depend on the number of workers.
                if (!at_one) {
                    at_one = r.ok();
                } else if (c.exact_games) {
                    EXPECT_EQ(r.ok(), *at_one);
                }
            }
        }
    };
    std::vector<std::thread> pool;
    for (int i = 0; i < 4; ++i) pool.emplace_back(play_formats);
    for (auto& t : pool) t.join();
}

struct ResumeCase {
    const char* label;
    TournamentConfig config;
    std::uint64_t logged_games;  // games 1 to this number are in the first log
    std::uint32_t logged_rounds;  // byes of rounds 1 to this number too
};

TEST(DriverResumeTest, HalfALoggedRunEndsAsTheWholeRun) {
    std::vector<ResumeCase> cases;
    {
        // An odd count splits pair 3: its first game re-applied, its second played.
        auto c = config_of(FormatKind::Match, {fake("A"), fake("B", kLost)});
        c.games = 10;
        cases.push_back({"match", c, 5, 0});
    }
    {
        auto c = config_of(FormatKind::RoundRobin, {fake("A"), fake("B"), fake("C", kLost), fake("D", kLost)}, 3);
        c.output.rating_interval = 4;
        cases.push_back({"round robin", c, 6, 0});
    }
    {
        auto c = config_of(FormatKind::Swiss,
                           {fake("A"), fake("B"), fake("C", kLost), fake("D", kLost), fake("E", kLost)});
        c.rounds = 3;
        cases.push_back({"swiss", c, 4, 1});
    }
    {
        // Round 1 is A-B and C-D, both tied through to the deciding game,
        // whose draw goes to Black: re-applied, it must count 0-1 again.
        auto c = config_of(FormatKind::Knockout, {fake("A"), fake("C", kLost), fake("D", kLost), fake("B")});
        cases.push_back({"knockout", c, 14, 0});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ScratchDir first_dir;
        auto whole = run_in(first_dir.path(), context_of(c.config));
        ASSERT_TRUE(whole.outcome) << whole.outcome.error().message();

        std::map<std::uint64_t, LoggedResult> logged;
        for (const auto& g : whole.all<Event::GameEnded>()) {
            if (g.game <= c.logged_games) logged[g.game] = {g.white, g.black, g.result, g.pair, g.round, g.plies};
        }
        std::vector<LoggedBye> byes;
        for (const auto& b : whole.all<Event::ByeAwarded>()) {
            if (b.round <= c.logged_rounds) byes.push_back({b.round, b.participant, b.points});
        }
        ASSERT_EQ(logged.size(), c.logged_games);

        auto ctx = RunContext::resume(c.config, whole.all<Event::TournamentStarted>().at(0).seed, 0, logged, byes, {});
        ASSERT_TRUE(ctx) << ctx.error().message();
        ScratchDir second_dir;
        auto resumed = run_in(second_dir.path(), std::move(*ctx));
        ASSERT_TRUE(resumed.outcome) << resumed.outcome.error().message();
        EXPECT_EQ(resumed.ok(), whole.ok());

        // Re-applied games and byes are not announced again.
        for (const auto& g : resumed.all<Event::GameStarted>()) EXPECT_GT(g.game, c.logged_games);
        EXPECT_EQ(resumed.all<Event::GameEnded>().size(), whole.ok().games - c.logged_games);
        for (const auto& b : resumed.all<Event::ByeAwarded>()) EXPECT_GT(b.round, c.logged_rounds);
        EXPECT_EQ(resumed.all<Event::ByeAwarded>().size() + byes.size(), whole.all<Event::ByeAwarded>().size());

        // Snapshots count re-applied games: with six of them and an interval
        // of four, the first comes with the second game played, the eighth.
        if (c.config.output.rating_interval == 4u) {
            const auto snapshots = resumed.all<Event::StandingsSnapshot>();
            ASSERT_FALSE(snapshots.empty());
            std::uint64_t sides = 0;
            for (const auto& row : snapshots[0].rows) sides += row.games;
            EXPECT_EQ(sides, 2u * 8u);
        }
    }
}

// A real engine at a fixed node count repeats its games, so two runs of
// differing concurrency agree move for move.
TEST(DriverEnginesTest, StockfishMatchRepeatsAtAnyConcurrency) {
    const std::string stockfish = std::string(VT_GAMES_DIR) + "/stockfish";
    if (!std::filesystem::exists(stockfish)) GTEST_SKIP() << "no stockfish";
    auto engine = [&](std::string name) {
        EngineConfig e;
        e.name = std::move(name);
        e.cmd = stockfish;
        e.tc = "60+1";
        e.nodes = 2000;
        e.option["Threads"] = std::int64_t{1};
        e.option["Hash"] = std::int64_t{16};
        return e;
    };
    std::optional<RunOutcome> first;
    std::optional<std::vector<std::vector<std::string>>> first_moves;
    for (const std::uint64_t concurrency : {1u, 2u}) {
        SCOPED_TRACE(concurrency);
        ScratchDir dir;
        auto config = config_of(FormatKind::Match, {engine("SF-1"), engine("SF-2")}, concurrency);
        config.resign.reset();
        config.maxmoves = 30;
        config.output.pgn = dir.path() / "games.pgn";
        auto r = run_in(dir.path() / "run", context_of(config));
        ASSERT_TRUE(r.outcome) << r.outcome.error().message();
        EXPECT_EQ(r.ok().games, 2u);
        auto extracted = pgn_test::run_pgn_extract(dir.path() / "games.pgn", dir.path());
        EXPECT_EQ(extracted.errors, "");
        ASSERT_EQ(extracted.moves.size(), 2u);
        std::ranges::sort(extracted.moves);
        if (!first) {
            first = r.ok();
            first_moves = extracted.moves;
        } else {
            EXPECT_EQ(r.ok(), *first);
            EXPECT_EQ(extracted.moves, *first_moves);
        }
    }
}

}  // namespace
}  // namespace vantorelle

/*
 * Checks that games found in the event log but lacking in the PGN or EPD file are rebuilt from
 * their logged events and written once. The table kGames is expanded into full records, which
 * serve twice: events_of turns them into the log, and the PGN and EPD writers turn them into the
 * expected text. RunFolder ties this together in a scratch folder. A test leaves the record files
 * in some interrupted state, calls prepare to find what is missing, then passes planned games to
 * append_missing and compares the files with the expected text.
 */
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pgn/pgn_writer.hpp"
#include "runner/resume.hpp"
#include "runner/resume_records.hpp"
#include "runner/resume_support.hpp"
#include "support/scratch_dir.hpp"

namespace vantorelle {
namespace {

using namespace resume_support;
using test_support::ScratchDir;
namespace fs = std::filesystem;

// A short form of one game; record_of adds numbers, clocks and evaluations. A game's number is its
// place in kGames plus one.
struct Played {
    const char* white;
    const char* black;
    std::vector<const char*> sans;  // the first two from the opening
    GameOutcome outcome;
};

// Four games of A and B; 3 and 4 are the same game, so only a multiset
// match tells them apart.
const std::vector<Played> kGames = {
    {"A", "B", {"e4", "e5", "Nf3", "Nc6", "Bb5"}, GameOutcome::WhiteWins},
    {"B", "A", {"d4", "d5", "c4"}, GameOutcome::Draw},
    {"A", "B", {"c4", "e5", "g3"}, GameOutcome::BlackWins},
    {"A", "B", {"c4", "e5", "g3"}, GameOutcome::BlackWins},
};

// Depends on its arguments alone, so a rebuilt game can be compared with this record's text
// character for character.
GameRecord record_of(std::uint64_t game, const Played& p, const TimeControl& tc) {
    GameRecord r;
    r.white = p.white;
    r.black = p.black;
    r.white_time_control = r.black_time_control = tc;
    r.setup.game = game;
    // Two games make a pair: integer division gives games 1 and 2 pair 1, and games 3 and 4 pair
    // 2.
    r.setup.pair = (game + 1) / 2;
    r.setup.round = 1;
    r.setup.opening = OpeningInfo{game, "book.pgn", std::nullopt, "1. e4"};
    for (std::size_t i = 0; i < p.sans.size(); ++i) {
        MoveRecord m;
        m.side = i % 2 == 0 ? Color::White : Color::Black;
        m.ply = static_cast<std::uint32_t>(i + 1);
        m.uci = "a2a3";
        m.san = p.sans[i];
        // The first two moves are book moves, with no time used and no evaluation. The first real
        // move, at i = 2, uses 300 ms, shows 59'700 ms on the clock and scores 20. The clock is
        // set from this move alone, not counted down over the game.
        m.book = i < 2;
        m.ms_used = m.book ? 0 : 100 * (i + 1);
        m.clock_ms = 60'000 - m.ms_used;
        if (!m.book) m.eval = EvalInfo{static_cast<std::int32_t>(10 * i), std::nullopt, 12, std::nullopt, 2000, 40, "a7a6"};
        r.moves.push_back(std::move(m));
    }
    r.result = GameResult{p.outcome, Termination::Resignation, std::nullopt, std::nullopt};
    // The game number goes into the position, so even the twins 3 and 4 end with different text
    // and have different EPD lines.
    r.final_fen = fmt::format("8/8/8/8/8/8/{}/K6k w - - 0 {}", game, 40 + game);
    return r;
}

// The log a run writes for these records; game 2 was voided once and
// replayed with other moves, so only its last attempt may be rebuilt.
std::vector<Event> events_of(const std::vector<GameRecord>& records) {
    std::vector<Event> out{started({"A", "B"}, 5)};
    for (const auto& r : records) {
        // Writes the start and the moves but no end, because the voided and the valid attempt of
        // game 2 need different ends.
        const auto play = [&](const GameRecord& g) {
            out.push_back(Event::GameStarted{g.setup.game, g.setup.round, g.setup.pair, g.white, g.black,
                                             g.setup.opening, g.start_fen, g.chess960});
            for (const auto& m : g.moves) {
                out.push_back(Event::MovePlayed{g.setup.game, m.ply, m.side, m.uci, m.san, m.ms_used, m.clock_ms,
                                                m.eval, m.book, kStartFen});
            }
        };
        if (r.setup.game == 2) {
            GameRecord voided = r;
            // Leaves one move, changed from d4 to Nf3. If this attempt leaked into the rebuilt
            // game, its text would no longer match the expected record.
            voided.moves.resize(1);
            voided.moves[0].san = "Nf3";
            play(voided);
            out.push_back(Event::GameEnded{2, 1, 1, r.white, r.black,
                                           GameResult{GameOutcome::Unterminated, Termination::Voided, {}, "x"}, 1,
                                           kStartFen});
        }
        // The valid attempt comes after the voided one under the same game number, so the later
        // attempt is the one to rebuild.
        play(r);
        out.push_back(Event::GameEnded{r.setup.game, r.setup.round, r.setup.pair, r.white, r.black, r.result,
                                       static_cast<std::uint32_t>(r.moves.size()), r.final_fen});
    }
    return out;
}

// Game numbers start at 1 and the table at 0, so game must lie between 1 and the size of kGames.
PlannedGame planned(std::uint64_t game, KnockoutPhase phase = KnockoutPhase::Regular) {
    PlannedGame p;
    p.game = game;
    // The sides are indexes into the engine list, A being 0 and B 1: game 2 gets white 1 and black
    // 0. The std::string makes this a comparison of text and not of pointers.
    p.white = std::string(kGames[game - 1].white) == "A" ? 0 : 1;
    p.black = 1 - p.white;
    p.round = 1;
    p.phase = phase;
    return p;
}

std::size_t count(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    // The search moves on by one character, so overlapping matches count as well: "aa" occurs
    // twice in "aaa".
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

// Holds the state of one interrupted run. A new one has a log but no record files yet; tests add
// those or change config before calling prepare.
struct RunFolder {
    ScratchDir dir;
    TournamentConfig config;
    std::vector<ResolvedEngine> engines;
    std::vector<GameRecord> records;
    PgnContext pgn;

    RunFolder() {
        auto c = TournamentConfig::from_toml(stockfish_config({"A", "B"}));
        // A constructor cannot use the fatal ASSERT macros, since they return from the function.
        EXPECT_TRUE(c);
        config = *c;
        // The paths lie inside the scratch folder, whose name is known only now, so they are set
        // after parsing and before validation.
        config.output.pgn = dir.path() / "games.pgn";
        config.output.epd = dir.path() / "games.epd";
        auto e = config.validate();
        EXPECT_TRUE(e);
        engines = *e;
        for (std::size_t i = 0; i < kGames.size(); ++i) records.push_back(record_of(i + 1, kGames[i], engines[0].tc));
        pgn.event = "Cup";
        dir.write("events.jsonl", log_text(events_of(records)));
    }
    // Both bounds are game numbers and both are included: pgn_of(1, 2) gives the first two games.
    std::string pgn_of(std::size_t first, std::size_t last) const {
        std::string out;
        for (std::size_t g = first; g <= last; ++g) out += format_pgn_game(pgn, records[g - 1]);
        return out;
    }
    std::string epd_of(std::size_t first, std::size_t last) const {
        // append_epd_position writes to a file only, so the lines go through a separate folder and
        // the run's own games.epd stays untouched.
        ScratchDir scratch;
        for (std::size_t g = first; g <= last; ++g) EXPECT_TRUE(append_epd_position(scratch.path() / "e", records[g - 1]));
        return read_file(scratch.path() / "e");
    }
    Result<GameRecordRepair> prepare() const {
        // The log is read anew on each call, and config is passed as it stands, so changes a test
        // made to it take effect.
        auto summary = engine_log_summary(dir.path());
        EXPECT_TRUE(summary) << summary.error();
        return GameRecordRepair::prepare(dir.path(), config, *summary);
    }
    // Re-applies every game in order, as the driver does.
    void reapply(GameRecordRepair& repair) const {
        // A failed ASSERT leaves this function only; the calling test goes on.
        for (std::uint64_t g = 1; g <= kGames.size(); ++g) ASSERT_TRUE(repair.append_missing(planned(g), engines, pgn));
    }
};

TEST(GameRecordRepairTest, WritesEachLoggedGameOnceIntoFilesThatLackIt) {
    struct Case {
        const char* label;
        std::string pgn;  // as the interrupted run left it
        std::string epd;
        std::vector<std::uint64_t> missing_pgn;
        std::vector<std::uint64_t> missing_epd;
    };
    // One folder serves all cases: the log stays the same, and the record files are replaced or
    // removed for each case.
    RunFolder run;
    const std::string game3 = format_pgn_game(run.pgn, run.records[2]);
    const std::string epd_all = run.epd_of(1, 4);
    // A game cut in the middle counts as missing, while one that lacks just its final line break
    // counts as present. PGN and EPD are judged separately, so a game can be missing from one and
    // present in the other.
    const std::vector<Case> cases = {
        {"nothing missing", run.pgn_of(1, 4), epd_all, {}, {}},
        {"last two games missing", run.pgn_of(1, 2), epd_all, {3, 4}, {}},
        {"cut inside a game", run.pgn_of(1, 2) + game3.substr(0, game3.size() / 2), epd_all, {3, 4}, {}},
        {"cut before the closing blank line", run.pgn_of(1, 4).substr(0, run.pgn_of(1, 4).size() - 1), epd_all, {},
         {}},
        {"no files yet", "", "", {1, 2, 3, 4}, {1, 2, 3, 4}},
        {"an EPD line missing and one torn", run.pgn_of(1, 4), run.epd_of(1, 2) + run.epd_of(3, 3).substr(0, 20), {},
         {3, 4}},
        {"another run's games do not count",
         [&] {
             // Games 3 and 4 are added with the same players and moves, but under another event
             // and as numbers 13 and 14. They must not stand in for this run's games. The loop
             // works on copies, so run.records keeps its numbers.
             PgnContext other = run.pgn;
             other.event = "Other";
             std::string out = run.pgn_of(1, 2);
             for (GameRecord r : {run.records[2], run.records[3]}) {
                 r.setup.game += 10;
                 out += format_pgn_game(other, r);
             }
             return out;
         }(),
         epd_all, {3, 4}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.pgn.empty()) {
            // The case before this one left both files behind. Removing a file that is already
            // gone is no error.
            fs::remove(*run.config.output.pgn);
            fs::remove(*run.config.output.epd);
        } else {
            run.dir.write("games.pgn", c.pgn);
            run.dir.write("games.epd", c.epd);
        }
        auto repair = run.prepare();
        ASSERT_TRUE(repair) << repair.error().message();
        EXPECT_EQ(repair->missing_pgn(), c.missing_pgn);
        EXPECT_EQ(repair->missing_epd(), c.missing_epd);
        // All four games are offered, including those already in the files; the counts below show
        // that these are not written again.
        run.reapply(*repair);
        EXPECT_TRUE(repair->empty());

        const std::string pgn = read_file(*run.config.output.pgn);
        EXPECT_EQ(count(pgn, "[Event \"Cup\"]"), 4u);
        for (int g = 1; g <= 4; ++g) EXPECT_EQ(count(pgn, fmt::format("[GameNumber \"{}\"]", g)), 1u) << g;
        // Also covers the case with the lost line break: the text ends in a blank line, so the
        // repair has to put it back.
        EXPECT_TRUE(pgn.ends_with(run.pgn_of(4, 4))) << "the rebuilt record is the one the run would have written";
        EXPECT_EQ(read_file(*run.config.output.epd), epd_all);
    }
}

TEST(GameRecordRepairTest, RebuiltTieBreakGamesCarryTheirTimeOdds) {
    RunFolder run;
    // Games 1 and 2 are present, so 3 and 4 have to be rebuilt. Their records were made with the
    // plain time control, which leaves the phase of the planned game as the source of the odds.
    run.dir.write("games.pgn", run.pgn_of(1, 2));
    auto repair = run.prepare();
    ASSERT_TRUE(repair) << repair.error().message();
    ASSERT_TRUE(repair->append_missing(planned(3, KnockoutPhase::Tiebreak2), run.engines, run.pgn));
    ASSERT_TRUE(repair->append_missing(planned(4, KnockoutPhase::Decider), run.engines, run.pgn));
    // Sides with equal time share one TimeControl tag, and sides with different times get a tag
    // each. The base of 60 becomes 15 at a quarter and 36 at 0.6.
    const std::string pgn = read_file(*run.config.output.pgn);
    // 60+1 at a quarter for both sides, then a quarter for White and 0.6 for Black.
    EXPECT_EQ(count(pgn, "[TimeControl \"15+0.25\"]"), 1u) << pgn;
    EXPECT_EQ(count(pgn, "[WhiteTimeControl \"15+0.25\"]\n[BlackTimeControl \"36+0.6\"]"), 1u) << pgn;
}

TEST(GameRecordRepairTest, NothingToDoWithoutRecordFiles) {
    RunFolder run;
    run.config.output.pgn.reset();
    run.config.output.epd.reset();
    auto repair = run.prepare();
    ASSERT_TRUE(repair);
    // The log still holds four finished games, but without an output path none of them counts as
    // missing.
    EXPECT_TRUE(repair->empty());
    // The path is spelled out because the one in config has just been reset.
    EXPECT_FALSE(fs::exists(run.dir.path() / "games.pgn"));
}

}  // namespace
}  // namespace vantorelle

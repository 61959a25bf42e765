/*
 * Checks how the command line of a headless run is parsed and what text the run prints. The
 * argument tests go through parse, which yields either filled options or an error string. The
 * progress tests build game events and standing rows by hand and compare the printed text down to
 * its spacing. ProgressPrinter gets a callback that collects its output in a vector, so no game
 * has to be played.
 */
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "runner/headless.hpp"

namespace vantorelle {
namespace {

// Taking a vector lets a test pass a plain braced list. The views point at string literals, so
// they stay valid during and after the call.
std::expected<HeadlessOptions, std::string> parse(std::vector<std::string_view> args) {
    return parse_headless_args(args);
}

TEST(HeadlessArgsTest, StartAndResumeForms) {
    auto start = parse({"--out", "runs/a", "--fresh", "--quiet", "t.toml"});
    ASSERT_TRUE(start) << start.error();
    EXPECT_EQ(start->file, std::filesystem::path("t.toml"));
    EXPECT_EQ(start->out, std::filesystem::path("runs/a"));
    EXPECT_TRUE(start->fresh);
    EXPECT_TRUE(start->quiet);
    EXPECT_FALSE(start->resume);

    auto resume = parse({"--resume", "runs/a", "--quiet"});
    ASSERT_TRUE(resume) << resume.error();
    EXPECT_EQ(resume->resume, std::filesystem::path("runs/a"));
    // In each form just one of file and resume is set: the start form above leaves resume empty,
    // and resuming leaves file empty.
    EXPECT_FALSE(resume->file);

    auto help = parse({"--help"});
    ASSERT_TRUE(help);
    EXPECT_TRUE(help->help);
}

TEST(HeadlessArgsTest, BadUsage) {
    struct Case {
        std::vector<std::string_view> args;
        std::string error;
    };
    // Messages are compared whole, so rewording one in the parser means changing it here too. An
    // option that takes a folder fails when it is the last word, as in a lone --out.
    const Case cases[] = {
        {{}, "no tournament file given"},
        {{"a.toml", "b.toml"}, "more than one tournament file given"},
        {{"--out"}, "--out needs a folder"},
        {{"--resume"}, "--resume needs a folder"},
        {{"--out", "a", "--out", "b", "t.toml"}, "--out given twice"},
        {{"--verbose", "t.toml"}, "unknown option --verbose"},
        {{"--resume", "d", "t.toml"}, "--resume takes no tournament file: the run folder holds it"},
        {{"--resume", "d", "--out", "e"}, "--out cannot be combined with --resume"},
        {{"--resume", "d", "--fresh"}, "--fresh cannot be combined with --resume"},
    };
    for (const auto& c : cases) {
        auto parsed = parse(c.args);
        // Stops the test if parsing succeeded, because error() may not be called on a result that
        // holds a value.
        ASSERT_FALSE(parsed) << c.error;
        EXPECT_EQ(parsed.error(), c.error);
    }
}

TEST(HeadlessProgressTest, GameLine) {
    Event::GameEnded game;
    game.game = 12;
    game.round = 3;
    game.white = "A";
    game.black = "B";
    game.result = GameResult{GameOutcome::WhiteWins, Termination::Checkmate, Color::Black, {}};
    game.plies = 84;
    EXPECT_EQ(game_progress_line(game), "game 12, round 3: A \u2013 B 1-0, checkmate, 84 plies");
    // Reuses the event, so game 12, round 3 and the names carry over. A single ply must switch the
    // wording from "plies" to "ply".
    game.result = GameResult{GameOutcome::Draw, Termination::FiftyMoveRule, {}, {}};
    game.plies = 1;
    EXPECT_EQ(game_progress_line(game), "game 12, round 3: A \u2013 B 1/2-1/2, fifty move rule, 1 ply");
}

TEST(HeadlessProgressTest, StandingsTableKeepsColumnsForWideNames) {
    auto row = [](std::uint32_t rank, std::string name, double points, std::uint64_t wins, std::uint64_t losses,
                  double elo) {
        StandingRow r;
        r.rank = rank;
        r.name = std::move(name);
        r.points = points;
        r.games = 4;
        r.wins = wins;
        r.losses = losses;
        r.draws = 1;
        r.elo = elo;
        return r;
    };
    // "Évora" is five characters but more bytes in UTF-8, so padding by byte count would shift the
    // columns. The Elo values cover rounding and sign: 87.4 prints as +87, and -0.3 as 0 without a
    // minus.
    const auto first = row(1, "Évora", 2.5, 2, 1, 87.4);
    const auto second = row(2, "B", 1.5, 1, 2, -0.3);
    const auto third = row(3, "C", 1.0, 1, 2, -87.4);
    EXPECT_EQ(standings_table({first, second, third}),
              "Rank  Name   Points  Games   Won  Lost  Drawn     Elo\n"
              "   1  Évora     2.5      4     2     1      1     +87\n"
              "   2  B         1.5      4     1     2      1       0\n"
              "   3  C         1.0      4     1     2      1     -87\n");
}

TEST(HeadlessProgressTest, QuietKeepsOnlyTheEnd) {
    for (bool quiet : {false, true}) {
        std::vector<std::string> lines;
        ProgressPrinter printer(quiet, [&](std::string_view text) { lines.emplace_back(text); });
        LoggedEvent ended;
        Event::GameEnded game;
        game.game = 1;
        game.round = 1;
        game.white = "A";
        game.black = "B";
        game.result = GameResult{GameOutcome::Draw, Termination::Stalemate, {}, {}};
        ended.event = game;
        printer.on_event(ended);
        EXPECT_FALSE(printer.finished());
        LoggedEvent finished;
        finished.event = Event::TournamentFinished{.standings = {}, .stop_cause = "operator", .crosstable = {}};
        printer.on_event(finished);
        EXPECT_TRUE(printer.finished());
        // The finish event produces one piece of text in both modes. The game line adds a second
        // one when quiet is false.
        ASSERT_EQ(lines.size(), quiet ? 1u : 2u);
        EXPECT_TRUE(lines.back().ends_with("stop cause: operator")) << lines.back();
    }
}

}  // namespace
}  // namespace vantorelle

// The CECP driver with real engines from Debian: their negotiations, short
// games under a clock, at a fixed time per move and to a fixed depth.

#include <gmock/gmock.h>

#include "cecp_support.hpp"

namespace vantorelle {
namespace {

using namespace testing_support;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

ResolvedEngine fairymax() { return engine_entry("fairymax", kGames + "/fairymax"); }
ResolvedEngine phalanx() { return engine_entry("phalanx", kGames + "/phalanx"); }
ResolvedEngine sjeng() { return engine_entry("sjeng", kGames + "/sjeng"); }
// A UCI engine behind a CECP adapter.
ResolvedEngine adapted_stockfish() {
    return engine_entry("polyglot", kGames + "/polyglot", {"-noini", "-ec", kGames + "/stockfish"});
}

const EngineOption* find_option(const CecpEngine& engine, const std::string& name) {
    for (const auto& o : engine.options()) {
        if (o.name == name) return &o;
    }
    return nullptr;
}

// The engine understood every move and command it was given. (The adapter
// does not know "result" while it is in force mode; that one is harmless.)
void expect_no_complaints(const Driven& d) {
    for (const auto& line : d.received()) {
        if (line.find("command): result") != std::string::npos) continue;
        EXPECT_EQ(line.find("Illegal"), std::string::npos) << line;
        EXPECT_EQ(line.find("Error"), std::string::npos) << line;
    }
}

TEST(CecpRealEngines, DeclareTheirNamesFeaturesAndOptions) {
    struct Case {
        ResolvedEngine engine;
        std::string my_name_prefix;
        bool setboard, usermove;
        std::vector<EngineOption> some_options;
    };
    const Case cases[] = {
        {fairymax(), "Fairy-Max", false, false,
         {EngineOption{"Resign Threshold", "spin", "800", 200, 1200, {}},
          EngineOption{"Ini File", "string", "/usr/share/games/fairymax/fmax.ini", {}, {}, {}},
          EngineOption{"Dummy Slider Example", "spin", "20", 0, 100, {}},
          EngineOption{"Makruk rules", "combo", "makruk", {}, {}, {"makruk", "Cambodian", "Ai-wok"}},
          EngineOption{"Clear Hash", "button", {}, {}, {}, {}}}},
        {phalanx(), "Phalanx", true, false, {EngineOption{"Randomizer (0-50)", "spin", "0", 0, 50, {}}}},
        {adapted_stockfish(), "Stockfish", true, true, {EngineOption{"MultiPV", "spin", "1", 1, 500, {}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.engine.name);
        Driven d(c.engine);
        auto started = d->start();
        ASSERT_TRUE(started) << started.error().message();
        ASSERT_TRUE(d->my_name());
        EXPECT_EQ(d->my_name()->rfind(c.my_name_prefix, 0), 0u) << *d->my_name();
        EXPECT_EQ(d->name(), c.engine.name);
        EXPECT_TRUE(d->ping_feature());
        EXPECT_EQ(d->setboard_feature(), c.setboard);
        EXPECT_EQ(d->usermove_feature(), c.usermove);
        for (const auto& want : c.some_options) {
            const auto* got = find_option(*d, want.name);
            ASSERT_NE(got, nullptr) << want.name;
            EXPECT_EQ(*got, want);
        }
        // Every pair was answered and the barrier passed.
        EXPECT_THAT(d.sent(), Not(Contains(HasSubstr("rejected"))));
        EXPECT_THAT(d.sent(), Contains("ping 1"));
        d->quit();
        EXPECT_FALSE(d->is_running());
    }
}

TEST(CecpRealEngines, AnEngineThatMaySayNothingOverPipesStillStarts) {
    // This engine usually holds all its output back until it quits, and
    // now and then lets its features through: either way it starts, and it
    // is pinged only when it declared ping=1.
    Driven d(engine_entry("gnuchess", kGames + "/gnuchess", {"-x"}));
    auto started = d->start();
    ASSERT_TRUE(started) << started.error().message();
    EXPECT_EQ(d.sent_line("ping 1"), d->ping_feature());
    d->quit();
    EXPECT_FALSE(d->is_running());
}

TEST(CecpRealEngines, GnuChessNegotiatesOverPipesEveryTime) {
    // It loses a "protover 2" that it read together with "xboard", and then
    // declares nothing: a few starts in a row make a lost one show.
    for (int attempt = 0; attempt < 3; ++attempt) {
        SCOPED_TRACE(attempt);
        Driven d(engine_entry("gnuchess", kGames + "/gnuchess"));
        auto started = d->start();
        ASSERT_TRUE(started) << started.error().message();
        EXPECT_TRUE(d->setboard_feature());
        EXPECT_TRUE(d->usermove_feature());
        EXPECT_TRUE(d->ping_feature());
        EXPECT_TRUE(d.sent_line("ping 1"));
        d->quit();
    }
}

struct Pairing {
    const char* what;
    ResolvedEngine white, black;
    TimeControl tc;
    std::size_t plies;
    std::optional<std::uint32_t> depth;
};

void play_pairings(const std::vector<Pairing>& pairings) {
    for (const auto& p : pairings) {
        SCOPED_TRACE(p.what);
        auto w = p.white;
        auto b = p.black;
        w.tc = b.tc = p.tc;
        Driven white(w), black(b);
        ASSERT_TRUE(white->start());
        ASSERT_TRUE(black->start());
        const auto game = play_game(*white, *black, p.tc, p.plies, {}, p.depth);
        EXPECT_EQ(game.moves.size(), p.plies);
        EXPECT_GT(game.evaluated, 0u);
        expect_no_complaints(white);
        expect_no_complaints(black);
        // Every move came in time: nobody had to be told to move now.
        EXPECT_FALSE(white.sent_line("?"));
        EXPECT_FALSE(black.sent_line("?"));
        white->quit();
        black->quit();
    }
}

TEST(CecpRealEngines, PlayUnderAClock) {
    play_pairings({
        {"fairymax against phalanx", fairymax(), phalanx(), game_in(3000, 100), 8, std::nullopt},
        {"adapted stockfish against fairymax", adapted_stockfish(), fairymax(), game_in(3000, 100), 8, std::nullopt},
    });
}

TEST(CecpRealEngines, PlayAtAFixedTimePerMoveAndToADepth) {
    play_pairings({
        {"phalanx against adapted stockfish, one second a move", phalanx(), adapted_stockfish(), per_move(1000), 2,
         std::nullopt},
        {"fairymax against adapted stockfish, to depth 3", fairymax(), adapted_stockfish(), TimeControl{}, 6, 3},
    });
}

TEST(CecpRealEngines, PositionsReachAnEngineWithoutSetboardAsMoves) {
    Driven d(fairymax());
    ASSERT_TRUE(d->start());
    ASSERT_TRUE(d->new_game(false));
    SearchPosition from_fen;
    from_fen.start_fen = "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1";
    const auto refused = d->search(from_fen, SearchLimits{}, SearchBudget{std::nullopt, 5000});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), (SearchFailure{SearchFailureKind::Crash,
                                              "engine 'fairymax': engine lacks setboard; cannot start from a FEN"}));

    // The same position as a move from the start.
    SearchPosition as_moves;
    as_moves.moves = {"e2e4"};
    SearchLimits limits;
    limits.depth = 2;
    const auto reply = d->search(as_moves, limits, SearchBudget{std::nullopt, 5000});
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_TRUE(looks_like_coordinate_move(reply->best_move));
    EXPECT_THAT(d.sent(), Contains("e2e4"));
    expect_no_complaints(d);
}

TEST(CecpRealEngines, Chess960ThroughTheAdapter) {
    auto e = adapted_stockfish();
    e.tc = game_in(3000, 100);
    Driven d(e);
    ASSERT_TRUE(d->start());
    SearchPosition start;
    start.start_fen = "bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 2 9";
    start.chess960 = true;
    const auto game = play_game(*d, *d, e.tc, 4, start);
    EXPECT_EQ(game.moves.size(), 4u);
    EXPECT_THAT(d.sent(), Contains("variant fischerandom"));
    EXPECT_THAT(d.sent(), Contains("setboard " + *start.start_fen));
    expect_no_complaints(d);
}

// Sjeng keeps learn files in its user's home folder: one test, one sjeng at
// a time.
TEST(CecpRealEngines, SjengPlaysUnderAClockAndAtAFixedTime) {
    Driven d(sjeng());
    auto started = d->start();
    ASSERT_TRUE(started) << started.error().message();
    ASSERT_TRUE(d->my_name());
    EXPECT_EQ(d->my_name()->rfind("Sjeng", 0), 0u);
    EXPECT_TRUE(d->setboard_feature());
    EXPECT_FALSE(d->usermove_feature());
    d->quit();

    struct Case {
        const char* what;
        TimeControl tc;
        std::size_t plies;
    };
    for (const auto& c : {Case{"clock", game_in(3000, 100), 6}, Case{"one second a move", per_move(1000), 2}}) {
        SCOPED_TRACE(c.what);
        // The time control is the driver's configuration; a fresh driver per case.
        auto e = sjeng();
        e.tc = c.tc;
        Driven game_driver(e);
        ASSERT_TRUE(game_driver->start());
        const auto game = play_game(*game_driver, *game_driver, c.tc, c.plies);
        EXPECT_EQ(game.moves.size(), c.plies);
        expect_no_complaints(game_driver);
        EXPECT_FALSE(game_driver.sent_line("?"));
        game_driver->quit();
    }
}

}  // namespace
}  // namespace vantorelle

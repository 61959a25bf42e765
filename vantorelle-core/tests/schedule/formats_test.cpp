// Whole tournaments by format: the batches handed out, the folding of
// results, and the end of the schedule.

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "schedule_support.hpp"

namespace vantorelle {
namespace {

using namespace schedule_test;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

void expect_done(Scheduler& s, const std::vector<FinishedGame>& results = {}) {
    const auto got = s.next_games(results);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_FALSE(got->has_value());
}

TEST(OneBatchFormatsTest, CompleteSchedules) {
    struct Case {
        const char* name;
        std::function<void(TournamentConfig&)> setup;
        std::size_t participants;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"match, three rounds of two",
         [](TournamentConfig& c) {
             c.format = FormatKind::Match;
             c.rounds = 3;
             c.games = 2;
             c.repeat = true;
         },
         2,
         {"g1 p1 r1 0-1 o0", "g2 p1 r1 1-0 o0", "g3 p2 r2 0-1 o0", "g4 p2 r2 1-0 o0", "g5 p3 r3 0-1 o0",
          "g6 p3 r3 1-0 o0"}},
        {"gauntlet, two seeds",
         [](TournamentConfig& c) {
             c.format = FormatKind::Gauntlet;
             c.seeds = 2;
         },
         5,
         {"g1 p1 r1 0-2 o0", "g2 p2 r1 0-3 o0", "g3 p3 r1 0-4 o0", "g4 p4 r1 1-2 o0", "g5 p5 r1 1-3 o0",
          "g6 p6 r1 1-4 o0"}},
        {"gauntlet, two rounds",
         [](TournamentConfig& c) {
             c.format = FormatKind::Gauntlet;
             c.rounds = 2;
         },
         3,
         {"g1 p1 r1 0-1 o0", "g2 p2 r1 0-2 o0", "g3 p3 r2 0-1 o0", "g4 p4 r2 0-2 o0"}},
        {"pyramid",
         [](TournamentConfig& c) { c.format = FormatKind::Pyramid; },
         4,
         {"g1 p1 r1 0-1 o0", "g2 p2 r1 0-2 o0", "g3 p3 r1 1-2 o0", "g4 p4 r1 0-3 o0", "g5 p5 r1 1-3 o0",
          "g6 p6 r1 2-3 o0"}},
        {"pyramid, two rounds, reversed",
         [](TournamentConfig& c) {
             c.format = FormatKind::Pyramid;
             c.rounds = 2;
             c.reverse = true;
         },
         3,
         {"g1 p1 r1 1-0 o0", "g2 p2 r1 2-0 o0", "g3 p3 r1 2-1 o0", "g4 p4 r2 1-0 o0", "g5 p5 r2 2-0 o0",
          "g6 p6 r2 2-1 o0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto cfg = config(FormatKind::Match);
        c.setup(cfg);
        Scheduler s = make(cfg, c.participants);
        const auto games = batch(s);
        EXPECT_THAT(texts(games), ElementsAreArray(c.expected));
        // Whatever comes back, nothing more is planned.
        std::vector<FinishedGame> results;
        for (const auto& g : games) results.push_back(result(g, 1.0));
        expect_done(s, results);
        expect_done(s);
        expect_done(s, results);
    }
}

TEST(OneBatchFormatsTest, GauntletWithoutPoolFails) {
    for (std::uint32_t seeds : {4u, 5u, 9u}) {
        auto cfg = config(FormatKind::Gauntlet);
        cfg.seeds = seeds;
        Scheduler s = make(cfg, 4);
        const auto got = s.next_games({});
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().message(), "config error: gauntlet needs pool engines");
    }
}

TEST(OneBatchFormatsTest, FewerThanTwoParticipantsPlanNothing) {
    // The largest round count too: the round loop must still end.
    for (const FormatKind format : {FormatKind::Pyramid, FormatKind::RoundRobin, FormatKind::DoubleRoundRobin}) {
        for (const std::size_t n : {0u, 1u}) {
            auto cfg = config(format);
            cfg.rounds = std::numeric_limits<std::uint32_t>::max();
            Scheduler s = make(cfg, n);
            EXPECT_TRUE(batch(s).empty()) << to_word(format) << " of " << n;
            expect_done(s);
        }
    }
}

TEST(MatchTest, SequentialTestPlansOneLongEncounter) {
    struct Case {
        std::optional<std::uint64_t> max_games;
        std::size_t expected_games;
    };
    const Case cases[] = {{std::nullopt, 20000}, {101, 102}, {2500, 2500}, {1, 2}, {0, 0}};
    for (const auto& c : cases) {
        auto cfg = config(FormatKind::Match, 4, true);
        cfg.rounds = 7;  // not used under a sequential test
        cfg.sprt = SprtConfig{};
        cfg.sprt->max_games = c.max_games;
        Scheduler s = make(cfg, 2);
        const auto games = batch(s);
        ASSERT_EQ(games.size(), c.expected_games);
        for (std::size_t i = 0; i < games.size(); ++i) {
            EXPECT_EQ(games[i].round, 1u);
            EXPECT_EQ(games[i].game, i + 1);
            EXPECT_EQ(games[i].pair, i / 2 + 1);
            EXPECT_EQ(games[i].white, i % 2);
        }
        EXPECT_EQ(s.games(), 4u);  // back to the configured value
        EXPECT_EQ(s.max_games(), c.max_games);
        expect_done(s);
    }
}

TEST(MatchTest, SequentialTestTooLongForOneMatch) {
    auto cfg = config(FormatKind::Match, 2, true);
    cfg.sprt = SprtConfig{};
    cfg.sprt->max_games = std::numeric_limits<std::uint64_t>::max();
    Scheduler s = make(cfg, 2);
    const auto got = s.next_games({});
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind(), CoreErrorKind::Config);
    EXPECT_THAT(got.error().message(), ::testing::HasSubstr("max-games"));
}

TEST(FoldingTest, ScoresAndUnplayedWins) {
    Scheduler s = make(config(FormatKind::RoundRobin), 3);
    batch(s);
    const std::vector<FinishedGame> results = {
        {std::nullopt, 2, 1, 1.0},
        {std::nullopt, 0, 2, 0.5},
        {1, 0, 1, 0.0},  // decided without play: 1 is awarded the win
    };
    expect_done(s, results);
    EXPECT_THAT(s.scores(), ElementsAre(0.5, 1.0, 1.5));
    EXPECT_THAT(s.bye_ineligible(), ElementsAre(false, true, false));
}

TEST(FoldingTest, ResultNamingNoParticipantIsRefused) {
    Scheduler s = make(config(FormatKind::RoundRobin), 3);
    batch(s);
    for (const FinishedGame& bad : {FinishedGame{std::nullopt, 0, 3, 1.0}, FinishedGame{std::nullopt, 7, 1, 0.0},
                                    FinishedGame{5, 0, 1, 0.0}}) {
        const auto got = s.next_games({bad});
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().kind(), CoreErrorKind::Config);
    }
}

// ---- knockout ----

// Plays a knockout: each step's results come from `white_points` in order.
struct KnockoutStep {
    std::vector<std::string> expected;
    std::vector<double> white_points;
};

void play_knockout(Scheduler& s, const std::vector<KnockoutStep>& steps) {
    std::vector<FinishedGame> results;
    for (std::size_t k = 0; k < steps.size(); ++k) {
        SCOPED_TRACE(::testing::Message() << "step " << k + 1);
        const auto games = batch(s, results);
        ASSERT_THAT(texts(games), ElementsAreArray(steps[k].expected));
        ASSERT_EQ(games.size(), steps[k].white_points.size());
        results.clear();
        for (std::size_t i = 0; i < games.size(); ++i) results.push_back(result(games[i], steps[k].white_points[i]));
    }
    expect_done(s, results);
    expect_done(s);
}

TEST(KnockoutTest, FiveParticipantsWithByes) {
    Scheduler s = make(config(FormatKind::Knockout), 5);
    play_knockout(s, {
                         {{"g1 p1 r1 3-4 o0"}, {0.0}},                     // 0, 1, 2 have byes; 4 wins
                         {{"g2 p2 r2 0-4 o0", "g3 p3 r2 1-2 o0"}, {0.0, 1.0}},  // 4 and 1 through
                         {{"g4 p4 r3 1-4 o0"}, {1.0}},                     // the final
                     });
    EXPECT_THAT(s.knockout_advanced(), ElementsAre(1));
    EXPECT_EQ(s.knockout_round(), 3u);
    EXPECT_TRUE(s.take_byes().empty());  // knockout byes are not recorded
    EXPECT_THAT(s.scores(), ElementsAre(0.0, 2.0, 0.0, 0.0, 2.0));
}

TEST(KnockoutTest, TiesGoThroughTieBreaksToTheDecider) {
    ScratchDir dir;
    auto cfg = config(FormatKind::Knockout, 2, true);
    cfg.openings = OpeningsConfig{};
    cfg.openings->file = dir.epd(10);
    struct Case {
        const char* name;
        std::vector<KnockoutStep> steps;
        std::uint64_t winner;
    };
    const std::vector<std::string> regular = {"g1 p1 r1 0-1 o0", "g2 p1 r1 1-0 o0"};
    const std::vector<std::string> tb1 = {"g3 p2 r1 0-1 o1 tb1", "g4 p2 r1 1-0 o1 tb1"};
    const std::vector<std::string> tb2 = {"g5 p3 r1 0-1 o2 tb2", "g6 p3 r1 1-0 o2 tb2"};
    const std::vector<std::string> decider = {"g7 p4 r1 0-1 o2 dec"};  // last drawn opening, lower index White
    const Case cases[] = {
        {"regular win", {{regular, {1.0, 0.5}}}, 0},
        {"regular loss", {{regular, {0.5, 1.0}}}, 1},
        {"first tie-break", {{regular, {1.0, 1.0}}, {tb1, {0.0, 0.5}}}, 1},
        {"second tie-break", {{regular, {0.5, 0.5}}, {tb1, {0.5, 0.5}}, {tb2, {1.0, 0.0}}}, 0},
        {"decider won by Black", {{regular, {0.5, 0.5}}, {tb1, {0.5, 0.5}}, {tb2, {0.0, 0.0}}, {decider, {0.0}}}, 1},
        {"drawn decider", {{regular, {0.5, 0.5}}, {tb1, {0.5, 0.5}}, {tb2, {0.5, 0.5}}, {decider, {0.5}}}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scheduler s = make(cfg, 2);
        play_knockout(s, c.steps);
        EXPECT_THAT(s.knockout_advanced(), ElementsAre(c.winner));
        // The decider leaves the colour balance alone.
        EXPECT_THAT(s.color_balance(), ElementsAre(0, 0));
    }
}

TEST(KnockoutTest, OnlyTiedEncountersPlayTieBreaks) {
    auto cfg = config(FormatKind::Knockout, 2, true);
    Scheduler s = make(cfg, 6);
    play_knockout(s, {
                         // 0 and 1 have byes; 2-5 decided, 3-4 tied.
                         {{"g1 p1 r1 2-5 o0", "g2 p1 r1 5-2 o0", "g3 p2 r1 3-4 o0", "g4 p2 r1 4-3 o0"},
                          {1.0, 0.5, 0.5, 0.5}},
                         {{"g5 p3 r1 3-4 o0 tb1", "g6 p3 r1 4-3 o0 tb1"}, {0.0, 1.0}},
                         // 0, 1, 2, 4 through.
                         {{"g7 p4 r2 0-4 o0", "g8 p4 r2 4-0 o0", "g9 p5 r2 1-2 o0", "g10 p5 r2 2-1 o0"},
                          {1.0, 0.0, 0.0, 0.5}},
                         {{"g11 p6 r3 0-2 o0", "g12 p6 r3 2-0 o0"}, {0.5, 0.0}},
                     });
    EXPECT_THAT(s.knockout_advanced(), ElementsAre(0));
}

TEST(KnockoutTest, MissingResultsSendTheHigherIndexThrough) {
    Scheduler s = make(config(FormatKind::Knockout), 2);
    EXPECT_THAT(texts(batch(s)), ElementsAre("g1 p1 r1 0-1 o0"));
    expect_done(s, {});
    EXPECT_THAT(s.knockout_advanced(), ElementsAre(1));
}

// ---- FIDE Dutch Swiss ----

TEST(DutchSwissTest, BuiltinPairingWithByeAndUnplayedWin) {
    auto cfg = config(FormatKind::Swiss);
    cfg.pairing_system = SwissPairingSystem::FideDutch2026;
    cfg.dutch_backend = DutchPairingBackend::BuiltinPreview;
    cfg.rounds = 2;
    cfg.swiss_bye = 0.75;
    Scheduler s = make(cfg, 3);

    // Round 1: the lowest seed has the bye; 1 plays 2 with the first seed White.
    EXPECT_THAT(texts(batch(s)), ElementsAre("g1 p1 r1 0-1 o0"));
    EXPECT_THAT(s.take_byes(), ElementsAre(ByeRecord{2, 0.75, 1, false}));
    EXPECT_TRUE(s.take_byes().empty());
    EXPECT_EQ(s.dutch_players()[2].score_half, 2);
    EXPECT_TRUE(s.dutch_players()[2].had_bye);
    EXPECT_THAT(s.dutch_players()[2].history,
                ElementsAre(DutchHistoryEntry{std::nullopt, 1, 2, false, std::nullopt, FloatDirection::Down,
                                              ByeKind::U}));
    EXPECT_THAT(s.scores(), ElementsAre(0.0, 0.0, 0.75));
    EXPECT_TRUE(s.played_pairs().contains({0, 1}));

    // 1 wins without play: it may not have the pairing-allocated bye, so 0 gets it.
    const auto round2 = batch(s, {FinishedGame{1, 0, 1, 0.0}});
    EXPECT_THAT(s.dutch_players()[0].history,
                ElementsAre(DutchHistoryEntry{"engine-2", 1, 0, false, std::nullopt, std::nullopt, std::nullopt},
                            DutchHistoryEntry{std::nullopt, 2, 2, false, std::nullopt, FloatDirection::Down,
                                              ByeKind::U}));
    EXPECT_EQ(s.dutch_players()[1].history.at(0),
              (DutchHistoryEntry{"engine-1", 1, 2, false, std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_TRUE(s.dutch_players()[1].had_bye);
    EXPECT_THAT(s.take_byes(), ElementsAre(ByeRecord{0, 0.75, 2, false}));
    ASSERT_EQ(round2.size(), 1u);
    EXPECT_EQ(std::minmax(round2[0].white, round2[0].black), std::minmax(std::uint64_t{1}, std::uint64_t{2}));
    EXPECT_THAT(s.bye_ineligible(), ElementsAre(true, true, true));

    expect_done(s, {result(round2[0], 0.5)});
    EXPECT_EQ(s.dutch_players()[1].score_half, 3);
    EXPECT_EQ(s.dutch_players()[2].score_half, 3);
    EXPECT_THAT(s.scores(), ElementsAre(0.75, 1.5, 1.25));
    expect_done(s);
}

TEST(DutchSwissTest, FoldingRecordsFloatsAndHalfPoints) {
    auto cfg = config(FormatKind::Swiss);
    cfg.pairing_system = SwissPairingSystem::FideDutch2026;
    cfg.dutch_backend = DutchPairingBackend::BuiltinPreview;
    cfg.rounds = 1;
    Scheduler s = make(cfg, 3);
    batch(s);  // 0-1, bye to 2
    // Folded in order: the second game sees the first one's points.
    expect_done(s, {
                       {std::nullopt, 0, 1, 0.5},  // equal scores: no float
                       {std::nullopt, 2, 1, 0.0},  // 2 (2 half points) against 1 (1): 2 floats down
                       {std::nullopt, 1, 0, std::nan("")},
                       {std::nullopt, 2, 0, 1.0},  // 2 (2) against 0 (3): 2 floats up
                   });
    const auto& p = s.dutch_players();
    EXPECT_EQ(p[0].history.at(0), (DutchHistoryEntry{"engine-2", 1, 1, true, Color::White, std::nullopt, std::nullopt}));
    EXPECT_EQ(p[1].history.at(0), (DutchHistoryEntry{"engine-1", 1, 1, true, Color::Black, std::nullopt, std::nullopt}));
    EXPECT_EQ(p[2].history.at(1),
              (DutchHistoryEntry{"engine-2", 1, 0, true, Color::White, FloatDirection::Down, std::nullopt}));
    EXPECT_EQ(p[1].history.at(1),
              (DutchHistoryEntry{"engine-3", 1, 2, true, Color::Black, FloatDirection::Up, std::nullopt}));
    // NaN counts as 0 for White; 1 (3 half points) floats down against 0 (1).
    EXPECT_EQ(p[1].history.at(2),
              (DutchHistoryEntry{"engine-1", 1, 0, true, Color::White, FloatDirection::Down, std::nullopt}));
    EXPECT_EQ(p[0].history.at(1),
              (DutchHistoryEntry{"engine-2", 1, 2, true, Color::Black, FloatDirection::Up, std::nullopt}));
    EXPECT_EQ(p[2].history.at(2),
              (DutchHistoryEntry{"engine-1", 1, 2, true, Color::White, FloatDirection::Up, std::nullopt}));
    EXPECT_EQ(p[0].history.at(2),
              (DutchHistoryEntry{"engine-3", 1, 0, true, Color::Black, FloatDirection::Down, std::nullopt}));
    EXPECT_EQ(p[0].score_half, 3);
    EXPECT_EQ(p[1].score_half, 3);
    EXPECT_EQ(p[2].score_half, 4);
}

TEST(DutchSwissTest, InvalidFeedbackIsRefused) {
    auto cfg = config(FormatKind::Swiss);
    cfg.pairing_system = SwissPairingSystem::FideDutch2026;
    cfg.dutch_backend = DutchPairingBackend::BuiltinPreview;
    cfg.rounds = 3;
    for (const FinishedGame& bad : {FinishedGame{std::nullopt, 1, 1, 1.0}, FinishedGame{std::nullopt, 0, 4, 1.0},
                                    FinishedGame{std::nullopt, 9, 0, 1.0}}) {
        Scheduler s = make(cfg, 4);
        batch(s);
        const auto got = s.next_games({FinishedGame{std::nullopt, 0, 2, 1.0}, bad});
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().message(), "config error: FIDE Dutch feedback contains an invalid participant");
        EXPECT_EQ(s.dutch_players()[0].score_half, 2);  // the results before it stay folded
    }
}

class DutchProgramTest : public ::testing::Test {
protected:
    std::string program(const std::string& body) {
        const auto p = dir_.path() / "pairer";
        std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
        std::filesystem::permissions(p, std::filesystem::perms::owner_all);
        return p.string();
    }
    ScratchDir dir_;
};

TEST_F(DutchProgramTest, OutsideProgramPairsTheRound) {
    auto cfg = config(FormatKind::Swiss);
    cfg.pairing_system = SwissPairingSystem::FideDutch2026;
    cfg.dutch_backend = DutchPairingBackend::BbpPairings;
    cfg.rounds = 1;
    // Boards by pairing number: 4 White against 1, 2 against 3, 5 has the bye.
    cfg.pairing_engine = program("printf '3\\n4 1\\n2 3\\n5 0\\n'");
    Scheduler s = make(cfg, 5);
    EXPECT_THAT(texts(batch(s)), ElementsAre("g1 p1 r1 3-0 o0", "g2 p2 r1 1-2 o0"));
    EXPECT_THAT(s.take_byes(), ElementsAre(ByeRecord{4, 1.0, 1, false}));
    EXPECT_TRUE(s.played_pairs().contains({0, 3}));
    EXPECT_TRUE(s.played_pairs().contains({1, 2}));
    expect_done(s);
}

TEST_F(DutchProgramTest, ProgramFailureIsTheCallsFailure) {
    auto cfg = config(FormatKind::Swiss);
    cfg.pairing_system = SwissPairingSystem::FideDutch2026;
    cfg.pairing_engine = program("echo broken >&2; exit 3");
    Scheduler s = make(cfg, 4);
    const auto got = s.next_games({});
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), "config error: bbpPairings rejected round 1 (exit 3): broken");
}

}  // namespace
}  // namespace vantorelle

// Building a scheduler, encounters (colours, pair numbers, openings) and
// round robins.

#include <cstdio>
#include <map>
#include <set>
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

TEST(ParticipantNamesTest, DisplayNamesInParticipantOrder) {
    // Names come from the display names in list order, since later code refers to participants by
    // their index in that list.
    EXPECT_THAT(collect_participant_names(engines(3)), ElementsAre("E1", "E2", "E3"));
    EXPECT_TRUE(collect_participant_names({}).empty());
}

TEST(EncounterTest, ColoursAndPairNumbers) {
    struct Case {
        std::uint32_t games;
        bool repeat, noswap, reverse;
        // Each text gives game number, pair number, round, White-Black and opening index.
        // Participants are counted from 0, the other numbers except the opening index from 1.
        std::vector<std::string> expected;  // encounter 0-1, then encounter 2-3
    };
    // With repeat, two consecutive games share a pair number and swap colours unless noswap is
    // set; reverse flips the colours of every game. Without repeat each game is its own pair and
    // colours stay put even with noswap off: {2, false, false, true} gives 1-0 twice.
    const Case cases[] = {
        {4, true, false, false, {"g1 p1 r1 0-1 o0", "g2 p1 r1 1-0 o0", "g3 p2 r1 0-1 o0", "g4 p2 r1 1-0 o0",
                                 "g5 p3 r1 2-3 o0", "g6 p3 r1 3-2 o0", "g7 p4 r1 2-3 o0", "g8 p4 r1 3-2 o0"}},
        {4, true, false, true, {"g1 p1 r1 1-0 o0", "g2 p1 r1 0-1 o0", "g3 p2 r1 1-0 o0", "g4 p2 r1 0-1 o0",
                                "g5 p3 r1 3-2 o0", "g6 p3 r1 2-3 o0", "g7 p4 r1 3-2 o0", "g8 p4 r1 2-3 o0"}},
        {4, true, true, false, {"g1 p1 r1 0-1 o0", "g2 p1 r1 0-1 o0", "g3 p2 r1 0-1 o0", "g4 p2 r1 0-1 o0",
                                "g5 p3 r1 2-3 o0", "g6 p3 r1 2-3 o0", "g7 p4 r1 2-3 o0", "g8 p4 r1 2-3 o0"}},
        {4, true, true, true, {"g1 p1 r1 1-0 o0", "g2 p1 r1 1-0 o0", "g3 p2 r1 1-0 o0", "g4 p2 r1 1-0 o0",
                               "g5 p3 r1 3-2 o0", "g6 p3 r1 3-2 o0", "g7 p4 r1 3-2 o0", "g8 p4 r1 3-2 o0"}},
        {4, false, true, false, {"g1 p1 r1 0-1 o0", "g2 p2 r1 0-1 o0", "g3 p3 r1 0-1 o0", "g4 p4 r1 0-1 o0",
                                 "g5 p5 r1 2-3 o0", "g6 p6 r1 2-3 o0", "g7 p7 r1 2-3 o0", "g8 p8 r1 2-3 o0"}},
        {2, false, false, true, {"g1 p1 r1 1-0 o0", "g2 p2 r1 1-0 o0", "g3 p3 r1 3-2 o0", "g4 p4 r1 3-2 o0"}},
        // An odd game starts a new pair with the first participant White again.
        {3, true, false, false, {"g1 p1 r1 0-1 o0", "g2 p1 r1 1-0 o0", "g3 p2 r1 0-1 o0", "g4 p3 r1 2-3 o0",
                                 "g5 p3 r1 3-2 o0", "g6 p4 r1 2-3 o0"}},
        // One game per encounter: the pair number still advances per encounter.
        {1, true, false, false, {"g1 p1 r1 0-1 o0", "g2 p2 r1 2-3 o0"}},
        {1, true, false, true, {"g1 p1 r1 1-0 o0", "g2 p2 r1 3-2 o0"}},
    };
    for (const auto& c : cases) {
        auto cfg = config(FormatKind::RoundRobin, c.games, c.repeat);
        cfg.noswap = c.noswap;
        cfg.reverse = c.reverse;
        Scheduler s = make(cfg, 4);
        // Both calls append to the same vector, and the scheduler carries its counters across
        // them: after four repeated games the second encounter starts at g5 and p3.
        std::vector<PlannedGame> games;
        ASSERT_TRUE(s.plan_encounter(1, 0, 1, games));
        ASSERT_TRUE(s.plan_encounter(1, 2, 3, games));
        SCOPED_TRACE(::testing::Message() << "games " << c.games << " repeat " << c.repeat << " noswap "
                                          << c.noswap << " reverse " << c.reverse);
        EXPECT_THAT(texts(games), ElementsAreArray(c.expected));
        for (const auto& g : games) {
            EXPECT_EQ(g.phase, KnockoutPhase::Regular);
            EXPECT_EQ(g.opening, Opening{});  // no suite: the empty opening
        }
        // The balance follows the colours actually planned.
        std::vector<std::int64_t> balance(4, 0);
        // One up for White, one down for Black. Four games with noswap leave participant 0 at +4
        // and 1 at -4, while swapped pairs cancel to 0; three repeated games leave +1 and -1.
        for (const auto& g : games) ++balance[g.white], --balance[g.black];
        EXPECT_EQ(s.color_balance(), balance);
    }
}

TEST(EncounterTest, OpeningsFollowTheAdvancePolicy) {
    ScratchDir dir;
    struct Case {
        AdvancePolicy policy;
        bool repeat;
        // Opening indices of the encounters (r1: 0-1), (r1: 2-3), (r2: 0-2), four games each.
        std::vector<std::uint64_t> expected;
    };
    // Default takes a new opening per pair with repeat and per game without it. Encounter holds
    // one opening for all four games and ignores repeat. Round holds it until the round number
    // changes, so both encounters of round 1 share index 0 and round 2 gets 1. In the wrapping
    // case twelve games draw from ten openings, so the last two get 0 and 1 again.
    const Case cases[] = {
        {AdvancePolicy::Default, true, {0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5}},
        {AdvancePolicy::Default, false, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1}},  // wraps after ten
        {AdvancePolicy::Encounter, true, {0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2}},
        {AdvancePolicy::Encounter, false, {0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2}},
        {AdvancePolicy::Round, true, {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1}},
    };
    for (const auto& c : cases) {
        auto cfg = config(FormatKind::RoundRobin, 4, c.repeat);
        cfg.openings = OpeningsConfig{};
        cfg.openings->file = dir.epd(10);
        cfg.openings->policy = c.policy;
        Scheduler s = make(cfg, 4);
        std::vector<PlannedGame> games;
        ASSERT_TRUE(s.plan_encounter(1, 0, 1, games));
        ASSERT_TRUE(s.plan_encounter(1, 2, 3, games));
        ASSERT_TRUE(s.plan_encounter(2, 0, 2, games));
        std::vector<std::uint64_t> indices;
        for (const auto& g : games) indices.push_back(g.opening.index);
        EXPECT_EQ(indices, c.expected) << "policy " << to_word(c.policy) << " repeat " << c.repeat;
        EXPECT_EQ(games[0].opening.source, "book.epd");
        ASSERT_TRUE(games[0].opening.start_fen.has_value());
    }
}

TEST(EncounterTest, RoundPolicyReusesTheOpeningAcrossBatches) {
    ScratchDir dir;
    // A Swiss round is paired from earlier results, so each round arrives in its own batch. The
    // current opening therefore has to survive between calls to next_games, not just within one.
    auto cfg = config(FormatKind::Swiss, 1);
    cfg.rounds = 3;
    cfg.openings = OpeningsConfig{};
    cfg.openings->file = dir.epd(10);
    cfg.openings->policy = AdvancePolicy::Round;
    Scheduler s = make(cfg, 6);
    std::vector<std::uint64_t> per_round;
    std::vector<FinishedGame> results;
    for (int round = 0; round < 3; ++round) {
        const auto games = batch(s, results);
        // Cleared once handed over, so that each finished game is reported to the scheduler a
        // single time.
        results.clear();
        std::set<std::uint64_t> used;
        // Every game is scored as a draw. The set collects the opening indices of the round, and
        // one element means that all its games shared an opening.
        for (const auto& g : games) used.insert(g.opening.index), results.push_back(result(g, 0.5));
        ASSERT_EQ(used.size(), 1u) << "round " << round + 1;
        per_round.push_back(*used.begin());
    }
    EXPECT_THAT(per_round, ElementsAre(0, 1, 2));
}

TEST(EncounterTest, StopExhaustionFailsAtTheFirstEncounterThatMustDraw) {
    ScratchDir dir;
    // Two games with repeat form one pair, so every encounter uses up one opening. Three openings
    // last for three encounters, and the fourth must fail.
    auto cfg = config(FormatKind::RoundRobin, 2, true);
    cfg.openings = OpeningsConfig{};
    cfg.openings->file = dir.epd(3);
    cfg.openings->exhaustion = ExhaustionPolicy::Stop;
    Scheduler s = make(cfg, 4);
    std::vector<PlannedGame> games;
    for (std::uint64_t k = 0; k < 3; ++k) ASSERT_TRUE(s.plan_encounter(1, 0, 1, games)) << k;
    // The failure comes back as an error from this call; the three encounters planned before it
    // succeeded.
    const auto failed = s.plan_encounter(1, 2, 3, games);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), CoreErrorKind::Opening);
    EXPECT_EQ(failed.error().message(), "opening error: opening suite exhausted (policy: stop)");

    // A round robin needs six pairs: the whole batch fails.
    Scheduler rr = make(cfg, 4);
    // Four participants make six encounters of one opening each against a suite of three. The
    // caller gets the error instead of a shortened batch.
    const auto all = rr.next_games({});
    ASSERT_FALSE(all);
    EXPECT_EQ(all.error().message(), "opening error: opening suite exhausted (policy: stop)");
}

TEST(RoundRobinTest, CircleMethodSchedules) {
    struct Case {
        FormatKind format;
        std::size_t participants;
        std::uint32_t rounds;
        std::vector<std::string> expected;
    };
    // Participant 0 keeps its seat while the others rotate: 0 1 2 3, then 0 3 1 2, then 0 2 3 1.
    // Seats pair up from the ends inwards, and the inner pair has its colours swapped, giving 0-3
    // 2-1, then 0-2 1-3, then 0-1 3-2. The second leg of a double round robin repeats this order
    // with colours reversed, so r4 is 3-0 1-2.
    const Case cases[] = {
        {FormatKind::RoundRobin, 4, 1,
         {"g1 p1 r1 0-3 o0", "g2 p2 r1 2-1 o0", "g3 p3 r2 0-2 o0", "g4 p4 r2 1-3 o0", "g5 p5 r3 0-1 o0",
          "g6 p6 r3 3-2 o0"}},
        // The bye marker is index 3: 0 sits out round 1, 1 round 2, 2 round 3.
        {FormatKind::RoundRobin, 3, 1, {"g1 p1 r1 2-1 o0", "g2 p2 r2 0-2 o0", "g3 p3 r3 0-1 o0"}},
        {FormatKind::DoubleRoundRobin, 4, 1,
         {"g1 p1 r1 0-3 o0", "g2 p2 r1 2-1 o0", "g3 p3 r2 0-2 o0", "g4 p4 r2 1-3 o0", "g5 p5 r3 0-1 o0",
          "g6 p6 r3 3-2 o0", "g7 p7 r4 3-0 o0", "g8 p8 r4 1-2 o0", "g9 p9 r5 2-0 o0", "g10 p10 r5 3-1 o0",
          "g11 p11 r6 1-0 o0", "g12 p12 r6 2-3 o0"}},
        // A second cycle continues the round numbers with the same order.
        {FormatKind::RoundRobin, 3, 2,
         {"g1 p1 r1 2-1 o0", "g2 p2 r2 0-2 o0", "g3 p3 r3 0-1 o0", "g4 p4 r4 2-1 o0", "g5 p5 r5 0-2 o0",
          "g6 p6 r6 0-1 o0"}},
        {FormatKind::RoundRobin, 2, 1, {"g1 p1 r1 0-1 o0"}},
    };
    for (const auto& c : cases) {
        auto cfg = config(c.format);
        cfg.rounds = c.rounds;
        Scheduler s = make(cfg, c.participants);
        EXPECT_THAT(texts(batch(s)), ElementsAreArray(c.expected))
            << to_word(c.format) << " of " << c.participants << ", rounds " << c.rounds;
        // All rounds came in the first batch. A finished schedule is reported as a success without
        // a batch, which callers must keep apart from an error.
        const auto again = s.next_games({});
        ASSERT_TRUE(again);
        EXPECT_FALSE(again->has_value());
    }
}

TEST(RoundRobinTest, EveryoneMeetsEveryoneAndSitsOutOncePerLeg) {
    // Odd and even fields are mixed because odd ones need the bye marker.
    for (std::size_t n : {5u, 6u, 7u, 10u}) {
        auto cfg = config(FormatKind::DoubleRoundRobin, 2, true);
        cfg.rounds = 2;
        Scheduler s = make(cfg, n);
        const auto games = batch(s);
        // The number of seats: an odd field is rounded up to make room for the bye.
        const std::size_t m = n + n % 2;
        // Two cycles of two legs, each leg m - 1 rounds long. For n = 5, m is 6 and there are 20
        // rounds.
        const std::uint32_t total_rounds = static_cast<std::uint32_t>(4 * (m - 1));
        // The three factors of 2 are games per encounter, legs and cycles; the rest is the number
        // of pairs. For n = 5 that is 8 * 10 = 80 games.
        ASSERT_EQ(games.size(), 2 * 2 * 2 * n * (n - 1) / 2) << n;
        std::map<std::pair<std::uint64_t, std::uint64_t>, int> met;
        std::map<std::uint32_t, std::set<std::uint64_t>> playing;
        for (const auto& g : games) {
            // minmax orders the two indices, so 1-2 and 2-1 count towards the same pair.
            ++met[std::minmax(g.white, g.black)];
            playing[g.round].insert(g.white);
            playing[g.round].insert(g.black);
        }
        EXPECT_EQ(met.size(), n * (n - 1) / 2) << n;
        for (const auto& [pair, count] : met) EXPECT_EQ(count, 8) << n;
        ASSERT_EQ(playing.size(), total_rounds) << n;
        EXPECT_EQ(playing.rbegin()->first, total_rounds);
        // Everyone plays in an even field and all but one in an odd field: 4 of 5 in each round. A
        // participant paired twice in one round would make the set too small.
        for (const auto& [round, who] : playing) EXPECT_EQ(who.size(), n - n % 2) << n << " round " << round;
        // Each leg plays both colours of every pair evenly.
        for (std::size_t p = 0; p < n; ++p) EXPECT_EQ(s.color_balance()[p], 0) << n;
    }
}

TEST(SchedulerConstructionTest, ZeroCountsReadAsOne) {
    auto zero = config(FormatKind::Gauntlet, 0, true);
    zero.rounds = 0;
    zero.seeds = 0;
    // Copied before the three counts are set, so the two configurations differ in nothing else.
    auto one = zero;
    one.games = 1;
    one.rounds = 1;
    one.seeds = 1;
    Scheduler a = make(zero, 4);
    Scheduler b = make(one, 4);
    // The accessors return the counts in effect, raised to 1, while config() further down still
    // holds the zeros.
    EXPECT_EQ(a.games(), 1u);
    EXPECT_EQ(a.rounds(), 1u);
    EXPECT_EQ(a.seeds(), 1u);
    EXPECT_EQ(texts(batch(a)), texts(batch(b)));
    EXPECT_EQ(a.config(), zero);  // the configuration as given
}

TEST(SchedulerConstructionTest, StartPositionSuites) {
    auto fixed = config(FormatKind::Match);
    fixed.rounds = 3;
    fixed.variant = VariantKind::Chess960;
    fixed.startpos = 7;
    Scheduler s = make(fixed, 2);
    // A fixed start position makes a suite of one opening, so all three rounds reuse index 0.
    EXPECT_EQ(s.suite_size(), 1u);
    for (const auto& g : batch(s)) {
        EXPECT_EQ(g.opening.source, "chess960:7/7");
        EXPECT_EQ(g.opening.index, 0u);
        EXPECT_TRUE(g.opening.chess960);
        EXPECT_TRUE(g.opening.moves.empty());
    }

    // Without an openings section or a variant there is no suite at all, which is reported as no
    // value and not as a size of 0.
    EXPECT_EQ(make(config(FormatKind::Match), 2).suite_size(), std::nullopt);
}

// The sources of the openings of a 961-game match, one game per round.
std::vector<std::string> sources_of_long_match(VariantKind variant, std::uint64_t seed) {
    auto cfg = config(FormatKind::Match);
    // One round more than the 960 entries of the suite, so the last game shows what happens when
    // the list runs out.
    cfg.rounds = 961;
    cfg.variant = variant;
    Scheduler s = make(cfg, 2, seed);
    // Holds for both variants: the double variant also gets a list of 960 entries, not one for
    // every combination of two sides.
    EXPECT_EQ(s.suite_size(), 960u);
    std::vector<std::string> sources;
    for (const auto& g : batch(s)) sources.push_back(g.opening.source);
    return sources;
}

TEST(SchedulerConstructionTest, Chess960ListIsAShuffleOfEveryPositionOnce) {
    const auto first = sources_of_long_match(VariantKind::Chess960, 42);
    // The 961st source is left out because it repeats the first.
    std::set<std::string> distinct(first.begin(), first.begin() + 960);
    EXPECT_EQ(distinct.size(), 960u);
    for (const auto& src : distinct) {
        unsigned w = 0, b = 0;
        ASSERT_EQ(std::sscanf(src.c_str(), "chess960:%u/%u", &w, &b), 2) << src;
        // Both sides share one number. Together with 960 distinct sources and the bound of 960
        // below, this means every number from 0 to 959 occurs exactly once.
        EXPECT_EQ(w, b);
        EXPECT_LT(w, 960u);
    }
    EXPECT_EQ(first[960], first[0]);  // wraps
    EXPECT_EQ(sources_of_long_match(VariantKind::Chess960, 42), first);
    EXPECT_NE(sources_of_long_match(VariantKind::Chess960, 43), first);
}

TEST(SchedulerConstructionTest, DoubleChess960DrawsBothSidesIndependently) {
    const auto first = sources_of_long_match(VariantKind::Dfrc, 42);
    int asymmetric = 0;
    for (std::size_t k = 0; k < 960; ++k) {
        unsigned w = 0, b = 0;
        ASSERT_EQ(std::sscanf(first[k].c_str(), "dfrc:%u/%u", &w, &b), 2) << first[k];
        EXPECT_LT(w, 960u);
        EXPECT_LT(b, 960u);
        asymmetric += w != b;
    }
    // Two independent draws from 960 agree about once in 960 times, so around 959 entries should
    // differ. The bound of 900 leaves ample room, while sides that were tied together would fall
    // far below it.
    EXPECT_GT(asymmetric, 900);
    EXPECT_EQ(sources_of_long_match(VariantKind::Dfrc, 42), first);
    EXPECT_NE(sources_of_long_match(VariantKind::Dfrc, 7), first);
}

TEST(SchedulerConstructionTest, OpeningsSectionWinsOverTheVariant) {
    ScratchDir dir;
    auto cfg = config(FormatKind::Match);
    cfg.variant = VariantKind::Chess960;
    cfg.openings = OpeningsConfig{};
    cfg.openings->file = dir.epd(4);
    Scheduler s = make(cfg, 2);
    // Four from the file and not 960 from the variant, so the variant adds nothing to the suite.
    EXPECT_EQ(s.suite_size(), 4u);
    EXPECT_EQ(batch(s)[0].opening.source, "book.epd");
}

TEST(SchedulerConstructionTest, OpeningSuiteFailuresAreReturned) {
    ScratchDir dir;
    // The file exists but holds only a line break, so reading it succeeds and the failure comes
    // from finding no opening in it.
    const auto empty = dir.write("empty.epd", "\n");
    struct Case {
        std::optional<std::filesystem::path> file;
        std::string expected;
    };
    const Case cases[] = {
        {std::nullopt, "opening error: openings.file is required"},
        {empty, "opening error: no openings found in '" + empty.string() + "'"},
    };
    for (const auto& c : cases) {
        auto cfg = config(FormatKind::Match);
        cfg.openings = OpeningsConfig{};
        cfg.openings->file = c.file;
        // The suite is loaded while the scheduler is built, so a bad openings section fails here
        // and not at the first batch.
        const auto s = Scheduler::from_config(cfg, engines(2), 1);
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().message(), c.expected);
    }
}

TEST(SchedulerConstructionTest, SameSeedSameScheduleWithRandomOrder) {
    ScratchDir dir;
    auto cfg = config(FormatKind::RoundRobin, 2, true);
    cfg.openings = OpeningsConfig{};
    cfg.openings->file = dir.epd(50);
    // The seed decides the random order. Six participants make 15 encounters with one opening each
    // out of 50, so two seeds are very unlikely to plan the same games.
    cfg.openings->order = BookOrder::Random;
    const auto plan = [&](std::uint64_t seed) {
        Scheduler s = make(cfg, 6, seed);
        return texts(batch(s));
    };
    EXPECT_EQ(plan(1234), plan(1234));
    EXPECT_NE(plan(1234), plan(1235));
}

TEST(GenfensTest, RequestText) {
    struct Case {
        const char* text;
        GenfensRequest expected;
    };
    // The first word is the count: 0 becomes 1, and text that is not a number, is negative or
    // exceeds 32 bits falls back to 256. A leading plus is accepted. The path counts only after
    // the exact word "book", and further words are ignored. The two parts are read separately, so
    // "x book a.bin" keeps its book although the count falls back.
    const Case cases[] = {
        {"0", {1, std::nullopt}},
        {"abc", {256, std::nullopt}},
        {"", {256, std::nullopt}},
        {"   ", {256, std::nullopt}},
        {"20 book a.bin extra", {20, "a.bin"}},
        {"20 books a.bin", {20, std::nullopt}},
        {"20 book", {20, std::nullopt}},
        {"+7\tbook  b.pgn", {7, "b.pgn"}},
        {"-7", {256, std::nullopt}},
        {"4294967295", {4294967295u, std::nullopt}},
        {"4294967296", {256, std::nullopt}},
        {"x book a.bin", {256, "a.bin"}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_genfens_request(c.text), c.expected) << '"' << c.text << '"';
}

TEST(GenfensTest, TheFirstEngineGeneratesTheSuite) {
    auto cfg = config(FormatKind::Match);
    cfg.openings = OpeningsConfig{};
    cfg.openings->genfens = "3";
    // An empty engine list is refused as a config error, since there is no engine to ask for
    // positions.
    const auto none = Scheduler::from_config(cfg, {}, 1);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), "config error: genfens needs at least one engine");

    auto two = engines(2);
    two[0].cmd = VT_TOOLS_BIN_DIR "/fake-engine/fake-engine";
    // This path cannot be started, so success shows that building the suite launches the first
    // engine alone.
    two[1].cmd = "/nonexistent/never-started";
    auto s = Scheduler::from_config(cfg, two, 1);
    ASSERT_TRUE(s) << s.error().message();
    EXPECT_EQ(s->suite_size(), 3u);
    auto batch = s->next_games({});
    // Three things are checked in turn: no error, a batch present, and at least one game in it.
    // The reference taken next points into this batch, so the batch must outlive it.
    ASSERT_TRUE(batch && *batch && !(*batch)->empty());
    const Opening& first = (*batch)->front().opening;
    EXPECT_EQ(first.source, "genfens:E1");
    ASSERT_TRUE(first.start_fen);
    EXPECT_EQ(first.fen, first.start_fen);

    // A failure of the generating engine is the scheduler's failure.
    two[0].cmd = "/nonexistent/never-started";
    // Generation runs inside from_config, so an engine that cannot start leaves the caller without
    // a scheduler.
    EXPECT_FALSE(Scheduler::from_config(cfg, two, 1));
}

TEST(SchedulerConstructionTest, DutchPlayersOnlyForTheFideSystem) {
    auto cfg = config(FormatKind::Swiss);
    EXPECT_TRUE(make(cfg, 3).dutch_players().empty());
    cfg.pairing_system = SwissPairingSystem::FideDutch2026;
    const auto players = make(cfg, 3).dutch_players();
    ASSERT_EQ(players.size(), 3u);
    for (std::uint32_t i = 0; i < 3; ++i) {
        // Only id, name and tpn are set; the other members keep their defaults, so the comparison
        // also fails if the scheduler fills in anything more. tpn counts from 1, unlike the
        // participant index.
        DutchPlayer expected;
        expected.id = fmt::format("engine-{}", i + 1);
        expected.name = fmt::format("E{}", i + 1);
        expected.tpn = i + 1;
        EXPECT_EQ(players[i], expected);
    }
    // The pairing system is still set from above, so the empty list shows that the format must be
    // Swiss as well.
    cfg.format = FormatKind::RoundRobin;
    EXPECT_TRUE(make(cfg, 3).dutch_players().empty());
}

}  // namespace
}  // namespace vantorelle

// The pairings file of the `scheduled` format: games as written, and the
// "{path}:{line}: …" messages.

#include <cerrno>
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

// Every scheduler() call in a test writes the same pairs.txt, so the table loops need each write
// to replace the last text. The file is read by the first next_games() call, not while the
// scheduler is built, so the folder must outlive the scheduler and bad content does not fail
// construction.
class PairingsFileTest : public ::testing::Test {
protected:
    // Four engines E1 … E4, or the given names.
    Scheduler scheduler(const std::string& text, std::optional<std::size_t> openings = std::nullopt,
                        std::vector<std::string> names = {}) {
        // The expected tables hold one game per written line, which shows that neither two games
        // per pairing nor repeat multiplies or mirrors a pairing here.
        auto cfg = config(FormatKind::Scheduled, 2, true);
        cfg.pairings_file = dir_.write("pairs.txt", text);
        // Without a count no suite is configured; the games then carry opening index 0 and a
        // fourth token on a line is ignored.
        if (openings) {
            cfg.openings = OpeningsConfig{};
            cfg.openings->file = dir_.epd(*openings);
        }
        auto list = engines(names.empty() ? 4 : names.size());
        for (std::size_t i = 0; i < names.size(); ++i) list[i].name = names[i];
        auto s = Scheduler::from_config(cfg, list, 1);
        if (!s) throw std::runtime_error(s.error().message());
        return std::move(*s);
    }
    std::string path() const { return (dir_.path() / "pairs.txt").string(); }

    ScratchDir dir_;
};

TEST_F(PairingsFileTest, GamesAsWritten) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::size_t> openings;
        std::vector<std::string> expected;
    };
    // Engines and openings count from 1 in the file and from 0 in the expected text, so "3 1 2"
    // becomes r3 0-1. In the ten-position suite, token 5 gives o4 and token 12 wraps to o1, as 11
    // mod 10 is 1. The lines without a token still get o0, o1 and o2, although they are the first,
    // third and fifth.
    const Case cases[] = {
        {"numbers, names, comments and blanks",
         "# round white black\n\n3 1 2\n  1 E3 4  \n\t# indented comment\n0 +2 E1\n",
         std::nullopt,
         {"g1 p1 r3 0-1 o0", "g2 p2 r1 2-3 o0", "g3 p3 r0 1-0 o0"}},
        {"Windows line ends", "1 1 2\r\n2 2 1\r\n", std::nullopt, {"g1 p1 r1 0-1 o0", "g2 p2 r2 1-0 o0"}},
        {"no line end at the end", "1 1 2", std::nullopt, {"g1 p1 r1 0-1 o0"}},
        {"extra tokens ignored", "+1 1 2 3 and more\n", 5, {"g1 p1 r1 0-1 o2"}},
        {"no suite: the opening token is ignored", "1 1 2 #\n1 3 4 0\n1 4 3 x\n", std::nullopt,
         {"g1 p1 r1 0-1 o0", "g2 p2 r1 2-3 o0", "g3 p3 r1 3-2 o0"}},
        // Lines without a number take the suite's order, unaffected by the others.
        {"suite order and numbers", "1 1 2\n1 3 4 5\n1 2 1\n1 4 3 12\n1 1 3\n", 10,
         {"g1 p1 r1 0-1 o0", "g2 p2 r1 2-3 o4", "g3 p3 r1 1-0 o1", "g4 p4 r1 3-2 o1", "g5 p5 r1 0-2 o2"}},
        {"wrapping suite", "1 1 2\n1 1 2\n1 1 2\n", 2, {"g1 p1 r1 0-1 o0", "g2 p2 r1 0-1 o1", "g3 p3 r1 0-1 o0"}},
        {"no-break space separates", "1\u00a01 2\n", std::nullopt, {"g1 p1 r1 0-1 o0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scheduler s = scheduler(c.text, c.openings);
        const auto games = batch(s);
        EXPECT_THAT(texts(games), ElementsAreArray(c.expected));
        // Pairings-file games leave the encounter state alone.
        EXPECT_THAT(s.color_balance(), ElementsAre(0, 0, 0, 0));
        // The whole file comes as one batch. The next call succeeds with an empty optional, which
        // is not an error, even where just the first of several games has been reported.
        const auto again = s.next_games({result(games[0], 1.0)});
        ASSERT_TRUE(again);
        EXPECT_FALSE(again->has_value());
    }
}

TEST_F(PairingsFileTest, ParticipantTokens) {
    struct Case {
        const char* token;
        std::optional<std::uint64_t> expected;
    };
    // Engine 4 is named "2": the number wins over the name.
    const std::vector<std::string> names = {"Alpha", "alpha", "5", "2", "Alpha"};
    // With five engines "5" is index 4 although index 2 bears that name, and the duplicate "Alpha"
    // resolves to its first holder. The last token is 2^64, one more than 64 bits can hold, and
    // must be refused rather than wrap round.
    const Case cases[] = {
        {"1", 0}, {"+2", 1}, {"5", 4}, {"2", 1}, {"Alpha", 0}, {"alpha", 1},
        {"6", std::nullopt}, {"0", std::nullopt}, {"-1", std::nullopt}, {"ALPHA", std::nullopt},
        {"18446744073709551616", std::nullopt},
    };
    Scheduler s = scheduler("1 1 2\n", std::nullopt, names);
    for (const auto& c : cases) {
        const auto got = s.resolve_participant(c.token, "p.txt", 7);
        if (c.expected) {
            ASSERT_TRUE(got) << c.token;
            EXPECT_EQ(*got, *c.expected) << c.token;
        } else {
            ASSERT_FALSE(got) << c.token;
            EXPECT_EQ(got.error().message(), fmt::format("config error: p.txt:7: unknown engine '{}'", c.token));
        }
    }
    // With four engines, 5 is looked up as a name.
    Scheduler four = scheduler("1 1 2\n");
    EXPECT_FALSE(four.resolve_participant("5", "p.txt", 1));
    EXPECT_EQ(four.resolve_participant("4", "p.txt", 1), 3u);
}

TEST_F(PairingsFileTest, Messages) {
    struct Case {
        std::string text;
        std::optional<std::size_t> openings;
        std::string expected;  // after "config error: {path}:"
    };
    // Blank and comment lines count towards the reported line number. 4294967296 is 2^32, one past
    // the largest 32-bit round. Self-play is judged on resolved engines, so "2" and "E2" collide.
    // The opening-token cases need a suite, since the token is ignored without one.
    const Case cases[] = {
        {"1 1\n", std::nullopt, "1: expected 'round white black [opening]'"},
        {"# header\n\n1\n", std::nullopt, "3: expected 'round white black [opening]'"},
        {"x 1 2\n", std::nullopt, "1: bad round"},
        {"-1 1 2\n", std::nullopt, "1: bad round"},
        {"4294967296 1 2\n", std::nullopt, "1: bad round"},
        {"1 1 2\n\n1 9 2\n", std::nullopt, "3: unknown engine '9'"},
        {"1 1 Nobody\n", std::nullopt, "1: unknown engine 'Nobody'"},
        {"1 Nobody x\n", std::nullopt, "1: unknown engine 'Nobody'"},  // White is checked first
        {"1 2 E2\n", std::nullopt, "1: an engine cannot play itself"},
        {"1 1 2 #\n", 3, "1: bad opening index"},
        {"1 1 2 1.5\n", 3, "1: bad opening index"},
        {"1 1 2 0\n", 3, "1: opening index must be 1 or more"},
        // The first bad line ends the reading, whatever follows.
        {"1 1 2\r\n# c\r\n1 3 3\r\nbad\r\n", std::nullopt, "3: an engine cannot play itself"},
    };
    for (const auto& c : cases) {
        Scheduler s = scheduler(c.text, c.openings);
        const auto got = s.next_games({});
        ASSERT_FALSE(got) << c.text;
        EXPECT_EQ(got.error().kind(), CoreErrorKind::Config) << c.text;
        EXPECT_EQ(got.error().message(), "config error: " + path() + ":" + c.expected) << c.text;
        // A failed reading is final.
        const auto again = s.next_games({});
        ASSERT_TRUE(again);
        EXPECT_FALSE(again->has_value());
    }
}

TEST_F(PairingsFileTest, FileLevelFailures) {
    for (const std::string text : {"", "\n\n", "# only\n  # comments\r\n"}) {
        Scheduler s = scheduler(text);
        const auto got = s.next_games({});
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().message(), "config error: no pairings found in '" + path() + "'");
    }

    // The byte 0xff cannot occur in UTF-8. It stands in the opening token, which would be ignored
    // without a suite, yet the reading still fails, as an I/O error and not a config error.
    Scheduler bad_utf8 = scheduler("1 1 2 \xff\n");
    const auto not_text = bad_utf8.next_games({});
    ASSERT_FALSE(not_text);
    EXPECT_EQ(not_text.error().kind(), CoreErrorKind::Io);

    Scheduler missing = scheduler("1 1 2\n");
    std::filesystem::remove(path());
    const auto gone = missing.next_games({});
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().kind(), CoreErrorKind::Io);
    EXPECT_EQ(gone.error().os_error(), ENOENT);

    // scheduler() would set pairings_file, so make() is used instead. It throws if from_config()
    // fails, so the missing setting must first be reported by next_games().
    auto cfg = config(FormatKind::Scheduled);
    Scheduler none = make(cfg, 2);
    const auto unset = none.next_games({});
    ASSERT_FALSE(unset);
    EXPECT_EQ(unset.error().message(), "config error: scheduled format requires pairings-file");
}

TEST_F(PairingsFileTest, SuiteRunsOutUnderStop) {
    auto cfg = config(FormatKind::Scheduled);
    // The second line names its opening and uses up no turn in the suite order. The first and
    // third lines take positions 0 and 1, so the fourth finds none left. The call then fails as a
    // whole, without handing out the three games that had an opening.
    cfg.pairings_file = dir_.write("pairs.txt", "1 1 2\n1 2 1 1\n1 1 2\n1 2 1\n");
    cfg.openings = OpeningsConfig{};
    cfg.openings->file = dir_.epd(2);
    cfg.openings->exhaustion = ExhaustionPolicy::Stop;
    Scheduler s = make(cfg, 2);
    const auto got = s.next_games({});
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), "opening error: opening suite exhausted (policy: stop)");
}

}  // namespace
}  // namespace vantorelle

// Whole tournament files, read and then validated, as an operator meets them.

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "validation/validate.hpp"

namespace vantorelle {
namespace {

// Binary mode keeps the bytes as they are in the file. If the file cannot be opened, the result is
// an empty string, and the failure appears only in the checks of the caller.
std::string fixture(const std::string& name) {
    std::ifstream in(std::string(VT_TESTDATA_DIR) + "/validation/" + name, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A parse failure is recorded, but the test goes on with a default configuration. Later failures
// in the same test can therefore be mere consequences of this one.
TournamentConfig read(const std::string& text) {
    auto r = TournamentConfig::from_toml(text);
    EXPECT_TRUE(r) << (r ? "" : r.error().message());
    return r ? *r : TournamentConfig{};
}

TEST(FileValidationTest, EngineSwissResolvesEveryEntry) {
    const TournamentConfig config = read(fixture("engine-swiss.toml"));
    auto r = validate(config);
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ(r->size(), 4u);
    // These references point into `r`, which must stay unchanged while they are used.
    const ResolvedEngine& sf = (*r)[0];
    const ResolvedEngine& sf2 = (*r)[1];
    const ResolvedEngine& toga = (*r)[2];
    const ResolvedEngine& fairy = (*r)[3];

    EXPECT_EQ(sf.name, "stockfish");
    EXPECT_EQ(sf.cmd, "stockfish");
    EXPECT_EQ(sf.dir, std::nullopt);
    // Times are in milliseconds: a base of 10 s with 0.1 s added per move and no move count.
    EXPECT_EQ(sf.tc, TimeControl::increment({{std::nullopt, 10000, 100}}));
    EXPECT_EQ(sf.threads, 2u);
    // A figure inferred from Hash includes a margin of 64, so 192 matches a Hash of 128.
    EXPECT_EQ(sf.memory_mb, std::optional<std::uint64_t>(192));
    EXPECT_EQ(sf.args, std::vector<std::string>{"--shared"});
    EXPECT_EQ(sf.priority, ProcessPriority::BelowNormal);

    EXPECT_EQ(sf2.name, "stockfish#2");
    EXPECT_EQ(sf2.tc, TimeControl::delay({{40, 60000, 0}}, 100));
    EXPECT_EQ(sf2.threads, 1u);

    EXPECT_EQ(toga.name, "Toga");
    EXPECT_EQ(toga.memory_mb, std::optional<std::uint64_t>(300));
    EXPECT_EQ(toga.option.size(), 2u);  // Hash from `each`, hash of its own
    EXPECT_EQ(toga.priority, ProcessPriority::Idle);

    EXPECT_EQ(fairy.proto, Proto::Cecp);
    // An unlimited control is acceptable here because the depth limit of 6 below bounds the
    // search.
    EXPECT_EQ(fairy.tc, TimeControl::unlimited());
    EXPECT_EQ(fairy.depth, std::optional<std::uint32_t>(6));
    EXPECT_EQ(fairy.args, std::vector<std::string>{"-q"});
}

// Patches single lines of a valid fixture, then parses and validates the result. Rows with two
// edits plant two faults and fix which one is reported.
TEST(FileValidationTest, FirstFaultOfAFileIsReported) {
    struct Edit {
        std::string line;  // a whole line of the fixture
        std::string replacement;
    };
    struct Case {
        const char* label;
        std::vector<Edit> edits;
        std::string error;
    };
    const Case cases[] = {
        {"too many rounds and no concurrency",
         {{"rounds = 3", "rounds = 4"}, {"concurrency = 2", "concurrency = 0"}},
         "Swiss has at most 3 repeat-free rounds with 4 participants"},
        {"engine thread need above the budget", {{"max-threads = 4", "max-threads = 1"}},
         "engine 'stockfish': resource-threads (2) exceeds resources.max-threads (1)"},
        {"memory budget below a Hash", {{"max-memory-mb = 512", "max-memory-mb = 150"}},
         "engine 'stockfish': resource-memory-mb (192) exceeds resources.max-memory-mb (150)"},
        {"an entry's own st meets the shared tc", {{"tc = \"inf\"", "st = 0.25"}},
         "engine 'fairymax': `tc` and `st` are mutually exclusive"},
        {"dutch rules before the rounds", {{"games = 1", "games = 2"}, {"rounds = 3", "rounds = 9"}},
         "FIDE Dutch uses one game per pairing: set `games = 1` and `repeat = false`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::string text = fixture("engine-swiss.toml");
        for (const Edit& e : c.edits) {
            // The newlines on both sides force a match on the whole line, so `games = 1` cannot
            // hit `games = 10`. The first line of the file has no newline before it and cannot be
            // edited this way.
            const auto at = text.find("\n" + e.line + "\n");
            // Stops the test if the fixture no longer contains the line. Otherwise the edit would
            // be lost and the row would test something else.
            ASSERT_NE(at, std::string::npos) << e.line;
            // `at` is the position of the leading newline, so the replacement starts one further
            // and leaves both newlines in place.
            text.replace(at + 1, e.line.size(), e.replacement);
        }
        auto r = read(text).validate();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), c.error);
    }
}

TEST(FileValidationTest, HumanSwissComesOutInInitialRankingOrder) {
    const TournamentConfig config = read(fixture("human-swiss.toml"));
    auto r = config.validate_human();
    ASSERT_TRUE(r) << r.error().message();
    std::vector<std::string> ids;
    for (const auto& p : *r) ids.push_back(p.id);
    // 2450 IM first; among the 2210s the FM, then by lower-cased name:
    // "ana" < "éva" < "øle" in UTF-8 byte order.
    EXPECT_EQ(ids, (std::vector<std::string>{"p-bo", "p-ada", "p-ana", "p-eva", "p-ole"}));
    // Each validator refuses the other mode's files, even when the file is valid for its own.
    EXPECT_EQ(config.validate().error().text(), "human tournaments contain players, not engine executables");
    EXPECT_EQ(read(fixture("engine-swiss.toml")).validate_human().error().text(),
              "engine tournaments do not contain human players");
}

}  // namespace
}  // namespace vantorelle

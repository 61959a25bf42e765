// Rounds of tournaments the outside pairing program generated with random
// results (its generator pairs every round itself; round K + 1 of a file is
// exactly what "--dutch FILE -p" answers for the file cut after round K).
// The built-in answer must be legal and never worse by the solver's own order.

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dutch_checks.hpp"
#include "support/trf_players.hpp"

namespace vantorelle {
namespace {

using test_support::TrfTournament;

TrfTournament fixture(const std::string& name) {
    std::ifstream in(std::string(VT_TESTDATA_DIR) + "/dutch/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return test_support::read_trf(text.str());
}

struct FixtureCase {
    const char* file;
    std::vector<std::uint32_t> cuts;  // rounds played before the round paired
};

void PrintTo(const FixtureCase& c, std::ostream* os) { *os << c.file; }

class DutchOutsideAnswersTest : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(DutchOutsideAnswersTest, NeverWorseThanTheOutsideProgram) {
    const auto& c = GetParam();
    const auto t = fixture(c.file);
    ASSERT_FALSE(t.players.empty());
    int better = 0;
    int equal = 0;
    for (const auto cut : c.cuts) {
        SCOPED_TRACE(::testing::Message() << "round " << cut + 1);
        const auto input = test_support::dutch_input_after(t, cut);
        const auto outside = test_support::recorded_round(t, cut + 1);
        DutchSearchStats stats;
        const auto ours = pair_dutch_round(input, &stats);
        ASSERT_TRUE(ours.has_value()) << ours.error().message();
        EXPECT_FALSE(stats.budget_exhausted);
        dutch_test::check_round(input, *ours);

        switch (dutch_test::judge(input, *ours, outside)) {
            case dutch_test::Verdict::Better: ++better; break;
            case dutch_test::Verdict::Equal: ++equal; break;
            case dutch_test::Verdict::Worse: ADD_FAILURE() << "worse than the outside program's answer"; break;
        }
    }
    std::printf("%s: %zu rounds, %d better, %d equal\n", c.file, c.cuts.size(), better, equal);
}

INSTANTIATE_TEST_SUITE_P(
    Generated, DutchOutsideAnswersTest,
    ::testing::Values(FixtureCase{"generated-10.trf", {1, 2, 3, 4}}, FixtureCase{"generated-20.trf", {1, 2, 3, 4, 5, 6}},
                      FixtureCase{"generated-37.trf", {1, 2, 3, 4, 5, 6, 7, 8}},
                      FixtureCase{"generated-60.trf", {1, 2, 3, 4, 5, 6, 7, 8}},
                      FixtureCase{"generated-101.trf", {2, 4, 6, 8}}, FixtureCase{"generated-200.trf", {3, 8}}),
    [](const auto& info) {
        std::string name = info.param.file;
        name = name.substr(0, name.find('.'));
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

}  // namespace
}  // namespace vantorelle

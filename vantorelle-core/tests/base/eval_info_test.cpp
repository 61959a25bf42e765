/*
 * Checks that an EvalInfo converted to nlohmann ordered JSON writes a key only for a field that
 * holds a value, in a fixed order.
 */
#include <string>

#include <gtest/gtest.h>

#include "base/eval_info.hpp"

namespace vantorelle {
namespace {

TEST(EvalInfoJsonTest, WritesPresentKeysInRecordOrder) {
    struct Case {
        const char* name;
        EvalInfo eval;
        const char* json;
    };
    EvalInfo full{-35, std::nullopt, 18, 27, 123456789012ULL, 1500, "e2e4 e7e5"};
    EvalInfo mate_only;
    mate_only.mate = -3;
    EvalInfo score_only;
    score_only.score_cp = 12;
    EvalInfo odd_pv;
    odd_pv.pv = "a\"b\\c\n";
    const Case cases[] = {
        {"empty", EvalInfo{}, "{}"},
        {"score only", score_only, R"({"score_cp":12})"},
        {"mate only", mate_only, R"({"mate":-3})"},
        {"all", full,
         R"({"score_cp":-35,"depth":18,"seldepth":27,"nodes":123456789012,"time_ms":1500,"pv":"e2e4 e7e5"})"},
        {"escaped pv", odd_pv, R"({"pv":"a\"b\\c\n"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Comparing the dumped text makes key order part of the check; ordered_json is needed for
        // that, because the plain json type sorts its keys.
        EXPECT_EQ(nlohmann::ordered_json(c.eval).dump(), c.json);
    }
}

}  // namespace
}  // namespace vantorelle

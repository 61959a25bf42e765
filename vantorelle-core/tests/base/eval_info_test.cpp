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
        EXPECT_EQ(nlohmann::ordered_json(c.eval).dump(), c.json);
        const auto back = eval_info_from_json(nlohmann::json::parse(c.json));
        ASSERT_TRUE(back.has_value()) << back.error().message();
        EXPECT_EQ(*back, c.eval);
    }
}

TEST(EvalInfoJsonTest, ReadingToleratesOrderNullsAndUnknownKeys) {
    EvalInfo expected;
    expected.score_cp = -2147483647 - 1;
    expected.depth = 4294967295U;
    expected.nodes = 18446744073709551615ULL;
    const auto read = eval_info_from_json(nlohmann::ordered_json::parse(
        R"({"nodes":18446744073709551615,"extra":[1,{"x":2}],"mate":null,"depth":4294967295,"score_cp":-2147483648,"pv":null})"));
    ASSERT_TRUE(read.has_value()) << read.error().message();
    EXPECT_EQ(*read, expected);
}

TEST(EvalInfoJsonTest, RefusesValuesOfTheWrongTypeOrRange) {
    const char* cases[] = {
        R"([])",
        R"("x")",
        R"(null)",
        R"({"score_cp":"12"})",
        R"({"score_cp":2147483648})",
        R"({"score_cp":-2147483649})",
        R"({"mate":1.5})",
        R"({"depth":-1})",
        R"({"depth":4294967296})",
        R"({"seldepth":1.0})",
        R"({"nodes":-5})",
        R"({"time_ms":true})",
        R"({"pv":42})",
    };
    for (const char* text : cases) {
        const auto read = eval_info_from_json(nlohmann::json::parse(text));
        ASSERT_FALSE(read.has_value()) << text;
        EXPECT_EQ(read.error().kind(), CoreErrorKind::Log) << text;
        EXPECT_NE(read.error().message().find("struct EvalInfo"), std::string::npos) << read.error().message();
    }
}

}  // namespace
}  // namespace vantorelle

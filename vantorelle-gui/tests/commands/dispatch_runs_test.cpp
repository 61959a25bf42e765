// Whole commands through `invoke_dispatch`: blocking work that cannot starve
// the polls, and real runs started, polled, opened and compared.

#include <chrono>
#include <algorithm>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "dispatch_fixture.hpp"

namespace vantorelle {
namespace {

using namespace std::chrono_literals;
using testing::Answered;
using testing::DispatchFixture;

const std::string kFakeEngine = VT_TOOLS_BIN_DIR "/fake-engine/fake-engine";

class DispatchRuns : public DispatchFixture {
protected:
    // Starts a short real match and polls the snapshot until it has ended;
    // answers the run folder.
    std::string play(const std::string& event) {
        const Answered started = call("start_tournament", R"({"cfg":{"event":")" + event + R"(","format":"match",
            "games":2,"maxmoves":30,"each":{"tc":"10+0.1","depth":2},
            "engine":[{"name":"SF","cmd":"/usr/games/stockfish"},
                      {"name":"FM","cmd":"/usr/games/fairymax","proto":"cecp"}]},"fresh":null})");
        EXPECT_TRUE(started.answer) << started.answer.error();
        if (!started.answer) return "";
        const auto deadline = std::chrono::steady_clock::now() + 120s;
        while (std::chrono::steady_clock::now() < deadline) {
            const Answered polled = call("snapshot", "{}");
            EXPECT_TRUE(polled.answer) << polled.answer.error();
            const JsonValue view = parse(polled.answer.value_or("{}"));
            if (view.find("finished") && view.find("finished")->as_bool() && !view.find("running")->as_bool()) {
                EXPECT_EQ(*view.find("completed"), JsonValue(std::uint64_t{2}));
                return parse(*started.answer).as_string();
            }
            std::this_thread::sleep_for(20ms);  // the page polls; so does this test
        }
        ADD_FAILURE() << "the run did not end";
        return "";
    }
};

TEST_F(DispatchRuns, BlockingWorkDoesNotStarveThePolls) {
    // Four compliance tests whose engine never ends its search fill the
    // blocking pool for the whole response time-out.
    std::vector<std::future<Answered>> compliance;
    for (int i = 0; i < 4; ++i) {
        compliance.push_back(invoke("compliance_engine", R"({"cmd":")" + kFakeEngine +
                                                             R"(","args":["--stall-at","1","--ignore-stop"]})"));
    }
    std::this_thread::sleep_for(50ms);  // let them reach the pool

    for (int i = 0; i < 100; ++i) ASSERT_TRUE(call("snapshot", R"({"selectedGame":7})").answer);
    const Answered page = call("completed_games", R"({"filters":{}})");
    ASSERT_TRUE(page.answer) << page.answer.error();
    EXPECT_TRUE(page.answer->starts_with(R"({"items":[],"total":0,)")) << *page.answer;
    for (auto& f : compliance) EXPECT_EQ(f.wait_for(0s), std::future_status::timeout);

    for (auto& f : compliance) {
        ASSERT_EQ(f.wait_for(60s), std::future_status::ready);
        const Answered report = f.get();
        ASSERT_TRUE(report.answer) << report.answer.error();
        EXPECT_TRUE(report.answer->starts_with(R"({"schema_version":1,"compliant":false,)")) << *report.answer;
        EXPECT_TRUE(report.thread.starts_with("vt-blocking-")) << report.thread;
    }
}

TEST_F(DispatchRuns, StartPollOpenCompareAndList) {
    const std::string first = play("Dispatch one");
    const std::string second = play("Dispatch two");
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    ASSERT_NE(first, second);

    const Answered opened = call("open_tournament", R"({"dir":)" + to_json_text(JsonValue(first)) + "}");
    ASSERT_TRUE(opened.answer) << opened.answer.error();
    const JsonValue open = parse(*opened.answer);
    EXPECT_EQ(*open.find("completed"), JsonValue(std::uint64_t{2}));
    EXPECT_EQ(*open.find("state"), JsonValue("finished"));
    EXPECT_EQ(*open.find("config")->find("event"), JsonValue("Dispatch one"));

    const Answered compared = call("compare_runs", R"({"baseline":)" + to_json_text(JsonValue(first)) +
                                                       R"(,"current":)" + to_json_text(JsonValue(second)) +
                                                       R"(,"anchor":"SF"})");
    ASSERT_TRUE(compared.answer) << compared.answer.error();
    EXPECT_TRUE(compared.thread.starts_with("vt-blocking-"));
    const JsonValue report = parse(*compared.answer);
    EXPECT_EQ(*report.find("anchor"), JsonValue("SF"));
    EXPECT_NE(report.find("verdict"), nullptr);

    const Answered overview = call("lifecycle_overview");
    ASSERT_TRUE(overview.answer) << overview.answer.error();
    std::vector<std::string> listed;
    const JsonValue data = parse(*overview.answer);
    for (const JsonValue& entry : data.find("history")->as_array()) {
        listed.push_back(entry.find("run_dir")->as_string());
    }
    EXPECT_EQ(listed.size(), 2u);
    EXPECT_NE(std::find(listed.begin(), listed.end(), first), listed.end());
    EXPECT_NE(std::find(listed.begin(), listed.end(), second), listed.end());
}

}  // namespace
}  // namespace vantorelle

// Whole commands through `invoke_dispatch`: blocking work that cannot starve
// the polls, real runs started, polled, opened and compared, an arbiter desk
// through its six commands, and a run killed in another process resumed.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "desk/fixtures.hpp"
#include "dispatch_fixture.hpp"
#include "events/log_reader.hpp"
#include "runner/driver_support.hpp"
#include "session/session_child_support.hpp"
#include "support/files.hpp"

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
        // The event name is pasted in unescaped, so it must not contain quotes or backslashes. Two
        // games of at most 30 moves at depth 2 keep the match short; both engines must be
        // installed at these paths.
        const Answered started = call("start_tournament", R"({"cfg":{"event":")" + event + R"(","format":"match",
            "games":2,"maxmoves":30,"each":{"tc":"10+0.1","depth":2},
            "engine":[{"name":"SF","cmd":"/usr/games/stockfish"},
                      {"name":"FM","cmd":"/usr/games/fairymax","proto":"cecp"}]},"fresh":null})");
        EXPECT_TRUE(started.answer) << started.answer.error();
        // A fatal ASSERT cannot be used in a method that returns a value, so failure is reported
        // as an empty string and the caller has to check for it.
        if (!started.answer) return "";
        const auto deadline = std::chrono::steady_clock::now() + 120s;
        while (std::chrono::steady_clock::now() < deadline) {
            const Answered polled = call("snapshot", "{}");
            EXPECT_TRUE(polled.answer) << polled.answer.error();
            const JsonValue view = parse(polled.answer.value_or("{}"));
            // Both flags are awaited because a test may start another run right after this one.
            // The lookup is tested first, since an empty view has no "finished" to dereference.
            if (view.find("finished") && view.find("finished")->as_bool() && !view.find("running")->as_bool()) {
                EXPECT_EQ(*view.find("completed"), JsonValue(std::uint64_t{2}));
                // The start command answers a JSON string; parsing removes the quotes and escapes
                // from the folder path.
                return parse(*started.answer).as_string();
            }
            std::this_thread::sleep_for(20ms);  // the page polls; so does this test
        }
        ADD_FAILURE() << "the run did not end";
        return "";
    }

    // The run folders the history lists, in its order.
    std::vector<std::string> history() {
        const Answered overview = call("lifecycle_overview");
        EXPECT_TRUE(overview.answer) << overview.answer.error();
        std::vector<std::string> listed;
        // After a failed call the fallback has an empty history, so the loop still finds its array
        // and the failure above is the one reported.
        const JsonValue data = parse(overview.answer.value_or(R"({"history":[]})"));
        for (const JsonValue& entry : data.find("history")->as_array()) {
            listed.push_back(entry.find("run_dir")->as_string());
        }
        return listed;
    }

    // Goes through the JSON writer so that a path with quotes or backslashes is escaped correctly
    // when it is pasted into the arguments.
    static std::string quoted(const std::filesystem::path& path) { return to_json_text(JsonValue(path.string())); }
};

TEST_F(DispatchRuns, BlockingWorkDoesNotStarveThePolls) {
    // Four compliance tests whose engine does not end its first search until
    // told to stop fill the blocking pool for a whole step time-out.
    std::vector<std::future<Answered>> compliance;
    for (int i = 0; i < 4; ++i) {
        compliance.push_back(invoke("compliance_engine", R"({"cmd":")" + kFakeEngine +
                                                             R"(","args":["--stall-at","1"]})"));
    }
    std::this_thread::sleep_for(50ms);  // let them reach the pool

    // No run has been started, so game 7 does not exist; a poll with a stale selection must still
    // be answered.
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(call("snapshot", R"({"selectedGame":7})").answer);
    const Answered page = call("completed_games", R"({"filters":{}})");
    ASSERT_TRUE(page.answer) << page.answer.error();
    EXPECT_TRUE(page.answer->starts_with(R"({"items":[],"total":0,)")) << *page.answer;
    // Proves the four calls were still pending after the polls. Had they finished earlier, the
    // polls would have shown nothing about a full pool.
    for (auto& f : compliance) EXPECT_EQ(f.wait_for(0s), std::future_status::timeout);

    for (auto& f : compliance) {
        ASSERT_EQ(f.wait_for(60s), std::future_status::ready);
        const Answered report = f.get();
        ASSERT_TRUE(report.answer) << report.answer.error();
        // An engine that fails the test is a normal report with "compliant" false; the command
        // itself succeeds.
        EXPECT_TRUE(report.answer->starts_with(R"({"schema_version":1,"compliant":false,)")) << *report.answer;
        EXPECT_TRUE(report.thread.starts_with("vt-blocking-")) << report.thread;
    }
}

TEST_F(DispatchRuns, StartPollOpenCompareAndList) {
    const std::string first = play("Dispatch one");
    const std::string second = play("Dispatch two");
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    // Two runs with the same settings apart from the event name must not share a folder.
    ASSERT_NE(first, second);

    // The second run is the latest one in the session, so opening the first shows that the answer
    // is built from the folder asked for.
    const Answered opened = call("open_tournament", R"({"dir":)" + to_json_text(JsonValue(first)) + "}");
    ASSERT_TRUE(opened.answer) << opened.answer.error();
    const JsonValue open = parse(*opened.answer);
    EXPECT_EQ(*open.find("completed"), JsonValue(std::uint64_t{2}));
    EXPECT_EQ(*open.find("state"), JsonValue("finished"));
    EXPECT_EQ(*open.find("config")->find("event"), JsonValue("Dispatch one"));

    // The anchor has to be an engine that takes part in both runs; "SF" does.
    const Answered compared = call("compare_runs", R"({"baseline":)" + to_json_text(JsonValue(first)) +
                                                       R"(,"current":)" + to_json_text(JsonValue(second)) +
                                                       R"(,"anchor":"SF"})");
    ASSERT_TRUE(compared.answer) << compared.answer.error();
    EXPECT_TRUE(compared.thread.starts_with("vt-blocking-"));
    const JsonValue report = parse(*compared.answer);
    EXPECT_EQ(*report.find("anchor"), JsonValue("SF"));
    // Only its presence is checked, because the verdict depends on how the real games went.
    EXPECT_NE(report.find("verdict"), nullptr);

    const std::vector<std::string> listed = history();
    EXPECT_EQ(listed.size(), 2u);
    // The membership checks leave the order of the history open.
    EXPECT_NE(std::find(listed.begin(), listed.end(), first), listed.end());
    EXPECT_NE(std::find(listed.begin(), listed.end(), second), listed.end());
}

TEST_F(DispatchRuns, ADeskThroughItsSixCommands) {
    using test_support::human;
    TournamentConfig config = test_support::human_swiss(
        {human("p1", "Zoë Ångström", 2400), human("p2", "Дмитрий Волков", 2350), human("p3", "李娜", 2300),
         human("p4", "Ana Muñoz", 2250), human("p5", "Ömer Şahin", 2200), human("p6", "Søren Ibsen", 2150)},
        3);
    const std::filesystem::path run = dir_.path() / "desk";
    // With an explicit output folder the start command must answer exactly this path.
    config.output.dir = run;
    const auto cfg = config.to_json_value();
    ASSERT_TRUE(cfg) << cfg.error();
    const Answered started = call("start_tournament", R"({"cfg":)" + to_json_text(*cfg) + "}");
    ASSERT_TRUE(started.answer) << started.answer.error();
    EXPECT_EQ(parse(*started.answer), JsonValue(run.string()));

    // Counts first results only: three boards in each of rounds 1 and 2 and two in round 3, so the
    // snapshots must show 3, 6 and 8.
    std::uint64_t results = 0;
    for (std::uint64_t round = 1; round <= 3; ++round) {
        SCOPED_TRACE(fmt::format("round {}", round));
        const Answered generated = call("generate_human_round");
        ASSERT_TRUE(generated.answer) << generated.answer.error();
        EXPECT_EQ(*parse(*generated.answer).find("round"), JsonValue(round));
        // A generated round is still a draft, and publishing it comes before any result is
        // recorded.
        EXPECT_EQ(*parse(*generated.answer).find("published"), JsonValue(false));
        const Answered published = call("publish_human_round");
        ASSERT_TRUE(published.answer) << published.answer.error();
        const JsonValue view = parse(*published.answer);
        EXPECT_EQ(*view.find("published"), JsonValue(true));
        for (const JsonValue& pairing : view.find("pairings")->as_array()) {
            const std::uint64_t board = pairing.find("board")->as_u64();
            // Odd boards are won by White and even ones drawn, so a full round has both kinds of
            // result. The doubled braces are how fmt writes a literal brace.
            const Answered recorded = call("record_human_result", fmt::format(R"({{"board":{},"result":"{}"}})", board,
                                                                              board % 2 ? "white-win" : "draw"));
            ASSERT_TRUE(recorded.answer) << recorded.answer.error();
            ++results;
        }
        // Six players, then five after p6's bye: one goes unpaired.
        EXPECT_EQ(view.find("pairings")->as_array().size(), round < 3 ? 3u : 2u);
        if (round == 1) {
            // Board 1 already has a result, so a second one is a correction and is refused without
            // a reason. The refusal must leave no trace: the accepted correction below becomes
            // revision 2, not 3.
            const Answered unexplained = call("record_human_result", R"({"board":1,"result":"draw"})");
            EXPECT_EQ(unexplained.answer, std::unexpected(std::string("config error: a correction requires an audit reason")));
            const Answered corrected = call("record_human_result",
                                            R"({"board":1,"result":"black-win","reversedColors":false,"reason":"scoresheet"})");
            ASSERT_TRUE(corrected.answer) << corrected.answer.error();
            EXPECT_EQ(*parse(*corrected.answer).find("results")->as_array()[0].find("revision"), JsonValue(std::uint64_t{2}));
        }
        if (round == 2) {
            // Round 2 already has its results here, so the bye first affects the pairing of round
            // 3.
            const Answered bye = call("set_human_availability", R"({"participant":"p6","availability":"half-point-bye"})");
            EXPECT_EQ(bye.answer, JsonAnswer("null"));
        }
        const JsonValue snapshot = parse(call("snapshot").answer.value_or("{}"));
        EXPECT_EQ(*snapshot.find("completed"), JsonValue(results));  // the correction counts once
    }

    const std::filesystem::path trf = dir_.path() / "desk.trf";
    EXPECT_EQ(call("export_human_trf", R"({"path":)" + quoted(trf) + "}").answer, JsonAnswer("null"));
    const std::string text = test_support::read_file(trf);
    // One bare line feed would make the counts differ. Together with the next check this shows
    // that lines end in CR LF.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), std::count(text.begin(), text.end(), '\r'));
    EXPECT_NE(text.find("\r\n001 "), std::string::npos);
    const std::filesystem::path nowhere = dir_.path() / "missing" / "desk.trf";
    const Answered unwritten = call("export_human_trf", R"({"path":)" + quoted(nowhere) + "}");
    ASSERT_FALSE(unwritten.answer);
    // Unlike save_config, this command puts the path in front of the system's message.
    EXPECT_TRUE(unwritten.answer.error().starts_with("writing " + nowhere.string() + ": ")) << unwritten.answer.error();

    // Comes after the export on purpose: once the tournament is finished, the export is refused
    // like the other desk commands.
    EXPECT_EQ(call("finish_human_tournament").answer, JsonAnswer("null"));
    const JsonValue final_view = parse(call("snapshot").answer.value_or("{}"));
    EXPECT_EQ(*final_view.find("finished"), JsonValue(true));
    EXPECT_EQ(*final_view.find("running"), JsonValue(false));
    // The arguments are all well formed, so each refusal comes from the missing tournament and not
    // from argument checking.
    for (const auto& [command, args] : std::vector<std::pair<std::string, std::string>>{
             {"generate_human_round", "{}"},
             {"publish_human_round", "{}"},
             {"record_human_result", R"({"board":1,"result":"draw"})"},
             {"set_human_availability", R"({"participant":"p1","availability":"active"})"},
             {"finish_human_tournament", "{}"},
             {"export_human_trf", R"({"path":)" + quoted(trf) + "}"}}) {
        EXPECT_EQ(call(command, args).answer, std::unexpected(std::string("no human tournament is running"))) << command;
    }
    EXPECT_EQ(history(), std::vector<std::string>{run.string()});
}

// A run whose process was killed with SIGKILL, resumed through the command:
// the answer counts the games the log kept, the run plays to its end without
// playing any game twice, and only a resume that succeeded enters the history.
TEST_F(DispatchRuns, ResumeOfARunKilledInAnotherProcess) {
    // The third engine is set up with kLost, and the seeds are fixed so that the engines' choices
    // repeat between runs.
    auto config = driver_test::config_of(
        FormatKind::RoundRobin,
        {driver_test::fake("A", 300, {"--move-ms", "4", "--seed", "1"}), driver_test::fake("B", 0, {"--move-ms", "4", "--seed", "2"}),
         driver_test::fake("C", driver_test::kLost, {"--seed", "3"})},
        1);
    config.event = "Killed";
    config.games = 2;
    config.maxmoves = 20;
    // Three engines give three pairings, and two games for each make six.
    constexpr std::uint64_t kGames = 6;
    const std::filesystem::path run = dir_.path() / "killed";
    config.output.dir = run;
    const std::filesystem::path toml = dir_.path() / "killed.toml";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the child process reads it.
    std::ofstream(toml, std::ios::binary) << config.to_toml().value();
    {
        session_test::ChildSession child({"start", toml.string()});
        ASSERT_EQ(child.line(), "started " + run.string());
        // Waits for one finished game, so the log has something to keep, and kills at once, so
        // that games remain to be played.
        ASSERT_EQ(child.ask("wait-completed 1"), "ok");
        child.kill();
    }
    auto log = load_event_log(run);
    ASSERT_TRUE(log) << log.error().message();
    // Maps a game number to how often its end was logged. The size of the map is therefore the
    // number of different games that ended before the kill.
    std::map<std::uint64_t, int> kept;
    for (const LoggedEvent& e : *log) {
        if (const auto* g = e.event.get_if<Event::GameEnded>()) ++kept[g->game];
    }
    ASSERT_GE(kept.size(), 1u);
    // With no finished game there would be nothing to keep, and with all six there would be
    // nothing to resume; in both cases the checks below would be empty.
    ASSERT_LT(kept.size(), kGames) << "the run ended before it was killed";

    // A refused resume leaves the history alone and creates nothing.
    const std::filesystem::path missing = dir_.path() / "missing";
    const Answered refused = call("resume_tournament", R"({"dir":)" + quoted(missing) + "}");
    ASSERT_FALSE(refused.answer);
    EXPECT_TRUE(refused.answer.error().starts_with("loading " + (missing / "config.toml").string() + ": "))
        << refused.answer.error();
    // The folder named in a refused resume must not come into being as a side effect.
    EXPECT_FALSE(std::filesystem::exists(missing));
    EXPECT_TRUE(history().empty());

    Answered resumed;
    // An engine of the killed process may hold the folder's lock a moment longer.
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Only the lock message is retried, up to 100 times with 20 ms between, about two seconds
        // plus the calls. Any other error ends the loop and fails the assertion after it.
        resumed = call("resume_tournament", R"({"dir":)" + quoted(run) + "}");
        if (resumed.answer || !resumed.answer.error().starts_with("another Vantorelle process")) break;
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(resumed.answer) << resumed.answer.error();
    EXPECT_TRUE(resumed.thread.starts_with("vt-task-")) << resumed.thread;
    const JsonValue answer = parse(*resumed.answer);
    ASSERT_TRUE(answer.is_object());
    // Exactly two members, "completed" and "config", so an added field has to be accepted here on
    // purpose.
    EXPECT_EQ(answer.as_object().size(), 2u);
    // Compared with the log as read before the resume: if two games had ended by then, the answer
    // must say 2, however far play has gone since.
    EXPECT_EQ(*answer.find("completed"), JsonValue(std::uint64_t{kept.size()}));
    EXPECT_EQ(*answer.find("config")->find("event"), JsonValue("Killed"));
    EXPECT_EQ(history(), std::vector<std::string>{run.string()});

    // Has to come while the resumed run is still playing, since the refusal depends on that.
    const Answered twice = call("resume_tournament", R"({"dir":)" + quoted(run) + "}");
    EXPECT_EQ(twice.answer, std::unexpected(std::string("a tournament is already running")));

    const auto deadline = std::chrono::steady_clock::now() + 60s;
    // Declared outside the loop so the checks after it see the last snapshot, also when the
    // deadline passes.
    JsonValue view;
    while (std::chrono::steady_clock::now() < deadline) {
        view = parse(call("snapshot").answer.value_or("{}"));
        if (view.find("finished") && view.find("finished")->as_bool() && !view.find("running")->as_bool()) break;
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(view.find("finished") && view.find("finished")->as_bool()) << "the resumed run did not end";
    // The total covers the games kept from before the kill and those played after it.
    EXPECT_EQ(*view.find("completed"), JsonValue(kGames));
    EXPECT_EQ(*view.find("stop_cause"), JsonValue("completed"));

    auto whole = load_event_log(run);
    ASSERT_TRUE(whole) << whole.error().message();
    std::map<std::uint64_t, int> ends;
    for (std::size_t i = 0; i < whole->size(); ++i) {
        // Sequence numbers start at 0 and match their positions, so the resumed process must
        // continue the numbering with no gap and no repeat at the point of the kill.
        EXPECT_EQ((*whole)[i].seq, i);
        if (const auto* g = (*whole)[i].event.get_if<Event::GameEnded>()) ++ends[g->game];
    }
    // Six different games and one end for each: a game that was lost shows in the size, and one
    // that was played twice shows in the loop below.
    EXPECT_EQ(ends.size(), kGames);
    for (const auto& [game, times] : ends) EXPECT_EQ(times, 1) << "game " << game << " ended more than once";
}

}  // namespace
}  // namespace vantorelle

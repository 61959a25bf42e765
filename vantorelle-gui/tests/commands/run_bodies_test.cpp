// The bodies that start and open runs, with real engines and real folders.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/shell_bodies.hpp"
#include "events/log_reader.hpp"
#include "events/run_dir.hpp"
#include "json/reader.hpp"
#include "session/run_thread.hpp"
#include "support/recording_host.hpp"
#include "support/scratch_dir.hpp"

namespace vantorelle {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::ScratchDir;

// A text that does not parse marks the test as failed but still yields a null value, so the helper
// can be used inside an expression.
JsonValue parse(std::string_view text) {
    auto value = parse_json_value(text);
    EXPECT_TRUE(value) << text;
    return value ? *value : JsonValue();
}

// A session, a window stand-in whose documents folder is in scratch space
// and a preferences store there.
class RunBodies : public ::testing::Test {
protected:
    // The members are built before this body runs, so the scratch folder and the host exist here.
    // The application folder must be created before the store is loaded from it; the documents
    // folder is left uncreated, which lets a test see whether a body made it.
    RunBodies() {
        host_->documents = dir_.path() / "docs";
        host_->app_data = dir_.path() / "appdata";
        fs::create_directories(dir_.path() / "appdata");
        auto store = LifecycleStore::load(dir_.path() / "appdata", root(), {{}, [](std::string_view) {}});
        EXPECT_TRUE(store) << store.error();
        lifecycle_ = *store;
    }

    // Where runs are expected to go, derived from the documents folder the host reports. The store
    // is given the same path, so both must change together.
    fs::path root() const { return dir_.path() / "docs" / "Vantorelle" / "Tournaments"; }

    std::vector<std::string> history() {
        std::vector<std::string> out;
        const LifecycleData data = lifecycle_->data().value();
        for (const HistoryEntry& e : data.history) out.push_back(e.run_dir);
        return out;
    }

    // Succeeds as soon as a finished event is among those the host recorded. It does not tell runs
    // apart, so it suits tests that start one run per host, as those here do.
    bool wait_finished() {
        return host_->wait_until(
            [](const auto& emitted) {
                for (const auto& e : emitted) {
                    if (e.event == kFinishedEvent) return true;
                }
                return false;
            },
            120s);
    }

    // Counts from the log on disk, independently of what the session reports. An unreadable log
    // fails the test and counts as 0.
    std::uint64_t games_ended(const fs::path& run) {
        std::uint64_t n = 0;
        auto log = load_event_log(run);
        EXPECT_TRUE(log) << log.error().message();
        if (!log) return 0;
        for (const LoggedEvent& e : *log) n += e.event.get_if<Event::GameEnded>() != nullptr ? 1 : 0;
        return n;
    }

    // Members are destroyed in reverse order: the session goes first, while the store, the host
    // and the scratch folder it may still use are there.
    ScratchDir dir_;
    std::shared_ptr<testing::RecordingHost> host_ = std::make_shared<testing::RecordingHost>();
    std::shared_ptr<LifecycleStore> lifecycle_;
    Session session_;
};

TEST_F(RunBodies, StartsARealMatchAndRecordsItInTheHistory) {
    // A search depth of 2 and a cap of 30 moves keep both games short with real engines.
    const JsonValue cfg = parse(R"({"event":"Body match","format":"match","games":2,"maxmoves":30,
        "each":{"tc":"10+0.1"},
        "engine":[{"name":"SF","cmd":"/usr/games/stockfish","depth":2},
                  {"name":"FM","cmd":"/usr/games/fairymax","proto":"cecp","depth":2}]})");

    auto run = start_tournament_body(host_, session_, *lifecycle_, cfg, false);
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(fs::path(*run).parent_path(), root());
    EXPECT_EQ(history(), std::vector<std::string>{*run});

    // Refused while it plays: the session's text, the history as it was.
    EXPECT_EQ(start_tournament_body(host_, session_, *lifecycle_, cfg, true).error(), "a tournament is already running");
    // The second start has to come while the match is still playing, hence directly after the
    // first and before the wait. A refusal must not add a second entry.
    EXPECT_EQ(history(), std::vector<std::string>{*run});

    // The log is complete only after the run has ended; reading it earlier could find it
    // unfinished or with fewer than two games.
    ASSERT_TRUE(wait_finished());
    EXPECT_EQ(event_log_state(*run).value(), EventLogState::Finished);
    EXPECT_EQ(games_ended(*run), 2u);
}

TEST_F(RunBodies, OpensARecordedRun) {
    const JsonValue cfg = parse(R"({"event":"Recorded","format":"match","games":2,"maxmoves":20,
        "each":{"tc":"10+0.1","depth":1},
        "engine":[{"name":"SF","cmd":"/usr/games/stockfish"},{"name":"FM","cmd":"/usr/games/fairymax","proto":"cecp"}]})");
    auto run = start_tournament_body(host_, session_, *lifecycle_, cfg, false);
    ASSERT_TRUE(run) << run.error();
    ASSERT_TRUE(wait_finished());

    // Opened by another session, as after a restart, with an empty history.
    fs::remove(dir_.path() / "appdata" / "lifecycle.json");
    // The store in use may still hold the old history, so after the file is deleted a new one is
    // loaded from the folder and replaces it.
    auto store = LifecycleStore::load(dir_.path() / "appdata", root(), {{}, [](std::string_view) {}});
    ASSERT_TRUE(store);
    lifecycle_ = *store;
    // This session never played the run, so the two completed games it reports must come from the
    // recorded log.
    Session other;
    auto opened = open_tournament_body(other, *lifecycle_, *run);
    ASSERT_TRUE(opened) << opened.error();
    const std::string json = to_json_text(*opened);
    // Just the two ends of the text are pinned. They show the three keys in sorted order,
    // completed, config, state, without fixing the configuration in between.
    EXPECT_TRUE(json.starts_with(R"({"completed":2,"config":{)")) << json;
    EXPECT_TRUE(json.ends_with(R"(},"state":"finished"})")) << json;
    EXPECT_EQ(*opened->find("config")->find("event"), JsonValue("Recorded"));
    // Opening a run records it too: the history was empty and now holds this folder.
    EXPECT_EQ(history(), std::vector<std::string>{*run});
    EXPECT_EQ(other.snapshot().value().completed, 2u);

    // A folder without a log: the session's refusal, no history entry.
    fs::create_directories(dir_.path() / "empty");
    auto refused = open_tournament_body(other, *lifecycle_, (dir_.path() / "empty").string());
    ASSERT_FALSE(refused);
    EXPECT_FALSE(refused.error().empty());
    EXPECT_EQ(history(), std::vector<std::string>{*run});
}

// A negative number of games is refused before anything happens: no history entry, no tournaments
// folder and no running session.
TEST_F(RunBodies, ABadConfigurationChangesNothing) {
    auto bad = start_tournament_body(host_, session_, *lifecycle_, parse(R"({"games":-1})"), false);
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().starts_with("invalid configuration: ")) << bad.error();
    EXPECT_TRUE(history().empty());
    EXPECT_FALSE(fs::exists(root()));
    EXPECT_FALSE(session_.snapshot().value().running);
}

TEST_F(RunBodies, TheDemoPlaysToTheEnd) {
    const DemoAvailability demo = build_demo_config(fs::path(VT_APP_BIN_DIR));
    ASSERT_TRUE(demo.available);
    auto run = start_tournament_body(host_, session_, *lifecycle_, demo.config, false);
    ASSERT_TRUE(run) << run.error();
    ASSERT_TRUE(wait_finished());
    // The log and the session's snapshot are separate sources and must agree on the demo's four
    // games.
    EXPECT_EQ(games_ended(*run), 4u);
    const TournamentSnapshot view = session_.snapshot().value();
    EXPECT_EQ(view.completed, 4u);
    EXPECT_EQ(view.participants, (std::vector<std::string>{"Demo A", "Demo B"}));
    EXPECT_TRUE(view.finished);
}

}  // namespace
}  // namespace vantorelle

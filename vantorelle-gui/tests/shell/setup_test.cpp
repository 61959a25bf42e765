// The set-up of the shared state and the close request, against a recording
// window host (no GTK).

#include "shell/app.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "broadcast/service.hpp"
#include "commands/notify.hpp"
#include "preferences/store.hpp"
#include "session/session.hpp"
#include "support/recording_host.hpp"
#include "support/scratch_dir.hpp"

namespace vantorelle {
namespace {

using namespace std::chrono_literals;

// Drives the set-up and the close request with a recording host, so emitted events, exit codes and
// diagnostic lines land in lists the tests can read. The constructor fills the services, a test
// passes them to setup_app with a launch, and setup_app fills the registry where the test then
// looks up each state. An autostart with loadable engines plays a real match between fake engine
// processes, which the destructor stops before the fixture's members go.
class Setup : public ::testing::Test {
protected:
    Setup() {
        host_->documents = dir_.path() / "docs";
        host_->app_data = dir_.path() / "appdata";
        std::filesystem::create_directories(dir_.path() / "appdata");
        services_.host = host_;
        services_.exit_application = [this](int code) { exits_.push_back(code); };
        // The view is copied into a string, so the line stays valid after the call returns.
        services_.diagnostic = [this](std::string_view line) { lines_.emplace_back(line); };
    }
    ~Setup() override {
        auto session = registry_.find<Session>();
        // Set-up may have ended before a session was registered; the empty error then counts as
        // nothing running.
        auto snapshot = session ? session->snapshot() : std::unexpected(std::string());
        if (snapshot && snapshot->running) {
            (void)session->stop();
            // Waits for the run's last event after the stop, so the match does not go on using the
            // scratch folder and host while they are torn down. The empty check must come before
            // back().
            host_->wait_until([](const auto& e) { return !e.empty() && e.back().event == "vantorelle://finished"; },
                              30s);
        }
    }

    // A fake-engine match of `games` games in the scratch folder.
    Launch autostart(bool loadable_engines, int games = 2) {
        const auto dir = dir_.path() / "run";
        // With the missing program the file still parses, so the launch asks for an autostart
        // either way and the refusal comes later, from the start itself.
        const std::string cmd = loadable_engines ? VT_FAKE_ENGINE : "/nonexistent/engine";
        const auto toml = fmt::format(R"(schema-version = 2
event = "Setup run"
format = "round-robin"
games = {}
maxmoves = 20
[each]
tc = "60+0"
[output]
dir = "{}"
[[engine]]
name = "A"
cmd = "{}"
args = ["--protocol", "uci", "--move-ms", "20"]
[[engine]]
name = "B"
cmd = "{}"
args = ["--protocol", "uci", "--move-ms", "20"]
)",
                                      games, dir.string(), cmd, cmd);
        const auto path = dir_.path() / "run.toml";
        std::ofstream(path) << toml;
        return load_launch({true, path.string()});
    }

    // Declared first and so destroyed last, after the registry and the host.
    test_support::ScratchDir dir_{"vt-setup"};
    // Shared with the services; the tests keep this handle to read what was emitted.
    std::shared_ptr<testing::RecordingHost> host_ = std::make_shared<testing::RecordingHost>();
    SetupServices services_;
    AppStateRegistry registry_;
    std::vector<int> exits_;
    std::vector<std::string> lines_;
};

TEST_F(Setup, RegistersEveryStateAndAnIdleCloseAsksThePage) {
    ASSERT_TRUE(setup_app(registry_, services_, {}));
    EXPECT_TRUE(registry_.find<AppHost>());
    EXPECT_TRUE(registry_.find<Session>());
    EXPECT_TRUE(registry_.find<BroadcastState>());
    EXPECT_TRUE(registry_.find<InternetShareState>());
    EXPECT_EQ(*registry_.find<LaunchOptions>(), LaunchOptions{});
    EXPECT_TRUE(registry_.find<LifecycleStore>());
    auto guard = registry_.find<ExitGuard>();
    ASSERT_TRUE(guard);
    EXPECT_FALSE(guard->confirmed.load());

    // Every request while not confirmed is kept open and asked of the page.
    EXPECT_TRUE(handle_close_request(registry_));
    EXPECT_TRUE(handle_close_request(registry_));
    ASSERT_EQ(host_->emitted().size(), 2u);
    EXPECT_EQ(host_->emitted()[1].event, "vantorelle://close-requested");
    EXPECT_EQ(host_->emitted()[1].payload, R"({"running":false})");

    // The guard passes the code to the services' callback, which here only records it, so the test
    // process lives on.
    guard->exit_application(0);
    EXPECT_EQ(exits_, std::vector<int>{0});
    guard->confirmed.store(true);
    // False lets the window close, and once confirmed the page is not asked again: the event count
    // stays at two.
    EXPECT_FALSE(handle_close_request(registry_));
    EXPECT_EQ(host_->emitted().size(), 2u);
}

TEST_F(Setup, AStoreThatCannotLoadStopsSetUpBeforeTheStoreAndTheAutostart) {
    // A folder in place of the store's file makes reading it fail.
    std::filesystem::create_directories(dir_.path() / "appdata/lifecycle.json");
    auto done = setup_app(registry_, services_, autostart(true));
    ASSERT_FALSE(done);
    EXPECT_TRUE(done.error().starts_with("reading ")) << done.error();
    // What is registered shows how far set-up got: the launch options come before the store is
    // loaded, the exit guard after. The absent run folder below shows that the match was not
    // started.
    EXPECT_TRUE(registry_.find<LaunchOptions>());
    EXPECT_FALSE(registry_.find<LifecycleStore>());
    EXPECT_FALSE(registry_.find<ExitGuard>());
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "run"));

    host_->app_data = std::unexpected(std::string("no home"));
    // A fresh registry, since the first already holds the states of the failed attempt.
    AppStateRegistry again;
    EXPECT_EQ(setup_app(again, services_, {}).error(), "cannot locate app data: no home");
}

TEST_F(Setup, ARefusedAutostartIsReportedAndTheApplicationGoesOn) {
    Launch launch = autostart(false);
    ASSERT_TRUE(launch.autostart);
    ASSERT_TRUE(setup_app(registry_, services_, std::move(launch)));
    ASSERT_EQ(lines_.size(), 1u);
    EXPECT_TRUE(lines_[0].starts_with("autostart failed: ")) << lines_[0];
    // This flag records that a start was asked for, not that it succeeded.
    EXPECT_TRUE(registry_.find<LaunchOptions>()->autostarted);
    EXPECT_TRUE(registry_.find<ExitGuard>());
    auto snapshot = registry_.find<Session>()->snapshot();
    ASSERT_TRUE(snapshot);
    EXPECT_FALSE(snapshot->running);
}

TEST_F(Setup, AnAutostartedRunIsRunningButNotInTheHistory) {
    // Six games keep the run going through the checks below: with both sides playing 20 moves at
    // 20 ms each, a game takes about 0.8 s.
    ASSERT_TRUE(setup_app(registry_, services_, autostart(true, 6)));
    EXPECT_TRUE(lines_.empty()) << lines_[0];
    auto snapshot = registry_.find<Session>()->snapshot();
    ASSERT_TRUE(snapshot);
    EXPECT_TRUE(snapshot->running);
    EXPECT_TRUE(handle_close_request(registry_));
    EXPECT_EQ(host_->emitted().back().payload, R"({"running":true})");
    auto data = registry_.find<LifecycleStore>()->data();
    ASSERT_TRUE(data);
    // The store itself loaded, so the empty history means the autostarted run was not entered in
    // it.
    EXPECT_TRUE(data->history.empty());
}

}  // namespace
}  // namespace vantorelle

/*
 * Provides the gtest base class that the dispatcher tests derive from. Its constructor loads the
 * store, registers the shared objects, builds a dispatcher on that registry and the runtime, and
 * then adds the commands. A test passes a command name and JSON text to invoke or call; the text
 * is parsed and dispatched, and the reply callback fulfils a promise. The dispatcher's hooks and
 * the exit handler write to records guarded by one mutex, which tests read back as copies.
 */
#pragma once
// A command dispatcher over real registered state in a scratch folder: a
// session, a preferences store, launch options, an exit guard, a recording
// window host and a notifier that records. Calls are answered into futures
// together with the name of the thread that answered.

#include <pthread.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/dispatch.hpp"
#include "commands/notify.hpp"
#include "json/reader.hpp"
#include "preferences/store.hpp"
#include "session/session.hpp"
#include "support/recording_host.hpp"
#include "support/scratch_dir.hpp"

namespace vantorelle::testing {

inline std::string thread_name() {
    // The system call refuses buffers under 16 bytes on Linux. The zeroed array makes a failed
    // call answer an empty name.
    char name[32] = {};
    ::pthread_getname_np(::pthread_self(), name, sizeof name);
    return name;
}

struct Answered {
    JsonAnswer answer;
    // Taken inside the reply callback, so it names the thread that answered and not the one that
    // reads the future.
    std::string thread;
};

class RecordingNotifier : public DesktopNotifier {
public:
    std::expected<void, std::string> show(const std::string& title, const std::string& body) override {
        std::lock_guard lock(mutex_);
        shown.emplace_back(title, body);
        return {};
    }
    // show() locks, but a test reads this list directly, so read it only when no notification can
    // still be in progress.
    std::vector<std::pair<std::string, std::string>> shown;

private:
    std::mutex mutex_;
};

class DispatchFixture : public ::testing::Test {
protected:
    explicit DispatchFixture(CommandRuntime::Sizes sizes = {}) : runtime_(std::make_shared<CommandRuntime>(sizes)) {
        host_->documents = dir_.path() / "docs";
        host_->app_data = dir_.path() / "appdata";
        std::filesystem::create_directories(dir_.path() / "appdata");
        auto store = LifecycleStore::load(dir_.path() / "appdata", tournaments_root(), {{}, [](std::string_view) {}});
        EXPECT_TRUE(store) << store.error();
        lifecycle_ = *store;
        // The template argument sets the type an object is registered under. The host and the
        // notifier go in as their base types, while the fixture keeps the recording types for its
        // checks.
        state_->put<AppHost>(host_);
        state_->put<Session>(session_);
        state_->put<LifecycleStore>(lifecycle_);
        state_->put<LaunchOptions>(launch_);
        state_->put<ExitGuard>(guard_);
        state_->put<DesktopNotifier>(notifier_);
        // Records the exit code instead of ending the process, so confirm_exit can run inside a
        // test.
        guard_->exit_application = [this](int code) {
            std::lock_guard lock(mutex_);
            exits_.push_back(code);
        };
        CommandDispatcher::Options options;
        options.diagnostic = [this](std::string_view line) {
            std::lock_guard lock(mutex_);
            diagnostics_.emplace_back(line);
        };
        // Counts the command bodies that start. A call refused for its arguments must leave its
        // count at 0.
        options.body_observer = [this](std::string_view command) {
            std::lock_guard lock(mutex_);
            ++bodies_[std::string(command)];
        };
        dispatcher_ = std::make_unique<CommandDispatcher>(state_, runtime_, std::move(options));
        add_shell_commands(*dispatcher_);
    }

    // Lies under the folder the host reports as documents, so the store and the host agree on the
    // place.
    std::filesystem::path tournaments_root() const { return dir_.path() / "docs" / "Vantorelle" / "Tournaments"; }

    static JsonValue parse(std::string_view text) {
        auto value = parse_json_value(text);
        EXPECT_TRUE(value) << text;
        return value ? *value : JsonValue();
    }

    // Starts a call; the future holds its answer. False: not recognised.
    std::future<Answered> invoke(std::string_view command, std::string_view args, bool* recognised = nullptr) {
        // Shared because the callback may run after this method has returned, and because a
        // promise cannot be copied along with a copyable callback.
        auto promise = std::make_shared<std::promise<Answered>>();
        auto future = promise->get_future();
        const bool known = dispatcher_->invoke_dispatch(command, parse(args), [promise](JsonAnswer answer) {
            promise->set_value(Answered{std::move(answer), thread_name()});
        });
        if (recognised != nullptr) *recognised = known;
        return future;
    }

    // A call and its answer (waits up to a minute).
    Answered call(std::string_view command, std::string_view args = "{}") {
        bool known = false;
        auto future = invoke(command, args, &known);
        EXPECT_TRUE(known) << command;
        // For an unknown name the callback is not called, so waiting on the future would not give
        // an answer.
        if (!known) return {std::unexpected(std::string("not recognised")), ""};
        if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            ADD_FAILURE() << command << " was not answered";
            return {std::unexpected(std::string("no answer")), ""};
        }
        return future.get();
    }

    int bodies(const std::string& command) {
        std::lock_guard lock(mutex_);
        // Indexing inserts a 0 for a command that has not run, which is why this method is not
        // const.
        return bodies_[command];
    }
    std::vector<std::string> diagnostics() {
        std::lock_guard lock(mutex_);
        return diagnostics_;
    }
    std::vector<int> exits() {
        std::lock_guard lock(mutex_);
        return exits_;
    }

    test_support::ScratchDir dir_;
    std::shared_ptr<RecordingHost> host_ = std::make_shared<RecordingHost>();
    std::shared_ptr<Session> session_ = std::make_shared<Session>();
    std::shared_ptr<LifecycleStore> lifecycle_;
    std::shared_ptr<LaunchOptions> launch_ = std::make_shared<LaunchOptions>();
    std::shared_ptr<ExitGuard> guard_ = std::make_shared<ExitGuard>();
    std::shared_ptr<RecordingNotifier> notifier_ = std::make_shared<RecordingNotifier>();
    std::shared_ptr<AppStateRegistry> state_ = std::make_shared<AppStateRegistry>();
    std::shared_ptr<CommandRuntime> runtime_;
    std::unique_ptr<CommandDispatcher> dispatcher_;

private:
    std::mutex mutex_;
    std::map<std::string, int> bodies_;
    std::vector<std::string> diagnostics_;
    std::vector<int> exits_;
};

}  // namespace vantorelle::testing

#pragma once
// The one entry from the page to the back end: a named command with one JSON
// object of arguments, answered exactly once with a JSON result or an error
// text. Each row of the table says where its body runs: on the calling
// (event-loop) thread, as a task on the runtime, or as a task whose main work
// runs on the runtime's blocking pool. Rows are added at set-up, before the
// first call; the table is read-only afterwards.

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "commands/arguments.hpp"
#include "commands/records.hpp"
#include "commands/runtime.hpp"
#include "json/value.hpp"

namespace vantorelle {

enum class CommandRuns : std::uint8_t { Loop, Task, TaskPool };

// "loop", "task", "task+pool".
std::string_view to_word(CommandRuns runs);

// The answer slot of one call: the first answer is delivered, later ones are
// dropped; a call whose every handle is gone unanswered is answered with an
// error, so the page never waits forever.
class CommandReply {
public:
    using Sink = std::function<void(JsonAnswer)>;

    CommandReply(std::string command, Sink sink);

    void send(JsonAnswer answer) const;

private:
    struct Slot;
    std::shared_ptr<Slot> slot_;
};

// The application's registered state, one value per type, registered by
// the set-up before the first call.
class AppStateRegistry {
public:
    template <typename T>
    void put(std::shared_ptr<T> value) {
        std::lock_guard lock(mutex_);
        values_[std::type_index(typeid(T))] = std::move(value);
    }

    template <typename T>
    std::shared_ptr<T> find() const {
        std::lock_guard lock(mutex_);
        auto it = values_.find(std::type_index(typeid(T)));
        return it == values_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
    }

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

// Whether the exit was confirmed, and how the shell ends the application.
struct ExitGuard {
    std::atomic<bool> confirmed{false};
    std::function<void(int exit_code)> exit_application;  // set by the shell
};

struct DispatchCore;  // dispatch.cpp

// What a body sees of its call.
struct CommandContext {
    std::string_view command;
    const CommandArgs& args;
    const AppStateRegistry& state;
    DispatchCore& core;

    // The registered state of type T, or the shell's text naming it.
    template <typename T>
    ArgResult<std::shared_ptr<T>> take(std::string_view state_name) const {
        auto value = state.find<T>();
        if (!value) return std::unexpected(missing_state(state_name));
        return value;
    }
    std::string missing_state(std::string_view state_name) const;

    // Called by every body once its state and arguments are read, just
    // before it acts.
    void body_starts() const;
    // Writes "ui: connected to backend" the first time any call gets here.
    void connected_once() const;
};

// A body on the loop or on a task thread.
using CommandBody = std::function<JsonAnswer(const CommandContext&)>;
// The main work of a task + pool command, prepared on the task thread.
using BlockingJob = std::function<JsonAnswer()>;
using PreparedBody = std::function<std::expected<BlockingJob, std::string>(const CommandContext&)>;

struct CommandRow {
    std::string name;
    CommandRuns runs = CommandRuns::Loop;
    CommandBody body;       // Loop and Task
    PreparedBody prepare;   // TaskPool
};

inline constexpr std::string_view kConnectedLine = "ui: connected to backend";

class CommandDispatcher {
public:
    struct Options {
        // A line for the operator (no line end); empty: standard error.
        std::function<void(std::string_view)> diagnostic;
        // Told the command's name as each body starts (tests).
        std::function<void(std::string_view)> body_observer;
    };

    // Tasks keep what they use alive, so the dispatcher may go before the
    // runtime has drained; the runtime must outlive every call it carries.
    CommandDispatcher(std::shared_ptr<AppStateRegistry> state, std::shared_ptr<CommandRuntime> runtime);
    CommandDispatcher(std::shared_ptr<AppStateRegistry> state, std::shared_ptr<CommandRuntime> runtime,
                      Options options);
    ~CommandDispatcher();

    // Adds a row, replacing one of the same name. Set-up only.
    void add(CommandRow row);
    std::vector<std::string> names() const;
    const CommandRow* row(std::string_view name) const;

    // False for a name that is not exactly one of the table's: nothing read,
    // nothing answered (the shell answers `unrecognised_command_text`).
    // Otherwise true, and `sink` gets exactly one answer: before this returns
    // for a loop command, later from the runtime for a task.
    bool invoke_dispatch(std::string_view command, JsonValue args, CommandReply::Sink sink);

private:
    std::shared_ptr<DispatchCore> core_;
    std::shared_ptr<CommandRuntime> runtime_;
};

// The shell's answer to a name that no row has.
std::string unrecognised_command_text(std::string_view command);

// The rows of the shell, the session, the preferences and the engines (all
// but the spectator site's).
void add_shell_commands(CommandDispatcher& dispatcher);

}  // namespace vantorelle

/*
 * Finds a command's row by name and runs its body on the calling thread, in a posted task, or as a
 * prepared job handed from a task to the blocking pool. All three routes end in
 * CommandReply::send, whose shared slot lets one answer through. The table, state and options sit
 * in a DispatchCore that posted tasks share, so they outlive the dispatcher if need be. Tasks read
 * the table without a lock, so rows must be in place before the first invoke_dispatch.
 */
#include "commands/dispatch.hpp"

#include <cstdio>
#include <exception>
#include <utility>

#include <fmt/format.h>

namespace vantorelle {

std::string_view to_word(CommandRuns runs) {
    switch (runs) {
        case CommandRuns::Loop: return "loop";
        case CommandRuns::Task: return "task";
        case CommandRuns::TaskPool: return "task+pool";
    }
    // Reached only by a value outside the three enumerators.
    return "loop";
}

struct CommandReply::Slot {
    std::string command;
    Sink sink;
    std::atomic<bool> answered{false};

    void deliver(JsonAnswer answer) {
        // The exchange yields the old flag, so of two threads answering at once only one sees
        // false and calls the sink. The flag is set before the sink runs, so a sink that throws
        // still counts as answered.
        if (answered.exchange(true)) return;
        try {
            sink(std::move(answer));
        } catch (...) {
            // The shell's delivery failed; there is no one left to tell.
        }
    }

    ~Slot() {
        // Runs when the last copy of the reply goes. A posted task destroyed before it ran drops
        // its captured copy and so still produces an answer, on the thread that dropped it.
        if (!answered.load()) deliver(std::unexpected(fmt::format("command `{}` ended without an answer", command)));
    }
};

CommandReply::CommandReply(std::string command, Sink sink) : slot_(std::make_shared<Slot>()) {
    slot_->command = std::move(command);
    slot_->sink = std::move(sink);
}

void CommandReply::send(JsonAnswer answer) const { slot_->deliver(std::move(answer)); }

struct DispatchCore {
    std::shared_ptr<AppStateRegistry> state;
    CommandDispatcher::Options options;
    // Tasks hold pointers to these rows; adding another name leaves them valid, while replacing a
    // row changes it in place.
    std::unordered_map<std::string, CommandRow> rows;
    std::atomic<bool> connected{false};

    void run_inline(const CommandRow& row, const JsonValue& args, const CommandReply& reply);
    void run_prepared(const CommandRow& row, const JsonValue& args, const CommandReply& reply,
                      CommandRuntime& runtime);
};

std::string CommandContext::missing_state(std::string_view state_name) const {
    return fmt::format("state `{}` is not registered (command `{}`)", state_name, command);
}

void CommandContext::body_starts() const {
    if (core.options.body_observer) core.options.body_observer(command);
}

void CommandContext::connected_once() const {
    if (core.connected.exchange(true)) return;
    if (core.options.diagnostic) {
        core.options.diagnostic(kConnectedLine);
    } else {
        // A string_view carries no promise of a closing zero, so the length is passed as the
        // precision.
        std::fprintf(stderr, "%.*s\n", static_cast<int>(kConnectedLine.size()), kConnectedLine.data());
    }
}

std::string unrecognised_command_text(std::string_view command) {
    return fmt::format("command {} not found", command);
}

namespace {

// No exception leaves a body: its text becomes the answer.
template <typename F>
auto guarded(F&& f) -> decltype(f()) {
    // Both catch branches need F to return an expected with a string error, as JsonAnswer and the
    // prepared job do.
    try {
        return f();
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    } catch (...) {
        return std::unexpected(std::string("unknown exception"));
    }
}

}  // namespace

CommandDispatcher::CommandDispatcher(std::shared_ptr<AppStateRegistry> state, std::shared_ptr<CommandRuntime> runtime)
    : CommandDispatcher(std::move(state), std::move(runtime), Options{}) {}

CommandDispatcher::CommandDispatcher(std::shared_ptr<AppStateRegistry> state, std::shared_ptr<CommandRuntime> runtime,
                                     Options options)
    : core_(std::make_shared<DispatchCore>()), runtime_(std::move(runtime)) {
    core_->state = std::move(state);
    core_->options = std::move(options);
}

CommandDispatcher::~CommandDispatcher() = default;

void CommandDispatcher::add(CommandRow row) {
    // The key is a copy of its own, so moving the row into the table cannot empty it.
    std::string name = row.name;
    core_->rows.insert_or_assign(std::move(name), std::move(row));
}

std::vector<std::string> CommandDispatcher::names() const {
    std::vector<std::string> out;
    out.reserve(core_->rows.size());
    for (const auto& [name, row] : core_->rows) out.push_back(name);
    return out;
}

const CommandRow* CommandDispatcher::row(std::string_view name) const {
    auto it = core_->rows.find(std::string(name));
    return it == core_->rows.end() ? nullptr : &it->second;
}

void DispatchCore::run_inline(const CommandRow& row, const JsonValue& args, const CommandReply& reply) {
    JsonAnswer answer = guarded([&]() -> JsonAnswer {
        // The reader and context live only until the body returns, and the context merely refers
        // to the row, arguments and state. A body must not keep either.
        const CommandArgs reader(row.name, args);
        const CommandContext ctx{row.name, reader, *state, *this};
        return row.body(ctx);
    });
    reply.send(std::move(answer));
}

void DispatchCore::run_prepared(const CommandRow& row, const JsonValue& args, const CommandReply& reply,
                                CommandRuntime& runtime) {
    // The job returned here may run after the reader, context and arguments are gone, so it must
    // own what it uses.
    auto job = guarded([&]() -> std::expected<BlockingJob, std::string> {
        const CommandArgs reader(row.name, args);
        const CommandContext ctx{row.name, reader, *state, *this};
        return row.prepare(ctx);
    });
    // A failed preparation is answered from the task thread and takes no pool thread.
    if (!job) {
        reply.send(std::unexpected(std::move(job.error())));
        return;
    }
    // The task thread is free again while the blocking work runs; the pool
    // thread answers.
    runtime.post_blocking([job = std::move(*job), reply] { reply.send(guarded([&] { return job(); })); });
}

bool CommandDispatcher::invoke_dispatch(std::string_view command, JsonValue args, CommandReply::Sink sink) {
    const CommandRow* found = row(command);
    if (found == nullptr) return false;
    CommandReply reply(found->name, std::move(sink));
    // A task runs on the runtime, which is alive while it runs.
    CommandRuntime* runtime = runtime_.get();
    switch (found->runs) {
        case CommandRuns::Loop:
            core_->run_inline(*found, args, reply);
            break;
        case CommandRuns::Task:
            // The captured core keeps the table alive and with it the row behind `found`. The
            // arguments move into the task because the caller's copy ends with this call.
            runtime->post_task([core = core_, found, args = std::move(args), reply] { core->run_inline(*found, args, reply); });
            break;
        case CommandRuns::TaskPool:
            runtime->post_task([core = core_, found, args = std::move(args), reply, runtime] {
                core->run_prepared(*found, args, reply, *runtime);
            });
            break;
    }
    // True means only that the name was found; a failed body reports through the sink.
    return true;
}

}  // namespace vantorelle

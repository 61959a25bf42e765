/*
 * Carries out the operator's commands on a run and creates the shared parts they act on. Each part
 * has its own lock and is held by shared pointer, so copies of a session work on the same run.
 * Most commands fetch the run control, refuse when there is none and then act on it; pausing,
 * resuming and withdrawing also publish a note to the event log. A separate flag in the view
 * admits one run at a time.
 */
#include "session/session.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace vantorelle {
namespace {

constexpr std::string_view kPauseReason = "operator paused dispatch";
constexpr std::string_view kResumeReason = "operator resumed dispatch";

// Runs a command body; a poisoned part or run-control lock becomes its text.
template <typename F>
CommandResult guarded(F&& body) {
    // A command may take several locks in turn, and a poisoned one throws from whichever step
    // meets it. Catching here gives them all one error path; other exceptions pass through.
    try {
        return std::forward<F>(body)();
    } catch (const LockPoisoned& poisoned) {
        return std::unexpected(std::string(poisoned.what()));
    }
}

}  // namespace

Session::Session() : Session([] { return std::chrono::steady_clock::now(); }) {}

Session::Session(Clock clock)
    : clock_(std::move(clock)),
      state_(std::make_shared<LockedPart<SessionState>>("session state poisoned")),
      control_(std::make_shared<LockedPart<std::optional<RunControl>>>("control poisoned")),
      bus_(std::make_shared<LockedPart<std::optional<RunBus>>>("event bus poisoned")),
      human_(std::make_shared<LockedPart<std::optional<HumanTournament>>>("human tournament poisoned")),
      human_log_(std::make_shared<LockedPart<std::optional<EventStoreHandle>>>("human log poisoned")),
      human_dir_lock_(std::make_shared<LockedPart<std::optional<OutputDirLock>>>("human directory lock poisoned")),
      fold_signal_(std::make_shared<FoldSignal>()) {}

// There are three answers: an error for a poisoned lock, an empty optional when no run is active,
// or a copy of the control. Callers use the copy after the lock is released.
std::expected<std::optional<RunControl>, std::string> Session::run_control() const {
    try {
        return control_->with([](const std::optional<RunControl>& c) { return c; });
    } catch (const LockPoisoned& poisoned) {
        return std::unexpected(std::string(poisoned.what()));
    }
}

// Publishing happens with the slot locked, so the run's end cannot empty it midway. Without a bus
// the note is skipped and the call succeeds. A poisoned lock throws from here, so callers must be
// inside `guarded`.
CommandResult Session::publish_note(Event::OperatorAction note) {
    return bus_->with([&](std::optional<RunBus>& slot) -> CommandResult {
        if (!slot || !slot->bus) return {};
        Published published = slot->bus->publish(Event(std::move(note)));
        if (published.confirmed) return {};
        // This text stands only when the log's health offers no more precise reason.
        std::string why = "the record was not confirmed";
        if (slot->health) {
            if (auto failure = slot->health->failure()) why = failure->describe();
        }
        return std::unexpected(fmt::format("the event log could not record the operator note: {}", why));
    });
}

CommandResult Session::begin_run() {
    return guarded([&]() -> CommandResult {
        // The check and the set share one hold of the lock, so of two starts racing each other
        // only one gets through.
        return state_->with([](SessionState& s) -> CommandResult {
            if (s.view.running) return std::unexpected(std::string(kAlreadyRunning));
            s.view.running = true;
            return {};
        });
    });
}

CommandResult Session::end_run() {
    return guarded([&]() -> CommandResult {
        // Cleared without a check, so a repeated call is harmless. Unlike `finish_run`, it leaves
        // clocks, errors and results alone.
        state_->with([](SessionState& s) { s.view.running = false; });
        return {};
    });
}

CommandResult Session::stop() {
    // This only passes on the request; `running` stays set until the run thread reaches
    // `finish_run`.
    return guarded([&]() -> CommandResult {
        auto control = run_control();
        if (!control) return std::unexpected(control.error());
        if (!*control) return std::unexpected(std::string(kNoTournamentRunning));
        (*control)->request_stop(kStopOperator);
        return {};
    });
}

CommandResult Session::pause_dispatch() {
    return guarded([&]() -> CommandResult {
        auto control = run_control();
        if (!control) return std::unexpected(control.error());
        if (!*control) return std::unexpected(std::string(kNoTournamentRunning));
        (*control)->pause();
        // The clock ignores a pause while already paused, although the note below is still
        // published.
        state_->with([&](SessionState& s) { s.run_clock.pause(now()); });
        // `RunClock::from_log` looks for exactly "pause" and "resume", so changing either word
        // would make a continued run count paused time as active. An error from here means the
        // note was not confirmed; the pause itself is already in force.
        return publish_note({.action = "pause", .game = {}, .engine = {}, .reason = std::string(kPauseReason)});
    });
}

CommandResult Session::resume_dispatch() {
    return guarded([&]() -> CommandResult {
        auto control = run_control();
        if (!control) return std::unexpected(control.error());
        if (!*control) return std::unexpected(std::string(kNoTournamentRunning));
        (*control)->resume();
        // The clock restarts only after the control has been told to resume, and only if a pause
        // was open.
        state_->with([&](SessionState& s) { s.run_clock.resume(now()); });
        return publish_note({.action = "resume", .game = {}, .engine = {}, .reason = std::string(kResumeReason)});
    });
}

CommandResult Session::intervene_game(std::uint64_t game, Intervention intervention) {
    return guarded([&]() -> CommandResult {
        auto control = run_control();
        if (!control) return std::unexpected(control.error());
        if (!*control) return std::unexpected(std::string(kNoTournamentRunning));
        // The runner never acts on a game that cannot come up again, so such
        // an intervention would be answered as done and silently dropped.
        const bool in_progress = state_->with([&](const SessionState& s) {
            // With 100 planned games, 0 and 101 are refused, while 100 passes unless it has ended.
            // A game that has not started yet passes too, and without a planned count the upper
            // check is skipped.
            if (game == 0) return false;
            if (s.view.planned_games && game > *s.view.planned_games) return false;
            return !s.game_ended(game);
        });
        if (!in_progress) return std::unexpected(fmt::format("game {} is not in progress", game));
        (*control)->set_intervention(game, std::move(intervention));
        return {};
    });
}

CommandResult Session::withdraw_engine(std::string_view engine, std::string_view reason) {
    return guarded([&]() -> CommandResult {
        auto control = run_control();
        if (!control) return std::unexpected(control.error());
        if (!*control) return std::unexpected(std::string(kNoTournamentRunning));
        // Checked up front because `publish_note` succeeds silently without a bus, which would
        // leave a withdrawal in force but absent from the log.
        const bool has_bus = bus_->with([](const std::optional<RunBus>& slot) { return slot && slot->bus; });
        if (!has_bus) return std::unexpected(std::string(kNoTournamentRunning));
        // A resumed run refuses a log that withdraws an engine it does not
        // know, so an unknown name must never reach the log.
        const bool known = state_->with([&](const SessionState& s) {
            // The name must match a participant exactly, including case.
            return std::ranges::find(s.view.participants, engine) != s.view.participants.end();
        });
        if (!known) return std::unexpected(fmt::format("no participant is named '{}'", engine));
        (*control)->withdraw(engine, reason);
        return publish_note(
            {.action = "withdraw", .game = {}, .engine = std::string(engine), .reason = std::string(reason)});
    });
}

}  // namespace vantorelle

// Resuming: lock the folder, then read it; refuse anything that does not
// continue exactly; only then repair a torn last line, rebuild the view from
// the log and let the run (or the desk) go on. Past the running mark every
// failure, answered or thrown, clears the mark and the slots.

#include "session/resume.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "events/log_reader.hpp"
#include "events/run_dir.hpp"
#include "runner/preflight.hpp"
#include "runner/resume.hpp"
#include "session/fold.hpp"
#include "session/human.hpp"
#include "session/open.hpp"
#include "session/run_thread.hpp"
#include "session/session.hpp"
#include "util/text.hpp"

namespace vantorelle {

namespace {

using Answer = std::expected<ResumedRun, std::string>;

std::string torn_tail_note(std::uint64_t bytes) {
    return fmt::format("Removed a torn last line ({} bytes) from events.jsonl", bytes);
}

}  // namespace

Answer Session::resume_tournament(std::shared_ptr<AppHost> host, const std::filesystem::path& dir) {
    return resume_tournament(std::move(host), dir, RunThreadSeams{});
}

Answer Session::resume_tournament(std::shared_ptr<AppHost> host, const std::filesystem::path& dir,
                                  const RunThreadSeams& seams) {
    if (auto marked = begin_run(); !marked) return std::unexpected(marked.error());
    auto undo = [&](std::string text) -> Answer {
        try {
            abort_start();
        } catch (const LockPoisoned&) {
            // The refusal's text is what the operator needs.
        }
        return std::unexpected(std::move(text));
    };

    try {
        std::error_code ec;
        if (!std::filesystem::is_directory(dir, ec)) {
            // Answers the missing "config.toml" without creating the folder.
            auto refused = prepare_engine_resume(dir);
            return undo(refused ? std::string("internal error: a missing folder was prepared") : refused.error());
        }

        // The mode decides the branch; it is read under the folder's lock
        // like everything else, so a held folder answers the lock's text.
        auto lock = lock_output_dir(dir);
        if (!lock) return undo(lock.error().text());
        auto config = load_run_config(dir / "config.toml");
        if (!config) return undo(config.error());
        if (config->mode == TournamentMode::Human) return resume_human(host, dir, std::move(*config), std::move(*lock), seams);
        lock->release();

        // Locks again, reads everything (the log once, kept for the replay),
        // refuses what does not continue, and only then cuts a torn tail,
        // which is noted in the view.
        std::vector<LoggedEvent> events;
        auto prepared = prepare_engine_resume(dir, [](std::string_view) {}, &events);
        if (!prepared) return undo(prepared.error());

        ResumedRun answer{prepared->context.config, prepared->restored_games};
        RunClock clock = RunClock::from_log(answer.config, events, now());

        control_->with([&](std::optional<RunControl>& slot) { slot = prepared->context.control; });
        state_->with([&](SessionState& s) {
            s = SessionState{};
            s.view.running = true;
            s.view.notes.push_back(
                fmt::format("Resuming: {} finished game(s) restored from events.jsonl", prepared->restored_games));
            if (prepared->tail_bytes_cut > 0) s.view.notes.push_back(torn_tail_note(prepared->tail_bytes_cut));
            s.view.run_dir = lossy_utf8(dir.native());
            s.view.artifact_paths = prepared->preflight.artifact_paths;
        });
        replay_into_view(*this, events);
        state_->with([&](SessionState& s) { s.run_clock = std::move(clock); });

        if (auto launched = launch_run(*this, host, dir, std::move(prepared->context), std::move(prepared->lock), seams);
            !launched) {
            return undo(launched.error());
        }
        return answer;
    } catch (const std::exception& e) {
        return undo(fmt::format("internal error: {}", e.what()));
    }
}

Answer Session::resume_human(std::shared_ptr<AppHost> host, const std::filesystem::path& dir, TournamentConfig config,
                             OutputDirLock lock, const RunThreadSeams& seams) {
    // Called with the running mark set; every failure here undoes it. The
    // view is replaced only after the last step that can fail.
    auto undo = [&](std::string text) -> Answer {
        lock.release();
        abort_start();
        return std::unexpected(std::move(text));
    };
    auto events = load_event_log(dir, [](std::string_view) {});
    if (!events) return undo(fmt::format("replaying {}: {}", dir.string(), events.error().message()));
    const bool finished = std::any_of(events->begin(), events->end(), [](const LoggedEvent& e) {
        return e.event.kind() == EventKind::TournamentFinished;
    });
    if (finished) return undo(std::string(kResumeFinishedText));
    auto desk = HumanTournament::replay(config, *events);
    if (!desk) return undo(desk.error().message());
    const std::uint64_t results = desk->results_recorded();
    const PreflightReport report = run_preflight(config);
    if (!report.blocking_errors.empty()) return undo(preflight_text(report));

    auto cut = repair_event_log_tail(dir);
    if (!cut) return undo(fmt::format("replaying {}: {}", dir.string(), cut.error().message()));

    std::shared_ptr<EventBus> bus = desk->bus();
    auto bridge = start_bridge(*this, host, bus, seams.start_thread, kHumanBridgeThreadName);
    if (!bridge) {
        bus->close();
        return undo(bridge.error());
    }
    auto store = bus->attach_store(dir, RunControl());
    if (!store) return undo(store.error().message());
    desk->watch_log(store->health());
    auto health = store->health();

    state_->with([&](SessionState& s) {
        s = SessionState{};
        s.view.running = true;
        s.view.human_mode = true;
        s.view.human_total_rounds = config.rounds;
        s.view.run_dir = lossy_utf8(dir.native());
        s.view.artifact_paths = report.artifact_paths;
        s.view.notes.push_back(fmt::format("Resuming human tournament: {} result(s) restored from events.jsonl", results));
        if (*cut > 0) s.view.notes.push_back(torn_tail_note(*cut));
    });
    // The desk's clock goes on from the log, as an engine run's does.
    RunClock clock = RunClock::from_log(config, *events, now());
    replay_into_view(*this, *events);
    state_->with([&](SessionState& s) {
        s.run_clock = std::move(clock);
        s.view.running = true;
        s.view.finished = false;
        s.view.human_total_rounds = config.rounds;
        refresh_human_view(s, *desk);
        s.view.completed = results;
    });

    // The desk's bridge lives as long as its bus: the desk's end closes it.
    bridge->release().detach();
    bus_->with([&](std::optional<RunBus>& slot) { slot = RunBus{bus, health}; });
    human_->with([&](std::optional<HumanTournament>& slot) { slot = std::move(*desk); });
    human_log_->with([&](std::optional<EventStoreHandle>& slot) { slot = std::move(*store); });
    human_dir_lock_->with([&](std::optional<OutputDirLock>& slot) { slot = std::move(lock); });
    return ResumedRun{std::move(config), results};
}

}  // namespace vantorelle

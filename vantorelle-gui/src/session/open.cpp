/*
 * Reads a finished or interrupted run back from its folder and shows it in the session without
 * starting it again. read_recorded_run loads the configuration and the event log, and
 * open_recorded resets the session state, folds the log into it and then sets the fields the log
 * does not decide. The running mark taken at the start is held through the whole replay, so no
 * other run can begin while the view is half built. Each way out, answered or thrown, drops that
 * mark again.
 */
#include "session/open.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "runner/preflight.hpp"
#include "session/live_view.hpp"
#include "session/session.hpp"
#include "util/fd.hpp"

namespace vantorelle {
namespace {

constexpr std::string_view kNoStartRecord = "event log has no TournamentStarted record";

// Collects the file in chunks of up to 65536 bytes until read returns 0, the end of the file. A
// call interrupted by a signal is repeated; another error discards what was read so far. The
// descriptor closes itself on each return.
Result<std::string> read_whole_file(const std::filesystem::path& path) {
    UniqueFd fd(open_retrying(path, O_RDONLY));
    if (fd.get() < 0) return fail(last_os_error());
    std::string text;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(last_os_error());
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

}  // namespace

std::expected<RecordedRun, std::string> read_recorded_run(const std::filesystem::path& dir,
                                                          const LogWarningSink& warning) {
    const std::filesystem::path config_path = dir / "config.toml";
    auto text = read_whole_file(config_path);
    if (!text) return std::unexpected(fmt::format("loading {}: {}", config_path.string(), text.error().message()));
    auto config = TournamentConfig::from_toml(*text);
    if (!config) return std::unexpected(fmt::format("loading {}: {}", config_path.string(), config.error().message()));

    auto events = load_event_log(dir, warning);
    if (!events) return std::unexpected(fmt::format("replaying {}: {}", dir.string(), events.error().message()));
    // An empty log is refused here as well, since any_of over no events is false.
    const bool started = std::ranges::any_of(
        *events, [](const LoggedEvent& e) { return e.event.kind() == EventKind::TournamentStarted; });
    if (!started) return std::unexpected(std::string(kNoStartRecord));
    return RecordedRun{.config = std::move(*config), .events = std::move(*events)};
}

std::uint64_t count_recorded_results(const TournamentConfig& config, std::span<const LoggedEvent> events) {
    if (config.mode == TournamentMode::Human) {
        // The set collapses corrections: results for (1,1), (1,2) and again (1,1) leave two
        // entries, so the count is 2.
        std::set<std::pair<std::uint32_t, std::uint32_t>> boards;
        for (const LoggedEvent& e : events) {
            if (const auto* recorded = e.event.get_if<Event::HumanResultRecorded>()) {
                boards.emplace(recorded->result.round, recorded->result.board);
            }
        }
        return boards.size();
    }
    // A voided game still has its end event in the log, so ten ends with two voided count as 8.
    return static_cast<std::uint64_t>(std::ranges::count_if(events, [](const LoggedEvent& e) {
        const auto* ended = e.event.get_if<Event::GameEnded>();
        return ended && ended->result.reason != Termination::Voided;
    }));
}

void replay_into_view(const Session& session, std::span<const LoggedEvent> events) {
    for (const LoggedEvent& record : events) session.apply_event(record);
}

std::expected<RecordedRunInfo, std::string> Session::open_recorded(const std::filesystem::path& dir) {
    if (auto marked = begin_run(); !marked) return std::unexpected(std::move(marked.error()));

    // Whatever ends the opening early, the mark must not outlive it: a left
    // mark would refuse every later start as "already running".
    auto clear_mark = [&] {
        // A poisoned lock is swallowed here so that the caller still gets the error that ended the
        // opening, and so that nothing new is thrown out of the catch blocks below.
        try {
            state_->with([](SessionState& s) { s.view.running = false; });
        } catch (const LockPoisoned&) {
        }
    };
    try {
        auto run = read_recorded_run(dir);
        if (!run) {
            clear_mark();
            return std::unexpected(std::move(run.error()));
        }
        // Read before the session state is replaced, so an unreadable folder leaves the earlier
        // view in place.
        auto log_state = event_log_state(dir);
        if (!log_state) {
            clear_mark();
            return std::unexpected(log_state.error().message());
        }
        const std::uint64_t completed = count_recorded_results(run->config, run->events);
        std::vector<ArtifactPath> artifacts = run_preflight(run->config).artifact_paths;

        // The assignment replaces the whole state, the mark set by begin_run included, so the mark
        // is set again under the same lock. The note is added after the reset, which would
        // otherwise wipe it.
        state_->with([&](SessionState& s) {
            s = SessionState{};
            s.view.running = true;
            s.view.run_dir = dir.string();
            s.view.artifact_paths = std::move(artifacts);
            append_text(s.view.notes, fmt::format("Opened recorded tournament from {}", dir.string()));
        });

        // Runs with no lock held, because apply_event takes the state lock itself.
        replay_into_view(*this, run->events);

        const bool human = run->config.mode == TournamentMode::Human;
        std::optional<HumanTournament> desk;
        if (human) {
            // Rebuilt only for its views; the arbiter desk stays closed.
            auto rebuilt = HumanTournament::replay(run->config, run->events);
            if (!rebuilt) {
                clear_mark();
                return std::unexpected(rebuilt.error().message());
            }
            desk = std::move(*rebuilt);
        }
        RunClock clock = RunClock::from_log(run->config, run->events, now());

        // These fields are written after the replay so that they override whatever the folded
        // events left in them. For a human run, the round, standings and result count come from
        // the rebuilt desk.
        state_->with([&](SessionState& s) {
            s.view.running = false;
            s.view.finished = *log_state == EventLogState::Finished;
            s.view.human_total_rounds = run->config.rounds;
            if (desk) {
                s.view.human_mode = true;
                s.view.human_round = desk->current_round();
                s.view.human_standings = desk->standings();
                s.view.completed = desk->results_recorded();
            }
            s.run_clock = std::move(clock);
        });
        // An opened run has no thread behind it, so the control and bus of an earlier run are
        // dropped.
        control_->with([](std::optional<RunControl>& slot) { slot.reset(); });
        bus_->with([](std::optional<RunBus>& slot) { slot.reset(); });

        // The configuration is moved out last, because the steps above still read it.
        return RecordedRunInfo{.config = std::move(run->config), .completed = completed, .state = *log_state};
    } catch (const LockPoisoned& poisoned) {
        clear_mark();
        return std::unexpected(std::string(poisoned.what()));
    } catch (...) {
        clear_mark();
        throw;
    }
}

}  // namespace vantorelle

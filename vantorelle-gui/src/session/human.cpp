/*
 * Runs the arbiter's desk of a human tournament from start to finish on behalf of the session.
 * Starting builds the desk, connects its event bus to a bridge thread and a log writer, and then
 * moves desk, bus, writer and folder lock into the session's slots. Round operations share one
 * path that checks the log writer's health before and after the desk acts, then copies the desk's
 * values into the view. A recording failure is fatal: it is noted once in the view and later
 * operations are refused with it. Finishing closes these parts in a fixed order, because the
 * writer may still report a failure while it ends.
 */
#include "session/human.hpp"

#include <chrono>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "runner/output_paths.hpp"
#include "session/fold.hpp"
#include "session/incidents.hpp"
#include "session/live_view.hpp"
#include "session/session.hpp"
#include "trf/bbp_pairing.hpp"
#include "trf/trf_writer.hpp"
#include "util/text.hpp"

namespace vantorelle {
namespace {

constexpr std::string_view kStoppedBeforeSuccess = "Tournament stopped before reporting success";

// A system clock set before the epoch yields 0 rather than a negative time.
std::int64_t wall_ms_now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    if (since.count() < 0) return 0;
    return std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
}

std::string fatal_text(const PersistenceFailure& failure) { return fmt::format("FATAL: {}", failure.describe()); }

// Each total is read before its `since` mark is cleared, and both use the same `at`, so the two
// clocks stop at one instant.
void stop_clocks(RunClock& clock, MonoInstant at) {
    clock.active_ms = clock.active_now(at);
    clock.active_since.reset();
    clock.paused_ms = clock.paused_now(at);
    clock.paused_since.reset();
}

// Unwraps the value type of a desk operation. Only the `Result<T>` form is defined, so an
// operation returning something else does not compile.
template <typename T>
struct ValueOf;
template <typename T>
struct ValueOf<Result<T>> {
    using type = T;
};

using DeskHealth = std::shared_ptr<PersistenceHealth>;

// The health of the desk's log writer; null without one.
DeskHealth desk_health(const Session& session) {
    // The human-log lock is held just long enough to copy the shared pointer; callers query the
    // health after it is released.
    return session.human_log().with(
        [](const std::optional<EventStoreHandle>& store) -> DeskHealth { return store ? store->health() : nullptr; });
}

// Puts a recording failure into the view once: the failure record, the
// stop cause, a "FATAL" line and the critical incident. Answers its text.
std::string record_fatal(const Session& session, const PersistenceFailure& failure) {
    // The text is built from the failure passed in and is answered even when the view already
    // holds one, so each caller has something to return.
    const std::string text = fatal_text(failure);
    session.state().with([&](SessionState& s) {
        // The first failure stays. Without this check every refused operation would add another
        // "FATAL" line and raise the incident's counter.
        if (s.view.persistence_failure) return;
        s.view.persistence_failure = failure;
        s.view.stop_cause = "persistence-failure";
        s.view.finished = false;
        append_text(s.view.errors, text);
        // No event caused this report, hence `kNoSeq`; its run time comes from the run clock
        // instead of a log record.
        record_incident(s, kNoSeq, s.run_clock.active_now(session.now()), wall_ms_now(),
                        IncidentDraft{
                            .game = std::nullopt,
                            .code = "persistence-failure",
                            .summary = "Tournament recording failed",
                            .detail = failure.describe(),
                            .engine = std::nullopt,
                            .recovery_result = std::string(kStoppedBeforeSuccess),
                            .severity = "critical",
                            .recovery_attempted = false,
                            .tournament_continues = false,
                        });
    });
    return text;
}

// The failure already known to the view or to the writer, if any.
std::optional<PersistenceFailure> known_failure(const Session& session, const DeskHealth& health) {
    // The view is asked first because it keeps the first failure recorded; the writer's health
    // covers one that has not reached the view yet.
    auto in_view = session.state().with([](const SessionState& s) { return s.view.persistence_failure; });
    if (in_view) return in_view;
    if (health) return health->failure();
    return std::nullopt;
}

// A log error of the desk (a record not confirmed) as a failure record, when
// the writer's health has none of its own.
PersistenceFailure failure_from(const CoreError& error, const DeskHealth& health, const std::string& run_dir) {
    PersistenceFailure failure;
    failure.path = std::filesystem::path(run_dir) / "events.jsonl";
    failure.error = error.text();
    if (health) {
        failure.last_durable = health->last_durable();
        // The record that failed is taken to be the one after the last written: with 41 written,
        // `seq` becomes 42. With nothing written, `seq` keeps its default.
        if (auto written = health->last_written()) failure.seq = *written + 1;
    }
    return failure;
}

// After an accepted operation the desk's values go into the view; the
// bridge leaves those keys to the desk, so no later fold undoes them.
void refresh_after_fold(const Session& session, const HumanTournament& desk, const DeskHealth&) {
    // Takes the session-state lock itself, so it must not be called from inside a `state().with`
    // block.
    session.state().with([&](SessionState& s) { refresh_human_view(s, desk); });
}

// The shared pattern of the desk operations, under the human-tournament
// lock: no desk, a failed log, a refusal, or the operation's value after
// the view was refreshed.
template <typename Op>
auto desk_operation(const Session& session, Op&& op)
    -> std::expected<typename ValueOf<std::invoke_result_t<Op, HumanTournament&>>::type, std::string> {
    using Value = typename ValueOf<std::invoke_result_t<Op, HumanTournament&>>::type;
    using Answer = std::expected<Value, std::string>;
    // A poisoned lock met anywhere below ends as the operation's error text instead of an
    // exception reaching the caller.
    try {
        return session.human().with([&](std::optional<HumanTournament>& desk) -> Answer {
            if (!desk) return std::unexpected(std::string(kNoHumanTournament));
            const DeskHealth health = desk_health(session);
            // A log that has already failed stops the operation before the desk changes, so the
            // desk does not move further ahead of what was recorded.
            if (auto failure = known_failure(session, health)) return std::unexpected(record_fatal(session, *failure));

            auto result = op(*desk);
            // Checked even when the operation succeeded: a writer failure that shows up meanwhile
            // turns the success into a fatal answer, and the view is not refreshed.
            if (health) {
                if (auto failure = health->failure()) return std::unexpected(record_fatal(session, *failure));
            }
            if (!result) {
                // Errors other than `Log` are refusals by the desk. They answer the plain message
                // and leave view, desk and later operations as they were.
                if (result.error().kind() != CoreErrorKind::Log) return std::unexpected(result.error().message());
                // The folder is read in a lock scope of its own, which has ended before
                // `record_fatal` takes the same lock again.
                const std::string run_dir =
                    session.state().with([](const SessionState& s) { return s.view.run_dir.value_or(""); });
                return std::unexpected(record_fatal(session, failure_from(result.error(), health, run_dir)));
            }
            refresh_after_fold(session, *desk, health);
            // Operations without a value have nothing to move out of `result`, so they need a
            // separate return.
            if constexpr (std::is_void_v<Value>) {
                return {};
            } else {
                return std::move(*result);
            }
        });
    } catch (const LockPoisoned& poisoned) {
        return std::unexpected(std::string(poisoned.what()));
    }
}

}  // namespace

void refresh_human_view(SessionState& state, const HumanTournament& desk) {
    // Set in the same locked step as the values, so no fold can run between the copy and the
    // desk's claim on these keys.
    state.desk_owns_human_view = true;
    state.view.human_round = desk.current_round();
    state.view.human_standings = desk.standings();
    state.view.completed = desk.results_recorded();
}

// Starts a desk and answers the run folder. The order matters: bridge and writer are attached and
// the view is reset before `desk.start()`, so its first events are both logged and shown. The
// session's slots are filled only after the start succeeded; a failure before that leaves them
// untouched.
std::expected<std::string, std::string> Session::start_human_tournament(std::shared_ptr<AppHost> host,
                                                                        TournamentConfig config,
                                                                        const std::filesystem::path& run_dir,
                                                                        std::vector<ArtifactPath> artifact_paths,
                                                                        std::vector<std::string> notes,
                                                                        OutputDirLock lock) {
    // Declared outside the `try` so that `fail` can still close the bus from the handler, when the
    // local desk is already gone.
    std::shared_ptr<EventBus> bus;
    // Every failure: the folder unlocked, the bus closed (so a bridge or a
    // writer already started ends), the running mark cleared.
    auto fail = [&](std::string text) -> std::expected<std::string, std::string> {
        if (bus) bus->close();
        lock.release();
        try {
            (void)end_run();
        } catch (const LockPoisoned&) {
        }
        return std::unexpected(std::move(text));
    };
    try {
        // Only this backend needs a probe; doing it first reports an unusable setup before a desk
        // or thread exists.
        if (config.dutch_backend == DutchPairingBackend::BbpPairings) {
            if (auto probed = probe_bbp_pairings(config); !probed) return fail(probed.error().message());
        }
        auto built = HumanTournament::from_config(config);
        if (!built) return fail(built.error().message());
        HumanTournament desk = std::move(*built);
        bus = desk.bus();

        // Subscribed before anything is published, so the view sees every event.
        try {
            // The capture calls `subscribe()` on this thread, before the new one runs, so events
            // published during a slow thread start are not missed. The thread is detached and owns
            // its copies of session and host; closing the bus is what ends it.
            std::thread([session = *this, host, events = bus->subscribe()]() mutable {
                run_event_forwarder(std::move(session), std::move(events), std::move(host), kHumanBridgeThreadName);
            }).detach();
        } catch (const std::system_error& e) {
            return fail(CoreError::io(e.code()).message());
        }

        // Nothing watches this control: the desk reads the writer's health.
        auto store = bus->attach_store(run_dir, RunControl());
        if (!store) return fail(store.error().message());
        desk.watch_log(store->health());
        // Kept separately because `store` is moved into its slot below, while the health is still
        // needed for the failure check and the bus slot.
        const std::shared_ptr<PersistenceHealth> health = store->health();

        const MonoInstant started = now();
        // Replaces the whole state, so incidents, games and errors of an earlier run disappear. It
        // has to come before `desk.start()`, or the reset would wipe what the bridge has already
        // folded.
        state_->with([&](SessionState& s) {
            s = SessionState{};
            s.desk_owns_human_view = true;
            s.view.running = true;
            s.view.human_mode = true;
            s.view.human_total_rounds = config.rounds;
            s.view.notes = std::move(notes);
            s.view.run_dir = lossy_utf8(run_dir.native());
            s.view.artifact_paths = std::move(artifact_paths);
            s.run_clock = RunClock::for_config(config, started);
        });

        // On failure `fail` closes the bus before `join` waits for the writer; the other way round
        // the wait would have nothing to end it. A writer failure also goes into the view, but the
        // answer is the start error itself.
        if (auto r = desk.start(); !r) {
            const std::string text = r.error().message();
            if (auto failure = health->failure()) (void)record_fatal(*this, *failure);
            auto answer = fail(text);
            (void)store->join();
            return answer;
        }
        refresh_after_fold(*this, desk, health);

        // Each slot is filled under its own lock, one after another. The folder lock moves last,
        // so until then `fail` can still release it.
        bus_->with([&](std::optional<RunBus>& slot) { slot = RunBus{bus, health}; });
        human_->with([&](std::optional<HumanTournament>& slot) { slot = std::move(desk); });
        human_log_->with([&](std::optional<EventStoreHandle>& slot) { slot = std::move(*store); });
        human_dir_lock_->with([&](std::optional<OutputDirLock>& slot) { slot = std::move(lock); });
        return lossy_utf8(run_dir.native());
    } catch (const LockPoisoned& poisoned) {
        return fail(poisoned.what());
    }
}

// Like the other thin wrappers below, this supplies only the desk call; locking, failure checks
// and the view refresh happen in `desk_operation`.
std::expected<HumanRoundView, std::string> Session::generate_human_round() {
    return desk_operation(*this, [](HumanTournament& desk) { return desk.generate_round(); });
}

std::expected<HumanRoundView, std::string> Session::publish_human_round() {
    return desk_operation(*this, [](HumanTournament& desk) { return desk.publish_round(); });
}

std::expected<HumanRoundView, std::string> Session::record_human_result(std::uint32_t board, HumanResultKind kind,
                                                                        bool reversed_colors, std::string reason) {
    // Capturing by reference and moving `reason` are fine here because the operation runs at most
    // once, before `desk_operation` returns.
    return desk_operation(*this, [&](HumanTournament& desk) {
        return desk.record_result(board, kind, reversed_colors, std::move(reason));
    });
}

CommandResult Session::set_human_availability(std::string_view participant, Availability availability) {
    return desk_operation(*this,
                          [&](HumanTournament& desk) { return desk.set_availability(participant, availability); });
}

// Has two outcomes. A refusal by the desk's rules returns early with everything still open, so the
// arbiter can correct and retry. Success and a recording failure both go on to the teardown, so a
// broken log cannot keep the tournament open.
CommandResult Session::finish_human_tournament() {
    try {
        return human_->with([&](std::optional<HumanTournament>& desk) -> CommandResult {
            if (!desk) return std::unexpected(std::string(kNoHumanTournament));
            const DeskHealth health = desk_health(*this);
            std::optional<std::string> fatal;
            // With a failure already known the desk's own `finish` is skipped, but the teardown
            // still runs.
            if (auto failure = known_failure(*this, health)) fatal = record_fatal(*this, *failure);
            if (!fatal) {
                auto finished = desk->finish();
                if (health) {
                    if (auto failure = health->failure()) fatal = record_fatal(*this, *failure);
                }
                if (!finished && !fatal) {
                    // A refusal by the desk's rules keeps the desk open.
                    if (finished.error().kind() != CoreErrorKind::Log) {
                        return std::unexpected(finished.error().message());
                    }
                    const std::string run_dir =
                        state_->with([](const SessionState& s) { return s.view.run_dir.value_or(""); });
                    fatal = record_fatal(*this, failure_from(finished.error(), health, run_dir));
                }
                // The last chance to copy the final standings, since the desk is destroyed below.
                if (!fatal) refresh_after_fold(*this, *desk, health);
            }

            const MonoInstant at = now();
            // This outcome is provisional: joining the writer below can still reveal a failure,
            // and the last state update then corrects it.
            state_->with([&](SessionState& s) {
                s.view.running = false;
                s.view.finished = !fatal;
                s.view.stop_cause = fatal ? "persistence-failure" : "completed";
                stop_clocks(s.run_clock, at);
            });

            // Release in the lock order: desk, bus, writer, folder.
            desk.reset();
            // Closing the bus lets the writer and the bridge end, so it must come before the join.
            bus_->with([](std::optional<RunBus>& slot) {
                if (slot && slot->bus) slot->bus->close();
                slot.reset();
            });
            // Moved out of the slot so that its health can still be read after the slot is empty.
            std::optional<EventStoreHandle> store;
            human_log_->with([&](std::optional<EventStoreHandle>& slot) {
                store = std::move(slot);
                slot.reset();
                if (store) (void)store->join();
            });
            // The writer has ended by now, so this catches a failure in the last records, which
            // the check after `finish` may have come too early to see.
            if (!fatal && store && store->health()) {
                if (auto failure = store->health()->failure()) fatal = record_fatal(*this, *failure);
            }
            // Unlocked only after the writer was joined, so nobody else can claim the folder while
            // records are still being written.
            human_dir_lock_->with([](std::optional<OutputDirLock>& slot) {
                if (slot) slot->release();
                slot.reset();
            });
            // Sets the failed outcome once more, because `record_fatal` changes nothing when the
            // view already held a failure.
            if (fatal) {
                state_->with([](SessionState& s) {
                    s.view.finished = false;
                    s.view.stop_cause = "persistence-failure";
                });
                return std::unexpected(*fatal);
            }
            return {};
        });
    } catch (const LockPoisoned& poisoned) {
        return std::unexpected(std::string(poisoned.what()));
    }
}

// Reads the desk under its lock, so no operation changes players midway. The log's health is not
// consulted, so an export still works after a recording failure, as long as the desk is open.
CommandResult Session::export_human_trf(const std::filesystem::path& path) {
    try {
        return human_->with([&](std::optional<HumanTournament>& desk) -> CommandResult {
            if (!desk) return std::unexpected(std::string(kNoHumanTournament));
            const std::string text = write_trf(desk->config(), desk->players());
            if (auto written = write_file_atomically(path, text); !written) {
                return std::unexpected(fmt::format("writing {}: {}", path.string(), written.error().text()));
            }
            return {};
        });
    } catch (const LockPoisoned& poisoned) {
        return std::unexpected(std::string(poisoned.what()));
    }
}

}  // namespace vantorelle

// The run thread and the run end. The order matters: the bus is closed so
// the writer and the bridge drain; the bridge is joined so the last event
// is in the view and in the window before the end; the session's slots are
// emptied before `running` is cleared; the window hears "finished" once;
// only then is the folder unlocked.

#include "session/run_thread.hpp"

#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "session/fold.hpp"
#include "session/incidents.hpp"

namespace vantorelle {

namespace {

constexpr std::string_view kWriterPanicText = "Event-log worker panicked; the run is incomplete";

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    return a > max - b ? max : a + b;
}

// Closes whichever stretch is open and, unlike a pause or resume, opens none. Both totals then
// stand still, and a later `resume` has no effect because `paused_since` is empty. Calling it
// again changes nothing.
void stop_clocks(RunClock& clock, MonoInstant at) {
    if (clock.active_since) {
        clock.active_ms = saturating_add(clock.active_ms, elapsed_ms(*clock.active_since, at));
        clock.active_since.reset();
    }
    if (clock.paused_since) {
        clock.paused_ms = saturating_add(clock.paused_ms, elapsed_ms(*clock.paused_since, at));
        clock.paused_since.reset();
    }
}

std::int64_t wall_ms_now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    // A system clock set before the epoch gives 0 instead of a negative time.
    if (since.count() < 0) return 0;
    return std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
}

// The critical incident of a run whose recording failed.
void record_run_end_incident(SessionState& state, std::string detail, std::optional<std::string> recovery_result,
                             std::uint64_t active_ms, std::int64_t wall_ms) {
    // Game and engine stay empty because the failure concerns the whole run, and
    // `tournament_continues` is false because this is called only while the run's end is being
    // recorded.
    record_incident(state, kNoSeq, active_ms, wall_ms,
                    IncidentDraft{
                        .game = std::nullopt,
                        .code = "persistence-failure",
                        .summary = "Tournament recording failed",
                        .detail = std::move(detail),
                        .engine = std::nullopt,
                        .recovery_result = std::move(recovery_result),
                        .severity = "critical",
                        .recovery_attempted = false,
                        .tournament_continues = false,
                    });
}

std::string thread_error_text(const std::error_code& ec) { return CoreError::io(ec).text(); }

}  // namespace

// The forwarder runs until the bus is closed, so joining without closing first could wait forever.
// After `release()` or a move the thread is no longer joinable, and the early return then also
// keeps a moved-from `bus_` from being dereferenced.
BridgeThread::~BridgeThread() {
    if (!thread_.joinable()) return;
    bus_->close();
    thread_.join();
}

std::expected<BridgeThread, std::string> start_bridge(const Session& session, std::shared_ptr<AppHost> host,
                                                      const std::shared_ptr<EventBus>& bus,
                                                      const ThreadStarter& start_thread, const char* thread_name) {
    // The subscription is made on the caller's thread, so it exists before this function returns,
    // however late the new thread gets to run. The shared pointer lets the callable be copied
    // without copying the receiver, which the thread then moves out.
    auto events = std::make_shared<Receiver<EventHandle>>(bus->subscribe());
    auto thread = start_thread([events, session, host, thread_name]() mutable {
        run_event_forwarder(session, std::move(*events), std::move(host), thread_name);
    });
    if (!thread) return std::unexpected(thread_error_text(thread.error()));
    return BridgeThread(bus, std::move(*thread));
}

std::expected<void, std::string> launch_run(Session& session, std::shared_ptr<AppHost> host,
                                           const std::filesystem::path& dir, RunContext context, OutputDirLock lock,
                                           const RunThreadSeams& seams) {
    // Both are copied before `context` is moved into the thread's inputs, because the bus and the
    // control are still needed here.
    std::shared_ptr<EventBus> bus = context.bus;
    RunControl control = context.control;
    // Subscribed before anything can publish, so the view sees every event.
    auto bridge = start_bridge(session, host, bus, seams.start_thread);
    if (!bridge) {
        bus->close();
        return std::unexpected(bridge.error());
    }
    // From here a failure drops `bridge`, which closes the bus and joins.
    auto store = bus->attach_store(dir, control);
    if (!store) return std::unexpected(store.error().message());
    auto health = store->health();
    // Filled before the run thread starts, so that its end, which empties
    // the slot of its own run, can never be overtaken by this start.
    session.bus().with([&](std::optional<RunBus>& slot) { slot = RunBus{bus, health}; });

    // Shared ownership keeps the inputs within reach of the failure branch below if the thread
    // does not start. Releasing the bridge here means `BridgeThread` no longer joins it on the way
    // out, so from now on either the run thread or that branch must.
    auto inputs = std::make_shared<RunThreadInputs>(RunThreadInputs{
        .session = session,
        .host = host,
        .context = std::move(context),
        .bus = bus,
        .store = std::move(*store),
        .lock = std::move(lock),
        .bridge = bridge->release(),
        .driver = seams.driver,
    });
    auto tournament = seams.start_thread([inputs]() {
        ::pthread_setname_np(::pthread_self(), "gui-tournament");
        run_tournament_thread(std::move(*inputs));
    });
    if (!tournament) {
        // Closing the bus comes first, since the bridge and the writer finish only after it. The
        // folder is unlocked last, once the writer has been joined and can no longer write there.
        bus->close();
        if (inputs->bridge.joinable()) inputs->bridge.join();
        inputs->store.join();
        inputs->lock.release();
        return std::unexpected(thread_error_text(tournament.error()));
    }
    // Nobody joins this thread. It owns all it needs through the inputs, including its own
    // `Session` object, so it does not depend on the caller's objects staying alive.
    tournament->detach();
    return {};
}

// An exception leaving a thread's function would end the process, so whatever the driver throws
// becomes an error text and the teardown still runs. The empty error in `end` is only a starting
// value; each path through the driver call replaces it.
void run_tournament_thread(RunThreadInputs in) {
    std::expected<RunOutcome, std::string> end = std::unexpected(std::string());
    try {
        auto outcome = in.driver(std::move(in.context));
        if (outcome) {
            end = std::move(*outcome);
        } else {
            end = std::unexpected(outcome.error().message());
        }
    } catch (const std::exception& e) {
        end = std::unexpected(fmt::format("internal error: {}", e.what()));
    } catch (...) {
        end = std::unexpected(std::string("internal error: unknown exception"));
    }

    in.bus->close();
    if (in.bridge.joinable()) in.bridge.join();

    try {
        // Commands after the end answer "no tournament is running"; a later
        // start's handles are left alone.
        const bool ours = in.session.bus().with([&](std::optional<RunBus>& slot) {
            if (!slot || slot->bus != in.bus) return false;
            slot.reset();
            return true;
        });
        // The bus slot tells whose run this is, so the control slot is emptied only if the bus was
        // this run's.
        if (ours) in.session.control().with([](std::optional<RunControl>& slot) { slot.reset(); });
        // `running` stays set until this call, and `begin_run` refuses while it is, so a start
        // made through it cannot slip in while the slots are being emptied.
        in.session.finish_run(end, in.store);
    } catch (const LockPoisoned& poisoned) {
        // The failure is only reported here, so the window still hears of the end and the folder
        // is still unlocked.
        std::fprintf(stderr, "vantorelle: the run end could not be recorded: %s\n", poisoned.what());
    }

    // The payload carries no outcome; the view was updated just before and holds it.
    in.host->emit(kFinishedEvent, "null");
    in.lock.release();
}

// The first failure that applies decides the end: a writer that did not end normally, then a
// recording failure, then the driver's error. A driver that succeeded while its log failed is
// therefore shown as unfinished, and its standings are not taken over.
void Session::finish_run(const std::expected<RunOutcome, std::string>& outcome, EventStoreHandle& store) {
    // The writer is joined before its health is read, so a failure on its last records is not
    // missed.
    const bool writer_ended_normally = store.join();
    std::optional<PersistenceFailure> failure;
    if (writer_ended_normally && store.health()) failure = store.health()->failure();
    // Both times are taken before the state lock, so waiting for it adds nothing to the clocks.
    const MonoInstant at = now();
    const std::int64_t wall_ms = wall_ms_now();

    state_->with([&](SessionState& s) {
        // The clocks stop first because the incidents below are stamped with the final
        // `active_ms`.
        stop_clocks(s.run_clock, at);
        s.view.running = false;
        const std::uint64_t active_ms = s.run_clock.active_ms;
        if (!writer_ended_normally) {
            s.view.finished = false;
            s.view.stop_cause = "event-log-worker-panic";
            s.view.errors.push_back(fmt::format("fatal: {}", kWriterPanicText));
            record_run_end_incident(s, std::string(kWriterPanicText), std::nullopt, active_ms, wall_ms);
            return;
        }
        if (failure) {
            const std::string description = failure->describe();
            s.view.finished = false;
            s.view.stop_cause = std::string(kStopPersistenceFailure);
            s.view.errors.push_back(fmt::format("FATAL: {}", description));
            record_run_end_incident(s, description, std::string("Tournament stopped before reporting success"),
                                    active_ms, wall_ms);
            s.view.persistence_failure = *failure;
            return;
        }
        // A run error adds only its text; the tables already in the view stay as they were.
        if (!outcome) {
            s.view.errors.push_back(fmt::format("tournament failed: {}", outcome.error()));
            return;
        }
        // Reached only when both recording and driver succeeded, so the outcome's tables may
        // replace those in the view.
        s.view.finished = true;
        s.view.stop_cause = outcome->stop_cause;
        s.view.standings = outcome->standings;
        s.view.crosstable = outcome->crosstable;
        s.view.pentanomial = outcome->pair_counts.pairs;
    });
}

}  // namespace vantorelle

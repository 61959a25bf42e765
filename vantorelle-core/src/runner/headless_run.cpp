// The sequence of the headless command: prepare a new or resumed run, play it
// on its own thread while a subscriber prints progress, then close the log
// and release the folder.

#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "events/run_dir.hpp"
#include "runner/driver.hpp"
#include "runner/headless.hpp"
#include "runner/output_paths.hpp"
#include "runner/preflight.hpp"
#include "runner/resume.hpp"
#include "runner/run_context.hpp"
#include "trf/bbp_pairing.hpp"

namespace vantorelle {

namespace {

// What preparation hands to play. The context later moves on to the tournament's thread, while the
// lock stays behind with play until the log is closed.
struct PreparedRun {
    RunContext context;
    OutputDirLock lock;
    std::filesystem::path dir;
};

using Prepared = std::expected<PreparedRun, std::string>;

// Read in binary, so the parser gets the file's bytes unchanged. Both kinds of failure name the
// file in their text.
std::expected<TournamentConfig, std::string> load_tournament_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::unexpected(fmt::format("loading {}: {}", file.string(), last_os_error().message()));
    std::stringstream text;
    text << in.rdbuf();
    auto config = TournamentConfig::from_toml(text.str());
    if (!config) return std::unexpected(fmt::format("loading {}: {}", file.string(), config.error().message()));
    return std::move(*config);
}

// Requires options.file to be set. The configuration is checked first, so one that is rejected
// returns before the folder is locked or prepared.
Prepared prepare_new_run(const HeadlessOptions& options, const HeadlessIo& io) {
    auto config = load_tournament_file(*options.file);
    if (!config) return std::unexpected(config.error());
    const auto dir = choose_run_dir(*config, options.out);
    resolve_output_paths(*config, dir);

    const auto report = run_preflight(*config);
    if (!report.blocking_errors.empty()) return std::unexpected(preflight_text(report));
    for (const auto& warning : report.warnings) {
        io.err(fmt::format("warning: [{}] {}: {}", warning.code, warning.field, warning.problem));
    }
    if (needs_pairing_program(*config)) {
        if (auto probed = probe_bbp_pairings(*config); !probed) return std::unexpected(probed.error().message());
    }

    // Taken before the folder is prepared, so that preparing it and reading its log state below
    // both happen under the lock.
    auto lock = lock_output_dir(dir);
    if (!lock) return std::unexpected(lock.error().message());
    auto prepared = prepare_output_dir(dir, config->output.keep_logs, options.fresh);
    if (!prepared) {
        std::string text = prepared.error().message();
        const auto state = event_log_state(dir);
        // The hint is added only where resuming is possible and --fresh was not already given;
        // other failures keep their plain message.
        if (!options.fresh && state && *state == EventLogState::Unfinished) {
            text += fmt::format("\ncontinue it with `vantorelle-run --resume {}`, or start over with --fresh",
                                dir.string());
        }
        return std::unexpected(std::move(text));
    }
    if (!options.quiet) io.out(fmt::format("Tournament files: {}", dir.string()));
    // Notices are printed even with --quiet, unlike the line above.
    for (const auto& notice : output_dir_notices(dir, *prepared)) io.out(notice);

    // Has to come before RunContext::create, which is handed the configuration by move; config
    // must not be used after that.
    if (auto written = write_run_config(*config, dir); !written) return std::unexpected(written.error());
    auto context = RunContext::create(std::move(*config));
    if (!context) return std::unexpected(context.error().message());
    return PreparedRun{std::move(*context), std::move(*lock), dir};
}

Prepared prepare_resumed_run(const HeadlessOptions& options, const HeadlessIo& io) {
    const auto dir = *options.resume;
    auto resumed = prepare_engine_resume(dir, [&](std::string_view warning) { io.err(fmt::format("warning: {}", warning)); });
    if (!resumed) return std::unexpected(resumed.error());
    for (const auto& warning : resumed->preflight.warnings) {
        io.err(fmt::format("warning: [{}] {}: {}", warning.code, warning.field, warning.problem));
    }
    if (!options.quiet) {
        io.out(fmt::format("Resuming: {} finished game(s) restored from events.jsonl", resumed->restored_games));
        if (resumed->tail_bytes_cut > 0) {
            io.out(fmt::format("Cut a torn last line of {} bytes from events.jsonl", resumed->tail_bytes_cut));
        }
    }
    return PreparedRun{std::move(resumed->context), std::move(resumed->lock), dir};
}

// Turns the exception std::thread throws when no thread can be started into text; nullopt means
// the thread runs. On failure the assignment never happens, so the caller's thread stays
// unjoinable.
std::optional<std::string> start_thread(std::thread& thread, auto body) {
    try {
        thread = std::thread(std::move(body));
    } catch (const std::system_error& e) {
        return fmt::format("failed to spawn thread: {}", e.what());
    }
    return std::nullopt;
}

int play(PreparedRun run, const HeadlessOptions& options, const HeadlessIo& io) {
    // The bus and the control are copied out here because run.context is moved into the
    // tournament's thread below, while this thread still needs both.
    auto bus = run.context.bus;
    RunControl control = run.context.control;

    // Subscribed before the store is attached and the driver starts, so the
    // printer sees every event of the run.
    ProgressPrinter printer(options.quiet, io.out);
    std::thread progress;
    // The capture calls subscribe on this thread, so the subscription exists before the new thread
    // runs. The loop ends when recv returns nothing; the printer is held by reference and must
    // outlive the thread.
    if (auto failed = start_thread(progress, [&printer, events = bus->subscribe()]() mutable {
            ::pthread_setname_np(::pthread_self(), "progress");
            while (auto event = events.recv()) printer.on_event(**event);
        })) {
        io.err(*failed);
        return kExitError;
    }
    // The bus is closed before the join because the progress thread keeps receiving until then. On
    // the normal path that thread is already joined and the joinable test skips it. The folder's
    // lock goes last.
    auto finish = [&](int status) {
        bus->close();
        if (progress.joinable()) progress.join();
        run.lock.release();
        return status;
    };

    auto store = bus->attach_store(run.dir, control, io.err);
    if (!store) {
        io.err(store.error().message());
        return finish(kExitError);
    }

    // Written by the tournament's thread and read only after its join, so it needs no lock.
    std::optional<Result<RunOutcome>> outcome;
    {
        // Confined to this block, so stop signals are answered until the tournament's thread has
        // been joined; the watcher's own thread then ends before the log is closed.
        StopSignalWatcher watcher(control, io.err);
        std::thread tournament;
        if (auto failed = start_thread(tournament, [&outcome, context = std::move(run.context)]() mutable {
                ::pthread_setname_np(::pthread_self(), "tournament");
                outcome = run_tournament(std::move(context));
            })) {
            io.err(*failed);
            bus->close();
            store->join();
            return finish(kExitError);
        }
        tournament.join();
    }

    // Closing comes before both joins. The printer's finished flag is a plain bool set on the
    // progress thread, so it may be read only after that thread is joined.
    bus->close();
    const bool writer_ended_normally = store->join();
    if (progress.joinable()) progress.join();
    if (!writer_ended_normally) {
        io.err("the event-log writer ended abnormally; the run is incomplete");
    } else if (auto failure = store->health()->failure()) {
        io.err(failure->describe());
    }
    // The outer test asks whether a result was stored, the inner one whether that result is an
    // error.
    if (outcome && !*outcome) io.err(fmt::format("tournament failed: {}", (*outcome).error().message()));
    // An error in outcome is reported but does not decide the status: what counts is that the
    // finishing event was delivered and the writer ended normally.
    const bool finished = printer.finished() && writer_ended_normally;
    return finish(finished ? kExitFinished : kExitError);
}

}  // namespace

// Without options.resume, options.file must be set. parse_headless_args ensures that except when
// help is requested, so the caller has to deal with help first.
int run_headless(const HeadlessOptions& options, const HeadlessIo& io) {
    auto run = options.resume ? prepare_resumed_run(options, io) : prepare_new_run(options, io);
    if (!run) {
        io.err(run.error());
        return kExitError;
    }
    return play(std::move(*run), options, io);
}

}  // namespace vantorelle

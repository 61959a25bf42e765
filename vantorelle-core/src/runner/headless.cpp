/*
 * Turns the command line into options, the run's events into terminal text, and stop signals into
 * requests on the run's control. Text leaves through plain callbacks: ProgressPrinter and
 * StopSignalWatcher each take one, and HeadlessIo::standard builds a pair whose calls cannot
 * interleave. The order of calls matters for signals: block_stop_signals has to run before other
 * threads start, because the watcher's sigwait only receives signals reliably while every thread
 * has them blocked. The watcher then lives as long as the play it guards, and its destructor wakes
 * and joins its thread.
 */
#include "runner/headless.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <memory>

#include <fmt/format.h>

#include "pgn/pgn_writer.hpp"

namespace vantorelle {

namespace {

// Wakes the watcher when the run is over; it is blocked like the stop signals.
constexpr int kWakeSignal = SIGUSR2;

// The same set is used for blocking and for sigwait. A signal added to only one of them would
// either stay pending for good or keep its default action, which ends the process.
sigset_t watched_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, kWakeSignal);
    return set;
}

std::size_t display_width(std::string_view text) {
    // Code points, not bytes, so that accented names keep the columns.
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        // UTF-8 continuation bytes have the form 10xxxxxx, so masking with 0xC0 leaves 0x80 for
        // them and they are not counted: "é" is C3 A9 and counts as 1. The cast is needed because
        // char may be signed.
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// Text wider than the column comes back uncut, so the caller has to pass the width of its widest
// cell.
std::string padded(std::string_view text, std::size_t width) {
    std::string s(text);
    const auto w = display_width(text);
    if (w < width) s.append(width - w, ' ');
    return s;
}

std::string reason_words(Termination reason) {
    std::string words(to_word(reason));
    std::ranges::replace(words, '_', ' ');
    return words;
}

}  // namespace

// Errors found while scanning win over --help, but --help wins over the checks after the loop:
// "--help --bogus" is an error, while "--help a b" asks for help.
std::expected<HeadlessOptions, std::string> parse_headless_args(std::span<const std::string_view> args) {
    HeadlessOptions options;
    std::vector<std::string_view> files;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const auto arg = args[i];
        // Advances the loop's own index, so the option's value is not scanned again as an
        // argument. An option in last place has no value and gives the error.
        auto value = [&](std::string_view name) -> std::expected<std::string_view, std::string> {
            if (i + 1 >= args.size()) return std::unexpected(fmt::format("{} needs a folder", name));
            return args[++i];
        };
        if (arg == "--help" || arg == "-h") {
            options.help = true;
        } else if (arg == "--fresh") {
            options.fresh = true;
        } else if (arg == "--quiet") {
            options.quiet = true;
        } else if (arg == "--out" || arg == "--resume") {
            auto dir = value(arg);
            if (!dir) return std::unexpected(dir.error());
            // A reference to the chosen field, so the test for a repeated option and the
            // assignment below serve both options.
            auto& slot = arg == "--out" ? options.out : options.resume;
            if (slot) return std::unexpected(fmt::format("{} given twice", arg));
            slot = std::filesystem::path(*dir);
        } else if (arg.starts_with("-") && arg != "-") {
            return std::unexpected(fmt::format("unknown option {}", arg));
        } else {
            // A lone "-" also lands here and counts as a file name, not as an option.
            files.push_back(arg);
        }
    }
    if (options.help) return options;
    if (options.resume) {
        if (!files.empty()) return std::unexpected("--resume takes no tournament file: the run folder holds it");
        if (options.out) return std::unexpected("--out cannot be combined with --resume");
        if (options.fresh) return std::unexpected("--fresh cannot be combined with --resume");
        return options;
    }
    if (files.empty()) return std::unexpected("no tournament file given");
    if (files.size() > 1) return std::unexpected("more than one tournament file given");
    options.file = std::filesystem::path(files.front());
    return options;
}

HeadlessIo HeadlessIo::standard() {
    // Both callbacks hold the mutex through the shared pointer, so it lives as long as any copy of
    // either one.
    auto lock = std::make_shared<std::mutex>();
    auto writer = [lock](std::FILE* stream) {
        return [lock, stream](std::string_view text) {
            std::lock_guard guard(*lock);
            std::fwrite(text.data(), 1, text.size(), stream);
            // Callers may pass text with or without its final newline, as standings_table ends
            // with one and most messages do not. Empty text prints a blank line.
            if (!text.ends_with('\n')) std::fputc('\n', stream);
            std::fflush(stream);
        };
    };
    return HeadlessIo{writer(stdout), writer(stderr)};
}

std::string game_progress_line(const Event::GameEnded& game) {
    return fmt::format("game {}, round {}: {} \u2013 {} {}, {}, {} {}", game.game, game.round, game.white, game.black,
                       pgn_result_text(game.result.outcome), reason_words(game.result.reason), game.plies,
                       game.plies == 1 ? "ply" : "plies");
}

// The rows are walked twice: the name width and the need for an Elo column depend on all of them
// and must be known before the heading is written.
std::string standings_table(const std::vector<StandingRow>& rows) {
    // The length of the heading "Name", the least width of that column.
    std::size_t name_width = 4;
    bool any_elo = false;
    for (const auto& row : rows) {
        name_width = std::max(name_width, display_width(row.name));
        any_elo = any_elo || row.elo.has_value();
    }
    std::string text = fmt::format("{:>4}  {}  {:>6}  {:>5}  {:>4}  {:>4}  {:>5}", "Rank", padded("Name", name_width),
                                   "Points", "Games", "Won", "Lost", "Drawn");
    if (any_elo) text += fmt::format("  {:>6}", "Elo");
    text += '\n';
    for (const auto& row : rows) {
        const auto rank = fmt::format("{}{}", row.shared_rank ? "=" : "", row.rank);
        text += fmt::format("{:>4}  {}  {:>6.1f}  {:>5}  {:>4}  {:>4}  {:>5}", rank, padded(row.name, name_width),
                            row.points, row.games, row.wins, row.losses, row.draws);
        if (any_elo) {
            // Rounded first, so that a rating just below zero shows as 0, not -0.
            const long elo = row.elo ? std::lround(*row.elo) : 0;
            // A row without a rating gets a blank cell when other rows have one. A rating of 12.6
            // shows as +13 and -7.5 as -8.
            const auto shown = !row.elo ? std::string() : elo == 0 ? std::string("0") : fmt::format("{:+d}", elo);
            text += fmt::format("  {:>6}", shown);
        }
        text += '\n';
    }
    return text;
}

ProgressPrinter::ProgressPrinter(bool quiet, std::function<void(std::string_view)> out)
    : quiet_(quiet), out_(std::move(out)) {}

void ProgressPrinter::on_event(const LoggedEvent& record) {
    const auto& event = record.event;
    // Tested before the quiet check, so that the final table is printed and finished_ is set in
    // quiet mode too.
    if (const auto* finished = event.get_if<Event::TournamentFinished>()) {
        finished_ = true;
        out_(fmt::format("\nFinal standings\n{}\nstop cause: {}", standings_table(finished->standings),
                         finished->stop_cause));
        return;
    }
    if (quiet_) return;
    if (const auto* started = event.get_if<Event::TournamentStarted>()) {
        out_(fmt::format("{}: {}, {} participants, {} games planned, seed {}", started->name, started->format,
                         started->participants.size(),
                         started->planned_games ? fmt::format("{}", *started->planned_games) : std::string("no count of"),
                         started->seed));
    } else if (const auto* ended = event.get_if<Event::GameEnded>()) {
        out_(game_progress_line(*ended));
    } else if (const auto* snapshot = event.get_if<Event::StandingsSnapshot>()) {
        out_(fmt::format("\nStandings\n{}", standings_table(snapshot->rows)));
    } else if (const auto* bye = event.get_if<Event::ByeAwarded>()) {
        out_(fmt::format("round {}: bye for {} ({} points)", bye->round, bye->participant, bye->points));
    } else if (const auto* error = event.get_if<Event::EngineError>()) {
        out_(fmt::format("engine {}: {}: {}", error->engine, error->kind, error->detail));
    } else if (const auto* action = event.get_if<Event::OperatorAction>()) {
        out_(fmt::format("{}{}: {}", action->action, action->engine ? " " + *action->engine : std::string(),
                         action->reason));
    }
}

// A blocked stop signal stays pending, so one that arrives before the watcher's thread reaches
// sigwait is taken then instead of being lost.
void block_stop_signals() {
    const auto set = watched_signals();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

StopSignalWatcher::StopSignalWatcher(RunControl control, std::function<void(std::string_view)> say) {
    // Shared with the thread: the destructor only sets it and wakes the thread.
    auto done = std::make_shared<std::atomic<bool>>(false);
    done_ = done;
    thread_ = std::thread([control = std::move(control), say = std::move(say), done]() mutable {
        ::pthread_setname_np(::pthread_self(), "stop-signals");
        const auto set = watched_signals();
        bool stopping = false;
        while (true) {
            int signal = 0;
            if (::sigwait(&set, &signal) != 0) continue;
            // Tested before the kind of signal, so whatever wakes the thread once the destructor
            // has begun ends it, even a stop signal.
            if (done->load()) return;
            // A wake signal without the flag came from somewhere else and does not count as a
            // stop.
            if (signal == kWakeSignal) continue;
            if (stopping) {
                // _exit runs no destructors and no exit handlers, so it does not wait for the
                // games or for other threads.
                say("second stop signal: quitting at once; resume the run with --resume");
                ::_exit(kExitInterrupted);
            }
            stopping = true;
            control.request_stop(kStopOperator);
            say("stopping: the games in play finish (a second stop signal quits at once)");
        }
    });
}

StopSignalWatcher::~StopSignalWatcher() {
    // The flag has to be set before the signal is sent. Otherwise the thread could wake, see
    // false, ignore the signal and wait again, and the join would never return. If the thread is
    // not in sigwait yet, the blocked signal stays pending for it.
    done_->store(true);
    ::pthread_kill(thread_.native_handle(), kWakeSignal);
    thread_.join();
}

}  // namespace vantorelle

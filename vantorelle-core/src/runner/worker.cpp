/*
 * Carries planned games from the job channel to the result channel, one at a time. For each it
 * waits out a pause, reserves resources, makes sure both engines run, plays, and reports. Engine
 * drivers sit in slots by participant index and can outlive a game, while a flag beside each slot
 * remembers that the next start replaces a dead or faulty engine. An error in preparing or playing
 * becomes a Failed result and the loop goes on; a stop or a closed result channel ends it, and the
 * engines left are quit.
 */
#include "runner/worker.hpp"

#include <pthread.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <climits>
#include <cmath>
#include <exception>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "chess/game.hpp"
#include "engine/cecp.hpp"
#include "engine/uci.hpp"
#include "runner/game_loop.hpp"

namespace vantorelle {

// Every value but Cecp gives the UCI driver, so Auto has to be settled by the caller;
// start_engine() does that by trying both protocols.
std::unique_ptr<EngineDriver> make_engine_driver(Proto proto, ResolvedEngine engine,
                                                 std::optional<std::filesystem::path> transcript) {
    if (proto == Proto::Cecp) return std::make_unique<CecpEngine>(std::move(engine), std::move(transcript));
    return std::make_unique<UciEngine>(std::move(engine), std::move(transcript));
}

// "My Engine 2.1" becomes "My_Engine_2_1". Path separators and dots are replaced too, so the
// result stays a single path component.
std::string sanitize_file_name(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(name.data());
    // U8_NEXT counts in 32-bit signed indexes, hence the cap on the length.
    const auto length = static_cast<std::int32_t>(std::min<std::size_t>(name.size(), INT32_MAX));
    std::int32_t i = 0;
    while (i < length) {
        const std::int32_t begin = i;
        UChar32 c;
        // Moves i past one character and makes c negative for malformed bytes. The bytes from
        // begin to i are then the whole character, so a letter of several bytes is copied intact
        // and a symbol of several bytes gives one '_'.
        U8_NEXT(bytes, i, length, c);
        if (c >= 0 && (c == '-' || u_isalpha(c) || u_isdigit(c))) {
            out.append(name.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(i - begin)));
        } else {
            out.push_back('_');
        }
    }
    return out;
}

std::optional<std::filesystem::path> transcript_path(const OutputConfig& output, std::string_view engine_name,
                                                     std::uint64_t worker) {
    if (!output.debug) return std::nullopt;
    const std::filesystem::path dir = output.dir.value_or(std::filesystem::path("vantorelle-out"));
    // The worker number keeps two workers running the same engine from sharing a transcript.
    return dir / "transcripts" / fmt::format("{}-worker{}.log", sanitize_file_name(engine_name), worker);
}

namespace {

// With factor 0.25, 1000 becomes 250, 10 becomes 3 (2.5 rounded up), and 1 becomes 1, because the
// rounded 0 is lifted to the minimum.
std::uint64_t scale_ms(std::uint64_t v, double factor) {
    // Without this an absent increment would come out as 1 ms.
    if (v == 0) return 0;
    const double scaled = std::round(static_cast<double>(v) * factor);  // halves away from zero
    // 2^64 is the first double past the range; NaN and negatives count as 0.
    constexpr double kLimit = 18446744073709551616.0;
    std::uint64_t r = 0;
    // The range is tested before the cast, since converting a double that does not fit is
    // undefined. NaN fails both comparisons and leaves r at 0.
    if (scaled >= kLimit) r = std::numeric_limits<std::uint64_t>::max();
    else if (scaled > 0) r = static_cast<std::uint64_t>(scaled);
    return r == 0 ? 1 : r;
}

}  // namespace

std::vector<TimeControlSession> scale_stages(std::span<const TimeControlSession> stages, double factor) {
    std::vector<TimeControlSession> out;
    out.reserve(stages.size());
    // The move count of a stage is kept; the factor touches times alone.
    for (const auto& s : stages) out.push_back({s.moves, scale_ms(s.base_ms, factor), scale_ms(s.increment_ms, factor)});
    return out;
}

TimeControl scale_time_control(const TimeControl& tc, double factor) {
    TimeControl out = tc;
    switch (tc.kind) {
        case TimeControlKind::Unlimited: break;
        case TimeControlKind::PerMove: out.move_ms = scale_ms(tc.move_ms, factor); break;
        case TimeControlKind::Increment:
        case TimeControlKind::Delay:
        case TimeControlKind::Bronstein: out.sessions = scale_stages(tc.sessions, factor); break;
    }
    return out;
}

// For a 60000 ms base, Tiebreak2 gives both sides 15000, and Decider gives White 15000 and Black
// 36000.
std::optional<std::pair<double, double>> knockout_time_odds(KnockoutPhase phase) {
    switch (phase) {
        case KnockoutPhase::Regular: return std::nullopt;
        case KnockoutPhase::Tiebreak1: return std::pair{1.0, 1.0};
        case KnockoutPhase::Tiebreak2: return std::pair{0.25, 0.25};
        // Black, not White, gets the larger share of the deciding game.
        case KnockoutPhase::Decider: return std::pair{0.25, 0.6};
    }
    return std::nullopt;
}

namespace {

// Endings that put the process itself in doubt. upkeep() replaces the engine at fault after one of
// these even if it is still running.
bool engine_fault(Termination reason) {
    return reason == Termination::ProtocolViolation || reason == Termination::EngineCrash ||
           reason == Termination::EngineStall;
}

WorkerResult failed(const CoreError& e) { return WorkerResult{WorkerResult::Failed{e.message()}}; }

// Used by one thread, so the slots and flags need no lock. Both vectors are sized once to the
// engine list and indexed by participant, which is why take() checks the indexes before using
// them.
class GameWorker {
public:
    // The sizes are read from ctx_ after the move, which works because ctx_ is declared ahead of
    // the two vectors.
    explicit GameWorker(WorkerContext context)
        : ctx_(std::move(context)), slots_(ctx_.engines.size()), restart_(ctx_.engines.size(), false) {}

    GameWorker(const GameWorker&) = delete;
    GameWorker& operator=(const GameWorker&) = delete;

    // Engines left over (an early end by an exception) die with their drivers.
    ~GameWorker() = default;

    void run() {
        while (auto job = ctx_.jobs.recv()) {
            if (!take(std::move(*job))) break;
        }
        // Reached whether the job channel ended or take() gave up, so engines are quit in both
        // cases.
        quit_all();
    }

private:
    // One job, steps 2 to 15; false when the worker is to end.
    bool take(PlannedGame job) {
        // The job is already in hand here, so a pause holds it back without losing it. A stop also
        // ends the wait, hence the check that follows.
        ctx_.control.wait_while_paused();
        if (ctx_.control.stop_requested()) return drop(job);

        // A bad index costs this job alone: it is reported as failed and the worker goes on to the
        // next.
        if (job.white >= ctx_.engines.size() || job.black >= ctx_.engines.size()) {
            const auto bad = job.white >= ctx_.engines.size() ? job.white : job.black;
            return report(failed(CoreError::config(
                fmt::format("participant {} of game {} is not in the engine list", bad, job.game))));
        }
        const ResolvedEngine& white = ctx_.engines[job.white];
        const ResolvedEngine& black = ctx_.engines[job.black];

        auto reservation = ctx_.pool->acquire(reservation_of(white), reservation_of(black), ctx_.control);
        // No reservation is treated like a stop: the job is reported as dropped and the worker
        // ends.
        if (!reservation) return drop(job);
        // A pause or stop may have arrived during the acquire, so both are checked again before an
        // engine is started. The reservation is kept through a pause and given back on a stop.
        ctx_.control.wait_while_paused();
        if (ctx_.control.stop_requested()) {
            reservation->release();
            return drop(job);
        }

        WorkerResult result = play(job, *reservation);

        // Under a memory limit the engines must be gone before the reservation is released, or
        // their memory would still be in use when another worker is admitted. The price is a fresh
        // start for each game; without a limit they stay up.
        if (ctx_.config.resources.max_memory_mb) quit_all();
        reservation->release();
        return report(std::move(result));
    }

    bool report(WorkerResult result) { return ctx_.results.send(std::move(result)); }

    // A job taken after a stop: reported so the driver's batch still completes.
    bool drop(const PlannedGame& job) {
        (void)ctx_.results.send(WorkerResult{WorkerResult::Dropped{job.game}});
        // False whatever became of the send, so the loop in run() ends.
        return false;
    }

    // Steps 5 to 13.
    WorkerResult play(const PlannedGame& job, const ResourceReservation& reservation) {
        const ResolvedEngine& white = ctx_.engines[job.white];
        const ResolvedEngine& black = ctx_.engines[job.black];

        // Checked before any engine is started, so a withdrawn one is not launched just to lose.
        auto white_out = ctx_.control.withdrawal(white.name);
        auto black_out = ctx_.control.withdrawal(black.name);
        if (white_out || black_out) return forfeit(job, white_out, black_out);

        // If Black fails to start, White's engine stays in its slot and can serve a later game.
        if (auto r = ready_engine(job.white, job.game); !r) return failed(r.error());
        if (auto r = ready_engine(job.black, job.game); !r) return failed(r.error());

        auto game = opening_game(job.opening);
        if (!game) return failed(game.error());

        GameSetup setup;
        if (job.opening.start_fen || !job.opening.moves.empty()) setup.opening = job.opening.info();
        setup.draw = ctx_.config.draw;
        setup.resign = ctx_.config.resign;
        setup.maxmoves = ctx_.config.maxmoves;
        setup.game = job.game;
        setup.pair = job.pair;
        setup.round = job.round;
        setup.deciding = job.phase == KnockoutPhase::Decider;

        // Both slots are filled by now and stay so until upkeep(), which may destroy the drivers;
        // these references must not be used after it.
        EngineDriver& white_driver = *slots_[job.white];
        EngineDriver& black_driver = *slots_[job.black];

        if (auto r = pin(reservation, white_driver, black_driver); !r) return failed(r.error());

        // Copies, so the odds last for this game and the engine list keeps the configured time
        // controls.
        ResolvedEngine white_timed = white;
        ResolvedEngine black_timed = black;
        if (const auto odds = knockout_time_odds(job.phase)) {
            white_timed.tc = scale_time_control(white.tc, odds->first);
            black_timed.tc = scale_time_control(black.tc, odds->second);
        }

        if (job.white == job.black) return failed(CoreError::config("white == black in schedule"));

        const GamePlayer white_player{white_timed, white_driver, book(job.white)};
        const GamePlayer black_player{black_timed, black_driver, book(job.black)};
        auto played = play_game(setup, *game, white_player, black_player, ctx_.tablebase, &ctx_.control, *ctx_.bus);
        if (!played) return failed(played.error());

        // Both calls read the result before the return below moves the record away.
        upkeep(job.white, Color::White, played->record.result);
        upkeep(job.black, Color::Black, played->record.result);
        return WorkerResult{WorkerResult::Played{std::move(played->record), played->end_logged}};
    }

    // The list may be shorter than the engine list. The plain pointer stays valid because ctx_
    // keeps the book alive.
    const PolyglotBook* book(std::uint64_t participant) const {
        return participant < ctx_.books.size() ? ctx_.books[participant].get() : nullptr;
    }

    // The slot's engine when it still runs; otherwise a new start, announced
    // as a restart when the engine was replaced.
    Result<void> ready_engine(std::uint64_t participant, std::uint64_t game) {
        auto& slot = slots_[participant];
        const ResolvedEngine& engine = ctx_.engines[participant];
        if (slot) {
            if (slot->is_running()) return {};
            // Died since its last game: a new game on it could only fail.
            restart_[participant] = true;
            slot->quit();
            slot.reset();
        }
        // If an engine crashes in game 7, upkeep() empties its slot and sets the flag, and the
        // start for game 8 is announced as a restart. If that start fails, game 8 is reported as
        // failed and the flag stays set, so the next try still counts as a restart.
        auto started = start_engine(engine);
        if (!started) {
            const bool restart = restart_[participant];
            // Published first, because the return below moves the error out.
            ctx_.bus->publish(
                Event::EngineError{game, engine.name, restart ? "restart" : "start", started.error().message()});
            return fail(std::move(started.error()));
        }
        slot = std::move(*started);
        if (restart_[participant]) {
            ctx_.bus->publish(Event::OperatorAction{
                "automatic-restart", game, engine.name,
                fmt::format("{}: restart succeeded before game {}", engine.name, game)});
            restart_[participant] = false;
        }
        return {};
    }

    Result<std::unique_ptr<EngineDriver>> start_engine(const ResolvedEngine& engine) {
        const auto transcript = transcript_path(ctx_.config.output, engine.name, ctx_.index);
        // Each attempt builds its own driver, so the second try under Auto inherits nothing from
        // the failed first.
        const auto attempt = [&](Proto proto) -> Result<std::unique_ptr<EngineDriver>> {
            auto driver = ctx_.make_driver(proto, engine, transcript);
            if (auto r = driver->start(); !r) {
                // A process the failed start left behind is told to quit,
                // given two seconds, then killed.
                driver->quit();
                return fail(std::move(r.error()));
            }
            return driver;
        };
        switch (engine.proto) {
            case Proto::Uci: return attempt(Proto::Uci);
            case Proto::Cecp: return attempt(Proto::Cecp);
            case Proto::Auto: {
                // UCI goes first. When both fail, the caller gets the CECP error.
                auto uci = attempt(Proto::Uci);
                if (uci) return uci;
                return attempt(Proto::Cecp);
            }
        }
        return attempt(Proto::Uci);
    }

    // Without a start FEN the game begins from the standard position; an opening with no moves
    // returns the start unchanged.
    static Result<Game> opening_game(const Opening& opening) {
        Game game = Game::startpos();
        if (opening.start_fen) {
            auto from = Game::from_fen(*opening.start_fen, opening.chess960);
            if (!from) return fail(std::move(from.error()));
            game = std::move(*from);
        }
        for (const auto& text : opening.moves) {
            // A move is read against the position reached so far, so each must be played before
            // the next is parsed: "e7e5" is legal only once "e2e4" has been made.
            auto move = game.parse_uci_move(text);
            if (!move) {
                return fail(
                    CoreError::opening(fmt::format("applying opening move '{}': {}", text, move.error().message())));
            }
            game.play(*move);
        }
        return game;
    }

    // White on the first k listed CPUs (k = White's reserved threads at
    // most), Black on the rest.
    static Result<void> pin(const ResourceReservation& reservation, EngineDriver& white, EngineDriver& black) {
        const auto& cpus = reservation.cpus();
        // With CPUs 4, 5, 6, 7 and three threads for White, White gets 4, 5, 6 and Black gets 7.
        // The first share is White's because take() passes White's reservation first.
        const std::size_t k = std::min<std::size_t>(cpus.size(), reservation.first_threads());
        // With no CPUs listed, or no threads reserved for White, neither engine's affinity is
        // touched.
        if (k == 0) return {};
        const std::vector<std::size_t> first(cpus.begin(), cpus.begin() + static_cast<std::ptrdiff_t>(k));
        const std::vector<std::size_t> rest(cpus.begin() + static_cast<std::ptrdiff_t>(k), cpus.end());
        if (auto r = white.set_affinity(first); !r) return r;
        return black.set_affinity(rest);
    }

    // After a played game: an engine restarting every game, one that stopped
    // running and one at fault are quit; the latter two restart announced.
    void upkeep(std::uint64_t participant, Color side, const GameResult& result) {
        auto& slot = slots_[participant];
        if (!slot) return;
        // The side is compared as well, so the opponent of a crashed engine is not replaced with
        // it.
        const bool at_fault = result.loser_at_fault == side && engine_fault(result.reason);
        const bool stopped = !slot->is_running();
        if (ctx_.engines[participant].restart != RestartMode::On && !stopped && !at_fault) return;
        // A routine restart after every game leaves the flag alone, so its next start is not
        // announced.
        if (stopped || at_fault) restart_[participant] = true;
        slot->quit();
        slot.reset();
    }

    // Settles a game without play when a side is withdrawn. The caller guarantees at least one
    // reason, which is why the last branch may read Black's unchecked. With both withdrawn it is a
    // draw, nobody is at fault, and the reasons are joined as "a; b".
    WorkerResult forfeit(const PlannedGame& job, const std::optional<std::string>& white_out,
                         const std::optional<std::string>& black_out) {
        const ResolvedEngine& white = ctx_.engines[job.white];
        const ResolvedEngine& black = ctx_.engines[job.black];
        GameResult result;
        result.reason = Termination::OperatorDecision;
        if (white_out && black_out) {
            result.outcome = GameOutcome::Draw;
            result.detail = fmt::format("{}; {}", *white_out, *black_out);
        } else if (white_out) {
            result.outcome = GameOutcome::BlackWins;
            result.loser_at_fault = Color::White;
            result.detail = *white_out;
        } else {
            result.outcome = GameOutcome::WhiteWins;
            result.loser_at_fault = Color::Black;
            result.detail = *black_out;
        }
        // No opening is applied, so the final position is the standard start and the ply count is
        // 0.
        const std::string fen = Game::startpos().fen();

        // A start is published even though nothing is played, so this game has its start and end
        // events like a played one.
        ctx_.bus->publish(Event::GameStarted{job.game, job.round, job.pair, white.name, black.name, std::nullopt,
                                             std::nullopt, false});
        // Whether the end event was confirmed travels with the result, as it does for a played
        // game.
        const bool logged = ctx_.bus
                                ->publish(Event::GameEnded{job.game, job.round, job.pair, white.name, black.name,
                                                           result, 0, fen})
                                .confirmed;

        GameRecord record;
        // The configured time controls, without knockout odds, since no clock ran.
        record.white_time_control = white.tc;
        record.black_time_control = black.tc;
        record.white = white.name;
        record.black = black.name;
        record.final_fen = fen;
        record.setup.game = job.game;
        record.setup.pair = job.pair;
        record.setup.round = job.round;
        record.result = std::move(result);
        return WorkerResult{WorkerResult::Played{std::move(record), logged}};
    }

    // Slots are emptied as they are quit, so calling this again after the last game does no harm.
    void quit_all() {
        for (auto& slot : slots_) {
            if (!slot) continue;
            slot->quit();
            slot.reset();
        }
    }

    WorkerContext ctx_;
    std::vector<std::unique_ptr<EngineDriver>> slots_;  // by participant index
    // Set when a dead or faulty engine is dropped, cleared once its replacement has started.
    std::vector<bool> restart_;                         // by participant index
};

}  // namespace

void run_game_worker(WorkerContext context) {
    // A local object, so its drivers are destroyed even when run() ends by an exception.
    GameWorker worker(std::move(context));
    worker.run();
}

void worker_thread_main(WorkerContext context) {
    // Linux limits thread names to 15 bytes; "worker-" leaves room for 8 digits.
    const std::string name = fmt::format("worker-{}", context.index).substr(0, 15);
    ::pthread_setname_np(::pthread_self(), name.c_str());
    // An exception leaving a thread's entry function would call std::terminate and take the whole
    // process down.
    try {
        run_game_worker(std::move(context));
    } catch (...) {
        // A poisoned shared lock: this worker ends; its engines died with it
        // and its result sender is gone, which the driver sees.
    }
}

}  // namespace vantorelle

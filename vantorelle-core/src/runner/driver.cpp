/*
 * Plays a whole tournament: it asks the scheduler for batches of games, hands them through a
 * feeder to worker threads, and records what comes back. Setup builds the shared resources and
 * starts the workers. Each round then awards byes, replays results already logged by an
 * interrupted run, feeds the rest to the job channel and reads the result channel until the batch
 * is accounted for. Finished games go back to the scheduler for its next batch. Bookkeeping stays
 * on the thread that calls run, and shutdown joins the threads before the final standings are
 * computed.
 */
#include "runner/driver.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <limits>
#include <map>
#include <memory>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "chess/tablebase.hpp"
#include "config/tiebreak.hpp"
#include "openings/polyglot.hpp"
#include "pgn/pgn_writer.hpp"
#include "runner/resume_records.hpp"
#include "ratings/elo_fit.hpp"
#include "runner/recording.hpp"
#include "runner/resources.hpp"
#include "runtime/hardware.hpp"
#include "schedule/scheduler.hpp"

namespace vantorelle {

namespace {

using namespace std::chrono_literals;

// Bounds each wait for a result, so that the feeder's end is noticed while no message arrives, and
// each attempt to re-send a voided game, so that the loss of the workers is noticed.
constexpr auto kReceiveTimeout = 100ms;
constexpr std::uint64_t kDefaultSprtMaxGames = 20000;
constexpr std::uint32_t kDefaultSnapshotInterval = 10;
constexpr std::string_view kDefaultEventName = "Vantorelle tournament";
constexpr std::string_view kDefaultSite = "?";

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

std::uint64_t mul_sat(std::uint64_t a, std::uint64_t b) {
    std::uint64_t out = 0;
    return __builtin_mul_overflow(a, b, &out) ? kU64Max : out;
}

bool is_engine_fault(Termination reason) {
    switch (reason) {
        case Termination::IllegalMove:
        case Termination::ProtocolViolation:
        case Termination::EngineCrash:
        case Termination::EngineStall: return true;
        default: return false;
    }
}

// A worker thread's last act, whatever way it ends: the driver's re-sends
// give up once none is left.
struct LiveCount {
    explicit LiveCount(std::shared_ptr<std::atomic<std::uint64_t>> count) : count_(std::move(count)) {}
    ~LiveCount() { count_->fetch_sub(1, std::memory_order_acq_rel); }
    std::shared_ptr<std::atomic<std::uint64_t>> count_;
};

// Owns one run. Its members are filled by set_up, used by play_rounds on the calling thread and
// released by shut_down. An instance is good for one call of run, because shut_down drops the
// channels and leaves the abort flag set.
class Driver {
public:
    Driver(RunContext context, const DriverThreads& threads) : ctx_(std::move(context)), threads_(threads) {}

    // Shutdown follows success, an error and an exception alike, so that no thread is left
    // joinable when the Driver is destroyed. finish dereferences the recording, which exists only
    // after a successful set_up, so both error checks must come before it. An error from the
    // driver's own steps outranks one reported by a worker.
    Result<RunOutcome> run() {
        Result<void> played;
        try {
            played = set_up();
            if (played) played = play_rounds();
        } catch (const std::exception& e) {
            // A broken shared lock; the threads must still be stopped and joined.
            played = fail(CoreError::io_message(e.what()));
        }
        shut_down();
        if (!played) return fail(std::move(played.error()));
        if (first_error_) return fail(CoreError::engine("worker", *first_error_));
        try {
            return finish();
        } catch (const std::exception& e) {
            return fail(CoreError::io_message(e.what()));
        }
    }

private:
    // Why the rounds loop ended without an error of its own.
    enum class LoopEnd { Done, FeederDied, WorkersGone };

    // Accounts for one batch. `received` counts every worker message, while `expected` is unknown
    // until the feeder has been joined and tells how many games it sent. Re-sends made before that
    // moment are held in `resent` and added then.
    struct Batch {
        std::map<std::uint64_t, PlannedGame> jobs;  // for replays of voided games
        std::uint64_t received = 0;
        std::uint64_t expected = 0;
        std::uint64_t resent = 0;
        bool joined = false;
    };

    const TournamentConfig& config() const { return ctx_.config; }
    EventBus& bus() { return *ctx_.bus; }
    RunControl& control() { return ctx_.control; }

    // The pool, tablebase and books must be in place before start_workers, which puts them into
    // each worker's context. The recording may follow later, since results are not read until
    // play_rounds runs.
    Result<void> set_up() {
        names_.reserve(ctx_.engines.size());
        for (const auto& e : ctx_.engines) names_.push_back(e.name);

        auto schedule = Scheduler::from_config(config(), ctx_.engines, ctx_.seed);
        if (!schedule) return fail(std::move(schedule.error()));
        schedule_.emplace(std::move(*schedule));

        const HardwareProfile host = capture_hardware_profile();
        auto plan = plan_resources(config().resources, ctx_.engines, config().concurrency, host);
        if (!plan) return fail(std::move(plan.error()));
        pool_ = ResourcePool::create(*plan);

        const std::string event_name = config().event.value_or(std::string(kDefaultEventName));
        bus().publish(Event::TournamentStarted{event_name, names_, ctx_.seed, std::string(to_word(config().format)),
                                               planned_games(config(), ctx_.engines.size())});
        bus().publish(Event::RunEnvironmentCaptured{host, *plan});

        if (config().tb) {
            std::vector<std::string> paths;
            for (const auto& p : config().tb->path) paths.push_back(p.string());
            auto tb = tablebase_init(paths, config().tb->pieces);
            if (!tb) return fail(std::move(tb.error()));
            tablebase_ = std::move(*tb);
        }
        books_.resize(ctx_.engines.size());
        for (std::size_t i = 0; i < ctx_.engines.size(); ++i) {
            if (!ctx_.engines[i].book) continue;
            auto book = PolyglotBook::open(*ctx_.engines[i].book);
            if (!book) return fail(std::move(book.error()));
            books_[i] = std::make_shared<const PolyglotBook>(std::move(*book));
        }

        const std::uint64_t workers = config().concurrency == 0 ? 1 : config().concurrency;
        std::tie(jobs_out_, jobs_drain_) = make_job_channel(workers);
        auto [results_in, results_out] = make_result_channel();
        results_ = std::move(results_out);
        if (auto started = start_workers(workers, std::move(results_in)); !started) return started;

        recording_.emplace(RecordingState::start(config(), ctx_.engines, ctx_.bus));
        pgn_.event = event_name;
        pgn_.site = config().site.value_or(std::string(kDefaultSite));
        pgn_.pgn_pv = config().output.pgn_pv;
        tie_breaks_ = config().tie_breaks.value_or(default_tie_breaks(config().format));
        const std::uint32_t interval = config().output.rating_interval.value_or(kDefaultSnapshotInterval);
        // Zero would make the modulus in record_played a division by zero, so it means a snapshot
        // after every game.
        snapshot_interval_ = interval == 0 ? 1 : interval;
        return {};
    }

    // The driver's own result sender goes when this returns, so the channel
    // ends once every worker has ended.
    Result<void> start_workers(std::uint64_t count, Sender<WorkerResult> results_in) {
        live_workers_ = std::make_shared<std::atomic<std::uint64_t>>(0);
        for (std::uint64_t n = 0; n < count; ++n) {
            WorkerContext worker{.index = n,
                                 .config = config(),
                                 .engines = ctx_.engines,
                                 .jobs = jobs_drain_,
                                 .results = results_in,
                                 .bus = ctx_.bus,
                                 .tablebase = tablebase_,
                                 .books = books_,
                                 .control = control(),
                                 .pool = pool_};
            // Counted before the thread exists: a thread that ended at once would otherwise
            // decrement first and wrap the unsigned count. A failed start takes the count back
            // here, as no LiveCount was made to do it.
            live_workers_->fetch_add(1, std::memory_order_acq_rel);
            auto thread = threads_.start_thread(
                [entry = threads_.worker, worker = std::move(worker), live = live_workers_]() mutable {
                    LiveCount leaving(live);
                    try {
                        entry(std::move(worker));
                    } catch (...) {
                        // An abnormal end is passed over; the channels show it.
                    }
                });
            if (!thread) {
                live_workers_->fetch_sub(1, std::memory_order_acq_rel);
                return fail(CoreError::io_message(fmt::format("spawn worker: {}", thread.error().message()),
                                                  thread.error().value()));
            }
            workers_.push_back(std::move(*thread));
        }
        return {};
    }

    // One pass of the loop handles one batch, and the next depends on it: next_games receives the
    // games finished in the preceding pass. Returning without an error means that the schedule is
    // exhausted, the run was stopped, or a worker failed and left its error in first_error_ for
    // run to report.
    Result<void> play_rounds() {
        for (;;) {
            // A stop is acted on before the next batch's byes: no points for
            // a round that will not be played.
            if (control().stop_requested()) {
                recording_->stop_cause = control().stop_cause().value_or(std::string(kStopOperator));
                abort_.set();
            }
            if (abort_.is_set()) return {};

            auto next = schedule_->next_games(finished_);
            if (!next) return fail(std::move(next.error()));
            if (!*next) return {};
            // Cleared only after the scheduler has read it; the list then gathers this batch's
            // replayed and played games.
            finished_.clear();
            std::vector<PlannedGame> batch = std::move(**next);

            if (auto awarded = award_byes(); !awarded) return awarded;

            std::vector<PlannedGame> jobs;
            for (auto& planned : batch) {
                // A game whose result was logged before an interruption is not played again. It
                // goes through the same recording call as a fresh game, with `live` false, and
                // joins finished_, so that the scheduler sees it like any other.
                const auto logged = ctx_.logged_results.find(planned.game);
                if (logged == ctx_.logged_results.end()) {
                    jobs.push_back(std::move(planned));
                    continue;
                }
                const LoggedResult& r = logged->second;
                auto finished = record_finished_game(*recording_,
                                                     GameToRecord{.white = r.white,
                                                                  .black = r.black,
                                                                  .pair = r.pair,
                                                                  .result = r.result,
                                                                  .round = r.round,
                                                                  .plies = r.plies,
                                                                  .live = false,
                                                                  .deciding = planned.phase == KnockoutPhase::Decider},
                                                     abort_flag());
                if (!finished) return fail(std::move(finished.error()));
                if (ctx_.record_repair) {
                    // Logged but never appended before the interruption.
                    if (auto written = ctx_.record_repair->append_missing(planned, ctx_.engines, pgn_); !written) {
                        return fail(std::move(written.error()));
                    }
                }
                finished_.push_back(*finished);
            }
            if (abort_.is_set()) return {};
            if (jobs.empty()) continue;

            Batch state;
            for (const auto& job : jobs) state.jobs.emplace(job.game, job);
            auto feeder = JobFeeder::start(jobs_out_, std::move(jobs), control(), abort_, config().wait,
                                           threads_.feeder_sleep, threads_.start_thread);
            if (!feeder) return fail(std::move(feeder.error()));
            feeder_.emplace(std::move(*feeder));

            auto end = collect_batch(state);
            if (!end) return fail(std::move(end.error()));
            switch (*end) {
                case LoopEnd::Done: break;
                case LoopEnd::FeederDied:
                    // Games are missing from the batch: not a finished run.
                    return fail(feeder_error_.value_or(
                        CoreError::engine("worker", "the job feeder ended abnormally")));
                case LoopEnd::WorkersGone:
                    // Ending after a stop is normal: the workers drop what
                    // they take. Otherwise the schedule is not complete.
                    if (control().stop_requested() || first_error_) return {};
                    return fail(CoreError::engine("worker", "every game worker ended before the batch was complete"));
            }
        }
    }

    Result<void> award_byes() {
        for (const ByeRecord& bye : schedule_->take_byes()) {
            if (bye.participant >= names_.size()) {
                return fail(CoreError::config(fmt::format("the schedule granted a bye to participant {} of {}",
                                                          bye.participant, names_.size())));
            }
            const std::string& name = names_[bye.participant];
            recording_->rows[bye.participant].points += bye.points;
            byes_.push_back(ByeRecord{bye.participant, bye.points, bye.round, false});
            // The points are added even when an earlier part of the run logged the bye, because a
            // resumed run builds up its standings again. Only the event is held back, so that the
            // bye is not announced twice.
            if (!ctx_.logged_byes.contains(ByeKey{bye.round, name})) {
                bus().publish(Event::ByeAwarded{bye.round, name, bye.points});
            }
        }
        return {};
    }

    // Ends when the games the feeder sent and the re-sends have all produced a message. Ten games
    // sent, with one voided and re-sent before the join, give expected = 11: the voided report and
    // its replay both count. While the feeder is still running, the received count alone proves
    // nothing, hence the `joined` test.
    Result<LoopEnd> collect_batch(Batch& batch) {
        for (;;) {
            auto message = results_.recv_for(kReceiveTimeout);
            if (message) {
                if (auto handled = handle(std::move(*message), batch); !handled) return fail(std::move(handled.error()));
            } else if (message.error() == RecvError::Closed) {
                return LoopEnd::WorkersGone;
            }
            // Polled after every message too, so a batch ends as soon as its
            // last report is in, not a receive time-out later.
            if (!batch.joined && feeder_ && feeder_->finished()) {
                // The error is copied out before the feeder is destroyed; play_rounds reports it
                // when join yields no count.
                const auto count = feeder_->join();
                feeder_error_ = feeder_->error();
                feeder_.reset();
                if (!count) return LoopEnd::FeederDied;
                batch.expected = *count + batch.resent;
                batch.joined = true;
            }
            if (batch.joined && batch.received >= batch.expected) return LoopEnd::Done;
        }
    }

    Result<void> handle(WorkerResult message, Batch& batch) {
        // collect_batch compares this with the number of games sent, so failures and dropped games
        // must count too.
        ++batch.received;
        if (auto* failed = std::get_if<WorkerResult::Failed>(&message.kind)) {
            if (!first_error_) first_error_ = std::move(failed->error);
            abort_.set();
            return {};
        }
        auto* played = std::get_if<WorkerResult::Played>(&message.kind);
        if (!played) return {};  // dropped after a stop
        GameRecord& record = played->record;
        if (!played->end_logged) {
            // The log lacks the game's end: count nothing, so that the
            // resumed run plays it again. The writer has stopped the run.
            control().request_stop(kStopPersistenceFailure);
            return {};
        }
        // Reached only for games whose end was logged. A voided game does not get to
        // record_played, so it enters neither finished_ nor the PGN and EPD files.
        if (record.result.reason == Termination::Voided) {
            replay_voided(record, batch);
            return {};
        }
        return record_played(record);
    }

    // Sends a voided game out again under its own number. The job comes from the batch's copies,
    // because the original list was moved into the feeder. A stop still lets the void be published
    // but prevents the replay.
    void replay_voided(const GameRecord& record, Batch& batch) {
        const std::uint64_t game = record.setup.game;
        (void)control().take_intervention(game);
        bus().publish(Event::OperatorAction{"void-replay", game, std::nullopt,
                                            record.result.detail.value_or(std::string("voided"))});
        if (control().stop_requested()) return;
        const auto planned = batch.jobs.find(game);
        if (planned == batch.jobs.end()) return;
        if (!resend(planned->second)) return;
        ++batch.resent;
        // Before the join, collect_batch will add `resent` to the feeder's count; after it,
        // `expected` is already fixed and must grow here. Without this the batch could end before
        // the replay reported.
        if (batch.joined) ++batch.expected;
    }

    // A send on a full job channel waits for a worker to take a game; it
    // gives up once no worker is left to take one.
    bool resend(PlannedGame job) {
        for (;;) {
            switch (jobs_out_.send_until(job, std::chrono::steady_clock::now() + kReceiveTimeout)) {
                case SendStatus::Sent: return true;
                case SendStatus::Closed: return false;
                case SendStatus::TimedOut:
                    if (live_workers_->load(std::memory_order_acquire) == 0) return false;
                    break;
            }
        }
    }

    // Order matters: recording updates the state that the snapshot and the fault limit read, and a
    // failed PGN or EPD write returns before the game is added to finished_. That error ends
    // play_rounds, so the scheduler is not asked for more games after a failed write.
    Result<void> record_played(const GameRecord& record) {
        RecordingState& state = *recording_;
        auto finished = record_finished_game(state,
                                             GameToRecord{.white = record.white,
                                                          .black = record.black,
                                                          .pair = record.setup.pair,
                                                          .result = record.result,
                                                          .round = record.setup.round,
                                                          .plies = static_cast<std::uint32_t>(std::min<std::size_t>(
                                                              record.moves.size(), std::numeric_limits<std::uint32_t>::max())),
                                                          .live = true,
                                                          .deciding = record.setup.deciding},
                                             abort_flag());
        if (!finished) return fail(std::move(finished.error()));

        if (const auto& pgn = config().output.pgn) {
            if (auto written = append_pgn_game(*pgn, pgn_context_for(record), record); !written) {
                return fail(std::move(written.error()));
            }
        }
        if (const auto& epd = config().output.epd) {
            if (auto written = append_epd_position(*epd, record); !written) return fail(std::move(written.error()));
        }
        if (state.games_recorded % snapshot_interval_ == 0) {
            bus().publish(Event::StandingsSnapshot{ranked(state.rows)});
        }
        finished_.push_back(*finished);
        check_fault_limit(record);
        check_recovery(record);
        return {};
    }

    // Scores are negated for the engines of this game that report from
    // White's side, whichever participants they are.
    PgnContext pgn_context_for(const GameRecord& record) const {
        // A fresh copy per game, because the flags belong to colours and an engine can change
        // colour between games. A name missing from the index counts as not reporting from White's
        // side.
        PgnContext ctx = pgn_;
        const auto whitepov = [this](const std::string& name) {
            const auto it = recording_->name_index.find(name);
            return it != recording_->name_index.end() && ctx_.engines[it->second].whitepov;
        };
        ctx.whitepov = {whitepov(record.white), whitepov(record.black)};
        return ctx;
    }

    std::optional<std::string> faulted_side(const GameResult& result, const GameRecord& record) const {
        if (!result.loser_at_fault) return std::nullopt;
        return *result.loser_at_fault == Color::White ? record.white : record.black;
    }

    // Withdraws an engine once its faults reach the limit: with a limit of 3, the third fault does
    // it. The tally is the sum of `crashes` and `illegal` in its standing row. An engine already
    // withdrawn is left alone, so the event is not repeated, and a fault that names no side is
    // ignored.
    void check_fault_limit(const GameRecord& record) {
        const auto& limit = config().max_crashes;
        if (!limit || !is_engine_fault(record.result.reason)) return;
        const auto name = faulted_side(record.result, record);
        if (!name) return;
        std::uint64_t faults = 0;
        for (const auto& row : recording_->rows) {
            if (row.name == *name) {
                faults = row.crashes + row.illegal;
                break;
            }
        }
        if (faults < *limit || control().withdrawal(*name)) return;
        std::string reason = fmt::format("withdrawn after {} engine faults (limit {})", faults, *limit);
        control().withdraw(*name, reason);
        bus().publish(Event::OperatorAction{"disqualify", record.setup.game, *name, std::move(reason)});
    }

    // With `recover` off, a single engine fault stops the run, whether or not the side at fault is
    // known. The game itself has already been recorded by then.
    void check_recovery(const GameRecord& record) {
        if (config().recover || !is_engine_fault(record.result.reason)) return;
        const auto name = faulted_side(record.result, record);
        control().request_stop(kStopEngineFailure);
        bus().publish(Event::OperatorAction{
            "stop", record.setup.game, name,
            fmt::format("{} failed in game {} and `recover` is off, so the tournament stops",
                        name.value_or("an engine"), record.setup.game)});
    }

    std::vector<StandingRow> ranked(const std::vector<StandingRow>& rows) const {
        return compute_standings(rows, recording_->games, byes_, tie_breaks_, config().rounds, config().format);
    }

    std::atomic<bool>& abort_flag() { return abort_.raw(); }

    // Whatever way the run ends: no further game is handed out, queued games
    // are dropped, games in play end, and every thread of the run is joined.
    void shut_down() {
        abort_.set();
        jobs_out_.close();
        while (jobs_drain_.try_recv()) {
        }
        if (feeder_) {
            (void)feeder_->join();
            feeder_.reset();
        }
        jobs_out_ = Sender<PlannedGame>();
        jobs_drain_ = Receiver<PlannedGame>();
        for (auto& worker : workers_) {
            if (worker.joinable()) worker.join();
        }
        workers_.clear();
        results_ = Receiver<WorkerResult>();
    }

    RunOutcome finish() {
        RecordingState& state = *recording_;
        if (control().stop_requested()) {
            // The requested cause applies only where the recording still says completed; a cause
            // set during play stays, unless the log failed.
            const auto cause = control().stop_cause().value_or(std::string(kStopOperator));
            // A log that failed outranks every other cause: the run is incomplete.
            if (state.stop_cause == kStopCompleted || cause == kStopPersistenceFailure) state.stop_cause = cause;
        }
        // With an SPRT configured, a run that no other cause ended has used up its games.
        if (state.stop_cause == kStopCompleted && config().sprt) state.stop_cause = "max-games";
        // With fewer than three participants the rows keep the Elo they already hold. The fit must
        // precede ranked, whose rows go into both the outcome and the closing event.
        if (state.rows.size() >= 3) {
            const std::vector<double> elo = fit_elo(state.elo_tables);
            for (std::size_t i = 0; i < state.rows.size() && i < elo.size(); ++i) state.rows[i].elo = elo[i];
        }
        RunOutcome outcome;
        outcome.standings = ranked(state.rows);
        outcome.stop_cause = state.stop_cause;
        outcome.crosstable.names = row_names(state.rows);
        for (const auto& [key, cell] : state.crosstable) outcome.crosstable.cells.push_back(cell);
        outcome.pair_counts = state.pair_counts;
        outcome.games = state.games_recorded;
        bus().publish(Event::TournamentFinished{outcome.standings, outcome.stop_cause, outcome.crosstable});
        return outcome;
    }

    RunContext ctx_;
    DriverThreads threads_;

    std::vector<std::string> names_;
    std::optional<Scheduler> schedule_;
    std::shared_ptr<ResourcePool> pool_;
    std::optional<TablebaseHandle> tablebase_;
    std::vector<std::shared_ptr<const PolyglotBook>> books_;

    AbortFlag abort_;
    Sender<PlannedGame> jobs_out_;
    // Kept so that the driver can empty the job channel when the run ends.
    Receiver<PlannedGame> jobs_drain_;
    Receiver<WorkerResult> results_;
    std::vector<std::thread> workers_;
    std::shared_ptr<std::atomic<std::uint64_t>> live_workers_ = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::optional<JobFeeder> feeder_;
    std::optional<CoreError> feeder_error_;

    std::optional<RecordingState> recording_;
    std::vector<ByeRecord> byes_;
    std::vector<FinishedGame> finished_;
    PgnContext pgn_;
    TieBreakPolicy tie_breaks_;
    std::uint64_t snapshot_interval_ = kDefaultSnapshotInterval;
    std::optional<std::string> first_error_;
};

}  // namespace

// The number of games a configuration leads to, or nothing for the formats given no count here.
// Products saturate at the 64-bit maximum instead of wrapping, and zero games or rounds count as
// one.
std::optional<std::uint64_t> planned_games(const TournamentConfig& config, std::uint64_t participants) {
    const std::uint64_t n = participants;
    const std::uint64_t per_encounter = mul_sat(std::max<std::uint32_t>(config.games, 1),
                                                std::max<std::uint32_t>(config.rounds, 1));
    switch (config.format) {
        case FormatKind::Match: {
            if (!config.sprt) return per_encounter;
            const std::uint64_t max = config.sprt->max_games.value_or(kDefaultSprtMaxGames);
            // Rounded up to whole pairs, so 20001 becomes 20002. The 64-bit maximum is odd too but
            // is left alone, since adding 1 would wrap it to 0.
            return max % 2 == 0 || max == kU64Max ? max : max + 1;
        }
        case FormatKind::RoundRobin:
        case FormatKind::Pyramid: {
            // n(n − 1) ÷ 2, halving whichever factor is even so that the division is exact and
            // happens before the product can overflow: n = 6 gives 3 × 5 = 15, n = 5 gives 5 × 2 =
            // 10. The zero test keeps n − 1 from wrapping.
            const std::uint64_t pairs = n == 0 ? 0 : (n % 2 == 0 ? mul_sat(n / 2, n - 1) : mul_sat(n, (n - 1) / 2));
            return mul_sat(pairs, per_encounter);
        }
        case FormatKind::DoubleRoundRobin: return mul_sat(mul_sat(n, n == 0 ? 0 : n - 1), per_encounter);
        case FormatKind::Gauntlet: {
            const std::uint64_t k = config.seeds;
            // Each seed meets each participant outside the seeds: 2 seeds among 8 give 12
            // encounters. With nobody outside them the count is 0, not a wrapped difference.
            return mul_sat(mul_sat(k, n > k ? n - k : 0), per_encounter);
        }
        // An odd participant sits out, so 9 participants make 4 encounters a round. per_encounter
        // already includes the rounds: 7 rounds of 2 games give 4 × 14 = 56.
        case FormatKind::Swiss: return mul_sat(n / 2, per_encounter);
        case FormatKind::Knockout:
        case FormatKind::Scheduled: return std::nullopt;
    }
    return std::nullopt;
}

// The Driver is local to this call, and run joins its threads before returning, so none of them
// outlives the context moved into it.
Result<RunOutcome> run_tournament(RunContext context, const DriverThreads& threads) {
    Driver driver(std::move(context), threads);
    return driver.run();
}

}  // namespace vantorelle

#pragma once
// The application's one open tournament: its live view and the handles
// through which the operator steers a run. Six parts, each behind its own
// lock, so the event bridge can fold events while commands pause, stop or
// intervene and the window polls, without one waiting on another for longer
// than a field update. Copies of a Session share the six parts.
//
// No operation here holds two of the locks at once. A part whose holder left
// by an exception refuses every later user with its text ("session state
// poisoned", "control poisoned", ...), which the commands answer.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "desk/human_tournament.hpp"
#include "events/bus.hpp"
#include "events/log_writer.hpp"
#include "events/run_dir.hpp"
#include "runner/run_control.hpp"
#include "session/app_host.hpp"
#include "session/open.hpp"
#include "session/review.hpp"
#include "runner/driver.hpp"
#include "session/session_state.hpp"
#include "util/poison.hpp"

namespace vantorelle {

struct StartSeams;
struct CompletedGameFilters;
struct RunThreadSeams;
struct ResumedRun;

// A command's answer: nothing, or the operator-facing error text.
using CommandResult = std::expected<void, std::string>;

inline constexpr std::string_view kNoTournamentRunning = "no tournament is running";
inline constexpr std::string_view kAlreadyRunning = "a tournament is already running";

// One value behind a lock that remembers an exception that left it.
template <typename T>
class LockedPart {
public:
    explicit LockedPart(const char* poisoned_text) : mutex_(poisoned_text) {}

    // Runs `f` on the value with the lock held. Throws LockPoisoned when the
    // part is unusable; an exception out of `f` makes it unusable.
    template <typename F>
    decltype(auto) with(F&& f) {
        auto guard = mutex_.lock();
        return std::forward<F>(f)(value_);
    }

    const char* poisoned_text() const { return mutex_.text(); }

private:
    PoisonMutex mutex_;
    T value_{};
};

// The bus of an engine run and the health of the log it writes, so a note
// the log could not record can say why.
struct RunBus {
    std::shared_ptr<EventBus> bus;
    std::shared_ptr<PersistenceHealth> health;  // null before a store is attached
};

// Wakes the waiters of `Session::wait_folded` after each fold.
struct FoldSignal {
    std::mutex mutex;
    std::condition_variable folded;
    std::uint64_t generation = 0;
};

class Session {
public:
    using Clock = std::function<MonoInstant()>;

    // The six parts empty; the monotonic clock is the steady clock unless a
    // test injects its own.
    Session();
    explicit Session(Clock clock);

    MonoInstant now() const { return clock_(); }

    LockedPart<SessionState>& state() const { return *state_; }
    LockedPart<std::optional<RunControl>>& control() const { return *control_; }
    LockedPart<std::optional<RunBus>>& bus() const { return *bus_; }
    LockedPart<std::optional<HumanTournament>>& human() const { return *human_; }
    LockedPart<std::optional<EventStoreHandle>>& human_log() const { return *human_log_; }
    LockedPart<std::optional<OutputDirLock>>& human_dir_lock() const { return *human_dir_lock_; }

    // A copy of the run's control handle (its state shared), or none when no
    // engine tournament was started; the error is the part's poisoned text.
    std::expected<std::optional<RunControl>, std::string> run_control() const;

    // The at-most-one-run mark: sets `running`, or answers "a tournament is
    // already running" when it is set. A start or resume takes it before
    // preparing the run; the run end, or a start that fails after taking
    // it, clears it.
    CommandResult begin_run();
    CommandResult end_run();

    // Asks the run to stop with the cause "operator"; publishes nothing.
    CommandResult stop();
    // No new game is dispatched; games in progress play on. The active clock
    // becomes the paused one and the note "pause" is published.
    CommandResult pause_dispatch();
    // The twin of pause.
    CommandResult resume_dispatch();
    // Hands an override or a void to the run for a game in progress.
    CommandResult intervene_game(std::uint64_t game, Intervention intervention);
    // Takes a participant out of the run and publishes the note "withdraw".
    CommandResult withdraw_engine(std::string_view engine, std::string_view reason);

    // ---- completed games, transcripts, run-folder files, results export
    // (session/completed_games.hpp, session/transcripts.hpp,
    // session/results_csv.hpp). Each holds the session-state lock only to
    // copy what it needs, except completed_games, which builds its page
    // under it. The only error of completed_games is the poisoned text.
    std::expected<CompletedGamesPage, std::string> completed_games(const CompletedGameFilters& filters) const;
    // The end of the newest transcript of `engine` (of any engine when
    // absent or empty); the empty excerpt without run folder or transcript.
    std::expected<TextExcerpt, std::string> transcript_excerpt(std::optional<std::string_view> engine,
                                                               std::optional<std::uint64_t> max_bytes) const;
    // The end of a file inside the run folder, as text.
    std::expected<std::string, std::string> read_text_file(std::string_view path,
                                                           std::optional<std::uint64_t> max_bytes) const;
    // The live view's results as CSV at `path`, replaced whole or not at all.
    CommandResult export_results_csv(std::string_view path) const;

    // ---- A recorded run (open.cpp, review.cpp) ----
    // Replaces the view with the run recorded in `dir`, read-only: its log
    // folded as the live run folded it, not running, the run-control and
    // bus slots emptied. Refused while a run or desk is under way.
    std::expected<RecordedRunInfo, std::string> open_recorded(const std::filesystem::path& dir);
    // One game from the review history, else from the log of the view's run
    // folder; none when neither holds it (or the state lock is poisoned).
    std::optional<GameReview> game_review(std::uint64_t game) const;

    // ---- event fold (session/fold.cpp) ----
    // Folds one event into the live view under the session-state lock; a
    // poisoned state drops it.
    void apply_event(const LoggedEvent& record) const;
    // Waits until the view has folded the event numbered `seq` (or a later
    // one); false at the deadline or when the state is poisoned. The mark
    // belongs to the view: a start, resume or open that installs a fresh
    // state begins it anew.
    bool wait_folded(std::uint64_t seq, std::chrono::steady_clock::time_point deadline) const;
    // The seq of the last event folded into the current view.
    std::optional<std::uint64_t> folded_seq() const;

    // ---- arbiter desk (session/human.cpp) ----
    // Continues a human-mode start once "config.toml" is written and the
    // running mark is set: builds the desk, starts "gui-human-bridge",
    // attaches the log, installs a fresh view and starts the desk. Takes the
    // folder lock: kept on success, released on failure, when it also clears
    // the running mark itself. Answers the run folder as text.
    std::expected<std::string, std::string> start_human_tournament(std::shared_ptr<AppHost> host,
                                                                   TournamentConfig config,
                                                                   const std::filesystem::path& run_dir,
                                                                   std::vector<ArtifactPath> artifact_paths,
                                                                   std::vector<std::string> notes, OutputDirLock lock);
    // The desk operations; "no human tournament is running" without a desk,
    // "config error: {}" for a refusal by the desk's rules, "FATAL: {}" once
    // the desk's log failed.
    std::expected<HumanRoundView, std::string> generate_human_round();
    std::expected<HumanRoundView, std::string> publish_human_round();
    std::expected<HumanRoundView, std::string> record_human_result(std::uint32_t board, HumanResultKind kind,
                                                                   bool reversed_colors, std::string reason);
    CommandResult set_human_availability(std::string_view participant, Availability availability);
    // Records the final standings, then releases the desk, its log writer
    // and the folder lock.
    CommandResult finish_human_tournament();
    // Writes the desk's state as TRF, replacing `path` whole.
    CommandResult export_human_trf(const std::filesystem::path& path);

    // ---- Starting a run and its end (session/start.cpp, session/run_thread.cpp)

    // Starts an engine tournament (or hands a human one to the desk) and
    // answers its run folder. `fresh` starts over in a folder whose log is
    // unfinished (archived first). The error is the operator's text; a start
    // refused after taking the running mark leaves no mark and empty slots.
    std::expected<std::string, std::string> start_tournament(std::shared_ptr<AppHost> host, TournamentConfig config,
                                                             bool fresh);
    std::expected<std::string, std::string> start_tournament(std::shared_ptr<AppHost> host, TournamentConfig config,
                                                             bool fresh, const StartSeams& seams);
    // After a start failed past the running mark: clears the mark, then
    // empties the run-control and bus slots, one lock at a time.
    void undo_start();
    // Records how a run ended: joins the writer, then under the state lock
    // stops the clocks, clears `running` and sets the outcome, a run error,
    // a persistence failure or a writer's abnormal end. Called by the run
    // thread only, after the bus is closed and the bridge has drained. The
    // error is the driver's text ("internal error: {}" for an exception).
    void finish_run(const std::expected<RunOutcome, std::string>& outcome, EventStoreHandle& store);

    // ---- Resuming a run (session/resume.cpp)

    // Continues the run recorded in `dir`: the folder is locked before any
    // of its files is read, the view is rebuilt from the log, then the run
    // thread (or the desk) goes on appending to the same log. Refusals leave
    // the folder's files as they were and no mark.
    std::expected<ResumedRun, std::string> resume_tournament(std::shared_ptr<AppHost> host,
                                                             const std::filesystem::path& dir);
    std::expected<ResumedRun, std::string> resume_tournament(std::shared_ptr<AppHost> host,
                                                             const std::filesystem::path& dir,
                                                             const RunThreadSeams& seams);
    // The resume's name for `undo_start`.
    void abort_start() { undo_start(); }

    // ---- snapshot (session/snapshot.cpp) ----
    // The `snapshot` command: `selected`, or the lowest-numbered live game
    // when none is named, in full and every other live game in summary.
    // Answers a poisoned lock's text instead of a snapshot.
    std::expected<TournamentSnapshot, std::string> snapshot_with_selection(std::optional<std::uint64_t> selected) const;
    // Every live game in full: the spectator server and the close check.
    std::expected<TournamentSnapshot, std::string> snapshot() const;

private:
    // The human branch of a resume, with the folder locked and its
    // configuration read (session/resume.cpp).
    std::expected<ResumedRun, std::string> resume_human(std::shared_ptr<AppHost> host, const std::filesystem::path& dir,
                                                        TournamentConfig config, OutputDirLock lock,
                                                        const RunThreadSeams& seams);

    // Publishes an operator note on the run's bus, holding the bus part's
    // lock for the durable write. Success also when no bus is present.
    CommandResult publish_note(Event::OperatorAction note);

    Clock clock_;
    std::shared_ptr<LockedPart<SessionState>> state_;
    std::shared_ptr<LockedPart<std::optional<RunControl>>> control_;
    std::shared_ptr<LockedPart<std::optional<RunBus>>> bus_;
    std::shared_ptr<LockedPart<std::optional<HumanTournament>>> human_;
    std::shared_ptr<LockedPart<std::optional<EventStoreHandle>>> human_log_;
    std::shared_ptr<LockedPart<std::optional<OutputDirLock>>> human_dir_lock_;
    std::shared_ptr<FoldSignal> fold_signal_;
};

}  // namespace vantorelle

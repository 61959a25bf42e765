#pragma once
// Dispatch of a batch's games to the workers, and the reports they send back.
//
// The feeder is the one place where dispatch waits for a pause, stops for a
// stop or an abort, and spaces games out by the configured `wait`. The count
// it returns is what the batch owes in reports.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "pgn/game_record.hpp"
#include "runner/run_control.hpp"
#include "schedule/records.hpp"
#include "util/channel.hpp"

namespace vantorelle {

// Stops dispatch only: workers never read it, so queued games are still
// played. Copies share one flag; it is never cleared.
class AbortFlag {
public:
    AbortFlag() : flag_(std::make_shared<std::atomic<bool>>(false)) {}
    void set() { flag_->store(true, std::memory_order_release); }
    bool is_set() const { return flag_->load(std::memory_order_acquire); }
    // The shared flag itself, for the recording's sequential-test decision.
    std::atomic<bool>& raw() const { return *flag_; }

private:
    std::shared_ptr<std::atomic<bool>> flag_;
};

// One report per job a worker took.
struct WorkerResult {
    struct Played {
        GameRecord record;
        // False when "game_ended" went to an attached log that did not
        // confirm it: the driver must not count the game.
        bool end_logged = true;
    };
    // The display text of the error that kept the worker from playing.
    struct Failed {
        std::string error;
    };
    // Taken after the run was stopped and not played; reported so that the
    // batch's count of owed reports still completes.
    struct Dropped {
        std::uint64_t game = 0;
    };

    std::variant<Played, Failed, Dropped> kind;
};

// Capacity 2 × workers (a count of 0 counts as one worker): a pause, stop or
// abort leaves at most that many games queued beyond those in play.
std::pair<Sender<PlannedGame>, Receiver<PlannedGame>> make_job_channel(std::uint64_t workers);
// Unbounded; it ends for the driver once every worker has dropped its sender.
std::pair<Sender<WorkerResult>, Receiver<WorkerResult>> make_result_channel();

// Sleeps the whole duration or fails; the feeder's one view of time.
using Sleeper = std::function<Result<void>(std::chrono::milliseconds)>;

// On the monotonic clock, going on with the time that remains after a
// signal; fails only for another error of the system call.
Result<void> sleep_monotonic(std::chrono::milliseconds duration);

// Hands the jobs out in order: pause gate, then abort, then stop, then a
// blocking send, then `wait_ms` of sleep (after every job, the last too).
// Stops when no receiver is left. The count of games handed out, or the
// sleep's error. Releases the sender and drops unsent jobs on return.
Result<std::uint64_t> feed_jobs(Sender<PlannedGame> jobs_out, std::vector<PlannedGame> jobs, const RunControl& control,
                                const AbortFlag& abort, std::uint64_t wait_ms, const Sleeper& sleep = sleep_monotonic);

// Starts a thread running `body`, or gives the system's reason why none
// could be started. The driver's threads are started through one, so that a
// refused start can be tried out.
using ThreadStarter = std::function<std::expected<std::thread, std::error_code>(std::function<void()> body)>;
std::expected<std::thread, std::error_code> start_system_thread(std::function<void()> body);

// feed_jobs on its own thread, for the driver to poll and join. Destroying an
// unjoined feeder lets it run on by itself.
class JobFeeder {
public:
    // Fails only when no thread can be started ("failed to spawn thread: {}"
    // with the system's reason).
    static Result<JobFeeder> start(Sender<PlannedGame> jobs_out, std::vector<PlannedGame> jobs, RunControl control,
                                   AbortFlag abort, std::uint64_t wait_ms, Sleeper sleep = sleep_monotonic,
                                   const ThreadStarter& start_thread = start_system_thread);

    JobFeeder(JobFeeder&&) noexcept = default;
    JobFeeder& operator=(JobFeeder&& other) noexcept;
    ~JobFeeder();

    // The thread has returned (join() will not block).
    bool finished() const;
    // The count handed out, or nothing when the thread ended abnormally (a
    // failed sleep, a poisoned lock). Once only.
    std::optional<std::uint64_t> join();
    bool joinable() const { return thread_.joinable(); }
    // After an abnormal end: the error that ended it, when it had one.
    std::optional<CoreError> error() const;

private:
    struct Outcome {
        std::atomic<bool> done{false};
        std::optional<std::uint64_t> count;  // written before done is set
        std::optional<CoreError> error;       // likewise
    };
    JobFeeder(std::thread thread, std::shared_ptr<Outcome> outcome)
        : thread_(std::move(thread)), outcome_(std::move(outcome)) {}

    std::thread thread_;
    std::shared_ptr<Outcome> outcome_;
};

}  // namespace vantorelle

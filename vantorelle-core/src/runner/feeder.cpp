/*
 * Deals a batch of games out to the workers through a bounded queue, from a thread of its own.
 * JobFeeder::start runs the feed_jobs loop on that thread, and its result lands in an Outcome
 * shared with the handle. The thread writes the count or the error first and sets done last, so
 * whoever sees done may read the rest. The thread owns its inputs, so it can go on after an
 * unjoined handle is gone.
 */
#include "runner/feeder.hpp"

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <system_error>
#include <utility>

#include <fmt/format.h>

namespace vantorelle {

std::pair<Sender<PlannedGame>, Receiver<PlannedGame>> make_job_channel(std::uint64_t workers) {
    const std::uint64_t w = workers == 0 ? 1 : workers;
    // The test against half the size_t range keeps the doubling from wrapping. Four workers give a
    // capacity of 8; zero counts as one and gives 2.
    const std::uint64_t cap = w > std::numeric_limits<std::size_t>::max() / 2 ? std::numeric_limits<std::size_t>::max()
                                                                              : w * 2;
    return make_bounded_channel<PlannedGame>(static_cast<std::size_t>(cap));
}

std::pair<Sender<WorkerResult>, Receiver<WorkerResult>> make_result_channel() {
    return make_channel<WorkerResult>();
}

Result<void> sleep_monotonic(std::chrono::milliseconds duration) {
    if (duration <= std::chrono::milliseconds::zero()) return {};
    timespec deadline{};
    if (::clock_gettime(CLOCK_MONOTONIC, &deadline) != 0) return fail(last_os_error());
    // An absolute deadline: a wake-up by a signal resumes with what remains.
    const auto ms = duration.count();
    const time_t secs = static_cast<time_t>(ms / 1000);
    // Both parts are below one second, so a single carry is enough: 2,500 ms on top of 700,000,000
    // ns gives 2 s and 1,200,000,000 ns, kept as 200,000,000 ns with a carry of 1.
    long nanos = deadline.tv_nsec + static_cast<long>(ms % 1000) * 1'000'000L;
    time_t carry = 0;
    if (nanos >= 1'000'000'000L) {
        nanos -= 1'000'000'000L;
        carry = 1;
    }
    constexpr time_t kMax = std::numeric_limits<time_t>::max();
    // Written as a subtraction so that the check itself cannot overflow; a deadline past the end
    // of time_t becomes the latest one it can hold.
    if (deadline.tv_sec > kMax - secs - carry) {
        deadline.tv_sec = kMax;
        deadline.tv_nsec = 999'999'999L;
    } else {
        deadline.tv_sec += secs + carry;
        deadline.tv_nsec = nanos;
    }
    for (;;) {
        // clock_nanosleep returns its error number instead of setting errno, so rc is what gets
        // tested and reported.
        const int rc = ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr);
        if (rc == 0) return {};
        if (rc != EINTR) return fail(CoreError::io(rc));
    }
}

Result<std::uint64_t> feed_jobs(Sender<PlannedGame> jobs_out, std::vector<PlannedGame> jobs, const RunControl& control,
                                const AbortFlag& abort, std::uint64_t wait_ms, const Sleeper& sleep) {
    // Milliseconds beyond what a duration holds are as good as forever.
    constexpr auto kMaxMs = static_cast<std::uint64_t>(std::numeric_limits<std::chrono::milliseconds::rep>::max());
    const std::chrono::milliseconds wait(static_cast<std::chrono::milliseconds::rep>(std::min(wait_ms, kMaxMs)));
    std::uint64_t sent = 0;
    for (auto& job : jobs) {
        // The gate comes first: a stop during a pause lifts it and ends us here.
        control.wait_while_paused();
        if (abort.is_set() || control.stop_requested()) break;
        // A stop that comes while this send is blocked does not call the job back: it can still go
        // out and is then counted.
        if (!jobs_out.send(std::move(job))) break;
        if (wait_ms > 0) {
            if (auto slept = sleep(wait); !slept) return fail(std::move(slept.error()));
        }
        ++sent;
    }
    return sent;
}

std::expected<std::thread, std::error_code> start_system_thread(std::function<void()> body) {
    try {
        return std::thread(std::move(body));
    } catch (const std::system_error& e) {
        return std::unexpected(e.code());
    }
}

Result<JobFeeder> JobFeeder::start(Sender<PlannedGame> jobs_out, std::vector<PlannedGame> jobs, RunControl control,
                                   AbortFlag abort, std::uint64_t wait_ms, Sleeper sleep,
                                   const ThreadStarter& start_thread) {
    auto outcome = std::make_shared<Outcome>();
    // std::function needs a copyable body; the moved-in state lives behind a pointer.
    struct Work {
        Sender<PlannedGame> out;
        std::vector<PlannedGame> jobs;
        RunControl control;
        AbortFlag abort;
        std::uint64_t wait_ms;
        Sleeper sleep;
    };
    auto work = std::make_shared<Work>(
        Work{std::move(jobs_out), std::move(jobs), std::move(control), std::move(abort), wait_ms, std::move(sleep)});
    // Copies of the body share one Work, and feed_jobs moves the sender and the jobs out of it, so
    // the body is good for one run only.
    auto thread = start_thread([outcome, work]() mutable {
        try {
            auto count = feed_jobs(std::move(work->out), std::move(work->jobs), work->control, work->abort,
                                   work->wait_ms, work->sleep);
            if (count) {
                outcome->count = *count;
            } else {
                outcome->error = std::move(count.error());
            }
        } catch (...) {
            // An abnormal end: the driver sees no count.
        }
        work.reset();  // the sender goes before the driver can see us done
        outcome->done.store(true, std::memory_order_release);
    });
    if (!thread) return fail(CoreError::io_message(fmt::format("failed to spawn thread: {}", thread.error().message()),
                                                   thread.error().value()));
    return JobFeeder(std::move(*thread), std::move(outcome));
}

JobFeeder& JobFeeder::operator=(JobFeeder&& other) noexcept {
    if (this != &other) {
        // Assigning to a std::thread that is still joinable calls std::terminate, so the old
        // thread is let go first. The destructor detaches for the same reason.
        if (thread_.joinable()) thread_.detach();
        thread_ = std::move(other.thread_);
        outcome_ = std::move(other.outcome_);
    }
    return *this;
}

JobFeeder::~JobFeeder() {
    if (thread_.joinable()) thread_.detach();
}

bool JobFeeder::finished() const {
    return outcome_ && outcome_->done.load(std::memory_order_acquire);
}

std::optional<CoreError> JobFeeder::error() const {
    if (!outcome_ || !outcome_->done.load(std::memory_order_acquire)) return std::nullopt;
    return outcome_->error;
}

std::optional<std::uint64_t> JobFeeder::join() {
    if (!thread_.joinable()) return std::nullopt;
    // Joining orders the thread's writes before the read below, so done need not be checked. A
    // second call finds nothing joinable and returns nothing.
    thread_.join();
    return outcome_->count;
}

}  // namespace vantorelle

/*
 * Checks the two stages of resource control. plan_resources turns limits, engine reservations and
 * the CPU affinity mask into a ResourcePlan or an error, and a ResourcePool built from such a plan
 * admits games, pins their CPUs and takes everything back on release. The planning tests feed in a
 * chosen mask; one more starts this binary again under taskset to read a real one. The pool tests
 * compare usage() snapshots before and after acquire and release, with threads where waiting,
 * stopping or contention matters.
 */
#include <sched.h>
#include <stdio.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runner/resources.hpp"

namespace vantorelle {
namespace {

using namespace std::chrono_literals;

// The largest values make a sum overflow. Wrapped, kMaxU32 + 5 would be 4 and slip under a limit
// of 8, and kMaxU64 + 2 would be 1; the planner has to saturate instead, and its messages show the
// maximum.
constexpr std::uint32_t kMaxU32 = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

// Leaving memory out means that the engine states no figure, which is accepted unless a memory
// budget is set.
ResolvedEngine engine(std::string name, std::uint32_t threads, std::optional<std::uint64_t> memory = std::nullopt,
                      ProcessPriority priority = ProcessPriority::Normal) {
    ResolvedEngine e;
    e.name = std::move(name);
    e.threads = threads;
    e.memory_mb = memory;
    e.priority = priority;
    return e;
}

// Both ends are included: cpu_range(0, 7) has 8 entries.
std::vector<std::uint64_t> cpu_range(std::uint64_t first, std::uint64_t last) {
    std::vector<std::uint64_t> v;
    for (auto c = first; c <= last; ++c) v.push_back(c);
    return v;
}

HardwareProfile profile() {
    HardwareProfile p;
    p.os = "linux";
    p.arch = "x86_64";
    p.fingerprint = "hw-v1-0123456789abcdef";
    return p;
}

// With no arguments beyond an empty max_threads nothing is limited and pinning is off, so planning
// has no need of the CPU mask.
ResourcePolicy policy(std::optional<std::uint32_t> max_threads, std::optional<std::uint64_t> max_memory_mb = std::nullopt,
                      AffinityMode affinity = AffinityMode::Off) {
    ResourcePolicy p;
    p.max_threads = max_threads;
    p.max_memory_mb = max_memory_mb;
    p.affinity = affinity;
    return p;
}

// A game seats two engines, so the limits are tested against the two largest reservations and not
// against the sum over the field. Threads of 4, 2 and 8 need 4 + 8 = 12, and memory of 400, 700
// and 500 needs 700 + 500 = 1200.
TEST(PlanResourcesTest, LimitsAndTheirErrors) {
    struct Case {
        const char* label;
        ResourcePolicy limits;
        std::vector<ResolvedEngine> engines;
        // The affinity query's answer; nothing: the query must not be made.
        std::optional<Result<std::vector<std::uint64_t>>> cpus;
        std::string error;  // displayed; empty: planning passes
        // With pinning on and no max-threads, the number of CPUs in the mask becomes the capacity:
        // two CPUs give 2. It stays empty when neither limits the threads.
        std::optional<std::uint32_t> thread_capacity = std::nullopt;
    };
    const auto two = std::vector{engine("A", 1), engine("B", 1)};
    const Case cases[] = {
        {"no limits: no capacity, no mask read", policy(std::nullopt), two, std::nullopt, "", std::nullopt},
        {"max-threads fits the two largest", policy(4), {engine("A", 2), engine("B", 2), engine("C", 1)},
         std::nullopt, "", 4},
        {"thread reservations over the limit", policy(10), {engine("A", 4), engine("B", 2), engine("C", 8)},
         std::nullopt,
         "config error: the two largest engine reservations require 12 threads, exceeding the game admission "
         "capacity of 10"},
        {"a single engine counts once", policy(3), {engine("A", 3)}, std::nullopt, "", 3},
        {"no engines", policy(1), {}, std::nullopt, "", 1},
        {"thread sum saturates", policy(8), {engine("A", kMaxU32), engine("B", 5)}, std::nullopt,
         "config error: the two largest engine reservations require 4294967295 threads, exceeding the game admission "
         "capacity of 8"},
        {"max-threads above the CPUs allowed", policy(12, std::nullopt, AffinityMode::Compact), two,
         cpu_range(0, 7),
         "config error: resources.max-threads (12) exceeds the 8 logical CPUs available to this process for affinity"},
        {"pinning without max-threads: the CPU count is the capacity", policy(std::nullopt, std::nullopt, AffinityMode::Spread),
         {engine("A", 2), engine("B", 3)}, std::vector<std::uint64_t>{2, 5, 7, 9}, 
         "config error: the two largest engine reservations require 5 threads, exceeding the game admission "
         "capacity of 4"},
        {"pinning, games fit", policy(std::nullopt, std::nullopt, AffinityMode::Spread), two, std::vector<std::uint64_t>{2, 5}, "", 2},
        {"no CPUs in the mask", policy(std::nullopt, std::nullopt, AffinityMode::Compact), two, std::vector<std::uint64_t>{},
         "config error: the operating system reported no CPUs available for affinity"},
        {"mask unreadable", policy(std::nullopt, std::nullopt, AffinityMode::Compact), two,
         Result<std::vector<std::uint64_t>>(fail(CoreError::io(EINVAL))), CoreError::io(EINVAL).message()},
        {"memory budget, engine without a figure", policy(std::nullopt, 1000),
         {engine("A", 1, 100), engine("B", 1), engine("C", 1)}, std::nullopt,
         "config error: engine 'B': resource-memory-mb is required by the configured memory budget"},
        {"memory over budget", policy(std::nullopt, 1000), {engine("A", 1, 400), engine("B", 1, 700), engine("C", 1, 500)},
         std::nullopt,
         "config error: the two largest engine reservations require 1200 MiB, exceeding resources.max-memory-mb (1000)"},
        {"memory at the budget", policy(std::nullopt, 1200), {engine("A", 1, 400), engine("B", 1, 700), engine("C", 1, 500)},
         std::nullopt, ""},
        {"memory sum saturates", policy(std::nullopt, kMaxU64 - 1), {engine("A", 1, kMaxU64), engine("B", 1, 2)},
         std::nullopt,
         "config error: the two largest engine reservations require 18446744073709551615 MiB, exceeding "
         "resources.max-memory-mb (18446744073709551614)"},
        {"threads are checked before memory", policy(1, 1), two, std::nullopt,
         "config error: the two largest engine reservations require 2 threads, exceeding the game admission "
         "capacity of 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        bool read = false;
        // Stands in for the system query and notes that it was called. An unexpected call returns
        // an error instead of a mask, so planning fails visibly too.
        auto reader = [&]() -> Result<std::vector<std::uint64_t>> {
            read = true;
            if (!c.cpus) return fail(CoreError::config("mask read although pinning is off"));
            return *c.cpus;
        };
        auto plan = plan_resources(c.limits, c.engines, 3, profile(), reader);
        // Checked before the error branch, so it also holds for failing cases: the mask is read
        // exactly when a case supplies an answer.
        EXPECT_EQ(read, c.cpus.has_value());
        if (!c.error.empty()) {
            ASSERT_FALSE(plan);
            EXPECT_EQ(plan.error().message(), c.error);
            // A refused plan has no value, so the checks below must not run.
            continue;
        }
        ASSERT_TRUE(plan) << plan.error().message();
        EXPECT_EQ(plan->thread_capacity, c.thread_capacity);
        EXPECT_EQ(plan->memory_capacity_mb, c.limits.max_memory_mb);
        // The first star opens the optional and the second the Result inside it. Without pinning
        // the list has to be empty.
        EXPECT_EQ(plan->affinity_cpus, c.cpus ? **c.cpus : std::vector<std::uint64_t>{});
    }
}

// Zed comes before Abe on purpose, so sorting the participants by name would fail. The limits are
// met exactly on threads, 2 + 4 = 6, and the capacity stays at 6 although the mask offers 8 CPUs.
TEST(PlanResourcesTest, PlanCarriesEveryParticipantInOrder) {
    const auto limits = policy(6, 4096, AffinityMode::Compact);
    std::vector<ResolvedEngine> engines = {engine("Zed", 2, 1088, ProcessPriority::High),
                                           engine("Abe", 4, 64, ProcessPriority::Idle)};
    auto plan = plan_resources(limits, engines, 5, profile(), [] { return Result<std::vector<std::uint64_t>>(cpu_range(0, 7)); });
    ASSERT_TRUE(plan) << plan.error().message();
    ResourcePlan want;
    want.thread_capacity = 6;
    want.memory_capacity_mb = 4096;
    want.concurrency = 5;
    want.affinity = AffinityMode::Compact;
    want.affinity_cpus = cpu_range(0, 7);
    want.hardware_fingerprint = "hw-v1-0123456789abcdef";
    want.participants = {{"Zed", 2, 1088, ProcessPriority::High}, {"Abe", 4, 64, ProcessPriority::Idle}};
    EXPECT_EQ(*plan, want);
}

// Runs in a child started under `taskset -c 0-3` by the test below; skipped
// in a plain run.
TEST(PlanResourcesTest, AffinityChildRestrictedToFourCpus) {
    // The variable is set by the command line that the next test builds. Without it the process
    // has an arbitrary mask and the fixed numbers below would not hold.
    if (std::getenv("VT_AFFINITY_CHILD") == nullptr) GTEST_SKIP() << "runs under taskset only";
    auto cpus = read_affinity_cpus();
    ASSERT_TRUE(cpus);
    EXPECT_EQ(*cpus, cpu_range(0, 3));
    const std::vector<ResolvedEngine> engines = {engine("A", 1), engine("B", 1)};
    // No reader is passed, so the plan has to come from the process's own mask: four CPUs and
    // therefore a capacity of 4.
    auto plan = plan_resources(policy(std::nullopt, std::nullopt, AffinityMode::Spread), engines, 1, profile());
    ASSERT_TRUE(plan) << plan.error().message();
    EXPECT_EQ(plan->affinity_cpus, cpu_range(0, 3));
    EXPECT_EQ(plan->thread_capacity, 4u);
    auto refused = plan_resources(policy(12, std::nullopt, AffinityMode::Compact), engines, 1, profile());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "config error: resources.max-threads (12) exceeds the 4 logical CPUs available to this process for affinity");
}

TEST(PlanResourcesTest, ReadsTheMaskOfARestrictedProcess) {
    auto mine = read_affinity_cpus();
    ASSERT_TRUE(mine);
    // taskset cannot grant CPUs that are missing here, so the test is skipped instead of failing
    // on a smaller or restricted machine.
    for (std::uint64_t c = 0; c < 4; ++c) {
        if (std::find(mine->begin(), mine->end(), c) == mine->end()) GTEST_SKIP() << "CPUs 0-3 not all available";
    }
    if (std::system("command -v taskset >/dev/null 2>&1") != 0) GTEST_SKIP() << "taskset not installed";
    // Resolved in this process, because inside the shell that popen starts /proc/self would mean a
    // different program.
    const auto self = std::filesystem::read_symlink("/proc/self/exe");
    // The quotes keep a path with spaces in one piece, and 2>&1 brings the child's error output
    // into the text shown on failure.
    const std::string cmd = "VT_AFFINITY_CHILD=1 taskset -c 0-3 '" + self.string() +
                            "' --gtest_filter=PlanResourcesTest.AffinityChildRestrictedToFourCpus 2>&1";
    FILE* pipe = ::popen(cmd.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    std::array<char, 4096> buf;
    while (std::size_t n = std::fread(buf.data(), 1, buf.size(), pipe)) output.append(buf.data(), n);
    // The pipe is read to its end first, so a talkative child cannot block on a full pipe while
    // pclose waits for it. The value is a wait status, not an exit code, hence the macros.
    const int status = ::pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    // A skipped child would also exit 0.
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
    EXPECT_EQ(output.find("SKIPPED"), std::string::npos) << output;
}

// ---- admission ----

ResourcePlan pool_plan(std::optional<std::uint32_t> threads, std::optional<std::uint64_t> memory,
                       AffinityMode affinity = AffinityMode::Off, std::vector<std::uint64_t> cpus = {}) {
    // Fills in just the capacities and the affinity; the other plan fields keep their defaults.
    ResourcePlan p;
    p.thread_capacity = threads;
    p.memory_capacity_mb = memory;
    p.affinity = affinity;
    p.affinity_cpus = std::move(cpus);
    return p;
}

EngineReservation res(std::uint32_t threads, std::optional<std::uint64_t> memory = std::nullopt) {
    return {threads, memory};
}

// The results are slots, positions in the CPU list, not CPU numbers. Spread picks the free slots
// at i * free / count, rounded down: 3 of 8 gives 0, 2 and 5. With slots 1 and 2 taken, six are
// free and positions 0, 2 and 4 among them are slots 0, 4 and 6. If too few are free the result is
// shorter than asked, so a caller has to check for room first.
TEST(ChooseCpusTest, CompactTakesTheLowestSpreadSpacesEvenly) {
    struct Case {
        const char* label;
        std::vector<bool> in_use;
        std::uint32_t count;
        AffinityMode mode;
        std::vector<std::size_t> slots;
    };
    const std::vector<bool> eight(8, false);
    const Case cases[] = {
        {"spread 3 of 8 free", eight, 3, AffinityMode::Spread, {0, 2, 5}},
        {"spread over the free ones", {false, true, true, false, false, false, false, false}, 3, AffinityMode::Spread,
         {0, 4, 6}},
        {"spread all free", {false, true, false, false}, 3, AffinityMode::Spread, {0, 2, 3}},
        {"spread, fewer free than wanted", {true, false, true, false}, 3, AffinityMode::Spread, {1, 3}},
        {"compact skips taken slots", {false, true, false, false}, 2, AffinityMode::Compact, {0, 2}},
        {"compact, fewer free than wanted", {true, false, true, true}, 2, AffinityMode::Compact, {1}},
        {"affinity off", eight, 3, AffinityMode::Off, {}},
        {"count 0", eight, 0, AffinityMode::Spread, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // choose_cpus marks its picks in the vector it is given, so it works on a copy and the
        // case keeps the flags from before.
        auto flags = c.in_use;
        EXPECT_EQ(ResourcePool::choose_cpus(flags, c.count, c.mode), c.slots);
        auto want = c.in_use;
        // Exactly the chosen slots may change; flags that were already set stay set.
        for (auto s : c.slots) want[s] = true;
        EXPECT_EQ(flags, want);
    }
}

TEST(ResourcePoolTest, NoLimitsAdmitsEveryGameAtOnce) {
    auto pool = ResourcePool::create(pool_plan(std::nullopt, std::nullopt));
    RunControl control;
    std::vector<ResourceReservation> held;
    for (int i = 0; i < 20; ++i) {
        auto r = pool->acquire(res(64, 1 << 20), res(64, 1 << 20), control);
        ASSERT_TRUE(r);
        EXPECT_TRUE(r->cpus().empty());
        // Keeps the reservation alive. Left in `r`, it would be given back at the end of the
        // iteration and the total would not build up.
        held.push_back(std::move(*r));
    }
    // Usage is counted even where nothing is limited: 20 games of 64 + 64 threads make 2560.
    EXPECT_EQ(pool->usage().threads, 20u * 128u);
    held.clear();
    EXPECT_EQ(pool->usage(), (ResourcePool::Usage{}));
}

// The game asks for 2 + 1 threads and gets slots 0, 2 and 5 of the list 10 to 17, so CPUs 10, 12
// and 15. White takes as many from the front as it has threads and Black the remainder. Memory
// counts as 0 for the whole game once one side's figure is missing, even though White states 100.
TEST(ResourcePoolTest, SpreadPinsWhiteToTheFirstCpusAndBlackToTheRest) {
    auto pool = ResourcePool::create(pool_plan(8, std::nullopt, AffinityMode::Spread, cpu_range(10, 17)));
    RunControl control;
    auto r = pool->acquire(res(2, 100), res(1), control);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->slots(), (std::vector<std::size_t>{0, 2, 5}));
    EXPECT_EQ(r->cpus(), (std::vector<std::uint64_t>{10, 12, 15}));
    EXPECT_EQ(r->white_cpus(), (std::vector<std::uint64_t>{10, 12}));
    EXPECT_EQ(r->black_cpus(), (std::vector<std::uint64_t>{15}));
    EXPECT_EQ(r->threads(), 3u);
    EXPECT_EQ(r->memory_mb(), 0u);  // Black's memory is unknown
    EXPECT_EQ(r->first_threads(), 2u);
    auto u = pool->usage();
    EXPECT_EQ(u.threads, 3u);
    EXPECT_EQ(u.cpu_in_use, (std::vector<bool>{true, false, true, false, false, true, false, false}));
}

// Game a holds 3 threads, 300 MiB and slots 0 to 2; game b holds 2 threads, 30 MiB and slots 3 and
// 4. Each way of giving a back is tried in turn, and b's share has to survive all of them.
TEST(ResourcePoolTest, ReleasedExactlyOnce) {
    auto pool = ResourcePool::create(pool_plan(8, 1000, AffinityMode::Compact, cpu_range(0, 7)));
    RunControl control;
    auto a = pool->acquire(res(1, 100), res(2, 200), control);
    auto b = pool->acquire(res(1, 10), res(1, 20), control);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(pool->usage(), (ResourcePool::Usage{5, 330, {true, true, true, true, true, false, false, false}}));

    // Ownership passes to `moved`, but the optional `a` still contains the emptied object, so the
    // reset below does run its destructor.
    ResourceReservation moved = std::move(*a);
    a.reset();  // the moved-from shell gives nothing back
    EXPECT_EQ(pool->usage().threads, 5u);
    moved.release();
    moved.release();
    EXPECT_EQ(pool->usage(), (ResourcePool::Usage{2, 30, {false, false, false, true, true, false, false, false}}));
    { ResourceReservation gone = std::move(moved); }  // destroying a released one gives nothing back either
    EXPECT_EQ(pool->usage().threads, 2u);
    b.reset();
    EXPECT_EQ(pool->usage(), (ResourcePool::Usage{0, 0, std::vector<bool>(8, false)}));
}

TEST(ResourcePoolTest, SecondGameWaitsForTheFirstToBeReleased) {
    // Reservations 2 + 2 under a capacity of 4: one game at a time.
    auto pool = ResourcePool::create(pool_plan(4, std::nullopt));
    RunControl control;
    auto first = pool->acquire(res(2), res(2), control);
    ASSERT_TRUE(first);

    std::mutex m;
    std::condition_variable cv;
    bool admitted = false;
    std::thread waiter([&] {
        auto second = pool->acquire(res(2), res(2), control);
        ASSERT_TRUE(second);
        EXPECT_EQ(pool->usage().threads, 4u);
        // The flag is written under the mutex that the main thread waits with, so the notification
        // cannot be lost between its check and its sleep. `second` is destroyed when the lambda
        // ends, which is why the usage is 0 after the join.
        std::lock_guard lock(m);
        admitted = true;
        cv.notify_all();
    });
    {
        std::unique_lock lock(m);
        // Here the timeout is the expected result: the predicate must still be false after 50 ms.
        EXPECT_FALSE(cv.wait_for(lock, 50ms, [&] { return admitted; })) << "admitted beyond the capacity";
    }
    // Gives back the 4 threads, which has to wake the waiter; the wait below has no timeout and
    // relies on that.
    first.reset();
    {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return admitted; });
    }
    waiter.join();
    EXPECT_EQ(pool->usage().threads, 0u);
}

TEST(ResourcePoolTest, StopReleasesEveryWaiterAndLeavesTheCountsAlone) {
    auto pool = ResourcePool::create(pool_plan(2, 100, AffinityMode::Compact, {4, 5}));
    RunControl control;
    // Takes both threads and the whole 100 MiB, so none of the four waiters can be admitted before
    // the stop.
    auto held = pool->acquire(res(1, 50), res(1, 50), control);
    ASSERT_TRUE(held);
    const auto before = pool->usage();

    std::atomic<int> returned_empty = 0;
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i) {
        waiters.emplace_back([&] {
            if (!pool->acquire(res(1, 10), res(1, 10), control)) ++returned_empty;
        });
    }
    // Let them reach the wait: the stop must reach waiters, not only arrivals.
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(returned_empty, 0);
    control.request_stop("operator");
    for (auto& t : waiters) t.join();
    EXPECT_EQ(returned_empty, 4);
    // A waiter that gives up must not leave a share booked or return one that it never had.
    EXPECT_EQ(pool->usage(), before);

    // Frees the whole pool, so the refusal that follows can only come from the stop and not from a
    // lack of room.
    held.reset();
    EXPECT_FALSE(pool->acquire(res(1), res(1), control)) << "a stopped run admits nothing, even when it fits";
    EXPECT_EQ(pool->usage(), (ResourcePool::Usage{0, 0, {false, false}}));
}

TEST(ResourcePoolTest, ConcurrentGamesNeverOverbookOrShareACpu) {
    // 16 workers, a capacity of 4 threads and 150 MiB over six CPUs.
    const std::vector<std::uint64_t> cpus = {3, 4, 5, 6, 7, 8};
    auto pool = ResourcePool::create(pool_plan(4, 150, AffinityMode::Spread, cpus));
    RunControl control;
    // Records outside the pool which worker holds each slot, with -1 for free, so double booking
    // is found without trusting the pool's own counts.
    std::array<std::atomic<int>, 6> owner;
    for (auto& o : owner) o = -1;
    std::atomic<int> failures = 0;

    auto worker = [&](int id) {
        // A fixed seed per worker repeats the same requests in each run; just the interleaving of
        // the threads varies.
        std::mt19937 rng(static_cast<unsigned>(id) * 7919u + 1u);
        auto side = [&] {
            // Each side asks for 1 or 2 threads and 10 to 75 MiB, so the largest game needs 4
            // threads and 150 MiB. That is exactly the capacity, so no request is impossible and
            // no worker waits forever. About a quarter of the sides state no memory.
            std::uint32_t threads = 1 + rng() % 2;
            std::optional<std::uint64_t> memory;
            if (rng() % 4 != 0) memory = 10 + rng() % 66;
            return res(threads, memory);
        };
        for (int step = 0; step < 150; ++step) {
            const auto white = side();
            const auto black = side();
            auto r = pool->acquire(white, black, control);
            if (!r) {
                ++failures;
                return;
            }
            bool ok = r->threads() == white.threads + black.threads && r->slots().size() == r->threads();
            for (std::size_t i = 0; i < r->slots().size(); ++i) {
                const auto slot = r->slots()[i];
                ok = ok && r->cpus()[i] == cpus[slot];
                int free = -1;
                // Succeeds only if the slot was still at -1; another worker's id there means that
                // two games hold one CPU.
                ok = ok && owner[slot].compare_exchange_strong(free, id);  // no slot held twice
            }
            const auto u = pool->usage();
            const auto pinned = static_cast<std::uint32_t>(std::count(u.cpu_in_use.begin(), u.cpu_in_use.end(), true));
            // Pinning gives a game one CPU per thread, so the number of flags set must equal the
            // booked threads in any snapshot, even while other games come and go.
            ok = ok && u.threads <= 4 && u.memory_mb <= 150 && pinned == u.threads;
            if (!ok) ++failures;
            // Cleared before the release. In the other order another worker could be given the
            // slot at once, find the old id there and report a false clash.
            for (auto slot : r->slots()) owner[slot] = -1;
            r->release();
        }
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < 16; ++i) threads.emplace_back(worker, i);
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(pool->usage(), (ResourcePool::Usage{0, 0, std::vector<bool>(6, false)}));
}

}  // namespace
}  // namespace vantorelle

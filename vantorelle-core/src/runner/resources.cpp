/*
 * Checks that a run's engines fit the configured threads, memory and CPUs, then admits games
 * against those limits. plan_resources tests the two largest reservations and returns the plan
 * from which ResourcePool::create builds the pool. acquire waits until a game fits, books its
 * share and returns a ResourceReservation, which keeps the pool alive and hands the share back
 * through give_back. Checking and booking happen under one hold of the pool's mutex, so two
 * callers cannot take the same room.
 */
#include "runner/resources.hpp"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <limits>
#include <utility>

#include <fmt/format.h>

namespace vantorelle {
namespace {

// Compares `b` with the room left above `a` instead of adding first, so an unsigned sum cannot
// wrap: for 32 bits, 4294967295 + 1 stays 4294967295.
template <typename T>
T add_saturating(T a, T b) {
    return b > std::numeric_limits<T>::max() - a ? std::numeric_limits<T>::max() : static_cast<T>(a + b);
}

// For unsigned values a plain subtraction below zero would wrap to a huge number, and the pool
// would then look full.
template <typename T>
T sub_floor_zero(T a, T b) {
    return b > a ? T{0} : static_cast<T>(a - b);
}

// The sum of the two largest values (the only one with one value, 0 with none).
template <typename T>
T two_largest(std::vector<T> values) {
    // The vector is taken by value, so sorting does not disturb the caller's order. Values 4, 1, 8
    // sort to 8, 4, 1 and give 12.
    std::sort(values.begin(), values.end(), std::greater<>());
    T sum = 0;
    for (std::size_t i = 0; i < values.size() && i < 2; ++i) sum = add_saturating(sum, values[i]);
    return sum;
}

// released_ is notified only when a share is given back, so a waiter notices the stop flag through
// this timeout at the latest.
constexpr auto kRecheckInterval = std::chrono::milliseconds(100);

}  // namespace

EngineReservation reservation_of(const ResolvedEngine& engine) {
    return EngineReservation{engine.threads, engine.memory_mb};
}

Result<std::vector<std::uint64_t>> read_affinity_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // Pid 0 asks about the calling thread.
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return fail(last_os_error());
    std::vector<std::uint64_t> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &set)) cpus.push_back(static_cast<std::uint64_t>(cpu));
    }
    return cpus;
}

Result<ResourcePlan> plan_resources(const ResourcePolicy& policy, const std::vector<ResolvedEngine>& engines,
                                    std::uint64_t concurrency, const HardwareProfile& hardware) {
    return plan_resources(policy, engines, concurrency, hardware, read_affinity_cpus);
}

// Checks run in the order affinity, threads, memory, and the first failure is returned. An empty
// engine list passes the thread and memory checks.
Result<ResourcePlan> plan_resources(const ResourcePolicy& policy, const std::vector<ResolvedEngine>& engines,
                                    std::uint64_t concurrency, const HardwareProfile& hardware,
                                    const AffinityReader& read_affinity) {
    std::vector<std::uint64_t> affinity_cpus;
    if (policy.affinity != AffinityMode::Off) {
        auto cpus = read_affinity();
        if (!cpus) return fail(std::move(cpus.error()));
        affinity_cpus = std::move(*cpus);
        // Caught here, an empty CPU list gets its own message instead of showing up below as a
        // capacity of zero.
        if (affinity_cpus.empty()) {
            return fail(CoreError::config("the operating system reported no CPUs available for affinity"));
        }
        // A thread limit above the CPU count would let through games that can never be pinned:
        // with a limit of 16 and 8 CPUs, a 12-thread game would pass the thread check and then
        // wait in acquire for 12 free slots.
        if (policy.max_threads && affinity_cpus.size() < *policy.max_threads) {
            return fail(CoreError::config(
                fmt::format("resources.max-threads ({}) exceeds the {} logical CPUs available to this process for affinity",
                            *policy.max_threads, affinity_cpus.size())));
        }
    }

    // A configured limit wins; otherwise pinning makes the CPU count the limit. With neither, the
    // capacity stays empty and the pool does not limit threads.
    std::optional<std::uint32_t> thread_capacity = policy.max_threads;
    if (!thread_capacity && policy.affinity != AffinityMode::Off) {
        // At most 1024 CPUs: always fits.
        thread_capacity = static_cast<std::uint32_t>(affinity_cpus.size());
    }

    if (!engines.empty()) {
        std::vector<std::uint32_t> threads;
        threads.reserve(engines.size());
        for (const auto& e : engines) threads.push_back(e.threads);
        // A game holds both engines' threads at once, so if the two largest fit, every pairing of
        // two different engines fits. Threads 8, 4 and 2 need 12, which a capacity of 10 rejects.
        const std::uint32_t need = two_largest(std::move(threads));
        if (thread_capacity && need > *thread_capacity) {
            return fail(CoreError::config(fmt::format(
                "the two largest engine reservations require {} threads, exceeding the game admission capacity of {}",
                need, *thread_capacity)));
        }
    }

    if (policy.max_memory_mb) {
        std::vector<std::uint64_t> memory;
        memory.reserve(engines.size());
        for (const auto& e : engines) {
            // acquire counts a game as 0 MiB when either engine's memory is unknown, so a budget
            // can hold only if every engine states its size.
            if (!e.memory_mb) {
                return fail(CoreError::config(
                    fmt::format("engine '{}': resource-memory-mb is required by the configured memory budget", e.name)));
            }
            memory.push_back(*e.memory_mb);
        }
        const std::uint64_t need = two_largest(std::move(memory));
        if (need > *policy.max_memory_mb) {
            return fail(CoreError::config(
                fmt::format("the two largest engine reservations require {} MiB, exceeding resources.max-memory-mb ({})",
                            need, *policy.max_memory_mb)));
        }
    }

    ResourcePlan plan;
    plan.thread_capacity = thread_capacity;
    plan.memory_capacity_mb = policy.max_memory_mb;
    plan.concurrency = concurrency;
    plan.affinity = policy.affinity;
    plan.affinity_cpus = std::move(affinity_cpus);
    plan.hardware_fingerprint = hardware.fingerprint;
    plan.participants.reserve(engines.size());
    for (const auto& e : engines) {
        plan.participants.push_back(ParticipantResources{e.name, e.threads, e.memory_mb, e.priority});
    }
    return plan;
}

// ---- reservation ----

ResourceReservation::ResourceReservation(ResourceReservation&& other) noexcept
    : cpus_(std::move(other.cpus_)),
      slots_(std::move(other.slots_)),
      pool_(std::move(other.pool_)),
      memory_mb_(other.memory_mb_),
      threads_(other.threads_),
      first_threads_(other.first_threads_) {}

// The share held so far is given back before the new one is taken over. The function is noexcept,
// so an escaping LockPoisoned would end the program. The source's pool pointer is null after the
// move, so its destructor returns nothing.
ResourceReservation& ResourceReservation::operator=(ResourceReservation&& other) noexcept {
    if (this != &other) {
        try {
            release();
        } catch (const LockPoisoned&) {
        }
        cpus_ = std::move(other.cpus_);
        slots_ = std::move(other.slots_);
        pool_ = std::move(other.pool_);
        memory_mb_ = other.memory_mb_;
        threads_ = other.threads_;
        first_threads_ = other.first_threads_;
    }
    return *this;
}

ResourceReservation::~ResourceReservation() {
    try {
        release();
    } catch (const LockPoisoned&) {
    }
}

// pool_ is emptied before give_back, so a second call does nothing even if the first threw. The
// local pointer keeps the pool alive through the call when this was its last owner. The CPU list
// and the amounts stay readable afterwards.
void ResourceReservation::release() {
    if (!pool_) return;
    auto pool = std::move(pool_);
    pool_.reset();
    pool->give_back(*this);
}

std::vector<std::uint64_t> ResourceReservation::white_cpus() const {
    // The minimum keeps the split inside cpus_, which is empty with affinity off.
    const std::size_t n = std::min<std::size_t>(first_threads_, cpus_.size());
    return {cpus_.begin(), cpus_.begin() + static_cast<std::ptrdiff_t>(n)};
}

// Splits at the same point as white_cpus, so the two parts never overlap and together cover cpus_:
// six CPUs with first_threads_ 4 give White four and Black two.
std::vector<std::uint64_t> ResourceReservation::black_cpus() const {
    const std::size_t n = std::min<std::size_t>(first_threads_, cpus_.size());
    return {cpus_.begin() + static_cast<std::ptrdiff_t>(n), cpus_.end()};
}

// ---- pool ----

ResourcePool::ResourcePool(Private, const ResourcePlan& plan)
    : thread_capacity_(plan.thread_capacity), memory_capacity_mb_(plan.memory_capacity_mb), affinity_(plan.affinity) {
    if (affinity_ != AffinityMode::Off) cpus_ = plan.affinity_cpus;
    // A slot is an index into cpus_, not a CPU number: with CPUs 4, 5 and 8, slot 2 means CPU 8.
    cpu_in_use_.assign(cpus_.size(), false);
}

// The pool must be owned by a shared_ptr, because acquire calls shared_from_this.
std::shared_ptr<ResourcePool> ResourcePool::create(const ResourcePlan& plan) {
    return std::make_shared<ResourcePool>(Private{}, plan);
}

std::vector<std::size_t> ResourcePool::choose_cpus(std::vector<bool>& cpu_in_use, std::uint32_t count,
                                                   AffinityMode affinity) {
    if (count == 0 || affinity == AffinityMode::Off) return {};
    std::vector<std::size_t> free;
    for (std::size_t slot = 0; slot < cpu_in_use.size(); ++slot) {
        if (!cpu_in_use[slot]) free.push_back(slot);
    }
    std::vector<std::size_t> chosen;
    if (affinity == AffinityMode::Compact || free.size() <= count) {
        // Spreading fewer free slots than wanted would pick one twice.
        chosen.assign(free.begin(), free.begin() + std::min<std::size_t>(count, free.size()));
    } else {
        chosen.reserve(count);
        // More slots are free than wanted here, so the index grows by at least one each step and
        // no slot repeats. With 8 free and 3 wanted, the indices are 0, 2 and 5.
        for (std::uint64_t i = 0; i < count; ++i) chosen.push_back(free[i * free.size() / count]);
    }
    for (auto slot : chosen) cpu_in_use[slot] = true;
    return chosen;
}

std::optional<ResourceReservation> ResourcePool::acquire(const EngineReservation& white,
                                                         const EngineReservation& black,
                                                         const RunControl& control) {
    const std::uint32_t threads = add_saturating(white.threads, black.threads);
    const std::uint64_t memory =
        white.memory_mb && black.memory_mb ? add_saturating(*white.memory_mb, *black.memory_mb) : 0;

    auto guard = mutex_.lock();
    // Tested before the capacity, so a stopped run admits no game even when there is room.
    if (control.stop_requested()) return std::nullopt;
    for (;;) {
        const bool threads_fit = !thread_capacity_ || add_saturating(used_threads_, threads) <= *thread_capacity_;
        const bool memory_fits = !memory_capacity_mb_ || add_saturating(used_memory_mb_, memory) <= *memory_capacity_mb_;
        const bool cpus_fit = affinity_ == AffinityMode::Off ||
                              static_cast<std::size_t>(std::count(cpu_in_use_.begin(), cpu_in_use_.end(), false)) >= threads;
        if (threads_fit && memory_fits && cpus_fit) break;
        // The mutex is given up while waiting and held again afterwards. A wake-up does not
        // promise room, since another waiter may have taken it, so the loop tests all three
        // conditions again.
        released_.wait_for(guard.lock(), kRecheckInterval);
        if (control.stop_requested()) return std::nullopt;
    }

    ResourceReservation r;
    // The lock has been held since the successful test, so at least `threads` slots are still free
    // with affinity on.
    r.slots_ = choose_cpus(cpu_in_use_, threads, affinity_);
    r.cpus_.reserve(r.slots_.size());
    for (auto slot : r.slots_) r.cpus_.push_back(cpus_[slot]);
    used_threads_ = add_saturating(used_threads_, threads);
    used_memory_mb_ = add_saturating(used_memory_mb_, memory);
    r.threads_ = threads;
    r.memory_mb_ = memory;
    r.first_threads_ = white.threads;
    // From here on, destroying the reservation gives its share back.
    r.pool_ = shared_from_this();
    return r;
}

void ResourcePool::give_back(const ResourceReservation& reservation) {
    {
        auto guard = mutex_.lock();
        used_threads_ = sub_floor_zero(used_threads_, reservation.threads_);
        used_memory_mb_ = sub_floor_zero(used_memory_mb_, reservation.memory_mb_);
        for (auto slot : reservation.slots_) {
            if (slot < cpu_in_use_.size()) cpu_in_use_[slot] = false;
        }
    }
    // Wakes every waiter, because one large share may make room for several games, and a single
    // chosen waiter might still not fit. The lock is already dropped, so woken threads need not
    // wait for this one.
    released_.notify_all();
}

ResourcePool::Usage ResourcePool::usage() const {
    // The flags are copied while the lock is held, so the caller can read the result without it.
    auto guard = mutex_.lock();
    return Usage{used_threads_, used_memory_mb_, cpu_in_use_};
}

}  // namespace vantorelle

#pragma once
// Resource planning and game admission. The plan checks once, before the
// first game, that the two heaviest engines fit an idle machine; the pool
// then admits a game only while its threads, memory and CPUs are free, and
// chooses the CPUs its engines are pinned to.
//
// The pool's lock is a PoisonMutex: after a holder failed, every acquire and
// release throws LockPoisoned("resource pool poisoned").

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/error.hpp"
#include "config/enums.hpp"
#include "config/resolved_engine.hpp"
#include "config/resources.hpp"
#include "events/records.hpp"
#include "runner/run_control.hpp"
#include "runtime/hardware.hpp"
#include "util/poison.hpp"

namespace vantorelle {

// What one engine process of a game holds while it plays.
struct EngineReservation {
    std::uint32_t threads = 1;
    std::optional<std::uint64_t> memory_mb;  // absent: unknown

    bool operator==(const EngineReservation&) const = default;
};

EngineReservation reservation_of(const ResolvedEngine& engine);

// The CPU numbers (below 1024, ascending) this process may run on, or the
// io error of the failed query.
Result<std::vector<std::uint64_t>> read_affinity_cpus();

using AffinityReader = std::function<Result<std::vector<std::uint64_t>>()>;

// The run's plan, or the first problem: a config error with the message the
// preflight shows, or the io error of reading the affinity mask. The mask is
// read only when pinning is on.
Result<ResourcePlan> plan_resources(const ResourcePolicy& policy, const std::vector<ResolvedEngine>& engines,
                                    std::uint64_t concurrency, const HardwareProfile& hardware);
// The same with the affinity query supplied by the caller.
Result<ResourcePlan> plan_resources(const ResourcePolicy& policy, const std::vector<ResolvedEngine>& engines,
                                    std::uint64_t concurrency, const HardwareProfile& hardware,
                                    const AffinityReader& read_affinity);

class ResourcePool;

// One admitted game's share of the pool, given back exactly once: by
// release() or, failing that, when the reservation is destroyed. Move-only.
class ResourceReservation {
public:
    ResourceReservation(const ResourceReservation&) = delete;
    ResourceReservation& operator=(const ResourceReservation&) = delete;
    ResourceReservation(ResourceReservation&& other) noexcept;
    ResourceReservation& operator=(ResourceReservation&& other) noexcept;
    // Swallows a poisoned pool: the next acquire reports it.
    ~ResourceReservation();

    // Gives everything back and wakes every waiting acquire; later calls do
    // nothing. Throws LockPoisoned when the pool is broken.
    void release();

    // CPU numbers in slot order; White's engine takes the first
    // `first_threads` of them, Black's the rest. Empty with affinity off.
    const std::vector<std::uint64_t>& cpus() const { return cpus_; }
    const std::vector<std::size_t>& slots() const { return slots_; }
    std::uint32_t threads() const { return threads_; }
    std::uint64_t memory_mb() const { return memory_mb_; }
    std::uint32_t first_threads() const { return first_threads_; }

    // White's and Black's part of cpus().
    std::vector<std::uint64_t> white_cpus() const;
    std::vector<std::uint64_t> black_cpus() const;

private:
    friend class ResourcePool;
    ResourceReservation() = default;

    std::vector<std::uint64_t> cpus_;
    std::vector<std::size_t> slots_;
    std::shared_ptr<ResourcePool> pool_;  // null once released
    std::uint64_t memory_mb_ = 0;
    std::uint32_t threads_ = 0;
    std::uint32_t first_threads_ = 0;
};

// One per run, shared by the driver and every worker.
class ResourcePool : public std::enable_shared_from_this<ResourcePool> {
public:
    static std::shared_ptr<ResourcePool> create(const ResourcePlan& plan);

    // Blocks until the game fits, re-checking on every release and at least
    // every 100 ms; nothing once the run's stop flag is (or becomes) set.
    // Waiters are not queued: whoever finds the pool fitting first takes it.
    std::optional<ResourceReservation> acquire(const EngineReservation& white, const EngineReservation& black,
                                               const RunControl& control);

    // Chooses `count` free slots and marks them taken: the lowest ones
    // (compact) or evenly spaced over the free ones (spread); none with
    // affinity off or count 0. With fewer free slots than wanted, all free
    // ones. Slots come out ascending.
    static std::vector<std::size_t> choose_cpus(std::vector<bool>& cpu_in_use, std::uint32_t count,
                                                AffinityMode affinity);

    struct Usage {
        std::uint32_t threads = 0;
        std::uint64_t memory_mb = 0;
        std::vector<bool> cpu_in_use;
        bool operator==(const Usage&) const = default;
    };
    // A consistent snapshot of what live reservations hold.
    Usage usage() const;

    std::optional<std::uint32_t> thread_capacity() const { return thread_capacity_; }
    std::optional<std::uint64_t> memory_capacity_mb() const { return memory_capacity_mb_; }
    AffinityMode affinity() const { return affinity_; }

    // Public for make_shared; use create().
    struct Private {};
    ResourcePool(Private, const ResourcePlan& plan);

private:
    friend class ResourceReservation;
    void give_back(const ResourceReservation& reservation);

    const std::optional<std::uint32_t> thread_capacity_;
    const std::optional<std::uint64_t> memory_capacity_mb_;
    const AffinityMode affinity_;

    mutable PoisonMutex mutex_{"resource pool poisoned"};
    std::condition_variable released_;
    std::uint32_t used_threads_ = 0;
    std::uint64_t used_memory_mb_ = 0;
    std::vector<std::uint64_t> cpus_;  // the plan's CPUs with affinity on, else empty
    std::vector<bool> cpu_in_use_;     // one flag per entry of cpus_
};

}  // namespace vantorelle

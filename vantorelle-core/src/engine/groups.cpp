/*
 * Keeps one process-wide set of engine process ids behind a mutex, so threads that start or reap
 * engines can share it. Noting an id twice or forgetting an unknown one changes nothing.
 */
#include "engine/groups.hpp"

#include <signal.h>

#include <mutex>
#include <set>

namespace vantorelle {
namespace {

struct Groups {
    std::mutex mutex;
    std::set<pid_t> ids;
};

// Never destroyed: an exit path may still ask after static destructors ran.
Groups& groups() {
    static Groups* g = new Groups;
    return *g;
}

}  // namespace

void note_engine_group(pid_t group) {
    auto& g = groups();
    std::lock_guard lock(g.mutex);
    g.ids.insert(group);
}

void forget_engine_group(pid_t group) {
    auto& g = groups();
    std::lock_guard lock(g.mutex);
    g.ids.erase(group);
}

std::vector<pid_t> live_engine_groups() {
    auto& g = groups();
    std::lock_guard lock(g.mutex);
    // A copy, which can be out of date as soon as the lock is released.
    return {g.ids.begin(), g.ids.end()};
}

std::size_t kill_live_engine_groups() {
    auto& g = groups();
    std::lock_guard lock(g.mutex);
    // The negative id addresses the group, the plain one its leader.
    for (pid_t id : g.ids) {
        ::kill(-id, SIGKILL);
        ::kill(id, SIGKILL);
    }
    return g.ids.size();
}

}  // namespace vantorelle

#pragma once
// The process groups of the engines this process has started and not yet
// reaped. An application that ends at once (without unwinding its runs)
// kills them first, so no engine outlives it unseen.

#include <sys/types.h>

#include <cstddef>
#include <vector>

namespace vantorelle {

// Called with the engine's pid (its group id) right after the spawn, and
// before it is reaped: an unreaped leader keeps its group id reserved, so a
// listed id always names the engine's own group.
void note_engine_group(pid_t group);
void forget_engine_group(pid_t group);

std::vector<pid_t> live_engine_groups();

// SIGKILL to every listed group; answers how many were signalled. The list
// stays locked meanwhile, so no listed engine is reaped (and its id reused)
// under the signal.
std::size_t kill_live_engine_groups();

}  // namespace vantorelle

#pragma once
// The body of the thread "vantorelle-broadcast": one single-threaded Asio
// runtime serving the listener until the shutdown signal. For now every
// connection is accepted and closed at once; the HTTP routes and the live
// feed come next.

#include <functional>
#include <memory>

namespace vantorelle {

struct BroadcastShared;
class ShutdownSignal;

// Takes ownership of `listener` (bound, listening, non-blocking,
// close-on-exec). Clears `shared->running` when it ends, for any reason;
// an exception of `hook` or of the runtime ends it too and is not passed on.
void run_broadcast_server(int listener, std::shared_ptr<ShutdownSignal> shutdown,
                          std::shared_ptr<BroadcastShared> shared, std::function<void()> hook);

}  // namespace vantorelle

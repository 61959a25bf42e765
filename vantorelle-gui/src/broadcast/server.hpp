#pragma once
// The body of the thread "vantorelle-broadcast": one single-threaded Asio
// runtime serving the spectator routes on the listener until the shutdown
// signal, with the snapshot ticker and one task per connection and viewer.

#include <functional>
#include <memory>

#include "broadcast/http.hpp"

namespace vantorelle {

struct BroadcastShared;
class ShutdownSignal;

// Takes ownership of `listener` (bound, listening, non-blocking,
// close-on-exec, IPv4). Clears `shared->running` when it ends, for any
// reason; an exception of `hook` or of the runtime ends it too and is
// written as "broadcast server stopped: {}" to standard error. At the
// signal it stops accepting, lets open exchanges finish for at most
// `options.http.drain`, then closes what is left.
void run_broadcast_server(int listener, std::shared_ptr<ShutdownSignal> shutdown,
                          std::shared_ptr<BroadcastShared> shared, std::function<void()> hook,
                          ServerOptions options = {});

}  // namespace vantorelle

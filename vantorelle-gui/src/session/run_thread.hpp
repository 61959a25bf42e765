#pragma once
// The thread that owns one engine run from its start to its end, and the
// end itself: the outcome recorded in the view exactly once, whatever
// happened, then "vantorelle://finished", then the folder unlocked.

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <memory>
#include <optional>
#include <thread>

#include "base/error.hpp"
#include "events/bus.hpp"
#include "events/log_writer.hpp"
#include "events/run_dir.hpp"
#include "runner/driver.hpp"
#include "runner/feeder.hpp"
#include "runner/run_context.hpp"
#include "session/app_host.hpp"
#include "session/session.hpp"

namespace vantorelle {

inline constexpr std::string_view kFinishedEvent = "vantorelle://finished";

// Plays a run; the tournament driver unless a test replaces it.
using RunDriver = std::function<Result<RunOutcome>(RunContext)>;

struct RunThreadSeams {
    RunDriver driver = [](RunContext context) { return run_tournament(std::move(context)); };
    // Starts "gui-bridge" and "gui-tournament".
    ThreadStarter start_thread = start_system_thread;
};

// A started "gui-bridge". Dropped while still owning its thread (a start
// that gave up), it closes the bus and joins, so the thread never outlives
// the start that made it.
class BridgeThread {
public:
    BridgeThread(std::shared_ptr<EventBus> bus, std::thread thread) : bus_(std::move(bus)), thread_(std::move(thread)) {}
    BridgeThread(BridgeThread&&) noexcept = default;
    BridgeThread& operator=(BridgeThread&&) = delete;
    ~BridgeThread();
    // Hands the thread over to the run thread, which joins it.
    std::thread release() { return std::move(thread_); }

private:
    std::shared_ptr<EventBus> bus_;
    std::thread thread_;
};

// Subscribes to the bus and starts "gui-bridge": every event is folded into
// the view and forwarded to the window until the bus is closed. The error is
// the system's text.
std::expected<BridgeThread, std::string> start_bridge(const Session& session, std::shared_ptr<AppHost> host,
                                                      const std::shared_ptr<EventBus>& bus,
                                                      const ThreadStarter& start_thread,
                                                      const char* thread_name = "gui-bridge");

// Everything the run thread owns. The bridge thread is joined after the bus
// is closed, so the last event is folded and forwarded before the run end.
struct RunThreadInputs {
    Session session;
    std::shared_ptr<AppHost> host;
    RunContext context;
    std::shared_ptr<EventBus> bus;
    EventStoreHandle store;
    OutputDirLock lock;
    std::thread bridge;
    RunDriver driver;
};

// Starts the run: "gui-bridge", the log writer, the session's bus slot and
// "gui-tournament", which takes over the context and the lock. On failure
// whatever was started is stopped again, the lock released and the
// system's or the store's text answered; the caller undoes the start.
std::expected<void, std::string> launch_run(Session& session, std::shared_ptr<AppHost> host,
                                           const std::filesystem::path& dir, RunContext context, OutputDirLock lock,
                                           const RunThreadSeams& seams);

// The body of "gui-tournament": plays the run, closes the bus, waits for
// the bridge, records the end, emits "vantorelle://finished" and releases
// the folder. Anything the driver throws ends the run as a run error.
void run_tournament_thread(RunThreadInputs inputs);

}  // namespace vantorelle

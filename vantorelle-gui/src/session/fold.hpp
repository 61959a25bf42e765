#pragma once
// Every event of a run into the live view. The view is a pure function of
// the events folded so far (bar the run clock's readings), so opening and
// resuming a run rebuild it by folding its log through the same code as the
// live bridge.
//
// Also `Session::apply_event`, `Session::wait_folded` and
// `Session::folded_seq` (declared in session.hpp, defined in fold.cpp).

#include <functional>
#include <memory>
#include <string_view>

#include "events/bus.hpp"
#include "events/event.hpp"
#include "session/app_host.hpp"
#include "session/run_clock.hpp"
#include "session/session.hpp"
#include "session/session_state.hpp"
#include "util/channel.hpp"

namespace vantorelle {

inline constexpr std::string_view kEventWindowEvent = "vantorelle://event";
inline constexpr const char* kBridgeThreadName = "gui-bridge";
inline constexpr const char* kHumanBridgeThreadName = "gui-human-bridge";

// What a fold reads besides the event.
struct FoldContext {
    // The monotonic now the run clock is read at.
    MonoInstant now{};
    // Whether the run was asked to stop; asked only when an incident needs
    // it. Empty: not stopping.
    std::function<bool()> stopping;
};

// Folds one event into `state` (the caller holds its lock); also sets
// `state.folded_seq` to the event's seq.
void fold_event(SessionState& state, const LoggedEvent& record, const FoldContext& context);

// The body of "gui-bridge" and "gui-human-bridge": folds each event of the
// subscription, then emits "vantorelle://event" with its log line. Ends when
// the channel ends. `thread_name` is given to the calling thread when set.
void run_event_forwarder(Session session, Receiver<EventHandle> events, std::shared_ptr<AppHost> host,
                         const char* thread_name = nullptr);

}  // namespace vantorelle

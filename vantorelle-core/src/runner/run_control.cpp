/*
 * Steers a run through four pieces of shared state: a pause gate threads can sleep at, an atomic
 * stop flag they can poll, the stop's cause, and the maps of interventions and withdrawals. A stop
 * touches three of them in a fixed order: cause, then flag, then gate. Readers that see the flag
 * can therefore rely on the cause, and sleepers are woken after there is something to see.
 */
#include "runner/run_control.hpp"

#include <utility>

namespace vantorelle {

RunControl::RunControl()
    : gate_(std::make_shared<PauseGate>()),
      stop_(std::make_shared<std::atomic<bool>>(false)),
      cause_(std::make_shared<StopCause>()),
      maps_(std::make_shared<ControlMaps>()) {}

void RunControl::pause() {
    auto guard = gate_->mutex.lock();
    gate_->paused = true;
}

void RunControl::resume() {
    {
        auto guard = gate_->mutex.lock();
        gate_->paused = false;
    }
    // Notifying after the lock is released lets a woken thread take it without running into this
    // one.
    gate_->wake.notify_all();
}

bool RunControl::is_paused() const {
    auto guard = gate_->mutex.lock();
    return gate_->paused;
}

void RunControl::wait_while_paused() const {
    auto guard = gate_->mutex.lock();
    // A stop sets the flag before it takes this lock to resume, so the
    // wake-up cannot fall between the check and the wait.
    gate_->wake.wait(guard.lock(), [&] { return !gate_->paused || stop_->load(std::memory_order_acquire); });
}

void RunControl::request_stop(std::string_view cause) {
    {
        auto guard = cause_->mutex.lock();
        // "operator" followed by "engine-failure" stays "operator"; a later "persistence-failure"
        // still takes over.
        if (!cause_->cause || cause == kStopPersistenceFailure) cause_->cause = std::string(cause);
    }
    // The release store pairs with the acquire loads, so a thread that sees the flag also finds
    // the cause recorded.
    stop_->store(true, std::memory_order_release);
    resume();
}

bool RunControl::stop_requested() const { return stop_->load(std::memory_order_acquire); }

std::optional<std::string> RunControl::stop_cause() const {
    auto guard = cause_->mutex.lock();
    return cause_->cause;
}

void RunControl::set_intervention(std::uint64_t game, Intervention intervention) {
    auto guard = maps_->mutex.lock();
    maps_->interventions.insert_or_assign(game, std::move(intervention));
}

std::optional<Intervention> RunControl::peek_intervention(std::uint64_t game) const {
    auto guard = maps_->mutex.lock();
    const auto it = maps_->interventions.find(game);
    if (it == maps_->interventions.end()) return std::nullopt;
    return it->second;
}

std::optional<Intervention> RunControl::take_intervention(std::uint64_t game) {
    auto guard = maps_->mutex.lock();
    // Finding and removing happen under one lock, so two callers cannot both take the same
    // intervention; peek_intervention() leaves it in place.
    auto node = maps_->interventions.extract(game);
    if (node.empty()) return std::nullopt;
    return std::move(node.mapped());
}

void RunControl::withdraw(std::string_view engine, std::string_view reason) {
    auto guard = maps_->mutex.lock();
    maps_->withdrawals.insert_or_assign(std::string(engine), std::string(reason));
}

std::optional<std::string> RunControl::withdrawal(std::string_view engine) const {
    auto guard = maps_->mutex.lock();
    const auto it = maps_->withdrawals.find(engine);
    if (it == maps_->withdrawals.end()) return std::nullopt;
    return it->second;
}

}  // namespace vantorelle

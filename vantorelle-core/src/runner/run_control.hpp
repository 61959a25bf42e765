#pragma once
// The shared handle through which the operator, the driver's threads and the
// event-log writer steer one run: the pause gate, the stop flag with its
// cause, pending per-game interventions and withdrawn engines.
//
// Copies share one state. Each part has its own lock, so no operation holds
// two locks and none calls out while holding one. A thread that dies holding
// a part's lock leaves that part refusing every later call with LockPoisoned
// ("pause lock poisoned", "stop cause poisoned", "control lock poisoned").

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/game_result.hpp"
#include "util/poison.hpp"

namespace vantorelle {

inline constexpr std::string_view kStopOperator = "operator";
inline constexpr std::string_view kStopEngineFailure = "engine-failure";
inline constexpr std::string_view kStopPersistenceFailure = "persistence-failure";

// End the game now with this outcome (white_wins, black_wins or draw).
struct Override {
    std::string reason;
    GameOutcome outcome = GameOutcome::Draw;
    bool operator==(const Override&) const = default;
};

// End the game as void; it is played again.
struct Void {
    std::string reason;
    bool operator==(const Void&) const = default;
};

using Intervention = std::variant<Override, Void>;

class RunControl {
public:
    // A fresh control: running, no stop, nothing pending.
    RunControl();

    void pause();
    // Opens the gate and wakes every thread waiting at it.
    void resume();
    bool is_paused() const;
    // Returns at once when not paused; otherwise blocks until resumed or stopped.
    void wait_while_paused() const;

    // The first cause stays, except that "persistence-failure" replaces any
    // other. The cause is recorded before the flag is set; a stop lifts a pause.
    void request_stop(std::string_view cause);
    // Lock-free.
    bool stop_requested() const;
    std::optional<std::string> stop_cause() const;

    // Replaces any intervention pending for the game.
    void set_intervention(std::uint64_t game, Intervention intervention);
    std::optional<Intervention> peek_intervention(std::uint64_t game) const;
    std::optional<Intervention> take_intervention(std::uint64_t game);

    // Names compare byte for byte; a later reason replaces an earlier one.
    void withdraw(std::string_view engine, std::string_view reason);
    std::optional<std::string> withdrawal(std::string_view engine) const;

private:
    struct PauseGate {
        mutable PoisonMutex mutex{"pause lock poisoned"};
        mutable std::condition_variable wake;
        bool paused = false;
    };
    struct StopCause {
        mutable PoisonMutex mutex{"stop cause poisoned"};
        std::optional<std::string> cause;
    };
    struct ControlMaps {
        mutable PoisonMutex mutex{"control lock poisoned"};
        std::map<std::uint64_t, Intervention> interventions;
        std::map<std::string, std::string, std::less<>> withdrawals;
    };

    std::shared_ptr<PauseGate> gate_;
    std::shared_ptr<std::atomic<bool>> stop_;
    std::shared_ptr<StopCause> cause_;
    std::shared_ptr<ControlMaps> maps_;
};

}  // namespace vantorelle

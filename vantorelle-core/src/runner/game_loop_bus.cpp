// Kept apart from the loop so that a program playing into its own sink does
// not link the bus and the log writer.

#include <utility>

#include "runner/game_loop.hpp"

namespace vantorelle {
namespace {

class BusSink final : public GameEventSink {
public:
    explicit BusSink(EventBus& bus) : bus_(bus) {}
    bool publish(Event event) override { return bus_.publish(std::move(event)).confirmed; }

private:
    EventBus& bus_;
};

}  // namespace

Result<PlayedGame> play_game(const GameSetup& setup, Game& game, const GamePlayer& white, const GamePlayer& black,
                             const std::optional<TablebaseHandle>& tablebase, RunControl* control, EventBus& bus) {
    BusSink sink(bus);
    return play_game(setup, game, white, black, tablebase, control, sink);
}

}  // namespace vantorelle

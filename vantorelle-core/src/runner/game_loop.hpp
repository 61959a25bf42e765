#pragma once
// One game between two started engines, from the position after the opening
// to its result: both clocks kept, book moves drawn, every fact published and
// every ending judged.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "chess/game.hpp"
#include "chess/tablebase.hpp"
#include "config/resolved_engine.hpp"
#include "engine/driver.hpp"
#include "events/bus.hpp"
#include "events/event.hpp"
#include "openings/polyglot.hpp"
#include "pgn/game_record.hpp"
#include "runner/run_control.hpp"

namespace vantorelle {

// One side of the game as the worker hands it over.
struct GamePlayer {
    const ResolvedEngine& engine;  // its `tc` is the one this game uses (possibly scaled)
    EngineDriver& driver;          // started and idle; never started, quit or restarted here
    const PolyglotBook* book = nullptr;
};

struct PlayedGame {
    GameRecord record;
    // False only when "game_ended" went to an attached event log that did not
    // confirm it; the driver must not count such a game.
    bool end_logged = true;
};

// Where a game's events go: the run's bus, or a test's recorder. Called on
// the worker's thread in the order the facts happen.
class GameEventSink {
public:
    virtual ~GameEventSink() = default;
    // False only when a durable event went to an attached log that did not
    // confirm it.
    virtual bool publish(Event event) = 0;
};

// Plays the game on from `game` (advanced in place). Fails only when an
// engine cannot start a new game; nothing is published then. A stop of the
// run does not end a game in progress; an intervention is seen at the top of
// each half-move.
Result<PlayedGame> play_game(const GameSetup& setup, Game& game, const GamePlayer& white, const GamePlayer& black,
                             const std::optional<TablebaseHandle>& tablebase, RunControl* control, GameEventSink& events);
// The same, publishing on the run's bus.
Result<PlayedGame> play_game(const GameSetup& setup, Game& game, const GamePlayer& white, const GamePlayer& black,
                             const std::optional<TablebaseHandle>& tablebase, RunControl* control, EventBus& bus);

// The seed of a game's book draws.
constexpr std::uint64_t book_seed(std::uint64_t game) { return game ^ 0x424F4F4Bu; }

}  // namespace vantorelle

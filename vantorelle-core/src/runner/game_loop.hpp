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
#include "openings/polyglot.hpp"
#include "pgn/game_record.hpp"
#include "runner/run_control.hpp"

namespace vantorelle {

class EventBus;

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

// Where a game's facts go: the run's event bus, or a test's recorder. Called
// on the worker's thread in the order the facts happen.
class GameEvents {
public:
    virtual ~GameEvents() = default;
    virtual void game_started(const GameSetup& setup, const std::string& white, const std::string& black,
                              const std::optional<std::string>& start_fen, bool chess960) = 0;
    virtual void move_played(std::uint64_t game, const MoveRecord& move, const std::string& fen) = 0;
    // `kind`: "crash", "stall", "protocol" or "illegal-move".
    virtual void engine_error(std::uint64_t game, const std::string& engine, std::string_view kind,
                              const std::string& detail) = 0;
    // Not called for a voided game. Answers whether the log confirmed it.
    virtual bool game_ended(const GameRecord& record) = 0;
};

// Plays the game on from `game` (advanced in place). Fails only when an
// engine cannot start a new game; nothing is published then. A stop of the
// run does not end a game in progress; an intervention is seen at the top of
// each half-move.
Result<PlayedGame> play_game(const GameSetup& setup, Game& game, const GamePlayer& white, const GamePlayer& black,
                             const std::optional<TablebaseHandle>& tablebase, RunControl* control, EventBus& bus);
Result<PlayedGame> play_game(const GameSetup& setup, Game& game, const GamePlayer& white, const GamePlayer& black,
                             const std::optional<TablebaseHandle>& tablebase, RunControl* control, GameEvents& events);

// The seed of a game's book draws.
constexpr std::uint64_t book_seed(std::uint64_t game) { return game ^ 0x424F4F4Bu; }

}  // namespace vantorelle

#pragma once
// The demo engine's UCI side: one command line in, its answer lines out.
// Every search answers from a one-ply look at the legal moves, so nothing
// runs in the background; "go infinite" and "go ponder" only hold the answer
// back until "stop" or "ponderhit".

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "chess/game.hpp"

namespace vantorelle::tamvorel {

// The move picked in a position, drawn from a generator keyed by the seed,
// the position's hash and its ply: the same seed and position always pick
// the same move. A mating move is always taken; otherwise captures, checks
// and promotions are drawn more often than quiet moves. Nothing when the
// position has no legal move.
std::optional<Move> choose_move(const Game& game, std::uint64_t seed);

// Material of the side to move minus the other side's, in centipawns.
int material_balance(const Position& pos);

class Engine {
public:
    using Clock = std::chrono::steady_clock;
    using Output = std::function<void(std::string_view line)>;

    Engine(std::string name, std::uint64_t seed, Output output);

    // Handles one input line; false after "quit".
    bool handle(std::string_view line);

private:
    // The answer of one "go", held back while the search waits for "stop".
    struct Pending {
        std::string bestmove;  // the whole "bestmove …" line
        bool infinite = false;
        bool ponder = false;
    };

    void uci();
    void set_option(std::string_view line);
    void set_position(std::string_view line);
    void go(std::string_view line);
    void answer();
    void say(std::string_view line) { output_(line); }

    std::string name_;
    std::uint64_t seed_;
    Output output_;
    bool chess960_ = false;
    // Absent after a "position" line that could not be read.
    std::optional<Game> game_ = Game::startpos();
    std::optional<Pending> pending_;
};

}  // namespace vantorelle::tamvorel

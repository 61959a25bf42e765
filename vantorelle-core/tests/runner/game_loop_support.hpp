/*
 * Lets a test drive both ends of the game loop, with ScriptedEngine in place of an engine driver
 * and Recorder as the event sink. Each search is logged in `calls` and then answered by the test's
 * callback or, if none is set, by first_legal(), which rebuilds the position through replay().
 * Each published event is kept whole and also as a text line, and moves are kept as records too.
 * The lists have no lock, so read them once publishing is over.
 */
#pragma once
// In-process engines and an event recorder for game-loop tests: the scripted
// engine answers at once with whatever the test says, so time is whatever
// the test reports as elapsed, and nothing sleeps.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "chess/game.hpp"
#include "chess/movegen.hpp"
#include "engine/driver.hpp"
#include "runner/game_loop.hpp"

namespace vantorelle::game_loop_test {

// The game a search position describes.
inline Game replay(const SearchPosition& p) {
    Game g = p.start_fen ? *Game::from_fen(*p.start_fen, p.chess960) : Game::startpos();
    for (const auto& m : p.moves) (void)g.play_text(m);
    return g;
}

// The first legal move, answered after `elapsed_ms`.
inline SearchResult first_legal(const SearchPosition& p, std::uint64_t elapsed_ms = 10) {
    const Game g = replay(p);
    const auto moves = legal_moves(g.position());
    SearchReply r;
    // The position must have at least one legal move; mate and stalemate leave nothing at index 0.
    r.best_move = g.uci_text(moves[0]);
    r.elapsed_ms = elapsed_ms;
    return r;
}

// Holds copies, so a test can inspect the arguments after the search has returned.
struct SearchCall {
    SearchPosition position;
    SearchLimits limits;
    SearchBudget budget;
};

class ScriptedEngine final : public EngineDriver {
public:
    using Answer = std::function<SearchResult(const SearchPosition&, const SearchLimits&, const SearchBudget&)>;

    explicit ScriptedEngine(std::string name) : name_(std::move(name)) {}

    const std::string& name() const override { return name_; }
    Result<void> start() override { return {}; }
    Result<void> new_game(bool chess960) override {
        // Counted before the error check, so a refused new game is included.
        ++new_games;
        last_chess960 = chess960;
        if (new_game_error) return fail(*new_game_error);
        return {};
    }
    SearchResult search(const SearchPosition& position, const SearchLimits& limits,
                        const SearchBudget& budget) override {
        // Logged before the answer runs, so the callback can use calls.size() as the number of the
        // current search, starting at 1.
        calls.push_back({position, limits, budget});
        if (answer) return answer(position, limits, budget);
        return first_legal(position);
    }
    void game_over() override { ++game_overs; }
    void quit() override {}
    bool is_running() override { return true; }
    Result<void> set_affinity(std::span<const std::size_t>) override { return {}; }

    Answer answer;
    std::optional<CoreError> new_game_error;
    std::vector<SearchCall> calls;
    int new_games = 0;
    int game_overs = 0;
    bool last_chess960 = false;

private:
    std::string name_;
};

// One line per event, for comparing whole sequences.
inline std::string describe(const Event& e) {
    if (const auto* s = e.get_if<Event::GameStarted>()) {
        return fmt::format("started {} {}-{} fen={} 960={}", s->game, s->white, s->black, s->start_fen.value_or("-"),
                           s->chess960);
    }
    // Book move e7e5 at ply 2 of game 5 gives "move 5 2 e7e5 book".
    if (const auto* m = e.get_if<Event::MovePlayed>()) {
        return fmt::format("move {} {} {}{}", m->game, m->ply, m->uci, m->book ? " book" : "");
    }
    if (const auto* x = e.get_if<Event::EngineError>()) {
        // An error that belongs to no game is printed as game 0.
        return fmt::format("error {} {} {}: {}", x->game.value_or(0), x->engine, x->kind, x->detail);
    }
    if (const auto* g = e.get_if<Event::GameEnded>()) {
        return fmt::format("ended {} {} {} plies={}", g->game, to_word(g->result.outcome), to_word(g->result.reason),
                           g->plies);
    }
    return std::string(e.tag());
}

// The move record a "move_played" carries.
inline MoveRecord move_record(const Event::MovePlayed& m) {
    // Filled by position, so the order must follow MoveRecord's fields. The FEN is not carried
    // over, which is why Recorder keeps it separately.
    return MoveRecord{m.side, m.ply, m.uci, m.san, m.ms_used, m.clock_ms, m.eval, m.book};
}

class Recorder final : public GameEventSink {
public:
    bool publish(Event event) override {
        lines.push_back(describe(event));
        if (const auto* m = event.get_if<Event::MovePlayed>()) {
            moves.push_back(move_record(*m));
            fens.push_back(m->fen);
        }
        // Read before the event is moved away on the next line.
        const bool durable = event.is_durable();
        all.push_back(std::move(event));
        return !durable || confirm;
    }

    std::vector<Event> all;
    std::vector<std::string> lines;
    std::vector<MoveRecord> moves;
    // Runs parallel to `moves`: the same index belongs to the same move.
    std::vector<std::string> fens;
    // Set to false to make durable events come back unconfirmed; other events still return true.
    bool confirm = true;
};

}  // namespace vantorelle::game_loop_test

#pragma once
// Helpers shared by the CECP driver tests: scripted engines, the lines the
// driver sent (read back from the transcript) and a small game loop.

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "chess/game.hpp"
#include "engine/cecp.hpp"
#include "process_support.hpp"

namespace vantorelle::testing_support {

// A CECP engine written in sh: it answers "protover" with `features`, "ping"
// with its "pong", runs `on_go` for "go" and `on_move_now` for "?"; further
// case branches, tried first, can be added. It exits on "quit" or end of input.
inline ResolvedEngine script_engine(const std::string& features, const std::string& on_go = ":",
                                    const std::string& on_move_now = ":", const std::string& more_cases = "") {
    const std::string script = "while read -r cmd arg rest; do case \"$cmd\" in\n" + more_cases +
                               "\nprotover) echo '" + features + "';;\n"
                               "ping) echo \"pong $arg\";;\n"
                               "go) " + on_go + ";;\n"
                               "'?') " + on_move_now + ";;\n"
                               "quit) exit 0;;\n"
                               "esac; done";
    return shell("E", script);
}

inline ResolvedEngine fake_cecp(std::vector<std::string> args = {}) {
    args.insert(args.begin(), {"--protocol", "cecp"});
    auto e = fake(std::move(args));
    e.name = "E";
    return e;
}

// The lines of a transcript in one direction.
inline std::vector<std::string> transcript_lines(const std::filesystem::path& path, std::string_view marker) {
    std::vector<std::string> out;
    std::istringstream in(read_file(path));
    for (std::string line; std::getline(in, line);) {
        const auto space = line.find(' ');
        if (space == std::string::npos || line.compare(space + 1, marker.size(), marker) != 0) continue;
        out.push_back(line.substr(space + 1 + marker.size() + 1));
    }
    return out;
}

// A driver with its transcript, and a mark to read what was sent since.
class Driven {
public:
    explicit Driven(ResolvedEngine engine)
        : transcript_(dir_.path() / "engine.log"), driver_(std::move(engine), transcript_) {}

    CecpEngine& operator*() { return driver_; }
    CecpEngine* operator->() { return &driver_; }

    std::vector<std::string> sent() const { return transcript_lines(transcript_, ">>"); }
    std::vector<std::string> received() const { return transcript_lines(transcript_, "<<"); }
    // What was sent since the previous call (or since the start).
    std::vector<std::string> sent_since_mark() {
        auto all = sent();
        std::vector<std::string> out(all.begin() + static_cast<std::ptrdiff_t>(std::min(mark_, all.size())), all.end());
        mark_ = all.size();
        return out;
    }
    bool sent_line(const std::string& line) const {
        const auto all = sent();
        return std::find(all.begin(), all.end(), line) != all.end();
    }
    const std::filesystem::path& transcript() const { return transcript_; }

private:
    TempDir dir_;
    std::filesystem::path transcript_;
    CecpEngine driver_;
    std::size_t mark_ = 0;
};

inline bool looks_like_coordinate_move(const std::string& move) {
    static const std::regex pattern("[a-h][1-8][a-h][1-8][qrbn]?");
    return std::regex_match(move, pattern);
}

inline TimeControl game_in(std::uint64_t base_ms, std::uint64_t increment_ms) {
    TimeControl tc;
    tc.kind = TimeControlKind::Increment;
    tc.sessions = {TimeControlSession{std::nullopt, base_ms, increment_ms}};
    return tc;
}

inline TimeControl per_move(std::uint64_t move_ms) {
    TimeControl tc;
    tc.kind = TimeControlKind::PerMove;
    tc.move_ms = move_ms;
    return tc;
}

struct PlayedGame {
    std::vector<std::string> moves;
    std::size_t evaluated = 0;  // replies that carried an evaluation
};

// Plays `plies` moves between two started drivers the way the game loop
// does: clocks charged with the reported time, only the game's moves handed
// over. Both engines must have the same time control. Fails the test on any
// search failure or an illegal move.
inline PlayedGame play_game(EngineDriver& white, EngineDriver& black, const TimeControl& tc, std::size_t plies,
                            const SearchPosition& start = {}, std::optional<std::uint32_t> depth = std::nullopt) {
    PlayedGame game;
    SearchPosition position = start;
    auto started = position.start_fen ? Game::from_fen(*position.start_fen, position.chess960) : Game::startpos();
    if (!started) {
        ADD_FAILURE() << started.error().message();
        return game;
    }
    Game board = std::move(*started);
    for (const auto& m : position.moves) {
        if (!board.play_text(m)) {
            ADD_FAILURE() << "bad start move " << m;
            return game;
        }
    }
    EXPECT_TRUE(white.new_game(position.chess960));
    EXPECT_TRUE(black.new_game(position.chess960));
    const bool clocked = tc.kind == TimeControlKind::Increment;
    std::int64_t clock[2] = {0, 0};
    std::uint64_t increment = 0;
    if (clocked) {
        clock[0] = clock[1] = static_cast<std::int64_t>(tc.sessions[0].base_ms);
        increment = tc.sessions[0].increment_ms;
    }
    for (std::size_t ply = 0; ply < plies; ++ply) {
        const int side = static_cast<int>(ply % 2);
        EngineDriver& mover = side == 0 ? white : black;
        SearchLimits limits;
        SearchBudget budget;
        budget.grace_ms = 5000;
        if (clocked) {
            limits.wtime = static_cast<std::uint64_t>(std::max<std::int64_t>(clock[0], 0));
            limits.btime = static_cast<std::uint64_t>(std::max<std::int64_t>(clock[1], 0));
            limits.winc = limits.binc = increment;
            budget.budget_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(clock[side], 0));
        } else if (tc.kind == TimeControlKind::PerMove) {
            budget.budget_ms = tc.move_ms;
        }
        limits.depth = depth;
        auto reply = mover.search(position, limits, budget);
        if (!reply) {
            ADD_FAILURE() << mover.name() << " at ply " << ply << ": " << reply.error().message;
            return game;
        }
        // Engines may answer in SAN ("O-O"); the game reads either form and
        // the next engine gets the move as the game records it.
        const auto played = board.play_text(reply->best_move);
        if (!played) {
            ADD_FAILURE() << mover.name() << " at ply " << ply << ": " << played.error().message();
            return game;
        }
        if (reply->eval) ++game.evaluated;
        if (clocked) clock[side] += static_cast<std::int64_t>(increment) - static_cast<std::int64_t>(reply->elapsed_ms);
        position.moves.push_back(board.moves().back());
        game.moves.push_back(board.moves().back());
    }
    white.game_over();
    black.game_over();
    return game;
}

}  // namespace vantorelle::testing_support

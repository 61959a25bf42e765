/*
 * Keeps the collections behind the live view small and consistent as games progress and end.
 * Finished games are pruned from the live map, queued principal variations are turned into
 * displayable lines only when settled, and stored histories are capped. The functions work
 * directly on the state or containers they are given and take no lock.
 */
#include "session/live_view.hpp"

#include <algorithm>

#include "session/pv_line.hpp"
#include "util/text.hpp"

namespace vantorelle {

// Copies only the listed fields; any other member keeps its default, so a new field reaches the
// summary only when it is added here.
LiveGame LiveGame::summary() const {
    LiveGame copy;
    copy.game = game;
    copy.round = round;
    copy.pair = pair;
    copy.white = white;
    copy.black = black;
    copy.opening = opening;
    copy.fen = fen;
    copy.ply = ply;
    copy.turn = turn;
    copy.last_move = last_move;
    copy.white_clock_ms = white_clock_ms;
    copy.black_clock_ms = black_clock_ms;
    copy.white_eval = white_eval;
    copy.black_eval = black_eval;
    copy.white_pv = white_pv;
    copy.black_pv = black_pv;
    copy.chess960 = chess960;
    copy.finished = finished;
    copy.result = result;
    copy.reason = reason;
    return copy;
}

bool SessionState::game_ended(std::uint64_t game) const {
    return std::ranges::any_of(all_completed_games, [game](const CompletedGame& g) { return g.game == game; });
}

// Falls back to the trimmed text before the first colon: "Alpha: three crashes" gives "Alpha".
// With neither field nor colon there is no engine.
std::optional<std::string> operator_action_engine(const Event::OperatorAction& action) {
    if (action.engine) return *action.engine;
    const auto colon = action.reason.find(':');
    if (colon == std::string::npos) return std::nullopt;
    return std::string(trim_unicode_space(std::string_view(action.reason).substr(0, colon)));
}

// Games in play are never removed. A finished one survives only when nothing is in play and it is
// `keep`.
void prune_finished_live_games(std::map<std::uint64_t, LiveGame>& live, bool any_in_play,
                               std::optional<std::uint64_t> keep) {
    std::erase_if(live, [&](const auto& entry) {
        if (!entry.second.finished) return false;
        return any_in_play || !keep || entry.first != *keep;
    });
}

void prune_live_games_after_end(std::map<std::uint64_t, LiveGame>& live) {
    bool any_in_play = false;
    std::optional<std::uint64_t> highest_finished;
    for (const auto& [number, game] : live) {
        if (game.finished) {
            // The map ascends by game number, so the last finished game seen is the highest. With
            // 4 and 5 finished and nothing in play, 5 stays; with 6 in play both go.
            highest_finished = number;
        } else {
            any_in_play = true;
        }
    }
    prune_finished_live_games(live, any_in_play, highest_finished);
}

// Tries the newest entry first and stops at the first that builds. If none does, the line shown
// before stays; the queue is emptied either way.
void settle_pv_line(std::optional<PvLine>& line, std::vector<PendingPv>& pending, bool chess960) {
    for (auto it = pending.rbegin(); it != pending.rend(); ++it) {
        if (auto built = build_pv_line(it->fen, it->pv, chess960)) {
            line = std::move(*built);
            break;
        }
    }
    pending.clear();
}

void settle_pv_lines(SessionState& state) {
    for (auto& [game, pending] : state.pending_pv_lines) {
        auto it = state.live_games.find(game);
        // The game may have been pruned meanwhile; its queued lines are then discarded by the
        // clear below.
        if (it == state.live_games.end()) continue;
        LiveGame& live = it->second;
        settle_pv_line(live.white_pv, pending.white, live.chess960);
        settle_pv_line(live.black_pv, pending.black, live.chess960);
    }
    state.pending_pv_lines.clear();
}

void sort_results_by_board(std::vector<HumanResultEvent>& results) {
    // A stable sort keeps several results for one board in the order they arrived.
    std::ranges::stable_sort(results, {}, &HumanResultEvent::board);
}

void append_review_ply(GameHistory& history, ReviewPly ply) { history.plies.push_back(std::move(ply)); }

void append_completed_game(std::vector<CompletedGame>& list, CompletedGame game) { list.push_back(std::move(game)); }

void append_text(std::vector<std::string>& list, std::string text) { list.push_back(std::move(text)); }

void append_human_result(HumanRoundView& round, HumanResultEvent result) {
    round.results.push_back(std::move(result));
}

void store_game_history(std::map<std::uint64_t, GameHistory>& histories, GameHistory history) {
    // Read before the move. The cap then drops the lowest game numbers, which can include the
    // history just stored.
    const std::uint64_t game = history.game;
    histories.insert_or_assign(game, std::move(history));
    while (histories.size() > SessionState::kMaxHistories) histories.erase(histories.begin());
}

}  // namespace vantorelle

#pragma once
// Small routines the event folding, the start and the results export share.
// They run under the caller's session-state lock and take none of their own.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "events/event.hpp"
#include "session/session_state.hpp"

namespace vantorelle {

// The participant an operator note names: its `engine`, else the reason's
// text before the first ':' trimmed of Unicode white space; none without ':'.
std::optional<std::string> operator_action_engine(const Event::OperatorAction& action);

// Removes every finished live game except `keep` when no game is in play.
void prune_finished_live_games(std::map<std::uint64_t, LiveGame>& live, bool any_in_play,
                               std::optional<std::uint64_t> keep);
// After a game end: with a game in play every finished game goes; otherwise
// only the highest-numbered finished game stays on the boards.
void prune_live_games_after_end(std::map<std::uint64_t, LiveGame>& live);

// The newest of `pending` that yields a line replaces `line` (when none does
// the earlier line stays), as if each had been built when it was folded;
// `pending` is emptied.
void settle_pv_line(std::optional<PvLine>& line, std::vector<PendingPv>& pending, bool chess960);
// Settles both sides of every live game with pending variations. Whatever
// shows `live_games` (the snapshots) calls it first.
void settle_pv_lines(SessionState& state);

// Ascending board, equal boards in the order they were appended.
void sort_results_by_board(std::vector<HumanResultEvent>& results);

void append_review_ply(GameHistory& history, ReviewPly ply);
void append_completed_game(std::vector<CompletedGame>& list, CompletedGame game);
void append_text(std::vector<std::string>& list, std::string text);
void append_human_result(HumanRoundView& round, HumanResultEvent result);

// Inserts or replaces a game's history, then drops the lowest game numbers
// beyond the cap.
void store_game_history(std::map<std::uint64_t, GameHistory>& histories, GameHistory history);

}  // namespace vantorelle

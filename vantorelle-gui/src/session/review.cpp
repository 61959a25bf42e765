/*
 * Rebuilds one game, ply by ply, from logged events and turns the finished review into JSON. The
 * in-memory builder and the folder builder feed records, in log order, to the same walker, which
 * ignores a move until its game's start has been seen. The session's lookup prefers the history it
 * already holds and reads the run folder's log only when the game is not there.
 */
#include "session/review.hpp"

#include <utility>

#include "chess/status.hpp"
#include "events/log_reader.hpp"
#include "json/text.hpp"
#include "pgn/pgn_writer.hpp"
#include "session/session.hpp"
#include "session/view_json.hpp"

namespace vantorelle {
namespace {

// The walk over a log for one game; `done` once its real end was seen.
class ReviewWalk {
public:
    explicit ReviewWalk(std::uint64_t game) : game(game) {}

    std::uint64_t game;
    std::optional<GameReview> review;
    bool done = false;

    // The review exists from the game's start record onwards, and records of other games leave it
    // untouched. For a log of start, e4, voided end, start, d4, end, the second start replaces the
    // review, so only d4 is kept.
    void visit(const LoggedEvent& record) {
        if (done) return;
        const Event& event = record.event;
        if (const auto* started = event.get_if<Event::GameStarted>()) {
            if (started->game != game) return;
            // A voided game is replayed under its number: start over.
            GameReview fresh;
            fresh.game = game;
            fresh.round = started->round;
            fresh.white = started->white;
            fresh.black = started->black;
            fresh.chess960 = started->chess960;
            if (started->start_fen) fresh.start_fen = *started->start_fen;
            review = std::move(fresh);
        } else if (const auto* move = event.get_if<Event::MovePlayed>()) {
            if (move->game != game || !review) return;
            ReviewPly ply{.san = move->san,
                          .uci = move->uci,
                          .fen = move->fen,
                          .side = move->side,
                          .book = move->book,
                          .cp = {},
                          .mate = {},
                          .depth = {},
                          .ms = move->ms_used};
            // A move logged without an evaluation keeps `cp`, `mate` and `depth` empty, which
            // stays distinct from a score of 0.
            if (move->eval) {
                ply.cp = move->eval->score_cp;
                ply.mate = move->eval->mate;
                ply.depth = move->eval->depth;
            }
            review->plies.push_back(std::move(ply));
        } else if (const auto* ended = event.get_if<Event::GameEnded>()) {
            // A voided end leaves both the review and `done` alone, so the walk goes on to the
            // replay. If no replay follows, the voided attempt's moves are returned without a
            // result or reason.
            if (ended->game != game || ended->result.reason == Termination::Voided) return;
            if (review) {
                review->result = std::string(pgn_result_text(ended->result.outcome));
                review->reason = termination_text_for_view(ended->result);
            }
            // An end without a start (its start line lost) gives no review.
            done = true;
        }
    }
};

}  // namespace

std::optional<GameReview> review_from_events(std::span<const LoggedEvent> events, std::uint64_t game) {
    ReviewWalk walk(game);
    for (const LoggedEvent& record : events) {
        walk.visit(record);
        if (walk.done) break;
    }
    return std::move(walk.review);
}

std::optional<GameReview> review_from_log(const std::filesystem::path& dir, std::uint64_t game) {
    ReviewWalk walk(game);
    // The whole log is still read after the game's end: damage before the
    // last line makes the log unusable, and only a full read tells.
    auto read = visit_event_log(dir, [&](LoggedEvent&& record) -> Result<void> {
        // Once `done` is set this call returns at once, so later records are read but change
        // nothing.
        walk.visit(record);
        return {};
    });
    // A read error discards the review even if the game had been rebuilt completely before it.
    if (!read) return std::nullopt;
    return std::move(walk.review);
}

std::string serialize_game_review(const GameReview& review) {
    std::string out;
    JsonTextWriter w(out);
    w.begin_object();
    w.field("game", review.game);
    w.field("round", review.round);
    w.field("white", review.white);
    w.field("black", review.black);
    w.field_omitted("result", review.result);
    w.field_omitted("reason", review.reason);
    w.field("chess960", review.chess960);
    w.field("start_fen", review.start_fen);
    w.field("plies", review.plies);
    w.end_object();
    return out;
}

std::optional<GameReview> Session::game_review(std::uint64_t game) const {
    std::optional<GameReview> held;
    std::optional<std::string> run_dir;
    try {
        // Both values are copied out under the lock, so the log read below, which can be long,
        // does not keep others waiting for the state.
        state_->with([&](const SessionState& s) {
            if (auto it = s.game_histories.find(game); it != s.game_histories.end()) held = it->second;
            run_dir = s.view.run_dir;
        });
    } catch (const LockPoisoned&) {
        return std::nullopt;
    }
    if (held) return held;
    if (!run_dir) return std::nullopt;
    return review_from_log(*run_dir, game);
}

}  // namespace vantorelle

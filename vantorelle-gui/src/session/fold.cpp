/*
 * Applies logged events one at a time to the session state and wakes whoever waits for a given
 * event to be included. The forwarder loop takes batches from a receiver, has each event folded
 * under the state lock, and then emits its text to the window, so a view fetched in response can
 * already contain the event. Folding dispatches on the event's type to a short-lived visitor that
 * edits the shared view, live games, histories and clocks in place. Waiters rely on a generation
 * counter with its own mutex, raised after the fold, and on the sequence number stored as the last
 * step of a successful fold.
 */
#include "session/fold.hpp"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "chess/status.hpp"
#include "session/incidents.hpp"
#include "session/live_view.hpp"
#include "session/pv_line.hpp"
#include "util/text.hpp"

namespace vantorelle {
namespace {

// A move carrying this value as its clock means there is no clock to show, so the side's clock is
// emptied instead of set.
constexpr std::uint64_t kClearedClock = std::numeric_limits<std::uint64_t>::max();
constexpr std::size_t kForwardBatch = 256;
// Variations a side keeps waiting before they are built anyway, so a long
// replay without snapshots holds little.
constexpr std::size_t kMaxPendingPv = 16;

// Half points (White, Black) of a desk result kind, colours as recorded.
std::pair<std::int32_t, std::int32_t> human_half_points(const HumanResultEvent& result) {
    // Indexed by the numeric value of the result kind, so the rows must stay in the order of that
    // enum. A kind past the end scores 0-0.
    static constexpr std::pair<std::int32_t, std::int32_t> kPoints[] = {
        {2, 0},  // white-win
        {1, 1},  // draw
        {0, 2},  // black-win
        {2, 0},  // white-forfeit-win
        {0, 2},  // black-forfeit-win
        {0, 0},  // double-forfeit
        {1, 1},  // adjourned-draw-for-pairing
    };
    const auto index = static_cast<std::size_t>(result.kind);
    auto points = index < std::size(kPoints) ? kPoints[index] : std::pair{0, 0};
    // The swap makes the pair follow the recorded White and Black. A white-win with reversed
    // colours turns {2, 0} into {0, 2}, so the player recorded as Black gets the full point.
    if (result.reversed_colors) std::swap(points.first, points.second);
    return points;
}

// The pointer goes straight into the vector, so it must not be kept across a push_back or a sort.
// An unknown id gives null.
HumanStandingRow* find_row(std::vector<HumanStandingRow>& rows, std::string_view id) {
    auto it = std::ranges::find(rows, id, &HumanStandingRow::id);
    return it == rows.end() ? nullptr : &*it;
}

// The delta is in half points and may be negative. An id without a row is ignored.
void adjust_human_points(std::vector<HumanStandingRow>& rows, std::string_view id, std::int32_t delta) {
    if (HumanStandingRow* row = find_row(rows, id)) row->points_half += delta;
}

// Orders by points, then by the lower tpn, and numbers the rows from 1 without sharing ranks: half
// points 4, 4, 2 become ranks 1, 2, 3.
void rank_human_standings(std::vector<HumanStandingRow>& rows) {
    std::ranges::stable_sort(rows, [](const HumanStandingRow& a, const HumanStandingRow& b) {
        if (a.points_half != b.points_half) return a.points_half > b.points_half;
        return a.tpn < b.tpn;
    });
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i].rank = static_cast<std::uint32_t>(i + 1);
}

// The side to move is the second field of a FEN. Anything other than "b" there, or a text with
// fewer than two fields, reads as White.
Color turn_of(std::string_view fen) {
    const auto fields = split_unicode_words(fen);
    return fields.size() >= 2 && fields[1] == "b" ? Color::Black : Color::White;
}

std::string_view result_text(GameOutcome outcome) {
    switch (outcome) {
        case GameOutcome::WhiteWins: return "1-0";
        case GameOutcome::BlackWins: return "0-1";
        case GameOutcome::Draw: return "1/2-1/2";
        case GameOutcome::Unterminated: return "*";
    }
    // Reached only by a value outside the enum, which is shown as unfinished.
    return "*";
}

// Appends first, then drops the oldest entries from the front until only the cap remains: with a
// cap of 3, a fourth entry pushes out the first.
template <typename T>
void push_capped(std::vector<T>& list, T value, std::size_t cap) {
    list.push_back(std::move(value));
    if (list.size() > cap) list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(list.size() - cap));
}

// Visitor for a single event. It holds references to the state, the record and the context, so it
// must not outlive the call that builds it. std::visit needs a callable overload for each event
// type, which is why an event that changes nothing still has one.
class Folder {
public:
    Folder(SessionState& state, const LoggedEvent& record, const FoldContext& context)
        : s_(state), view_(state.view), record_(record), context_(context) {}

    void operator()(const Event::TournamentStarted& e) {
        view_.started = true;
        view_.finished = false;
        view_.stop_cause.reset();
        view_.event_name = e.name;
        view_.participants = e.participants;
        view_.format = e.format;
        view_.seed = e.seed;
        view_.planned_games = e.planned_games;
        // Assigned, not merged, so the format text alone decides the mode at this point; later
        // registration and round events can still switch it on.
        view_.human_mode = e.format.find("FIDE Dutch") != std::string::npos;
    }

    void operator()(const Event::RunEnvironmentCaptured&) {}

    void operator()(const Event::HumanPlayerRegistered& e) {
        view_.human_mode = true;
        if (s_.desk_owns_human_view) return;
        // A repeated registration keeps the existing row, with its points and availability.
        if (find_row(view_.human_standings, e.player.id) != nullptr) return;
        // Until standings are first ranked, a new row shows its tpn as its rank.
        view_.human_standings.push_back(HumanStandingRow{
            .rank = e.player.tpn,
            .shared_rank = false,
            .id = e.player.id,
            .name = e.player.name,
            .tpn = e.player.tpn,
            .points_half = 0,
            .availability = Availability::Active,
            .tie_breaks = {},
        });
    }

    void operator()(const Event::HumanRoundGenerated& e) {
        view_.human_mode = true;
        // When the desk owns the human view, only the mode flag is set here and the round on
        // display is left alone.
        if (s_.desk_owns_human_view) return;
        view_.human_round = HumanRoundView{
            .round = e.round, .published = false, .pairings = e.pairings, .pairing_bye = e.pairing_bye, .results = {}};
    }

    void operator()(const Event::HumanRoundPublished& e) {
        if (s_.desk_owns_human_view) return;
        // A publication for a round other than the one on display changes nothing.
        if (view_.human_round && view_.human_round->round == e.round) view_.human_round->published = true;
    }

    void operator()(const Event::HumanAvailabilityChanged& e) {
        if (s_.desk_owns_human_view) return;
        if (HumanStandingRow* row = find_row(view_.human_standings, e.participant)) {
            row->availability = e.availability;
        }
    }

    // Results are keyed by round and board, so a second result for the same board is a correction.
    // Changing a white win to a draw gives White -2 then +1 and Black 0 then +1, ending at one
    // half point each. The map is updated even when the desk owns the view; the standings and the
    // round are not.
    void operator()(const Event::HumanResultRecorded& e) {
        const HumanResultEvent& r = e.result;
        auto& rows = view_.human_standings;
        const auto key = std::pair{r.round, r.board};
        std::optional<HumanResultEvent> earlier;
        if (auto it = s_.human_results.find(key); it != s_.human_results.end()) {
            earlier = std::move(it->second);
            it->second = r;
        } else {
            s_.human_results.emplace(key, r);
        }
        if (s_.desk_owns_human_view) return;
        if (earlier) {
            // A correction: the earlier entry's points are taken back first.
            const auto [white, black] = human_half_points(*earlier);
            // The points are taken from the players named in the earlier entry, who may differ
            // from those in the correction.
            adjust_human_points(rows, earlier->white, -white);
            adjust_human_points(rows, earlier->black, -black);
        }
        const auto [white, black] = human_half_points(r);
        adjust_human_points(rows, r.white, white);
        adjust_human_points(rows, r.black, black);

        if (view_.human_round && view_.human_round->round == r.round) {
            auto& results = view_.human_round->results;
            auto same = std::ranges::find(results, r.board, &HumanResultEvent::board);
            if (same != results.end()) {
                *same = r;
            } else {
                append_human_result(*view_.human_round, r);
                sort_results_by_board(results);
            }
            // Counts distinct round and board keys, so a correction does not raise the number.
            view_.completed = s_.human_results.size();
        }
        rank_human_standings(rows);
    }

    void operator()(const Event::HumanByeRecorded& e) {
        auto& rows = view_.human_standings;
        if (rows.empty() || s_.desk_owns_human_view) return;
        adjust_human_points(rows, e.participant, e.points_half);
        rank_human_standings(rows);
    }

    void operator()(const Event::GameStarted& e) {
        const std::uint64_t t = s_.run_clock.active_now(context_.now);
        // Both times start from one reading, so a game without moves already has a last-move time.
        s_.run_clock.game_started_at[e.game] = t;
        s_.run_clock.last_move_at[e.game] = t;

        std::optional<std::string> opening;
        // The index counts from zero and the label from one: index 0 is shown as #1.
        if (e.opening) opening = fmt::format("{} #{}", e.opening->source, e.opening->index + 1);
        const std::string start = e.start_fen ? *e.start_fen : std::string(kStandardStartFen);

        GameHistory history;
        history.white = e.white;
        history.black = e.black;
        history.start_fen = start;
        history.game = e.game;
        history.round = e.round;
        history.chess960 = e.chess960;
        store_game_history(s_.game_histories, std::move(history));

        LiveGame live;
        live.game = e.game;
        live.round = e.round;
        live.pair = e.pair;
        live.white = e.white;
        live.black = e.black;
        live.opening = std::move(opening);
        live.turn = turn_of(start);
        live.fen = start;
        live.chess960 = e.chess960;
        s_.live_games.insert_or_assign(e.game, std::move(live));
        // Variations still waiting under the same game number belong to the game just replaced and
        // must not be built into the new one.
        s_.pending_pv_lines.erase(e.game);
    }

    // Updates the history and the live game independently, since either may be absent. Within the
    // live game the order matters: the waiting variation needs the old position, and the side to
    // move is read from the new one.
    void operator()(const Event::MovePlayed& e) {
        s_.run_clock.last_move_at[e.game] = s_.run_clock.active_now(context_.now);
        const EvalInfo* eval = e.eval ? &*e.eval : nullptr;

        if (auto it = s_.game_histories.find(e.game); it != s_.game_histories.end()) {
            append_review_ply(it->second, ReviewPly{
                                              .san = e.san,
                                              .uci = e.uci,
                                              .fen = e.fen,
                                              .side = e.side,
                                              .book = e.book,
                                              .cp = eval ? eval->score_cp : std::nullopt,
                                              .mate = eval ? eval->mate : std::nullopt,
                                              .depth = eval ? eval->depth : std::nullopt,
                                              .ms = e.ms_used,
                                          });
        }

        auto it = s_.live_games.find(e.game);
        if (it == s_.live_games.end()) return;
        LiveGame& live = it->second;
        const bool white = e.side == Color::White;
        if (eval && eval->pv) {
            // Kept with the position before the move; built when shown.
            PendingPvLines& lines = s_.pending_pv_lines[e.game];
            std::vector<PendingPv>& pending = white ? lines.white : lines.black;
            // The variation starts from the position before this move, so the old FEN is moved out
            // here, before it is overwritten below. Until then live.fen must not be read.
            pending.push_back(PendingPv{.fen = std::move(live.fen), .pv = *eval->pv});
            // The count is per side and includes the entry just added, so the sixteenth waiting
            // variation triggers the build.
            if (pending.size() >= kMaxPendingPv) {
                settle_pv_line(white ? live.white_pv : live.black_pv, pending, live.chess960);
            }
        }
        live.ply = e.ply;
        live.fen = e.fen;
        append_text(live.sans, e.san);
        // A point is added for every move, even one without an evaluation, whose score fields then
        // stay empty.
        live.series.push_back(SeriesPoint{
            .side = e.side,
            .cp = eval ? eval->score_cp : std::nullopt,
            .mate = eval ? eval->mate : std::nullopt,
            .depth = eval ? eval->depth : std::nullopt,
            .seldepth = eval ? eval->seldepth : std::nullopt,
            .nodes = eval ? eval->nodes : std::nullopt,
            .ms = e.ms_used,
            .book = e.book,
        });
        live.last_move = e.uci;
        live.turn = turn_of(live.fen);
        // Only the clock of the side that moved is touched.
        auto& clock = white ? live.white_clock_ms : live.black_clock_ms;
        if (e.clock_ms == kClearedClock) {
            clock.reset();
        } else {
            clock = e.clock_ms;
        }
        // A move without an evaluation, such as a book move may be, leaves the side's previous one
        // on display.
        if (eval) (white ? live.white_eval : live.black_eval) = *eval;
    }

    // Closes a game in the clocks, the live entry, the history, the tallies and both completed
    // lists. The live entry is read before pruning, because the completed row takes its opening
    // from there; with no live entry the row has none.
    void operator()(const Event::GameEnded& e) {
        // A voided game returns before anything changes: it is neither counted nor listed, and its
        // live entry is not marked finished.
        if (e.result.reason == Termination::Voided) return;
        s_.run_clock.record_game_end(e.game, context_.now);
        ++view_.completed;
        const std::string result(result_text(e.result.outcome));
        const std::string reason = termination_text_for_view(e.result);

        if (e.result.reason == Termination::TimeForfeit || e.result.reason == Termination::TimeForfeitDraw) {
            record_incident(s_, record_.seq, record_.t_ms, record_.wall_ms, time_forfeit_draft(e, run_goes_on()));
        }

        std::optional<std::string> opening;
        if (auto it = s_.live_games.find(e.game); it != s_.live_games.end()) {
            it->second.finished = true;
            it->second.result = result;
            it->second.reason = reason;
            opening = it->second.opening;
        }
        if (auto it = s_.game_histories.find(e.game); it != s_.game_histories.end()) {
            it->second.result = result;
            it->second.reason = reason;
        }

        // Wins and losses are from the first participant's side and are kept only for a two-player
        // event. If that participant has Black and Black wins, wins goes up by one.
        if (view_.participants.size() == 2) {
            const bool first_is_white = view_.participants.front() == e.white;
            switch (e.result.outcome) {
                case GameOutcome::WhiteWins: ++(first_is_white ? view_.wins : view_.losses); break;
                case GameOutcome::BlackWins: ++(first_is_white ? view_.losses : view_.wins); break;
                case GameOutcome::Draw: ++view_.draws; break;
                case GameOutcome::Unterminated: break;
            }
        }

        CompletedGame completed{
            .game = e.game,
            .round = e.round,
            .white = e.white,
            .black = e.black,
            .result = result,
            .reason = reason,
            .plies = e.plies,
            .opening = std::move(opening),
        };
        // The full list gets a copy and the recent list takes the original, so this order must
        // hold. Only the recent list is trimmed, from its oldest end.
        append_completed_game(s_.all_completed_games, completed);
        append_completed_game(view_.recent, std::move(completed));
        if (view_.recent.size() > SessionState::kMaxRecent) {
            view_.recent.erase(view_.recent.begin(),
                               view_.recent.begin() + static_cast<std::ptrdiff_t>(view_.recent.size() - SessionState::kMaxRecent));
        }
        prune_live_games_after_end(s_.live_games);
        // Runs after the pruning so that waiting variations go together with the live games they
        // belong to.
        std::erase_if(s_.pending_pv_lines, [&](const auto& entry) { return !s_.live_games.contains(entry.first); });
    }

    void operator()(const Event::EngineError& e) {
        record_incident(s_, record_.seq, record_.t_ms, record_.wall_ms, engine_error_draft(e, run_goes_on()));
        push_capped(view_.errors, fmt::format("{} {}: {}", e.engine, e.kind, e.detail), SessionState::kMaxErrors);
    }

    void operator()(const Event::PairCompleted& e) {
        // Twice the first player's points over the pair; anything outside
        // 0..4 (a NaN included) counts nowhere.
        const double doubled = e.points_first * 2.0;
        // Finiteness is tested first because converting a NaN to an integer is undefined. The
        // limit is 4.5 because std::round takes it up to 5, while 4.4 still lands on 4.
        if (!std::isfinite(doubled) || doubled >= 4.5) return;
        const double rounded = std::round(doubled);
        const std::size_t k = rounded <= 0.0 ? 0 : static_cast<std::size_t>(rounded);
        // One and a half points over the pair double to 3 and count in slot 3. The size test keeps
        // the index inside the array.
        if (k < view_.pentanomial.size()) ++view_.pentanomial[k];
    }

    void operator()(const Event::SprtUpdate& e) {
        view_.sprt = SprtStatus{.llr = e.llr, .lower = e.lower, .upper = e.upper, .games = e.games};
    }

    void operator()(const Event::ByeAwarded& e) {
        push_capped(view_.notes, fmt::format("Round {}: {} received a {}-point pairing bye", e.round, e.participant, e.points),
                    SessionState::kMaxNotes);
    }

    void operator()(const Event::OperatorAction& e) {
        // Only these two actions leave a trace here. A restart whose target cannot be determined
        // records nothing.
        if (e.action == "automatic-restart") {
            if (auto target = automatic_restart_target(e)) {
                record_automatic_restart(s_, record_, target->first, target->second);
            }
        } else if (e.action == "disqualify") {
            record_incident(s_, record_.seq, record_.t_ms, record_.wall_ms, automatic_withdrawal_draft(e));
        }
    }

    void operator()(const Event::StandingsSnapshot& e) { view_.standings = e.rows; }

    void operator()(const Event::TournamentFinished& e) {
        view_.finished = true;
        view_.standings = e.standings;
        view_.stop_cause = e.stop_cause;
        view_.crosstable = e.crosstable;
    }

private:
    // Tells incident drafts whether the run carries on after the fault. The stop callback is
    // optional and is asked only while the view is running; without one, the running flag decides
    // alone.
    bool run_goes_on() const {
        if (!view_.running) return false;
        return !(context_.stopping && context_.stopping());
    }

    SessionState& s_;
    // An alias of s_.view, so helpers that are given the whole state change the same view.
    TournamentSnapshot& view_;
    const LoggedEvent& record_;
    const FoldContext& context_;
};

// The payload of the window event: the log line, or when the event cannot
// be written as one, its stamp and type so the window still fetches a view.
std::string event_payload(const LoggedEvent& record) {
    std::string line;
    if (record.serialize(line)) return line;
    return fmt::format(R"({{"seq":{},"t_ms":{},"wall_ms":{},"type":"{}"}})", record.seq, record.t_ms, record.wall_ms,
                       record.event.tag());
}

}  // namespace

// The caller must hold the state's lock. The sequence number is stored after the visit, so an
// event whose fold throws is not reported as folded.
void fold_event(SessionState& state, const LoggedEvent& record, const FoldContext& context) {
    std::visit(Folder(state, record, context), record.event.data);
    state.folded_seq = record.seq;
}

// Folds under the state lock, then raises the signal under a separate mutex once that lock is
// released. The signal is raised for a poisoned state too, so waiters wake, meet the poisoned lock
// themselves and give up instead of sleeping until their deadline.
void Session::apply_event(const LoggedEvent& record) const {
    try {
        state_->with([&](SessionState& s) {
            const FoldContext context{
                .now = now(),
                // Stopping is the run control's; the one lock taken inside
                // the session state's. A poisoned control reads as not
                // stopping rather than poisoning the view too.
                .stopping =
                    [this] {
                        try {
                            return control_->with(
                                [](const std::optional<RunControl>& c) { return c && c->stop_requested(); });
                        } catch (const LockPoisoned&) {
                            return false;
                        }
                    },
            };
            fold_event(s, record, context);
        });
    } catch (const LockPoisoned&) {
        // The view is unusable; the event is dropped from it.
    }
    {
        // The counter changes under the mutex that waiters hold while testing it, so a change
        // cannot slip in between their test and their sleep.
        std::lock_guard lock(fold_signal_->mutex);
        ++fold_signal_->generation;
    }
    fold_signal_->folded.notify_all();
}

// A poisoned state gives an empty result instead of an exception.
std::optional<std::uint64_t> Session::folded_seq() const {
    try {
        return state_->with([](const SessionState& s) { return s.folded_seq; });
    } catch (const LockPoisoned&) {
        return std::nullopt;
    }
}

// Returns true once the folded number reaches seq, and false at the deadline or on a poisoned
// state. An event already folded gives true even if the deadline has passed.
bool Session::wait_folded(std::uint64_t seq, std::chrono::steady_clock::time_point deadline) const {
    for (;;) {
        std::uint64_t seen = 0;
        {
            // The generation is read before the folded number. An event folded between the two
            // reads then shows as a changed generation and the wait ends at once; in the reverse
            // order that wake-up could be missed.
            std::lock_guard lock(fold_signal_->mutex);
            seen = fold_signal_->generation;
        }
        std::optional<std::uint64_t> folded;
        try {
            folded = state_->with([](const SessionState& s) { return s.folded_seq; });
        } catch (const LockPoisoned&) {
            return false;
        }
        if (folded && *folded >= seq) return true;
        std::unique_lock lock(fold_signal_->mutex);
        // A changed generation says only that some event was handled, so the loop checks again:
        // waiting for 7, a wake-up from event 5 leads to another wait. False here means the
        // deadline came with no change.
        if (!fold_signal_->folded.wait_until(lock, deadline, [&] { return fold_signal_->generation != seen; })) {
            return false;
        }
    }
}

void run_event_forwarder(Session session, Receiver<EventHandle> events, std::shared_ptr<AppHost> host,
                         const char* thread_name) {
    // Linux accepts at most 15 characters besides the terminator. A longer name is refused and the
    // thread keeps its old one, as the result is not checked.
    if (thread_name != nullptr) ::pthread_setname_np(::pthread_self(), thread_name);
    for (;;) {
        std::vector<EventHandle> batch = events.recv_many(kForwardBatch);
        // An empty batch ends the loop and with it the forwarder.
        if (batch.empty()) return;
        for (EventHandle& record : batch) {
            if (!record) continue;
            try {
                session.apply_event(*record);
            } catch (const std::exception&) {
                // A fold that failed part-way poisoned the view; the window
                // still hears of the event.
            }
            // Emitted after the fold, so a window that reacts by fetching the view does not run
            // ahead of this event.
            if (host) host->emit(kEventWindowEvent, event_payload(*record));
            // Gives up this handle at once instead of holding it until the whole batch is done.
            record.reset();
        }
    }
}

}  // namespace vantorelle

/*
 * Builds a desk from a configuration or an event log and holds the state changes that the live
 * operations and the replay share. Scores are kept in half points, and each bye or board result
 * adds to a player's score and history together. For a correction, undo_result has to run before
 * apply_result, and store_result comes last because it overwrites the earlier result of that
 * board. An unconfirmed record makes publish fail, and transact then restores the state. replay
 * sends logged events through the same functions without publishing them again.
 */
#include "desk/human_tournament.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "validation/validate.hpp"

namespace vantorelle {

namespace {

// Half points per side: 2 for a win, 1 for a draw. `played` is false when points are given without
// a finished game.
struct ResultPoints {
    std::int32_t white = 0;  // for the colour actually played
    std::int32_t black = 0;
    bool played = false;
};

// The points follow the colours on the board, not the pairing, so apply_result swaps them when
// colours were reversed. An adjourned draw gives 1 to each side but stays unplayed.
ResultPoints points_of(HumanResultKind kind) {
    switch (kind) {
        case HumanResultKind::WhiteWin: return {2, 0, true};
        case HumanResultKind::Draw: return {1, 1, true};
        case HumanResultKind::BlackWin: return {0, 2, true};
        case HumanResultKind::WhiteForfeitWin: return {2, 0, false};
        case HumanResultKind::BlackForfeitWin: return {0, 2, false};
        case HumanResultKind::DoubleForfeit: return {0, 0, false};
        case HumanResultKind::AdjournedDrawForPairing: return {1, 1, false};
    }
    // A value outside the cases above scores nothing and counts as unplayed.
    return {};
}

// What earns a player the pairing-allocated bye, so that it is not given
// again: that bye itself, a full-point bye, or a forfeit win.
bool counts_as_bye(const DutchHistoryEntry& e) {
    if (e.bye_kind == ByeKind::U) return true;
    // An adjourned draw is unplayed as well, but its single half point keeps it from counting
    // here.
    return e.points_half == 2 && !e.played;
}

// The kind a logged bye names; any unknown text reads as a zero-point bye.
ByeKind logged_bye_kind(std::string_view text) {
    if (text == "U") return ByeKind::U;
    if (text == "H") return ByeKind::H;
    if (text == "F") return ByeKind::F;
    return ByeKind::Z;
}

}  // namespace

Result<HumanTournament> HumanTournament::from_config(TournamentConfig config) {
    auto ranked = validate_human(config);
    if (!ranked) return fail(ranked.error());
    HumanTournament desk;
    desk.state_.players.reserve(ranked->size());
    for (std::size_t i = 0; i < ranked->size(); ++i) {
        const auto& entry = (*ranked)[i];
        DutchPlayer p;
        p.id = entry.id;
        p.name = entry.name;
        // Numbers start at 1 and follow the vector order. Walking the players therefore yields TPN
        // order, which replay relies on to tell one generation attempt from the next.
        p.tpn = static_cast<std::uint32_t>(i + 1);
        desk.state_.players.push_back(std::move(p));
        // DutchPlayer receives only the id and name here; rating, title and federation stay in
        // this map. start() looks entries up by id without a check, so each player needs one.
        desk.player_configs_.emplace(entry.id, entry);
    }
    desk.bus_ = EventBus::create();
    desk.config_ = std::move(config);
    return desk;
}

// Linear search; null when the id is unknown. The pointer leads into state_.players, so it must
// not be kept past a restore by transact, which replaces that vector.
DutchPlayer* HumanTournament::find_player(std::string_view id) {
    auto it = std::ranges::find(state_.players, id, &DutchPlayer::id);
    return it == state_.players.end() ? nullptr : &*it;
}

const DutchPlayer* HumanTournament::find_player(std::string_view id) const {
    auto it = std::ranges::find(state_.players, id, &DutchPlayer::id);
    return it == state_.players.end() ? nullptr : &*it;
}

bool HumanTournament::round_complete() const {
    // No current round counts as complete, which allows availability changes before round 1. The
    // map has one entry per board, so corrections do not raise the count: with 4 pairings, 3
    // boards entered and one corrected is still 3 of 4.
    return !state_.current_round || state_.results_by_board.size() >= state_.current_round->pairings.size();
}

// Whatever the argument carries, the round starts unpublished and without results. The board map
// must be emptied too, or the previous round's entries would make round_complete() true at once.
void HumanTournament::install_round(HumanRound round) {
    round.published = false;
    round.results.clear();
    state_.current_round = std::move(round);
    state_.results_by_board.clear();
}

// Needs a current round. The result list is rebuilt from the map, so a corrected board replaces
// its old entry instead of appearing twice.
void HumanTournament::store_result(const HumanResultEvent& result) {
    state_.results_by_board.insert_or_assign(result.board, result);
    auto& results = state_.current_round->results;
    results.clear();
    for (const auto& [board, r] : state_.results_by_board) results.push_back(r);  // the map is in board order
}

Result<void> HumanTournament::publish(Event event) {
    const auto published = bus_->publish(std::move(event));
    if (published.confirmed) return {};
    if (log_health_) {
        // The store's own failure text is preferred. Without a health object, or when it reports
        // no failure, the message names the record by tag and sequence instead.
        if (auto failure = log_health_->failure()) return fail(CoreError::log(failure->describe()));
    }
    return fail(CoreError::log(fmt::format("the event log did not record {} (sequence {})",
                                           published.record->event.tag(), published.record->seq)));
}

Result<void> HumanTournament::record_bye(std::uint32_t round, std::string_view participant, ByeKind kind,
                                         std::int32_t points_half, bool publish_it) {
    DutchPlayer* p = find_player(participant);
    if (p == nullptr) return {};
    p->score_half += points_half;
    DutchHistoryEntry e;
    e.round = round;
    e.points_half = points_half;
    e.played = false;
    // The pairing-allocated bye enters the history as a downfloat; the other kinds keep the
    // entry's default.
    if (kind == ByeKind::U) e.float_direction = FloatDirection::Down;
    e.bye_kind = kind;
    p->history.push_back(std::move(e));
    // The same condition as counts_as_bye, so the flag set here agrees with the one undo_result
    // recomputes from the history.
    if (kind == ByeKind::U || points_half == 2) p->had_bye = true;
    // Replay passes false because the record is already in the log.
    if (!publish_it) return {};
    return publish(Event::HumanByeRecorded{round, std::string(participant), std::string(to_word(kind)), points_half});
}

// Both players are looked up before either is changed, so an unknown id cannot leave half a result
// behind. Each side then gets a mirrored entry naming the other, and standings() pairs the two by
// round and opponent.
Result<void> HumanTournament::apply_result(const HumanResultEvent& result) {
    DutchPlayer* a = find_player(result.white);
    if (a == nullptr) return fail(CoreError::config("unknown White participant"));
    DutchPlayer* b = find_player(result.black);
    if (b == nullptr) return fail(CoreError::config("unknown Black participant"));

    const auto pts = points_of(result.kind);
    const bool rev = result.reversed_colors;
    // `a` is the player paired as White. With WhiteWin and reversed colours, `a` sat on the black
    // side and gets 0, while `b` gets 2.
    const std::int32_t a_points = rev ? pts.black : pts.white;
    const std::int32_t b_points = rev ? pts.white : pts.black;

    auto float_of = [](std::int32_t own, std::int32_t other) -> std::optional<FloatDirection> {
        if (own > other) return FloatDirection::Down;
        if (own < other) return FloatDirection::Up;
        return std::nullopt;
    };
    // Floats compare the scores before this result, so they must be taken before the points are
    // added below. With 3 against 2 half points, `a` floats down and `b` up; equal scores give
    // none. A correction sees the same scores, because undo_result has already taken the old
    // points back.
    const auto a_float = float_of(a->score_half, b->score_half);
    const auto b_float = float_of(b->score_half, a->score_half);

    DutchHistoryEntry ea;
    ea.opponent = result.black;
    ea.round = result.round;
    ea.points_half = a_points;
    ea.played = pts.played;
    ea.color = rev ? Color::Black : Color::White;
    ea.float_direction = a_float;
    DutchHistoryEntry eb;
    eb.opponent = result.white;
    eb.round = result.round;
    eb.points_half = b_points;
    eb.played = pts.played;
    eb.color = rev ? Color::White : Color::Black;
    eb.float_direction = b_float;

    a->history.push_back(std::move(ea));
    b->history.push_back(std::move(eb));
    a->score_half += a_points;
    b->score_half += b_points;
    // The flag is only raised here, never lowered, since an earlier bye may have set it.
    if (!pts.played) {
        if (a_points == 2) a->had_bye = true;
        if (b_points == 2) b->had_bye = true;
    }
    return {};
}

void HumanTournament::undo_result(const HumanResultEvent& result) {
    for (const std::string* id : {&result.white, &result.black}) {
        DutchPlayer* p = find_player(*id);
        if (p == nullptr) continue;
        auto& h = p->history;
        // Searches from the newest entry. Byes have no opponent, so a bye of the same round is
        // never taken for the board result.
        auto last = std::find_if(h.rbegin(), h.rend(), [&](const DutchHistoryEntry& e) {
            return e.round == result.round && e.opponent.has_value();
        });
        if (last == h.rend()) continue;
        // Subtracts the points stored in the entry, so nothing has to be worked out again from the
        // result kind or colours.
        p->score_half -= last->points_half;
        // base() of a reverse iterator points one past its element, hence the step with std::next
        // to erase the entry that was found.
        h.erase(std::next(last).base());
        // A forfeit win taken back must not keep barring the player from the
        // pairing-allocated bye: ask the remaining history.
        p->had_bye = std::ranges::any_of(h, counts_as_bye);
    }
}

Result<HumanTournament> HumanTournament::replay(TournamentConfig config, const std::vector<LoggedEvent>& events) {
    auto built = from_config(std::move(config));
    if (!built) return built;
    HumanTournament& desk = *built;

    // A generation writes its byes before its round record; a failed one can
    // leave byes without the round. They are held until the round record
    // comes and dropped when anything else (or a fresh attempt) follows.
    struct HeldBye {
        std::uint32_t round;
        std::string participant;
        ByeKind kind;
        std::int32_t points_half;
        std::uint32_t tpn;
    };
    std::vector<HeldBye> held;

    bool saw_start = false;
    for (const LoggedEvent& logged : events) {
        const Event& event = logged.event;
        if (const auto* bye = event.get_if<Event::HumanByeRecorded>()) {
            const DutchPlayer* p = desk.find_player(bye->participant);
            // Unknown ids are never held, which is why the lookup after the round record can use
            // its pointer unchecked.
            if (p == nullptr) continue;
            const ByeKind kind = logged_bye_kind(bye->kind);
            // Requested byes come in TPN order, the pairing-allocated one last.
            const bool fresh_attempt =
                !held.empty() && (held.back().round != bye->round || held.back().kind == ByeKind::U ||
                                  (kind != ByeKind::U && p->tpn <= held.back().tpn));
            // With TPN 2 and 5 held, another requested bye for TPN 2 in the same round is not
            // above 5, so it begins a new attempt and both held byes go. One for TPN 7 would join
            // them.
            if (fresh_attempt) held.clear();
            held.push_back({bye->round, bye->participant, kind, bye->points_half, p->tpn});
            continue;
        }
        const auto* generated = event.get_if<Event::HumanRoundGenerated>();
        if (generated != nullptr) {
            for (const HeldBye& b : held) {
                if (b.round != generated->round) continue;
                (void)desk.record_bye(b.round, b.participant, b.kind, b.points_half, false);
                if (b.kind != ByeKind::U) {
                    DutchPlayer* p = desk.find_player(b.participant);
                    // Mirrors generate_round: a requested bye is used up by its round, while a
                    // withdrawal stays.
                    if (p->availability != Availability::Withdrawn) p->availability = Availability::Active;
                }
            }
        }
        held.clear();

        if (event.get_if<Event::TournamentStarted>() != nullptr) {
            desk.state_.started = true;
            saw_start = true;
        } else if (generated != nullptr) {
            HumanRound round;
            round.round = generated->round;
            round.pairings = generated->pairings;
            round.pairing_bye = generated->pairing_bye;
            desk.install_round(std::move(round));
        } else if (const auto* pub = event.get_if<Event::HumanRoundPublished>()) {
            if (desk.state_.current_round && desk.state_.current_round->round == pub->round) {
                desk.state_.current_round->published = true;
            }
        } else if (const auto* change = event.get_if<Event::HumanAvailabilityChanged>()) {
            if (DutchPlayer* p = desk.find_player(change->participant)) p->availability = change->availability;
        } else if (const auto* recorded = event.get_if<Event::HumanResultRecorded>()) {
            const HumanResultEvent& r = recorded->result;
            const bool current = desk.state_.current_round && desk.state_.current_round->round == r.round;
            if (current) {
                // A second record for a board of the current round is a correction. Without taking
                // the first one back, both results would count in the scores.
                if (auto it = desk.state_.results_by_board.find(r.board); it != desk.state_.results_by_board.end()) {
                    desk.undo_result(it->second);
                }
            }
            if (auto applied = desk.apply_result(r); !applied) return fail(applied.error());
            // A result for another round still counts in scores and histories, but must not enter
            // the current round's board map.
            if (current) desk.store_result(r);
        } else if (event.get_if<Event::TournamentFinished>() != nullptr) {
            desk.state_.finished = true;
        }
    }
    if (!saw_start) return fail(CoreError::config("event log has no TournamentStarted record"));
    // The start check above guarantees at least one event, so back() is valid.
    desk.bus_ = EventBus::continuing(events.back().seq);
    return built;
}

Result<void> HumanTournament::start() {
    if (state_.started) return fail(CoreError::config("human tournament already started"));
    return transact([&]() -> Result<void> {
        // Set inside transact, so a failed publish leaves the desk unstarted again.
        state_.started = true;
        Event::TournamentStarted started;
        started.name = config_.event ? *config_.event : std::string(kDefaultHumanEventName);
        for (const auto& p : state_.players) started.participants.push_back(p.name);
        started.seed = config_.seed.value_or(0);
        started.format = std::string(kHumanFormatText);
        // Integer division leaves out the odd player: 7 players over 5 rounds plan 3 * 5 = 15
        // games.
        started.planned_games = static_cast<std::uint64_t>(state_.players.size() / 2) * config_.rounds;
        if (auto r = publish(std::move(started)); !r) return r;
        for (const auto& p : state_.players) {
            const HumanPlayerConfig& entry = player_configs_.find(p.id)->second;
            HumanPlayerEvent reg;
            reg.id = p.id;
            reg.name = p.name;
            reg.tpn = p.tpn;
            reg.rating = entry.rating;
            if (entry.title) reg.title = std::string(player_title_text(*entry.title));
            reg.federation = entry.federation;
            reg.fide_id = entry.fide_id;
            if (auto r = publish(Event::HumanPlayerRegistered{std::move(reg)}); !r) return r;
        }
        return {};
    });
}

}  // namespace vantorelle

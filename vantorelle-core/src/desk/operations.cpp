// The arbiter's day at the desk: rounds, results, availability, finishing
// and the standings.

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "desk/human_tournament.hpp"
#include "dutch/solver.hpp"
#include "standings/standings.hpp"
#include "trf/bbp_pairing.hpp"
#include "util/text.hpp"

namespace vantorelle {

namespace {

// Shared by the operations that refuse work once `finished` is set.
constexpr std::string_view kFinishedText = "this tournament is finished; nothing further can be recorded";

CoreError refusal(std::string_view text) { return CoreError::config(std::string(text)); }

}  // namespace

// All checks and the pairing itself come before the transaction, so a refusal or a failed pairing
// changes neither state nor log. The records then go out in a fixed order, requested byes,
// pairing-allocated bye, round, and replay depends on it.
Result<HumanRound> HumanTournament::generate_round() {
    if (!state_.started || state_.finished) return fail(refusal("human tournament is not active"));
    std::uint32_t number = 1;
    if (state_.current_round) {
        if (!round_complete()) return fail(refusal("complete every result before generating the next round"));
        // With 5 declared rounds, a complete round 4 leads to number 5, and a complete round 5 is
        // refused.
        if (state_.current_round->round >= config_.rounds) return fail(refusal("all declared rounds are complete"));
        number = state_.current_round->round + 1;
    }

    struct Granted {
        std::string id;
        ByeKind kind;
        std::int32_t points_half;
    };
    // Collected before anything changes, because granting a bye resets the availability it was
    // read from.
    std::vector<Granted> granted;
    for (const DutchPlayer& p : state_.players) {
        if (const auto bye = requested_bye(p.availability)) {
            // The kind is dereferenced unchecked, so every code that requested_bye returns must be
            // one that bye_kind_from_word knows.
            granted.push_back({p.id, *bye_kind_from_word(bye->code), bye->points_half});
        }
    }

    // Pairs on the state before this round's byes are booked: scores come from completed rounds
    // and availability still shows the requests. Booking the byes first would alter both.
    Result<DutchRoundResult> paired = [&]() -> Result<DutchRoundResult> {
        if (config_.dutch_backend == DutchPairingBackend::BbpPairings) {
            return pair_dutch_round_bbp(config_, number, state_.players, pairing_deadline_);
        }
        DutchRoundInput input;
        input.players = clone_dutch_players(state_.players);
        input.round = number;
        input.rounds = config_.rounds;
        input.initial_color = config_.initial_color;
        return pair_dutch_round(input);
    }();
    if (!paired) return fail(paired.error());

    return transact([&]() -> Result<HumanRound> {
        for (const Granted& g : granted) {
            if (auto r = record_bye(number, g.id, g.kind, g.points_half, true); !r) return fail(r.error());
            DutchPlayer* p = find_player(g.id);
            // The request covers one round, so the player is Active again for the next pairing. A
            // withdrawn player stays withdrawn.
            if (p->availability != Availability::Withdrawn) p->availability = Availability::Active;
        }
        if (paired->bye) {
            // 2 half points are one full point. Kind U also makes record_bye mark the downfloat
            // and set had_bye.
            if (auto r = record_bye(number, *paired->bye, ByeKind::U, 2, true); !r) return fail(r.error());
        }
        HumanRound round;
        round.round = number;
        for (const DutchPairing& d : paired->pairings) round.pairings.push_back({d.board, d.white, d.black});
        round.pairing_bye = paired->bye;
        // The event takes copies of the pairings and the bye, because `round` is still needed and
        // is moved into the state afterwards.
        Event::HumanRoundGenerated generated{number, paired->rules, round.pairings, round.pairing_bye};
        if (auto r = publish(std::move(generated)); !r) return fail(r.error());
        // Installed once the record is confirmed. This also clears the previous round's board
        // results, which can no longer be corrected through record_result.
        install_round(std::move(round));
        return *state_.current_round;
    });
}

Result<HumanRound> HumanTournament::publish_round() {
    if (!state_.current_round) return fail(refusal("generate a round first"));
    return transact([&]() -> Result<HumanRound> {
        if (!state_.current_round->published) {
            // The flag is raised before publishing; if the record is not confirmed, transact
            // lowers it again and a later call can retry.
            state_.current_round->published = true;
            if (auto r = publish(Event::HumanRoundPublished{state_.current_round->round}); !r) return fail(r.error());
        }
        return *state_.current_round;
    });
}

Result<HumanRound> HumanTournament::record_result(std::uint32_t board, HumanResultKind kind, bool reversed_colors,
                                                  std::string reason) {
    if (state_.finished) return fail(refusal(kFinishedText));
    if (!state_.current_round) return fail(refusal("no generated round"));
    if (!state_.current_round->published) return fail(refusal("publish the round before entering results"));
    const auto& pairings = state_.current_round->pairings;
    const auto pairing = std::ranges::find(pairings, board, &HumanPairingEvent::board);
    if (pairing == pairings.end()) return fail(CoreError::config(fmt::format("unknown board {}", board)));
    // This iterator is used again inside the transaction. It stays valid because transact copies
    // the state instead of moving it, and the map is not touched before store_result.
    const auto earlier = state_.results_by_board.find(board);
    const bool correction = earlier != state_.results_by_board.end();
    // A reason made only of whitespace counts as empty. A first result may come without one.
    if (correction && trim_unicode_space(reason).empty()) {
        return fail(refusal("a correction requires an audit reason"));
    }

    HumanResultEvent result;
    result.round = state_.current_round->round;
    result.board = board;
    // White and Black are stored as paired, even when the colours were reversed at the board; the
    // flag below carries that difference.
    result.white = pairing->white;
    result.black = pairing->black;
    result.kind = kind;
    result.reversed_colors = reversed_colors;
    // The first entry is revision 1, its correction 2, and so on.
    result.revision = correction ? earlier->second.revision + 1 : 1;
    result.reason = std::move(reason);

    return transact([&]() -> Result<HumanRound> {
        // The old result must go before the new one is applied. A player on 4 half points who won
        // stands at 6; correcting to a draw goes back to 4 and then to 5. Without the undo it
        // would give 7 and a second history entry for the round.
        if (correction) undo_result(earlier->second);
        if (auto r = apply_result(result); !r) return fail(r.error());
        if (auto r = publish(Event::HumanResultRecorded{result}); !r) return fail(r.error());
        // Comes after the confirmed publish and replaces the board's earlier result, so the next
        // correction undoes this one.
        store_result(result);
        return *state_.current_round;
    });
}

Result<void> HumanTournament::set_availability(std::string_view id, Availability availability) {
    if (state_.finished) return fail(refusal(kFinishedText));
    if (!round_complete()) return fail(refusal("availability can change only between completed rounds"));
    if (find_player(id) == nullptr) return fail(CoreError::config(fmt::format("unknown player '{}'", id)));
    return transact([&]() -> Result<void> {
        find_player(id)->availability = availability;
        // Handing back the publish result directly lets transact restore the old availability when
        // the record is not confirmed.
        return publish(Event::HumanAvailabilityChanged{std::string(id), availability});
    });
}

Result<void> HumanTournament::finish() {
    if (state_.finished) return fail(refusal(kFinishedText));
    if (!state_.current_round) return fail(refusal("no round has been played"));
    // Both conditions are needed: the last declared round must be the current one, and each of its
    // boards must have a result.
    if (state_.current_round->round != config_.rounds || !round_complete()) {
        return fail(refusal("finish only after every declared round is complete"));
    }
    return transact([&]() -> Result<void> {
        // Raised before publishing and put back by transact on failure. standings() does not read
        // it, so the order of these steps does not affect the ranking.
        state_.finished = true;
        Event::TournamentFinished finished;
        finished.stop_cause = "completed";
        for (const HumanStandingRow& row : standings()) {
            const DutchPlayer& p = *find_player(row.id);
            StandingRow out;
            out.rank = row.rank;
            out.shared_rank = row.shared_rank;
            out.tie_breaks = row.tie_breaks;
            out.name = p.name;
            out.points = row.points_half * 0.5;
            // Entries with an opponent are counted, so forfeits are included and byes are not.
            out.games = static_cast<std::uint64_t>(
                std::ranges::count_if(p.history, [](const DutchHistoryEntry& e) { return e.opponent.has_value(); }));
            finished.standings.push_back(std::move(out));
        }
        return publish(std::move(finished));
    });
}

// Turns the histories into rows, games and byes for compute_standings. Games and byes refer to
// players by their index in `players`, so rows must be pushed in that same order, one per player.
std::vector<HumanStandingRow> HumanTournament::standings() const {
    const auto& players = state_.players;
    auto position_of = [&](std::string_view id) -> std::optional<std::size_t> {
        auto it = std::ranges::find(players, id, &DutchPlayer::id);
        if (it == players.end()) return std::nullopt;
        return static_cast<std::size_t>(it - players.begin());
    };

    std::vector<StandingRow> rows;
    std::vector<ScoredGame> games;
    std::vector<ByeRecord> byes;
    for (std::size_t i = 0; i < players.size(); ++i) {
        const DutchPlayer& p = players[i];
        StandingRow row;
        row.name = p.id;  // matched back to the player below
        row.points = p.score_half * 0.5;
        for (const DutchHistoryEntry& e : p.history) {
            if (!e.opponent) {
                const bool requested = e.bye_kind != ByeKind::U;
                // Half points become whole points here: 1 is passed on as 0.5. The last field
                // separates requested byes from the pairing-allocated one.
                byes.push_back({i, e.points_half * 0.5, e.round, requested});
                continue;
            }
            ++row.games;
            // The counts go by points alone, so forfeits are included, and a double forfeit is a
            // loss for both players.
            if (e.points_half == 2) ++row.wins;
            if (e.points_half == 0) ++row.losses;
            if (e.points_half == 1) ++row.draws;
            // A game appears in both players' histories; taking it from White's entry lists it
            // once. The colour is the one actually played, so a reversed board is listed from the
            // player who really had White.
            if (e.color != Color::White) continue;
            const auto j = position_of(*e.opponent);
            if (!j) continue;
            double black_points = 0.0;
            const auto& oh = players[*j].history;
            // Black's points are read from Black's own entry instead of being derived from
            // White's, because a double forfeit gives 0 to both and a subtraction would credit
            // Black with a full point. If no entry matches, the value stays 0.
            const auto match = std::find_if(oh.rbegin(), oh.rend(), [&](const DutchHistoryEntry& o) {
                return o.round == e.round && o.opponent == p.id;
            });
            if (match != oh.rend()) black_points = match->points_half * 0.5;
            games.push_back({i, *j, e.points_half * 0.5, black_points, e.round, !e.played});
        }
        rows.push_back(std::move(row));
    }

    // The default policy depends on the tournament format and applies when the configuration names
    // no tie-breaks.
    const TieBreakPolicy policy = config_.tie_breaks ? *config_.tie_breaks : default_tie_breaks(config_.format);
    const auto ranked = compute_standings(rows, games, byes, policy, config_.rounds, config_.format);

    std::vector<HumanStandingRow> out;
    out.reserve(ranked.size());
    for (const StandingRow& r : ranked) {
        const DutchPlayer* p = find_player(r.name);
        if (p == nullptr) continue;
        // The row carries the id in its name field, so the display name, TPN and availability come
        // from the player. Points are taken from the integer score, not from the converted row
        // value.
        out.push_back({r.rank, r.shared_rank, p->id, p->name, p->tpn, p->score_half, p->availability, r.tie_breaks});
    }
    return out;
}

std::optional<HumanRound> HumanTournament::current_round() const { return state_.current_round; }

std::uint64_t HumanTournament::results_recorded() const {
    std::uint64_t entries = 0;
    for (const DutchPlayer& p : state_.players) {
        entries += static_cast<std::uint64_t>(
            std::ranges::count_if(p.history, [](const DutchHistoryEntry& e) { return e.opponent.has_value(); }));
    }
    // Each applied result writes two entries and undo_result removes both, so a correction does
    // not raise the number: 4 boards give 8 entries and the answer 4.
    return entries / 2;
}

}  // namespace vantorelle

/*
 * Turns each finished game into points and folds them into one shared RecordingState, which
 * start() must prepare first. The same two numbers feed the standings rows, the rating matrices,
 * the crosstable and, when pairs are tracked, the pair tally. The second game of a pair adds to
 * the pair counts and, with a sequential test configured, may set the stop cause and the caller's
 * abort flag. Whether a game is live affects only publishing, so re-applying the same games in the
 * same order rebuilds the same tallies.
 */
#include "runner/recording.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace vantorelle {

namespace {

struct Points {
    double white = 0.0;
    double black = 0.0;
};

// A draw decides a knockout's deciding game and every armageddon game for
// Black; an unterminated game scores nothing for either side.
Points points_for(GameOutcome outcome, bool armageddon, bool deciding) {
    switch (outcome) {
        case GameOutcome::WhiteWins: return {1.0, 0.0};
        case GameOutcome::BlackWins: return {0.0, 1.0};
        case GameOutcome::Draw: return (armageddon || deciding) ? Points{0.0, 1.0} : Points{0.5, 0.5};
        case GameOutcome::Unterminated: return {0.0, 0.0};
    }
    // Reached only when the outcome holds a value that no case names; neither side scores then.
    return {};
}

// The cell learns its own row and column on creation, because later readers may see it without its
// key. Inserting into a std::map moves no other cell, so a reference returned earlier stays valid.
CrosstableCell& cell_at(RecordingState& state, std::uint64_t row, std::uint64_t col) {
    auto [it, created] = state.crosstable.try_emplace({row, col});
    if (created) {
        it->second.row = row;
        it->second.col = col;
    }
    return it->second;
}

// `win` is the outcome that counts as a win for the cell's row player, so one game can be counted
// from both sides: BlackWins adds a loss to (white, black) and a win to (black, white). An
// unterminated game changes none of the three counters.
void count_outcome(CrosstableCell& cell, GameOutcome outcome, GameOutcome win) {
    if (outcome == GameOutcome::Draw) {
        ++cell.draws;
    } else if (outcome == win) {
        ++cell.wins;
    } else if (outcome != GameOutcome::Unterminated) {
        ++cell.losses;
    }
}

// The caller passes the row of the side at fault. Reasons not listed here leave the row as it is.
void count_fault(StandingRow& row, Termination reason) {
    switch (reason) {
        case Termination::TimeForfeit:
        case Termination::TimeForfeitDraw: ++row.time_losses; break;
        case Termination::IllegalMove:
        case Termination::ProtocolViolation: ++row.illegal; break;
        case Termination::EngineCrash:
        case Termination::EngineStall: ++row.crashes; break;
        default: break;
    }
}

// The log holds finite numbers only: extreme test settings can push the
// ratio out of range, which must not make the log unreadable.
double finite_or_limit(double x) {
    // NaN has no nearest finite value, so it becomes 0; an infinity becomes the largest double of
    // its sign.
    if (std::isnan(x)) return 0.0;
    if (std::isinf(x)) return x > 0 ? std::numeric_limits<double>::max() : std::numeric_limits<double>::lowest();
    return x;
}

// Runs when the second game of a pair has been added. The pair must be counted before the test
// runs, since sprt_decide reads the updated counts.
void complete_pair(RecordingState& state, std::uint64_t pair, const PairTally& tally, bool live,
                   std::atomic<bool>& abort) {
    const double p = tally.points;
    // Two games give 0 to 2 points in half steps, so doubling yields slots 0 to 4: a win and a
    // draw make 1.5 points, slot 3.
    const double slot = std::round(2.0 * p);
    if (slot >= 0.0 && slot < 5.0) ++state.pair_counts.pairs[static_cast<std::size_t>(slot)];

    if (live && state.bus) {
        // Pairs are tracked only with two participants, so `1 - tally.first` is the index of the
        // other one.
        state.bus->publish(Event::PairCompleted{pair, state.rows[tally.first].name, state.rows[1 - tally.first].name, p});
    }
    if (!state.sprt) return;

    const SprtOutcome outcome = sprt_decide(*state.sprt, state.pair_counts);
    // Dispatch stops before the decision is announced, so no game the log
    // shows starting after it was handed out after it.
    if (outcome.decision == kSprtAcceptH1) {
        state.stop_cause = kStopSprtH1;
        abort.store(true);
    } else if (outcome.decision == kSprtAcceptH0) {
        state.stop_cause = kStopSprtH0;
        abort.store(true);
    }
    // Sent for each live pair under a test, decision or not. games_recorded already includes the
    // game that closed the pair.
    if (live && state.bus) {
        state.bus->publish(Event::SprtUpdate{finite_or_limit(outcome.llr), finite_or_limit(outcome.lower),
                                             finite_or_limit(outcome.upper), state.games_recorded});
    }
}

}  // namespace

// An engine's position in `engines` is its participant index, shared by the rows, the matrices,
// the crosstable keys and name_index. If a name occurred twice, emplace would keep the first
// index.
RecordingState RecordingState::start(const TournamentConfig& config, std::span<const ResolvedEngine> engines,
                                     std::shared_ptr<EventBus> bus) {
    RecordingState state;
    state.rows = initial_standing_rows(engines);
    state.elo_tables = new_result_matrices(engines.size());
    for (std::size_t i = 0; i < engines.size(); ++i) state.name_index.emplace(engines[i].name, i);
    state.bus = std::move(bus);
    state.sprt = config.sprt;
    state.armageddon = config.armageddon;
    // complete_pair relies on there being exactly two participants to find the opponent.
    state.pairs_tracked = engines.size() == 2 && config.repeat;
    state.reverse = config.reverse;
    return state;
}

Result<FinishedGame> record_finished_game(RecordingState& state, const GameToRecord& game,
                                          std::atomic<bool>& abort) {
    // Both names are looked up before anything in `state` changes, so a failure leaves no
    // half-recorded game.
    const auto white_it = state.name_index.find(game.white);
    const auto black_it = state.name_index.find(game.black);
    if (white_it == state.name_index.end() || black_it == state.name_index.end()) {
        return fail(CoreError::config(fmt::format(
            "the event log records a game between '{}' and '{}', but this configuration has {}. The engine list "
            "changed since the log was written; resume needs the configuration that produced it.",
            game.white, game.black, fmt::join(quoted_row_names(state.rows), ", "))));
    }
    const std::uint64_t white = white_it->second;
    const std::uint64_t black = black_it->second;
    const GameOutcome outcome = game.result.outcome;
    const auto& at_fault = game.result.loser_at_fault;
    // A game without moves counts as unplayed only if a side was at fault for it.
    const bool unplayed = game.plies == 0 && at_fault.has_value();

    ++state.games_recorded;

    const Points pts = points_for(outcome, state.armageddon, game.deciding);
    state.games.push_back(ScoredGame{white, black, pts.white, pts.black, game.round, unplayed});

    StandingRow& white_row = state.rows[white];
    StandingRow& black_row = state.rows[black];
    white_row.points += pts.white;
    black_row.points += pts.black;
    ++white_row.games;
    ++black_row.games;

    // Black's own points, so a game scored 0-0 credits nobody.
    state.elo_tables.points_at(white, black) += pts.white;
    state.elo_tables.points_at(black, white) += pts.black;
    ++state.elo_tables.games_at(white, black);
    ++state.elo_tables.games_at(black, white);

    CrosstableCell& white_cell = cell_at(state, white, black);
    white_cell.points += pts.white;
    count_outcome(white_cell, outcome, GameOutcome::WhiteWins);
    CrosstableCell& black_cell = cell_at(state, black, white);
    black_cell.points += pts.black;
    count_outcome(black_cell, outcome, GameOutcome::BlackWins);

    // These counters follow the outcome, not the points: an armageddon draw adds a draw to both
    // rows although Black received the full point.
    switch (outcome) {
        case GameOutcome::WhiteWins:
            ++white_row.wins;
            ++black_row.losses;
            break;
        case GameOutcome::BlackWins:
            ++black_row.wins;
            ++white_row.losses;
            break;
        case GameOutcome::Draw:
            ++white_row.draws;
            ++black_row.draws;
            break;
        case GameOutcome::Unterminated: break;
    }

    if (at_fault) count_fault(*at_fault == Color::White ? white_row : black_row, game.result.reason);

    if (state.pairs_tracked) {
        // The first game of a pair creates the tally and fixes which participant it is counted
        // for; the second finds it again by pair number.
        auto [it, created] = state.pairs.try_emplace(game.pair);
        PairTally& tally = it->second;
        if (created) tally.first = state.reverse ? 1 : 0;
        // Points are credited by participant, not by colour. If the first participant wins as
        // White and then draws as Black, the tally is 1 + 0.5 = 1.5.
        tally.points += white == tally.first ? pts.white : pts.black;
        ++tally.games;
        // Testing for exactly 2 completes a pair once; a further game under the same number would
        // not count it again.
        if (tally.games == 2) complete_pair(state, game.pair, tally, game.live, abort);
    }

    FinishedGame finished;
    // unplayed_winner stays unset when a game without moves ended in a draw or unterminated.
    if (unplayed) {
        if (outcome == GameOutcome::WhiteWins) finished.unplayed_winner = white;
        if (outcome == GameOutcome::BlackWins) finished.unplayed_winner = black;
    }
    finished.white = white;
    finished.black = black;
    finished.white_points = pts.white;
    return finished;
}

std::vector<StandingRow> initial_standing_rows(std::span<const ResolvedEngine> engines) {
    std::vector<StandingRow> rows(engines.size());
    for (std::size_t i = 0; i < engines.size(); ++i) rows[i].name = engines[i].name;
    return rows;
}

std::vector<std::string> row_names(std::span<const StandingRow> rows) {
    std::vector<std::string> names;
    names.reserve(rows.size());
    for (const auto& row : rows) names.push_back(row.name);
    return names;
}

// The quotes keep names apart in the comma-joined list of the error message, even when a name
// contains a comma or a space.
std::vector<std::string> quoted_row_names(std::span<const StandingRow> rows) {
    std::vector<std::string> names;
    names.reserve(rows.size());
    for (const auto& row : rows) names.push_back(fmt::format("'{}'", row.name));
    return names;
}

}  // namespace vantorelle

/*
 * Builds run logs in memory for the comparison tests through chained calls. The typed methods fill
 * one event each and hand it to add, which derives the sequence number and both times from the
 * number of records so far, so call order alone shapes the log. Nothing checks that the events fit
 * together, so a log may lack moves, pairs or the finish.
 */
#pragma once
// Hand-written run logs: each call appends the next record, stamped in order.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "events/event.hpp"

namespace vantorelle::compare_test {

class LogBuilder {
public:
    LogBuilder& add(Event e) {
        // The count is taken before the append, so numbering starts at 0. The third record gets 2,
        // 20 and 1700000000002.
        const auto seq = static_cast<std::uint64_t>(records.size());
        records.push_back(LoggedEvent{seq, seq * 10, 1700000000000 + static_cast<std::int64_t>(seq), std::move(e)});
        return *this;
    }
    LogBuilder& started(std::vector<std::string> participants, std::string name = "Run", std::uint64_t seed = 7,
                        std::string format = "match") {
        return add(Event::TournamentStarted{std::move(name), std::move(participants), seed, std::move(format), 24});
    }
    LogBuilder& hardware(std::string fingerprint) {
        Event::RunEnvironmentCaptured e;
        e.hardware.os = "linux";
        e.hardware.arch = "x86_64";
        e.hardware.fingerprint = std::move(fingerprint);
        return add(std::move(e));
    }
    LogBuilder& game_started(std::uint64_t game, std::string white, std::string black) {
        Event::GameStarted e;
        e.game = game;
        e.white = std::move(white);
        e.black = std::move(black);
        return add(std::move(e));
    }
    // An empty optional stays empty in the logged eval, which lets a test record a move without
    // nodes, time or depth. The eval itself is set even when all three are empty.
    LogBuilder& move(std::uint64_t game, Color side, std::optional<std::uint64_t> nodes,
                     std::optional<std::uint64_t> time_ms, std::optional<std::uint32_t> depth) {
        Event::MovePlayed e;
        e.game = game;
        e.side = side;
        EvalInfo eval;
        eval.nodes = nodes;
        eval.time_ms = time_ms;
        eval.depth = depth;
        e.eval = eval;
        return add(std::move(e));
    }
    LogBuilder& game_ended(std::uint64_t game, std::string white, std::string black, GameOutcome outcome,
                           Termination reason = Termination::Checkmate,
                           std::optional<Color> loser_at_fault = std::nullopt) {
        Event::GameEnded e;
        e.game = game;
        e.white = std::move(white);
        e.black = std::move(black);
        e.result.outcome = outcome;
        e.result.reason = reason;
        e.result.loser_at_fault = loser_at_fault;
        return add(std::move(e));
    }
    // A whole game without moves.
    LogBuilder& game(std::uint64_t game, const std::string& white, const std::string& black, GameOutcome outcome,
                     Termination reason = Termination::Checkmate, std::optional<Color> fault = std::nullopt) {
        // Appends two records, so the sequence advances by two for each call.
        game_started(game, white, black);
        return game_ended(game, white, black, outcome, reason, fault);
    }
    LogBuilder& pair(std::string first_white, std::string other, double points_first) {
        // The pair is numbered with the record count, which is also its own sequence number: after
        // four records it is 4. Pair numbers therefore rise but have gaps.
        return add(Event::PairCompleted{records.size(), std::move(first_white), std::move(other), points_first});
    }
    LogBuilder& finished(std::string cause = "completed") {
        Event::TournamentFinished e;
        e.stop_cause = std::move(cause);
        return add(std::move(e));
    }

    std::vector<LoggedEvent> records;
};

}  // namespace vantorelle::compare_test

/*
 * Builds players, histories and round inputs directly from given values, so a test can set up any
 * state without playing rounds. The builders nest: `colours` makes a history from `game` and
 * `pairing_bye`, `player` takes that history, and `round_input` takes the players.
 */
#pragma once
// Small builders for Dutch players and histories in the tests.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dutch/records.hpp"

namespace vantorelle::dutch_test {

inline DutchHistoryEntry game(std::string opponent, std::uint32_t round, Color color, std::int32_t points_half,
                              std::optional<FloatDirection> fl = std::nullopt, bool played = true) {
    return {std::move(opponent), round, points_half, played, color, fl, std::nullopt};
}

inline DutchHistoryEntry pairing_bye(std::uint32_t round) {
    return {std::nullopt, round, 2, false, std::nullopt, FloatDirection::Down, ByeKind::U};
}

// A colour history, oldest first: "W"/"B" played games against outsiders,
// "w"/"b" games not played (forfeits) with that colour, "-" a pairing bye.
inline std::vector<DutchHistoryEntry> colours(std::string_view code) {
    std::vector<DutchHistoryEntry> h;
    std::uint32_t round = 0;
    for (char ch : code) {
        ++round;
        // Opponents are named x1, x2 and so on after the round, which keeps them apart from the
        // players under test as long as no test uses such ids.
        const std::string opp = "x" + std::to_string(round);
        switch (ch) {
            // Played games score 1 half point, a draw; the forfeits below score 2, as wins.
            case 'W': h.push_back(game(opp, round, Color::White, 1)); break;
            case 'B': h.push_back(game(opp, round, Color::Black, 1)); break;
            case 'w': h.push_back(game(opp, round, Color::White, 2, std::nullopt, false)); break;
            case 'b': h.push_back(game(opp, round, Color::Black, 2, std::nullopt, false)); break;
            // Every other character lands here, not just "-". For "WB-" the result is White
            // against x1, Black against x2 and a bye in round 3.
            default: h.push_back(pairing_bye(round)); break;
        }
    }
    return h;
}

// Score and `had_bye` are taken as given and not derived from the history, so a test that needs
// them to agree must pass matching values.
inline DutchPlayer player(std::string id, std::uint32_t tpn, std::int32_t score_half,
                          std::vector<DutchHistoryEntry> history = {}, bool had_bye = false,
                          Availability availability = Availability::Active) {
    DutchPlayer p;
    // Has to precede the next line, which moves `id` away.
    p.name = "Player " + id;
    p.id = std::move(id);
    p.tpn = tpn;
    p.score_half = score_half;
    p.history = std::move(history);
    p.had_bye = had_bye;
    p.availability = availability;
    return p;
}

inline DutchRoundInput round_input(std::vector<DutchPlayer> players, std::uint32_t round, std::uint32_t rounds,
                                   InitialColor initial = InitialColor::White) {
    return {std::move(players), round, rounds, initial};
}

}  // namespace vantorelle::dutch_test

/*
 * Walks over the bye and then the boards of a result, looking each id up in the input and
 * collecting it in one set. That set catches a player used twice at once, and its final size shows
 * whether someone was left out. Rematches are checked on every board, colours only where neither
 * player is a top scorer. Failures are reported through gtest expectations.
 */
#pragma once
// Checks a paired round against the state it was paired from.

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "dutch/rules.hpp"
#include "dutch_score.hpp"

namespace vantorelle::dutch_test {

// Players paired once, active ones only, nobody re-paired against a former
// opponent, the bye to a player who never had one, colour rules kept
// outside the last-round top-scorer case. `allocated_byes` counts byes over
// a whole tournament when given.
inline void check_round(const DutchRoundInput& input, const DutchRoundResult& result,
                        std::map<std::string, int>* allocated_byes = nullptr) {
    const auto index = [&](const std::string& id) {
        const auto i = position_of(input, id);
        EXPECT_LT(i, input.players.size()) << id;
        return i;
    };
    std::set<std::string> seen;
    const auto take = [&](const std::string& id) {
        EXPECT_TRUE(seen.insert(id).second) << id << " appears twice in round " << input.round;
        EXPECT_EQ(input.players[index(id)].availability, Availability::Active);
    };

    if (result.bye) {
        take(*result.bye);
        const auto& p = input.players[index(*result.bye)];
        EXPECT_FALSE(p.had_bye) << *result.bye << " had a bye or a point without play already";
        if (allocated_byes) {
            // The map outlives the call and a new key starts at 0, so a second bye in a later
            // round counts to 2 and fails.
            EXPECT_EQ(++(*allocated_byes)[*result.bye], 1) << *result.bye;
        }
    }

    std::uint32_t board = 0;
    for (const auto& pairing : result.pairings) {
        // Boards must run 1, 2, 3 in the order listed, without gaps.
        EXPECT_EQ(pairing.board, ++board);
        take(pairing.white);
        take(pairing.black);
        const auto w = index(pairing.white);
        const auto b = index(pairing.black);

        // Only played games bar a new meeting; two players whose earlier game was forfeited may be
        // paired again.
        for (const auto& e : input.players[w].history)
            EXPECT_FALSE(e.played && e.opponent == pairing.black)
                << pairing.white << " and " << pairing.black << " meet again in round " << input.round;

        // One top scorer on the board lifts the colour checks for both players.
        const bool excused = is_dutch_topscorer(input, w) || is_dutch_topscorer(input, b);
        if (excused) continue;
        for (const auto& [i, got] : {std::pair{w, Color::White}, std::pair{b, Color::Black}}) {
            const auto& h = input.players[i].history;
            const auto pref = dutch_colour_preference(h);
            const auto colors = played_colors(h);
            // White counts plus one and Black minus one: from a difference of 1, another White
            // gives 2 and passes, while from 2 it gives 3 and fails.
            const int after = pref.difference + (got == Color::White ? 1 : -1);
            const bool thrice = colors.size() >= 2 && colors[0] == got && colors[1] == got;
            EXPECT_FALSE(pref.strength == PreferenceStrength::Absolute && pref.color != got)
                << input.players[i].id << " loses an absolute preference in round " << input.round;
            EXPECT_LE(std::abs(after), 2) << input.players[i].id << " in round " << input.round;
            EXPECT_FALSE(thrice) << input.players[i].id << " in round " << input.round;
        }
    }
    const auto active = static_cast<std::size_t>(
        std::count_if(input.players.begin(), input.players.end(),
                      [](const DutchPlayer& p) { return p.availability == Availability::Active; }));
    // With 5 active players, two boards and a bye make 5 ids. No id can be in the set twice, so a
    // smaller size means a missing player.
    EXPECT_EQ(seen.size(), active) << "round " << input.round << " leaves a player out";
    EXPECT_EQ(result.bye.has_value(), active % 2 == 1);
}

}  // namespace vantorelle::dutch_test

#pragma once
// A seeded Swiss tournament with random results, paired round by round by
// the built-in solver and folded the way the scheduler folds results. Shared
// by the property tests and the benchmark.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "dutch/solver.hpp"
#include "util/random.hpp"

namespace vantorelle::dutch_sim {

struct RoundRecord {
    DutchRoundInput input;  // what was paired
    Result<DutchRoundResult> result;
    DutchSearchStats stats;
};

inline std::vector<DutchPlayer> make_players(std::size_t count) {
    std::vector<DutchPlayer> players;
    for (std::size_t i = 0; i < count; ++i) {
        DutchPlayer p;
        p.id = fmt::format("p{}", i + 1);
        p.name = fmt::format("Player {}", i + 1);
        p.tpn = static_cast<std::uint32_t>(i + 1);
        players.push_back(std::move(p));
    }
    return players;
}

inline std::size_t index_of(const std::vector<DutchPlayer>& players, const std::string& id) {
    for (std::size_t i = 0; i < players.size(); ++i)
        if (players[i].id == id) return i;
    return players.size();
}

inline std::optional<FloatDirection> float_of(std::int32_t own, std::int32_t other) {
    if (own == other) return std::nullopt;
    return own < other ? FloatDirection::Up : FloatDirection::Down;
}

// Folds one paired round into the players: random results, now and then a
// game left unplayed (its winner may not get the pairing-allocated bye later).
inline void apply_round(std::vector<DutchPlayer>& players, std::uint32_t round, const DutchRoundResult& result,
                        SeededRng& rng) {
    if (result.bye) {
        auto& p = players[index_of(players, *result.bye)];
        p.score_half += 2;
        p.had_bye = true;
        p.history.push_back({std::nullopt, round, 2, false, std::nullopt, FloatDirection::Down, ByeKind::U});
    }
    for (const auto& pairing : result.pairings) {
        auto& w = players[index_of(players, pairing.white)];
        auto& b = players[index_of(players, pairing.black)];
        const auto roll = rng.below(100);
        const bool played = roll >= 3;
        std::int32_t h = roll < 40 ? 2 : roll < 70 ? 1 : 0;
        if (!played) h = roll == 0 ? 2 : 0;
        const auto wf = float_of(w.score_half, b.score_half);
        const auto bf = float_of(b.score_half, w.score_half);
        w.history.push_back({b.id, round, h, played, played ? std::optional(Color::White) : std::nullopt, wf,
                             std::nullopt});
        b.history.push_back({w.id, round, 2 - h, played, played ? std::optional(Color::Black) : std::nullopt, bf,
                             std::nullopt});
        w.score_half += h;
        b.score_half += 2 - h;
        if (!played) (h == 2 ? w : b).had_bye = true;
    }
}

// Pairs and plays `rounds` rounds, calling `seen` after each pairing; stops
// at the first round the solver cannot pair.
inline void run_tournament(std::size_t count, std::uint32_t rounds, std::uint64_t seed,
                           const std::function<void(const RoundRecord&)>& seen) {
    SeededRng rng(seed);
    auto players = make_players(count);
    for (std::uint32_t round = 1; round <= rounds; ++round) {
        RoundRecord rec{{clone_dutch_players(players), round, rounds, InitialColor::White}, {}, {}};
        rec.result = pair_dutch_round(rec.input, &rec.stats);
        seen(rec);
        if (!rec.result) return;
        apply_round(players, round, *rec.result, rng);
        // Now and then a player withdraws, so the count of players changes parity.
        if (rng.below(4) == 0) players[rng.below(players.size())].availability = Availability::Withdrawn;
    }
}

}  // namespace vantorelle::dutch_sim

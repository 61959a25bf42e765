#pragma once
// Small builders for scheduler tests: a configuration with n engines, an
// EPD opening file of numbered positions, and a one-line text form of a
// planned game so that whole schedules compare as tables.

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/scratch_dir.hpp"

#include "schedule/scheduler.hpp"

namespace vantorelle::schedule_test {

// A scratch folder of our own, removed at the end of the test.
class ScratchDir : public test_support::ScratchDir {
public:
    ScratchDir() : test_support::ScratchDir("vt-schedule") {}

    // `count` distinct start positions (they differ in the move number);
    // their suite indices are 0 … count − 1.
    std::filesystem::path epd(std::size_t count, const std::string& name = "book.epd") const {
        std::string text;
        for (std::size_t k = 1; k <= count; ++k)
            text += fmt::format("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 {}\n", k);
        return write(name, text);
    }
};

inline std::vector<ResolvedEngine> engines(std::size_t n) {
    std::vector<ResolvedEngine> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i].name = fmt::format("E{}", i + 1);
    return out;
}

// A configuration of the given format with the file's defaults, except
// `games` 1 and `repeat` off unless a test sets them.
inline TournamentConfig config(FormatKind format, std::uint32_t games = 1, bool repeat = false) {
    TournamentConfig c;
    c.format = format;
    c.games = games;
    c.repeat = repeat;
    return c;
}

inline Scheduler make(const TournamentConfig& c, std::size_t n, std::uint64_t seed = 1) {
    auto s = Scheduler::from_config(c, engines(n), seed);
    if (!s) throw std::runtime_error(s.error().message());
    return std::move(*s);
}

// "g3 p2 r1 0-1 o5" (game, pair, round, White-Black, opening index), with
// " tb1", " tb2" or " dec" for knockout tie-break phases.
inline std::string text(const PlannedGame& g) {
    std::string s = fmt::format("g{} p{} r{} {}-{} o{}", g.game, g.pair, g.round, g.white, g.black, g.opening.index);
    switch (g.phase) {
        case KnockoutPhase::Tiebreak1: s += " tb1"; break;
        case KnockoutPhase::Tiebreak2: s += " tb2"; break;
        case KnockoutPhase::Decider: s += " dec"; break;
        case KnockoutPhase::Regular: break;
    }
    return s;
}

inline std::vector<std::string> texts(const std::vector<PlannedGame>& games) {
    std::vector<std::string> out;
    for (const auto& g : games) out.push_back(text(g));
    return out;
}

// "0-1" per game, for tests that only look at who plays whom.
inline std::vector<std::string> pairings(const std::vector<PlannedGame>& games) {
    std::vector<std::string> out;
    for (const auto& g : games) out.push_back(fmt::format("{}-{}", g.white, g.black));
    return out;
}

// The next batch, which the test expects to exist.
inline std::vector<PlannedGame> batch(Scheduler& s, const std::vector<FinishedGame>& results = {}) {
    auto got = s.next_games(results);
    if (!got) throw std::runtime_error("next_games failed: " + got.error().message());
    if (!*got) throw std::runtime_error("next_games answered nothing");
    return std::move(**got);
}

inline FinishedGame result(const PlannedGame& g, double white_points) {
    return FinishedGame{std::nullopt, g.white, g.black, white_points};
}

}  // namespace vantorelle::schedule_test

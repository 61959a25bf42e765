#pragma once
// Run folders for the resume tests: logs written record by record, and the
// tournament file of a small Stockfish match.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "events/event.hpp"

namespace vantorelle::resume_support {

inline constexpr const char* kStartFen = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

// The log text of `events`, numbered from `first`.
inline std::string log_text(const std::vector<Event>& events, std::uint64_t first = 0) {
    std::string out;
    std::uint64_t seq = first;
    for (const auto& e : events) {
        const LoggedEvent record{seq, seq * 5, 1'700'000'000'000 + static_cast<std::int64_t>(seq), e};
        EXPECT_TRUE(record.serialize(out));
        out += '\n';
        ++seq;
    }
    return out;
}

inline Event started(std::vector<std::string> names, std::uint64_t seed) {
    return Event::TournamentStarted{"Cup", std::move(names), seed, "round-robin", 6};
}

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A tournament file of Stockfish engines under the given names.
inline std::string stockfish_config(const std::vector<std::string>& names, std::string_view extra = "") {
    std::string out = fmt::format("event = \"Cup\"\nformat = \"round-robin\"\ngames = 2\n{}\n", extra);
    for (const auto& name : names) {
        out += fmt::format(
            "[[engine]]\nname = \"{}\"\ncmd = \"{}/stockfish\"\ntc = \"60+1\"\nnodes = 2000\n"
            "[engine.option]\nThreads = 1\nHash = 16\n\n",
            name, VT_GAMES_DIR);
    }
    return out;
}

}  // namespace vantorelle::resume_support

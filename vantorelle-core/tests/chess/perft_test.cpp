// Node counts of the legal move tree against the public perft tables. The
// depths here keep the sanitizer build quick; `perft-suite` (bench/perft)
// runs the tables to their full depths in a Release build.

#include <gtest/gtest.h>

#include "chess/movegen.hpp"
#include "chess/notation.hpp"
#include "perft_cases.hpp"

namespace vantorelle {
namespace {

using testing::PerftCase;
using testing::read_perft_file;
using testing::shared_perft;

// On a mismatch, walks down to the root move whose subtree differs, so the
// failure names the position and the move.
std::string divide_report(const Position& pos, int depth, std::uint64_t expected) {
    std::string out = "position " + pos.fen(CastlingStyle::RookFiles) + " depth " + std::to_string(depth) +
                      " expected " + std::to_string(expected) + " got " + std::to_string(perft(pos, depth)) + "\n";
    for (Move m : legal_moves(pos))
        out += "  " + to_uci(m) + ": " + std::to_string(perft(pos.after(m), depth - 1)) + "\n";
    return out;
}

// Runs each case up to `max_depth` and up to `max_nodes` leaves per case.
void check_cases(const std::vector<PerftCase>& cases, bool chess960, int max_depth, std::uint64_t max_nodes) {
    ASSERT_FALSE(cases.empty());
    for (const auto& c : cases) {
        const auto pos = Position::from_fen(c.epd, chess960);
        ASSERT_TRUE(pos) << c.id << ": " << pos.error().message();
        for (auto [depth, nodes] : c.counts) {
            if (depth > max_depth || nodes > max_nodes) break;
            const std::uint64_t got = perft(*pos, depth);
            ASSERT_EQ(got, nodes) << c.id << "\n" << divide_report(*pos, depth, nodes);
        }
    }
}

TEST(PerftTest, TrickyPositions) {
    auto cases = read_perft_file(shared_perft("tricky.perft"));
    ASSERT_EQ(cases.size(), 19u);
    std::vector<PerftCase> standard;
    std::vector<PerftCase> xfen;
    bool saw_impossible = false;
    for (auto& c : cases) {
        if (c.id == "asymmetrical-and-king-on-h") {
            // Black's long castling right names a rook with no king on e8.
            saw_impossible = true;
            EXPECT_FALSE(Position::from_fen(c.epd, false)) << c.epd;
            continue;
        }
        (c.id.rfind("xfen-", 0) == 0 ? xfen : standard).push_back(c);
    }
    EXPECT_TRUE(saw_impossible);
    EXPECT_EQ(xfen.size(), 5u);
    check_cases(standard, false, 4, 2'000'000);
    check_cases(xfen, true, 4, 2'000'000);
}

TEST(PerftTest, Chess960Positions) {
    const auto cases = read_perft_file(shared_perft("chess960.perft"));
    ASSERT_EQ(cases.size(), 960u);
    check_cases(cases, true, 3, 1'000'000);
}

TEST(PerftTest, Chess960SampleDeeper) {
    auto cases = read_perft_file(shared_perft("chess960.perft"));
    ASSERT_EQ(cases.size(), 960u);
    std::vector<PerftCase> sample;
    for (std::size_t i = 0; i < cases.size(); i += 48) sample.push_back(cases[i]);
    check_cases(sample, true, 4, 1'500'000);
}

TEST(PerftTest, RandomPositions) {
    const auto cases = read_perft_file(shared_perft("random.perft"));
    ASSERT_GT(cases.size(), 6000u);
    std::vector<PerftCase> shallow;
    std::vector<PerftCase> deeper;
    for (std::size_t i = 0; i < cases.size(); i += 20) shallow.push_back(cases[i]);
    for (std::size_t i = 7; i < cases.size(); i += 300) deeper.push_back(cases[i]);
    check_cases(shallow, false, 3, 1'000'000);
    check_cases(deeper, false, 4, 2'000'000);
}

}  // namespace
}  // namespace vantorelle

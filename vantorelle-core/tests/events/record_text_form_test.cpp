// The text forms of the records events carry, written on their own (command
// results and the snapshot embed them this way).

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "events/text_form.hpp"
#include "json/text.hpp"

namespace vantorelle {
namespace {

TEST(RecordTextForm, GameResultWritesNullForAbsentFields) {
    // A draw puts neither side at fault, so both optionals are empty. This record keeps its keys
    // and writes null, so a reader finds the same four keys for every result.
    EXPECT_EQ(json_text(GameResult{GameOutcome::Draw, Termination::Stalemate, std::nullopt, std::nullopt}),
              R"({"outcome":"draw","reason":"stalemate","loser_at_fault":null,"detail":null})");
    EXPECT_EQ(json_text(GameResult{GameOutcome::WhiteWins, Termination::TimeForfeit, Color::Black, "flag"}),
              R"({"outcome":"white_wins","reason":"time_forfeit","loser_at_fault":"black","detail":"flag"})");
}

TEST(RecordTextForm, OpeningInfoOmitsAbsentKeys) {
    // The last two initializers, the repeated position and the false, leave no trace in the
    // expected text: info() passes on only the index, the source and the position.
    const Opening epd{"book.epd", "8/8/8/8/8/8/8/K1k5 w - - 0 1", std::nullopt, 4, {},
                      "8/8/8/8/8/8/8/K1k5 w - - 0 1", false};
    EXPECT_EQ(json_text(epd.info()), R"({"index":4,"source":"book.epd","fen":"8/8/8/8/8/8/8/K1k5 w - - 0 1"})");
    EXPECT_EQ(json_text(OpeningInfo{0, "start.pgn", std::nullopt, "e4 e5"}),
              R"({"index":0,"source":"start.pgn","san_line":"e4 e5"})");
}

TEST(RecordTextForm, StandingRowWithItsOptionalTail) {
    StandingRow row;
    row.rank = 1;
    row.shared_rank = true;
    row.name = "Alpha";
    row.points = 2.5;
    row.games = 4;
    row.wins = 2;
    row.losses = 1;
    row.draws = 1;
    row.time_losses = 1;
    EXPECT_EQ(json_text(row), R"({"rank":1,"shared_rank":true,"name":"Alpha","points":2.5,"games":4,"wins":2,)"
                              R"("losses":1,"draws":1,"time_losses":1,"crashes":0,"illegal":0})");
    // With elo and tie_breaks unset, the text above ended at "illegal". Once set, they follow it,
    // and the keys before them must not move.
    row.elo = 31.25;
    // The 3 is written as 3.0 because the value is a floating-point number, and whole values keep
    // their fraction.
    row.tie_breaks = {{TieBreakCriterion::BuchholzCut1, 6.5}, {TieBreakCriterion::TournamentPairingNumber, 3}};
    EXPECT_EQ(json_text(row),
              R"({"rank":1,"shared_rank":true,"name":"Alpha","points":2.5,"games":4,"wins":2,"losses":1,)"
              R"("draws":1,"time_losses":1,"crashes":0,"illegal":0,"elo":31.25,"tie_breaks":)"
              R"([{"criterion":"buchholz-cut1","value":6.5},{"criterion":"tournament-pairing-number","value":3.0}]})");
}

TEST(RecordTextForm, CrosstableFullAndEmpty) {
    // The two cells mirror each other: one win and one draw give A 1.5 points, which leaves B 0.5
    // from the same two games.
    const Crosstable table{{"A", "B"}, {{0, 1, 1, 0, 1, 1.5}, {1, 0, 0, 1, 1, 0.5}}};
    EXPECT_EQ(json_text(table), R"({"names":["A","B"],"cells":[{"row":0,"col":1,"wins":1,"losses":0,"draws":1,)"
                                R"("points":1.5},{"row":1,"col":0,"wins":0,"losses":1,"draws":1,"points":0.5}]})");
    // An empty table still writes both arrays, unlike the optional values elsewhere, which drop
    // out with their keys.
    EXPECT_EQ(json_text(Crosstable{}), R"({"names":[],"cells":[]})");
}

TEST(RecordTextForm, HardwareProfileLeavesOutAbsentValues) {
    HardwareProfile p{"linux", "x86_64", 8, 16384, std::string("Some CPU"), "hw-v1-0000000000000001"};
    EXPECT_EQ(json_text(p), R"({"os":"linux","arch":"x86_64","logical_cpus":8,"physical_memory_mb":16384,)"
                            R"("cpu_model":"Some CPU","fingerprint":"hw-v1-0000000000000001"})");
    // Clearing the two optionals must remove their keys entirely, with the remaining four in
    // unchanged order.
    p.physical_memory_mb.reset();
    p.cpu_model.reset();
    EXPECT_EQ(json_text(p), R"({"os":"linux","arch":"x86_64","logical_cpus":8,"fingerprint":"hw-v1-0000000000000001"})");
}

}  // namespace
}  // namespace vantorelle

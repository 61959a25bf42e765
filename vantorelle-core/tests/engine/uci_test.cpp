// The UCI texts: option declarations, the position and go commands, the
// info lines, and the JSON form of a declared option.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/uci.hpp"
#include "json/text.hpp"

namespace vantorelle {
namespace {

// ------------------------------------------------------- option declarations

struct OptionCase {
    std::string declaration;  // the text after "option name "
    // nullopt means the declaration is refused as a whole. A bad part inside an acceptable
    // declaration only leaves its own field unset.
    std::optional<EngineOption> expected;
};

class ParseUciOptionTest : public ::testing::TestWithParam<OptionCase> {};

// Compares whole options, so a field that should have stayed unset fails the case as well as a
// wrong value.
TEST_P(ParseUciOptionTest, ReadsTheDeclaration) {
    EXPECT_EQ(parse_uci_option(GetParam().declaration), GetParam().expected);
}

// The trailing arguments default to absent, so each row states only what the parser should find.
// An absent default and an empty one are different results: "default" with nothing after it gives
// an empty string, no "default" at all gives nullopt.
EngineOption opt(std::string name, std::string type, std::optional<std::string> def = std::nullopt,
                 std::optional<std::int64_t> min = std::nullopt, std::optional<std::int64_t> max = std::nullopt,
                 std::vector<std::string> vars = {}) {
    return EngineOption{std::move(name), std::move(type), std::move(def), min, max, std::move(vars)};
}

// A name is required, a type is not: without one the option counts as "string". Keywords match in
// lower case only, so "Type Case Type spin" is all name. Names, defaults and vars may contain
// spaces, and vars keep their order. A bound must be one whole number: "+64" gives 64, but "abc",
// "1 2", "+-1" and "--1" leave it unset, as does 9223372036854775808, one more than a signed
// 64-bit integer holds. "<empty>" is kept as written.
INSTANTIATE_TEST_SUITE_P(
    Declarations, ParseUciOptionTest,
    ::testing::Values(
        OptionCase{"Skill Level type spin default 20 min 0 max 20", opt("Skill Level", "spin", "20", 0, 20)},
        OptionCase{"Style type combo default Normal var Solid var Normal var Risky Style",
                   opt("Style", "combo", "Normal", {}, {}, {"Solid", "Normal", "Risky Style"})},
        OptionCase{"Clear Hash type button", opt("Clear Hash", "button")},
        OptionCase{"Hash    type\tspin", opt("Hash", "spin")},
        OptionCase{"type spin", std::nullopt},
        OptionCase{"", std::nullopt},
        OptionCase{"Bad type spin min abc max +64", opt("Bad", "spin", std::nullopt, std::nullopt, 64)},
        OptionCase{"Neg type spin min -5 max 5", opt("Neg", "spin", std::nullopt, -5, 5)},
        OptionCase{"Huge type spin max 9223372036854775808", opt("Huge", "spin")},
        OptionCase{"Twice type spin min 1 2", opt("Twice", "spin")},
        OptionCase{"Signs type spin min +-1 max --1", opt("Signs", "spin")},
        OptionCase{"Debug Log File type string default", opt("Debug Log File", "string", "")},
        OptionCase{"SyzygyPath type string default <empty>", opt("SyzygyPath", "string", "<empty>")},
        OptionCase{"Untyped default x", opt("Untyped", "string", "x")},
        OptionCase{"Path type string default C:\\My Files\\a b", opt("Path", "string", "C:\\My Files\\a b")},
        // The first section of a kind wins; a second one takes nothing.
        OptionCase{"Dup type spin default 1 default 2 min 3 min 4",
                   opt("Dup", "spin", "1", 3)},
        OptionCase{"Type Case Type spin", opt("Type Case Type spin", "string")}));

// ------------------------------------------------------------------ commands

struct GoCase {
    SearchLimits limits;
    // Adds the word "ponder" directly after "go"; the limits that follow are written as for a
    // normal search.
    bool ponder;
    std::string expected;
};

class UciGoCommandTest : public ::testing::TestWithParam<GoCase> {};

TEST_P(UciGoCommandTest, BuildsTheCommand) {
    EXPECT_EQ(uci_go_command(GetParam().limits, GetParam().ponder), GetParam().expected);
}

// Lets a table row build its limits in place: the callable changes a fresh SearchLimits, so
// whatever it does not touch stays at its default.
template <typename Set>
SearchLimits with(Set set) {
    SearchLimits l;
    set(l);
    return l;
}

// The two clock times differ, so swapping White's and Black's would change the expected text.
SearchLimits clocks() {
    SearchLimits l;
    l.wtime = 60000;
    l.btime = 59000;
    l.winc = 1000;
    l.binc = 1000;
    return l;
}

// The fields are set in another order than they are sent: movetime comes out ahead of the clocks
// although it is assigned after them.
SearchLimits everything() {
    SearchLimits l = clocks();
    l.movetime = 5;
    l.movestogo = 40;
    l.depth = 12;
    l.nodes = 1000000;
    l.stage = 3;  // never sent
    return l;
}

// "infinite" is added when nothing given bounds the search. An increment or movestogo alone does
// not bound it, so "winc 100" still ends in "infinite", while depth, nodes, movetime or a clock
// does. What counts is that a limit is set, not its size: a btime of 0 is sent and suppresses
// "infinite". A ponder search without limits is a bare "go ponder".
INSTANTIATE_TEST_SUITE_P(
    Limits, UciGoCommandTest,
    ::testing::Values(GoCase{with([](SearchLimits& l) { l.depth = 12; }), false, "go depth 12"},
                      GoCase{SearchLimits{}, false, "go infinite"},
                      GoCase{SearchLimits{}, true, "go ponder"},
                      GoCase{with([](SearchLimits& l) { l.winc = 100; }), false, "go winc 100 infinite"},
                      GoCase{with([](SearchLimits& l) { l.movestogo = 10; }), false, "go movestogo 10 infinite"},
                      GoCase{with([](SearchLimits& l) { l.nodes = 1; }), false, "go nodes 1"},
                      GoCase{with([](SearchLimits& l) { l.movetime = 250; }), false, "go movetime 250"},
                      GoCase{with([](SearchLimits& l) { l.btime = 0; }), false, "go btime 0"},
                      GoCase{clocks(), false, "go wtime 60000 btime 59000 winc 1000 binc 1000"},
                      GoCase{clocks(), true, "go ponder wtime 60000 btime 59000 winc 1000 binc 1000"},
                      GoCase{everything(), false,
                             "go movetime 5 wtime 60000 btime 59000 winc 1000 binc 1000 movestogo 40 depth 12 "
                             "nodes 1000000"}));

TEST(UciPositionCommandTest, SendsTheWholeGameFromItsStart) {
    // The position after e2e4 with Black to move, so e7e5 is a legal first move from it.
    const std::string fen = "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1";
    const std::vector<std::string> ponder = {"g1f3", "b8c6"};
    struct Case {
        // Braced in the order moves, start FEN, Chess960 flag. A start FEN of nullopt selects
        // "startpos".
        SearchPosition position;
        std::vector<std::string> extra;
        std::string expected;
    };
    const Case cases[] = {
        {{}, {}, "position startpos"},
        {{{"e2e4", "e7e5"}, std::nullopt, false}, {}, "position startpos moves e2e4 e7e5"},
        {{{}, fen, false}, {}, "position fen " + fen},
        {{{"e7e5"}, fen, false}, {}, "position fen " + fen + " moves e7e5"},
        {{{"e2e4", "e7e5"}, std::nullopt, false}, ponder, "position startpos moves e2e4 e7e5 g1f3 b8c6"},
        {{{}, std::nullopt, false}, ponder, "position startpos moves g1f3 b8c6"},
    };
    for (const auto& c : cases) {
        // The extra moves follow the game's own under a single "moves" word: e2e4 e7e5 with g1f3
        // b8c6 becomes one list of four. The word is left out only when both lists are empty, and
        // appears for extra moves alone.
        EXPECT_EQ(uci_position_command(c.position, c.extra), c.expected);
    }
}

// ---------------------------------------------------------------- info lines

struct InfoCase {
    // Becomes the suffix of the test name, so it may hold no spaces or punctuation.
    std::string name;
    std::vector<std::string> lines;
    // nullopt means no report at all, which is the result until a score of a known kind with a
    // value has arrived: "info depth 5 nodes 100" gives none, and neither does "score wdl 500" or
    // "score cp" without a number.
    std::optional<EvalInfo> eval;
    // Kept apart from the evaluation. The text is trimmed at both ends but keeps its inner spaces,
    // a blank one does not erase the one before, and words such as "depth 4" inside it are not
    // read as fields.
    std::optional<std::string> info_string;
};

// Centipawns and mate exclude each other and the later one stands: cp 120 followed by mate -3
// leaves only the mate. Lines with multipv above 1 leave score and pv alone but still update the
// counters: after "multipv 3 nodes 77 score cp -400" at depth 9 the report has depth 9 and 77
// nodes, yet keeps score 1 and pv a2a3.
class UciSearchInfoTest : public ::testing::TestWithParam<InfoCase> {};

TEST_P(UciSearchInfoTest, CollectsTheReport) {
    UciSearchInfo info;
    // One object takes all lines in order, and a field missing from a later line keeps its value.
    // Depth 12 becomes 13 and nodes 900 becomes 1200, while seldepth 20 and time 40 stay from the
    // first line.
    for (const auto& line : GetParam().lines) info.add_line(line);
    EXPECT_EQ(info.eval(), GetParam().eval);
    EXPECT_EQ(info.info_string(), GetParam().info_string);
}

// Score, mate and depth have no default value, so each row has to say whether it expects them; {}
// stands for absent.
EvalInfo ev(std::optional<std::int32_t> cp, std::optional<std::int32_t> mate, std::optional<std::uint32_t> depth,
            std::optional<std::uint32_t> seldepth = std::nullopt, std::optional<std::uint64_t> nodes = std::nullopt,
            std::optional<std::uint64_t> time = std::nullopt, std::optional<std::string> pv = std::nullopt) {
    return EvalInfo{cp, mate, depth, seldepth, nodes, time, std::move(pv)};
}

// A number that does not parse or fit leaves its field as it was: cp stays 30 after 2147483648,
// one above the signed 32-bit range, and 12x or a time of -1 sets nothing. A pv takes the rest of
// its line, so a "depth 9" behind it becomes part of the pv. The three numbers after wdl are
// passed over and the nodes behind them are still read. Only lines whose first word is exactly
// "info" count, which leaves out "infodepth 3".
INSTANTIATE_TEST_SUITE_P(
    Lines, UciSearchInfoTest,
    ::testing::Values(
        InfoCase{"SecondaryLinesLeaveTheMainScore",
                 {"info depth 10 multipv 1 score cp 35 pv e2e4 e7e5", "info depth 10 multipv 2 score cp 20 pv d2d4"},
                 ev(35, {}, 10, {}, {}, {}, "e2e4 e7e5"),
                 {}},
        InfoCase{"MateReplacesCentipawns",
                 {"info depth 7 score cp 120 pv e2e4", "info depth 8 score mate -3 pv f2f3 e7e5"},
                 ev({}, -3, 8, {}, {}, {}, "f2f3 e7e5"),
                 {}},
        InfoCase{"CentipawnsReplaceMate",
                 {"info score mate 2", "info score cp -7"},
                 ev(-7, {}, {}),
                 {}},
        InfoCase{"BoundScoresCount",
                 {"info score cp 15 lowerbound nodes 5000"},
                 ev(15, {}, {}, {}, 5000),
                 {}},
        InfoCase{"UpperBoundThenMoreFields",
                 {"info depth 3 score mate 4 upperbound time 12 pv a2a3"},
                 ev({}, 4, 3, {}, {}, 12, "a2a3"),
                 {}},
        InfoCase{"WithoutAScoreThereIsNoReport", {"info depth 5 nodes 100"}, std::nullopt, {}},
        InfoCase{"FieldsKeepTheirLatestValue",
                 {"info depth 12 seldepth 20 nodes 900 time 40 score cp 10 pv e2e4",
                  "info depth 13 currmove g1f3 currmovenumber 2", "info nodes 1200 nps 30000 hashfull 3 tbhits 0"},
                 ev(10, {}, 13, 20, 1200, 40, "e2e4"),
                 {}},
        InfoCase{"PlusSignsAndBadNumbers",
                 {"info depth +4 nodes 12x score cp +25 time -1 seldepth 99999999999"},
                 ev(25, {}, 4),
                 {}},
        InfoCase{"OverflowLeavesTheField",
                 {"info score cp 30", "info score cp 2147483648 depth 4294967296 nodes 18446744073709551616"},
                 ev(30, {}, {}),
                 {}},
        InfoCase{"MissingValuesAreHarmless", {"info score cp 5 depth", "info nodes"}, ev(5, {}, {}), {}},
        InfoCase{"ScoreWithoutKindAndValue", {"info depth 2 score cp"}, std::nullopt, {}},
        InfoCase{"UnknownScoreKind", {"info score wdl 500 depth 3"}, std::nullopt, {}},
        InfoCase{"SecondaryLineStillGivesDepthAndNodes",
                 {"info depth 1 score cp 1 pv a2a3", "info depth 9 multipv 3 nodes 77 score cp -400 pv h2h4"},
                 ev(1, {}, 9, {}, 77, {}, "a2a3"),
                 {}},
        InfoCase{"PvEndsTheLine", {"info score cp 3 pv e2e4 depth 9"}, ev(3, {}, {}, {}, {}, {}, "e2e4 depth 9"), {}},
        InfoCase{"WdlTokensAreSkipped",
                 {"info depth 1 seldepth 1 multipv 1 score cp 18 wdl 36 929 35 nodes 20 nps 10000 tbhits 0 time 2 pv "
                  "e2e4"},
                 ev(18, {}, 1, 1, 20, 2, "e2e4"),
                 {}},
        InfoCase{"InfoStringLatestNonEmptyWins",
                 {"info string first", "info string   second  text  ", "info string    ", "info depth 2"},
                 std::nullopt,
                 "second  text"},
        InfoCase{"InfoStringTakesNothingElse", {"info string depth 4 score cp 9"}, std::nullopt, "depth 4 score cp 9"},
        InfoCase{"OtherLinesAreIgnored",
                 {"information depth 3 score cp 4", "info", "readyok", "infodepth 3"},
                 std::nullopt,
                 {}}),
    [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------- option as JSON

TEST(EngineOptionJsonTest, KeysInOrderAndAbsentOnesLeftOut) {
    // Sets every field at once, though a combo has no use for bounds, so that one text comparison
    // fixes the order of all six keys.
    EXPECT_EQ(json_text(opt("Style", "combo", "Normal", -1, 5, {"Solid", "Risky Style"})),
              R"({"name":"Style","type":"combo","default":"Normal","min":-1,"max":5,"vars":["Solid","Risky Style"]})");
    EXPECT_EQ(json_text(opt("Clear Hash", "button")), R"({"name":"Clear Hash","type":"button"})");
    // An empty default is still written, because it is a value the engine declared; only an absent
    // one loses its key.
    EXPECT_EQ(json_text(opt("Log", "string", "")), R"({"name":"Log","type":"string","default":""})");
}

}  // namespace
}  // namespace vantorelle

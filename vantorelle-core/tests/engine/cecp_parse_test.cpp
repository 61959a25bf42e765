// The text side of the CECP driver: feature lines, option declarations,
// time-control commands and thinking lines.

#include <gtest/gtest.h>

#include "engine/cecp.hpp"

namespace vantorelle {
namespace {

// Each test here walks a table of inputs and expected results, so a new rule is added as a row.
// For feature lines, a key runs to the first '=', and quotes count only in the value: they are
// stripped, and the spaces between them are kept. So x=ab"c d"e gives the value "abc de", while
// a"b=1 keeps the quote in its key.
TEST(CecpFeatureLine, SplitsPairsAsTheEngineQuotedThem) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<CecpFeature> want;
    };
    // The pairs are compared as an ordered list, so order matters as well as content. A word
    // without '=' or with an empty key vanishes, but "san=" must survive with an empty value.
    const Case cases[] = {
        {"quoted name with spaces",
         R"(ping=1 myname="Fairy Max 5" done=0)",
         {{"ping", "1"}, {"myname", "Fairy Max 5"}, {"done", "0"}}},
        {"later '=' belongs to the value", "option=a=b", {{"option", "a=b"}}},
        {"quote in the key is part of it", R"(a"b=1)", {{"a\"b", "1"}}},
        {"quote in the middle of a value", R"(x=ab"c d"e)", {{"x", "abc de"}}},
        {"runs of spaces and a pair without '='", "  ping=1   junk  done=1 ", {{"ping", "1"}, {"done", "1"}}},
        {"empty key dropped, empty value kept", "=1 san=", {{"san", ""}}},
        {"a tab is an ordinary character", "a=1\tb=2", {{"a", "1\tb=2"}}},
        {"unclosed quote runs to the end", R"(myname="Open Name done=1)", {{"myname", "Open Name done=1"}}},
        {"option value keeps its inner words",
         R"(option="Hash -spin 64 1 4096" usermove=1)",
         {{"option", "Hash -spin 64 1 4096"}, {"usermove", "1"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(parse_cecp_features(c.text), c.want);
    }
}

// The name may itself hold spaces and dashes: "Randomizer (0-50) -slider 0 0 50" keeps its
// "(0-50)" and still finds the type after it. Several declared types fold into one, with file and
// path becoming string and slider becoming spin.
TEST(CecpOptionDeclaration, ReadsNameTypeDefaultBoundsAndChoices) {
    using V = std::vector<std::string>;
    // An empty want means the declaration is refused as a whole, as when no type follows the dash.
    struct Case {
        const char* declaration;
        std::optional<EngineOption> want;
    };
    // The default is the first word after the type, so "happy birthday!" yields "happy". Combo
    // choices lose their leading stars, and blank ones are dropped. Spin bounds are read
    // separately: "abc" leaves the minimum empty while +64 still sets the maximum, and
    // 9223372036854775808, one above the largest int64, leaves the maximum empty. A lone bound, as
    // in "5 1", sets neither.
    const Case cases[] = {
        {"Threads -spin 1 1 64", EngineOption{"Threads", "spin", "1", 1, 64, {}}},
        {"Opening Book -file book.bin", EngineOption{"Opening Book", "string", "book.bin", {}, {}, {}}},
        {"Dir -path /tmp/x", EngineOption{"Dir", "string", "/tmp/x", {}, {}, {}}},
        {"Randomizer (0-50) -slider 0 0 50", EngineOption{"Randomizer (0-50)", "spin", "0", 0, 50, {}}},
        {"Clear Hash -button", EngineOption{"Clear Hash", "button", {}, {}, {}, {}}},
        {"Resign -check 0", EngineOption{"Resign", "check", "0", {}, {}, {}}},
        {"Greeting -string happy birthday!", EngineOption{"Greeting", "string", "happy", {}, {}, {}}},
        {"Style -combo Solid /// *Normal /// Risky Style",
         EngineOption{"Style", "combo", "Solid", {}, {}, V{"Solid", "Normal", "Risky Style"}}},
        {"Odd -combo ///  /// **Only", EngineOption{"Odd", "combo", "///", {}, {}, V{"Only"}}},
        {"Bounds -spin 5 abc +64", EngineOption{"Bounds", "spin", "5", {}, 64, {}}},
        {"Short -spin 5 1", EngineOption{"Short", "spin", "5", {}, {}, {}}},
        {"Huge -spin 1 -9223372036854775808 9223372036854775808",
         EngineOption{"Huge", "spin", "1", INT64_MIN, {}, {}}},
        {"Saved -save", EngineOption{"Saved", "save", {}, {}, {}, {}}},
        {"  Padded name   -spin 1 0 2", EngineOption{"Padded name", "spin", "1", 0, 2, {}}},
        {"nodash", std::nullopt},
        {"Name -", std::nullopt},
        {"Name -   ", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.declaration);
        EXPECT_EQ(parse_cecp_option(c.declaration), c.want);
    }
}

TEST(CecpTimeControl, AnnouncesStagesAndPerMoveTimesInTheProtocolsTerms) {
    using S = TimeControlSession;
    auto stages = [](std::vector<S> s, TimeControlKind kind = TimeControlKind::Increment) {
        TimeControl tc;
        tc.kind = kind;
        tc.sessions = std::move(s);
        return tc;
    };
    auto per_move = [](std::uint64_t ms) {
        TimeControl tc;
        tc.kind = TimeControlKind::PerMove;
        tc.move_ms = ms;
        return tc;
    };
    // Forty moves in 90 minutes, then 30 minutes for the rest, with 30 seconds added per move;
    // times are in milliseconds.
    const TimeControl classic = stages({S{40, 90 * 60000, 30000}, S{std::nullopt, 30 * 60000, 30000}});
    struct Case {
        const char* what;
        TimeControl tc;
        std::uint64_t stage;
        std::optional<std::string> want;
    };
    // The base time is cut to whole seconds and shows them only when they are not zero: 90000 ms
    // is "1:30", 60999 ms is "1". The increment keeps its milliseconds, so 1234 becomes "1.234".
    // Time per move rounds up instead, so 1 ms gives "st 1" and not "st 0".
    const Case cases[] = {
        {"first stage of a classic control", classic, 0, "level 40 90 30"},
        {"second stage has no move count", classic, 1, "level 0 30 30"},
        {"a stage past the end is the last one", classic, 7, "level 0 30 30"},
        {"game in 5 plus 3", stages({S{std::nullopt, 300000, 3000}}), 0, "level 0 5 3"},
        {"seconds and a half-second increment", stages({S{std::nullopt, 90000, 500}}), 0, "level 0 1:30 0.5"},
        {"two seconds plus a tenth", stages({S{std::nullopt, 2000, 100}}), 0, "level 0 0:02 0.1"},
        {"parts of a second dropped", stages({S{std::nullopt, 60999, 0}}), 0, "level 0 1 0"},
        {"milliseconds of increment kept", stages({S{std::nullopt, 60000, 1234}}), 0, "level 0 1 1.234"},
        {"delays are not announced", stages({S{40, 600000, 0}}, TimeControlKind::Delay), 0, "level 40 10 0"},
        {"Bronstein alike", stages({S{std::nullopt, 120000, 2000}}, TimeControlKind::Bronstein), 0, "level 0 2 2"},
        {"per move rounds up", per_move(2500), 0, "st 3"},
        {"per move whole seconds", per_move(3000), 0, "st 3"},
        {"per move below a second", per_move(1), 0, "st 1"},
        {"unlimited sends nothing", TimeControl{}, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(cecp_time_control_command(c.tc, c.stage), c.want);
    }
}

TEST(CecpThinking, ReadsOnlyLinesWhoseFirstFourWordsAreNumbers) {
    EXPECT_EQ(parse_cecp_thinking("9 135 1520 1234567 e2e4 e7e5"),
              (CecpThinking{9, 135, 1520, 1234567, "e2e4 e7e5"}));
    // Outer spaces are ignored and the score may be negative; with nothing after the fourth
    // number, the variation is absent rather than an empty string.
    EXPECT_EQ(parse_cecp_thinking("  10   -20 0 7  "), (CecpThinking{10, -20, 0, 7, std::nullopt}));
    // These rows fail on a depth with a dot, too few words, a fraction, or a negative depth or
    // time.
    for (const char* line : {"9. 135 1520 1234567 e2e4", "9 135 1520", "move e2e4", "9 1.5 1520 100",
                             "-1 0 0 0", "9 135 -1 100", "1-0 {White mates}", ""}) {
        SCOPED_TRACE(line);
        EXPECT_FALSE(parse_cecp_thinking(line));
    }
}

TEST(CecpThinking, EvaluationFollowsTheLatestLine) {
    struct Step {
        std::string line;
        std::optional<EvalInfo> want;  // after the line
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    // Time arrives in hundredths of a second and is stored in milliseconds, so 1520 becomes 15200.
    // Scores from 90000 up in size are mates, counted as half the distance to 100000: 99995 gives
    // 2 and 90000 gives 5000. The count never drops below one, so -99999 and -150000 both give -1.
    const Case cases[] = {
        {"four-word line keeps the variation and reads a mate score",
         {{"9 135 1520 1234567 e2e4 e7e5", EvalInfo{135, {}, 9, {}, 1234567, 15200, "e2e4 e7e5"}},
          {"10 99995 1800 2000000", EvalInfo{{}, 2, 10, {}, 2000000, 18000, "e2e4 e7e5"}}}},
        {"mate scores at the edges",
         {{"1 -99999 0 1", EvalInfo{{}, -1, 1, {}, 1, 0, {}}},
          {"1 89999 0 1", EvalInfo{89999, {}, 1, {}, 1, 0, {}}},
          {"1 90000 0 1", EvalInfo{{}, 5000, 1, {}, 1, 0, {}}},
          {"1 -150000 0 1", EvalInfo{{}, -1, 1, {}, 1, 0, {}}},
          {"1 -2147483648 0 1", EvalInfo{{}, -1, 1, {}, 1, 0, {}}}}},
        {"no line yet, and lines that are not thinking leave it alone",
         {{"Illegal move: sd 3", std::nullopt},
          {"3 -40 12 900 d2d4", EvalInfo{-40, {}, 3, {}, 900, 120, "d2d4"}},
          {"offer draw", EvalInfo{-40, {}, 3, {}, 900, 120, "d2d4"}}}},
        {"a huge time saturates", {{"1 0 18446744073709551615 1", EvalInfo{0, {}, 1, {}, 1, UINT64_MAX, {}}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh object per case, but shared by its steps, because a later line without a
        // variation must still show the earlier one.
        CecpSearchInfo info;
        for (const auto& step : c.steps) {
            SCOPED_TRACE(step.line);
            info.add_line(step.line);
            // Checked after every line, so a line that is not thinking output is seen to leave the
            // evaluation as it was, or still absent.
            EXPECT_EQ(info.eval(), step.want);
        }
    }
}

}  // namespace
}  // namespace vantorelle

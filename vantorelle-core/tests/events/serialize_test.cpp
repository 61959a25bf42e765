/*
 * Checks the JSON text of events in two settings with different rules for numbers. A log line must
 * match its golden text exactly, is appended to the caller's buffer, and fails without touching
 * that buffer when a required number is not finite. The same records written through a
 * JsonTextWriter into other text turn such a number into null and carry on.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>

#include "events/event.hpp"
#include "events/fixtures.hpp"
#include "events/text_form.hpp"
#include "json/text.hpp"

namespace vantorelle {
namespace {

using event_fixtures::goldens;

TEST(Serialize, GoldenLines) {
    std::set<EventKind> kinds;
    for (const auto& g : goldens()) {
        std::string out;
        ASSERT_TRUE(g.record.serialize(out).has_value()) << g.name;
        EXPECT_EQ(out, g.line) << g.name;
        kinds.insert(g.record.event.kind());
    }
    // Kinds are collected in a set, so several goldens of one kind count once. An event kind added
    // without a golden line makes this comparison fail.
    EXPECT_EQ(kinds.size(), kEventKindCount);
}

TEST(Serialize, AppendsToWhatTheBufferHolds) {
    // The buffer already holds a complete line. Serializing must neither clear it nor add a line
    // feed of its own; ending the line is left to the caller.
    std::string out = "{\"seq\":0}\n";
    const LoggedEvent e{1, 2, 3, Event::HumanRoundPublished{5}};
    ASSERT_TRUE(e.serialize(out).has_value());
    EXPECT_EQ(out, "{\"seq\":0}\n{\"seq\":1,\"t_ms\":2,\"wall_ms\":3,\"type\":\"human_round_published\",\"round\":5}");
}

TEST(Serialize, RequiredFloatsMustBeFinite) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    StandingRow bad_points = event_fixtures::plain_row();
    bad_points.points = nan;
    StandingRow bad_tie_break = event_fixtures::rated_row();
    // The second tie-break is the bad one, so the check has to go past the first entry of the
    // list.
    bad_tie_break.tie_breaks[1].value = -inf;
    struct Case {
        const char* name;
        Event event;
        const char* key;
    };
    // The error names the innermost key, even inside a row, a tie-break or a crosstable cell.
    // Where two values are bad, the first one written is reported: "lower" comes before the NaN
    // that follows it.
    const Case cases[] = {
        {"pair points", Event::PairCompleted{1, "A", "B", nan}, "points_first"},
        {"llr", Event::SprtUpdate{inf, -2.9, 2.9, 10}, "llr"},
        {"first of two bad", Event::SprtUpdate{0.0, -inf, nan, 10}, "lower"},
        {"bye points", Event::ByeAwarded{1, "A", nan}, "points"},
        {"row points", Event::StandingsSnapshot{{event_fixtures::plain_row(), bad_points}}, "points"},
        {"tie-break value", Event::StandingsSnapshot{{bad_tie_break}}, "value"},
        {"crosstable cell", Event::TournamentFinished{{}, "completed", Crosstable{{"A", "B"}, {{0, 1, 1, 0, 0, inf}}}},
         "points"},
    };
    for (const Case& c : cases) {
        // The starting text reveals a partial write: a failure found halfway through a record must
        // roll back everything already appended.
        std::string out = "kept";
        const auto r = LoggedEvent{7, 0, 0, c.event}.serialize(out);
        ASSERT_FALSE(r.has_value()) << c.name;
        EXPECT_EQ(r.error().text(), std::string("field `") + c.key + "` is not a finite number") << c.name;
        EXPECT_EQ(out, "kept") << c.name;
    }
}

TEST(TextForm, RecordsInsideOtherText) {
    // The writer puts the separators; each record is the same object as in a log line.
    std::string out;
    // The writer appends to out and keeps track of where commas belong, so records written by
    // field() and by write_json() can be mixed in one object.
    JsonTextWriter w(out);
    w.begin_object();
    w.field("result", GameResult{GameOutcome::BlackWins, Termination::TimeForfeit, Color::White, std::nullopt});
    w.key("rows");
    w.begin_array();
    write_json(w, event_fixtures::plain_row());
    write_json(w, event_fixtures::plain_row());
    w.end_array();
    StandingRow nan_points = event_fixtures::plain_row();
    nan_points.points = std::numeric_limits<double>::quiet_NaN();
    w.field("bad", nan_points);  // outside the log a lost value is null, not a failure
    w.field("n", 1u);
    w.end_object();
    const std::string row =
        R"({"rank":2,"shared_rank":true,"name":"Beta","points":1.5,"games":3,"wins":1,"losses":1,"draws":1,"time_losses":0,"crashes":1,"illegal":0})";
    const std::string nan_row =
        R"({"rank":2,"shared_rank":true,"name":"Beta","points":null,"games":3,"wins":1,"losses":1,"draws":1,"time_losses":0,"crashes":1,"illegal":0})";
    EXPECT_EQ(out, R"({"result":{"outcome":"black_wins","reason":"time_forfeit","loser_at_fault":"white","detail":null},"rows":[)" +
                       row + "," + row + R"(],"bad":)" + nan_row + R"(,"n":1})");
}

}  // namespace
}  // namespace vantorelle

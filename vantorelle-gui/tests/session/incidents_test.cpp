/*
 * Checks how trouble in a run becomes a short list of incidents. Draft functions turn an event
 * into an IncidentDraft, and record_incident files it in the session state under an id hashed from
 * code, engine and a normalised detail. Reports with the same id merge into one entry, and both
 * the entries and their recent events are capped. A later automatic restart annotates an existing
 * entry instead of adding one. The tests call these functions on plain local states, without a bus
 * or threads.
 */
#include "session/incidents.hpp"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace vantorelle {
namespace {

using Strings = std::vector<std::string>;

// Counts pieces, not bytes: 180 times a two-byte letter gives 360 bytes.
std::string repeat(std::string_view piece, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += piece;
    return out;
}

TEST(IncidentIdTest, FnvMatchesPublishedVectors) {
    // Empty input returns the FNV-1a offset basis unchanged. Fixed values keep ids equal between
    // builds, which std::hash would not promise.
    EXPECT_EQ(fnv1a64(""), 0xcbf29ce484222325ull);
    EXPECT_EQ(fnv1a64("a"), 0xaf63dc4c8601ec8cull);
    EXPECT_EQ(fnv1a64("foobar"), 0x85944171f73967e8ull);
}

TEST(IncidentIdTest, FingerprintFoldsCaseDigitsAndSpace) {
    // Spelled as bytes, so the test does not depend on the encoding of the source file.
    const std::string e_acute = "\xC3\xA9";  // é, two bytes
    // The cut counts characters, not bytes. An "a" followed by 200 two-byte letters keeps the "a"
    // and 179 of them, which is 180 characters in 359 bytes. Only ASCII letters are lowered, while
    // space runs include the no-break and the ideographic space.
    struct Case {
        const char* name;
        std::string detail;
        std::string fingerprint;
    } cases[] = {
        {"ascii case", "Engine CRASHED", "engine crashed"},
        {"non-ascii letters keep their case", "\xC3\x89t\xC3\xA9", "\xC3\x89t\xC3\xA9"},
        {"digit runs", "move 12 after 3045ms, 7", "move # after #ms, #"},
        {"space runs", "a  \t\n b", "a b"},
        {"unicode space runs", "a\xC2\xA0\xE3\x80\x80 b", "a b"},
        {"trimmed", " \t stalled \n", "stalled"},
        {"empty", "", ""},
        {"cut at 180 ascii", repeat("x", 200), repeat("x", 180)},
        {"cut at 180 characters of two bytes", repeat(e_acute, 200), repeat(e_acute, 180)},
        {"cut never splits a sequence", "a" + repeat(e_acute, 200), "a" + repeat(e_acute, 179)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(incident_fingerprint(c.detail), c.fingerprint) << c.name;
    }
}

TEST(IncidentIdTest, IdHashesCodeEngineAndFingerprint) {
    // The hash input is code, engine and fingerprint joined by bars. A missing engine leaves its
    // place empty but keeps both bars, as in the next check.
    EXPECT_EQ(incident_id("stall", "Alpha", "No reply 30 s"),
              fmt::format("incident-{:016x}", fnv1a64("stall|Alpha|no reply # s")));
    EXPECT_EQ(incident_id("persistence-failure", std::nullopt, ""),
              fmt::format("incident-{:016x}", fnv1a64("persistence-failure||")));
    // Zero-padded to 16 digits whatever the hash.
    EXPECT_EQ(incident_id("x", std::nullopt, "y").size(), std::string("incident-").size() + 16);

    // Both details reduce to "move # took #ms", so a repeated fault with other numbers keeps its
    // id.
    EXPECT_EQ(incident_id("crash", "A", "Move 12  took 300MS"), incident_id("crash", "A", "move 7 took 5ms"));
    EXPECT_NE(incident_id("crash", "A", "lost"), incident_id("crash", "B", "lost"));
    EXPECT_NE(incident_id("crash", "A", "lost"), incident_id("stall", "A", "lost"));
}

// The actions come in a fixed order: those for a game, those for an engine, then the run folder
// for a recording failure. A draft with none of the three gets an empty list.
TEST(IncidentActionsTest, ListsByGameEngineAndRecordingFailure) {
    struct Case {
        std::optional<std::uint64_t> game;
        std::optional<std::string> engine;
        std::string code;
        Strings actions;
    } cases[] = {
        {std::nullopt, std::nullopt, "stall", {}},
        {std::nullopt, std::nullopt, "persistence-failure", {"reveal-run-folder"}},
        {4, std::nullopt, "time-forfeit", {"open-game", "override-result", "void-replay"}},
        {std::nullopt, "A", "stall", {"load-transcript", "reveal-transcript", "withdraw-engine"}},
        {4, "A", "persistence-failure",
         {"open-game", "override-result", "void-replay", "load-transcript", "reveal-transcript", "withdraw-engine",
          "reveal-run-folder"}},
    };
    for (const Case& c : cases) {
        IncidentDraft d;
        d.game = c.game;
        d.code = c.code;
        d.engine = c.engine;
        EXPECT_EQ(incident_actions(d), c.actions) << c.code;
    }
}

// The code is fixed, so engine and detail alone decide which drafts share an id. Tests overwrite
// the other fields as needed.
IncidentDraft draft(std::string engine, std::string detail, std::optional<std::uint64_t> game = std::nullopt) {
    return IncidentDraft{.game = game,
                         .code = "process-crash",
                         .summary = "Engine process crashed",
                         .detail = std::move(detail),
                         .engine = std::move(engine),
                         .recovery_result = std::nullopt,
                         .severity = "warning",
                         .recovery_attempted = false,
                         .tournament_continues = true};
}

TEST(RecordIncidentTest, EquivalentReportsMergeIntoOne) {
    SessionState s;
    // This detail and the second one below both become "exit # at move #", so they meet under one
    // id despite different numbers, case and spacing.
    IncidentDraft first = draft("A", "exit 11 at move 4", 3);
    first.recovery_attempted = true;
    first.recovery_result = "Restart scheduled";
    // The numbers are the sequence number, the run time and the wall time. First and last seen use
    // the wall time, recent events the run time.
    record_incident(s, 10, 100, 1000, first);

    // Has no game and no recovery, and differs in summary and severity, to show which fields a
    // merge takes over.
    IncidentDraft second = draft("A", "EXIT 139  at move 40");
    second.summary = "another summary";
    second.severity = "critical";
    second.tournament_continues = false;
    record_incident(s, 11, 200, 2000, second);

    ASSERT_EQ(s.incidents_by_id.size(), 1u);
    const Incident& i = s.incidents_by_id.begin()->second;
    EXPECT_EQ(i.occurrence_count, 2u);
    // Detail, last seen and the continue flag follow the newest report, while summary, severity
    // and first seen stay with the first.
    EXPECT_EQ(i.detail, "EXIT 139  at move 40");
    EXPECT_EQ(i.summary, "Engine process crashed");  // from the first report
    EXPECT_EQ(i.severity, "warning");
    EXPECT_EQ(i.first_seen, 1000);
    EXPECT_EQ(i.last_seen, 2000);
    EXPECT_EQ(i.game, 3u);  // a report without a game keeps the earlier one
    // The second report attempted no recovery, which must not erase the earlier attempt or its
    // result.
    EXPECT_TRUE(i.recovery_attempted);
    EXPECT_EQ(i.recovery_result, "Restart scheduled");
    EXPECT_FALSE(i.tournament_continues);
    ASSERT_EQ(i.recent_events.size(), 2u);
    EXPECT_EQ(i.recent_events[1], (RecentEvent{11, 200, "process-crash", "EXIT 139  at move 40"}));

    // The same detail from another engine is another incident.
    record_incident(s, 12, 300, 3000, draft("B", "exit 11 at move 4"));
    EXPECT_EQ(s.incidents_by_id.size(), 2u);
}

TEST(RecordIncidentTest, NinthReportDropsTheOldestRecentEvent) {
    SessionState s;
    // Nine identical reports go into a list that holds eight, so seq 1 falls out and 2 to 9
    // remain. The occurrence count is not capped with it.
    for (std::uint64_t n = 1; n <= 9; ++n) record_incident(s, n, n, static_cast<std::int64_t>(n), draft("A", "x"));
    const Incident& i = s.incidents_by_id.begin()->second;
    EXPECT_EQ(i.occurrence_count, 9u);
    ASSERT_EQ(i.recent_events.size(), 8u);
    EXPECT_EQ(i.recent_events.front().seq, 2u);
    EXPECT_EQ(i.recent_events.back().seq, 9u);
}

TEST(RecordIncidentTest, FiftyFirstEvictsTheLeastRecentlySeen) {
    SessionState s;
    // E0 to E49 are last seen at 1000 to 1049 and fill the list. Moving E0 to 5000 leaves E1, at
    // 1001, as the one to go.
    for (int n = 0; n < 50; ++n) record_incident(s, n, 0, 1000 + n, draft(fmt::format("E{}", n), "x"));
    // The first created is seen again, so the second is now the stalest.
    record_incident(s, 50, 0, 5000, draft("E0", "x"));
    record_incident(s, 51, 0, 6000, draft("New", "x"));
    ASSERT_EQ(s.incidents_by_id.size(), 50u);
    EXPECT_TRUE(s.incidents_by_id.contains(incident_id("process-crash", "E0", "x")));
    EXPECT_FALSE(s.incidents_by_id.contains(incident_id("process-crash", "E1", "x")));
    EXPECT_TRUE(s.incidents_by_id.contains(incident_id("process-crash", "New", "x")));

    // Equal last_seen: the smallest id goes.
    SessionState t;
    // Only the last insertion exceeds the cap, and all 51 share the same time, so the id alone
    // decides. The newcomer takes part in that choice as well.
    for (int n = 0; n < 51; ++n) record_incident(t, n, 0, 7, draft(fmt::format("E{}", n), "x"));
    std::string smallest = incident_id("process-crash", "E0", "x");
    // Comparing ids as text is enough, because the padded hash gives them all the same length.
    for (int n = 1; n < 51; ++n) smallest = std::min(smallest, incident_id("process-crash", fmt::format("E{}", n), "x"));
    EXPECT_EQ(t.incidents_by_id.size(), 50u);
    EXPECT_FALSE(t.incidents_by_id.contains(smallest));
}

// The illegal move is the latest incident at 300 but attempted no recovery, so the annotation must
// pass over it to the stall at 200.
TEST(AutomaticRestartTest, AnnotatesTheLatestRecoveringIncidentOfTheEngine) {
    SessionState s;
    IncidentDraft crash = draft("A", "crashed");
    crash.recovery_attempted = true;
    record_incident(s, 1, 10, 100, crash);
    IncidentDraft stall = draft("A", "stalled");
    stall.code = "stall";
    stall.recovery_attempted = true;
    // Starts as false so that the change to true by the restart can be seen.
    stall.tournament_continues = false;
    record_incident(s, 2, 20, 200, stall);
    IncidentDraft illegal = draft("A", "illegal");
    illegal.code = "illegal-move";
    record_incident(s, 3, 30, 300, illegal);

    struct Case {
        const char* name;
        Event::OperatorAction action;
        std::optional<std::pair<std::string, std::string>> target;
    } cases[] = {
        {"engine given", {"automatic-restart", {}, "A", "A: restarted after stall"}, std::pair{"A", "restarted after stall"}},
        {"engine given, no colon", {"automatic-restart", {}, "A", "restarted"}, std::pair{"A", "restarted"}},
        {"engine from the reason", {"automatic-restart", {}, {}, " A : back up "}, std::pair{"A", "back up"}},
        {"no engine, no colon", {"automatic-restart", {}, {}, "restarted"}, std::nullopt},
    };
    // A given engine wins, and its own "A:" prefix is cut from the reason. Without one, the text
    // before the colon is the engine, and both parts are trimmed. With neither there is no target.
    for (const Case& c : cases) EXPECT_EQ(automatic_restart_target(c.action), c.target) << c.name;

    // The action inside is left empty because engine and reason are passed separately; the record
    // supplies only the sequence number and the times.
    const LoggedEvent note{.seq = 9, .t_ms = 90, .wall_ms = 900, .event = Event::OperatorAction{}};
    record_automatic_restart(s, note, "A", "restarted after stall");
    const Incident& annotated = s.incidents_by_id.at(incident_id("stall", "A", "stalled"));
    EXPECT_EQ(annotated.recovery_result, "restarted after stall");
    EXPECT_TRUE(annotated.tournament_continues);
    EXPECT_EQ(annotated.last_seen, 900);
    // A restart is not another occurrence of the fault, so the count stays at 1 although last seen
    // and the recent events move on.
    EXPECT_EQ(annotated.occurrence_count, 1u);
    EXPECT_EQ(annotated.recent_events.back(), (RecentEvent{9, 90, "automatic-restart", "restarted after stall"}));
    EXPECT_EQ(s.incidents_by_id.at(incident_id("process-crash", "A", "crashed")).recent_events.size(), 1u);

    // An engine whose only incident attempted no recovery: nothing changes.
    SessionState only_illegal;
    record_incident(only_illegal, 3, 30, 300, illegal);
    // A copy of the whole map, so a change to any field of any incident would show.
    const auto before = only_illegal.incidents_by_id;
    record_automatic_restart(only_illegal, note, "A", "restarted");
    EXPECT_EQ(only_illegal.incidents_by_id, before);
}

// For illegal moves the detail decides too: "0000" or "null move" in any letter case makes it a
// null move. An unknown kind becomes its own code with a general summary.
TEST(EngineErrorDraftTest, CodesAndTablesFollowTheKind) {
    struct Case {
        std::string kind;
        std::string detail;
        std::string code;
        std::string summary;
        std::string severity;
        bool recovery;
    } cases[] = {
        {"stall", "no reply", "stall", "Engine stopped responding", "warning", true},
        {"crash", "signal 11", "process-crash", "Engine process crashed", "warning", true},
        {"protocol", "bad line", "protocol-failure", "Engine protocol failure", "warning", true},
        {"illegal", "played 0000", "null-move", "Engine returned a null move", "warning", false},
        {"illegal", "a NULL MOVE", "null-move", "Engine returned a null move", "warning", false},
        {"illegal", "e2e5", "illegal-move", "Engine returned an illegal move", "warning", false},
        // The runner's own word for the kind.
        {"illegal-move", "the null move (0000)", "null-move", "Engine returned a null move", "warning", false},
        {"illegal-move", "illegal move 'e2e5'", "illegal-move", "Engine returned an illegal move", "warning", false},
        {"start", "no such file", "startup-failure", "Engine failed to start", "critical", false},
        {"restart", "gave up", "automatic-restart-failed", "Automatic restart failed", "critical", false},
        {"odd", "?", "odd", "Engine failure", "warning", false},
    };
    for (const Case& c : cases) {
        const IncidentDraft d = engine_error_draft({.game = 5, .engine = "A", .kind = c.kind, .detail = c.detail}, true);
        EXPECT_EQ(d.code, c.code) << c.kind << " " << c.detail;
        EXPECT_EQ(d.summary, c.summary) << c.code;
        EXPECT_EQ(d.severity, c.severity) << c.code;
        EXPECT_EQ(d.recovery_attempted, c.recovery) << c.code;
        // A recovery result is present exactly when a recovery was attempted.
        EXPECT_EQ(d.recovery_result.has_value(), c.recovery) << c.code;
        // The caller says the run goes on, yet a critical error still turns the flag off. The
        // check after the loop covers the other side: a mere warning does not turn it on when the
        // caller says false.
        EXPECT_EQ(d.tournament_continues, c.severity == "warning") << c.code;
        EXPECT_EQ(d.game, 5u);
        EXPECT_EQ(d.engine, "A");
        EXPECT_EQ(d.detail, c.detail);
    }
    EXPECT_FALSE(
        engine_error_draft({.game = {}, .engine = "A", .kind = "stall", .detail = "x"}, false).tournament_continues);
}

TEST(FoldIncidentDraftTest, TimeForfeitAndAutomaticWithdrawal) {
    Event::GameEnded ended;
    ended.game = 7;
    ended.white = "W";
    ended.black = "B";
    // The side at fault is Black, so the draft must name the engine that played Black, "B".
    ended.result = {GameOutcome::WhiteWins, Termination::TimeForfeit, Color::Black, std::nullopt};
    IncidentDraft d = time_forfeit_draft(ended, true);
    EXPECT_EQ(d.code, "time-forfeit");
    EXPECT_EQ(d.summary, "Engine lost on time");
    EXPECT_EQ(d.engine, "B");
    EXPECT_EQ(d.game, 7u);
    EXPECT_FALSE(d.detail.empty());
    EXPECT_TRUE(d.tournament_continues);
    ended.result.loser_at_fault.reset();
    // The result still says White won, but without a side at fault no engine is named.
    EXPECT_EQ(time_forfeit_draft(ended, false).engine, std::nullopt);
    EXPECT_FALSE(time_forfeit_draft(ended, false).tournament_continues);

    // No engine is given, so the name comes from the reason before the colon, trimmed to "Gamma".
    const IncidentDraft w = automatic_withdrawal_draft({"disqualify", 4, std::nullopt, " Gamma : three crashes"});
    EXPECT_EQ(w.code, "automatic-withdrawal");
    EXPECT_EQ(w.engine, "Gamma");
    EXPECT_EQ(w.game, 4u);
    EXPECT_EQ(w.severity, "critical");
    EXPECT_TRUE(w.recovery_attempted);
    EXPECT_EQ(w.recovery_result, "Engine removed from remaining pairings");
    // Unlike a critical engine error, a withdrawal lets the tournament go on, since the engine is
    // only taken out of the remaining pairings.
    EXPECT_TRUE(w.tournament_continues);
}

}  // namespace
}  // namespace vantorelle

/*
 * Builds event logs by hand and checks what engine_log_summary makes of them: who takes part,
 * which games are finished, their move digests, byes and withdrawals. Small helpers create events,
 * log_text turns them into numbered lines, and a test writes these to events.jsonl in a scratch
 * folder before asking for the summary. Later records replace earlier ones about the same game,
 * bye or engine, so the order of events in a log is part of what is tested. Other tests append
 * damaged text to tell a refusal from a mere warning, or let an EventBus and its store write the
 * records.
 */
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "events/bus.hpp"
#include "events/log_reader.hpp"
#include "runner/resume.hpp"
#include "support/scratch_dir.hpp"

namespace vantorelle {
namespace {

using test_support::ScratchDir;
namespace fs = std::filesystem;

constexpr const char* kStartFen = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

// The log text of `events`, numbered from 0.
std::string log_text(const std::vector<Event>& events) {
    // One string collects all lines, so serialize has to add to it rather than replace it. The
    // line break is added separately after each record.
    std::string out;
    std::uint64_t seq = 0;
    for (const auto& e : events) {
        // Both times are derived from the number, which keeps the text the same on each run:
        // record 3 gets 15 and 1'700'000'000'003.
        const LoggedEvent record{seq, seq * 5, 1'700'000'000'000 + static_cast<std::int64_t>(seq), e};
        // EXPECT is used because the fatal ASSERT macros return without a value and cannot stand
        // in a function that returns a string.
        EXPECT_TRUE(record.serialize(out));
        out += '\n';
        ++seq;
    }
    return out;
}

Event started(std::vector<std::string> names, std::uint64_t seed) {
    return Event::TournamentStarted{"Cup", std::move(names), seed, "round-robin", 6};
}
// The round is fixed at 1 and the pair number equals the game number, so a test only picks the
// game and its two players.
Event game_started(std::uint64_t game, std::string white, std::string black) {
    return Event::GameStarted{game, 1, game, std::move(white), std::move(black), std::nullopt, std::nullopt, false};
}
Event move(std::uint64_t game, std::uint32_t ply, std::string san) {
    // Odd plies belong to White, even ones to Black: ply 1 is White's, ply 2 Black's. The UCI text
    // is a2a3 for each move; only the SAN differs, and that is what digest_of feeds to the digest.
    return Event::MovePlayed{game, ply, ply % 2 == 1 ? Color::White : Color::Black, "a2a3", std::move(san), 10, 990,
                             std::nullopt, false, kStartFen};
}
Event ended(std::uint64_t game, std::string white, std::string black, GameOutcome outcome, Termination reason,
            std::uint32_t plies, std::string fen = kStartFen) {
    return Event::GameEnded{game, 1, game, std::move(white), std::move(black), GameResult{outcome, reason, {}, {}},
                            plies, std::move(fen)};
}
// The engine is optional because an operator action may name it only inside the reason text, or
// concern no engine.
Event action(std::string what, std::optional<std::string> engine, std::string reason) {
    return Event::OperatorAction{std::move(what), std::nullopt, std::move(engine), std::move(reason)};
}

// Computes the expected digest with the same MovesDigest type the summary is compared against, so
// the tests depend on no fixed hash value.
std::uint64_t digest_of(const std::vector<std::string>& sans) {
    MovesDigest d;
    for (const auto& s : sans) d.add(s);
    return d.value();
}

// A run resumed once already: its second start names the engines again with
// another seed; one game voided and replayed, one only voided, one ended
// twice, a bye logged twice, two withdrawals (one only in the reason's words).
TEST(EngineLogSummaryTest, GathersWhatAResumedRunNeeds) {
    ScratchDir dir;
    dir.write("events.jsonl",
              log_text({
                  started({"A", "B", "C"}, 11),
                  game_started(1, "A", "B"), move(1, 1, "e4"), move(1, 2, "e5"),
                  ended(1, "A", "B", GameOutcome::WhiteWins, Termination::Checkmate, 2, "fen-1"),
                  game_started(2, "B", "C"), move(2, 1, "d4"),
                  ended(2, "B", "C", GameOutcome::Draw, Termination::Voided, 1),
                  Event::ByeAwarded{1, "C", 1.0},
                  action("withdraw", std::string("C"), "operator decision"),
                  action("pause", std::nullopt, "coffee"),
                  started({"A", "B", "D"}, 22),
                  game_started(2, "B", "C"), move(2, 1, "c4"), move(2, 2, "c5"), move(2, 3, "Nc3"),
                  ended(2, "B", "C", GameOutcome::BlackWins, Termination::TimeForfeit, 3, "fen-2"),
                  game_started(3, "C", "A"),
                  ended(3, "C", "A", GameOutcome::Draw, Termination::Voided, 0),
                  Event::ByeAwarded{1, "C", 0.5},
                  ended(1, "A", "B", GameOutcome::Draw, Termination::OperatorDecision, 2, "fen-1b"),
                  action("disqualify", std::nullopt, " B : 3 faults"),
                  action("withdraw", std::string("C"), "second thoughts"),
              }));
    const auto summary = engine_log_summary(dir.path());
    ASSERT_TRUE(summary) << summary.error();

    EXPECT_TRUE(summary->started);
    // The last start replaces the list as a whole. C is absent although it plays in later games of
    // the log, and D is present although it plays none.
    EXPECT_EQ(summary->participants, (std::vector<std::string>{"A", "B", "D"}));
    EXPECT_EQ(summary->seed, 22u);
    // Replaced and voided entries count too: 11 events up to the pause, then 12 from the second
    // start on.
    EXPECT_EQ(summary->records, 23u);

    ASSERT_EQ(summary->finished_games.size(), 2u);
    EXPECT_EQ(summary->finished_games.at(1).result.reason, Termination::OperatorDecision);  // the later end
    // The trailing 3 is the ply count of the replay; the voided attempt had ended after 1.
    EXPECT_EQ(summary->finished_games.at(2),
              (LoggedResult{"B", "C", GameResult{GameOutcome::BlackWins, Termination::TimeForfeit, {}, {}}, 2, 1, 3}));
    // Game 3 has no end other than a voided one, so it does not count as finished.
    EXPECT_FALSE(summary->finished_games.contains(3));

    // Only the replay's moves count for game 2.
    EXPECT_EQ(summary->traces.at(2).moves_digest, digest_of({"c4", "c5", "Nc3"}));
    EXPECT_EQ(summary->traces.at(2).final_fen, "fen-2");
    // The second end of game 1 brings no new moves, yet its position replaces "fen-1".
    EXPECT_EQ(summary->traces.at(1).final_fen, "fen-1b");

    // Both bye records share round 1 and engine C, hence one key, and the later 0.5 points replace
    // the 1.0.
    ASSERT_EQ(summary->byes.size(), 1u);
    EXPECT_EQ(summary->byes.at(ByeKey{1, "C"}), 0.5);
    // " B : 3 faults" is split at the colon and trimmed, giving engine B and reason "3 faults". C
    // keeps its second reason, and the pause leaves no entry.
    EXPECT_EQ(summary->withdrawals, (std::map<std::string, std::string>{{"B", "3 faults"}, {"C", "second thoughts"}}));

    // Kept whole for a replay, the records are the log's and the summary is the same.
    std::vector<LoggedEvent> kept;
    // The third argument asks for the records as well. Asking for them must not alter the summary,
    // so the main fields are compared with the first pass.
    const auto again = engine_log_summary(dir.path(), {}, &kept);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(kept, load_event_log(dir.path()).value());
    EXPECT_EQ(again->finished_games, summary->finished_games);
    EXPECT_EQ(again->participants, summary->participants);
    EXPECT_EQ(again->withdrawals, summary->withdrawals);
    EXPECT_EQ(again->records, summary->records);
}

TEST(EngineLogSummaryTest, DigestSeparatesMoveBoundaries) {
    // Plain concatenation would give "e4e5" both times, so the digest has to mark where one move
    // ends and the next begins.
    EXPECT_NE(digest_of({"e4", "e5"}), digest_of({"e4e5"}));
    // The same moves in another order are another game, so a sum that ignores order would not do.
    EXPECT_NE(digest_of({"e4", "e5"}), digest_of({"e5", "e4"}));
    EXPECT_EQ(digest_of({"e4", "e5"}), digest_of({"e4", "e5"}));
}

TEST(EngineLogSummaryTest, RefusesWhatCannotBeResumed) {
    const Event finished = Event::TournamentFinished{{}, "completed", {}};
    struct Case {
        const char* label;
        std::optional<std::string> log;  // none: no "events.jsonl"
        std::string error_start;
    };
    // Failures to read the log start with "replaying ", while a log that reads well but cannot be
    // continued gets one of the fixed texts. In the gap case the start has number 0 and the next
    // record number 2, so number 1 is skipped.
    const Case cases[] = {
        {"finished at the end", log_text({started({"A", "B"}, 1), finished}), std::string(kResumeFinishedText)},
        // The pass ends at the record, before the damage after it.
        {"finished in the middle", log_text({started({"A", "B"}, 1), finished}) + "{\"seq\":7}\n{}\n",
         std::string(kResumeFinishedText)},
        {"empty log", "", std::string(kResumeNotStartedText)},
        {"no start", log_text({Event::ByeAwarded{1, "A", 1.0}}), std::string(kResumeNotStartedText)},
        {"no log", std::nullopt, "replaying "},
        {"gap", log_text({started({"A", "B"}, 1)}) + "{\"seq\":2,\"t_ms\":0,\"wall_ms\":0,\"type\":\"sprt_update\","
                                                   "\"llr\":0,\"lower\":0,\"upper\":0,\"games\":0}\n",
         "replaying "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A new folder for each case keeps one case's log from reaching the next.
        ScratchDir dir;
        if (c.log) dir.write("events.jsonl", *c.log);
        const auto summary = engine_log_summary(dir.path());
        ASSERT_FALSE(summary);
        EXPECT_TRUE(summary.error().starts_with(c.error_start)) << summary.error();
        // The folder's path is known only inside the loop, so the table holds just the first word
        // and the full start is checked here.
        if (c.error_start == "replaying ") {
            EXPECT_TRUE(summary.error().starts_with("replaying " + dir.path().string() + ": ")) << summary.error();
        }
    }
}

TEST(EngineLogSummaryTest, TornLastLineIsNotCounted) {
    ScratchDir dir;
    const std::string whole = log_text({started({"A", "B"}, 5), game_started(1, "A", "B"), move(1, 1, "e4")});
    // Three whole records, numbered 0 to 2, are followed by the start of a fourth that breaks off
    // without a closing brace or line break. Such a tail costs a warning, not the resume.
    dir.write("events.jsonl", whole + "{\"seq\":3,\"t_ms\":1");
    std::vector<std::string> warnings;
    // The view is copied into a string of its own, so the text can still be checked after the
    // call.
    const auto summary = engine_log_summary(dir.path(), [&](std::string_view w) { warnings.emplace_back(w); });
    ASSERT_TRUE(summary) << summary.error();
    EXPECT_EQ(summary->records, 3u);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings[0].starts_with("warning: event log ends with a torn line")) << warnings[0];
}

// Written through a real bus and store, numbered on from an earlier log.
TEST(EngineLogSummaryTest, ReadsABusWrittenLog) {
    ScratchDir dir;
    dir.write("events.jsonl", log_text({started({"A", "B"}, 3), game_started(1, "A", "B")}));
    // The log on disk ends with number 1, so the bus goes on with 2. A different start would leave
    // a gap or a repeat in the numbering.
    auto bus = EventBus::continuing(1);
    auto store = bus->attach_store(dir.path(), RunControl());
    ASSERT_TRUE(store);
    for (const Event& e : std::vector<Event>{started({"A", "B"}, 3), game_started(1, "A", "B"), move(1, 1, "Nf3"),
                           ended(1, "A", "B", GameOutcome::BlackWins, Termination::Resignation, 1, "fen"),
                           Event::ByeAwarded{2, "B", 1.0}}) {
        bus->publish(e);
    }
    // The bus is closed first, then the store is joined, and only then is the log read, because
    // the count below needs all five published events on disk.
    bus->close();
    ASSERT_TRUE(store->join());

    const auto summary = engine_log_summary(dir.path());
    ASSERT_TRUE(summary) << summary.error();
    // Two records from the earlier log and five from the bus: the store appends to the file
    // instead of starting it anew.
    EXPECT_EQ(summary->records, 7u);
    EXPECT_EQ(summary->finished_games.size(), 1u);
    // Game 1 is started three records apart in the log, and only its one played move enters the
    // digest.
    EXPECT_EQ(summary->traces.at(1).moves_digest, digest_of({"Nf3"}));
    EXPECT_EQ(summary->bye_list().size(), 1u);
    EXPECT_EQ(summary->bye_list()[0].participant, "B");
}

}  // namespace
}  // namespace vantorelle

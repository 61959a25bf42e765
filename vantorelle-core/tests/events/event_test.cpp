/*
 * Checks the fixed vocabulary of events: the order and tags of the kinds, which kinds are durable,
 * how a withdrawal is read from an operator action, and the words of the human records. The two
 * kind tests cast indices below kEventKindCount to EventKind, so they need the enumerators to run
 * from zero without gaps, in step with kEventTags. The withdrawal test runs a table of inputs and
 * prints the name of a failing case. The last test compares enumerators with literal words and
 * half-point counts.
 */
#include "events/event.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

#include "events/fields.hpp"
#include "events/text_form.hpp"

namespace vantorelle {
namespace {

TEST(EventKinds, TagsFollowTheKindOrder) {
    // Each alternative of Event::Data reports its own kind and tag.
    const Event samples[] = {
        Event::TournamentStarted{},   Event::RunEnvironmentCaptured{}, Event::HumanPlayerRegistered{},
        Event::HumanRoundGenerated{}, Event::HumanRoundPublished{},    Event::HumanAvailabilityChanged{},
        Event::HumanResultRecorded{}, Event::HumanByeRecorded{},       Event::GameStarted{},
        Event::MovePlayed{},          Event::GameEnded{},              Event::EngineError{},
        Event::PairCompleted{},       Event::SprtUpdate{},             Event::ByeAwarded{},
        Event::OperatorAction{},      Event::StandingsSnapshot{},      Event::TournamentFinished{},
    };
    // This check must stop the test, since the loop below indexes samples up to kEventKindCount
    // and would read past the end of a shorter array.
    ASSERT_EQ(std::size(samples), kEventKindCount);
    for (std::size_t i = 0; i < kEventKindCount; ++i) {
        EXPECT_EQ(static_cast<std::size_t>(samples[i].kind()), i);
        EXPECT_EQ(samples[i].tag(), kEventTags[i]);
        // Lookup has to invert the table, so a tag used twice would fail at one of its positions.
        EXPECT_EQ(event_kind_from_tag(kEventTags[i]), samples[i].kind());
    }
    EXPECT_EQ(Event(Event::GameEnded{}).tag(), "game_ended");
    EXPECT_EQ(event_kind_name(EventKind::GameEnded), "GameEnded");
    // Tags match exactly: neither other capitals nor a decimal number is accepted.
    EXPECT_EQ(event_kind_from_tag("Game_Ended"), std::nullopt);
    EXPECT_EQ(event_kind_from_tag("18"), std::nullopt);
}

TEST(EventKinds, DurableKindsAreTheRunsFacts) {
    // Everything a resume or the desk needs waits for the disk; live detail does not.
    const std::set<EventKind> durable = {
        EventKind::TournamentStarted,      EventKind::RunEnvironmentCaptured, EventKind::HumanPlayerRegistered,
        EventKind::HumanRoundGenerated,    EventKind::HumanRoundPublished,    EventKind::HumanAvailabilityChanged,
        EventKind::HumanResultRecorded,    EventKind::HumanByeRecorded,       EventKind::GameEnded,
        EventKind::ByeAwarded,             EventKind::OperatorAction,         EventKind::TournamentFinished,
    };
    // Walking the whole range of kinds, not just the set, also catches a kind that is durable but
    // not listed above.
    for (std::size_t i = 0; i < kEventKindCount; ++i) {
        const auto kind = static_cast<EventKind>(i);
        EXPECT_EQ(is_durable(kind), durable.contains(kind)) << kEventTags[i];
    }
    EXPECT_TRUE(Event(Event::GameEnded{}).is_durable());
    EXPECT_FALSE(Event(Event::MovePlayed{}).is_durable());
}

TEST(Withdrawal, FromOperatorActions) {
    struct Case {
        const char* name;
        std::string action;
        // When set, this is the withdrawn name and the reason is kept untouched; when empty, both
        // are cut from the reason at its first colon and trimmed.
        std::optional<std::string> engine;
        std::string reason;
        // Empty when the action is no withdrawal or the text yields no name before a colon.
        std::optional<Withdrawal> expected;
    };
    const Case cases[] = {
        {"name before colon, trimmed", "withdraw", std::nullopt, "Alpha : crashed twice ", Withdrawal{"Alpha", "crashed twice"}},
        {"disqualify", "disqualify", std::nullopt, "Beta:cheating", Withdrawal{"Beta", "cheating"}},
        {"empty reason after colon", "withdraw", std::nullopt, "Gamma:", Withdrawal{"Gamma", ""}},
        {"first colon splits", "withdraw", std::nullopt, "Delta: note: x", Withdrawal{"Delta", "note: x"}},
        {"unicode spaces trimmed", "withdraw", std::nullopt, "\u00a0Eps\u3000:\tgone\u2003", Withdrawal{"Eps", "gone"}},
        {"no colon", "withdraw", std::nullopt, "Alpha crashed", std::nullopt},
        {"colon first", "withdraw", std::nullopt, "  : crashed", std::nullopt},
        {"capital letter", "Withdraw", std::nullopt, "Alpha: crashed", std::nullopt},
        {"other action", "pause", std::nullopt, "Alpha: crashed", std::nullopt},
        {"engine given, kept as stored", "withdraw", std::string(" Alpha "), " its reason: x ",
         Withdrawal{" Alpha ", " its reason: x "}},
        {"engine given, empty reason", "disqualify", std::string("Beta"), "", Withdrawal{"Beta", ""}},
    };
    for (const Case& c : cases) {
        const Event e = Event::OperatorAction{c.action, std::nullopt, c.engine, c.reason};
        EXPECT_EQ(withdrawal_from_operator_action(e), c.expected) << c.name;
    }
    // The words alone do not count: an engine error of kind withdraw with a colon in its detail
    // gives nothing.
    EXPECT_EQ(withdrawal_from_operator_action(Event::EngineError{std::nullopt, "Alpha", "withdraw", "Alpha: x"}),
              std::nullopt);
}

TEST(HumanRecords, RequestedByesAndTitles) {
    EXPECT_EQ(requested_bye(Availability::Active), std::nullopt);
    // The number counts half points, so 1 is half a point and 2 a full one; a withdrawn player
    // maps to the same bye as a zero-point request.
    EXPECT_EQ(requested_bye(Availability::ZeroPointBye), (RequestedBye{"Z", 0}));
    EXPECT_EQ(requested_bye(Availability::HalfPointBye), (RequestedBye{"H", 1}));
    EXPECT_EQ(requested_bye(Availability::FullPointBye), (RequestedBye{"F", 2}));
    EXPECT_EQ(requested_bye(Availability::Withdrawn), (RequestedBye{"Z", 0}));

    // The position in this array is the enumerator's value, so the order matters as much as the
    // spelling.
    const char* titles[] = {"GM", "IM", "WGM", "FM", "WIM", "CM", "WFM", "WCM"};
    for (std::size_t i = 0; i < std::size(titles); ++i) {
        EXPECT_EQ(player_title_text(static_cast<PlayerTitle>(i)), titles[i]);
    }
    EXPECT_EQ(to_word(HumanResultKind::AdjournedDrawForPairing), "adjourned-draw-for-pairing");
    EXPECT_EQ(enum_from_word<HumanResultKind>("White-win"), std::nullopt);
    EXPECT_EQ(enum_from_word<HumanResultKind>("white_win"), std::nullopt);
}

}  // namespace
}  // namespace vantorelle

/*
 * Checks that copied player records are equal to the original yet separate from it, and that the
 * enumerations in them are written as fixed words. Availability and bye kinds are also read back
 * from the same word, which holds writer and reader to one spelling.
 */
#include <gtest/gtest.h>

#include "dutch/records.hpp"
#include "json/fields.hpp"
#include "dutch_fixtures.hpp"

namespace vantorelle {
namespace {

using namespace dutch_test;

TEST(DutchRecordsTest, ClonedPlayersAreEqualAndIndependent) {
    std::vector<DutchPlayer> original{
        player("engine-1", 1, 3, {game("engine-2", 1, Color::White, 2, FloatDirection::Down), pairing_bye(2)}, true),
        player("engine-2", 2, 0, {}, false, Availability::Withdrawn),
    };
    auto copy = clone_dutch_players(original);
    ASSERT_EQ(copy, original);

    // These edits reach a field inside an entry, the length of a history and a player's id, so
    // storage shared at any of these levels would change the original too.
    copy[0].history[0].opponent.reset();
    copy[0].history.pop_back();
    copy[1].id = "changed";
    EXPECT_EQ(original[0].history.size(), 2U);
    EXPECT_EQ(original[0].history[0].opponent, "engine-2");
    EXPECT_EQ(original[1].id, "engine-2");

    // Absent opponents stay absent.
    const auto h = clone_dutch_history(original[0].history);
    EXPECT_EQ(h, original[0].history);
    EXPECT_FALSE(h[1].opponent.has_value());
}

TEST(DutchRecordsTest, AvailabilityWrittenAsItsWord) {
    const std::pair<Availability, const char*> cases[] = {
        {Availability::Active, "active"},
        {Availability::ZeroPointBye, "zero-point-bye"},
        {Availability::HalfPointBye, "half-point-bye"},
        {Availability::FullPointBye, "full-point-bye"},
        {Availability::Withdrawn, "withdrawn"},
    };
    for (const auto& [value, word] : cases) {
        JsonObject o;
        json_field_enum_text(o, "availability", value);
        // The whole text is compared, so an extra field or space fails just as a wrong word does.
        EXPECT_EQ(to_json_text(JsonValue(std::move(o))), std::string(R"({"availability":")") + word + "\"}");
        // Read back through the enumeration's own word table.
        EXPECT_EQ(enum_from_word<Availability>(word), value);
    }
}

TEST(DutchRecordsTest, ByeKindLetters) {
    const std::pair<ByeKind, const char*> cases[] = {
        {ByeKind::U, "U"}, {ByeKind::H, "H"}, {ByeKind::F, "F"}, {ByeKind::Z, "Z"}};
    for (const auto& [kind, letter] : cases) {
        EXPECT_EQ(to_word(kind), letter);
        EXPECT_EQ(bye_kind_from_word(letter), kind);
    }
    // Reading is case-sensitive: "U" names a bye kind, "u" gives no value.
    EXPECT_EQ(bye_kind_from_word("u"), std::nullopt);
    EXPECT_EQ(to_word(FloatDirection::Down), "down");
    EXPECT_EQ(to_word(FloatDirection::Up), "up");
}

}  // namespace
}  // namespace vantorelle

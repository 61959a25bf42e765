/*
 * Runs the desk's round generation against small shell scripts that act as the pairing program.
 * Each script prints a fixed answer, fails or hangs, and the test compares the desk's players,
 * current round and published events before and after. A refused round must change none of them,
 * while a sound answer grants the byes and publishes the round.
 */
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "desk/fixtures.hpp"

namespace vantorelle {
namespace {

using namespace test_support;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Stand-ins for the outside pairing program: whatever they do wrong, the
// desk keeps its round and every request, and publishes nothing.
TEST(DeskBbpBackendTest, FailingProgramsLeaveEverythingInPlace) {
    ScratchDir dir("vt-desk-bbp");
    auto script = [&](const std::string& name, const std::string& body) {
        const fs::path p = dir.path() / name;
        // The stream is a temporary, closed at the end of this statement, so the script is
        // complete on disk before it is made executable and run.
        std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
        fs::permissions(p, fs::perms::owner_all);
        return p;
    };
    auto config = five_players(3);
    config.player.resize(4);  // a, b, c, e: TPN 1 … 4
    config.dutch_backend = DutchPairingBackend::BbpPairings;

    struct Case {
        const char* name;
        std::string body;
        std::string error;
    };
    // An answer starts with the number of pairs, followed by one pair of TPNs per line. With four
    // players, 9 is out of range. TPN 4 is e, who asks for a half-point bye below. The empty error
    // means that the text is not compared.
    const Case cases[] = {
        {"fails", "echo 'cannot read file' >&2; exit 3", "bbpPairings rejected round 1 (exit 3): cannot read file"},
        {"answers nonsense", "printf '1\\n1 9\\n'", "bbpPairings returned unknown TPN 9"},
        {"pairs the player who asked for a bye", "printf '2\\n1 4\\n2 3\\n'",
         "bbpPairings paired TPN 4, who is not available in round 1"},
        {"hangs", "sleep 30", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        config.pairing_engine = script(c.name, c.body);
        auto desk = *HumanTournament::from_config(config);
        // Far below the script's 30 seconds of sleep, so the hanging case ends by the deadline.
        desk.set_pairing_deadline(300ms);
        ASSERT_TRUE(desk.start());
        ASSERT_TRUE(desk.set_availability("e", Availability::HalfPointBye));
        const auto players = desk.players();
        // Subscribed after the set-up calls, so an event received below would come from
        // `generate_round`.
        auto seen = desk.bus()->subscribe();
        const auto round = desk.generate_round();
        ASSERT_FALSE(round);
        EXPECT_EQ(round.error().kind(), CoreErrorKind::Config);
        if (!c.error.empty()) {
            EXPECT_EQ(round.error().text(), c.error);
        }
        EXPECT_EQ(desk.players(), players);
        EXPECT_EQ(desk.current_round(), std::nullopt);
        EXPECT_FALSE(seen.try_recv().has_value());
    }

    // A missing program, then a sound answer: the request is granted then.
    config.pairing_engine = dir.path() / "not-there";
    auto desk = *HumanTournament::from_config(config);
    ASSERT_TRUE(desk.start());
    ASSERT_TRUE(desk.set_availability("e", Availability::HalfPointBye));
    const auto missing = desk.generate_round();
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().text().starts_with("cannot run FIDE Dutch pairing engine")) << missing.error().text();
    EXPECT_EQ(player_of(desk, "e").availability, Availability::HalfPointBye);

    // Two pairs: 1 against 3 is a against c, and the 0 gives player 2, b, the pairing bye. TPN 4
    // is absent because e has asked for a bye.
    config.pairing_engine = script("sound", "printf '2\\n1 3\\n2 0\\n'");
    auto sound = *HumanTournament::from_config(config);
    ASSERT_TRUE(sound.start());
    ASSERT_TRUE(sound.set_availability("e", Availability::HalfPointBye));
    auto seen = sound.bus()->subscribe();
    const auto round = sound.generate_round();
    ASSERT_TRUE(round) << round.error().text();
    EXPECT_EQ(round->pairings, (std::vector<HumanPairingEvent>{{1, "a", "c"}}));
    EXPECT_EQ(round->pairing_bye, "b");
    std::vector<std::string> tags;
    while (auto r = seen.try_recv()) tags.push_back(std::string((*r)->event.tag()));
    EXPECT_EQ(tags, (std::vector<std::string>{"human_bye_recorded", "human_bye_recorded", "human_round_generated"}));
    // Scores count half points: the requested bye gives e 1, the pairing bye gives b 2, a full
    // point.
    EXPECT_EQ(player_of(sound, "e").score_half, 1);
    EXPECT_EQ(player_of(sound, "b").score_half, 2);
}

}  // namespace
}  // namespace vantorelle

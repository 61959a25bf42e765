/*
 * Starts a desk and checks what it writes: one tournament record, then one registration per player
 * in pairing-number order. Where a store is attached, the tests compare the log with the desk;
 * without one they read the records from a bus subscription. The later tests make an in-memory
 * sink fail at a chosen sequence number and check that start reports the failure and leaves the
 * desk unstarted. In those tests the sink is attached before start, and the bus is closed before
 * the store is joined.
 */
#include <gtest/gtest.h>

#include "desk/fixtures.hpp"
#include "events/memory_sink.hpp"

namespace vantorelle {
namespace {

using namespace test_support;

TEST(DeskStartTest, RecordsTheStartThenEveryPlayerInTpnOrder) {
    HumanPlayerConfig gm = human("x9", "Zed", 2400, PlayerTitle::GM);
    gm.federation = "NOR";
    gm.fide_id = 1503014;
    // All six have the same rating and are listed out of order, so title and name alone decide the
    // pairing numbers.
    auto config = human_swiss({human("u1", "Ölund", 2400), human("u2", "bob", 2400), human("u3", "Alice", 2400), gm,
                               human("w1", "Wanda", 2400, PlayerTitle::WGM), human("f1", "Finn", 2400, PlayerTitle::FM)},
                              7);
    config.event = "Club Open";
    config.seed = 42;
    StoredDesk stored(config);
    auto& desk = stored.desk();
    ASSERT_TRUE(desk.start());
    EXPECT_TRUE(desk.started());
    EXPECT_EQ(desk.start(), fail(CoreError::config("human tournament already started")));
    // Closed before the log is read, so that the records checked below are the complete output.
    stored.close();

    const auto log = stored.log();
    ASSERT_EQ(log.size(), 7u);  // the refused second start added nothing
    const auto* started = log[0].event.get_if<Event::TournamentStarted>();
    ASSERT_NE(started, nullptr);
    EXPECT_EQ(started->name, "Club Open");
    EXPECT_EQ(started->seed, 42u);
    EXPECT_EQ(started->format, "swiss / FIDE Dutch 2026");
    EXPECT_EQ(started->planned_games, 21u);  // 6 / 2 x 7
    // Titles first at equal ratings, then names without regard to case; a
    // non-ASCII first letter after the ASCII ones.
    const std::vector<std::string> order = {"Zed", "Wanda", "Finn", "Alice", "bob", "Ölund"};
    EXPECT_EQ(started->participants, order);

    const std::vector<std::string> ids = {"x9", "w1", "f1", "u3", "u2", "u1"};
    // Entry 0 is the tournament record, so the player at index i is found at log entry i + 1,
    // which is also the pairing number.
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const auto* reg = log[i + 1].event.get_if<Event::HumanPlayerRegistered>();
        ASSERT_NE(reg, nullptr) << i;
        EXPECT_EQ(reg->player.id, ids[i]);
        EXPECT_EQ(reg->player.tpn, i + 1);
        EXPECT_EQ(desk.players()[i].id, ids[i]);
        EXPECT_EQ(desk.players()[i].tpn, i + 1);
    }
    const HumanPlayerEvent first{"x9", "Zed", 1, 2400, "GM", "NOR", 1503014};
    EXPECT_EQ(log[1].event.get_if<Event::HumanPlayerRegistered>()->player, first);
    // A player without title, federation or FIDE id is recorded with these fields absent, not as
    // empty text or 0.
    const HumanPlayerEvent last{"u1", "Ölund", 6, 2400, std::nullopt, std::nullopt, std::nullopt};
    EXPECT_EQ(log[6].event.get_if<Event::HumanPlayerRegistered>()->player, last);
    stored.expect_replay_equal("after start");
}

TEST(DeskStartTest, StartRecordDefaults) {
    struct Case {
        std::optional<std::string> event;
        std::size_t players;
        std::uint32_t rounds;
        std::string name;
        std::uint64_t planned;
    };
    // Pairs per round are rounded down: 5 players give 2 games in each of 7 rounds, so 14. An
    // absent event name gets the default text, while an empty one is kept as given.
    const Case cases[] = {
        {std::nullopt, 5, 7, "Human chess tournament", 14},
        {"", 2, 1, "", 1},
    };
    for (const auto& c : cases) {
        auto config = five_players(c.rounds);
        config.player.resize(c.players);
        config.event = c.event;
        auto desk = HumanTournament::from_config(config);
        ASSERT_TRUE(desk);
        // Subscribed before the start so that the very first record, number 0, can be received.
        auto seen = desk->bus()->subscribe();
        ASSERT_TRUE(desk->start());  // no store: records still numbered and delivered
        const auto first = seen.try_recv();
        ASSERT_TRUE(first);
        const auto* started = (*first)->event.get_if<Event::TournamentStarted>();
        ASSERT_NE(started, nullptr);
        EXPECT_EQ(started->name, c.name);
        EXPECT_EQ(started->seed, 0u);
        EXPECT_EQ(started->planned_games, c.planned);
        EXPECT_EQ((*first)->seq, 0u);
    }
}

// A record the log does not confirm: the start is answered with the log's
// failure, the desk is as it was, and what reached the log replays to a
// consistent desk.
TEST(DeskStartTest, UnconfirmedRecordLeavesTheDeskUnstarted) {
    // With 0 the tournament record itself is lost. With 3 the log keeps that record and two
    // registrations, and the third registration fails.
    for (const std::uint64_t failing : {0u, 3u}) {
        SCOPED_TRACE(failing);
        auto sink = std::make_shared<MemorySinkState>();
        sink->fail_seq = failing;
        const auto config = five_players();
        auto desk = HumanTournament::from_config(config);
        ASSERT_TRUE(desk);
        auto store = desk->bus()->attach_sink(std::make_unique<MemorySink>(sink), "/run/events.jsonl", RunControl(),
                                              [](std::string_view) {});
        ASSERT_TRUE(store);
        // Gives the desk access to the log's health, which is where the failure text expected from
        // start comes from; the next test leaves this call out.
        desk->watch_log(store->health());
        const auto before = desk->players();

        const auto started = desk->start();
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error().kind(), CoreErrorKind::Log);
        EXPECT_EQ(started.error().text(), store->health()->failure()->describe());
        EXPECT_FALSE(desk->started());
        // Start has to leave the player list as it was, even when some registrations had already
        // reached the log.
        EXPECT_EQ(desk->players(), before);
        desk->bus()->close();
        EXPECT_TRUE(store->join());

        std::vector<LoggedEvent> on_disk;
        for (const auto& line : sink->snapshot()) on_disk.push_back(*read_logged_event(line));
        // Numbers begin at 0, so a failure at number n leaves exactly n records before it.
        EXPECT_EQ(on_disk.size(), failing);
        auto replayed = HumanTournament::replay(config, on_disk);
        if (failing == 0) {
            EXPECT_EQ(replayed.error(), CoreError::config("event log has no TournamentStarted record"));
        } else {
            ASSERT_TRUE(replayed);
            // The two sides differ on purpose: the live desk refuses the start, but a log that
            // holds the tournament record replays as started.
            EXPECT_TRUE(replayed->started());
            EXPECT_EQ(replayed->current_round(), std::nullopt);
        }
    }
}

TEST(DeskStartTest, UnconfirmedRecordWithoutAWatchedLogNamesTheRecord) {
    auto sink = std::make_shared<MemorySinkState>();
    // Record 0 is the tournament record, so number 1 is the first player registration, the type
    // the message must name. The failure is set for the sync stage.
    sink->fail_seq = 1;
    sink->fail_stage = SinkStage::Sync;
    auto desk = HumanTournament::from_config(five_players());
    ASSERT_TRUE(desk);
    auto store = desk->bus()->attach_sink(std::make_unique<MemorySink>(sink), "/run/events.jsonl", RunControl(),
                                          [](std::string_view) {});
    ASSERT_TRUE(store);
    // Without a watched log the desk has no failure description to pass on, so its error names the
    // record type and sequence number instead.
    EXPECT_EQ(desk->start(), fail(CoreError::log("the event log did not record human_player_registered (sequence 1)")));
    EXPECT_FALSE(desk->started());
    desk->bus()->close();
    EXPECT_TRUE(store->join());
}

}  // namespace
}  // namespace vantorelle

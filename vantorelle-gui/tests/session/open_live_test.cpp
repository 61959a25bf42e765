// A real run started through the session, then opened read-only by another
// session: the opened view is the live view at the run's end.

#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "events/log_reader.hpp"
#include "json/value.hpp"
#include "session/recorded_runs.hpp"
#include "session/review.hpp"
#include "session/run_thread.hpp"
#include "session/session.hpp"
#include "session/session_state.hpp"
#include "session/start.hpp"
#include "session/view_json.hpp"
#include "support/recording_host.hpp"
#include "support/scratch_dir.hpp"

namespace vantorelle {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

EngineConfig debian(std::string name, std::string program, Proto proto) {
    EngineConfig e;
    e.name = std::move(name);
    e.cmd = std::string(VT_GAMES_DIR) + "/" + program;
    e.proto = proto;
    e.tc = "10+0.1";
    return e;
}

// Keys whose values are readings of the clock or of whether a run is under
// way, not of the log; and the declared rounds, which an opening shows in
// both modes while an engine start leaves them out.
const std::set<std::string> kNotFromTheLog = {"running",          "notes",          "active_elapsed_ms",
                                              "paused_elapsed_ms", "games_per_hour", "eta_ms",
                                              "throughput_state", "human_total_rounds"};

constexpr std::uint64_t kGames = 24;
static_assert(kGames > SessionState::kMaxRecent);

TEST(OpenRecordedRealRun, OpenedViewIsTheLiveViewAtTheEnd) {
    for (const char* program : {"stockfish", "fairymax"}) {
        if (!fs::exists(fs::path(VT_GAMES_DIR) / program)) GTEST_SKIP() << program << " is not installed";
    }
    test_support::ScratchDir scratch("vt-open-live");
    const fs::path dir = scratch.path() / "run";
    TournamentConfig config;
    config.event = "Open against live";
    config.format = FormatKind::Match;
    EngineConfig stockfish = debian("Stockfish", "stockfish", Proto::Uci);
    stockfish.nodes = 3000;
    stockfish.option["Threads"] = std::int64_t{1};
    EngineConfig fairymax = debian("Fairy-Max", "fairymax", Proto::Cecp);
    fairymax.depth = 3;
    config.engine = {stockfish, fairymax};
    // More games than the view keeps as recent, so its pruning is compared too.
    config.games = kGames;
    config.concurrency = 4;
    config.maxmoves = 12;
    config.seed = 3;
    config.output.dir = dir;

    auto host = std::make_shared<testing::RecordingHost>();
    Session live;
    auto started = live.start_tournament(host, config, false);
    ASSERT_TRUE(started) << started.error();

    // Two games voided in play, from game 3 and game 12 on. The watcher
    // reads the run's bus itself, not the folded events, which may lag. A
    // void that arrives after its game ended is never acted on, so the next
    // game is tried.
    auto bus = live.bus().with([](const std::optional<RunBus>& b) { return b->bus; });
    std::vector<std::uint64_t> targets = {3, 12};
    std::set<std::uint64_t> voided;
    std::jthread watcher([&, events = bus->subscribe()]() mutable {
        std::optional<std::uint64_t> in_flight;
        while (auto record = events.recv()) {
            const Event& e = (*record)->event;
            if (const auto* m = e.get_if<Event::MovePlayed>()) {
                if (!in_flight && !targets.empty() && m->ply == 2 && m->game >= targets.front() &&
                    live.intervene_game(m->game, Void{"operator voided"})) {
                    in_flight = m->game;
                }
            } else if (const auto* end = e.get_if<Event::GameEnded>(); end && end->game == in_flight) {
                in_flight.reset();
            } else if (const auto* note = e.get_if<Event::OperatorAction>();
                       note && note->action == "void-replay" && note->game == in_flight) {
                voided.insert(*in_flight);
                in_flight.reset();
                targets.erase(targets.begin());
            }
        }
    });
    ASSERT_TRUE(host->wait_until(
        [](const auto& all) {
            return std::ranges::any_of(all, [](const auto& e) { return e.event == kFinishedEvent; });
        },
        seconds(120)));
    watcher.join();
    ASSERT_EQ(voided.size(), 2u);
    auto live_view = live.snapshot();
    ASSERT_TRUE(live_view) << live_view.error();
    ASSERT_FALSE(live_view->running);

    Session opened;
    auto info = opened.open_recorded(dir);
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->completed, kGames);
    EXPECT_EQ(info->state, EventLogState::Finished);
    auto opened_view = opened.snapshot();
    ASSERT_TRUE(opened_view) << opened_view.error();
    EXPECT_EQ(opened_view->completed, kGames);
    EXPECT_TRUE(opened_view->finished);
    EXPECT_FALSE(opened_view->running);
    EXPECT_EQ(opened_view->human_total_rounds, 1u);
    EXPECT_EQ(opened_view->notes, std::vector<std::string>{fmt::format("Opened recorded tournament from {}", dir.string())});

    const JsonValue live_json = snapshot_json_value(*live_view);
    const JsonValue opened_json = snapshot_json_value(*opened_view);
    ASSERT_TRUE(live_json.is_object());
    std::set<std::string> keys;
    for (const auto& [key, value] : live_json.as_object()) keys.insert(key);
    for (const auto& [key, value] : opened_json.as_object()) keys.insert(key);
    EXPECT_GE(keys.size(), 40u);
    for (const std::string& key : keys) {
        if (kNotFromTheLog.contains(key)) continue;
        const JsonValue* a = live_json.find(key);
        const JsonValue* b = opened_json.find(key);
        ASSERT_TRUE(a && b) << key;
        EXPECT_EQ(*a, *b) << key << "\nlive:   " << to_json_text(*a) << "\nopened: " << to_json_text(*b);
    }

    // Every game replays move by move with an outside move generator.
    std::vector<GameReview> reviews;
    for (std::uint64_t game = 1; game <= kGames; ++game) {
        auto review = opened.game_review(game);
        ASSERT_TRUE(review) << game;
        reviews.push_back(std::move(*review));
    }
    test_support::expect_replays(reviews);

    // A voided game reviews as its replay: the same from memory and the log.
    auto log = load_event_log(dir);
    ASSERT_TRUE(log);
    for (std::uint64_t game : voided) {
        SCOPED_TRACE(game);
        auto review = opened.game_review(game);
        ASSERT_TRUE(review);
        EXPECT_EQ(review, review_from_events(*log, game));
        EXPECT_EQ(review, live.game_review(game));
        EXPECT_TRUE(review->result);
    }
}

}  // namespace
}  // namespace vantorelle

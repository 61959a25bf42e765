/*
 * Tests what spectators receive over the WebSocket feed, from the text of single messages up to a
 * running server with many viewers. A session snapshot is filtered down to its public keys, cached
 * for one period and sent to each viewer, first inside a "hello" greeting and then as "snapshot"
 * ticks, with chat messages in between. The FeedServer tests set their limits in options, call
 * start, and then connect ViewerClient objects to the port it stored. The viewer count is updated
 * by the server on its own time, so many checks poll it with eventually.
 */
#include "broadcast/feed.hpp"

#include <atomic>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "broadcast/loopback_clients.hpp"
#include "broadcast/service.hpp"
#include "session/session.hpp"
#include "session/view_json.hpp"

namespace vantorelle {
namespace {

using namespace std::chrono_literals;
using testing::ViewerClient;
using testing::eventually;

constexpr std::string_view kLoopback = "127.0.0.1";

// Both times follow from the sequence number, so the log is the same on each run: seq 3 gives t_ms
// 30 and wall_ms 1003.
LoggedEvent logged(std::uint64_t seq, Event event) {
    return LoggedEvent{.seq = seq, .t_ms = seq * 10, .wall_ms = 1000 + static_cast<std::int64_t>(seq),
                       .event = std::move(event)};
}

// A session with one live game whose White move carries an engine line.
std::shared_ptr<Session> session_with_a_game() {
    // The events go in as a real log would have them: tournament, game, then move, with sequence
    // numbers 1 to 3. The move refers to game 1, which the second event opens.
    auto session = std::make_shared<Session>();
    session->apply_event(logged(1, Event::TournamentStarted{.name = "Cup", .participants = {"A", "B"}, .seed = 1,
                                                            .format = "match", .planned_games = 2}));
    session->apply_event(logged(2, Event::GameStarted{.game = 1, .round = 1, .pair = 1, .white = "A", .black = "B",
                                                      .opening = std::nullopt, .start_fen = std::nullopt, .chess960 = false}));
    EvalInfo eval;
    eval.score_cp = 20;
    eval.depth = 10;
    eval.pv = "e2e4 e7e5 g1f3";  // from the position the engine searched
    session->apply_event(logged(
        3, Event::MovePlayed{.game = 1, .ply = 1, .side = Color::White, .uci = "e2e4", .san = "e4", .ms_used = 30,
                             .clock_ms = 5000, .eval = eval, .book = false,
                             .fen = "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1"}));
    return session;
}

JsonValue parsed(std::string_view text) {
    // EXPECT is used because ASSERT returns without a value and so cannot stand in a function that
    // returns one. After a failure the caller gets a default JsonValue.
    auto v = parse_json_value(text);
    EXPECT_TRUE(v) << text;
    return v ? *v : JsonValue();
}

TEST(FeedMessages, CompactWithKeysInByteOrder) {
    EXPECT_EQ(full_feed_message(), R"({"message":"this broadcast has reached its viewer limit","type":"full"})");
    EXPECT_EQ(snapshot_feed_message(R"({"a":1})"), R"({"data":{"a":1},"type":"snapshot"})");
    ChatMessage m{.id = 3, .author = "ann", .text = "hi", .timestamp = 99};
    // The keys of a chat entry are sorted here, with "author" before "id", unlike the answer of
    // the send command, which puts "id" first. Clients of the two see different member orders for
    // the same message.
    EXPECT_EQ(hello_feed_message("{}", false, {m}),
              R"({"chat":{"enabled":false,"messages":[{"author":"ann","id":3,"text":"hi","timestamp":99}]},)"
              R"("snapshot":{},"type":"hello"})");
}

TEST(FeedMessages, SpectatorCopyOfALiveSession) {
    const auto session = session_with_a_game();
    const JsonValue copy = public_snapshot(session->snapshot());
    ASSERT_TRUE(copy.is_object());
    // The check runs one way: a key in the copy has to be on the list, but a listed key may be
    // absent from this snapshot.
    const std::set<std::string_view> allowed(PUBLIC_SNAPSHOT_KEYS.begin(), PUBLIC_SNAPSHOT_KEYS.end());
    for (const auto& [key, value] : copy.as_object()) EXPECT_TRUE(allowed.contains(key)) << key;
    // These names are written out rather than derived from the list, so that adding one of them to
    // PUBLIC_SNAPSHOT_KEYS by mistake still fails here.
    for (std::string_view hidden : {"incidents", "crosstable", "persistence_failure", "run_dir", "artifact_paths",
                                    "errors", "notes"}) {
        EXPECT_FALSE(copy.find(hidden)) << hidden;
    }
    const JsonValue& game = copy.find("live")->as_array().at(0);
    ASSERT_TRUE(game.find("white_eval") && game.find("white_eval")->is_object());
    // The engine's own line is raw text and is removed, while the rest of the evaluation, such as
    // depth, stays.
    EXPECT_FALSE(game.find("white_eval")->find("pv"));
    EXPECT_EQ(game.find("white_eval")->find("depth")->as_u64(), 10u);
    // The checked display line stays.
    ASSERT_TRUE(game.find("white_pv"));
    EXPECT_TRUE(game.find("white_pv")->is_object());

    // A snapshot that cannot be read gives {}.
    EXPECT_EQ(public_snapshot(std::expected<TournamentSnapshot, std::string>(std::unexpected("poisoned"))),
              JsonValue::object());
}

TEST(FeedMessages, SpectatorFilterTable) {
    struct Case {
        std::string name;
        std::string in;
        std::string out;
    };
    // The filter works on two levels. Top-level keys must be on the public list, and inside "live"
    // the "pv" member is taken out of white_eval and black_eval. Shapes that do not fit, such as a
    // list of numbers or a "live" that is an object, pass through unchanged instead of failing.
    const std::vector<Case> cases = {
        {"private and unknown keys go", R"({"artifact_paths":[],"completed":1,"crosstable":{},"errors":[],)"
         R"("incidents":[],"later_key":1,"notes":[],"persistence_failure":null,"run_dir":"/x"})",
         R"({"completed":1})"},
        {"raw pv goes, display lines stay",
         R"({"live":[{"black_eval":{"depth":3,"pv":"e7e5"},"black_pv":{"tokens":["1... e5"]},)"
         R"("white_eval":{"pv":"e2e4","score_cp":5},"white_pv":{"tokens":["1. e4"]}}]})",
         R"({"live":[{"black_eval":{"depth":3},"black_pv":{"tokens":["1... e5"]},"white_eval":{"score_cp":5},)"
         R"("white_pv":{"tokens":["1. e4"]}}]})"},
        {"empty, null and text evaluations stay",
         R"({"live":[{"black_eval":null,"white_eval":{}},{"white_eval":"pv"}]})",
         R"({"live":[{"black_eval":null,"white_eval":{}},{"white_eval":"pv"}]})"},
        {"a pv that is not an object member stays elsewhere", R"({"live":[{"pv":"kept","white_eval":{"pv":null}}]})",
         R"({"live":[{"pv":"kept","white_eval":{}}]})"},
        {"non-object elements stay", R"({"live":[1,"x",null,[{"white_eval":{"pv":1}}]]})",
         R"({"live":[1,"x",null,[{"white_eval":{"pv":1}}]]})"},
        {"live that is not a list stays", R"({"live":{"white_eval":{"pv":1}}})", R"({"live":{"white_eval":{"pv":1}}})"},
        {"a value that is not an object", R"([1,2])", R"([1,2])"},
    };
    for (const Case& c : cases) {
        JsonValue v = parsed(c.in);
        filter_public_snapshot(v);
        // Comparing the written text also shows that filtering keeps the remaining members in
        // order and leaves no empty places behind.
        EXPECT_EQ(to_json_text(v), c.out) << c.name;
    }
}

TEST(SnapshotCache, ReadsTheSessionOncePerPeriod) {
    int reads = 0;
    PublicSnapshotCache cache([&] { ++reads; return std::expected<TournamentSnapshot, std::string>(TournamentSnapshot{}); },
                              200ms);
    // Holding the first text keeps its memory in use, so the later text cannot land at the same
    // address and make the pointer comparison fail by chance.
    const auto first = cache.get();
    EXPECT_EQ(cache.get().get(), first.get());  // the same text, shared
    EXPECT_EQ(reads, 1);
    // The wait is 20 ms longer than the period, so the next get has to read again.
    std::this_thread::sleep_for(220ms);
    EXPECT_NE(cache.get().get(), first.get());
    EXPECT_EQ(reads, 2);
}

// A server on 127.0.0.1 started through the service, with test limits.
class FeedServer : public ::testing::Test {
protected:
    // Port 0 lets the system choose, so test runs side by side do not collide; the real port comes
    // back in the status. The options are copied here, which is why tests change them before this
    // call.
    void start(std::shared_ptr<Session> session, bool chat = true) {
        BroadcastOptions service;
        service.server = options;
        state_ = std::make_unique<BroadcastState>(service);
        auto status = state_->start(std::move(session), 0, chat, kLoopback);
        ASSERT_TRUE(status) << status.error();
        port = status->port;
    }
    // A test that has already stopped the server can reset state_ to skip this second stop.
    void TearDown() override {
        if (state_) {
            ASSERT_TRUE(state_->stop());
        }
    }
    std::uint64_t viewers() { return state_->status().viewers; }

    // The viewers in these tests connect from one address and can number over 200. The connection
    // limits are raised so that the feed's own viewer limit is the one reached first.
    ServerOptions options = [] {
        ServerOptions o;
        o.http.max_connections = 1000;
        o.http.max_per_client = 1000;
        return o;
    }();
    std::unique_ptr<BroadcastState> state_;
    std::uint16_t port = 0;
};

TEST_F(FeedServer, GreetingOfAnIdleSessionThenTicks) {
    options.feed.period = 100ms;
    start(std::make_shared<Session>());
    ViewerClient viewer(port);
    ASSERT_TRUE(viewer.handshaken());
    const auto hello = viewer.next();
    ASSERT_TRUE(hello);
    const JsonValue h = parsed(*hello);
    EXPECT_EQ(h.find("type")->as_string(), "hello");
    // A second idle session gives the expected value, so new snapshot fields do not break this
    // test.
    EXPECT_EQ(*h.find("snapshot"), public_snapshot(Session().snapshot()));
    EXPECT_EQ(to_json_text(*h.find("chat")), R"({"enabled":true,"messages":[]})");

    // Snapshot messages at the period, "data" first and "type" last.
    std::chrono::steady_clock::time_point t0;
    for (int i = 0; i < 3; ++i) {
        const auto m = viewer.next();
        // The clock starts when the first tick has arrived, so only the two gaps after it are
        // measured.
        if (i == 0) t0 = std::chrono::steady_clock::now();
        ASSERT_TRUE(m);
        EXPECT_TRUE(m->starts_with(R"({"data":{)")) << *m;
        EXPECT_TRUE(m->ends_with(R"(,"type":"snapshot"})")) << *m;
    }
    // Two gaps of 100 ms would be about 200 ms, but a late first tick shortens the measured time,
    // so only half is demanded.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 100ms);  // two periods, with slack
    EXPECT_EQ(viewers(), 1u);
}

TEST_F(FeedServer, ChatArrivesBetweenTicksAndLaterViewersFindItInTheGreeting) {
    options.feed.period = 5s;  // one tick at once, the next far away
    start(std::make_shared<Session>());
    ViewerClient first(port);
    ASSERT_EQ(first.next_type(), "hello");
    // Posting waits until the viewer is counted, so that the message comes to it as a chat message
    // of its own and not as part of a greeting.
    ASSERT_TRUE(eventually([&] { return viewers() == 1; }));
    const auto posted = testing::exchange(port, testing::chat_post(R"({"author":"ann","text":"hello all"})"));
    ASSERT_EQ(posted.status, 200) << posted.body;
    // The first tick may come before or after the post; the chat comes at once.
    std::string chat;
    // Two receives are enough: with a period of 5 s, at most one tick can come before the chat
    // message.
    for (int i = 0; i < 2 && chat.empty(); ++i) {
        const auto m = first.next();
        ASSERT_TRUE(m);
        if (m->ends_with(R"("type":"chat"})")) chat = *m;
    }
    EXPECT_TRUE(chat.starts_with(R"({"data":{"author":"ann","id":1,"text":"hello all","timestamp":)")) << chat;

    // This viewer connects after the post, so the message can reach it only through the stored
    // chat in its greeting.
    ViewerClient later(port);
    const auto hello = later.next();
    ASSERT_TRUE(hello);
    const JsonValue h = parsed(*hello);
    ASSERT_EQ(h.find("chat")->find("messages")->as_array().size(), 1u);
    EXPECT_EQ(h.find("chat")->find("messages")->as_array()[0].find("text")->as_string(), "hello all");
}

TEST_F(FeedServer, OperatorMessagesFromAnotherThreadReachViewers) {
    options.feed.period = 5s;
    start(std::make_shared<Session>());
    ViewerClient viewer(port);
    ASSERT_EQ(viewer.next_type(), "hello");
    ASSERT_TRUE(eventually([&] { return viewers() == 1; }));
    // These two calls run on the test's thread while the server serves the viewer on its own.
    // Their order has to survive the crossing: first "chat", then "chat_clear".
    ASSERT_TRUE(state_->post_operator_message("Arbiter", "round two at noon"));
    ASSERT_TRUE(state_->clear_chat());
    std::vector<std::string> types;
    while (types.size() < 3) {
        const std::string t = viewer.next_type();
        ASSERT_FALSE(t.empty());
        // The first tick can fall before, between or after the two messages, so snapshots are left
        // out of the comparison. An empty type means that nothing more came, and the assertion
        // above it then ends the loop.
        if (t != "snapshot") types.push_back(t);
        if (types.size() == 2) break;
    }
    EXPECT_EQ(types, (std::vector<std::string>{"chat", "chat_clear"}));
}

// The server completes the handshake even when it is full, because the refusal is itself a
// WebSocket message. The refused viewer gets that one message, is dropped, and is never added to
// the count of 200.
TEST_F(FeedServer, AdmitsTwoHundredTurnsAwayTheNextAndReusesAPlace) {
    start(std::make_shared<Session>());
    std::vector<std::unique_ptr<ViewerClient>> crowd;
    for (int i = 0; i < 200; ++i) {
        crowd.push_back(std::make_unique<ViewerClient>(port));
        ASSERT_TRUE(crowd.back()->handshaken());
        ASSERT_EQ(crowd.back()->next_type(), "hello") << i;
    }
    EXPECT_EQ(viewers(), 200u);
    {
        ViewerClient extra(port);
        ASSERT_TRUE(extra.handshaken());
        EXPECT_EQ(extra.next(), std::optional<std::string>(std::string(full_feed_message())));
        EXPECT_FALSE(extra.next());  // dropped
        EXPECT_EQ(viewers(), 200u);
    }
    crowd.front().reset();  // a leaver
    // The server learns of the departure on its own time. Connecting before the count falls to 199
    // could get the newcomer turned away.
    ASSERT_TRUE(eventually([&] { return viewers() == 199; }));
    ViewerClient newcomer(port);
    EXPECT_EQ(newcomer.next_type(), "hello");
    EXPECT_EQ(viewers(), 200u);
}

// A snapshot whose event name carries a running number and is large enough
// that a paused reader fills the socket buffers within a few ticks.
SnapshotReader numbered_snapshots(std::atomic<int>& counter, std::size_t padding) {
    // Each read of the session takes the next number, so a message shows which read it came from
    // and the counter shows how far the feed has run.
    return [&counter, padding] {
        TournamentSnapshot s;
        s.event_name = std::to_string(counter.fetch_add(1)) + ":" + std::string(padding, 'x');
        return std::expected<TournamentSnapshot, std::string>(std::move(s));
    };
}

// Only the part before the colon is converted: "12:xxx" gives 12.
int number_of(const JsonValue& snapshot) {
    const std::string& name = snapshot.find("event_name")->as_string();
    return std::stoi(name.substr(0, name.find(':')));
}

TEST_F(FeedServer, AViewerThatFallsBehindIsGreetedAgainThenGetsTheOldestHeldInOrder) {
    std::atomic<int> counter{0};
    options.feed.period = 10ms;
    options.feed.lag_messages = 4;
    // The padding alone of four messages is exactly this many bytes, so both lag limits are set
    // for only a handful of held messages.
    options.feed.lag_bytes = 256 * 1024;
    options.snapshot = numbered_snapshots(counter, 64 * 1024);
    start(std::make_shared<Session>());
    ViewerClient viewer(port);
    ASSERT_EQ(viewer.next_type(), "hello");
    // Pause reading long enough for the socket buffers and the queue to fill.
    const int before = counter.load();
    // Waiting for more than 150 further reads lets over 9 MiB of snapshots pass (150 times 64 KiB)
    // while the client reads nothing. That is meant to exceed what the sockets can hold, so that
    // the queue overflows.
    ASSERT_TRUE(eventually([&] { return counter.load() > before + 150; }));

    int hellos = 0;
    int last = -1;
    std::vector<int> after_greeting;
    // Messages already in the socket buffers come first, so many old ticks may be read before the
    // new greeting. The limit of 400 keeps a feed that never greets again from running on.
    for (int i = 0; i < 400 && after_greeting.size() < 6; ++i) {
        const auto m = viewer.next();
        ASSERT_TRUE(m);
        const JsonValue v = parsed(*m);
        if (v.find("type")->as_string() == "hello") {
            ++hellos;
            last = number_of(*v.find("snapshot"));
            continue;
        }
        const int n = number_of(*v.find("data"));
        // Ticks from before the first new greeting are not collected, because they say nothing
        // about where the viewer resumes.
        if (hellos > 0) after_greeting.push_back(n);
    }
    EXPECT_GE(hellos, 1);
    // With fewer than two ticks the order check below would compare nothing and pass.
    ASSERT_GE(after_greeting.size(), 2u);
    // The held messages come in order after the fresh greeting.
    for (std::size_t i = 1; i < after_greeting.size(); ++i) EXPECT_LE(after_greeting[i - 1], after_greeting[i]);
    // The greeting is the newest; what follows was held from before it.
    EXPECT_LE(after_greeting.front(), last);
}

TEST_F(FeedServer, AViewerThatNeverReadsIsEndedAtTheSendTimeOut) {
    std::atomic<int> counter{0};
    options.feed.period = 10ms;
    // The client never reads after the handshake, so large snapshots fill the buffers and a send
    // stays unfinished. Once it has waited 300 ms, the server gives the viewer up.
    options.feed.send_timeout = 300ms;
    options.snapshot = numbered_snapshots(counter, 512 * 1024);
    start(std::make_shared<Session>());
    ViewerClient sleeper(port);
    ASSERT_TRUE(sleeper.handshaken());
    // The count must be seen at 1 first. Otherwise the wait for 0 could succeed before the viewer
    // was ever counted.
    ASSERT_TRUE(eventually([&] { return viewers() == 1; }));
    ASSERT_TRUE(eventually([&] { return viewers() == 0; }, 5s));
}

TEST_F(FeedServer, CloseIsAnsweredAndAnOversizeMessageEndsTheViewer) {
    start(std::make_shared<Session>());
    {
        ViewerClient viewer(port);
        ASSERT_EQ(viewer.next_type(), "hello");
        boost::system::error_code ec;
        viewer.ws().close(boost::beast::websocket::close_code::normal, ec);
        EXPECT_FALSE(ec) << ec.message();  // the server's close frame came back
    }
    ASSERT_TRUE(eventually([&] { return viewers() == 0; }));
    ViewerClient viewer(port);
    ASSERT_EQ(viewer.next_type(), "hello");
    ASSERT_TRUE(eventually([&] { return viewers() == 1; }));
    boost::system::error_code ec;
    viewer.ws().text(true);
    // This is one byte over what is accepted; the message of 4096 bytes further down is kept. The
    // result of the write is not checked, since only the fall of the viewer count matters.
    viewer.ws().write(boost::asio::buffer(std::string(4097, 'a')), ec);
    ASSERT_TRUE(eventually([&] { return viewers() == 0; }));
    // Small messages and pings are read and discarded.
    ViewerClient chatty(port);
    ASSERT_EQ(chatty.next_type(), "hello");
    chatty.ws().write(boost::asio::buffer(std::string(4096, 'a')), ec);
    chatty.ws().ping({}, ec);
    ASSERT_FALSE(ec);
    // Nothing signals that a message was ignored, so the test gives the server a short time to
    // react and then checks that the viewer is still there.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(viewers(), 1u);
}

TEST_F(FeedServer, StopDropsEveryViewer) {
    start(std::make_shared<Session>());
    std::vector<std::unique_ptr<ViewerClient>> viewers_;
    for (int i = 0; i < 3; ++i) {
        viewers_.push_back(std::make_unique<ViewerClient>(port));
        ASSERT_EQ(viewers_.back()->next_type(), "hello");
    }
    // The shared state is fetched before the stop so that its counters can be read directly
    // afterwards.
    auto shared = state_->shared();
    ASSERT_TRUE(eventually([&] { return shared->viewers.load() == 3; }));
    ASSERT_TRUE(state_->stop());
    EXPECT_EQ(shared->viewers.load(), 0u);
    EXPECT_FALSE(shared->running.load());
    for (auto& v : viewers_) {
        std::optional<std::string> m;
        // Messages sent before the stop may still be waiting in the socket, so they are read off
        // until a read fails.
        while ((m = v->next())) {
        }
        // would_block would mean that the client only ran out of waiting time; another error shows
        // that the connection really ended.
        EXPECT_NE(v->last_error(), boost::asio::error::would_block);
    }
    state_.reset();
}

TEST_F(FeedServer, ReconnectsAndSnapshotRequestsReadTheSessionAboutOncePerPeriod) {
    std::atomic<int> reads{0};
    auto session = std::make_shared<Session>();
    // This counts real reads of the session. Greetings and /api/snapshot answers served from the
    // cache do not reach it.
    options.snapshot = [&reads, session] {
        ++reads;
        return session->snapshot();
    };
    start(session);
    const auto t0 = std::chrono::steady_clock::now();
    // Requests far outnumber the periods they span, so a read per request
    // would show; more of them add nothing.
    for (int i = 0; i < 200; ++i) {
        ViewerClient viewer(port);
        ASSERT_EQ(viewer.next_type(), "hello");
        const auto r = testing::exchange(port, testing::request("GET", "/api/snapshot"));
        ASSERT_EQ(r.status, 200);
    }
    // A loaded machine may take longer than 10 s for the 400 requests;
    // the reads still follow the clock, not the requests.
    const auto elapsed = std::chrono::steady_clock::now() - t0;
    // One read is allowed for each 750 ms that passed, plus three for the edges. A run of 3 s
    // gives 3000 / 750 = 4, so up to 7 reads are accepted for 400 requests.
    const auto periods = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() / 750;
    EXPECT_LE(reads.load(), periods + 3);
    // For a run just under 10 s the bound above gives 13 + 3 = 16, so this fixed bound is slightly
    // tighter there.
    if (elapsed < 10s) EXPECT_LE(reads.load(), 15);
}

}  // namespace
}  // namespace vantorelle

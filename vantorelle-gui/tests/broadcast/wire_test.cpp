// The spectator server against hostile and heavy traffic on loopback:
// the kept fuzz corpus replayed, mutated requests and frames, a chat flood
// and a crowd of viewers, each bounded in count and time.

#include "broadcast/wire_target.hpp"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "broadcast/loopback_clients.hpp"
#include "json/reader.hpp"
#include "json/value.hpp"

namespace vantorelle {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::WireTarget;
using testing::eventually;

// Binary mode keeps the bytes as they are. A file that cannot be opened reads as empty.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The server is still itself: it answers, holds no viewer, and has let go
// of every descriptor and thread the traffic took.
void expect_back_to_baseline(WireTarget& target, std::size_t fds, std::size_t threads) {
    // The page request comes first so that its own connection is covered by the checks below.
    // Viewers and descriptors get up to five seconds, since the server notices a closed client a
    // little later.
    EXPECT_TRUE(target.answers_page());
    EXPECT_TRUE(eventually([&] { return target.state().status().viewers == 0; }, 5s));
    EXPECT_TRUE(eventually([&] { return testing::proc_entries("/proc/self/fd") <= fds; }, 5s))
        << testing::proc_entries("/proc/self/fd") << " descriptors, " << fds << " before";
    // Compared exactly and without waiting: the server must neither add a thread for the traffic
    // nor lose one.
    EXPECT_EQ(testing::proc_entries("/proc/self/task"), threads);
}

TEST(WireCorpus, KeptInputsReplayThroughTheFuzzEntries) {
    WireTarget target;
    // One answered page before counting puts whatever the server opens for its first connection
    // into the baseline.
    ASSERT_TRUE(target.answers_page());
    const std::size_t fds = testing::proc_entries("/proc/self/fd");
    const std::size_t threads = testing::proc_entries("/proc/self/task");
    std::size_t replayed = 0;
    // The folder name picks the path: files under request are sent as they are, files under frames
    // follow a WebSocket opening.
    for (const char* kind : {"request", "frames"}) {
        const fs::path dir = fs::path(VT_BROADCAST_CORPUS) / kind;
        ASSERT_TRUE(fs::is_directory(dir)) << dir;
        for (const auto& entry : fs::directory_iterator(dir)) {
            const std::string bytes = read_file(entry.path());
            const bool closed = std::string_view(kind) == "request" ? target.request(bytes) : target.frames(bytes);
            EXPECT_TRUE(closed) << entry.path();
            ++replayed;
        }
    }
    // Empty folders would pass the loop without testing anything, so at least 11 inputs are
    // required.
    EXPECT_GT(replayed, 10u);
    expect_back_to_baseline(target, fds, threads);
}

// Mutated requests and frame sequences, half each; every connection must
// be closed by the server once the client has sent everything.
void loopback_fuzz(std::size_t count, std::chrono::seconds budget) {
    WireTarget target;
    ASSERT_TRUE(target.answers_page());
    const std::size_t fds = testing::proc_entries("/proc/self/fd");
    const std::size_t threads = testing::proc_entries("/proc/self/task");
    const auto requests = testing::request_seeds();
    const auto frames = testing::frame_seeds();
    // The fixed seed makes a run repeatable: input number i is the same each time, so the index in
    // a failure message is enough to find it again.
    std::mt19937_64 rng(20261218);
    const auto t0 = std::chrono::steady_clock::now();
    std::size_t hung = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const bool as_frames = i % 2 == 1;
        const auto& seeds = as_frames ? frames : requests;
        std::string input = testing::mutate(seeds[rng() % seeds.size()], rng);
        // About a third of the frame inputs get a second mutated sequence behind the first, so
        // damage in one frame also meets the bytes after it.
        if (as_frames && rng() % 3 == 0) input += testing::mutate(seeds[rng() % seeds.size()], rng);
        // Hung connections are counted, so one does not end the run. Each may cost the full five
        // seconds of patience, so four use up a budget of 20 s.
        if (!(as_frames ? target.frames(input) : target.request(input))) ++hung;
        ASSERT_LT(std::chrono::steady_clock::now() - t0, budget) << "after " << i << " inputs";
    }
    EXPECT_EQ(hung, 0u);
    expect_back_to_baseline(target, fds, threads);
}

TEST(WireFuzzClient, MutatedRequestsAndFramesLeaveTheServerAsItWas) { loopback_fuzz(1000, 20s); }

// The full run: 20,000 inputs within 90 s (about a minute under the sanitizers).
TEST(WireFuzzClient, DISABLED_TwentyThousandInputs) { loopback_fuzz(20000, 90s); }

// A server with a crowd's limits, started through the service.
class Crowd : public ::testing::Test {
protected:
    // Address and connection limits are set here and override the caller's; the feed settings and
    // the snapshot source pass through. The session is a new, empty one that the fixture does not
    // keep.
    void start(ServerOptions options) {
        BroadcastOptions service;
        service.bind_address = "127.0.0.1";
        options.http.max_connections = 2000;
        options.http.max_per_client = 2000;
        service.server = options;
        state_ = std::make_unique<BroadcastState>(service);
        auto status = state_->start(std::make_shared<Session>(), 0, true, "127.0.0.1");
        ASSERT_TRUE(status) << status.error();
        port = status->port;
    }
    void TearDown() override {
        // Null when a test never called start.
        if (state_) {
            ASSERT_TRUE(state_->stop());
        }
    }
    std::unique_ptr<BroadcastState> state_;
    std::uint16_t port = 0;
};

// The numbers follow from the spacing. With gaps of at least 1900 ms a client gets posts through
// at about 0, 1.9 and 3.8 s, and a fourth at 5.7 s would miss the 4.5 s flood. So ten clients land
// between 10 and 30 accepted posts.
TEST_F(Crowd, ChatFloodIsHeldToEachClientsSpacingAndEveryViewerGetsEveryPostInOrder) {
    ServerOptions options;
    options.feed.period = 5s;  // the posts alone
    start(options);
    std::vector<std::unique_ptr<testing::ViewerClient>> viewers;
    // Each greeting is read before the flood starts, so no viewer joins late and misses a post.
    for (int i = 0; i < 20; ++i) {
        viewers.push_back(std::make_unique<testing::ViewerClient>(port));
        ASSERT_EQ(viewers.back()->next_type(), "hello");
    }
    ASSERT_TRUE(eventually([&] { return state_->status().viewers == 20; }));

    constexpr int kClients = 10;
    const auto flood = 4500ms;
    std::mutex mutex;
    std::map<int, std::vector<std::chrono::steady_clock::time_point>> accepted;
    std::atomic<int> refused{0};
    std::vector<std::jthread> posters;
    const auto t0 = std::chrono::steady_clock::now();
    for (int c = 0; c < kClients; ++c) {
        posters.emplace_back([&, c] {
            const std::string from = "127.0.2." + std::to_string(c + 1);
            int n = 0;
            // There is no pause between posts, which is what piles up the refusals expected below.
            while (std::chrono::steady_clock::now() - t0 < flood) {
                const std::string body = R"({"author":"c)" + std::to_string(c) + R"(","text":")" + std::to_string(n++) + R"("})";
                const auto r = testing::exchange(port, testing::chat_post(body), from);
                if (r.status == 200) {
                    // Indexing the map may insert, so the lock covers the lookup as well as the
                    // append.
                    std::lock_guard lock(mutex);
                    accepted[c].push_back(std::chrono::steady_clock::now());
                } else {
                    EXPECT_EQ(r.status, 429) << r.body;
                    ++refused;
                }
            }
        });
    }
    // Destroying a jthread joins it, so accepted can be read without the lock from here on.
    posters.clear();
    std::size_t total = 0;
    for (const auto& [client, times] : accepted) {
        total += times.size();
        for (std::size_t i = 1; i < times.size(); ++i) {
            EXPECT_GE(times[i] - times[i - 1], 1900ms) << "client " << client;
        }
    }
    EXPECT_GE(total, static_cast<std::size_t>(kClients));  // each got its first post through
    EXPECT_LE(total, static_cast<std::size_t>(kClients) * 3);
    EXPECT_GT(refused.load(), 100);
    // An operator post still goes through at once.
    ASSERT_TRUE(state_->post_operator_message("Arbiter", "calm down"));
    // The viewers must receive the operator's post too, so it joins the count they wait for.
    ++total;

    // Reading starts after the flood, so the posts have been waiting for each viewer. Strictly
    // rising ids rule out repeats and disorder, and reaching the total rules out losses.
    for (auto& v : viewers) {
        std::uint64_t last = 0;
        std::size_t chats = 0;
        while (chats < total) {
            const auto m = v->next();
            ASSERT_TRUE(m) << "after " << chats << " of " << total;
            const auto value = parse_json_value(*m);
            ASSERT_TRUE(value);
            if (value->find("type")->as_string() != "chat") continue;
            const std::uint64_t id = value->find("data")->find("id")->as_u64();
            EXPECT_GT(id, last);
            last = id;
            ++chats;
        }
    }
    viewers.clear();
    EXPECT_TRUE(eventually([&] { return state_->status().viewers == 0; }, 5s));
}

TEST_F(Crowd, TwoHundredViewersGetEverySnapshotInOrder) {
    std::atomic<int> counter{0};
    ServerOptions options;
    options.feed.period = 100ms;
    // Each snapshot carries its own number as the event name, so a reader can spot a gap or a
    // repeat.
    options.snapshot = [&counter] {
        TournamentSnapshot s;
        s.event_name = std::to_string(counter.fetch_add(1));
        return std::expected<TournamentSnapshot, std::string>(std::move(s));
    };
    start(options);
    std::vector<std::unique_ptr<testing::ViewerClient>> viewers;
    for (int i = 0; i < 200; ++i) {
        // Spread over loopback addresses, as the crowd of a real room would be.
        viewers.push_back(std::make_unique<testing::ViewerClient>(port, "127.0.3." + std::to_string(i % 50 + 1)));
        ASSERT_TRUE(viewers.back()->handshaken()) << i;
    }
    ASSERT_TRUE(eventually([&] { return state_->status().viewers == 200; }));
    const auto number = [](const JsonValue& snap) { return std::stoi(snap.find("event_name")->as_string()); };
    // Each viewer: one greeting, then snapshots with rising numbers; the
    // same sequence for all once they are all following.
    std::vector<std::vector<int>> seen(viewers.size());
    for (std::size_t i = 0; i < viewers.size(); ++i) {
        const auto hello = viewers[i]->next();
        ASSERT_TRUE(hello);
        const auto h = parse_json_value(*hello);
        ASSERT_EQ(h->find("type")->as_string(), "hello");
    }
    // From here every viewer is following: all get the same numbers, each
    // read once per tick, none skipped or repeated.
    std::this_thread::sleep_for(200ms);
    // The counter holds the next number to hand out, and that one may be in the making, so
    // counting starts one later. If it reads 12, from is 13.
    const int from = counter.load() + 1;
    ASSERT_TRUE(eventually([&] { return counter.load() >= from + 8; }, 15s));
    // The newest number taken is counter - 1 and may still be on its way, so the readers stop one
    // before it. With from 13 and the counter at 21, stop_at is 19 and a viewer must show 13 to
    // 19.
    const int stop_at = counter.load() - 2;
    // An ASSERT inside the lambda leaves only this viewer's reading; the thread goes on with its
    // next one.
    const auto follow = [&](std::size_t i) {
        for (;;) {
            const auto m = viewers[i]->next();
            ASSERT_TRUE(m) << "viewer " << i;
            const auto v = parse_json_value(*m);
            ASSERT_EQ(v->find("type")->as_string(), "snapshot") << "viewer " << i;  // no fresh greeting
            const int n = number(*v->find("data"));
            if (!seen[i].empty()) EXPECT_GT(n, seen[i].back()) << "viewer " << i;
            seen[i].push_back(n);
            if (n >= stop_at) break;
        }
    };
    {
        std::vector<std::jthread> readers;
        // Eight threads take every eighth viewer, 25 each. The enclosing block joins them before
        // seen is checked.
        for (std::size_t t = 0; t < 8; ++t) {
            readers.emplace_back([&, t] {
                for (std::size_t i = t; i < viewers.size(); i += 8) follow(i);
            });
        }
    }
    for (std::size_t i = 0; i < seen.size(); ++i) {
        std::vector<int> tail;
        for (int n : seen[i]) {
            // Numbers before from depend on when a viewer joined, so they are dropped.
            if (n >= from) tail.push_back(n);
        }
        ASSERT_FALSE(tail.empty());
        EXPECT_EQ(tail.front(), from) << "viewer " << i;
        // The numbers are known to rise, so the span equals the count only without gaps: 13 to 19
        // makes 7.
        EXPECT_EQ(tail.back() - tail.front() + 1, static_cast<int>(tail.size())) << "viewer " << i;
    }
    viewers.clear();
    EXPECT_TRUE(eventually([&] { return state_->status().viewers == 0; }, 5s));
}

}  // namespace
}  // namespace vantorelle

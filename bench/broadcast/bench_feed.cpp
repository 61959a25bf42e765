// The live feed's cost per tick and the spectator routes' throughput.
//
// Per tick, with 1, 4, 16 and 64 live games of 300 plies: the session-lock
// hold (`Session::snapshot`), then the spectator copy built, filtered and
// printed, against printing the same full snapshot in its text form (the
// snapshot command's): target within 1.5x.
//
// GET "/" and GET "/api/snapshot" (the cached copy) from 64 kept-alive
// loopback clients, requests per second and p99, against a minimal Beast
// server answering a fixed body of the same size in the same run (the
// floor): target within 1.5x.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

#include "../support/knight_moves.hpp"
#include "broadcast/feed.hpp"
#include "broadcast/http.hpp"
#include "broadcast/service.hpp"
#include "json/value.hpp"
#include "session/session.hpp"
#include "session/view_json.hpp"

namespace vantorelle {
namespace {

using Clock = std::chrono::steady_clock;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

using bench::Cycle;
using bench::kCycle;
using bench::logged;

// Builds the input of every measurement here by folding events in log order: one tournament start,
// one start per game, then the moves ply by ply across all games, as they would arrive from games
// played side by side. `seq` rises by one with each event, so the order of the loops fixes the
// numbering.
std::shared_ptr<Session> session_with(int games, int plies) {
    auto session = std::make_shared<Session>();
    std::uint64_t seq = 0;
    std::vector<std::string> names;
    for (int i = 0; i < 2 * games; ++i) names.push_back(fmt::format("Engine {}", i));
    session->apply_event(logged(++seq, Event::TournamentStarted{.name = "Load", .participants = names, .seed = 1,
                                                                .format = "round-robin", .planned_games = 1000}));
    for (int g = 1; g <= games; ++g) {
        // Each game takes its own two names: game 1 gets entries 0 and 1, game 3 gets entries 4
        // and 5. That is why `names` holds twice as many entries as there are games.
        session->apply_event(logged(++seq, Event::GameStarted{.game = static_cast<std::uint64_t>(g), .round = 1,
                                                              .pair = static_cast<std::uint64_t>(g),
                                                              .white = names[2 * (g - 1)], .black = names[2 * g - 1],
                                                              .opening = std::nullopt, .start_fen = std::nullopt,
                                                              .chess960 = false}));
    }
    for (int ply = 1; ply <= plies; ++ply) {
        // The four moves repeat for as long as needed: plies 1, 5 and 9 take entry 0, and ply 300
        // takes entry 3.
        const Cycle& m = kCycle[(ply - 1) % 4];
        for (int g = 1; g <= games; ++g) {
            EvalInfo eval;
            eval.score_cp = ply % 50;
            eval.depth = 20;
            eval.seldepth = 30;
            eval.nodes = 1000000;
            eval.time_ms = 500;
            // Only the first ply of each group of four carries a line of play; the other three
            // leave it empty, so the snapshots mix both cases.
            eval.pv = (ply - 1) % 4 == 0 ? "g8f6 f3g1 f6g8" : "";
            session->apply_event(logged(++seq, Event::MovePlayed{
                .game = static_cast<std::uint64_t>(g), .ply = static_cast<std::uint32_t>(ply),
                .side = ply % 2 ? Color::White : Color::Black, .uci = m.uci, .san = m.san, .ms_used = 500,
                .clock_ms = 60000, .eval = eval, .book = false, .fen = m.fen}));
        }
    }
    return session;
}


// The session is built once, outside the timed loop. The benchmark's own time covers the whole
// tick, while `lock_ns` adds up only the `snapshot()` calls, so the two figures can be read apart.
void BM_SpectatorCopyPerTick(benchmark::State& state) {
    const int games = static_cast<int>(state.range(0));
    const auto session = session_with(games, 300);
    double lock_ns = 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        auto snap = session->snapshot();
        lock_ns += std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
        // A null snapshot is sent as an empty object, so the message is built on either path.
        const std::string text = snapshot_feed_message(snap ? public_snapshot_text(*snap) : std::string("{}"));
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    // The sum is turned into a mean here, after the loop, when the iteration count is final:
    // 2,000,000 ns over 100 iterations gives 20 us.
    state.counters["lock_us"] = benchmark::Counter(lock_ns / 1000.0 / static_cast<double>(state.iterations()));
    state.counters["bytes"] = static_cast<double>(bytes);
}

// Takes its snapshot inside the loop too, from an identical session, so the ratio to
// `BM_SpectatorCopyPerTick` compares whole ticks.
void BM_FullSnapshotText(benchmark::State& state) {
    const int games = static_cast<int>(state.range(0));
    const auto session = session_with(games, 300);
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto snap = session->snapshot();
        auto text = snapshot_json_text(*snap);
        bytes = text ? text->size() : 0;
        benchmark::DoNotOptimize(text);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}

BENCHMARK(BM_SpectatorCopyPerTick)->Arg(1)->Arg(4)->Arg(16)->Arg(64)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FullSnapshotText)->Arg(1)->Arg(4)->Arg(16)->Arg(64)->Unit(benchmark::kMicrosecond);

// ---- routes under 64 kept-alive clients ----

asio::awaitable<void> floor_connection(tcp::socket socket, std::shared_ptr<const std::string> body) {
    // Kept across requests because a read may take in bytes past the end of one request, and the
    // next read needs them.
    beast::flat_buffer buffer;
    for (;;) {
        http::request<http::string_body> req;
        boost::system::error_code ec;
        // The error goes into `ec` instead of being thrown, so a client that hangs up ends this
        // coroutine quietly.
        co_await http::async_read(socket, buffer, req, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
        http::response<http::string_body> res{http::status::ok, req.version()};
        res.set(http::field::content_type, "text/html; charset=utf-8");
        res.body() = *body;
        res.keep_alive(req.keep_alive());
        // Sets the Content-Length from the body, so it has to follow the body's assignment.
        // Without it a kept-alive client could not tell where the response ends.
        res.prepare_payload();
        co_await http::async_write(socket, res, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
    }
}

// The acceptor is held by reference and must outlive the last resumption of this coroutine. Each
// connection gets a coroutine of its own, and the shared pointer keeps the body alive for all of
// them.
asio::awaitable<void> floor_accept(tcp::acceptor& acceptor, std::shared_ptr<const std::string> body) {
    for (;;) {
        boost::system::error_code ec;
        tcp::socket s = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
        asio::co_spawn(acceptor.get_executor(), floor_connection(std::move(s), body), asio::detached);
    }
}

struct Load {
    double per_second = 0;
    double p99_ms = 0;
};

// Each of the 64 threads sends its next request only after the last response has arrived, so the
// rate depends on latency: at 1 ms per exchange the total cannot exceed 64,000 per second. A
// client that fails to connect adds no samples.
Load hammer(std::uint16_t port, const std::string& target, std::chrono::seconds length) {
    // One vector per client lets the threads record without a lock; they are merged only after all
    // threads have joined.
    std::vector<std::vector<double>> latencies(64);
    std::atomic<long> done{0};
    const auto t0 = Clock::now();
    {
        // The end of this block destroys the threads and so joins them, which makes `latencies`
        // and `done` final before they are read.
        std::vector<std::jthread> clients;
        for (int c = 0; c < 64; ++c) {
            clients.emplace_back([&, c] {
                asio::io_context io;
                tcp::socket s(io);
                boost::system::error_code ec;
                s.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port), ec);
                if (ec) return;
                beast::flat_buffer buffer;
                http::request<http::empty_body> req{http::verb::get, target, 11};
                req.set(http::field::host, "127.0.0.1");
                while (Clock::now() - t0 < length) {
                    const auto a = Clock::now();
                    http::write(s, req, ec);
                    http::response<http::string_body> res;
                    http::read(s, buffer, res, ec);
                    if (ec) return;
                    latencies[static_cast<std::size_t>(c)].push_back(
                        std::chrono::duration<double, std::milli>(Clock::now() - a).count());
                    ++done;
                }
            });
        }
    }
    std::vector<double> all;
    for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
    std::sort(all.begin(), all.end());
    Load r;
    r.per_second = static_cast<double>(done.load()) / static_cast<double>(length.count());
    // With 1,000 samples this picks index 990 of the sorted list. An empty list gives 0 and is
    // never indexed.
    r.p99_ms = all.empty() ? 0 : all[std::min(all.size() - 1, all.size() * 99 / 100)];
    return r;
}

void routes() {
    const auto session = session_with(16, 300);
    BroadcastOptions options;
    options.bind_address = "127.0.0.1";
    // `hammer` opens all its 64 connections from one address, so the per-client limit needs room
    // for them.
    options.server.http.max_per_client = 128;
    BroadcastState state(options);
    auto status = state.start(session, 0, true, "127.0.0.1");
    if (!status) return;
    const auto snapshot_size = to_json_text(public_snapshot(session->snapshot())).size();

    for (const auto& [target, size] : {std::pair<std::string, std::size_t>{"/", viewer_page().size()},
                                       std::pair<std::string, std::size_t>{"/api/snapshot", snapshot_size}}) {
        asio::io_context io(1);
        tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
        // Spawned before the runner thread starts, so `io.run()` finds work waiting; with none it
        // would return at once.
        asio::co_spawn(io, floor_accept(acceptor, std::make_shared<const std::string>(size, 'x')), asio::detached);
        std::jthread runner([&io] { io.run(); });
        const Load floor = hammer(acceptor.local_endpoint().port(), target, std::chrono::seconds(5));
        const Load ours = hammer(status->port, target, std::chrono::seconds(5));
        // The accept loop never finishes by itself. Stopping the context makes `run()` return, so
        // the runner's destructor can join.
        io.stop();
        // Both ratios are above 1 when the spectator server is slower. A floor of 60,000/s against
        // 45,000/s gives 1.33, which meets the target if p99 does too. The `max` calls keep a run
        // without samples from dividing by zero.
        fmt::print("GET \"{}\" ({} bytes), 64 kept-alive clients: {:.0f}/s p99 {:.2f} ms; minimal server {:.0f}/s p99 {:.2f} ms; "
                   "throughput ratio {:.2f}, p99 ratio {:.2f} (target within 1.5x: {})\n",
                   target, size, ours.per_second, ours.p99_ms, floor.per_second, floor.p99_ms,
                   floor.per_second / std::max(1.0, ours.per_second), ours.p99_ms / std::max(1e-6, floor.p99_ms),
                   floor.per_second <= 1.5 * ours.per_second && ours.p99_ms <= 1.5 * floor.p99_ms ? "met" : "MISSED");
    }
    (void)state.stop();
}

}  // namespace
}  // namespace vantorelle

// The route load runs after the registered benchmarks, so its threads do not disturb their
// timings. A benchmark filter on the command line does not skip it.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    vantorelle::routes();
    return 0;
}

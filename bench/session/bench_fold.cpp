// The event fold and its bridge on a synthetic stream of 64 concurrent games,
// every move carrying a 20-ply variation as an engine would report it, plus
// game ends, standings and pair records.
//
// BM_BridgeFoldAndEmit: the whole forwarder (fold, the log line for the
// window event, a window host that drops it) fed through a bus; events per
// second, µs per event, the longest session-lock hold seen by a direct fold
// of the same stream, and memory per completed game.
// BM_BridgeWithSnapshots: the same forwarder while a poller takes the
// window's snapshots, every 50 ms or back to back (the worst case for the
// lock), then one last; the lines are built by the snapshots that show them.
// Adds the snapshots taken and the longest snapshot call (the wait for the
// lock included, then the lines it builds and the copy of the view).
// BM_PvLineFloor: `build_pv_line` alone over the same moves in the same run.
// Target: the fold at ≥ 0.8× the floor's rate (in plies of variation per
// second) and ≥ 10× the plies per second of the headless run benchmark.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "chess/game.hpp"
#include "chess/movegen.hpp"
#include "session/fold.hpp"
#include "session/pv_line.hpp"

namespace {

using namespace vantorelle;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kConcurrent = 64;
constexpr std::uint64_t kBatches = 2;
// At most 2 x 64 x 80 = 10,240 moves; a game that reaches its end sooner adds fewer.
constexpr std::uint32_t kPlies = 80;

class NullHost : public AppHost {
public:
    bool emit(std::string_view, std::string_view payload) override {
        bytes += payload.size();
        return true;
    }
    std::optional<std::filesystem::path> documents_dir() const override { return std::nullopt; }
    std::expected<std::filesystem::path, std::string> app_data_dir() const override {
        return std::unexpected(std::string("none"));
    }
    std::uint64_t bytes = 0;
};

struct Stream {
    std::vector<Event> events;
    std::uint64_t moves = 0;
    std::uint64_t games = 0;
    // For the floor: the position before each move and its variation.
    std::vector<std::pair<std::string, std::string>> lines;
};

std::uint64_t next_random(std::uint64_t& state) {
    // The unsigned arithmetic wraps modulo 2^64. The low bits of such a generator repeat with
    // short periods, so the shift keeps the upper 31 bits.
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return state >> 33;
}

// A random legal move; none at the end of the game.
std::optional<Move> pick(const Game& game, std::uint64_t& rng) {
    if (game.status() != GameStatus::Ongoing) return std::nullopt;
    const MoveList moves = legal_moves(game.position());
    if (moves.empty()) return std::nullopt;
    return moves[next_random(rng) % moves.size()];
}

// Built on the first call and shared afterwards, so the benchmarks all measure the same input.
// They reach it before their timing loops, which keeps the construction out of the results. The
// fixed seed makes the random choices repeatable from run to run.
const Stream& stream() {
    static const Stream built = [] {
        Stream s;
        std::uint64_t rng = 42;
        s.events.push_back(Event::TournamentStarted{.name = "Bench",
                                                    .participants = {"Alpha", "Beta"},
                                                    .seed = 1,
                                                    .format = "match",
                                                    .planned_games = kConcurrent * kBatches});
        std::uint64_t number = 0;
        for (std::uint64_t batch = 0; batch < kBatches; ++batch) {
            std::vector<Game> games(kConcurrent, Game::startpos());
            std::vector<bool> over(kConcurrent, false);
            for (std::uint64_t g = 0; g < kConcurrent; ++g) {
                // Colours swap within a pair: indices 0 and 1 are games 1 and 2 of pair 1, with
                // Alpha as White in the first and Beta in the second.
                const bool even = (number + g) % 2 == 0;
                s.events.push_back(Event::GameStarted{.game = number + g + 1,
                                                      .round = 1,
                                                      .pair = (number + g) / 2 + 1,
                                                      .white = even ? "Alpha" : "Beta",
                                                      .black = even ? "Beta" : "Alpha",
                                                      .opening = std::nullopt,
                                                      .start_fen = std::nullopt,
                                                      .chess960 = false});
            }
            // Plies on the outside, games on the inside: ply 1 of all games comes before ply 2 of
            // any, so consecutive moves belong to different games while more than one is still
            // going.
            for (std::uint32_t ply = 1; ply <= kPlies; ++ply) {
                for (std::uint64_t g = 0; g < kConcurrent; ++g) {
                    if (over[g]) continue;
                    Game& game = games[g];
                    // No move means the game is over. It is skipped from then on, but its
                    // GameEnded still comes with the others after the last ply.
                    auto move = pick(game, rng);
                    if (!move) {
                        over[g] = true;
                        continue;
                    }
                    // The variation starts with the move played.
                    const std::string before = game.fen();
                    Game line = game;
                    std::string pv;
                    std::optional<Move> next = move;
                    // Starts from the chosen move and stops at kMaxPvPlies or where the line has
                    // no further move. A move's text is made before it is played, as it refers to
                    // the position before it. Each pick draws from the shared generator, so
                    // changing the variation length also changes the later moves of the games.
                    for (std::size_t n = 0; n < kMaxPvPlies && next; ++n) {
                        if (!pv.empty()) pv += ' ';
                        pv += line.uci_text(*next);
                        line.play(*next);
                        next = pick(line, rng);
                    }
                    // Side and UCI text are taken before play(), which moves the game on and
                    // returns the SAN.
                    const Color side = game.side_to_move();
                    const std::string uci = game.uci_text(*move);
                    const std::string san = game.play(*move);
                    // Scores run from -100 to 99: a remainder of 0 gives -100, and 199 gives 99.
                    // The cast comes before the subtraction, which would wrap in unsigned
                    // arithmetic.
                    EvalInfo eval{.score_cp = static_cast<std::int32_t>(next_random(rng) % 200) - 100,
                                  .mate = std::nullopt,
                                  .depth = 20,
                                  .seldepth = 28,
                                  .nodes = 1'500'000,
                                  .time_ms = 900,
                                  .pv = pv};
                    // The FEN here is from before the move, since the variation begins with that
                    // move; the event below carries the FEN after it.
                    s.lines.emplace_back(before, pv);
                    s.events.push_back(Event::MovePlayed{.game = number + g + 1,
                                                         .ply = ply,
                                                         .side = side,
                                                         .uci = uci,
                                                         .san = san,
                                                         .ms_used = 900,
                                                         .clock_ms = 60'000,
                                                         .eval = std::move(eval),
                                                         .book = false,
                                                         .fen = game.fen()});
                    ++s.moves;
                }
            }
            // All ends come after the last ply, so the session holds the whole batch as open games
            // throughout the moves.
            for (std::uint64_t g = 0; g < kConcurrent; ++g) {
                const bool even = (number + g) % 2 == 0;
                Event::GameEnded end;
                end.game = number + g + 1;
                end.round = 1;
                end.pair = (number + g) / 2 + 1;
                end.white = even ? "Alpha" : "Beta";
                end.black = even ? "Beta" : "Alpha";
                end.result = GameResult{GameOutcome::Draw, Termination::MaxMoves, std::nullopt, std::nullopt};
                end.plies = static_cast<std::uint32_t>(games[g].moves().size());
                end.final_fen = games[g].fen();
                s.events.push_back(std::move(end));
                ++s.games;
                // An odd g closes its pair, because number is a multiple of 64 and leaves the
                // parity alone. Two draws give the first player 0.5 + 0.5 = 1.0 points.
                if (g % 2 == 1) {
                    s.events.push_back(Event::PairCompleted{
                        .pair = (number + g) / 2 + 1, .first_white = "Alpha", .other = "Beta", .points_first = 1.0});
                }
                if (g % 8 == 7) {
                    StandingRow a, b;
                    a.name = "Alpha";
                    b.name = "Beta";
                    s.events.push_back(Event::StandingsSnapshot{.rows = {a, b}});
                }
            }
            // The next batch continues the numbering: games 65 to 128, pairs 33 to 64.
            number += kConcurrent;
        }
        return s;
    }();
    return built;
}

std::vector<LoggedEvent> logged() {
    std::vector<LoggedEvent> out;
    std::uint64_t seq = 0;
    for (const Event& e : stream().events) {
        out.push_back(LoggedEvent{.seq = seq, .t_ms = seq, .wall_ms = 1'700'000'000'000 + static_cast<std::int64_t>(seq), .event = e});
        ++seq;
    }
    return out;
}

std::uint64_t variation_plies() {
    std::uint64_t plies = 0;
    // Moves are separated by single spaces, so three moves have two spaces, hence the + 1. This
    // relies on each variation holding at least the move played.
    for (const auto& [fen, pv] : stream().lines) plies += static_cast<std::uint64_t>(std::ranges::count(pv, ' ')) + 1;
    return plies;
}

void BM_BridgeFoldAndEmit(benchmark::State& state) {
    const Stream& s = stream();
    const std::uint64_t events = s.events.size();
    for (auto _ : state) {
        Session session;
        auto host = std::make_shared<NullHost>();
        auto bus = EventBus::create();
        // The subscription is made while the capture is built, on this thread, so it exists before
        // the first publish. The lambda is mutable because rx is moved out of it.
        auto bridge = std::async(std::launch::async, [session, host, rx = bus->subscribe()]() mutable {
            run_event_forwarder(session, std::move(rx), host);
        });
        for (const Event& e : s.events) bus->publish(e);
        // Closing after the last publish tells the forwarder that no more events come. Waiting for
        // it puts the folding of any backlog inside the measured time.
        bus->close();
        bridge.wait();
        benchmark::DoNotOptimize(host->bytes);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["events_per_s"] = benchmark::Counter(n * static_cast<double>(events), benchmark::Counter::kIsRate);
    // kIsRate divides by the elapsed time and kInvert turns the result over into seconds per
    // event, printed with a unit prefix: 200,000 events per second show as 5u.
    state.counters["us_per_event"] = benchmark::Counter(n * static_cast<double>(events),
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
                                                        benchmark::Counter::OneK::kIs1000);
    state.counters["pv_plies_per_s"] =
        benchmark::Counter(n * static_cast<double>(variation_plies()), benchmark::Counter::kIsRate);
    state.counters["moves"] = static_cast<double>(s.moves);
}

void BM_BridgeWithSnapshots(benchmark::State& state) {
    const Stream& s = stream();
    const std::uint64_t events = s.events.size();
    const std::chrono::milliseconds period(state.range(0));
    // This and the snapshot count are shared with the poller without a lock: the poller alone
    // writes them while it runs, and this thread touches them after waiting for it.
    double longest_us = 0;
    std::uint64_t snapshots = 0;
    for (auto _ : state) {
        Session session;
        auto host = std::make_shared<NullHost>();
        auto bus = EventBus::create();
        std::atomic<bool> done{false};
        auto take = [&] {
            const auto start = Clock::now();
            auto view = session.snapshot_with_selection(std::nullopt);
            longest_us = std::max(longest_us, std::chrono::duration<double, std::micro>(Clock::now() - start).count());
            ++snapshots;
            benchmark::DoNotOptimize(view);
        };
        // Uses this iteration's locals by reference, so it has to finish before they go out of
        // scope; the wait below sees to that.
        auto poller = std::async(std::launch::async, [&] {
            while (!done.load(std::memory_order_relaxed)) {
                take();
                if (period.count() > 0) std::this_thread::sleep_for(period);
            }
        });
        auto bridge = std::async(std::launch::async, [session, host, rx = bus->subscribe()]() mutable {
            run_event_forwarder(session, std::move(rx), host);
        });
        for (const Event& e : s.events) bus->publish(e);
        bus->close();
        bridge.wait();
        // Set after the forwarder has returned, so the polling goes on through the whole fold.
        done = true;
        poller.wait();
        take();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["events_per_s"] = benchmark::Counter(n * static_cast<double>(events), benchmark::Counter::kIsRate);
    state.counters["us_per_event"] = benchmark::Counter(n * static_cast<double>(events),
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
                                                        benchmark::Counter::OneK::kIs1000);
    state.counters["pv_plies_per_s"] =
        benchmark::Counter(n * static_cast<double>(variation_plies()), benchmark::Counter::kIsRate);
    state.counters["snapshots"] = static_cast<double>(snapshots) / n;
    state.counters["longest_snapshot_us"] = longest_us;
}

// The same stream folded directly: the longest hold of the session-state
// lock (one fold) and the heap the completed games keep.
void BM_DirectFoldLockHold(benchmark::State& state) {
    const std::vector<LoggedEvent> records = logged();
    double longest_us = 0;
    double per_game_bytes = 0;
    for (auto _ : state) {
        // Heap bytes in use, read before the session exists, so the difference below counts the
        // session itself too.
        const std::size_t heap_before = mallinfo2().uordblks;
        auto session = std::make_unique<Session>();
        for (const LoggedEvent& r : records) {
            // Times the whole apply_event call, so the figure is an upper bound on the lock hold
            // within it.
            const auto start = Clock::now();
            session->apply_event(r);
            longest_us = std::max(
                longest_us, std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        }
        const std::size_t heap_after = mallinfo2().uordblks;
        // The minimum keeps the unsigned subtraction from wrapping: with 8 MB after and 10 MB
        // before, it gives 0. Each iteration overwrites the figure, so the last one is reported,
        // while the longest hold is the maximum over all iterations.
        per_game_bytes = static_cast<double>(heap_after - std::min(heap_after, heap_before)) /
                         static_cast<double>(stream().games);
        // Freeing the session is not timed, and it happens before the next iteration reads
        // heap_before.
        state.PauseTiming();
        session.reset();
        state.ResumeTiming();
    }
    state.counters["longest_lock_hold_us"] = longest_us;
    state.counters["heap_bytes_per_completed_game"] = per_game_bytes;
    state.counters["pv_plies_per_s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * static_cast<double>(variation_plies()), benchmark::Counter::kIsRate);
}

// Builds the lines on the calling thread, with no session, bus or lock involved. It counts plies
// with variation_plies() like the other benchmarks, so the pv_plies_per_s values refer to the same
// work.
void BM_PvLineFloor(benchmark::State& state) {
    const Stream& s = stream();
    std::uint64_t tokens = 0;
    for (auto _ : state) {
        for (const auto& [fen, pv] : s.lines) {
            auto line = build_pv_line(fen, pv, false);
            tokens += line ? line->tokens.size() : 0;
            benchmark::DoNotOptimize(line);
        }
    }
    state.counters["pv_plies_per_s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * static_cast<double>(variation_plies()), benchmark::Counter::kIsRate);
    benchmark::DoNotOptimize(tokens);
}

// Real time, because the fold runs on a second thread, whose CPU time the library leaves out by
// default.
BENCHMARK(BM_BridgeFoldAndEmit)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BridgeWithSnapshots)->Arg(50)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DirectFoldLockHold)->Unit(benchmark::kMillisecond)->UseRealTime();
// Without UseRealTime the rate is per second of CPU time, which fits work done entirely on this
// thread.
BENCHMARK(BM_PvLineFloor)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

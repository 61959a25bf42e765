// Resuming an interrupted engine run of about 100,000 records against
// opening the same folder read-only. Both rebuild the view by folding the
// whole log; the resume also locks the folder, reads the log's summary,
// checks the configuration, cuts a torn tail (none here) and hands the run
// to its thread, whose driver here ends at once so the folder stays as it
// was for the next round. Target: resume ≤ 1.1× open.

#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "../support/event_log_file.hpp"
#include "../support/random_games.hpp"
#include "chess/game.hpp"
#include "chess/movegen.hpp"
#include "chess/notation.hpp"
#include "events/run_dir.hpp"
#include "session/resume.hpp"
#include "session/run_thread.hpp"
#include "session/session.hpp"
#include "util/random.hpp"

namespace vantorelle {
namespace {

// Builds one synthetic run folder on first use and times two ways of loading it through Session.
// Both benchmarks share the folder through a function-local static fetched before their loops, so
// neither timing includes generating it. Each pass compares the completed count with the number of
// games generated, so an incomplete load ends as an error and not as a fast time. Waiting for the
// run thread and for the folder lock happens with the clock paused.
constexpr std::uint64_t kRecords = 100'000;
constexpr int kMaxPlies = 60;
constexpr int kPvPlies = 20;

// The run thread announces events here while the benchmark thread waits, so the count is guarded
// by the mutex.
class EndHost : public AppHost {
public:
    bool emit(std::string_view event, std::string_view) override {
        if (event == kFinishedEvent) {
            std::lock_guard lock(mutex_);
            ++finished_;
            changed_.notify_all();
        }
        return true;
    }
    std::optional<std::filesystem::path> documents_dir() const override { return std::nullopt; }
    std::expected<std::filesystem::path, std::string> app_data_dir() const override {
        return std::unexpected(std::string("none"));
    }
    void wait_finished(int count) {
        std::unique_lock lock(mutex_);
        // The predicate looks at the count first, so a finish announced before the wait began
        // returns at once instead of being missed.
        changed_.wait(lock, [&] { return finished_ >= count; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int finished_ = 0;
};

// An interrupted match of random legal games; answers the games it holds.
std::uint64_t generate(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    bench::EventLogFile log(dir / "events.jsonl");
    // A fixed seed gives the same games on each start, so separate runs measure the same log.
    SeededRng rng(20261218);
    log.emit(Event::TournamentStarted{"Bench resume", {"Alpha", "Beta"}, 7, "match", std::nullopt});
    std::uint64_t games = 0;
    // A game adds at most 1 + 60 + 1 = 62 records, and one starts only while 63 more still fit.
    // The loop therefore ends with between 99,938 and 99,999 records, never above kRecords.
    for (std::uint64_t g = 1; log.records() + kMaxPlies + 3 <= kRecords; ++g) {
        // Colours swap each game, and (g + 1) / 2 below groups games in twos: games 1 and 2 give
        // 1, games 3 and 4 give 2.
        const std::string white = g % 2 == 1 ? "Alpha" : "Beta";
        const std::string black = g % 2 == 1 ? "Beta" : "Alpha";
        log.emit(Event::GameStarted{g, 1, (g + 1) / 2, white, black, std::nullopt, std::nullopt, false});
        Game game = Game::startpos();
        std::uint32_t plies = 0;
        for (int ply = 1; ply <= kMaxPlies; ++ply) {
            const MoveList moves = legal_moves(game.position());
            if (moves.empty()) break;
            const Move m = moves[static_cast<std::size_t>(rng.below(moves.size()))];
            const Color side = game.side_to_move();
            // The variation and the UCI text are read from the position before the move, so both
            // must come before play; the FEN logged below is the one after it.
            std::string pv = bench::random_variation(game, m, rng, kPvPlies);
            std::string uci = game.uci_text(m);
            std::string san = game.play(m);
            const auto cp = static_cast<std::int32_t>(rng.below(400)) - 200;
            log.emit(Event::MovePlayed{g, static_cast<std::uint32_t>(ply), side, std::move(uci), std::move(san), 812,
                                       59'188, EvalInfo{cp, std::nullopt, 21, 33, 2'345'678, 812, std::move(pv)},
                                       false, game.fen()});
            ++plies;
            if (game.status() != GameStatus::Ongoing) break;
        }
        log.emit(Event::GameEnded{g, 1, (g + 1) / 2, white, black,
                                  GameResult{GameOutcome::Draw, Termination::MaxMoves, std::nullopt, std::nullopt},
                                  plies, game.fen()});
        games = g;
    }
    // Event name, seed and engine names repeat those of TournamentStarted, so the folder's two
    // files describe the same run.
    TournamentConfig config;
    config.event = "Bench resume";
    config.format = FormatKind::Match;
    config.games = static_cast<std::uint32_t>(games + 100);  // the run is not over
    config.seed = 7;
    for (const char* name : {"Alpha", "Beta"}) {
        EngineConfig e;
        e.name = name;
        e.cmd = "/usr/games/stockfish";
        e.tc = "60+0.6";
        config.engine.push_back(e);
    }
    auto text = config.to_toml();
    if (!text) throw std::runtime_error(text.error().message());
    std::ofstream(dir / "config.toml", std::ios::binary) << *text;
    return games;
}

// dir ends up naming the run subfolder, while the destructor removes its parent, the temporary
// directory itself, at program exit.
struct Folder {
    std::filesystem::path dir;
    std::uint64_t games = 0;
    Folder() {
        char pattern[] = "/tmp/vt-bench-resume-XXXXXX";
        dir = ::mkdtemp(pattern);
        games = generate(dir / "run");
        dir /= "run";
    }
    ~Folder() { std::filesystem::remove_all(dir.parent_path()); }
};

Folder& folder() {
    static Folder f;
    return f;
}

void BM_Open(benchmark::State& state) {
    const Folder& f = folder();
    for (auto _ : state) {
        Session session;
        auto info = session.open_recorded(f.dir);
        if (!info || info->completed != f.games) {
            state.SkipWithError(info ? "wrong game count" : info.error().c_str());
            return;
        }
        // Freeing the loaded view is not part of opening, so the session is moved into an inner
        // scope and destroyed there with the clock stopped.
        state.PauseTiming();
        {
            Session gone = std::move(session);
        }
        state.ResumeTiming();
    }
    state.counters["records"] = static_cast<double>(kRecords);
}

void BM_Resume(benchmark::State& state) {
    const Folder& f = folder();
    RunThreadSeams seams;
    seams.driver = [](RunContext) -> Result<RunOutcome> { return fail(CoreError::config("stopped for the benchmark")); };
    for (auto _ : state) {
        // A new host for each pass starts its count at zero, so the wait for one finish below
        // cannot be met by an earlier pass.
        auto host = std::make_shared<EndHost>();
        Session session;
        auto resumed = session.resume_tournament(host, f.dir, seams);
        if (!resumed || resumed->completed != f.games) {
            state.SkipWithError(resumed ? "wrong game count" : resumed.error().c_str());
            return;
        }
        state.PauseTiming();
        host->wait_finished(1);
        // The run thread unlocks the folder right after announcing the end.
        while (!lock_output_dir(f.dir)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        state.ResumeTiming();
    }
    state.counters["records"] = static_cast<double>(kRecords);
}

BENCHMARK(BM_Open)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Resume)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
}  // namespace vantorelle

BENCHMARK_MAIN();

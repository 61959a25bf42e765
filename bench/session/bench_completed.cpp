// The completed-game browser and the transcript reader after a long run:
//  - `completed_games` over 100,000 games of 20 engines with an engine and a
//    termination filter, 100 games a page, first and last page: the call's
//    p50 and p99 and the session-state lock hold (the whole page is built
//    under it, so the fold waits that long), once the games are indexed
//    (the first request indexes them: index_ms), and the same page by
//    lower-casing every game's texts anew; with ASCII names and with
//    Cyrillic and Greek ones;
//  - the tail of a 1 GB transcript, against coreutils `tail -c` reading the
//    same bytes of the same file in the same run.
// Targets: lock hold ≤ 5 ms; the tail within 1.5 times `tail -c`.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "session/completed_games.hpp"
#include "session/session.hpp"
#include "session/transcripts.hpp"

namespace {

using namespace vantorelle;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kGames = 100'000;
constexpr std::size_t kEngines = 20;

const char* const kReasons[] = {
    "White mates",  "Black mates",       "Draw by repetition",        "Draw by maximum game length",
    "White resigns", "Black resigns",    "Black loses on time forfeit", "White loses on time forfeit",
    "Draw by adjudication", "Stalemate", "White engine crashed",       "Illegal move by Black",
};
const char* const kResults[] = {"1-0", "0-1", "1/2-1/2"};

std::string engine_name(std::size_t i, bool unicode) {
    return unicode ? fmt::format("Движок Ω{:02}", i) : fmt::format("Engine {:02}", i);
}

Session session_with_games(bool unicode) {
    Session session;
    session.state().with([&](SessionState& s) {
        s.all_completed_games.reserve(kGames);
        for (std::size_t g = 0; g < kGames; ++g) {
            const std::size_t white = g % kEngines;
            const std::size_t black = (g / kEngines + white + 1) % kEngines;
            s.all_completed_games.push_back(CompletedGame{
                g + 1, static_cast<std::uint32_t>(g / 10 + 1), engine_name(white, unicode),
                engine_name(black == white ? (black + 1) % kEngines : black, unicode), kResults[g % 3],
                kReasons[(g * 7) % std::size(kReasons)], static_cast<std::uint32_t>(40 + g % 120),
                g % 4 == 0 ? std::nullopt : std::optional<std::string>(fmt::format("book.pgn #{}", g % 500 + 1))});
        }
    });
    return session;
}

double percentile(std::vector<double> v, double q) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))];
}

// args: unicode names (0/1), page (1 = first, 0 = last)
void BM_CompletedGamesPage(benchmark::State& state) {
    const bool unicode = state.range(0) != 0;
    Session session = session_with_games(unicode);
    CompletedGameFilters filters;
    filters.engine = engine_name(7, unicode);
    filters.termination = "TIME";
    filters.page_size = 100;
    // The first request indexes the 100,000 games (a fold would otherwise
    // have done it game by game).
    const auto b0 = Clock::now();
    auto first = session.completed_games(filters);
    const double index_ms = std::chrono::duration<double, std::milli>(Clock::now() - b0).count();
    if (!first || first->total == 0) {
        state.SkipWithError("the filters match nothing");
        return;
    }
    filters.page = state.range(1) == 1 ? 1 : (first->total + 99) / 100;

    std::vector<double> call_ms;
    std::vector<double> hold_ms;
    std::uint64_t items = 0;
    for (auto _ : state) {
        // The call as the command makes it, and the same body timed inside
        // the lock: the time the fold would wait.
        const auto t0 = Clock::now();
        auto page = session.completed_games(filters);
        const auto t1 = Clock::now();
        items += page->items.size();
        double hold = 0.0;
        session.state().with([&](SessionState& s) {
            const auto h0 = Clock::now();
            s.completed_index.update(s.all_completed_games);
            auto inside = s.completed_index.page(s.all_completed_games, filters);
            hold = std::chrono::duration<double, std::milli>(Clock::now() - h0).count();
            benchmark::DoNotOptimize(inside);
        });
        call_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        hold_ms.push_back(hold);
    }
    state.counters["total"] = static_cast<double>(first->total);
    state.counters["index_ms"] = index_ms;
    state.counters["p50_ms"] = percentile(call_ms, 0.50);
    state.counters["p99_ms"] = percentile(call_ms, 0.99);
    state.counters["hold_p99_ms"] = percentile(hold_ms, 0.99);
    benchmark::DoNotOptimize(items);
}

// The same page by lower-casing every game's texts on each request, without
// the index: what the index saves.
void BM_CompletedGamesPlainWalk(benchmark::State& state) {
    const bool unicode = state.range(0) != 0;
    Session session = session_with_games(unicode);
    CompletedGameFilters filters;
    filters.engine = engine_name(7, unicode);
    filters.termination = "TIME";
    filters.page_size = 100;
    std::vector<double> ms;
    session.state().with([&](SessionState& s) {
        for (auto _ : state) {
            const auto t0 = Clock::now();
            auto page = completed_games_page(s.all_completed_games, filters);
            ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            benchmark::DoNotOptimize(page);
        }
    });
    state.counters["p50_ms"] = percentile(ms, 0.50);
    state.counters["p99_ms"] = percentile(ms, 0.99);
}

BENCHMARK(BM_CompletedGamesPlainWalk)
    ->ArgName("unicode")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK(BM_CompletedGamesPage)
    ->ArgNames({"unicode", "first_page"})
    ->Args({0, 1})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({1, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A 1 GB transcript written once per run (real bytes, not a sparse file, so
// both readers go through the page cache alike); its folder goes at exit.
class BigTranscript {
public:
    BigTranscript() {
        const char* tmp = std::getenv("TMPDIR");
        dir_ = fs::path(tmp != nullptr ? tmp : "/tmp") / fmt::format("vt-bench-tail-{}", ::getpid());
        fs::create_directories(dir_ / "transcripts");
        file_ = dir_ / "transcripts" / "Engine_07-worker1.log";
        std::string block;
        while (block.size() < (1u << 20)) block += "12:00:00.000 << info depth 20 seldepth 30 score cp 31 nodes 123456 pv e2e4 e7e5\n";
        block.resize(1u << 20);
        const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        for (int i = 0; i < 1024 && fd >= 0; ++i) {
            if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) break;
        }
        if (fd >= 0) ::close(fd);
    }
    ~BigTranscript() {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    const fs::path& run_dir() const { return dir_; }
    const fs::path& file() const { return file_; }

private:
    fs::path dir_;
    fs::path file_;
};

const BigTranscript& big_transcript() {
    static const BigTranscript transcript;
    return transcript;
}

// args: byte limit
void BM_TranscriptTail(benchmark::State& state) {
    Session session;
    session.state().with([&](SessionState& s) { s.view.run_dir = big_transcript().run_dir().string(); });
    const auto limit = static_cast<std::uint64_t>(state.range(0));
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        auto excerpt = session.transcript_excerpt("Engine 07", limit);
        if (!excerpt || !excerpt->available) {
            state.SkipWithError("no transcript");
            return;
        }
        bytes += excerpt->bytes;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

// The same bytes through `tail -c`, started as a process the way a shell
// would, its output read through a pipe.
void BM_TailCommand(benchmark::State& state) {
    const std::string command = fmt::format("tail -c {} '{}'", state.range(0), big_transcript().file().string());
    std::uint64_t bytes = 0;
    std::vector<char> buffer(1 << 16);
    for (auto _ : state) {
        FILE* pipe = ::popen(command.c_str(), "r");
        if (pipe == nullptr) {
            state.SkipWithError("popen failed");
            return;
        }
        std::size_t n;
        while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) bytes += n;
        ::pclose(pipe);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

BENCHMARK(BM_TranscriptTail)->Arg(16'384)->Arg(65'536)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_TailCommand)->Arg(16'384)->Arg(65'536)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

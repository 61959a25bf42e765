// The live view's text writer against nlohmann-json in the same run.
//
// Input: the view of a busy run (32 participants with standings and a full
// crosstable, 16 boards of which one is detailed with a 160-ply evaluation
// series, 50 incidents, 20 recent games, 100 error lines). Ours writes the
// record straight into text; the peer dumps the same snapshot already built
// as its tree (parsed from our text, keys in our order), so the peer pays
// nothing for building it. MB/s of each; the target is ours >= 1.0x the
// peer's. The value form (the spectators' road: tree, then print) is shown
// for reference.

#include <chrono>
#include <cstdio>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "session/view_json.hpp"
#include "util/random.hpp"

namespace {

using namespace vantorelle;

// Sets the number of standings rows and, squared, the crosstable: 32 × 31 = 992 cells, as nobody
// meets themselves.
constexpr int kParticipants = 32;
// Also used as the active games and the worker count, and the literal in queued_games depends on
// it.
constexpr int kBoards = 16;
// All boards report this ply number, but the series of this length is filled in for the detailed
// board alone.
constexpr int kPlies = 160;

const char* const kFen = "r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 2 3";

// Three parallel lists of 12 plies, one entry each per ply. Even entries carry a move number: "3.
// Nf3", "Nc6", "4. Nf3" and so on.
PvLine pv_line() {
    PvLine pv;
    for (int i = 0; i < 12; ++i) {
        pv.tokens.push_back(i % 2 ? "Nc6" : fmt::format("{}. Nf3", 3 + i / 2));
        pv.fens.emplace_back(kFen);
        pv.ucis.emplace_back(i % 2 ? "b8c6" : "g1f3");
    }
    return pv;
}

LiveGame board(int i, bool detailed, SeededRng& rng) {
    LiveGame g;
    g.game = static_cast<std::uint64_t>(400 + i);
    g.round = 13;
    // Neighbouring boards share a pair: 0 and 1 get 200, 2 and 3 get 201.
    g.pair = static_cast<std::uint64_t>(200 + i / 2);
    g.white = fmt::format("Engine {} dev", i);
    g.black = fmt::format("Engine {} 2.1", i + 1);
    g.opening = fmt::format("UHO_Lichess_4852_v1.epd #{}", 1000 + i);
    g.fen = kFen;
    g.ply = kPlies;
    g.last_move = "g1f3";
    g.white_clock_ms = 41250;
    g.black_clock_ms = 39870;
    EvalInfo eval;
    eval.score_cp = 23;
    eval.depth = 24;
    eval.seldepth = 33;
    eval.nodes = 18334221;
    eval.time_ms = 1450;
    eval.pv = "g1f3 b8c6 f1b5 a7a6 b5a4 g8f6 e1g1 f8e7 f1e1 b7b5 a4b3 d7d6";
    g.white_eval = eval;
    g.black_eval = eval;
    g.white_pv = pv_line();
    g.black_pv = pv_line();
    // Summary boards leave here with empty sans and series. They also draw nothing from the
    // generator, so their number has no effect on the random values.
    if (!detailed) return g;
    for (int p = 0; p < kPlies; ++p) {
        g.sans.emplace_back(p % 2 ? "Nc6" : "Nf3");
        SeriesPoint s;
        s.side = p % 2 ? Color::Black : Color::White;
        // Drawn for book plies too, ahead of the branch; the first 8 plies then stay without
        // evaluation and the other 152 get one.
        s.ms = rng.below(3000);
        if (p < 8) {
            s.book = true;
        } else {
            // Cast before subtracting so that the score can be negative, from -200 to 199.
            s.cp = static_cast<std::int32_t>(rng.below(400)) - 200;
            s.depth = 20 + static_cast<std::uint32_t>(rng.below(10));
            s.seldepth = 30;
            s.nodes = rng.below(50000000);
        }
        g.series.push_back(s);
    }
    return g;
}

// Fills the snapshot record directly, without a session. A single generator with a fixed seed runs
// through incidents, standings and the detailed board in that order, so the view is the same in
// each run; adding or moving a draw changes the values after it, and with them possibly the text's
// size.
TournamentSnapshot busy_view() {
    SeededRng rng(7);
    TournamentSnapshot s;
    s.running = true;
    s.started = true;
    s.event_name = "Regression gauntlet, week 51";
    s.format = "round-robin";
    s.seed = 0x5eed;
    for (int i = 0; i < kParticipants; ++i) s.participants.push_back(fmt::format("Engine {} dev", i));
    // The counts fit together: 9,920 planned - 6,200 completed - 16 active = 3,704 queued.
    s.planned_games = 9920;
    s.completed = 6200;
    // One day in milliseconds. It yields the rate below, 6,200 / 24 = 258.33 games per hour, and
    // the remaining time, 3,704 / 258.33 = 14.338 hours or about 51,617,000 ms.
    s.active_elapsed_ms = 86400000;
    s.active_games = kBoards;
    s.queued_games = 3704;
    s.configured_workers = kBoards;
    s.games_per_hour = 258.33333333333331;
    s.eta_ms = 51617000;
    s.throughput_state = "healthy";
    s.warning_count = 50;
    for (int i = 0; i < 50; ++i) {
        Incident in;
        in.id = fmt::format("stall-{:016x}", rng.next_u64());
        in.severity = "warning";
        in.code = "stall";
        // Needs the participants filled in above. 50 incidents over 32 names give the first 18
        // engines two each.
        in.engine = s.participants[static_cast<std::size_t>(i % kParticipants)];
        in.game = 100 + static_cast<std::uint64_t>(i);
        in.first_seen = 1765000000000 + i;
        in.last_seen = 1765000100000 + i;
        in.occurrence_count = 3;
        in.summary = "engine did not answer in time";
        in.detail = "no bestmove 30000 ms after go wtime 41250 btime 39870";
        in.available_actions = {"withdraw", "void_game"};
        for (int e = 0; e < 8; ++e) in.recent_events.push_back(RecentEvent{rng.next_u64() % 100000, 86000000, "engine_error", "stall"});
        s.incidents.push_back(std::move(in));
    }
    for (int i = 0; i < kParticipants; ++i) {
        StandingRow r;
        r.rank = static_cast<std::uint32_t>(i + 1);
        r.name = s.participants[static_cast<std::size_t>(i)];
        r.points = static_cast<double>(rng.below(800)) / 2.0;
        r.games = 387;
        r.wins = rng.below(150);
        r.losses = rng.below(150);
        // Wins and losses are at most 149 each, so at least 387 - 298 = 89 draws remain and the
        // unsigned subtraction cannot wrap.
        r.draws = 387 - r.wins - r.losses;
        // Ranges from -300 to about 284. Dividing by 137 gives mostly long fractions, so the
        // writers have many digits to format.
        r.elo = static_cast<double>(rng.below(80000)) / 137.0 - 300.0;
        r.tie_breaks = {{TieBreakCriterion::SonnebornBerger, static_cast<double>(rng.below(40000)) / 4.0}};
        s.standings.push_back(std::move(r));
    }
    s.crosstable.names = s.participants;
    for (std::uint64_t r = 0; r < kParticipants; ++r) {
        for (std::uint64_t c = 0; c < kParticipants; ++c) {
            // Leaves out the diagonal. The points match the counts: 3 wins and 7 draws make 3 +
            // 3.5 = 6.5.
            if (r != c) s.crosstable.cells.push_back(CrosstableCell{r, c, 3, 2, 7, 6.5});
        }
    }
    for (int i = 0; i < kBoards; ++i) s.live.push_back(board(i, i == 0, rng));
    for (int i = 0; i < 20; ++i) {
        s.recent.push_back(CompletedGame{static_cast<std::uint64_t>(380 + i), 12, "Engine 3 dev", "Engine 4 2.1",
                                         "1/2-1/2", "Draw by threefold repetition", 112, "UHO_Lichess_4852_v1.epd #77"});
    }
    s.pentanomial = {12, 340, 1220, 360, 9};
    // Wins, losses and draws add up to the 6,200 completed games.
    s.wins = 2210;
    s.losses = 2160;
    s.draws = 1830;
    for (int i = 0; i < 100; ++i) s.errors.push_back(fmt::format("Engine {} dev: engine stalled in game {}", i % 32, i));
    s.run_dir = "/home/tester/Documents/Vantorelle/Tournaments/2026-12-18_01-00-00_gauntlet";
    // Reads *s.run_dir, which therefore has to be assigned first.
    s.artifact_paths = {ArtifactPath{"run_directory", *s.run_dir}, ArtifactPath{"event_log", *s.run_dir + "/events.jsonl"}};
    return s;
}

// Builds the view on the first call and returns the same object from then on, so all the
// benchmarks and the ratio work on identical data.
const TournamentSnapshot& view() {
    static const TournamentSnapshot v = busy_view();
    return v;
}

void BM_ViewTextWriter(benchmark::State& state) {
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto text = snapshot_json_text(view());
        // Sums the bytes of all passes, so SetBytesProcessed below takes the total without
        // multiplying by the iterations.
        bytes += text->size();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void BM_NlohmannDumpOfPrebuiltTree(benchmark::State& state) {
    // Parsed ahead of the loop, so building the tree stays out of the peer's time.
    const nlohmann::ordered_json tree = nlohmann::ordered_json::parse(*snapshot_json_text(view()));
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string text = tree.dump();
        bytes += text.size();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void BM_ViewValueFormThenPrint(benchmark::State& state) {
    std::size_t bytes = 0;
    for (auto _ : state) {
        // Builds the tree anew in each pass, unlike the peer above, so this figure covers both
        // making the value and printing it.
        std::string text = to_json_text(snapshot_json_value(view()));
        bytes += text.size();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

BENCHMARK(BM_ViewTextWriter);
BENCHMARK(BM_NlohmannDumpOfPrebuiltTree);
BENCHMARK(BM_ViewValueFormThenPrint);

// The same pair timed back to back, for the ratio the target is about.
void print_ratio() {
    const nlohmann::ordered_json tree = nlohmann::ordered_json::parse(*snapshot_json_text(view()));
    using Clock = std::chrono::steady_clock;
    // Times 400 calls of one writer and returns the total in seconds. The summed sizes go to
    // DoNotOptimize so that the calls keep a visible result.
    auto seconds_for = [](auto&& write) {
        std::size_t sink = 0;
        const auto start = Clock::now();
        for (int i = 0; i < 400; ++i) sink += write();
        benchmark::DoNotOptimize(sink);
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    // Starts far above a real measurement, so the first round replaces it. Each side keeps its
    // fastest of five rounds, and alternating them lets a slow spell on the machine touch both.
    double ours = 1e9;
    double peer = 1e9;
    for (int round = 0; round < 5; ++round) {
        ours = std::min(ours, seconds_for([] { return snapshot_json_text(view())->size(); }));
        peer = std::min(peer, seconds_for([&] { return tree.dump().size(); }));
    }
    const double size_mb = static_cast<double>(snapshot_json_text(view())->size()) / 1e6;
    // The 400 here must match the loop count in seconds_for. Both rates use the size of our text,
    // so the ratio reduces to peer time over our time: 0.30 s against 0.20 s gives 1.50x, and
    // above 1 our writer is faster.
    std::printf("snapshot %.3f MB: text writer %.0f MB/s, nlohmann dump %.0f MB/s, ratio %.2fx (target >= 1.0x)\n",
                size_mb, size_mb * 400 / ours, size_mb * 400 / peer, peer / ours);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Runs after the registered benchmarks and does its own timing, so a benchmark filter does not
    // suppress it.
    print_ratio();
    return 0;
}

// The snapshot the window polls every 400 ms during a run: building it with
// the session-state lock held (which blocks the event fold meanwhile),
// writing its text after the lock is released, and the bytes sent, for
//  - a 2-engine match with 16 live games of 300 plies and 50 incidents;
//  - a 500-participant Swiss at 20,000 completed games with 64 live games,
//    500 standings rows and 50 incidents, and the same after its finish
//    with the crosstable.
// Text writing is compared with nlohmann-json's dump() of the same content
// as a prebuilt tree, in the same run.
// Targets: the match ≤ 1 ms from lock to text; the Swiss holds the lock
// ≤ 5 ms and is ready ≤ 50 ms; our writing at least as fast as dump().

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "session/session.hpp"
#include "session/snapshot.hpp"
#include "session/view_json.hpp"

namespace {

using namespace vantorelle;

// The builders below walk these lists with the literals i % 12 for the SANs and i % 10 for the UCI
// moves, so a change to either list's length must be carried into those expressions. The two lists
// are cycled independently and do not describe the same moves index by index.
const char* const kSans[] = {"e4", "e5", "Nf3", "Nc6", "Bb5", "a6", "Ba4", "Nf6", "O-O", "Be7", "Re1", "b5"};
const char* const kUcis[] = {"e2e4", "e7e5", "g1f3", "b8c6", "f1b5", "a7a6", "b5a4", "g8f6", "e1g1", "f8e7"};
constexpr const char* kFen = "r1bqk2r/2ppbppp/p1n2n2/1p2p3/4P3/1B3N2/PPPP1PPP/RNBQR1K1 b kq - 1 7";

// Joins 20 moves with single spaces, going through the ten UCI moves twice: 20 × 4 characters and
// 19 spaces make 99 bytes.
std::string pv_text() {
    std::string pv;
    for (int i = 0; i < 20; ++i) {
        if (i) pv += ' ';
        pv += kUcis[i % 10];
    }
    return pv;
}

EvalInfo eval(int i) {
    EvalInfo e;
    // Spreads scores over 20 to 69 for the non-negative numbers used here: game 6,001 gives 20 + 1
    // = 21, and its Black side, called with 6,002, gives 22.
    e.score_cp = 20 + i % 50;
    e.depth = 24;
    e.seldepth = 33;
    e.nodes = 12'345'678u + static_cast<std::uint64_t>(i);
    e.time_ms = 1'234;
    e.pv = pv_text();
    return e;
}

// Fills three parallel lists with one entry per ply, so tokens, fens and ucis must grow together.
// Even entries carry a move number: i = 0 gives "7. e4", i = 1 gives "e5" and i = 2 gives "8.
// Nf3".
PvLine pv_line() {
    PvLine line;
    for (int i = 0; i < 20; ++i) {
        line.tokens.push_back(i % 2 ? kSans[i % 12] : fmt::format("{}. {}", 7 + i / 2, kSans[i % 12]));
        line.fens.push_back(kFen);
        line.ucis.push_back(kUcis[i % 10]);
    }
    return line;
}

// Builds a board in full detail, with a move and a series point for each ply, from the game number
// and the ply count. Round, pair and opening follow from the number: game 6,001 gets round 6,001 /
// 8 + 1 = 751 and pair 3,001.
LiveGame live_game(std::uint64_t number, std::uint32_t plies, const std::string& white, const std::string& black) {
    LiveGame g;
    g.game = number;
    g.round = static_cast<std::uint32_t>(number / 8 + 1);
    g.pair = (number + 1) / 2;
    g.white = white;
    g.black = black;
    g.opening = fmt::format("UHO_2024_8mvs_+085_+094.epd #{}", number * 7);
    g.fen = kFen;
    g.ply = plies;
    // Even ply counts leave White to move, which holds for both counts used here, 300 and 120.
    g.turn = plies % 2 ? Color::Black : Color::White;
    for (std::uint32_t i = 0; i < plies; ++i) {
        g.sans.push_back(kSans[i % 12]);
        SeriesPoint p;
        p.side = i % 2 ? Color::Black : Color::White;
        // The first 16 plies are book moves and keep their evaluation fields unset, so a 300-ply
        // game has 284 points with a score.
        p.book = i < 16;
        p.ms = 480 + i;
        if (!p.book) {
            // `i` is unsigned, so the remainder is cast before 20 is taken off; otherwise values
            // below 20 would wrap. Scores run from -20 to 19.
            p.cp = static_cast<std::int32_t>(i % 40) - 20;
            p.depth = 22;
            p.seldepth = 31;
            p.nodes = 9'000'000u + i;
        }
        g.series.push_back(p);
    }
    g.last_move = "f8e7";
    g.white_clock_ms = 54'321;
    g.black_clock_ms = 49'876;
    g.white_eval = eval(static_cast<int>(number));
    g.black_eval = eval(static_cast<int>(number) + 1);
    g.white_pv = pv_line();
    g.black_pv = pv_line();
    return g;
}

Incident incident(int i, std::size_t participants) {
    Incident x;
    // Engine names repeat after `participants` incidents, so the number at the end has to tell the
    // ids apart. The multiplier is odd, so different values of `i` give different 64-bit products.
    // Without that, emplace in fill_common would drop incidents with a repeated id and the list
    // would fall short of 50.
    x.id = fmt::format("engine-stall:Engine {} dev:{:016x}", i % participants, 0x9e3779b97f4a7c15ull * i);
    // Multiples of five are critical, so 50 incidents split into 10 critical and 40 warnings.
    x.severity = i % 5 ? "warning" : "critical";
    x.code = i % 5 ? "engine-stall" : "engine-crash";
    x.engine = fmt::format("Engine {} dev", i % participants);
    x.game = 100 + i;
    x.first_seen = 1'765'000'000'000 + i;
    // The remainder applies to i * 37 and adds 0 to 10 ms; for i = 3 it is 111 % 11 = 1. The base
    // lies 100 seconds after that of first_seen, which grows by at most 49 ms, so last_seen stays
    // later.
    x.last_seen = 1'765'000'100'000 + i * 37 % 11;
    x.occurrence_count = 1 + i % 4;
    x.summary = fmt::format("Engine {} dev did not answer within its time allowance", i % participants);
    x.detail = "no bestmove 15000 ms after go wtime 60000 btime 60000 winc 600 binc 600; process still alive";
    x.recovery_attempted = i % 2 == 0;
    // A result is present only where a recovery was attempted, which is the case for even `i`.
    if (x.recovery_attempted) x.recovery_result = "restarted";
    x.available_actions = {"withdraw", "void-game", "override-result"};
    for (std::uint64_t k = 0; k < 8; ++k) {
        x.recent_events.push_back({.seq = 1000 + k, .t_ms = 60'000 * k, .kind = "engine_error",
                                   .detail = "stall: no bestmove within the allowance"});
    }
    return x;
}

// Sets what the match and the Swiss have in common. Format, participants, totals and worker count
// are left to the caller, which fills them in afterwards; the incidents therefore form engine
// names from the index instead of reading view.participants, which is still empty here.
void fill_common(SessionState& s, std::size_t participants) {
    s.view.running = true;
    s.view.started = true;
    s.view.event_name = "Overnight gauntlet";
    s.view.seed = 0x5eed;
    s.view.run_dir = "/home/tester/Documents/Vantorelle/tournaments/2026-12-18T010000Z-overnight-gauntlet";
    // Reads *s.view.run_dir, so the run directory must be assigned first.
    s.view.artifact_paths = {{.kind = "event_log", .path = *s.view.run_dir + "/events.jsonl"},
                             {.kind = "pgn", .path = *s.view.run_dir + "/games.pgn"}};
    for (int i = 0; i < 50; ++i) {
        Incident x = incident(i, participants);
        s.incidents_by_id.emplace(x.id, std::move(x));
    }
    for (int i = 0; i < 20; ++i) {
        CompletedGame g{.game = static_cast<std::uint64_t>(i), .round = 1, .white = "Engine 1 dev",
                        .black = "Engine 2 dev", .result = "1/2-1/2", .reason = "threefold repetition",
                        .plies = 120, .opening = "UHO_2024_8mvs_+085_+094.epd #12"};
        s.view.recent.push_back(g);
    }
    for (int i = 0; i < 10; ++i) {
        s.view.errors.push_back(fmt::format("Engine {} dev stall: no bestmove within the allowance", i));
    }
    // Three hours are 10,800,000 ms, a little more than the 10,790,000 that add_live records as
    // the last move of its games.
    s.run_clock.active_since = std::chrono::steady_clock::now() - std::chrono::hours(3);
    s.run_clock.active_ms = 0;
    s.run_clock.stall_floor_ms = 76'200;
    // Fills both histories to their declared maximum, so the snapshot is built with these lists at
    // full length.
    for (std::uint64_t i = 0; i < RunClock::kMaxEndTimes; ++i) s.run_clock.game_end_times.push_back(i * 40'000);
    for (std::uint64_t i = 0; i < RunClock::kMaxDurations; ++i) s.run_clock.game_durations.push_back(60'000 + i * 997);
}

// Every game the live list holds is also one whose last activity is known.
void add_live(SessionState& s, std::size_t count, std::uint32_t plies) {
    // Needs participants and view.completed to be set already: an empty list would make the
    // remainders below divide by zero, and game numbers continue from the completed count. With
    // 6,000 completed and 16 games they run from 6,001 to 6,016. Two names give the same pairing
    // on each board, while 500 names and 64 games put 128 different participants at the boards.
    const auto& names = s.view.participants;
    for (std::uint64_t g = 0; g < count; ++g) {
        const std::uint64_t number = s.view.completed + 1 + g;
        s.live_games[number] =
            live_game(number, plies, names[(2 * g) % names.size()], names[(2 * g + 1) % names.size()]);
        s.run_clock.game_started_at[number] = 10'000'000;
        s.run_clock.last_move_at[number] = 10'790'000;
    }
}

// The totals agree with each other: 1,700 + 1,500 + 2,800 = 6,000 completed games, and the
// pentanomial counts add up to 3,000, one per pair of games. Keep them in step when changing one.
SessionState match_state() {
    SessionState s;
    fill_common(s, 2);
    s.view.format = "gauntlet";
    s.view.participants = {"Stockfish 17 dev-20261201", "Stockfish 17 dev-20261215"};
    s.view.planned_games = 20'000;
    s.view.completed = 6'000;
    s.view.wins = 1'700;
    s.view.losses = 1'500;
    s.view.draws = 2'800;
    s.view.pentanomial = {60, 700, 1'400, 760, 80};
    s.view.sprt = SprtStatus{.llr = 1.37, .lower = -2.94, .upper = 2.94, .games = 6'000};
    s.run_clock.worker_count = 16;
    add_live(s, 16, 300);
    return s;
}

// Builds a 500-player run at a chosen number of completed games. A running state gets 64 live
// games, a finished one gets a crosstable instead, so the two differ in more than their flags.
SessionState swiss_state(std::uint64_t completed, bool finished) {
    constexpr std::size_t kPlayers = 500;
    SessionState s;
    fill_common(s, kPlayers);
    s.view.format = "swiss";
    for (std::size_t i = 0; i < kPlayers; ++i) s.view.participants.push_back(fmt::format("Engine {} dev", i));
    s.view.planned_games = 20'000;
    s.view.completed = completed;
    s.run_clock.worker_count = 64;
    // A game occupies two players, so 20,000 games among 500 make 20,000 × 2 / 500 = 80 rounds,
    // which is also the games count in each standings row.
    const double rounds = static_cast<double>(completed) * 2.0 / kPlayers;
    for (std::size_t i = 0; i < kPlayers; ++i) {
        StandingRow r;
        r.rank = static_cast<std::uint32_t>(i + 1);
        r.name = s.view.participants[i];
        r.games = static_cast<std::uint64_t>(rounds);
        r.wins = r.games / 3;
        r.losses = r.games / 3 - i % 7;
        r.draws = r.games - r.wins - r.losses;
        r.points = static_cast<double>(r.wins) + 0.5 * static_cast<double>(r.draws);
        // Falls by half a point per rank, from 120.5 for the first row to -129 for the last.
        r.elo = 120.5 - static_cast<double>(i) * 0.5;
        r.tie_breaks = {{TieBreakCriterion::Buchholz, r.points * 40.5}, {TieBreakCriterion::SonnebornBerger, r.points * 20.25}};
        s.view.standings.push_back(std::move(r));
    }
    // 250 games make a round for 500 players, so g / 250 + 1 reaches round 80 at the 20,000th
    // game. The pairing formula uses up all 500 names in a round and then starts again.
    for (std::uint64_t g = 0; g < completed; ++g) {
        s.all_completed_games.push_back({.game = g + 1, .round = static_cast<std::uint32_t>(g / 250 + 1),
                                         .white = s.view.participants[(2 * g) % kPlayers],
                                         .black = s.view.participants[(2 * g + 1) % kPlayers], .result = "1-0",
                                         .reason = "checkmate", .plies = 90, .opening = std::nullopt});
    }
    if (finished) {
        s.view.running = false;
        s.view.finished = true;
        s.view.stop_cause = "completed";
        s.view.crosstable.names = s.view.participants;
        // One new opponent per round, as in a Swiss.
        const auto opponents = static_cast<std::uint64_t>(rounds);
        for (std::uint64_t row = 0; row < kPlayers; ++row) {
            for (std::uint64_t k = 1; k <= opponents; ++k) {
                // Steps of three keep a row's opponents distinct and never the row itself as long
                // as 3 × opponents stays below 500. With 80 opponents the furthest step is 240,
                // and the table has 500 × 80 = 40,000 cells. Odd `k` is a win and even `k` a draw.
                const std::uint64_t col = (row + k * 3) % kPlayers;
                s.view.crosstable.cells.push_back(
                    {.row = row, .col = col, .wins = k % 2, .losses = 0, .draws = 1 - k % 2, .points = k % 2 ? 1.0 : 0.5});
            }
        }
    } else {
        // Comes after view.completed is set, so live games are numbered 20,001 to 20,064 when
        // 20,000 are completed.
        add_live(s, 64, 120);
    }
    return s;
}

// Takes the state by value, so callers choose between moving it in and, as text_bytes does,
// handing over a copy. It replaces the new session's state through with().
Session session_with(SessionState state) {
    Session session;
    session.state().with([&](SessionState& s) { s = std::move(state); });
    return session;
}

// Used for preparation, outside the timed loops, where a failed snapshot throws instead of being
// measured.
TournamentSnapshot snapshot_of(const Session& session) {
    auto snap = session.snapshot_with_selection(std::nullopt);
    if (!snap) throw std::runtime_error(snap.error());
    return std::move(*snap);
}

// Building under the lock: the `snapshot` command's whole lock hold.
void build(benchmark::State& state, const Session* session) {
    // The snapshot is destroyed at the end of each pass, so the reported time contains freeing it
    // as well as building it.
    for (auto _ : state) {
        auto snap = session->snapshot_with_selection(std::nullopt);
        benchmark::DoNotOptimize(snap);
    }
}

// Building, then writing the text once the lock is released.
void lock_to_text(benchmark::State& state, const Session* session) {
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto snap = session->snapshot_with_selection(std::nullopt);
        auto text = snapshot_json_text(*snap);
        // Overwritten in each pass, so the counter shows the size of one text and not a sum over
        // the iterations.
        bytes = text->size();
        benchmark::DoNotOptimize(text);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}

void write_ours(benchmark::State& state, const TournamentSnapshot* snap) {
    std::size_t bytes = 0;
    for (auto _ : state) {
        // A new string per pass makes the growth of the buffer part of the time, as it is for
        // dump(), which also returns a new string.
        std::string out;
        (void)write_snapshot_json(out, *snap);
        bytes = out.size();
        benchmark::DoNotOptimize(out);
    }
    // Makes the library report a bytes_per_second counter, which Recorder picks up for the closing
    // summary.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void write_peer(benchmark::State& state, const nlohmann::ordered_json* tree) {
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string out = tree->dump();
        bytes = out.size();
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// Prints the usual console table and also keeps the numbers by benchmark name, so that main can
// relate them to each other after the run. With repetitions, the last run under a name is the one
// kept.
class Recorder : public benchmark::ConsoleReporter {
public:
    // Holds microseconds because main registers each benchmark with that unit; the adjusted time
    // follows the unit of the run.
    std::map<std::string, double> micros;
    std::map<std::string, double> bytes_rate;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs) {
            // Leaves out aggregates such as mean and median, which are computed from runs and are
            // not runs themselves.
            if (r.run_type != Run::RT_Iteration) continue;
            micros[r.benchmark_name()] = r.GetAdjustedRealTime();
            // The build and lock-to-text benchmarks set no processed bytes, so they have no such
            // counter and get no entry here.
            if (auto it = r.counters.find("bytes_per_second"); it != r.counters.end()) {
                bytes_rate[r.benchmark_name()] = it->second.value;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

// Owns everything one state's benchmarks read. They are registered with pointers into this struct,
// so it must stay in place and outlive the run.
struct Subject {
    std::string name;
    Session session;
    TournamentSnapshot snapshot;
    std::string text;
    nlohmann::ordered_json tree;
};

// Derives each part from the one before: session, snapshot, text, tree. Parsing our own text into
// an ordered tree gives the peer the same content with the keys in the same order.
Subject subject(std::string name, SessionState state) {
    Subject s{std::move(name), session_with(std::move(state)), {}, {}, {}};
    s.snapshot = snapshot_of(s.session);
    s.text = *snapshot_json_text(s.snapshot);
    s.tree = nlohmann::ordered_json::parse(s.text);
    return s;
}

// Copies the state into a session of its own and returns the length of its text; it serves the
// size table and is not timed.
std::size_t text_bytes(const SessionState& state) {
    const Session session = session_with(state);
    return snapshot_json_text(snapshot_of(session))->size();
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::vector<Subject> subjects;
    subjects.push_back(subject("match_16_live", match_state()));
    subjects.push_back(subject("swiss_500_live", swiss_state(20'000, false)));
    subjects.push_back(subject("swiss_500_finished", swiss_state(20'000, true)));

    // Registration waits until all subjects are in the vector, since another push_back could move
    // the elements and leave the stored pointers dangling.
    for (const Subject& s : subjects) {
        benchmark::RegisterBenchmark(("snapshot_build/" + s.name).c_str(), build, &s.session)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("snapshot_lock_to_text/" + s.name).c_str(), lock_to_text, &s.session)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("snapshot_write/" + s.name + "/ours").c_str(), write_ours, &s.snapshot)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("snapshot_write/" + s.name + "/nlohmann").c_str(), write_peer, &s.tree)
            ->Unit(benchmark::kMicrosecond);
    }
    Recorder reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\nSnapshot of the `snapshot` command (one live game in full, the rest in summary)\n");
    for (const Subject& s : subjects) {
        // operator[] yields 0 for a name that did not run, for example when a filter excluded it,
        // and the `peer > 0` test below then keeps the ratio from dividing by zero.
        const double hold = reporter.micros["snapshot_build/" + s.name];
        const double ready = reporter.micros["snapshot_lock_to_text/" + s.name];
        const double ours = reporter.bytes_rate["snapshot_write/" + s.name + "/ours"];
        const double peer = reporter.bytes_rate["snapshot_write/" + s.name + "/nlohmann"];
        std::printf("%s: %zu bytes; lock held %.0f us, lock to text %.0f us; writing %.0f MB/s against "
                    "nlohmann-json dump() %.0f MB/s, ratio %.2fx\n",
                    s.name.c_str(), s.text.size(), hold, ready, ours / 1e6, peer / 1e6, peer > 0 ? ours / peer : 0.0);
    }
    std::printf("targets: match lock to text <= 1000 us; 500-participant lock held <= 5000 us and ready <= 50000 us; "
                "writing ratio >= 1.0\n");

    std::printf("\nBytes against completed games, 500 participants: 500 standings rows and 64 live games while "
                "running; the finished run has no live games and a crosstable of one opponent per round:\n");
    // The three counts stand for 8, 40 and 80 rounds, so the finished crosstable grows from 4,000
    // to 20,000 to 40,000 cells, while the running state keeps its 500 rows and 64 live games.
    for (std::uint64_t completed : {2'000u, 10'000u, 20'000u}) {
        std::printf("  %6llu completed: running %zu bytes, finished with crosstable %zu bytes\n",
                    static_cast<unsigned long long>(completed), text_bytes(swiss_state(completed, false)),
                    text_bytes(swiss_state(completed, true)));
    }
    return 0;
}

// Reading event-log lines back: parse and decode every line of a 1,000-game
// run, against Python's json module reading the same lines and picking the
// same fields, in the same run.
//
// The run is built here: seeded random legal games (real FENs, SAN and UCI
// moves), engine evaluations on every move after the book, and the run's
// other records around them, written by the log writer's serializer.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "chess/game.hpp"
#include "chess/movegen.hpp"
#include "chess/status.hpp"
#include "events/decode.hpp"
#include "util/random.hpp"

namespace {

namespace vt = vantorelle;

constexpr int kGames = 1000;
constexpr int kParticipants = 8;
constexpr int kBookPlies = 8;
constexpr int kMaxPlies = 160;

std::vector<std::string> names() {
    std::vector<std::string> out;
    // The multiplier spreads the six hex digits so the names look like build ids: i = 1 gives
    // "Engine 1 17.1 dev-019919".
    for (int i = 0; i < kParticipants; ++i) out.push_back(fmt::format("Engine {} 17.1 dev-{:06x}", i, i * 104729));
    return out;
}

// Makes one standings row per participant, in the order of the names. The figures are random and
// not tallied from the games; only wins, losses, draws and points agree within a row. Each call
// advances the shared generator.
std::vector<vt::StandingRow> rows(const std::vector<std::string>& who, vt::SeededRng& rng) {
    std::vector<vt::StandingRow> out;
    for (std::size_t i = 0; i < who.size(); ++i) {
        vt::StandingRow r;
        r.rank = static_cast<std::uint32_t>(i + 1);
        r.name = who[i];
        r.games = 250;
        r.wins = rng.below(100);
        r.losses = rng.below(100);
        // Wins and losses are at most 99 each, so the unsigned subtraction leaves at least 52
        // draws. With 80 wins and 60 losses it gives 110 draws and 135 points.
        r.draws = r.games - r.wins - r.losses;
        r.points = static_cast<double>(r.wins) + 0.5 * static_cast<double>(r.draws);
        r.elo = rng.next_double() * 200 - 100;
        r.tie_breaks = {{vt::TieBreakCriterion::SonnebornBerger, rng.next_double() * 100},
                        {vt::TieBreakCriterion::Wins, static_cast<double>(r.wins)}};
        out.push_back(std::move(r));
    }
    return out;
}

// One line per record, as the log writer writes them (without line ends).
std::vector<std::string> run_lines() {
    // One fixed seed drives every random choice below, so each run yields the same records.
    // Adding, dropping or reordering a draw changes all that follow it, and with them the measured
    // data.
    vt::SeededRng rng(1000);
    const auto who = names();
    std::vector<vt::Event> events;
    events.push_back(vt::Event::TournamentStarted{"Throughput round robin", who, 1000, "round-robin", kGames});
    vt::HardwareProfile hw{"linux", "x86_64", 16, 24576, "AMD EPYC 7B13", "hw-v1-0123456789abcdef"};
    vt::ResourcePlan plan;
    plan.concurrency = 8;
    plan.hardware_fingerprint = hw.fingerprint;
    for (const auto& n : who) plan.participants.push_back({n, 1, 64, vt::ProcessPriority::Normal});
    events.push_back(vt::Event::RunEnvironmentCaptured{hw, plan});

    for (int g = 0; g < kGames; ++g) {
        const auto white = who[static_cast<std::size_t>(g) % who.size()];
        const auto black = who[static_cast<std::size_t>(g / kParticipants + g + 1) % who.size()];
        const std::uint64_t pair = static_cast<std::uint64_t>(g / 2);
        // Four games make a round with eight participants: games 0 to 3 are round 1, games 4 to 7
        // round 2.
        const auto round = static_cast<std::uint32_t>(g / (kParticipants / 2) + 1);
        events.push_back(vt::Event::GameStarted{static_cast<std::uint64_t>(g), round, pair, white, black,
                                                vt::OpeningInfo{static_cast<std::uint64_t>(g / 2), "UHO_2024.epd",
                                                                std::nullopt, std::nullopt},
                                                std::nullopt, false});
        vt::Game game = vt::Game::startpos();
        std::uint64_t clocks[2] = {60000, 60000};
        std::uint32_t ply = 0;
        // The status test also guarantees that legal is not empty, so there is a move to draw.
        // Without the ply cap a random game could run on far longer.
        while (ply < kMaxPlies && game.status() == vt::GameStatus::Ongoing) {
            const auto legal = vt::legal_moves(game.position());
            const vt::Move m = legal[rng.below(legal.size())];
            // The side, the UCI text and the pv must be taken before game.play(m), which changes
            // the position they refer to.
            const vt::Color side = game.side_to_move();
            std::string pv = game.uci_text(m);
            // Seven more moves drawn from the same position give the pv a usual length of eight.
            // They are filler text, not a line that could be played out.
            for (int i = 0; i < 7; ++i) pv += " " + game.uci_text(legal[rng.below(legal.size())]);
            const std::string uci = game.uci_text(m);
            const std::string san = game.play(m);
            ++ply;
            const bool book = ply <= kBookPlies;
            // Book moves take no time; later ones take 50 to 949 ms.
            const std::uint64_t used = book ? 0 : 50 + rng.below(900);
            auto& clock = clocks[side == vt::Color::White ? 0 : 1];
            // Takes off the time used and adds 600 ms: 60000 with 500 used becomes 60100. The
            // comparison keeps the unsigned subtraction from wrapping round; a clock that would
            // run out restarts at 600.
            clock = clock > used ? clock - used + 600 : 600;
            std::optional<vt::EvalInfo> eval;
            // Book moves keep an empty eval, so the decoder meets move records both with and
            // without one.
            if (!book) {
                eval = vt::EvalInfo{static_cast<std::int32_t>(rng.below(600)) - 300, std::nullopt,
                                    static_cast<std::uint32_t>(12 + rng.below(20)),
                                    static_cast<std::uint32_t>(20 + rng.below(30)), rng.below(20000000),
                                    used, pv};
            }
            // game.fen() is read after the move, so the record holds the position that uci and san
            // lead to.
            events.push_back(vt::Event::MovePlayed{static_cast<std::uint64_t>(g), ply, side, uci, san, used, clock,
                                                   eval, book, game.fen()});
        }
        // This default stands when the loop stopped at kMaxPlies with the game still going.
        vt::GameResult result{vt::GameOutcome::Draw, vt::Termination::MaxMoves, std::nullopt, std::nullopt};
        if (game.status() == vt::GameStatus::Checkmate) {
            // The mating move has already passed the turn, so the side to move is the one that was
            // mated.
            const bool white_mated = game.side_to_move() == vt::Color::White;
            result = {white_mated ? vt::GameOutcome::BlackWins : vt::GameOutcome::WhiteWins, vt::Termination::Checkmate,
                      std::nullopt, std::nullopt};
        } else if (game.status() != vt::GameStatus::Ongoing) {
            result.reason = vt::Termination::InsufficientMaterial;
        }
        events.push_back(vt::Event::GameEnded{static_cast<std::uint64_t>(g), round, pair, white, black, result, ply,
                                              game.fen()});
        // Games 2k and 2k + 1 share pair k, so the pair is complete after each odd game.
        if (g % 2 == 1) events.push_back(vt::Event::PairCompleted{pair, white, black, 1.0});
        // Comes after games 49, 99 and so on to 999, which makes 20 snapshots in a run.
        if (g % 50 == 49) events.push_back(vt::Event::StandingsSnapshot{rows(who, rng)});
    }
    vt::Crosstable table{who, {}};
    for (std::uint64_t r = 0; r < who.size(); ++r) {
        for (std::uint64_t c = 0; c < who.size(); ++c) {
            // The diagonal is left out since nobody meets themselves: 8 participants give 56
            // cells.
            if (r != c) table.cells.push_back({r, c, rng.below(20), rng.below(20), rng.below(20), 17.5});
        }
    }
    events.push_back(vt::Event::TournamentFinished{rows(who, rng), "completed", table});

    std::vector<std::string> lines;
    std::uint64_t seq = 0;
    for (auto& e : events) {
        std::string line;
        // seq is both the record number and the base of its two times. The event is moved into the
        // record, so events is used up by this loop. A failed write ends the program, as a shorter
        // set of lines would change what is measured.
        if (!vt::LoggedEvent{seq, seq * 37, 1765000000000 + static_cast<std::int64_t>(seq), std::move(e)}.serialize(line)) {
            std::fprintf(stderr, "a generated record does not write\n");
            std::exit(1);
        }
        ++seq;
        lines.push_back(std::move(line));
    }
    return lines;
}

// Reads the log file named by argv[1] and times json.loads plus picking
// every field the decoder fills. Prints "LINES_PER_SECOND n".
const char* kPythonScript = R"PY(
import sys, time, json
lines = open(sys.argv[1], encoding='utf-8').read().splitlines()
FIELDS = {
 'tournament_started': ('name', 'participants', 'seed', 'format', 'planned_games'),
 'run_environment_captured': ('hardware', 'resources'),
 'game_started': ('game', 'round', 'pair', 'white', 'black', 'opening', 'start_fen', 'chess960'),
 'move_played': ('game', 'ply', 'side', 'uci', 'san', 'ms_used', 'clock_ms', 'eval', 'book', 'fen'),
 'game_ended': ('game', 'round', 'pair', 'white', 'black', 'result', 'plies', 'final_fen'),
 'pair_completed': ('pair', 'first_white', 'other', 'points_first'),
 'standings_snapshot': ('rows',),
 'tournament_finished': ('standings', 'stop_cause', 'crosstable'),
}
NESTED = {
 'eval': ('score_cp', 'mate', 'depth', 'seldepth', 'nodes', 'time_ms', 'pv'),
 'result': ('outcome', 'reason', 'loser_at_fault', 'detail'),
 'opening': ('index', 'source', 'fen', 'san_line'),
}
ROW = ('rank', 'shared_rank', 'name', 'points', 'games', 'wins', 'losses', 'draws', 'time_losses', 'crashes',
       'illegal', 'elo', 'tie_breaks')
def pick(o):
    out = []
    for k in FIELDS[o['type']]:
        v = o.get(k)
        if isinstance(v, dict) and k in NESTED:
            v = tuple(v.get(n) for n in NESTED[k])
        elif k in ('rows', 'standings'):
            v = [tuple(r.get(n) for n in ROW) for r in v]
        out.append(v)
    return (o['seq'], o['t_ms'], o['wall_ms'], out)
loops, start = 0, time.perf_counter()
while True:
    for line in lines:
        pick(json.loads(line))
    loops += 1
    elapsed = time.perf_counter() - start
    if elapsed >= 2.0:
        break
print('LINES_PER_SECOND', len(lines) * loops / elapsed)
)PY";

// Writes the lines to a temporary file, runs the script on it and returns the rate it prints.
// Returns 0 when no rate could be had, which main reports as unavailable.
double python_lines_per_second(const std::vector<std::string>& lines) {
    // A writable array, because mkstemp puts the chosen name in place of the X's.
    char path[] = "/tmp/bench_event_decode_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return 0;
    for (const auto& l : lines) {
        const std::string row = l + "\n";
        if (write(fd, row.data(), row.size()) != static_cast<ssize_t>(row.size())) break;
    }
    close(fd);
    // The script travels in the environment because the shell does not parse quotes or dollar
    // signs again inside an expanded variable. Pasted into the command, the script's own quotes
    // would need escaping.
    setenv("VT_BENCH_SCRIPT", kPythonScript, 1);
    const std::string cmd = std::string("python3 -c \"$VT_BENCH_SCRIPT\" ") + path;
    double rate = 0;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, p)) {
            std::string s(line);
            // 17 is the length of "LINES_PER_SECOND " with its space, so atof starts at the
            // number.
            if (s.starts_with("LINES_PER_SECOND ")) rate = std::atof(s.c_str() + 17);
        }
        pclose(p);
    }
    // The file can go only now: pclose has waited for the script to finish reading it.
    unlink(path);
    return rate;
}

// lines is a pointer to main's vector, which must outlive the benchmark run. One iteration covers
// the whole log, and bytes is its size with line ends.
void decode_lines(benchmark::State& state, const std::vector<std::string>* lines, std::size_t bytes) {
    for (auto _ : state) {
        for (const auto& line : *lines) {
            auto node = vt::parse_json(line);
            // node and event are used without a check because main has already read every line
            // back once. Both are destroyed inside the loop, so freeing them counts in the time.
            auto event = vt::decode_event(node->members());
            benchmark::DoNotOptimize(event);
        }
    }
    // The library divides these totals by the measured time, giving the items_per_second and
    // bytes_per_second counters that Recorder looks up.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * lines->size()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// The parse alone, to show what the decoder adds to it.
void parse_lines(benchmark::State& state, const std::vector<std::string>* lines, std::size_t bytes) {
    for (auto _ : state) {
        for (const auto& line : *lines) {
            auto node = vt::parse_json(line);
            benchmark::DoNotOptimize(node);
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * lines->size()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// Keeps the rates by benchmark name for the summary in main while still printing the usual console
// table.
class Recorder : public benchmark::ConsoleReporter {
public:
    std::map<std::string, std::pair<double, double>> rates;  // items/s, bytes/s
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs) {
            auto items = r.counters.find("items_per_second");
            auto bytes = r.counters.find("bytes_per_second");
            // A run lacking either counter gets no entry. A later run of the same name replaces
            // the earlier one.
            if (items != r.counters.end() && bytes != r.counters.end()) {
                rates[r.benchmark_name()] = {items->second.value, bytes->second.value};
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const auto lines = run_lines();
    std::size_t bytes = 0;
    std::size_t moves = 0;
    for (const auto& l : lines) {
        // The stored lines have no line ends, so one byte is added for each, matching the file
        // that Python reads.
        bytes += l.size() + 1;
        if (l.find(R"("type":"move_played")") != std::string::npos) ++moves;
        // Reads every line back before any timing. The timed loops rely on this pass, since they
        // dereference the parse result directly.
        auto node = vt::parse_json(l);
        if (!node || !vt::decode_event(node->members())) {
            std::fprintf(stderr, "a generated line does not read back: %s\n", l.c_str());
            return 1;
        }
    }
    // Measured before the benchmarks start, so the two readers never compete for the machine.
    const double py = python_lines_per_second(lines);

    // main looks the result up under this exact name below; change both together.
    benchmark::RegisterBenchmark("event_decode/run_1000_games", decode_lines, &lines, bytes);
    benchmark::RegisterBenchmark("event_decode/run_1000_games_parse_only", parse_lines, &lines, bytes);
    Recorder reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\nEvent-log lines read back (%zu lines, %zu move_played, %.1f MB), same lines in the same run\n",
                lines.size(), moves, static_cast<double>(bytes) / 1e6);
    const auto it = reporter.rates.find("event_decode/run_1000_games");
    // No entry means the benchmark did not run, for example because of a filter, so there is
    // nothing to compare.
    if (it == reporter.rates.end()) return 0;
    const auto [ours_lines, ours_bytes] = it->second;
    std::printf("ours (parse + decode): %.0f lines/s, %.1f MB/s\n", ours_lines, ours_bytes / 1e6);
    if (py <= 0) {
        std::printf("python3 json figure unavailable\n");
        return 0;
    }
    // Python reports only lines, so its byte rate is lines per second times the mean line length:
    // 100,000 lines/s at 300 bytes each is 30 MB/s.
    std::printf("python3 json.loads + field picking: %.0f lines/s, %.1f MB/s; ratio %.1fx (target >= 3x)\n", py,
                py * static_cast<double>(bytes) / static_cast<double>(lines.size()) / 1e6, ours_lines / py);
    return 0;
}

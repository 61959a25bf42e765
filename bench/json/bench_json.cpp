// JSON layer throughput against nlohmann-json in the same run.
//
// Inputs: about 50 MB of event-log lines written by LoggedEvent::serialize
// (moves with evaluations, game starts and ends, standings snapshots) and the
// value of a 500-engine tournament configuration. Each is parsed line by
// line (ours: the order-preserving tree; the peer: its own DOM) and printed
// back from a value tree (ours: the value model; the peer: dump). Doubles:
// our one double form against bare std::to_chars.

#include <charconv>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "config/tournament_config.hpp"
#include "events/event.hpp"
#include "json/reader.hpp"
#include "json/text.hpp"
#include "json/value.hpp"
#include "util/random.hpp"

namespace {

using namespace vantorelle;

// Builds log lines and one large configuration text, then measures parsing and printing them with
// both JSON layers, and formatting doubles against std::to_chars. make_input parses the texts once
// ahead of the timing, so the parse benchmarks read the strings while the print benchmarks start
// from ready trees. Recorder collects the rates by benchmark name, and main pairs the names ending
// in /ours and /peer to print ratios. The random data comes from fixed seeds, which keeps the
// input the same from run to run.
constexpr std::size_t kLogBytes = 50u << 20;
constexpr int kEngines = 500;

// One input in three forms: ours[i] and peer[i] are both parsed from lines[i]. bytes is the summed
// length of the lines, without line ends.
struct Input {
    std::vector<std::string> lines;
    std::size_t bytes = 0;
    std::vector<JsonValue> ours;
    std::vector<nlohmann::json> peer;
};

StandingRow row(int i, SeededRng& rng) {
    StandingRow r;
    r.rank = static_cast<std::uint32_t>(i + 1);
    r.name = fmt::format("Engine {} dev", i);
    r.points = static_cast<double>(rng.below(200)) / 2.0;
    r.games = 200;
    r.wins = rng.below(100);
    r.losses = rng.below(100);
    // wins and losses are at most 99 each, so at least 2 draws remain and the subtraction cannot
    // go below zero. Points are drawn separately and do not follow from these counts.
    r.draws = 200 - r.wins - r.losses;
    r.elo = static_cast<double>(rng.below(80000)) / 100.0 - 400.0;
    r.tie_breaks = {{TieBreakCriterion::Buchholz, static_cast<double>(rng.below(4000)) / 2.0}};
    return r;
}

// Adds whole games until the size is reached, so the result can run past bytes by the rest of the
// last game and a snapshot.
std::vector<std::string> event_lines(std::size_t bytes) {
    SeededRng rng(42);
    std::vector<std::string> lines;
    std::size_t total = 0;
    std::uint64_t seq = 0;
    // Wraps the event in its envelope and keeps the line only if serialize succeeds. seq advances
    // either way, so a failure would leave a gap in the numbers; the times step by 37 per record.
    const auto push = [&](Event e) {
        LoggedEvent le{seq, seq * 37, 1765000000000 + static_cast<std::int64_t>(seq * 37), std::move(e)};
        std::string line;
        if (le.serialize(line)) {
            total += line.size();
            lines.push_back(std::move(line));
        }
        ++seq;
    };
    for (std::uint64_t game = 1; total < bytes; ++game) {
        push(Event::GameStarted{game, 1, game / 2, "Engine A dev", "Engine B 2.1", std::nullopt, std::nullopt, false});
        for (std::uint32_t ply = 1; ply <= 80; ++ply) {
            EvalInfo eval{static_cast<std::int32_t>(rng.below(400)) - 200, std::nullopt, 20, 31,
                          rng.next_u64() % 100000000, 950, "e2e4 e7e5 g1f3 b8c6 f1b5 a7a6"};
            // The clock value falls by 500 per ply, from 59,500 at ply 1 to 20,000 at ply 80, so
            // it stays positive for the 80 plies of a game.
            push(Event::MovePlayed{game, ply, ply % 2 ? Color::White : Color::Black, "g1f3", "Nf3",
                                   rng.below(2000), 60000 - ply * 500, eval, false,
                                   "r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 2 3"});
        }
        push(Event::GameEnded{game, 1, game / 2, "Engine A dev", "Engine B 2.1",
                              GameResult{GameOutcome::Draw, Termination::Repetition, std::nullopt, std::nullopt}, 80,
                              "8/8/8/8/8/8/8/K1k5 w - - 0 1"});
        // A game gives 82 events, so twenty games and their snapshot of 16 rows make 1,641.
        if (game % 20 == 0) {
            Event::StandingsSnapshot snap;
            for (int i = 0; i < 16; ++i) snap.rows.push_back(row(i, rng));
            push(std::move(snap));
        }
    }
    return lines;
}

// Gives the configuration as one JSON text, or an empty string if the conversion to a value fails.
std::string config_text() {
    TournamentConfig c;
    for (int i = 0; i < kEngines; ++i) {
        EngineConfig e;
        // The multiplication scatters the hex suffix: engine 10 gets 79190 % 65536 = 13654,
        // written as 3556.
        e.name = fmt::format("Engine {} dev-{:04x}", i, i * 7919 % 65536);
        e.cmd = fmt::format("/opt/engines/engine-{}/bin/engine", i);
        e.args = {"--threads", "1", fmt::format("--log=/tmp/e{}.log", i)};
        e.option["Hash"] = std::int64_t{64};
        e.option["Threads"] = std::int64_t{1};
        e.option["SyzygyPath"] = std::string("/data/syzygy");
        // Dividing by 1000.0 keeps the fraction; the values run from 0.25 to 0.749 and so give the
        // number code varied decimals.
        e.st = 0.25 + i / 1000.0;
        c.engine.push_back(std::move(e));
    }
    auto v = c.to_json_value();
    return v ? to_json_text(*v) : std::string();
}

Input make_input(std::vector<std::string> lines) {
    Input in;
    in.lines = std::move(lines);
    for (const auto& l : in.lines) {
        in.bytes += l.size();
        // Both parsers have to accept the line: value() expects a result, and nlohmann's parse
        // throws on bad text.
        in.ours.push_back(parse_json_value(l).value());
        in.peer.push_back(nlohmann::json::parse(l));
    }
    return in;
}

void parse_ours(benchmark::State& state, const Input* in) {
    for (auto _ : state) {
        for (const auto& l : in->lines) {
            // Calls parse_json, not the parse_json_value with which make_input builds the trees
            // for printing. The result is destroyed within the loop, so freeing it counts as well.
            auto n = parse_json(l);
            benchmark::DoNotOptimize(n);
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in->bytes));
}

void parse_peer(benchmark::State& state, const Input* in) {
    for (auto _ : state) {
        for (const auto& l : in->lines) {
            auto n = nlohmann::json::parse(l);
            benchmark::DoNotOptimize(n);
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in->bytes));
}

void print_ours(benchmark::State& state, const Input* in) {
    // One buffer serves the whole run, so its capacity is reused from value to value.
    std::string out;
    for (auto _ : state) {
        for (const auto& v : in->ours) {
            out.clear();
            append_json_text(out, v);
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in->bytes));
}

void print_peer(benchmark::State& state, const Input* in) {
    for (auto _ : state) {
        for (const auto& v : in->peer) {
            // dump returns a new string for each value, so creating and freeing that string is
            // part of the time.
            auto s = v.dump();
            benchmark::DoNotOptimize(s.data());
        }
    }
    // Both printers are credited with the size of the input text, not of their own output, so
    // their rates compare directly.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in->bytes));
}

// Mixes three shapes in turn: halves such as points have, numbers with many digits, and tiny ones
// scaled by 1e-9 that call for an exponent.
std::vector<double> doubles() {
    SeededRng rng(7);
    std::vector<double> out;
    for (int i = 0; i < 100000; ++i) {
        switch (i % 3) {
            case 0: out.push_back(static_cast<double>(rng.below(2000)) / 2.0); break;
            case 1: out.push_back(rng.next_double() * 1000.0 - 500.0); break;
            default: out.push_back((rng.next_double() - 0.5) * 1e-9); break;
        }
    }
    return out;
}

void doubles_ours(benchmark::State& state, const std::vector<double>* values) {
    std::string out;
    for (auto _ : state) {
        for (const double d : *values) {
            out.clear();
            json_append_double(out, d);
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * values->size()));
}

void doubles_floor(benchmark::State& state, const std::vector<double>* values) {
    // The shortest form of a double that reads back exactly takes at most 24 characters, so
    // to_chars cannot run out of room here.
    char buf[40];
    for (auto _ : state) {
        for (const double d : *values) {
            auto r = std::to_chars(buf, buf + sizeof buf, d);
            benchmark::DoNotOptimize(r.ptr);
            benchmark::DoNotOptimize(buf);
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * values->size()));
}

// Keeps the rates that SetBytesProcessed and SetItemsProcessed produce. A run carries only the
// counter its benchmark set, hence the lookup with find before storing.
class Recorder : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> bytes_rate;
    std::map<std::string, double> items_rate;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs) {
            if (auto it = r.counters.find("bytes_per_second"); it != r.counters.end()) {
                bytes_rate[r.benchmark_name()] = it->second.value;
            }
            if (auto it = r.counters.find("items_per_second"); it != r.counters.end()) {
                items_rate[r.benchmark_name()] = it->second.value;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // The inputs are built once and passed by pointer, so they must stay alive until the
    // benchmarks have run.
    const Input log = make_input(event_lines(kLogBytes));
    const Input config = make_input({config_text()});
    const std::vector<double> values = doubles();

    // The unit changes only how times are shown; the rates used in the summary stay per second.
    benchmark::RegisterBenchmark("json_parse/event_lines/ours", parse_ours, &log)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("json_parse/event_lines/peer", parse_peer, &log)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("json_print/event_lines/ours", print_ours, &log)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("json_print/event_lines/peer", print_peer, &log)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("json_parse/config_500/ours", parse_ours, &config)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("json_parse/config_500/peer", parse_peer, &config)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("json_print/config_500/ours", print_ours, &config)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("json_print/config_500/peer", print_peer, &config)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("json_double/ours", doubles_ours, &values);
    benchmark::RegisterBenchmark("json_double/to_chars", doubles_floor, &values);
    Recorder reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\nJSON throughput against nlohmann-json, same input in the same run (target: ratio >= 1.0)\n");
    for (const char* what : {"json_parse/event_lines", "json_print/event_lines", "json_parse/config_500",
                             "json_print/config_500"}) {
        const double ours = reporter.bytes_rate[std::string(what) + "/ours"];
        const double peer = reporter.bytes_rate[std::string(what) + "/peer"];
        // A rate of 0 means that the benchmark did not run, for example because of a filter, so
        // there is no ratio to print.
        if (ours <= 0 || peer <= 0) continue;
        std::printf("%s: ours %.1f MB/s, nlohmann-json %.1f MB/s, ratio %.2fx\n", what, ours / 1e6, peer / 1e6,
                    ours / peer);
    }
    std::printf("event lines: %zu lines, %.1f MB; configuration: %d engines, %zu bytes\n", log.lines.size(),
                static_cast<double>(log.bytes) / 1e6, kEngines, config.bytes);
    const double ours = reporter.items_rate["json_double/ours"];
    const double floor = reporter.items_rate["json_double/to_chars"];
    if (ours > 0 && floor > 0) {
        // Rates turn into times by 1e9 / rate, and the ratio is floor over ours because a higher
        // rate means less time. At 20 million values per second against 25 million, that is 50 ns
        // against 40 ns, or 1.25x.
        std::printf("doubles: ours %.1f ns per value, bare std::to_chars %.1f ns (floor), ratio %.2fx (target <= 1.5x)\n",
                    1e9 / ours, 1e9 / floor, floor / ours);
    }
    return 0;
}

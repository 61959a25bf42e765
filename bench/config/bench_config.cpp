// Reading a tournament file into `TournamentConfig` (TOML parse and record
// mapping, no validation): the typical two-engine file and a 500-engine
// gauntlet. The run history reads one such file per recorded run. The TOML
// parse alone is measured on the same text so the mapping's share shows.
// The JSON form of the same content is read as the front end sends it with
// every validate, start and save: from the parsed value, and from its text.

#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "config/tournament_config.hpp"
#include "json/reader.hpp"
#include "json/value.hpp"
#include "toml/toml.hpp"

namespace {

using namespace vantorelle;

// Builds an entry that depends on `i` alone, so a given size gives the same file in each
// benchmark. The index keeps names and paths distinct: i = 3 gives 3 * 7919 = 23757, hence "Engine
// 3 dev-5ccd".
EngineConfig engine_entry(int i) {
    EngineConfig e;
    e.name = fmt::format("Engine {} dev-{:04x}", i, i * 7919 % 65536);
    e.cmd = fmt::format("/opt/engines/engine-{}/bin/engine", i);
    // Every fifth entry, counting from 0, is Cecp: 100 of 500 engines. In the two-engine file
    // entry 0 is Cecp and entry 1 is Uci, so both kinds are read there too.
    e.proto = i % 5 == 0 ? Proto::Cecp : Proto::Uci;
    e.args = {"--threads", "1", fmt::format("--log=/tmp/e{}.log", i)};
    e.tc = "40/60+0.6";
    e.timemargin = 100;
    // Integers, a string and a bool, so the mapping meets several value types in each engine.
    e.option = {{"Hash", std::int64_t{64}}, {"Threads", std::int64_t{1}}, {"Move Overhead", std::int64_t{30}},
                {"SyzygyPath", std::string("/srv/syzygy")}, {"Ponder", false}};
    e.env = {{"LC_ALL", "C"}};
    e.resource_threads = 1;
    e.priority = ProcessPriority::BelowNormal;
    return e;
}

// Fills a config in memory and lets `to_toml` write it, so the text that the reading benchmarks
// get has the layout of the program's own writer. A field set here enlarges the input of all the
// benchmarks below.
std::string tournament_file(int engines) {
    TournamentConfig c;
    c.schema_version = 2;
    c.event = "Throughput gauntlet";
    // Only the two-engine file is a match; any other count makes a gauntlet.
    c.format = engines == 2 ? FormatKind::Match : FormatKind::Gauntlet;
    c.games = 2;
    c.concurrency = 8;
    c.seed = 42;
    c.resources.max_threads = 16;
    // `emplace` creates the openings section, and the next line relies on it being there.
    c.openings.emplace().file = "/home/tester/books/8moves.epd";
    c.openings->order = BookOrder::Random;
    c.draw = DrawAdjudication{40, 8, 10};
    c.resign = ResignAdjudication{3, 900, false};
    c.output.dir = "/home/tester/tournaments/gauntlet";
    for (int i = 0; i < engines; ++i) c.engine.push_back(engine_entry(i));
    return *c.to_toml();
}

// The text is built once, before the loop, so only the reading is timed. An input that cannot be
// read marks the benchmark as failed rather than yielding the time of an early error.
void read_file(benchmark::State& state) {
    const std::string text = tournament_file(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto config = TournamentConfig::from_toml(text);
        if (!config) state.SkipWithError(config.error().message().c_str());
        benchmark::DoNotOptimize(config);
    }
    state.counters["bytes"] = static_cast<double>(text.size());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// Uses the same text as `read_file` for the same argument, so subtracting this time from that one
// leaves the cost of the mapping.
void parse_only(benchmark::State& state) {
    const std::string text = tournament_file(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto doc = toml::parse(text);
        benchmark::DoNotOptimize(doc);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void write_file(benchmark::State& state) {
    // The config is read back from its own TOML, so the writer is timed on a config as the reader
    // produces it.
    const auto config = *TournamentConfig::from_toml(tournament_file(static_cast<int>(state.range(0))));
    for (auto _ : state) {
        auto text = config.to_toml();
        benchmark::DoNotOptimize(text);
    }
}

// Goes from config to TOML, back to a config and then to JSON, so the JSON benchmarks hold the
// same content as the TOML ones.
JsonValue json_form(int engines) { return *TournamentConfig::from_toml(tournament_file(engines))->to_json_value(); }

// Starts from a value parsed beforehand, so no text is scanned in the loop.
void read_json_value(benchmark::State& state) {
    const JsonValue value = json_form(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto config = TournamentConfig::from_json_value(value);
        if (!config) state.SkipWithError(config.error().c_str());
        benchmark::DoNotOptimize(config);
    }
}

void read_json_text(benchmark::State& state) {
    const std::string text = to_json_text(json_form(static_cast<int>(state.range(0))));
    for (auto _ : state) {
        // The text parse and the mapping are both timed. The difference from
        // `config_from_json_value` at the same size is the share of the parse.
        auto value = parse_json_value(text);
        if (!value) state.SkipWithError(value.error().message().c_str());
        auto config = TournamentConfig::from_json_value(*value);
        benchmark::DoNotOptimize(config);
    }
    state.counters["bytes"] = static_cast<double>(text.size());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// Stops at the JSON value; turning it into text is not included.
void write_json_value(benchmark::State& state) {
    const auto config = *TournamentConfig::from_toml(tournament_file(static_cast<int>(state.range(0))));
    for (auto _ : state) {
        auto value = config.to_json_value();
        benchmark::DoNotOptimize(value);
    }
}

}  // namespace

// The library appends the argument to the name, so these run as `config_read/engines/2` and
// `config_read/engines/500`, which is the form a benchmark filter has to match.
BENCHMARK(read_file)->Name("config_read/engines")->Arg(2)->Arg(500)->Unit(benchmark::kMicrosecond);
BENCHMARK(parse_only)->Name("toml_parse_only/engines")->Arg(2)->Arg(500)->Unit(benchmark::kMicrosecond);
BENCHMARK(write_file)->Name("config_write/engines")->Arg(2)->Arg(500)->Unit(benchmark::kMicrosecond);

BENCHMARK(read_json_value)->Name("config_from_json_value/engines")->Arg(2)->Arg(500)->Unit(benchmark::kMicrosecond);
BENCHMARK(read_json_text)->Name("config_from_json_text/engines")->Arg(2)->Arg(500)->Unit(benchmark::kMicrosecond);
BENCHMARK(write_json_value)->Name("config_to_json_value/engines")->Arg(2)->Arg(500)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();

// TOML read and write throughput.
//
// Reading is measured on a large generated tournament file (hundreds of
// engine entries) and on the conformance corpus's valid documents; Python's
// tomllib reads the same input in the same run as the reference, and the
// ratio is printed. Writing (our document writer) has no reference.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "toml/toml.hpp"

namespace {

namespace toml = vantorelle::toml;
namespace fs = std::filesystem;

// Generates a tournament document in memory, lets Python read it and the corpus first, then runs
// the in-process benchmarks on the documents Python kept. Python's results come back as text lines
// through a pipe; the in-process rates are caught by a console reporter that stores them by
// benchmark name. main joins the two by those names at the end, so the order is fixed: Python,
// registration, the benchmark run, then the comparison. A rate of zero on either side stands for
// no figure.
constexpr int kEngines = 400;

// Gives the encoded TOML string for a value. The result is dereferenced unchecked, so pass only
// text that write_string accepts.
std::string str(std::string_view s) { return *toml::write_string(s); }

// A tournament document with `engines` engine entries, built with the writer.
std::string write_tournament(int engines) {
    toml::DocumentWriter w;
    const auto root = toml::DocumentWriter::kRoot;
    w.add_line(root, "schema-version", toml::write_integer(std::int64_t{2}));
    w.add_line(root, "name", str("Throughput gauntlet 2026"));
    w.add_line(root, "format", str("round-robin"));
    w.add_line(root, "rounds", toml::write_integer(std::int64_t{4}));
    // This seed is above the signed 64-bit maximum of 9223372036854775807, so it has to be written
    // as an unsigned integer.
    w.add_line(root, "seed", toml::write_integer(std::uint64_t{18446744073709551557u}));
    w.add_line(root, "swiss-bye", toml::write_float(1.0));
    auto o = w.add_table("openings");
    w.add_line(o, "file", str("/home/tester/books/UHO_2024_8mvs_+085_+094.epd"));
    w.add_line(o, "order", str("random"));
    w.add_line(o, "plies", toml::write_integer(std::int64_t{16}));
    auto out = w.add_table("output");
    w.add_line(out, "dir", str("/home/tester/tournaments/gauntlet"));
    w.add_line(out, "debug", toml::write_bool(false));
    auto d = w.add_table("draw");
    // add_line takes a value already encoded as TOML, so a bare 40 is an integer here; text has to
    // go through str to get its quotes.
    w.add_line(d, "movenumber", "40");
    w.add_line(d, "movecount", "8");
    w.add_line(d, "score", "10");
    for (int i = 0; i < engines; ++i) {
        // Order matters: in TOML, engine.env and engine.option belong to the latest engine entry,
        // so both tables are added before the next entry begins.
        auto e = w.add_array_table("engine");
        // The hex suffix varies the names without randomness: for i = 9, 71271 % 65536 = 5735,
        // which prints as 1667.
        w.add_line(e, "name", str(fmt::format("Engine {} dev-{:04x}", i, i * 7919 % 65536)));
        w.add_line(e, "cmd", str(fmt::format("/opt/engines/engine-{}/bin/engine", i)));
        w.add_line(e, "proto", str(i % 5 == 0 ? "xboard" : "uci"));
        std::vector<std::string> args = {str("--threads"), str("1"), str(fmt::format("--log=/tmp/e{}.log", i))};
        w.add_line(e, "args", toml::write_inline_array(args));
        w.add_line(e, "tc", str("40/60+0.6"));
        w.add_line(e, "st", toml::write_float(0.05 * (i % 9)));
        w.add_line(e, "ponder", toml::write_bool(i % 2 == 0));
        auto env = w.add_table("engine.env");
        w.add_line(env, "LD_LIBRARY_PATH", str("/opt/engines/lib"));
        auto opt = w.add_table("engine.option");
        // Cycles through 64, 128, 256 and 512.
        w.add_line(opt, "Hash", toml::write_integer(std::int64_t{64 << (i % 4)}));
        // A key with a space is not a valid bare key, so this one goes through write_key; the
        // other keys can stand as they are.
        w.add_line(opt, *toml::write_key("Move Overhead"), toml::write_integer(std::int64_t{30}));
        w.add_line(opt, "SyzygyPath", str("/srv/syzygy/3-4-5:/srv/syzygy/6"));
        w.add_line(opt, "UCI_ShowWDL", toml::write_bool(true));
    }
    return w.finish();
}

// Binary mode keeps the bytes as stored, so sizes match the file. A file that cannot be opened
// gives an empty string.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Takes the valid documents from the corpus's own file list. If the list cannot be read the result
// is empty, Python then reports a rate of 0, and the corpus comparison prints as unavailable.
std::vector<std::string> corpus_paths() {
    const std::string dir = std::string(VT_SHARED_TESTDATA) + "/toml-test/";
    std::vector<std::string> paths;
    std::istringstream list(read_file(dir + "files-toml-1.1.0"));
    for (std::string line; std::getline(list, line);) {
        if (line.starts_with("valid/") && line.ends_with(".toml")) paths.push_back(dir + line);
    }
    return paths;
}

// Python's tomllib over the given files: keeps those it reads (it knows TOML
// 1.0 only) and times reading them repeatedly. Prints the kept file names,
// then "BYTES_PER_SECOND <n>".
const char* kPythonScript = R"PY(
import sys, time, tomllib
docs = []
for p in sys.argv[1:]:
    data = open(p, 'rb').read().decode('utf-8')
    try:
        tomllib.loads(data)
    except Exception:
        continue
    docs.append((p, data))
size = sum(len(d.encode('utf-8')) for _, d in docs)
loops, start = 0, time.perf_counter()
while True:
    for _, d in docs:
        tomllib.loads(d)
    loops += 1
    elapsed = time.perf_counter() - start
    if elapsed >= 1.0:
        break
for p, _ in docs:
    print('KEEP', p)
print('BYTES_PER_SECOND', size * loops / elapsed)
)PY";

struct PythonRun {
    std::vector<std::string> kept;
    double bytes_per_second = 0;
};

PythonRun run_python(const std::vector<std::string>& files) {
    PythonRun r;
    // The shell expands the variable inside double quotes, so the script's newlines and quotes
    // need no escaping. It must be set before popen, because the child inherits the environment at
    // that point.
    std::string cmd = "python3 -c \"$VT_BENCH_SCRIPT\"";
    for (const auto& f : files) cmd += " '" + f + "'";  // our own generated or corpus paths, no quotes in them
    setenv("VT_BENCH_SCRIPT", kPythonScript, 1);
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return r;
    char line[4096];
    while (std::fgets(line, sizeof line, p)) {
        std::string s(line);
        if (!s.empty() && s.back() == '\n') s.pop_back();
        if (s.starts_with("KEEP ")) r.kept.push_back(s.substr(5));
        // The offset 17 is the length of the prefix including its space, as 5 is for KEEP.
        if (s.starts_with("BYTES_PER_SECOND ")) r.bytes_per_second = std::atof(s.c_str() + 17);
    }
    pclose(p);
    return r;
}

// bytes must equal the summed sizes of docs, since the throughput is computed from it and not from
// the documents parsed.
struct Input {
    std::vector<std::string> docs;
    std::size_t bytes = 0;
};

// One iteration parses the whole set, so the bytes processed are iterations times the set's size.
// The input is held by pointer and must outlive the benchmark run.
void read_docs(benchmark::State& state, const Input* input) {
    for (auto _ : state) {
        for (const auto& d : input->docs) {
            auto v = toml::parse(d);
            benchmark::DoNotOptimize(v);
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(input->bytes));
}

// Times building the document from nothing, including the formatting of names and paths, and not
// just the final join.
void write_doc(benchmark::State& state) {
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string text = write_tournament(kEngines);
        bytes += text.size();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

// Remembers each benchmark's bytes per second for the comparison lines.
class Recorder : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> rates;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs) {
            // Google Benchmark publishes SetBytesProcessed as a counter of this name; runs without
            // it are printed but not stored.
            auto it = r.counters.find("bytes_per_second");
            if (it != r.counters.end()) rates[r.benchmark_name()] = it->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);

    // The tournament file, written to a temporary file for Python.
    const std::string tournament = write_tournament(kEngines);
    // Checked before anything is timed, so a writer or parser that disagrees with the other stops
    // the program here.
    if (!toml::parse(tournament)) {
        std::fprintf(stderr, "generated tournament file does not read back\n");
        return 1;
    }
    char tmpl[] = "/tmp/bench_toml_XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd < 0) return 1;
    if (write(fd, tournament.data(), tournament.size()) != static_cast<ssize_t>(tournament.size())) return 1;
    close(fd);
    // mkstemp filled in the template in place, so the real path can be copied only after that
    // call.
    const std::string tournament_path = tmpl;

    // Python first, so both sides read exactly the documents Python accepts.
    const PythonRun py_tournament = run_python({tournament_path});
    const PythonRun py_corpus = run_python(corpus_paths());
    unlink(tournament_path.c_str());

    Input tournament_input{{tournament}, tournament.size()};
    Input corpus_input;
    // Only files Python managed to read are loaded, so documents using newer TOML syntax count for
    // neither side.
    for (const auto& p : py_corpus.kept) {
        corpus_input.docs.push_back(read_file(p));
        corpus_input.bytes += corpus_input.docs.back().size();
    }

    // These names are the keys of the recorded rates; renaming one here means renaming it in the
    // lookups below.
    benchmark::RegisterBenchmark("toml_read/tournament_file", read_docs, &tournament_input);
    benchmark::RegisterBenchmark("toml_read/corpus", read_docs, &corpus_input);
    benchmark::RegisterBenchmark("toml_write/tournament_file", write_doc);
    Recorder reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    auto mbps = [](double bps) { return bps / 1e6; };
    auto compare = [&](const char* what, const std::string& name, const PythonRun& py, std::size_t bytes,
                       std::size_t docs) {
        // A benchmark left out by a command-line filter has no entry and counts as 0, which the
        // next check turns into a message instead of a meaningless ratio or a division by zero.
        double ours = reporter.rates.count(name) ? reporter.rates[name] : 0;
        if (py.bytes_per_second <= 0 || ours <= 0) {
            std::printf("%s: python3 tomllib figure unavailable\n", what);
            return;
        }
        std::printf("%s (%zu bytes in %zu documents): ours %.1f MB/s, python3 tomllib %.2f MB/s, ratio %.1fx\n", what,
                    bytes, docs, mbps(ours), mbps(py.bytes_per_second), ours / py.bytes_per_second);
    };
    std::printf("\nTOML read throughput, same input in the same run\n");
    compare("tournament file", "toml_read/tournament_file", py_tournament, tournament_input.bytes, 1);
    compare("conformance corpus (documents tomllib reads)", "toml_read/corpus", py_corpus, corpus_input.bytes,
            corpus_input.docs.size());
    double w = reporter.rates.count("toml_write/tournament_file") ? reporter.rates["toml_write/tournament_file"] : 0;
    std::printf("TOML write throughput (tournament file, %d engines): ours %.1f MB/s (no reference writer)\n", kEngines,
                mbps(w));
    return 0;
}

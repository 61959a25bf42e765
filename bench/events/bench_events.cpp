// LoggedEvent::serialize of a move with a full evaluation (one per
// half-move) and of the final record of a 50-participant round robin
// (standings with tie-breaks and the full crosstable), against building the
// same record as a JSON value tree and printing it, in the same run.

#include <cstdio>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <benchmark/benchmark.h>

#include "events/fields.hpp"
#include "json/value.hpp"

namespace vantorelle {
namespace {

using namespace event_fields;

// Times two fixed records, a move and a finished tournament, each written two ways, and prints how
// much faster serialize is. On the value road, logged_tree visits the event's variant and hands
// the record to tree, which walks Fields<R>::list; member applies a field's mark and value
// converts its content, going back to tree for nested records. Recorder keeps the times under the
// benchmark names, and main looks them up by the same strings after the run, so the names must
// agree in both places.
LoggedEvent move_record() {
    return LoggedEvent{123456, 987654, 1765990000123,
                       Event::MovePlayed{417, 38, Color::Black, "g8f6", "Nf6", 1873, 41288,
                                         EvalInfo{-27, std::nullopt, 24, 37, 48213377, 1873,
                                                  "g8f6 e2e4 d7d6 d2d4 e7e5 g1f3 b8d7 f1c4 f8e7 e1g1 e8g8 a2a4"},
                                         false, "r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R w KQkq - 4 4"}};
}

// Builds n standings rows and n * (n - 1) crosstable cells, so 50 players give 2,450 cells.
LoggedEvent finished_record(std::size_t n) {
    Event::TournamentFinished f;
    f.stop_cause = "completed";
    for (std::size_t i = 0; i < n; ++i) {
        StandingRow r;
        r.rank = static_cast<std::uint32_t>(i + 1);
        r.name = "Engine " + std::to_string(i + 1) + " v2.1";
        // The results add up by construction: for n = 50 and i = 10 there are 98 games, 44 wins, 5
        // losses and 49 draws, hence 68.5 points. Since i / 2 stays below n, the unsigned
        // subtractions do not wrap.
        r.games = 2 * (n - 1);
        r.wins = n - 1 - i / 2;
        r.losses = i / 2;
        r.draws = r.games - r.wins - r.losses;
        r.points = static_cast<double>(r.wins) + 0.5 * static_cast<double>(r.draws);
        r.elo = 412.37 - 16.8 * static_cast<double>(i);
        r.tie_breaks = {{TieBreakCriterion::DirectEncounter, 0.5},     {TieBreakCriterion::SonnebornBerger, 1234.75},
                        {TieBreakCriterion::Koya, 17.5},               {TieBreakCriterion::Wins, 40.0},
                        {TieBreakCriterion::BlackWins, 19.0},          {TieBreakCriterion::TournamentPairingNumber, 3.0}};
        f.standings.push_back(std::move(r));
        f.crosstable.names.push_back("Engine " + std::to_string(i + 1) + " v2.1");
    }
    // Ordered pairs: a against b and b against a are separate cells, and the diagonal is left out.
    for (std::uint64_t a = 0; a < n; ++a)
        for (std::uint64_t b = 0; b < n; ++b)
            if (a != b) f.crosstable.cells.push_back({a, b, 1, 0, 1, 1.5});
    return LoggedEvent{9999, 3600000, 1765990000123, std::move(f)};
}

// ---- the same record on the value road ----

template <typename R>
JsonValue tree(const R& record);

// Left undefined on purpose of the specialization below: a range whose kind is not List<K> fails
// to compile.
template <typename K>
struct ElementOf;
template <typename K>
struct ElementOf<List<K>> {
    using type = K;
};

template <typename Kind, typename T>
JsonValue value(const T& v) {
    // Text has to be tested before the range branch, because a std::string also has begin() and
    // would be taken for a list.
    if constexpr (std::is_same_v<Kind, Text>) {
        return JsonValue(v);
    } else if constexpr (std::is_arithmetic_v<T>) {
        return JsonValue(v);
    } else if constexpr (std::is_enum_v<T>) {
        return JsonValue(to_word(v));
    } else if constexpr (requires { v.begin(); }) {
        using Element = typename ElementOf<Kind>::type;
        JsonArray items;
        items.reserve(v.size());
        // The element kind is passed down, so a list of lists or of records unwraps one level per
        // call.
        for (const auto& item : v) items.push_back(value<Element>(item));
        return JsonValue(std::move(items));
    } else {
        return tree(v);
    }
}

template <typename R, typename F>
void member(JsonObject& o, const R& record, const F& f) {
    using Kind = typename F::kind;
    const auto& v = record.*(F::member);
    // The mark decides at compile time how a missing value shows. Omitted tests for presence, not
    // content, so an optional holding 0 is still written.
    if constexpr (F::mark == Mark::Omitted) {
        if (v) o.insert(std::string(f.key), value<Kind>(*v));
    } else if constexpr (F::mark == Mark::Null) {
        // Unlike Omitted, the key stays in the object and a default JsonValue stands for the
        // missing value.
        o.insert(std::string(f.key), v ? value<Kind>(*v) : JsonValue());
    } else if constexpr (F::mark == Mark::OnlyWhenTrue) {
        if (v) o.insert(std::string(f.key), JsonValue(true));
    } else if constexpr (F::mark == Mark::OmittedWhenEmpty) {
        if (!v.empty()) o.insert(std::string(f.key), value<Kind>(v));
    } else {
        o.insert(std::string(f.key), value<Kind>(v));
    }
}

template <typename R>
JsonValue tree(const R& record) {
    JsonObject o;
    // The comma fold runs left to right, so members are inserted in the order of the field list.
    std::apply([&](const auto&... f) { (member(o, record, f), ...); }, Fields<R>::list);
    return JsonValue(std::move(o));
}

JsonValue logged_tree(const LoggedEvent& e) {
    JsonValue v = std::visit([](const auto& kind) { return tree(kind); }, e.event.data);
    // tree wraps a JsonObject in what it returns, so the envelope fields can be added to the
    // event's own object in place.
    JsonObject& o = v.as_object();
    o.insert("seq", JsonValue(e.seq));
    o.insert("t_ms", JsonValue(e.t_ms));
    o.insert("wall_ms", JsonValue(e.wall_ms));
    o.insert("type", JsonValue(e.event.tag()));
    return v;
}

void serialize(benchmark::State& state, const LoggedEvent* e) {
    // Kept outside the loop so that clear() can reuse the capacity; after the first pass the
    // buffer need not grow.
    std::string buf;
    for (auto _ : state) {
        buf.clear();
        if (!e->serialize(buf)) state.SkipWithError("serialize failed");
        benchmark::DoNotOptimize(buf.data());
    }
    state.counters["bytes"] = static_cast<double>(buf.size());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * buf.size()));
}

void value_tree(benchmark::State& state, const LoggedEvent* e) {
    std::string buf;
    for (auto _ : state) {
        buf.clear();
        // The tree is built, printed and destroyed within the iteration, so all three are part of
        // the measured time.
        append_json_text(buf, logged_tree(*e));
        benchmark::DoNotOptimize(buf.data());
    }
    state.counters["bytes"] = static_cast<double>(buf.size());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * buf.size()));
}

class Recorder : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> ns;
    void ReportRuns(const std::vector<Run>& runs) override {
        // Times are in the run's time unit, by default nanoseconds, which the summary in main
        // relies on; setting another unit on a benchmark would make its labels wrong.
        for (const auto& r : runs) ns[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace
}  // namespace vantorelle

int main(int argc, char** argv) {
    using namespace vantorelle;
    benchmark::Initialize(&argc, argv);
    // The benchmarks hold pointers to these two records, so they must outlive the run.
    const LoggedEvent move = move_record();
    const LoggedEvent finished = finished_record(50);
    benchmark::RegisterBenchmark("serialize/move_played", serialize, &move);
    benchmark::RegisterBenchmark("value_tree/move_played", value_tree, &move);
    benchmark::RegisterBenchmark("serialize/tournament_finished_50", serialize, &finished);
    benchmark::RegisterBenchmark("value_tree/tournament_finished_50", value_tree, &finished);
    Recorder reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\nLog record writing, one pass against a value tree (target at least 3x)\n");
    for (const char* what : {"move_played", "tournament_finished_50"}) {
        // A benchmark filtered out on the command line has no entry; operator[] then gives 0 and
        // the check below drops the line.
        const double ours = reporter.ns[std::string("serialize/") + what];
        const double peer = reporter.ns[std::string("value_tree/") + what];
        if (ours > 0 && peer > 0) std::printf("%s: %.0f ns against %.0f ns, %.1fx\n", what, ours, peer, peer / ours);
    }
    return 0;
}

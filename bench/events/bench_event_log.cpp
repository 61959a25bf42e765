// Event-bus publishing into a real "events.jsonl", each figure against a
// floor measured in the same run on the same disk:
// - non-durable publishes per second with 1, 4 and 16 publishers, counted
//   until every record is written, against one thread serializing, writing
//   and flushing the same records (vs_floor: the median of bus rate / floor
//   rate over runs that each measure both);
// - durable publish latency p50 and p99 against a loop of one write and one
//   fdatasync per line (p50_vs_floor, p99_vs_floor: bus / floor).

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "events/bus.hpp"
#include "events/log_writer.hpp"
#include "runner/run_control.hpp"

namespace vantorelle {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kRecords = 50'000;
constexpr int kDurableRounds = 300;

class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vt-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A move record of ordinary size, with an evaluation.
Event move_event(std::uint64_t i) {
    return Event::MovePlayed{i / 80,
                             static_cast<std::uint32_t>(i % 80 + 1),
                             i % 2 ? Color::Black : Color::White,
                             "e2e4",
                             "e4",
                             1234,
                             58'766,
                             EvalInfo{34, std::nullopt, 18, 27, 1'234'567, 1200, "e7e5 g1f3 b8c6 f1b5"},
                             false,
                             "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1"};
}

Event durable_event(std::uint64_t i) { return Event::ByeAwarded{1, "Participant " + std::to_string(i), 1.0}; }

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// One thread: serialize, write and flush every record.
double floor_records_per_second() {
    TempDir dir;
    auto sink = FileEventSink::open(dir.path() / "events.jsonl");
    if (!sink) throw std::runtime_error(sink.error().message());
    const auto start = Clock::now();
    for (std::uint64_t i = 0; i < kRecords; ++i) {
        const LoggedEvent record{i, i, 0, move_event(i)};
        std::string line;
        line.reserve(128);
        (void)record.serialize(line);
        (void)(*sink)->write_line(i, line);
        (void)(*sink)->flush();
    }
    return static_cast<double>(kRecords) / seconds_since(start);
}

double bus_records_per_second(std::uint64_t publishers) {
    TempDir dir;
    auto bus = EventBus::create();
    auto store = bus->attach_store(dir.path(), RunControl());
    if (!store) throw std::runtime_error(store.error().message());
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (std::uint64_t t = 0; t < publishers; ++t) {
        threads.emplace_back([&, t] {
            for (std::uint64_t i = t; i < kRecords; i += publishers) bus->publish(move_event(i));
        });
    }
    for (auto& t : threads) t.join();
    bus->close();
    store->join();
    return static_cast<double>(kRecords) / seconds_since(start);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The floor is measured right before each bus run, and the median of the
// per-run ratios reported, so that a busy machine moves both alike.
void BM_PublishNonDurable(benchmark::State& state) {
    const auto publishers = static_cast<std::uint64_t>(state.range(0));
    std::vector<double> rates, floors, ratios;
    for (auto _ : state) {
        floors.push_back(floor_records_per_second());
        rates.push_back(bus_records_per_second(publishers));
        ratios.push_back(rates.back() / floors.back());
    }
    state.counters["records_per_s"] = median(rates);
    state.counters["floor_per_s"] = median(floors);
    state.counters["vs_floor"] = median(ratios);
}
BENCHMARK(BM_PublishNonDurable)->Arg(1)->Arg(4)->Arg(16)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

void BM_DurableLatency(benchmark::State& state) {
    std::vector<double> bus_us;
    std::vector<double> floor_us;
    for (auto _ : state) {
        TempDir dir;
        {
            const auto path = dir.path() / "floor.jsonl";
            const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
            if (fd < 0) throw std::runtime_error("open failed");
            for (int i = 0; i < kDurableRounds; ++i) {
                const auto start = Clock::now();
                const LoggedEvent record{static_cast<std::uint64_t>(i), 0, 0, durable_event(i)};
                std::string line;
                (void)record.serialize(line);
                line.push_back('\n');
                if (::write(fd, line.data(), line.size()) < 0 || ::fdatasync(fd) != 0) throw std::runtime_error("io");
                floor_us.push_back(seconds_since(start) * 1e6);
            }
            ::close(fd);
        }
        auto bus = EventBus::create();
        auto store = bus->attach_store(dir.path(), RunControl());
        if (!store) throw std::runtime_error(store.error().message());
        for (int i = 0; i < kDurableRounds; ++i) {
            const auto start = Clock::now();
            bus->publish(durable_event(i));
            bus_us.push_back(seconds_since(start) * 1e6);
        }
        bus->close();
        store->join();
    }
    const double p50 = percentile(bus_us, 0.50), p99 = percentile(bus_us, 0.99);
    const double f50 = percentile(floor_us, 0.50), f99 = percentile(floor_us, 0.99);
    state.counters["p50_us"] = p50;
    state.counters["p99_us"] = p99;
    state.counters["floor_p50_us"] = f50;
    state.counters["floor_p99_us"] = f99;
    state.counters["p50_vs_floor"] = p50 / f50;
    state.counters["p99_vs_floor"] = p99 / f99;
}
BENCHMARK(BM_DurableLatency)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vantorelle

BENCHMARK_MAIN();

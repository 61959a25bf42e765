#pragma once
// A run of game workers for tests: real worker threads on real channels, a
// bus whose events the test reads back, engines started by the workers.

#include <chrono>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/processes.hpp"
#include "support/scratch_dir.hpp"

#include "events/bus.hpp"
#include "runner/feeder.hpp"
#include "runner/resources.hpp"
#include "runner/worker.hpp"

namespace vantorelle::worker_test {

using namespace std::chrono_literals;

inline const std::string kFakeEngine = VT_TOOLS_BIN_DIR "/fake-engine/fake-engine";
inline const std::string kGames = VT_GAMES_DIR;

// The fake engine answers at once; its name is on its command line, so the
// test finds its process by it.
inline ResolvedEngine fake(std::string name, std::vector<std::string> args = {}, Proto proto = Proto::Uci) {
    ResolvedEngine e;
    e.name = name;
    e.cmd = kFakeEngine;
    std::vector<std::string> all = {"--protocol", proto == Proto::Cecp ? "cecp" : proto == Proto::Uci ? "uci" : "auto",
                                    "--name", std::move(name)};
    all.insert(all.end(), args.begin(), args.end());
    e.args = std::move(all);
    e.proto = proto;
    e.tc = TimeControl::increment({{std::nullopt, 60000, 0}});
    e.stall_timeout = 2000;
    e.start_timeout = 3000;
    return e;
}

inline PlannedGame job(std::uint64_t game, std::uint64_t white, std::uint64_t black) {
    PlannedGame g;
    g.game = game;
    g.pair = game;
    g.white = white;
    g.black = black;
    g.round = 1;
    return g;
}

class WorkerRun {
public:
    // `job_capacity` 1: a send that returns means the job before it was taken.
    explicit WorkerRun(std::size_t job_capacity = 4) {
        config.output.dir = dir.path() / "out";
        config.maxmoves = 8;
        std::tie(jobs, jobs_rx_) = make_bounded_channel<PlannedGame>(job_capacity);
        std::tie(results_tx_, results) = make_result_channel();
    }
    ~WorkerRun() { finish(); }
    WorkerRun(const WorkerRun&) = delete;
    WorkerRun& operator=(const WorkerRun&) = delete;

    void start(std::size_t workers = 1) {
        pool = ResourcePool::create(plan);
        for (std::size_t i = 0; i < workers; ++i) {
            WorkerContext c;
            c.index = i;
            c.config = config;
            c.engines = engines;
            c.jobs = jobs_rx_;
            c.results = results_tx_;
            c.bus = bus;
            c.control = control;
            c.pool = pool;
            c.make_driver = factory;
            threads.emplace_back(worker_thread_main, std::move(c));
        }
        jobs_rx_ = {};
        results_tx_ = {};
    }

    // Sends the job and waits for its report.
    WorkerResult play(const PlannedGame& g) {
        EXPECT_TRUE(jobs.send(g));
        return next_result();
    }

    WorkerResult next_result() {
        auto r = results.recv_for(60s);
        if (!r) {
            ADD_FAILURE() << "no report";
            return WorkerResult{WorkerResult::Failed{"no report"}};
        }
        return std::move(*r);
    }

    // Every event published so far.
    std::vector<Event> take_events() {
        std::vector<Event> out;
        while (auto e = events.try_recv()) out.push_back((*e)->event);
        return out;
    }

    // Ends the job channel and waits for every worker.
    void finish() {
        jobs = {};
        for (auto& t : threads) {
            if (t.joinable()) t.join();
        }
    }

    std::filesystem::path transcript(const std::string& name, std::uint64_t worker) const {
        return *transcript_path(config.output, name, worker);
    }

    test_support::ScratchDir dir{"vt-worker"};
    TournamentConfig config;
    std::vector<ResolvedEngine> engines;
    ResourcePlan plan;
    RunControl control;
    std::shared_ptr<EventBus> bus = EventBus::create();
    Receiver<EventHandle> events = bus->subscribe();
    DriverFactory factory = make_engine_driver;
    std::shared_ptr<ResourcePool> pool;  // made by start()
    Sender<PlannedGame> jobs;
    Receiver<WorkerResult> results;
    std::vector<std::thread> threads;

private:
    Receiver<PlannedGame> jobs_rx_;
    Sender<WorkerResult> results_tx_;
};

inline const GameRecord* played(const WorkerResult& r) {
    const auto* p = std::get_if<WorkerResult::Played>(&r.kind);
    return p ? &p->record : nullptr;
}

inline std::string failure_text(const WorkerResult& r) {
    const auto* f = std::get_if<WorkerResult::Failed>(&r.kind);
    return f ? f->error : std::string("<not failed>");
}

// The events of the kind, in order.
template <typename K>
std::vector<K> of_kind(const std::vector<Event>& events) {
    std::vector<K> out;
    for (const auto& e : events) {
        if (const auto* k = e.get_if<K>()) out.push_back(*k);
    }
    return out;
}

// How many processes wrote to a transcript: one start line each.
inline std::size_t transcript_starts(const std::filesystem::path& path) {
    std::istringstream in(test_support::read_proc_file(path));
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("=== ", 0) == 0 && line.find(" started ") != std::string::npos) ++n;
    }
    return n;
}

}  // namespace vantorelle::worker_test

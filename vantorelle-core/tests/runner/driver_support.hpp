#pragma once
// Whole runs in process: fake engines whose scores decide every game, a run
// folder in a scratch directory, and the log read back afterwards.
//
// Engines reporting kLost resign at their first move; two engines reporting
// 0 draw when the move limit is reached. So every result is known before
// the run starts.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "events/bus.hpp"
#include "events/log_reader.hpp"
#include "runner/driver.hpp"
#include "runner/run_context.hpp"
#include "support/scratch_dir.hpp"

namespace vantorelle::driver_test {

inline const std::string kFakeEngine = VT_TOOLS_BIN_DIR "/fake-engine/fake-engine";
inline constexpr int kLost = -1000;

inline EngineConfig fake(std::string name, int score = 0, std::vector<std::string> extra = {}) {
    EngineConfig e;
    e.name = std::move(name);
    e.cmd = kFakeEngine;
    e.args = {"--protocol", "uci", "--score", std::to_string(score)};
    e.args.insert(e.args.end(), extra.begin(), extra.end());
    e.tc = "60+0";
    return e;
}

// Games end within a few moves: a resignation at once, or a draw at the limit.
inline TournamentConfig config_of(FormatKind format, std::vector<EngineConfig> engines, std::uint64_t concurrency = 1) {
    TournamentConfig c;
    c.format = format;
    c.engine = std::move(engines);
    c.concurrency = concurrency;
    c.maxmoves = 4;
    c.resign = ResignAdjudication{1, 500, false};
    c.seed = 1;
    return c;
}

struct RunResult {
    Result<RunOutcome> outcome = fail(CoreError::config("not run"));
    std::vector<LoggedEvent> log;

    std::vector<const LoggedEvent*> of(EventKind kind) const {
        std::vector<const LoggedEvent*> out;
        for (const auto& e : log) {
            if (e.event.kind() == kind) out.push_back(&e);
        }
        return out;
    }
    template <typename K>
    std::vector<K> all() const {
        std::vector<K> out;
        for (const auto& e : log) {
            if (const K* k = e.event.template get_if<K>()) out.push_back(*k);
        }
        return out;
    }
    std::vector<std::string> kinds() const {
        std::vector<std::string> out;
        for (const auto& e : log) out.emplace_back(e.event.tag());
        return out;
    }
    const RunOutcome& ok() const { return *outcome; }
};

// Runs `context` with its log in `dir`, then reads the log back.
inline RunResult run_in(const std::filesystem::path& dir, RunContext context, const DriverThreads& threads = {},
                        bool read_log = true) {
    RunResult r;
    auto bus = context.bus;
    auto store = bus->attach_store(dir, context.control, [](std::string_view) {});
    if (!store) {
        r.outcome = fail(store.error());
        return r;
    }
    r.outcome = run_tournament(std::move(context), threads);
    bus->close();
    store->join();
    if (!read_log) return r;
    auto log = load_event_log(dir, [](std::string_view) {});
    if (log) r.log = std::move(*log);
    return r;
}

inline RunContext context_of(TournamentConfig config) {
    auto ctx = RunContext::create(std::move(config));
    if (!ctx) throw std::runtime_error(ctx.error().message());
    return std::move(*ctx);
}

inline std::vector<std::string> standing_names(const RunOutcome& o) {
    std::vector<std::string> out;
    for (const auto& r : o.standings) out.push_back(r.name);
    return out;
}

inline std::vector<double> standing_points(const RunOutcome& o) {
    std::vector<double> out;
    for (const auto& r : o.standings) out.push_back(r.points);
    return out;
}

}  // namespace vantorelle::driver_test

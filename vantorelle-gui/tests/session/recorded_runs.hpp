#pragma once
// Recorded runs for the opening and review tests: real runs played in
// process while a session folds every event as the window's bridge does,
// logs written by hand record by record, and the outside replay of reviews.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "events/bus.hpp"
#include "runner/driver.hpp"
#include "runner/run_context.hpp"
#include "session/review.hpp"
#include "session/session.hpp"
#include "support/scratch_dir.hpp"

namespace vantorelle::test_support {

// Writes `config` as the folder's "config.toml".
inline void write_config(const std::filesystem::path& dir, const TournamentConfig& config) {
    std::filesystem::create_directories(dir);
    auto text = config.to_toml();
    ASSERT_TRUE(text) << text.error().message();
    std::ofstream(dir / "config.toml", std::ios::binary) << *text;
}

// The records as "events.jsonl" lines, numbered from 0 in the order given.
inline std::string log_text(std::vector<LoggedEvent> records) {
    std::string text;
    for (std::size_t i = 0; i < records.size(); ++i) {
        records[i].seq = i;
        EXPECT_TRUE(records[i].serialize(text));
        text += '\n';
    }
    return text;
}

inline void write_log(const std::filesystem::path& dir, const std::vector<LoggedEvent>& records) {
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "events.jsonl", std::ios::binary) << log_text(records);
}

// Plays `config` with its log and tournament file in `dir`. `session` folds
// every event in order on a bridge thread of its own. `seen` (when set) sees
// each record on a second subscription, so it can act on the run while the
// fold lags behind. Answers the run's outcome.
inline Result<RunOutcome> play_folded(const std::filesystem::path& dir, TournamentConfig config, Session& session,
                                      const std::function<void(const LoggedEvent&, RunControl&)>& seen = {}) {
    write_config(dir, config);
    auto context = RunContext::create(std::move(config));
    if (!context) return fail(context.error());
    auto bus = context->bus;
    RunControl control = context->control;
    std::thread bridge([&session, events = bus->subscribe()]() mutable {
        while (auto record = events.recv()) session.apply_event(**record);
    });
    std::thread watcher([&seen, &control, events = bus->subscribe()]() mutable {
        while (auto record = events.recv()) {
            if (seen) seen(**record, control);
        }
    });
    auto join = [&] {
        bus->close();
        bridge.join();
        watcher.join();
    };
    auto store = bus->attach_store(dir, control, [](std::string_view) {});
    if (!store) {
        join();
        return fail(store.error());
    }
    auto outcome = run_tournament(std::move(*context));
    join();
    store->join();
    return outcome;
}

// Runs the outside replay over the reviews; skips when it is not installed.
inline void expect_replays(const std::vector<GameReview>& reviews) {
    const std::filesystem::path oracle = std::filesystem::path(VT_PV_ORACLE_DIR);
    if (std::string(VT_NODE).empty() || !std::filesystem::exists(oracle / "node_modules/chessops/package.json")) {
        GTEST_SKIP() << "node or the npm package chessops is not installed in " << oracle;
    }
    ScratchDir dir("vt-review-oracle");
    const std::filesystem::path input = dir.path() / "reviews.jsonl";
    {
        std::ofstream out(input, std::ios::binary);
        for (const GameReview& r : reviews) out << serialize_game_review(r) << '\n';
    }
    const std::string command =
        std::string(VT_NODE) + " '" + (oracle / "review_oracle.mjs").string() + "' '" + input.string() + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string report;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) report += buffer;
    EXPECT_EQ(::pclose(pipe), 0) << report;
    EXPECT_EQ(report, "ok " + std::to_string(reviews.size()) + "\n");
}

}  // namespace vantorelle::test_support

#pragma once
// What the start and resume tests check about a run's end: the window was
// told once and last, and nothing of the run is left held or running.

#include <charconv>
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "events/log_reader.hpp"
#include "events/run_dir.hpp"
#include "session/fold.hpp"
#include "session/run_thread.hpp"
#include "session/session.hpp"
#include "support/processes.hpp"
#include "support/recording_host.hpp"

namespace vantorelle::session_test {

inline std::size_t count_events(const testing::RecordingHost& host, std::string_view name) {
    std::size_t n = 0;
    for (const auto& e : host.emitted()) n += e.event == name ? 1 : 0;
    return n;
}

// Until `count` "finished" events were emitted.
inline bool wait_finished(const testing::RecordingHost& host, std::size_t count = 1,
                          std::chrono::seconds timeout = std::chrono::seconds(60)) {
    return host.wait_until(
        [&](const std::vector<testing::RecordingHost::Emitted>& emitted) {
            std::size_t n = 0;
            for (const auto& e : emitted) n += e.event == kFinishedEvent ? 1 : 0;
            return n >= count;
        },
        timeout);
}

// `expected` exactly, or its start when it ends in "…".
inline void expect_text(const std::string& actual, const std::string& expected) {
    const std::string_view ellipsis = "…";
    if (expected.ends_with(ellipsis)) {
        const std::string start = expected.substr(0, expected.size() - ellipsis.size());
        EXPECT_TRUE(actual.starts_with(start)) << actual << "\ndoes not start with\n" << start;
    } else {
        EXPECT_EQ(actual, expected);
    }
}

// A log that started a run and never finished it.
inline std::string unfinished_log_line() {
    LoggedEvent started{0, 0, 1, Event::TournamentStarted{"Old", {"A", "B"}, 7, "match", 2}};
    std::string line;
    (void)started.serialize(line);
    return line + "\n";
}

inline bool slots_empty(const Session& session) {
    const bool no_control = session.control().with([](const std::optional<RunControl>& c) { return !c; });
    const bool no_bus = session.bus().with([](const std::optional<RunBus>& b) { return !b; });
    return no_control && no_bus;
}

inline std::optional<std::uint64_t> payload_seq(std::string_view payload) {
    constexpr std::string_view key = "{\"seq\":";
    if (!payload.starts_with(key)) return std::nullopt;
    std::uint64_t seq = 0;
    const char* first = payload.data() + key.size();
    if (std::from_chars(first, payload.data() + payload.size(), seq).ec != std::errc{}) return std::nullopt;
    return seq;
}

// One "finished", the last thing emitted, right after the event carrying
// the log's last record.
inline void expect_end_announced_after_last_event(const testing::RecordingHost& host,
                                                  const std::filesystem::path& dir) {
    auto log = load_event_log(dir);
    ASSERT_TRUE(log) << log.error().message();
    ASSERT_FALSE(log->empty());
    const auto emitted = host.emitted();
    ASSERT_FALSE(emitted.empty());
    EXPECT_EQ(emitted.back().event, kFinishedEvent);
    EXPECT_EQ(emitted.back().payload, "null");
    EXPECT_EQ(count_events(host, kFinishedEvent), 1u);
    ASSERT_GE(emitted.size(), 2u);
    const auto& last_event = emitted[emitted.size() - 2];
    EXPECT_EQ(last_event.event, kEventWindowEvent);
    EXPECT_EQ(payload_seq(last_event.payload), log->back().seq);
    EXPECT_EQ(count_events(host, kEventWindowEvent), log->size());
}

// The names of this process's threads that belong to a run.
inline std::vector<std::string> run_threads() {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::string name = test_support::read_proc_file(task.path() / "comm");
        while (!name.empty() && name.back() == '\n') name.pop_back();
        if (name.starts_with("gui-") || name == "event-log") names.push_back(name);
    }
    return names;
}

// The folder unlocked, the run's threads gone, the commands finding no run.
inline void expect_no_run_left(Session& session, const std::filesystem::path& dir) {
    // The run thread unlocks after announcing the end; give it a moment.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::vector<std::string> threads = run_threads();
    while (!threads.empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        threads = run_threads();
    }
    EXPECT_TRUE(threads.empty()) << ::testing::PrintToString(threads);
    auto lock = lock_output_dir(dir);
    EXPECT_TRUE(lock) << lock.error().message();
    EXPECT_FALSE(session.state().with([](const SessionState& s) { return s.view.running; }));
    EXPECT_TRUE(slots_empty(session));
    const std::string none(kNoTournamentRunning);
    auto text = [](const CommandResult& r) { return r ? std::string("ok") : r.error(); };
    EXPECT_EQ(text(session.pause_dispatch()), none);
    EXPECT_EQ(text(session.resume_dispatch()), none);
    EXPECT_EQ(text(session.stop()), none);
    EXPECT_EQ(text(session.intervene_game(1, Void{"r"})), none);
    EXPECT_EQ(text(session.intervene_game(1, Override{"r", GameOutcome::Draw})), none);
    EXPECT_EQ(text(session.withdraw_engine("Winner", "r")), none);
}

}  // namespace vantorelle::session_test

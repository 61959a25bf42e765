#pragma once
// Helpers shared by the engine-process tests.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/scratch_dir.hpp"

#include "config/resolved_engine.hpp"
#include "engine/process.hpp"

namespace vantorelle::testing_support {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

inline const std::string kFakeEngine = VT_TOOLS_BIN_DIR "/fake-engine/fake-engine";
inline const std::string kGames = VT_GAMES_DIR;

inline ResolvedEngine engine_entry(std::string name, std::string cmd, std::vector<std::string> args = {}) {
    ResolvedEngine e;
    e.name = std::move(name);
    e.cmd = std::move(cmd);
    e.args = std::move(args);
    return e;
}

inline ResolvedEngine shell(std::string name, std::string script) {
    return engine_entry(std::move(name), "/bin/sh", {"-c", std::move(script)});
}

inline ResolvedEngine fake(std::vector<std::string> args = {}) {
    return engine_entry("Fake", kFakeEngine, std::move(args));
}

// Starts an engine into `var` (an EngineProcess&) or fails the test.
#define VT_SPAWN(var, ...)                                             \
    auto var##_spawned = ::vantorelle::EngineProcess::spawn(__VA_ARGS__); \
    ASSERT_TRUE(var##_spawned) << var##_spawned.error().message();    \
    ::vantorelle::EngineProcess& var = *var##_spawned

enum class Match { Exact, Prefix };

// Reads lines until one equals (or starts with) `want`, with a generous
// deadline; answers the lines read, that one included, or fails.
inline std::vector<std::string> read_until(EngineProcess& p, const std::string& want, Match match = Match::Exact,
                                           SteadyClock::duration patience = 20s) {
    std::vector<std::string> seen;
    const auto deadline = SteadyClock::now() + patience;
    for (;;) {
        auto line = p.recv_line_until(deadline);
        if (!line) {
            ADD_FAILURE() << "no '" << want << "': " << (line.error() == RecvError::Closed ? "closed" : "timed out");
            return seen;
        }
        seen.push_back(line->text);
        if (match == Match::Exact ? line->text == want : line->text.rfind(want, 0) == 0) return seen;
    }
}

// Every remaining line up to the end of output.
inline std::vector<std::string> read_to_end(EngineProcess& p, SteadyClock::duration patience = 20s) {
    std::vector<std::string> seen;
    const auto deadline = SteadyClock::now() + patience;
    for (;;) {
        auto line = p.recv_line_until(deadline);
        if (!line) {
            if (line.error() == RecvError::TimedOut) ADD_FAILURE() << "output did not end";
            return seen;
        }
        seen.push_back(line->text);
    }
}

// Waits for a condition that other threads or processes bring about.
inline bool eventually(const std::function<bool()>& condition, SteadyClock::duration patience = 20s) {
    const auto deadline = SteadyClock::now() + patience;
    while (!condition()) {
        if (SteadyClock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Alive and not a zombie waiting for a parent that never reaps.
inline bool process_alive(pid_t pid) {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    if (stat.empty()) return false;
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z' &&
           stat[close + 2] != 'X';
}

// A scratch folder of our own, removed at the end of the test.
class TempDir : public test_support::ScratchDir {
public:
    TempDir() : test_support::ScratchDir("vt-engine") {}
};

}  // namespace vantorelle::testing_support

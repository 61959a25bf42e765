// Game workers with the Debian engines: the protocol found by trying UCI
// first, and engines pinned and prioritised as the pool decided.

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/process_support.hpp"
#include "worker_support.hpp"

namespace vantorelle {
namespace {

using namespace worker_test;
using test_support::command_line;
using test_support::live_children;
using test_support::stat_fields;
using test_support::status_value;
using testing_support::read_file;

ResolvedEngine debian(std::string name, const std::string& program, Proto proto) {
    ResolvedEngine e;
    e.name = std::move(name);
    e.cmd = kGames + "/" + program;
    e.proto = proto;
    e.tc = TimeControl::increment({{std::nullopt, 10000, 100}});
    e.depth = 1;
    // A loaded machine can hold up stockfish's "uciok" past the usual ten
    // seconds, and automatic detection would then go on to CECP.
    e.start_timeout = 60000;
    return e;
}

// The lines the worker sent in a transcript, in order.
std::vector<std::string> sent_lines(const std::filesystem::path& transcript) {
    std::vector<std::string> out;
    std::istringstream in(read_file(transcript));
    for (std::string line; std::getline(in, line);) {
        if (const auto at = line.find(" >> "); at != std::string::npos) out.push_back(line.substr(at + 4));
        if (line.starts_with("=== ")) out.emplace_back("<start>");
    }
    return out;
}

std::vector<std::string> until(const std::vector<std::string>& lines, std::size_t n) {
    return {lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(std::min(n, lines.size()))};
}

TEST(GameWorkerEngines, AutomaticProtocolTriesUciThenCecp) {
    WorkerRun run;
    run.config.output.debug = true;
    run.engines = {debian("Fairy", "fairymax", Proto::Auto), debian("Fish", "stockfish", Proto::Auto)};
    run.engines[0].start_timeout = 500;  // the UCI attempt waits this long for "uciok"
    run.start();
    const auto r = run.play(job(1, 0, 1));
    ASSERT_NE(played(r), nullptr) << failure_text(r);
    EXPECT_FALSE(played(r)->moves.empty());

    const auto fairy = sent_lines(run.transcript("Fairy", 0));
    EXPECT_EQ(until(fairy, 5), (std::vector<std::string>{"<start>", "uci", "<start>", "xboard", "protover 2"}));
    const auto fish = sent_lines(run.transcript("Fish", 0));
    EXPECT_EQ(until(fish, 2), (std::vector<std::string>{"<start>", "uci"}));
    EXPECT_EQ(std::count(fish.begin(), fish.end(), "<start>"), 1);
}

TEST(GameWorkerEngines, AFailedUciStartIsToldToQuitAndKilledAfterTwoSeconds) {
    WorkerRun run;
    run.config.output.debug = true;
    // Handshakes as UCI but never answers "isready", and ignores "quit".
    run.engines = {fake("Stubborn", {"--ignore-isready", "--ignore-quit"}, Proto::Auto), fake("B")};
    // Long enough for "uciok" on a loaded machine: the attempt must fail at
    // "isready".
    run.engines[0].start_timeout = 1000;
    run.start();
    const auto begun = std::chrono::steady_clock::now();
    ASSERT_TRUE(run.jobs.send(job(1, 0, 1)));
    const auto r = run.next_result();
    ASSERT_NE(played(r), nullptr) << failure_text(r);
    const auto started = of_kind<Event::GameStarted>(run.take_events());
    ASSERT_EQ(started.size(), 1u);
    EXPECT_GE(std::chrono::steady_clock::now() - begun, std::chrono::seconds(2));

    // The UCI process got "quit" after its failed "isready"; then the CECP start.
    const auto lines = sent_lines(run.transcript("Stubborn", 0));
    const auto at = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) - lines.begin(); };
    EXPECT_EQ(lines.at(0), "<start>");
    EXPECT_LT(at("isready"), at("quit"));
    EXPECT_EQ(lines.at(at("quit") + 1), "<start>");
    EXPECT_EQ(lines.at(at("quit") + 2), "xboard");

    // Spares the worker's own two seconds on the way out.
    for (pid_t pid : test_support::children_with_arg("Stubborn")) ::kill(pid, SIGKILL);
}

TEST(GameWorkerEngines, PinsWhiteToItsThreadsAndBlackToTheRestAtTheirPriority) {
    auto allowed = read_affinity_cpus();
    ASSERT_TRUE(allowed);
    if (allowed->size() < 4) GTEST_SKIP() << "needs four CPUs";
    const std::vector<std::uint64_t> four(allowed->begin(), allowed->begin() + 4);

    WorkerRun run;
    run.plan.affinity = AffinityMode::Compact;
    run.plan.affinity_cpus = four;
    run.engines = {debian("Fish", "stockfish", Proto::Uci), debian("Toga", "toga2", Proto::Uci)};
    run.engines[0].threads = 3;
    run.engines[0].option["Threads"] = std::int64_t{3};
    run.engines[0].priority = ProcessPriority::BelowNormal;
    run.engines[1].priority = ProcessPriority::Idle;
    run.start();
    const auto r = run.play(job(1, 0, 1));
    ASSERT_NE(played(r), nullptr) << failure_text(r);

    const auto list = [](std::uint64_t a, std::uint64_t b) {
        return a == b ? std::to_string(a) : std::to_string(a) + "-" + std::to_string(b);
    };
    int seen = 0;
    for (pid_t pid : live_children()) {
        const auto program = std::filesystem::path(command_line(pid).at(0)).filename().string();
        const bool white = program == "stockfish";
        const std::string want = white ? list(four[0], four[2]) : list(four[3], four[3]);
        // Every thread, the search threads started during the handshake included.
        std::size_t threads = 0;
        for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
            EXPECT_EQ(status_value(task.path() / "status", "Cpus_allowed_list"), want) << program << " " << task.path();
            ++threads;
        }
        if (white) EXPECT_GE(threads, 3u);
        EXPECT_EQ(stat_fields(pid).at(16), white ? "10" : "19") << program;
        ++seen;
    }
    EXPECT_EQ(seen, 2);
}

}  // namespace
}  // namespace vantorelle

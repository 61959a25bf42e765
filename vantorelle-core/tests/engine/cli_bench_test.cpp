/*
 * Tests running an engine's own benchmark from the command line and reading node and speed counts
 * from what it prints. The first tests call the text reader and the pipe reader directly. The
 * others pass a ComplianceRequest to run_command_line_benchmark, which, when benchmark arguments
 * are set, appends one check to the report and fills in its benchmark result, and in either case
 * settles whether the report is compliant. Shell scripts stand in for engines to produce exit
 * codes, signals, deadlines and leftover children on demand; two real engines come last.
 */
#include "engine/cli_bench.hpp"

#include <unistd.h>

#include <regex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "json/text.hpp"
#include "process_support.hpp"

namespace vantorelle {
namespace {

using namespace std::chrono_literals;
using testing_support::kGames;

TEST(BenchmarkCount, ReadsTheLatestCountOfEveryForm) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::uint64_t> nodes;
        std::optional<std::uint64_t> nps;
    };
    // The plain form needs the number before its keyword, so "nodes 123" gives nothing, while the
    // "Nodes searched" and "Nodes/second" lines carry theirs after a colon. In "5 nodes" followed
    // by "1.234.567 nodes", the dotted number is neither accepted nor read as 567, so 5 stands.
    const Case cases[] = {
        {"number before keyword", "bench: 2345678 nodes 1234567 nps\n", 2345678, 1234567},
        {"letter case and punctuation", "Total: 12 Nodes, 34 NPS.\n", 12, 34},
        {"comma and underscore separators", "1,234,567 nodes 9_876 nps", 1234567, 9876},
        {"dotted number is skipped for an earlier pair", "5 nodes\n1.234.567 nodes", 5, std::nullopt},
        {"the later pair wins", "10 nodes 1 nps\n20 nodes 2 nps\n", 20, 2},
        {"keyword first has no number", "nodes 123", std::nullopt, std::nullopt},
        {"nothing", "bench finished\n", std::nullopt, std::nullopt},
        {"summary lines", "Nodes searched  : 3467381\nNodes/second    : 930840\n", 3467381, 930840},
        {"summary without space before colon", "Nodes searched: 77\nNodes/second: 8\n", 77, 8},
        // The engine's summary after its search lines: the summary comes last
        // and must win over the time above it and the info lines before it.
        {"search lines then summary",
         "info depth 13 score cp 30 nodes 85471 nps 480174 time 178 pv d2d4\nbestmove d2d4\n"
         "===========================\nTotal time (ms) : 3725\nNodes searched  : 3467381\n"
         "Nodes/second    : 930840\n",
         3467381, 930840},
        {"a later pair beats an earlier summary", "Nodes searched : 5\nlater: 9 nodes 3 nps\n", 9, 3},
        {"summary value that does not read", "Nodes searched : lots\n", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read_benchmark_count(c.text, "nodes"), c.nodes) << c.name;
        EXPECT_EQ(read_benchmark_count(c.text, "nps"), c.nps) << c.name;
    }
}

TEST(BenchmarkCount, SeparatorsOnlyInsideTheNumber) {
    EXPECT_EQ(read_benchmark_count("(42) nodes", "nodes"), 42u);
    // One more than the largest 64-bit value gives no count instead of wrapping to 0. The next
    // line holds the largest value that still reads.
    EXPECT_EQ(read_benchmark_count("18446744073709551616 nodes", "nodes"), std::nullopt);  // 2^64
    EXPECT_EQ(read_benchmark_count("18446744073709551615 nodes", "nodes"), 18446744073709551615u);
}

TEST(StreamTail, KeepsTheLastBytesAndReplacesACutCharacter) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // "é" is two bytes; 40,000 of them are 80,000 bytes, so the tail of
    // 65,536 starts on the second byte of one of them.
    std::string text;
    for (int i = 0; i < 40000; ++i) text += "\xc3\xa9";
    text += "END";
    // The text can be larger than the pipe's buffer, so writing it on the reading thread could
    // block for good. The loop is needed because write may accept only part of the data, and
    // closing the write end gives the reader its end of input.
    std::thread writer([&] {
        std::string_view rest = text;
        while (!rest.empty()) {
            const ssize_t n = ::write(fds[1], rest.data(), rest.size());
            if (n <= 0) break;
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
        ::close(fds[1]);
    });
    const std::string tail = read_stream_tail(fds[0]);
    writer.join();
    // 65,533 bytes of "é" pairs after the cut byte, then "END".
    EXPECT_TRUE(tail.starts_with("\xef\xbf\xbd\xc3\xa9"));
    EXPECT_TRUE(tail.ends_with("\xc3\xa9" "END"));
    // 80,003 - 65,536 = 14,467 bytes are dropped, an odd number, so the cut splits a pair. The one
    // byte left of it becomes the three-byte replacement character, which makes the result 65,538
    // bytes, slightly more than the tail limit.
    EXPECT_EQ(tail.size(), 65536u - 1 + 3);
}

// Runs the script as /bin/sh -c. The benchmark argument is appended after the script, where the
// shell binds it to $0, so it does not change what the script does.
ComplianceRequest shell_request(std::string script, std::chrono::milliseconds deadline = 20s) {
    ComplianceRequest r;
    r.cmd = "/bin/sh";
    r.args = {"-c", std::move(script)};
    r.benchmark_args = std::vector<std::string>{"bench"};
    r.benchmark_deadline = deadline;
    return r;
}

TEST(CommandLineBenchmark, OutcomesOfTheChildProcess) {
    struct Case {
        const char* name;
        ComplianceRequest request;
        CheckStatus status;
        std::optional<std::string> detail;
        // Absent both for a death by signal and for a deadline; timed_out tells the two apart.
        std::optional<std::int32_t> exit_code;
        bool timed_out;
        std::optional<std::uint64_t> nodes;
        std::optional<std::uint64_t> nps;
    };
    // Counts are taken from whatever output arrived, also when the check fails: the exit 3 case
    // still yields 5 nodes and the deadline case 7.
    const Case cases[] = {
        {"completes", shell_request("echo searching; echo 'bench: 2345678 nodes 1234567 nps'"), CheckStatus::Pass,
         std::nullopt, 0, false, 2345678, 1234567},
        {"counts only on standard error", shell_request("echo 11 nodes 22 nps >&2"), CheckStatus::Pass,
         std::nullopt, 0, false, 11, 22},
        {"exit code", shell_request("echo 5 nodes; exit 3"), CheckStatus::Fail, "benchmark exit code: Some(3)", 3,
         false, 5, std::nullopt},
        {"killed by a signal", shell_request("kill -9 $$"), CheckStatus::Fail, "benchmark exit code: None",
         std::nullopt, false, std::nullopt, std::nullopt},
        {"deadline", shell_request("echo 7 nodes; exec sleep 30", 300ms), CheckStatus::Fail,
         "benchmark exceeded its deadline", std::nullopt, true, 7, std::nullopt},
        // A wrapper whose own child holds the output pipes: killing the group
        // at the deadline lets the readers finish.
        {"wrapper at the deadline", shell_request("sleep 30 & echo 8 nodes; wait", 300ms), CheckStatus::Fail,
         "benchmark exceeded its deadline", std::nullopt, true, 8, std::nullopt},
        // The same after a normal exit: what it left behind is killed too.
        {"leftover child after exit", shell_request("sleep 30 & echo 9 nodes; exit 0"), CheckStatus::Pass,
         std::nullopt, 0, false, 9, std::nullopt},
        // Standard input is /dev/null: a program that reads it ends.
        {"reads its input", shell_request("cat; echo 4 nps"), CheckStatus::Pass, std::nullopt, 0, false,
         std::nullopt, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ComplianceReport report;
        run_command_line_benchmark(report, c.request, c.request.cmd, std::nullopt);
        ASSERT_EQ(report.checks.size(), 1u);
        const auto& check = report.checks[0];
        EXPECT_EQ(check.id, "benchmark.command");
        EXPECT_EQ(check.status, c.status);
        EXPECT_EQ(check.summary, c.status == CheckStatus::Pass ? "command-line benchmark completed"
                                                              : "command-line benchmark failed");
        EXPECT_EQ(check.detail, c.detail);
        ASSERT_TRUE(report.benchmark.has_value());
        const auto& b = *report.benchmark;
        // The check repeats the time stored in the result, so the two places in the report cannot
        // disagree.
        EXPECT_EQ(check.elapsed_ms, b.elapsed_ms);
        EXPECT_EQ(b.arguments, std::vector<std::string>{"bench"});
        EXPECT_EQ(b.exit_code, c.exit_code);
        EXPECT_EQ(b.timed_out, c.timed_out);
        EXPECT_EQ(b.nodes, c.nodes);
        EXPECT_EQ(b.nps, c.nps);
        EXPECT_EQ(report.compliant, c.status == CheckStatus::Pass);
    }
}

TEST(CommandLineBenchmark, DescendantOutsideTheGroupDoesNotHoldTheStepPastItsDeadline) {
    // The benchmark exits at once but leaves a process in a session of its
    // own, out of reach of the group kill, holding both output pipes.
    testing_support::TempDir dir;
    const auto pid_file = dir.path() / "pid";
    // The pid file is written once the new session exists, so the benchmark
    // exits only after its helper is out of the group. The deadline leaves a
    // loaded machine time to start both shells; the step still ends soon
    // after it, though the pipes stay open.
    ComplianceRequest request = shell_request(
        "setsid sh -c 'echo $$ > \"$0\"; exec sleep 600' \"$0\" & "
        "until [ -s \"$0\" ]; do sleep 0.01; done; echo 6 nodes; exit 0",
        3s);
    // The path follows the script in the argument list, so the shell binds it to $0, with "bench"
    // after it as an unused $1. The script passes "$0" on to the inner shell in the same way. That
    // shell writes its own pid and then uses exec, so the pid in the file is that of the sleep.
    request.args.push_back(pid_file.string());
    ComplianceReport report;
    run_command_line_benchmark(report, request, request.cmd, std::nullopt);
    // The helper escaped the group kill, so the test has to end it here; otherwise it would go on
    // sleeping for up to 600 seconds.
    const pid_t pid = std::stoi(testing_support::read_file(pid_file));
    ::kill(pid, SIGKILL);
    ASSERT_TRUE(report.benchmark.has_value());
    // The outcome comes from the benchmark's own exit, not from the pipes closing, and the line it
    // printed before leaving is kept.
    EXPECT_EQ(report.benchmark->exit_code, 0);
    EXPECT_FALSE(report.benchmark->timed_out);
    EXPECT_EQ(report.benchmark->nodes, 6u);
    EXPECT_EQ(report.checks.at(0).status, CheckStatus::Pass);
}

TEST(CommandLineBenchmark, KeepsOnlyTheTailOfLongOutput) {
    ComplianceReport report;
    const auto request = shell_request("head -c 100000 /dev/zero | tr '\\0' x; echo; echo 'last 3 nodes'");
    run_command_line_benchmark(report, request, request.cmd, std::nullopt);
    ASSERT_TRUE(report.benchmark.has_value());
    // All the output is ASCII, so the cut splits no character and the size is exactly the limit.
    // The dropped part is x's from the front; the last line survives and supplies the count.
    EXPECT_EQ(report.benchmark->stdout_tail.size(), 65536u);
    EXPECT_TRUE(report.benchmark->stdout_tail.ends_with("xxx\nlast 3 nodes\n"));
    EXPECT_EQ(report.benchmark->nodes, 3u);
}

TEST(CommandLineBenchmark, StartsInTheWorkingFolderWithTheEngineArguments) {
    testing_support::TempDir dir;
    ComplianceRequest request;
    request.cmd = "/bin/sh";
    // After the script, "sh" becomes $0 and "engine-arg" $1, so $2 is the first benchmark
    // argument. Printing $1 and $2 shows that the engine's arguments come before the benchmark's;
    // "16" would be $3 and is not printed.
    request.args = {"-c", "echo \"$(pwd) $1 $2\"", "sh", "engine-arg"};
    request.benchmark_args = std::vector<std::string>{"bench", "16"};
    ComplianceReport report;
    run_command_line_benchmark(report, request, request.cmd, dir.path());
    ASSERT_TRUE(report.benchmark.has_value());
    EXPECT_EQ(report.benchmark->stdout_tail,
              std::filesystem::canonical(dir.path()).string() + " engine-arg bench\n");
    // The result records the benchmark arguments alone, without the engine's own.
    EXPECT_EQ(report.benchmark->arguments, (std::vector<std::string>{"bench", "16"}));
}

TEST(CommandLineBenchmark, ProgramThatCannotStart) {
    ComplianceRequest request;
    request.cmd = "/nonexistent/engine";
    request.benchmark_args = std::vector<std::string>{"bench"};
    ComplianceReport report;
    // A passed check is already present, so the test can show that the benchmark check is appended
    // after it and that its failure alone makes the report non-compliant.
    report.push_check("process.launch", CheckStatus::Pass, "engine process launched", std::nullopt, 0ms);
    run_command_line_benchmark(report, request, request.cmd, std::nullopt);
    ASSERT_EQ(report.checks.size(), 2u);
    EXPECT_EQ(report.checks[1].status, CheckStatus::Fail);
    EXPECT_EQ(report.checks[1].detail, "benchmark exit code: None");
    ASSERT_TRUE(report.benchmark.has_value());
    EXPECT_EQ(report.benchmark->exit_code, std::nullopt);
    EXPECT_FALSE(report.benchmark->timed_out);
    EXPECT_EQ(report.benchmark->stdout_tail, "");
    // A failed launch has the same detail as a death by signal, "benchmark exit code: None". This
    // text is what tells them apart.
    EXPECT_EQ(report.benchmark->stderr_tail, "benchmark process could not be launched");
    EXPECT_FALSE(report.compliant);
}

TEST(CommandLineBenchmark, NotAskedForOnlySettlesCompliance) {
    ComplianceRequest request;
    // The command does not exist, so an attempt to run it would add a failed check. Leaving
    // benchmark_args unset is what turns the step off.
    request.cmd = "/nonexistent/engine";
    ComplianceReport report;
    report.push_check("uci.quit", CheckStatus::Pass, "engine exited cleanly after quit", std::nullopt, 0ms);
    run_command_line_benchmark(report, request, request.cmd, std::nullopt);
    EXPECT_EQ(report.checks.size(), 1u);
    EXPECT_FALSE(report.benchmark.has_value());
    EXPECT_TRUE(report.compliant);
    // The member is left out of the JSON altogether, not written as null.
    EXPECT_EQ(json_text(report).find("\"benchmark\""), std::string::npos);
}

// The engine's own totals, as its summary lines print them.
std::optional<std::uint64_t> summary_value(const std::string& text, const std::string& label) {
    std::smatch m;
    // The label goes into the pattern unescaped, so it must not contain characters special to
    // regular expressions. With "Nodes searched", the line "Nodes searched  : 3467381" gives
    // 3467381.
    const std::regex re(label + R"(\s*:\s*(\d+))");
    if (!std::regex_search(text, m, re)) return std::nullopt;
    return std::stoull(m[1]);
}

TEST(CommandLineBenchmarkEngines, StockfishTotals) {
    ComplianceRequest request;
    request.cmd = kGames + "/stockfish";
    // Hash 16, one thread, depth 6: the same summary as the full bench in a
    // fraction of its time.
    request.benchmark_args = std::vector<std::string>{"bench", "16", "1", "6"};
    request.benchmark_deadline = 120s;
    ComplianceReport report;
    run_command_line_benchmark(report, request, request.cmd, std::nullopt);
    ASSERT_TRUE(report.benchmark.has_value());
    const auto& b = *report.benchmark;
    EXPECT_EQ(report.checks.at(0).status, CheckStatus::Pass);
    EXPECT_EQ(b.exit_code, 0);
    // The summary is looked for in both streams. The newline keeps the last line of one from
    // running into the first line of the other.
    const std::string text = b.stdout_tail + "\n" + b.stderr_tail;
    ASSERT_TRUE(b.nodes.has_value());
    ASSERT_TRUE(b.nps.has_value());
    EXPECT_GT(*b.nodes, 0u);
    EXPECT_GT(*b.nps, 0u);
    EXPECT_EQ(b.nodes, summary_value(text, "Nodes searched"));
    EXPECT_EQ(b.nps, summary_value(text, "Nodes/second"));
}

TEST(CommandLineBenchmarkEngines, TogaHasNoBenchAndEndsOnEndOfInput) {
    ComplianceRequest request;
    request.cmd = kGames + "/toga2";
    request.benchmark_args = std::vector<std::string>{"bench"};
    request.benchmark_deadline = 60s;
    ComplianceReport report;
    run_command_line_benchmark(report, request, request.cmd, std::nullopt);
    ASSERT_TRUE(report.benchmark.has_value());
    const auto& b = *report.benchmark;
    EXPECT_FALSE(b.timed_out);
    EXPECT_EQ(b.exit_code, 0);
    EXPECT_EQ(b.nodes, std::nullopt);
    EXPECT_EQ(b.nps, std::nullopt);
    // Finding the name shows that the program did start, so the empty counts come from what it
    // printed and not from a failed launch.
    EXPECT_NE(b.stdout_tail.find("Toga"), std::string::npos);
}

}  // namespace
}  // namespace vantorelle

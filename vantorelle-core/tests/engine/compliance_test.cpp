/*
 * Tests the compliance run, which starts an engine, takes it through handshake, readiness, a
 * search, stop and quit over UCI, and reports a list of checks. Most tests build a request, call
 * run_uci_compliance and compare the ids, statuses and details of the checks. A fake engine
 * misbehaves on demand through command-line switches, and shell scripts serve where the working
 * folder or the exact lines matter. The order of the checks is part of what is tested. The last
 * two tests cover the bestmove validator and the JSON form without starting an engine.
 */
#include "engine/compliance.hpp"

#include <sys/stat.h>

#include <fstream>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "json/reader.hpp"
#include "json/text.hpp"
#include "process_support.hpp"

namespace vantorelle {
namespace {

using namespace std::chrono_literals;
using testing_support::kFakeEngine;
using testing_support::kGames;
using testing_support::TempDir;

// Listed in report order, which matters: tests compare the whole list, read checks[0] and
// checks[1] by position, and insert the handshake noise id at index 4, between uci.options and
// uci.ready.
const std::vector<std::string> kFullRun = {"process.launch", "uci.handshake",      "uci.identity",
                                           "uci.options",    "uci.ready",          "uci.new_game_ready",
                                           "uci.search",     "uci.stop",           "uci.quit"};

// The long default keeps a loaded machine from failing a step. Cases that expect a timeout pass
// 700ms instead, since they have to wait it out.
ComplianceRequest request_for(std::string cmd, std::vector<std::string> args = {},
                              std::chrono::milliseconds step_timeout = 10s) {
    ComplianceRequest r;
    r.cmd = std::move(cmd);
    r.args = std::move(args);
    r.step_timeout = step_timeout;
    r.stop_delay = 100ms;
    return r;
}

// Comparing the ids as one list catches a missing, extra or misplaced check at once.
std::vector<std::string> ids(const ComplianceReport& report) {
    std::vector<std::string> out;
    for (const auto& c : report.checks) out.push_back(c.id);
    return out;
}

// Returns the first match, or null if the check was not reported. The pointer refers into the
// report, so the report must outlive it.
const ComplianceCheck* find_check(const ComplianceReport& report, std::string_view id) {
    for (const auto& c : report.checks) {
        if (c.id == id) return &c;
    }
    return nullptr;
}

TEST(Compliance, WellBehavedEnginePassesEveryCheck) {
    const auto report = run_uci_compliance(request_for(kFakeEngine));
    EXPECT_EQ(ids(report), kFullRun);
    for (const auto& c : report.checks) {
        EXPECT_EQ(c.status, CheckStatus::Pass) << c.id << ": " << c.detail.value_or("");
    }
    // A passing check can carry a detail too: the handshake reports its option count there, so a
    // detail alone does not mean failure.
    EXPECT_EQ(report.checks[1].detail, "4 option(s) advertised");
    EXPECT_EQ(report.checks[0].summary, "engine process launched");
    EXPECT_EQ(report.checks[0].detail, std::nullopt);
    EXPECT_TRUE(report.compliant);
    EXPECT_EQ(report.schema_version, 1u);
    EXPECT_EQ(report.engine_name, "FakeEngine");
    EXPECT_EQ(report.author, "Vantorelle tests");
    ASSERT_EQ(report.options.size(), 4u);
    EXPECT_EQ(report.options[0].name, "Hash");
    EXPECT_FALSE(report.benchmark.has_value());
    // A second capture must compare equal, so the profile may hold nothing that changes from one
    // moment to the next.
    EXPECT_EQ(report.hardware, capture_hardware_profile());
}

// Each misbehaviour fails (or warns on) its own check and leaves the others
// as they are; `expected` names every check that does not pass.
TEST(Compliance, EachMisbehaviourShowsInItsCheck) {
    // With a known status, an absent detail demands that the check has none, while an empty string
    // demands that it has one with any text, because every string starts with "".
    struct Expect {
        std::optional<CheckStatus> status;  // absent: either outcome
        std::optional<std::string> detail;  // a prefix of the detail; absent: none (when the status is known)
    };
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::chrono::milliseconds step_timeout;
        std::map<std::string, Expect> expected;
        bool compliant;
    };
    const auto fail = CheckStatus::Fail;
    // One fault can show in two checks: with an empty name, the bare "id name" line leaves the
    // name missing and is also listed as noise. In the options case "type spin" has no name and
    // counts as malformed, while the bare "Threads" is listed with the duplicates. Ignoring
    // isready fails both steps that wait for readyok.
    const Case cases[] = {
        {"banner lines", {"--banner", "Banner line", "--banner", "second"}, 10s,
         {{"uci.handshake_noise", {CheckStatus::Warning, "Banner line | second"}}}, true},
        {"no author", {"--omit-author"}, 10s, {{"uci.identity", {fail, "missing id author"}}}, false},
        {"no identity", {"--name", "", "--omit-author"}, 10s,
         {{"uci.identity", {fail, "missing id name and id author"}},
          {"uci.handshake_noise", {CheckStatus::Warning, "id name"}}},
         false},
        {"duplicate and malformed options",
         {"--extra-option", "Hash type spin default 1", "--extra-option", "type spin", "--extra-option", "Threads"},
         10s,
         {{"uci.options", {fail, "malformed: option name type spin; duplicate: Hash, Threads"}}}, false},
        {"no readyok", {"--ignore-isready"}, 700ms,
         {{"uci.ready", {fail, "timeout waiting for engine response"}},
          {"uci.new_game_ready", {fail, "timeout waiting for engine response"}}},
         false},
        {"illegal bestmove", {"--illegal-at", "1"}, 10s,
         {{"uci.search", {fail, "bestmove is illegal in the supplied start position: "}}}, false},
        {"placeholder bestmove", {"--malformed-at", "1"}, 10s,
         {{"uci.search", {fail, "bestmove is illegal in the supplied start position: hello"}}}, false},
        {"bestmove before stop", {"--eager-infinite"}, 10s,
         {{"uci.stop", {fail, "engine returned bestmove before stop during go infinite"}}}, false},
        {"stop ignored", {"--ignore-stop"}, 700ms, {{"uci.stop", {fail, "timeout waiting for engine response"}}},
         false},
        {"quit ignored", {"--ignore-quit"}, 700ms, {{"uci.quit", {fail, std::nullopt}}}, false},
        // The engine is gone, but whether the next writes already fail depends
        // on how fast the kernel releases its input pipe.
        {"crash during the search", {"--crash-at", "1"}, 10s,
         {{"uci.search", {fail, "engine process disconnected"}},
          {"uci.stop", {fail, ""}},
          {"uci.quit", {std::nullopt, std::nullopt}}},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto report = run_uci_compliance(request_for(kFakeEngine, c.args, c.step_timeout));
        std::vector<std::string> expected_ids = kFullRun;
        // The noise check is reported only when there is noise, so it is not part of kFullRun.
        // Offset 4 puts it right after uci.options, which has index 3.
        if (c.expected.contains("uci.handshake_noise")) {
            expected_ids.insert(expected_ids.begin() + 4, "uci.handshake_noise");
        }
        EXPECT_EQ(ids(report), expected_ids);
        for (const auto& check : report.checks) {
            const auto it = c.expected.find(check.id);
            if (it == c.expected.end()) {
                EXPECT_EQ(check.status, CheckStatus::Pass) << check.id << ": " << check.detail.value_or("");
                continue;
            }
            // Only uci.quit after a crash leaves the status open, because its outcome depends on
            // timing. Its presence and place in the list are still checked above.
            if (!it->second.status) continue;
            EXPECT_EQ(check.status, *it->second.status) << check.id;
            if (it->second.detail) {
                ASSERT_TRUE(check.detail.has_value()) << check.id;
                // Matching a prefix lets a case leave out what it does not fix, such as the move
                // that follows "start position: " in the illegal bestmove case.
                EXPECT_TRUE(check.detail->starts_with(*it->second.detail)) << check.id << ": " << *check.detail;
            } else {
                EXPECT_EQ(check.detail, std::nullopt) << check.id;
            }
        }
        EXPECT_EQ(report.compliant, c.compliant);
    }
}

TEST(Compliance, DuplicateOptionsAreAllKept) {
    const auto report =
        run_uci_compliance(request_for(kFakeEngine, {"--extra-option", "Hash type spin default 64 min 1 max 2"}));
    // The fake engine's four options plus the extra one. The repeated Hash is appended at index 4
    // with its own default of 64 and is not merged into the first, and the handshake counts it as
    // well.
    ASSERT_EQ(report.options.size(), 5u);
    EXPECT_EQ(report.options[0].name, "Hash");
    EXPECT_EQ(report.options[4].name, "Hash");
    EXPECT_EQ(report.options[4].default_value, "64");
    EXPECT_EQ(report.checks[1].detail, "5 option(s) advertised");
    // Both parts of the text are written even when one is empty, hence the "malformed: ;" without
    // a name after it.
    EXPECT_EQ(find_check(report, "uci.options")->detail, "malformed: ; duplicate: Hash");
}

TEST(Compliance, HandshakeThatNeverCompletesEndsTheUciSteps) {
    struct Case {
        const char* name;
        ComplianceRequest request;
        std::string detail;
    };
    // The first engine never says uciok and runs into the 700ms timeout. The second reads one line
    // and quits, which has to be reported as an exit and not as a timeout.
    const Case cases[] = {
        {"speaks another protocol", request_for(kFakeEngine, {"--protocol", "cecp", "--name", "X"}, 700ms),
         "timeout waiting for uciok"},
        {"exits", request_for("/bin/sh", {"-c", "read line; echo 'id name Quitter'; exit 0"}),
         "engine exited before uciok"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto request = c.request;
        // An empty list still asks for the benchmark; only an absent one turns it off. The run
        // must therefore get to benchmark.command although the handshake failed.
        request.benchmark_args = std::vector<std::string>{};
        const auto report = run_uci_compliance(request);
        // The UCI steps after a failed handshake are missing from the report, not listed as
        // failed.
        EXPECT_EQ(ids(report), (std::vector<std::string>{"process.launch", "uci.handshake", "benchmark.command"}));
        EXPECT_EQ(report.checks[1].status, CheckStatus::Fail);
        EXPECT_EQ(report.checks[1].summary, "engine did not complete the UCI handshake");
        EXPECT_EQ(report.checks[1].detail, c.detail);
        EXPECT_FALSE(report.compliant);
    }
}

TEST(Compliance, CommandThatDoesNotExist) {
    auto request = request_for("/nonexistent/folder/engine.bin");
    request.benchmark_args = std::vector<std::string>{"bench"};
    const auto report = run_uci_compliance(request);
    // Without a process there is no handshake check either. The benchmark launches the command on
    // its own and reports its own failure.
    ASSERT_EQ(ids(report), (std::vector<std::string>{"process.launch", "benchmark.command"}));
    EXPECT_EQ(report.checks[0].status, CheckStatus::Fail);
    EXPECT_EQ(report.checks[0].summary, "engine process could not be launched");
    ASSERT_TRUE(report.checks[0].detail.has_value());
    // Only the start is compared; what follows the path is left open.
    EXPECT_TRUE(report.checks[0].detail->starts_with("engine 'engine': spawn '/nonexistent/folder/engine.bin': "))
        << *report.checks[0].detail;
    EXPECT_EQ(report.checks[1].detail, "benchmark exit code: None");
    EXPECT_FALSE(report.compliant);
    EXPECT_EQ(report.engine_name, std::nullopt);
    EXPECT_EQ(report.author, std::nullopt);
    EXPECT_TRUE(report.options.empty());
    const auto json = parse_json(json_text(report));
    ASSERT_TRUE(json);
    // An engine name that was not learned is written as null, so the key is still there to be
    // found.
    EXPECT_TRUE(json->find("engine_name")->is_null());
    EXPECT_EQ(json->find("benchmark")->find("stderr_tail")->as_string(), "benchmark process could not be launched");
}

TEST(Compliance, BenchmarkRunsWithTheEngineArgumentsFirst) {
    // The fake engine refuses a bare "bench" argument with status 2.
    auto request = request_for(kFakeEngine, {"--name", "Benched"});
    request.benchmark_args = std::vector<std::string>{"bench"};
    const auto report = run_uci_compliance(request);
    ASSERT_EQ(report.checks.back().id, "benchmark.command");
    EXPECT_EQ(report.checks.back().detail, "benchmark exit code: Some(2)");
    ASSERT_TRUE(report.benchmark.has_value());
    EXPECT_EQ(report.benchmark->arguments, std::vector<std::string>{"bench"});
    // The complaint names 'bench' and not '--name', so the engine's own arguments came first and
    // were accepted.
    EXPECT_NE(report.benchmark->stderr_tail.find("unexpected argument 'bench'"), std::string::npos);
    EXPECT_EQ(report.engine_name, "Benched");
    EXPECT_FALSE(report.compliant);
}

// An engine that reports the folder it runs in as its name.
std::filesystem::path write_pwd_engine(const std::filesystem::path& folder) {
    const auto path = folder / "pwd-engine.sh";
    // The stream is a temporary, so the file is written out and closed at the end of this
    // statement, before it is made executable and run; Linux refuses to execute a file that is
    // still open for writing. Commands the script does not list get no answer, so the engine stays
    // silent during go infinite until stop arrives.
    std::ofstream(path) << "#!/bin/sh\n"
                           "while read l; do case \"$l\" in\n"
                           "uci) echo \"id name $(pwd)\"; echo 'id author T'; echo uciok;;\n"
                           "isready) echo readyok;;\n"
                           "'go depth 1'|stop) echo 'bestmove e2e4';;\n"
                           "quit) exit 0;;\n"
                           "esac; done\n";
    ::chmod(path.c_str(), 0755);
    return path;
}

TEST(Compliance, WorkingFolder) {
    TempDir engine_dir, other_dir;
    const auto script = write_pwd_engine(engine_dir.path());
    const auto relative = std::filesystem::relative(script).string();
    // A command without a slash would be looked up in PATH, and the test would no longer cover a
    // relative path.
    ASSERT_NE(relative.find('/'), std::string::npos);

    // With no folder given, the engine runs in the folder of its own file. The relative command
    // must still be found from the test's folder, although the process ends up in another one.
    const auto own_folder = run_uci_compliance(request_for(relative));
    EXPECT_EQ(own_folder.engine_name, std::filesystem::canonical(engine_dir.path()).string());
    EXPECT_TRUE(own_folder.compliant);

    auto request = request_for(script.string());
    // A folder in the request takes precedence over the engine's own.
    request.dir = other_dir.path().string();
    const auto given_folder = run_uci_compliance(request);
    EXPECT_EQ(given_folder.engine_name, std::filesystem::canonical(other_dir.path()).string());
}

// An engine that answers "go depth 1" with the first argument and "stop"
// with the second, as given.
TEST(Compliance, BestmoveLinesAsWritten) {
    // IFS= and read -r take each command unaltered, and printf '%s\n' prints the answer exactly as
    // given, blanks included. The "sh" passed after the script fills $0, which makes the two
    // answers $1 and $2.
    const std::string script =
        "while IFS= read -r l; do case \"$l\" in\n"
        "uci) echo 'id name S'; echo 'id author T'; echo uciok;;\n"
        "isready) echo readyok;;\n"
        "'go depth 1') printf '%s\\n' \"$1\";;\n"
        "stop) printf '%s\\n' \"$2\";;\n"
        "quit) exit 0;;\n"
        "esac; done\n";
    struct Case {
        const char* name;
        std::string search_answer;
        std::string stop_answer;
        std::optional<std::string> search_failure;
        std::optional<std::string> stop_failure;
    };
    // Blanks before the keyword are accepted and dropped, but those after it stay in the message:
    // "  bestmove  " is quoted as "bestmove  " with both trailing blanks. A skipped line would
    // give the timeout text instead.
    const Case cases[] = {
        {"blanks around the move", "  bestmove e2e4  ", "\tbestmove d2d4 ponder d7d5", std::nullopt, std::nullopt},
        // "bestmove " with nothing after it is a bestmove line without a move,
        // not a line to skip until the step times out.
        {"no move after the keyword", "bestmove ", "  bestmove  ", "malformed bestmove line: bestmove ",
         "malformed bestmove line: bestmove  "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto report =
            run_uci_compliance(request_for("/bin/sh", {"-c", script, "sh", c.search_answer, c.stop_answer}, 700ms));
        const auto* search = find_check(report, "uci.search");
        const auto* stop = find_check(report, "uci.stop");
        ASSERT_NE(search, nullptr);
        ASSERT_NE(stop, nullptr);
        EXPECT_EQ(search->detail, c.search_failure);
        EXPECT_EQ(stop->detail, c.stop_failure);
        EXPECT_EQ(report.compliant, !c.search_failure && !c.stop_failure);
    }
}

TEST(ComplianceEngines, Stockfish) {
    const auto report = run_uci_compliance(request_for(kGames + "/stockfish"));
    auto expected_ids = kFullRun;
    expected_ids.insert(expected_ids.begin() + 4, "uci.handshake_noise");  // its greeting line
    EXPECT_EQ(ids(report), expected_ids);
    for (const auto& c : report.checks) {
        const auto status = c.id == "uci.handshake_noise" ? CheckStatus::Warning : CheckStatus::Pass;
        EXPECT_EQ(c.status, status) << c.id << ": " << c.detail.value_or("");
    }
    EXPECT_TRUE(report.compliant);
    ASSERT_TRUE(report.engine_name.has_value());
    EXPECT_TRUE(report.engine_name->starts_with("Stockfish"));
    EXPECT_TRUE(report.author.has_value());
    // A lower bound, because the exact number of options differs between engine versions.
    EXPECT_GE(report.options.size(), 10u);
}

TEST(ComplianceEngines, TogaPrintsABannerBeforeItsIdentity) {
    const auto report = run_uci_compliance(request_for(kGames + "/toga2"));
    const auto* noise = find_check(report, "uci.handshake_noise");
    ASSERT_NE(noise, nullptr);
    EXPECT_EQ(noise->status, CheckStatus::Warning);
    ASSERT_TRUE(noise->detail.has_value());
    EXPECT_TRUE(noise->detail->starts_with("Toga II")) << *noise->detail;
    // The separator shows that more than one line was collected, as in "Banner line | second" from
    // the fake engine.
    EXPECT_NE(noise->detail->find(" | "), std::string::npos);
    EXPECT_EQ(report.engine_name, "Toga II 3.0");
    for (const auto& c : report.checks) {
        if (c.id != "uci.handshake_noise") {
            EXPECT_EQ(c.status, CheckStatus::Pass) << c.id << ": " << c.detail.value_or("");
        }
    }
    EXPECT_TRUE(report.compliant);
}

TEST(ValidateBestmove, StartPositionMoves) {
    struct Case {
        const char* line;
        std::optional<std::string> failure;
    };
    // Only a line without a move is malformed. Placeholders such as 0000 and (none) count as moves
    // and fail as illegal, as do e7e5, which is Black's move, and e2e5, which no pawn can make. A
    // tab separates as well as a space, and the ponder move does not affect the result.
    const Case cases[] = {
        {"bestmove e2e4", std::nullopt},
        {"bestmove g1f3 ponder g8f6", std::nullopt},
        {"bestmove\te2e4", std::nullopt},
        {"bestmove", "malformed bestmove line: bestmove"},
        {"bestmove e7e5", "bestmove is illegal in the supplied start position: e7e5"},
        {"bestmove 0000", "bestmove is illegal in the supplied start position: 0000"},
        {"bestmove (none)", "bestmove is illegal in the supplied start position: (none)"},
        {"bestmove e2e5", "bestmove is illegal in the supplied start position: e2e5"},
    };
    for (const auto& c : cases) EXPECT_EQ(validate_bestmove(c.line), c.failure) << c.line;
}

TEST(ComplianceReportJson, KeyOrderAndLeftOutMembers) {
    ComplianceReport report;
    report.hardware = HardwareProfile{"linux", "x86_64", 2, std::nullopt, std::nullopt, "hw-v1-0000000000000000"};
    report.engine_name = "E";
    // 1500us appears below as "elapsed_ms":1, so part of a millisecond is cut off, not rounded up
    // to 2.
    report.push_check("uci.identity", CheckStatus::Fail, "engine identity fields inspected",
                      std::string("missing id author"), 1500us);
    report.push_check("uci.quit", CheckStatus::Pass, "engine exited cleanly after quit", std::nullopt, 2ms);
    // Called after both checks are in, so that the failed one counts and the passed one cannot
    // make up for it.
    report.compute_compliant();
    // Absent values are written in two ways: author stays as null, while the second check's
    // detail, the benchmark and the two empty hardware members are left out. The comparison is on
    // the exact text, so a change in key order fails it too.
    EXPECT_EQ(json_text(report),
              R"({"schema_version":1,"compliant":false,"engine_name":"E","author":null,"options":[],"checks":[)"
              R"({"id":"uci.identity","status":"fail","summary":"engine identity fields inspected",)"
              R"("detail":"missing id author","elapsed_ms":1},)"
              R"({"id":"uci.quit","status":"pass","summary":"engine exited cleanly after quit","elapsed_ms":2}],)"
              R"("hardware":{"os":"linux","arch":"x86_64","logical_cpus":2,"fingerprint":"hw-v1-0000000000000000"}})");

    // Inside the benchmark nothing is left out: the absent exit_code and nps become null, and the
    // empty stderr_tail stays as an empty string.
    report.benchmark = BenchmarkResult{{"bench"}, std::nullopt, true, 30010, 5, std::nullopt, "out", ""};
    EXPECT_EQ(json_text(*report.benchmark),
              R"({"arguments":["bench"],"exit_code":null,"timed_out":true,"elapsed_ms":30010,"nodes":5,)"
              R"("nps":null,"stdout_tail":"out","stderr_tail":""})");
}

}  // namespace
}  // namespace vantorelle

// Golden JSON of every command result record: key order, each presence rule
// (always / null when absent / left out when absent) and the path rule.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/records.hpp"
#include "compare/analysis.hpp"
#include "json/fields.hpp"

namespace vantorelle {
namespace {

// The tenth byte, 0xC3, opens a two-byte UTF-8 sequence, but the "/" that follows is not a
// continuation byte, so the path is invalid in the middle, not merely cut off at its end. The
// explicit length 10 counts the nine characters of "/runs/caf" plus that byte.
const std::string kBadUtf8 = std::string("/runs/caf\xC3", 10) + "/x";

// Fixed values instead of the real machine's, so the golden texts hold on any computer. kHostJson
// spells out the same four values; change both together.
HardwareProfile host() {
    HardwareProfile h;
    h.os = "linux";
    h.arch = "x86_64";
    h.logical_cpus = 4;
    h.fingerprint = "hw-v1-0123456789abcdef";
    return h;
}
constexpr const char* kHostJson = R"({"os":"linux","arch":"x86_64","logical_cpus":4,"fingerprint":"hw-v1-0123456789abcdef"})";

TEST(CommandRecords, AppInfo) {
    // Nothing is set on the record, so this pins its default values as well as the key order. A
    // change to the default version or platform has to be made here too.
    EXPECT_EQ(app_info_json(AppInfo{}), R"({"version":"0.2.0-rc.1","platform":"linux-x86_64","internet_sharing":false})");
}

TEST(CommandRecords, LaunchOptions) {
    // Members inserted out of order at two depths come out sorted.
    JsonObject each;
    each.insert("tc", JsonValue("1+0"));
    each.insert("depth", JsonValue(std::uint64_t{3}));
    JsonObject config;
    config.insert("rounds", JsonValue(std::uint64_t{2}));
    config.insert("each", JsonValue(std::move(each)));
    // The outer keys go in as rounds, each, event and must come out as each, event, rounds; the
    // inner ones go in as tc, depth and come out as depth, tc.
    config.insert("event", JsonValue("Cup"));

    struct Case {
        const char* name;
        LaunchOptions options;
        const char* json;
    };
    // Each row fills LaunchOptions in the order config, autostarted, error. An absent config or
    // error is still written, as null, so a reader finds the same three keys in every answer.
    const std::vector<Case> cases = {
        {"no arguments", {}, R"({"config":null,"autostarted":false,"error":null})"},
        {"a file that failed",
         {std::nullopt, false, "could not load /x.toml: io error: No such file or directory"},
         R"({"config":null,"autostarted":false,"error":"could not load /x.toml: io error: No such file or directory"})"},
        {"loaded and run",
         {JsonValue(config), true, std::nullopt},
         R"({"config":{"each":{"depth":3,"tc":"1+0"},"event":"Cup","rounds":2},"autostarted":true,"error":null})"},
    };
    // The row's name is streamed into the failure message, since the loop would otherwise not tell
    // which case broke.
    for (const Case& c : cases) EXPECT_EQ(launch_options_json(c.options), c.json) << c.name;
}

TEST(CommandRecords, PersistenceFailure) {
    PersistenceFailure f;
    f.path = "/runs/a/events.jsonl";
    f.seq = 17;
    f.error = "No space left on device";
    // With last_durable unset the key stays and holds null, which says that no event was stored.
    // Setting it to 16 below changes that one value and nothing else in the text.
    EXPECT_EQ(persistence_failure_json(f).value(),
              R"({"path":"/runs/a/events.jsonl","failed_seq":17,"last_durable_seq":null,"error":"No space left on device"})");
    f.last_durable = 16;
    EXPECT_EQ(persistence_failure_json(f).value(),
              R"({"path":"/runs/a/events.jsonl","failed_seq":17,"last_durable_seq":16,"error":"No space left on device"})");

    // Inside a larger answer: nothing of the record is left behind.
    f.path = kBadUtf8;
    // The record's own function returns the path error in place of a text, so no partial JSON
    // reaches its caller.
    EXPECT_EQ(persistence_failure_json(f).error(), kJsonPathNotUtf8);
    std::string out;
    JsonTextWriter w(out);
    w.begin_object();
    w.key("persistence_failure");
    // The path has to be checked before the record's opening brace is written; otherwise a "{"
    // would follow the colon in the output. The key is already there when the writer refuses, so a
    // caller that gets false holds unfinished JSON and must drop the whole text.
    EXPECT_FALSE(write_persistence_failure(w, f));
    EXPECT_EQ(out, R"({"persistence_failure":)");
}

TEST(CommandRecords, EngineInfo) {
    // The members are name, type, default, min, max and vars. What an option lacks is left out,
    // not written as null: this one has no vars key because its list is empty, and the button
    // below keeps just its name and type.
    EngineOption hash{"Hash", "spin", "16", 1, 33554432, {}};
    EngineOption clear{"Clear Hash", "button", std::nullopt, std::nullopt, std::nullopt, {}};
    EngineOption style{"Style", "combo", "Normal", std::nullopt, std::nullopt, {"Solid", "Normal", "Risky"}};
    // The default is text and comes out quoted as "-10", while the limits are numbers and come out
    // bare as -100 and 100.
    EngineOption negative{"Contempt", "spin", "-10", -100, 100, {}};
    EXPECT_EQ(engine_option_json(hash), R"({"name":"Hash","type":"spin","default":"16","min":1,"max":33554432})");
    EXPECT_EQ(engine_option_json(clear), R"({"name":"Clear Hash","type":"button"})");
    EXPECT_EQ(engine_option_json(style), R"({"name":"Style","type":"combo","default":"Normal","vars":["Solid","Normal","Risky"]})");
    EXPECT_EQ(engine_option_json(negative), R"({"name":"Contempt","type":"spin","default":"-10","min":-100,"max":100})");

    // An empty options list is still written as [], unlike an option's empty vars, which
    // disappear.
    EXPECT_EQ(engine_info_json(EngineInfo{"Fairy-Max 5.0b", "cecp", {}}),
              R"({"name":"Fairy-Max 5.0b","protocol":"cecp","options":[]})");
    EXPECT_EQ(engine_info_json(EngineInfo{"Stockfish", "uci", {clear, hash}}),
              R"({"name":"Stockfish","protocol":"uci","options":[{"name":"Clear Hash","type":"button"},)"
              R"({"name":"Hash","type":"spin","default":"16","min":1,"max":33554432}]})");
}

// The smallest report the tests build on. The number of games, the opening count and the resource
// plan stay unset, so each test adds just what it wants to see in the text.
PreflightReport small_report() {
    PreflightReport r;
    r.resolved_participants = {"A", "B"};
    r.seed_policy = "generated_at_start";
    r.opening_summary = {"start position", std::nullopt, false, "none"};
    r.hardware = host();
    return r;
}

TEST(CommandRecords, PreflightReport) {
    PreflightReport bare = small_report();
    // Two presence rules meet here: planned_games and the opening count are null when unset, while
    // resource_plan is left out altogether, so the text ends right after the hardware.
    EXPECT_EQ(preflight_report_json(bare).value(),
              std::string(R"({"schema_version":2,"blocking_errors":[],"warnings":[],"resolved_participants":["A","B"],)"
                          R"("planned_games":null,"seed_policy":"generated_at_start",)"
                          R"("opening_summary":{"source":"start position","count":null,"generation_required":false,"selection":"none"},)"
                          R"("resource_checks":[],"artifact_paths":[],"hardware":)") +
                  kHostJson + "}");

    PreflightReport full = small_report();
    // The helper chosen decides both the list and the severity: this finding lands in
    // blocking_errors with "error", the next one in warnings with "warning".
    add_error_finding(full, "engine.missing", "engine[1].cmd", "Engine B cannot be found.", "Fix the path.");
    add_warning_finding(full, "output.exists", "output.dir", "The folder exists.", "Choose another.");
    full.planned_games = 2;
    full.opening_summary.count = 40;
    // The initialiser gives kind, path, detail, ok, but the JSON puts ok before detail. Copying
    // the order of one into the other would swap the two.
    full.resource_checks = {{"run_directory", "/runs/x", "writable", true}};
    full.artifact_paths = {{"event_log", "/runs/x/events.jsonl"}};
    ResourcePlan plan;
    plan.concurrency = 2;
    plan.hardware_fingerprint = "hw-v1-0123456789abcdef";
    full.resource_plan = plan;
    // The full report is checked in fragments, which leaves the rest of the resource plan unpinned
    // here. The whole text is streamed on a mismatch, because a failed find alone shows nothing
    // useful.
    const std::string json = preflight_report_json(full).value();
    EXPECT_NE(json.find(R"("blocking_errors":[{"code":"engine.missing","severity":"error","field":"engine[1].cmd",)"
                        R"("problem":"Engine B cannot be found.","remediation":"Fix the path."}])"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find(R"("warnings":[{"code":"output.exists","severity":"warning")"), std::string::npos) << json;
    EXPECT_NE(json.find(R"("planned_games":2,)"), std::string::npos) << json;
    EXPECT_NE(json.find(R"("resource_checks":[{"kind":"run_directory","path":"/runs/x","ok":true,"detail":"writable"}])"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find(R"("artifact_paths":[{"kind":"event_log","path":"/runs/x/events.jsonl"}])"), std::string::npos)
        << json;
    // This fragment ties the plan's place to the end of the hardware object. The plan's thread
    // capacity was not set and is written as null.
    EXPECT_NE(json.find(std::string(R"("hardware":)") + kHostJson + R"(,"resource_plan":{"thread_capacity":null,)"),
              std::string::npos)
        << json;
    EXPECT_EQ(json.back(), '}');

    // A path that is not UTF-8 fails the whole answer, wherever it sits.
    PreflightReport bad_check = small_report();
    // Resource checks and artifact paths are separate lists, so each gets its own report with a
    // single bad path; one report holding both would not show which list was checked.
    bad_check.resource_checks = {{"pgn", kBadUtf8, "writable", true}};
    EXPECT_EQ(preflight_report_json(bad_check).error(), kJsonPathNotUtf8);
    PreflightReport bad_artifact = small_report();
    bad_artifact.artifact_paths = {{"pgn", kBadUtf8}};
    EXPECT_EQ(preflight_report_json(bad_artifact).error(), kJsonPathNotUtf8);
}

TEST(CommandRecords, ComplianceReport) {
    ComplianceReport r;
    r.hardware = host();
    // The members are id, status, summary, detail, elapsed time. This check has no detail and its
    // key is left out; the failed check below has one, written between summary and elapsed_ms.
    r.checks.push_back({"uci.handshake", CheckStatus::Pass, "uciok after 3 ms", std::nullopt, 3});
    r.checks.push_back({"uci.stop", CheckStatus::Fail, "no bestmove", std::string("waited 5000 ms"), 5000});
    // Without a benchmark the key is missing, not null; unannounced names are null.
    EXPECT_EQ(compliance_report_json(r),
              std::string(R"({"schema_version":1,"compliant":false,"engine_name":null,"author":null,"options":[],)"
                          R"("checks":[{"id":"uci.handshake","status":"pass","summary":"uciok after 3 ms","elapsed_ms":3},)"
                          R"({"id":"uci.stop","status":"fail","summary":"no bestmove","detail":"waited 5000 ms","elapsed_ms":5000}],)"
                          R"("hardware":)") +
                  kHostJson + "}");

    r.engine_name = "Toga II";
    r.author = "T. Gaksch";
    // A benchmark that was stopped at its time limit has no exit code and no node counts. Those
    // three keys stay and hold null, in contrast to the benchmark key itself, which is missing
    // when there was no run.
    BenchmarkResult killed;
    killed.arguments = {"bench"};
    killed.timed_out = true;
    killed.elapsed_ms = 30000;
    killed.stdout_tail = "info\n";
    r.benchmark = killed;
    const std::string json = compliance_report_json(r);
    EXPECT_NE(json.find(R"("engine_name":"Toga II","author":"T. Gaksch",)"), std::string::npos) << json;
    // In the raw literal \n is a backslash and an n, so this expects the newline of the output
    // tail to be escaped. It also pins the benchmark's place just before the hardware.
    EXPECT_NE(json.find(R"("benchmark":{"arguments":["bench"],"exit_code":null,"timed_out":true,"elapsed_ms":30000,)"
                        R"("nodes":null,"nps":null,"stdout_tail":"info\n","stderr_tail":""},"hardware":)"),
              std::string::npos)
        << json;

    // An exit code of -1 is a real value and must be written as a number, not be confused with the
    // null of a run that has no code.
    BenchmarkResult failed;
    failed.arguments = {"bench", "16"};
    failed.exit_code = -1;
    failed.nodes = 1000;
    failed.nps = 250;
    EXPECT_EQ(json_text(failed), R"({"arguments":["bench","16"],"exit_code":-1,"timed_out":false,"elapsed_ms":0,)"
                                 R"("nodes":1000,"nps":250,"stdout_tail":"","stderr_tail":""})");
}

TEST(CommandRecords, WinLossDraw) {
    // Three different numbers, so that two swapped fields would show in the text.
    EXPECT_EQ(json_text(WinLossDraw{5, 2, 3}), R"({"wins":5,"losses":2,"draws":3})");
}

}  // namespace
}  // namespace vantorelle

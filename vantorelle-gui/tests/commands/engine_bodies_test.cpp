/*
 * Runs the command bodies that probe, check and compare chess engines, mostly against real engine
 * binaries, and reads their answers back. A body returns either JSON text or an error string;
 * `parsed` turns the text into a value the tests can look into. The comparison fixture plays two
 * short tournaments into one scratch directory before its test starts, and the test then compares
 * the recorded directories. Protocol choice, compliance settings and the exception guard are
 * checked without starting an engine.
 */
#include "commands/engine_bodies.hpp"

#include <filesystem>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "compare/comparison.hpp"
#include "config/tournament_config.hpp"
#include "events/bus.hpp"
#include "json/reader.hpp"
#include "json/text.hpp"
#include "runner/driver.hpp"
#include "runner/run_context.hpp"
#include "support/scratch_dir.hpp"

namespace vantorelle {
namespace {

namespace fs = std::filesystem;
using test_support::ScratchDir;

const std::string kGames = VT_GAMES_DIR;

// An error answer is recorded as a failure and then read as the text "null", so the caller gets a
// null value back instead of stopping here. Callers that assert `is_object()` end there, before
// the results of `find` are dereferenced.
JsonValue parsed(const JsonAnswer& answer) {
    EXPECT_TRUE(answer) << answer.error();
    auto value = parse_json_value(answer.value_or("null"));
    EXPECT_TRUE(value);
    return value ? *value : JsonValue();
}

TEST(ProbeEngine, ProtocolChoice) {
    // The match is exact, with no trimming or case folding, and any other text here means
    // automatic detection instead of an error: "uci" gives Uci, while "UCI" and " uci" give Auto.
    const std::pair<const char*, Proto> cases[] = {
        {"uci", Proto::Uci}, {"cecp", Proto::Cecp}, {"UCI", Proto::Auto}, {"Cecp", Proto::Auto},
        {"", Proto::Auto},   {"auto", Proto::Auto}, {" uci", Proto::Auto}, {"xboard", Proto::Auto},
    };
    for (const auto& [text, proto] : cases) EXPECT_EQ(probe_protocol_choice(text), proto) << '"' << text << '"';
}

struct ProbeCase {
    std::string label;
    std::string cmd;
    std::vector<std::string> args;
    std::string proto;
    std::string protocol;  // the one found
    // An empty prefix accepts any name, since every string starts with the empty one. The test
    // asks separately for a name that is not empty.
    std::string name_prefix;
};

// gtest finds this through argument-dependent lookup, so it has to stay in the namespace of
// ProbeCase.
void PrintTo(const ProbeCase& c, std::ostream* os) { *os << c.label; }

// One test each, so that the ten-second UCI attempts of the CECP engines
// under automatic detection run side by side.
class ProbeDebianEngine : public testing::TestWithParam<ProbeCase> {};

TEST_P(ProbeDebianEngine, FindsProtocolNameAndOptions) {
    const ProbeCase& c = GetParam();
    const JsonValue info = parsed(probe_engine(c.cmd, std::nullopt, c.proto, c.args));
    ASSERT_TRUE(info.is_object());
    EXPECT_EQ(info.find("protocol")->as_string(), c.protocol);
    EXPECT_TRUE(info.find("name")->as_string().starts_with(c.name_prefix)) << info.find("name")->as_string();
    EXPECT_FALSE(info.find("name")->as_string().empty());
    if (c.protocol == "uci") {
        EXPECT_GE(info.find("options")->as_array().size(), 5u);
    }
}

// The last argument turns the label into the end of the test name, as in
// FindsProtocolNameAndOptions/toga2. Labels must therefore be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(
    Engines, ProbeDebianEngine,
    testing::Values(ProbeCase{"stockfish", kGames + "/stockfish", {}, "uci", "uci", "Stockfish"},
                    // Capitals are no protocol name: automatic detection finds UCI.
                    ProbeCase{"toga2", kGames + "/toga2", {}, "UCI", "uci", "Toga II"},
                    // ... and falls back to CECP for an engine that does not answer "uci".
                    ProbeCase{"fairymax", kGames + "/fairymax", {}, "UCI", "cecp", ""},
                    ProbeCase{"phalanx", kGames + "/phalanx", {}, "", "cecp", ""},
                    ProbeCase{"polyglot", kGames + "/polyglot", {"-noini", "-ec", kGames + "/stockfish"}, "cecp",
                              "cecp", ""}),
    [](const testing::TestParamInfo<ProbeCase>& info) { return info.param.label; });

TEST(ProbeEngine, CoreErrorIsTheAnswer) {
    // No name is passed in, yet the error calls the engine 'engine'. The check ends after the path
    // and leaves the cause of the failed spawn open.
    const auto answer = probe_engine("/nonexistent/engine.bin", std::nullopt, "cecp", {});
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().starts_with("engine 'engine': spawn '/nonexistent/engine.bin': ")) << answer.error();
}

TEST(ComplianceEngine, Settings) {
    // The benchmark flag has three states: absent and false both leave `benchmark_args` unset, and
    // true sets it to the single argument "bench".
    const auto plain = compliance_request("sf", std::nullopt, {"-x"}, std::nullopt);
    EXPECT_EQ(plain.cmd, "sf");
    EXPECT_EQ(plain.args, std::vector<std::string>{"-x"});
    EXPECT_FALSE(plain.benchmark_args);
    EXPECT_EQ(plain.step_timeout, std::chrono::seconds(5));
    EXPECT_EQ(plain.stop_delay, std::chrono::milliseconds(100));
    EXPECT_FALSE(compliance_request("sf", std::nullopt, {}, false).benchmark_args);
    const auto bench = compliance_request("sf", std::string("/tmp"), {}, true);
    EXPECT_EQ(bench.benchmark_args, std::vector<std::string>{"bench"});
    EXPECT_EQ(bench.benchmark_deadline, std::chrono::seconds(30));
    EXPECT_EQ(bench.dir, std::optional<std::string>("/tmp"));
}

TEST(ComplianceEngine, StockfishWithBenchmark) {
    // Stockfish behind a script that runs its "bench" to depth 6: the full
    // bench can outlast the deadline on a loaded machine.
    ScratchDir dir("vt-compliance");
    // The script looks only at its first argument: "bench" becomes "bench 16 1 6", and other calls
    // pass through unchanged. Because of exec, Stockfish replaces the shell, so its own exit code
    // is the one reported.
    dir.write("stockfish",
              "#!/bin/sh\nif [ \"$1\" = bench ]; then exec " + kGames + "/stockfish bench 16 1 6; fi\nexec " + kGames +
                  "/stockfish \"$@\"\n");
    // The script needs the execute bit before it can be spawned.
    fs::permissions(dir.path() / "stockfish", fs::perms::owner_all);
    const JsonValue report = parsed(compliance_engine((dir.path() / "stockfish").string(), std::nullopt, {}, true));
    ASSERT_TRUE(report.is_object());
    EXPECT_EQ(*report.find("compliant"), JsonValue(true));
    const JsonValue* bench = report.find("benchmark");
    ASSERT_NE(bench, nullptr);
    // The report shows the argument given to the script, not the "16 1 6" that the script adds.
    EXPECT_EQ(*bench->find("arguments"), JsonValue(JsonArray{JsonValue("bench")}));
    EXPECT_EQ(*bench->find("exit_code"), JsonValue(0u));
    ASSERT_TRUE(bench->find("nodes")->is_integer());
    EXPECT_GT(bench->find("nodes")->as_u64(), 0u);
    EXPECT_TRUE(bench->find("nps")->is_integer());
}

TEST(ComplianceEngine, Toga2WithoutBenchmark) {
    const auto answer = compliance_engine(kGames + "/toga2", std::nullopt, {}, std::nullopt);
    const JsonValue report = parsed(answer);
    EXPECT_EQ(*report.find("compliant"), JsonValue(true)) << *answer;
    // Without a benchmark the member is absent from the report, not present as null.
    EXPECT_EQ(report.find("benchmark"), nullptr);
    EXPECT_TRUE(report.find("engine_name")->as_string().starts_with("Toga II"));
}

TEST(ComplianceEngine, NoEngineGivesFailedChecks) {
    // cat starts and echoes its input but gives no UCI replies of its own. That counts as a
    // finished report with failed checks, not as an error answer.
    const auto answer = compliance_engine("/bin/cat", std::nullopt, {}, std::nullopt);
    const JsonValue report = parsed(answer);
    EXPECT_EQ(*report.find("compliant"), JsonValue(false)) << *answer;
    bool failed = false;
    for (const auto& check : report.find("checks")->as_array()) failed |= check.find("status")->as_string() == "fail";
    EXPECT_TRUE(failed) << *answer;
}

TEST(BlockingBodies, AThrowingJsonAnswersItsText) {
    // The return type is spelled out because a lambda that only throws would otherwise deduce
    // void. Standard exceptions answer with their what() text, other thrown types with a fixed
    // text.
    EXPECT_EQ(run_guarded([]() -> JsonAnswer { throw std::runtime_error("pool job broke"); }),
              JsonAnswer(std::unexpected(std::string("pool job broke"))));
    EXPECT_EQ(run_guarded([]() -> JsonAnswer { throw 7; }), JsonAnswer(std::unexpected(std::string("unknown exception"))));
    EXPECT_EQ(run_guarded([]() -> JsonAnswer { return std::string("null"); }), JsonAnswer("null"));
}

// Two short recorded runs of stockfish at fixed node counts.
class CompareRuns : public testing::Test {
protected:
    static void SetUpTestSuite() {
        scratch_ = new ScratchDir("vt-cmd-compare");
        record("baseline", 400);
        record("current", 800);
    }
    static void TearDownTestSuite() { delete scratch_; }

    // Plays one match between two Stockfish entries that differ only in name, and stores it under
    // `name`. It returns void because the ASSERT macros need that.
    static void record(const std::string& name, std::uint64_t nodes) {
        TournamentConfig config;
        config.event = "Compare";
        config.format = FormatKind::Match;
        config.games = 2;
        config.concurrency = 2;
        config.seed = 5;
        config.maxmoves = 40;
        for (const char* engine : {"SF", "Peer"}) {
            EngineConfig e;
            e.name = engine;
            e.cmd = kGames + "/stockfish";
            e.tc = "60+0";
            e.nodes = nodes;
            // A search with several threads is not repeatable even at a fixed node count, so one
            // thread keeps the runs steady.
            e.option["Threads"] = std::int64_t{1};
            config.engine.push_back(e);
        }
        const fs::path dir = scratch_->path() / name;
        fs::create_directories(dir);
        scratch_->write(name + "/config.toml", *config.to_toml());
        auto context = RunContext::create(config);
        ASSERT_TRUE(context) << context.error().message();
        // Taken out before the context is moved into the run, because the bus still has to be
        // closed afterwards.
        auto bus = context->bus;
        // Attached before the run starts, so that the store is listening from the first event.
        auto store = bus->attach_store(dir, context->control, [](std::string_view) {});
        ASSERT_TRUE(store) << store.error().message();
        auto outcome = run_tournament(std::move(*context));
        // The bus is closed before the store is joined, and both happen before the outcome is
        // checked, so a failed run also shuts its store down.
        bus->close();
        store->join();
        ASSERT_TRUE(outcome) << outcome.error().message();
    }
    static std::string dir(const char* name) { return (scratch_->path() / name).string(); }

    // Owned by the suite and static, because gtest builds a new fixture object for each test while
    // the recorded runs belong to the whole suite.
    static ScratchDir* scratch_;
};

ScratchDir* CompareRuns::scratch_ = nullptr;

TEST_F(CompareRuns, AnswersTheReportOrTheCoreError) {
    const auto answer = compare_runs(dir("baseline"), dir("current"), std::nullopt);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, json_text(*compare_run_directories(dir("baseline"), dir("current"), std::nullopt)));
    const JsonValue report = parsed(answer);
    EXPECT_EQ(report.find("anchor")->as_string(), "SF");
    EXPECT_EQ(report.find("signals")->as_array().size(), 3u);

    EXPECT_EQ(parsed(compare_runs(dir("baseline"), dir("current"), std::string("Peer"))).find("anchor")->as_string(),
              "Peer");

    // The scratch root holds both runs but is not a run itself. The body must pass the core's
    // message on unchanged.
    const auto not_runs = compare_runs(scratch_->path().string(), dir("current"), std::nullopt);
    ASSERT_FALSE(not_runs);
    EXPECT_EQ(not_runs.error(),
              compare_run_directories(scratch_->path().string(), dir("current"), std::nullopt).error().message());
    EXPECT_TRUE(not_runs.error().starts_with("io error: ")) << not_runs.error();
}

}  // namespace
}  // namespace vantorelle

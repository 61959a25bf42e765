// The real application on a private Xvfb display: start-up failures, the
// page's commands answered through the transport, window events in order,
// the close request and the confirmed exit that leave no engine behind, and
// the lost display that does not either.

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app_process.hpp"
#include "commands/dispatch.hpp"
#include "commands/records.hpp"
#include "events/run_dir.hpp"
#include "json/reader.hpp"
#include "json/value.hpp"
#include "support/files.hpp"
#include "support/processes.hpp"
#include "support/scratch_dir.hpp"

namespace vantorelle {
namespace {

using testing::AppProcess;
using testing::PrivateDisplay;

// Helpers the scripts share: `call` answers {ok} or {err}; `once` waits for
// one window event; `report` prints a line (or closes the window: "close").
constexpr const char* kPrelude = R"js(
const ipc = globalThis.__vantorelleBridge;
const report = (x) => window.webkit.messageHandlers.probe.postMessage(typeof x === "string" ? x : JSON.stringify(x));
const call = async (name, arg) => {
  try { return { ok: await ipc.invoke(name, arg ?? {}) }; } catch (e) { return { err: String(e) }; }
};
const once = (name) => new Promise((resolve) => {
  let done = false;
  ipc.listen(name, (e) => { if (!done) { done = true; resolve(e.payload); } });
});
)js";

class WindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { display_ = new PrivateDisplay(); }
    static void TearDownTestSuite() {
        delete display_;
        display_ = nullptr;
    }

    void SetUp() override {
        if (display_->name().empty()) GTEST_SKIP() << "Xvfb could not start";
    }

    std::unique_ptr<AppProcess> probe(const std::string& script, std::vector<std::string> args = {}) {
        const auto path = dir_.path() / "script.js";
        std::ofstream(path) << kPrelude << script;
        args.insert(args.begin(), path.string());
        return std::make_unique<AppProcess>(VT_SHELL_PROBE, args, display_->name(), dir_.path() / "home");
    }

    // One line of the script, parsed.
    static JsonValue line_of(AppProcess& app) {
        auto line = app.next_line();
        EXPECT_TRUE(line) << "no line; standard error:\n" << app.stderr_text();
        if (!line) return JsonValue();
        auto value = parse_json_value(*line);
        EXPECT_TRUE(value) << *line;
        return value ? *value : JsonValue();
    }

    // A run of fake engines in `dir`; `move_ms` paces every move, and games
    // are drawn after `maxmoves` moves each.
    std::string write_config(const std::filesystem::path& dir, int games, int move_ms, int maxmoves = 30) {
        const auto path = dir_.path() / "run.toml";
        std::ofstream(path) << fmt::format(R"(schema-version = 2
event = "Window run"
format = "round-robin"
games = {0}
concurrency = 2
maxmoves = {4}
[each]
tc = "60+0"
[output]
dir = "{1}"
[[engine]]
name = "A"
cmd = "{2}"
args = ["--protocol", "uci", "--move-ms", "{3}"]
[[engine]]
name = "B"
cmd = "{2}"
args = ["--protocol", "uci", "--move-ms", "{3}", "--seed", "5"]
)",
                                            games, dir.string(), VT_FAKE_ENGINE, move_ms, maxmoves);
        return path.string();
    }

    static PrivateDisplay* display_;
    test_support::ScratchDir dir_{"vt-window"};
};

PrivateDisplay* WindowTest::display_ = nullptr;

std::string member_text(const JsonValue& v, std::string_view a, std::string_view b) {
    const JsonValue* x = v.find(a);
    if (x == nullptr) return "<no " + std::string(a) + ">";
    const JsonValue* y = x->find(b);
    if (y == nullptr) return "<no " + std::string(b) + ">";
    return y->is_string() ? y->as_string() : to_json_text(*y);
}

TEST(StartFailure, NoDisplayEndsWithTheFailureTextAndStatus) {
    test_support::ScratchDir dir{"vt-window"};
    AppProcess app(VT_APP_EXE, {}, "", dir.path() / "home");
    EXPECT_EQ(app.wait_exit(), 101);
    EXPECT_TRUE(app.stderr_text().starts_with("failed to start the Vantorelle GUI")) << app.stderr_text();
}

TEST_F(WindowTest, AnUnreadableStoreEndsSetUpWithItsTextAndNoWindow) {
    // A folder where the file should be cannot be read, even by root.
    const auto store = dir_.path() / "home/.local/share/org.vantorelle.Vantorelle/lifecycle.json";
    std::filesystem::create_directories(store);
    auto app = probe(R"js(report("page");)js");
    const auto status = app->wait_exit();
    ASSERT_TRUE(status) << app->stderr_text();
    EXPECT_NE(*status, 0);
    EXPECT_NE(app->stderr_text().find(fmt::format("reading {}: ", store.string())), std::string::npos)
        << app->stderr_text();
    EXPECT_EQ(app->next_line(std::chrono::milliseconds(100)), std::nullopt);
}

TEST_F(WindowTest, ThePageCommandsAreAnsweredThroughTheTransport) {
    auto app = probe(R"js((async () => {
  report({
    app_info: await call("app_info"),
    launch: await call("launch_options", { ignored: 1 }),
    bad_argument: await call("read_text_file", { maxBytes: 1 }),
    unknown: await call("no_such_command"),
    malformed: [await window.webkit.messageHandlers.vantorelle.postMessage("{"),
                await window.webkit.messageHandlers.vantorelle.postMessage(5)],
    concurrent: (await Promise.all([1, 2, 3, 4, 5].map(() => call("app_info")))).every((a) => a.ok !== undefined),
  });
})();)js");
    const JsonValue got = line_of(*app);
    ASSERT_TRUE(got.is_object());
    EXPECT_EQ(*got.find("app_info")->find("ok"), *parse_json_value(app_info_json(AppInfo{})));
    EXPECT_EQ(to_json_text(*got.find("launch")->find("ok")), R"({"autostarted":false,"config":null,"error":null})");
    const std::string bad = member_text(got, "bad_argument", "err");
    EXPECT_NE(bad.find("read_text_file"), std::string::npos) << bad;
    EXPECT_NE(bad.find("path"), std::string::npos) << bad;
    EXPECT_EQ(member_text(got, "unknown", "err"), unrecognised_command_text("no_such_command"));
    EXPECT_EQ(*got.find("concurrent"), JsonValue(true));
    // Posted past the page's bridge: a text without the bridge's key is the
    // lock's refusal, a value that is no text is malformed.
    const auto& malformed = got.find("malformed")->as_array();
    ASSERT_EQ(malformed.size(), 2U);
    EXPECT_TRUE(malformed[0].as_string().starts_with("0refused: ")) << malformed[0].as_string();
    EXPECT_TRUE(malformed[1].as_string().starts_with("0malformed command message: ")) << malformed[1].as_string();
}

TEST_F(WindowTest, AClosedRunSendsEveryEventInOrderThenFinished) {
    // Long enough (three rounds of about a second) to outlast the page's load
    // on a busy machine.
    const auto run_dir = dir_.path() / "run";
    auto app = probe(R"js((async () => {
  const seqs = [];
  ipc.listen("vantorelle://event", (e) => seqs.push(e.payload.seq));
  const finished = once("vantorelle://finished");
  const first = await call("snapshot");
  report({ running: first.ok.running, launch: (await call("launch_options")).ok.autostarted });
  const payload = await finished;
  report({ seqs, payload });
})();)js",
                     {"-r", write_config(run_dir, 6, 20)});
    const JsonValue start = line_of(*app);
    EXPECT_EQ(to_json_text(start), R"({"launch":true,"running":true})");
    const JsonValue end = line_of(*app);
    ASSERT_TRUE(end.is_object());
    EXPECT_TRUE(end.find("payload")->is_null());
    const auto& seqs = end.find("seqs")->as_array();
    ASSERT_FALSE(seqs.empty()) << "no event reached the page";
    for (std::size_t i = 1; i < seqs.size(); ++i) {
        ASSERT_EQ(seqs[i].as_u64(), seqs[i - 1].as_u64() + 1) << "at " << i;
    }
    // The page saw the log's last record.
    const auto log = test_support::read_file(run_dir / "events.jsonl");
    const auto last_line = log.substr(log.rfind('\n', log.size() - 2) + 1);
    EXPECT_NE(last_line.find(fmt::format("\"seq\":{},", seqs.back().as_u64())), std::string::npos) << last_line;
}

// The fake engines the application at `app` runs.
std::set<pid_t> fake_engines_of(pid_t app) {
    std::set<pid_t> engines;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = std::stoi(name);
        const auto fields = test_support::stat_fields(pid);
        if (fields.size() >= 2 && fields[1] == std::to_string(app)) {
            const auto args = test_support::command_line(pid);
            if (!args.empty() && args[0] == VT_FAKE_ENGINE) engines.insert(pid);
        }
    }
    return engines;
}

// Killed engines were handed to us (a subreaper): reap them, then none may
// be left.
void expect_engines_gone(const std::set<pid_t>& engines) {
    for (int i = 0; i < 100; ++i) {
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        bool left = false;
        for (pid_t pid : engines) left = left || std::filesystem::exists(fmt::format("/proc/{}", pid));
        if (!left) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (pid_t pid : engines) {
        EXPECT_FALSE(std::filesystem::exists(fmt::format("/proc/{}", pid))) << pid;
        // So a failure leaves nothing behind: only a child of ours is ours to kill.
        const auto fields = test_support::stat_fields(pid);
        if (fields.size() >= 2 && fields[1] == std::to_string(::getpid())) ::kill(pid, SIGKILL);
    }
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

TEST_F(WindowTest, ACloseRequestAsksThePageAndAConfirmedExitLeavesNoEngine) {
    // Orphaned engines come to this process, so their end can be seen.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const auto run_dir = dir_.path() / "run";
    const auto go = run_dir / "go";
    std::string script = R"js((async () => {
  const GO = "%s";
  for (let i = 0; i < 2; i++) {
    const asked = once("vantorelle://close-requested");
    report("close");
    report(await asked);
  }
  await call("stop");
  await once("vantorelle://finished");
  const idle = once("vantorelle://close-requested");
  report("close");
  report(await idle);
  // The second run's engines ignore "quit" and the end of their input.
  const cfg = (await call("launch_options")).ok.config;
  for (const engine of cfg.engine) engine.args.push("--ignore-quit");
  const started = await call("start_tournament", { cfg, fresh: true });
  if (started.err) report({ start: started.err });
  while (!(await call("snapshot")).ok.live?.length) await new Promise((r) => setTimeout(r, 50));
  report("engines");
  // The test writes "go" into the run folder once it has seen the engines.
  while ((await call("read_text_file", { path: GO })).err) await new Promise((r) => setTimeout(r, 50));
  await call("confirm_exit");
  report("still here");
})();)js";
    script.replace(script.find("%s"), 2, go.string());
    // Games of two seconds: a stop waits for those in play, and twenty of
    // them outlast the close requests on a busy machine.
    auto app = probe(script, {"-r", write_config(run_dir, 20, 100, 10)});
    EXPECT_EQ(to_json_text(line_of(*app)), R"({"running":true})");
    EXPECT_EQ(to_json_text(line_of(*app)), R"({"running":true})");
    EXPECT_EQ(to_json_text(line_of(*app)), R"({"running":false})");
    EXPECT_EQ(app->next_line(), "engines") << app->stderr_text();
    const std::set<pid_t> engines = fake_engines_of(app->pid());
    EXPECT_FALSE(engines.empty()) << "no engine was running";
    std::ofstream(go) << "go";
    EXPECT_EQ(app->wait_exit(), 0) << app->stderr_text();
    expect_engines_gone(engines);
    EXPECT_EQ(app->next_line(std::chrono::milliseconds(100)), std::nullopt);
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    // The run was left as it stood: its log unfinished, its folder free to resume.
    EXPECT_EQ(event_log_state(run_dir), EventLogState::Unfinished);
    EXPECT_TRUE(lock_output_dir(run_dir));
}


TEST_F(WindowTest, ALostDisplayEndsTheApplicationAndItsEngines) {
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    // A display of its own, shut down under the running application.
    auto display = std::make_unique<PrivateDisplay>();
    ASSERT_FALSE(display->name().empty());
    const auto run_dir = dir_.path() / "run";
    const auto path = dir_.path() / "script.js";
    std::ofstream(path) << kPrelude << R"js((async () => {
  while (!(await call("snapshot")).ok.live?.length) await new Promise((r) => setTimeout(r, 50));
  report("engines");
})();)js";
    // These engines ignore "quit" and the end of their input: only a kill ends them.
    const std::string config = write_config(run_dir, 20, 100);
    std::string text = test_support::read_file(config);
    for (std::size_t at = 0; (at = text.find("\"--move-ms\"", at)) != std::string::npos; at += 30) {
        text.insert(at, "\"--ignore-quit\", ");
    }
    std::ofstream(config) << text;
    AppProcess app(VT_SHELL_PROBE, {path.string(), "-r", config}, display->name(),
                   dir_.path() / "home");
    ASSERT_EQ(app.next_line(), "engines") << app.stderr_text();
    const std::set<pid_t> engines = fake_engines_of(app.pid());
    EXPECT_FALSE(engines.empty()) << "no engine was running";
    display.reset();
    EXPECT_EQ(app.wait_exit(), 1) << app.stderr_text();
    const std::string err = app.stderr_text();
    EXPECT_EQ(err.find("runtime error"), std::string::npos) << err;
    EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
    EXPECT_NE(err.find("lost the connection to the display"), std::string::npos) << err;
    expect_engines_gone(engines);
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    // The run stays resumable.
    EXPECT_EQ(event_log_state(run_dir), EventLogState::Unfinished);
}

}  // namespace
}  // namespace vantorelle

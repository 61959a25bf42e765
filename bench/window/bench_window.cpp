// Window events from a worker thread to a listener in the page.
//
// First the headless throughput workload (stockfish against stockfish at
// 2,000 nodes, concurrency 16, VT_BENCH_GAMES games, default 100) gives the
// plies per second this machine plays now. Then the real window (on its own
// Xvfb when there is no display) receives events of a ply's size from a
// worker thread through the window host:
// - paced at twice that ply rate for 3 s: latency from the send to the
//   page's listener (p50, p99, max); target p99 under 50 ms;
// - flooded, 50,000 events back to back: events per second received;
//   target at least twice the ply rate.
// The listener also checks that every event arrives, in order.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "../support/env.hpp"
#include "events/log_reader.hpp"
#include "shell/app.hpp"
#include "shell/entry.hpp"
#include "shell/window.hpp"

// Measures how fast events pass from a worker thread through the window host to a script in the
// page, against the ply rate that a headless tournament reached just before. main runs that
// workload, prepares a display and scratch folders, and gives run_application a hook that connects
// a load handler and a message handler. The loaded page receives a listener script; its ready
// report starts the worker, and its later reports, one per phase, are printed and judged. The
// flood report ends the process through finish().
extern char** environ;

namespace {

using namespace vantorelle;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string kStockfish = std::string(VT_GAMES_DIR) + "/stockfish";
constexpr int kFlood = 50'000;
constexpr double kPacedSeconds = 3.0;

// Stays -1 when an existing display is used, so finish() has no server to stop.
pid_t g_xvfb = -1;
fs::path g_work;
double g_ply_rate = 0;
double g_target_rate = 0;
std::thread g_worker;
// A missed target sets this to 1 and a met one leaves it alone, so a good flood cannot hide a bad
// paced phase.
int g_status = 0;

// Returns the child's pid, or -1. `args` is a copy because argv points into its strings, which
// must stay in place until the spawn returns. A given out_fd appears in the child as descriptor 3,
// a copy without the close-on-exec flag.
pid_t spawn_quiet(std::vector<std::string> args, int out_fd = -1) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (out_fd >= 0) posix_spawn_file_actions_adddup2(&actions, out_fd, 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// The headless workload's plies per second, or 0.
double ply_rate() {
    const int games = bench::env_or("VT_BENCH_GAMES", 100);
    // The two {} survive the concatenation and are filled with the engine's name later;
    // fmt::runtime is needed because the path makes this a string built at run time.
    const std::string engine = "[[engine]]\nname = \"{}\"\ncmd = \"" + kStockfish +
                               "\"\nnodes = 2000\n[engine.option]\nThreads = 1\nHash = 16\n";
    const auto file = g_work / "throughput.toml";
    // The temporary stream is destroyed at the end of this statement, which writes the file out
    // before the child process reads it.
    std::ofstream(file) << fmt::format(
        "event = \"Throughput\"\nformat = \"match\"\ngames = {}\nconcurrency = 16\nseed = 1\n[each]\ntc = "
        "\"600+1\"\n",
        games)
                        << fmt::format(fmt::runtime(engine), "SF-A") << fmt::format(fmt::runtime(engine), "SF-B");
    const auto out = g_work / "throughput";
    const auto start = Clock::now();
    const pid_t pid = spawn_quiet({VT_RUN_BIN, "--quiet", "--fresh", "--out", out.string(), file.string()});
    if (pid < 0) return 0;
    int status = 0;
    // A signal may interrupt the wait, hence the retry. The exit status is not examined: a log
    // that cannot be loaded, or one without plies, gives the rate 0 that main treats as failure.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // The time covers the whole process, engine start-up included. For example, 8,000 plies in 20
    // s give 400 plies/s and a paced target of 800 events/s.
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    auto log = load_event_log(out);
    if (!log) return 0;
    std::uint64_t plies = 0;
    for (const auto& e : *log) plies += e.event.get_if<Event::MovePlayed>() != nullptr ? 1 : 0;
    fmt::print("headless workload: {} games, {} plies in {:.2f} s: {:.0f} plies/s\n", games, plies, seconds,
               plies / seconds);
    return plies / seconds;
}

bool start_display() {
    if (std::getenv("DISPLAY") != nullptr) return true;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    // With -displayfd, Xvfb picks a free display number itself and writes it to descriptor 3.
    // Closing our write end afterwards turns an early exit of Xvfb into end of file rather than a
    // full wait.
    g_xvfb = spawn_quiet({"Xvfb", "-displayfd", "3", "-screen", "0", "1920x1200x24", "-nolisten", "tcp"}, fds[1]);
    ::close(fds[1]);
    std::string number;
    char c;
    // Each byte may take up to 10 s to come. The text "99" and a newline become the display ":99";
    // nothing read means no server.
    pollfd p{fds[0], POLLIN, 0};
    while (::poll(&p, 1, 10000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    ::close(fds[0]);
    if (number.empty()) return false;
    ::setenv("DISPLAY", (":" + number).c_str(), 1);
    return true;
}

// Joins the worker before anything else, as it uses the window's transport. _exit skips
// destructors and exit handlers, so stdout must be flushed by hand and the scratch folder removed
// here.
[[noreturn]] void finish() {
    if (g_worker.joinable()) g_worker.join();
    if (g_xvfb > 0) {
        ::kill(g_xvfb, SIGTERM);
        ::waitpid(g_xvfb, nullptr, 0);
    }
    std::error_code ec;
    fs::remove_all(g_work, ec);
    std::fflush(stdout);
    ::_exit(g_status);
}

// Milliseconds since the Unix epoch, the same scale as performance.timeOrigin + performance.now()
// in the page. A steady clock would share no origin with the page, and the latencies would mean
// nothing.
double wall_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// About the size of a logged ply with its principal variation.
std::string payload(std::uint64_t seq) {
    // The listener uses only seq and wall_ms; the rest gives the event its size. Doubled braces
    // are literal ones for fmt.
    return fmt::format(
        R"({{"seq":{},"t_ms":{},"wall_ms":{:.3f},"type":"move_played","game":7,"ply":31,"uci":"e2e4","san":"e4",)"
        R"("fen":"rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1","clock_ms":58211,"eval":{{"cp":23,)"
        R"("depth":14,"nodes":2000,"pv":["e7e5","g1f3","b8c6","f1b5","a7a6","b5a4","g8f6","e1g1"]}}}})",
        seq, seq, wall_ms());
}

// A phase event first reports the phase before it, if there is one, and then opens its own if it
// has a name; "paced", "flood" and null thus give two reports. After a gap, `next` continues from
// the number received, so one lost event counts as one disorder. Percentiles take index floor(q *
// (n - 1)): for 2,400 samples, p99 is index 2375.
constexpr const char* kListener = R"js((() => {
  const report = (x) => window.webkit.messageHandlers.probe.postMessage(JSON.stringify(x));
  let phase = null;
  globalThis.__vantorelleBridge.listen("bench://phase", (e) => {
    if (phase) {
      const now = performance.timeOrigin + performance.now();
      const l = phase.latencies.sort((a, b) => a - b);
      const at = (q) => l.length ? l[Math.min(l.length - 1, Math.floor(q * (l.length - 1)))] : null;
      report({ phase: phase.name, count: phase.count, out_of_order: phase.outOfOrder, first_sent: phase.firstSent,
               last_received: phase.lastReceived, p50: at(0.5), p99: at(0.99), max: l.length ? l[l.length - 1] : null });
    }
    phase = e.payload.name ? { name: e.payload.name, count: 0, outOfOrder: 0, next: 0, latencies: [],
                               firstSent: null, lastReceived: null } : null;
  });
  globalThis.__vantorelleBridge.listen("vantorelle://event", (e) => {
    const now = performance.timeOrigin + performance.now();
    const p = e.payload;
    if (p.seq !== phase.next) phase.outOfOrder++;
    phase.next = p.seq + 1;
    phase.count++;
    if (phase.firstSent === null) phase.firstSent = p.wall_ms;
    phase.lastReceived = now;
    phase.latencies.push(now - p.wall_ms);
  });
  report({ ready: true });
})();)js";

// Markers and events go through the same host, and the listener counts an event to whichever phase
// marker came last, so their order must be kept.
void run_worker(MainWindow* window) {
    WindowHost host(window->transport());
    // Paced at twice the ply rate.
    host.emit("bench://phase", R"({"name":"paced"})");
    const auto interval = std::chrono::duration<double>(1.0 / g_target_rate);
    const auto start = Clock::now();
    // Rounds down just as on_report does for its expected count; the two must agree. At 800
    // events/s the interval is 1.25 ms and the total 2,400.
    const auto total = static_cast<std::uint64_t>(g_target_rate * kPacedSeconds);
    for (std::uint64_t i = 0; i < total; ++i) {
        // Each deadline is computed from the start, so a late wake-up does not push back the
        // events after it.
        std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(interval * static_cast<double>(i)));
        host.emit("vantorelle://event", payload(i));
    }
    // Gives the last paced events time to arrive before the flood loads the same path.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    host.emit("bench://phase", R"({"name":"flood"})");
    for (std::uint64_t i = 0; i < kFlood; ++i) host.emit("vantorelle://event", payload(i));
    host.emit("bench://phase", R"({"name":null})");
}

// Tells the messages apart by their text: ready, then paced, and anything else is the flood. The
// string from jsc_value_to_string belongs to the caller, hence the g_free.
void on_report(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer window) {
    gchar* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
    const std::string line = text != nullptr ? text : "";
    g_free(text);
    // The script reports ready after registering both listeners, so no event is sent before the
    // page can count it.
    if (line.find("\"ready\"") != std::string::npos) {
        g_worker = std::thread(run_worker, static_cast<MainWindow*>(window));
        return;
    }
    // Finds the quoted key and converts what follows; the 3 stands for two quotes and the colon. A
    // missing key or a null value gives 0.
    auto number = [&](const char* key) {
        const auto at = line.find(fmt::format("\"{}\":", key));
        return at == std::string::npos ? 0.0 : std::atof(line.c_str() + at + std::strlen(key) + 3);
    };
    const double count = number("count");
    const double out_of_order = number("out_of_order");
    if (line.find("\"paced\"") != std::string::npos) {
        const double expected = std::floor(g_target_rate * kPacedSeconds);
        fmt::print("paced at {:.0f} events/s (twice the ply rate) for {:.0f} s: {:.0f} of {:.0f} received, {:.0f} out of "
                   "order; latency p50 {:.2f} ms, p99 {:.2f} ms (target under 50), max {:.2f} ms\n",
                   g_target_rate, kPacedSeconds, count, expected, out_of_order, number("p50"), number("p99"),
                   number("max"));
        if (count != expected || out_of_order != 0 || number("p99") >= 50) g_status = 1;
        return;
    }
    // Runs from the send stamp of the first event to the receipt of the last: 50,000 events in 2.5
    // s are 20,000 events/s, or 50 times a ply rate of 400.
    const double seconds = (number("last_received") - number("first_sent")) / 1000.0;
    const double rate = count / seconds;
    fmt::print("flood: {:.0f} of {} events received in {:.2f} s, {:.0f} out of order: {:.0f} events/s = {:.1f}x the ply "
               "rate (target at least 2x); p99 latency under flood {:.0f} ms\n",
               count, kFlood, seconds, out_of_order, rate, rate / g_ply_rate, number("p99"));
    if (count != kFlood || out_of_order != 0 || rate < 2 * g_ply_rate) g_status = 1;
    // Leaves the process from inside the signal handler, so run_application does not return after
    // a full measurement.
    finish();
}

void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    // The signal fires at several stages of a load; the script needs the finished page.
    if (event != WEBKIT_LOAD_FINISHED) return;
    webkit_web_view_evaluate_javascript(view, kListener, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

int main() {
    if (!fs::exists(kStockfish)) {
        fmt::print("skipped: {} is not installed\n", kStockfish);
        return 0;
    }
    char pattern[] = "/tmp/vt-bench-window-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, which is why the pattern is a writable array.
    if (::mkdtemp(pattern) == nullptr) return 1;
    g_work = pattern;
    // Measured before the window exists, so the two loads do not compete for the machine.
    g_ply_rate = ply_rate();
    if (g_ply_rate <= 0) {
        fmt::print(stderr, "the headless workload failed\n");
        return 1;
    }
    g_target_rate = 2 * g_ply_rate;
    if (!start_display()) {
        fmt::print("skipped: no display and Xvfb could not start\n");
        return 0;
    }
    // The application's own folders stay in the scratch folder.
    for (const char* dir : {"home", "data", "config"}) fs::create_directories(g_work / dir);
    ::setenv("HOME", (g_work / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (g_work / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (g_work / "config").c_str(), 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);

    EntryHooks hooks;
    // The signal is connected before the handler is registered, so no message can arrive unheard.
    // `window` is passed on to the worker thread by pointer and must outlive it.
    hooks.window_shown = [](MainWindow& window) {
        WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(window.view());
        g_signal_connect(manager, "script-message-received::probe", G_CALLBACK(on_report), &window);
        webkit_user_content_manager_register_script_message_handler(manager, "probe");
        g_signal_connect(window.view(), "load-changed", G_CALLBACK(on_load), nullptr);
    };
    // A return from here means that no flood report ended the process.
    const int status = run_application({}, hooks);
    fmt::print(stderr, "the window could not start\n");
    g_status = status;
    finish();
}

/*
 * Checks completion notifications at three levels: the text cleaning alone, the command body with
 * a notifier that records its calls, and a separate probe program that talks to a real
 * notification service or finds none. The stored preference decides whether the body calls its
 * notifier at all. `run_capture` starts the probe and hands back its output and wait status, which
 * the desktop tests take apart. Exit status 77 turns a desktop test into a skip.
 */
#include "commands/notify.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "json/reader.hpp"
#include "preferences/store.hpp"
#include "support/scratch_dir.hpp"

// POSIX leaves this declaration to the program. It stands outside the namespaces so that it names
// the C library's variable.
extern char** environ;

namespace vantorelle {
namespace {

namespace fs = std::filesystem;
using test_support::ScratchDir;

TEST(NotificationText, PlainTextOnly) {
    struct Case {
        const char* name;
        std::string in;
        // Counted in code points, not bytes, with the ellipsis included: six two-byte letters at a
        // cap of 5 become four letters and the ellipsis.
        std::size_t cap;
        bool line_breaks;
        std::string out;
    };
    // Some literals are split in two because a hex escape takes in every hex digit that follows:
    // without the split, the b after \xff would become part of the escape. Only the control
    // character itself is dropped, so "[31m" stays when its escape byte goes.
    const Case cases[] = {
        {"markup characters stay for the escaping", "<b>A & B</b>", 100, false, "<b>A & B</b>"},
        {"C0 and DEL dropped", std::string("a\x01\x1b[31mb\x7f") + "c", 100, false, "a[31mbc"},
        {"C1 dropped", "a\u0085b\u009bc", 100, false, "abc"},
        {"line break kept in a body", "one\ntwo\r\n", 100, true, "one\ntwo\n"},
        {"line break dropped in a title", "one\ntwo", 100, false, "onetwo"},
        {"bidirectional controls dropped", "ab\u202Ecd\u2066e\u2069", 100, false, "abcde"},
        {"invalid UTF-8 replaced", "a\xff" "b", 100, false, "a\uFFFD" "b"},
        {"exactly at the cap", "abcde", 5, false, "abcde"},
        {"cut at the cap in code points", "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", 5, false,
         "\u00e9\u00e9\u00e9\u00e9\u2026"},
        {"dropped characters do not count", "ab\x01\x02\x03" "cde", 5, false, "abcde"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(notification_plain_text(c.in, c.cap, c.line_breaks), c.out);
    }
    // Each input character is escaped once: "<" becomes "&lt;", and the ampersand of that entity
    // must not be escaped again.
    EXPECT_EQ(escape_markup("<a href=\"x\">&'"), "&lt;a href=&quot;x&quot;&gt;&amp;&apos;");
}

class SpyNotifier : public DesktopNotifier {
public:
    std::expected<void, std::string> show(const std::string& title, const std::string& body) override {
        // Recorded before the failure check, so a call that fails still shows up in `shown`.
        shown.push_back({title, body});
        if (fail) return std::unexpected(std::string("service gone"));
        return {};
    }
    std::vector<std::pair<std::string, std::string>> shown;
    bool fail = false;
};

TEST(NotifyCompletion, ShownOnlyWhenEnabledAndCleaned) {
    ScratchDir scratch("vt-notify");
    auto store = *LifecycleStore::load(scratch.path(), scratch.path(), {{}, [](std::string_view) {}});
    SpyNotifier spy;

    ASSERT_TRUE(store->set_preferences(std::nullopt, false));
    // A disabled notification answers null just like one that was shown; only the notifier's
    // record tells them apart.
    EXPECT_EQ(notify_completion(spy, *store, "Done", "All games"), JsonAnswer("null"));
    EXPECT_TRUE(spy.shown.empty());

    ASSERT_TRUE(store->set_preferences(std::nullopt, true));
    EXPECT_EQ(notify_completion(spy, *store, "Done\n\x1b", "Winner:\n<i>E</i>\x07"), JsonAnswer("null"));
    ASSERT_EQ(spy.shown.size(), 1u);
    // The title loses its line break while the body keeps one. The tags arrive unescaped, so
    // escaping is left to the notifier behind `show`.
    EXPECT_EQ(spy.shown[0], (std::pair<std::string, std::string>{"Done", "Winner:\n<i>E</i>"}));

    spy.fail = true;
    EXPECT_EQ(notify_completion(spy, *store, "Done", "x"), JsonAnswer(std::unexpected(std::string("service gone"))));
}

struct Captured {
    // The raw value from waitpid, to be read with WIFEXITED and WEXITSTATUS. On Linux the initial
    // -1 does not count as a normal exit, so a process that never started fails the exit checks.
    int status = -1;
    std::string output;
};

// Runs a program to its end and collects its standard output; standard error stays that of the
// test. The first argument must be a path, since posix_spawn does not search PATH. Entries in
// `extra_env` replace inherited variables of the same name.
Captured run_capture(std::vector<std::string> argv, const std::vector<std::string>& extra_env = {}) {
    int fds[2];
    // Close-on-exec keeps both original pipe ends out of the started program. The copy made on
    // descriptor 1 does not inherit the flag and stays open.
    if (::pipe2(fds, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        for (const auto& x : extra_env) {
            // Names are compared with their equals sign, so "DISPLAY=" replaces "DISPLAY=:0" but
            // leaves a longer name that merely begins with DISPLAY alone.
            if (entry.substr(0, entry.find('=') + 1) == x.substr(0, x.find('=') + 1)) replaced = true;
        }
        if (!replaced) env_text.push_back(entry);
    }
    for (const auto& x : extra_env) env_text.push_back(x);
    // These pointers refer into the strings of `argv`, so the strings must stay unchanged until
    // the spawn. The null pointer marks the end of the list.
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    std::vector<char*> env;
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    pid_t pid = -1;
    // The error number is the return value; errno is not the place to look.
    const int error = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env.data());
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    Captured out;
    if (error != 0) {
        ::close(fds[0]);
        return out;
    }
    char buf[4096];
    ssize_t n;
    // End of file comes only when every write end is closed, so the parent closes its own first.
    // Reading finishes before waitpid, because a child facing a full pipe would block and never
    // exit.
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0) out.output.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    ::waitpid(pid, &out.status, 0);
    return out;
}

// The probe against dunst on a private display and session bus.
Captured run_on_desktop(const fs::path& app, const char* enabled, const std::string& title,
                        const std::string& body) {
    // The script receives the probe's path followed by the four arguments the probe expects.
    return run_capture({"/bin/sh", VT_NOTIFY_SESSION, VT_NOTIFY_PROBE, app.string(), enabled, title, body});
}

// A macro, because GTEST_SKIP returns from the function it stands in, which has to be the test
// body. It must come before the check for exit status 0.
#define SKIP_WITHOUT_DESKTOP(run)                                                         \
    if (WIFEXITED((run).status) && WEXITSTATUS((run).status) == 77) {                     \
        GTEST_SKIP() << "no notification desktop for the test: " << (run).output;         \
    }

TEST(NotifyDesktop, MarkupArrivesAsLiteralText) {
    ScratchDir app("vt-notify-app");
    const auto run = run_on_desktop(app.path(), "on", "Event <b>done</b>", "Winner <a href=\"x\">E</a> & co");
    SKIP_WITHOUT_DESKTOP(run);
    ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.output;
    ASSERT_TRUE(run.output.starts_with("answer: null\ncount 1\n")) << run.output;
    // The probe's line "answer: null" and the count hold no brace, so the first one starts the
    // JSON history.
    const auto history = parse_json_value(run.output.substr(run.output.find('{')));
    ASSERT_TRUE(history) << run.output;
    const JsonValue& item = history->find("data")->as_array().at(0).as_array().at(0);
    // The body reaches the server escaped, so it renders the text as typed.
    EXPECT_EQ(item.find("body")->find("data")->as_string(),
              "Winner &lt;a href=&quot;x&quot;&gt;E&lt;/a&gt; &amp; co");
    // The summary is not a markup field in desktop notifications, so the title is sent without
    // escaping.
    EXPECT_EQ(item.find("summary")->find("data")->as_string(), "Event <b>done</b>");
    const std::string& message = item.find("message")->find("data")->as_string();
    EXPECT_EQ(message.find("<a"), std::string::npos) << message;
    EXPECT_EQ(message.find("<b>done"), std::string::npos) << message;
}

TEST(NotifyDesktop, DisabledShowsNothing) {
    ScratchDir app("vt-notify-app");
    const auto run = run_on_desktop(app.path(), "off", "Event done", "All games played");
    SKIP_WITHOUT_DESKTOP(run);
    ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.output;
    EXPECT_TRUE(run.output.starts_with("answer: null\ncount 0\n")) << run.output;
}

TEST(NotifyDesktop, NoServiceAnswersItsError) {
    ScratchDir app("vt-notify-app");
    // The bus address names a socket that does not exist in the scratch directory. The empty
    // DISPLAY and the moved runtime directory keep the library from reaching a session bus another
    // way.
    const auto run = run_capture({VT_NOTIFY_PROBE, app.path().string(), "on", "Event done", "x"},
                                 {"DBUS_SESSION_BUS_ADDRESS=unix:path=" + (app.path() / "no-bus").string(),
                                  "DISPLAY=", "XDG_RUNTIME_DIR=" + app.path().string()});
    ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.output;
    // The probe exits with 0 for an error answer too, so the prefix is what tells the outcomes
    // apart.
    ASSERT_TRUE(run.output.starts_with("error: ")) << run.output;
    // Longer than the bare prefix and line break, so the error carries some text.
    EXPECT_GT(run.output.size(), std::string("error: \n").size()) << run.output;
}

}  // namespace
}  // namespace vantorelle

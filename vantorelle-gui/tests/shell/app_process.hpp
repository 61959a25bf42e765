/*
 * Starts child processes for tests and ties their lifetime to C++ objects. PrivateDisplay spawns
 * an X server and learns its display number through a pipe; that name is then handed to
 * AppProcess, which prepares the home folder and environment and spawns the program. Afterwards
 * next_line pulls output through a buffer and wait_exit collects the status. In both classes pid_
 * tells the destructor whether a child is left to stop. The display has to outlive the
 * applications using it, since its destructor ends the server.
 */
#pragma once
// The application in a child process on a private Xvfb display: a scratch
// home with its XDG folders (Documents inside it), standard output read line
// by line, standard error kept in a file, the exit status waited for with a
// deadline, and the child killed by its pid if it outlives the test.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/files.hpp"
#include "support/scratch_dir.hpp"

extern char** environ;

namespace vantorelle::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One Xvfb for a test program; its display is ":N".
class PrivateDisplay {
public:
    PrivateDisplay() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
        ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        // With -displayfd the server picks a free display itself and writes its number to
        // descriptor 3, so test programs running side by side need not agree on one.
        std::vector<std::string> args = {"Xvfb", "-displayfd", "3", "-screen", "0", "1920x1200x24", "-nolisten", "tcp"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int rc = ::posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
        ::posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        if (rc != 0) {
            ::close(fds[0]);
            // A failed spawn leaves the pid unspecified, so it is reset here to keep the
            // destructor from signalling some other process. The name stays empty.
            pid_ = -1;
            return;
        }
        // Digits arrive up to a newline, so "99\n" becomes ":99". The parent's write end is
        // already closed, which lets read report the end if the server dies early; the ten seconds
        // apply to each wait for a byte, not to the whole number.
        std::string number;
        char c;
        pollfd p{fds[0], POLLIN, 0};
        while (::poll(&p, 1, 10000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
        ::close(fds[0]);
        if (!number.empty()) name_ = ":" + number;
    }
    ~PrivateDisplay() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // A copy would stop and reap the same pid a second time.
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;

    // Empty when Xvfb could not start.
    const std::string& name() const { return name_; }

private:
    pid_t pid_ = -1;
    std::string name_;
};

// One child per object. Its standard output goes into a pipe that only next_line drains, so a
// child that writes more than the pipe holds blocks until the test reads; wait_exit does not read.
class AppProcess {
public:
    // `display` empty: no DISPLAY at all.
    AppProcess(const std::string& exe, const std::vector<std::string>& args, const std::string& display,
               const fs::path& home)
        : home_(home) {
        fs::create_directories(home / "Documents");
        fs::create_directories(home / ".config");
        fs::create_directories(home / ".local/share");
        fs::create_directories(home / "runtime");
        // The XDG rules ask for a runtime folder that only its owner can enter, so the mode is
        // replaced whatever the umask gave.
        fs::permissions(home / "runtime", fs::perms::owner_all, fs::perm_options::replace);
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the child starts.
        std::ofstream(home / ".config/user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n";

        std::map<std::string, std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string kv = *e;
            // Splits at the first equals sign, so "A=b=c" gives A the value "b=c".
            const auto eq = kv.find('=');
            if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
        }
        // Both are dropped before the optional DISPLAY is set, otherwise the child could open on
        // the desktop of whoever runs the tests.
        env.erase("DISPLAY");
        env.erase("WAYLAND_DISPLAY");
        if (!display.empty()) env["DISPLAY"] = display;
        env["HOME"] = home.string();
        env["XDG_CONFIG_HOME"] = (home / ".config").string();
        env["XDG_DATA_HOME"] = (home / ".local/share").string();
        env["XDG_CACHE_HOME"] = (home / ".cache").string();
        env["XDG_RUNTIME_DIR"] = (home / "runtime").string();
        // Names a socket that this constructor does not create, which keeps the child off the
        // inherited session bus.
        env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (home / "runtime/no-bus").string();
        env["NO_AT_BRIDGE"] = "1";
        std::vector<std::string> env_text;
        for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
        // These pointers refer into env_text, which must be complete and stay unchanged until the
        // spawn.
        std::vector<char*> envp;
        for (auto& e : env_text) envp.push_back(e.data());
        envp.push_back(nullptr);

        std::vector<std::string> all = {exe};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);

        int out[2];
        // Close-on-exec keeps both pipe ends out of the child, apart from the copy placed on
        // descriptor 1. A stray write end would hold back the end of the stream.
        if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        ::posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        const std::string err = stderr_path().string();
        ::posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int rc = ::posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
        ::posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        out_ = out[0];
        if (rc != 0) throw std::runtime_error("cannot start " + exe);
    }
    ~AppProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) ::close(out_);
    }
    AppProcess(const AppProcess&) = delete;
    AppProcess& operator=(const AppProcess&) = delete;

    pid_t pid() const { return pid_; }
    fs::path stderr_path() const { return home_ / "stderr.txt"; }
    std::string stderr_text() const { return test_support::read_file(stderr_path()); }

    // The next line on standard output, or none at the deadline or its end.
    std::optional<std::string> next_line(std::chrono::milliseconds timeout = 20s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            // Buffered lines are served before the clock is checked. One read of "a\nb\n" answers
            // two calls, the second without touching the pipe.
            if (const auto nl = buffer_.find('\n'); nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{out_, POLLIN, 0};
            // A timeout or an interrupted poll goes round again, and the deadline check above
            // decides.
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char chunk[4096];
            const ssize_t n = ::read(out_, chunk, sizeof chunk);
            // At the end of the stream, text without a final newline stays in the buffer and is
            // not returned.
            if (n <= 0) return std::nullopt;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    // The exit status (or 128 + the signal), none while it still runs at the
    // deadline.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout = 20s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            int status = 0;
            const pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                // Once reaped, the pid may be reused by the system, so it is forgotten and the
                // destructor will not kill a stranger.
                pid_ = -1;
                // An exit with 3 gives 3; death by SIGKILL, signal 9, gives 137.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            // Checked after waitpid, so even a zero timeout notices a child that has already
            // ended.
            if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
            std::this_thread::sleep_for(20ms);
        }
    }

private:
    fs::path home_;
    pid_t pid_ = -1;
    int out_ = -1;
    // Bytes read from the pipe but not yet handed out as lines.
    std::string buffer_;
};

}  // namespace vantorelle::testing

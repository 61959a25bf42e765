/*
 * Resolves a path to the folder to show and starts xdg-open on it without waiting. reveal_target
 * accepts only an existing folder or regular file; reveal_path then spawns the launcher with a
 * clean signal state and leaves a detached thread to collect it. Success means that the launcher
 * started, not that a window opened.
 */
#include "commands/reveal.hpp"

#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "preferences/files.hpp"

extern char** environ;

namespace vantorelle {
namespace {

namespace fs = std::filesystem;

std::unexpected<std::string> refused(const std::string& what, std::string_view why) {
    return std::unexpected(fmt::format("cannot reveal {}: {}", what, why));
}

// Waits for the file manager's launcher on a thread of its own, so that no
// zombie stays behind and the command does not wait.
void reap_in_background(pid_t pid) {
    std::thread([pid] {
        ::pthread_setname_np(::pthread_self(), "vt-reveal-reap");
        int status = 0;
        // A signal can interrupt the wait; stopping at EINTR would leave the child uncollected.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

}  // namespace

std::expected<fs::path, std::string> reveal_target(const std::string& path) {
    if (path.empty()) return refused(path, os_error_text(ENOENT));
    std::error_code ec;
    // Resolves symbolic links and fails if the path does not exist. A link /a/x to the file /b/y
    // therefore reveals /b, not /a.
    fs::path canonical = fs::canonical(fs::path(path), ec);
    if (ec) return refused(path, os_error_text(ec.value()));
    struct stat st {};
    if (::stat(canonical.c_str(), &st) != 0) return refused(path, os_error_text(errno));
    if (S_ISDIR(st.st_mode)) return canonical;
    if (S_ISREG(st.st_mode)) return canonical.parent_path();
    // Sockets, pipes and devices end here.
    return refused(path, "not a file or folder");
}

JsonAnswer reveal_path(const std::string& path) {
    auto target = reveal_target(path);
    if (!target) return std::unexpected(target.error());
    const std::string folder = target->string();

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attr);
    // Only the standard streams: a file manager must never hold a run
    // folder's lock or an engine's pipe.
    ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // A blocked-signal mask survives exec, so the child is given an empty one.
    sigset_t no_signals;
    sigemptyset(&no_signals);
    // Ignored signals also stay ignored across exec; these two are put back to their default
    // action.
    sigset_t default_signals;
    sigemptyset(&default_signals);
    sigaddset(&default_signals, SIGPIPE);
    sigaddset(&default_signals, SIGCHLD);
    ::posix_spawnattr_setsigmask(&attr, &no_signals);
    ::posix_spawnattr_setsigdefault(&attr, &default_signals);
    ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    char program[] = "xdg-open";
    std::string argument = folder;
    // argv needs writable strings, hence the local copies. The folder is canonical and so starts
    // with a slash, which keeps xdg-open from reading it as an option.
    char* argv[] = {program, argument.data(), nullptr};
    pid_t pid = -1;
    const int error = ::posix_spawnp(&pid, program, &actions, &attr, argv, environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attr);
    // posix_spawnp returns the error number itself, so errno is not consulted. The pid is
    // meaningful only past this check.
    if (error != 0) return refused(folder, os_error_text(error));
    reap_in_background(pid);
    return null_answer();
}

}  // namespace vantorelle

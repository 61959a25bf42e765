#pragma once
// Runs a piece of a test as an ordinary user, for checks of write and
// search permission that root would pass anyway. As root the work runs in a
// forked child that drops to "nobody" for good (setresgid/setresuid); as
// any other user it runs in place. The work's text comes back to the test.

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <string>

namespace vantorelle::test_support {

struct UnprivilegedRun {
    std::optional<std::string> output;  // none: could not run unprivileged
    std::string why_not;                // the reason when there is no output
};

inline UnprivilegedRun run_unprivileged(const std::function<std::string()>& work) {
    if (::geteuid() != 0) return {work(), {}};
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr) return {std::nullopt, "running as root and there is no user 'nobody' to drop to"};
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;

    int fds[2];
    if (::pipe(fds) != 0) return {std::nullopt, "pipe failed"};
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return {std::nullopt, "fork failed"};
    }
    if (pid == 0) {
        ::close(fds[0]);
        // Exit status 2: the drop itself failed.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0) {
            ::_exit(2);
        }
        const std::string text = work();
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::write(fds[1], text.data() + done, text.size() - done);
            if (n <= 0) ::_exit(3);
            done += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string text;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n > 0) {
            text.append(buf, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status)) return {std::nullopt, "the unprivileged child died"};
    if (WEXITSTATUS(status) == 2) return {std::nullopt, "cannot drop from root to 'nobody' (setresuid refused)"};
    if (WEXITSTATUS(status) != 0) return {std::nullopt, "the unprivileged child failed"};
    return {std::move(text), {}};
}

}  // namespace vantorelle::test_support

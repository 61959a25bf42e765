/*
 * Runs a child program in a process group of its own and collects its two output streams through
 * pipes. One poll loop reads both pipes and watches for the end of the child until the deadline.
 * An ended child stays a zombie until the reap after the loop, so its pid still names the right
 * group when that group is killed. Failures before the start close the pipes and return early;
 * once the child runs, every way out of the loop goes through the same kill, close and reap steps.
 */
#include "trf/program_run.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <optional>

#include "util/channel.hpp"

extern char** environ;

namespace vantorelle {
namespace {

void close_fd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        // The -1 makes a second close harmless, and the poll loop reads it as a finished stream.
        fd = -1;
    }
}

// Releases the spawn attributes however the start ends.
struct SpawnSetup {
    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attr{};
    bool have_actions = false;
    bool have_attr = false;
    ~SpawnSetup() {
        if (have_actions) posix_spawn_file_actions_destroy(&actions);
        if (have_attr) posix_spawnattr_destroy(&attr);
    }
};

// The wait status, or nothing when the child was reaped elsewhere.
std::optional<int> reap(pid_t pid) {
    int status = 0;
    for (;;) {
        // Blocks until the child ends, so after a deadline the group has to be killed first.
        if (::waitpid(pid, &status, 0) == pid) return status;
        if (errno != EINTR) return std::nullopt;
    }
}

// True once the child has ended; it stays a zombie (WNOWAIT), so its pid and
// process-group id cannot be reused before we reap it.
bool has_exited(pid_t pid) {
    // With WNOHANG the call also succeeds while the child still runs and leaves si_pid at 0, hence
    // the comparison with pid. ECHILD means there is no child left to wait for and counts as
    // ended.
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno == ECHILD;
    return info.si_pid == pid;
}

}  // namespace

std::expected<PairingProgramRun, PairingProgramFailure> run_pairing_program(
    const std::string& program, const std::vector<std::string>& args, std::chrono::milliseconds deadline) {
    using Failure = PairingProgramFailure;
    const auto system_failure = [](int e) { return std::unexpected(Failure{Failure::Kind::System, e}); };

    int out_pipe[2] = {-1, -1};
    int err_pipe[2] = {-1, -1};
    // Close-on-exec keeps these ends out of other programs the process starts meanwhile; a stray
    // copy of a write end would hold back end of file.
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) return system_failure(errno);
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
        // Saved before the closes, which may change errno.
        const int e = errno;
        close_fd(out_pipe[0]);
        close_fd(out_pipe[1]);
        return system_failure(e);
    }
    const auto close_all = [&] {
        for (int* fd : {&out_pipe[0], &out_pipe[1], &err_pipe[0], &err_pipe[1]}) close_fd(*fd);
    };

    SpawnSetup setup;
    // The posix_spawn calls return their error number instead of setting errno. Each step runs
    // only while rc is 0, so the first error is the one reported.
    int rc = posix_spawn_file_actions_init(&setup.actions);
    setup.have_actions = rc == 0;
    if (rc == 0) rc = posix_spawnattr_init(&setup.attr);
    setup.have_attr = setup.have_actions && rc == 0;
    if (rc == 0) rc = posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    // The copies made by dup2 do not inherit close-on-exec, so descriptors 1 and 2 survive into
    // the program.
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(&setup.actions, out_pipe[1], 1);
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(&setup.actions, err_pipe[1], 2);
    // Nothing of ours beyond the three streams reaches the program, whether or
    // not every other part of the process marked its descriptors close-on-exec.
    if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
    sigset_t empty_mask;
    sigset_t all_signals;
    sigemptyset(&empty_mask);
    sigfillset(&all_signals);
    if (rc == 0) {
        // The attributes set below take effect only through these flags. Blocked and ignored
        // signals would otherwise carry over into the program.
        rc = posix_spawnattr_setflags(&setup.attr,
                                      POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    // Group 0 makes the child the leader of a new group whose id is its own pid, which is why
    // killpg(pid) reaches its descendants and not us.
    if (rc == 0) rc = posix_spawnattr_setpgroup(&setup.attr, 0);
    if (rc == 0) rc = posix_spawnattr_setsigmask(&setup.attr, &empty_mask);
    if (rc == 0) rc = posix_spawnattr_setsigdefault(&setup.attr, &all_signals);
    if (rc != 0) {
        close_all();
        return system_failure(rc);
    }

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid = -1;
    rc = posix_spawnp(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(), environ);
    // While we hold a write end, reading never reaches end of file and the loop would run to the
    // deadline.
    close_fd(out_pipe[1]);
    close_fd(err_pipe[1]);
    if (rc != 0) {
        close_all();
        return std::unexpected(Failure{Failure::Kind::CannotStart, rc});
    }

    // A pidfd lets one poll wait for output and for the end of the program;
    // without one (old kernels) we look at the child every few milliseconds.
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));

    PairingProgramRun run;
    // These point at the pipe variables themselves, so a stream closed in the loop is already -1
    // when close_all runs.
    std::array<int*, 2> streams = {&out_pipe[0], &err_pipe[0]};
    std::array<std::string*, 2> sinks = {&run.out, &run.err};
    const auto end = deadline_after(deadline);
    bool exited = false;
    bool timed_out = false;
    char buffer[65536];

    for (;;) {
        if (!exited && has_exited(pid)) {
            exited = true;
            // An ended child keeps its pidfd readable, and poll would return at once on every
            // pass.
            close_fd(pidfd);
            // Leftovers of the program must not outlive it (nor hold its pipes).
            ::killpg(pid, SIGKILL);
        }
        // The end of the child is not enough, since its last output may still sit in the pipes. A
        // descendant that left the group and holds a pipe open keeps the loop going until the
        // deadline.
        if (exited && *streams[0] < 0 && *streams[1] < 0) break;

        const auto now = std::chrono::steady_clock::now();
        // Tested on every pass, so a program that prints without end is stopped too.
        if (now >= end) {
            timed_out = true;
            break;
        }
        // Rounded up: 0.4 ms cut down to 0 would make poll return at once and the loop spin until
        // the deadline.
        auto wait_ms = std::chrono::ceil<std::chrono::milliseconds>(end - now).count();
        if (!exited && pidfd < 0) wait_ms = std::min<long long>(wait_ms, 10);
        wait_ms = std::min<long long>(wait_ms, INT_MAX);

        // Open descriptors are packed without gaps; which maps a slot back to its stream, 0 or 1,
        // with 2 for the pidfd.
        std::array<pollfd, 3> fds{};
        std::array<int, 3> which{};
        nfds_t n = 0;
        for (int s = 0; s < 2; ++s) {
            if (*streams[s] >= 0) {
                fds[n] = pollfd{*streams[s], POLLIN, 0};
                which[n++] = s;
            }
        }
        if (!exited && pidfd >= 0) {
            fds[n] = pollfd{pidfd, POLLIN, 0};
            which[n++] = 2;
        }
        const int ready = ::poll(fds.data(), n, static_cast<int>(wait_ms));
        if (ready < 0) {
            if (errno == EINTR) continue;
            timed_out = true;  // cannot wait any more: treat as a hung program
            break;
        }
        for (nfds_t i = 0; i < n; ++i) {
            // The pidfd serves to wake the loop; has_exited notes the end on the next pass. Any
            // other event leads to a read, so a hang-up without data shows as end of file.
            if (which[i] == 2 || fds[i].revents == 0) continue;
            int& fd = *streams[which[i]];
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got > 0) {
                sinks[which[i]]->append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                // End of file or a real error finishes the stream, while EINTR and EAGAIN leave it
                // open for the next pass.
                close_fd(fd);
            }
        }
    }

    if (timed_out) ::killpg(pid, SIGKILL);
    close_fd(pidfd);
    close_all();
    const auto status = reap(pid);
    // What was read before the deadline is dropped with run.
    if (timed_out) return std::unexpected(Failure{Failure::Kind::DeadlinePassed, 0});

    if (status && WIFEXITED(*status)) {
        run.exit_code = WEXITSTATUS(*status);
        run.success = run.exit_code == 0;
    } else {
        run.exit_code = -1;
        run.success = false;
    }
    return run;
}

}  // namespace vantorelle

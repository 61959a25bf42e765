#include "engine/process.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "config/resolved_engine.hpp"
#include "engine/groups.hpp"
#include "util/text.hpp"

extern char** environ;

namespace vantorelle {
namespace {

constexpr std::size_t kBufferSize = 8 * 1024;
constexpr auto kSpin = std::chrono::microseconds(50);

// The system's description of an error number with " (os error N)".
std::string os_error_text(int error) { return CoreError::io(error).text(); }

void ignore_sigpipe_once() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction sa {};
        sa.sa_handler = SIG_IGN;
        sigemptyset(&sa.sa_mask);
        ::sigaction(SIGPIPE, &sa, nullptr);
    });
}

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Both ends close-on-exec and above the standard descriptors, so the child's
// dup2 onto 0, 1 and 2 can never clobber another pipe end.
bool make_pipe(int (&fds)[2]) {
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    for (int& fd : fds) {
        if (fd > 2) continue;
        const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
        if (moved < 0) {
            const int saved = errno;
            ::close(fds[0]);
            ::close(fds[1]);
            errno = saved;
            return false;
        }
        ::close(fd);
        fd = moved;
    }
    return true;
}

// Linux allows 15 bytes; cut before a UTF-8 sequence, never inside one.
std::string thread_name(std::string_view prefix, std::string_view engine) {
    std::string name = fmt::format("{}{}", prefix, engine);
    if (name.size() <= 15) return name;
    std::size_t cut = 15;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
    return name;
}

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// What one reader thread owns: its pipe end, the transcript share and, for
// standard output, the only sending end of the line queue.
struct ReaderJob {
    int fd = -1;
    bool is_stdout = false;
    std::string name;
    std::shared_ptr<TranscriptWriter> transcript;
    Sender<EngineLine> lines;

    ~ReaderJob() {
        if (fd >= 0) ::close(fd);
    }

    // False ends the reader.
    bool handle(std::string_view raw) {
        if (!is_valid_utf8(raw)) return false;
        if (!raw.empty() && raw.back() == '\n') {
            raw.remove_suffix(1);
            if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
        }
        if (!is_stdout) {
            if (transcript) transcript->error_output(raw);
            return true;
        }
        const auto received = std::chrono::steady_clock::now();
        if (transcript) transcript->received(raw);
        return lines.send(EngineLine{received, std::string(raw)});
    }

    void run() {
        char buf[kBufferSize];
        std::string partial;
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                // A last line without its line feed still counts.
                if (n == 0 && !partial.empty()) handle(partial);
                return;
            }
            std::string_view chunk(buf, static_cast<std::size_t>(n));
            for (;;) {
                const auto nl = chunk.find('\n');
                if (nl == std::string_view::npos) {
                    partial.append(chunk);
                    break;
                }
                bool go_on;
                if (partial.empty()) {
                    go_on = handle(chunk.substr(0, nl + 1));
                } else {
                    partial.append(chunk.substr(0, nl + 1));
                    go_on = handle(partial);
                    partial.clear();
                }
                if (!go_on) return;
                chunk.remove_prefix(nl + 1);
            }
        }
    }
};

void* reader_main(void* arg) {
    std::unique_ptr<ReaderJob> job(static_cast<ReaderJob*>(arg));
    const std::string name = thread_name(job->is_stdout ? "stdout:" : "stderr:", job->name);
    ::pthread_setname_np(::pthread_self(), name.c_str());
    job->run();
    return nullptr;
}

// 0 or the error number of pthread_create; the job is consumed either way.
int start_reader(std::unique_ptr<ReaderJob> job) {
    pthread_attr_t attr;
    if (int rc = ::pthread_attr_init(&attr); rc != 0) return rc;
    ::pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const int rc = ::pthread_create(&thread, &attr, reader_main, job.get());
    ::pthread_attr_destroy(&attr);
    if (rc == 0) job.release();
    return rc;
}

}  // namespace

std::string_view priority_display_name(ProcessPriority priority) {
    switch (priority) {
        case ProcessPriority::Idle: return "Idle";
        case ProcessPriority::BelowNormal: return "BelowNormal";
        case ProcessPriority::Normal: return "Normal";
        case ProcessPriority::AboveNormal: return "AboveNormal";
        case ProcessPriority::High: return "High";
    }
    return "Normal";
}

std::optional<int> priority_nice_value(ProcessPriority priority) {
    switch (priority) {
        case ProcessPriority::Idle: return 19;
        case ProcessPriority::BelowNormal: return 10;
        case ProcessPriority::Normal: return std::nullopt;
        case ProcessPriority::AboveNormal: return -5;
        case ProcessPriority::High: return -10;
    }
    return std::nullopt;
}

Result<EngineProcess> EngineProcess::spawn(const ResolvedEngine& engine,
                                           const std::optional<std::filesystem::path>& transcript_path) {
    ignore_sigpipe_once();
    auto spawn_error = [&](std::string detail) {
        return fail(CoreError::engine(engine.name, fmt::format("spawn '{}': {}", engine.cmd, detail)));
    };

    // A NUL byte would silently cut an argument short.
    bool nul = has_nul(engine.cmd) || (engine.dir && has_nul(engine.dir->native()));
    for (const auto& a : engine.args) nul = nul || has_nul(a);
    for (const auto& [k, v] : engine.env) nul = nul || has_nul(k) || has_nul(v);
    if (nul) return spawn_error("command, argument or environment contains a NUL byte");

    std::vector<char*> argv;
    argv.reserve(engine.args.size() + 2);
    argv.push_back(const_cast<char*>(engine.cmd.c_str()));
    for (const auto& a : engine.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    // Inherited variables, each configured one replacing its namesake, set
    // in ascending key order.
    std::vector<std::string> env_text;
    for (char** e = environ; e && *e; ++e) {
        const std::string_view kv(*e);
        const std::string key(kv.substr(0, kv.find('=')));
        if (!engine.env.contains(key)) env_text.emplace_back(kv);
    }
    for (const auto& [k, v] : engine.env) env_text.push_back(fmt::format("{}={}", k, v));
    std::vector<char*> envp;
    envp.reserve(env_text.size() + 1);
    for (auto& kv : env_text) envp.push_back(kv.data());
    envp.push_back(nullptr);

    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
    auto close_all = [&] {
        for (int* p : {in, out, err}) {
            close_fd(p[0]);
            close_fd(p[1]);
        }
    };
    if (!make_pipe(in) || !make_pipe(out) || !make_pipe(err)) {
        const int saved = errno;
        close_all();
        return spawn_error(os_error_text(saved));
    }

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attr);
    if (engine.dir) ::posix_spawn_file_actions_addchdir_np(&actions, engine.dir->c_str());
    ::posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    ::posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    ::posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    // Descriptors opened without close-on-exec elsewhere in the process must
    // not reach the engine either.
    ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    ::posix_spawnattr_setpgroup(&attr, 0);
    ::posix_spawnattr_setsigdefault(&attr, &all);  // SIGPIPE back to default for the engine
    ::posix_spawnattr_setsigmask(&attr, &none);

    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, engine.cmd.c_str(), &actions, &attr, argv.data(), envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attr);
    close_fd(in[0]);
    close_fd(out[1]);
    close_fd(err[1]);
    if (rc != 0) {
        close_all();
        return spawn_error(os_error_text(rc));
    }

    EngineProcess process;
    process.name_ = engine.name;
    process.pid_ = pid;
    process.reaped_ = false;
    note_engine_group(pid);
    process.stdin_fd_ = in[1];
    in[1] = -1;

    if (transcript_path) {
        auto writer = TranscriptWriter::open(*transcript_path, engine.cmd);
        if (!writer) {
            close_all();
            return fail(std::move(writer.error()));  // `process` kills and reaps on the way out
        }
        process.transcript_ = std::move(*writer);
    }

    auto [tx, rx] = make_channel<EngineLine>();
    process.lines_ = std::move(rx);

    auto out_job = std::make_unique<ReaderJob>();
    out_job->fd = std::exchange(out[0], -1);
    out_job->is_stdout = true;
    out_job->name = engine.name;
    out_job->transcript = process.transcript_;
    out_job->lines = std::move(tx);
    if (int e = start_reader(std::move(out_job)); e != 0) {
        close_all();
        return fail(CoreError::engine(engine.name, fmt::format("spawn stdout reader: {}", os_error_text(e))));
    }

    auto err_job = std::make_unique<ReaderJob>();
    err_job->fd = std::exchange(err[0], -1);
    err_job->name = engine.name;
    err_job->transcript = process.transcript_;
    if (int e = start_reader(std::move(err_job)); e != 0) {
        close_all();
        return fail(CoreError::engine(engine.name, fmt::format("spawn stderr reader: {}", os_error_text(e))));
    }
    return process;
}

EngineProcess::EngineProcess(EngineProcess&& other) noexcept
    : name_(std::move(other.name_)),
      pid_(std::exchange(other.pid_, -1)),
      reaped_(std::exchange(other.reaped_, true)),
      stdin_fd_(std::exchange(other.stdin_fd_, -1)),
      write_buffer_(std::move(other.write_buffer_)),
      last_write_(other.last_write_),
      lines_(std::move(other.lines_)),
      transcript_(std::move(other.transcript_)) {}

EngineProcess& EngineProcess::operator=(EngineProcess&& other) noexcept {
    if (this != &other) {
        release();
        name_ = std::move(other.name_);
        pid_ = std::exchange(other.pid_, -1);
        reaped_ = std::exchange(other.reaped_, true);
        stdin_fd_ = std::exchange(other.stdin_fd_, -1);
        write_buffer_ = std::move(other.write_buffer_);
        last_write_ = other.last_write_;
        lines_ = std::move(other.lines_);
        transcript_ = std::move(other.transcript_);
    }
    return *this;
}

EngineProcess::~EngineProcess() { release(); }

void EngineProcess::release() {
    kill_and_reap();
    close_fd(stdin_fd_);
    lines_ = Receiver<EngineLine>();
    transcript_.reset();
}

Result<EngineProcess::Clock::time_point> EngineProcess::write_line(std::string_view line) {
    // Recorded before the engine gets it, also when the write then fails.
    if (transcript_) transcript_->sent(line);
    write_buffer_.assign(line);
    write_buffer_.push_back('\n');
    std::string_view rest = write_buffer_;
    while (!rest.empty()) {
        const ssize_t n = stdin_fd_ < 0 ? (errno = EBADF, -1) : ::write(stdin_fd_, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const std::string why = n < 0 ? os_error_text(errno) : "failed to write whole buffer";
            return fail(CoreError::engine(name_, fmt::format("write '{}': {}", line, why)));
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    if (write_buffer_.capacity() > kBufferSize) write_buffer_.shrink_to_fit();
    last_write_ = Clock::now();
    return last_write_;
}

std::expected<EngineLine, RecvError> EngineProcess::recv_line_until(Clock::time_point deadline) {
    // Engines answer many commands within microseconds ("readyok", the
    // first line of a search): a short spin right after a command spares the
    // receiver the wake-up from sleep, which would otherwise add a third of a
    // pipe round trip. Lines in the middle of a search come milliseconds
    // apart; spinning for those only burns CPU the engines need.
    const auto spin_end = std::min(deadline, last_write_ + kSpin);
    for (;;) {
        auto line = lines_.try_recv();
        if (line || line.error() == RecvError::Closed) return line;
        if (Clock::now() >= spin_end) break;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#elif defined(__aarch64__)
        asm volatile("yield");
#endif
    }
    return lines_.recv_until(deadline);
}

EngineProcess::Status EngineProcess::peek() {
    if (reaped_) return Status::Gone;
    siginfo_t info{};
    int rc;
    do {
        rc = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) {
        // Reaped behind our back: the id is no longer ours to signal.
        forget_engine_group(pid_);
        reaped_ = true;
        return Status::Gone;
    }
    return info.si_pid == 0 ? Status::Running : Status::Exited;
}

void EngineProcess::kill_group_and_reap() {
    if (reaped_) return;
    // The unreaped leader keeps the group id reserved, so this reaches only
    // the engine's own group; the second call covers an engine that left it.
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    // Off the list before the reap frees the id.
    forget_engine_group(pid_);
    int status;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
}

Result<void> EngineProcess::set_affinity(std::span<const std::size_t> cpus) {
    if (cpus.empty()) return {};
    auto failure = [&](std::string why) {
        return fail(CoreError::engine(name_, fmt::format("apply CPU affinity [{}]: {}", fmt::join(cpus, ", "), why)));
    };
    cpu_set_t set;
    CPU_ZERO(&set);
    for (std::size_t cpu : cpus) {
        if (cpu >= CPU_SETSIZE) return failure("logical CPU exceeds CPU_SETSIZE");
        CPU_SET(cpu, &set);
    }
    if (peek() == Status::Gone) return failure(os_error_text(ESRCH));
    if (::sched_setaffinity(pid_, sizeof set, &set) != 0) return failure(os_error_text(errno));
    // The call pins one thread; threads the engine already started (its
    // search threads, created while the options were set) need their own.
    // Threads started from now on inherit the mask; a pass that finds no new
    // thread ends it.
    std::set<pid_t> done{pid_};
    for (int pass = 0; pass < 8; ++pass) {
        bool fresh = false;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(fmt::format("/proc/{}/task", pid_), ec)) {
            const auto tid = parse_unsigned<std::uint32_t>(entry.path().filename().string());
            if (!tid || !done.insert(static_cast<pid_t>(*tid)).second) continue;
            fresh = true;
            // A thread that ended meanwhile needs no mask.
            if (::sched_setaffinity(static_cast<pid_t>(*tid), sizeof set, &set) != 0 && errno != ESRCH) {
                return failure(os_error_text(errno));
            }
        }
        if (!fresh) break;
    }
    return {};
}

Result<void> EngineProcess::set_priority(ProcessPriority priority) {
    const auto nice = priority_nice_value(priority);
    if (!nice) return {};
    auto failure = [&](int error) {
        return fail(CoreError::engine(
            name_, fmt::format("apply process priority {}: {}", priority_display_name(priority), os_error_text(error))));
    };
    if (peek() == Status::Gone) return failure(ESRCH);
    if (::setpriority(PRIO_PROCESS, static_cast<id_t>(pid_), *nice) != 0) return failure(errno);
    return {};
}

bool EngineProcess::wait_with_deadline(Clock::duration timeout) {
    const auto deadline = deadline_after(timeout);
    for (;;) {
        if (peek() != Status::Running) {
            kill_group_and_reap();
            return true;
        }
        const auto now = Clock::now();
        if (now >= deadline) return false;
        // sleep_for resumes after a signal with the remaining time.
        std::this_thread::sleep_for(std::min<Clock::duration>(std::chrono::milliseconds(10), deadline - now));
    }
}

bool EngineProcess::is_running() { return peek() == Status::Running; }

void EngineProcess::kill_and_reap() {
    if (peek() == Status::Gone) return;
    kill_group_and_reap();
}

}  // namespace vantorelle

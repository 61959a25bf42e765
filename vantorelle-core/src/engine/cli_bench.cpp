/*
 * Runs a benchmark command in a process group of its own, drains its two output pipes on two
 * threads while the calling thread watches for its exit, then searches the kept text for counts.
 * The outcome goes into the report as one check and one result, a failed launch included. The
 * order of the ending matters: the leader's exit is noticed without reaping it, its group is
 * killed, it is reaped, and the readers are joined before the strings they fill are used. The
 * parsing helpers work on views into one text and compare offsets in it to tell which number came
 * last.
 */
#include "engine/cli_bench.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "util/channel.hpp"
#include "util/text.hpp"

extern char** environ;

namespace vantorelle {
namespace {

using Clock = std::chrono::steady_clock;
// Kept per stream. Older output is dropped while reading, so a count printed further from the end
// than this is not found.
constexpr std::size_t kTailBytes = 65536;
constexpr std::size_t kChunkBytes = 4096;
// How long the readers go on after the deadline: the group is killed then and
// its pipes close at once; only a process that left the group holds them.
constexpr std::chrono::seconds kReaderGrace{1};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

// Cuts both ends back to the first character that `keep` accepts and leaves the inside alone. With
// is_digit, "(1,234)." becomes "1,234"; a word without a digit becomes empty.
template <typename Keep>
std::string_view trim_if_not(std::string_view s, Keep keep) {
    while (!s.empty() && !keep(s.front())) s.remove_prefix(1);
    while (!s.empty() && !keep(s.back())) s.remove_suffix(1);
    return s;
}

// A count as engines print it: surrounding punctuation dropped, "_" and ","
// inside allowed as separators.
std::optional<std::uint64_t> read_count(std::string_view word) {
    const auto digits = trim_if_not(word, is_digit);
    std::string clean;
    for (char c : digits) {
        if (c != '_' && c != ',') clean += c;
    }
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(clean.data(), clean.data() + clean.size(), value);
    // The whole cleaned text must be read: "12.5" stops at the dot and a number beyond 64 bits
    // sets `ec`, so both give nothing rather than a partial value.
    if (clean.empty() || ec != std::errc() || end != clean.data() + clean.size()) return std::nullopt;
    return value;
}

struct Match {
    std::size_t offset;  // where the number stands in the text
    std::uint64_t value;
};

// Where `word`, a view into `text`, starts in it.
std::size_t offset_in(std::string_view text, std::string_view word) {
    // Both pointers must lie in one buffer; a word copied into a string of its own would make the
    // subtraction meaningless.
    return static_cast<std::size_t>(word.data() - text.data());
}

// The last "N keyword" pair whose number reads.
std::optional<Match> last_number_before_keyword(std::string_view text, std::string_view keyword) {
    const auto words = split_ascii_words(text);
    // Walks backwards, so the first pair that reads is the last in the text. It stops at index 1
    // because the first word has no number before it.
    for (std::size_t k = words.size(); k-- > 1;) {
        // Punctuation around the keyword is dropped, so "nodes," matches "nodes", while
        // "nodes/second" keeps its inner slash and does not.
        if (!equals_ignoring_case(trim_if_not(words[k], is_alnum), keyword)) continue;
        if (const auto value = read_count(words[k - 1])) return Match{offset_in(text, words[k - 1]), *value};
    }
    return std::nullopt;
}

// The last "label : N" line, the label's words matched without letter case.
std::optional<Match> last_summary_line(std::string_view text, std::initializer_list<std::string_view> label) {
    std::optional<Match> found;
    std::size_t line_start = 0;
    // The start may equal the size: text ending in a newline has an empty last line, which is
    // looked at once before the loop breaks.
    while (line_start <= text.size()) {
        const auto nl = text.find('\n', line_start);
        const std::size_t line_end = nl == std::string_view::npos ? text.size() : nl;
        const std::string_view line = text.substr(line_start, line_end - line_start);
        const auto colon = line.find(':');
        if (colon != std::string_view::npos) {
            const auto head = split_ascii_words(line.substr(0, colon));
            // The sizes are compared first because this form of std::equal takes no end for the
            // label and would run past it. Comparing words makes the blanks before the colon
            // irrelevant.
            const bool same = head.size() == label.size() &&
                              std::equal(head.begin(), head.end(), label.begin(), equals_ignoring_case);
            if (same) {
                // The first word after the colon decides: "Nodes searched: 4,096 in 2 s" gives
                // 4096. A later matching line replaces `found`, but one whose number does not read
                // leaves it as it was.
                const auto rest = split_ascii_words(line.substr(colon + 1));
                if (!rest.empty()) {
                    if (const auto value = read_count(rest.front())) {
                        found = Match{offset_in(text, rest.front()), *value};
                    }
                }
            }
        }
        if (nl == std::string_view::npos) break;
        line_start = nl + 1;
    }
    return found;
}

// The leader is not reaped yet, so its id still names its group: the group
// is killed, the leader too in case it left the group, then it is reaped.
std::optional<std::int32_t> kill_group_and_reap(pid_t pid) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    // A leader that had already exited keeps its own status despite the signals, so exit code 3
    // comes back as 3. One that was still running dies of SIGKILL and gives nothing.
    int status = 0;
    pid_t rc;
    do {
        rc = ::waitpid(pid, &status, 0);
    } while (rc < 0 && errno == EINTR);
    if (rc != pid || !WIFEXITED(status)) return std::nullopt;
    return WEXITSTATUS(status);
}

bool make_pipe(int (&fds)[2]) {
    // Close-on-exec keeps other processes started meanwhile from inheriting a write end, which
    // would hold back end of file for the readers.
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    for (int& fd : fds) {
        // When the parent runs with a standard stream closed, a pipe end can land on 0, 1 or 2.
        // The child's file actions fill those numbers one by one and would overwrite an end they
        // still need, so such an end is moved to 3 or above.
        if (fd > 2) continue;
        const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
        // The first entry may already hold its moved number, so closing both entries releases the
        // whole pipe.
        if (moved < 0) {
            ::close(fds[0]);
            ::close(fds[1]);
            return false;
        }
        ::close(fd);
        fd = moved;
    }
    return true;
}

struct Child {
    pid_t pid = -1;
    int out = -1;
    int err = -1;
};

// Standard input is /dev/null: a benchmark must not wait for input, and an
// engine that falls back to reading commands meets end of input at once.
std::optional<Child> start_child(const std::string& command, const std::vector<std::string>& args,
                                 const std::optional<std::filesystem::path>& dir) {
    // The arguments are passed as C strings, which end at the first zero byte: "ab\0c" would reach
    // the engine as "ab".
    if (command.find('\0') != std::string::npos) return std::nullopt;
    for (const auto& a : args) {
        if (a.find('\0') != std::string::npos) return std::nullopt;
    }
    std::vector<char*> argv;
    // The pointers borrow from `command` and `args`, hence the loop by reference; both must stay
    // unchanged until the spawn call returns.
    argv.push_back(const_cast<char*>(command.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    int out[2] = {-1, -1}, err[2] = {-1, -1};
    if (!make_pipe(out)) return std::nullopt;
    if (!make_pipe(err)) {
        ::close(out[0]);
        ::close(out[1]);
        return std::nullopt;
    }
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attr);
    // The child carries out these actions in the order they are added. The directory change comes
    // first, so a relative command path with a slash is looked up from `dir`; closing everything
    // from 3 up comes last, after the pipe ends were copied to 1 and 2.
    if (dir) ::posix_spawn_file_actions_addchdir_np(&actions, dir->c_str());
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    ::posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // Ignored and blocked signals survive an exec, so the child is given default handling and an
    // empty mask. Group 0 makes the child's own id the group id, which the later kill of the
    // negative id relies on.
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    ::posix_spawnattr_setpgroup(&attr, 0);
    ::posix_spawnattr_setsigdefault(&attr, &all);
    ::posix_spawnattr_setsigmask(&attr, &none);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, command.c_str(), &actions, &attr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attr);
    ::close(out[1]);
    ::close(err[1]);
    // The parent's write ends are closed by now on success and failure alike; with one left open
    // the readers would not meet end of file.
    if (rc != 0) {
        ::close(out[0]);
        ::close(err[0]);
        return std::nullopt;
    }
    return Child{pid, out[0], err[0]};
}

// Reads the tail until end of file or `until`: a process that left the group
// (a session of its own) may hold the pipe open long after the benchmark.
std::string read_tail_until(int fd, Clock::time_point until) {
    std::string tail;
    char chunk[kChunkBytes];
    for (;;) {
        const auto now = Clock::now();
        if (now >= until) break;
        // Rounded up, since rounding down would turn the last fraction of a millisecond into a
        // zero wait and a busy loop.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
        pollfd p{fd, POLLIN, 0};
        // The wait is capped at a minute because poll takes an int, and a far deadline would not
        // fit. After the cap the loop simply waits again.
        const int ready = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(wait, 60000)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) break;
        if (ready == 0) continue;
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        // A hang-up wakes poll too; read then gives 0 once the pipe is empty, which is the normal
        // end.
        if (n <= 0) break;
        tail.append(chunk, static_cast<std::size_t>(n));
        // Trimming after each chunk bounds the string at 65536 + 4096 bytes, however much the
        // engine prints.
        if (tail.size() > kTailBytes) tail.erase(0, tail.size() - kTailBytes);
    }
    ::close(fd);
    // The cut may fall inside a multi-byte character, so the text is made valid UTF-8 here.
    return lossy_utf8(tail);
}

// The thread takes over `fd` and closes it. `into` is held by reference: it must outlive the
// thread and may be read only after the join.
std::thread start_reader(int fd, std::string& into, Clock::time_point until) {
    try {
        return std::thread([fd, &into, until] { into = read_tail_until(fd, until); });
    } catch (const std::system_error&) {
        std::fputs("failed to spawn thread\n", stderr);
        std::abort();
    }
}

}  // namespace

std::optional<std::uint64_t> read_benchmark_count(std::string_view text, std::string_view keyword) {
    auto best = last_number_before_keyword(text, keyword);
    std::optional<Match> summary;
    if (equals_ignoring_case(keyword, "nodes")) summary = last_summary_line(text, {"nodes", "searched"});
    else if (equals_ignoring_case(keyword, "nps")) summary = last_summary_line(text, {"nodes/second"});
    // The later number wins. In "10 nodes", newline, "Nodes searched: 90", the pair stands at
    // offset 0 and the summary number at 25, so the answer is 90.
    if (summary && (!best || summary->offset > best->offset)) best = summary;
    if (!best) return std::nullopt;
    return best->value;
}

// Without a deadline the call blocks for as long as some process holds the write end open.
std::string read_stream_tail(int fd) { return read_tail_until(fd, Clock::time_point::max()); }

void run_command_line_benchmark(ComplianceReport& report, const ComplianceRequest& request,
                                const std::string& command, const std::optional<std::filesystem::path>& dir) {
    if (!request.benchmark_args) {
        report.compute_compliant();
        return;
    }
    const auto start = Clock::now();
    // Both deadlines are fixed before the launch, so the time spent starting the process counts
    // against them.
    const auto deadline = deadline_after(request.benchmark_deadline);
    const auto readers_until = deadline_after(request.benchmark_deadline + kReaderGrace);
    BenchmarkResult result;
    result.arguments = *request.benchmark_args;

    std::vector<std::string> args = request.args;
    args.insert(args.end(), request.benchmark_args->begin(), request.benchmark_args->end());
    const auto child = start_child(command, args, dir);
    if (!child) {
        result.elapsed_ms = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
        result.stderr_tail = "benchmark process could not be launched";
    } else {
        std::string out_text, err_text;
        std::thread out_reader = start_reader(child->out, out_text, readers_until);
        std::thread err_reader = start_reader(child->err, err_text, readers_until);
        for (;;) {
            siginfo_t info{};
            int rc;
            do {
                // WNOWAIT leaves an exited leader unreaped, so its id cannot be reused before the
                // group is killed. WNOHANG reports a running one as success with si_pid 0, which
                // is why `info` is zeroed each round.
                rc = ::waitid(P_PID, static_cast<id_t>(child->pid), &info, WEXITED | WNOHANG | WNOWAIT);
            } while (rc < 0 && errno == EINTR);
            if (rc < 0) {
                // Reaped elsewhere: no exit code. Whatever it left in its group
                // would hold the pipes open.
                ::kill(-child->pid, SIGKILL);
                break;
            }
            if (info.si_pid != 0) {
                // The group is killed after a normal exit as well: children left in the background
                // would keep the pipes open and delay the joins.
                result.exit_code = kill_group_and_reap(child->pid);
                break;
            }
            const auto now = Clock::now();
            // Exit is checked before time, so a process found finished counts as finished even if
            // the deadline has passed by then.
            if (now >= deadline) {
                kill_group_and_reap(child->pid);
                result.timed_out = true;
                break;
            }
            std::this_thread::sleep_for(std::min<Clock::duration>(std::chrono::milliseconds(10), deadline - now));
        }
        // The whole group is gone, so only an escaped process can still hold
        // the pipes open, and the readers give up on it soon after the deadline.
        out_reader.join();
        err_reader.join();
        result.elapsed_ms = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
        result.stdout_tail = std::move(out_text);
        result.stderr_tail = std::move(err_text);
        // Standard error comes second, so when both streams give a count, the one from standard
        // error is taken. The newline keeps the last word of one from joining the first of the
        // other.
        const std::string text = result.stdout_tail + "\n" + result.stderr_tail;
        result.nodes = read_benchmark_count(text, "nodes");
        result.nps = read_benchmark_count(text, "nps");
    }

    const auto elapsed = std::chrono::milliseconds(result.elapsed_ms);
    // An empty exit code does not equal 0, so a failed launch, death by a signal and a leader
    // reaped elsewhere all take the failing branch and read "None".
    if (result.exit_code == 0 && !result.timed_out) {
        report.push_check("benchmark.command", CheckStatus::Pass, "command-line benchmark completed", std::nullopt,
                          elapsed);
    } else {
        const std::string detail =
            result.timed_out ? std::string("benchmark exceeded its deadline")
                             : fmt::format("benchmark exit code: {}",
                                           result.exit_code ? fmt::format("Some({})", *result.exit_code) : "None");
        report.push_check("benchmark.command", CheckStatus::Fail, "command-line benchmark failed", detail, elapsed);
    }
    report.benchmark = std::move(result);
    report.compute_compliant();
}

}  // namespace vantorelle

/*
 * Drives EngineProcess through real child processes, mostly small shell scripts and /bin/cat, and
 * checks what the kernel reports about them under /proc. A typical test spawns an engine,
 * exchanges lines with it through write_line and recv_line_until, then waits for it, kills it or
 * lets the object go out of scope, which ends the engine. The helpers read descriptors, threads,
 * nice values and children from /proc, so the tests need Linux. Results that depend on another
 * thread or process are polled with a deadline instead of being read once.
 */
#include <dirent.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <regex>
#include <set>

#include "process_support.hpp"

namespace vantorelle {
namespace {

using namespace testing_support;

// ---------------------------------------------------------------- helpers

std::size_t entries_in(const char* dir) {
    // The count takes in "." and ".." and, for /proc/self/fd, the descriptor that opendir itself
    // holds. Such extras are the same on each call, so compare two counts and do not read one as
    // an exact number. A folder that cannot be opened counts as 0.
    std::size_t n = 0;
    if (DIR* d = ::opendir(dir)) {
        while (::readdir(d)) ++n;
        ::closedir(d);
    }
    return n;
}

// The kernel ends each name with a newline, which is cut off. A thread that ends between the
// listing and the read gives an empty name, because read_file answers an empty string for a file
// it cannot open.
std::set<std::string> thread_names() {
    std::set<std::string> names;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string comm = read_file(task.path() / "comm");
        if (!comm.empty() && comm.back() == '\n') comm.pop_back();
        names.insert(comm);
    }
    return names;
}

// Field 19 of /proc/PID/stat.
int nice_of(pid_t pid) {
    // The command name in parentheses may itself hold spaces or a ")", so counting starts after
    // the last ")". Skipping two characters lands on field 3, the state, and the loop from 3 to 19
    // leaves the nice value in field. The process must still have its /proc entry: on empty text
    // substr throws.
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    std::istringstream rest(stat.substr(stat.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 19; ++i) rest >> field;
    return std::stoi(field);
}

// Matching the key together with its colon keeps "Cpus_allowed" from finding "Cpus_allowed_list".
// The answer is empty when the key is absent or the process is gone.
std::string status_field(pid_t pid, const std::string& key) {
    std::istringstream in(read_file("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(key + ":", 0) == 0) {
            auto value = line.substr(key.size() + 1);
            value.erase(0, value.find_first_not_of(" \t"));
            return value;
        }
    }
    return {};
}

// The kernel keeps this list per thread, so only children started by the main thread of pid
// appear. An unreadable list gives an empty vector, which callers must not take for proof that
// there were no children.
std::vector<pid_t> children_of(pid_t pid) {
    std::vector<pid_t> out;
    std::istringstream in(read_file(fmt::format("/proc/{}/task/{}/children", pid, pid)));
    for (pid_t c; in >> c;) out.push_back(c);
    return out;
}

// A newline at the very end adds no empty last line, so the size equals the number of lines
// written to a file.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// ------------------------------------------------------------------ spawn

TEST(EngineProcessSpawnTest, FailuresNameTheCommandAndTheSystemError) {
    TempDir tmp;
    // Serves two cases: without an execute bit it cannot be run, which gives error 13, and as a
    // file standing where the transcript needs a folder it gives error 20.
    const auto plain = tmp.path() / "plain.txt";
    std::ofstream(plain) << "not a program\n";
    // The command exists here and only the working folder is missing, yet the system error is the
    // same as for a missing command, and the message still names the command.
    auto in_missing_dir = engine_entry("E", "/bin/cat");
    in_missing_dir.dir = tmp.path() / "missing";

    struct Case {
        const char* what;
        ResolvedEngine engine;
        std::optional<std::filesystem::path> transcript;
        std::string message;
    };
    // The argument with the NUL byte is built with an explicit length of 3, as the plain
    // constructor would stop at the NUL and pass just "a". That case carries no system error
    // number in its message, unlike the others.
    const Case cases[] = {
        {"missing path", engine_entry("E", "/nonexistent/engine"), std::nullopt,
         "engine 'E': spawn '/nonexistent/engine': No such file or directory (os error 2)"},
        {"bare name not on the search path", engine_entry("E", "vt-no-such-engine"), std::nullopt,
         "engine 'E': spawn 'vt-no-such-engine': No such file or directory (os error 2)"},
        {"not executable", engine_entry("E", plain.string()), std::nullopt,
         fmt::format("engine 'E': spawn '{}': Permission denied (os error 13)", plain.string())},
        {"a folder", engine_entry("E", tmp.path().string()), std::nullopt,
         fmt::format("engine 'E': spawn '{}': Permission denied (os error 13)", tmp.path().string())},
        {"missing working folder", in_missing_dir, std::nullopt,
         "engine 'E': spawn '/bin/cat': No such file or directory (os error 2)"},
        {"NUL byte in an argument", engine_entry("E", "/bin/echo", {std::string("a\0b", 3)}), std::nullopt,
         "engine 'E': spawn '/bin/echo': command, argument or environment contains a NUL byte"},
        {"transcript folder cannot be made", engine_entry("E", "/bin/cat"), plain / "t.log",
         "io error: Not a directory (os error 20)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto p = EngineProcess::spawn(c.engine, c.transcript);
        ASSERT_FALSE(p);
        EXPECT_EQ(p.error().message(), c.message);
    }
}

TEST(EngineProcessSpawnTest, ArgumentsEnvironmentAndWorkingFolder) {
    TempDir tmp;
    ::setenv("VT_INHERITED", "kept", 1);
    ::setenv("VT_REPLACED", "old", 1);
    // With "sh -c script", the arguments after the script become $0, $1 and so on, so the two
    // pushed below show up as the first two fields. Their spaces also prove that an argument is
    // handed over whole and is not split again.
    auto e = shell("E", "printf '%s|%s|%s|%s|%s\\n' \"$0\" \"$1\" \"$VT_INHERITED\" \"$VT_REPLACED\" \"$(pwd)\"");
    e.args.push_back("zero arg");
    e.args.push_back("first arg");
    // Only the named variable is replaced: VT_INHERITED must still reach the engine from our own
    // environment.
    e.env = {{"VT_REPLACED", "new"}};
    e.dir = tmp.path();
    VT_SPAWN(p, e, std::nullopt);
    const auto lines = read_to_end(p);
    ASSERT_EQ(lines.size(), 1u);
    // The temporary folder may be reached through a symbolic link, while pwd reports the resolved
    // path, so the expectation is resolved too.
    EXPECT_EQ(lines[0], fmt::format("zero arg|first arg|kept|new|{}", std::filesystem::canonical(tmp.path()).string()));
    ::unsetenv("VT_INHERITED");
    ::unsetenv("VT_REPLACED");
}

// The engine sees its three pipes and nothing else of ours, and gets the
// default SIGPIPE even though we ignore it.
TEST(EngineProcessSpawnTest, ChildInheritsOnlyItsPipes) {
    const int leaked = ::open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
    ASSERT_GE(leaked, 0);
    // tr joins the descriptor numbers into one line, which explains the trailing space expected
    // below, and echo ends that line. grep reads its own status, which works because ignored
    // signals stay ignored across exec.
    VT_SPAWN(p, shell("E", "ls /proc/self/fd | sort -n | tr '\\n' ' '; echo; grep SigIgn /proc/self/status"),
             std::nullopt);
    const auto lines = read_to_end(p);
    ::close(leaked);
    ASSERT_EQ(lines.size(), 2u);
    // 0, 1, 2 and the descriptor `ls` opened to list the folder.
    EXPECT_EQ(lines[0], "0 1 2 3 ");
    // None of the letters in "SigIgn" is a lowercase hex digit, so the first match is the start of
    // the mask.
    const auto ignored = std::stoull(lines[1].substr(lines[1].find_first_of("0123456789abcdef")), nullptr, 16);
    // Signal n sits at bit n - 1 of the mask: SIGPIPE is 13, so the bit is 12, or 0x1000.
    EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << lines[1];
}

// Our pipe ends and the transcript must not leak into programs that other
// parts of the process start (which may not close what they inherit).
TEST(EngineProcessSpawnTest, EveryDescriptorWeOpenIsCloseOnExec) {
    // Without the listing's own descriptor, which is closed by now.
    auto open_fds = [] {
        std::set<int> fds;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            fds.insert(std::stoi(entry.path().filename().string()));
        }
        // This has to come after the loop, since the iterator keeps its folder open until then.
        // fcntl fails on a closed number, which drops that one entry.
        std::erase_if(fds, [](int fd) { return ::fcntl(fd, F_GETFD) < 0; });
        return fds;
    };
    TempDir tmp;
    const auto before = open_fds();
    VT_SPAWN(p, engine_entry("E", "/bin/cat"), tmp.path() / "t.log");
    const auto after = open_fds();
    ASSERT_TRUE(p.is_running());
    std::size_t new_fds = 0;
    for (int fd : after) {
        if (before.contains(fd)) continue;
        const int flags = ::fcntl(fd, F_GETFD);
        ++new_fds;
        EXPECT_TRUE(flags & FD_CLOEXEC) << "descriptor " << fd;
    }
    // A lower bound, so that spawn may hold further descriptors, provided that they passed the
    // close-on-exec check above as well.
    EXPECT_GE(new_fds, 4u) << "input, output, error output and transcript";
}

// ------------------------------------------------------------------ lines

TEST(EngineProcessLinesTest, LinesArriveAsWrittenUntilTheOutputEnds) {
    struct Case {
        const char* what;
        const char* script;
        std::vector<std::string> lines;
    };
    // The doubled backslashes leave the escapes for the shell's printf to interpret. A carriage
    // return is dropped only right before a newline, other trailing blanks stay, and a last line
    // without a newline is still delivered. The byte \377 cannot occur in UTF-8, and after it not
    // even the valid lines that follow are delivered.
    const Case cases[] = {
        {"line endings", "printf 'crlf\\r\\nspace \\nlf\\nlast'", {"crlf", "space ", "lf", "last"}},
        {"three lines, then exit", "echo a; echo b; echo c", {"a", "b", "c"}},
        {"a lone carriage return stays", "printf 'a\\rb\\n\\n\\nend\\r\\n'", {"a\rb", "", "", "end"}},
        {"invalid UTF-8 ends the output", "printf 'ok\\n\\377bad\\nnever\\n'; sleep 0.2; echo never", {"ok"}},
        {"valid multibyte text", "printf '\\303\\251t\\303\\251\\n'", {"\xC3\xA9t\xC3\xA9"}},
        {"a line longer than the read buffer", "head -c 20000 /dev/zero | tr '\\0' x; echo; echo tail",
         {std::string(20000, 'x'), "tail"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        VT_SPAWN(p, shell("E", c.script), std::nullopt);
        // read_to_end returns without a failure only when the output closes, so this checks the
        // end of the output as well as the lines.
        EXPECT_EQ(read_to_end(p), c.lines);
    }
}

TEST(EngineProcessLinesTest, SilentEngineTimesOutAndKeepsRunning) {
    VT_SPAWN(p, engine_entry("E", "/bin/cat"), std::nullopt);
    // cat prints nothing until it gets input, so the deadline is sure to pass. The exchange that
    // follows shows that a receive which timed out leaves both pipes usable.
    EXPECT_EQ(p.recv_line_until(SteadyClock::now() + 50ms).error(), RecvError::TimedOut);
    EXPECT_TRUE(p.is_running());
    ASSERT_TRUE(p.write_line("echo me"));
    auto line = p.recv_line_until(SteadyClock::now() + 20s);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->text, "echo me");
}

// Every receive below uses a deadline that has already passed: queued lines
// must come out all the same, in order, and only then "closed".
TEST(EngineProcessLinesTest, NoLineIsLostToAPassedDeadline) {
    constexpr int kLines = 3000;
    VT_SPAWN(p, shell("E", fmt::format("i=0; while [ $i -lt {} ]; do echo $i; i=$((i+1)); done", kLines)),
             std::nullopt);
    std::vector<std::string> got;
    for (;;) {
        // With the deadline in the past a receive does not wait, so this loop polls. A timeout
        // means just that nothing is queued yet, and Closed may come only after the last queued
        // line.
        auto line = p.recv_line_until(SteadyClock::now() - 1s);
        if (line) {
            got.push_back(line->text);
        } else if (line.error() == RecvError::Closed) {
            break;
        } else {
            std::this_thread::yield();
        }
    }
    // Checked first because the loop below indexes got up to kLines - 1.
    ASSERT_EQ(got.size(), static_cast<std::size_t>(kLines));
    for (int i = 0; i < kLines; ++i) ASSERT_EQ(got[i], std::to_string(i));
}

TEST(EngineProcessLinesTest, StampsFollowArrivalOrder) {
    VT_SPAWN(p, shell("E", "echo one; sleep 0.05; echo two"), std::nullopt);
    auto one = p.recv_line_until(SteadyClock::now() + 20s);
    auto two = p.recv_line_until(SteadyClock::now() + 20s);
    // Both must hold a line before they are dereferenced. A slow start of the shell is covered by
    // the long deadlines.
    ASSERT_TRUE(one && two);
    // Equal stamps are accepted, as the clock's resolution does not promise a difference. The
    // stamps come from the steady clock, so a change of the wall clock cannot reverse them.
    EXPECT_LE(one->received, two->received);
    EXPECT_LE(two->received, SteadyClock::now());
}

TEST(EngineProcessLinesTest, WriteAfterExitFailsWithBrokenPipe) {
    VT_SPAWN(p, engine_entry("E", "/bin/true"), std::nullopt);
    // The engine must be gone before the write. While it still held the reading end, the line
    // could land in the pipe buffer and the write would succeed.
    ASSERT_TRUE(p.wait_with_deadline(20s));
    auto sent = p.write_line("uci");
    ASSERT_FALSE(sent);
    // Getting an error back at all also shows that SIGPIPE did not end the test process.
    EXPECT_EQ(sent.error().message(), "engine 'E': write 'uci': Broken pipe (os error 32)");
    EXPECT_EQ(p.recv_line_until(SteadyClock::now() + 20s).error(), RecvError::Closed);
}

// ------------------------------------------------------------- transcript

TEST(EngineTranscriptTest, RecordsEveryLineWithItsDirection) {
    TempDir tmp;
    // Neither "transcripts" nor "deep" exists yet, so spawn has to create both folders.
    const auto path = tmp.path() / "transcripts" / "deep" / "E-worker0.log";
    {
        // The two reads in the script hold the engine at known points: it answers after the first
        // line and exits after the second. The inner scope releases the engine before the file is
        // examined.
        VT_SPAWN(p, shell("E", "read a; echo \"got $a\"; echo oops >&2; read b"), path);
        ASSERT_TRUE(p.write_line("hello"));
        read_until(p, "got hello");
        ASSERT_TRUE(p.write_line("bye"));
        ASSERT_TRUE(p.wait_with_deadline(20s));
        // The write fails because the engine has exited, but the line is still expected in the
        // transcript as ">> late".
        EXPECT_FALSE(p.write_line("late"));
        EXPECT_EQ(p.recv_line_until(SteadyClock::now() + 20s).error(), RecvError::Closed);
        // Nothing on the output side tells when the error output has been recorded, so the file
        // itself is polled before the engine is released.
        ASSERT_TRUE(eventually([&] { return read_file(path).find(" !! oops\n") != std::string::npos; }));
    }
    const auto lines = lines_of(read_file(path));
    // One header, three lines sent (the late one included), one received and one from the error
    // output.
    ASSERT_EQ(lines.size(), 6u) << read_file(path);
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(=== /bin/sh started \d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} ===)")))
        << lines[0];
    const std::regex stamped(R"(\d\d:\d\d:\d\d\.\d{3} (>>|<<|!!) .*)");
    std::vector<std::string> bodies;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        EXPECT_TRUE(std::regex_match(lines[i], stamped)) << lines[i];
        // "HH:MM:SS.mmm" takes 12 characters and the blank after it one more, so the direction
        // mark starts at offset 13.
        bodies.push_back(lines[i].substr(13));
    }
    // Stderr runs on its own thread: only its presence is fixed.
    auto oops = std::find(bodies.begin(), bodies.end(), "!! oops");
    ASSERT_NE(oops, bodies.end());
    bodies.erase(oops);
    EXPECT_EQ(bodies, (std::vector<std::string>{">> hello", "<< got hello", ">> bye", ">> late"}));
}

TEST(EngineTranscriptTest, SecondStartAppendsToTheSameFile) {
    TempDir tmp;
    const auto path = tmp.path() / "shared.log";
    for (const char* word : {"first", "second"}) {
        // p lives for one pass of the loop, so the first engine is released before the second one
        // opens the same file.
        VT_SPAWN(p, shell("E", fmt::format("echo {}", word)), path);
        read_to_end(p);
    }
    const auto lines = lines_of(read_file(path));
    // Each start adds a header and one line. If the second start truncated the file, just two
    // lines would be left.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].rfind("=== /bin/sh started ", 0), 0u);
    EXPECT_EQ(lines[1].substr(13), "<< first");
    EXPECT_EQ(lines[2].rfind("=== /bin/sh started ", 0), 0u);
    EXPECT_EQ(lines[3].substr(13), "<< second");
}

TEST(EngineTranscriptTest, TimestampIsLocalTimeWithMilliseconds) {
    // Only the form is checked, not the hour itself. The seconds may read 60, which a leap second
    // can produce.
    EXPECT_TRUE(std::regex_match(transcript_timestamp(), std::regex(R"(([01]\d|2[0-3]):[0-5]\d:[0-6]\d\.\d{3})")));
}

// -------------------------------------------------------------- resources

TEST(EngineProcessResourcesTest, AffinityPinsTheEngine) {
    cpu_set_t mine;
    ASSERT_EQ(::sched_getaffinity(0, sizeof mine, &mine), 0);
    // Looks for the first CPU this process may use, because a container or a parent may have
    // excluded CPU 0.
    std::size_t cpu = 0;
    while (!CPU_ISSET(cpu, &mine)) ++cpu;

    VT_SPAWN(p, engine_entry("E", "/bin/cat"), std::nullopt);
    const std::vector<std::size_t> none;
    // An empty list counts as success, so a caller without pinning needs no special case.
    EXPECT_TRUE(p.set_affinity(none));
    const std::vector<std::size_t> one{cpu};
    // The second call runs only when the first has failed, since the macro evaluates its message
    // just then. Asking a success for its error would not be valid.
    ASSERT_TRUE(p.set_affinity(one)) << p.set_affinity(one).error().message();
    EXPECT_EQ(status_field(p.pid(), "Cpus_allowed_list"), std::to_string(cpu));

    struct Case {
        std::vector<std::size_t> cpus;
        std::string message;
    };
    // CPU_SETSIZE is 1024, so a cpu_set_t holds CPUs 0 to 1023. 1024 does not fit and is refused
    // with a message that carries no system error. 1023 fits, so it is the kernel that refuses it,
    // as no such CPU is available to the engine.
    const Case failures[] = {
        {{0, 1024}, "engine 'E': apply CPU affinity [0, 1024]: logical CPU exceeds CPU_SETSIZE"},
        {{1023}, "engine 'E': apply CPU affinity [1023]: Invalid argument (os error 22)"},
    };
    for (const auto& c : failures) {
        auto r = p.set_affinity(c.cpus);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), c.message);
    }
    EXPECT_EQ(status_field(p.pid(), "Cpus_allowed_list"), std::to_string(cpu)) << "a failed call changes nothing";
}

TEST(EngineProcessResourcesTest, PrioritySetsTheNiceValue) {
    // A child inherits our nice value, so Normal is expected to leave exactly that in place,
    // whatever it is, and not to set 0.
    const int ours = ::getpriority(PRIO_PROCESS, 0);
    struct Case {
        ProcessPriority priority;
        int nice;
    };
    const Case cases[] = {
        {ProcessPriority::Idle, 19},
        {ProcessPriority::BelowNormal, 10},
        {ProcessPriority::Normal, ours},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(priority_display_name(c.priority));
        // A fresh engine for each case: an ordinary user may raise a nice value but not lower it
        // again, so one case would spoil the next.
        VT_SPAWN(p, engine_entry("E", "/bin/cat"), std::nullopt);
        ASSERT_TRUE(p.set_priority(c.priority));
        EXPECT_EQ(nice_of(p.pid()), c.nice);
    }
}

// Version 3 of the interface fills two 32-bit blocks, hence the array of two. CAP_SYS_NICE is
// below 32, so its bit is in the first block. A failed query counts as not having the capability.
bool has_cap_sys_nice() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    return (data[0].effective & (1u << CAP_SYS_NICE)) != 0;
}

// Capabilities belong to a thread: drop CAP_SYS_NICE from this one only.
void drop_cap_sys_nice_for_this_thread() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    // The current sets are read first so that capset writes them back with a single effective bit
    // changed. A failed ASSERT leaves only this function, not the test that called it.
    ASSERT_EQ(::syscall(SYS_capget, &header, data), 0);
    data[0].effective &= ~(1u << CAP_SYS_NICE);
    ASSERT_EQ(::syscall(SYS_capset, &header, data), 0);
}

TEST(EngineProcessResourcesTest, RaisingPriorityNeedsPrivilege) {
    // These values can be checked only with the privilege, so an ordinary user skips them and runs
    // just the refusal below.
    if (has_cap_sys_nice()) {
        VT_SPAWN(p, engine_entry("E", "/bin/cat"), std::nullopt);
        ASSERT_TRUE(p.set_priority(ProcessPriority::AboveNormal));
        EXPECT_EQ(nice_of(p.pid()), -5);
        ASSERT_TRUE(p.set_priority(ProcessPriority::High));
        EXPECT_EQ(nice_of(p.pid()), -10);
    }
    VT_SPAWN(p, engine_entry("E", "/bin/cat"), std::nullopt);
    std::optional<Result<void>> result;
    // Runs on a thread of its own because the capability is given up for good there, while the
    // test's main thread keeps it for later tests.
    std::thread unprivileged([&] {
        drop_cap_sys_nice_for_this_thread();
        result = p.set_priority(ProcessPriority::High);
    });
    // The join has to come before result is read, as it orders the other thread's write before our
    // read.
    unprivileged.join();
    ASSERT_TRUE(result.has_value());
    ASSERT_FALSE(*result);
    // setpriority answers EACCES for a lower nice value without the privilege, so the expected
    // number is 13 and not 1, EPERM.
    EXPECT_EQ(result->error().message(), "engine 'E': apply process priority High: Permission denied (os error 13)");
}

// Once reaped, the process id may belong to someone else: leave it alone.
TEST(EngineProcessResourcesTest, NothingTouchesAReapedProcess) {
    VT_SPAWN(p, engine_entry("E", "/bin/cat"), std::nullopt);
    p.kill_and_reap();
    const std::vector<std::size_t> cpu0{0};
    // Error 3 is expected even if the kernel has given the id to a new process by now, so the
    // answer must come from the object's own knowledge that it has reaped the engine.
    EXPECT_EQ(p.set_affinity(cpu0).error().message(), "engine 'E': apply CPU affinity [0]: No such process (os error 3)");
    EXPECT_EQ(p.set_priority(ProcessPriority::Idle).error().message(),
              "engine 'E': apply process priority Idle: No such process (os error 3)");
    EXPECT_TRUE(p.set_priority(ProcessPriority::Normal)) << "normal makes no call";
}

// -------------------------------------------------------------- lifecycle

TEST(EngineProcessLifecycleTest, WaitKillAndReap) {
    VT_SPAWN(stubborn, fake({"--ignore-quit"}), std::nullopt);
    ASSERT_TRUE(stubborn.write_line("quit"));
    // A wait that runs out answers false and leaves the engine running. Killing it is a separate
    // step for the caller.
    EXPECT_FALSE(stubborn.wait_with_deadline(100ms));
    EXPECT_TRUE(stubborn.is_running());
    const pid_t pid = stubborn.pid();
    stubborn.kill_and_reap();
    EXPECT_FALSE(stubborn.is_running());
    EXPECT_FALSE(process_alive(pid));
    stubborn.kill_and_reap();  // does nothing
    // Even a zero timeout answers true here, because the question is whether the engine has
    // exited, not whether it did so during this call.
    EXPECT_TRUE(stubborn.wait_with_deadline(0ms)) << "it has exited";
    EXPECT_EQ(stubborn.recv_line_until(SteadyClock::now() + 20s).error(), RecvError::Closed);

    VT_SPAWN(polite, fake(), std::nullopt);
    ASSERT_TRUE(polite.write_line("quit"));
    EXPECT_TRUE(polite.wait_with_deadline(20s));
    EXPECT_FALSE(polite.is_running());
    // pid() still answers after the engine was reaped, which is what lets this line look for the
    // old process.
    EXPECT_FALSE(process_alive(polite.pid()));
}

// A timeout beyond the clock's range waits for the exit instead of wrapping
// into a deadline that has already passed.
TEST(EngineProcessLifecycleTest, HugeTimeoutWaitsForTheExit) {
    VT_SPAWN(p, shell("E", "sleep 0.1"), std::nullopt);
    // Adding the largest duration to now() overflows the clock's signed count. The engine lives
    // for about 0.1 s, so a deadline wrapped into the past would answer false while it still runs.
    EXPECT_TRUE(p.wait_with_deadline(SteadyClock::duration::max()));
    EXPECT_FALSE(p.is_running());
}

TEST(EngineProcessLifecycleTest, ReleaseKillsTheEngine) {
    pid_t first, second;
    {
        VT_SPAWN(a, engine_entry("E", "/bin/cat"), std::nullopt);
        VT_SPAWN(b, engine_entry("E", "/bin/cat"), std::nullopt);
        first = a.pid();
        second = b.pid();
        // Ownership moves along with the process, so a must not end the engine when it is
        // destroyed later.
        EngineProcess moved(std::move(a));
        EXPECT_EQ(moved.pid(), first);
        moved = std::move(b);  // releases the first engine
        EXPECT_FALSE(process_alive(first));
        EXPECT_TRUE(process_alive(second));
    }
    // Checked without polling: the release at the closing brace may not return while the engine is
    // still alive.
    EXPECT_FALSE(process_alive(second));
}

// Children an engine started die with it, whether the engine is killed or
// has already exited by itself.
TEST(EngineProcessLifecycleTest, TheWholeProcessGroupEnds) {
    struct Case {
        const char* what;
        const char* script;
        bool leader_exits;
    };
    // $! is the process id of the background sleep, which the script prints for us to follow. In
    // the second case the shell is gone at once, while the sleep still holds the output pipe open.
    const Case cases[] = {
        {"killed while its child runs", "sleep 1000 & echo $!; wait", false},
        {"exited leaving a child behind", "sleep 1000 & echo $!", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        VT_SPAWN(p, shell("E", c.script), std::nullopt);
        auto line = p.recv_line_until(SteadyClock::now() + 20s);
        ASSERT_TRUE(line);
        const pid_t child = std::stoi(line->text);
        ASSERT_TRUE(process_alive(child));
        // Only one call is made in either case. For a leader that exits by itself,
        // wait_with_deadline alone has to end the rest of the group.
        if (c.leader_exits) {
            ASSERT_TRUE(p.wait_with_deadline(20s));
        } else {
            p.kill_and_reap();
        }
        // The child is not ours to reap, so its end can only be observed. process_alive counts a
        // zombie as dead, which matters where nobody collects orphans promptly.
        EXPECT_TRUE(eventually([&] { return !process_alive(child); }));
        EXPECT_EQ(p.recv_line_until(SteadyClock::now() + 20s).error(), RecvError::Closed)
            << "with the child gone nobody holds the output open";
    }
}

TEST(EngineProcessLifecycleTest, WrappedRealEngineDiesWithItsAdapter) {
    VT_SPAWN(p, engine_entry("Adapter", kGames + "/polyglot", {"-noini", "-ec", kGames + "/stockfish"}), std::nullopt);
    ASSERT_TRUE(p.write_line("xboard"));
    ASSERT_TRUE(p.write_line("protover 2"));
    read_until(p, "feature done=1");
    // The list has to be taken before the kill, because it disappears together with the adapter.
    const auto children = children_of(p.pid());
    // With an empty list the loop at the end would check nothing and the test would pass.
    ASSERT_FALSE(children.empty());
    p.kill_and_reap();
    for (pid_t c : children) EXPECT_TRUE(eventually([&] { return !process_alive(c); })) << c;
}

// -------------------------------------------------------------- threads

TEST(EngineProcessThreadsTest, ReaderThreadsAreNamedWithinFifteenBytes) {
    struct Case {
        const char* engine;
        const char* stdout_name;
        const char* stderr_name;
    };
    // "stdout:" takes 7 of the 15 bytes and leaves 8 for the engine's name. "abcdefg" plus a
    // two-byte letter is 9, so the whole letter goes and 7 bytes remain, while in the last case
    // the first five letters fill the 8 exactly. The literals are split because a "c" or "d"
    // directly after a hex escape would be read as part of it.
    const Case cases[] = {
        {"SF", "stdout:SF", "stderr:SF"},
        // "é" would straddle byte 15: cut before it.
        {"abcdefg\xC3\xA9", "stdout:abcdefg", "stderr:abcdefg"},
        {"\xC3\x9Cn\xC3\xAF" "c\xC3\xB8" "d\xC3\xA9", "stdout:\xC3\x9Cn\xC3\xAF" "c\xC3\xB8",
         "stderr:\xC3\x9Cn\xC3\xAF" "c\xC3\xB8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.engine);
        VT_SPAWN(p, engine_entry(c.engine, "/bin/cat"), std::nullopt);
        // Only the thread names are shortened; the engine keeps its full name.
        EXPECT_EQ(p.name(), c.engine);
        EXPECT_TRUE(eventually([&] {
            const auto names = thread_names();
            return names.contains(c.stdout_name) && names.contains(c.stderr_name);
        }));
    }
}

// Engines started and stopped from many threads at once leave no
// descriptor, thread or child process behind.
TEST(EngineProcessThreadsTest, ParallelEnginesLeaveNothingBehind) {
    const std::size_t fds_before = entries_in("/proc/self/fd");
    const std::size_t threads_before = entries_in("/proc/self/task");
    // A failed ASSERT in a worker ends just that worker's function, so the total of 8 x 5 = 40 is
    // what shows that none of them stopped early.
    std::atomic<int> handshakes{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 8; ++w) {
        workers.emplace_back([&, w] {
            for (int i = 0; i < 5; ++i) {
                auto p = EngineProcess::spawn(fake({"--name", fmt::format("F{}-{}", w, i)}), std::nullopt);
                ASSERT_TRUE(p) << p.error().message();
                ASSERT_TRUE(p->write_line("uci"));
                read_until(*p, "uciok");
                ++handshakes;
                // Passes 0, 2 and 4 end with "quit" and passes 1 and 3 by release, so both ways of
                // ending overlap across the workers.
                if (i % 2 == 0) {
                    ASSERT_TRUE(p->write_line("quit"));
                    EXPECT_TRUE(p->wait_with_deadline(20s));
                }  // the others are killed on release
            }
        });
    }
    for (auto& t : workers) t.join();
    EXPECT_EQ(handshakes.load(), 40);
    // At most as many as before: readers of earlier tests may still be ending.
    EXPECT_TRUE(eventually([&] { return entries_in("/proc/self/task") <= threads_before; }))
        << entries_in("/proc/self/task") << " threads, " << threads_before << " before";
    EXPECT_TRUE(eventually([&] { return entries_in("/proc/self/fd") <= fds_before; }))
        << entries_in("/proc/self/fd") << " descriptors, " << fds_before << " before";
    // waitpid would answer 0 for a child still running and a process id for one not yet reaped.
    // Only -1 with ECHILD means that there are no children at all.
    int status;
    EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1) << "a child process is left";
    EXPECT_EQ(errno, ECHILD);
}

// ------------------------------------------------------------ real engines

TEST(EngineProcessRealEngineTest, UciAndCecpEnginesStartTalkAndStop) {
    struct Case {
        const char* what;
        ResolvedEngine engine;
        std::vector<std::string> hello;
        std::string done;
        bool exits_cleanly;
    };
    const Case cases[] = {
        {"stockfish", engine_entry("SF", kGames + "/stockfish"), {"uci"}, "uciok", true},
        {"fairymax (CECP)", engine_entry("FM", kGames + "/fairymax"), {"xboard", "protover 2"}, "feature done=1", true},
        // Crashes with SIGSEGV on "quit": it must still end and be reaped.
        {"gnuchess --uci", engine_entry("GC", kGames + "/gnuchess", {"--uci"}), {"uci"}, "uciok", false},
    };
    // Engines inherit this limit, so the expected crash writes no core file. It applies to the
    // whole test process and is not restored afterwards.
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        VT_SPAWN(p, c.engine, std::nullopt);
        for (const auto& line : c.hello) ASSERT_TRUE(p.write_line(line));
        const auto seen = read_until(p, c.done);
        EXPECT_FALSE(seen.empty());
        ASSERT_TRUE(p.write_line("quit"));
        // An end by signal has to count as an exit here too, or the crashing engine would run into
        // the timeout.
        EXPECT_TRUE(p.wait_with_deadline(20s));
        EXPECT_FALSE(p.is_running());
        // Reports a failure if the output stays open after the engine has gone.
        read_to_end(p);
    }
}

}  // namespace
}  // namespace vantorelle

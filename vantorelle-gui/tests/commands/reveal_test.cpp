#include "commands/reveal.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/files.hpp"
#include "support/scratch_dir.hpp"

namespace vantorelle {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::ScratchDir;

// Polls every 5 ms until the condition holds or the time runs out. The condition is tested before
// the deadline, so it gets at least one try, and one more after the sleep in which the deadline
// passes.
template <typename F>
bool eventually(F&& condition, std::chrono::milliseconds patience = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A fake "xdg-open" first on PATH: each start appends its pid, its arguments
// and where its descriptors point to a log, one block per start.
class RevealTest : public testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(scratch_.path() / "bin");
        log_ = scratch_.path() / "starts.log";
        const fs::path fake = scratch_.path() / "bin" / "xdg-open";
        // The script is written through a temporary stream that closes at the end of the
        // statement, so its content is complete and no writer holds it open when it is run. Inside
        // it, $$ is the shell's own pid, which lets the test follow the process, and /proc/$$/fd
        // lists the descriptors it was given.
        std::ofstream(fake) << "#!/bin/sh\n"
                            << "{ echo \"start $$\"; for a in \"$@\"; do echo \"arg $a\"; done\n"
                            << "  for f in /proc/$$/fd/*; do echo \"fd ${f##*/} $(readlink \"$f\")\"; done\n"
                            << "  echo end; } >> '" << log_.string() << "'\n";
        ::chmod(fake.c_str(), 0755);
        // getenv returns null for an unset variable, and a std::string must not be built from
        // null.
        const char* path = ::getenv("PATH");
        old_path_ = path != nullptr ? path : "";
        ::setenv("PATH", ((scratch_.path() / "bin").string() + ":" + old_path_).c_str(), 1);
    }
    void TearDown() override { ::setenv("PATH", old_path_.c_str(), 1); }

    struct Start {
        pid_t pid = 0;
        std::vector<std::string> args;
        std::vector<std::string> fds;
    };
    // Reads the whole log again on each call and rebuilds the list. A "start" line opens a record,
    // and the "arg" and "fd" lines after it go to the newest one.
    std::vector<Start> starts() const {
        std::vector<Start> out;
        std::istringstream in(read_file(log_));
        std::string line;
        bool complete = true;
        while (std::getline(in, line)) {
            if (line.starts_with("start ")) {
                out.push_back({static_cast<pid_t>(std::stoi(line.substr(6))), {}, {}});
                complete = false;
            } else if (line.starts_with("arg ")) {
                out.back().args.push_back(line.substr(4));
            } else if (line.starts_with("fd ")) {
                out.back().fds.push_back(line.substr(3));
            } else if (line == "end") {
                complete = true;
            }
        }
        // The log may be read while the script is still writing. A last block without its "end" is
        // dropped, so a caller never sees a start whose arguments or descriptors are cut short.
        if (!complete) out.pop_back();
        return out;
    }

    ScratchDir scratch_{"vt-reveal"};
    fs::path log_;
    std::string old_path_;
};

TEST_F(RevealTest, OpensTheFolderOnlyAndLeavesNothingBehind) {
    // The expected folders are built from the resolved path, since a scratch folder reached
    // through a link would otherwise differ from what the opener receives.
    const fs::path folder = fs::canonical(scratch_.path());
    fs::create_directories(folder / "run");
    const fs::path file = scratch_.write("run/games.pgn", "");
    // A descriptor the application holds without close-on-exec must not reach
    // the file manager.
    const int leaked = ::open((folder / "run" / "games.pgn").c_str(), O_RDONLY);
    ASSERT_GE(leaked, 0);

    struct Case {
        std::string path;
        fs::path expected;
    };
    // A file leads to the folder that holds it, a folder to itself, and a path with ".." in it to
    // the resolved folder. All three expect the same argument.
    const Case cases[] = {
        {file.string(), folder / "run"},
        {(folder / "run").string(), folder / "run"},
        {(folder / "run" / ".." / "run" / "games.pgn").string(), folder / "run"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].path);
        ASSERT_EQ(reveal_path(cases[i].path), JsonAnswer("null"));
        // The log is not cleared between cases, so case i is done once i + 1 complete blocks are
        // present, and its own block is at index i.
        ASSERT_TRUE(eventually([&] { return starts().size() == i + 1; }));
        const Start s = starts()[i];
        EXPECT_EQ(s.args, std::vector<std::string>{cases[i].expected.string()});
        for (const auto& fd : s.fds) EXPECT_EQ(fd.find("games.pgn"), std::string::npos) << fd;
        // Reaped: no zombie stays once it has ended.
        EXPECT_TRUE(eventually([&] { return !fs::exists("/proc/" + std::to_string(s.pid)); }))
            << "pid " << s.pid << " still listed";
    }
    ::close(leaked);
}

TEST_F(RevealTest, RefusesWhatIsNotAFileOrFolder) {
    const fs::path fifo = scratch_.path() / "pipe";
    // A pipe exists but is neither file nor folder, which separates this refusal from that for a
    // missing path. /dev/null does the same for a device.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string path;
        std::string expected;
    };
    // Text that looks like a web address or an option is treated as a plain path that does not
    // exist. The message repeats the path as it was given, so an empty one leaves just a space
    // before the colon.
    const Case cases[] = {
        {"https://x", "cannot reveal https://x: No such file or directory (os error 2)"},
        {"-x", "cannot reveal -x: No such file or directory (os error 2)"},
        {"", "cannot reveal : No such file or directory (os error 2)"},
        {(scratch_.path() / "absent").string(),
         "cannot reveal " + (scratch_.path() / "absent").string() + ": No such file or directory (os error 2)"},
        {fifo.string(), "cannot reveal " + fifo.string() + ": not a file or folder"},
        {"/dev/null", "cannot reveal /dev/null: not a file or folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(reveal_path(c.path), JsonAnswer(std::unexpected(c.expected)));
    }
    // Nothing was started for them: the next start is the first in the log.
    ASSERT_TRUE(reveal_path(scratch_.path().string()));
    // Starting is not immediate, so an empty log straight after the refusals would prove little.
    // One accepted call is waited for, and its block must be alone.
    ASSERT_TRUE(eventually([&] { return !starts().empty(); }));
    EXPECT_EQ(starts().size(), 1u);
    EXPECT_EQ(starts()[0].args, std::vector<std::string>{fs::canonical(scratch_.path()).string()});
}

TEST_F(RevealTest, ProgramThatCannotStart) {
    ::setenv("PATH", (scratch_.path() / "empty").string().c_str(), 1);
    // The folder itself exists, so the error can come only from the opener that is not found on
    // PATH. That failure has to reach the caller as the answer, not get lost in the started
    // process.
    const std::string folder = fs::canonical(scratch_.path()).string();
    EXPECT_EQ(reveal_path(folder),
              JsonAnswer(std::unexpected("cannot reveal " + folder + ": No such file or directory (os error 2)")));
}

}  // namespace
}  // namespace vantorelle

#pragma once
// Another process holding a file's flock, as a second run would.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string_view>

namespace vantorelle::test_support {

// `flock -o` holds the lock itself (its command does not inherit it) and
// says "locked" once it has it.
class OtherHolder {
public:
    explicit OtherHolder(const std::filesystem::path& file) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setpgid(0, 0);
            ::dup2(out[1], 1);
            ::execlp("flock", "flock", "-n", "-o", file.c_str(), "sh", "-c", "echo locked; exec sleep 60",
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        char buf[16] = {};
        const ssize_t n = ::read(out[0], buf, sizeof buf - 1);
        ::close(out[0]);
        locked_ = n > 0 && std::string_view(buf, static_cast<std::size_t>(n)) == "locked\n";
    }
    ~OtherHolder() {
        ::kill(-pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    bool locked() const { return locked_; }

private:
    pid_t pid_ = -1;
    bool locked_ = false;
};

}  // namespace vantorelle::test_support

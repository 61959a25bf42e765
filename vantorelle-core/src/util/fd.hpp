#pragma once
// Owning file descriptors and an open(2) that survives signals.

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string_view>
#include <utility>

namespace vantorelle {

// Closes the descriptor it holds (if any) when it goes.
class UniqueFd {
public:
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    // Hands the descriptor over; this no longer closes it.
    int release() { return std::exchange(fd_, -1); }
    // Closes now; the error number of a failed close, else 0.
    int close() { return ::close(release()) == 0 ? 0 : errno; }

private:
    int fd_;
};

// open(2) with O_CLOEXEC, retried while a signal interrupts it; -1 with errno
// set on failure.
inline int open_retrying(const std::filesystem::path& path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Writes all of `text`, retrying short and interrupted writes; 0 or the
// error number.
inline int write_fully(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

// Syncs a folder so a name just renamed into it survives a crash; an empty
// path is the working folder. 0 or the error number.
inline int sync_folder(const std::filesystem::path& folder) {
    const int fd = open_retrying(folder.empty() ? std::filesystem::path(".") : folder, O_RDONLY | O_DIRECTORY);
    if (fd < 0) return errno;
    const int error = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return error;
}

}  // namespace vantorelle

/*
 * Appends time-stamped lines to a file through a raw descriptor, with no stream buffer in between.
 * Opening creates the missing folders and writes the start line before the writer is handed out;
 * after that each record is built whole in one reused buffer under the mutex and passed on to be
 * written. Errors while opening are returned to the caller, errors while writing are swallowed.
 */
#include "engine/transcript.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <system_error>

#include <fmt/format.h>

namespace vantorelle {
namespace {

constexpr std::size_t kBufferSize = 8 * 1024;

// strftime has no fractions of a second, so the milliseconds are what is left after flooring to
// whole seconds: 7.215 s past the minute gives "07" from the pattern and ".215" from the
// remainder.
std::string local_time_text(const char* pattern) {
    const auto now = std::chrono::system_clock::now();
    const auto since_epoch = now.time_since_epoch();
    const auto secs = std::chrono::floor<std::chrono::seconds>(since_epoch);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch - secs).count();
    const std::time_t t = static_cast<std::time_t>(secs.count());
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[64];
    const std::size_t n = std::strftime(buf, sizeof buf, pattern, &tm);
    return fmt::format("{}.{:03}", std::string_view(buf, n), millis);
}

}  // namespace

std::string transcript_timestamp() { return local_time_text("%H:%M:%S"); }

Result<std::shared_ptr<TranscriptWriter>> TranscriptWriter::open(const std::filesystem::path& path,
                                                                 std::string_view command) {
    if (path.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(path.parent_path(), ec);
        if (ec) return fail(CoreError::io(ec));
    }
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return fail(CoreError::io(errno));
    std::shared_ptr<TranscriptWriter> writer(new TranscriptWriter(fd));
    writer->buffer_.reserve(kBufferSize);
    writer->write_all(fmt::format("=== {} started {} ===\n", command, local_time_text("%Y-%m-%d %H:%M:%S")));
    return writer;
}

TranscriptWriter::~TranscriptWriter() { ::close(fd_); }

void TranscriptWriter::record(std::string_view marker, std::string_view line) {
    std::lock_guard lock(mutex_);
    if (poisoned_) return;
    // An exception while formatting, such as a failed allocation, must not reach the engine
    // operation being logged, so it turns the writer off for good.
    try {
        buffer_.clear();
        fmt::format_to(std::back_inserter(buffer_), "{} {} {}\n", transcript_timestamp(), marker, line);
        write_all(buffer_);
    } catch (...) {
        poisoned_ = true;
    }
}

// One write per record where the system allows it, so records of processes
// sharing the file (opened for appending) do not interleave.
void TranscriptWriter::write_all(std::string_view bytes) {
    // A partial write drops the bytes already taken and goes on with the rest; an error other than
    // an interruption gives up the remainder.
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (n == 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace vantorelle

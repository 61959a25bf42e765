/*
 * Loads a whole opening file into a string, either as raw bytes or with a UTF-8 check on top. The
 * text reader calls the byte reader first, and failures from both go through one helper that adds
 * the path.
 */
#include "openings/source_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "util/text.hpp"

namespace vantorelle {
namespace {

CoreError reading_failure(const std::filesystem::path& path, const CoreError& io) {
    return CoreError::opening(fmt::format("reading '{}': {}", display_path(path), io.text()));
}

// Opening files are mostly ASCII: check eight bytes at a time and leave the
// full decoder to the rest from the first byte that is not.
bool valid_utf8_text(std::string_view s) {
    std::size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        // Copied with memcpy because the text need not be aligned for a 64-bit load. The mask
        // tests the top bit of all eight bytes at once; it is clear in ASCII.
        std::uint64_t word;
        std::memcpy(&word, s.data() + i, 8);
        if (word & 0x8080808080808080ULL) break;
    }
    while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
    return i == s.size() || is_valid_utf8(s.substr(i));
}

}  // namespace

std::string display_path(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

Result<std::string> read_source_bytes(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(reading_failure(path, last_os_error()));
    // Read straight into the result: opening files can be tens of megabytes.
    std::string data;
    struct stat st {};
    // One byte more than the file's size leaves room for the final read that reports the end,
    // without doubling the buffer.
    std::size_t size_hint = 1 << 16;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        size_hint = static_cast<std::size_t>(st.st_size) + 1;
    data.resize(size_hint);
    std::size_t len = 0;
    for (;;) {
        // The buffer must have room before each read: a read of zero bytes returns 0 and would
        // pass for the end of the file.
        if (len == data.size()) data.resize(data.size() * 2);
        const ssize_t n = ::read(fd, data.data() + len, data.size() - len);
        if (n > 0) {
            len += static_cast<std::size_t>(n);
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            // Taken before the close, which may overwrite errno.
            const CoreError err = last_os_error();
            ::close(fd);
            return fail(reading_failure(path, err));
        }
    }
    data.resize(len);
    ::close(fd);
    return data;
}

Result<std::string> read_source_text(const std::filesystem::path& path) {
    auto data = read_source_bytes(path);
    if (!data) return data;
    if (!valid_utf8_text(*data))
        return fail(reading_failure(path, CoreError::io_message("stream did not contain valid UTF-8")));
    return data;
}

}  // namespace vantorelle

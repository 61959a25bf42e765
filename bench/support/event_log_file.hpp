#pragma once
// Event logs for benchmarks, written line by line as the runner's writer does,
// and the floor they are read against: the file split into lines.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "events/event.hpp"

namespace vantorelle::bench {

class EventLogFile {
public:
    explicit EventLogFile(const std::filesystem::path& path) : out_(std::fopen(path.c_str(), "w")) {
        if (!out_) throw std::runtime_error("cannot write " + path.string());
    }
    ~EventLogFile() { std::fclose(out_); }
    EventLogFile(const EventLogFile&) = delete;
    EventLogFile& operator=(const EventLogFile&) = delete;

    void emit(Event e) {
        line_.clear();
        const LoggedEvent record{seq_, seq_ * 3, 1'760'000'000'000 + static_cast<std::int64_t>(seq_), std::move(e)};
        (void)record.serialize(line_);
        line_.push_back('\n');
        std::fwrite(line_.data(), 1, line_.size(), out_);
        ++seq_;
    }
    std::uint64_t records() const { return seq_; }

private:
    std::FILE* out_;
    std::uint64_t seq_ = 0;
    std::string line_;
};

// Reads the file through an 8 KiB buffer into lines and counts them.
inline std::uint64_t count_lines_floor(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::vector<char> buffer(8192);
    std::string line;
    std::uint64_t lines = 0;
    for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;) {
        for (ssize_t i = 0; i < n; ++i) {
            if (buffer[static_cast<std::size_t>(i)] == '\n') {
                ++lines;
                line.clear();
            } else {
                line.push_back(buffer[static_cast<std::size_t>(i)]);
            }
        }
    }
    ::close(fd);
    return lines;
}

}  // namespace vantorelle::bench

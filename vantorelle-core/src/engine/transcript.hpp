#pragma once
// The engine transcript: one text file per engine process, every line
// time-stamped and marked as sent (">>"), received ("<<") or error output
// ("!!"). Written line by line so it can be read back while a run goes on.

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace vantorelle {

// Local wall-clock time as "14:03:07.215".
std::string transcript_timestamp();

class TranscriptWriter {
public:
    // Creates the parent folders, opens the file for appending (a second
    // process on the same path continues it) and writes the start line
    // "=== {command} started {local date and time} ===".
    static Result<std::shared_ptr<TranscriptWriter>> open(const std::filesystem::path& path,
                                                          std::string_view command);

    TranscriptWriter(const TranscriptWriter&) = delete;
    TranscriptWriter& operator=(const TranscriptWriter&) = delete;
    ~TranscriptWriter();

    // Each records one line and flushes it. Failures are ignored: transcript
    // trouble never fails an engine operation.
    void sent(std::string_view line) { record(">>", line); }
    void received(std::string_view line) { record("<<", line); }
    void error_output(std::string_view line) { record("!!", line); }

private:
    explicit TranscriptWriter(int fd) : fd_(fd) {}
    void record(std::string_view marker, std::string_view line);
    void write_all(std::string_view bytes);

    std::mutex mutex_;
    int fd_;
    bool poisoned_ = false;  // a writer failed mid-line; the file is no longer written
    std::string buffer_;
};

}  // namespace vantorelle

#pragma once
// A run folder's own rules: whether it holds no run, an unfinished or a
// finished one; the "vantorelle.lock" that keeps two processes out of one
// folder; and the preparation before a new run, which archives the previous
// log (with its "config.toml") and prunes old archives.

#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace vantorelle {

enum class EventLogState { Absent, Unfinished, Finished };

// "empty", "unfinished", "finished".
std::string_view to_word(EventLogState state);

// Absent: no "events.jsonl" or an empty one. Finished: the last line that
// holds anything is a record of "type" "tournament_finished", however long
// it is; the tail is read backwards only as far as that line's start.
// A log whose file information cannot be read is an Io error.
Result<EventLogState> event_log_state(const std::filesystem::path& dir);

// The held lock on a folder's "vantorelle.lock"; released when dropped.
class OutputDirLock {
public:
    OutputDirLock(OutputDirLock&& other) noexcept;
    OutputDirLock& operator=(OutputDirLock&& other) noexcept;
    OutputDirLock(const OutputDirLock&) = delete;
    OutputDirLock& operator=(const OutputDirLock&) = delete;
    ~OutputDirLock();

    // Unlocks and closes; the file stays with this process's id in it.
    void release();

    const std::filesystem::path& path() const { return path_; }

private:
    friend Result<OutputDirLock> lock_output_dir(const std::filesystem::path& dir);
    OutputDirLock(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}

    std::filesystem::path path_;
    int fd_ = -1;
};

// Creates the folder, takes the lock without waiting and writes this
// process's id. A folder held by another process: "another Vantorelle
// process (PID {}) is using '{}'; wait for it to finish or choose another
// output directory" (its id, or "unknown").
Result<OutputDirLock> lock_output_dir(const std::filesystem::path& dir);

// Renames "events.jsonl" to "events-%Y%m%d-%H%M%S.jsonl" (local time),
// "…-2.jsonl", "…-3.jsonl" on a clash; answers the new path.
Result<std::filesystem::path> archive_event_log(const std::filesystem::path& dir);

struct ArchiveSortKey {
    std::string stamp;
    std::uint32_t counter = 0;
    auto operator<=>(const ArchiveSortKey&) const = default;
};

// "events-20250307-142501-2.jsonl(.gz)" sorts as ("20250307-142501", 2);
// without a counter, 0.
ArchiveSortKey archive_sort_key(const std::filesystem::path& path);

struct ArchivedLog {
    std::filesystem::path path;
    std::uint64_t bytes = 0;
    bool operator==(const ArchivedLog&) const = default;
};

// The archives ("events-*.jsonl", "events-*.gz") oldest first; an
// unreadable folder has none.
std::vector<ArchivedLog> list_event_log_archives(const std::filesystem::path& dir);

struct PreparedOutputDir {
    std::vector<std::filesystem::path> pruned;     // deleted archives, oldest first
    std::optional<std::filesystem::path> archived;  // the log archived now
    std::uint64_t archive_bytes = 0;                // archives left, the new one included
    bool kept_only_archived_now = false;            // keep-logs 0 pruned every older archive
    bool operator==(const PreparedOutputDir&) const = default;
};

// Before a new run: archives a finished log, or an unfinished one when
// `fresh` is set (otherwise "{} holds an unfinished tournament that can
// still be resumed"), copying "config.toml" beside the archive under the
// same stem; then prunes archives beyond `keep_logs`, never the one made now.
Result<PreparedOutputDir> prepare_output_dir(const std::filesystem::path& dir, std::optional<std::uint64_t> keep_logs,
                                             bool fresh);

// The operator's notices for a preparation, in order.
std::vector<std::string> output_dir_notices(const std::filesystem::path& dir, const PreparedOutputDir& prepared);

}  // namespace vantorelle

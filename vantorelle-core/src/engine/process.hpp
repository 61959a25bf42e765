#pragma once
// One running engine: a child process with piped standard streams, a reader
// thread per output stream, a queue of time-stamped output lines and an
// optional transcript. Knows nothing of chess or protocols.
//
// The child runs in its own process group with default signal handling; it
// sees only its three pipes (every other descriptor is closed for it). The
// group is killed before the leader is reaped, so helpers an engine started
// (a protocol adapter's real engine) die with it, and nothing is signalled
// once the leader has been reaped.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "config/enums.hpp"
#include "engine/transcript.hpp"
#include "util/channel.hpp"

namespace vantorelle {

struct ResolvedEngine;

struct EngineLine {
    // Taken by the reader right after the line was read, so waits measured
    // from it exclude the driver's own delays.
    std::chrono::steady_clock::time_point received;
    std::string text;  // without its line ending

    bool operator==(const EngineLine&) const = default;
};

// The name of a priority in error texts ("BelowNormal").
std::string_view priority_display_name(ProcessPriority priority);
// The nice value a priority sets; nothing for Normal (left as started).
std::optional<int> priority_nice_value(ProcessPriority priority);

class EngineProcess {
public:
    using Clock = std::chrono::steady_clock;

    // Starts the engine with its arguments, environment (inherited, plus the
    // configured variables) and working directory; with a transcript path,
    // appends the transcript there.
    static Result<EngineProcess> spawn(const ResolvedEngine& engine,
                                       const std::optional<std::filesystem::path>& transcript_path);

    EngineProcess(EngineProcess&& other) noexcept;
    EngineProcess& operator=(EngineProcess&& other) noexcept;
    EngineProcess(const EngineProcess&) = delete;
    EngineProcess& operator=(const EngineProcess&) = delete;
    // Release: kill and reap, close the engine's input, drop the line queue
    // and the transcript share.
    ~EngineProcess();

    // Records the line in the transcript, sends it with a line feed and
    // answers the instant right after the send.
    Result<Clock::time_point> write_line(std::string_view line);

    // The next output line; TimedOut when none arrived before the deadline,
    // Closed once the output has ended and every line was taken. A queued
    // line is returned even when the deadline has passed.
    std::expected<EngineLine, RecvError> recv_line_until(Clock::time_point deadline);

    // Pins the engine to the CPUs (an empty list does nothing).
    Result<void> set_affinity(std::span<const std::size_t> cpus);
    Result<void> set_priority(ProcessPriority priority);

    // True when the engine has exited (and has been reaped) within the
    // timeout; false leaves it running.
    bool wait_with_deadline(Clock::duration timeout);
    // Never blocks.
    bool is_running();
    // Kills the engine's process group and reaps the engine; never fails.
    void kill_and_reap();

    const std::string& name() const { return name_; }
    pid_t pid() const { return pid_; }

private:
    EngineProcess() = default;

    enum class Status { Running, Exited, Gone };
    // Looks at the child without reaping it.
    Status peek();
    void kill_group_and_reap();
    void release();

    std::string name_;
    pid_t pid_ = -1;
    bool reaped_ = true;  // once true, the id may belong to another process
    int stdin_fd_ = -1;
    std::string write_buffer_;  // reused for each line sent
    Clock::time_point last_write_{};
    Receiver<EngineLine> lines_;
    std::shared_ptr<TranscriptWriter> transcript_;
};

}  // namespace vantorelle

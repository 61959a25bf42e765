#pragma once
// The body of the "event-log" thread: appends each stamped record as one
// line, flushes every record, syncs durable ones before confirming them, and
// at the first failure records it, says so, stops the run and ends, so that
// the log on disk is always a prefix of what was published.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/error.hpp"
#include "events/event.hpp"
#include "runner/run_control.hpp"
#include "util/channel.hpp"
#include "util/poison.hpp"

namespace vantorelle {

// Sent once a durable record is written, flushed and synced.
struct Confirmation {};

// One published event on its way to the writer.
struct StoreMessage {
    Sender<Confirmation> reply;  // set exactly for durable kinds
    std::shared_ptr<const LoggedEvent> event;
};

inline constexpr std::size_t kStoreQueueCapacity = 4096;

// Where the writer puts its lines: the log file, or a stand-in in tests.
class EventSink {
public:
    virtual ~EventSink() = default;
    // Appends the text and "\n". `seq` is offered for sinks that want it.
    virtual Result<void> write_line(std::uint64_t seq, std::string_view line) = 0;
    virtual Result<void> flush() = 0;
    // Forces the data to the device (fdatasync, retried on EINTR).
    virtual Result<void> sync() = 0;
};

// The log file opened for appending behind an 8 KiB write buffer.
class FileEventSink final : public EventSink {
public:
    static constexpr std::size_t kBufferSize = 8192;

    // Opens for appending, creating with mode 0666 (before the umask); an
    // existing log is never truncated.
    static Result<std::unique_ptr<FileEventSink>> open(const std::filesystem::path& path);
    ~FileEventSink() override;

    Result<void> write_line(std::uint64_t seq, std::string_view line) override;
    Result<void> flush() override;
    Result<void> sync() override;

private:
    explicit FileEventSink(int fd);
    Result<void> write_all(std::string_view bytes);

    int fd_;
    std::string buffer_;
};

struct PersistenceFailure {
    std::optional<std::uint64_t> last_durable;  // at the moment of the failure
    std::filesystem::path path;
    std::string error;
    std::uint64_t seq = 0;  // the record whose handling failed

    // "event-store failure at {path} (sequence {seq}; last durable sequence
    // {n|none}): {error}. The run stopped and must be resumed from the
    // durable event log."
    std::string describe() const;

    bool operator==(const PersistenceFailure&) const = default;
};

// What the writer has achieved so far, read by whoever holds the store handle.
class PersistenceHealth {
public:
    std::optional<std::uint64_t> last_written() const;
    std::optional<std::uint64_t> last_durable() const;
    std::optional<PersistenceFailure> failure() const;

    // Writer side.
    void mark_written(std::uint64_t seq);
    void mark_durable(std::uint64_t seq);
    // Keeps the first failure; its last_durable is taken from this health.
    void record_failure(const std::filesystem::path& path, std::string error, std::uint64_t seq);

private:
    mutable PoisonMutex mutex_{"persistence health poisoned"};
    std::optional<std::uint64_t> last_written_;
    std::optional<std::uint64_t> last_durable_;
    std::optional<PersistenceFailure> failure_;
};

// Receives the writer's one error line (without line end); empty means
// standard error.
using ErrorLineSink = std::function<void(std::string_view)>;

// The writer loop. Returns when the queue has ended (every sender gone and
// it drained) or after the first failure.
void run_event_log_writer(Receiver<StoreMessage> queue, std::unique_ptr<EventSink> sink,
                          std::shared_ptr<PersistenceHealth> health, const std::filesystem::path& path,
                          RunControl control, const ErrorLineSink& error_line = {});

// The running writer of an attached store.
class EventStoreHandle {
public:
    EventStoreHandle(std::thread writer, std::shared_ptr<PersistenceHealth> health,
                     std::shared_ptr<std::exception_ptr> abnormal_end);
    EventStoreHandle(EventStoreHandle&&) noexcept = default;
    EventStoreHandle& operator=(EventStoreHandle&&) noexcept;
    // A handle dropped unjoined lets the writer finish on its own.
    ~EventStoreHandle();

    // Waits until the writer has ended (close the bus first). False when it
    // ended abnormally (a poisoned lock or another programming error).
    bool join();

    const std::shared_ptr<PersistenceHealth>& health() const { return health_; }

private:
    std::thread writer_;
    std::shared_ptr<PersistenceHealth> health_;
    std::shared_ptr<std::exception_ptr> abnormal_end_;
};

}  // namespace vantorelle

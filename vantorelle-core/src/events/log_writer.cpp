#include "events/log_writer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include <fmt/format.h>

#include "util/fd.hpp"
#include "util/text.hpp"

namespace vantorelle {

Result<std::unique_ptr<FileEventSink>> FileEventSink::open(const std::filesystem::path& path) {
    const std::string& name = path.native();
    if (name.find('\0') != std::string::npos) {
        return fail(CoreError::io_message("file name contained an unexpected NUL byte"));
    }
    const int fd = open_retrying(path, O_WRONLY | O_APPEND | O_CREAT, 0666);
    if (fd < 0) return fail(last_os_error());
    return std::unique_ptr<FileEventSink>(new FileEventSink(fd));
}

FileEventSink::FileEventSink(int fd) : fd_(fd) { buffer_.reserve(kBufferSize); }

// Nothing buffered is written here: the writer flushes every record, and
// after a failure nothing may follow the gap.
FileEventSink::~FileEventSink() { ::close(fd_); }

Result<void> FileEventSink::write_all(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(last_os_error());
        }
        if (n == 0) return fail(CoreError::io_message("failed to write whole buffer"));
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

Result<void> FileEventSink::write_line(std::uint64_t, std::string_view line) {
    if (buffer_.size() + line.size() + 1 > kBufferSize) {
        if (auto r = flush(); !r) return r;
    }
    if (line.size() + 1 > kBufferSize) {
        // Too long for the buffer: straight to the file, line end included.
        if (auto r = write_all(line); !r) return r;
        return write_all("\n");
    }
    buffer_.append(line);
    buffer_.push_back('\n');
    return {};
}

Result<void> FileEventSink::flush() {
    std::string pending = std::move(buffer_);
    buffer_.clear();
    buffer_.reserve(kBufferSize);
    return write_all(pending);
}

Result<void> FileEventSink::sync() {
    while (::fdatasync(fd_) != 0) {
        if (errno != EINTR) return fail(last_os_error());
    }
    return {};
}

std::string PersistenceFailure::describe() const {
    return fmt::format(
        "event-store failure at {} (sequence {}; last durable sequence {}): {}. The run stopped and must be resumed "
        "from the durable event log.",
        path.string(), seq, last_durable ? std::to_string(*last_durable) : std::string("none"), error);
}

std::optional<std::uint64_t> PersistenceHealth::last_written() const {
    auto guard = mutex_.lock();
    return last_written_;
}

std::optional<std::uint64_t> PersistenceHealth::last_durable() const {
    auto guard = mutex_.lock();
    return last_durable_;
}

std::optional<PersistenceFailure> PersistenceHealth::failure() const {
    auto guard = mutex_.lock();
    return failure_;
}

void PersistenceHealth::mark_written(std::uint64_t seq) {
    auto guard = mutex_.lock();
    last_written_ = seq;
}

void PersistenceHealth::mark_durable(std::uint64_t seq) {
    auto guard = mutex_.lock();
    last_durable_ = seq;
}

void PersistenceHealth::record_failure(const std::filesystem::path& path, std::string error, std::uint64_t seq) {
    auto guard = mutex_.lock();
    if (!failure_) failure_ = PersistenceFailure{last_durable_, path, std::move(error), seq};
}

namespace {

constexpr std::size_t kWriterBatch = 256;

// Writes one record; the failure text names the stage that failed.
// `line` is the writer's one buffer, reused from record to record.
Result<void> handle(EventSink& sink, PersistenceHealth& health, const StoreMessage& message, std::string& line) {
    const LoggedEvent& record = *message.event;
    const std::uint64_t n = record.seq;
    line.clear();
    if (auto r = record.serialize(line); !r) {
        return fail(CoreError::log(fmt::format("serializing event {}: {}", n, r.error().text())));
    }
    if (auto r = sink.write_line(n, line); !r) {
        return fail(CoreError::log(fmt::format("writing event {}: {}", n, r.error().text())));
    }
    if (auto r = sink.flush(); !r) {
        return fail(CoreError::log(fmt::format("flushing event {}: {}", n, r.error().text())));
    }
    health.mark_written(n);
    if (message.reply) {
        if (auto r = sink.sync(); !r) {
            return fail(CoreError::log(fmt::format("syncing event {}: {}", n, r.error().text())));
        }
        health.mark_durable(n);
    }
    return {};
}

}  // namespace

void run_event_log_writer(Receiver<StoreMessage> queue, std::unique_ptr<EventSink> sink,
                          std::shared_ptr<PersistenceHealth> health, const std::filesystem::path& path,
                          RunControl control, const ErrorLineSink& error_line) {
    // However the loop is left, later sends must fail and what is still
    // queued must go: a queued durable message would otherwise keep its
    // publisher waiting for a confirmation that never comes.
    struct Discard {
        Receiver<StoreMessage>& queue;
        ~Discard() {
            queue.close();
            while (queue.try_recv()) {
            }
        }
    } discard{queue};
    std::string line;
    line.reserve(128);
    // Taken in batches so that publishers blocked on a full queue are woken
    // once per batch rather than once per record.
    for (auto batch = queue.recv_many(kWriterBatch); !batch.empty(); batch = queue.recv_many(kWriterBatch)) {
        for (auto& message : batch) {
            const std::uint64_t n = message.event->seq;
            auto handled = handle(*sink, *health, message, line);
            if (handled) {
                // The publisher may have stopped waiting; that is its business.
                (void)message.reply.send(Confirmation{});
                message.reply = Sender<Confirmation>();
                message.event.reset();
                continue;
            }
            const std::string& error = handled.error().text();
            health->record_failure(path, error, n);
            const std::string line = fmt::format(
                "error: event-store failure at {} sequence {}: {}; stopping safely", path.string(), n, error);
            if (error_line) {
                error_line(line);
            } else {
                to_standard_error(line);
            }
            control.request_stop(kStopPersistenceFailure);
            queue.close();  // before the failed publisher wakes: its successor's send fails
            // Leaving drops the failed reply unsent, the rest of the batch and
            // of the queue, and the sink: nothing is written after a gap.
            return;
        }
    }
}

EventStoreHandle::EventStoreHandle(std::thread writer, std::shared_ptr<PersistenceHealth> health,
                                   std::shared_ptr<std::exception_ptr> abnormal_end)
    : writer_(std::move(writer)), health_(std::move(health)), abnormal_end_(std::move(abnormal_end)) {}

EventStoreHandle& EventStoreHandle::operator=(EventStoreHandle&& other) noexcept {
    if (this != &other) {
        if (writer_.joinable()) writer_.detach();
        writer_ = std::move(other.writer_);
        health_ = std::move(other.health_);
        abnormal_end_ = std::move(other.abnormal_end_);
    }
    return *this;
}

EventStoreHandle::~EventStoreHandle() {
    if (writer_.joinable()) writer_.detach();
}

bool EventStoreHandle::join() {
    if (writer_.joinable()) writer_.join();
    return !abnormal_end_ || !*abnormal_end_;
}

}  // namespace vantorelle

#pragma once
// An EventSink that keeps its lines in memory and fails on request, for
// driving the log writer through every failure without a real disk fault.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "events/log_writer.hpp"

namespace vantorelle::test_support {

enum class SinkStage { Write, Flush, Sync };

struct MemorySinkState {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> lines;  // every line handed to write_line
    std::vector<std::uint64_t> synced;
    std::optional<std::uint64_t> fail_seq;  // the record whose stage fails
    SinkStage fail_stage = SinkStage::Write;
    std::uint64_t current = 0;
    bool held = false;  // while set, write_line waits

    std::vector<std::string> snapshot() {
        std::lock_guard lock(mutex);
        return lines;
    }
    void hold() {
        std::lock_guard lock(mutex);
        held = true;
    }
    void release() {
        {
            std::lock_guard lock(mutex);
            held = false;
        }
        changed.notify_all();
    }
};

class MemorySink final : public EventSink {
public:
    explicit MemorySink(std::shared_ptr<MemorySinkState> state) : s_(std::move(state)) {}

    Result<void> write_line(std::uint64_t seq, std::string_view line) override {
        std::unique_lock lock(s_->mutex);
        s_->changed.wait(lock, [&] { return !s_->held; });
        s_->current = seq;
        if (failing(SinkStage::Write)) return fail(CoreError::io(ENOSPC));
        s_->lines.emplace_back(line);
        return {};
    }
    Result<void> flush() override {
        std::lock_guard lock(s_->mutex);
        if (failing(SinkStage::Flush)) return fail(CoreError::io(EIO));
        return {};
    }
    Result<void> sync() override {
        std::lock_guard lock(s_->mutex);
        if (failing(SinkStage::Sync)) return fail(CoreError::io(EIO));
        s_->synced.push_back(s_->current);
        return {};
    }

private:
    bool failing(SinkStage stage) const { return s_->fail_seq == s_->current && s_->fail_stage == stage; }
    std::shared_ptr<MemorySinkState> s_;
};

}  // namespace vantorelle::test_support

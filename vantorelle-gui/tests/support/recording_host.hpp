/*
 * Emitted events are copied into a list guarded by one mutex, so a test can read or wait on it
 * while other threads emit. Each recorded event wakes the waiters, which then check the whole list
 * again. The folder answers come from plain public fields that a test sets beforehand.
 */
#pragma once
// An AppHost for tests: records every emitted event and answers fixed folders.

#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "session/app_host.hpp"

namespace vantorelle::testing {

class RecordingHost : public AppHost {
public:
    struct Emitted {
        std::string event;
        std::string payload;
    };

    std::optional<std::filesystem::path> documents;
    std::expected<std::filesystem::path, std::string> app_data =
        std::unexpected(std::string("no application-data folder"));
    // While true, emit returns false, records nothing and wakes no waiter.
    bool fail_emits = false;

    bool emit(std::string_view event, std::string_view payload) override {
        {
            std::lock_guard lock(mutex_);
            if (fail_emits) return false;
            emitted_.push_back({std::string(event), std::string(payload)});
        }
        changed_.notify_all();
        return true;
    }
    std::optional<std::filesystem::path> documents_dir() const override { return documents; }
    std::expected<std::filesystem::path, std::string> app_data_dir() const override { return app_data; }

    std::vector<Emitted> emitted() const {
        std::lock_guard lock(mutex_);
        // Returns a copy made under the lock, so later emits don't disturb the caller's iteration.
        return emitted_;
    }

    // Waits until `pred(emitted)` holds or the timeout passes; answers whether it held.
    template <typename Pred, typename Duration>
    bool wait_until(Pred pred, Duration timeout) const {
        // The predicate runs with this lock held, so it must not call emit or emitted, which would
        // lock the same mutex again.
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return pred(emitted_); });
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Emitted> emitted_;
};

}  // namespace vantorelle::testing

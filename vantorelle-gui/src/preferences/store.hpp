#pragma once
// The preferences store: one `LifecycleData` in "lifecycle.json" in the
// application-data folder, held under one lock for the life of the process
// and replaced atomically on every change, with one backup. A damaged file
// is restored from the backup or set aside, never lost.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "preferences/files.hpp"
#include "preferences/records.hpp"
#include "util/poison.hpp"

namespace vantorelle {

// Wall-clock milliseconds since the Unix epoch, 0 before 1970.
using EpochMsClock = std::function<std::int64_t()>;
std::int64_t wall_clock_ms();

// Receives each line for the operator (without line end); empty means
// standard error.
using StoreMessageSink = std::function<void(std::string_view)>;


class LifecycleStore {
public:
    struct Options {
        EpochMsClock clock;          // empty: the system clock
        StoreMessageSink message; // empty: standard error
    };

    // Reads "lifecycle.json" in `app_data_dir`; `tournaments_root` is kept
    // for the history overview. A missing file gives the defaults (or the
    // backup, when one reads); a file that cannot be read fails with
    // "reading {}: {}"; a damaged one is set aside and the backup or the
    // defaults (with a notice) are used. Loading never writes the store.
    static std::expected<std::shared_ptr<LifecycleStore>, std::string> load(
        const std::filesystem::path& app_data_dir, const std::filesystem::path& tournaments_root,
        Options options = {});

    LifecycleStore(const LifecycleStore&) = delete;
    LifecycleStore& operator=(const LifecycleStore&) = delete;

    const std::filesystem::path& path() const { return path_; }
    const std::filesystem::path& tournaments_root() const { return root_; }

    // Every changing operation sets version 1 and saves; when the save fails
    // the change stays in memory and the save's error is answered.
    StoreResult save();
    StoreResult save_draft(JsonValue config);
    StoreResult clear_draft();
    // Kind "engine": the engine profiles; any other kind: the presets.
    StoreResult save_named(std::string_view kind, std::string_view name, JsonValue value);
    StoreResult delete_named(std::string_view kind, std::string_view name);
    StoreResult record_recent_config(const std::filesystem::path& path);
    StoreResult set_preferences(std::optional<bool> onboarding_completed, std::optional<bool> notifications_enabled);
    std::expected<bool, std::string> notifications_enabled();

    // Scans the run folder and records it in the history (from
    // "config.toml" alone when the log cannot be read).
    std::expected<HistoryEntry, std::string> record_run(const std::filesystem::path& run_dir);
    // Refreshes the history from the tournaments root (new folders and
    // those whose log changed size), saves and answers a copy.
    std::expected<LifecycleData, std::string> overview();

    // A copy of the data, as held.
    std::expected<LifecycleData, std::string> data();

    // How many run folders the overview scanned so far.
    std::uint64_t history_scans() const { return scans_.load(); }

private:
    LifecycleStore(std::filesystem::path path, std::filesystem::path root, LifecycleData data, Options options);

    std::int64_t now() const;
    // Runs `change` on the data under the lock, then sets version 1 and saves.
    template <typename F>
    StoreResult change(F&& change);
    StoreResult save_locked();

    std::filesystem::path path_;
    std::filesystem::path root_;
    Options options_;
    PoisonMutex mutex_{"lifecycle store poisoned"};
    LifecycleData data_;  // guarded by mutex_
    std::atomic<std::uint64_t> scans_{0};
};

template <typename F>
StoreResult LifecycleStore::change(F&& change) {
    try {
        auto guard = mutex_.lock();
        change(data_);
        data_.version = 1;
        return save_locked();
    } catch (const LockPoisoned& e) {
        return std::unexpected(std::string(e.what()));
    }
}

}  // namespace vantorelle

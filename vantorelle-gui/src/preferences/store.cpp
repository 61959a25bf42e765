/*
 * Loads the preferences once, then writes the whole record back to disk after each change. `load`
 * takes the starting data from the main file, its ".bak" sibling or the defaults, and hands out a
 * shared store. The changing methods prepare names and times first and pass a lambda to `change`,
 * which edits `data_` under `mutex_` and saves before letting go, so edits reach the disk in the
 * order they were made. A poisoned lock is answered as an error text, not thrown on.
 */
#include "preferences/store.hpp"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <utility>

#include <fmt/format.h>

#include "util/text.hpp"

namespace vantorelle {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kRecentConfigCap = 10;

// The suffix goes after the whole file name: "lifecycle.json" with ".bak" gives
// "lifecycle.json.bak", where replacing the extension would give "lifecycle.bak".
fs::path sibling(const fs::path& path, std::string_view suffix) {
    fs::path out = path;
    out += std::string(suffix);
    return out;
}

// The backup's data, when it exists and reads.
std::optional<LifecycleData> read_backup(const fs::path& backup) {
    // A missing backup and a damaged one look the same to `load`, which then goes on with the
    // defaults.
    auto bytes = read_file_bytes(backup);
    if (!bytes) return std::nullopt;
    auto data = read_lifecycle_data(*bytes);
    if (!data) return std::nullopt;
    return std::move(*data);
}

}  // namespace

std::int64_t wall_clock_ms() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

LifecycleStore::LifecycleStore(fs::path path, fs::path root, LifecycleData data, Options options)
    : path_(std::move(path)), root_(std::move(root)), options_(std::move(options)), data_(std::move(data)) {}

std::expected<std::shared_ptr<LifecycleStore>, std::string> LifecycleStore::load(const fs::path& app_data_dir,
                                                                               const fs::path& tournaments_root,
                                                                               Options options) {
    const fs::path path = app_data_dir / "lifecycle.json";
    const fs::path backup = sibling(path, ".bak");
    // Borrows `options`, so each message has to go out before `options` is moved into the store at
    // the end of `load`.
    const auto say = [&](const std::string& line) {
        if (options.message) {
            options.message(line);
        } else {
            to_standard_error(line);
        }
    };

    LifecycleData data;
    auto bytes = read_file_bytes(path);
    // Just ENOENT counts as a missing file. After any other read error the file may still hold
    // good data, and starting with defaults would let the next save replace it.
    if (!bytes && bytes.error() != ENOENT) {
        return std::unexpected(fmt::format("reading {}: {}", path_text(path), os_error_text(bytes.error())));
    }
    if (!bytes) {
        // A save always leaves the file in place; a missing one with a
        // backup beside it was lost some other way, and the backup is the
        // newest data there is.
        if (auto restored = read_backup(backup)) {
            say(fmt::format("lifecycle store {} was invalid ({}); restored {}", path_text(path),
                            os_error_text(ENOENT), path_text(backup)));
            data = std::move(*restored);
        }
    } else if (auto parsed = read_lifecycle_data(*bytes)) {
        data = std::move(*parsed);
    } else {
        // `parsed` is still in scope in this branch, so the reference stays valid for both
        // messages below.
        const std::string& why = parsed.error();
        // The damaged file goes aside at once: left in place, the next save
        // would make it the backup in place of the good one.
        auto aside = set_file_aside(path);
        const fs::path aside_path = aside ? *aside : sibling(path, ".corrupt");
        if (auto restored = read_backup(backup)) {
            say(fmt::format("lifecycle store {} was invalid ({}); restored {}", path_text(path), why,
                            path_text(backup)));
            data = std::move(*restored);
        } else {
            say(fmt::format("lifecycle store {} was invalid ({}); kept it as {} and started with defaults",
                            path_text(path), why, path_text(aside_path)));
            // The notice is part of the record, so it reaches callers through `data()`; a restored
            // backup is reported through `say` alone.
            data.notice = fmt::format("Saved presets could not be read and were set aside as {}. Starting with defaults.",
                                      path_text(aside_path));
        }
    }
    // The constructor is private, so `std::make_shared` could not call it.
    return std::shared_ptr<LifecycleStore>(
        new LifecycleStore(path, tournaments_root, std::move(data), std::move(options)));
}

std::int64_t LifecycleStore::now() const { return options_.clock ? options_.clock() : wall_clock_ms(); }

// The caller must already hold `mutex_`, because `data_` is read here without locking.
StoreResult LifecycleStore::save_locked() { return replace_file_atomically(path_, lifecycle_file_text(data_)); }

StoreResult LifecycleStore::save() {
    try {
        auto guard = mutex_.lock();
        return save_locked();
    } catch (const LockPoisoned& e) {
        return std::unexpected(std::string(e.what()));
    }
}

StoreResult LifecycleStore::save_draft(JsonValue config) {
    // The clock is read before `change` takes the lock, so a caller's clock function does not run
    // while the lock is held.
    const std::int64_t at = now();
    return change([&](LifecycleData& d) { d.draft = SetupDraft{std::move(config), at}; });
}

StoreResult LifecycleStore::clear_draft() {
    return change([](LifecycleData& d) { d.draft.reset(); });
}

StoreResult LifecycleStore::save_named(std::string_view kind, std::string_view name, JsonValue value) {
    const std::string trimmed(trim_unicode_space(name));
    // A name of blanks alone is refused before the lock is taken, and nothing is written.
    if (trimmed.empty()) return std::unexpected(std::string("a name is required"));
    const std::int64_t at = now();
    return change([&](LifecycleData& d) {
        auto& list = kind == "engine" ? d.engine_profiles : d.presets;
        // Removing first makes this a replacement: saving "Blitz" drops an existing "blitz" and
        // keeps the new spelling. The sort is needed because the new entry lands at the end.
        remove_named_value(list, trimmed);
        list.push_back(NamedValue{trimmed, std::move(value), at});
        sort_named_values(list);
    });
}

StoreResult LifecycleStore::delete_named(std::string_view kind, std::string_view name) {
    // Deleting a name that is not in the list is no error; the unchanged record is still saved.
    return change([&](LifecycleData& d) { remove_named_value(kind == "engine" ? d.engine_profiles : d.presets, name); });
}

StoreResult LifecycleStore::record_recent_config(const fs::path& path) {
    std::string text = path_text(path);
    std::string name = source_file_name(path);
    const std::int64_t at = now();
    return change([&](LifecycleData& d) {
        // Must run before `text` is moved into the new entry. A path already listed moves to the
        // front instead of appearing twice.
        remove_recent_config(d.recent_configs, text);
        d.recent_configs.insert(d.recent_configs.begin(), RecentConfig{std::move(text), std::move(name), at});
        // An eleventh entry pushes out the last one, the least recently used; a longer list read
        // from the file is cut to ten here too.
        if (d.recent_configs.size() > kRecentConfigCap) d.recent_configs.resize(kRecentConfigCap);
    });
}

StoreResult LifecycleStore::set_preferences(std::optional<bool> onboarding_completed,
                                            std::optional<bool> notifications_enabled) {
    return change([&](LifecycleData& d) {
        // An empty optional leaves its flag as it was, so one preference can be set without
        // knowing the other.
        if (onboarding_completed) d.onboarding_completed = *onboarding_completed;
        if (notifications_enabled) d.notifications_enabled = *notifications_enabled;
    });
}

std::expected<bool, std::string> LifecycleStore::notifications_enabled() {
    try {
        auto guard = mutex_.lock();
        return data_.notifications_enabled;
    } catch (const LockPoisoned& e) {
        return std::unexpected(std::string(e.what()));
    }
}

std::expected<LifecycleData, std::string> LifecycleStore::data() {
    try {
        auto guard = mutex_.lock();
        // The copy is made before the guard is released, so the caller can read it without the
        // lock.
        return data_;
    } catch (const LockPoisoned& e) {
        return std::unexpected(std::string(e.what()));
    }
}

}  // namespace vantorelle

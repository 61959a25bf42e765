/*
 * Loads and saves tournament files, converting between TOML on disk and JSON for the page. Loading
 * goes from bytes through a UTF-8 check and the TOML reader to JSON; saving goes the other way and
 * finishes the whole text before it touches the disk. The write fills a temporary sibling and
 * renames it over the target, so the order of write, sync, close and rename matters.
 */
#include "commands/config_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <optional>

#include <fmt/format.h>

#include "base/error.hpp"
#include "config/tournament_config.hpp"
#include "preferences/files.hpp"
#include "preferences/store.hpp"
#include "util/fd.hpp"
#include "util/text.hpp"

namespace vantorelle {
namespace {

namespace fs = std::filesystem;

// Follows symbolic links from `path` to the name that is finally written;
// a dangling link gives its missing target, which is then created.
std::expected<fs::path, int> final_target(fs::path path) {
    // The limit ends link cycles. The target needs a pass of its own, so 39 links in a row still
    // resolve and a 40th gives ELOOP.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
            if (errno == ENOENT) return path;
            return std::unexpected(errno);
        }
        if (!S_ISLNK(st.st_mode)) return path;
        std::error_code ec;
        fs::path link = fs::read_symlink(path, ec);
        if (ec) return std::unexpected(ec.value());
        // A relative link counts from the folder of the link: /a/cur pointing to v1.toml gives
        // /a/v1.toml.
        path = link.is_absolute() ? link : path.parent_path() / link;
    }
    return std::unexpected(ELOOP);
}

// A fresh name beside the target that no other writer uses.
fs::path temporary_sibling(const fs::path& target) {
    // The process id separates processes and the counter separates calls within one; the low 24
    // bits of the clock help when a process id is used again.
    static std::atomic<std::uint64_t> counter{0};
    const auto tick = std::chrono::steady_clock::now().time_since_epoch().count();
    std::string name = fmt::format(".{}.{}-{}-{}.tmp", target.filename().string(), ::getpid(),
                                   counter.fetch_add(1), static_cast<std::uint64_t>(tick) & 0xffffff);
    return target.parent_path() / name;
}

}  // namespace

std::expected<void, int> write_text_file_atomically(const fs::path& path, std::string_view text) {
    auto target = final_target(path);
    if (!target) return std::unexpected(target.error());

    std::optional<mode_t> keep_mode;
    struct stat st {};
    if (::stat(target->c_str(), &st) == 0) {
        // Drops the file type and keeps the permission bits: 0100644 becomes 0644.
        keep_mode = st.st_mode & 07777;
    } else if (errno != ENOENT) {
        return std::unexpected(errno);
    }

    const fs::path temp = temporary_sibling(*target);
    // 0666 less the umask, as a plain create would give a new file.
    UniqueFd fd(open_retrying(temp, O_WRONLY | O_CREAT | O_EXCL, 0666));
    if (fd.get() < 0) return std::unexpected(errno);
    // `errno` is read into the parameter before unlink runs, so the cleanup cannot overwrite the
    // reported error.
    auto fail_with = [&](int error) -> std::expected<void, int> {
        ::unlink(temp.c_str());
        return std::unexpected(error);
    };
    // The mode given to open is cut by the umask, so an existing file's mode has to be set
    // explicitly.
    if (keep_mode && ::fchmod(fd.get(), *keep_mode) != 0) return fail_with(errno);
    if (const int e = write_fully(fd.get(), text)) return fail_with(e);
    // Must come before the rename; otherwise a crash could leave the new name pointing to
    // incomplete data.
    if (::fsync(fd.get()) != 0) return fail_with(errno);
    if (const int e = fd.close()) return fail_with(e);
    if (::rename(temp.c_str(), target->c_str()) != 0) return fail_with(errno);
    // The new name is in place; a folder that cannot be synced is reported,
    // the file itself is whole either way.
    if (const int e = sync_folder(target->parent_path())) return std::unexpected(e);
    return {};
}

JsonAnswer load_config(LifecycleStore& store, const std::string& path) {
    auto bytes = read_file_bytes(path);
    if (!bytes) return std::unexpected(CoreError::io(bytes.error()).message());
    if (!is_valid_utf8(*bytes)) {
        return std::unexpected(CoreError::io_message("stream did not contain valid UTF-8", EINVAL).message());
    }
    auto config = TournamentConfig::from_toml(*bytes);
    // Files that do not parse return here and are not listed as recent.
    if (!config) return std::unexpected(config.error().message());
    (void)store.record_recent_config(path);
    auto value = config->to_json_value();
    if (!value) return std::unexpected(value.error());
    return to_json_text(*value);
}

JsonAnswer save_config(LifecycleStore& store, const std::string& path, const JsonValue& cfg) {
    auto config = TournamentConfig::from_json_value(cfg);
    if (!config) return std::unexpected(fmt::format("invalid configuration: {}", config.error()));
    auto text = config->to_toml();
    if (!text) return std::unexpected(text.error().message());
    if (auto written = write_text_file_atomically(path, *text); !written) {
        return std::unexpected(os_error_text(written.error()));
    }
    (void)store.record_recent_config(path);
    return null_answer();
}

}  // namespace vantorelle

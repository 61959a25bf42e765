/*
 * Settles which paths a run writes and stores text so that a crash leaves either the old file or
 * the new one. The run folder is chosen first and recorded in the config, relative record paths
 * are then joined onto it, and the config is saved last so that config.toml names the final paths.
 */
#include "runner/output_paths.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

namespace vantorelle {

namespace {

void resolve_one(std::optional<std::filesystem::path>& path, const std::filesystem::path& run_dir) {
    if (!path || path->native() == "-" || path->native().starts_with('/')) return;
    *path = run_dir / *path;
}

Result<void> write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(last_os_error());
        }
        // A write may take only part of the text: if 10 of 25 bytes go out, the next round sends
        // the other 15.
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

Result<void> sync_fd(int fd) {
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return fail(last_os_error());
    }
    return {};
}

}  // namespace

std::filesystem::path choose_run_dir(TournamentConfig& config, const std::optional<std::filesystem::path>& out) {
    std::filesystem::path dir = out ? *out : config.output.dir.value_or(std::filesystem::path(kDefaultRunDir));
    config.output.dir = dir;
    return dir;
}

// Run it once per config: with the relative folder "runs/a", a second call would turn
// "runs/a/x.epd" into "runs/a/runs/a/x.epd".
void resolve_output_paths(TournamentConfig& config, const std::filesystem::path& run_dir) {
    auto& output = config.output;
    // The default is already inside the run folder: joining it again would
    // double a relative folder ("runs/a/runs/a/games.pgn").
    if (config.mode == TournamentMode::Engine && !output.pgn) {
        output.pgn = run_dir / "games.pgn";
    } else {
        resolve_one(output.pgn, run_dir);
    }
    resolve_one(output.epd, run_dir);
    resolve_one(output.jsonl, run_dir);
    resolve_one(output.live_pgn, run_dir);
}

Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view text) {
    std::filesystem::path temp = path;
    // The temporary file sits in the same folder because rename cannot cross file systems; the
    // process id keeps two processes apart.
    temp += fmt::format(".tmp-{}", ::getpid());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return fail(last_os_error());
    auto written = write_all(fd, text);
    // The data must reach the disk before the rename, or a crash could leave the final name on
    // incomplete content.
    if (written) written = sync_fd(fd);
    if (::close(fd) != 0 && written) written = fail(last_os_error());
    if (!written) {
        ::unlink(temp.c_str());
        return written;
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        // The error is taken before unlink, which may overwrite errno.
        auto error = last_os_error();
        ::unlink(temp.c_str());
        return fail(error);
    }
    // The rename itself survives a crash only once the folder is synced.
    std::filesystem::path parent = path.parent_path();
    // A bare name such as "config.toml" has an empty parent, which open would reject.
    if (parent.empty()) parent = ".";
    const int dir_fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd >= 0) {
        (void)sync_fd(dir_fd);
        ::close(dir_fd);
    }
    return {};
}

std::expected<void, std::string> write_run_config(const TournamentConfig& config,
                                                  const std::filesystem::path& run_dir) {
    auto text = config.to_toml();
    if (!text) return std::unexpected(fmt::format("serializing resolved config: {}", text.error().message()));
    const auto path = run_dir / "config.toml";
    if (auto written = write_file_atomically(path, *text); !written) {
        return std::unexpected(fmt::format("writing {}: {}", path.string(), written.error().message()));
    }
    return {};
}

}  // namespace vantorelle

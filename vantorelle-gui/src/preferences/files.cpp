/*
 * Reads, replaces and sets aside files with plain system calls, reporting a failure either as an
 * error number or as a text built from one. A replacement goes through fixed names beside the
 * target: the new text is synced in the .tmp file, the current file is kept as .bak, and a rename
 * then installs the new one. Calls for one path share those names, so two replacements of the same
 * path must not run at once.
 */
#include "preferences/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include <fmt/format.h>

#include "base/error.hpp"
#include "util/fd.hpp"
#include "util/text.hpp"

namespace vantorelle {
namespace {

namespace fs = std::filesystem;

// `error` is passed by value, so the errno read in the caller's argument list survives the
// formatting calls made here.
std::unexpected<std::string> failed(std::string_view what, const fs::path& path, int error) {
    return std::unexpected(fmt::format("{} {}: {}", what, path_text(path), os_error_text(error)));
}

// Appends to the whole name instead of replacing its extension: "a.json" with ".tmp" gives
// "a.json.tmp". The result stays in the same folder, as a rename cannot cross file systems.
fs::path sibling(const fs::path& path, std::string_view suffix) {
    fs::path out = path;
    out += std::string(suffix);
    return out;
}

// A new 0600 file holding `text`, synced.
StoreResult write_synced(const fs::path& path, std::string_view text) {
    UniqueFd fd(open_retrying(path, O_WRONLY | O_CREAT | O_TRUNC, 0600));
    if (fd.get() < 0) return failed("creating", path, errno);
    // An older file keeps its mode through O_TRUNC.
    ::fchmod(fd.get(), 0600);
    if (const int e = write_fully(fd.get(), text)) return failed("writing", path, e);
    if (::fsync(fd.get()) != 0) return failed("syncing", path, errno);
    // The explicit close reports an error that a destructor would have no way to return.
    if (const int e = fd.close()) return failed("writing", path, e);
    return {};
}

// The backup holds the current file's bytes before the new file goes in.
// A hard link costs no copy; where the file system refuses links, a synced
// copy written beside it and renamed.
int keep_backup(const fs::path& path, const fs::path& backup) {
    // link() fails on an existing name, so the earlier backup goes first; its absence is no error.
    if (::unlink(backup.c_str()) != 0 && errno != ENOENT) return errno;
    if (::link(path.c_str(), backup.c_str()) == 0) return 0;
    const int link_error = errno;
    if (link_error != EPERM && link_error != EXDEV && link_error != ENOTSUP && link_error != EMLINK &&
        link_error != ENOSYS) {
        return link_error;
    }
    auto bytes = read_file_bytes(path);
    if (!bytes) return bytes.error();
    const fs::path staged = sibling(backup, ".tmp");
    // write_synced answers a text but this function answers a number, so the cause is reduced to
    // EIO.
    if (auto ok = write_synced(staged, *bytes); !ok) return EIO;
    if (::rename(staged.c_str(), backup.c_str()) != 0) return errno;
    return 0;
}

}  // namespace

std::string path_text(const fs::path& path) { return lossy_utf8(path.native()); }

std::string os_error_text(int error) { return CoreError::io(error).text(); }

std::expected<std::string, int> read_file_bytes(const fs::path& path) {
    UniqueFd fd(open_retrying(path, O_RDONLY));
    if (fd.get() < 0) return std::unexpected(errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(errno);
    if (S_ISDIR(st.st_mode)) return std::unexpected(EISDIR);
    std::string out;
    // The size is only a hint for the reservation; the loop reads to the end of the file, so one
    // that grows or reports size 0 is still read whole.
    if (st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

StoreResult replace_file_atomically(const fs::path& path, std::string_view text) {
    const fs::path folder = path.parent_path();
    if (!folder.empty()) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) return std::unexpected(fmt::format("creating {}: {}", path_text(folder), CoreError::io(ec).text()));
    }
    const fs::path temporary = sibling(path, ".tmp");
    if (auto ok = write_synced(temporary, text); !ok) return ok;

    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (::rename(temporary.c_str(), path.c_str()) != 0) return failed("installing", path, errno);
    } else {
        if (const int e = keep_backup(path, sibling(path, ".bak"))) return failed("backing up", path, e);
        // The file is replaced in one step: there is no moment without it.
        if (::rename(temporary.c_str(), path.c_str()) != 0) return failed("replacing", path, errno);
    }
    // The rename is durable only once the folder is synced. When this fails, the new file is
    // already in place.
    if (const int e = sync_folder(folder)) return failed("syncing", folder.empty() ? fs::path(".") : folder, e);
    return {};
}

std::expected<fs::path, int> set_file_aside(const fs::path& path) {
    for (unsigned n = 1;; ++n) {
        const fs::path target = sibling(path, n == 1 ? std::string(".corrupt") : fmt::format(".corrupt.{}", n));
        // RENAME_NOREPLACE tests and takes the name in one step, so a file that appears meanwhile
        // is not overwritten. With ".corrupt" taken, n = 2 tries ".corrupt.2"; only EEXIST moves
        // on, and the search gives up at 10000.
        int rc = ::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
        if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
            // No such rename here: a link fails the same way on a taken name.
            rc = ::link(path.c_str(), target.c_str());
            if (rc == 0) ::unlink(path.c_str());
        }
        if (rc == 0) return target;
        if (errno != EEXIST || n >= 10000) return std::unexpected(errno);
    }
}

}  // namespace vantorelle

/*
 * Finds a file in the run folder and answers its last bytes as valid UTF-8 text. The session
 * methods copy the run folder's path out of the locked state and then work without the lock. The
 * two readers resolve links first, check the result against the resolved run folder, and only then
 * hand the canonical path to the shared tail reader. A missing folder or transcript counts as an
 * empty excerpt, while the reader of named files treats everything missing as an error.
 */
#include "session/transcripts.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "session/session.hpp"
#include "util/fd.hpp"
#include "util/text.hpp"

namespace vantorelle {
namespace fs = std::filesystem;

namespace {

std::string os_text(int error) { return std::generic_category().message(error); }

// Only a given value is clamped; the fallback is returned as it stands. With the transcript bounds
// a request for 10 bytes becomes 256, and no request gives 16384.
std::uint64_t limit_of(std::optional<std::uint64_t> given, std::uint64_t fallback, std::uint64_t lo,
                       std::uint64_t hi) {
    return given ? std::clamp(*given, lo, hi) : fallback;
}

// Strict, so equal times are not newer in either direction; the choice of the transcript relies on
// that for its ties.
bool newer(const timespec& a, const timespec& b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

}  // namespace

std::expected<FileTail, std::string> read_file_tail(const fs::path& path, std::uint64_t limit, std::string_view shown) {
    const auto failed = [&](int error) { return std::unexpected(fmt::format("reading {}: {}", shown, os_text(error))); };
    // The callers pass canonical paths, so a link in the last place can only have appeared since,
    // and the open fails on it. Without O_NONBLOCK, opening a FIFO would wait for a writer and
    // never reach the type check below.
    UniqueFd fd(open_retrying(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
    if (fd.get() < 0) return failed(errno);
    struct stat st{};
    // Asks the open descriptor and not the path, so type and size belong to the very file that is
    // read.
    if (::fstat(fd.get(), &st) != 0) return failed(errno);
    if (!S_ISREG(st.st_mode)) return std::unexpected(fmt::format("reading {}: not a regular file", shown));

    FileTail tail;
    tail.length = static_cast<std::uint64_t>(st.st_size);
    // A file of 100000 bytes with limit 16384 is read from offset 83616; a shorter file is read
    // whole. For an empty file nothing is wanted and the loop does not run.
    const std::uint64_t want = std::min(tail.length, limit);
    const std::uint64_t offset = tail.length - want;
    tail.bytes.resize(want);
    std::uint64_t got = 0;
    while (got < want) {
        // A short read goes on at offset + got. Bytes appended after the status call are not
        // picked up, because the wanted amount is fixed.
        const ssize_t n = ::pread(fd.get(), tail.bytes.data() + got, want - got, static_cast<off_t>(offset + got));
        if (n < 0) {
            if (errno == EINTR) continue;
            return failed(errno);
        }
        if (n == 0) break;  // cut short while we read: keep what was there
        got += static_cast<std::uint64_t>(n);
    }
    // Drops the zero bytes that resize put in for the part that was never read. The length keeps
    // its value from the status call.
    tail.bytes.resize(got);
    return tail;
}

// Peels the name from the right, so the stem may itself look like a worker name:
// "a-worker1-worker2.log" has the stem "a-worker1".
bool is_transcript_name(std::string_view name, std::string_view safe) {
    constexpr std::string_view kWorker = "-worker";
    constexpr std::string_view kLog = ".log";
    if (!name.ends_with(kLog)) return false;
    name.remove_suffix(kLog.size());
    const std::size_t digits_begin = name.find_last_not_of("0123456789") + 1;  // npos + 1 == 0
    // No digits before ".log"; a bare ".log" also ends here, as both sides are then 0.
    if (digits_begin == name.size()) return false;
    name = name.substr(0, digits_begin);
    if (!name.ends_with(kWorker)) return false;
    name.remove_suffix(kWorker.size());
    return safe.empty() ? !name.empty() : name == safe;
}

// A comparison of plain text would place "/runs/ab" inside "/runs/a"; whole components do not.
// Running out of root components first means inside, so the root itself counts.
bool path_inside(const fs::path& root, const fs::path& path) {
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        if (p == path.end() || *p != *r) return false;
    }
    return true;
}

std::expected<TextExcerpt, std::string> transcript_excerpt_in(const std::optional<std::string>& run_dir,
                                                              std::optional<std::string_view> engine,
                                                              std::optional<std::uint64_t> max_bytes) {
    if (!run_dir) return TextExcerpt{};
    const fs::path dir = fs::path(*run_dir) / "transcripts";
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    // A run folder without transcripts is an ordinary state and answers an empty excerpt; other
    // failures are reported.
    if (ec) {
        if (ec == std::errc::no_such_file_or_directory) return TextExcerpt{};
        return std::unexpected(fmt::format("reading {}: {}", dir.string(), ec.message()));
    }
    // The targets below are canonical, so the root must be too. With a link in the run folder's
    // own path, no file would otherwise count as inside.
    const fs::path root = fs::canonical(*run_dir, ec);
    if (ec) return std::unexpected(fmt::format("resolving {}: {}", *run_dir, ec.message()));

    // No engine and an empty engine name both leave this empty, which accepts the transcripts of
    // every engine.
    const std::string safe = engine && !engine->empty() ? file_safe_name(*engine) : std::string();
    // The listed path goes into the answer and the messages, the canonical one is opened. The time
    // is that of the link's target.
    struct Candidate {
        fs::path shown;
        fs::path canonical;
        timespec mtime;
    };
    std::vector<Candidate> candidates;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!is_transcript_name(name, safe)) continue;
        // Links count as what they lead to, and only inside the run folder.
        std::error_code resolve;
        fs::path target = fs::canonical(it->path(), resolve);
        // Dangling links and targets outside the run folder are passed over without an error, so
        // one stray entry does not hide the others.
        if (resolve || !path_inside(root, target)) continue;
        struct stat st{};
        if (::stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        candidates.push_back({dir / name, std::move(target), st.st_mtim});
    }
    if (candidates.empty()) return TextExcerpt{};
    // The newest; of equal times, the one listed last.
    const Candidate* chosen = &candidates.front();
    for (const Candidate& c : candidates) {
        if (!newer(chosen->mtime, c.mtime)) chosen = &c;
    }

    const std::uint64_t limit = limit_of(max_bytes, kTranscriptDefaultBytes, kTranscriptMinBytes, kTranscriptMaxBytes);
    // Opens the resolved path because the reader refuses a link in the last place.
    auto tail = read_file_tail(chosen->canonical, limit, chosen->shown.string());
    if (!tail) return std::unexpected(std::move(tail.error()));
    TextExcerpt excerpt;
    excerpt.available = true;
    excerpt.path = chosen->shown;
    excerpt.bytes = tail->bytes.size();
    // Compares the file's length, not the bytes read: a file exactly as long as the limit is not
    // truncated.
    excerpt.truncated = tail->length > limit;
    // The cut may fall inside a multi-byte character, whose leftover bytes are then replaced, so
    // the text can differ in size from the byte count.
    excerpt.text = lossy_utf8(tail->bytes);
    return excerpt;
}

std::expected<std::string, std::string> read_text_file_in(const std::optional<std::string>& run_dir,
                                                          std::string_view path,
                                                          std::optional<std::uint64_t> max_bytes) {
    if (!run_dir) return std::unexpected(std::string("no tournament directory is open"));
    std::error_code ec;
    const fs::path root = fs::canonical(*run_dir, ec);
    if (ec) return std::unexpected(fmt::format("resolving {}: {}", *run_dir, ec.message()));
    // The system calls would end the path at a zero byte.
    if (path.find('\0') != std::string_view::npos) {
        return std::unexpected(fmt::format("resolving {}: {}", path, os_text(EINVAL)));
    }
    // Removes ".." and links before the inside test. A relative path is taken from the process's
    // working directory, not from the run folder.
    const fs::path target = fs::canonical(fs::path(path), ec);
    if (ec) return std::unexpected(fmt::format("resolving {}: {}", path, ec.message()));
    if (!path_inside(root, target)) return std::unexpected(fmt::format("{} is outside the tournament directory", path));

    const std::uint64_t limit = limit_of(max_bytes, kTextFileDefaultBytes, kTextFileMinBytes, kTextFileMaxBytes);
    auto tail = read_file_tail(target, limit, target.string());
    if (!tail) return std::unexpected(std::move(tail.error()));
    return lossy_utf8(tail->bytes);
}

namespace {

// Returns a copy, so the lock is free again before any file is touched and a slow disk cannot hold
// up the session.
std::expected<std::optional<std::string>, std::string> run_dir_of(const Session& session) {
    try {
        return session.state().with([](const SessionState& s) { return s.view.run_dir; });
    } catch (const LockPoisoned& poisoned) {
        return std::unexpected(std::string(poisoned.what()));
    }
}

}  // namespace

std::expected<TextExcerpt, std::string> Session::transcript_excerpt(std::optional<std::string_view> engine,
                                                                    std::optional<std::uint64_t> max_bytes) const {
    auto run_dir = run_dir_of(*this);
    if (!run_dir) return std::unexpected(std::move(run_dir.error()));
    return transcript_excerpt_in(*run_dir, engine, max_bytes);
}

std::expected<std::string, std::string> Session::read_text_file(std::string_view path,
                                                                std::optional<std::uint64_t> max_bytes) const {
    auto run_dir = run_dir_of(*this);
    if (!run_dir) return std::unexpected(std::move(run_dir.error()));
    return read_text_file_in(*run_dir, path, max_bytes);
}

}  // namespace vantorelle

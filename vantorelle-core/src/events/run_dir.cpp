/*
 * Reads the tail of a run folder's event log to tell whether the folder holds no run, an
 * unfinished one or a finished one, and acts on that answer before a new run starts.
 * prepare_output_dir drives the sequence: state check, archiving, listing, pruning, then a byte
 * total that output_dir_notices turns into messages. The folder lock is a separate step: the
 * functions that move or delete files do not take it, so a caller that wants the folder to itself
 * must obtain an OutputDirLock first and keep it alive throughout.
 */
#include "events/run_dir.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <system_error>

#include <fmt/format.h>

#include "json/reader.hpp"
#include "util/fd.hpp"
#include "util/text.hpp"

namespace vantorelle {

namespace {

constexpr std::string_view kLogName = "events.jsonl";
constexpr std::string_view kLockName = "vantorelle.lock";
constexpr std::string_view kConfigName = "config.toml";
// Compared with `>`, so the notice starts at exactly 256 MiB (268,435,456 bytes), which it prints
// as 0.3 GB.
constexpr std::uint64_t kArchiveNoticeBytes = 268'435'455;

// Reads [offset, offset + size) exactly.
Result<std::string> read_at(int fd, std::uint64_t offset, std::size_t size) {
    std::string bytes(size, '\0');
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, bytes.data() + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(last_os_error());
        }
        // At end of file the result is cut to the bytes actually read, so callers must go by the
        // returned size. lock_output_dir relies on this when it asks for 64 bytes of a much
        // shorter file.
        if (n == 0) break;  // shrank under us
        done += static_cast<std::size_t>(n);
    }
    bytes.resize(done);
    return bytes;
}

// Whether one line holds a record of kind "tournament_finished": its single
// "type" member decides, not text elsewhere in it (an engine may carry the
// name), and the line may be of any length.
bool is_finished_record(std::string_view line) {
    // A last line cut off in mid-write does not parse, so it counts as not finished and the run
    // stays resumable.
    auto parsed = parse_json(line);
    if (!parsed || !parsed->is_object()) return false;
    const JsonNode* type = nullptr;
    for (const auto& m : parsed->members()) {
        if (m.key != "type") continue;
        if (type) return false;  // a repeated "type" is no record
        type = &m.value;
    }
    return type && type->is_string() && type->as_string() == "tournament_finished";
}

// The text between "events-" and the ".jsonl"/".gz" endings of a name.
std::string_view archive_stem_text(std::string_view name) {
    // "events-20250307-142501-2.jsonl.gz" gives "20250307-142501-2". ".gz" has to go first, since
    // it hides the ".jsonl" before it. The result is a view into `name`, so the caller's string
    // must outlive it.
    if (name.starts_with("events-")) name.remove_prefix(7);
    while (name.ends_with(".gz")) name.remove_suffix(3);
    while (name.ends_with(".jsonl")) name.remove_suffix(6);
    return name;
}

// The copy of the configuration kept beside an archive.
std::filesystem::path config_copy_of(const std::filesystem::path& archive) {
    // Works from the stem, so "events-S.jsonl" and "events-S.jsonl.gz" lead to the same
    // "events-S.config.toml" and compressing an archive does not part it from its copy.
    const std::string name = lossy_utf8(archive.filename().native());
    return archive.parent_path() / fmt::format("events-{}.config.toml", archive_stem_text(name));
}

// Looks at the entry itself, not at a link's target, so a name held by a dangling symlink still
// counts as taken.
bool exists_no_follow(const std::filesystem::path& p) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0;
}

std::string local_stamp() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&now, &tm);
    char text[32];
    const std::size_t n = std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &tm);
    return std::string(text, n);
}

// Picks the archive name and, when asked, copies the configuration beside
// it before the log moves, so an archive never exists without its copy.
Result<std::filesystem::path> archive_log(const std::filesystem::path& dir, bool with_config) {
    // Taken once, so that every name tried below carries the same second and differs only in its
    // counter.
    const std::string stamp = local_stamp();
    auto candidate = dir / fmt::format("events-{}.jsonl", stamp);
    // rename replaces an existing file without complaint, so a free name must be settled here or
    // an older archive would be lost. The plain name counts as the first, hence the counter starts
    // at 2.
    for (std::uint64_t n = 2; exists_no_follow(candidate); ++n) {
        candidate = dir / fmt::format("events-{}-{}.jsonl", stamp, n);
    }
    if (with_config) {
        const auto config = dir / kConfigName;
        if (exists_no_follow(config)) {
            std::error_code ec;
            // Overwriting lets a retry succeed when a copy was left behind by an attempt whose
            // rename then failed.
            std::filesystem::copy_file(config, config_copy_of(candidate),
                                       std::filesystem::copy_options::overwrite_existing, ec);
            if (ec) return fail(CoreError::io(ec));
        }
    }
    std::error_code ec;
    std::filesystem::rename(dir / kLogName, candidate, ec);
    if (ec) return fail(CoreError::io(ec));
    return candidate;
}

}  // namespace

std::string_view to_word(EventLogState state) {
    switch (state) {
        case EventLogState::Absent: return "empty";
        case EventLogState::Unfinished: return "unfinished";
        case EventLogState::Finished: return "finished";
    }
    return "empty";
}

Result<EventLogState> event_log_state(const std::filesystem::path& dir) {
    const auto path = dir / kLogName;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        // ENOTDIR means a parent in the path is not a folder, so there can be no log there either.
        if (errno == ENOENT || errno == ENOTDIR) return EventLogState::Absent;
        return fail(last_os_error());
    }
    if (st.st_size == 0) return EventLogState::Absent;
    UniqueFd fd(open_retrying(path, O_RDONLY));
    if (fd.get() < 0) return fail(last_os_error());
    // Measures the file that was really opened: the log may have grown or been replaced since the
    // check by path.
    if (::fstat(fd.get(), &st) != 0) return fail(last_os_error());

    // Walk back line by line from the end, skipping blank lines, reading
    // blocks (8 KiB, then doubling) only as far back as the last non-blank
    // line starts.
    std::uint64_t block_size = 8192;
    std::uint64_t start = static_cast<std::uint64_t>(st.st_size);  // file offset of tail[0]
    std::string tail;
    std::size_t line_end = 0;  // end of the line being looked for, within tail
    bool have_end = false;
    while (true) {
        // For a 20,000-byte log whose last line takes 10,000 bytes, the first pass reads from
        // offset 11,808 and finds no line start; the second may read 16 KiB and so reaches offset
        // 0.
        const std::uint64_t from = start > block_size ? start - block_size : 0;
        block_size *= 2;
        auto block = read_at(fd.get(), from, static_cast<std::size_t>(start - from));
        if (!block) return fail(block.error());
        // The new block goes in front of `tail`, so a line end found earlier moves back by the
        // block's size. On the first pass `tail` is empty and the end is simply the end of the
        // block.
        line_end = (have_end ? line_end : tail.size()) + block->size();
        have_end = true;
        tail.insert(0, *block);
        start = from;
        // Lines wholly inside tail, from the back.
        while (true) {
            // The search begins just before line_end, which skips the newline that ends this line.
            // At 0 the subtraction would wrap round and search the whole text, hence the guard.
            const std::size_t nl = line_end == 0 ? std::string::npos : tail.rfind('\n', line_end - 1);
            // Even when the piece seen so far holds text, it must not be judged yet: half a record
            // would fail to parse and a finished run would pass for unfinished.
            if (nl == std::string::npos && start > 0) break;  // the line starts further back
            const std::size_t begin = nl == std::string::npos ? 0 : nl + 1;
            const std::string_view line = trim_unicode_space(std::string_view(tail).substr(begin, line_end - begin));
            if (!line.empty()) return is_finished_record(line) ? EventLogState::Finished : EventLogState::Unfinished;
            // Reached only when the whole file has been read. A log of nothing but blank lines is
            // thus Unfinished, while a zero-byte one is Absent.
            if (nl == std::string::npos) return EventLogState::Unfinished;  // nothing but blank lines
            line_end = nl;
        }
        tail.resize(line_end);  // what lies after the line is blank
    }
}

OutputDirLock::OutputDirLock(OutputDirLock&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}

OutputDirLock& OutputDirLock::operator=(OutputDirLock&& other) noexcept {
    // Without this check, assigning an object to itself would give up the lock it holds.
    if (this != &other) {
        release();
        path_ = std::move(other.path_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

OutputDirLock::~OutputDirLock() { release(); }

// May be called repeatedly, since fd_ becomes -1 after the first time; the destructor and move
// assignment count on that. A flock belongs to the open file, which a forked child shares, so the
// explicit unlock frees the folder even while such a child still has the descriptor open.
void OutputDirLock::release() {
    if (fd_ < 0) return;
    (void)::flock(fd_, LOCK_UN);
    ::close(fd_);
    fd_ = -1;
}

Result<OutputDirLock> lock_output_dir(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return fail(CoreError::io(ec));
    const auto path = dir / kLockName;
    // Opened without O_TRUNC, because at this point another process may hold the lock and its id
    // must stay readable for the message below.
    UniqueFd fd(open_retrying(path, O_RDWR | O_CREAT, 0666));
    if (fd.get() < 0) return fail(last_os_error());
    int rc;
    do {
        rc = ::flock(fd.get(), LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        if (errno != EWOULDBLOCK) return fail(last_os_error());
        // Stays "unknown" when the file cannot be read or holds no number, for instance when the
        // holder has emptied it but not yet written its id.
        std::string owner = "unknown";
        if (auto text = read_at(fd.get(), 0, 64)) {
            if (auto pid = parse_unsigned<std::uint32_t>(trim_unicode_space(*text))) owner = std::to_string(*pid);
        }
        return fail(CoreError::io_message(
            fmt::format("another Vantorelle process (PID {}) is using '{}'; wait for it to finish or choose another "
                        "output directory",
                        owner, dir.string()),
            EEXIST));
    }
    // Only the lock's holder gets here. Without emptying the file, writing "99\n" over "12345\n"
    // would leave "99\n45\n".
    while (::ftruncate(fd.get(), 0) != 0) {
        if (errno != EINTR) return fail(last_os_error());
    }
    const std::string id = fmt::format("{}\n", ::getpid());
    std::size_t done = 0;
    while (done < id.size()) {
        const ssize_t n = ::pwrite(fd.get(), id.data() + done, id.size() - done, static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(last_os_error());
        }
        if (n == 0) return fail(CoreError::io_message("failed to write whole buffer"));
        done += static_cast<std::size_t>(n);
    }
    // The descriptor passes to the lock object, which must keep it open: closing it would end the
    // lock.
    return OutputDirLock(path, fd.release());
}

Result<std::filesystem::path> archive_event_log(const std::filesystem::path& dir) { return archive_log(dir, false); }

ArchiveSortKey archive_sort_key(const std::filesystem::path& path) {
    const std::string name = lossy_utf8(path.filename().native());
    const std::string_view text = archive_stem_text(name);
    const std::size_t dash = text.rfind('-');
    // The last part is a counter only if another dash comes before it. "20250307-142501" has one
    // dash, so all of it is the stamp. The counter is compared as a number, which puts 10 after 2.
    if (dash != std::string_view::npos && text.substr(0, dash).find('-') != std::string_view::npos) {
        return {std::string(text.substr(0, dash)),
                parse_unsigned<std::uint32_t>(text.substr(dash + 1)).value_or(0)};
    }
    return {std::string(text), 0};
}

std::vector<ArchivedLog> list_event_log_archives(const std::filesystem::path& dir) {
    std::vector<ArchivedLog> archives;
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec);
    if (ec) return archives;
    for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const std::string name = lossy_utf8(it->path().filename().native());
        // Configuration copies end in ".toml", so they are not listed as archives of their own.
        if (name.size() <= 6 || !name.starts_with("events-") || !(name.ends_with(".jsonl") || name.ends_with(".gz")))
            continue;
        // An archive whose size cannot be read is still listed, with 0 bytes, so it still counts
        // towards the limit and can be pruned.
        std::error_code size_ec;
        const auto size = it->file_size(size_ec);
        // Built as `dir` plus file name, just as archive_log builds its result, so
        // prepare_output_dir can recognise the new archive by comparing paths.
        archives.push_back({dir / it->path().filename(), size_ec ? 0 : static_cast<std::uint64_t>(size)});
    }
    std::ranges::stable_sort(archives, {}, [](const ArchivedLog& a) { return archive_sort_key(a.path); });
    return archives;
}

Result<PreparedOutputDir> prepare_output_dir(const std::filesystem::path& dir, std::optional<std::uint64_t> keep_logs,
                                             bool fresh) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return fail(CoreError::io(ec));
    auto state = event_log_state(dir);
    if (!state) return fail(state.error());

    PreparedOutputDir prepared;
    // Refuses before anything has been moved or deleted, so the run can still be resumed
    // afterwards.
    if (*state == EventLogState::Unfinished && !fresh) {
        return fail(
            CoreError::config(fmt::format("{} holds an unfinished tournament that can still be resumed", dir.string())));
    }
    if (*state != EventLogState::Absent) {
        auto archived = archive_log(dir, true);
        if (!archived) return fail(archived.error());
        prepared.archived = std::move(*archived);
    }

    // Listed after archiving, so the new archive counts towards the limit: with four older ones,
    // one new and a limit of 3, the excess is 2 and the two oldest go.
    auto archives = list_event_log_archives(dir);
    if (keep_logs && archives.size() > *keep_logs) {
        // The archive made now is never pruned: with `fresh` it may be the
        // only copy of a run that can still be resumed.
        std::uint64_t excess = archives.size() - *keep_logs;
        std::vector<ArchivedLog> kept;
        for (auto& a : archives) {
            // With a limit of 0 the excess equals the full count, so this path test is what spares
            // the new archive. When nothing was archived the optional is empty and matches no
            // path.
            if (excess == 0 || a.path == prepared.archived) {
                kept.push_back(std::move(a));
                continue;
            }
            if (::unlink(a.path.c_str()) != 0) return fail(last_os_error());
            const auto copy = config_copy_of(a.path);
            // A missing copy is fine, since archive_event_log makes none and a folder may have had
            // no "config.toml".
            if (::unlink(copy.c_str()) != 0 && errno != ENOENT) return fail(last_os_error());
            prepared.pruned.push_back(a.path);
            --excess;
        }
        archives = std::move(kept);
        prepared.kept_only_archived_now = *keep_logs == 0 && prepared.archived.has_value();
    }
    for (const auto& a : archives) prepared.archive_bytes += a.bytes;
    return prepared;
}

std::vector<std::string> output_dir_notices(const std::filesystem::path& dir, const PreparedOutputDir& prepared) {
    std::vector<std::string> notices;
    if (prepared.archived) notices.push_back(fmt::format("Archived the previous event log to {}", prepared.archived->string()));
    for (const auto& p : prepared.pruned) notices.push_back(fmt::format("Pruned old log {}", lossy_utf8(p.filename().native())));
    if (prepared.kept_only_archived_now && prepared.archived) {
        notices.push_back(fmt::format("keep-logs = 0: kept only the log archived now, {}", prepared.archived->string()));
    }
    if (prepared.archive_bytes > kArchiveNoticeBytes) {
        notices.push_back(fmt::format(
            "{} holds {:.1f} GB of archived event logs — set an output `keep-logs` limit or delete old archives "
            "(events-*.jsonl) in {} by hand",
            dir.string(), static_cast<double>(prepared.archive_bytes) / 1e9, dir.string()));
    }
    return notices;
}

}  // namespace vantorelle

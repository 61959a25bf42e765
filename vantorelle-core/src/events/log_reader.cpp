/*
 * Reads a run folder's event log back and mends its tail. The forward path pulls lines through a
 * buffered reader, parses them into records and passes these to a callback while checking the
 * sequence numbers; loading is that same path with a callback that collects. The repair path reads
 * backwards from the end of the file instead, but judges the last line with the same UTF-8 check
 * and record parser, so both agree on what a record is.
 */
#include "events/log_reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <limits>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "events/decode.hpp"
#include "json/describe.hpp"
#include "json/reader.hpp"
#include "util/fd.hpp"
#include "util/text.hpp"

namespace vantorelle {

namespace {

constexpr std::string_view kLogName = "events.jsonl";
constexpr std::string_view kInvalidUtf8 = "stream did not contain valid UTF-8";

// Lines through an 8 KiB buffer. A line ends at "\n", which goes with a
// "\r" right before it; a final "\n" starts no further (empty) line.
class LineReader {
public:
    explicit LineReader(int fd) : fd_(fd), buffer_(8192, '\0') {}

    // The next line, or none at the end of the file.
    Result<std::optional<std::string>> next() {
        std::string line;
        while (true) {
            const std::string_view rest(buffer_.data() + pos_, len_ - pos_);
            const std::size_t nl = rest.find('\n');
            if (nl != std::string_view::npos) {
                line.append(rest.substr(0, nl));
                pos_ += nl + 1;
                // Tested on the assembled line rather than on the buffer, so a "\r" that ended one
                // block is still dropped when its "\n" opens the next.
                if (!line.empty() && line.back() == '\r') line.pop_back();
                return std::optional<std::string>(std::move(line));
            }
            line.append(rest);
            pos_ = len_ = 0;
            ssize_t n;
            do {
                n = ::read(fd_, buffer_.data(), buffer_.size());
            } while (n < 0 && errno == EINTR);
            if (n < 0) return fail(last_os_error());
            if (n == 0) {
                // At the end of the file, "a\nb" still yields "b", while "a\n" yields nothing
                // after "a". An unterminated last line keeps a trailing "\r".
                if (line.empty()) return std::optional<std::string>();
                return std::optional<std::string>(std::move(line));
            }
            len_ = static_cast<std::size_t>(n);
        }
    }

private:
    int fd_;
    std::string buffer_;
    std::size_t pos_ = 0;
    std::size_t len_ = 0;
};

std::unexpected<std::string> refuse(std::string_view what, std::string_view text, std::size_t offset) {
    return std::unexpected(json_located(what, text, offset));
}

template <typename T>
bool read_envelope_number(const JsonNode& v, T& out) {
    if constexpr (std::is_unsigned_v<T>) {
        if (v.kind() != JsonKind::Unsigned) return false;
        out = v.as_u64();
        return true;
    } else {
        if (v.kind() == JsonKind::Signed) {
            out = v.as_i64();
            return true;
        }
        // The range is checked before the cast: 9223372036854775808, one above the largest
        // int64_t, is refused here instead of turning negative.
        if (v.kind() != JsonKind::Unsigned || v.as_u64() > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
            return false;
        out = static_cast<T>(v.as_u64());
        return true;
    }
}

// A wrong number is an invalid value, anything else an invalid type.
std::string envelope_number_error(const JsonNode& v, std::string_view expected) {
    if (v.is_integer()) return json_invalid_value(json_describe(v), expected);
    return json_invalid_type(json_describe(v), expected);
}

}  // namespace

// Goes over the members twice: the loop picks out the three envelope numbers, then the decoder
// gets the whole list. An envelope error is therefore reported ahead of an event error, and of
// several missing numbers the first in the order seq, t_ms, wall_ms is named.
std::expected<LoggedEvent, std::string> read_logged_event(std::string_view text) {
    auto parsed = parse_json(text);
    if (!parsed) return std::unexpected(parsed.error().message());
    const JsonNode& object = *parsed;
    if (!object.is_object()) {
        return refuse(json_invalid_type(json_describe(object), "struct LoggedEvent"), text, object.span().end);
    }
    std::optional<std::uint64_t> seq, t_ms;
    std::optional<std::int64_t> wall_ms;
    for (const JsonMember& m : object.members()) {
        const bool is_seq = m.key == "seq", is_t = m.key == "t_ms", is_wall = m.key == "wall_ms";
        if (!is_seq && !is_t && !is_wall) continue;  // the event's, read below
        // An optional is filled only by an accepted number, and a refused one returns at once, so
        // a filled optional means the key has come before.
        const bool seen = is_seq ? seq.has_value() : is_t ? t_ms.has_value() : wall_ms.has_value();
        if (seen) return refuse(json_duplicate_field(m.key), text, m.key_span.end);
        bool ok;
        if (is_wall) {
            std::int64_t v = 0;
            ok = read_envelope_number(m.value, v);
            if (ok) wall_ms = v;
        } else {
            std::uint64_t v = 0;
            ok = read_envelope_number(m.value, v);
            if (ok) (is_seq ? seq : t_ms) = v;
        }
        if (!ok) return refuse(envelope_number_error(m.value, is_wall ? "i64" : "u64"), text, m.value.span().end);
    }
    const std::size_t end = object.span().end;
    if (!seq) return refuse(json_missing_field("seq"), text, end);
    if (!t_ms) return refuse(json_missing_field("t_ms"), text, end);
    if (!wall_ms) return refuse(json_missing_field("wall_ms"), text, end);
    // The envelope's members are no field of any kind: the decoder skips them.
    auto event = decode_event(object.members());
    if (!event) return refuse(event.error(), text, end);
    return LoggedEvent{*seq, *t_ms, *wall_ms, std::move(*event)};
}

// A malformed line before the end is remembered and reading goes on, but the expected number does
// not advance: 0, bad, 1 reaches the end and gives the malformed-record error, whereas 0, bad, 2
// stops at the 2 with the contiguity error. Records after the malformed line are still visited
// until then.
Result<void> visit_event_log(const std::filesystem::path& dir,
                             const std::function<Result<void>(LoggedEvent&&)>& visit,
                             const LogWarningSink& warning) {
    const auto path = dir / kLogName;
    UniqueFd fd(open_retrying(path, O_RDONLY));
    if (fd.get() < 0) return fail(last_os_error());
    const auto warn = [&](const std::string& line) {
        if (warning) {
            warning(line);
        } else {
            to_standard_error(line);
        }
    };

    LineReader reader(fd.get());
    auto current = reader.next();
    if (!current) return fail(current.error());
    std::uint64_t expected = 0;
    std::optional<std::string> first_malformed;
    // One line of look-ahead tells the last line from the others.
    while (*current) {
        auto following = reader.next();
        if (!following) return fail(following.error());
        const bool last = !following->has_value();
        const std::string& line = **current;
        if (!is_valid_utf8(line)) {
            if (last) {
                warn(fmt::format("warning: event log ends with an unreadable line: {}", kInvalidUtf8));
                // Leaves the loop instead of returning, so a malformed record met earlier still
                // makes the call fail.
                break;
            }
            return fail(CoreError::log(
                fmt::format("{}: unreadable line before the end of the log: {}", path.string(), kInvalidUtf8)));
        }
        const std::string_view text = trim_unicode_space(line);
        // Blank lines are skipped and use up no sequence number, yet they count as lines: a torn
        // line followed by a blank one is not the last and is treated as malformed.
        if (!text.empty()) {
            auto record = read_logged_event(text);
            if (!record) {
                if (last) {
                    warn(fmt::format("warning: event log ends with a torn line: {}", record.error()));
                } else if (!first_malformed) {
                    first_malformed = std::move(record.error());
                }
            } else {
                if (record->seq != expected) {
                    return fail(CoreError::log(fmt::format(
                        "{}: event sequence is not contiguous: expected {}, found {}. The log may be incomplete, "
                        "duplicated, or reordered and cannot be replayed safely.",
                        path.string(), expected, record->seq)));
                }
                // At the largest value the addition below would wrap to 0 and let the numbering
                // start over, so this record is refused before it is visited.
                if (record->seq == std::numeric_limits<std::uint64_t>::max()) {
                    return fail(CoreError::log(fmt::format("{}: event sequence overflowed", path.string())));
                }
                // Taken before the visit, which may move the record's contents away.
                expected = record->seq + 1;
                if (auto visited = visit(std::move(*record)); !visited) return visited;
            }
        }
        current = std::move(following);
    }
    if (first_malformed) {
        return fail(CoreError::log(fmt::format(
            "{}: malformed record before the end of the log: {}. The log is the source of truth, so resuming from "
            "it would silently drop whatever that record held.",
            path.string(), *first_malformed)));
    }
    return {};
}

Result<std::vector<LoggedEvent>> load_event_log(const std::filesystem::path& dir, const LogWarningSink& warning) {
    std::vector<LoggedEvent> records;
    auto read = visit_event_log(
        dir,
        [&](LoggedEvent&& record) -> Result<void> {
            records.push_back(std::move(record));
            return {};
        },
        warning);
    if (!read) return fail(read.error());
    return records;
}

// Finds where the last line starts, then either adds the missing "\n" or truncates the file to
// that start. The answer is 0 for an empty, an already terminated and a completed log alike.
Result<std::uint64_t> repair_event_log_tail(const std::filesystem::path& dir) {
    const auto path = dir / kLogName;
    UniqueFd fd(open_retrying(path, O_RDWR));
    if (fd.get() < 0) return fail(last_os_error());
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return fail(last_os_error());
    // Measured once; the offsets below rest on it, so nothing else may write to the log during the
    // repair.
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size == 0) return std::uint64_t{0};

    // The unterminated last line, read back in blocks (8 KiB, then doubling)
    // as far as its start.
    std::string tail;
    // Before each round, tail holds the bytes from start to size, none of them a "\n". A
    // 20000-byte file without a line feed is read as bytes 11808 to 20000 and then, with the block
    // doubled to 16384, as 0 to 11808.
    std::uint64_t start = size;
    std::uint64_t block = 8192;
    std::optional<std::uint64_t> line_start;
    while (!line_start) {
        const std::uint64_t from = start > block ? start - block : 0;
        std::string bytes(static_cast<std::size_t>(start - from), '\0');
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n =
                ::pread(fd.get(), bytes.data() + done, bytes.size() - done, static_cast<off_t>(from + done));
            if (n < 0) {
                if (errno == EINTR) continue;
                return fail(last_os_error());
            }
            // No bytes before the measured size means the file has shrunk; trying again would loop
            // without end.
            if (n == 0) return fail(CoreError::io_message("failed to fill whole buffer"));
            done += static_cast<std::size_t>(n);
        }
        // start equals size only in the first round, whose block ends at the end of the file.
        // bytes is not empty there, since size 0 has already returned.
        if (start == size && bytes.back() == '\n') return std::uint64_t{0};  // complete already
        const std::size_t nl = bytes.rfind('\n');
        if (nl != std::string::npos) {
            line_start = from + nl + 1;
            tail.insert(0, bytes.substr(nl + 1));
        } else {
            tail.insert(0, bytes);
            if (from == 0) line_start = 0;
        }
        start = from;
        block *= 2;
    }

    std::uint64_t cut = 0;
    // The forward read puts a line to the same test, so a tail is completed only if it would parse
    // there too. Its sequence number is not compared here.
    const bool record = is_valid_utf8(tail) && read_logged_event(trim_unicode_space(tail)).has_value();
    if (record) {
        ssize_t n;
        do {
            n = ::pwrite(fd.get(), "\n", 1, static_cast<off_t>(size));
        } while (n < 0 && errno == EINTR);
        if (n < 0) return fail(last_os_error());
        if (n == 0) return fail(CoreError::io_message("failed to write whole buffer"));
    } else {
        while (::ftruncate(fd.get(), static_cast<off_t>(*line_start)) != 0) {
            if (errno != EINTR) return fail(last_os_error());
        }
        // With 100 bytes and a last line starting at 80, the file shrinks to 80 and the answer is
        // 20. A start of 0 empties the file.
        cut = size - *line_start;
    }
    // Both branches come through here, so success is answered only after the new length has been
    // synced.
    while (::fdatasync(fd.get()) != 0) {
        if (errno != EINTR) return fail(last_os_error());
    }
    return cut;
}

}  // namespace vantorelle

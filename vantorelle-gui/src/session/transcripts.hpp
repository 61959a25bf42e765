#pragma once
// Reading the run folder: the end of an engine's newest transcript and the
// end of any file inside the folder. Both read only the bytes they answer,
// refuse anything but a regular file (a FIFO would hang the read) and never
// follow a path out of the run folder.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "runner/worker.hpp"
#include "session/records.hpp"

namespace vantorelle {

// The name the runner gives an engine's transcript files: letters and digits
// of any script and '-' kept, everything else '_'.
inline constexpr auto& file_safe_name = sanitize_file_name;

inline constexpr std::uint64_t kTranscriptDefaultBytes = 16'384;
inline constexpr std::uint64_t kTranscriptMinBytes = 256;
inline constexpr std::uint64_t kTranscriptMaxBytes = 65'536;
inline constexpr std::uint64_t kTextFileDefaultBytes = 524'288;
inline constexpr std::uint64_t kTextFileMinBytes = 1'024;
inline constexpr std::uint64_t kTextFileMaxBytes = 8'388'608;

// The last bytes of a file and its length when they were read.
struct FileTail {
    std::string bytes;
    std::uint64_t length = 0;
};

// Reads at most `limit` bytes from the end of `path`: status first, then
// from the offset, so a huge file costs only its tail. The final component
// is not followed and the open does not block. Errors: "reading {shown}:
// {os error}", "reading {shown}: not a regular file".
std::expected<FileTail, std::string> read_file_tail(const std::filesystem::path& path, std::uint64_t limit,
                                                    std::string_view shown);

// Whether `name` is "{safe}-worker{digits}.log"; with `safe` empty, any
// name of that shape with a non-empty stem.
bool is_transcript_name(std::string_view name, std::string_view safe);

// Both sides canonical: whether `path` is `root` or lies below it, compared
// component by component.
bool path_inside(const std::filesystem::path& root, const std::filesystem::path& path);

// The bodies of the session's readers, given the run folder it knows.
std::expected<TextExcerpt, std::string> transcript_excerpt_in(const std::optional<std::string>& run_dir,
                                                              std::optional<std::string_view> engine,
                                                              std::optional<std::uint64_t> max_bytes);
std::expected<std::string, std::string> read_text_file_in(const std::optional<std::string>& run_dir,
                                                          std::string_view path,
                                                          std::optional<std::uint64_t> max_bytes);

}  // namespace vantorelle

#pragma once
// File handling of the preferences store: whole-file reads, replacement
// without a moment in which the file is missing or partly written, and
// setting a damaged file aside without overwriting an earlier one.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace vantorelle {

using StoreResult = std::expected<void, std::string>;

// A path as text, bytes that are not UTF-8 replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

// "{reason} (os error N)" for an error number.
std::string os_error_text(int error);

// The whole file, or the error number of the failure.
std::expected<std::string, int> read_file_bytes(const std::filesystem::path& path);

// Writes `text` so that readers see the old or the new file, never a part:
// "{path}.tmp" written and synced, the current file kept as "{path}.bak"
// (a hard link, or a synced copy where links are refused), the temporary
// file renamed over `path`, the folder synced. Files are created 0600.
// Errors: "creating {}: {}", "writing {}: {}", "syncing {}: {}",
// "backing up {}: {}", "installing {}: {}", "replacing {}: {}".
StoreResult replace_file_atomically(const std::filesystem::path& path, std::string_view text);

// Renames `path` to "{path}.corrupt", or "{path}.corrupt.2", ".3", … when
// that name is taken; answers the name used, or the error number.
std::expected<std::filesystem::path, int> set_file_aside(const std::filesystem::path& path);

}  // namespace vantorelle

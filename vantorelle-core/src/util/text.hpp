#pragma once
// Small text helpers shared across the core.

#include <filesystem>
#include <string>
#include <string_view>

namespace vantorelle {

// Replaces every byte sequence that is not valid UTF-8 by U+FFFD (one per
// maximal invalid subpart, as the Unicode standard recommends).
std::string lossy_utf8(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

// How an opening source is named in messages and records: the last path
// component (invalid UTF-8 replaced), or the whole path as displayed when it
// has no file name (ends in "..", the root, empty).
std::string source_file_name(const std::filesystem::path& path);

}  // namespace vantorelle

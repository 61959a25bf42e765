#pragma once
// Small text helpers shared across the core.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vantorelle {

// Replaces every byte sequence that is not valid UTF-8 by U+FFFD (one per
// maximal invalid subpart, as the Unicode standard recommends).
std::string lossy_utf8(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

// ASCII white space as the engine protocols and our line formats use it:
// blank, tab, line feed, carriage return, vertical tab, form feed.
constexpr bool is_ascii_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// `s` without leading and trailing ASCII white space.
std::string_view trim_ascii(std::string_view s);

// The words of `s` separated by runs of ASCII white space.
std::vector<std::string_view> split_ascii_words(std::string_view s);

// How an opening source is named in messages and records: the last path
// component (invalid UTF-8 replaced), or the whole path as displayed when it
// has no file name (ends in "..", the root, empty).
std::string source_file_name(const std::filesystem::path& path);

}  // namespace vantorelle

#pragma once
// Reading an opening source from disk, shared by the PGN, EPD and Polyglot
// readers so that they fail with the same texts.

#include <filesystem>
#include <string>

#include "base/error.hpp"

namespace vantorelle {

// The path as messages show it (invalid UTF-8 replaced).
std::string display_path(const std::filesystem::path& path);

// The whole file as bytes, or the Opening failure "reading '{}': {}".
Result<std::string> read_source_bytes(const std::filesystem::path& path);

// The whole file, which must be valid UTF-8, or "reading '{}': {}".
Result<std::string> read_source_text(const std::filesystem::path& path);

}  // namespace vantorelle

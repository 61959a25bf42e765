#pragma once
// `reveal_path`: shows a file's folder, or a folder, in the desktop's file
// manager through "xdg-open".

#include <expected>
#include <filesystem>
#include <string>

#include "commands/body_answer.hpp"

namespace vantorelle {

// The folder to open for `path`: the path must exist and is made absolute
// and canonical; a regular file gives its parent, a folder itself. Anything
// else fails with "cannot reveal {}: {}" (the path as received).
std::expected<std::filesystem::path, std::string> reveal_target(const std::string& path);

// Starts "xdg-open" (looked up on PATH) with the folder as its one argument,
// sharing only standard input, output and error with it, and reaps it
// without waiting. A refused path starts nothing. Errors: "cannot reveal
// {}: {}".
JsonAnswer reveal_path(const std::string& path);

}  // namespace vantorelle

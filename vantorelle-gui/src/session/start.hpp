#pragma once
// Starting an engine tournament: from a configuration to a run playing in
// its own locked folder, with the live view following it. Also where new
// run folders go and how they are named.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "session/app_host.hpp"
#include "session/run_thread.hpp"

namespace vantorelle {

// The folder new runs go under, and the notice when it is not the usual one.
struct TournamentRoot {
    std::filesystem::path dir;
    std::optional<std::string> notice;
};

inline constexpr std::string_view kAppDataRootNotice =
    "Documents was unavailable; tournament files are stored in Vantorelle app data.";

// Documents/Vantorelle/Tournaments, else the application-data folder's
// Tournaments with the notice above, else "cannot locate a writable
// application data directory: {}". Creates nothing.
std::expected<TournamentRoot, std::string> tournament_root(const AppHost& host);

// "2025-03-07_142501" for seconds since 1970, UTC.
std::string run_folder_stamp(std::int64_t unix_seconds);

// The event name reduced to lower-case ASCII letters and digits joined by
// single "-", at most 49 characters; "tournament" when nothing is left.
std::string run_folder_slug(std::optional<std::string_view> event);

// The first of `base`, `base-2`, `base-3`, ... under `root` that does not
// exist. Only "no such file" frees a name: any other failure to read an
// entry answers "cannot use {}: {}".
std::expected<std::filesystem::path, std::string> free_run_folder(const std::filesystem::path& root,
                                                                  std::string_view base);

// What tests replace: the wall clock that names new folders, and what the
// run thread starts with.
struct StartSeams {
    std::function<std::chrono::system_clock::time_point()> wall_clock = std::chrono::system_clock::now;
    RunThreadSeams run;
};

}  // namespace vantorelle

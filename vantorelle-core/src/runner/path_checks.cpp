/*
 * Answers from file metadata alone whether a run could create its outputs and which file a command
 * would start. Outcomes go into the caller's PreflightReport as findings or passed checks.
 * check_run_folder_and_artifacts reads the artifact list from that report, so the result of
 * artifact_paths must be stored there first; for each entry it looks at the target and then climbs
 * to the nearest existing ancestor. The answers hold for the moment of the check only, so the run
 * still has to handle failures of its own.
 */
#include "runner/path_checks.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include <fmt/format.h>

#include "base/error.hpp"
#include "util/text.hpp"

namespace vantorelle {

namespace {

// stat() that refuses a path with a NUL byte: the system would look up a
// shorter path than the one shown.
int stat_path(const std::string& path, struct stat& st) {
    if (path.find('\0') != std::string::npos) return EINVAL;
    // Gives the error number itself, not -1, so callers can tell a missing file from one hidden
    // by, say, permissions.
    return ::stat(path.c_str(), &st) == 0 ? 0 : errno;
}

// Takes the number stat_path returned, since errno may have changed by the time a message is
// built.
std::string system_error_text(int error) { return CoreError::io(error).text(); }

// Whether a command names a folder: absolute, or two or more components
// once empty ones and inner "." are dropped (so "./x" does, "x/" does not).
bool has_folder_part(std::string_view command) {
    if (command.starts_with('/')) return true;
    std::size_t parts = 0;
    std::size_t start = 0;
    while (start <= command.size()) {
        std::size_t end = command.find('/', start);
        if (end == std::string_view::npos) end = command.size();
        const std::string_view part = command.substr(start, end - start);
        // The leading "." counts because a command written "./x" must come from a folder and not
        // from PATH. An inner one adds nothing: "a/./b" gives 2 parts, and "x//" gives 1.
        if (!part.empty() && (part != "." || start == 0)) ++parts;
        start = end + 1;
    }
    return parts >= 2;
}

bool is_executable_file(const std::string& candidate) {
    struct stat st {};
    // One execute bit of the three is enough, so this tells that the file is a program, not that
    // this user may run it. Folders carry execute bits too, hence the regular file test.
    return stat_path(candidate, st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

std::string join(std::string_view folder, std::string_view name) {
    // An empty folder yields the bare name, which the system resolves against the current folder;
    // adding a slash would point at the root instead.
    if (folder.empty()) return std::string(name);
    std::string out(folder);
    if (!out.ends_with('/')) out += '/';
    out += name;
    return out;
}

std::optional<std::string> current_folder() {
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    if (ec) return std::nullopt;
    return cwd.string();
}

// The path without its last component, "." standing for an empty one; none
// for the root.
std::optional<std::string> parent_of(std::string_view path) {
    const std::string_view trimmed = trim_trailing_separators(path);
    // Nothing lies above an empty path or one made only of slashes. This ends the climb in
    // check_output_parent for an absolute path.
    if (trimmed.empty() || trimmed.find_first_not_of('/') == std::string_view::npos) return std::nullopt;
    const std::size_t slash = trimmed.rfind('/');
    if (slash == std::string_view::npos) return std::string(".");
    std::string_view parent = trimmed.substr(0, slash);
    // With "/games" the text before the slash is empty, yet the parent is the root and not the
    // current folder.
    if (parent.find_first_not_of('/') == std::string_view::npos) return std::string("/");
    parent = trim_trailing_separators(parent);
    return parent.empty() ? std::string(".") : std::string(parent);
}

}  // namespace

std::optional<std::string> resolve_executable(std::string_view command, const std::optional<std::string>& base) {
    if (has_folder_part(command)) {
        std::string candidate;
        if (command.starts_with('/')) {
            candidate = std::string(command);
        } else if (base) {
            candidate = join(*base, command);
        } else {
            const auto cwd = current_folder();
            if (!cwd) return std::nullopt;
            candidate = join(*cwd, command);
        }
        // There is no fallback to PATH here: a command that names a folder resolves at that one
        // place or not at all.
        if (!is_executable_file(candidate)) return std::nullopt;
        return candidate;
    }
    const char* path = std::getenv("PATH");
    if (path == nullptr) return std::nullopt;
    const std::string_view entries(path);
    std::size_t start = 0;
    // The bound is inclusive so that the empty entry after the colon in "/bin:" is still tried.
    while (start <= entries.size()) {
        std::size_t end = entries.find(':', start);
        if (end == std::string_view::npos) end = entries.size();
        // An empty entry is the current folder, as exec reads it.
        std::string candidate = join(entries.substr(start, end - start), command);
        if (is_executable_file(candidate)) return candidate;
        start = end + 1;
    }
    return std::nullopt;
}

void check_output_parent(PreflightReport& report, std::string_view path) {
    std::string current = path.empty() ? std::string(".") : std::string(path);
    struct stat st {};
    // For a missing "runs/a/x" the climb tries "runs/a", then "runs", then ".". A failed lookup of
    // whatever kind moves it up, so a plain file in the middle of the path turns up as the nearest
    // existing entry and is reported below as not being a directory.
    while (stat_path(current, st) != 0) {
        std::optional<std::string> parent = parent_of(current);
        // "." that cannot be read (its folder was removed) is its own parent.
        if (!parent || *parent == current) {
            add_error_finding(report, "output.no_existing_parent", "output",
                              fmt::format("'{}' has no existing parent", path),
                              "Choose an output path below an existing writable directory.");
            return;
        }
        current = std::move(*parent);
    }
    if (const int error = stat_path(current, st); error != 0) {
        add_error_finding(report, "output.parent_unavailable", "output",
                          fmt::format("cannot inspect '{}': {}", current, system_error_text(error)),
                          "Choose an accessible output directory.");
        return;
    }
    if (!S_ISDIR(st.st_mode)) {
        add_error_finding(report, "output.parent_not_directory", "output",
                          fmt::format("'{}' is not a directory", current),
                          "Choose an output path below an existing directory.");
        return;
    }
    if (current.find('\0') != std::string::npos) {
        add_warning_finding(report, "output.parent_unverified", "output",
                            fmt::format("cannot verify write access to '{}': path contains an interior NUL", current),
                            "Start the run; it will report the real error if this path is not writable.");
        return;
    }
    // Adding an entry to a folder takes both write and search permission, so both are asked for in
    // one call.
    if (::access(current.c_str(), W_OK | X_OK) == 0) {
        report.resource_checks.push_back(
            PathCheck{"output_parent", current, "existing ancestor allows creating output files", true});
    } else {
        add_error_finding(report, "output.parent_read_only", "output",
                          fmt::format("'{}' does not allow creating files", current),
                          "Choose a writable output directory.");
    }
}

std::vector<ArtifactPath> artifact_paths(const OutputConfig& output, std::string_view run_folder) {
    const std::filesystem::path folder{std::string(run_folder)};
    std::vector<ArtifactPath> out;
    out.push_back({"run_directory", std::string(run_folder)});
    out.push_back({"config", (folder / "config.toml").string()});
    out.push_back({"event_log", (folder / "events.jsonl").string()});
    if (output.debug) out.push_back({"transcripts", (folder / "transcripts").string()});
    const std::pair<const char*, const std::optional<std::filesystem::path>*> configured[] = {
        {"pgn", &output.pgn}, {"epd", &output.epd}, {"jsonl", &output.jsonl}, {"live_pgn", &output.live_pgn}};
    // Configured paths are listed as they stand. resolve_output_paths does the joining, so a
    // relative path left unjoined would be checked against the current folder.
    for (const auto& [kind, path] : configured) {
        if (*path) out.push_back({kind, (*path)->string()});
    }
    return out;
}

void check_run_folder_and_artifacts(PreflightReport& report, std::string_view run_folder) {
    const std::string folder(run_folder);
    struct stat st {};
    if (stat_path(folder, st) == 0 && !S_ISDIR(st.st_mode)) {
        add_error_finding(report, "output.run_directory_not_directory", "output.dir",
                          fmt::format("'{}' exists but is not a directory", folder),
                          "Choose a directory path for tournament output.");
    }
    check_output_parent(report, folder);

    for (const ArtifactPath& artifact : report.artifact_paths) {
        const std::string& kind = artifact.kind;
        const std::string& path = artifact.path;
        if (kind == "run_directory" || path == "-") continue;
        const int error = stat_path(path, st);
        // Missing is fine; anything else that hides the file is a problem.
        const bool exists = error == 0;
        // ENOTDIR counts as missing here because the parent check at the end of the loop names the
        // plain file that stands in the way.
        const bool unreadable = error != 0 && error != ENOENT && error != ENOTDIR;
        if (kind == "transcripts") {
            if (exists && !S_ISDIR(st.st_mode)) {
                add_error_finding(report, "output.transcripts_not_directory", "output.debug",
                                  fmt::format("'{}' exists but is not a directory", path),
                                  "Remove the conflicting file or choose another run directory.");
            }
        } else if (unreadable) {
            add_error_finding(report, "output.target_unavailable", "output." + kind,
                              fmt::format("cannot inspect '{}': {}", path, system_error_text(error)),
                              "Choose an accessible artifact path.");
        } else if (exists && !S_ISREG(st.st_mode)) {
            add_error_finding(report, "output.target_not_file", "output." + kind,
                              fmt::format("'{}' exists but is not a file", path),
                              "Choose a file path or remove the conflicting directory.");
        } else if (exists && (st.st_mode & 0222) == 0) {
            add_error_finding(report, "output.target_read_only", "output." + kind,
                              fmt::format("'{}' is read-only", path),
                              "Choose a writable artifact path or change its permissions.");
        } else if (exists) {
            report.resource_checks.push_back(
                PathCheck{"output_target", path, fmt::format("existing {} artifact is writable", kind), true});
        }
        // Starts from the parent because an existing target is normally a file and would be
        // reported as not a directory. Several artifacts often reach the same ancestor:
        // add_error_finding drops equal errors, while passed checks are appended each time.
        check_output_parent(report, parent_of(path).value_or("."));
    }
}

}  // namespace vantorelle

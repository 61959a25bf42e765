#pragma once
// What /proc says about the engine processes a test started: its live
// children, their command lines and status fields.

#include <sys/types.h>
#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace vantorelle::test_support {

inline std::string read_proc_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The fields of /proc/PID/stat after the command name, from the state on
// (index 0 is the state, 1 the parent, 16 the nice value).
inline std::vector<std::string> stat_fields(pid_t pid) {
    const std::string stat = read_proc_file("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    std::vector<std::string> fields;
    if (close == std::string::npos) return fields;
    std::istringstream in(stat.substr(close + 1));
    for (std::string f; in >> f;) fields.push_back(f);
    return fields;
}

// Live (not zombie) children of this process.
inline std::vector<pid_t> live_children() {
    std::vector<pid_t> out;
    const std::string self = std::to_string(::getpid());
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        pid_t pid = 0;
        if (std::from_chars(name.data(), name.data() + name.size(), pid).ec != std::errc{}) continue;
        const auto fields = stat_fields(pid);
        if (fields.size() < 2 || fields[1] != self || fields[0] == "Z" || fields[0] == "X") continue;
        out.push_back(pid);
    }
    return out;
}

inline std::vector<std::string> command_line(pid_t pid) {
    const std::string raw = read_proc_file("/proc/" + std::to_string(pid) + "/cmdline");
    std::vector<std::string> args;
    std::string current;
    for (char c : raw) {
        if (c == '\0') {
            args.push_back(current);
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    return args;
}

// The live children whose command line has `arg` among its words.
inline std::vector<pid_t> children_with_arg(const std::string& arg) {
    std::vector<pid_t> out;
    for (pid_t pid : live_children()) {
        for (const auto& a : command_line(pid)) {
            if (a == arg) {
                out.push_back(pid);
                break;
            }
        }
    }
    return out;
}

// A "Key:\tvalue" line of /proc/PID/status (or of a task's status file).
inline std::optional<std::string> status_value(const std::filesystem::path& status_file, const std::string& key) {
    std::istringstream in(read_proc_file(status_file));
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(key + ":", 0) != 0) continue;
        const auto start = line.find_first_not_of(" \t", key.size() + 1);
        return start == std::string::npos ? std::string() : line.substr(start);
    }
    return std::nullopt;
}

}  // namespace vantorelle::test_support

/*
 * Builds a description of the Linux host from /proc, cgroup files and system calls, then hashes it
 * into a short fingerprint. The CPU count starts from the scheduler affinity mask and is lowered
 * by the tightest cgroup quota, which is found by matching this process's cgroup lines to the
 * mounted hierarchies and reading each folder on the way down. Version 1 and version 2 quotas end
 * in the same text parser. A source that cannot be read yields an empty optional rather than an
 * error, so callers choose the fallback. The fingerprint is computed last because it covers the
 * other fields.
 */
#include "runtime/hardware.hpp"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "util/text.hpp"

namespace vantorelle {
namespace {

std::optional<std::string> read_text_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    // Reads to the end of the stream instead of asking for a size, since files under /proc report
    // a size of zero. An empty file gives an empty string, which is not the same as no value.
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return text;
}

template <typename T>
std::optional<T> read_decimal(std::string_view text) {
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be digits: "12x" stops early, "" has no number and a value too large for
    // T sets ec. For an unsigned T a leading minus is also refused, so "-1" gives nothing instead
    // of wrapping.
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// One line of /proc/self/mountinfo: the mount's root inside its file system,
// where it is mounted, its type and its super options.
struct Mount {
    std::string root;
    std::string point;
    std::string type;
    std::string options;
};

std::vector<Mount> cgroup_mounts() {
    std::vector<Mount> out;
    const auto text = read_text_file("/proc/self/mountinfo");
    if (!text) return out;
    std::istringstream in(*text);
    for (std::string line; std::getline(in, line);) {
        const auto words = split_ascii_words(line);
        // The number of optional fields before the lone "-" varies from line to line, so the type
        // and options are located from the dash and not by a fixed index.
        const auto dash = std::find(words.begin(), words.end(), "-");
        if (words.size() < 5 || dash == words.end() || std::distance(dash, words.end()) < 3) continue;
        Mount m{std::string(words[3]), std::string(words[4]), std::string(*(dash + 1)), std::string(*(dash + 3))};
        if (m.type == "cgroup2" || m.type == "cgroup") out.push_back(std::move(m));
    }
    return out;
}

bool has_controller(std::string_view list, std::string_view name) {
    while (!list.empty()) {
        const auto comma = list.find(',');
        // Compares whole list entries, so "cpuset,cpuacct" does not count as having "cpu". Without
        // a comma, substr takes all that remains and the loop then ends.
        if (list.substr(0, comma) == name) return true;
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return false;
}

// The folders from the mount down to this process's cgroup, or none when the
// cgroup lies outside what the mount shows.
std::vector<std::filesystem::path> cgroup_folders(const Mount& mount, std::string_view cgroup_path) {
    std::string_view rel = cgroup_path;
    if (mount.root != "/") {
        if (!rel.starts_with(mount.root)) return {};
        rel.remove_prefix(mount.root.size());
    }
    std::vector<std::filesystem::path> out{std::filesystem::path(mount.point)};
    // relative_path drops the leading slash; appending an absolute part would replace the mount
    // point instead of extending it. For a mount at /sys/fs/cgroup and the path /a/b the result is
    // /sys/fs/cgroup, /sys/fs/cgroup/a and /sys/fs/cgroup/a/b.
    for (const auto& part : std::filesystem::path(std::string(rel)).relative_path()) {
        if (part.empty() || part == "." || part == "..") continue;
        out.push_back(out.back() / part);
    }
    return out;
}

// The smallest CPU limit set on any of the folders.
template <typename ReadLimit>
std::optional<std::uint64_t> smallest_limit(const std::vector<std::filesystem::path>& folders,
                                            ReadLimit&& read_limit) {
    std::optional<std::uint64_t> best;
    for (const auto& folder : folders) {
        // A quota on a parent also binds its children, so every level counts. A folder without a
        // limit leaves the best value as it was: levels of none, 4 and 6 give 4.
        if (const auto limit = read_limit(folder)) best = best ? std::min(*best, *limit) : *limit;
    }
    return best;
}

std::optional<std::uint64_t> cgroup_cpu_limit() {
    const auto self = read_text_file("/proc/self/cgroup");
    if (!self) return std::nullopt;
    const auto mounts = cgroup_mounts();
    std::optional<std::uint64_t> best;
    auto keep = [&](std::optional<std::uint64_t> limit) {
        if (limit) best = best ? std::min(*best, *limit) : *limit;
    };
    std::istringstream in(*self);
    for (std::string line; std::getline(in, line);) {
        // "hierarchy-id:controllers:path"
        const auto first = line.find(':');
        const auto second = first == std::string::npos ? std::string::npos : line.find(':', first + 1);
        if (second == std::string::npos) continue;
        // For "4:cpu,cpuacct:/jobs/a" this is "cpu,cpuacct" and the path is "/jobs/a". The path
        // runs to the end of the line, so further colons stay part of it.
        const std::string_view controllers = std::string_view(line).substr(first + 1, second - first - 1);
        const std::string_view path = std::string_view(line).substr(second + 1);
        if (line.starts_with("0::")) {
            for (const auto& m : mounts) {
                if (m.type != "cgroup2") continue;
                keep(smallest_limit(cgroup_folders(m, path), [](const std::filesystem::path& f) {
                    const auto text = read_text_file(f / "cpu.max");
                    return text ? cpu_limit_from_cpu_max(*text) : std::nullopt;
                }));
                break;
            }
        } else if (has_controller(controllers, "cpu")) {
            for (const auto& m : mounts) {
                // A version 1 hierarchy names its controllers in the super options, which is how
                // the mount for the cpu controller is told from the others.
                if (m.type != "cgroup" || !has_controller(m.options, "cpu")) continue;
                keep(smallest_limit(cgroup_folders(m, path), [](const std::filesystem::path& f) -> std::optional<std::uint64_t> {
                    const auto quota = read_text_file(f / "cpu.cfs_quota_us");
                    const auto period = read_text_file(f / "cpu.cfs_period_us");
                    if (!quota || !period) return std::nullopt;
                    // Joins the two files into the "quota period" form of cpu.max so one parser
                    // serves both versions. Trimming removes their line ends.
                    return cpu_limit_from_cpu_max(fmt::format("{} {}", trim_ascii(*quota), trim_ascii(*period)));
                }));
                break;
            }
        }
    }
    return best;
}

std::uint64_t count_logical_cpus() {
    std::uint64_t count = 0;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) count = static_cast<std::uint64_t>(CPU_COUNT(&set));
    // A failed affinity call leaves the count at 0. One CPU is the floor anyway, so no quota could
    // lower it and the cgroup files need not be read.
    if (count == 0) return 1;
    // The quota can only lower the count: 8 permitted CPUs with a limit of 2 give 2, and with a
    // limit of 16 still give 8.
    if (const auto limit = cgroup_cpu_limit()) count = std::min(count, *limit);
    return std::max<std::uint64_t>(count, 1);
}

std::optional<std::uint64_t> physical_memory() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGESIZE);
    // sysconf reports failure as -1, which must be caught before the casts turn it into a huge
    // unsigned number.
    if (pages < 1 || page_size < 1) return std::nullopt;
    const auto p = static_cast<std::uint64_t>(pages);
    const auto s = static_cast<std::uint64_t>(page_size);
    // Dividing first detects a product that would wrap, and such a product is held at the maximum.
    // In the normal case 4194304 pages of 4096 bytes come to 16384 MiB.
    const std::uint64_t bytes =
        p > std::numeric_limits<std::uint64_t>::max() / s ? std::numeric_limits<std::uint64_t>::max() : p * s;
    return bytes / (1024 * 1024);
}

// Fixed when the program is built, so it names the target of the build and is not asked of the
// running kernel.
constexpr std::string_view kArch =
#if defined(__x86_64__)
    "x86_64";
#elif defined(__aarch64__)
    "aarch64";
#else
    "unknown";
#endif

}  // namespace

std::optional<std::uint64_t> cpu_limit_from_cpu_max(std::string_view cpu_max) {
    const auto words = split_ascii_words(cpu_max);
    if (words.size() != 2) return std::nullopt;
    const auto quota = read_decimal<std::uint64_t>(words[0]);  // "max" and v1's -1 mean no limit
    const auto period = read_decimal<std::uint64_t>(words[1]);
    if (!quota || !period || *period == 0) return std::nullopt;
    // Division rounds down: 250000 over 100000 gives 2, while 50000 over 100000 gives 0 and is
    // raised to 1.
    return std::max<std::uint64_t>(*quota / *period, 1);
}

std::optional<std::string> cpu_model_from_cpuinfo(std::string_view cpuinfo) {
    while (!cpuinfo.empty()) {
        const auto nl = cpuinfo.find('\n');
        std::string_view line = cpuinfo.substr(0, nl);
        // Moves past the line before it is examined, so each continue below still makes progress.
        // The line view stays valid because only the view shrinks, not the text.
        cpuinfo.remove_prefix(nl == std::string_view::npos ? cpuinfo.size() : nl + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const auto key = trim_ascii(line.substr(0, colon));
        if (key != "model name" && key != "Hardware") continue;
        std::string value = fmt::format("{}", fmt::join(split_ascii_words(line.substr(colon + 1)), " "));
        if (!value.empty()) return value;
    }
    return std::nullopt;
}

std::string hardware_fingerprint(std::string_view os, std::string_view arch, std::uint64_t logical_cpus,
                                 const std::optional<std::uint64_t>& physical_memory_mb,
                                 const std::optional<std::string>& cpu_model) {
    std::string text = "hw-v1";
    for (const std::string& part :
         {std::string(os), std::string(arch), std::to_string(logical_cpus),
          physical_memory_mb ? std::to_string(*physical_memory_mb) : std::string("unknown"),
          cpu_model ? *cpu_model : std::string("unknown")}) {
        // The separator keeps neighbouring fields apart: without it "ab" and "c" would hash like
        // "a" and "bc". It must be appended as a char, since a string literal holding only NUL
        // would append nothing.
        text += '\0';
        text += part;
    }
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    // Bytes are taken as unsigned so that values from 0x80 up are not sign-extended into the high
    // bits of the hash. The multiplication wraps modulo 2^64 by design of the algorithm.
    for (const unsigned char byte : text) {
        hash ^= byte;
        hash *= 0x100000001b3ULL;
    }
    return fmt::format("hw-v1-{:016x}", hash);
}

HardwareProfile capture_hardware_profile() {
    HardwareProfile p;
    p.os = "linux";
    p.arch = std::string(kArch);
    p.logical_cpus = count_logical_cpus();
    p.physical_memory_mb = physical_memory();
    if (const auto info = read_text_file("/proc/cpuinfo")) {
        // The kernel's text is not promised to be UTF-8; the record is.
        if (auto model = cpu_model_from_cpuinfo(*info)) p.cpu_model = lossy_utf8(*model);
    }
    // Uses the model after its conversion to UTF-8, so hashing the stored fields again gives the
    // same fingerprint.
    p.fingerprint = hardware_fingerprint(p.os, p.arch, p.logical_cpus, p.physical_memory_mb, p.cpu_model);
    return p;
}

}  // namespace vantorelle

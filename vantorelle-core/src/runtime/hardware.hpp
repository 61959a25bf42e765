#pragma once
// The host a run is played on, with a fingerprint that lets a later reader
// tell whether two runs were played on the same kind of machine.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>


namespace vantorelle {

struct HardwareProfile {
    std::string os;
    std::string arch;
    std::uint64_t logical_cpus = 1;  // CPUs this process may run on
    std::optional<std::uint64_t> physical_memory_mb;
    std::optional<std::string> cpu_model;
    std::string fingerprint;  // "hw-v1-" and 16 lower-case hex digits

    bool operator==(const HardwareProfile&) const = default;
};

// Describes this host; never fails (what cannot be learnt stays absent, an
// unknown CPU count is 1).
HardwareProfile capture_hardware_profile();

// "hw-v1-" and the 64-bit FNV-1a hash of the five covered fields, joined by
// NUL bytes, with "unknown" for an absent value.
std::string hardware_fingerprint(std::string_view os, std::string_view arch, std::uint64_t logical_cpus,
                                 const std::optional<std::uint64_t>& physical_memory_mb,
                                 const std::optional<std::string>& cpu_model);

// The first non-empty "model name" or "Hardware" value of a /proc/cpuinfo
// text, its white-space runs folded to one space.
std::optional<std::string> cpu_model_from_cpuinfo(std::string_view cpuinfo);

// Whole CPUs a cgroup v2 "cpu.max" text allows (quota ÷ period, at least 1);
// nothing for "max" or a text that does not read.
std::optional<std::uint64_t> cpu_limit_from_cpu_max(std::string_view cpu_max);


}  // namespace vantorelle

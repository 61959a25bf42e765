/*
 * Checks the hardware fingerprint and the text parsers behind it with literal input, then captures
 * the profile of the running host. The fingerprint is tested against fixed strings, for its
 * reaction to changed fields and for its shape. The CPU model and CPU limit parsers take plain
 * text, so their cases do not depend on the machine. The last test ties these together: the
 * captured fingerprint must equal the one recomputed from the profile's own fields.
 */
#include "runtime/hardware.hpp"

#include <string>

#include <gtest/gtest.h>

namespace vantorelle {
namespace {

// Whole strings are compared, so a change to the hashed text or to the hash shows up here even
// when the other fingerprint tests still pass.
TEST(HardwareFingerprint, MatchesKnownHashes) {
    struct Case {
        std::uint64_t cpus;
        std::optional<std::uint64_t> memory;
        std::optional<std::string> model;
        std::string expected;
    };
    const Case cases[] = {
        {8, 16384, std::nullopt, "hw-v1-3bad251ecf511e53"},
        {1, std::nullopt, std::nullopt, "hw-v1-c329e4159eb86126"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hardware_fingerprint("linux", "x86_64", c.cpus, c.memory, c.model), c.expected);
    }
}

TEST(HardwareFingerprint, EveryCoveredFieldChangesIt) {
    // The next five calls each differ from this base in one argument, so an equal result would
    // point at the field that was left out.
    const std::string base = hardware_fingerprint("linux", "x86_64", 8, 16384, std::string("CPU"));
    EXPECT_NE(hardware_fingerprint("linux", "aarch64", 8, 16384, std::string("CPU")), base);
    EXPECT_NE(hardware_fingerprint("linux", "x86_64", 4, 16384, std::string("CPU")), base);
    EXPECT_NE(hardware_fingerprint("linux", "x86_64", 8, 8192, std::string("CPU")), base);
    EXPECT_NE(hardware_fingerprint("linux", "x86_64", 8, 16384, std::nullopt), base);
    EXPECT_NE(hardware_fingerprint("linux", "x86_64", 8, 16384, std::string("CPU2")), base);
    // The separators keep neighbouring fields apart: "1" + "16384" is not "11" + "6384".
    EXPECT_NE(hardware_fingerprint("linux", "x86_64", 1, 16384, std::nullopt),
              hardware_fingerprint("linux", "x86_64", 11, 6384, std::nullopt));
}

TEST(HardwareFingerprint, AlwaysSixteenHexDigits) {
    for (std::uint64_t cpus = 1; cpus <= 300; ++cpus) {
        const auto fp = hardware_fingerprint("linux", "x86_64", cpus, std::nullopt, std::nullopt);
        // 6 characters of prefix plus 16 digits. Among 300 hashes some very likely start with a
        // zero digit, so dropped padding would make a string shorter than 22.
        ASSERT_EQ(fp.size(), 22u) << fp;
        ASSERT_TRUE(fp.starts_with("hw-v1-"));
        for (char c : fp.substr(6)) ASSERT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << fp;
    }
}

TEST(CpuModel, ReadsTheFirstNonEmptyModelLine) {
    struct Case {
        const char* name;
        std::string cpuinfo;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"tab before colon, runs of blanks folded",
         "processor\t: 0\nmodel name\t:   Intel(R)  Core(TM)\ti7   CPU  \nflags\t: fpu\n", "Intel(R) Core(TM) i7 CPU"},
        {"empty first value skipped", "model name\t:   \nmodel name\t: Second\n", "Second"},
        {"Hardware line first wins", "Hardware\t: BCM2835\nmodel name\t: ARMv7\n", "BCM2835"},
        {"model name first wins", "model name\t: ARMv7\nHardware\t: BCM2835\n", "ARMv7"},
        {"carriage returns are not part of the line", "model name : Zen 4\r\n", "Zen 4"},
        {"letter case differs", "Model Name\t: X\nhardware : Y\n", std::nullopt},
        {"shorter key", "model\t: 85\n", std::nullopt},
        {"colon inside the value", "model name : A: B\n", "A: B"},
        {"no model line", "processor : 0\n\n", std::nullopt},
        {"empty text", "", std::nullopt},
        {"last line without line feed", "model name : Tail", "Tail"},
    };
    for (const auto& c : cases) EXPECT_EQ(cpu_model_from_cpuinfo(c.cpuinfo), c.expected) << c.name;
}

TEST(CpuQuota, ReadsWholeCpusFromCpuMax) {
    struct Case {
        const char* text;
        std::optional<std::uint64_t> expected;
    };
    // Quota divided by period, rounded down but not below 1: 150000/100000 gives 1, and
    // 50000/100000 gives 0, which is raised to 1. No quota, a negative one, a zero period or a
    // missing number gives no limit.
    const Case cases[] = {
        {"max 100000\n", std::nullopt}, {"200000 100000\n", 2}, {"150000 100000", 1},
        {"50000 100000", 1},            {"-1 100000", std::nullopt}, {"100000 0", std::nullopt},
        {"", std::nullopt},             {"100000", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(cpu_limit_from_cpu_max(c.text), c.expected) << c.text;
}

TEST(HardwareProfile, CapturesThisHost) {
    const auto p = capture_hardware_profile();
    EXPECT_EQ(p.os, "linux");
    EXPECT_FALSE(p.arch.empty());
    EXPECT_GE(p.logical_cpus, 1u);
    ASSERT_TRUE(p.physical_memory_mb.has_value());
    EXPECT_GT(*p.physical_memory_mb, 0u);
    EXPECT_EQ(p.fingerprint, hardware_fingerprint(p.os, p.arch, p.logical_cpus, p.physical_memory_mb, p.cpu_model));
    // A second capture must be equal, so the profile can hold no value that changes between calls,
    // such as a time or free memory.
    EXPECT_EQ(capture_hardware_profile(), p);
}

}  // namespace
}  // namespace vantorelle

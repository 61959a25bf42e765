#pragma once
// A scratch directory per test for opening files written from the test's own
// text, and a runner for the outside tools the tests compare with.

#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "support/scratch_dir.hpp"

namespace vantorelle::openings_test {

// A scratch folder of our own, removed at the end of the test.
class ScratchDir : public test_support::ScratchDir {
public:
    ScratchDir() : test_support::ScratchDir("vt-openings") {}
};

// Standard output of a shell command, or none when it cannot run or fails.
inline std::optional<std::string> command_output(const std::string& command) {
    FILE* pipe = ::popen(command.c_str(), "re");
    if (pipe == nullptr) return std::nullopt;
    std::string out;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
    const int status = ::pclose(pipe);
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return out;
}

inline std::string testdata(const std::string& name) { return std::string(VT_TESTDATA_DIR) + "/openings/" + name; }

}  // namespace vantorelle::openings_test

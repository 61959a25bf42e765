// Replays the inputs kept from fuzzing the layer (tools/json-fuzz) with the
// checks the fuzz target makes.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "json/roundtrip_check.hpp"

namespace vantorelle {
namespace {

namespace fs = std::filesystem;

const fs::path kKept = fs::path(VT_TESTDATA_DIR) / "json" / "fuzz-corpus";

TEST(JsonFuzzReplay, KeptInputsAreReadOrRefusedCleanly) {
    ASSERT_TRUE(fs::is_directory(kKept)) << kKept;
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(kKept)) {
        if (e.is_regular_file()) files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty());
    std::size_t accepted = 0;
    for (const auto& f : files) {
        std::ifstream in(f, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        const std::string text = s.str();
        EXPECT_EQ(json_check::check_text(text), "") << f.filename();
        if (parse_json(text)) ++accepted;
    }
    // The kept set exercises both outcomes.
    EXPECT_GT(accepted, 0u);
    EXPECT_LT(accepted, files.size());
}

}  // namespace
}  // namespace vantorelle

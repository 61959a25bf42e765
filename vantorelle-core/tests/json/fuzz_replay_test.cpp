// Replays the inputs kept from fuzzing the layer (tools/json-fuzz) with the
// checks the fuzz target makes.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "json/roundtrip_check.hpp"
#include "support/files.hpp"

namespace vantorelle {
namespace {

using test_support::files_in;
using test_support::read_file;
namespace fs = std::filesystem;

const fs::path kKept = fs::path(VT_TESTDATA_DIR) / "json" / "fuzz-corpus";

TEST(JsonFuzzReplay, KeptInputsAreReadOrRefusedCleanly) {
    ASSERT_TRUE(fs::is_directory(kKept)) << kKept;
    const auto files = files_in(kKept);
    ASSERT_FALSE(files.empty());
    std::size_t accepted = 0;
    for (const auto& f : files) {
        const std::string text = read_file(f);
        EXPECT_EQ(json_check::check_text(text), "") << f.filename();
        if (parse_json(text)) ++accepted;
    }
    // The kept set exercises both outcomes.
    EXPECT_GT(accepted, 0u);
    EXPECT_LT(accepted, files.size());
}

}  // namespace
}  // namespace vantorelle

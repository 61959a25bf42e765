// Replays the inputs kept from fuzzing the decoder (tools/event-fuzz) with
// the checks the fuzz target makes: a refused record gives one of the
// decoder's sentences, an accepted one writes a line that reads back alike.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "events/decode.hpp"

namespace vantorelle {
namespace {

namespace fs = std::filesystem;

const fs::path kKept = fs::path(VT_TESTDATA_DIR) / "events" / "fuzz-corpus";

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool known_error(std::string_view e) {
    for (std::string_view start : {"missing field `", "duplicate field `", "invalid type: ", "invalid value: ",
                                   "invalid length ", "unknown variant `"}) {
        if (e.starts_with(start)) return true;
    }
    return false;
}

TEST(EventFuzzReplay, KeptInputsAreDecodedOrRefusedCleanly) {
    ASSERT_TRUE(fs::is_directory(kKept)) << kKept;
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(kKept)) {
        if (e.is_regular_file()) files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty());
    std::size_t decoded = 0;
    std::size_t refused = 0;
    for (const auto& f : files) {
        auto node = parse_json(read_file(f));
        if (!node || !node->is_object()) continue;
        auto event = decode_event(node->members());
        if (!event) {
            ++refused;
            EXPECT_TRUE(known_error(event.error())) << f.filename() << ": " << event.error();
            continue;
        }
        ++decoded;
        std::string line;
        ASSERT_TRUE((LoggedEvent{0, 0, 0, *event}.serialize(line))) << f.filename();
        auto again = parse_json(line);
        ASSERT_TRUE(again) << f.filename() << ": " << line;
        auto back = decode_event(again->members());
        ASSERT_TRUE(back) << f.filename() << ": " << back.error();
        EXPECT_EQ(*back, *event) << f.filename();
    }
    // The kept set exercises both outcomes.
    EXPECT_GT(decoded, 0u);
    EXPECT_GT(refused, 0u);
}

}  // namespace
}  // namespace vantorelle

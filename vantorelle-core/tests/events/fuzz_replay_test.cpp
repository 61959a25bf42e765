// Replays the inputs kept from fuzzing the decoder (tools/event-fuzz) with
// the checks the fuzz target makes: a refused record gives one of the
// decoder's sentences, an accepted one writes a line that reads back alike.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "events/decode.hpp"
#include "support/files.hpp"

namespace vantorelle {
namespace {

using test_support::files_in;
using test_support::read_file;
namespace fs = std::filesystem;

const fs::path kKept = fs::path(VT_TESTDATA_DIR) / "events" / "fuzz-corpus";

bool known_error(std::string_view e) {
    for (std::string_view start : {"missing field `", "duplicate field `", "invalid type: ", "invalid value: ",
                                   "invalid length ", "unknown variant `"}) {
        if (e.starts_with(start)) return true;
    }
    return false;
}

TEST(EventFuzzReplay, KeptInputsAreDecodedOrRefusedCleanly) {
    ASSERT_TRUE(fs::is_directory(kKept)) << kKept;
    const auto files = files_in(kKept);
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

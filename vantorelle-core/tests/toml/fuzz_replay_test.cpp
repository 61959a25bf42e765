// Replays the inputs kept from fuzzing the reader (tools/toml-fuzz): each
// must be read or refused cleanly, with the same checks the fuzz target makes.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "toml/toml.hpp"
#include "support/files.hpp"

namespace vantorelle::toml {
namespace {

using test_support::files_in;
using test_support::read_file;
namespace fs = std::filesystem;

const fs::path kKept = fs::path(VT_TESTDATA_DIR) / "toml" / "fuzz-corpus";

// Empty when the tree is sound.
std::string check_tree(const Value& v, std::string_view text) {
    // An empty span is fine, and so is one that ends exactly at text.size(), because the end is
    // exclusive.
    if (v.span.begin > v.span.end || v.span.end > text.size()) return "value span outside the text";
    if (v.is_array()) {
        for (const auto& item : v.as_array().items) {
            // Depth first: the first problem found travels up unchanged through every level, so
            // the report names one fault and not where in the tree it lies.
            if (auto p = check_tree(item, text); !p.empty()) return p;
        }
    } else if (v.is_table()) {
        const auto& entries = v.as_table().entries;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            // Strict order catches duplicate keys too: two equal neighbours fail the same
            // comparison as a swapped pair.
            if (i > 0 && !(entries[i - 1].key.text < entries[i].key.text)) return "keys not strictly sorted";
            const Span k = entries[i].key.span;
            if (k.begin > k.end || k.end > text.size()) return "key span outside the text";
            if (auto p = check_tree(entries[i].value, text); !p.empty()) return p;
        }
    } else if (v.is_string()) {
        // The writer is held to whatever the reader accepts: any string that came out of a parse
        // must be writable and must read back equal.
        auto written = write_string(v.as_string());
        if (!written) return "string not writable";
        auto back = parse("k = " + *written);
        if (!back || back->as_table().entries.at(0).value.as_string() != v.as_string()) {
            return "string does not read back: " + *written;
        }
    }
    return "";
}

TEST(TomlFuzzReplayTest, KeptInputsAreReadOrRefusedCleanly) {
    // Without this and the check for an empty list, a missing corpus would run the loop zero times
    // and say nothing about the reader.
    ASSERT_TRUE(fs::is_directory(kKept)) << kKept;
    const auto files = files_in(kKept);
    ASSERT_FALSE(files.empty());
    std::size_t accepted = 0;
    for (const auto& f : files) {
        const std::string text = read_file(f);
        auto doc = parse(text);
        if (doc) {
            ++accepted;
            EXPECT_EQ(check_tree(*doc, text), "") << f.filename();
        } else {
            const auto& e = doc.error();
            EXPECT_LE(e.span.begin, e.span.end) << f.filename();
            EXPECT_LE(e.span.end, text.size()) << f.filename();
            EXPECT_TRUE(e.display.starts_with("TOML parse error at line ")) << f.filename();
            EXPECT_TRUE(e.display.ends_with("\n" + e.message + "\n")) << f.filename();
            // Four line feeds end the position, gutter, source and caret lines, and one ends the
            // message. A one-line message therefore gives 5, and a message with one line feed
            // inside gives 6.
            EXPECT_EQ(std::count(e.display.begin(), e.display.end(), '\n'),
                      4 + std::count(e.message.begin(), e.message.end(), '\n') + 1)
                << f.filename();
        }
    }
    // The kept set exercises both outcomes.
    EXPECT_GT(accepted, 0u);
    // Together with the check above, this needs at least one refused input, so both branches of
    // the loop have run.
    EXPECT_LT(accepted, files.size());
}

}  // namespace
}  // namespace vantorelle::toml

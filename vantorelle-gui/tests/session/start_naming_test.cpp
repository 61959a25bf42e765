/*
 * Checks how a new run gets its folder. A UTC time stamp and a slug of the event name are built
 * separately, a counter is added while a name is taken, and the root comes from the host's
 * documents folder or, failing that, its application data. The name search runs against a real
 * scratch directory, while the root cases change one recording host step by step.
 */
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "session/start.hpp"
#include "support/recording_host.hpp"
#include "support/scratch_dir.hpp"

namespace vantorelle {
namespace {

using test_support::ScratchDir;

// 2025-03-07 14:25:01 UTC.
constexpr std::int64_t kSpringSeconds = 1741357501;

TEST(RunFolderName, StampIsUtcCalendar) {
    EXPECT_EQ(run_folder_stamp(kSpringSeconds), "2025-03-07_142501");
    EXPECT_EQ(run_folder_stamp(0), "1970-01-01_000000");
    EXPECT_EQ(run_folder_stamp(951782400), "2000-02-29_000000");  // leap day of a century leap year
    EXPECT_EQ(run_folder_stamp(253402300799), "9999-12-31_235959");
    // The second after 9999 ends needs a five-digit year, so the stamp has no fixed width and code
    // must not cut it at fixed positions.
    EXPECT_EQ(run_folder_stamp(253402300800), "10000-01-01_000000");
}

TEST(RunFolderName, Slugs) {
    // 47 letters, a dash and one more letter make 49 characters, while sixty letters are cut to
    // 48: the limit does not count that dash.
    const std::string a47(47, 'a');
    struct Case {
        const char* name;
        std::optional<std::string> event;
        std::string slug;
    } cases[] = {
        {"punctuation and capitals", "Spring Open 2025!", "spring-open-2025"},
        {"absent", std::nullopt, "tournament"},
        {"empty", "", "tournament"},
        {"only separators", "!! ?? ", "tournament"},
        {"non-ASCII leading letter", "\xc3\x89" "checs", "checs"},
        {"non-ASCII inside", "Caf\xc3\xa9 Open", "caf-open"},
        {"sixty letters", std::string(60, 'x'), std::string(48, 'x')},
        {"47 letters and a blank", a47 + " bcd", a47 + "-b"},
        {"runs of separators", "--A  --  B--", "a-b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run_folder_slug(c.event ? std::optional<std::string_view>(*c.event) : std::nullopt), c.slug)
            << c.name;
    }
}

TEST(RunFolderName, TakenNamesGetACounter) {
    ScratchDir root{"vt-naming"};
    const std::string base = "2025-03-07_142501_spring-open-2025";
    EXPECT_EQ(free_run_folder(root.path(), base), root.path() / base);
    std::filesystem::create_directory(root.path() / base);
    EXPECT_EQ(free_run_folder(root.path(), base), root.path() / (base + "-2"));
    // The counter starts at 2 and rises past entries of either kind: a folder holds the plain
    // name, a file holds "-2", so "-3" is next.
    root.write(base + "-2", "a file takes the name as well");
    EXPECT_EQ(free_run_folder(root.path(), base), root.path() / (base + "-3"));
}

TEST(RunFolderName, OnlyAMissingEntryFreesAName) {
    ScratchDir root{"vt-naming"};
    // A dangling link is free: following it finds nothing.
    std::filesystem::create_symlink(root.path() / "nowhere", root.path() / "run");
    EXPECT_EQ(free_run_folder(root.path(), "run"), root.path() / "run");
    // A link loop cannot be read; the name is refused, not taken.
    std::filesystem::create_symlink(root.path() / "loop-b", root.path() / "loop");
    std::filesystem::create_symlink(root.path() / "loop", root.path() / "loop-b");
    const auto looped = free_run_folder(root.path(), "loop");
    ASSERT_FALSE(looped);
    // Just the start is compared, because the reason after the colon is the system's own text.
    EXPECT_EQ(looped.error().rfind("cannot use " + (root.path() / "loop").string() + ": ", 0), 0u) << looped.error();
}

TEST(TournamentRoot, DocumentsThenAppDataThenError) {
    testing::RecordingHost host;
    host.documents = "/home/op/Documents";
    host.app_data = std::filesystem::path("/home/op/.local/share/vantorelle");
    auto root = tournament_root(host);
    ASSERT_TRUE(root);
    EXPECT_EQ(root->dir, "/home/op/Documents/Vantorelle/Tournaments");
    EXPECT_FALSE(root->notice);

    // The same host goes on without documents, so the notice must appear with the fallback
    // although the first answer had none.
    host.documents.reset();
    root = tournament_root(host);
    ASSERT_TRUE(root);
    EXPECT_EQ(root->dir, "/home/op/.local/share/vantorelle/Tournaments");
    EXPECT_EQ(root->notice, "Documents was unavailable; tournament files are stored in Vantorelle app data.");

    host.app_data = std::unexpected(std::string("no HOME"));
    root = tournament_root(host);
    ASSERT_FALSE(root);
    EXPECT_EQ(root.error(), "cannot locate a writable application data directory: no HOME");
}

}  // namespace
}  // namespace vantorelle

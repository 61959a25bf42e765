/*
 * Covers where a run puts its files and how its configuration is saved. choose_run_dir settles the
 * run folder, resolve_output_paths rewrites the output paths against it, and write_run_config
 * stores the result as config.toml in that folder. The round trip test runs the three in that
 * order and reads the file back. The file tests work in a ScratchDir.
 */
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "runner/output_paths.hpp"
#include "support/files.hpp"
#include "support/scratch_dir.hpp"

namespace vantorelle {
namespace {

using test_support::read_file;
using std::filesystem::path;
using test_support::ScratchDir;

TEST(OutputPathsTest, RunFolderFromOptionThenFileThenDefault) {
    struct Case {
        const char* label;
        std::optional<path> out;
        std::optional<path> configured;
        path expected;
    };
    const Case cases[] = {
        {"--out wins", path("cli"), path("file"), path("cli")},
        {"the file's output.dir", std::nullopt, path("/abs/file"), path("/abs/file")},
        {"the default", std::nullopt, std::nullopt, path("vantorelle-out")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TournamentConfig config;
        config.output.dir = c.configured;
        EXPECT_EQ(choose_run_dir(config, c.out), c.expected);
        // The chosen folder is also written back into the config, so with neither source set
        // output.dir becomes vantorelle-out.
        EXPECT_EQ(config.output.dir, c.expected);
    }
}

TEST(OutputPathsTest, RelativePathsJoinTheRunFolderDashAndAbsoluteStay) {
    TournamentConfig config;
    config.output.epd = "out/x.epd";
    config.output.jsonl = "/abs/games.jsonl";
    config.output.live_pgn = "-";
    resolve_output_paths(config, "runs/a");
    // No pgn path was configured, so it gets the default name games.pgn inside the run folder. A
    // dash or an absolute path passes through untouched.
    EXPECT_EQ(config.output.pgn, path("runs/a/games.pgn"));
    EXPECT_EQ(config.output.epd, path("runs/a/out/x.epd"));
    EXPECT_EQ(config.output.jsonl, path("/abs/games.jsonl"));
    EXPECT_EQ(config.output.live_pgn, path("-"));

    TournamentConfig dash;
    dash.output.pgn = "-";
    resolve_output_paths(dash, "/r");
    EXPECT_EQ(dash.output.pgn, path("-"));
    // Unlike pgn, epd has no default and stays unset.
    EXPECT_FALSE(dash.output.epd);

    TournamentConfig human;
    human.mode = TournamentMode::Human;
    resolve_output_paths(human, "/r");
    EXPECT_FALSE(human.output.pgn) << "human mode gets no default game file";
}

TEST(OutputPathsTest, AtomicWriteReplacesAndLeavesNoTemporary) {
    ScratchDir dir;
    const auto file = dir.write("config.toml", "old text\n");
    ASSERT_TRUE(write_file_atomically(file, "new text\n"));
    EXPECT_EQ(read_file(file), "new text\n");
    int entries = 0;
    // Counts what is in the folder after the write. A temporary file left beside config.toml would
    // make the count 2.
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 1);
}

TEST(OutputPathsTest, RunConfigRoundTripsWithResolvedPaths) {
    ScratchDir dir;
    TournamentConfig config;
    config.event = "Spring Open";
    choose_run_dir(config, dir.path());
    resolve_output_paths(config, dir.path());
    ASSERT_TRUE(write_run_config(config, dir.path()));
    auto back = TournamentConfig::from_toml(read_file(dir.path() / "config.toml"));
    ASSERT_TRUE(back) << back.error().message();
    // Compares the whole config, so a field lost or altered on its way through TOML fails here.
    // The paths were resolved before writing, so the file holds the joined ones.
    EXPECT_EQ(*back, config);
    EXPECT_EQ(back->output.pgn, dir.path() / "games.pgn");
}

TEST(OutputPathsTest, WriteFailureNamesTheFile) {
    ScratchDir dir;
    const auto missing = dir.path() / "missing";
    auto written = write_run_config(TournamentConfig{}, missing);
    ASSERT_FALSE(written);
    // Just the start of the message is fixed: the full file path and a colon. The reason after it
    // is left open.
    EXPECT_TRUE(written.error().starts_with("writing " + (missing / "config.toml").string() + ": "))
        << written.error();
    // A failed write must not create the run folder as a side effect.
    EXPECT_FALSE(std::filesystem::exists(missing));
}

}  // namespace
}  // namespace vantorelle

// Command resolution and the output-folder checks on real files and folders.

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "support/scratch_dir.hpp"
#include "support/unprivileged.hpp"

#include "runner/path_checks.hpp"

namespace vantorelle {
namespace {

namespace fs = std::filesystem;
using test_support::ScratchDir;

// Sets PATH and the current folder for one scope and puts both back.
class Environment {
public:
    // Copies the PATH text into a string, because the pointer from getenv may stop being valid
    // once setenv runs.
    Environment() : cwd_(fs::current_path()) {
        if (const char* path = ::getenv("PATH")) path_ = path;
    }
    ~Environment() {
        if (path_) {
            ::setenv("PATH", path_->c_str(), 1);
        } else {
            ::unsetenv("PATH");
        }
        fs::current_path(cwd_);
    }
    // No value removes PATH altogether, which differs from setting it to an empty string. The
    // resolver cases use both.
    void path(const std::optional<std::string>& value) {
        if (value) {
            ::setenv("PATH", value->c_str(), 1);
        } else {
            ::unsetenv("PATH");
        }
    }

private:
    fs::path cwd_;
    // Empty when PATH was not set at the start, in which case the destructor unsets it again.
    std::optional<std::string> path_;
};

void write_file(const fs::path& file, std::string_view bytes) {
    std::ofstream(file, std::ios::binary) << bytes;
}

// Writes first and sets the mode afterwards, since a file without write permission could not be
// opened for writing. Setting the mode outright also keeps the process umask from changing it.
void make_file(const fs::path& file, fs::perms perms) {
    write_file(file, "#!/bin/sh\n");
    fs::permissions(file, perms);
}

// Flattens a report into one string so that a single comparison covers it. Errors come first, then
// warnings, then resource checks, whatever order they were recorded in across the three lists. The
// detail and ok fields of a check are left out, so tests that care about them look at them
// directly.
std::string kinds_and_paths(const PreflightReport& report) {
    std::string out;
    for (const auto& f : report.blocking_errors) out += "E " + f.code + " " + f.field + " " + f.problem + "\n";
    for (const auto& f : report.warnings) out += "W " + f.code + " " + f.problem + "\n";
    for (const auto& c : report.resource_checks) out += "C " + c.kind + " " + c.path + "\n";
    return out;
}

TEST(ResolveExecutableTest, FolderPartsAndThePathSearch) {
    ScratchDir scratch("vt-resolve");
    const fs::path bin = scratch.path() / "bin";
    const fs::path other = scratch.path() / "other";
    fs::create_directories(bin / "sub");
    fs::create_directories(other);
    // A folder normally carries execute bits too, so testing the bits alone would wrongly accept
    // it as a command.
    fs::create_directories(bin / "folder");
    make_file(bin / "tool", fs::perms::owner_all | fs::perms::group_read);
    make_file(bin / "sub" / "tool", fs::perms::owner_read | fs::perms::others_exec);  // other-execute bit only
    make_file(bin / "plain", fs::perms::owner_read | fs::perms::owner_write);
    make_file(other / "tool", fs::perms::owner_all);
    fs::create_symlink(bin / "tool", bin / "link");
    // The link's target is never created, so the name exists in the folder but leads nowhere.
    fs::create_symlink(bin / "missing", bin / "dangling");
    const std::string b = bin.string();
    const std::string o = other.string();

    // An empty base means none is given, an empty path_variable unsets PATH, and an empty cwd
    // leaves the current folder alone. An empty want means the command must not resolve.
    struct Case {
        const char* label;
        std::string command;
        std::optional<std::string> base;
        std::optional<std::string> path_variable;
        std::optional<fs::path> cwd;
        std::optional<std::string> want;
    };
    // Results are joined but not normalised: "./tool" with base b gives b + "/./tool". In the base
    // cases PATH points at other, which has its own tool, so a wrong search there would show up as
    // o + "/tool". An empty PATH entry yields the bare name: "/nonexistent::/also-missing" splits
    // into three entries, and the middle one finds "tool" in the current folder.
    const Case cases[] = {
        {"absolute executable", b + "/tool", std::nullopt, "", std::nullopt, b + "/tool"},
        {"absolute, any execute bit", b + "/sub/tool", std::nullopt, "", std::nullopt, b + "/sub/tool"},
        {"absolute, no execute bit", b + "/plain", std::nullopt, "", std::nullopt, std::nullopt},
        {"absolute folder", b + "/folder", std::nullopt, "", std::nullopt, std::nullopt},
        {"link to an executable", b + "/link", std::nullopt, "", std::nullopt, b + "/link"},
        {"dangling link", b + "/dangling", std::nullopt, "", std::nullopt, std::nullopt},
        {"absolute ignores the base", b + "/tool", o, "", std::nullopt, b + "/tool"},
        {"dot folder against the base", "./tool", b, o, scratch.path(), b + "/./tool"},
        {"folder part against the base", "sub/tool", b, o, scratch.path(), b + "/sub/tool"},
        {"folder part against the current folder", "./tool", std::nullopt, o, bin, b + "/./tool"},
        {"folder part never searched on PATH", "sub/tool", std::nullopt, b, scratch.path(), std::nullopt},
        {"bare name never looked up in the base", "tool", b, "/nonexistent", bin, std::nullopt},
        {"bare name on PATH", "tool", b, "/nonexistent:" + o, std::nullopt, o + "/tool"},
        {"first PATH entry wins", "tool", std::nullopt, o + ":" + b, std::nullopt, o + "/tool"},
        {"entries without an executable are passed over", "tool", std::nullopt, b + "/folder:" + b + "/plain:" + o,
         std::nullopt, o + "/tool"},
        {"no execute bit on PATH", "plain", std::nullopt, b, std::nullopt, std::nullopt},
        {"folder on PATH", "folder", std::nullopt, b, std::nullopt, std::nullopt},
        {"empty entry is the current folder", "tool", std::nullopt, "/nonexistent::/also-missing", bin, "tool"},
        {"leading empty entry", "tool", std::nullopt, ":" + o, bin, "tool"},
        {"trailing empty entry after a miss", "tool", std::nullopt, "/nonexistent:", bin, "tool"},
        {"empty entry with nothing there", "tool", std::nullopt, "/nonexistent::", scratch.path(), std::nullopt},
        {"PATH not set", "tool", std::nullopt, std::nullopt, bin, std::nullopt},
        {"empty command", "", std::nullopt, b, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Created inside the loop so that PATH and the current folder are put back after each case
        // and cannot leak into the next.
        Environment env;
        env.path(c.path_variable);
        if (c.cwd) fs::current_path(*c.cwd);
        EXPECT_EQ(resolve_executable(c.command, c.base), c.want);
    }
}

// The check walks up from the wanted path until something exists and reports that. For s +
// "/a/b/c" it passes c, b and a and stops at s. If what it finds is not a folder, the error names
// it: s + "/file/run" stops at s + "/file".
TEST(CheckOutputParentTest, NearestExistingAncestor) {
    ScratchDir scratch("vt-output-parent");
    const std::string s = scratch.path().string();
    write_file(scratch.path() / "file", "x");
    struct Case {
        const char* label;
        std::string path;
        std::string want;
    };
    // The NUL case passes the length 6 explicitly, because building the string from the bare
    // literal would end it at the NUL after "/a".
    const Case cases[] = {
        {"existing folder", s, "C output_parent " + s + "\n"},
        {"missing folders below an existing one", s + "/a/b/c", "C output_parent " + s + "\n"},
        {"trailing separators and dots", s + "/a/./", "C output_parent " + s + "\n"},
        {"single relative component", "not-here", "C output_parent .\n"},
        {"empty path", "", "C output_parent .\n"},
        {"below a regular file", s + "/file/run", "E output.parent_not_directory output '" + s + "/file' is not a directory\n"},
        {"a regular file itself", s + "/file", "E output.parent_not_directory output '" + s + "/file' is not a directory\n"},
        // The component holding the NUL is never looked up, so the walk
        // goes above it.
        {"interior NUL", s + std::string("/a\0b/c", 6), "C output_parent " + s + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Environment env;
        // Relative and empty paths are judged from the current folder, so it is set to a known,
        // writable one. The report then names it as "." and not by its full path.
        fs::current_path(scratch.path());
        PreflightReport report;
        check_output_parent(report, c.path);
        EXPECT_EQ(kinds_and_paths(report), c.want);
        // The two error cases record no resource check, so there is no first element to look at.
        if (!report.resource_checks.empty()) {
            EXPECT_EQ(report.resource_checks[0].detail, "existing ancestor allows creating output files");
            EXPECT_TRUE(report.resource_checks[0].ok);
        }
    }
}

// Write permission needs an ordinary user: root may write anywhere.
TEST(CheckOutputParentTest, PermissionsOfAnOrdinaryUser) {
    ScratchDir scratch("vt-output-perms");
    const fs::path root = scratch.path();
    // Gives the scratch folder mode 0755 so that the ordinary user can pass through it to the
    // three folders below. Without that, each path would be refused at the root and the cases
    // would not differ.
    fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    const fs::path read_only = root / "read-only";
    const fs::path open = root / "open";
    const fs::path closed = root / "closed";
    fs::create_directories(read_only);
    fs::create_directories(open);
    fs::create_directories(closed);
    // The modes become 0705 for read-only, 0777 for open and 0700 for closed. Others may list and
    // enter the first but not create in it, may do anything in the second, and cannot even enter
    // the third.
    fs::permissions(read_only, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(open, fs::perms::all);
    fs::permissions(closed, fs::perms::owner_all);
    // Owned by root: an ordinary user is refused by permission bits alone.
    const std::string r = read_only.string(), o = open.string(), c = closed.string();

    // The folders are prepared beforehand with the rights of the test process, and just the checks
    // run as the ordinary user. The lambda returns plain text, which is compared afterwards
    // outside it.
    const auto run = test_support::run_unprivileged([&] {
        std::string out;
        // r + "/run" does not exist, so r itself is judged and refused. o + "/run" and o both end
        // at o, which gives the same line twice.
        for (const std::string& path : {r + "/run", o + "/run", o}) {
            PreflightReport report;
            check_output_parent(report, path);
            out += kinds_and_paths(report);
        }
        PreflightReport report;
        // The run folder is acceptable while the pgn target lies in the closed folder, so one
        // report holds both outcomes. The pgn path gives two errors, one for the file and one for
        // its parent. They precede the line for o because kinds_and_paths prints errors first.
        report.artifact_paths = {{"run_directory", o + "/run"}, {"pgn", c + "/games.pgn"}};
        check_run_folder_and_artifacts(report, o + "/run");
        out += kinds_and_paths(report);
        return out;
    });
    // Without an output the ordinary user's run did not happen, so the test is skipped with the
    // reason given, not failed.
    if (!run.output) GTEST_SKIP() << run.why_not;
    EXPECT_EQ(*run.output,
              "E output.parent_read_only output '" + r + "' does not allow creating files\n"
              "C output_parent " + o + "\n"
              "C output_parent " + o + "\n"
              // The file inside a folder the user cannot search cannot even be looked at.
              "E output.target_unavailable output.pgn cannot inspect '" + c +
                  "/games.pgn': Permission denied (os error 13)\n"
              "E output.parent_read_only output '" + c + "' does not allow creating files\n"
              "C output_parent " + o + "\n");
}

// With nothing configured the list holds just the run folder, its config and its event log.
// Turning on debug adds transcripts straight after those, ahead of the configured outputs.
TEST(ArtifactPathsTest, FixedOrderAndConfiguredPathsAsWritten) {
    OutputConfig output;
    EXPECT_EQ(artifact_paths(output, "runs/a"),
              (std::vector<ArtifactPath>{{"run_directory", "runs/a"},
                                         {"config", "runs/a/config.toml"},
                                         {"event_log", "runs/a/events.jsonl"}}));
    output.debug = true;
    // These values must come back unchanged: the dash stays a dash, "out/../x.epd" is not
    // shortened, and "j.jsonl" is not joined to the run folder "r".
    output.pgn = "-";
    output.epd = "out/../x.epd";
    output.jsonl = "j.jsonl";
    output.live_pgn = "/tmp/live.pgn";
    EXPECT_EQ(artifact_paths(output, "r"), (std::vector<ArtifactPath>{{"run_directory", "r"},
                                                                      {"config", "r/config.toml"},
                                                                      {"event_log", "r/events.jsonl"},
                                                                      {"transcripts", "r/transcripts"},
                                                                      {"pgn", "-"},
                                                                      {"epd", "out/../x.epd"},
                                                                      {"jsonl", "j.jsonl"},
                                                                      {"live_pgn", "/tmp/live.pgn"}}));
}

}  // namespace
}  // namespace vantorelle

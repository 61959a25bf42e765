/*
 * Tests the exchange with an external Dutch-system pairing program in two layers. The first hands
 * literal answers to read_bbp_pairing and compares the resulting pairing or the exact error, with
 * no process involved. The second writes small shell scripts that play the program, runs them
 * through pair_dutch_round_bbp and probe_bbp_pairings, and inspects both the result and what the
 * scripts left behind. Its fixture points TMPDIR into a folder of its own before each test, so
 * cleanup is proved by that folder being empty. TMPDIR and PATH belong to the whole process, which
 * is why they are saved and put back.
 */
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "trf/bbp_pairing.hpp"
#include "trf/trf_writer.hpp"
#include "support/files.hpp"

namespace vantorelle {
namespace {

using test_support::read_file;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Score and history keep their defaults, since these tests depend only on identity, TPN and
// availability.
DutchPlayer player(const char* id, std::uint32_t tpn, Availability a = Availability::Active) {
    DutchPlayer p;
    p.id = id;
    p.name = std::string("Player ") + id;
    p.tpn = tpn;
    p.availability = a;
    return p;
}

// Five available players (TPN 1-5), one withdrawn (6), one who asked for a
// half-point bye (7).
std::vector<DutchPlayer> field() {
    // Ids follow the TPNs in order, so an answer row "1 4" reads as White "a" against Black "d".
    return {player("a", 1), player("b", 2), player("c", 3), player("d", 4), player("e", 5),
            player("f", 6, Availability::Withdrawn), player("g", 7, Availability::HalfPointBye)};
}

// The engine label is part of the expected value, so changing the label in the code under test
// means changing it here too.
DutchRoundResult pairing(std::vector<DutchPairing> pairs, std::optional<std::string> bye) {
    return DutchRoundResult{"FIDE Dutch 2026 via bbpPairings", std::move(pairs), std::move(bye)};
}

TEST(BbpOutputTest, ReadsAndChecksTheAnswer) {
    struct Case {
        const char* output;
        // An empty value marks a row that must fail; `error` then holds the full message.
        std::optional<DutchRoundResult> expected;  // else `error`
        const char* error = "";
    };
    // Boards are numbered from 1 in row order, the first TPN of a row has White, and the bye row
    // takes no board number.
    const auto a_d_b_c = pairing({{1, "a", "d"}, {2, "b", "c"}}, "e");
    // The leading count includes the bye row: "3" covers 1-4, 2-3 and 5-0. That count must stand
    // on the very first line, so a leading empty line is an error although later empty lines are
    // skipped. 4294967296 is one more than a 32-bit TPN can hold. The lone "99" reports an unknown
    // TPN rather than an incomplete pair, which fixes the order of checks: White is looked up
    // before the second number is required.
    const Case cases[] = {
        {"3\n1 4\n2 3\n5 0\n", a_d_b_c},
        // "+" signs, CR LF, surrounding blanks, empty lines and extra tokens.
        {" +3 \r\n\r\n  1\t4 x y\r\n\n+2 +3\r\n5 0", a_d_b_c},
        {"2\n4 1\n3 2\n", pairing({{1, "d", "a"}, {2, "c", "b"}}, std::nullopt)},
        {"0\n", pairing({}, std::nullopt)},
        {"2\n1 4\n2 0\n5 0\n", pairing({{1, "a", "d"}}, "e")},  // a later bye line replaces an earlier one

        {"", std::nullopt, "bbpPairings returned no pairing count"},
        {"\n1 4\n", std::nullopt, "bbpPairings returned a bad pairing count"},
        {"two\n1 4\n", std::nullopt, "bbpPairings returned a bad pairing count"},
        {"-1\n", std::nullopt, "bbpPairings returned a bad pairing count"},
        {"+\n", std::nullopt, "bbpPairings returned a bad pairing count"},
        {"1 pair\n1 4\n", std::nullopt, "bbpPairings returned a bad pairing count"},
        {"2\n1 4\n", std::nullopt, "bbpPairings output count does not match its pairing rows"},
        {"1\n1 4\n2 3\n", std::nullopt, "bbpPairings output count does not match its pairing rows"},
        {"1\n1\n", std::nullopt, "bbpPairings returned an incomplete pair"},
        {"1\nx 4\n", std::nullopt, "bbpPairings returned a bad White TPN"},
        {"1\n-1 4\n", std::nullopt, "bbpPairings returned a bad White TPN"},
        {"1\n4294967296 4\n", std::nullopt, "bbpPairings returned a bad White TPN"},
        {"1\n1 y\n", std::nullopt, "bbpPairings returned a bad Black TPN"},
        {"1\n1 4.0\n", std::nullopt, "bbpPairings returned a bad Black TPN"},
        {"1\n99 4\n", std::nullopt, "bbpPairings returned unknown TPN 99"},
        {"1\n1 99\n", std::nullopt, "bbpPairings returned unknown TPN 99"},
        {"1\n99\n", std::nullopt, "bbpPairings returned unknown TPN 99"},

        // Inconsistent answers are refused before anyone is paired.
        {"1\n3 3\n", std::nullopt, "bbpPairings paired TPN 3 with itself"},
        {"2\n1 4\n1 3\n", std::nullopt, "bbpPairings paired TPN 1 twice"},
        {"2\n1 4\n3 4\n", std::nullopt, "bbpPairings paired TPN 4 twice"},
        {"2\n1 4\n4 0\n", std::nullopt, "bbpPairings gave the bye to TPN 4, who is also paired"},
        {"2\n4 0\n1 4\n", std::nullopt, "bbpPairings gave the bye to TPN 4, who is also paired"},
        {"1\n6 1\n", std::nullopt, "bbpPairings paired TPN 6, who is not available in round 4"},
        {"1\n1 7\n", std::nullopt, "bbpPairings paired TPN 7, who is not available in round 4"},
        {"1\n7 0\n", std::nullopt, "bbpPairings gave the bye to TPN 7, who is not available in round 4"},
    };
    const auto players = field();
    for (const auto& c : cases) {
        // The round number 4 shows up only in the messages about players who are not available.
        const auto got = read_bbp_pairing(c.output, players, 4);
        if (c.expected) {
            // Stops before the result is dereferenced, which is only valid on success; a failure
            // here also ends the loop, so later rows do not run.
            ASSERT_TRUE(got.has_value()) << c.output << " -> " << got.error().message();
            EXPECT_EQ(*got, *c.expected) << c.output;
        } else {
            ASSERT_FALSE(got.has_value()) << c.output;
            // Compares the whole error, so a message of the right text but another kind does not
            // pass.
            EXPECT_EQ(got.error(), CoreError::config(c.error)) << c.output;
        }
    }
}

// Stand-in pairing programs written as shell scripts into a private folder.
class PairingProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string templ = (fs::temp_directory_path() / "vt-trf-test-XXXXXX").string();
        // mkdtemp replaces the X's in place, hence the writable string, and creates the folder
        // under that unique name.
        ASSERT_NE(::mkdtemp(templ.data()), nullptr);
        dir_ = templ;
        // Each call's private folder goes inside our own TMPDIR, so the test
        // can see that it is gone afterwards.
        tmp_ = dir_ / "tmp";
        fs::create_directory(tmp_);
        // Copied into a string before setenv, which may invalidate the pointer that getenv
        // returned.
        if (const char* old = std::getenv("TMPDIR")) old_tmpdir_ = old;
        ::setenv("TMPDIR", tmp_.c_str(), 1);
    }

    void TearDown() override {
        if (old_tmpdir_) {
            ::setenv("TMPDIR", old_tmpdir_->c_str(), 1);
        } else {
            ::unsetenv("TMPDIR");
        }
        // The overload with an error code does not throw for file system errors, so a failed
        // cleanup cannot turn into a test failure.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // Writes an executable script with `body` after the shell line.
    std::string script(const std::string& name, const std::string& body) {
        const fs::path p = dir_ / name;
        // The temporary stream closes at the end of this statement. That matters because Linux
        // refuses to execute a file that is still open for writing. An existing script of the same
        // name is overwritten, which the table tests rely on.
        std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
        fs::permissions(p, fs::perms::owner_all);
        return p.string();
    }

    // The program is given by path here; DefaultProgramIsFoundOnPath covers the case where the
    // setting is left out.
    TournamentConfig config_for(const std::string& program) {
        TournamentConfig c;
        c.mode = TournamentMode::Human;
        c.rounds = 5;
        c.pairing_engine = program;
        return c;
    }

    // Folders count as well as files, so removing the file but leaving its folder behind is
    // noticed.
    bool tmp_is_empty() const { return fs::is_empty(tmp_); }

    // Holds the scripts and whatever they record; it lies outside TMPDIR so those records do not
    // disturb tmp_is_empty().
    fs::path dir_;
    fs::path tmp_;
    // Empty when TMPDIR was not set at all, so TearDown can unset it instead of leaving it as an
    // empty string.
    std::optional<std::string> old_tmpdir_;
};

TEST_F(PairingProgramTest, PairsThroughAPrivateFile) {
    const fs::path seen = dir_ / "seen";
    // Checks its command line, keeps what it was given, answers.
    const std::string keep = seen.string();
    // The raw string is closed and reopened around `keep` to put the path between single quotes.
    // The input has to be copied while the script runs, because file and folder are gone once the
    // call returns. Wrong arguments end in exit 9, and the text on standard error then appears in
    // the failure message below.
    const auto program = script("bbp", R"SH(
KEEP=')SH" + keep + R"SH('
[ "$#" = 3 ] && [ "$1" = --dutch ] && [ "$3" = -p ] || { echo "bad args: $*" >&2; exit 9; }
cp "$2" "$KEEP.trf"
echo "$2" > "$KEEP.path"
stat -c %a "$2" > "$KEEP.mode"
stat -c %a "$(dirname "$2")" > "$KEEP.dirmode"
printf '3\n1 4\n2 3\n5 0\n')SH");
    const auto config = config_for(program);
    const auto players = field();

    const auto got = pair_dutch_round_bbp(config, 4, players);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, pairing({{1, "a", "d"}, {2, "b", "c"}}, "e"));

    // The program read the pairing form of the file: the withdrawn player and
    // the one who asked for a bye are marked out of round 4.
    EXPECT_EQ(read_file(seen.string() + ".trf"), write_trf_for_pairing(config, players, 4));
    // Only the owner may read the file or enter its folder; the line feeds come from stat's own
    // output.
    EXPECT_EQ(read_file(seen.string() + ".mode"), "600\n");
    EXPECT_EQ(read_file(seen.string() + ".dirmode"), "700\n");
    std::string used_text = read_file(seen.string() + ".path");
    // echo ended the recorded path with a line feed, which has to go before the text is taken
    // apart as a path.
    ASSERT_TRUE(used_text.ends_with('\n'));
    used_text.pop_back();
    const fs::path used = used_text;
    // The path has the form TMPDIR/folder/file, so two steps up must lead to tmp_.
    EXPECT_EQ(used.parent_path().parent_path(), tmp_);
    EXPECT_TRUE(used.filename().string().starts_with(fmt::format("vantorelle-bbp-{}-", ::getpid())));
    EXPECT_EQ(used.extension(), ".trf");
    EXPECT_TRUE(tmp_is_empty()) << "file and folder removed";

    // Each call has a file of its own.
    ASSERT_TRUE(pair_dutch_round_bbp(config, 4, players).has_value());
    // The second run has overwritten the recorded path, so a difference proves that the name was
    // not reused.
    EXPECT_NE(read_file(seen.string() + ".path"), used.string() + "\n");
}

TEST_F(PairingProgramTest, ProgramFailuresAreConfigErrors) {
    struct Case {
        const char* what;
        std::string body;
        std::string error;
    };
    // A nonzero exit is reported with the trimmed standard error, while exit 0 leaves the verdict
    // to the output parser. A process killed by a signal has no exit code and is reported as -1.
    // The shell's printf turns \377 into the byte FF, which is not valid UTF-8 and comes back as
    // the replacement character, EF BF BD.
    const Case cases[] = {
        {"exit 1", "echo '  no legal pairing \n' >&2; exit 1", "bbpPairings rejected round 4 (exit 1): no legal pairing"},
        {"exit 3, silent", "exit 3", "bbpPairings rejected round 4 (exit 3): "},
        {"killed", "echo dying >&2; kill -9 $$", "bbpPairings rejected round 4 (exit -1): dying"},
        {"invalid UTF-8 on stderr", "printf 'bad \\377\\n' >&2; exit 2",
         "bbpPairings rejected round 4 (exit 2): bad \xEF\xBF\xBD"},
        {"no output", "exit 0", "bbpPairings returned no pairing count"},
        {"garbage", "echo hello", "bbpPairings returned a bad pairing count"},
        {"short", "printf '2\\n1 4\\n'", "bbpPairings output count does not match its pairing rows"},
        {"inconsistent", "printf '2\\n1 4\\n4 2\\n'", "bbpPairings paired TPN 4 twice"},
        {"pairs a withdrawn player", "printf '1\\n1 6\\n'", "bbpPairings paired TPN 6, who is not available in round 4"},
    };
    for (const auto& c : cases) {
        // Each pass rewrites the same script file, so exactly one body is in place when the
        // program starts.
        const auto got = pair_dutch_round_bbp(config_for(script("bbp", c.body)), 4, field());
        ASSERT_FALSE(got.has_value()) << c.what;
        EXPECT_EQ(got.error(), CoreError::config(c.error)) << c.what;
        EXPECT_TRUE(tmp_is_empty()) << c.what;
    }
}

TEST_F(PairingProgramTest, ProgramThatCannotRun) {
    const auto not_executable = (dir_ / "plain").string();
    // Written directly rather than through script(), which would add the execute permission.
    std::ofstream(not_executable) << "3\n";
    struct Case {
        std::string program;
        std::string os_error;
    };
    // Three ways to fail at the start: a path in a missing folder, a file without execute
    // permission, and a bare name that PATH does not resolve.
    const Case cases[] = {
        {(dir_ / "missing" / "bbp").string(), "No such file or directory (os error 2)"},
        {not_executable, "Permission denied (os error 13)"},
        {"vantorelle-no-such-pairing-program", "No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        // Pairing and probing must give the same text, so one expected message serves both calls.
        const std::string error = fmt::format(
            "cannot run FIDE Dutch pairing engine {}: {}; install bbpPairings or select its executable", c.program,
            c.os_error);
        const auto paired = pair_dutch_round_bbp(config_for(c.program), 1, field());
        ASSERT_FALSE(paired.has_value()) << c.program;
        EXPECT_EQ(paired.error(), CoreError::config(error));
        EXPECT_TRUE(tmp_is_empty());
        const auto probed = probe_bbp_pairings(config_for(c.program));
        ASSERT_FALSE(probed.has_value()) << c.program;
        EXPECT_EQ(probed.error(), CoreError::config(error));
    }
}

TEST_F(PairingProgramTest, DefaultProgramIsFoundOnPath) {
    // One script answers both calls: with -r it prints the version, otherwise a pairing. It uses
    // only commands built into the shell, because PATH will contain nothing but this folder.
    script("bbpPairings", R"([ "$1" = -r ] && echo "BBP Pairings v9" || printf '1\n2 1\n')");
    const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", dir_.c_str(), 1);
    TournamentConfig config;  // no pairing-engine
    // All three calls run before the first check. A failing ASSERT leaves the test at once and
    // would otherwise skip putting PATH back for the tests that follow.
    const auto probed = probe_bbp_pairings(config);
    const auto paired = pair_dutch_round_bbp(config, 1, field());
    ::setenv("PATH", "/nonexistent-vt-dir", 1);
    const auto missing = probe_bbp_pairings(config);
    ::setenv("PATH", old_path.c_str(), 1);

    ASSERT_TRUE(probed.has_value()) << probed.error().message();
    EXPECT_EQ(*probed, "BBP Pairings v9");
    ASSERT_TRUE(paired.has_value()) << paired.error().message();
    // The script answers "2 1", so TPN 2, "b", has White.
    EXPECT_EQ(*paired, pairing({{1, "b", "a"}}, std::nullopt));
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().text(),
              "cannot run FIDE Dutch pairing engine bbpPairings: No such file or directory (os error 2); install "
              "bbpPairings or select its executable");
}

TEST_F(PairingProgramTest, UnwritableFileFailsBeforeAnyProgramRuns) {
    // The script would create this file, so its absence at the end shows that the program was
    // never started.
    const fs::path ran = dir_ / "ran";
    const auto program = script("bbp", "touch '" + ran.string() + "'; echo 0");
    ::setenv("TMPDIR", (dir_ / "no-such-folder").c_str(), 1);
    const auto got = pair_dutch_round_bbp(config_for(program), 1, field());
    ASSERT_FALSE(got.has_value());
    // A folder that cannot be created is an I/O error carrying errno, unlike the config errors for
    // a failing program. TearDown restores TMPDIR.
    EXPECT_EQ(got.error(), CoreError::io(ENOENT));
    EXPECT_FALSE(fs::exists(ran));
}

// Polls /proc for up to 500 × 10 ms, about 5 seconds, because a kill takes effect slightly after
// the call that sent it.
bool process_gone(pid_t pid) {
    // Killed processes may linger as zombies until their new parent reaps them.
    for (int i = 0; i < 500; ++i) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text;
        // No readable stat entry means that the process no longer exists.
        if (!std::getline(stat, text)) return true;
        // The command name stands in parentheses and may itself contain blanks or ")", so the
        // search starts from the end. In "123 (sleep) S 1" the state letter is two characters
        // after the last ")".
        const auto close = text.rfind(')');
        if (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z') return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

TEST_F(PairingProgramTest, HungProgramIsKilledWithItsGroup) {
    const fs::path pid_file = dir_ / "pid";
    // The program and a helper it started both hang.
    const auto program = script("bbp", "sleep 300 & echo $! > '" + pid_file.string() + "'; wait");
    const auto got = pair_dutch_round_bbp(config_for(program), 2, field(), 1s);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), CoreError::config(fmt::format("pairing program '{}' did not answer within 1 s", program)));
    EXPECT_TRUE(tmp_is_empty());
    const std::string helper = read_file(pid_file);
    ASSERT_FALSE(helper.empty());
    // Killing only the shell would leave the helper sleeping for 300 s, far longer than
    // process_gone waits.
    EXPECT_TRUE(process_gone(std::stoi(helper)));

    // exec replaces the shell with sleep, so here the hanging process is the started program
    // itself.
    const auto hang = script("hang", "exec sleep 300");
    const auto probed = probe_bbp_pairings(config_for(hang), 500ms);
    ASSERT_FALSE(probed.has_value());
    EXPECT_EQ(probed.error(), CoreError::config(fmt::format("pairing program '{}' did not answer within 0.5 s", hang)));
}

TEST_F(PairingProgramTest, LeftoverHelperDoesNotHoldUpTheAnswer) {
    const fs::path pid_file = dir_ / "pid";
    // Answers and exits, leaving a helper that still holds standard output.
    const auto program =
        script("bbp", "sleep 300 & echo $! > '" + pid_file.string() + "'; printf '1\\n1 2\\n'; exit 0");
    // Reading standard output to its end would block on the helper for 300 s and run into the 30 s
    // limit. Success therefore means that the program's exit is enough to finish the answer.
    const auto got = pair_dutch_round_bbp(config_for(program), 1, field(), 30s);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, pairing({{1, "a", "b"}}, std::nullopt));
    const std::string helper = read_file(pid_file);
    ASSERT_FALSE(helper.empty());
    // The helper must be killed after a successful answer too, not just after a timeout.
    EXPECT_TRUE(process_gone(std::stoi(helper)));
}

TEST_F(PairingProgramTest, ProbeIdentifiesTheProgram) {
    struct Case {
        const char* what;
        std::string body;
        std::optional<std::string> ident;
        std::string error;  // with "{}" for the program
    };
    // The identification is standard output followed directly by standard error, trimmed at both
    // ends only: "Version 2 of " and "BBP Pairings" join into one line, and inner line breaks
    // stay. The name is matched with its capitals. A nonzero exit wins even when the name was
    // printed, and its message quotes standard error alone.
    const Case cases[] = {
        {"on stdout", R"([ "$#" = 1 ] && [ "$1" = -r ] || exit 7; printf '  BBP Pairings v5.0.1\n(c) someone\n\n')",
         "BBP Pairings v5.0.1\n(c) someone", ""},
        {"on stderr", "echo 'BBP Pairings 4.1' >&2", "BBP Pairings 4.1", ""},
        {"stdout then stderr", "printf 'Version 2 of '; printf 'BBP Pairings\\n' >&2", "Version 2 of BBP Pairings", ""},
        {"another program", "echo 'Some pairing tool 1.0'", std::nullopt, "{} did not identify itself as BBP Pairings"},
        {"lower case", "echo 'bbp pairings 1.0'", std::nullopt, "{} did not identify itself as BBP Pairings"},
        {"fails", "echo BBP Pairings; echo '  unknown option -r  ' >&2; exit 2", std::nullopt,
         "pairing engine {} failed its version probe: unknown option -r"},
    };
    for (const auto& c : cases) {
        const auto program = script("bbp", c.body);
        const auto got = probe_bbp_pairings(config_for(program));
        if (c.ident) {
            ASSERT_TRUE(got.has_value()) << c.what << ": " << got.error().message();
            EXPECT_EQ(*got, *c.ident) << c.what;
        } else {
            ASSERT_FALSE(got.has_value()) << c.what;
            // fmt::runtime is needed because the format string comes from the table and cannot be
            // checked at compile time.
            EXPECT_EQ(got.error(), CoreError::config(fmt::format(fmt::runtime(c.error), program))) << c.what;
        }
    }
}

}  // namespace
}  // namespace vantorelle

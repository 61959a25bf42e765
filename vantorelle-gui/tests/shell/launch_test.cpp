// The command line's rules and the loading of the named tournament file.

#include "shell/launch.hpp"

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/scratch_dir.hpp"

namespace vantorelle {
namespace {

// Checks how command-line words become a launch request and how that request becomes launch
// options. The parsing tests use no files; the loading tests write theirs into a scratch folder
// held by the fixture. A request passed to load_launch ends in one of two shapes: an error text
// with neither config nor autostart, or a parsed config whose autostart follows the run flag.
TEST(LaunchRequest, FollowsTheThreeRules) {
    struct Case {
        std::vector<std::string> args;
        bool run;
        std::optional<std::string> path;
    };
    // The last word without a leading dash becomes the path, even an empty one: first.toml then
    // second.toml gives second.toml, and a.toml then "" gives an empty path, not an absent one.
    // Flags match whole and in exact case, so -rr and --RUN leave run false and are not taken as
    // paths either.
    const Case cases[] = {
        {{}, false, std::nullopt},
        {{"--run"}, true, std::nullopt},
        {{"-r", "a.toml"}, true, "a.toml"},
        {{"a.toml", "--run"}, true, "a.toml"},
        {{"-R", "--run=x", "-", "--", "-rr", "--RUN", "--automation"}, false, std::nullopt},
        {{"a.toml", ""}, false, ""},
        {{"first.toml", "second.toml"}, false, "second.toml"},
        {{"--dialog-answers=x.txt", "b.toml"}, false, "b.toml"},
        {{std::string("\xff\xfe.toml")}, false, std::string("\xff\xfe.toml")},
    };
    for (const auto& c : cases) {
        const auto request = read_launch_request(c.args);
        EXPECT_EQ(request.run, c.run) << testing::PrintToString(c.args);
        EXPECT_EQ(request.path, c.path) << testing::PrintToString(c.args);
    }
}

TEST(ShellFlags, ReadOnlyTheirExactForms) {
    auto flags = read_shell_flags({"--automation", "--dialog-answers=/tmp/a b", "-r", "x.toml"});
    EXPECT_TRUE(flags.automation);
    EXPECT_EQ(flags.dialog_answers, "/tmp/a b");
    // The value counts only when joined by an equals sign, so a separate x is not picked up as the
    // answers file.
    flags = read_shell_flags({"--Automation", "--automation=1", "--dialog-answers", "x"});
    EXPECT_FALSE(flags.automation);
    EXPECT_EQ(flags.dialog_answers, std::nullopt);
}

class LoadLaunch : public ::testing::Test {
protected:
    std::string write(const std::string& name, const std::string& text) {
        const auto path = dir_.path() / name;
        // The temporary stream closes at the end of this statement, so the file is complete before
        // its path is used.
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }
    test_support::ScratchDir dir_;
};

// /bin/true is no chess engine, which is enough here because loading parses the file and starts
// nothing.
constexpr const char* kValid = R"(schema-version = 2
event = "E"
format = "round-robin"
[each]
tc = "1+0.1"
[[engine]]
name = "A"
cmd = "/bin/true"
[[engine]]
name = "B"
cmd = "/bin/true"
)";

TEST_F(LoadLaunch, AFileThatFailsGivesTheLaunchErrorAndNoAutostart) {
    const std::string missing = (dir_.path() / "missing.toml").string();
    const std::string bad = write("bad.toml", "format = [\n");
    const std::string fifo = (dir_.path() / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        LaunchRequest request;
        std::string error_prefix;
    };
    // The missing file and the empty path fail at reading, hence the io error prefix. The unclosed
    // array and the lone byte e9, which is not valid UTF-8, can be read but not parsed. The last
    // case has run false, so the error is shown not to depend on that flag.
    const Case cases[] = {
        {{true, missing}, "could not load " + missing + ": io error: "},
        {{true, bad}, "could not load " + bad + ": "},
        {{true, ""}, "could not load : io error: "},
        {{false, write("latin1.toml", "event = \"\xe9\"\n")}, "could not load "},
    };
    for (const auto& c : cases) {
        const Launch launch = load_launch(c.request);
        // Stops the test here when there is no error, because the next check dereferences it.
        ASSERT_TRUE(launch.options.error) << *c.request.path;
        EXPECT_TRUE(launch.options.error->starts_with(c.error_prefix)) << *launch.options.error;
        EXPECT_FALSE(launch.options.config);
        EXPECT_FALSE(launch.options.autostarted);
        EXPECT_FALSE(launch.autostart);
    }
    // The earlier of two paths is never opened (a FIFO would block).
    const Launch launch = load_launch(read_launch_request({fifo, missing}));
    ASSERT_TRUE(launch.options.error);
    EXPECT_NE(launch.options.error->find("missing.toml"), std::string::npos);
}

TEST_F(LoadLaunch, AParsedFileLoadsUnvalidatedAndAutostartsOnlyWhenAsked) {
    const std::string path = write("ok.toml", kValid);
    const Launch asked = load_launch({true, path});
    EXPECT_EQ(asked.options.error, std::nullopt);
    ASSERT_TRUE(asked.options.config);
    ASSERT_TRUE(asked.options.config->is_object());
    EXPECT_EQ(asked.options.config->find("event")->as_string(), "E");
    EXPECT_TRUE(asked.options.autostarted);
    EXPECT_TRUE(asked.autostart);

    const Launch not_asked = load_launch({false, path});
    EXPECT_TRUE(not_asked.options.config);
    EXPECT_FALSE(not_asked.options.autostarted);
    EXPECT_FALSE(not_asked.autostart);
}

TEST_F(LoadLaunch, AnInvalidUtf8PathIsShownWithReplacementAndOpenedByItsBytes) {
    const std::string raw = (dir_.path() / "\xff.toml").string();
    const Launch missing = load_launch({false, raw});
    ASSERT_TRUE(missing.options.error);
    // The byte ff cannot occur in UTF-8, so the message shows U+FFFD, the bytes ef bf bd, in its
    // place.
    EXPECT_NE(missing.options.error->find("\xef\xbf\xbd.toml"), std::string::npos);
    write("\xff.toml", kValid);
    // The same raw path now opens, which shows that the replacement text is for display and is not
    // used to find the file.
    EXPECT_TRUE(load_launch({false, raw}).options.config);
}

}  // namespace
}  // namespace vantorelle

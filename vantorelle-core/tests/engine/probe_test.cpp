/*
 * Starts engines just long enough to learn their name, protocol and options, and checks that
 * result or the error. Most tests go through the local probe(), which calls
 * detail::probe_engine_binary_with with a short limit, while the installed engines are probed
 * through the public probe_engine_binary. Auto tries UCI first and starts the program again for
 * CECP when that fails; a fixed protocol has no second try. The name is the one the engine gives,
 * or else the file stem of the command, which is also what errors use. Shell scripts act as
 * engines where the input or the working folder has to be seen.
 */
#include "engine/probe.hpp"

#include <sys/stat.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "json/text.hpp"
#include "process_support.hpp"

namespace vantorelle {
namespace {

using namespace std::chrono_literals;
using testing_support::eventually;
using testing_support::kFakeEngine;
using testing_support::kGames;
using testing_support::process_alive;
using testing_support::read_file;
using testing_support::TempDir;

// Short start timeouts keep the failing attempts quick; the real probe gives 10 s.
Result<EngineInfo> probe(const std::string& cmd, Proto proto, std::vector<std::string> args = {},
                         std::optional<std::string> folder = std::nullopt) {
    // The folder comes second here but last in the helper, where most callers leave it out. With
    // no folder given, the engine runs in the folder of its own program.
    return detail::probe_engine_binary_with(cmd, folder, proto, args, 1500ms);
}

std::filesystem::path write_script(const std::filesystem::path& folder, const std::string& name,
                                   const std::string& body) {
    const auto path = folder / name;
    // The temporary stream closes the file at the end of this statement. That must happen before
    // the script is run, because Linux refuses to execute a file that is still open for writing.
    std::ofstream(path) << "#!/bin/sh\n" << body;
    ::chmod(path.c_str(), 0755);
    return path;
}

TEST(Probe, UciEngines) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        Proto proto;
        std::string expected_name;
    };
    const Case cases[] = {
        {"own name", {"--name", "Probed One"}, Proto::Uci, "Probed One"},
        {"auto finds UCI first", {"--name", "Probed One"}, Proto::Auto, "Probed One"},
        {"no id name: the file stem", {"--name", ""}, Proto::Uci, "fake-engine"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto info = probe(kFakeEngine, c.proto, c.args);
        ASSERT_TRUE(info) << info.error().message();
        EXPECT_EQ(info->name, c.expected_name);
        EXPECT_EQ(info->protocol, "uci");
        // The first and the last of the four options are checked by position, so the list has to
        // keep its order.
        ASSERT_EQ(info->options.size(), 4u);
        EXPECT_EQ(info->options[0].name, "Hash");
        EXPECT_EQ(info->options[3].name, "UCI_Chess960");
    }
}

// The stem comes from the path as given and not from the file the link points to: "alpha.bin"
// gives "alpha", although the program behind it is the fake engine.
TEST(Probe, FileStemOfTheCommand) {
    TempDir dir;
    std::filesystem::create_directory(dir.path() / "engines");
    const auto link = dir.path() / "engines" / "alpha.bin";
    std::filesystem::create_symlink(kFakeEngine, link);
    const auto info = probe(link.string(), Proto::Uci, {"--name", ""});
    ASSERT_TRUE(info) << info.error().message();
    EXPECT_EQ(info->name, "alpha");
}

TEST(Probe, CecpEngines) {
    // Auto: UCI fails first (the start timeout), then CECP is started afresh.
    const auto automatic = probe(kFakeEngine, Proto::Auto, {"--protocol", "cecp", "--name", "Board Fake"});
    ASSERT_TRUE(automatic) << automatic.error().message();
    EXPECT_EQ(automatic->name, "Board Fake");
    EXPECT_EQ(automatic->protocol, "cecp");

    // The same CECP engine with the protocol fixed to UCI: the timeout is final and no CECP
    // attempt follows. The engine never got to give its name, so the error uses the file stem.
    const auto uci_only = probe(kFakeEngine, Proto::Uci, {"--protocol", "cecp"});
    ASSERT_FALSE(uci_only);
    EXPECT_EQ(uci_only.error().message(), "engine 'fake-engine': timeout waiting for uciok");
}

TEST(Probe, CecpChoiceNeverTriesUci) {
    TempDir dir;
    const auto log = dir.path() / "input.txt";
    const auto script = write_script(dir.path(), "recorder.sh",
                                     "while IFS= read -r l; do echo \"$l\" >> \"$0.log\"; case \"$l\" in\n"
                                     "protover*) echo 'feature myname=\"Recorder\" ping=1 done=1';;\n"
                                     "ping*) echo \"pong ${l#ping }\";;\n"
                                     "quit) exit 0;;\n"
                                     "esac; done\n");
    const auto info = probe(script.string(), Proto::Cecp);
    ASSERT_TRUE(info) << info.error().message();
    EXPECT_EQ(info->name, "Recorder");
    EXPECT_EQ(info->protocol, "cecp");
    // The script logs to `$0.log`, and `$0` is its own path, so the log lies beside it as
    // "recorder.sh.log".
    const std::string input = read_file(script.string() + ".log");
    EXPECT_TRUE(input.starts_with("xboard\nprotover 2\n")) << input;
    // The whole input is searched, so a UCI attempt at any point of the probe would be found, not
    // only one at the start.
    EXPECT_EQ(input.find("uci"), std::string::npos) << input;
    EXPECT_TRUE(input.ends_with("quit\n")) << input;
}

TEST(Probe, WorkingFolder) {
    TempDir engine_dir, other_dir;
    const auto script = write_script(engine_dir.path(), "pwd-engine.sh",
                                     "while read l; do case \"$l\" in\n"
                                     "uci) echo \"id name $(pwd)\"; echo uciok;;\n"
                                     "isready) echo readyok;;\n"
                                     "quit) exit 0;;\n"
                                     "esac; done\n");
    const auto relative = std::filesystem::relative(script).string();
    // Without a slash the command would be a bare program name and not a relative path, and the
    // next check would no longer test what it is meant to.
    ASSERT_NE(relative.find('/'), std::string::npos);

    const auto own = probe(relative, Proto::Uci);
    ASSERT_TRUE(own) << own.error().message();
    // The script reports `pwd` as its name, which makes its working folder visible in the result.
    // canonical() resolves links in the temporary path so that both sides have the same form.
    EXPECT_EQ(own->name, std::filesystem::canonical(engine_dir.path()).string());

    // A given folder replaces the engine's own. The script is named by its absolute path, so the
    // change of folder cannot affect how it is found.
    const auto given = probe(script.string(), Proto::Uci, {}, other_dir.path().string());
    ASSERT_TRUE(given) << given.error().message();
    EXPECT_EQ(given->name, std::filesystem::canonical(other_dir.path()).string());
}

TEST(Probe, FailedStartLeavesNoEngineBehind) {
    // "uciok" but never "readyok", and "quit" is ignored: the probe must kill it.
    TempDir dir;
    const auto pid_file = dir.path() / "pid";
    // With `sh -c`, the first argument after the script is `$0`, here the pid file, and the next
    // is `$1`, the fake engine. `exec` keeps the process ID, so the number written before it is
    // that of the engine. The error says "sh" because that is the stem of the command.
    const auto info = probe("/bin/sh", Proto::Uci,
                            {"-c", "echo $$ > \"$0\"; exec \"$1\" --ignore-isready --ignore-quit", pid_file.string(),
                             kFakeEngine});
    ASSERT_FALSE(info);
    EXPECT_EQ(info.error().message(), "engine 'sh': timeout waiting for readyok");
    const pid_t pid = std::stoi(read_file(pid_file));
    // Checked once and without waiting: the process must already be gone when probe() returns.
    EXPECT_FALSE(process_alive(pid));
}

// The stem of "engine.bin" gives the name "engine" in the message. All three protocols must report
// the failed start in the same way, including Auto with its second attempt.
TEST(Probe, CommandThatCannotStart) {
    for (const Proto proto : {Proto::Uci, Proto::Cecp, Proto::Auto}) {
        const auto info = probe("/nonexistent/engine.bin", proto);
        ASSERT_FALSE(info);
        EXPECT_TRUE(info.error().message().starts_with("engine 'engine': spawn '/nonexistent/engine.bin': "))
            << info.error().message();
    }
}

TEST(ProbeEngines, DebianEngines) {
    struct Case {
        std::string cmd;
        Proto proto;
        std::string name_prefix;
        std::string protocol;
    };
    const Case cases[] = {
        {kGames + "/stockfish", Proto::Auto, "Stockfish", "uci"},
        {kGames + "/toga2", Proto::Uci, "Toga II 3.0", "uci"},
        {kGames + "/fairymax", Proto::Cecp, "", "cecp"},
    };
    for (const auto& c : cases) {
        // This call takes no time limit, so these engines get the normal one and not the 1.5 s of
        // the helper.
        const auto info = probe_engine_binary(c.cmd, std::nullopt, c.proto, {});
        ASSERT_TRUE(info) << c.cmd << ": " << info.error().message();
        EXPECT_TRUE(info->name.starts_with(c.name_prefix)) << info->name;
        // Every string starts with "", so the fairymax case would accept an empty name without
        // this check.
        EXPECT_FALSE(info->name.empty());
        EXPECT_EQ(info->protocol, c.protocol);
        if (c.protocol == "uci") {
            EXPECT_GE(info->options.size(), 5u) << c.cmd;
        }
    }
}

TEST(EngineInfoJson, KeyOrder) {
    // The default is text and stays quoted in the JSON, while min and max are written as numbers.
    // The empty last member of the option adds no key.
    EngineInfo info{"E", "uci", {EngineOption{"Hash", "spin", "16", 1, 1024, {}}}};
    EXPECT_EQ(json_text(info),
              R"({"name":"E","protocol":"uci","options":[{"name":"Hash","type":"spin","default":"16","min":1,"max":1024}]})");
}

}  // namespace
}  // namespace vantorelle

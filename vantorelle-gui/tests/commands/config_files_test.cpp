/*
 * Tests load_config and save_config against a real store and real files: the exact answers and
 * error texts, what the recent list gains, symlinks and file modes, and whether a kill during a
 * save can tear the file. Each test builds its own StoreFixture, so files and recent entries do
 * not carry over between tests. Expected JSON and TOML are produced through TournamentConfig, so
 * the commands are compared with the conversion code and not with stored output. The last test
 * forks a writer process and uses a pipe to time its kill.
 */
#include "commands/config_files.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "config/tournament_config.hpp"
#include "json/value.hpp"
#include "preferences/store.hpp"
#include "support/files.hpp"
#include "support/scratch_dir.hpp"

namespace vantorelle {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::ScratchDir;

const fs::path kConfigFixtures = fs::path(VT_TESTDATA_DIR) / "config";

// The scratch folder is declared before the store, so it is built first and outlives the fixture's
// own hold on the store.
struct StoreFixture {
    ScratchDir scratch{"vt-cmd-files"};
    std::shared_ptr<LifecycleStore> store;

    StoreFixture() {
        fs::create_directories(scratch.path() / "app");
        auto loaded = LifecycleStore::load(scratch.path() / "app", scratch.path() / "runs", {{}, [](std::string_view) {}});
        // Throws because a gtest ASSERT cannot be used in a constructor; going on would
        // dereference a failed result on the next line.
        if (!loaded) throw std::runtime_error(loaded.error());
        store = *loaded;
    }

    std::vector<std::string> recent() {
        std::vector<std::string> out;
        // Copied into a local so the loop does not depend on the lifetime of what data() returned.
        const LifecycleData data = *store->data();
        for (const auto& r : data.recent_configs) out.push_back(r.path);
        return out;
    }
};

// Reads the TOML into the typed configuration and turns that back into JSON, so the result has the
// form the conversion gives, not the layout of the file.
JsonValue json_of_fixture(const std::string& name) {
    auto config = TournamentConfig::from_toml(read_file(kConfigFixtures / name));
    EXPECT_TRUE(config) << config.error().message();
    return *config->to_json_value();
}

TEST(LoadConfig, FixturesAnswerTheirJsonFormAndAreListedAsRecent) {
    StoreFixture f;
    for (const char* name : {"every-key.toml", "full.toml", "human.toml"}) {
        SCOPED_TRACE(name);
        const std::string path = (kConfigFixtures / name).string();
        const auto answer = load_config(*f.store, path);
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(*answer, to_json_text(json_of_fixture(name)));
        // The newest entry comes first, so each load must put its own path at the front.
        EXPECT_EQ(f.recent().front(), path);
    }
    EXPECT_EQ(f.recent().size(), 3u);
}

TEST(LoadConfig, BadFilesAnswerTheirTextAndAreNotListed) {
    StoreFixture f;
    // In UTF-8 the byte 0xE9 opens a three-byte sequence, but a quote follows it, so the file
    // fails as text before any TOML is parsed.
    f.scratch.write("latin1.toml", "event = \"Caf\xe9\"\n");
    f.scratch.write("broken.toml", "event = \"x\"\nengine = [\n");
    // Well-formed TOML with a misspelt key: the refusal comes from the check of known keys, not
    // from the syntax.
    f.scratch.write("unknown.toml", "evnt = \"x\"\n");
    struct Case {
        std::string file;
        std::string expected;  // exact, or a prefix when `prefix`
        bool prefix = false;
    };
    // Joined to the scratch path, "." is the folder itself, which gives the directory error. The
    // numbers 2 and 21 are ENOENT and EISDIR on Linux.
    const Case cases[] = {
        {"missing.toml", "io error: No such file or directory (os error 2)"},
        {".", "io error: Is a directory (os error 21)"},
        {"latin1.toml", "io error: stream did not contain valid UTF-8"},
        {"broken.toml", "config error: ", true},
        {"unknown.toml", "config error: ", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto answer = load_config(*f.store, (f.scratch.path() / c.file).string());
        ASSERT_FALSE(answer);
        // The parser's wording is left open, but the message must still mention a line so the user
        // can find the mistake.
        if (c.prefix) {
            EXPECT_TRUE(answer.error().starts_with(c.expected)) << answer.error();
            EXPECT_NE(answer.error().find("line"), std::string::npos) << answer.error();
        } else {
            EXPECT_EQ(answer.error(), c.expected);
        }
    }
    EXPECT_TRUE(f.recent().empty());
}

TEST(SaveConfig, WritesTheTournamentFileAndListsIt) {
    StoreFixture f;
    const JsonValue cfg = json_of_fixture("full.toml");
    const std::string path = (f.scratch.path() / "saved.toml").string();
    ASSERT_EQ(save_config(*f.store, path, cfg), JsonAnswer("null"));
    auto config = TournamentConfig::from_json_value(cfg);
    // The file must hold exactly the text to_toml gives, byte for byte.
    EXPECT_EQ(read_file(path), *config->to_toml());
    EXPECT_EQ(f.recent(), std::vector<std::string>{path});
    // Loading it back gives the same configuration.
    EXPECT_EQ(load_config(*f.store, path), JsonAnswer(to_json_text(cfg)));
    // No temporary file stays beside it.
    EXPECT_EQ(test_support::files_in(f.scratch.path()).size(), 1u);
}

TEST(SaveConfig, RefusalsWriteNothing) {
    StoreFixture f;
    JsonValue no_id = json_of_fixture("human.toml");
    // Only the first player loses its id; one incomplete entry is enough to refuse the whole
    // configuration.
    no_id.as_object().find("player")->as_array().at(0).as_object().erase("id");
    JsonValue bad_type = json_of_fixture("full.toml");
    bad_type.as_object().insert("games", JsonValue("four"));
    // An existing file with known content shows that a refused save does not truncate or replace
    // its target.
    f.scratch.write("kept.toml", "old text");
    struct Case {
        const char* name;
        std::string path;
        JsonValue cfg;
        std::string expected;  // a prefix
    };
    // The first three cases fail on the configuration, with a target that could be written. The
    // last two pass a valid configuration, so their failure has to come from the file system.
    const Case cases[] = {
        {"a player without its id", (f.scratch.path() / "kept.toml").string(), no_id, "invalid configuration: "},
        {"a number as text", (f.scratch.path() / "kept.toml").string(), bad_type, "invalid configuration: "},
        {"not an object", (f.scratch.path() / "kept.toml").string(), JsonValue("x"), "invalid configuration: "},
        {"a missing folder", (f.scratch.path() / "absent" / "x.toml").string(), json_of_fixture("full.toml"),
         "No such file or directory (os error 2)"},
        {"a folder as target", f.scratch.path().string(), json_of_fixture("full.toml"),
         "Is a directory (os error 21)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto answer = save_config(*f.store, c.path, c.cfg);
        ASSERT_FALSE(answer);
        EXPECT_TRUE(answer.error().starts_with(c.expected)) << answer.error();
    }
    // The write failure is the system's message alone, without the path.
    EXPECT_EQ(save_config(*f.store, (f.scratch.path() / "absent" / "x.toml").string(), json_of_fixture("full.toml"))
                  .error(),
              "No such file or directory (os error 2)");
    EXPECT_EQ(read_file(f.scratch.path() / "kept.toml"), "old text");
    EXPECT_TRUE(f.recent().empty());
    // The one file is kept.toml; a temporary file left by a failed save would raise the count.
    EXPECT_EQ(test_support::files_in(f.scratch.path()).size(), 1u);
}

TEST(SaveConfig, FollowsASymlinkAndKeepsTheMode) {
    StoreFixture f;
    const JsonValue cfg = json_of_fixture("human.toml");
    const std::string expected = *TournamentConfig::from_json_value(cfg)->to_toml();

    fs::create_directories(f.scratch.path() / "real");
    const fs::path target = f.scratch.write("real/target.toml", "old");
    ::chmod(target.c_str(), 0640);
    const fs::path link = f.scratch.path() / "link.toml";
    // The link text is relative, so the system resolves it from the link's own folder and not from
    // the working directory.
    fs::create_symlink("real/target.toml", link);
    ASSERT_TRUE(save_config(*f.store, link.string(), cfg));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(read_file(target), expected);
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permission bits. A save that swapped in a
    // new file without carrying the mode over would fail here.
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // A dangling link creates its target; a new file gets 0666 less the umask.
    const mode_t old_mask = ::umask(027);
    const fs::path dangling = f.scratch.path() / "dangling.toml";
    fs::create_symlink("real/new.toml", dangling);
    // The answer is stored and asserted only after the umask is restored: a failing ASSERT leaves
    // the test at once, and the mask belongs to the whole process.
    const auto answer = save_config(*f.store, dangling.string(), cfg);
    ::umask(old_mask);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_TRUE(fs::is_symlink(dangling));
    EXPECT_EQ(read_file(f.scratch.path() / "real/new.toml"), expected);
    ASSERT_EQ(::stat((f.scratch.path() / "real/new.toml").c_str(), &st), 0);
    // With the mask 027, 0666 loses group write and all rights for others, which leaves 0640.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// A writer killed at any moment leaves the old or the new file, whole.
TEST(SaveConfig, KilledWriterLeavesOneWholeFile) {
    StoreFixture f;
    JsonValue a = json_of_fixture("full.toml");
    JsonValue b = a;
    // A quarter of a megabyte: many pages to write, and a save that lasts
    // long enough to be killed at any point of it.
    a.as_object().insert("event", JsonValue(std::string(256 << 10, 'a')));
    // Both texts have the same length and differ in the long run of letters, so a file mixed from
    // two saves matches neither, even at the right size.
    b.as_object().insert("event", JsonValue(std::string(256 << 10, 'b')));
    const std::string text_a = *TournamentConfig::from_json_value(a)->to_toml();
    const std::string text_b = *TournamentConfig::from_json_value(b)->to_toml();
    const fs::path path = f.scratch.path() / "big.toml";
    ASSERT_TRUE(save_config(*f.store, path.string(), a));

    std::mt19937 rng(7);
    for (int round = 0; round < 5; ++round) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(fds[0]);
            // Even turns write b and odd turns a, so two saves in a row always change the content.
            // The loop ends only by the kill or by _exit, which skips the destructors and gtest
            // code inherited from the parent.
            for (int i = 0;; ++i) {
                if (!save_config(*f.store, path.string(), i % 2 == 0 ? b : a)) ::_exit(3);
                const char done = 'x';
                if (::write(fds[1], &done, 1) != 1) ::_exit(4);
            }
        }
        ::close(fds[1]);
        // Let two saves finish, then kill at a random point of the next one,
        // spread over the time the last one took.
        char done = 0;
        // The parent has closed its own write end, so if the child dies early this read returns 0
        // and the test fails instead of hanging.
        ASSERT_EQ(::read(fds[0], &done, 1), 1);
        const auto first = std::chrono::steady_clock::now();
        ASSERT_EQ(::read(fds[0], &done, 1), 1);
        const auto save_us =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - first).count();
        // The delay lies between 0 and save_us - 1, for example 0 to 2999 for a save of 3000
        // microseconds. The lower bound of 1 avoids a remainder by zero.
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % std::max<std::int64_t>(save_us, 1)));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ::close(fds[0]);
        // A writer that ended by itself was not killed in the middle of a save; its code is 3 for
        // a failed save and 4 for a failed pipe write.
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed with " << WEXITSTATUS(status);
        const std::string now = read_file(path);
        EXPECT_TRUE(now == text_a || now == text_b) << "round " << round << ": " << now.size() << " bytes";
    }
}

}  // namespace
}  // namespace vantorelle

/*
 * Exercises the preferences store on real files: loading, saving, the backup and the recovery from
 * damaged or absent data. A fixture supplies the paths, a stepping clock and a list of the
 * operator's lines; tests plant or alter files, load a store and compare both the data in memory
 * and the bytes on disk. A change is made in memory and saved through lifecycle.json.tmp, and the
 * previous file becomes the backup. The last tests save from child processes, so that a size limit
 * or a kill strikes only the child.
 */
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "preferences/store.hpp"
#include "support/files.hpp"
#include "support/scratch_dir.hpp"

namespace vantorelle {
namespace {

using test_support::read_file;
using test_support::ScratchDir;
namespace fs = std::filesystem;

// Keeps the nine permission bits and drops the file type that stat reports in the same field.
unsigned mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
}

// A store on a scratch folder with a stepping clock and the operator's
// lines collected.
struct StoreFixture {
    // Must stay the first member: the paths below are built from it, and members are initialised
    // in declaration order.
    ScratchDir scratch{"vt-prefs"};
    // Two levels that do not exist yet, so a first save has to create the whole path.
    fs::path app = scratch.path() / "app" / "data";
    fs::path file = app / "lifecycle.json";
    fs::path backup = app / "lifecycle.json.bak";
    std::shared_ptr<std::int64_t> clock = std::make_shared<std::int64_t>(1000);
    std::shared_ptr<std::vector<std::string>> lines = std::make_shared<std::vector<std::string>>();

    std::shared_ptr<LifecycleStore> load() {
        LifecycleStore::Options options;
        // Steps before it returns, so the first reading is 1001 and *clock then equals the last
        // time handed out. Tests compare saved times with it.
        options.clock = [c = clock] { return ++*c; };
        // The view is copied into a string, so the line outlives the call. Both callbacks hold
        // shared pointers and stay valid for as long as a store keeps them.
        options.message = [l = lines](std::string_view line) { l->emplace_back(line); };
        // Each call builds a new store from the files on disk, so a second call shows what a
        // restart would see. Clock and lines carry on across calls.
        auto store = LifecycleStore::load(app, scratch.path() / "runs", options);
        EXPECT_TRUE(store) << store.error();
        return store ? *store : nullptr;
    }
    void write(const fs::path& path, const std::string& bytes) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }
};

TEST(LifecycleStore, FirstStartWritesNothingUntilTheFirstChange) {
    StoreFixture f;
    auto store = f.load();
    EXPECT_FALSE(fs::exists(f.app));
    EXPECT_EQ(*store->data(), LifecycleData{});
    EXPECT_TRUE(*store->notifications_enabled());

    // An argument of nullopt leaves that preference as it is. There is no earlier file to keep at
    // this point, hence no backup.
    ASSERT_TRUE(store->set_preferences(true, std::nullopt));
    EXPECT_TRUE(fs::exists(f.file));
    EXPECT_FALSE(fs::exists(f.backup));
    EXPECT_EQ(mode_of(f.file), 0600u);
    const std::string first = read_file(f.file);
    // In the file too, an absent notice has no key, while an absent draft is written as null.
    EXPECT_EQ(first.find("\"notice\""), std::string::npos);
    EXPECT_NE(first.find("\"draft\": null"), std::string::npos);

    // The second change keeps the first file as the backup; nothing is left over.
    ASSERT_TRUE(store->set_preferences(std::nullopt, false));
    EXPECT_EQ(read_file(f.backup), first);
    EXPECT_EQ(mode_of(f.backup), 0600u);
    EXPECT_FALSE(fs::exists(f.app / "lifecycle.json.tmp"));
    EXPECT_FALSE(*store->notifications_enabled());

    auto again = f.load();
    EXPECT_EQ(*again->data(), *store->data());
    EXPECT_TRUE(again->data()->onboarding_completed);
    // Ordinary starts and loads are silent; the operator gets a line only when something had to be
    // recovered.
    EXPECT_TRUE(f.lines->empty());
}

TEST(LifecycleStore, DamagedFileWithGoodBackupIsSetAsideAndTheBackupUsed) {
    StoreFixture f;
    {
        auto store = f.load();
        ASSERT_TRUE(store->save_named("preset", "Kept", JsonValue(1u)));
        // The second save turns the first file into the backup, so the backup knows only "Kept".
        // After the damage below, "Newer" is lost and one preset remains.
        ASSERT_TRUE(store->save_named("preset", "Newer", JsonValue(2u)));
    }
    const std::string good_backup = read_file(f.backup);
    f.write(f.file, "{\"presets\": [");

    auto store = f.load();
    ASSERT_EQ(f.lines->size(), 1u);
    EXPECT_EQ((*f.lines)[0], "lifecycle store " + f.file.string() +
                                 " was invalid (EOF while parsing a value at line 1 column 14); restored " +
                                 f.backup.string());
    ASSERT_EQ(store->data()->presets.size(), 1u);
    EXPECT_EQ(store->data()->presets[0].name, "Kept");
    // The data came back from the backup, so only the operator's line tells of it and the user
    // gets no notice.
    EXPECT_FALSE(store->data()->notice);
    // The damaged bytes went aside at once, so saving keeps the good backup.
    EXPECT_EQ(read_file(f.app / "lifecycle.json.corrupt"), "{\"presets\": [");
    ASSERT_TRUE(store->clear_draft());
    EXPECT_EQ(read_file(f.backup), good_backup);
    // After the first save the backup had to be unchanged byte for byte. This one may replace it,
    // but the recovered preset must still be in it.
    ASSERT_TRUE(store->clear_draft());
    EXPECT_NE(read_file(f.backup).find("Kept"), std::string::npos);
}

TEST(LifecycleStore, DamagedFileWithoutBackupStartsFromDefaultsWithANotice) {
    StoreFixture f;
    f.write(f.file, "[1, 2");
    // With the backup broken as well there is nothing to restore. The message gives the problem of
    // the main file only.
    f.write(f.backup, "also broken");
    auto store = f.load();
    const fs::path aside = f.app / "lifecycle.json.corrupt";
    ASSERT_EQ(f.lines->size(), 1u);
    EXPECT_EQ((*f.lines)[0], "lifecycle store " + f.file.string() +
                                 " was invalid (EOF while parsing a list at line 1 column 6); kept it as " +
                                 aside.string() + " and started with defaults");
    EXPECT_EQ(read_file(aside), "[1, 2");
    // The damaged file is moved and not copied, so its own path is free until the next save.
    EXPECT_FALSE(fs::exists(f.file));
    auto data = *store->data();
    EXPECT_EQ(data.notice, "Saved presets could not be read and were set aside as " + aside.string() +
                               ". Starting with defaults.");
    // With the notice taken out, the rest must equal the defaults, so nothing from the damaged
    // file slipped in.
    data.notice.reset();
    EXPECT_EQ(data, LifecycleData{});

    // The notice is saved like any field; a later damaged file never
    // replaces the earlier set-aside one.
    ASSERT_TRUE(store->clear_draft());
    EXPECT_NE(read_file(f.file).find("\"notice\": \"Saved presets"), std::string::npos);
    f.write(f.file, "garbage");
    f.write(f.backup, "garbage too");
    f.lines->clear();
    auto second = f.load();
    EXPECT_EQ(read_file(aside), "[1, 2");
    // The plain name is taken by the first damaged file, so this one gets a number; the notice
    // then names the new file.
    EXPECT_EQ(read_file(f.app / "lifecycle.json.corrupt.2"), "garbage");
    EXPECT_NE(second->data()->notice->find("lifecycle.json.corrupt.2"), std::string::npos);
}

TEST(LifecycleStore, AnyDamagedFileIsSetAsideNeverACrash) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    // Refused at its first byte: the cost is reading and moving it.
    std::string huge(100u << 20, 'x');
    // The first literal is split in two because \x7f would otherwise swallow the E as another hex
    // digit. In the UTF-8 case \xc3 opens a two-byte character and \x28 cannot continue it.
    const std::vector<Case> cases = {
        {"garbage", "\x7f" "ELF\x02\x01"},
        {"wrong types", R"({"presets": {"name": 1}})"},
        {"repeated key", R"({"draft": null, "draft": null})"},
        {"deep nesting", std::string(10000, '[') + std::string(10000, ']')},
        {"invalid UTF-8", "{\"notice\": \"\xc3\x28\"}"},
        {"100 MB", huge},
    };
    for (const auto& c : cases) {
        // A new fixture for each case means no backup to restore and no file set aside earlier, so
        // the name carries no number.
        StoreFixture f;
        f.write(f.file, c.bytes);
        auto store = f.load();
        ASSERT_TRUE(store) << c.name;
        EXPECT_TRUE(store->data()->notice) << c.name;
        ASSERT_EQ(f.lines->size(), 1u) << c.name;
        EXPECT_NE((*f.lines)[0].find("started with defaults"), std::string::npos) << c.name;
        // Comparing sizes shows that the bytes were kept without reading 100 MB back.
        EXPECT_EQ(fs::file_size(f.app / "lifecycle.json.corrupt"), c.bytes.size()) << c.name;
    }
}

TEST(LifecycleStore, MissingFileIsRestoredFromABackup) {
    StoreFixture f;
    {
        auto store = f.load();
        ASSERT_TRUE(store->set_preferences(true, std::nullopt));
        // The same value again still saves, and only this second save creates the backup that the
        // test needs.
        ASSERT_TRUE(store->set_preferences(true, std::nullopt));
    }
    fs::remove(f.file);
    auto store = f.load();
    // An absent file counts as a first start only when there is no backup either. Here the backup
    // is used and the operator is told.
    EXPECT_TRUE(store->data()->onboarding_completed);
    ASSERT_EQ(f.lines->size(), 1u);
    EXPECT_EQ((*f.lines)[0], "lifecycle store " + f.file.string() +
                                 " was invalid (No such file or directory (os error 2)); restored " +
                                 f.backup.string());
}

TEST(LifecycleStore, UnreadableFileStopsTheLoad) {
    StoreFixture f;
    // A folder in place of the file can be opened but not read. That is not taken for damage:
    // nothing is set aside and the load fails, so no defaults can later be saved over it.
    fs::create_directories(f.file);
    auto store = LifecycleStore::load(f.app, f.scratch.path());
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error(), "reading " + f.file.string() + ": Is a directory (os error 21)");
}

TEST(LifecycleStore, NamedValuesTrimReplaceAndDelete) {
    StoreFixture f;
    auto store = f.load();
    // The name is a space, a no-break space and a tab, so trimming covers more than ASCII blanks.
    // It is refused before anything is written.
    EXPECT_EQ(store->save_named("preset", " \u00a0\t", JsonValue(1u)).error(), "a name is required");
    EXPECT_FALSE(fs::exists(f.file));

    JsonObject value;
    value.insert("b", JsonValue(1u));
    value.insert("a", JsonValue(2u));
    ASSERT_TRUE(store->save_named("preset", "  Blitz 3+2 ", JsonValue(value)));
    ASSERT_TRUE(store->save_named("preset", "gamma", JsonValue(1u)));
    ASSERT_TRUE(store->save_named("engine", "Fish", JsonValue(3u)));
    // A kind other than "engine" goes to the presets, and the name matches "Blitz 3+2" without
    // regard to case. It replaces that entry with the new spelling, leaving two presets.
    ASSERT_TRUE(store->save_named("whatever", "BLITZ 3+2", JsonValue(4u)));
    auto data = *store->data();
    ASSERT_EQ(data.presets.size(), 2u);
    EXPECT_EQ(data.presets[0].name, "BLITZ 3+2");
    EXPECT_EQ(data.presets[0].value, JsonValue(4u));
    EXPECT_EQ(data.engine_profiles.at(0).name, "Fish");

    // Deleting takes the name untrimmed.
    ASSERT_TRUE(store->delete_named("preset", " blitz 3+2"));
    // The leading space kept the name from matching, and deleting a name that is not there still
    // succeeds.
    EXPECT_EQ(store->data()->presets.size(), 2u);
    ASSERT_TRUE(store->delete_named("preset", "blitz 3+2"));
    EXPECT_EQ(store->data()->presets.size(), 1u);
    ASSERT_TRUE(store->delete_named("engine", "fish"));
    EXPECT_TRUE(store->data()->engine_profiles.empty());
    EXPECT_NE(read_file(f.file).find("\"name\": \"gamma\""), std::string::npos);
}

TEST(LifecycleStore, RecentFilesAndDraft) {
    StoreFixture f;
    auto store = f.load();
    // Eleven files go in and ten stay, newest first: c10 leads, c0 has dropped out and c1 is last.
    for (int i = 0; i < 11; ++i) ASSERT_TRUE(store->record_recent_config(fs::path("/t") / fmt::format("c{}.toml", i)));
    auto data = *store->data();
    ASSERT_EQ(data.recent_configs.size(), 10u);
    EXPECT_EQ(data.recent_configs.front().path, "/t/c10.toml");
    EXPECT_EQ(data.recent_configs.back().path, "/t/c1.toml");
    // A file already in the list moves to the front with a new time and takes no second place.
    ASSERT_TRUE(store->record_recent_config("/t/c5.toml"));
    data = *store->data();
    EXPECT_EQ(data.recent_configs.front(), (RecentConfig{"/t/c5.toml", "c5.toml", *f.clock}));
    EXPECT_EQ(data.recent_configs.size(), 10u);
    ASSERT_TRUE(store->record_recent_config(fs::path("/t/\xff.toml")));
    EXPECT_EQ(store->data()->recent_configs.front().path, "/t/\xef\xbf\xbd.toml");
    // This path does not end in an ordinary file name, so the whole path serves as the name.
    ASSERT_TRUE(store->record_recent_config(fs::path("/t/..")));
    EXPECT_EQ(store->data()->recent_configs.front().name, "/t/..");

    ASSERT_TRUE(store->save_draft(JsonValue("form")));
    EXPECT_EQ(store->data()->draft, (SetupDraft{JsonValue("form"), *f.clock}));
    ASSERT_TRUE(store->clear_draft());
    EXPECT_FALSE(store->data()->draft);
}

TEST(LifecycleStore, FailedSaveKeepsTheFileAndTheChangeInMemory) {
    StoreFixture f;
    auto store = f.load();
    ASSERT_TRUE(store->set_preferences(true, std::nullopt));
    const std::string before = read_file(f.file);
    // A folder with the temporary file's name makes the save fail at its first step, before the
    // real file is touched.
    fs::create_directories(f.app / "lifecycle.json.tmp");
    auto saved = store->set_preferences(std::nullopt, false);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "creating " + (f.app / "lifecycle.json.tmp").string() + ": Is a directory (os error 21)");
    EXPECT_EQ(read_file(f.file), before);
    // The change stays in memory although the save reported an error, so the running store and the
    // file now differ.
    EXPECT_FALSE(*store->notifications_enabled());
}

// The child's end as the parent sees it: exit code, or a message on stdout.
std::string run_in_child(const std::function<std::string()>& body) {
    // Created before the fork so that both processes share it.
    int pipe_fds[2];
    EXPECT_EQ(::pipe(pipe_fds), 0);
    const pid_t pid = ::fork();
    // The child leaves through _exit, which skips destructors. Otherwise it would remove the
    // scratch folder and go on running the parent's tests.
    if (pid == 0) {
        ::close(pipe_fds[0]);
        const std::string out = body();
        (void)!::write(pipe_fds[1], out.data(), out.size());
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    std::string out;
    char buf[4096];
    // Ends when no write end is open any more, which is why the parent closes its own first.
    // Reading comes before waitpid because a child with a long message would block on a full pipe
    // and never exit.
    for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return out;
}

TEST(LifecycleStore, SaveBeyondTheFileSizeLimitReportsAndKeepsTheOldFile) {
    StoreFixture f;
    auto store = f.load();
    ASSERT_TRUE(store->save_named("preset", "small", JsonValue(1u)));
    const std::string before = read_file(f.file);
    const std::string error = run_in_child([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        // Both the soft and the hard limit are lowered, which an ordinary process cannot undo, so
        // this happens in the child. With SIGXFSZ ignored, the write beyond 4096 bytes returns an
        // error instead of ending the process.
        const rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        // The value alone is 100000 bytes, far over the limit, while the file saved before fits
        // within it.
        auto saved = store->save_named("preset", "big", JsonValue(std::string(100000, 'x')));
        return saved ? std::string("saved") : saved.error();
    });
    EXPECT_EQ(error, "writing " + (f.app / "lifecycle.json.tmp").string() + ": File too large (os error 27)");
    EXPECT_EQ(read_file(f.file), before);
    auto again = f.load();
    EXPECT_EQ(again->data()->presets.size(), 1u);
}

// Every load after a save completed gives that save's data or the next
// one's, however the saving process died.
TEST(LifecycleStore, SavesKilledAtRandomMomentsNeverLoseData) {
    StoreFixture f;
    std::mt19937 random(12345);
    // The highest count known to be on disk, carried from round to round; the rounds share one
    // folder, so a loss in one shows up in the next.
    std::uint64_t completed = 0;
    for (int round = 0; round < 50; ++round) {
        int pipe_fds[2];
        ASSERT_EQ(::pipe(pipe_fds), 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(pipe_fds[0]);
            auto store = LifecycleStore::load(f.app, f.scratch.path(), {{}, [](std::string_view) {}});
            if (!store) ::_exit(2);
            const auto presets = (*store)->data()->presets;
            // Both names below are stored as presets, and "counter" sorts before "padding", so
            // index 0 is the count. A new child carries on from the number it loaded.
            std::uint64_t n = presets.empty() ? 0 : presets[0].value.as_u64();
            for (;;) {
                ++n;
                // Enough bytes that a write can be caught half done.
                if (!(*store)->save_named("counter", "counter", JsonValue(n))) ::_exit(3);
                // The length changes with n, so successive files differ in size. The count is
                // reported only after both saves have succeeded.
                if (!(*store)->save_named("padding", "padding", JsonValue(std::string(20000 + n % 7, 'p')))) ::_exit(3);
                (void)!::write(pipe_fds[1], &n, sizeof n);
            }
        }
        ::close(pipe_fds[1]);
        // Waits between 0 and 19999 microseconds, so the kill can land before the first save,
        // within one or between two.
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        // The child's loop has no end of its own. An exit code of 2 or 3 means that a load or a
        // save failed there, which must not pass for a kill.
        ASSERT_TRUE(WIFSIGNALED(status)) << "child ended by itself: " << status;
        // Reports stay in the pipe after the child's death. Reading them all leaves the last one,
        // and with no report the earlier value stands.
        std::uint64_t n = 0;
        while (::read(pipe_fds[0], &n, sizeof n) == static_cast<ssize_t>(sizeof n)) completed = n;
        ::close(pipe_fds[0]);

        std::vector<std::string> lines;
        auto store = LifecycleStore::load(f.app, f.scratch.path(), {{}, [&](std::string_view l) { lines.emplace_back(l); }});
        ASSERT_TRUE(store) << store.error();
        // Using the backup would produce a line, so the main file itself has to be whole and in
        // place after each kill.
        EXPECT_TRUE(lines.empty()) << lines.front();
        const auto data = *(*store)->data();
        // The child died before its first save finished, so there is nothing to compare yet.
        if (completed == 0 && data.presets.empty()) continue;
        ASSERT_FALSE(data.presets.empty()) << "round " << round << " lost the data after save " << completed;
        const std::uint64_t loaded = data.presets[0].value.as_u64();
        // After reporting 41 the child may save 42 and die before it reports that, so 41 and 42
        // are both right. It cannot reach 43, because the report of 42 comes first.
        EXPECT_TRUE(loaded == completed || loaded == completed + 1)
            << "round " << round << ": loaded " << loaded << " after save " << completed;
        // Takes over what is really on disk, since the next child counts on from there and not
        // from the last report.
        completed = loaded;
    }
    // Without this, a run in which every child was killed too early would pass and prove nothing.
    EXPECT_GT(completed, 0u);
    EXPECT_FALSE(fs::exists(f.app / "lifecycle.json.corrupt"));
}

}  // namespace
}  // namespace vantorelle

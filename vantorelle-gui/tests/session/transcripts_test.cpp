/*
 * Checks how text is read back from a run folder: the tail of an engine's newest transcript, and
 * the tail of a file chosen by path. The session is told its run folder directly through its
 * state, so most cases need no run and just lay out files, links and times on disk. An excerpt is
 * found by matching names, dropping what is not a usable file inside the folder and comparing
 * modification times. Times are set after writing, because a write would change them again.
 */
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "runner/driver_support.hpp"
#include "session/session.hpp"
#include "session/transcripts.hpp"
#include "support/files.hpp"
#include "support/scratch_dir.hpp"

namespace vantorelle {
namespace {

namespace fs = std::filesystem;
using test_support::ScratchDir;

// Sets a file's (or a link's own) modification time to `seconds`.
void set_mtime(const fs::path& path, std::time_t seconds, long nanos = 0) {
    // The first entry is the access time, the second the modification time; both get the same
    // value.
    const timespec times[2] = {{seconds, nanos}, {seconds, nanos}};
    // Without the no-follow flag, stamping a link would change the file it points to and leave the
    // link's own time as it was.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

std::string text_of(const fs::path& path) { return test_support::read_file(path); }

// A session that knows `run_dir` as its run folder.
Session session_in(const fs::path& run_dir) {
    // Only the folder is filled in; no run is started, so the reading functions work from this
    // path alone.
    Session session;
    session.state().with([&](SessionState& s) { s.view.run_dir = run_dir.string(); });
    return session;
}

TEST(Transcripts, RealRunEachEngineReadsItsOwnFiles) {
    ScratchDir scratch("vt-transcripts");
    const fs::path dir = scratch.path() / "run";
    fs::create_directories(dir);
    // Each engine gets its own node limit as a fingerprint: the number turns up in its transcript
    // and shows whose file was read.
    const auto stockfish = [](std::string name, std::uint64_t nodes) {
        EngineConfig e;
        e.name = std::move(name);
        e.cmd = "/usr/games/stockfish";
        e.tc = "60+0";
        e.nodes = nodes;
        return e;
    };
    // "Engine_A" begins the other engine's file-safe name "Engine_A_2".
    auto config = driver_test::config_of(FormatKind::Match, {stockfish("Engine A", 1111), stockfish("Engine A 2", 2222)}, 2);
    config.games = 2;
    config.output.debug = true;
    config.output.dir = dir;
    auto run = driver_test::run_in(dir, driver_test::context_of(config));
    ASSERT_TRUE(run.outcome) << run.outcome.error().message();

    const fs::path transcripts = dir / "transcripts";
    std::vector<fs::path> own_a, own_a2;
    // The longer name is tested for, together with "-worker", and all other files go to "Engine
    // A". Testing for "Engine_A" first would claim both engines' files.
    for (const fs::path& f : test_support::files_in(transcripts)) {
        const std::string name = f.filename().string();
        (name.starts_with("Engine_A_2-worker") ? own_a2 : own_a).push_back(f);
    }
    // `back()` on an empty vector is undefined, so the test stops here if an engine left no
    // transcript.
    ASSERT_FALSE(own_a.empty());
    ASSERT_FALSE(own_a2.empty());
    // The longer name's files are the newest: a prefix test would pick them
    // for "Engine A".
    for (const fs::path& f : own_a) set_mtime(f, 1'700'000'000);
    for (const fs::path& f : own_a2) set_mtime(f, 1'800'000'000);
    // This has to follow the loop that gave all of this engine's files one time. A hundred seconds
    // more make the last one the single newest.
    set_mtime(own_a.back(), 1'700'000'100);

    Session session = session_in(dir);
    auto a = session.transcript_excerpt("Engine A", std::nullopt);
    ASSERT_TRUE(a) << a.error();
    ASSERT_TRUE(a->available);
    EXPECT_EQ(a->path, dir / "transcripts" / own_a.back().filename());
    EXPECT_NE(a->text.find("nodes 1111"), std::string::npos) << a->text;
    EXPECT_EQ(a->text.find("nodes 2222"), std::string::npos);
    const std::string whole_a = text_of(own_a.back());
    // The expectation follows the real file's size, which differs between runs: a 20,000-byte
    // transcript gives 16,384 bytes and is truncated, a 3,000-byte one comes whole.
    EXPECT_EQ(a->truncated, whole_a.size() > kTranscriptDefaultBytes);
    EXPECT_EQ(a->bytes, std::min<std::uint64_t>(whole_a.size(), kTranscriptDefaultBytes));
    EXPECT_TRUE(whole_a.ends_with(a->text));

    auto a2 = session.transcript_excerpt("Engine A 2", 256u);
    ASSERT_TRUE(a2) << a2.error();
    ASSERT_TRUE(a2->available);
    EXPECT_TRUE(a2->path->filename().string().starts_with("Engine_A_2-worker")) << *a2->path;
    EXPECT_EQ(a2->bytes, 256u);
    EXPECT_TRUE(a2->truncated);

    // No engine: every transcript counts, the newest wins.
    auto any = session.transcript_excerpt(std::nullopt, std::nullopt);
    ASSERT_TRUE(any) << any.error();
    EXPECT_TRUE(any->path->filename().string().starts_with("Engine_A_2-worker")) << *any->path;
    // An engine without transcripts.
    auto none = session.transcript_excerpt("Engine", std::nullopt);
    ASSERT_TRUE(none) << none.error();
    EXPECT_EQ(*none, TextExcerpt{});
}

TEST(Transcripts, ChoosingTheFile) {
    ScratchDir scratch("vt-choose");
    const fs::path dir = scratch.path();
    const fs::path t = dir / "transcripts";
    fs::create_directories(t);
    ScratchDir outside("vt-outside");
    const fs::path secret = outside.write("secret.log", "outside the run");

    const auto write = [&](const std::string& name, const std::string& text, std::time_t mtime) {
        const fs::path p = t / name;
        { std::ofstream(p, std::ios::binary) << text; }
        // The stream is closed by its own block before this line; a flush afterwards would
        // overwrite the time just set.
        set_mtime(p, mtime);
        return p;
    };
    write("My_Engine-worker1.log", "one", 1000);
    write("My_Engine-worker2.log", "two", 2000);
    // The near misses are all newer than the two proper files, so accepting just one of them would
    // change the answer.
    write("My_Engine-worker3.txt", "wrong extension", 9000);
    write("My_Engine-workerX.log", "no digits", 9000);
    write("My_Engine-worker.log", "no digits", 9000);
    write("My_Engine_Pro-worker1.log", "another engine", 9000);
    write("xMy_Engine-worker1.log", "another engine", 9000);
    // Newest of all, but leading out of the run folder or not a file.
    fs::create_symlink(secret, t / "My_Engine-worker7.log");
    set_mtime(t / "My_Engine-worker7.log", 9500);
    // A plain open of a FIFO for reading blocks until a writer appears, so choosing this entry
    // could hang instead of failing.
    ASSERT_EQ(::mkfifo((t / "My_Engine-worker8.log").c_str(), 0600), 0);
    set_mtime(t / "My_Engine-worker8.log", 9600);
    // The directory keeps its creation time, the present, which is later than the small times
    // given to the other entries.
    fs::create_directory(t / "My_Engine-worker9.log");
    // A link that stays inside counts as the file it leads to.
    const fs::path inner = write("kept.txt", "through a link", 3000);
    fs::create_symlink(inner, t / "My_Engine-worker4.log");

    Session session = session_in(dir);
    // "My Engine" and "My.Engine" both name the files "My_Engine-…".
    for (const char* engine : {"My Engine", "My.Engine", "My_Engine"}) {
        auto e = session.transcript_excerpt(engine, std::nullopt);
        ASSERT_TRUE(e) << e.error();
        EXPECT_EQ(e->path, t / "My_Engine-worker4.log") << engine;
        EXPECT_EQ(e->text, "through a link") << engine;
        EXPECT_EQ(e->bytes, 14u);
        EXPECT_FALSE(e->truncated);
    }
    EXPECT_EQ(session.transcript_excerpt("my engine", std::nullopt)->available, false) << "case-sensitive";

    // Equal times: the one listed later wins.
    ScratchDir tie("vt-tie");
    fs::create_directories(tie.path() / "transcripts");
    for (const char* name : {"E-worker1.log", "E-worker2.log", "E-worker3.log"}) {
        const fs::path p = tie.path() / "transcripts" / name;
        { std::ofstream(p) << name; }
        // The nanoseconds are equal too, so no finer comparison can break the tie.
        set_mtime(p, 5000, 123);
    }
    fs::path last_listed;
    // The listing order is up to the file system and cannot be written down as a name. The test
    // walks the unchanged directory itself and expects whichever entry came last.
    for (const auto& entry : fs::directory_iterator(tie.path() / "transcripts")) last_listed = entry.path();
    auto e = session_in(tie.path()).transcript_excerpt("E", std::nullopt);
    ASSERT_TRUE(e) << e.error();
    EXPECT_EQ(e->path, last_listed);
}

TEST(Transcripts, EmptyExcerptsAndErrors) {
    // No run folder, no "transcripts" folder, an empty one.
    EXPECT_EQ(*Session().transcript_excerpt("A", std::nullopt), TextExcerpt{});
    ScratchDir scratch("vt-empty");
    EXPECT_EQ(*session_in(scratch.path()).transcript_excerpt("A", std::nullopt), TextExcerpt{});
    // A run folder that no longer exists counts as having no transcripts, just as one without the
    // subfolder does.
    EXPECT_EQ(*session_in(scratch.path() / "gone").transcript_excerpt("A", std::nullopt), TextExcerpt{});
    fs::create_directory(scratch.path() / "transcripts");
    EXPECT_EQ(*session_in(scratch.path()).transcript_excerpt(std::nullopt, std::nullopt), TextExcerpt{});

    // "transcripts" is a file: the listing fails otherwise than missing.
    ScratchDir odd("vt-odd");
    odd.write("transcripts", "x");
    auto e = session_in(odd.path()).transcript_excerpt("A", std::nullopt);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error(), fmt::format("reading {}: Not a directory", (odd.path() / "transcripts").string()));
}

// A run folder with a file of `size` bytes ending in `tail`; the rest is
// zeros, without taking disk space.
fs::path sparse_file(const fs::path& path, std::uint64_t size, std::string_view tail) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    // The file is first stretched to everything before the tail, then the tail is written at that
    // offset: 9,000,000 bytes ending in "end" get a hole of 8,999,997. `tail` must not be longer
    // than `size`, or the unsigned subtraction wraps round.
    EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(size - tail.size())), 0);
    EXPECT_EQ(::pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(size - tail.size())),
              static_cast<ssize_t>(tail.size()));
    ::close(fd);
    return path;
}

TEST(Transcripts, TailsAndLimits) {
    ScratchDir scratch("vt-tail");
    const fs::path t = scratch.path() / "transcripts";
    fs::create_directories(t);
    const auto excerpt = [&](const std::string& content, std::optional<std::uint64_t> max) {
        // The folder is rebuilt for each call, so the file just written is the only candidate.
        fs::remove_all(t);
        fs::create_directories(t);
        std::ofstream(t / "E-worker1.log", std::ios::binary) << content;
        auto e = session_in(scratch.path()).transcript_excerpt("E", max);
        EXPECT_TRUE(e) << e.error();
        // A failed call gives an empty excerpt, so the checks that follow report differences
        // instead of reading a missing value.
        return e.value_or(TextExcerpt{});
    };
    std::string exact(256, 'a');
    // A distinct first byte makes it visible if the cut is off by one; 256 equal letters would
    // hide a shift.
    exact[0] = 'F';
    auto e = excerpt(exact, 256u);
    EXPECT_EQ(e.text, exact);
    EXPECT_EQ(e.bytes, 256u);
    EXPECT_FALSE(e.truncated);
    // One byte over the limit is the smallest input that must be cut: of 257 bytes the last 256
    // remain.
    e = excerpt("Z" + exact, 256u);
    EXPECT_EQ(e.text, exact) << "the first byte is left out";
    EXPECT_EQ(e.bytes, 256u);
    EXPECT_TRUE(e.truncated);

    // A tail that begins inside "é" (two bytes): a replacement character.
    std::string accents;
    // 200 two-byte letters and "z" make 401 bytes, so the last 256 begin at offset 145, the second
    // byte of a letter. That stray byte becomes the three-byte replacement character, making the
    // text 258 bytes long while `bytes` still counts the 256 read from the file.
    for (int i = 0; i < 200; ++i) accents += "\xC3\xA9";
    e = excerpt(accents + "z", 256u);
    EXPECT_EQ(e.bytes, 256u);
    EXPECT_TRUE(e.text.starts_with("\xEF\xBF\xBD\xC3\xA9")) << e.text.substr(0, 8);
    EXPECT_TRUE(e.text.ends_with("\xC3\xA9z"));

    // Limits: 0 gives the floor, a huge one the ceiling, none the default.
    const std::string big(70'000, 'b');
    EXPECT_EQ(excerpt(big, 0u).bytes, 256u);
    EXPECT_EQ(excerpt(big, 1'000'000u).bytes, 65'536u);
    EXPECT_EQ(excerpt(big, std::nullopt).bytes, 16'384u);

    Session session = session_in(scratch.path());
    // Reading by path has larger limits of its own, from 1,024 to 8,388,608 bytes; nine million is
    // just enough to reach the upper one.
    const fs::path nine = sparse_file(scratch.path() / "nine.bin", 9'000'000, "end");
    EXPECT_EQ(session.read_text_file(nine.string(), 0u)->size(), 1'024u);
    EXPECT_EQ(session.read_text_file(nine.string(), 100'000'000u)->size(), 8'388'608u);
    EXPECT_EQ(session.read_text_file(nine.string(), std::nullopt)->size(), 524'288u);
    const fs::path small = scratch.write("small.txt", "short");
    // The floor raises the limit, not the result: a five-byte file comes back whole and unpadded.
    EXPECT_EQ(*session.read_text_file(small.string(), 0u), "short");
}

TEST(Transcripts, HugeSparseFileReadsOnlyItsTail) {
    ScratchDir scratch("vt-huge");
    // Four gibibytes also exceed what a 32-bit size or offset can hold, so a narrowed value would
    // miss the last line.
    const fs::path huge = sparse_file(scratch.path() / "huge.log", 4ull << 30, "the last line\n");
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    auto text = session_in(scratch.path()).read_text_file(huge.string(), 1'024u);
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(text->size(), 1'024u);
    EXPECT_TRUE(text->ends_with("the last line\n"));
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    // `ru_maxrss` is a high-water mark, counted in kilobytes on Linux, so 64 * 1024 allows 64 MiB
    // of growth. Loading the whole file would go far beyond that.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "kilobytes of peak memory grown";

    fs::create_directories(scratch.path() / "transcripts");
    sparse_file(scratch.path() / "transcripts" / "E-worker1.log", 4ull << 30, "bye\n");
    auto e = session_in(scratch.path()).transcript_excerpt("E", 300u);
    ASSERT_TRUE(e) << e.error();
    EXPECT_EQ(e->bytes, 300u);
    EXPECT_TRUE(e->truncated);
    EXPECT_TRUE(e->text.ends_with("bye\n"));
}

TEST(Transcripts, ReadTextFileStaysInsideTheRunFolder) {
    ScratchDir scratch("vt-inside");
    ScratchDir outside("vt-outside");
    const fs::path run = scratch.path() / "run";
    fs::create_directories(run / "sub");
    const fs::path secret = outside.write("secret.txt", "secret");
    std::ofstream(run / "config.toml") << "event = \"x\"\n";
    std::ofstream(scratch.path() / "beside.txt") << "beside";
    fs::create_symlink(secret, run / "out-link");
    fs::create_symlink(run / "config.toml", run / "in-link");
    fs::create_symlink(outside.path(), run / "out-dir");
    ASSERT_EQ(::mkfifo((run / "fifo").c_str(), 0600), 0);
    // The session knows the run folder through a link: both sides canonical.
    fs::create_symlink(run, scratch.path() / "run-link");
    Session session = session_in(scratch.path() / "run-link");
    // Errors found after resolving name the canonical path, while those about resolving or about
    // leaving the folder repeat the path as it was given. The expected texts need both forms.
    const fs::path canon = fs::canonical(run);

    struct Case {
        std::string path;
        std::string answer;  // the text, or "error: " and the error
    };
    // A path is judged by where it leads: ".." and links are fine while the result stays inside,
    // and a file behind a linked directory is refused although its path begins with the run
    // folder. The last case puts a zero byte in the name; treated as a C string it would be cut to
    // "config.toml" and wrongly succeed.
    const std::vector<Case> cases = {
        {(run / "config.toml").string(), "event = \"x\"\n"},
        {(run / "sub" / ".." / "config.toml").string(), "event = \"x\"\n"},
        {(run / "in-link").string(), "event = \"x\"\n"},
        {(run / "out-link").string(), "error: " + (run / "out-link").string() + " is outside the tournament directory"},
        {(run / "out-dir" / "secret.txt").string(),
         "error: " + (run / "out-dir" / "secret.txt").string() + " is outside the tournament directory"},
        {(run / ".." / "beside.txt").string(),
         "error: " + (run / ".." / "beside.txt").string() + " is outside the tournament directory"},
        {(run / "missing.txt").string(),
         "error: resolving " + (run / "missing.txt").string() + ": No such file or directory"},
        {(run / "fifo").string(), "error: reading " + (canon / "fifo").string() + ": not a regular file"},
        {(run / "sub").string(), "error: reading " + (canon / "sub").string() + ": not a regular file"},
        {run.string(), "error: reading " + canon.string() + ": not a regular file"},
        {(run / "config.toml").string() + std::string(1, '\0') + "x",
         "error: resolving " + (run / "config.toml").string() + std::string(1, '\0') + "x: Invalid argument"},
    };
    for (const Case& c : cases) {
        auto r = session.read_text_file(c.path, std::nullopt);
        // Text and error are folded into one string, so a wrong kind of answer shows up as a plain
        // difference.
        EXPECT_EQ(r ? *r : "error: " + r.error(), c.answer) << c.path;
    }

    EXPECT_EQ(Session().read_text_file("/etc/hostname", std::nullopt).error(), "no tournament directory is open");
    // The requested file exists, but the run folder does not, so the error names the folder:
    // without it there is nothing to compare the file's place with.
    auto gone = session_in(scratch.path() / "gone").read_text_file((run / "config.toml").string(), std::nullopt);
    EXPECT_EQ(gone.error(), "resolving " + (scratch.path() / "gone").string() + ": No such file or directory");
}

// An empty safe name stands for any engine, but the file still needs something before "-worker".
// In "A-worker-worker2.log" the last "-worker" is the separator, so the engine part may contain
// that word itself.
TEST(Transcripts, TranscriptNames) {
    struct Case {
        const char* name;
        const char* safe;
        bool matches;
    };
    const std::vector<Case> cases = {
        {"A-worker1.log", "A", true},      {"A-worker1234.log", "A", true}, {"A-worker.log", "A", false},
        {"A-worker1.log.1", "A", false},   {"A-worker1a.log", "A", false},  {"A_2-worker1.log", "A", false},
        {"A-worker1.log", "", true},       {"-worker1.log", "", false},     {"notes.txt", "", false},
        {"A-worker-worker2.log", "A-worker", true},
    };
    for (const Case& c : cases) EXPECT_EQ(is_transcript_name(c.name, c.safe), c.matches) << c.name << " / " << c.safe;
    // The blanks, the dot and the slash each become an underscore, while underscores and dashes
    // stay. Different names can therefore end up the same, as "My Engine" and "My.Engine" do
    // above.
    EXPECT_EQ(file_safe_name("Engine A 2.1/x_y-z"), "Engine_A_2_1_x_y-z");
    // Letters outside ASCII are kept and only the blank is replaced, so such names stay distinct
    // in the file names.
    EXPECT_EQ(file_safe_name("Ёлка 象棋"), "Ёлка_象棋");
}

}  // namespace
}  // namespace vantorelle

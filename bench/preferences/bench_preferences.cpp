// Figures for the preferences store, each against a floor measured in the
// same run on the same disk:
// - save of a full "lifecycle.json" (presets, profiles, 200 history
//   entries, a draft) against writing the same bytes to one file with one
//   fsync (the store also keeps the backup, renames and syncs the folder);
// - the history overview over 200 run folders: cold (every folder scanned)
//   and warm (no log changed);
// - rescanning one live log of about 1 GB (`--log-mb N` to change) against
//   `load_event_log` of the same log: the overview runs it on the window's
//   request, so this is how long that request waits.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "events/event.hpp"
#include "events/log_reader.hpp"
#include "preferences/history.hpp"
#include "preferences/store.hpp"

namespace vantorelle {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A fresh folder that lives as long as the object. Whatever works on paths below it, such as the
// store, must be finished before the object goes out of scope, because the destructor deletes the
// whole tree.
class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "vt-bench-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so it needs a writable buffer, and `pattern`
        // holds the real name only after the call.
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        // The error_code overload reports a failed delete instead of throwing, since an exception
        // leaving a destructor would end the program.
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Takes a copy because it sorts. The list must not be empty. With an even count it returns the
// upper of the two middle values: for 20 values, the 11th smallest.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A setup form of the size the front end sends.
JsonValue setup_form(int i) {
    JsonObject form;
    form.insert("event", JsonValue(fmt::format("Setup {}", i)));
    form.insert("format", JsonValue("round-robin"));
    form.insert("games", JsonValue(std::uint64_t{2}));
    JsonArray engines;
    for (int e = 0; e < 8; ++e) {
        JsonObject engine;
        engine.insert("name", JsonValue(fmt::format("Engine {}", e)));
        engine.insert("cmd", JsonValue("/usr/games/stockfish"));
        engine.insert("tc", JsonValue("10+0.1"));
        JsonObject options;
        options.insert("Hash", JsonValue(std::uint64_t{64}));
        options.insert("Threads", JsonValue(std::uint64_t{1}));
        engine.insert("option", JsonValue(std::move(options)));
        engines.emplace_back(std::move(engine));
    }
    form.insert("engine", JsonValue(std::move(engines)));
    return JsonValue(std::move(form));
}

// On the overview's store, whose history holds 200 entries.
void save_figures(LifecycleStore& store_ref, const fs::path& scratch) {
    LifecycleStore* store = &store_ref;
    // Fills the store with 20 presets before any clock starts, so that every timed save below
    // writes a file that contains them.
    for (int i = 0; i < 20; ++i) (void)store->save_named("preset", fmt::format("Preset {}", i), setup_form(i));
    constexpr int kRounds = 100;
    std::vector<double> save_s, floor_s, text_s, sync_s;
    const fs::path floor_path = scratch / "floor.json";
    for (int r = 0; r < kRounds; ++r) {
        auto start = Clock::now();
        // The round number goes into the form's event name, so one draft differs from the next.
        if (!store->save_draft(setup_form(r))) throw std::runtime_error("save failed");
        save_s.push_back(seconds_since(start));

        // Copied after the save and outside the clock, so the text built from it contains the
        // draft just saved.
        const LifecycleData data = *store->data();
        start = Clock::now();
        std::string text;
        // Built 20 times and divided by 20 to get a steadier figure for a short step. `text` keeps
        // the last result, which the floor write below uses.
        for (int k = 0; k < 20; ++k) text = lifecycle_file_text(data);
        text_s.push_back(seconds_since(start) / 20);
        start = Clock::now();
        const int fd = ::open(floor_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        // A short write counts as a failure too, since a floor measured on fewer bytes would not
        // be comparable with the save.
        if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) || ::fsync(fd) != 0)
            throw std::runtime_error("floor write failed");
        ::close(fd);
        floor_s.push_back(seconds_since(start));

        start = Clock::now();
        // Syncing a folder is what makes a rename inside it durable. It is timed alone here to
        // show how much of a save such a sync can account for.
        const int folder = ::open(scratch.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder < 0 || ::fsync(folder) != 0) throw std::runtime_error("folder sync failed");
        ::close(folder);
        sync_s.push_back(seconds_since(start));
    }
    const auto bytes = fs::file_size(store->path());
    fmt::print("save ({} KB): p50 {:.3f} ms, floor (write + fsync) p50 {:.3f} ms, vs_floor {:.2f}\n", bytes / 1024,
               median(save_s) * 1e3, median(floor_s) * 1e3, median(save_s) / median(floor_s));
    fmt::print("  of which: the file text p50 {:.3f} ms; a folder fsync alone p50 {:.3f} ms\n", median(text_s) * 1e3,
               median(sync_s) * 1e3);
}

// Every number in the record follows from `seq`, so the same events give the same bytes in each
// run: seq 5 yields 5, 15 and the fixed base plus 5. The newline ends the record, one to a line.
std::string record_line(std::uint64_t seq, Event e) {
    std::string line;
    const LoggedEvent record{seq, seq * 3, 1'760'000'000'000 + static_cast<std::int64_t>(seq), std::move(e)};
    (void)record.serialize(line);
    line.push_back('\n');
    return line;
}

// The piece placement is fixed and does not follow the moves; only the side to move and the two
// counters change. Ply 7 gives "b", 7 and 4, that is, Black to move in move 4.
std::string fen_after(int ply) {
    return fmt::format("r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R {} KQkq - {} {}", ply % 2 ? "b" : "w",
                       ply % 50, ply / 2 + 1);
}

// A run's log of `games` games of 40 plies, as the runner writes it.
void write_log(const fs::path& dir, std::uint64_t games, std::uint64_t stop_bytes = UINT64_MAX) {
    std::FILE* out = std::fopen((dir / "events.jsonl").c_str(), "w");
    if (!out) throw std::runtime_error("cannot write a log");
    std::uint64_t seq = 0, written = 0;
    // All records go through here, which keeps `seq` without gaps and `written` equal to the bytes
    // handed to the file.
    const auto emit = [&](Event e) {
        const std::string line = record_line(seq++, std::move(e));
        std::fwrite(line.data(), 1, line.size(), out);
        written += line.size();
    };
    emit(Event::TournamentStarted{"Bench", {"Alpha", "Beta"}, 1, "round-robin", games});
    // The size is checked only between games, so the log always ends with a finished game and may
    // exceed `stop_bytes` by up to one game.
    for (std::uint64_t g = 1; g <= games && written < stop_bytes; ++g) {
        // (g + 1) / 2 groups the games in twos: games 1 and 2 get 1, games 3 and 4 get 2. The
        // GameEnded record below must use the same value.
        emit(Event::GameStarted{g, 1, (g + 1) / 2, "Alpha", "Beta", std::nullopt, std::nullopt, false});
        for (int p = 1; p <= 40; ++p) {
            emit(Event::MovePlayed{g, static_cast<std::uint32_t>(p), p % 2 ? Color::White : Color::Black, "g1f3", "Nf3",
                                   812, 59'188,
                                   EvalInfo{23 - p, std::nullopt, 21, 33, 2'345'678, 812,
                                            "e7e5 g1f3 b8c6 f1b5 a7a6 b5a4 g8f6 e1g1"},
                                   false, fen_after(p)});
        }
        emit(Event::GameEnded{g, 1, (g + 1) / 2, "Alpha", "Beta",
                              GameResult{GameOutcome::Draw, Termination::DrawAdjudication, std::nullopt, std::nullopt},
                              40, fen_after(40)});
    }
    std::fclose(out);
}

// Names the same two engines, Alpha and Beta, as the log that write_log produces; both kinds of
// run folder get this text as their config.toml.
const char* const kConfig = "event = \"Bench\"\nformat = \"round-robin\"\n[[engine]]\nname = \"Alpha\"\n"
                            "cmd = \"/usr/games/stockfish\"\n[[engine]]\nname = \"Beta\"\ncmd = \"/usr/games/toga2\"\n";

void overview_figures() {
    TempDir dir;
    const fs::path root = dir.path() / "Tournaments";
    constexpr int kFolders = 200;
    for (int i = 0; i < kFolders; ++i) {
        const fs::path run = root / fmt::format("run-{:03}", i);
        fs::create_directories(run);
        std::ofstream(run / "config.toml") << kConfig;
        write_log(run, 4);
    }
    auto store = *LifecycleStore::load(dir.path() / "app", root, {{}, [](std::string_view) {}});
    auto start = Clock::now();
    // The first call on a newly loaded store, so nothing has been scanned yet. Cold refers to the
    // store and not to the disk: the logs were written moments ago and may still be in the page
    // cache.
    if (!store->overview()) throw std::runtime_error("overview failed");
    const double cold = seconds_since(start);
    std::vector<double> warm;
    for (int r = 0; r < 20; ++r) {
        start = Clock::now();
        if (!store->overview()) throw std::runtime_error("overview failed");
        warm.push_back(seconds_since(start));
    }
    // The scan count is read after the warm rounds, so it shows whether any of them scanned again.
    fmt::print("overview of {} run folders (4 games each): cold {:.1f} ms, warm p50 {:.2f} ms ({} scans)\n", kFolders,
               cold * 1e3, median(warm) * 1e3, store->history_scans());
    // Has to come after the overview calls, which fill the history, and before `dir` goes out of
    // scope and removes the store's files.
    save_figures(*store, dir.path());
}

void live_log_figures(std::uint64_t log_mb) {
    TempDir dir;
    const fs::path run = dir.path() / "run";
    fs::create_directories(run);
    std::ofstream(run / "config.toml") << kConfig;
    // The game limit is out of reach, so the size alone ends the log. The shift turns MiB into
    // bytes: 1024 << 20 is 1,073,741,824.
    write_log(run, UINT64_MAX, log_mb << 20);
    const double mb = static_cast<double>(fs::file_size(run / "events.jsonl")) / (1 << 20);

    auto start = Clock::now();
    auto loaded = load_event_log(run);
    const double load_s = seconds_since(start);
    if (!loaded) throw std::runtime_error(loaded.error().message());
    const std::size_t records = loaded->size();
    // The parsed records of a large log take much memory, so they are released before the scan is
    // timed; clear() alone would keep the vector's capacity. The count is saved first for the
    // report.
    loaded->clear();
    loaded->shrink_to_fit();

    start = Clock::now();
    auto entry = scan_run_history(run);
    const double scan_s = seconds_since(start);
    if (!entry) throw std::runtime_error(entry.error());
    fmt::print("rescan of a {:.0f} MB live log ({} records): {:.2f} s, load_event_log alone {:.2f} s, ratio {:.2f}\n",
               mb, records, scan_s, load_s, scan_s / load_s);
}

}  // namespace
}  // namespace vantorelle

int main(int argc, char** argv) {
    std::uint64_t log_mb = 1024;
    // Stops one short of the end so that argv[i + 1] exists. Text that is not a number reads as 0,
    // which leaves a log with just its start record.
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--log-mb") == 0) log_mb = std::strtoull(argv[i + 1], nullptr, 10);
    }
    // Catching here makes sure the stack is unwound, so the TempDir destructors remove their
    // folders before the program exits with 1.
    try {
        vantorelle::overview_figures();
        vantorelle::live_log_figures(log_mb);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_preferences: %s\n", e.what());
        return 1;
    }
    return 0;
}

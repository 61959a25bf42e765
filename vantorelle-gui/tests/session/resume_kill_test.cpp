// Sessions killed with SIGKILL in a child process and resumed in a fresh
// one: the replayed view is the one the operator saw, the numbering goes on
// without a gap or a repeat, and a run killed again and again ends as an
// uninterrupted one does.

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "desk/fixtures.hpp"
#include "events/log_reader.hpp"
#include "events/run_dir.hpp"
#include "json/reader.hpp"
#include "json/value.hpp"
#include "runner/driver_support.hpp"
#include "session/resume.hpp"
#include "session_child_support.hpp"
#include "session_run_support.hpp"
#include "support/files.hpp"
#include "support/lock_holder.hpp"
#include "support/recording_host.hpp"
#include "support/scratch_dir.hpp"

namespace vantorelle {
namespace {

namespace fs = std::filesystem;
using namespace session_test;
using std::chrono::milliseconds;
using test_support::read_file;

// Reads a snapshot that a child wrote. A file that doesn't parse fails the check here and gives a
// default `JsonValue`, so the test goes on to its own checks instead of reading a missing value.
JsonValue snapshot_value(const fs::path& file) {
    auto value = parse_json_value(read_file(file));
    EXPECT_TRUE(value) << file;
    return value ? std::move(*value) : JsonValue();
}

// Answers the path for use as the child's `start` argument. The unnamed stream is destroyed at the
// end of its statement, so the text is flushed to the file before a child opens it.
std::string write_toml(const fs::path& file, const TournamentConfig& config) {
    auto text = config.to_toml();
    EXPECT_TRUE(text);
    std::ofstream(file, std::ios::binary) << *text;
    return file.string();
}

// Snapshot keys a fresh process cannot carry over.
const std::set<std::string> kNotCarriedOver = {"running",           "paused",         "notes",  "active_elapsed_ms",
                                               "paused_elapsed_ms", "games_per_hour", "eta_ms", "throughput_state"};

TEST(ResumeKill, AQuiescentKillResumesToTheSameView) {
    const fs::path games_dir = VT_GAMES_DIR;
    if (!fs::exists(games_dir / "stockfish") || !fs::exists(games_dir / "toga2")) {
        GTEST_SKIP() << "stockfish or toga2 is not installed";
    }
    test_support::ScratchDir scratch("vt-resume-kill");
    const fs::path dir = scratch.path() / "run";
    TournamentConfig config;
    config.event = "Killed and resumed";
    config.format = FormatKind::RoundRobin;
    config.games = 2;
    // With two games at a time, another is likely still running when the pause comes after the
    // first one ends, which gives `wait-idle` something to wait for.
    config.concurrency = 2;
    // Games drawn at the move limit end in seconds, however the engines play.
    config.maxmoves = 30;
    config.output.dir = dir;
    // Each call below sets one of the two limits, nodes or depth, and leaves the other empty. Two
    // entries may share a program; the names keep the players apart.
    auto engine = [&](std::string name, std::string cmd, std::optional<std::uint64_t> nodes,
                      std::optional<std::uint32_t> depth) {
        EngineConfig e;
        e.name = std::move(name);
        e.cmd = (games_dir / cmd).string();
        e.nodes = nodes;
        e.depth = depth;
        return e;
    };
    config.engine = {engine("Stockfish 2000", "stockfish", 2000, std::nullopt),
                     engine("Stockfish 4000", "stockfish", 4000, std::nullopt),
                     engine("Toga d4", "toga2", std::nullopt, 4), engine("Toga d5", "toga2", std::nullopt, 5)};
    const std::string toml = write_toml(scratch.path() / "t.toml", config);

    const fs::path before = scratch.path() / "before.json";
    {
        ChildSession child({"start", toml});
        ASSERT_EQ(child.line(), "started " + dir.string());
        // The order makes the kill a quiet one: a game has ended, the pause holds back new ones,
        // the idle wait lets running ones end, and the snapshot comes last. A game still going at
        // the kill could leave records in the log that the snapshot lacks, and the comparison
        // below would fail by chance.
        ASSERT_EQ(child.ask("wait-completed 1"), "ok");
        ASSERT_EQ(child.ask("pause"), "ok");
        ASSERT_EQ(child.ask("wait-idle"), "ok");
        ASSERT_EQ(child.ask("snapshot " + before.string()), "ok");
        child.kill();
    }
    auto log = load_event_log(dir);
    ASSERT_TRUE(log) << log.error().message();
    // Numbers start at 0, so the count of records is also the number the next one must carry: 40
    // records are 0 to 39, and 40 follows.
    const std::size_t records = log->size();

    const fs::path after = scratch.path() / "after.json";
    // `--hold` keeps the resumed run waiting until `release`, so the snapshot shows what the
    // replay alone restored, before new games change it.
    ChildSession child({"resume", dir.string(), "--hold"});
    const auto resumed = child.line();
    ASSERT_TRUE(resumed && resumed->starts_with("resumed ")) << resumed.value_or("(nothing)");
    ASSERT_EQ(child.ask("snapshot " + after.string()), "ok");

    // Key by key, apart from what a fresh process cannot carry over.
    const std::set<std::string>& differ = kNotCarriedOver;
    const JsonValue a = snapshot_value(before);
    const JsonValue b = snapshot_value(after);
    ASSERT_TRUE(a.is_object() && b.is_object());
    std::size_t compared = 0;
    for (const auto& [key, value] : a.as_object()) {
        if (differ.contains(key)) continue;
        const JsonValue* other = b.as_object().find(key);
        ASSERT_NE(other, nullptr) << key;
        EXPECT_TRUE(value == *other) << "key " << key << " differs after the resume";
        ++compared;
    }
    // Holds only if each of the eight excluded keys really occurs in the snapshot. A key that is
    // renamed or dropped but still listed in `kNotCarriedOver` makes the sum too large.
    EXPECT_EQ(compared + differ.size(), a.as_object().size());
    // The loop goes over the first snapshot's keys, so a key that only the resumed one has would
    // escape it; the equal sizes catch that.
    EXPECT_EQ(b.as_object().size(), a.as_object().size());

    ASSERT_EQ(child.ask("release"), "ok");
    // The first record the resumed run appends carries the next number.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::optional<std::vector<LoggedEvent>> grown;
    while (std::chrono::steady_clock::now() < deadline) {
        // The child is writing while this reads, so a load that fails is tried again until the
        // deadline instead of failing the test.
        auto now = load_event_log(dir);
        if (now && now->size() > records) {
            grown = std::move(*now);
            break;
        }
        std::this_thread::sleep_for(milliseconds(20));
    }
    ASSERT_TRUE(grown) << "the resumed run appended nothing";
    // Index and number agree only if the resumed run neither skipped a number nor used one twice.
    EXPECT_EQ((*grown)[records].seq, records);
    // A resumed engine run opens with a `TournamentStarted` record of its own; a desk doesn't, as
    // the desk test below checks.
    EXPECT_EQ((*grown)[records].event.kind(), EventKind::TournamentStarted);
    // The numbering is settled by now, so the remaining games aren't waited for.
    child.kill();
}

// The run's last "tournament_finished" and how often each game ended.
struct FinalFacts {
    std::optional<Event::TournamentFinished> finished;
    // Counts by game number. A game that is absent here has no ending in the log, or only voided
    // ones.
    std::map<std::uint64_t, int> ends;
};

FinalFacts final_facts(const fs::path& dir) {
    FinalFacts facts;
    auto log = load_event_log(dir);
    EXPECT_TRUE(log) << log.error().message();
    if (!log) return facts;
    for (const auto& e : *log) {
        // Later records overwrite earlier ones, so the last one in the log is kept.
        if (const auto* f = e.event.get_if<Event::TournamentFinished>()) facts.finished = *f;
        if (const auto* g = e.event.get_if<Event::GameEnded>()) {
            // Voided endings are left out, so a game that was voided and then played again to an
            // end counts once.
            if (g->result.reason != Termination::Voided) ++facts.ends[g->game];
        }
    }
    return facts;
}

TEST(ResumeKill, RandomKillsEndAsAnUninterruptedRun) {
    test_support::ScratchDir scratch("vt-resume-random");
    // Fake engines play fixed games: the same pairing always gives the same
    // game, so interrupted and uninterrupted runs must agree exactly. One
    // resigns at once, the others play to the move limit, slowly enough that
    // ten kills land before the end.
    const std::vector<std::string> slow = {"--move-ms", "4"};
    // Copies the shared arguments and adds a seed, so the four engines get the same pace but each
    // a seed of its own.
    auto with_seed = [&](const char* seed) {
        auto args = slow;
        args.insert(args.end(), {"--seed", seed});
        return args;
    };
    auto config = driver_test::config_of(
        FormatKind::RoundRobin,
        {driver_test::fake("A", 300, with_seed("1")), driver_test::fake("B", 0, with_seed("2")),
         driver_test::fake("C", 0, with_seed("3")), driver_test::fake("D", driver_test::kLost, with_seed("4"))},
        1);
    // Two games for each of the 4 * 3 / 2 = 6 pairings make the 12 of `kGames`; the constant has
    // to follow when the players or the games change.
    config.games = 2;
    config.maxmoves = 20;
    constexpr std::uint64_t kGames = 12;

    // Atomic because `play` runs on two threads at once, even though only the killed run counts
    // up.
    std::atomic<int> kills_done = 0;
    // Plays a tournament in `dir`, kills its process `kills` times and then lets it finish. With
    // 10 kills, the first child is killed, resumes 1 to 9 are killed too, and resume 10 plays to
    // the end. A failed `ASSERT` leaves only this lambda, so the test still reaches the join and
    // its own checks.
    auto play = [&](const fs::path& dir, int kills) {
        TournamentConfig run = config;
        run.output.dir = dir;
        const std::string toml = write_toml(scratch.path() / (dir.filename().string() + ".toml"), run);
        // The fixed seed repeats the delays, but not the record at which a kill lands, which still
        // depends on how the machine schedules the processes.
        std::mt19937 random(12345);
        std::uniform_int_distribution<int> delay_ms(5, 80);
        {
            ChildSession first({"start", toml});
            ASSERT_EQ(first.line(), "started " + dir.string());
            // The first kill only once the log holds the start.
            ASSERT_EQ(first.ask(kills == 0 ? "wait-finished" : "wait-completed 1"), "ok");
            if (kills == 0) return;
            std::this_thread::sleep_for(milliseconds(delay_ms(random)));
            first.kill();
            ++kills_done;
        }
        for (int resumes = 1;; ++resumes) {
            // Optional, so that a child turned away by the lock can be dropped and a new one put
            // in its place.
            std::optional<ChildSession> again;
            std::optional<std::string> answer;
            // An engine of the killed process that is still starting may
            // hold the folder's lock for a moment.
            for (int attempt = 0; attempt < 100; ++attempt) {
                again.emplace(std::vector<std::string>{"resume", dir.string()});
                answer = again->line();
                // Only the lock's refusal is tried again; any other answer, or none, leaves the
                // loop and is judged below. 100 attempts with 20 ms after each allow at least two
                // seconds.
                if (!answer || !answer->starts_with("error another Vantorelle process")) break;
                again.reset();
                std::this_thread::sleep_for(milliseconds(20));
            }
            // A kill can land after the finish was recorded, and then nothing is left to resume.
            // That is a proper end of the run, but if it comes too early, `kills_done` stays below
            // 10 and the check after the join reports it.
            if (answer == "error this tournament already finished; nothing to resume") return;
            ASSERT_TRUE(answer && answer->starts_with("resumed ")) << answer.value_or("(nothing)");
            if (resumes >= kills) {
                ASSERT_EQ(again->ask("wait-finished"), "ok");
                return;
            }
            // The delay starts once the resume has been answered, so the kill falls into the
            // continued run and not into the start of the process.
            std::this_thread::sleep_for(milliseconds(delay_ms(random)));
            again->kill();
            ++kills_done;
        }
    };

    // The uninterrupted run is played beside the killed one: they share
    // nothing but the engine program.
    std::thread whole_run([&] { play(scratch.path() / "whole", 0); });
    play(scratch.path() / "killed", 10);
    // Has to come before the test's own `ASSERT` lines: one that fails returns at once, and
    // destroying a thread that is still joinable ends the whole program.
    whole_run.join();
    EXPECT_EQ(kills_done.load(), 10) << "the run ended before it was killed ten times";
    const FinalFacts whole = final_facts(scratch.path() / "whole");
    const FinalFacts killed = final_facts(scratch.path() / "killed");
    ASSERT_TRUE(whole.finished);
    ASSERT_TRUE(killed.finished);
    EXPECT_EQ(killed.finished->standings, whole.finished->standings);
    EXPECT_EQ(killed.finished->crosstable, whole.finished->crosstable);
    EXPECT_EQ(killed.finished->stop_cause, "completed");
    // Both runs must have an ending for each of the 12 games, so a kill lost none. The loop below
    // adds that none ended twice.
    EXPECT_EQ(whole.ends.size(), kGames);
    EXPECT_EQ(killed.ends.size(), kGames);
    for (const auto& [game, times] : killed.ends) EXPECT_EQ(times, 1) << "game " << game << " ended more than once";
}

// Eleven players, names in several scripts, four rounds.
TournamentConfig eleven_players() {
    using test_support::human;
    // Eleven is odd, so a full round has five boards and one player without an opponent. The names
    // carry letters of two and three bytes in UTF-8 through the config file and the tournament.
    return test_support::human_swiss(
        {human("p01", "Zoë Ångström", 2450), human("p02", "Łukasz Żółć", 2410), human("p03", "Дмитрий Волков", 2380),
         human("p04", "李娜", 2350), human("p05", "Νίκος Παππάς", 2320), human("p06", "Ana Muñoz", 2290),
         human("p07", "Søren Kierkegård", 2260), human("p08", "Ahmet Yılmaz", 2230), human("p09", "Jean Müller", 2200),
         human("p10", "Chloé Dubois", 2170), human("p11", "Ömer Şahin", 2140)},
        4);
}

// The arbiter's desk killed after round 2's results and resumed in a fresh
// process shows the desk as it was, numbers its records on, and ends as a
// tournament played without the kill.
TEST(ResumeKill, AKilledDeskResumesAndEndsAsAnUninterruptedOne) {
    test_support::ScratchDir scratch("vt-resume-desk");
    TournamentConfig config = eleven_players();
    // Picked by `(board + round) % 5`, so five boards use each kind once and the kinds shift from
    // round to round: board 1 gets `black-win` in round 1 and `white-forfeit-win` in round 2.
    const std::vector<std::string> kinds = {"white-win", "draw", "black-win", "white-forfeit-win", "draw"};

    // Generates, publishes and records every board of `round`; round 2 also
    // corrects board 1 and gives p04 a half-point bye for the next round.
    auto play_round = [&](ChildSession& child, std::uint32_t round) {
        SCOPED_TRACE(fmt::format("round {}", round));
        const auto generated = child.ask("generate");
        ASSERT_TRUE(generated && generated->starts_with("ok ")) << generated.value_or("(nothing)");
        // Publishing must answer with the same board count as generating did.
        ASSERT_EQ(child.ask("publish"), *generated);
        // Cuts the three characters of "ok " from the answer, so "ok 5" gives 5.
        const std::uint32_t boards = std::stoul(generated->substr(3));
        ASSERT_GT(boards, 0u);
        for (std::uint32_t board = 1; board <= boards; ++board) {
            ASSERT_EQ(child.ask(fmt::format("record {} {}", board, kinds[(board + round) % kinds.size()])), "ok");
        }
        if (round == 2) {
            // Replaces the forfeit win first recorded on this board with a result of another kind,
            // so a replay that kept the earlier record would show up in the standings.
            ASSERT_EQ(child.ask("record 1 draw scoresheet misread"), "ok");
            // Matters for round 3, which the killed desk plays only after its resume: the bye has
            // to survive the replay for the later rounds to match the uninterrupted tournament.
            ASSERT_EQ(child.ask("available p04 half-point-bye"), "ok");
        }
    };
    // Changes the shared `config` and names the file after the folder, so the two tournaments
    // differ in their output folder only and don't overwrite each other's file.
    auto start = [&](const fs::path& dir) {
        config.output.dir = dir;
        const std::string toml = write_toml(scratch.path() / (dir.filename().string() + ".toml"), config);
        return std::make_unique<ChildSession>(std::vector<std::string>{"start", toml});
    };

    const fs::path whole_dir = scratch.path() / "whole";
    const fs::path whole_end = scratch.path() / "whole.json";
    {
        auto child = start(whole_dir);
        ASSERT_EQ(child->line(), "started " + whole_dir.string());
        // This tournament is the yardstick. What `play_round` records depends on the board and the
        // round alone, so the killed one gets the same results as long as its pairings agree.
        for (std::uint32_t round = 1; round <= config.rounds; ++round) play_round(*child, round);
        ASSERT_EQ(child->ask("finish"), "ok");
        ASSERT_EQ(child->ask("snapshot " + whole_end.string()), "ok");
    }

    const fs::path dir = scratch.path() / "killed";
    const fs::path before = scratch.path() / "before.json";
    {
        auto child = start(dir);
        ASSERT_EQ(child->line(), "started " + dir.string());
        play_round(*child, 1);
        play_round(*child, 2);
        // The last command before the kill, so the log holds no operation that the snapshot
        // misses.
        ASSERT_EQ(child->ask("snapshot " + before.string()), "ok");
        child->kill();
    }
    auto log = load_event_log(dir);
    ASSERT_TRUE(log) << log.error().message();
    const std::size_t records = log->size();

    // Needs no `--hold`: the desk goes on only when it is told to, so the snapshot can be asked
    // for before a new operation changes the view.
    ChildSession child({"resume", dir.string()});
    // Ten results: the correction counts once.
    ASSERT_EQ(child.line(), "resumed 10");
    const fs::path after = scratch.path() / "after.json";
    ASSERT_EQ(child.ask("snapshot " + after.string()), "ok");
    const JsonValue a = snapshot_value(before);
    const JsonValue b = snapshot_value(after);
    ASSERT_TRUE(a.is_object() && b.is_object());
    for (const auto& [key, value] : a.as_object()) {
        if (kNotCarriedOver.contains(key)) continue;
        const JsonValue* other = b.as_object().find(key);
        ASSERT_NE(other, nullptr) << key;
        EXPECT_TRUE(value == *other) << "key " << key << " differs after the resume";
    }
    EXPECT_EQ(b.as_object().size(), a.as_object().size());
    // The comparison above would also pass if both snapshots lacked these keys, so their presence
    // is checked on its own.
    for (const char* key : {"human_round", "human_standings", "completed"}) {
        EXPECT_NE(a.as_object().find(key), nullptr) << key;
    }

    // The next operation continues the numbering.
    play_round(child, 3);
    auto grown = load_event_log(dir);
    ASSERT_TRUE(grown) << grown.error().message();
    ASSERT_GT(grown->size(), records);
    EXPECT_EQ((*grown)[records].seq, records);
    // The desk continues its log with the operation itself and writes no second start record,
    // unlike a resumed engine run.
    EXPECT_NE((*grown)[records].event.kind(), EventKind::TournamentStarted);

    for (std::uint32_t round = 4; round <= config.rounds; ++round) play_round(child, round);
    ASSERT_EQ(child.ask("finish"), "ok");
    const fs::path killed_end = scratch.path() / "killed.json";
    ASSERT_EQ(child.ask("snapshot " + killed_end.string()), "ok");
    const JsonValue whole = snapshot_value(whole_end);
    const JsonValue killed = snapshot_value(killed_end);
    // Picks out the keys that describe the result. A full comparison would also meet the notes and
    // times, which an interruption may change.
    for (const char* key : {"human_round", "human_standings", "completed", "finished", "stop_cause", "crosstable"}) {
        const JsonValue* x = whole.as_object().find(key);
        const JsonValue* y = killed.as_object().find(key);
        ASSERT_TRUE(x && y) << key;
        EXPECT_TRUE(*x == *y) << "key " << key << " differs from the uninterrupted run";
    }
    const FinalFacts whole_facts = final_facts(whole_dir);
    const FinalFacts killed_facts = final_facts(dir);
    ASSERT_TRUE(whole_facts.finished && killed_facts.finished);
    // The snapshots show the session's view; this compares what the final record put in each log.
    EXPECT_EQ(killed_facts.finished->standings, whole_facts.finished->standings);
}

// A desk in a child process killed after round 1's first result.
void kill_desk_after_one_result(const test_support::ScratchDir& scratch, const fs::path& dir) {
    TournamentConfig config = eleven_players();
    config.output.dir = dir;
    ChildSession child({"start", write_toml(scratch.path() / (dir.filename().string() + ".toml"), config)});
    ASSERT_EQ(child.line(), "started " + dir.string());
    // A missing answer becomes an empty text, which fails the prefix check instead of being
    // dereferenced.
    ASSERT_TRUE(child.ask("generate").value_or("").starts_with("ok "));
    ASSERT_TRUE(child.ask("publish").value_or("").starts_with("ok "));
    // The callers read the log right after the kill and count on this result, so the record has to
    // be in the file by the time "ok" comes back.
    ASSERT_EQ(child.ask("record 1 draw"), "ok");
    child.kill();
}

// A desk whose log the kill left with a torn last line: the line is cut
// and noted, and the desk numbers on from the last whole record.
TEST(ResumeKill, ADeskLogCutMidLineResumesCleanly) {
    test_support::ScratchDir scratch("vt-resume-desk-torn");
    const fs::path dir = scratch.path() / "run";
    kill_desk_after_one_result(scratch, dir);
    auto log = load_event_log(dir);
    ASSERT_TRUE(log) << log.error().message();
    const std::uint64_t records = log->size();
    // The start of the next record as a write cut short would leave it: the number that is due, a
    // type broken off in the middle and no line feed. Its size, which the note must name, is 35
    // bytes plus the digits of `records`.
    const std::string torn = R"({"seq":)" + std::to_string(records) + R"(,"t_ms":12,"type":"human_res)";
    std::ofstream(dir / "events.jsonl", std::ios::app | std::ios::binary) << torn;

    ChildSession child({"resume", dir.string()});
    ASSERT_EQ(child.line(), "resumed 1");
    const fs::path view = scratch.path() / "view.json";
    ASSERT_EQ(child.ask("snapshot " + view.string()), "ok");
    const JsonValue snapshot = snapshot_value(view);
    const JsonValue* notes = snapshot.find("notes");
    ASSERT_NE(notes, nullptr);
    const JsonValue expected(fmt::format("Removed a torn last line ({} bytes) from events.jsonl", torn.size()));
    // Searches the whole list, so other notes from the resume don't disturb the check.
    EXPECT_NE(std::find(notes->as_array().begin(), notes->as_array().end(), expected), notes->as_array().end())
        << to_json_text(*notes);
    // Appending shows whether the cut was clean: with torn bytes left behind, the new record would
    // continue that line and the log couldn't be read as whole records.
    ASSERT_EQ(child.ask("record 2 white-win"), "ok");

    std::vector<std::string> warnings;
    // The reader can succeed and still warn, so the warnings are collected and checked apart from
    // the result.
    auto after = load_event_log(dir, [&](std::string_view w) { warnings.emplace_back(w); });
    ASSERT_TRUE(after) << after.error().message();
    EXPECT_TRUE(warnings.empty()) << ::testing::PrintToString(warnings);
    // The torn line is gone and the one new result has taken its number.
    ASSERT_EQ(after->size(), records + 1);
    EXPECT_EQ(after->back().seq, records);
    EXPECT_EQ(after->back().event.kind(), EventKind::HumanResultRecorded);
}

// A desk's resume refused: the text, no mark, no desk, the files as they
// were and the folder free again.
TEST(ResumeKill, DeskRefusalsLeaveTheFolderAsItWas) {
    test_support::ScratchDir scratch("vt-resume-desk-refused");
    // One killed desk serves all the cases: each works on a copy of its own, so what one arranges
    // can't reach the next.
    const fs::path base = scratch.path() / "base";
    kill_desk_after_one_result(scratch, base);
    auto log = load_event_log(base);
    ASSERT_TRUE(log) << log.error().message();
    const std::uint64_t records = log->size();
    // Writes a record in the form the log uses, so a case can add a line that parses well and is
    // refused for what it says or for its number.
    auto line_of = [](const LoggedEvent& record) {
        std::string line;
        EXPECT_TRUE(record.serialize(line));
        return line + "\n";
    };

    // Declared outside the table so that a lock taken in `arrange` lasts through the resume; the
    // loop lets go of it afterwards.
    std::optional<test_support::OtherHolder> holder;
    struct Case {
        const char* name;
        std::function<void(const fs::path& dir)> arrange;
        std::function<std::string(const fs::path& dir)> text;  // exact, or a start ending in "…"
        // Set for the one refusal that comes from the session's own state and not from the folder.
        bool mark_running = false;
    };
    const std::vector<Case> cases = {
        {"a run already active", [](const fs::path&) {},
         [](const fs::path&) { return std::string("a tournament is already running"); }, true},
        {"a finished desk",
         [&](const fs::path& dir) {
             // Carries the number that is due, so the sequence is intact and the refusal comes
             // from the finish alone.
             std::ofstream(dir / "events.jsonl", std::ios::app)
                 << line_of(LoggedEvent{records, 0, 1, Event::TournamentFinished{{}, "completed", {}}});
         },
         [](const fs::path&) { return std::string("this tournament already finished; nothing to resume"); }},
        {"no tournament_started",
         [&](const fs::path& dir) {
             // Truncates first, so this record, numbered 0, is the whole log: in order, but
             // without a start.
             std::ofstream(dir / "events.jsonl", std::ios::trunc)
                 << line_of(LoggedEvent{0, 0, 1, Event::HumanRoundPublished{1}});
         },
         [](const fs::path&) { return std::string("config error: event log has no TournamentStarted record"); }},
        {"records out of sequence",
         [&](const fs::path& dir) {
             // Skips a number: after records 0 to 6, say, 7 is due and 8 comes.
             std::ofstream(dir / "events.jsonl", std::ios::app)
                 << line_of(LoggedEvent{records + 1, 0, 1, Event::HumanRoundPublished{1}});
         },
         [](const fs::path& dir) { return "replaying " + dir.string() + ": …"; }},
        {"a folder held by another process",
         [&](const fs::path& dir) {
             holder.emplace(dir / "vantorelle.lock");
             ASSERT_TRUE(holder->locked());
         },
         [](const fs::path&) { return std::string("another Vantorelle process (PID unknown) is using …"); }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = scratch.path() / ("case-" + std::to_string(++n));
        fs::copy(base, dir, fs::copy_options::recursive);
        // Drops a lock file that came along with the copy; `fs::remove` accepts that there may be
        // none.
        fs::remove(dir / "vantorelle.lock");
        c.arrange(dir);
        // Read after `arrange`, so the comparison at the end measures what the resume did and not
        // what the case prepared.
        const std::string config_before = read_file(dir / "config.toml");
        const std::string log_before = read_file(dir / "events.jsonl");
        auto host = std::make_shared<testing::RecordingHost>();
        Session session;
        if (c.mark_running) {
            ASSERT_TRUE(session.begin_run());
        }
        const auto answer = session.resume_tournament(host, dir);
        // Undone right after the answer, so the checks below, `running` above all, see only what
        // the refused resume left behind.
        if (c.mark_running) ASSERT_TRUE(session.end_run());
        ASSERT_FALSE(answer);
        expect_text(answer.error(), c.text(dir));
        EXPECT_FALSE(session.state().with([](const SessionState& s) { return s.view.running; }));
        EXPECT_TRUE(slots_empty(session));
        EXPECT_FALSE(session.human().with([](const std::optional<HumanTournament>& d) { return d.has_value(); }));
        // Besides the empty slot, an operation has to be turned away as well, which shows that the
        // session doesn't act on a half-opened desk.
        EXPECT_EQ(session.generate_human_round().error(), "no human tournament is running");
        EXPECT_EQ(read_file(dir / "config.toml"), config_before);
        EXPECT_EQ(read_file(dir / "events.jsonl"), log_before);
        // The other holder goes first, or the last check would meet its lock and say nothing about
        // one the session had kept.
        holder.reset();
        EXPECT_TRUE(lock_output_dir(dir).has_value()) << "the folder is still locked";
    }
}

}  // namespace
}  // namespace vantorelle

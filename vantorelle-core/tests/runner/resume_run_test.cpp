// A real run interrupted between a game's logged end and its records, then
// resumed: every game ends up in the log, the PGN and the EPD exactly once.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pgn/pgn_support.hpp"
#include "runner/driver_support.hpp"
#include "runner/resume.hpp"
#include "runner/resume_records.hpp"
#include "runner/resume_support.hpp"
#include "support/scratch_dir.hpp"

namespace vantorelle {
namespace {

using test_support::ScratchDir;
namespace fs = std::filesystem;

// Splits at each newline and leaves the newline out. Text that ends in one gives no empty last
// element: "a\nb\n" becomes {"a", "b"}, and empty text gives an empty list.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t nl = text.find('\n', pos);
        out.push_back(text.substr(pos, nl - pos));
        pos = nl + 1;
    }
    return out;
}

// The UCI moves of each game's last attempt, by game number.
std::map<std::uint64_t, std::vector<std::string>> logged_moves(const std::vector<LoggedEvent>& log) {
    std::map<std::uint64_t, std::vector<std::string>> out;
    for (const auto& e : log) {
        // The clear drops moves logged by an attempt that was broken off. The lookup also creates
        // the entry, so a game that started but has no moves still counts towards the size checked
        // below.
        if (const auto* s = e.event.get_if<Event::GameStarted>()) out[s->game].clear();
        if (const auto* m = e.event.get_if<Event::MovePlayed>()) out[m->game].push_back(m->uci);
    }
    return out;
}

TEST(ResumeRunTest, InterruptedRecordsAreMadeWholeAndNumberingGoesOn) {
    ScratchDir dir;
    // Top-level keys have to stand before the first table. stockfish_config brings its own header
    // with another event, format and game count, so the text before its first [[engine]] is cut
    // off and only the engine tables are appended.
    const std::string toml = fmt::format(
        "event = \"Resume Cup\"\nformat = \"match\"\ngames = 4\nseed = 3\nmaxmoves = 12\n"
        "[output]\ndir = \"{0}\"\npgn = \"{0}/games.pgn\"\nepd = \"{0}/games.epd\"\n\n{1}",
        dir.path().string(), resume_support::stockfish_config({"SF-A", "SF-B"}).substr(
                                 resume_support::stockfish_config({"SF-A", "SF-B"}).find("[[engine]]")));
    // The resume below is handed only the folder, so the configuration has to lie there as a file
    // too.
    dir.write("config.toml", toml);
    auto config = TournamentConfig::from_toml(toml);
    ASSERT_TRUE(config) << config.error().message();
    const auto first = driver_test::run_in(dir.path(), driver_test::context_of(*config));
    ASSERT_TRUE(first.outcome) << first.outcome.error().message();
    ASSERT_EQ(first.outcome->games, 4u);

    // The interruption: the log ends just after game 3's end with a torn
    // line; the PGN holds game 1 and half of game 2; the EPD lacks game 3.
    const auto log_lines = lines_of(resume_support::read_file(dir.path() / "events.jsonl"));
    // `kept` collects whole lines and `records` counts them. As numbering starts at 0, that count
    // is also the sequence number the next record must get.
    std::string kept;
    std::uint64_t records = 0;
    int ends = 0;
    for (const auto& line : log_lines) {
        kept += line + '\n';
        ++records;
        // The counter moves only on game_ended lines, because && skips it for others. The break
        // comes after the line was added, so the third end is the last record kept.
        if (line.find("\"type\":\"game_ended\"") != std::string::npos && ++ends == 3) break;
    }
    ASSERT_EQ(ends, 3);
    // The torn record has no closing brace or newline and bears the number `records`, the one the
    // resumed run has to use again.
    dir.write("events.jsonl", kept + fmt::format("{{\"seq\":{},\"t_ms\":12,\"wa", records));
    const std::string pgn = resume_support::read_file(dir.path() / "games.pgn");
    // Starting at 1 skips the tag of game 1 at offset 0, so this finds where game 2 begins.
    const std::size_t second = pgn.find("[Event ", 1);
    const std::size_t third = pgn.find("[Event ", second + 1);
    // Cuts midway between two game starts: with game 2 at 600 and game 3 at 1200, 900 bytes stay.
    dir.write("games.pgn", pgn.substr(0, second + (third - second) / 2));
    const auto epd = lines_of(resume_support::read_file(dir.path() / "games.epd"));
    ASSERT_EQ(epd.size(), 4u);
    dir.write("games.epd", epd[0] + "\n" + epd[1] + "\n");

    auto prepared = prepare_engine_resume(dir.path(), [](std::string_view) {});
    ASSERT_TRUE(prepared) << prepared.error();
    EXPECT_EQ(prepared->restored_games, 3u);
    EXPECT_GT(prepared->tail_bytes_cut, 0u);
    ASSERT_TRUE(prepared->context.record_repair);
    // Half a game counts as missing, so game 2 is listed beside game 3. Game 4 is in neither list:
    // its end is not in the kept log, so it has no result to restore and is played again.
    EXPECT_EQ(prepared->context.record_repair->missing_pgn(), (std::vector<std::uint64_t>{2, 3}));
    EXPECT_EQ(prepared->context.record_repair->missing_epd(), (std::vector<std::uint64_t>{3}));

    // Only the context is moved out. `prepared` keeps the lock on the folder until the run has
    // ended.
    const auto resumed = driver_test::run_in(dir.path(), std::move(prepared->context), {}, false);
    ASSERT_TRUE(resumed.outcome) << resumed.outcome.error().message();
    EXPECT_EQ(resumed.outcome->games, 4u);
    prepared->lock.release();

    std::vector<std::string> warnings;
    const auto log = load_event_log(dir.path(), [&](std::string_view w) { warnings.emplace_back(w); });
    ASSERT_TRUE(log) << log.error().message();
    EXPECT_TRUE(warnings.empty());
    // Must hold before the log is indexed at `records` below.
    ASSERT_GT(log->size(), records);
    EXPECT_EQ((*log)[records].event.kind(), EventKind::TournamentStarted);  // numbering went on at `records`
    EXPECT_EQ(log->back().event.kind(), EventKind::TournamentFinished);

    // Each game once in the PGN, and its movetext replays to the logged moves.
    const auto moves = logged_moves(*log);
    ASSERT_EQ(moves.size(), 4u);
    const auto extracted = pgn_test::run_pgn_extract(dir.path() / "games.pgn", dir.path());
    ASSERT_TRUE(extracted.ran);
    EXPECT_EQ(extracted.errors, "");
    auto expected = std::vector<std::vector<std::string>>{};
    for (const auto& [game, uci] : moves) expected.push_back(uci);
    auto got = extracted.moves;
    // Repaired games may stand in another order than they were played, so both sides are sorted. A
    // doubled or lost game still shows as a difference.
    std::sort(expected.begin(), expected.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, expected);
    const std::string pgn_after = resume_support::read_file(dir.path() / "games.pgn");
    for (int g = 1; g <= 4; ++g) {
        // First and last occurrence being equal rules out a second copy, but also holds when both
        // are npos; the next check rules that out.
        EXPECT_EQ(pgn_after.find(fmt::format("[GameNumber \"{}\"]", g)),
                  pgn_after.rfind(fmt::format("[GameNumber \"{}\"]", g)));
        EXPECT_NE(pgn_after.find(fmt::format("[GameNumber \"{}\"]", g)), std::string::npos);
    }

    // Each final position once in the EPD.
    auto epd_after = lines_of(resume_support::read_file(dir.path() / "games.epd"));
    // The lines come from the uninterrupted run, so the replayed game 4 must reach the same final
    // position as before.
    auto epd_expected = epd;
    std::sort(epd_after.begin(), epd_after.end());
    std::sort(epd_expected.begin(), epd_expected.end());
    EXPECT_EQ(epd_after, epd_expected);
}

}  // namespace
}  // namespace vantorelle

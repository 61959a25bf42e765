/*
 * Checks the results export from its smallest pieces up: single numbers, verdicts and quoted
 * texts, then the whole text made from a view and a list of games, then the file a session writes.
 * The tests that compare rows read the file back through Python's csv module, so the quoting is
 * judged by a reader that shares no code with the writer. The row indexes rely on a fixed layout:
 * a header, eight metadata rows, the standings under their own header, then the games under
 * theirs. The tests need `python3` on the path, and the last one plays games with
 * `/usr/games/stockfish`.
 */
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "json/reader.hpp"
#include "runner/driver_support.hpp"
#include "session/results_csv.hpp"
#include "session/snapshot.hpp"
#include "session/session.hpp"
#include "support/files.hpp"
#include "support/scratch_dir.hpp"
#include "util/random.hpp"

namespace vantorelle {
namespace {

namespace fs = std::filesystem;
using test_support::ScratchDir;
using Rows = std::vector<std::vector<std::string>>;

// Compares unequal to everything, itself included, so checks on it go through `std::isnan` or the
// written text "NaN".
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The rows of a CSV file as Python's csv module reads them.
Rows python_rows(const fs::path& csv) {
    ScratchDir scratch("vt-csv-py");
    // `strict=True` makes the reader raise an error on malformed quoting that it would otherwise
    // let pass, and `newline=""` hands line feeds inside quoted fields through unchanged.
    const fs::path script = scratch.write("rows.py", R"PY(import csv, json, sys
with open(sys.argv[1], newline="", encoding="utf-8") as f:
    json.dump(list(csv.reader(f, strict=True)), sys.stdout)
)PY");
    const fs::path out = scratch.path() / "rows.json";
    // Standard error goes into the same file as the JSON, so when the script fails, the text shown
    // with the failed check holds Python's own message.
    const std::string command = fmt::format("python3 '{}' '{}' > '{}' 2>&1", script.string(), csv.string(), out.string());
    const int status = std::system(command.c_str());
    const std::string text = test_support::read_file(out);
    EXPECT_EQ(status, 0) << text;
    auto node = parse_json(text);
    EXPECT_TRUE(node) << text;
    Rows rows;
    // Text that doesn't parse has already failed the check above. The empty answer then fails the
    // callers' comparison or size check before a row is indexed.
    if (!node) return rows;
    for (const JsonNode& row : node->items()) {
        rows.emplace_back();
        for (const JsonNode& field : row.items()) rows.back().push_back(field.as_string());
    }
    return rows;
}

// Builds a row with fixed counts, 4 games as 2 wins, 1 loss and 1 draw, whatever `points` says:
// the export is expected to copy the fields, not to reconcile them. `shared_rank` keeps its
// default and is set by the caller where it matters.
StandingRow standing(std::uint32_t rank, std::string name, double points, std::optional<double> elo,
                     std::vector<TieBreakValue> tie_breaks = {}) {
    StandingRow r;
    r.rank = rank;
    r.name = std::move(name);
    r.points = points;
    r.games = 4;
    r.wins = 2;
    r.losses = 1;
    r.draws = 1;
    r.time_losses = 1;
    r.crashes = 0;
    r.illegal = 2;
    r.elo = elo;
    r.tie_breaks = std::move(tie_breaks);
    return r;
}

TEST(ResultsCsv, Numbers) {
    struct Case {
        double value;
        const char* text;
    };
    // Whole values drop the fraction, and very large or small ones are spelled out digit by digit:
    // 1e-7 becomes six zeros after the point and then a 1. Values that aren't finite are written
    // as words.
    const std::vector<Case> cases = {
        {2.0, "2"},          {0.5, "0.5"},       {1.75, "1.75"},         {-35.25, "-35.25"},
        {0.1, "0.1"},        {0.0, "0"},         {1e21, "1000000000000000000000"},
        {1e-7, "0.0000001"}, {123456.789, "123456.789"}, {kNaN, "NaN"},    {kInf, "inf"},
        {-kInf, "-inf"},
    };
    for (const Case& c : cases) EXPECT_EQ(csv_number(c.value), c.text) << c.value;

    // Any finite double reads back the same and never carries an exponent.
    SeededRng rng(7);
    // Random bit patterns spread over the whole range of exponents, which picking values from an
    // interval wouldn't do. The fixed seed repeats the same 2000 patterns in each run.
    for (int i = 0; i < 2000; ++i) {
        double v;
        const std::uint64_t bits = rng.next_u64();
        std::memcpy(&v, &bits, sizeof v);
        // An exponent field of all ones means NaN or infinity, about one pattern in 2048; those
        // have their own cases above.
        if (!std::isfinite(v)) continue;
        const std::string text = csv_number(v);
        EXPECT_EQ(text.find_first_of("eE"), std::string::npos) << text;
        EXPECT_EQ(std::strtod(text.c_str(), nullptr), v) << text;
    }
    // The smallest positive double has 5e-324 as its shortest form. Written out, that is "0.",
    // then 323 zeros, then the 5: 2 + 323 + 1 = 326 characters.
    EXPECT_EQ(csv_number(std::numeric_limits<double>::denorm_min()).size(), 326u);
}

TEST(ResultsCsv, Verdicts) {
    struct Case {
        const char* name;
        bool failure;
        std::optional<SprtStatus> sprt;
        bool finished;
        const char* verdict;
    };
    // `SprtStatus` starts with the ratio, the lower bound and the upper bound. The cases fix the
    // precedence: a recording failure first, then the test, and `finished` only when there is no
    // test. Both bounds are inclusive, so 2.9 against 2.9 accepts H1, and NaN, which compares
    // false with either bound, counts as between them.
    const std::vector<Case> cases = {
        {"recording failed wins over a decided test", true, SprtStatus{3.0, -2.9, 2.9, 100}, true,
         "recording failed; result incomplete"},
        {"ratio at the upper bound", false, SprtStatus{2.9, -2.9, 2.9, 10}, true, "H1 accepted"},
        {"ratio above the upper bound", false, SprtStatus{4.0, -2.9, 2.9, 10}, false, "H1 accepted"},
        {"ratio between the bounds", false, SprtStatus{0.0, -2.9, 2.9, 10}, true, "inconclusive"},
        {"ratio not a number", false, SprtStatus{kNaN, -2.9, 2.9, 10}, true, "inconclusive"},
        {"ratio at the lower bound", false, SprtStatus{-2.9, -2.9, 2.9, 10}, false, "H0 accepted"},
        {"ratio below the lower bound", false, SprtStatus{-5.0, -2.9, 2.9, 10}, true, "H0 accepted"},
        {"finished without a test", false, std::nullopt, true, "completed"},
        {"still going", false, std::nullopt, false, "in progress"},
    };
    for (const Case& c : cases) {
        TournamentSnapshot view;
        // Only the presence of the failure counts: neither the path nor the cause turns up in the
        // verdict.
        if (c.failure) view.persistence_failure = PersistenceFailure{2, "/x/events.jsonl", "disk full", 3};
        view.sprt = c.sprt;
        view.finished = c.finished;
        EXPECT_EQ(results_verdict(view), c.verdict) << c.name;
    }
}

// Pins the layout byte for byte. Text values are quoted even when empty, while numbers, keys and
// header names stand bare. A missing score leaves nothing after the comma, which sets it apart
// from a score of 0. The application version is spelled out here and in the Python test, so both
// change with it.
TEST(ResultsCsv, EmptyViewExactText) {
    EXPECT_EQ(results_csv(TournamentSnapshot{}, {}, std::nullopt),
              "section,key,value\n"
              "metadata,application,\"0.2.0-rc.1\"\n"
              "metadata,platform,\"linux\"\n"
              "metadata,event,\"\"\n"
              "metadata,seed,0\n"
              "metadata,format,\"\"\n"
              "metadata,stop_cause,\"\"\n"
              "metadata,score,\n"
              "metadata,verdict,\"in progress\"\n"
              "standings,rank,shared_rank,name,points,games,wins,losses,draws,elo,time_losses,crashes,illegal\n"
              "games,game,round,white,black,result,termination,plies,opening\n");
}

TEST(ResultsCsv, QuotedTexts) {
    struct Case {
        const char* text;
        const char* quoted;
    };
    // A spreadsheet may take a cell that begins with =, +, -, @, a tab or a carriage return for a
    // formula, so such texts get an apostrophe in front, inside the quotes. The first character
    // alone decides: "x=1" stays as it is. Commas and line feeds need no more than the surrounding
    // quotes, and inner quotes are doubled.
    const std::vector<Case> cases = {
        {"", "\"\""},
        {"plain", "\"plain\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"a,b\nc", "\"a,b\nc\""},
        {"=SUM(A1)", "\"'=SUM(A1)\""},
        {"+1", "\"'+1\""},
        {"-x", "\"'-x\""},
        {"@cmd", "\"'@cmd\""},
        {"\tx", "\"'\tx\""},
        {"\rx", "\"'\rx\""},
        {"x=1", "\"x=1\""},
    };
    for (const Case& c : cases) EXPECT_EQ(csv_quoted(c.text), c.quoted) << c.text;
    EXPECT_EQ(csv_escape("=\"a\""), "=\"\"a\"\"") << "the escape alone changes only quotes";
}

// A view with every field the export writes set, and names that need care.
TournamentSnapshot full_view() {
    TournamentSnapshot view;
    view.event_name = "Cup, \"2026\"";
    view.format = "round-robin";
    // The largest 64-bit value. A double holds whole numbers exactly only up to 2^53, so a seed
    // passed through one would end in 616 instead of 615.
    view.seed = 18446744073709551615ull;
    view.stop_cause = "completed";
    view.finished = true;
    // Each row has the same two criteria in the same order, because the header names the tie-break
    // columns once for all rows. The values also cover a missing `elo`, a tiny negative one, and
    // tie-breaks that are negative or not finite.
    view.standings = {
        standing(1, "=HYPERLINK(\"x\")", 2.5, 35.25,
                 {{TieBreakCriterion::SonnebornBerger, 4.75}, {TieBreakCriterion::BuchholzCut1, 6.0}}),
        standing(1, "Line\nFeed, Comma", 2.5, std::nullopt,
                 {{TieBreakCriterion::SonnebornBerger, 0.1}, {TieBreakCriterion::BuchholzCut1, -0.5}}),
        standing(3, "-Minus", 0.0, -1e-7,
                 {{TieBreakCriterion::SonnebornBerger, kNaN}, {TieBreakCriterion::BuchholzCut1, kInf}}),
    };
    view.standings[0].shared_rank = true;
    view.standings[1].shared_rank = true;
    return view;
}

TEST(ResultsCsv, PythonReadsTheRowsBack) {
    const TournamentSnapshot view = full_view();
    const std::vector<CompletedGame> games = {
        {1, 1, "=HYPERLINK(\"x\")", "Line\nFeed, Comma", "1-0", "White mates", 37, "book.pgn #1"},
        {2, 1, "-Minus", "=HYPERLINK(\"x\")", "1/2-1/2", "Draw by \"agreement\"", 80, std::nullopt},
    };
    ScratchDir scratch("vt-csv");
    const fs::path csv = scratch.path() / "results.csv";
    // The score is an argument of its own, so 0.625 appears although this view has no win, loss or
    // draw totals set.
    ASSERT_TRUE(write_file_replacing(csv, results_csv(view, games, 0.625)));
    const Rows rows = python_rows(csv);

    // Python has removed the quotes and undone the doubling, but the apostrophe remains because it
    // is part of the text. Names get it and numbers don't: "'-Minus" has one, while -0.0000001 and
    // -0.5 stand bare.
    const Rows expected = {
        {"section", "key", "value"},
        {"metadata", "application", "0.2.0-rc.1"},
        {"metadata", "platform", "linux"},
        {"metadata", "event", "Cup, \"2026\""},
        {"metadata", "seed", "18446744073709551615"},
        {"metadata", "format", "round-robin"},
        {"metadata", "stop_cause", "completed"},
        {"metadata", "score", "0.625"},
        {"metadata", "verdict", "completed"},
        {"standings", "rank", "shared_rank", "name", "points", "games", "wins", "losses", "draws", "elo",
         "time_losses", "crashes", "illegal", "SB", "BH-C1"},
        {"standings", "1", "true", "'=HYPERLINK(\"x\")", "2.5", "4", "2", "1", "1", "35.25", "1", "0", "2", "4.75", "6"},
        {"standings", "1", "true", "Line\nFeed, Comma", "2.5", "4", "2", "1", "1", "", "1", "0", "2", "0.1", "-0.5"},
        {"standings", "3", "false", "'-Minus", "0", "4", "2", "1", "1", "-0.0000001", "1", "0", "2", "NaN", "inf"},
        {"games", "game", "round", "white", "black", "result", "termination", "plies", "opening"},
        {"games", "1", "1", "'=HYPERLINK(\"x\")", "Line\nFeed, Comma", "1-0", "White mates", "37", "book.pgn #1"},
        {"games", "2", "1", "'-Minus", "'=HYPERLINK(\"x\")", "1/2-1/2", "Draw by \"agreement\"", "80", ""},
    };
    EXPECT_EQ(rows, expected);
    // The reader accepts a last row without a line end, so the raw bytes are checked too. The two
    // quotes are the empty opening of game 2.
    EXPECT_TRUE(test_support::read_file(csv).ends_with("\"\"\n")) << "the last row ends with a line feed";
}

TEST(ResultsCsv, SessionExportsItsView) {
    ScratchDir scratch("vt-export");
    Session session;
    // Sets the state directly instead of folding events. The score has to come from these totals:
    // (3 + 0 / 2) / 4 = 0.75.
    session.state().with([](SessionState& s) {
        s.view = full_view();
        s.view.participants = {"A", "B"};
        s.view.wins = 3;
        s.view.losses = 1;
        s.view.draws = 0;
        s.all_completed_games = {{7, 2, "A", "B", "1-0", "White mates", 9, std::nullopt}};
    });
    const fs::path csv = scratch.path() / "out.csv";
    ASSERT_TRUE(session.export_results_csv(csv.string()));
    const Rows rows = python_rows(csv);
    // Guards the index below: the header is row 0 and the metadata takes rows 1 to 8, with the
    // score at 7.
    ASSERT_GE(rows.size(), 9u);
    EXPECT_EQ(rows[7], (std::vector<std::string>{"metadata", "score", "0.75"})) << "3 wins of 4 games";
    EXPECT_EQ(rows.back(), (std::vector<std::string>{"games", "7", "2", "A", "B", "1-0", "White mates", "9", ""}));

    // No folder to write in.
    const std::string bad = (scratch.path() / "missing" / "out.csv").string();
    // The export doesn't create missing folders; its error names the full path and ends in the
    // system's own text.
    auto failed = session.export_results_csv(bad);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "writing " + bad + ": No such file or directory");
}

TEST(ResultsCsv, FailedWriteLeavesTheEarlierFile) {
    ScratchDir scratch("vt-export-fail");
    const fs::path csv = scratch.write("results.csv", "the earlier export\n");
    ::chmod(csv.c_str(), 0640);
    Session session;
    session.state().with([](SessionState& s) {
        // Each game's row takes more than 60 bytes, so 200 of them exceed 12,000, well past the
        // 1024-byte limit set below.
        for (std::uint64_t i = 1; i <= 200; ++i) {
            s.all_completed_games.push_back({i, 1, "White engine", "Black engine", "1-0", "White mates", 40, "x"});
        }
    });

    // A child whose files may not grow past 1 KiB: the write fails there.
    const pid_t child = ::fork();
    // The limit is set in a child because a process without privileges can't raise its hard limit
    // again, and later tests in this process would be left with it.
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // Soft and hard limit alike. With SIGXFSZ ignored, a write past the limit fails with
        // EFBIG, the "File too large" below; by default the signal would end the child before it
        // could answer.
        const rlimit limit{1024, 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        auto r = session.export_results_csv(csv.string());
        // The answer travels as the exit code. `_exit` skips destructors and exit handlers, so the
        // child doesn't remove the scratch folder that the parent still needs.
        const bool expected = !r && r.error() == "writing " + csv.string() + ": File too large";
        ::_exit(expected ? 0 : r ? 1 : 2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // False when a signal ended the child, in which case there is no exit code to read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the write succeeded, 2: another error";
    EXPECT_EQ(test_support::read_file(csv), "the earlier export\n");
    EXPECT_EQ(test_support::files_in(scratch.path()), std::vector<fs::path>{csv}) << "no temporary file left";

    // The same export unrestricted replaces it whole and keeps its mode.
    ASSERT_TRUE(session.export_results_csv(csv.string()));
    EXPECT_TRUE(test_support::read_file(csv).starts_with("section,key,value\n"));
    struct stat st{};
    ASSERT_EQ(::stat(csv.c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permissions. A file made anew under the
    // common umask 022 would show 0644 instead.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// Every field that is a number reads back as the view's value.
void expect_number(const std::string& field, double value, const std::string& what) {
    EXPECT_EQ(field.find_first_of("eE"), std::string::npos) << what << ": " << field;
    // NaN doesn't equal itself, so its text is compared instead. Infinity needs no branch:
    // `strtod` reads "inf" back as infinity.
    if (std::isnan(value)) {
        EXPECT_EQ(field, "NaN") << what;
    } else {
        EXPECT_EQ(std::strtod(field.c_str(), nullptr), value) << what << ": " << field;
    }
}

// Takes the expected fields from the folded view of a real run instead of writing them by hand,
// which ties together the driver's log, the session's fold and the export.
TEST(ResultsCsv, RealRunRowsEqualTheView) {
    ScratchDir scratch("vt-csv-run");
    const fs::path dir = scratch.path() / "run";
    fs::create_directories(dir);
    const auto stockfish = [](std::string name) {
        EngineConfig e;
        e.name = std::move(name);
        e.cmd = "/usr/games/stockfish";
        e.tc = "60+0";
        e.nodes = 1000;
        return e;
    };
    // The second name needs both protections at once: it begins with = and holds quotes.
    auto config = driver_test::config_of(FormatKind::Match, {stockfish("Engine A"), stockfish("=Engine \"A\" 2")}, 2);
    config.event = "CSV, \"real\"";
    config.games = 4;
    config.seed = 99;
    auto run = driver_test::run_in(dir, driver_test::context_of(config));
    ASSERT_TRUE(run.outcome) << run.outcome.error().message();

    Session session;
    for (const LoggedEvent& record : run.log) session.apply_event(record);
    // Copies both values, so the comparisons don't refer into the session's state after `with`
    // returns.
    const auto [view, games] = session.state().with([](const SessionState& s) {
        return std::pair(s.view, s.all_completed_games);
    });
    ASSERT_EQ(games.size(), 4u);
    ASSERT_EQ(view.standings.size(), 2u);
    const auto stats = match_stats(view);
    ASSERT_TRUE(stats);

    const fs::path csv = scratch.path() / "results.csv";
    ASSERT_TRUE(session.export_results_csv(csv.string()));
    const Rows rows = python_rows(csv);
    // The header, eight metadata rows, the standings header, two players, the games header and
    // four games: 1 + 8 + 1 + 2 + 1 + 4 = 17.
    ASSERT_EQ(rows.size(), 1 + 8 + 1 + view.standings.size() + 1 + games.size());

    EXPECT_EQ(rows[3], (std::vector<std::string>{"metadata", "event", "CSV, \"real\""}));
    EXPECT_EQ(rows[4], (std::vector<std::string>{"metadata", "seed", "99"}));
    EXPECT_EQ(rows[5], (std::vector<std::string>{"metadata", "format", "match"}));
    EXPECT_EQ(rows[6], (std::vector<std::string>{"metadata", "stop_cause", view.stop_cause.value_or("")}));
    expect_number(rows[7].at(2), stats->score, "score");
    EXPECT_EQ(rows[8], (std::vector<std::string>{"metadata", "verdict", results_verdict(view)}));
    // The check above would accept any verdict on which both sides agree; this one pins the word.
    EXPECT_EQ(results_verdict(view), "completed");

    for (std::size_t i = 0; i < view.standings.size(); ++i) {
        const StandingRow& r = view.standings[i];
        // Row 9 is the standings header, so the first player is at 10.
        const std::vector<std::string>& row = rows[10 + i];
        // 13 cells come before the tie-breaks: the section name and the 12 fixed columns.
        ASSERT_EQ(row.size(), 13 + r.tie_breaks.size());
        // Restates the apostrophe rule for this run's two names, where = is the only leading
        // character that matters.
        const std::string shown = r.name.starts_with("=") ? "'" + r.name : r.name;
        EXPECT_EQ(row[0], "standings");
        EXPECT_EQ(row[1], std::to_string(r.rank));
        EXPECT_EQ(row[2], r.shared_rank ? "true" : "false");
        EXPECT_EQ(row[3], shown);
        expect_number(row[4], r.points, "points");
        EXPECT_EQ(row[5], std::to_string(r.games));
        EXPECT_EQ(row[6], std::to_string(r.wins));
        EXPECT_EQ(row[7], std::to_string(r.losses));
        EXPECT_EQ(row[8], std::to_string(r.draws));
        // A missing value leaves the field empty; 0 would read as a real one.
        if (r.elo) expect_number(row[9], *r.elo, "elo");
        else EXPECT_EQ(row[9], "");
        EXPECT_EQ(row[10], std::to_string(r.time_losses));
        EXPECT_EQ(row[11], std::to_string(r.crashes));
        EXPECT_EQ(row[12], std::to_string(r.illegal));
        for (std::size_t k = 0; k < r.tie_breaks.size(); ++k) expect_number(row[13 + k], r.tie_breaks[k].value, "tie-break");
    }
    for (std::size_t i = 0; i < games.size(); ++i) {
        const CompletedGame& g = games[i];
        const auto shown = [](const std::string& name) { return name.starts_with("=") ? "'" + name : name; };
        // With two players the games begin at row 10 + 2 + 1 = 13, in the order of the session's
        // own list.
        EXPECT_EQ(rows[10 + view.standings.size() + 1 + i],
                  (std::vector<std::string>{"games", std::to_string(g.game), std::to_string(g.round), shown(g.white),
                                            shown(g.black), g.result, g.reason, std::to_string(g.plies),
                                            g.opening.value_or("")}));
    }
}

}  // namespace
}  // namespace vantorelle

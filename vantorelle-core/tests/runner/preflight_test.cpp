// Preflight reports of real configurations against files and folders made
// here; nothing is started.

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "support/scratch_dir.hpp"

#include "chess/tablebase.hpp"
#include "events/text_form.hpp"
#include "json/text.hpp"
#include "runner/preflight.hpp"
#include "validation/validate.hpp"

namespace vantorelle {
namespace {

namespace fs = std::filesystem;
using test_support::ScratchDir;

// The limit planned game counts should stop at; the tests also pass it as a player count and as
// max-games to provoke overflow.
constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

// Creates or truncates the file and then sets its exact mode. A failed write goes unnoticed by the
// stream, but fs::permissions throws if the file does not exist.
void write_file(const fs::path& file, std::string_view bytes, fs::perms perms = fs::perms::owner_read |
                                                                               fs::perms::owner_write) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the mode changes. Binary mode keeps the bytes as given, which the 15-byte book relies on.
    std::ofstream(file, std::ios::binary) << bytes;
    // Without an option argument this replaces the whole mode instead of adding bits, so the umask
    // of the test process has no influence on the result.
    fs::permissions(file, perms);
}

// A fixed host: the findings that compare against the machine stay the same
// on every machine.
HardwareProfile host() {
    // The limits are chosen to be exceeded: the oversubscription case asks for 64 threads against
    // 16 CPUs, the memory case for 4096 MiB against 1024. Changing them here also changes the
    // expected problem texts.
    HardwareProfile h;
    h.os = "linux";
    h.arch = "x86_64";
    h.logical_cpus = 16;
    h.physical_memory_mb = 1024;
    // Computed last because it is derived from the fields set above; changing one of them
    // afterwards would leave the fingerprint out of step. cpu_model keeps its default and still
    // takes part.
    h.fingerprint = hardware_fingerprint(h.os, h.arch, h.logical_cpus, h.physical_memory_mb, h.cpu_model);
    return h;
}

// The files the configurations below point at.
class Files {
public:
    // dir_ is a member, so the folder is constructed before this body runs and path() can already
    // be used here. The folders must be made before the files inside them.
    Files() {
        // The owner's execute bit is what makes this resolvable as an engine. The next file has
        // the same bytes without that bit, so the two differ only in mode.
        write_file(path("eng"), "#!/bin/sh\n", fs::perms::owner_all);
        write_file(path("noexec"), "#!/bin/sh\n");
        fs::create_directories(path("cmddir"));
        write_file(path("file"), "x");
        // No write bit for anyone, which makes it the read-only artifact that output.pgn is
        // pointed at.
        write_file(path("games.pgn"), "", fs::perms::owner_read | fs::perms::group_read);
        fs::create_directories(path("debug-run"));
        // A regular file with the name of the folder that a debug run needs, so that the
        // transcripts check meets a conflict while the run folder itself is fine.
        write_file(path("debug-run/transcripts"), "");
        // One byte short of a multiple of 16, so the book is refused for its size (15 % 16 = 15)
        // before its contents can matter. The explicit count keeps the zero bytes, which a C
        // string literal would end at.
        write_file(path("bad.bin"), std::string(15, '\0'));
        // Three positions, Black to move after e4, d4 and c4. The number of lines shows up in the
        // tests as "loaded 3 opening(s)" and as a summary count of 3.
        write_file(path("three.epd"),
                   "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1\n"
                   "rnbqkbnr/pppppppp/8/8/3P4/8/PPP1PPPP/RNBQKBNR b KQkq - 0 1\n"
                   "rnbqkbnr/pppppppp/8/8/2P5/8/PP1PPPPP/RNBQKBNR b KQkq - 0 1\n");
        // Readable, but only a comment and a blank line, so the failure comes from finding no
        // pairing and not from reading the file.
        write_file(path("empty-pairings.txt"), "# nothing yet\n\n");
        // The scheduled case expects 3 planned games from these three lines. The last line uses
        // the names A and B that base() gives its engines, so renaming those engines would break
        // it.
        write_file(path("pairings.txt"), "1 1 2\n1 2 1\n2 A B\n");
        // Left empty: the tests expect a directory without any table files to be accepted as a
        // tablebase path.
        fs::create_directories(path("tables"));
    }

    // Only builds the name and creates nothing, so it serves equally for paths meant to be
    // missing. The name must be relative: joining an absolute one would drop the scratch folder.
    std::string path(std::string_view name) const { return (dir_.path() / name).string(); }
    const fs::path& root() const { return dir_.path(); }

    // Sets name, command and time control and leaves the rest at the EngineConfig defaults. The
    // command is not checked here, so cases can pass a missing file, a folder or a bare name.
    EngineConfig engine(std::string name, std::string cmd) const {
        EngineConfig e;
        e.name = std::move(name);
        e.cmd = std::move(cmd);
        e.tc = "10+0.1";
        return e;
    }

    // Two runnable engines, output in a run folder that does not exist yet.
    TournamentConfig base() const {
        // Built anew on each call, so a case can change its copy without affecting the next one.
        // Both engines share one executable and differ only by name.
        TournamentConfig c;
        c.engine = {engine("A", path("eng")), engine("B", path("eng"))};
        // Since this folder is missing, the output check climbs to its nearest existing ancestor,
        // the scratch folder, and records that path.
        c.output.dir = path("run");
        return c;
    }

private:
    ScratchDir dir_{"vt-preflight"};
};

// The part of a ValidationFinding that the tables spell out. Severity and remediation are checked
// apart from it, by expect_known_severity_and_remediation().
struct Finding {
    std::string code;
    std::string field;
    std::string problem;  // empty: not compared
};

// Reduces the report's findings to a form that can be compared with the table. Entries are matched
// by position, so order counts. A problem text survives only where the expected entry at the same
// index has one: with an empty want list all texts are blanked, with {{"", "", "x"}} the first one
// is kept.
std::vector<Finding> findings_of(const std::vector<ValidationFinding>& list, const std::vector<Finding>& want) {
    std::vector<Finding> out;
    for (std::size_t i = 0; i < list.size(); ++i) {
        // The size test comes first because the report may hold more findings than expected.
        // Surplus ones are still copied, with an empty problem, so the comparison fails on length
        // instead of hiding them.
        const bool compare_problem = i < want.size() && !want[i].problem.empty();
        out.push_back({list[i].code, list[i].field, compare_problem ? list[i].problem : ""});
    }
    return out;
}

// Used by EXPECT_EQ when it compares the vectors. An empty problem is no wildcard here;
// findings_of() must have blanked the other side first.
bool operator==(const Finding& a, const Finding& b) {
    return a.code == b.code && a.field == b.field && a.problem == b.problem;
}

// GoogleTest finds this by argument-dependent lookup and prints readable findings when a
// comparison fails, instead of the raw bytes of the struct.
void PrintTo(const Finding& f, std::ostream* os) { *os << f.code << " " << f.field << " " << f.problem; }

// Every code with its remediation; the two with a second form list both.
const std::map<std::string, std::vector<std::string>> kRemediation = {
    {"output.run_directory_not_directory", {"Choose a directory path for tournament output."}},
    {"output.no_existing_parent", {"Choose an output path below an existing writable directory."}},
    {"output.parent_unavailable", {"Choose an accessible output directory."}},
    {"output.parent_unverified", {"Start the run; it will report the real error if this path is not writable."}},
    {"output.parent_read_only", {"Choose a writable output directory."}},
    {"output.parent_not_directory", {"Choose an output path below an existing directory."}},
    {"output.target_unavailable", {"Choose an accessible artifact path."}},
    {"output.target_not_file", {"Choose a file path or remove the conflicting directory."}},
    {"output.target_read_only", {"Choose a writable artifact path or change its permissions."}},
    {"output.transcripts_not_directory", {"Remove the conflicting file or choose another run directory."}},
    {"config.invalid",
     {"Correct the named configuration field and run validate again.",
      "Correct the named human tournament field and validate again."}},
    {"human.fide_endorsement", {"Independently verify pairings before using them in an officially rated event."}},
    {"resources.invalid", {"Increase the resource budget or lower the per-engine reservations."}},
    {"resources.cpu_oversubscription",
     {"Lower max-threads unless intentional CPU oversubscription is part of the test."}},
    {"resources.memory_exceeds_host",
     {"Lower max-memory-mb so the admission limit protects this host from paging or allocation failure."}},
    {"pairing.preview_backend", {"Use `dutch-backend = \"bbp-pairings\"` for production FIDE Dutch pairings."}},
    {"pairing.engine_missing", {"Install bbpPairings or choose its executable in Swiss tournament setup."}},
    {"engine.executable_missing", {"Choose an existing executable or use a command available on PATH."}},
    {"pairings.invalid",
     {"Fix the resource path or contents and validate again.", "Correct the referenced line and validate again."}},
    {"pairings.empty", {"Add at least one valid pairing."}},
    {"openings.invalid", {"Fix the resource path or contents and validate again."}},
    {"openings.generation_at_start", {"Probe the first engine beforehand if generation support is uncertain."}},
    {"tablebase.invalid", {"Choose directories containing readable Syzygy tables."}},
    {"engine_book.invalid", {"Choose a readable Polyglot book or remove the book setting."}},
};

// Looks at both lists of a report: the list a finding sits in must agree with its severity, and
// its remediation must be one that kRemediation gives for its code. A new finding code therefore
// needs an entry in that map before a case can produce it.
void expect_known_severity_and_remediation(const PreflightReport& report) {
    // Iterates over pointers to the two lists, so that the address tells below which severity to
    // expect.
    for (const auto* list : {&report.blocking_errors, &report.warnings}) {
        for (const ValidationFinding& f : *list) {
            SCOPED_TRACE(f.code);
            EXPECT_EQ(f.severity, list == &report.blocking_errors ? FindingSeverity::Error : FindingSeverity::Warning);
            const auto it = kRemediation.find(f.code);
            // Guards the dereference of the iterator in the next check. ASSERT returns from this
            // helper only: the remaining findings of the report are skipped, but the calling test
            // goes on.
            ASSERT_NE(it, kRemediation.end());
            // Accepts either form where a code has two; remediation_of_first in the case table
            // pins down which one a case must give.
            EXPECT_NE(std::find(it->second.begin(), it->second.end(), f.remediation), it->second.end())
                << f.remediation;
        }
    }
}

// One line per check, in the order recorded, so a single string comparison covers number, order,
// path and detail. The ok flag is left out and has to be tested separately.
std::string check_lines(const PreflightReport& report) {
    std::string out;
    for (const PathCheck& c : report.resource_checks) out += c.kind + " " + c.path + " | " + c.detail + "\n";
    return out;
}

// Each row changes a fresh base() configuration and lists the errors and warnings it must give, in
// order. An empty list is an expectation too: a finding in the wrong list fails the row.
TEST(PreflightTest, FindingsOfEachConfiguration) {
    const Files f;
    const std::string s = f.root().string();
    // One game per pairing and no repeat accompany FIDE Dutch here, as they do in human_swiss().
    // The backend is left for the case to choose, since that decides whether a pairing program is
    // looked for.
    auto swiss_dutch = [](TournamentConfig& c) {
        c.format = FormatKind::Swiss;
        c.pairing_system = SwissPairingSystem::FideDutch2026;
        c.games = 1;
        c.repeat = false;
    };
    struct Case {
        // Errors and warnings are compared in order. An entry with an empty problem checks only
        // code and field.
        const char* label;
        std::function<void(TournamentConfig&)> change;
        std::vector<Finding> errors;
        std::vector<Finding> warnings;
        // The default initialiser lets rows leave this out; an empty value skips the comparison in
        // the loop below.
        std::string remediation_of_first = {};  // where a code has two
    };
    // The lambdas capture f, s and swiss_dutch by reference, so those locals must outlive this
    // table; they are declared before it for that reason.
    const Case cases[] = {
        {"ready to run", [](TournamentConfig&) {}, {}, {}},
        {"missing engine",
         [&](TournamentConfig& c) { c.engine[0].cmd = f.path("missing"); },
         {{"engine.executable_missing", "engine[0].cmd", "engine executable '" + s + "/missing' cannot be resolved"}},
         {}},
        {"no execute bit, the other engines still checked",
         [&](TournamentConfig& c) {
             // The two new engines become indexes 2 and 3 in the expected fields. One lacks the
             // execute bit and the other is a folder, and both must be reported, so the check may
             // not stop at the first failure. With four engines the format can no longer be a
             // match.
             c.engine.push_back(f.engine("C", f.path("noexec")));
             c.engine.push_back(f.engine("D", f.path("cmddir")));
             c.format = FormatKind::RoundRobin;
         },
         {{"engine.executable_missing", "engine[2].cmd", "engine executable '" + s + "/noexec' cannot be resolved"},
          {"engine.executable_missing", "engine[3].cmd", "engine executable '" + s + "/cmddir' cannot be resolved"}},
         {}},
        {"folder part resolved against dir",
         [&](TournamentConfig& c) {
             // The slash makes this a path and not a command name, so it is taken relative to dir
             // and finds the scratch folder's eng.
             c.engine[1].cmd = "./eng";
             c.engine[1].dir = f.root();
         },
         {},
         {}},
        {"bare name never looked up in dir",
         [&](TournamentConfig& c) {
             // The same file as in the case above, but without a slash the name is only a command
             // to look up, so having a runnable eng in dir must not help.
             c.engine[1].cmd = "eng";
             c.engine[1].dir = f.root();
         },
         {{"engine.executable_missing", "engine[1].cmd", "engine executable 'eng' cannot be resolved"}},
         {}},
        // Every artifact inside it meets the same file: listed once.
        {"run folder is a regular file",
         [&](TournamentConfig& c) { c.output.dir = f.path("file"); },
         {{"output.run_directory_not_directory", "output.dir", "'" + s + "/file' exists but is not a directory"},
          {"output.parent_not_directory", "output", "'" + s + "/file' is not a directory"}},
         {}},
        {"existing read-only PGN",
         [&](TournamentConfig& c) { c.output.pgn = f.path("games.pgn"); },
         {{"output.target_read_only", "output.pgn", "'" + s + "/games.pgn' is read-only"}},
         {}},
        {"live PGN is a folder",
         [&](TournamentConfig& c) { c.output.live_pgn = f.path("cmddir"); },
         {{"output.target_not_file", "output.live_pgn", "'" + s + "/cmddir' exists but is not a file"}},
         {}},
        {"transcripts folder taken by a file",
         [&](TournamentConfig& c) {
             // This run folder exists, unlike the one in base(), so the only conflict is the
             // transcripts file inside it. Debug output is switched on because the conflict is
             // reported against output.debug.
             c.output.dir = f.path("debug-run");
             c.output.debug = true;
         },
         {{"output.transcripts_not_directory", "output.debug",
           "'" + s + "/debug-run/transcripts' exists but is not a directory"}},
         {}},
        {"PGN to standard output", [](TournamentConfig& c) { c.output.pgn = "-"; }, {}, {}},
        {"opening file missing",
         [&](TournamentConfig& c) {
             // openings is optional and must be given a value before its members are set through
             // the arrow operator.
             c.openings = OpeningsConfig{};
             c.openings->file = f.path("missing.epd");
         },
         {{"openings.invalid", "openings",
           "opening error: reading '" + s + "/missing.epd': No such file or directory (os error 2)"}},
         {}},
        {"pairings file without pairings",
         [&](TournamentConfig& c) {
             // The file opens and reads without trouble, so the expected remediation is the one
             // about correcting a line, not the one about the resource path.
             c.format = FormatKind::Scheduled;
             c.pairings_file = f.path("empty-pairings.txt");
         },
         {{"pairings.invalid", "pairings-file", "config error: no pairings found in '" + s + "/empty-pairings.txt'"}},
         {},
         "Correct the referenced line and validate again."},
        {"scheduled tournament whose opening file fails",
         [&](TournamentConfig& c) {
             // The pairings file itself is good here. The failure of the opening file is expected
             // under pairings.invalid, with the opening error as its text and the resource form of
             // the remediation, and no separate openings.invalid beside it.
             c.format = FormatKind::Scheduled;
             c.pairings_file = f.path("pairings.txt");
             c.openings = OpeningsConfig{};
             c.openings->file = f.path("missing.epd");
         },
         {{"pairings.invalid", "pairings-file",
           "opening error: reading '" + s + "/missing.epd': No such file or directory (os error 2)"}},
         {},
         "Fix the resource path or contents and validate again."},
        {"tablebase path is a file",
         [&](TournamentConfig& c) { c.tb = TbConfig{{f.path("file")}, std::nullopt}; },
         {{"tablebase.invalid", "tb.path", "config error: tb path is not a directory"}},
         {}},
        {"book that is not a Polyglot book",
         [&](TournamentConfig& c) { c.engine[1].book = f.path("bad.bin"); },
         {{"engine_book.invalid", "engine[1].book",
           "opening error: '" + s + "/bad.bin' is not a Polyglot book (size not a multiple of 16)"}},
         {}},
        {"openings generated by an engine",
         [](TournamentConfig& c) {
             // Only a warning is expected, because the first engine would have to be launched to
             // learn whether it can generate openings, and preflight does not launch it.
             c.openings = OpeningsConfig{};
             c.openings->genfens = "8";
         },
         {},
         {{"openings.generation_at_start", "openings.genfens",
           "genfens launches the first engine only after preflight commits the run"}}},
        {"resource budget too small",
         [](TournamentConfig& c) { c.resources.max_threads = 1; },
         {{"resources.invalid", "resources",
           "config error: the two largest engine reservations require 2 threads, exceeding the game admission "
           "capacity of 1"}},
         {}},
        {"more threads than the host has",
         [](TournamentConfig& c) { c.resources.max_threads = 64; },
         {},
         {{"resources.cpu_oversubscription", "resources.max-threads",
           "the thread budget exceeds the host's 16 available logical CPUs"}}},
        {"more memory than the host has",
         [](TournamentConfig& c) {
             // The two reservations of 100 MiB fit easily into the 4096 MiB budget, so the only
             // thing left to report is the budget against the host's 1024 MiB.
             c.resources.max_memory_mb = 4096;
             for (auto& e : c.engine) e.resource_memory_mb = 100;
         },
         {},
         {{"resources.memory_exceeds_host", "resources.max-memory-mb",
           "the memory budget (4096 MiB) exceeds installed physical memory (1024 MiB)"}}},
        {"invalid configuration keeps the path findings",
         [&](TournamentConfig& c) {
             // Two independent faults: the path findings must come first and must not be lost when
             // validation then fails. The expected remediation therefore belongs to the run folder
             // finding, not to config.invalid.
             c.concurrency = 0;
             c.output.dir = f.path("file");
         },
         {{"output.run_directory_not_directory", "output.dir", ""},
          {"output.parent_not_directory", "output", ""},
          {"config.invalid", "tournament", "config error: concurrency must be at least 1"}},
         {},
         "Choose a directory path for tournament output."},
        {"FIDE Dutch with the preview solver",
         [&](TournamentConfig& c) {
             // The preview backend needs no outside program, so a warning is all that is expected.
             swiss_dutch(c);
             c.dutch_backend = DutchPairingBackend::BuiltinPreview;
         },
         {},
         {{"pairing.preview_backend", "dutch-backend",
           "the internal Dutch solver is a non-rated preview, not the official C1-C21 candidate sequence"}}},
        {"FIDE Dutch without its pairing program",
         [&](TournamentConfig& c) {
             // The backend stays at its default, for which the pairing program must resolve; a
             // missing one blocks the run.
             swiss_dutch(c);
             c.pairing_engine = f.path("no-bbp");
         },
         {{"pairing.engine_missing", "pairing-engine", "bbpPairings executable '" + s + "/no-bbp' cannot be resolved"}},
         {}},
        {"legacy Swiss needs no pairing program",
         [&](TournamentConfig& c) {
             // Only the format changes and pairing_system keeps its default. The missing program
             // is set on purpose, to show that it is not even looked for.
             c.format = FormatKind::Swiss;
             c.pairing_engine = f.path("no-bbp");
         },
         {},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A new configuration for each row keeps the change made by one case out of the next.
        TournamentConfig config = f.base();
        c.change(config);
        const PreflightReport report = run_preflight(config, host());
        // The expected list is passed in as well, because it decides which problem texts are kept
        // for the comparison.
        EXPECT_EQ(findings_of(report.blocking_errors, c.errors), c.errors);
        EXPECT_EQ(findings_of(report.warnings, c.warnings), c.warnings);
        expect_known_severity_and_remediation(report);
        // The second condition avoids indexing an empty vector when the expected error did not
        // appear; the comparison above has already reported that.
        if (!c.remediation_of_first.empty() && !report.blocking_errors.empty()) {
            EXPECT_EQ(report.blocking_errors[0].remediation, c.remediation_of_first);
        }
    }
}

// A configuration with a good value for each kind of resource, so the whole list of checks can be
// compared at once: output folders first, then engines, openings, tablebase and books.
TEST(PreflightTest, ChecksRecordEveryResolvedPath) {
    const Files f;
    const std::string s = f.root().string();
    TournamentConfig config = f.base();
    // The recorded path is the plain join of dir and command, so the "./" is still visible in the
    // expected line.
    config.engine[1].cmd = "./eng";
    config.engine[1].dir = f.root();
    config.engine[1].book = std::string(VT_SHARED_TESTDATA) + "/polyglot/lasker-trap.bin";
    config.output.pgn = "-";
    // The out folder does not exist either, so this artifact is recorded with the scratch folder
    // as its nearest existing parent.
    config.output.epd = f.path("out/games.epd");
    config.output.jsonl = "vt-preflight-not-here.jsonl";  // its folder is the current one
    config.openings = OpeningsConfig{};
    config.openings->file = f.path("three.epd");
    config.tb = TbConfig{{f.path("tables")}, std::nullopt};
    const PreflightReport report = run_preflight(config, host());
    EXPECT_TRUE(report.blocking_errors.empty()) << preflight_text(report);
    // The run folder and each artifact beside it reach the scratch folder;
    // the check is recorded each time. "-" gets none.
    EXPECT_EQ(check_lines(report),
              "output_parent " + s + " | existing ancestor allows creating output files\n"
              "output_parent " + s + " | existing ancestor allows creating output files\n"
              "output_parent " + s + " | existing ancestor allows creating output files\n"
              "output_parent " + s + " | existing ancestor allows creating output files\n"
              "output_parent . | existing ancestor allows creating output files\n"
              "engine_executable " + s + "/eng | resolved executable for A\n"
              "engine_executable " + s + "/./eng | resolved executable for B\n"
              "openings " + s + "/three.epd | loaded 3 opening(s)\n"
              "tablebase " + s + "/tables | tablebase directory loaded\n"
              "engine_book " + std::string(VT_SHARED_TESTDATA) + "/polyglot/lasker-trap.bin | Polyglot book loaded\n");
    // The flag is not part of check_lines(), so it is tested here.
    for (const PathCheck& c : report.resource_checks) EXPECT_TRUE(c.ok);

    // An existing writable artifact is named too.
    config.output.epd = f.path("three.epd");
    // three.epd got the owner's write bit from write_file()'s default mode. Only the new line is
    // searched for, since the rest of the list was compared above.
    const PreflightReport existing = run_preflight(config, host());
    EXPECT_NE(check_lines(existing).find("output_target " + s + "/three.epd | existing epd artifact is writable\n"),
              std::string::npos)
        << check_lines(existing);
}

// Follows the planned count and the opening summary through run_preflight(). The limits of the
// counting itself are tested below by calling planned_game_count() directly.
TEST(PreflightTest, PlannedGamesAndOpeningSummary) {
    const Files f;
    const std::string s = f.root().string();
    // Tops the list up to the given total instead of adding that many: from A and B, a total of 4
    // adds C and D.
    auto add_engines = [&](TournamentConfig& c, int total) {
        // Starting at the current size continues the letters where base() stopped, so no name
        // occurs twice.
        for (int i = static_cast<int>(c.engine.size()); i < total; ++i) {
            c.engine.push_back(f.engine(std::string(1, static_cast<char>('A' + i)), f.path("eng")));
        }
    };
    struct Case {
        const char* label;
        std::function<void(TournamentConfig&)> change;
        // Empty means that the count cannot be told beforehand, which is different from 0 games.
        std::optional<std::uint64_t> planned;
        OpeningSummary summary;
    };
    // The summary expected when no openings are configured: there is no count, and nothing is
    // selected.
    const OpeningSummary standard{"standard", std::nullopt, false, "not_applicable"};
    // With the defaults of 2 games and 1 round, a match of 3 rounds gives 3 * 2 = 6. A max-games
    // of 999 is expected to become 1000, since an encounter of 2 games is not cut in half. Without
    // max-games the sequential test is planned at 20000.
    const Case cases[] = {
        {"match", [](TournamentConfig& c) { c.rounds = 3; }, 6, standard},
        {"match, sequential test with max-games 999",
         [](TournamentConfig& c) { c.sprt = SprtConfig{0.0, 5.0, 0.05, 0.05, 999, EloModel::Logistic}; }, 1000,
         standard},
        {"match, sequential test without max-games",
         [](TournamentConfig& c) { c.sprt = SprtConfig{0.0, 5.0, 0.05, 0.05, std::nullopt, EloModel::Logistic}; },
         20000, standard},
        {"round robin of 4",
         [&](TournamentConfig& c) {
             // 4 engines make 4 * 3 / 2 = 6 pairings of 2 games each, so 12.
             c.format = FormatKind::RoundRobin;
             add_engines(c, 4);
         },
         12, standard},
        {"gauntlet of 5, 1 seed, 2 rounds of 2 games",
         [&](TournamentConfig& c) {
             // The seed meets the 4 others in 2 rounds of 2 games: 4 * 2 * 2 = 16.
             c.format = FormatKind::Gauntlet;
             c.rounds = 2;
             add_engines(c, 5);
         },
         16, standard},
        {"knockout cannot be told", [](TournamentConfig& c) { c.format = FormatKind::Knockout; }, std::nullopt,
         standard},
        {"scheduled: the first batch",
         [&](TournamentConfig& c) {
             c.format = FormatKind::Scheduled;
             c.pairings_file = f.path("pairings.txt");
         },
         3, standard},
        {"opening file in random order",
         [&](TournamentConfig& c) {
             // The order changes only the selection in the summary. The planned count stays at the
             // 2 games of a plain match, although the file has 3 openings.
             c.openings = OpeningsConfig{};
             c.openings->file = f.path("three.epd");
             c.openings->order = BookOrder::Random;
         },
         2, {s + "/three.epd", 3, false, "random"}},
        {"Chess960 start positions",
         [](TournamentConfig& c) { c.variant = VariantKind::Chess960; }, 2,
         {"chess960", 960, false, "not_applicable"}},
        {"generated openings: no scheduler, 0 games read as 1",
         [](TournamentConfig& c) {
             // The plan is expected to be 1 game and not the product 0. The genfens text goes into
             // the summary source whole, and the count stays empty because nothing has been
             // generated yet.
             c.games = 0;
             c.rounds = 0;
             c.openings = OpeningsConfig{};
             c.openings->genfens = "8 book x.bin";
         },
         1, {"genfens 8 book x.bin", std::nullopt, true, "generated"}},
        {"opening file not set",
         [](TournamentConfig& c) { c.openings = OpeningsConfig{}; }, std::nullopt,
         {"missing opening file", std::nullopt, false, "sequential"}},
    };
    // Blocking errors are not compared here, so a row such as the one without an opening file is
    // judged by its count and summary alone.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TournamentConfig config = f.base();
        c.change(config);
        const PreflightReport report = run_preflight(config, host());
        EXPECT_EQ(report.planned_games, c.planned);
        EXPECT_EQ(report.opening_summary, c.summary);
        // Holds for each row, including those whose planned count is empty.
        EXPECT_EQ(report.resolved_participants.size(), config.engine.size());
    }
}

// Calls the counting function directly, as player counts near the 64-bit limit could not be built
// as real configurations. Results that fit must be exact; larger ones must stop at kMaxU64 instead
// of wrapping to a small number.
TEST(PreflightTest, PlannedGameCountsStopAtTheLargestValue) {
    constexpr std::uint32_t kMaxU32 = std::numeric_limits<std::uint32_t>::max();
    // There are two levels of optional: an empty outer value means no sequential test, an empty
    // max_games a test without a limit of its own.
    auto sprt = [](std::optional<std::uint64_t> max_games) {
        return std::optional<SprtConfig>(SprtConfig{0.0, 5.0, 0.05, 0.05, max_games, EloModel::Logistic});
    };
    // The members stand in the order in which planned_game_count() takes its arguments.
    struct Case {
        const char* label;
        FormatKind format;
        std::uint64_t n;
        std::uint32_t games, rounds;
        std::uint64_t seeds;
        std::optional<SprtConfig> sprt;
        // Empty for the scheduled format, whose count cannot be derived from these numbers. A
        // gauntlet with 3 seeds among 2 players must give 0, where an unsigned 2 - 3 would wrap to
        // a huge count.
        std::optional<std::uint64_t> want;
    };
    // Round robin of 5: 10 pairings * 2 games = 20. Pyramid of 4: 6 pairings * 2 rounds = 12.
    // Double round robin of 3: 3 pairings * 2 = 6. Swiss of 7: 3 boards * 5 rounds = 15, the odd
    // player having no game. The huge match is 2^64 - 2^33 + 1, which still fits and must not be
    // capped. The largest max-games is odd, so rounding it up to a pair would wrap to 0.
    const Case cases[] = {
        {"match", FormatKind::Match, 2, 4, 3, 1, std::nullopt, 12},
        {"even max-games kept", FormatKind::Match, 2, 2, 1, 1, sprt(1000), 1000},
        {"largest max-games not wrapped", FormatKind::Match, 2, 2, 1, 1, sprt(kMaxU64), kMaxU64},
        {"round robin of 5", FormatKind::RoundRobin, 5, 2, 1, 1, std::nullopt, 20},
        {"pyramid of 4", FormatKind::Pyramid, 4, 1, 2, 1, std::nullopt, 12},
        {"double round robin of 3", FormatKind::DoubleRoundRobin, 3, 1, 1, 1, std::nullopt, 6},
        {"swiss of 7", FormatKind::Swiss, 7, 1, 5, 1, std::nullopt, 15},
        {"gauntlet with more seeds than players", FormatKind::Gauntlet, 2, 1, 1, 3, std::nullopt, 0},
        {"huge round robin", FormatKind::RoundRobin, kMaxU64, kMaxU32, kMaxU32, 1, std::nullopt, kMaxU64},
        {"huge match", FormatKind::Match, 2, kMaxU32, kMaxU32, 1, std::nullopt,
         std::uint64_t{kMaxU32} * std::uint64_t{kMaxU32}},
        {"huge gauntlet", FormatKind::Gauntlet, kMaxU64, 2, 1, kMaxU64 / 2, std::nullopt, kMaxU64},
        {"scheduled", FormatKind::Scheduled, 2, 1, 1, 1, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(planned_game_count(c.format, c.n, c.games, c.rounds, c.seeds, c.sprt), c.want);
    }
}

// Builds a human Swiss tournament without engines. The ids and names follow the index, and
// output.dir is left to the caller.
TournamentConfig human_swiss(int players, std::uint32_t rounds) {
    TournamentConfig c;
    c.mode = TournamentMode::Human;
    c.format = FormatKind::Swiss;
    c.pairing_system = SwissPairingSystem::FideDutch2026;
    // Chosen so that no pairing program has to be installed; the price is the preview warning that
    // HumanMode expects.
    c.dutch_backend = DutchPairingBackend::BuiltinPreview;
    c.games = 1;
    c.repeat = false;
    c.rounds = rounds;
    for (int i = 0; i < players; ++i) {
        HumanPlayerConfig p;
        p.id = "p" + std::to_string(i);
        p.name = "Player " + std::to_string(i);
        // Ratings rise with the index and are all different, so the ranking is the reverse of the
        // entry order: of 7 players, Player 6 has 2100 and comes first, Player 0 has 1500 and
        // comes last.
        p.rating = 1500 + 100 * static_cast<std::uint32_t>(i);
        c.player.push_back(p);
    }
    return c;
}

TEST(PreflightTest, HumanMode) {
    const Files f;
    // Seven players fill 3 boards, so 5 rounds give the 15 planned games expected below.
    TournamentConfig config = human_swiss(7, 5);
    config.output.dir = f.path("human-run");
    const PreflightReport report = run_preflight(config, host());
    EXPECT_TRUE(report.blocking_errors.empty()) << preflight_text(report);
    // The empty want list leaves out the problem texts; the endorsement text is compared
    // separately after this.
    EXPECT_EQ(findings_of(report.warnings, {}),
              (std::vector<Finding>{{"pairing.preview_backend", "dutch-backend", ""},
                                    {"human.fide_endorsement", "pairing-system", ""}}));
    EXPECT_EQ(report.warnings[1].problem,
              "FIDE Dutch 2026 rules are selected, but this application has not been endorsed by FIDE as a "
              "Tournament Handler Program");
    expect_known_severity_and_remediation(report);
    EXPECT_EQ(report.planned_games, 15u);
    // Initial-ranking order: the highest rating first.
    EXPECT_EQ(report.resolved_participants.front(), "Player 6");
    EXPECT_EQ(report.resolved_participants.back(), "Player 0");
    EXPECT_EQ(report.opening_summary, (OpeningSummary{"not applicable", std::nullopt, false, "not_applicable"}));
    // Human mode reserves nothing for engines, so there is no plan, and the JSON leaves the key
    // out altogether instead of writing null.
    EXPECT_FALSE(report.resource_plan);
    const std::string json = json_text(report);
    EXPECT_EQ(json.find("\"resource_plan\""), std::string::npos);
    EXPECT_NE(json.find("\"planned_games\":15,"), std::string::npos);

    // The pairing program is looked for in human mode too.
    config.dutch_backend = DutchPairingBackend::BbpPairings;
    // Changing the backend removes the preview warning and brings in the program lookup, so the
    // missing program becomes an error and only the endorsement warning remains.
    config.pairing_engine = f.path("no-bbp");
    const PreflightReport missing = run_preflight(config, host());
    EXPECT_EQ(findings_of(missing.blocking_errors, {}),
              (std::vector<Finding>{{"pairing.engine_missing", "pairing-engine", ""}}));
    EXPECT_EQ(findings_of(missing.warnings, {}),
              (std::vector<Finding>{{"human.fide_endorsement", "pairing-system", ""}}));

    // A single player fails validation. The warnings, participants and planned count must then
    // stay empty, although the same settings with 7 players filled them.
    const PreflightReport alone = run_preflight(human_swiss(1, 5), host());
    // The "x" only tells findings_of() to keep the text of the first problem; it is not compared
    // with anything.
    EXPECT_EQ(findings_of(alone.blocking_errors, {{"", "", "x"}}),
              (std::vector<Finding>{
                  {"config.invalid", "tournament", "config error: at least two human players are required"}}));
    // config.invalid has two remediations, and human mode must give the one that speaks of human
    // tournaments. at() throws on an empty list instead of reading past it.
    EXPECT_EQ(alone.blocking_errors.at(0).remediation, "Correct the named human tournament field and validate again.");
    EXPECT_TRUE(alone.warnings.empty());
    EXPECT_TRUE(alone.resolved_participants.empty());
    EXPECT_FALSE(alone.planned_games);
}

// After a failed validation the later checks must not run, but the fields that do not depend on it
// are still filled.
TEST(PreflightTest, InvalidConfigurationEndsTheChecksEarly) {
    const Files f;
    TournamentConfig config = f.base();
    config.engine.pop_back();  // a match needs two
    // This path and the book below would each give an error of their own, as the case table shows.
    // Finding exactly one error proves that those checks were not reached.
    config.tb = TbConfig{{f.path("file")}, std::nullopt};
    config.engine[0].book = f.path("bad.bin");
    const PreflightReport report = run_preflight(config, host());
    // An ASSERT, because the next lines index the first error.
    ASSERT_EQ(report.blocking_errors.size(), 1u) << preflight_text(report);
    EXPECT_EQ(report.blocking_errors[0].code, "config.invalid");
    // Taken from validate() itself, so the test holds however that message is worded.
    EXPECT_EQ(report.blocking_errors[0].problem, validate(config).error().message());
    EXPECT_TRUE(report.resolved_participants.empty());
    EXPECT_FALSE(report.planned_games);
    EXPECT_FALSE(report.resource_plan);
    // Neither the seed policy nor the hardware needs a valid configuration, so both are present in
    // this report as well.
    EXPECT_EQ(report.seed_policy, "generated_at_start");
    EXPECT_EQ(report.hardware, host());
}

// Fills a report by hand through the two add functions, so the text format and the handling of
// duplicates are tested without any files.
TEST(PreflightTest, TextOfTheBlockingErrors) {
    PreflightReport report;
    add_warning_finding(report, "w.one", "x", "warned", "ignore");
    // Warnings alone do not stop a run, so the text must still report success.
    EXPECT_EQ(preflight_text(report), "preflight succeeded");
    add_error_finding(report, "a.code", "field.one", "first problem", "first fix");
    add_error_finding(report, "b.code", "field.two", "second problem", "second fix");
    add_error_finding(report, "a.code", "field.one", "first problem", "first fix");  // listed once
    add_warning_finding(report, "w.one", "x", "warned", "ignore");                   // warnings repeat
    EXPECT_EQ(report.blocking_errors.size(), 2u);
    EXPECT_EQ(report.warnings.size(), 2u);
    // Errors appear in the order they were added, two lines each, with a line break between them
    // but none at the end. The warnings are left out.
    EXPECT_EQ(preflight_text(report),
              "[a.code] field.one: first problem\n  fix: first fix\n"
              "[b.code] field.two: second problem\n  fix: second fix");
    // Differing in one field is another finding.
    add_error_finding(report, "a.code", "field.one", "first problem", "other fix");
    EXPECT_EQ(report.blocking_errors.size(), 3u);
}

// Compares the complete string, so renaming, moving or dropping a key fails the test even where a
// JSON parser would see no difference.
TEST(PreflightTest, JsonKeysInTheirFixedOrder) {
    PreflightReport report;
    report.seed_policy = "configured";
    report.opening_summary = {"standard", std::nullopt, false, "not_applicable"};
    report.hardware = host();
    // The quotes inside the problem text show that strings are escaped.
    add_error_finding(report, "c", "f", "p \"q\"", "r");
    add_warning_finding(report, "w", "f2", "p2", "r2");
    // The struct takes detail before ok, while the JSON writes ok before detail; the expected text
    // below follows the JSON order.
    report.resource_checks.push_back({"output_parent", "/tmp", "existing ancestor allows creating output files", true});
    report.artifact_paths.push_back({"run_directory", "out"});
    // Has no closing brace, because resource_plan would follow hardware when there is one. The
    // empty planned_games and count are written as null, unlike resource_plan, which is left out.
    const std::string head =
        "{\"schema_version\":2,"
        "\"blocking_errors\":[{\"code\":\"c\",\"severity\":\"error\",\"field\":\"f\",\"problem\":\"p \\\"q\\\"\","
        "\"remediation\":\"r\"}],"
        "\"warnings\":[{\"code\":\"w\",\"severity\":\"warning\",\"field\":\"f2\",\"problem\":\"p2\","
        "\"remediation\":\"r2\"}],"
        "\"resolved_participants\":[],\"planned_games\":null,\"seed_policy\":\"configured\","
        "\"opening_summary\":{\"source\":\"standard\",\"count\":null,\"generation_required\":false,"
        "\"selection\":\"not_applicable\"},"
        "\"resource_checks\":[{\"kind\":\"output_parent\",\"path\":\"/tmp\",\"ok\":true,"
        "\"detail\":\"existing ancestor allows creating output files\"}],"
        "\"artifact_paths\":[{\"kind\":\"run_directory\",\"path\":\"out\"}],"
        "\"hardware\":" + json_text(host());
    EXPECT_EQ(json_text(report), head + "}");

    // Sets the values that were empty before, to show numbers in place of null and the plan as an
    // added key.
    report.resolved_participants = {"A", "B"};
    report.planned_games = 4;
    report.opening_summary.count = 3;
    report.resource_plan = ResourcePlan{};
    report.resource_plan->hardware_fingerprint = host().fingerprint;
    const std::string full = json_text(report);
    EXPECT_NE(full.find("\"resolved_participants\":[\"A\",\"B\"],\"planned_games\":4,"), std::string::npos);
    EXPECT_NE(full.find("\"count\":3,"), std::string::npos);
    // Checking the end of the text also proves that the plan is the last key.
    EXPECT_TRUE(full.ends_with(",\"resource_plan\":" + json_text(*report.resource_plan) + "}")) << full;
}

// A run holding the prober keeps its tables: the check looks at the other
// directories without loading them.
TEST(PreflightTest, TablebaseOfARunningTournamentIsNotSwapped) {
    const Files f;
    const std::string syzygy = std::string(VT_SHARED_TESTDATA) + "/syzygy";
    // Keeping this result alive plays the part of the running tournament. The preflights below
    // must leave the tables it holds in place.
    auto held = tablebase_init({syzygy}, std::nullopt);
    ASSERT_TRUE(held) << held.error().message();
    // King and queen against king with White to move, a won position that can be answered from the
    // tables held above.
    const auto kqk = Game::from_fen("8/8/8/8/8/2k5/8/KQ6 w - - 0 1", false);
    ASSERT_TRUE(kqk);

    TournamentConfig config = f.base();
    config.tb = TbConfig{{f.path("tables")}, std::nullopt};
    const PreflightReport report = run_preflight(config, host());
    EXPECT_TRUE(report.blocking_errors.empty()) << preflight_text(report);
    EXPECT_NE(check_lines(report).find("tablebase " + f.path("tables") + " | tablebase directory loaded"),
              std::string::npos);
    // The report says the configured directory was loaded, but the loaded paths must still be
    // those of the holder.
    EXPECT_EQ(tablebase_loaded_paths(), held->path_list);

    // Its errors are still found.
    config.tb = TbConfig{{f.path("file")}, std::nullopt};
    EXPECT_EQ(run_preflight(config, host()).blocking_errors.at(0).code, "tablebase.invalid");
    EXPECT_EQ(tablebase_loaded_paths(), held->path_list);

    // Probing after two preflights shows that the tables are still usable and not merely that the
    // path list is unchanged.
    const auto result = tablebase_probe(*held, *kqk);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->outcome, GameOutcome::WhiteWins);

    // Once the run let go, a preflight loads the configured directories.
    const std::string run_tables = held->path_list;
    // Putting an error in place of the value destroys the held prober and so lets the tables go.
    // The error itself is not looked at.
    held = fail(CoreError::config("released"));
    config.tb = TbConfig{{f.path("tables")}, std::nullopt};
    EXPECT_TRUE(run_preflight(config, host()).blocking_errors.empty());
    // The loaded path is compared in canonical form, since the scratch folder may be reached
    // through a symbolic link.
    EXPECT_EQ(tablebase_loaded_paths(), fs::canonical(f.path("tables")).string());
    // Makes sure that the two directories really differ, so the check above shows a change.
    EXPECT_NE(tablebase_loaded_paths(), run_tables);
}

}  // namespace
}  // namespace vantorelle

// The shell's own command bodies that need no run: the demo set-up, the
// state of an output folder's log and validation.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/shell_bodies.hpp"
#include "events/event.hpp"
#include "json/reader.hpp"
#include "support/scratch_dir.hpp"

namespace vantorelle {
namespace {

namespace fs = std::filesystem;
using test_support::ScratchDir;

// Creates the parent folders as needed. An existing file is cut to the given text, which by
// default leaves it empty.
void touch(const fs::path& file, std::string_view text = "") {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

// The working folder changed for one test and put back after it.
class InFolder {
public:
    // The old folder is read in the initialiser list, before the body switches to the new one. The
    // working folder belongs to the whole process, so relative paths elsewhere change with it
    // while this object lives.
    explicit InFolder(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
    ~InFolder() { fs::current_path(old_); }

private:
    fs::path old_;
};

// The expected demo table with its keys in sorted order. The command goes through the JSON writer
// because a real path may need escaping; the names and seeds are plain and are pasted in directly.
std::string demo_json(const std::string& cmd) {
    auto engine = [&](const char* name, const char* seed) {
        return std::string(R"({"args":["--name",")") + name + R"(","--seed",")" + seed + R"("],"cmd":)" +
               to_json_text(JsonValue(cmd)) + R"(,"name":")" + name + R"("})";
    };
    return std::string(R"({"draw":{"movecount":8,"movenumber":40,"score":20},"each":{"tc":"10+0.1","timemargin":50},)") +
           R"("engine":[)" + engine("Demo A", "1") + "," + engine("Demo B", "2") +
           R"(],"event":"Vantorelle demo match","format":"match","games":4,"maxmoves":80,)"
           R"("output":{"pgn":"games.pgn","rating-interval":1},"repeat":true,)"
           R"("resign":{"movecount":5,"score":900},"site":"localhost"})";
}

TEST(DemoSetup, UsesOnlyTheEngineBesideTheExecutable) {
    ScratchDir dir;
    const fs::path app = dir.path() / "app";
    fs::create_directories(app);

    // Nothing there: not available, and the whole table with the bare name.
    DemoAvailability none = build_demo_config(app);
    // Even without an engine the answer carries the full configuration, with the bare program name
    // as its command, and gives the reason in place of null.
    EXPECT_EQ(demo_availability_json(none),
              R"({"available":false,"config":)" + demo_json("tamvorel") + R"(,"reason":")" +
                  std::string(kDemoUnavailable) + R"("})");
    // An unknown application folder gives the very same answer as a folder without the engine.
    EXPECT_EQ(build_demo_config(std::nullopt), none);

    // A folder of that name is not an engine.
    fs::create_directories(app / "tamvorel");
    EXPECT_FALSE(build_demo_config(app).available);
    // The empty folder has to go, because the link created further down needs the same name.
    fs::remove(app / "tamvorel");

    // What lies under the working folder never runs.
    touch(dir.path() / "target" / "debug" / "tamvorel");
    touch(dir.path() / "target" / "release" / "tamvorel");
    touch(dir.path() / "tamvorel");
    {
        // The extra block ends the change of folder right after the check, so the scratch folder
        // is not the working folder for the rest of the test.
        InFolder cwd(dir.path());
        EXPECT_FALSE(build_demo_config(app).available);
    }

    // The file beside the executable, also through a link.
    touch(dir.path() / "elsewhere" / "engine");
    // The target is an empty file without execute permission, so being available means that a
    // regular file is there, not that it can run. The command keeps the link's own path and is not
    // resolved to the target.
    fs::create_symlink(dir.path() / "elsewhere" / "engine", app / "tamvorel");
    const std::string path = (app / "tamvorel").string();
    EXPECT_EQ(demo_availability_json(build_demo_config(app)),
              R"({"available":true,"config":)" + demo_json(path) + R"(,"reason":null})");

    // A dangling link is no engine either.
    fs::remove(dir.path() / "elsewhere" / "engine");
    // The link itself is still in place, which shows that the check follows it to its target.
    EXPECT_FALSE(build_demo_config(app).available);
}

TEST(DemoSetup, TheBuildPlacesTheEngineBesideTheApplication) {
    // The test program is built into the application's folder.
    ASSERT_EQ(running_executable_dir(), fs::path(VT_APP_BIN_DIR));
    const DemoAvailability demo = build_demo_config();
    EXPECT_TRUE(demo.available);
    EXPECT_EQ(demo.reason, std::nullopt);
    const JsonValue* engines = demo.config.find("engine");
    ASSERT_NE(engines, nullptr);
    EXPECT_EQ(*engines->as_array()[0].find("cmd"), JsonValue((fs::path(VT_APP_BIN_DIR) / "tamvorel").string()));

    // The table reads as a tournament configuration.
    auto config = read_command_config(demo.config);
    // Sorted keys and matching text do not prove that the table can be used, so it is read by the
    // same function that reads a command's configuration.
    ASSERT_TRUE(config) << config.error();
    ASSERT_EQ(config->engine.size(), 2u);
    EXPECT_EQ(config->engine[1].args, (std::vector<std::string>{"--name", "Demo B", "--seed", "2"}));
    EXPECT_EQ(config->games, 4u);
}

JsonValue parse(std::string_view text) {
    auto value = parse_json_value(text);
    EXPECT_TRUE(value) << text;
    return value ? *value : JsonValue();
}

// A valid two-engine configuration whose output folder is the one given. The folder is inserted as
// a value, so the path needs no escaping by hand.
JsonValue config_in(const fs::path& out) {
    JsonObject output;
    output.insert("dir", JsonValue(out.string()));
    JsonObject config = parse(R"({"event":"E","engine":[{"name":"A","cmd":"/usr/games/stockfish"},)"
                              R"({"name":"B","cmd":"/usr/games/fairymax"}],"each":{"tc":"1+0"}})")
                            .as_object();
    config.insert("output", JsonValue(std::move(output)));
    return JsonValue(std::move(config));
}

// Appends one record as a line of its own. The times follow from the sequence number: record 1
// gets 10 and 1700000000001. The file is opened for appending, so earlier records stay, and the
// caller must number them in order.
void append_record(const fs::path& log, std::uint64_t seq, const Event& event) {
    LoggedEvent record{seq, seq * 10, 1700000000000 + static_cast<std::int64_t>(seq), event};
    std::string line;
    ASSERT_TRUE(record.serialize(line));
    std::ofstream(log, std::ios::app) << line << '\n';
}

TEST(OutputStatus, StateOfTheLogInTheOutputFolder) {
    ScratchDir dir;
    const fs::path run = dir.path() / "run";

    EXPECT_EQ(output_status_of(config_in(run)).value(), "empty");  // no folder
    fs::create_directories(run);
    touch(run / "events.jsonl");
    // An empty log counts the same as no folder at all: there is nothing in it to continue.
    EXPECT_EQ(output_status_of(config_in(run)).value(), "empty");

    Event::TournamentStarted started;
    started.name = "E";
    started.participants = {"A", "B"};
    append_record(run / "events.jsonl", 0, started);
    // A start record without a final one makes the run unfinished.
    EXPECT_EQ(output_status_of(config_in(run)).value(), "unfinished");

    // A final record far longer than any fixed tail: 50 participants with
    // their full crosstable.
    Event::TournamentFinished finished;
    finished.stop_cause = "completed";
    // Each row is half of 49 games, 24.5 points, for all 50 participants. The names go into the
    // standings and the crosstable, which makes this one line long.
    for (int i = 0; i < 50; ++i) {
        StandingRow row;
        row.rank = static_cast<std::uint32_t>(i + 1);
        row.name = "Participant number " + std::to_string(i);
        row.points = 24.5;
        row.games = 49;
        finished.standings.push_back(row);
        finished.crosstable.names.push_back(row.name);
    }
    append_record(run / "events.jsonl", 1, finished);
    // Guards the purpose of the test: if the record ever became shorter than this, the check below
    // would no longer show that long final lines are read whole.
    ASSERT_GT(fs::file_size(run / "events.jsonl"), 8192u);
    EXPECT_EQ(output_status_of(config_in(run)).value(), "finished");
}

TEST(OutputStatus, DefaultFolderErrorsAndBadConfigurations) {
    ScratchDir dir;
    // There is no output table here, so the default folder name applies, taken relative to the
    // working folder.
    JsonValue no_dir = parse(R"({"event":"E","engine":[]})");
    {
        InFolder cwd(dir.path());
        EXPECT_EQ(output_status_of(no_dir).value(), "empty");
        fs::create_directories("vantorelle-out");
        append_record("vantorelle-out/events.jsonl", 0, Event::TournamentFinished{{}, "completed", {}});
        // One final record is enough for "finished"; no start record is needed before it.
        EXPECT_EQ(output_status_of(no_dir).value(), "finished");
        // Asking for the state must not take the folder's lock, so no lock file may appear.
        EXPECT_FALSE(fs::exists(dir.path() / "vantorelle-out" / "vantorelle.lock"));
    }

    // A log that cannot be read is the core's text.
    fs::create_directories(dir.path() / "odd" / "events.jsonl" / "inside");
    // The log's name belongs to a folder here, so it exists but cannot be read as a file. That
    // must be an error, not "empty".
    const auto odd = output_status_of(config_in(dir.path() / "odd"));
    ASSERT_FALSE(odd);
    EXPECT_TRUE(odd.error().starts_with("io error: ")) << odd.error();

    const auto bad = output_status_of(parse(R"({"games":"four"})"));
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().starts_with("invalid configuration: ")) << bad.error();
    // The value is a string, not a table. The prefix "invalid configuration: " is 23 characters
    // long, and what follows it is left open.
    EXPECT_EQ(output_status_of(JsonValue("x")).error().substr(0, 23), "invalid configuration: ");
}

TEST(ValidateConfig, BlockingFindingsAreAnAnswer) {
    ScratchDir dir;
    JsonValue cfg = config_in(dir.path() / "run");
    // Only engine B is pointed at a program that does not exist; the rest of the configuration
    // stays valid.
    cfg.as_object().find("engine")->as_array()[1].as_object().insert("cmd", JsonValue("/nonexistent/engine"));
    auto report = validate_config_body(cfg);
    // A blocking finding is part of a successful answer: the report is there, lists the problem
    // and still resolves both names. An error is kept for a configuration that cannot be read.
    ASSERT_TRUE(report) << report.error();
    ASSERT_FALSE(report->blocking_errors.empty());
    EXPECT_EQ(report->resolved_participants, (std::vector<std::string>{"A", "B"}));
    EXPECT_FALSE(fs::exists(dir.path() / "run"));  // nothing written
    EXPECT_TRUE(preflight_report_json(*report).has_value());

    // Here "engine" is an object where a list is expected, so reading fails and there is no report
    // at all.
    auto bad = validate_config_body(parse(R"({"engine":{}})"));
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().starts_with("invalid configuration: ")) << bad.error();
}

}  // namespace
}  // namespace vantorelle

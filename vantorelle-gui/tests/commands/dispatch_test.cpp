// The command table through `invoke_dispatch`: every row recognised, run
// where its row says, and refused per argument before its body runs.

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "dispatch_fixture.hpp"
#include "session/view_json.hpp"

namespace vantorelle {
namespace {

using testing::Answered;
using testing::DispatchFixture;

// The test's own model of the argument types. A new kind needs an entry in both valid_value and
// bad_values, and in required() if it may be left out.
enum class Arg { Text, OptText, U64, OptU64, U32, U16, Bool, OptBool, Json, List, Availability, ResultKind, Filters };

struct ArgSpec {
    const char* key;
    Arg type;
};

// A second, hand-written copy of what the dispatcher should register. A change to a command's
// name, place or arguments has to be made here as well.
struct Row {
    const char* name;
    CommandRuns runs;
    std::vector<ArgSpec> args;  // in the order they are read
};

// A value every reader of the type accepts.
std::string valid_value(Arg type) {
    switch (type) {
        case Arg::Text: return R"("x")";
        case Arg::U64:
        case Arg::U32: return "1";
        case Arg::U16: return "2000";
        case Arg::Bool: return "false";
        // Good as a JSON argument, but "games" as text is no valid configuration. The commands
        // that take one get past argument reading without being handed a tournament they could
        // play.
        case Arg::Json: return R"({"games":"x"})";
        case Arg::List: return R"(["x"])";
        case Arg::Availability: return R"("active")";
        case Arg::ResultKind: return R"("draw")";
        case Arg::Filters: return "{}";
        // Null stands for an optional argument that was not given, so it must be accepted; that is
        // why bad_values does not list it for these types.
        case Arg::OptText:
        case Arg::OptU64:
        case Arg::OptBool: return "null";
    }
    return "null";
}

// Values the reader refuses; a required argument is also refused when missing.
std::vector<std::string> bad_values(Arg type) {
    switch (type) {
        case Arg::Text: return {"5", "null"};
        case Arg::OptText: return {"5", "[]"};
        // The long number is 2^64, one more than the largest value that fits. The others are a
        // number sent as text, a fraction, a negative and a null.
        case Arg::U64: return {R"("5")", "1.5", "-1", "18446744073709551616", "null"};
        case Arg::OptU64: return {R"("5")", "1.5", "-1"};
        // 4294967296 is 2^32, the first value past the range.
        case Arg::U32: return {"4294967296", "-1"};
        case Arg::U16: return {"65536", R"("80")"};
        case Arg::Bool: return {R"("yes")", "0", "null"};
        case Arg::OptBool: return {R"("yes")", "1"};
        // Any JSON value is accepted here, so the only way to get this argument wrong is to leave
        // it out.
        case Arg::Json: return {};
        case Arg::List: return {R"(["a",1])", R"("a")", "null"};
        // The wrong capital and the trailing space show that the words are matched exactly,
        // without trimming or folding case.
        case Arg::Availability: return {R"("Active")", R"("active ")", "1", "null"};
        // The accepted spelling is "white-win", with a hyphen, so the underscore form must be
        // refused.
        case Arg::ResultKind: return {R"("Draw")", R"("white_win")", "null"};
        case Arg::Filters: return {R"("all")", "7"};
    }
    return {};
}

bool required(Arg type) { return type != Arg::OptText && type != Arg::OptU64 && type != Arg::OptBool; }

const auto kLoop = CommandRuns::Loop;
const auto kTask = CommandRuns::Task;
const auto kPool = CommandRuns::TaskPool;

const std::vector<Row>& table() {
    // Built on the first call and returned by reference, so both tests that walk the table share
    // one list.
    static const std::vector<Row> rows = {
        {"stop", kLoop, {}},
        {"pause", kLoop, {}},
        {"resume", kLoop, {}},
        {"void_game", kLoop, {{"game", Arg::U64}, {"reason", Arg::Text}}},
        {"override_result", kLoop, {{"game", Arg::U64}, {"result", Arg::Text}, {"reason", Arg::Text}}},
        {"withdraw_engine", kLoop, {{"engine", Arg::Text}, {"reason", Arg::Text}}},
        {"start_tournament", kTask, {{"cfg", Arg::Json}, {"fresh", Arg::OptBool}}},
        {"resume_tournament", kTask, {{"dir", Arg::Text}}},
        {"open_tournament", kTask, {{"dir", Arg::Text}}},
        {"validate_config", kTask, {{"cfg", Arg::Json}}},
        {"output_status", kTask, {{"cfg", Arg::Json}}},
        {"demo_setup", kLoop, {}},
        {"snapshot", kLoop, {{"selectedGame", Arg::OptU64}}},
        {"completed_games", kTask, {{"filters", Arg::Filters}}},
        {"game_review", kTask, {{"game", Arg::U64}}},
        {"transcript_excerpt", kTask, {{"engine", Arg::OptText}, {"maxBytes", Arg::OptU64}}},
        {"read_text_file", kTask, {{"path", Arg::Text}, {"maxBytes", Arg::OptU64}}},
        {"export_results_csv", kTask, {{"path", Arg::Text}}},
        {"compare_runs", kPool, {{"baseline", Arg::Text}, {"current", Arg::Text}, {"anchor", Arg::OptText}}},
        {"probe_engine", kPool, {{"cmd", Arg::Text}, {"dir", Arg::OptText}, {"proto", Arg::Text}, {"args", Arg::List}}},
        {"compliance_engine", kPool,
         {{"cmd", Arg::Text}, {"dir", Arg::OptText}, {"args", Arg::List}, {"benchmark", Arg::OptBool}}},
        {"generate_human_round", kLoop, {}},
        {"publish_human_round", kLoop, {}},
        {"record_human_result", kLoop,
         {{"board", Arg::U32}, {"result", Arg::ResultKind}, {"reversedColors", Arg::OptBool}, {"reason", Arg::OptText}}},
        {"set_human_availability", kLoop, {{"participant", Arg::Text}, {"availability", Arg::Availability}}},
        {"finish_human_tournament", kLoop, {}},
        {"export_human_trf", kLoop, {{"path", Arg::Text}}},
        {"load_config", kLoop, {{"path", Arg::Text}}},
        {"save_config", kLoop, {{"path", Arg::Text}, {"cfg", Arg::Json}}},
        {"lifecycle_overview", kLoop, {}},
        {"save_setup_draft", kLoop, {{"config", Arg::Json}}},
        {"clear_setup_draft", kLoop, {}},
        {"save_named_setup", kLoop, {{"kind", Arg::Text}, {"name", Arg::Text}, {"value", Arg::Json}}},
        {"delete_named_setup", kLoop, {{"kind", Arg::Text}, {"name", Arg::Text}}},
        {"set_lifecycle_preferences", kLoop, {{"onboardingCompleted", Arg::OptBool}, {"notificationsEnabled", Arg::OptBool}}},
        {"app_info", kLoop, {}},
        {"launch_options", kLoop, {}},
        {"confirm_exit", kLoop, {}},
        {"notify_completion", kLoop, {{"title", Arg::Text}, {"body", Arg::Text}}},
        {"reveal_path", kLoop, {{"path", Arg::Text}}},
    };
    return rows;
}

// The argument object with every key valid except `key`, which is `value`
// (left out when `value` is empty).
std::string args_with(const Row& row, const std::string& key, const std::string& value) {
    // No row declares the key "unread", so each call also checks that extra keys are ignored.
    std::string out = R"({"unread":[1,2])";
    for (const ArgSpec& a : row.args) {
        // The key is a std::string, so this compares the text and not pointers. An empty key
        // matches no argument, which leaves them all valid.
        std::string v = a.key == key ? value : valid_value(a.type);
        if (!v.empty()) out += fmt::format(R"(,"{}":{})", a.key, v);
    }
    return out + "}";
}

class CommandTable : public DispatchFixture {};

TEST_F(CommandTable, EveryRowIsRecognisedAndRunsWhereItsRowSays) {
    std::set<std::string> expected;
    for (const Row& row : table()) expected.insert(row.name);
    const std::vector<std::string> names = dispatcher_->names();
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), expected);
    // The set comparison above would hide a name listed twice; the count of the plain list does
    // not.
    EXPECT_EQ(names.size(), 40u);

    // Loop commands must answer on the thread that made the call, which here is the test's own.
    const std::string loop_thread = testing::thread_name();
    for (const Row& row : table()) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(dispatcher_->row(row.name)->runs, row.runs);
        // Written paths stay in scratch space.
        std::string args = args_with(row, "", "");
        // The usual value "x" would be a path relative to the working directory, so the export
        // gets one in the scratch folder.
        if (std::string(row.name) == "export_results_csv") {
            args = fmt::format(R"({{"path":{}}})", to_json_text(JsonValue((dir_.path() / "out.csv").string())));
        }
        const Answered answered = call(row.name, args);
        // Whether the command succeeds does not matter here. Its body must have run exactly once,
        // and the answer must come from the right thread.
        EXPECT_EQ(bodies(row.name), 1);
        switch (row.runs) {
            case CommandRuns::Loop: EXPECT_EQ(answered.thread, loop_thread); break;
            case CommandRuns::Task: EXPECT_TRUE(answered.thread.starts_with("vt-task-")) << answered.thread; break;
            case CommandRuns::TaskPool:
                EXPECT_TRUE(answered.thread.starts_with("vt-blocking-")) << answered.thread;
                break;
        }
    }
}

TEST_F(CommandTable, EachArgumentErrorNamesItsKeyAndRunsNoBody) {
    // Taken before any call, so the comparison at the end covers all the refused calls together.
    const LifecycleData store_before = lifecycle_->data().value();
    const std::string view_before = snapshot_json_text(session_->snapshot().value()).value();

    int cases = 0;
    for (const Row& row : table()) {
        for (const ArgSpec& a : row.args) {
            std::vector<std::string> values = bad_values(a.type);
            // An empty string makes args_with leave the key out. For void_game this gives 6 cases
            // for "game" (five bad values and the missing key) and 3 for "reason".
            if (required(a.type)) values.push_back("");  // missing
            for (const std::string& value : values) {
                SCOPED_TRACE(fmt::format("{} {}={}", row.name, a.key, value.empty() ? "(missing)" : value));
                const Answered answered = call(row.name, args_with(row, a.key, value));
                ASSERT_FALSE(answered.answer);
                EXPECT_TRUE(answered.answer.error().starts_with(
                    fmt::format("invalid argument `{}` for command `{}`: ", a.key, row.name)))
                    << answered.answer.error();
                // The count is never reset, so a body that ran for any earlier bad value of this
                // command would show here too.
                EXPECT_EQ(bodies(row.name), 0);
                ++cases;
            }
        }
    }
    // Guards against a table or value list that has become empty, with which the loops would pass
    // without testing anything.
    EXPECT_GT(cases, 100);
    EXPECT_EQ(lifecycle_->data().value(), store_before);
    EXPECT_EQ(snapshot_json_text(session_->snapshot().value()).value(), view_before);
    // Refused calls must also leave no effect outside the stored data: no exit, no diagnostic line
    // and no notification.
    EXPECT_TRUE(exits().empty());
    EXPECT_TRUE(diagnostics().empty());
    EXPECT_TRUE(notifier_->shown.empty());
}

TEST_F(CommandTable, NamesMatchExactly) {
    for (const char* name : {"Stop", "stop ", " stop", "STOP", "app-info", "", "snapshot\n"}) {
        bool answered = false;
        // An unknown name is reported by the return value alone; the reply callback must stay
        // unused.
        EXPECT_FALSE(dispatcher_->invoke_dispatch(name, JsonValue::object(), [&](JsonAnswer) { answered = true; }))
            << name;
        EXPECT_FALSE(answered) << name;
    }
    EXPECT_EQ(unrecognised_command_text("Stop"), "command Stop not found");
    // None of the near misses may have run the real command.
    EXPECT_EQ(bodies("stop"), 0);
}

TEST_F(CommandTable, MissingStateIsNamed) {
    auto empty = std::make_shared<AppStateRegistry>();
    // Shares the runtime but has an empty registry. "stop" takes no arguments, so the first thing
    // that can fail is the lookup of its state.
    CommandDispatcher bare(empty, runtime_);
    add_shell_commands(bare);
    std::promise<JsonAnswer> answered;
    ASSERT_TRUE(bare.invoke_dispatch("stop", JsonValue::object(), [&](JsonAnswer a) { answered.set_value(a); }));
    // Waiting on the future works whether the answer came during the call or later, and it keeps
    // the captured promise alive until then.
    EXPECT_EQ(answered.get_future().get().error(), "state `Session` is not registered (command `stop`)");
}

}  // namespace
}  // namespace vantorelle

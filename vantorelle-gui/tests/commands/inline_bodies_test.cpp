// The bodies that belong to the dispatch itself, through `invoke_dispatch`.

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "dispatch_fixture.hpp"

namespace vantorelle {
namespace {

using testing::DispatchFixture;

// Tests here send a command name and JSON argument text through the dispatch, then look at the
// session, launch, guard or lifecycle objects of the base fixture to see what the command changed.
class InlineBodies : public DispatchFixture {
protected:
    // Puts a new run control into the session, replacing an earlier one, and returns a handle to
    // it. The handle shares its state with the session's copy, which is how a test sees the effect
    // of a command.
    RunControl with_run() {
        session_->control().with([](std::optional<RunControl>& c) { c = RunControl(); });
        return *session_->run_control().value();
    }
    // Folds both outcomes into one string so that a single comparison covers them: a success gets
    // the prefix "ok: ", an error stands bare. A command with nothing to return therefore reads
    // "ok: null".
    std::string error_of(std::string_view command, std::string_view args) {
        auto answered = call(command, args);
        return answered.answer ? "ok: " + *answered.answer : answered.answer.error();
    }
};

TEST_F(InlineBodies, StopKeepsTheFirstCause) {
    EXPECT_EQ(error_of("stop", "{}"), "no tournament is running");
    RunControl control = with_run();
    // The cause is set before the command runs. Both later stops still answer null, but neither
    // may replace the engine failure with the operator's cause.
    control.request_stop(kStopEngineFailure);
    EXPECT_EQ(error_of("stop", "{}"), "ok: null");
    EXPECT_EQ(error_of("stop", "{}"), "ok: null");
    EXPECT_TRUE(control.stop_requested());
    EXPECT_EQ(control.stop_cause(), std::string(kStopEngineFailure));

    // A new control has no cause yet, so here the same command records the operator.
    RunControl fresh = with_run();
    EXPECT_EQ(error_of("stop", "{}"), "ok: null");
    EXPECT_EQ(fresh.stop_cause(), std::string(kStopOperator));
}

TEST_F(InlineBodies, ResultTexts) {
    RunControl control = with_run();
    struct Case {
        const char* result;
        std::optional<GameOutcome> outcome;  // none: refused
    };
    // Only the three exact ASCII texts are accepted. A space or line break at either end, a colon
    // or a word is refused, and the refused text comes back unchanged in the error.
    const std::vector<Case> cases = {
        {"1-0", GameOutcome::WhiteWins}, {"0-1", GameOutcome::BlackWins}, {"1/2-1/2", GameOutcome::Draw},
        {"1/2-1/2 ", std::nullopt},      {" 1-0", std::nullopt},          {"draw", std::nullopt},
        {"\xC2\xBD-\xC2\xBD", std::nullopt}, {"1-0\n", std::nullopt},     {"", std::nullopt},
        {"1:0", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        // Clears what the previous case left for game 3. Otherwise the refused "1/2-1/2 " would
        // still find the draw stored by the accepted case before it.
        control.take_intervention(3);
        // The result goes through the JSON writer because "1-0\n" holds a raw line break, which is
        // not allowed inside a JSON string.
        const std::string args =
            R"({"game":3,"reason":"arbiter","result":)" + to_json_text(JsonValue(std::string(c.result))) + "}";
        const std::string answer = error_of("override_result", args);
        if (c.outcome) {
            EXPECT_EQ(answer, "ok: null");
            EXPECT_EQ(control.peek_intervention(3), Intervention(Override{"arbiter", *c.outcome}));
        } else {
            EXPECT_EQ(answer, "bad result '" + std::string(c.result) + "'");
            EXPECT_EQ(control.peek_intervention(3), std::nullopt);
        }
    }

    // The game is read before the result is looked at.
    for (const char* game : {"-1", "1.5", "\"3\""}) {
        const std::string answer =
            error_of("override_result", std::string(R"({"result":"bogus","reason":"r","game":)") + game + "}");
        EXPECT_TRUE(answer.starts_with("invalid argument `game` for command `override_result`: ")) << answer;
    }
    // The last table case was refused and left game 3 empty, so anything found now would come from
    // the three calls above.
    EXPECT_EQ(control.peek_intervention(3), std::nullopt);

    EXPECT_EQ(error_of("void_game", R"({"game":4,"reason":"hung"})"), "ok: null");
    EXPECT_EQ(control.peek_intervention(4), Intervention(Void{"hung"}));
}

TEST_F(InlineBodies, EnumerationArgumentsListTheirTexts) {
    // One capital letter is enough for a refusal. The error then lists the accepted texts in
    // backquotes, and two of them are looked for.
    const std::string kind = error_of("record_human_result", R"({"board":1,"result":"White-win"})");
    EXPECT_TRUE(kind.starts_with("invalid argument `result` for command `record_human_result`: ")) << kind;
    EXPECT_NE(kind.find("`white-win`"), std::string::npos) << kind;
    EXPECT_NE(kind.find("`adjourned-draw-for-pairing`"), std::string::npos) << kind;

    const std::string availability =
        error_of("set_human_availability", R"({"participant":"Ann","availability":"Withdrawn"})");
    EXPECT_NE(availability.find("`zero-point-bye`"), std::string::npos) << availability;
    EXPECT_NE(availability.find("`withdrawn`"), std::string::npos) << availability;

    // Accepted texts reach the desk, whose absence is the answer.
    EXPECT_EQ(error_of("record_human_result", R"({"board":1,"result":"adjourned-draw-for-pairing"})"),
              "no human tournament is running");
    EXPECT_EQ(error_of("set_human_availability", R"({"participant":"Ann","availability":"half-point-bye"})"),
              "no human tournament is running");
}

TEST_F(InlineBodies, NamedSetupKinds) {
    // Kind and name are both wrong here and the kind is reported, so it is checked before the
    // name.
    EXPECT_EQ(error_of("save_named_setup", R"({"kind":"Preset","name":"","value":{}})"),
              "kind must be 'preset' or 'engine'");
    EXPECT_EQ(error_of("save_named_setup", R"({"kind":"preset ","name":"A","value":{}})"),
              "kind must be 'preset' or 'engine'");
    // Here `value` is missing as well, and that is reported first: the arguments are read before
    // the kind is judged.
    const std::string missing = error_of("save_named_setup", R"({"kind":"Preset","name":""})");
    EXPECT_TRUE(missing.starts_with("invalid argument `value` for command `save_named_setup`: ")) << missing;
    EXPECT_EQ(error_of("delete_named_setup", R"({"kind":"ENGINE","name":"A"})"), "kind must be 'preset' or 'engine'");
    EXPECT_TRUE(lifecycle_->data().value().presets.empty());

    // A name made only of spaces counts as missing.
    EXPECT_EQ(error_of("save_named_setup", R"({"kind":"preset","name":"  ","value":{}})"), "a name is required");
    EXPECT_EQ(error_of("save_named_setup", R"({"kind":"engine","name":"SF","value":{"cmd":"sf"}})"), "ok: null");
    EXPECT_EQ(lifecycle_->data().value().engine_profiles.size(), 1u);
    // Deleting ignores the case of the name: "sf" removes the profile saved as "SF". The kind gets
    // no such leniency, as "ENGINE" above shows.
    EXPECT_EQ(error_of("delete_named_setup", R"({"kind":"engine","name":"sf"})"), "ok: null");
    EXPECT_TRUE(lifecycle_->data().value().engine_profiles.empty());
}

TEST_F(InlineBodies, ApplicationRecords) {
    EXPECT_EQ(error_of("app_info", "{}"),
              R"(ok: {"version":"0.2.0-rc.1","platform":"linux-x86_64","internet_sharing":false})");

    launch_->error = "could not load a.toml: io error: No such file or directory (os error 2)";
    // The raw string needs its own delimiter j, because the text contains a closing parenthesis
    // followed by a quote, which would end a plain raw string early.
    EXPECT_EQ(error_of("launch_options", "{}"),
              R"j(ok: {"config":null,"autostarted":false,"error":"could not load a.toml: io error: No such file or directory (os error 2)"})j");
    // Reading the launch options leaves the error in place, so a second reading would see it
    // again.
    EXPECT_EQ(launch_->error, "could not load a.toml: io error: No such file or directory (os error 2)");

    EXPECT_FALSE(guard_->confirmed.load());
    EXPECT_EQ(error_of("confirm_exit", "{}"), "ok: null");
    EXPECT_TRUE(guard_->confirmed.load());
    // The exit request is recorded by the fixture, with code 0, while the test process goes on.
    EXPECT_EQ(exits(), std::vector<int>{0});

    EXPECT_EQ(error_of("game_review", R"({"game":5})"), "game 5 is no longer in the review history");
}

TEST_F(InlineBodies, TheConnectedLineIsWrittenOnce) {
    // A snapshot call with a bad argument is refused before it counts as a connection, so no line
    // is written yet.
    EXPECT_TRUE(error_of("snapshot", R"({"selectedGame":"1"})").starts_with("invalid argument `selectedGame`"));
    EXPECT_TRUE(diagnostics().empty());

    // Eight threads with five calls each make 40 snapshots racing for the first connection. Odd
    // calls leave `selectedGame` out and even calls send null; both must be accepted.
    std::vector<std::thread> threads;
    std::atomic<int> ok{0};
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            for (int j = 0; j < 5; ++j) {
                if (call("snapshot", j % 2 ? "{}" : R"({"selectedGame":null})").answer) ++ok;
            }
        });
    }
    // The counter and the diagnostics are read only after every thread has finished.
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(ok.load(), 40);
    EXPECT_EQ(diagnostics(), std::vector<std::string>{std::string(kConnectedLine)});
}

}  // namespace
}  // namespace vantorelle

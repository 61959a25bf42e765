// The nine spectator rows through the command table: where each runs, its
// argument errors, and the exact answers.

#include "commands/broadcast_rows.hpp"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "broadcast/service.hpp"
#include "dispatch_fixture.hpp"

namespace vantorelle {
namespace {

using testing::Answered;

// Puts the service and the sharing state where the command rows look for them, then registers the
// rows. The tests keep their own pointer to the service, so they can compare what a row answers
// with what the service itself reports.
class BroadcastRows : public testing::DispatchFixture {
protected:
    BroadcastRows() {
        BroadcastOptions options;
        options.bind_address = "127.0.0.1";
        // A fixed clock makes the timestamp in the expected chat message exact.
        options.clocks.wall_seconds = [] { return std::uint64_t{1'700'000'000}; };
        broadcast_ = std::make_shared<BroadcastState>(options);
        state_->put<BroadcastState>(broadcast_);
        state_->put<InternetShareState>(share_);
        add_broadcast_commands(*dispatcher_);
    }
    // A test that fails halfway can leave the server running, so it is stopped here too. The
    // result no longer matters.
    ~BroadcastRows() override { (void)broadcast_->stop(); }

    // For tests that need the answer and not the thread it was made on.
    JsonAnswer answer(std::string_view command, std::string_view args = "{}") { return call(command, args).answer; }

    std::shared_ptr<BroadcastState> broadcast_;
    // Built by its initializer before the constructor body runs, so it is ready to be registered
    // there.
    std::shared_ptr<InternetShareState> share_ = std::make_shared<InternetShareState>();
};

// Also the expected answer after a run on another port: a stopped service reports 8787 again, not
// the port it last used. The comparison is on the whole text, so the order of the fields counts.
const std::string kStopped =
    R"({"running":false,"port":8787,"local_url":null,"network_url":null,"chat_enabled":true,"viewers":0})";
const std::string kNoShare =
    R"({"running":false,"url":null,"provider":"Cloudflare Quick Tunnel","temporary":true,"connector_version":"2026.7.3"})";
// The tests expect this refusal, so they hold for builds without one-click sharing.
const std::string kUnsupported = "one-click Internet sharing currently supports Windows x64 builds";

TEST_F(BroadcastRows, RunWhereTheTableSaysAndRefuseBadArguments) {
    struct Row {
        const char* name;
        CommandRuns runs;
        std::vector<std::pair<const char*, std::vector<std::string>>> bad;  // key, refused values ("" = missing)
        const char* valid;
    };
    // Refused values are JSON text, so R"("0")" is a string and 1 is a number where a boolean is
    // due; 65536 is one past the largest port. Row order matters: start_broadcast really starts a
    // server, and the stop_broadcast row after it ends that run.
    const Row rows[] = {
        {"start_broadcast", CommandRuns::Loop,
         {{"port", {"", "65536", R"("0")", "-1", "null"}}, {"chatEnabled", {"", "1", "null"}}},
         R"({"port":0,"chatEnabled":true})"},
        {"stop_broadcast", CommandRuns::Loop, {}, "{}"},
        {"broadcast_status", CommandRuns::Loop, {}, "{}"},
        {"broadcast_messages", CommandRuns::Loop, {}, "{}"},
        {"send_broadcast_message", CommandRuns::Loop, {{"author", {"", "1"}}, {"text", {"", "null"}}},
         R"({"author":"Arbiter","text":"hi"})"},
        {"clear_broadcast_chat", CommandRuns::Loop, {}, "{}"},
        {"start_internet_broadcast", CommandRuns::TaskPool,
         {{"port", {"", "1.5"}}, {"chatEnabled", {"", R"("true")"}}}, R"({"port":0,"chatEnabled":true})"},
        {"stop_internet_broadcast", CommandRuns::Loop, {}, "{}"},
        {"internet_broadcast_status", CommandRuns::Loop, {}, "{}"},
    };
    // Loop rows are expected to run on the calling thread, which is this one.
    const std::string loop_thread = testing::thread_name();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_NE(dispatcher_->row(row.name), nullptr);
        EXPECT_EQ(dispatcher_->row(row.name)->runs, row.runs);
        for (const auto& [key, values] : row.bad) {
            for (const std::string& value : values) {
                // Parsed afresh for each value, so one argument is wrong at a time and the error
                // must name that key.
                auto args = parse(row.valid);
                if (value.empty()) {
                    args.as_object().erase(key);
                } else {
                    args.as_object().insert(key, parse(value));
                }
                const Answered refused = call(row.name, to_json_text(args));
                ASSERT_FALSE(refused.answer) << key << "=" << value;
                // The text after the prefix depends on the value, so only the prefix is compared.
                EXPECT_TRUE(refused.answer.error().starts_with(
                    fmt::format("invalid argument `{}` for command `{}`: ", key, row.name)))
                    << refused.answer.error();
            }
        }
        // No refused call may have reached the command's body. The valid call then has to reach it
        // exactly once, even where the command itself answers with an error, as posting to a
        // stopped server does.
        EXPECT_EQ(bodies(row.name), 0);
        const Answered answered = call(row.name, row.valid);
        EXPECT_EQ(bodies(row.name), 1);
        if (row.runs == CommandRuns::Loop) {
            EXPECT_EQ(answered.thread, loop_thread);
        } else {
            EXPECT_TRUE(answered.thread.starts_with("vt-blocking-")) << answered.thread;
        }
    }
    // Holds because the start was stopped by the next row and the sharing start is refused.
    EXPECT_FALSE(broadcast_->status().running);
}

// One continuous story, in which each step relies on the state left by the one before: stopped,
// refused starts, running, chat, stopped again.
TEST_F(BroadcastRows, ExactAnswers) {
    EXPECT_EQ(answer("broadcast_status"), JsonAnswer(kStopped));
    EXPECT_EQ(answer("broadcast_messages"), JsonAnswer("[]"));
    EXPECT_EQ(answer("send_broadcast_message", R"({"author":"Arbiter","text":"hi"})"),
              JsonAnswer(std::unexpected(std::string("broadcast is not running"))));
    EXPECT_EQ(answer("clear_broadcast_chat"), JsonAnswer(std::unexpected(std::string("broadcast is not running"))));
    // Stopping what does not run is no error, unlike posting or clearing.
    EXPECT_EQ(answer("stop_broadcast"), JsonAnswer("null"));
    EXPECT_EQ(answer("internet_broadcast_status"), JsonAnswer(kNoShare));
    EXPECT_EQ(answer("stop_internet_broadcast"), JsonAnswer("null"));
    // The last port below the allowed range. Port 0 lies below it too, but is accepted further
    // down as a request for any free port.
    EXPECT_EQ(answer("start_broadcast", R"({"port":1023,"chatEnabled":true})"),
              JsonAnswer(std::unexpected(std::string("choose a port from 1024 to 65535"))));
    // Refused before anything starts, whatever the port.
    EXPECT_EQ(answer("start_internet_broadcast", R"({"port":8787,"chatEnabled":true})"),
              JsonAnswer(std::unexpected(kUnsupported)));
    // Port 80 would fail the range check, so this answer shows that the sharing refusal comes
    // first.
    EXPECT_EQ(answer("start_internet_broadcast", R"({"port":80,"chatEnabled":true})"),
              JsonAnswer(std::unexpected(kUnsupported)));
    EXPECT_EQ(answer("broadcast_status"), JsonAnswer(kStopped));

    const JsonAnswer started = answer("start_broadcast", R"({"port":0,"chatEnabled":true})");
    ASSERT_TRUE(started) << started.error();
    // The port and the network address differ between runs and machines, so they are taken from
    // the service and built into the expected text. Without a network address the field is null,
    // without quotes.
    const std::string port = std::to_string(broadcast_->status().port);
    const auto network = broadcast_->status().network_url;
    EXPECT_EQ(*started, R"({"running":true,"port":)" + port + R"(,"local_url":"http://127.0.0.1:)" + port +
                            R"(","network_url":)" + (network ? "\"" + *network + "\"" : std::string("null")) +
                            R"(,"chat_enabled":true,"viewers":0})");
    EXPECT_EQ(answer("broadcast_status"), started);
    // Asks for chat off on purpose: the later status checks against started show that a refused
    // start changed nothing.
    EXPECT_EQ(answer("start_broadcast", R"({"port":0,"chatEnabled":false})"),
              JsonAnswer(std::unexpected(std::string("broadcast is already running"))));

    // The same text is expected as the answer to the post and as the single entry of the list.
    // Nothing was stored while the server was stopped, so the id is 1.
    const std::string posted =
        R"({"id":1,"author":"Arbiter","text":"Round 2 starts","timestamp":1700000000,"operator":true})";
    EXPECT_EQ(answer("send_broadcast_message", R"({"author":"Arbiter","text":"Round 2 starts"})"), JsonAnswer(posted));
    EXPECT_EQ(answer("broadcast_messages"), JsonAnswer("[" + posted + "]"));
    EXPECT_EQ(answer("clear_broadcast_chat"), JsonAnswer("null"));
    EXPECT_EQ(answer("broadcast_messages"), JsonAnswer("[]"));
    // A running server is left as it is.
    EXPECT_EQ(answer("start_internet_broadcast", R"({"port":9000,"chatEnabled":false})"),
              JsonAnswer(std::unexpected(kUnsupported)));
    EXPECT_EQ(answer("broadcast_status"), started);
    EXPECT_EQ(answer("stop_internet_broadcast"), JsonAnswer("null"));
    // Ending the sharing leaves the local server running.
    EXPECT_EQ(answer("broadcast_status"), started);
    EXPECT_EQ(answer("stop_broadcast"), JsonAnswer("null"));
    EXPECT_EQ(answer("broadcast_status"), JsonAnswer(kStopped));
}

}  // namespace
}  // namespace vantorelle

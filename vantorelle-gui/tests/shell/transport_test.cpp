// The page message's decoding and the scripts that carry answers and events.

#include "shell/transport.hpp"

#include <gtest/gtest.h>

namespace vantorelle {
namespace {

// Pins the text forms exchanged with the page: an incoming message becomes an id, a name and an
// argument object or else an error text, and outgoing replies and events become strings the page
// can take apart.
TEST(PageMessage, DecodesTheThreeMembersAndKeepsLargeIntegers) {
    auto message = decode_page_message(R"({"id":7,"name":"save_config","argument":{"seed":18446744073709551615}})");
    ASSERT_TRUE(message);
    EXPECT_EQ(message->id, 7u);
    EXPECT_EQ(message->name, "save_config");
    // This is 2^64 - 1, which a double would round up to 2^64, so the match shows the integer was
    // not read as floating point.
    EXPECT_EQ(message->argument.find("seed")->as_u64(), 18446744073709551615u);
}

TEST(PageMessage, RefusesMalformedMessages) {
    // The id must be a whole number of zero or more, and the argument must be an object: absent,
    // list and null are all refused.
    const char* cases[] = {
        "",
        "[1]",
        R"({"id":-1,"name":"x","argument":{}})",
        R"({"id":1.5,"name":"x","argument":{}})",
        R"({"name":"x","argument":{}})",
        R"({"id":3,"argument":{}})",
        R"({"id":4,"name":5,"argument":{}})",
        R"({"id":5,"name":"x"})",
        R"({"id":6,"name":"x","argument":[]})",
        R"({"id":7,"name":"x","argument":null})",
    };
    for (const char* text : cases) {
        auto message = decode_page_message(text);
        ASSERT_FALSE(message) << text;
        EXPECT_TRUE(message.error().starts_with("malformed command message: ")) << message.error();
    }
    // Members beyond the three are the page's business.
    EXPECT_TRUE(decode_page_message(R"({"id":1,"name":"x","argument":{},"key":"k"})"));
}

TEST(PageScripts, CarryTextsUnchanged) {
    EXPECT_EQ(reply_text(std::string(R"({"a":1})")), R"(1{"a":1})");
    // The first character is the status, 1 for success and 0 for an error, and the rest is the
    // text as given, so "0 games" becomes "00 games".
    EXPECT_EQ(reply_text(std::unexpected(std::string("0 games"))), "00 games");
    // The payload travels as a string literal inside the script, so its quotes and backslashes are
    // escaped once more.
    EXPECT_EQ(event_script("vantorelle://event", R"({"a":"</script>\n"})"),
              R"(window.__vantorelleIpc&&window.__vantorelleIpc.event("vantorelle://event","{\"a\":\"</script>\\n\"}");)");
}

}  // namespace
}  // namespace vantorelle

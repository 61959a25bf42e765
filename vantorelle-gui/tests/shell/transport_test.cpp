// The page message's decoding and the scripts that carry answers and events.

#include "shell/transport.hpp"

#include <gtest/gtest.h>

namespace vantorelle {
namespace {

TEST(PageMessage, DecodesTheThreeMembersAndKeepsLargeIntegers) {
    auto message = decode_page_message(R"({"id":7,"name":"save_config","argument":{"seed":18446744073709551615}})");
    ASSERT_TRUE(message);
    EXPECT_EQ(message->id, 7u);
    EXPECT_EQ(message->name, "save_config");
    EXPECT_EQ(message->argument.find("seed")->as_u64(), 18446744073709551615u);
}

TEST(PageMessage, RefusesMalformedMessagesNamingTheIdWhenKnown) {
    struct Case {
        const char* text;
        std::optional<std::uint64_t> id;
    };
    const Case cases[] = {
        {"", std::nullopt},
        {"[1]", std::nullopt},
        {R"({"id":-1,"name":"x","argument":{}})", std::nullopt},
        {R"({"id":1.5,"name":"x","argument":{}})", std::nullopt},
        {R"({"name":"x","argument":{}})", std::nullopt},
        {R"({"id":3,"argument":{}})", 3},
        {R"({"id":4,"name":5,"argument":{}})", 4},
        {R"({"id":5,"name":"x"})", 5},
        {R"({"id":6,"name":"x","argument":[]})", 6},
        {R"({"id":7,"name":"x","argument":null})", 7},
    };
    for (const auto& c : cases) {
        auto message = decode_page_message(c.text);
        ASSERT_FALSE(message) << c.text;
        EXPECT_EQ(message.error().id, c.id) << c.text;
        EXPECT_TRUE(message.error().text.starts_with("malformed command message: ")) << message.error().text;
    }
}

TEST(PageScripts, CarryTextsAsStringLiterals) {
    EXPECT_EQ(answer_script(3, std::string(R"({"a":"</script>"})")),
              R"(window.__vantorelleIpc&&window.__vantorelleIpc.answer(3,true,"{\"a\":\"</script>\"}");)");
    EXPECT_EQ(answer_script(4, std::unexpected(std::string("bad\n\"x\""))),
              R"(window.__vantorelleIpc&&window.__vantorelleIpc.answer(4,false,"bad\n\"x\"");)");
    EXPECT_EQ(event_script("vantorelle://finished", "null"),
              R"(window.__vantorelleIpc&&window.__vantorelleIpc.event("vantorelle://finished","null");)");
}

}  // namespace
}  // namespace vantorelle

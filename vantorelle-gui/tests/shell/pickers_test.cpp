// The file pickers' requests and the answers queue of automation mode.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "json/reader.hpp"
#include "shell/pickers.hpp"

namespace vantorelle {
namespace {

// Covers the way from the page's JSON to a picker request or a refusal text, the queue of prepared
// answers used instead of a real dialog, and the text forms of an outcome for the log and the
// page. This helper serves the accepting tests: its text must be valid JSON, since the parse
// result is dereferenced at once, and a refusal is recorded as a failure while a default request
// lets the test go on.
PickerRequest read(const std::string& text) {
    auto request = read_picker_request(*parse_json_value(text));
    EXPECT_TRUE(request.has_value()) << text << ": " << (request ? "" : request.error());
    return request.value_or(PickerRequest{});
}

TEST(PickerRequest, ReadsTheOptionsThePageSends) {
    // The two raw literals join into one JSON text. An explicit multiple of false is accepted;
    // only true is refused.
    const auto r = read(
        R"({"kind":"save","options":{"title":"Save configuration","defaultPath":"match.toml","multiple":false,)"
        R"("filters":[{"name":"Tournament","extensions":["toml","TOML"]}]}})");
    EXPECT_TRUE(r.save);
    EXPECT_EQ(r.title, "Save configuration");
    EXPECT_EQ(r.default_path, "match.toml");
    ASSERT_EQ(r.filters.size(), 1U);
    EXPECT_EQ(r.filters[0].extensions, (std::vector<std::string>{"toml", "TOML"}));
    const auto folder = read(R"({"kind":"open","options":{"directory":true}})");
    EXPECT_FALSE(folder.save);
    EXPECT_TRUE(folder.directory);
    // The options member may be left out altogether, and an unset path stays absent rather than
    // becoming empty text.
    EXPECT_FALSE(read(R"({"kind":"open"})").default_path.has_value());
}

TEST(PickerRequest, Refusals) {
    // Each text is valid JSON that breaks one rule, so the exact wording shows which check refused
    // it. A missing kind gets the same text as an unknown one, while a filter without extensions
    // and a filter with a non-text extension get different texts.
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {R"({"kind":"open","options":{"multiple":true}})", "choosing several files is not supported"},
        {R"({"kind":"delete"})", "dialog kind must be 'open' or 'save'"},
        {R"({"options":{}})", "dialog kind must be 'open' or 'save'"},
        {R"({"kind":"open","options":[]})", "dialog options must be an object"},
        {R"({"kind":"open","options":{"title":5}})", "dialog option title must be text"},
        {R"({"kind":"open","options":{"directory":"yes"}})", "dialog option directory must be true or false"},
        {R"({"kind":"open","options":{"filters":{}}})", "dialog option filters must be a list"},
        {R"({"kind":"open","options":{"filters":[{"name":"x"}]}})",
         "each dialog filter needs a name and a list of extensions"},
        {R"({"kind":"open","options":{"filters":[{"name":"x","extensions":[1]}]}})",
         "dialog filter extensions must be text"},
    };
    for (const auto& c : cases) {
        auto request = read_picker_request(*parse_json_value(c.text));
        ASSERT_FALSE(request.has_value()) << c.text;
        EXPECT_EQ(request.error(), c.error) << c.text;
    }
}

TEST(PickerAnswers, OneAnswerALineThenNull) {
    // The carriage return is stripped, the blank line is skipped and the word null counts as an
    // answer, so five line breaks' worth of text gives three answers.
    auto answers = PickerAnswers::from_text("/home/u/Documents/a.toml\r\nnull\n\n/with space/b c.toml\n");
    EXPECT_EQ(answers.size(), 3U);
    EXPECT_EQ(answers.next(), "/home/u/Documents/a.toml");
    EXPECT_EQ(answers.next(), std::nullopt);
    EXPECT_EQ(answers.next(), "/with space/b c.toml");
    // The queue is now empty and gives the same value as the null line did; the path read in
    // between shows that the null line used up one answer.
    EXPECT_EQ(answers.next(), std::nullopt);
    EXPECT_EQ(answers.next(), std::nullopt);
}

TEST(PickerAnswers, UnreadableFileGivesItsReasonAndNulls) {
    // Loading returns a queue even when it fails, so the caller can report the problem and still
    // ask for answers.
    auto [answers, problem] = PickerAnswers::load("/nonexistent/answers.txt");
    ASSERT_TRUE(problem.has_value());
    EXPECT_NE(problem->find("/nonexistent/answers.txt"), std::string::npos);
    // Error 2 is ENOENT, no such file or directory.
    EXPECT_NE(problem->find("(os error 2)"), std::string::npos);
    EXPECT_EQ(answers.next(), std::nullopt);

    const auto file = std::filesystem::temp_directory_path() / "vt-picker-answers.txt";
    std::ofstream(file) << "/a\nnull\n";
    auto [read_back, none] = PickerAnswers::load(file);
    EXPECT_FALSE(none.has_value());
    EXPECT_EQ(read_back.size(), 2U);
    std::filesystem::remove(file);
}

TEST(PickerAnswers, LogLineAndAnswerText) {
    PickerRequest open;
    open.title = "Open configuration";
    // The title is quoted in the log but the path is written bare, spaces included.
    EXPECT_EQ(picker_log_line(open, std::string("/a b.toml")), R"(dialog: open "Open configuration" -> /a b.toml)");
    PickerRequest save;
    save.save = true;
    EXPECT_EQ(picker_log_line(save, std::nullopt), R"(dialog: save "" -> null)");
    // The answer is JSON, so quotes inside the path are escaped, and no choice becomes a bare
    // null.
    EXPECT_EQ(picker_answer_json(std::string("/a \"q\".toml")), R"("/a \"q\".toml")");
    EXPECT_EQ(picker_answer_json(std::nullopt), "null");
}

}  // namespace
}  // namespace vantorelle

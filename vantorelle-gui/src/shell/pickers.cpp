/*
 * Checks the page's dialog message and turns it into a PickerRequest, and supplies scripted
 * answers in automation mode. Reading stops at the first bad member and returns its error text, so
 * a caller gets no half-filled request. PickerAnswers hands out its lines in file order, and the
 * last two functions write one optional answer as a log line and as JSON.
 */
#include "shell/pickers.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

namespace vantorelle {

namespace {

// An absent member and an explicit null both read as empty text; only a value of another type is
// an error.
std::expected<std::string, std::string> text_member(const JsonValue& options, std::string_view key) {
    const JsonValue* v = options.find(key);
    if (v == nullptr || v->is_null()) return std::string();
    if (!v->is_string()) return std::unexpected(fmt::format("dialog option {} must be text", key));
    return v->as_string();
}

std::expected<bool, std::string> bool_member(const JsonValue& options, std::string_view key) {
    const JsonValue* v = options.find(key);
    if (v == nullptr || v->is_null()) return false;
    if (!v->is_bool()) return std::unexpected(fmt::format("dialog option {} must be true or false", key));
    return v->as_bool();
}

}  // namespace

std::expected<PickerRequest, std::string> read_picker_request(const JsonValue& message) {
    const JsonValue* kind = message.find("kind");
    PickerRequest request;
    if (kind == nullptr || !kind->is_string() || (kind->as_string() != "open" && kind->as_string() != "save")) {
        return std::unexpected(std::string("dialog kind must be 'open' or 'save'"));
    }
    request.save = kind->as_string() == "save";
    const JsonValue* options = message.find("options");
    // Without options the request keeps its defaults: empty title, no directory, no default path,
    // no filters.
    if (options == nullptr || options->is_null()) return request;
    if (!options->is_object()) return std::unexpected(std::string("dialog options must be an object"));

    auto title = text_member(*options, "title");
    if (!title) return std::unexpected(title.error());
    request.title = *title;
    auto directory = bool_member(*options, "directory");
    if (!directory) return std::unexpected(directory.error());
    request.directory = *directory;
    auto multiple = bool_member(*options, "multiple");
    if (!multiple) return std::unexpected(multiple.error());
    if (*multiple) return std::unexpected(std::string("choosing several files is not supported"));
    auto default_path = text_member(*options, "defaultPath");
    if (!default_path) return std::unexpected(default_path.error());
    // An empty path counts as none, so default_path never holds an empty string.
    if (!default_path->empty()) request.default_path = *default_path;

    if (const JsonValue* filters = options->find("filters"); filters != nullptr && !filters->is_null()) {
        if (!filters->is_array()) return std::unexpected(std::string("dialog option filters must be a list"));
        for (const JsonValue& f : filters->as_array()) {
            const JsonValue* name = f.find("name");
            const JsonValue* extensions = f.find("extensions");
            if (name == nullptr || !name->is_string() || extensions == nullptr || !extensions->is_array()) {
                return std::unexpected(std::string("each dialog filter needs a name and a list of extensions"));
            }
            PickerFilter filter{name->as_string(), {}};
            for (const JsonValue& e : extensions->as_array()) {
                if (!e.is_string()) return std::unexpected(std::string("dialog filter extensions must be text"));
                filter.extensions.push_back(e.as_string());
            }
            request.filters.push_back(std::move(filter));
        }
    }
    return request;
}

// Blank lines are skipped and use up no turn: the four lines /a, blank, null, /b queue three
// answers, namely /a, no answer and /b.
PickerAnswers PickerAnswers::from_text(std::string_view text) {
    PickerAnswers answers;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // A last line without a newline runs to the end of the text; start then passes the size
        // and the loop stops.
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        // With CRLF line ends the CR must go before the comparison, or a null line would be queued
        // as a path.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line == "null") {
            answers.answers_.emplace_back(std::nullopt);
        } else if (!line.empty()) {
            answers.answers_.emplace_back(std::string(line));
        }
        start = end + 1;
    }
    return answers;
}

std::pair<PickerAnswers, std::optional<std::string>> PickerAnswers::load(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        // errno is copied first because the string and formatting calls below may change it.
        const int error = errno;
        return {PickerAnswers{}, fmt::format("cannot read the dialog answers {}: {} (os error {})", file.string(),
                                             std::strerror(error), error)};
    }
    std::ostringstream text;
    text << in.rdbuf();
    // An empty file is no error: copying no characters sets the fail state on text, not on in, and
    // the queue is just empty.
    if (in.bad()) {
        return {PickerAnswers{}, fmt::format("cannot read the dialog answers {}", file.string())};
    }
    return {from_text(text.str()), std::nullopt};
}

// A queued null and a used-up queue both return nullopt; only size, asked before the call, tells
// them apart.
std::optional<std::string> PickerAnswers::next() {
    if (answers_.empty()) return std::nullopt;
    auto answer = std::move(answers_.front());
    answers_.pop_front();
    return answer;
}

std::string picker_log_line(const PickerRequest& request, const std::optional<std::string>& answer) {
    return fmt::format("dialog: {} \"{}\" -> {}", request.save ? "save" : "open", request.title,
                       answer ? *answer : std::string("null"));
}

// Going through JsonValue quotes and escapes the path, so one that holds a quote or backslash
// still arrives as a single string.
std::string picker_answer_json(const std::optional<std::string>& answer) {
    return answer ? to_json_text(JsonValue(*answer)) : std::string("null");
}

}  // namespace vantorelle

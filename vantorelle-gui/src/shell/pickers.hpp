#pragma once
// The page's two file pickers: what a request asks, and the answers queue
// that stands in for the operator in automation mode.

#include <deque>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "json/value.hpp"

namespace vantorelle {

struct PickerFilter {
    std::string name;
    std::vector<std::string> extensions;
};

struct PickerRequest {
    bool save = false;  // "save", else "open"
    std::string title;
    bool directory = false;
    std::optional<std::string> default_path;
    std::vector<PickerFilter> filters;
};

// Reads {kind, options} as the page's `dialog.open` / `dialog.save` send
// them. Refused: another kind, `multiple` true (one path is answered),
// mistyped options.
std::expected<PickerRequest, std::string> read_picker_request(const JsonValue& message);

// The queue of "--dialog-answers=FILE": one answer a line, a path or
// "null"; an empty queue answers null.
class PickerAnswers {
public:
    // An unreadable file gives an empty queue and its reason.
    static std::pair<PickerAnswers, std::optional<std::string>> load(const std::filesystem::path& file);
    static PickerAnswers from_text(std::string_view text);

    std::optional<std::string> next();
    std::size_t size() const { return answers_.size(); }

private:
    std::deque<std::optional<std::string>> answers_;
};

// The standard-error line of one answered request:
// "dialog: open "Open configuration" -> /home/u/a.toml" (or "-> null").
std::string picker_log_line(const PickerRequest& request, const std::optional<std::string>& answer);

// The picker's answer as the page reads it: a JSON string or null.
std::string picker_answer_json(const std::optional<std::string>& answer);

}  // namespace vantorelle

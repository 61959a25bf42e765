#pragma once
// Text rules of validation that go beyond ASCII: trimming Unicode white space
// and the full Unicode lower-case mapping used by the initial ranking.

#include <string>
#include <string_view>

namespace vantorelle::validation_text {

// `text` without Unicode White_Space characters at either end. Invalid UTF-8
// is never trimmed.
std::string_view trim_white_space(std::string_view text);

// The full (not simple) Unicode lower-case mapping of a UTF-8 text, locale
// independent, as UTF-8. Invalid sequences come out as U+FFFD.
std::string full_lower_case(std::string_view text);

}  // namespace vantorelle::validation_text

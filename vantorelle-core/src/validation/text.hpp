#pragma once
// The full Unicode lower-case mapping used by the initial ranking.

#include <string>
#include <string_view>

namespace vantorelle::validation_text {

// The full (not simple) Unicode lower-case mapping of a UTF-8 text, locale
// independent, as UTF-8. Invalid sequences come out as U+FFFD.
std::string full_lower_case(std::string_view text);

}  // namespace vantorelle::validation_text

/*
 * Lower-cases text by decoding UTF-8 into ICU's UTF-16 string, mapping it there and encoding the
 * result back.
 */
#include "validation/text.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace vantorelle::validation_text {

std::string full_lower_case(std::string_view text) {
    icu::UnicodeString s =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // The root locale keeps "I" becoming "i" even on a machine set to Turkish.
    s.toLower(icu::Locale::getRoot());
    std::string out;
    s.toUTF8String(out);
    return out;
}

}  // namespace vantorelle::validation_text

// Arbitrary lines through the JSON reader and the event decoder: a refused
// record gives one of the decoder's sentences, and an accepted one writes a
// line that reads back as the same event.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "events/decode.hpp"

namespace {

namespace vt = vantorelle;

bool known_error(std::string_view e) {
    for (std::string_view start : {"missing field `", "duplicate field `", "invalid type: ", "invalid value: ",
                                   "invalid length ", "unknown variant `"}) {
        if (e.starts_with(start)) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto node = vt::parse_json(text);
    if (!node || !node->is_object()) return 0;
    auto event = vt::decode_event(node->members());
    if (!event) {
        if (!known_error(event.error())) __builtin_trap();
        return 0;
    }
    std::string line;
    if (!vt::LoggedEvent{0, 0, 0, *event}.serialize(line)) __builtin_trap();
    auto again = vt::parse_json(line);
    if (!again) __builtin_trap();
    auto back = vt::decode_event(again->members());
    if (!back || *back != *event) __builtin_trap();
    return 0;
}

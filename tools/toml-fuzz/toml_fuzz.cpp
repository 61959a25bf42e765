// Arbitrary bytes through the reader; an accepted document must survive the
// walks that callers make over it, and a refused one must lay out its error.

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "toml/toml.hpp"

namespace {

namespace toml = vantorelle::toml;

std::size_t walk(const toml::Value& v, std::string_view text) {
    // Every span lies inside the text.
    if (v.span.begin > v.span.end || v.span.end > text.size()) __builtin_trap();
    std::size_t n = 1;
    if (v.is_array()) {
        for (const auto& item : v.as_array().items) n += walk(item, text);
    } else if (v.is_table()) {
        const auto& entries = v.as_table().entries;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (i > 0 && !(entries[i - 1].key.text < entries[i].key.text)) __builtin_trap();
            const auto& k = entries[i].key;
            if (k.span.begin > k.span.end || k.span.end > text.size()) __builtin_trap();
            n += walk(entries[i].value, text);
        }
    } else if (v.is_string()) {
        // Strings survive the writer and read back unchanged.
        auto written = toml::write_string(v.as_string());
        if (!written) __builtin_trap();
        auto back = toml::parse("k = " + *written);
        if (!back || back->as_table().entries.at(0).value.as_string() != v.as_string()) __builtin_trap();
    } else if (v.is_float()) {
        // Floats survive the writer bit for bit (nan only keeps its sign).
        const double d = v.as_float();
        auto back = toml::parse("k = " + toml::write_float(d));
        if (!back) __builtin_trap();
        const double r = back->as_table().entries.at(0).value.as_float();
        if (std::isnan(d) ? !std::isnan(r) || std::signbit(r) != std::signbit(d)
                          : std::bit_cast<std::uint64_t>(r) != std::bit_cast<std::uint64_t>(d)) {
            __builtin_trap();
        }
    } else if (v.is_integer()) {
        (void)v.as_integer().to_string();
    } else if (v.is_datetime()) {
        (void)v.as_datetime().to_string();
    }
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto doc = toml::parse(text);
    if (doc) {
        walk(*doc, text);
    } else {
        const auto& e = doc.error();
        if (e.display.empty() || e.span.begin > e.span.end || e.span.end > text.size()) __builtin_trap();
    }
    return 0;
}

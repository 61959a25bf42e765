#pragma once
// Laying out the shortest round-trip digits of a finite double (internal to
// the JSON layer).

#include <charconv>
#include <cstddef>
#include <cstring>

namespace vantorelle {

// Writes `value` (finite) into `buf` (at least 40 bytes) and returns the
// length. Plain notation for exponents -5 .. 15 with ".0" on whole values;
// otherwise d.ddde-N, and e+N when `plus_sign`, eN otherwise.
inline std::size_t format_double(char* buf, double value, bool plus_sign) {
    char sci[40];
    const auto r = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
    const char* p = sci;
    const char* end = r.ptr;
    char* o = buf;
    if (*p == '-') {
        *o++ = '-';
        ++p;
    }
    // Significant digits without the point.
    char digits[24];
    std::size_t nd = 0;
    while (p < end && *p != 'e') {
        if (*p != '.') digits[nd++] = *p;
        ++p;
    }
    ++p;  // 'e'
    bool neg_exp = false;
    if (*p == '-' || *p == '+') {
        neg_exp = *p == '-';
        ++p;
    }
    int exp = 0;
    while (p < end) exp = exp * 10 + (*p++ - '0');
    if (neg_exp) exp = -exp;

    if (exp >= -5 && exp <= 15) {
        if (exp >= 0) {
            const std::size_t whole = static_cast<std::size_t>(exp) + 1;
            for (std::size_t k = 0; k < whole; ++k) *o++ = k < nd ? digits[k] : '0';
            *o++ = '.';
            if (nd > whole) {
                std::memcpy(o, digits + whole, nd - whole);
                o += nd - whole;
            } else {
                *o++ = '0';
            }
        } else {
            *o++ = '0';
            *o++ = '.';
            for (int k = 0; k < -exp - 1; ++k) *o++ = '0';
            std::memcpy(o, digits, nd);
            o += nd;
        }
        return static_cast<std::size_t>(o - buf);
    }
    *o++ = digits[0];
    if (nd > 1) {
        *o++ = '.';
        std::memcpy(o, digits + 1, nd - 1);
        o += nd - 1;
    }
    *o++ = 'e';
    if (exp < 0) {
        *o++ = '-';
        exp = -exp;
    } else if (plus_sign) {
        *o++ = '+';
    }
    const auto er = std::to_chars(o, o + 8, exp);
    return static_cast<std::size_t>(er.ptr - buf);
}

}  // namespace vantorelle

/*
 * Does its arithmetic word by word from the lowest word up, handing a carry or borrow to the next
 * word and dropping what leaves the top one, so results wrap. A number can be assembled by placing
 * fields with shifted and adding them; the comparison then reads from the top word down.
 */
#pragma once
// A fixed-width signed integer of N 64-bit words (two's complement, least
// significant word first). The solver packs its lexicographic quality into
// one such number per pair, so the matching compares whole pairings exactly.

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>

namespace vantorelle::dutch_detail {

template <std::size_t N>
struct Wide {
    std::array<std::uint64_t, N> w{};

    static Wide shifted(std::uint64_t value, unsigned bit) {
        Wide r;
        const unsigned word = bit / 64;
        const unsigned off = bit % 64;
        if (word < N) r.w[word] = value << off;
        // The off test also prevents a shift by 64, which is undefined. With N = 2, bit 70 puts
        // value << 6 in word 1 and the overflow is dropped.
        if (off != 0 && word + 1 < N) r.w[word + 1] = value >> (64 - off);
        return r;
    }

    Wide& operator+=(const Wide& o) {
        unsigned char carry = 0;
        for (std::size_t i = 0; i < N; ++i) {
            const std::uint64_t s = w[i] + o.w[i];
            const std::uint64_t t = s + carry;
            // At most one of the two tests holds: a sum that wrapped is at most 2^64 - 2, so
            // adding the carry cannot wrap it again.
            carry = static_cast<unsigned char>((s < w[i]) | (t < s));
            w[i] = t;
        }
        return *this;
    }

    Wide& operator-=(const Wide& o) {
        unsigned char borrow = 0;
        for (std::size_t i = 0; i < N; ++i) {
            const std::uint64_t a = w[i];
            const std::uint64_t b = o.w[i];
            w[i] = a - b - borrow;
            // Equal words still borrow if the word below did: 0 - 0 - 1 wraps to all ones.
            borrow = static_cast<unsigned char>(a < b || (a == b && borrow));
        }
        return *this;
    }

    friend Wide operator+(Wide a, const Wide& b) { return a += b; }
    friend Wide operator-(Wide a, const Wide& b) { return a -= b; }

    Wide twice() const {
        Wide r;
        std::uint64_t carry = 0;
        for (std::size_t i = 0; i < N; ++i) {
            r.w[i] = (w[i] << 1) | carry;
            carry = w[i] >> 63;
        }
        return r;
    }

    // Exact for even values; keeps the sign.
    Wide half() const {
        Wide r;
        for (std::size_t i = 0; i < N; ++i) {
            // Above the top word stands a copy of its sign, so -4 becomes -2.
            const std::uint64_t next = i + 1 < N ? w[i + 1] : static_cast<std::uint64_t>(static_cast<std::int64_t>(w[i]) >> 63);
            r.w[i] = (w[i] >> 1) | (next << 63);
        }
        return r;
    }

    bool operator==(const Wide&) const = default;

    friend std::strong_ordering operator<=>(const Wide& a, const Wide& b) {
        const auto top_a = static_cast<std::int64_t>(a.w[N - 1]);
        const auto top_b = static_cast<std::int64_t>(b.w[N - 1]);
        // The sign lives in the top word alone, so the lower words compare as unsigned.
        if (top_a != top_b) return top_a <=> top_b;
        for (std::size_t i = N - 1; i-- > 0;)
            if (a.w[i] != b.w[i]) return a.w[i] <=> b.w[i];
        return std::strong_ordering::equal;
    }
};

}  // namespace vantorelle::dutch_detail

#pragma once
// The seeded generator behind opening order, Chess960 starts and Polyglot
// walks. Our own code so that one seed gives one sequence on every build and
// a resumed run draws exactly what the first run drew.

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace vantorelle {

// ChaCha with 12 rounds, 64-bit block counter from 0, nonce 0, keyed by the
// PCG32 expansion of a 64-bit seed.
class SeededRng {
public:
    explicit SeededRng(std::uint64_t seed);

    std::uint32_t next_u32();
    // Low word first.
    std::uint64_t next_u64();

    // Uniform draw from [0, bound); bound must be > 0.
    std::uint64_t below(std::uint64_t bound);
    // Uniform draw from [low, high], both inclusive.
    std::uint64_t range_inclusive(std::uint64_t low, std::uint64_t high);
    // Uniform double in [0, 1).
    double next_double();

    // Forward Fisher–Yates: for i = 0, 1, …, swap i with a position drawn from 0..=i.
    template <typename T>
    void shuffle(std::vector<T>& items) {
        for (std::size_t i = 1; i < items.size(); ++i) {
            const auto j = static_cast<std::size_t>(below(i + 1));
            if (j != i) std::swap(items[i], items[j]);
        }
    }

private:
    void refill();
    std::array<std::uint32_t, 8> key_{};
    std::uint64_t counter_ = 0;
    std::array<std::uint32_t, 16> block_{};
    std::size_t used_ = 16;
};

}  // namespace vantorelle

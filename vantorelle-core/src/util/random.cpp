/*
 * Turns a 64-bit seed into a repeatable stream of random numbers. The constructor expands the seed
 * into the key, refill() mixes key and block counter into sixteen words, and next_u32() hands
 * these out in order. The wider, bounded and floating-point draws all consume that one stream, so
 * adding, dropping or reordering a draw shifts every later value.
 */
#include "util/random.hpp"

#include <bit>

namespace vantorelle {
namespace {

__extension__ typedef unsigned __int128 u128;

inline void quarter(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c, std::uint32_t& d) {
    a += b; d ^= a; d = std::rotl(d, 16);
    c += d; b ^= c; b = std::rotl(b, 12);
    a += b; d ^= a; d = std::rotl(d, 8);
    c += d; b ^= c; b = std::rotl(b, 7);
}

}  // namespace

SeededRng::SeededRng(std::uint64_t seed) {
    std::uint64_t s = seed;
    for (auto& word : key_) {
        // The state advances before each word is derived, so even seed 0 gives a nonzero key. The
        // top five bits choose the rotation, 0 to 31.
        s = s * 6364136223846793005ULL + 11634580027462260723ULL;
        const auto xorshifted = static_cast<std::uint32_t>(((s >> 18) ^ s) >> 27);
        const auto rot = static_cast<int>(s >> 59);
        word = std::rotr(xorshifted, rot);
    }
}

void SeededRng::refill() {
    const std::array<std::uint32_t, 16> input = {
        0x61707865U, 0x3320646eU, 0x79622d32U, 0x6b206574U,  // "expand 32-byte k"
        key_[0], key_[1], key_[2], key_[3], key_[4], key_[5], key_[6], key_[7],
        static_cast<std::uint32_t>(counter_), static_cast<std::uint32_t>(counter_ >> 32),
        0U, 0U,  // nonce
    };
    auto x = input;
    for (int round = 0; round < 12; round += 2) {
        quarter(x[0], x[4], x[8], x[12]);
        quarter(x[1], x[5], x[9], x[13]);
        quarter(x[2], x[6], x[10], x[14]);
        quarter(x[3], x[7], x[11], x[15]);
        quarter(x[0], x[5], x[10], x[15]);
        quarter(x[1], x[6], x[11], x[12]);
        quarter(x[2], x[7], x[8], x[13]);
        quarter(x[3], x[4], x[9], x[14]);
    }
    // Adding the input back keeps the rounds from simply being run backwards to the key.
    for (std::size_t i = 0; i < 16; ++i) block_[i] = x[i] + input[i];
    ++counter_;
    used_ = 0;
}

std::uint32_t SeededRng::next_u32() {
    if (used_ >= block_.size()) refill();
    return block_[used_++];
}

std::uint64_t SeededRng::next_u64() {
    // Two statements fix which word is drawn first; inside one expression the order would be
    // unspecified.
    const std::uint64_t lo = next_u32();
    const std::uint64_t hi = next_u32();
    return lo | (hi << 32);
}

std::uint64_t SeededRng::below(std::uint64_t bound) {
    if (bound <= 1) return 0;
    // Widening multiply with rejection: unbiased for every bound.
    const std::uint64_t threshold = (0 - bound) % bound;
    // For bound 6 the threshold is 2^64 mod 6 = 4, so low halves 0 to 3 are drawn again. A retry
    // uses two more words.
    for (;;) {
        const u128 m = static_cast<u128>(next_u64()) * bound;
        if (static_cast<std::uint64_t>(m) >= threshold) return static_cast<std::uint64_t>(m >> 64);
    }
}

std::uint64_t SeededRng::range_inclusive(std::uint64_t low, std::uint64_t high) {
    if (high <= low) return low;
    const std::uint64_t span = high - low;
    // Here span + 1 would wrap to 0, and below(0) always returns 0.
    if (span == UINT64_MAX) return next_u64();
    return low + below(span + 1);
}

double SeededRng::next_double() {
    return static_cast<double>(next_u64() >> 11) * 0x1.0p-53;
}

}  // namespace vantorelle

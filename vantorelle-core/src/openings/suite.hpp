#pragma once
// The openings of one run: the list, the order in which they are handed out
// (file order or a seeded shuffle), where the next one comes from, and what
// happens once every opening has been used.

#include <cstdint>
#include <optional>
#include <vector>

#include "base/error.hpp"
#include "base/opening.hpp"
#include "config/tournament_config.hpp"
#include "util/random.hpp"

namespace vantorelle {

class OpeningSuite {
public:
    // Reads the `[openings]` file (EPD, PGN or Polyglot, by `format` or the
    // file's extension); fails when the file is not set or yields nothing.
    static Result<OpeningSuite> from_config(const OpeningsConfig& config, std::uint64_t seed);

    // A suite over a ready list. `start` counts from 1 (0 acts as 1, a number
    // beyond the list as its last entry) and, in random order, picks a place
    // in the shuffled order.
    OpeningSuite(std::vector<Opening> openings, BookOrder order, std::uint64_t start, ExhaustionPolicy exhaustion,
                 std::uint64_t seed);

    // The next opening, or none once used up under `stop` (and always for an
    // empty suite). Under `wrap` the first restart prints one warning line to
    // standard error.
    std::optional<Opening> next();

    // The opening at (number - 1) modulo the size, in source order; none for
    // 0 or an empty suite. Does not change the suite.
    std::optional<Opening> by_number(std::uint64_t number) const;

    std::size_t size() const { return openings_.size(); }

private:
    std::vector<Opening> openings_;
    std::vector<std::size_t> order_;
    std::size_t position_ = 0;
    SeededRng rng_;
    BookOrder order_kind_;
    ExhaustionPolicy exhaustion_;
    bool warned_ = false;
};

}  // namespace vantorelle

/*
 * Loads the configured opening file with the reader for its format and hands the openings out one
 * at a time. The list itself stays in source order; a separate vector of indices carries the
 * playing order, and a cursor moves along it. A shuffle therefore changes what comes next but not
 * what a lookup by number finds. When the cursor passes the end, the exhaustion policy decides
 * whether to stop or start over.
 */
#include "openings/suite.hpp"

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "openings/opening_files.hpp"
#include "openings/polyglot.hpp"
#include "openings/source_file.hpp"
#include "util/text.hpp"

namespace vantorelle {
namespace {

// "OPENINGS" read as a big-endian number: each suite draws apart from the
// other users of the run seed.
constexpr std::uint64_t kSeedMix = 0x4F50454E494E4753ULL;
// Stands in for a setting of 0, since a walk through a Polyglot book needs a fixed limit.
constexpr std::uint32_t kDefaultBookPlies = 12;

// The lower-cased text after the last '.' of the last component; none for a
// component without a dot, one whose only dot leads (".bin") and "..".
std::optional<std::string> extension_of(const std::filesystem::path& path) {
    // For "books/main.BIN/." the loop strips the "/." and the result is "bin".
    std::string_view whole = path.native();
    // Trailing separators and "." parts name no component of their own.
    for (;;) {
        if (whole.size() > 1 && whole.ends_with('/')) whole.remove_suffix(1);
        else if (whole.size() > 2 && whole.ends_with("/.")) whole.remove_suffix(2);
        else break;
    }
    const std::size_t slash = whole.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? whole : whole.substr(slash + 1);
    if (name == "..") return std::nullopt;
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    std::string ext = lossy_utf8(name.substr(dot + 1));
    // Changes ASCII letters only, so the result does not depend on the locale.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](char c) {
        return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return ext;
}

// An explicit format wins over the extension, and an unknown or absent extension means PGN.
// `config.file` must be set, which `from_config` checks first.
BookFormat format_of(const OpeningsConfig& config) {
    if (config.format) return *config.format;
    const auto ext = extension_of(*config.file);
    if (ext == "epd" || ext == "fen") return BookFormat::Epd;
    if (ext == "bin") return BookFormat::Polyglot;
    return BookFormat::Pgn;
}

}  // namespace

Result<OpeningSuite> OpeningSuite::from_config(const OpeningsConfig& config, std::uint64_t seed) {
    if (!config.file) return fail(CoreError::opening("openings.file is required"));
    const std::filesystem::path& path = *config.file;
    Result<std::vector<Opening>> openings = std::vector<Opening>{};
    switch (format_of(config)) {
        case BookFormat::Epd: openings = read_epd_openings(path); break;
        case BookFormat::Pgn: openings = read_pgn_book(path, config.plies); break;
        case BookFormat::Polyglot: {
            auto book = PolyglotBook::open(path);
            if (!book) return fail(std::move(book.error()));
            openings = book->opening_lines(config.plies == 0 ? kDefaultBookPlies : config.plies, seed);
            break;
        }
    }
    if (!openings) return fail(std::move(openings.error()));
    // The readers may succeed with an empty list, which is turned into a failure here.
    if (openings->empty())
        return fail(CoreError::opening(fmt::format("no openings found in '{}'", display_path(path))));
    return OpeningSuite(std::move(*openings), config.order, config.start, config.exhaustion, seed);
}

// `order_` takes its size from the member `openings_`, as the parameter has been moved from by
// then. This works because `openings_` is declared before `order_` in the class.
OpeningSuite::OpeningSuite(std::vector<Opening> openings, BookOrder order, std::uint64_t start,
                           ExhaustionPolicy exhaustion, std::uint64_t seed)
    : openings_(std::move(openings)),
      order_(openings_.size()),
      rng_(seed ^ kSeedMix),
      order_kind_(order),
      exhaustion_(exhaustion) {
    std::iota(order_.begin(), order_.end(), std::size_t{0});
    if (order_kind_ == BookOrder::Random && order_.size() > 1) rng_.shuffle(order_);
    // Converts the 1-based start to an index and clamps it: start 5 with 3 openings gives min(4,
    // 2) = 2. It applies to the first pass only; restarts begin at 0.
    const std::uint64_t first = start == 0 ? 0 : start - 1;
    const std::uint64_t last = order_.empty() ? 0 : order_.size() - 1;
    position_ = static_cast<std::size_t>(std::min(first, last));
}

std::optional<Opening> OpeningSuite::next() {
    if (order_.empty()) return std::nullopt;
    if (position_ >= order_.size()) {
        switch (exhaustion_) {
            case ExhaustionPolicy::Stop: return std::nullopt;
            case ExhaustionPolicy::Reshuffle:
                // Shuffles the current order again with the same generator as it now stands, so
                // passes are not bound to repeat one order. In file order a restart behaves like
                // wrapping, but without the warning.
                if (order_kind_ == BookOrder::Random && order_.size() > 1) rng_.shuffle(order_);
                break;
            case ExhaustionPolicy::Wrap:
                if (!warned_) {
                    fmt::print(stderr, "warning: opening suite exhausted after {} entries; wrapping\n",
                               openings_.size());
                    std::fflush(stderr);
                    warned_ = true;
                }
                break;
        }
        position_ = 0;
    }
    // The cursor may now equal the size; the next call deals with that, so the policy acts only
    // when another opening is asked for.
    return openings_[order_[position_++]];
}

std::optional<Opening> OpeningSuite::by_number(std::uint64_t number) const {
    if (number == 0 || openings_.empty()) return std::nullopt;
    // With 10 openings, number 12 gives index 11 % 10 = 1, the second one. The playing order plays
    // no part.
    return openings_[static_cast<std::size_t>((number - 1) % openings_.size())];
}

}  // namespace vantorelle

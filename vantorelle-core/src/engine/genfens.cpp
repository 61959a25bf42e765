/*
 * Obtains opening positions from an engine by sending it one genfens command and collecting the
 * FENs from its output. "quit" is sent right behind the command, before anything is read, so a
 * closed output can mark the end of the list. The public function only derives the time allowed
 * from the engine's start timeout; the loop in the detail function does the work and also accepts
 * a different limit.
 */
#include "engine/genfens.hpp"
#include "util/text.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "chess/game.hpp"
#include "engine/process.hpp"
#include "engine/text_time.hpp"
#include "util/channel.hpp"

namespace vantorelle {
namespace {

constexpr std::string_view kPrefix = "info string genfens ";
constexpr std::uint64_t kMinimumDeadlineMs = 30000;

}  // namespace

namespace detail {

// Returns at most `count` openings. With a count of 10, an engine that closes its output after 4
// FENs yields those 4, but one that runs out of time after 4 yields an error saying 4/10 and the 4
// are dropped. A count of 0 still starts the engine and gives an empty list.
Result<std::vector<Opening>> generate_fens_until(const ResolvedEngine& engine, std::uint32_t count,
                                                 std::uint64_t seed, const std::optional<std::string>& book,
                                                 std::chrono::milliseconds time_allowed) {
    auto spawned = EngineProcess::spawn(engine, std::nullopt);
    if (!spawned) return fail(std::move(spawned.error()));
    EngineProcess& process = *spawned;  // released (killed and reaped) on every way out
    if (auto r = process.set_priority(engine.priority); !r) return fail(std::move(r.error()));
    if (auto r = process.write_line(fmt::format("genfens {} seed {} book {}", count, seed, book ? *book : "None"));
        !r) {
        return fail(std::move(r.error()));
    }
    if (auto r = process.write_line("quit"); !r) return fail(std::move(r.error()));

    // Fixed once for the whole collection, so neither accepted nor skipped lines extend it.
    const auto deadline = deadline_after(time_allowed);
    std::vector<Opening> openings;
    while (openings.size() < count) {
        auto line = process.recv_line_until(deadline);
        // A queued line is delivered even after the deadline; one that arrived
        // after it counts as the time-out, or endless output would never end.
        const bool late = line && line->received >= deadline;
        if (!line || late) {
            // A late line holds a value and no error, so `late` must be ruled out before error()
            // is read.
            if (!late && line.error() == RecvError::Closed) {
                if (openings.empty()) {
                    return fail(CoreError::opening(fmt::format("genfens: engine '{}' produced no FENs", engine.name)));
                }
                return openings;
            }
            return fail(CoreError::opening(fmt::format("genfens: engine '{}' produced {}/{} FENs before timing out",
                                                       engine.name, openings.size(), count)));
        }
        const std::string_view text = trim_ascii(line->text);
        if (!text.starts_with(kPrefix)) continue;
        const std::string fen(trim_ascii(text.substr(kPrefix.size())));
        // The game is built only to check the FEN and is then discarded. One bad FEN fails the
        // whole call, even after good ones.
        if (auto game = Game::from_fen(fen, false); !game) {
            return fail(CoreError::opening(fmt::format("genfens produced bad FEN: {}", game.error().message())));
        }
        Opening opening;
        opening.source = fmt::format("genfens:{}", engine.name);
        opening.fen = fen;
        opening.start_fen = fen;
        // Read before the push, so the first opening gets index 0.
        opening.index = openings.size();
        openings.push_back(std::move(opening));
    }
    return openings;
}

}  // namespace detail

std::chrono::milliseconds genfens_time_allowed(const ResolvedEngine& engine) {
    // The minimum wins over shorter start timeouts: 10000 ms becomes 30000, while 60000 goes to
    // the cap as it is.
    return engine_detail::capped_ms(std::max(engine.start_timeout, kMinimumDeadlineMs));
}

Result<std::vector<Opening>> generate_fens_with_engine(const ResolvedEngine& engine, std::uint32_t count,
                                                       std::uint64_t seed, const std::optional<std::string>& book) {
    return detail::generate_fens_until(engine, count, seed, book, genfens_time_allowed(engine));
}

}  // namespace vantorelle

#pragma once
// An engine's report of its search for one move.

#include <cstdint>
#include <optional>
#include <string>

namespace vantorelle {

// As the engine reported it: from its own point of view, or from White's for
// an engine configured with `whitepov`. At most one of `score_cp` and `mate`
// is set.
struct EvalInfo {
    std::optional<std::int32_t> score_cp;  // centipawns
    std::optional<std::int32_t> mate;      // moves to mate; negative when the engine is being mated
    std::optional<std::uint32_t> depth;
    std::optional<std::uint32_t> seldepth;
    std::optional<std::uint64_t> nodes;
    std::optional<std::uint64_t> time_ms;
    std::optional<std::string> pv;  // UCI moves separated by single blanks

    bool operator==(const EvalInfo&) const = default;
};

}  // namespace vantorelle

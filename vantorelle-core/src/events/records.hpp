#pragma once
// Records that events carry and that no older area defines: the run's
// resource plan and the arbiter desk's players, pairings and results.
// (GameResult, EvalInfo, OpeningInfo, StandingRow, TieBreakValue, Crosstable
// and HardwareProfile live with the code that computes them.)

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/enums.hpp"

namespace vantorelle {

// One participant's share of the run's resources, in configured order.
struct ParticipantResources {
    std::string name;
    std::uint32_t threads = 0;
    std::optional<std::uint64_t> memory_mb;  // absent: unknown
    ProcessPriority priority = ProcessPriority::Normal;

    bool operator==(const ParticipantResources&) const = default;
};

// What running games may hold together, and where engines run.
struct ResourcePlan {
    std::optional<std::uint32_t> thread_capacity;     // absent: no thread limit
    std::optional<std::uint64_t> memory_capacity_mb;  // absent: no memory limit
    std::uint64_t concurrency = 1;
    AffinityMode affinity = AffinityMode::Off;
    std::vector<std::uint64_t> affinity_cpus;  // ascending; empty with affinity off
    std::string hardware_fingerprint;
    std::vector<ParticipantResources> participants;

    bool operator==(const ResourcePlan&) const = default;
};

// Fixed order: the log's readers list the words in it.
enum class HumanResultKind : std::uint8_t {
    WhiteWin,
    Draw,
    BlackWin,
    WhiteForfeitWin,
    BlackForfeitWin,
    DoubleForfeit,
    AdjournedDrawForPairing,
};

template <>
struct EnumInfo<HumanResultKind> {
    static constexpr std::string_view name = "HumanResultKind";
    static constexpr auto words = std::to_array<std::string_view>({"white-win", "draw", "black-win",
                                                                    "white-forfeit-win", "black-forfeit-win",
                                                                    "double-forfeit", "adjourned-draw-for-pairing"});
};

// A registered player as the desk logs it. `title` is the title's text
// (to_word of a PlayerTitle: "GM", "IM", ...).
struct HumanPlayerEvent {
    std::string id;
    std::string name;
    std::uint32_t tpn = 0;  // 1 for the first in the initial ranking
    std::uint32_t rating = 0;
    std::optional<std::string> title;
    std::optional<std::string> federation;
    std::optional<std::uint64_t> fide_id;

    bool operator==(const HumanPlayerEvent&) const = default;
};

// One board of a generated round; `white` and `black` are player ids.
struct HumanPairingEvent {
    std::uint32_t board = 0;
    std::string white;
    std::string black;

    bool operator==(const HumanPairingEvent&) const = default;
};

// A result entered (or corrected) at the desk; colours as paired.
struct HumanResultEvent {
    std::uint32_t round = 0;
    std::uint32_t board = 0;
    std::string white;
    std::string black;
    HumanResultKind kind = HumanResultKind::WhiteWin;
    bool reversed_colors = false;  // played with colours reversed against the pairing
    std::uint32_t revision = 0;
    std::string reason;  // audit reason of a correction

    bool operator==(const HumanResultEvent&) const = default;
};

// The bye a player's availability asks for when a round is generated: its
// one-letter code (as "human_bye_recorded" writes it) and points in halves.
struct RequestedBye {
    std::string_view code;
    std::int32_t points_half = 0;

    bool operator==(const RequestedBye&) const = default;
};

// Nothing for an active player; a withdrawn player sits out with a zero bye.
constexpr std::optional<RequestedBye> requested_bye(Availability availability) {
    switch (availability) {
        case Availability::Active: return std::nullopt;
        case Availability::ZeroPointBye: return RequestedBye{"Z", 0};
        case Availability::HalfPointBye: return RequestedBye{"H", 1};
        case Availability::FullPointBye: return RequestedBye{"F", 2};
        case Availability::Withdrawn: return RequestedBye{"Z", 0};
    }
    return std::nullopt;
}

// A title as the log and the desk write it.
constexpr std::string_view player_title_text(PlayerTitle title) { return to_word(title); }

}  // namespace vantorelle

#pragma once
// Every enumeration of the tournament file, with the words the file, the JSON
// form and the event log spell them with. Header-only: the engine, pairing and
// standings code include it without linking the configuration reader.
//
// Each enumeration has an `EnumInfo` specialisation holding its error name
// ("FormatKind" as in "enum FormatKind") and its words in declaration order;
// a value's position in that list is its underlying value.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>

namespace vantorelle {

template <typename E>
struct EnumInfo;  // specialised below for each configuration enumeration

template <typename E>
concept ConfigEnum = std::is_enum_v<E> && requires {
    EnumInfo<E>::name;
    EnumInfo<E>::words;
};

// The file word of a value ("round-robin").
template <ConfigEnum E>
constexpr std::string_view to_word(E value) {
    return EnumInfo<E>::words[static_cast<std::size_t>(value)];
}

// The value a word names, matched exactly (case included), or nothing.
template <ConfigEnum E>
constexpr std::optional<E> enum_from_word(std::string_view word) {
    const auto& words = EnumInfo<E>::words;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (words[i] == word) return static_cast<E>(i);
    }
    return std::nullopt;
}

// Every value in declaration order.
template <ConfigEnum E>
constexpr auto all_values() {
    std::array<E, EnumInfo<E>::words.size()> out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<E>(i);
    return out;
}

// ---- root table ----

enum class TournamentMode : std::uint8_t { Engine, Human };
enum class FormatKind : std::uint8_t {
    Match,
    RoundRobin,
    DoubleRoundRobin,
    Gauntlet,
    Pyramid,
    Swiss,
    Knockout,
    Scheduled,
};
enum class SwissPairingSystem : std::uint8_t { ScoreSwissLegacy, FideDutch2026 };
enum class DutchPairingBackend : std::uint8_t { BbpPairings, BuiltinPreview };
enum class InitialColor : std::uint8_t { White, Black };
enum class VariantKind : std::uint8_t { Standard, Chess960, Dfrc };

// ---- engine entries ----

enum class Proto : std::uint8_t { Uci, Cecp, Auto };
enum class RestartMode : std::uint8_t { Auto, On, Off };

// ---- sequential test ----

enum class EloModel : std::uint8_t { Logistic, Normalized };

// ---- openings ----

enum class BookOrder : std::uint8_t { Sequential, Random };
enum class BookFormat : std::uint8_t { Epd, Pgn, Polyglot };
enum class AdvancePolicy : std::uint8_t { Default, Encounter, Round };
enum class ExhaustionPolicy : std::uint8_t { Wrap, Reshuffle, Stop };

// ---- resources ----

enum class AffinityMode : std::uint8_t { Off, Compact, Spread };
// Niceness: Idle 19, BelowNormal 10, Normal untouched, AboveNormal -5, High -10.
enum class ProcessPriority : std::uint8_t { Idle, BelowNormal, Normal, AboveNormal, High };

// ---- tie-breaks ----

enum class TieBreakMode : std::uint8_t { Shared, Ordered };
enum class TieBreakCriterion : std::uint8_t {
    DirectEncounter,
    BuchholzCut1,
    Buchholz,
    SonnebornBerger,
    Wins,
    BlackWins,
    Koya,
    Progressive,
    TournamentPairingNumber,
};

// ---- human players ----

// The order is the initial-ranking order of titles; untitled players follow WCM.
enum class PlayerTitle : std::uint8_t { GM, IM, WGM, FM, WIM, CM, WFM, WCM };
// A player's availability at the arbiter's desk; only Active players are paired.
enum class Availability : std::uint8_t { Active, ZeroPointBye, HalfPointBye, FullPointBye, Withdrawn };

// ---- words ----

#define VT_ENUM_INFO(Type, ...)                                                       \
    template <>                                                                       \
    struct EnumInfo<Type> {                                                           \
        static constexpr std::string_view name = #Type;                               \
        static constexpr auto words = std::to_array<std::string_view>({__VA_ARGS__}); \
    }

VT_ENUM_INFO(TournamentMode, "engine", "human");
VT_ENUM_INFO(FormatKind, "match", "round-robin", "double-round-robin", "gauntlet", "pyramid", "swiss",
             "knockout", "scheduled");
VT_ENUM_INFO(SwissPairingSystem, "score-swiss-legacy", "fide-dutch-2026");
VT_ENUM_INFO(DutchPairingBackend, "bbp-pairings", "builtin-preview");
VT_ENUM_INFO(InitialColor, "white", "black");
VT_ENUM_INFO(VariantKind, "standard", "chess960", "dfrc");
VT_ENUM_INFO(Proto, "uci", "cecp", "auto");
VT_ENUM_INFO(RestartMode, "auto", "on", "off");
VT_ENUM_INFO(EloModel, "logistic", "normalized");
VT_ENUM_INFO(BookOrder, "sequential", "random");
VT_ENUM_INFO(BookFormat, "epd", "pgn", "polyglot");
VT_ENUM_INFO(AdvancePolicy, "default", "encounter", "round");
VT_ENUM_INFO(ExhaustionPolicy, "wrap", "reshuffle", "stop");
VT_ENUM_INFO(AffinityMode, "off", "compact", "spread");
VT_ENUM_INFO(ProcessPriority, "idle", "below-normal", "normal", "above-normal", "high");
VT_ENUM_INFO(TieBreakMode, "shared", "ordered");
VT_ENUM_INFO(TieBreakCriterion, "direct-encounter", "buchholz-cut1", "buchholz", "sonneborn-berger", "wins",
             "black-wins", "koya", "progressive", "tournament-pairing-number");
VT_ENUM_INFO(PlayerTitle, "GM", "IM", "WGM", "FM", "WIM", "CM", "WFM", "WCM");
VT_ENUM_INFO(Availability, "active", "zero-point-bye", "half-point-bye", "full-point-bye", "withdrawn");

#undef VT_ENUM_INFO

// Display names where the preflight report summarises the opening source.
constexpr std::string_view display_name(BookOrder order) {
    return order == BookOrder::Sequential ? "Sequential" : "Random";
}
constexpr std::string_view display_name(VariantKind variant) {
    switch (variant) {
        case VariantKind::Standard: return "Standard";
        case VariantKind::Chess960: return "Chess960";
        case VariantKind::Dfrc: return "Dfrc";
    }
    return "Standard";
}

}  // namespace vantorelle

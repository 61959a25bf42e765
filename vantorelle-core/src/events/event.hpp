#pragma once
// The closed set of facts a run records, and one stamped record of the log.
// "events.jsonl" holds one `LoggedEvent` per line; resume, review, history,
// the arbiter desk and run comparison rebuild their state from it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "base/eval_info.hpp"
#include "base/game_result.hpp"
#include "base/opening.hpp"
#include "events/records.hpp"
#include "runtime/hardware.hpp"
#include "standings/standings.hpp"

namespace vantorelle {

// The kinds in their fixed order; the order is the index the durable mask
// and the readers' error texts use, so never reorder or insert.
enum class EventKind : std::uint8_t {
    TournamentStarted,
    RunEnvironmentCaptured,
    HumanPlayerRegistered,
    HumanRoundGenerated,
    HumanRoundPublished,
    HumanAvailabilityChanged,
    HumanResultRecorded,
    HumanByeRecorded,
    GameStarted,
    MovePlayed,
    GameEnded,
    EngineError,
    PairCompleted,
    SprtUpdate,
    ByeAwarded,
    OperatorAction,
    StandingsSnapshot,
    TournamentFinished,
};

inline constexpr std::size_t kEventKindCount = 18;

// The "type" tags, by kind index.
inline constexpr std::array<std::string_view, kEventKindCount> kEventTags = {
    "tournament_started",  "run_environment_captured", "human_player_registered", "human_round_generated",
    "human_round_published", "human_availability_changed", "human_result_recorded", "human_bye_recorded",
    "game_started",        "move_played",              "game_ended",              "engine_error",
    "pair_completed",      "sprt_update",              "bye_awarded",             "operator_action",
    "standings_snapshot",  "tournament_finished",
};

// The kinds' own names ("GameEnded"), by index, for "struct variant Event::…".
inline constexpr std::array<std::string_view, kEventKindCount> kEventKindNames = {
    "TournamentStarted",  "RunEnvironmentCaptured", "HumanPlayerRegistered", "HumanRoundGenerated",
    "HumanRoundPublished", "HumanAvailabilityChanged", "HumanResultRecorded", "HumanByeRecorded",
    "GameStarted",        "MovePlayed",             "GameEnded",             "EngineError",
    "PairCompleted",      "SprtUpdate",             "ByeAwarded",            "OperatorAction",
    "StandingsSnapshot",  "TournamentFinished",
};

// Kinds whose publish waits until the record is on disk, as a bit set over
// the kind index.
inline constexpr std::uint32_t kDurableKindMask = 0x2C4FF;

constexpr std::string_view event_tag(EventKind kind) { return kEventTags[static_cast<std::size_t>(kind)]; }
constexpr std::string_view event_kind_name(EventKind kind) {
    return kEventKindNames[static_cast<std::size_t>(kind)];
}
constexpr bool is_durable(EventKind kind) { return ((kDurableKindMask >> static_cast<unsigned>(kind)) & 1u) != 0; }

// The kind a tag names, matched exactly.
constexpr std::optional<EventKind> event_kind_from_tag(std::string_view tag) {
    for (std::size_t i = 0; i < kEventKindCount; ++i) {
        if (kEventTags[i] == tag) return static_cast<EventKind>(i);
    }
    return std::nullopt;
}

// The fields of each kind. Declared outside `Event` so that their member
// initialisers are usable when `Event` itself is defined; use them by their
// names inside it (`Event::GameEnded`).
namespace event_kinds {

struct TournamentStarted {
    std::string name;
    std::vector<std::string> participants;
    std::uint64_t seed = 0;
    std::string format;
    std::optional<std::uint64_t> planned_games;
    bool operator==(const TournamentStarted&) const = default;
};
struct RunEnvironmentCaptured {
    HardwareProfile hardware;
    ResourcePlan resources;
    bool operator==(const RunEnvironmentCaptured&) const = default;
};
struct HumanPlayerRegistered {
    HumanPlayerEvent player;
    bool operator==(const HumanPlayerRegistered&) const = default;
};
struct HumanRoundGenerated {
    std::uint32_t round = 0;
    std::string rules;
    std::vector<HumanPairingEvent> pairings;
    std::optional<std::string> pairing_bye;  // id of the player given the pairing-allocated bye
    bool operator==(const HumanRoundGenerated&) const = default;
};
struct HumanRoundPublished {
    std::uint32_t round = 0;
    bool operator==(const HumanRoundPublished&) const = default;
};
struct HumanAvailabilityChanged {
    std::string participant;
    Availability availability = Availability::Active;
    bool operator==(const HumanAvailabilityChanged&) const = default;
};
struct HumanResultRecorded {
    HumanResultEvent result;
    bool operator==(const HumanResultRecorded&) const = default;
};
struct HumanByeRecorded {
    std::uint32_t round = 0;
    std::string participant;
    std::string kind;  // "U" pairing bye, "H", "F", "Z" requested byes
    std::int32_t points_half = 0;
    bool operator==(const HumanByeRecorded&) const = default;
};
struct GameStarted {
    std::uint64_t game = 0;
    std::uint32_t round = 0;
    std::uint64_t pair = 0;
    std::string white;
    std::string black;
    std::optional<OpeningInfo> opening;
    std::optional<std::string> start_fen;
    bool chess960 = false;
    bool operator==(const GameStarted&) const = default;
};
struct MovePlayed {
    std::uint64_t game = 0;
    std::uint32_t ply = 0;  // half-moves played once this move is on the board
    Color side = Color::White;
    std::string uci;
    std::string san;
    std::uint64_t ms_used = 0;
    std::uint64_t clock_ms = 0;  // the mover's clock after the move
    std::optional<EvalInfo> eval;
    bool book = false;
    std::string fen;
    bool operator==(const MovePlayed&) const = default;
};
struct GameEnded {
    std::uint64_t game = 0;
    std::uint32_t round = 0;
    std::uint64_t pair = 0;
    std::string white;
    std::string black;
    GameResult result;
    std::uint32_t plies = 0;
    std::string final_fen;
    bool operator==(const GameEnded&) const = default;
};
struct EngineError {
    std::optional<std::uint64_t> game;  // absent outside a game
    std::string engine;
    std::string kind;
    std::string detail;
    bool operator==(const EngineError&) const = default;
};
struct PairCompleted {
    std::uint64_t pair = 0;
    std::string first_white;
    std::string other;
    double points_first = 0.0;
    bool operator==(const PairCompleted&) const = default;
};
struct SprtUpdate {
    double llr = 0.0;
    double lower = 0.0;
    double upper = 0.0;
    std::uint64_t games = 0;
    bool operator==(const SprtUpdate&) const = default;
};
struct ByeAwarded {
    std::uint32_t round = 0;
    std::string participant;
    double points = 0.0;
    bool operator==(const ByeAwarded&) const = default;
};
struct OperatorAction {
    std::string action;  // "withdraw" and "disqualify" take a participant out of the run
    std::optional<std::uint64_t> game;
    std::optional<std::string> engine;  // the participant concerned
    std::string reason;
    bool operator==(const OperatorAction&) const = default;
};
struct StandingsSnapshot {
    std::vector<StandingRow> rows;
    bool operator==(const StandingsSnapshot&) const = default;
};
struct TournamentFinished {
    std::vector<StandingRow> standings;
    std::string stop_cause;
    Crosstable crosstable;
    bool operator==(const TournamentFinished&) const = default;
};

}  // namespace event_kinds

// One fact: exactly one kind, `data`'s index being the kind's.
struct Event {
    using TournamentStarted = event_kinds::TournamentStarted;
    using RunEnvironmentCaptured = event_kinds::RunEnvironmentCaptured;
    using HumanPlayerRegistered = event_kinds::HumanPlayerRegistered;
    using HumanRoundGenerated = event_kinds::HumanRoundGenerated;
    using HumanRoundPublished = event_kinds::HumanRoundPublished;
    using HumanAvailabilityChanged = event_kinds::HumanAvailabilityChanged;
    using HumanResultRecorded = event_kinds::HumanResultRecorded;
    using HumanByeRecorded = event_kinds::HumanByeRecorded;
    using GameStarted = event_kinds::GameStarted;
    using MovePlayed = event_kinds::MovePlayed;
    using GameEnded = event_kinds::GameEnded;
    using EngineError = event_kinds::EngineError;
    using PairCompleted = event_kinds::PairCompleted;
    using SprtUpdate = event_kinds::SprtUpdate;
    using ByeAwarded = event_kinds::ByeAwarded;
    using OperatorAction = event_kinds::OperatorAction;
    using StandingsSnapshot = event_kinds::StandingsSnapshot;
    using TournamentFinished = event_kinds::TournamentFinished;

    // Alternatives in EventKind order.
    using Data = std::variant<TournamentStarted, RunEnvironmentCaptured, HumanPlayerRegistered, HumanRoundGenerated,
                              HumanRoundPublished, HumanAvailabilityChanged, HumanResultRecorded, HumanByeRecorded,
                              GameStarted, MovePlayed, GameEnded, EngineError, PairCompleted, SprtUpdate, ByeAwarded,
                              OperatorAction, StandingsSnapshot, TournamentFinished>;

    Data data;

    Event() = default;
    // Any kind converts: `Event e = Event::ByeAwarded{3, "A", 1.0};`
    template <typename K>
        requires(!std::is_same_v<std::remove_cvref_t<K>, Event> && std::is_constructible_v<Data, K &&>)
    Event(K&& kind) : data(std::forward<K>(kind)) {}

    EventKind kind() const { return static_cast<EventKind>(data.index()); }
    std::string_view tag() const { return event_tag(kind()); }
    bool is_durable() const { return vantorelle::is_durable(kind()); }

    // The kind's fields, or null when the event is of another kind.
    template <typename K>
    const K* get_if() const {
        return std::get_if<K>(&data);
    }

    bool operator==(const Event&) const = default;
};

static_assert(std::variant_size_v<Event::Data> == kEventKindCount);

// One record of the log and of the bus, immutable once the bus stamped it.
struct LoggedEvent {
    std::uint64_t seq = 0;    // 0 for the first record of a log, then +1
    std::uint64_t t_ms = 0;   // monotonic, since the run's bus was created
    std::int64_t wall_ms = 0; // Unix epoch milliseconds, UTC
    Event event;

    // Appends the record's one-line compact JSON text (no line end) to `out`:
    // seq, t_ms, wall_ms, "type", then the kind's fields in their fixed order.
    // Fails only when a required floating-point field is not finite, with
    // "field `{key}` is not a finite number"; `out` is then left as it was.
    Result<void> serialize(std::string& out) const;

    bool operator==(const LoggedEvent&) const = default;
};

static_assert(std::is_default_constructible_v<LoggedEvent>);

// The participant an operator took out of the run, and why.
struct Withdrawal {
    std::string participant;
    std::string reason;

    bool operator==(const Withdrawal&) const = default;
};

// For an "operator_action" whose action is exactly "withdraw" or
// "disqualify": `engine` and `reason` as stored; without `engine`, the
// participant named before the first ':' of the reason (both sides trimmed
// of Unicode white space). Nothing otherwise.
std::optional<Withdrawal> withdrawal_from_operator_action(const Event& event);

}  // namespace vantorelle

/*
 * Describes records at compile time so that one generic walk can write or read them all. Each
 * Fields<R> holds a tuple of Field values whose types carry the member pointer, value kind, mark
 * and presence; only the key is stored as a value. The writer branches on the mark and then on the
 * kind, while the presence speaks to the reader. Record and List kinds nest, which takes a walk
 * from an event down into the records it holds. Tuple order is the key order in the log and the
 * value order of a nested record given as an array, so moving a field changes the format.
 */
#pragma once
// The one field list of every event kind and of every record events carry:
// key, member, value kind, how an absent value is written and how a missing
// key is read. The text writer and the decoder both walk these lists, so a
// key is spelled in exactly one place.

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "events/event.hpp"

namespace vantorelle::event_fields {

// Value kinds. The member is the kind's C++ type, or std::optional of it for
// fields whose mark is Omitted or Null.
struct U32 {};    // std::uint32_t
struct U64 {};    // std::uint64_t
// Has the same C++ type as U64, so the member's type could not tell them apart; both are written
// through json_append_u64.
struct Usize {};  // std::uint64_t counted in memory ("usize" in reading errors)
struct I32 {};    // std::int32_t
struct I64 {};    // std::int64_t
struct F64 {};    // double
struct Text {};   // std::string
struct Bool {};   // bool
// The text writer puts the word between quotes without escaping it, so a word must not contain a
// quote, a backslash or a control character.
template <typename E>
struct Enum {};  // E, written as to_word(value)
// Using this kind needs a Fields<R> specialisation. field_text::Scalar has no case for it, so a
// writer's own Put table handles the nesting.
template <typename R>
struct Record {};  // R, a nested object with its own Fields<R>
// K is a kind, not a C++ type: a list of tie-breaks is List<Record<TieBreakValue>>, and put_list
// hands each item to Put<K>.
template <typename K>
struct List {};  // std::vector of K's type

// The C++ type of a value of each kind.
template <typename Kind>
struct KindValue;
template <>
struct KindValue<U32> { using type = std::uint32_t; };
template <>
struct KindValue<U64> { using type = std::uint64_t; };
template <>
struct KindValue<Usize> { using type = std::uint64_t; };
template <>
struct KindValue<I32> { using type = std::int32_t; };
template <>
struct KindValue<I64> { using type = std::int64_t; };
template <>
struct KindValue<F64> { using type = double; };
template <>
struct KindValue<Text> { using type = std::string; };
template <>
struct KindValue<Bool> { using type = bool; };
template <typename E>
struct KindValue<Enum<E>> { using type = E; };
template <typename R>
struct KindValue<Record<R>> { using type = R; };
// Resolves from the inside out: List<Record<TieBreakValue>> first takes TieBreakValue from the
// Record case, then becomes std::vector<TieBreakValue>.
template <typename K>
struct KindValue<List<K>> { using type = std::vector<typename KindValue<K>::type>; };
// A kind without a specialisation above fails to compile here, because the primary template is
// declared but not defined.
template <typename Kind>
using kind_value_t = typename KindValue<Kind>::type;

// How the writer treats an absent value.
enum class Mark : std::uint8_t {
    Always,            // always written (an optional member with this mark does not exist)
    Omitted,           // optional member: key left out when absent
    // Differs from Omitted in the written text only; presence_of gives both the same reading rule.
    Null,              // optional member: written as null when absent
    // put_field insists on a bool member and writes the word itself, without going through
    // Put<Kind>.
    OnlyWhenTrue,      // flag: written (as true) only when set
    // An empty list and a missing key are the same thing to a reader, so this suits lists where
    // that difference carries no meaning.
    OmittedWhenEmpty,  // list: key left out when empty
};

// How a reader treats a missing key.
enum class Presence : std::uint8_t {
    Required,   // "missing field `{}`"
    Optional,   // missing or null: absent
    Defaulted,  // missing: the member's initial value (false, 0, empty)
};

// Derives the reading rule from the writing rule, so that a key the writer may leave out is not
// required on the way back in. Omitted, for example, gives Optional, and OnlyWhenTrue gives
// Defaulted. A field that needs another pairing states its Presence explicitly.
constexpr Presence presence_of(Mark mark) {
    switch (mark) {
        case Mark::Always: return Presence::Required;
        // A Null field has its key written even when absent, yet a line without the key is
        // accepted too.
        case Mark::Omitted:
        case Mark::Null: return Presence::Optional;
        case Mark::OnlyWhenTrue:
        case Mark::OmittedWhenEmpty: return Presence::Defaulted;
    }
    // Reached only by a value outside the cases above. A new Mark added without a case would end
    // up here and be read as Required.
    return Presence::Required;
}

// Everything the walks branch on is a template argument, because put_field selects its code with
// `if constexpr` on the mark and reaches the value through `record.*(F::member)`. Each field
// therefore has its own type, which is why the lists are tuples and not arrays.
template <auto Member, typename Kind, Mark M, Presence P>
struct Field {
    static constexpr auto member = Member;
    using kind = Kind;
    static constexpr Mark mark = M;
    static constexpr Presence presence = P;
    // A view that owns nothing, so the characters must outlive the list; string literals do.
    std::string_view key;
};

// Builds a list entry from the least that has to be said. field<&R::name, Text>("name") is Always
// and Required; adding kOmitted makes it Omitted and Optional. Presence comes after the mark, so
// overriding it means spelling out the mark as well, as `rank` in StandingRow does with kAlways.
template <auto Member, typename Kind, Mark M = Mark::Always, Presence P = presence_of(M)>
constexpr Field<Member, Kind, M, P> field(std::string_view key) {
    // put_key copies the key between quotes as it stands, so it must be plain ASCII with nothing
    // that JSON would escape.
    return {key};
}

// Fields<R>::name is the record's name ("GameResult", or for an event kind
// its variant name "GameEnded"); Fields<R>::list the fields in key order.
template <typename R>
struct Fields;

constexpr Mark kOmitted = Mark::Omitted;
constexpr Mark kNull = Mark::Null;
constexpr Mark kOnlyWhenTrue = Mark::OnlyWhenTrue;
constexpr Mark kOmittedWhenEmpty = Mark::OmittedWhenEmpty;
// The default mark, named for the fields that have to state it in order to override their
// presence.
constexpr Mark kAlways = Mark::Always;

// ---- records ----

template <>
struct Fields<GameResult> {
    using R = GameResult;
    static constexpr std::string_view name = "GameResult";
    // The two optional members are written as null, so a result object has all four keys whether
    // or not anyone was at fault.
    static constexpr auto list = std::make_tuple(field<&R::outcome, Enum<GameOutcome>>("outcome"),
                                                 field<&R::reason, Enum<Termination>>("reason"),
                                                 field<&R::loser_at_fault, Enum<Color>, kNull>("loser_at_fault"),
                                                 field<&R::detail, Text, kNull>("detail"));
};

// All the fields are optional, so `{}` reads as an EvalInfo with nothing set. That is not the same
// as an absent `eval` in MovePlayed, where the key itself is left out.
template <>
struct Fields<EvalInfo> {
    using R = EvalInfo;
    static constexpr std::string_view name = "EvalInfo";
    static constexpr auto list = std::make_tuple(
        field<&R::score_cp, I32, kOmitted>("score_cp"), field<&R::mate, I32, kOmitted>("mate"),
        field<&R::depth, U32, kOmitted>("depth"), field<&R::seldepth, U32, kOmitted>("seldepth"),
        field<&R::nodes, U64, kOmitted>("nodes"), field<&R::time_ms, U64, kOmitted>("time_ms"),
        field<&R::pv, Text, kOmitted>("pv"));
};

template <>
struct Fields<OpeningInfo> {
    using R = OpeningInfo;
    static constexpr std::string_view name = "OpeningInfo";
    // `index` is Usize rather than U64 only for the type name given in reading errors; the digits
    // written are the same.
    static constexpr auto list =
        std::make_tuple(field<&R::index, Usize>("index"), field<&R::source, Text>("source"),
                        field<&R::fen, Text, kOmitted>("fen"), field<&R::san_line, Text, kOmitted>("san_line"));
};

template <>
struct Fields<TieBreakValue> {
    using R = TieBreakValue;
    static constexpr std::string_view name = "TieBreakValue";
    static constexpr auto list = std::make_tuple(field<&R::criterion, Enum<TieBreakCriterion>>("criterion"),
                                                 field<&R::value, F64>("value"));
};

// `rank` and `shared_rank` are always written but may be missing when read. Without the explicit
// Defaulted, presence_of(kAlways) would make them Required and a row lacking either key would
// refuse the whole record. `elo` overrides its presence as well, and an empty `tie_breaks` leaves
// no key behind.
template <>
struct Fields<StandingRow> {
    using R = StandingRow;
    static constexpr std::string_view name = "StandingRow";
    // `elo` present but not finite is written null and reads back absent.
    static constexpr auto list = std::make_tuple(
        field<&R::rank, U32, kAlways, Presence::Defaulted>("rank"),
        field<&R::shared_rank, Bool, kAlways, Presence::Defaulted>("shared_rank"), field<&R::name, Text>("name"),
        field<&R::points, F64>("points"), field<&R::games, U64>("games"), field<&R::wins, U64>("wins"),
        field<&R::losses, U64>("losses"), field<&R::draws, U64>("draws"),
        field<&R::time_losses, U64>("time_losses"), field<&R::crashes, U64>("crashes"),
        field<&R::illegal, U64>("illegal"), field<&R::elo, F64, kOmitted, Presence::Defaulted>("elo"),
        field<&R::tie_breaks, List<Record<TieBreakValue>>, kOmittedWhenEmpty>("tie_breaks"));
};

template <>
struct Fields<CrosstableCell> {
    using R = CrosstableCell;
    static constexpr std::string_view name = "CrosstableCell";
    // In the array form, [0, 1, 2, 0, 1, 2.5] reads as row 0, col 1, 2 wins, 0 losses, 1 draw and
    // 2.5 points, so swapping two of the count fields would change the meaning without an error.
    static constexpr auto list =
        std::make_tuple(field<&R::row, Usize>("row"), field<&R::col, Usize>("col"), field<&R::wins, U64>("wins"),
                        field<&R::losses, U64>("losses"), field<&R::draws, U64>("draws"),
                        field<&R::points, F64>("points"));
};

template <>
struct Fields<Crosstable> {
    using R = Crosstable;
    static constexpr std::string_view name = "Crosstable";
    // Both lists are Always, so an empty table is written with two empty arrays, and an object
    // lacking either key is refused.
    static constexpr auto list = std::make_tuple(field<&R::names, List<Text>>("names"),
                                                 field<&R::cells, List<Record<CrosstableCell>>>("cells"));
};

template <>
struct Fields<HardwareProfile> {
    using R = HardwareProfile;
    static constexpr std::string_view name = "HardwareProfile";
    // The two optional members drop out of the text when absent, whereas ResourcePlan writes its
    // absent capacities as null.
    static constexpr auto list = std::make_tuple(
        field<&R::os, Text>("os"), field<&R::arch, Text>("arch"), field<&R::logical_cpus, Usize>("logical_cpus"),
        field<&R::physical_memory_mb, U64, kOmitted>("physical_memory_mb"),
        field<&R::cpu_model, Text, kOmitted>("cpu_model"), field<&R::fingerprint, Text>("fingerprint"));
};

template <>
struct Fields<ParticipantResources> {
    using R = ParticipantResources;
    static constexpr std::string_view name = "ParticipantResources";
    // An absent `memory_mb` stays visible as null, so each participant has the same four keys.
    static constexpr auto list =
        std::make_tuple(field<&R::name, Text>("name"), field<&R::threads, U32>("threads"),
                        field<&R::memory_mb, U64, kNull>("memory_mb"),
                        field<&R::priority, Enum<ProcessPriority>>("priority"));
};

template <>
struct Fields<ResourcePlan> {
    using R = ResourcePlan;
    static constexpr std::string_view name = "ResourcePlan";
    // The two lists differ when empty: `affinity_cpus` loses its key and reads back empty, while
    // `participants` is written as [] and must be present.
    static constexpr auto list = std::make_tuple(
        field<&R::thread_capacity, U32, kNull>("thread_capacity"),
        field<&R::memory_capacity_mb, U64, kNull>("memory_capacity_mb"),
        field<&R::concurrency, Usize>("concurrency"), field<&R::affinity, Enum<AffinityMode>>("affinity"),
        field<&R::affinity_cpus, List<Usize>, kOmittedWhenEmpty>("affinity_cpus"),
        field<&R::hardware_fingerprint, Text>("hardware_fingerprint"),
        field<&R::participants, List<Record<ParticipantResources>>>("participants"));
};

template <>
struct Fields<HumanPlayerEvent> {
    using R = HumanPlayerEvent;
    static constexpr std::string_view name = "HumanPlayerEvent";
    // The key "fide-id" has a hyphen where the member has an underscore. Keys are compared
    // exactly, so "fide_id" in a line counts as unknown and is skipped, and the member reads as
    // absent.
    static constexpr auto list = std::make_tuple(
        field<&R::id, Text>("id"), field<&R::name, Text>("name"), field<&R::tpn, U32>("tpn"),
        field<&R::rating, U32>("rating"), field<&R::title, Text, kNull>("title"),
        field<&R::federation, Text, kNull>("federation"), field<&R::fide_id, U64, kNull>("fide-id"));
};

template <>
struct Fields<HumanPairingEvent> {
    using R = HumanPairingEvent;
    static constexpr std::string_view name = "HumanPairingEvent";
    // A pairing that lacks one of these keys refuses the whole round event that holds it, not just
    // that board.
    static constexpr auto list = std::make_tuple(field<&R::board, U32>("board"), field<&R::white, Text>("white"),
                                                 field<&R::black, Text>("black"));
};

template <>
struct Fields<HumanResultEvent> {
    using R = HumanResultEvent;
    static constexpr std::string_view name = "HumanResultEvent";
    // "reversed-colors" is hyphenated as well, but this field is required: a line spelling it
    // "reversed_colors" is refused for a missing field.
    static constexpr auto list = std::make_tuple(
        field<&R::round, U32>("round"), field<&R::board, U32>("board"), field<&R::white, Text>("white"),
        field<&R::black, Text>("black"), field<&R::kind, Enum<HumanResultKind>>("kind"),
        field<&R::reversed_colors, Bool>("reversed-colors"), field<&R::revision, U32>("revision"),
        field<&R::reason, Text>("reason"));
};

// ---- event kinds ----

template <>
struct Fields<Event::TournamentStarted> {
    using R = Event::TournamentStarted;
    static constexpr std::string_view name = "TournamentStarted";
    // The fields of an event kind share one object with the envelope, so no kind may use "seq",
    // "t_ms", "wall_ms" or "type" as a key. Nested records have an object of their own and are
    // free of this limit.
    static constexpr auto list = std::make_tuple(
        field<&R::name, Text>("name"), field<&R::participants, List<Text>>("participants"),
        field<&R::seed, U64>("seed"), field<&R::format, Text>("format"),
        field<&R::planned_games, U64, kOmitted>("planned_games"));
};

template <>
struct Fields<Event::RunEnvironmentCaptured> {
    using R = Event::RunEnvironmentCaptured;
    static constexpr std::string_view name = "RunEnvironmentCaptured";
    // Both parts are nested objects and required, so a fault in either one refuses the event.
    static constexpr auto list = std::make_tuple(field<&R::hardware, Record<HardwareProfile>>("hardware"),
                                                 field<&R::resources, Record<ResourcePlan>>("resources"));
};

template <>
struct Fields<Event::HumanPlayerRegistered> {
    using R = Event::HumanPlayerRegistered;
    static constexpr std::string_view name = "HumanPlayerRegistered";
    // The player's fields sit one level down, under "player", and are not merged with the
    // envelope's keys.
    static constexpr auto list = std::make_tuple(field<&R::player, Record<HumanPlayerEvent>>("player"));
};

template <>
struct Fields<Event::HumanRoundGenerated> {
    using R = Event::HumanRoundGenerated;
    static constexpr std::string_view name = "HumanRoundGenerated";
    // A round without a pairing bye says so with null; a line without the key reads the same way.
    static constexpr auto list = std::make_tuple(
        field<&R::round, U32>("round"), field<&R::rules, Text>("rules"),
        field<&R::pairings, List<Record<HumanPairingEvent>>>("pairings"),
        field<&R::pairing_bye, Text, kNull>("pairing_bye"));
};

template <>
struct Fields<Event::HumanRoundPublished> {
    using R = Event::HumanRoundPublished;
    static constexpr std::string_view name = "HumanRoundPublished";
    // Even a single field is wrapped in a tuple, since event_field_keys and the other walks unpack
    // the list with std::apply or its like.
    static constexpr auto list = std::make_tuple(field<&R::round, U32>("round"));
};

template <>
struct Fields<Event::HumanAvailabilityChanged> {
    using R = Event::HumanAvailabilityChanged;
    static constexpr std::string_view name = "HumanAvailabilityChanged";
    static constexpr auto list = std::make_tuple(field<&R::participant, Text>("participant"),
                                                 field<&R::availability, Enum<Availability>>("availability"));
};

template <>
struct Fields<Event::HumanResultRecorded> {
    using R = Event::HumanResultRecorded;
    static constexpr std::string_view name = "HumanResultRecorded";
    // GameEnded uses the key "result" too, but for a GameResult; the event's type decides which
    // record is read.
    static constexpr auto list = std::make_tuple(field<&R::result, Record<HumanResultEvent>>("result"));
};

template <>
struct Fields<Event::HumanByeRecorded> {
    using R = Event::HumanByeRecorded;
    static constexpr std::string_view name = "HumanByeRecorded";
    // `points_half` is an integer, so a value such as 1.0 is refused as floating point. `kind` is
    // plain Text here, not an Enum, so the decoder does not check it against a set of words.
    static constexpr auto list =
        std::make_tuple(field<&R::round, U32>("round"), field<&R::participant, Text>("participant"),
                        field<&R::kind, Text>("kind"), field<&R::points_half, I32>("points_half"));
};

template <>
struct Fields<Event::GameStarted> {
    using R = Event::GameStarted;
    static constexpr std::string_view name = "GameStarted";
    // Three keys may be missing from a line: `opening` and `start_fen` when absent, and `chess960`
    // when false, which then reads back as false.
    static constexpr auto list = std::make_tuple(
        field<&R::game, U64>("game"), field<&R::round, U32>("round"), field<&R::pair, U64>("pair"),
        field<&R::white, Text>("white"), field<&R::black, Text>("black"),
        field<&R::opening, Record<OpeningInfo>, kOmitted>("opening"),
        field<&R::start_fen, Text, kOmitted>("start_fen"), field<&R::chess960, Bool, kOnlyWhenTrue>("chess960"));
};

template <>
struct Fields<Event::MovePlayed> {
    using R = Event::MovePlayed;
    static constexpr std::string_view name = "MovePlayed";
    // A move with no evaluation and not from the book has eight keys. One with only score_cp 35
    // and depth 20 adds "eval":{"score_cp":35,"depth":20} between `clock_ms` and `fen`.
    static constexpr auto list = std::make_tuple(
        field<&R::game, U64>("game"), field<&R::ply, U32>("ply"), field<&R::side, Enum<Color>>("side"),
        field<&R::uci, Text>("uci"), field<&R::san, Text>("san"), field<&R::ms_used, U64>("ms_used"),
        field<&R::clock_ms, U64>("clock_ms"), field<&R::eval, Record<EvalInfo>, kOmitted>("eval"),
        field<&R::book, Bool, kOnlyWhenTrue>("book"), field<&R::fen, Text>("fen"));
};

template <>
struct Fields<Event::GameEnded> {
    using R = Event::GameEnded;
    static constexpr std::string_view name = "GameEnded";
    // Repeats the game, round, pair and player names of GameStarted under the same keys, so this
    // record can be understood without the earlier one.
    static constexpr auto list = std::make_tuple(
        field<&R::game, U64>("game"), field<&R::round, U32>("round"), field<&R::pair, U64>("pair"),
        field<&R::white, Text>("white"), field<&R::black, Text>("black"),
        field<&R::result, Record<GameResult>>("result"), field<&R::plies, U32>("plies"),
        field<&R::final_fen, Text>("final_fen"));
};

template <>
struct Fields<Event::EngineError> {
    using R = Event::EngineError;
    static constexpr std::string_view name = "EngineError";
    // Absence is tested on the optional, not on the number: game 0 is written as "game":0, and
    // only an error outside a game has no key.
    static constexpr auto list =
        std::make_tuple(field<&R::game, U64, kOmitted>("game"), field<&R::engine, Text>("engine"),
                        field<&R::kind, Text>("kind"), field<&R::detail, Text>("detail"));
};

template <>
struct Fields<Event::PairCompleted> {
    using R = Event::PairCompleted;
    static constexpr std::string_view name = "PairCompleted";
    static constexpr auto list =
        std::make_tuple(field<&R::pair, U64>("pair"), field<&R::first_white, Text>("first_white"),
                        field<&R::other, Text>("other"), field<&R::points_first, F64>("points_first"));
};

template <>
struct Fields<Event::SprtUpdate> {
    using R = Event::SprtUpdate;
    static constexpr std::string_view name = "SprtUpdate";
    // The three floating-point fields are required, so one that is not finite makes
    // LoggedEvent::serialize fail and name the key, for example `llr`.
    static constexpr auto list = std::make_tuple(field<&R::llr, F64>("llr"), field<&R::lower, F64>("lower"),
                                                 field<&R::upper, F64>("upper"), field<&R::games, U64>("games"));
};

template <>
struct Fields<Event::ByeAwarded> {
    using R = Event::ByeAwarded;
    static constexpr std::string_view name = "ByeAwarded";
    // Points are a double here, unlike the integer `points_half` of HumanByeRecorded, so the two
    // bye records are not interchangeable.
    static constexpr auto list = std::make_tuple(field<&R::round, U32>("round"),
                                                 field<&R::participant, Text>("participant"),
                                                 field<&R::points, F64>("points"));
};

template <>
struct Fields<Event::OperatorAction> {
    using R = Event::OperatorAction;
    static constexpr std::string_view name = "OperatorAction";
    // Whether `engine` is absent matters to withdrawal_from_operator_action, which looks for a
    // participant in `reason` only then. A null `engine` counts as absent, so it leads there too.
    static constexpr auto list =
        std::make_tuple(field<&R::action, Text>("action"), field<&R::game, U64, kOmitted>("game"),
                        field<&R::engine, Text, kOmitted>("engine"), field<&R::reason, Text>("reason"));
};

template <>
struct Fields<Event::StandingsSnapshot> {
    using R = Event::StandingsSnapshot;
    static constexpr std::string_view name = "StandingsSnapshot";
    // An empty snapshot is written as "rows":[]; a line without the key is refused.
    static constexpr auto list = std::make_tuple(field<&R::rows, List<Record<StandingRow>>>("rows"));
};

// The default for `crosstable` covers only a missing key. If the key is there, its object is read
// by the rules of Fields<Crosstable>, so `{}` is refused for lacking `names` and `cells`.
template <>
struct Fields<Event::TournamentFinished> {
    using R = Event::TournamentFinished;
    static constexpr std::string_view name = "TournamentFinished";
    // The writer always writes the crosstable; a reader takes it missing as empty.
    static constexpr auto list = std::make_tuple(
        field<&R::standings, List<Record<StandingRow>>>("standings"), field<&R::stop_cause, Text>("stop_cause"),
        field<&R::crosstable, Record<Crosstable>, kAlways, Presence::Defaulted>("crosstable"));
};

}  // namespace vantorelle::event_fields

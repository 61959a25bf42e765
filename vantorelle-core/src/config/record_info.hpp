/*
 * Binds the keys of the tournament file to struct members through compile-time tables, each entry
 * giving a member pointer, a value kind, a presence rule and the key text. Generic code takes a
 * record type, finds its RecordInfo specialisation and walks `fields`, so one table drives both
 * reading and writing. Tables nest through the Record and RecordList kinds, with TournamentConfig
 * as the root. Entry order is the order in which keys are written and listed in errors, so moving
 * an entry changes visible output.
 */
#pragma once
// Internal to the configuration area: the keys of every tournament-file
// record in declaration order, with their kinds and whether each is required,
// defaulted (the record's member initialiser) or optional.

#include "config/mapping.hpp"

namespace vantorelle::config_detail {

// The file must give the key. Initialisers on such members, like the zeros in DrawAdjudication,
// only keep a fresh struct well defined and are no fallback for a missing key.
constexpr Presence kRequired = Presence::Required;
// A missing key leaves the member at its initialiser, so the default is changed in the struct and
// not here: without `rounds` and `games`, a config holds 1 and 2. After reading, a missing key and
// a written default look the same.
constexpr Presence kDefaulted = Presence::Defaulted;
// Each entry marked this way binds a std::optional member, so a missing key stays nullopt and can
// still be told from a written 0 or false.
constexpr Presence kOptional = Presence::Optional;

// Positions in this table are visible to callers: resource_policy_field_from_str returns them, so
// `max-threads` is 0 and `priority` is 3. Inserting or moving an entry renumbers the ones after
// it.
template <>
struct RecordInfo<ResourcePolicy> {
    using R = ResourcePolicy;
    static constexpr std::string_view name = "ResourcePolicy";
    static constexpr FieldEntry<R> fields[] = {
        field<&R::max_threads, U32, kOptional>("max-threads"),
        field<&R::max_memory_mb, U64, kOptional>("max-memory-mb"),
        field<&R::affinity, Enum<AffinityMode>, kDefaulted>("affinity"),
        field<&R::priority, Enum<ProcessPriority>, kDefaulted>("priority"),
    };
};

// An empty table reads as Ordered with no criteria. That differs from a missing `tie-breaks`
// table, where the root member stays nullopt and default_tie_breaks gives the profile, seven
// criteria for a Swiss.
template <>
struct RecordInfo<TieBreakPolicy> {
    using R = TieBreakPolicy;
    static constexpr std::string_view name = "TieBreakPolicy";
    static constexpr FieldEntry<R> fields[] = {
        field<&R::mode, Enum<TieBreakMode>, kDefaulted>("mode"),
        field<&R::criteria, List<Enum<TieBreakCriterion>>, kDefaulted>("criteria"),
    };
};

// Only `id` and `name` must be given. A missing `rating` becomes 0, so it can't be told from a
// written 0, while the optional keys do keep that difference. `birth-date` is plain text and isn't
// parsed as a date here.
template <>
struct RecordInfo<HumanPlayerConfig> {
    using R = HumanPlayerConfig;
    static constexpr std::string_view name = "HumanPlayerConfig";
    static constexpr FieldEntry<R> fields[] = {
        field<&R::id, Text, kRequired>("id"),
        field<&R::name, Text, kRequired>("name"),
        field<&R::rating, U32, kDefaulted>("rating"),
        field<&R::title, Enum<PlayerTitle>, kOptional>("title"),
        field<&R::federation, Text, kOptional>("federation"),
        field<&R::fide_id, U64, kOptional>("fide-id"),
        field<&R::birth_date, Text, kOptional>("birth-date"),
    };
};

template <>
struct RecordInfo<OutputConfig> {
    using R = OutputConfig;
    static constexpr std::string_view name = "OutputConfig";
    // The intervals are optional, not defaulted, because unset and 0 mean different things: an
    // unset `rating-interval` stands for 10, but 0 acts as 1.
    static constexpr FieldEntry<R> fields[] = {
        field<&R::dir, Path, kOptional>("dir"),
        field<&R::pgn, Path, kOptional>("pgn"),
        field<&R::epd, Path, kOptional>("epd"),
        field<&R::jsonl, Path, kOptional>("jsonl"),
        field<&R::live_pgn, Path, kOptional>("live-pgn"),
        field<&R::rating_interval, U32, kOptional>("rating-interval"),
        field<&R::outcome_interval, U32, kOptional>("outcome-interval"),
        field<&R::quiet, Bool, kDefaulted>("quiet"),
        field<&R::debug, Bool, kDefaulted>("debug"),
        field<&R::pgn_pv, Bool, kDefaulted>("pgn-pv"),
        field<&R::keep_logs, Usize, kOptional>("keep-logs"),
    };
};

// An `openings` table with no keys still yields a set OpeningsConfig: sequential order, 1024
// plies, start 1 and wrapping at the end. Leaving the table out gives nullopt at the root instead.
// `format` stays optional so that unset can mean taking it from the file's extension.
template <>
struct RecordInfo<OpeningsConfig> {
    using R = OpeningsConfig;
    static constexpr std::string_view name = "OpeningsConfig";
    static constexpr FieldEntry<R> fields[] = {
        field<&R::file, Path, kOptional>("file"),
        field<&R::format, Enum<BookFormat>, kOptional>("format"),
        field<&R::order, Enum<BookOrder>, kDefaulted>("order"),
        field<&R::plies, U32, kDefaulted>("plies"),
        field<&R::start, Usize, kDefaulted>("start"),
        field<&R::policy, Enum<AdvancePolicy>, kDefaulted>("policy"),
        field<&R::exhaustion, Enum<ExhaustionPolicy>, kDefaulted>("exhaustion"),
        field<&R::genfens, Text, kOptional>("genfens"),
    };
};

// The table is optional at the root but its keys are not, so a file has either no `draw` or all
// three values. One with `movenumber` and `score` alone is rejected for lacking `movecount`.
template <>
struct RecordInfo<DrawAdjudication> {
    using R = DrawAdjudication;
    static constexpr std::string_view name = "DrawAdjudication";
    static constexpr FieldEntry<R> fields[] = {
        field<&R::movenumber, U32, kRequired>("movenumber"),
        field<&R::movecount, U32, kRequired>("movecount"),
        field<&R::score, U32, kRequired>("score"),
    };
};

template <>
struct RecordInfo<ResignAdjudication> {
    using R = ResignAdjudication;
    static constexpr std::string_view name = "ResignAdjudication";
    static constexpr FieldEntry<R> fields[] = {
        field<&R::movecount, U32, kRequired>("movecount"),
        field<&R::score, U32, kRequired>("score"),
        field<&R::twosided, Bool, kDefaulted>("twosided"),
    };
};

// Required concerns the presence of `path`, not its length: an empty list is accepted, a missing
// key is not.
template <>
struct RecordInfo<TbConfig> {
    using R = TbConfig;
    static constexpr std::string_view name = "TbConfig";
    static constexpr FieldEntry<R> fields[] = {
        field<&R::path, List<Path>, kRequired>("path"),
        field<&R::pieces, U32, kOptional>("pieces"),
    };
};

// With only `elo0 = 0.0` and `elo1 = 5.0` written, alpha and beta are both 0.05, the model is
// Logistic and `max_games` stays unset.
template <>
struct RecordInfo<SprtConfig> {
    using R = SprtConfig;
    static constexpr std::string_view name = "SprtConfig";
    static constexpr FieldEntry<R> fields[] = {
        field<&R::elo0, F64, kRequired>("elo0"),
        field<&R::elo1, F64, kRequired>("elo1"),
        field<&R::alpha, F64, kDefaulted>("alpha"),
        field<&R::beta, F64, kDefaulted>("beta"),
        field<&R::max_games, U64, kOptional>("max-games"),
        field<&R::model, Enum<EloModel>, kDefaulted>("model"),
    };
};

// Serves `engine`, `kibitzer` and `each` alike, so making a key required here would also force it
// into `each`. Unset must survive reading, because resolution merges `each` later and has to see
// what an entry left out. For the same reason `priority` is optional here but defaulted in
// ResourcePolicy, which covers engines that set none.
template <>
struct RecordInfo<EngineConfig> {
    using R = EngineConfig;
    static constexpr std::string_view name = "EngineConfig";
    // Every key optional; `args`, `env`, `option` and `init` are empty when
    // absent and always written (the maps as sub-tables, even when empty).
    static constexpr FieldEntry<R> fields[] = {
        field<&R::name, Text, kOptional>("name"),
        field<&R::cmd, PathText, kOptional>("cmd"),
        field<&R::dir, Path, kOptional>("dir"),
        field<&R::args, List<Text>, kDefaulted>("args"),
        field<&R::env, Map<Text>, kDefaulted>("env"),
        field<&R::proto, Enum<Proto>, kOptional>("proto"),
        field<&R::tc, Text, kOptional>("tc"),
        field<&R::st, F64, kOptional>("st"),
        field<&R::delay, U64, kOptional>("delay"),
        field<&R::bronstein, U64, kOptional>("bronstein"),
        field<&R::hourglass, Bool, kOptional>("hourglass"),
        field<&R::depth, U32, kOptional>("depth"),
        field<&R::nodes, U64, kOptional>("nodes"),
        field<&R::ponder, Bool, kOptional>("ponder"),
        field<&R::option, Map<Option>, kDefaulted>("option"),
        field<&R::init, List<Text>, kDefaulted>("init"),
        field<&R::restart, Enum<RestartMode>, kOptional>("restart"),
        field<&R::timemargin, U64, kOptional>("timemargin"),
        field<&R::overhead, U64, kOptional>("overhead"),
        field<&R::book, Path, kOptional>("book"),
        field<&R::book_depth, U32, kOptional>("book-depth"),
        field<&R::whitepov, Bool, kOptional>("whitepov"),
        field<&R::trust, Bool, kOptional>("trust"),
        field<&R::start_timeout, U64, kOptional>("start-timeout"),
        field<&R::stall_timeout, U64, kOptional>("stall-timeout"),
        field<&R::resource_threads, U32, kOptional>("resource-threads"),
        field<&R::resource_memory_mb, U64, kOptional>("resource-memory-mb"),
        field<&R::priority, Enum<ProcessPriority>, kOptional>("priority"),
    };
};

template <>
struct RecordInfo<TournamentConfig> {
    using R = TournamentConfig;
    static constexpr std::string_view name = "TournamentConfig";
    // `resources` and `output` are defaulted records held by value, so they exist even when the
    // file omits them. Sections such as `draw` or `sprt` are optional, and their absence is kept
    // as nullopt. The `engine`, `player` and `kibitzer` lists may be empty at this stage, since
    // rules relating keys belong to validation. A new root setting needs both a struct member and
    // an entry here.
    static constexpr FieldEntry<R> fields[] = {
        field<&R::schema_version, U32, kOptional>("schema-version"),
        field<&R::mode, Enum<TournamentMode>, kDefaulted>("mode"),
        field<&R::event, Text, kOptional>("event"),
        field<&R::site, Text, kOptional>("site"),
        field<&R::format, Enum<FormatKind>, kDefaulted>("format"),
        field<&R::pairing_system, Enum<SwissPairingSystem>, kDefaulted>("pairing-system"),
        field<&R::dutch_backend, Enum<DutchPairingBackend>, kDefaulted>("dutch-backend"),
        field<&R::pairing_engine, Path, kOptional>("pairing-engine"),
        field<&R::initial_color, Enum<InitialColor>, kDefaulted>("initial-color"),
        field<&R::rounds, U32, kDefaulted>("rounds"),
        field<&R::games, U32, kDefaulted>("games"),
        field<&R::repeat, Bool, kDefaulted>("repeat"),
        field<&R::noswap, Bool, kDefaulted>("noswap"),
        field<&R::reverse, Bool, kDefaulted>("reverse"),
        field<&R::seeds, U32, kDefaulted>("seeds"),
        field<&R::swiss_bye, F64, kDefaulted>("swiss-bye"),
        field<&R::tie_breaks, Record<TieBreakPolicy>, kOptional>("tie-breaks"),
        field<&R::concurrency, Usize, kDefaulted>("concurrency"),
        field<&R::resources, Record<ResourcePolicy>, kDefaulted>("resources"),
        field<&R::seed, U64, kOptional>("seed"),
        field<&R::armageddon, Bool, kDefaulted>("armageddon"),
        field<&R::variant, Enum<VariantKind>, kDefaulted>("variant"),
        field<&R::startpos, U32, kOptional>("startpos"),
        field<&R::wait, U64, kDefaulted>("wait"),
        field<&R::recover, Bool, kDefaulted>("recover"),
        field<&R::maxmoves, U32, kOptional>("maxmoves"),
        field<&R::kibitzer, RecordList<EngineConfig>, kDefaulted>("kibitzer"),
        field<&R::max_crashes, U64, kOptional>("max-crashes"),
        field<&R::engine, RecordList<EngineConfig>, kDefaulted>("engine"),
        field<&R::player, RecordList<HumanPlayerConfig>, kDefaulted>("player"),
        field<&R::each, Record<EngineConfig>, kOptional>("each"),
        field<&R::openings, Record<OpeningsConfig>, kOptional>("openings"),
        field<&R::draw, Record<DrawAdjudication>, kOptional>("draw"),
        field<&R::resign, Record<ResignAdjudication>, kOptional>("resign"),
        field<&R::tb, Record<TbConfig>, kOptional>("tb"),
        field<&R::sprt, Record<SprtConfig>, kOptional>("sprt"),
        field<&R::pairings_file, Path, kOptional>("pairings-file"),
        field<&R::output, Record<OutputConfig>, kDefaulted>("output"),
    };
};

}  // namespace vantorelle::config_detail

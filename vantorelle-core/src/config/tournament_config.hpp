#pragma once
// The tournament file as records: `TournamentConfig` and its sections, one
// field per key in the file's declaration order. Reading fills only declared
// defaults; an optional key that the file leaves out stays unset (`nullopt`),
// which is distinct from every value.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>


#include "base/error.hpp"
#include "config/enums.hpp"
#include "config/resources.hpp"
#include "config/tiebreak.hpp"
#include "json/value.hpp"

namespace vantorelle {

struct ResolvedEngine;  // config/resolved_engine.hpp

// One engine option value: a boolean, a signed 64-bit integer or a text.
using OptionValue = std::variant<bool, std::int64_t, std::string>;

// The text sent to an engine: "true"/"false", decimal digits, or the text unchanged.
inline std::string option_value_text(const OptionValue& v) {
    if (const bool* b = std::get_if<bool>(&v)) return *b ? "true" : "false";
    if (const std::int64_t* i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
    return std::get<std::string>(v);
}

// One `engine` or `kibitzer` entry, or the `each` defaults. Nothing is filled
// in at this level; engine resolution merges `each` and applies defaults.
struct EngineConfig {
    std::optional<std::string> name;
    std::optional<std::string> cmd;
    std::optional<std::filesystem::path> dir;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::optional<Proto> proto;
    std::optional<std::string> tc;  // unparsed time-control text
    std::optional<double> st;       // seconds per move
    std::optional<std::uint64_t> delay;      // ms
    std::optional<std::uint64_t> bronstein;  // ms
    std::optional<bool> hourglass;
    std::optional<std::uint32_t> depth;
    std::optional<std::uint64_t> nodes;
    std::optional<bool> ponder;
    std::map<std::string, OptionValue> option;
    std::vector<std::string> init;
    std::optional<RestartMode> restart;
    std::optional<std::uint64_t> timemargin;  // ms
    std::optional<std::uint64_t> overhead;    // ms
    std::optional<std::filesystem::path> book;
    std::optional<std::uint32_t> book_depth;
    std::optional<bool> whitepov;
    std::optional<bool> trust;
    std::optional<std::uint64_t> start_timeout;  // ms
    std::optional<std::uint64_t> stall_timeout;  // ms
    std::optional<std::uint32_t> resource_threads;
    std::optional<std::uint64_t> resource_memory_mb;
    std::optional<ProcessPriority> priority;

    bool operator==(const EngineConfig&) const = default;
};

// One `player` of a human-player tournament.
struct HumanPlayerConfig {
    std::string id;
    std::string name;
    std::uint32_t rating = 0;
    std::optional<PlayerTitle> title;  // not set: untitled
    std::optional<std::string> federation;
    std::optional<std::uint64_t> fide_id;
    std::optional<std::string> birth_date;  // kept as written

    bool operator==(const HumanPlayerConfig&) const = default;
};

// The `output` table; always present.
struct OutputConfig {
    std::optional<std::filesystem::path> dir;
    std::optional<std::filesystem::path> pgn;
    std::optional<std::filesystem::path> epd;
    std::optional<std::filesystem::path> jsonl;
    std::optional<std::filesystem::path> live_pgn;
    std::optional<std::uint32_t> rating_interval;   // not set: 10; 0 acts as 1
    std::optional<std::uint32_t> outcome_interval;
    bool quiet = false;
    bool debug = false;   // engine transcripts
    bool pgn_pv = false;  // principal variations in PGN comments
    std::optional<std::uint64_t> keep_logs;  // archived event logs kept; not set: all

    bool operator==(const OutputConfig&) const = default;
};

// The `openings` table.
struct OpeningsConfig {
    std::optional<std::filesystem::path> file;
    std::optional<BookFormat> format;  // not set: from the file's extension
    BookOrder order = BookOrder::Sequential;
    std::uint32_t plies = 1024;
    std::uint64_t start = 1;  // 1-based; 0 acts as 1
    AdvancePolicy policy = AdvancePolicy::Default;
    ExhaustionPolicy exhaustion = ExhaustionPolicy::Wrap;
    std::optional<std::string> genfens;

    bool operator==(const OpeningsConfig&) const = default;
};

// The `draw` table; every key required.
struct DrawAdjudication {
    std::uint32_t movenumber = 0;
    std::uint32_t movecount = 0;
    std::uint32_t score = 0;  // centipawns

    bool operator==(const DrawAdjudication&) const = default;
};

// The `resign` table.
struct ResignAdjudication {
    std::uint32_t movecount = 0;
    std::uint32_t score = 0;  // centipawns
    bool twosided = false;

    bool operator==(const ResignAdjudication&) const = default;
};

// The `tb` table.
struct TbConfig {
    std::vector<std::filesystem::path> path;  // required; may be empty
    std::optional<std::uint32_t> pieces;      // not set: 6; never more than 7

    bool operator==(const TbConfig&) const = default;
};

// The `sprt` table.
struct SprtConfig {
    double elo0 = 0.0;  // required
    double elo1 = 0.0;  // required
    double alpha = 0.05;
    double beta = 0.05;
    std::optional<std::uint64_t> max_games;
    EloModel model = EloModel::Logistic;

    bool operator==(const SprtConfig&) const = default;
};

// The whole tournament file. Field order is the declaration order of the
// root keys, which is the order they are written and listed in errors.
struct TournamentConfig {
    std::optional<std::uint32_t> schema_version;
    TournamentMode mode = TournamentMode::Engine;
    std::optional<std::string> event;
    std::optional<std::string> site;
    FormatKind format = FormatKind::Match;
    SwissPairingSystem pairing_system = SwissPairingSystem::ScoreSwissLegacy;
    DutchPairingBackend dutch_backend = DutchPairingBackend::BbpPairings;
    std::optional<std::filesystem::path> pairing_engine;
    InitialColor initial_color = InitialColor::White;
    std::uint32_t rounds = 1;
    std::uint32_t games = 2;
    bool repeat = true;
    bool noswap = false;
    bool reverse = false;
    std::uint32_t seeds = 1;
    double swiss_bye = 1.0;
    std::optional<TieBreakPolicy> tie_breaks;  // not set: the format's default profile
    std::uint64_t concurrency = 1;
    ResourcePolicy resources;
    std::optional<std::uint64_t> seed;
    bool armageddon = false;
    VariantKind variant = VariantKind::Standard;
    std::optional<std::uint32_t> startpos;
    std::uint64_t wait = 0;  // ms
    bool recover = true;
    std::optional<std::uint32_t> maxmoves;
    std::vector<EngineConfig> kibitzer;
    std::optional<std::uint64_t> max_crashes;
    std::vector<EngineConfig> engine;
    std::vector<HumanPlayerConfig> player;
    std::optional<EngineConfig> each;
    std::optional<OpeningsConfig> openings;
    std::optional<DrawAdjudication> draw;
    std::optional<ResignAdjudication> resign;
    std::optional<TbConfig> tb;
    std::optional<SprtConfig> sprt;
    std::optional<std::filesystem::path> pairings_file;
    OutputConfig output;

    bool operator==(const TournamentConfig&) const = default;

    // Reads a whole tournament file's text. Checks only the form of each
    // value; the error is a Config `CoreError` whose text is the reading
    // error, with line and column where the reader knows the place.
    static Result<TournamentConfig> from_toml(std::string_view text);

    // The document text in the fixed layout; a Config `CoreError` when a path
    // is not valid UTF-8.
    Result<std::string> to_toml() const;

    // The JSON form the front end sends; the error is the reader's message.
    static std::expected<TournamentConfig, std::string> from_json_value(const JsonValue& value);

    // Every key present, unset ones as null, non-finite floats as null,
    // members in ascending key order. Fails only on a path that is not valid UTF-8.
    std::expected<JsonValue, std::string> to_json_value() const;

    // Validation relates the keys; both are defined in the validation library
    // (validation/validate.hpp, which also offers them as free functions).
    // An engine tournament: one resolved engine per `engine` entry, in order.
    Result<std::vector<ResolvedEngine>> validate() const;
    // A human tournament: the players in initial-ranking order.
    Result<std::vector<HumanPlayerConfig>> validate_human() const;
};

// The document text of `TournamentConfig::to_toml`, or the writer's message.
std::expected<std::string, std::string> write_config_toml(const TournamentConfig& config);

}  // namespace vantorelle

// The configuration's JSON form as the front end sends and receives it: the
// messages for each kind of bad input, the section and enumeration entries,
// an outside TOML reader as a second route to the same record, and seeded
// round trips through the written form.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "config/json_form.hpp"
#include "config_test_util.hpp"
#include "json/text.hpp"
#include "support/scratch_dir.hpp"
#include "util/random.hpp"

namespace vantorelle {
namespace {

using namespace testing_config;

// Drives TournamentConfig::from_json_value and to_json_value against literal expectations and
// against each other. The first tests feed JSON text and compare either the exact error or the
// resulting record; the next read one section, enumeration or option value alone, and a section
// has to come out as it does inside a whole configuration. Later tests start from a record, taken
// from a TOML fixture or built by ConfigGenerator, then write it, parse the text, read it back and
// let `same` decide whether a bit changed. The tests share no mutable state, so their order does
// not matter.
constexpr std::string_view kFormatWords =
    "one of `match`, `round-robin`, `double-round-robin`, `gauntlet`, `pyramid`, `swiss`, `knockout`, "
    "`scheduled`";
// One text covers each refused option value, whether it is a fraction, null, a list, a table or an
// integer outside the signed 64-bit range. The reader tries the permitted kinds in turn and, when
// none fits, has no single expected type to name.
constexpr std::string_view kOptionMismatch = "data did not match any variant of untagged enum OptionValue";

// Sets the two bounds that have no default and leaves the other fields as SprtConfig builds them.
// That makes it the expected record both for an object with just `elo0` and `elo1` and for the
// list `[0, 5, 0.05, 0.05, null]`, so it also pins 0.05 as the default of alpha and beta.
SprtConfig sprt(double elo0, double elo1) {
    SprtConfig s;
    s.elo0 = elo0;
    s.elo1 = elo1;
    return s;
}

// Binary mode keeps line endings as they are on disk, so the parsers see the file's own bytes. A
// file that cannot be opened gives an empty string and no error, and an empty TOML document is a
// valid default configuration, so a wrong path does not fail here.
std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A row holds the JSON text, the expected message and, for accepted input, a change to the default
// record that gives the expected one; an empty message means the text is accepted. Numbers sit on
// the edges of their types: 4294967295 is the largest u32 and the next integer is refused by
// value. 18446744073709551616 is one past the largest u64, so it arrives as a double, which is why
// its message speaks of a floating point number.
TEST(ConfigJsonForm, EachInputGetsItsOneMessage) {
    // Copied into a std::string because a string_view does not convert to one implicitly, and the
    // rows below mix this text with string literals and concatenated messages.
    const std::string option_mismatch(kOptionMismatch);
    // The positional rows show that an optional key is not the same as a defaulted one. `[0, 5,
    // 0.05, 0.05]` for `sprt` stops at index 4, `max-games`, which needs at least a null in this
    // form, hence "invalid length 4"; with the null added, only `model` at index 5 is absent and
    // its default fills in. Likewise `[5, 900]` is enough for `resign` because `twosided` has a
    // default, while `[5]` lacks the score at index 1.
    check_json_cases({
        // null stands for "not set" only where a key may be unset.
        {R"({"event": null})", ""},
        {R"({"rounds": null})", "invalid type: null, expected u32"},
        {R"({"output": null})", "invalid type: null, expected struct OutputConfig"},
        {R"({"engine": null})", "invalid type: null, expected a sequence"},
        {R"({"each": null, "openings": null, "draw": null, "tie-breaks": null})", ""},
        {R"({"tie-breaks": {}})", "", [](TournamentConfig& c) { c.tie_breaks = TieBreakPolicy{}; }},
        // Integers only for the unsigned keys; doubles take integers.
        {R"({"rounds": 3.0})", "invalid type: floating point `3.0`, expected u32"},
        {R"({"rounds": 1e1})", "invalid type: floating point `10.0`, expected u32"},
        {R"({"rounds": -1})", "invalid value: integer `-1`, expected u32"},
        {R"({"rounds": 4294967296})", "invalid value: integer `4294967296`, expected u32"},
        {R"({"rounds": 4294967295})", "", [](TournamentConfig& c) { c.rounds = 4294967295u; }},
        {R"({"rounds": "3"})", "invalid type: string \"3\", expected u32"},
        {R"({"seed": 18446744073709551615})", "",
         [](TournamentConfig& c) { c.seed = std::numeric_limits<std::uint64_t>::max(); }},
        {R"({"seed": -1})", "invalid value: integer `-1`, expected u64"},
        {R"({"seed": 18446744073709551616})", "invalid type: floating point `1.8446744073709552e19`, expected u64"},
        // Every 64-bit count is "u64" in this form, whatever the file calls it.
        {R"({"concurrency": -1})", "invalid value: integer `-1`, expected u64"},
        {R"({"concurrency": 4.5})", "invalid type: floating point `4.5`, expected u64"},
        {R"({"output": {"keep-logs": -2}})", "invalid value: integer `-2`, expected u64"},
        {R"({"openings": {"start": 1.0}})", "invalid type: floating point `1.0`, expected u64"},
        {R"({"swiss-bye": 1})", "", [](TournamentConfig& c) { c.swiss_bye = 1.0; }},
        {R"({"swiss-bye": "1"})", "invalid type: string \"1\", expected f64"},
        {R"({"repeat": "true"})", "invalid type: string \"true\", expected a boolean"},
        {R"({"pairing-engine": 1})", "invalid type: integer `1`, expected path string"},
        // Enumerations: the exact spelling or a one-key object holding null.
        {R"({"format": "Swiss"})", "unknown variant `Swiss`, expected " + std::string(kFormatWords)},
        {R"({"format": "Round-Robin"})", "unknown variant `Round-Robin`, expected " + std::string(kFormatWords)},
        {R"({"format": {"swiss": null}})", "", [](TournamentConfig& c) { c.format = FormatKind::Swiss; }},
        {R"({"format": {}})", "invalid value: map, expected map with a single key"},
        {R"({"format": {"swiss": null, "match": null}})", "invalid value: map, expected map with a single key"},
        {R"({"format": {"swiss": 1}})", "invalid type: integer `1`, expected unit"},
        {R"({"format": {"Swiss": null}})", "unknown variant `Swiss`, expected " + std::string(kFormatWords)},
        {R"({"format": ["swiss"]})", "invalid type: sequence, expected string or map"},
        {R"({"engine": [{"proto": null, "priority": {"high": null}}]})", "",
         [](TournamentConfig& c) { c.engine.emplace_back().priority = ProcessPriority::High; }},
        // Present keys in byte order first, then missing ones; the first error only.
        {R"({"zzz": 1, "format": 5})", "invalid type: integer `5`, expected string or map"},
        {R"({"draw": {"movenumber": 40}})", "missing field `movecount`"},
        {R"({"draw": {"movenumber": 40, "movecount": 8, "score": null}})", "invalid type: null, expected u32"},
        {R"({"draw": {"score": -5}})", "invalid value: integer `-5`, expected u32"},
        {R"({"draw": {"zz": 1}})", "unknown field `zz`, expected one of `movenumber`, `movecount`, `score`"},
        {R"({"player": [{"id": "p1"}]})", "missing field `name`"},
        {R"({"player": [{"id": 7, "name": "Ann"}]})", "invalid type: integer `7`, expected a string"},
        {R"({"player": [{"rating": -1}]})", "invalid value: integer `-1`, expected u32"},
        {R"({"sprt": {"elo0": 0, "elo1": 5}})", "", [](TournamentConfig& c) { c.sprt = sprt(0.0, 5.0); }},
        {R"({"resources": {"threads": 2}})",
         "unknown field `threads`, expected one of `max-threads`, `max-memory-mb`, `affinity`, `priority`"},
        {R"({"tie-breaks": {"order": []}})", "unknown field `order`, expected `mode` or `criteria`"},
        {R"({"tie-breaks": {"criteria": ["wins", "Koya"]}})",
         "unknown variant `Koya`, expected one of `direct-encounter`, `buchholz-cut1`, `buchholz`, "
         "`sonneborn-berger`, `wins`, `black-wins`, `koya`, `progressive`, `tournament-pairing-number`"},
        {R"({"each": "x"})", "invalid type: string \"x\", expected struct EngineConfig"},
        // Engine options: boolean, then signed 64-bit integer, then text.
        {R"({"engine": [{"option": {"Hash": 128, "Ponder": true, "Threads": "64", "Contempt": -10}}]})", "",
         [](TournamentConfig& c) {
             // The value types are spelled out so that each entry holds the intended kind: 128 and
             // -10 as signed 64-bit integers, true as a boolean, and "64" as text. The quoted
             // number must stay text, since the reader goes by the JSON type and not by what the
             // characters look like.
             c.engine.emplace_back().option = {{"Hash", std::int64_t{128}},
                                               {"Ponder", true},
                                               {"Threads", std::string("64")},
                                               {"Contempt", std::int64_t{-10}}};
         }},
        {R"({"engine": [{"option": {"Hash": -9223372036854775808}}]})", "",
         [](TournamentConfig& c) {
             // The smallest signed 64-bit value is taken from numeric_limits because C++ has no
             // literal for it: the minus sign is applied to 9223372036854775808, which already
             // exceeds the signed range. That same positive number is refused a few rows further
             // down.
             c.engine.emplace_back().option = {{"Hash", std::numeric_limits<std::int64_t>::min()}};
         }},
        {R"({"engine": [{"option": {"Hash": 128.5}}]})", option_mismatch},
        {R"({"engine": [{"option": {"Hash": null}}]})", option_mismatch},
        {R"({"engine": [{"option": {"Hash": 9223372036854775808}}]})", option_mismatch},
        {R"({"engine": [{"option": {"Hash": [1]}}]})", option_mismatch},
        {R"({"engine": [{"option": {"Hash": {}}}]})", option_mismatch},
        {R"({"engine": [{"option": []}]})", "invalid type: sequence, expected a map"},
        {R"({"engine": [{"env": {"LC_ALL": 1}}]})", "invalid type: integer `1`, expected a string"},
        // Positional records: element i is field i.
        {R"({"draw": [40, 8, 20]})", "", [](TournamentConfig& c) { c.draw = DrawAdjudication{40, 8, 20}; }},
        {R"({"resign": [5, 900]})", "", [](TournamentConfig& c) { c.resign = ResignAdjudication{5, 900, false}; }},
        {R"({"resign": [5]})", "invalid length 1, expected struct ResignAdjudication with 3 elements"},
        {R"({"sprt": [0, 5, 0.05, 0.05]})", "invalid length 4, expected struct SprtConfig with 6 elements"},
        {R"({"sprt": [0, 5, 0.05, 0.05, null]})", "", [](TournamentConfig& c) { c.sprt = sprt(0.0, 5.0); }},
        {R"({"tie-breaks": []})", "", [](TournamentConfig& c) { c.tie_breaks = TieBreakPolicy{}; }},
        {R"({"draw": [1, 2, 3, 4]})", "invalid length 4, expected fewer elements in array"},
        {"[]", "invalid length 0, expected struct TournamentConfig with 38 elements"},
        // The whole configuration must be a record.
        {R"("config")", "invalid type: string \"config\", expected struct TournamentConfig"},
        {"12", "invalid type: integer `12`, expected struct TournamentConfig"},
        {"true", "invalid type: boolean `true`, expected struct TournamentConfig"},
        {"null", "invalid type: null, expected struct TournamentConfig"},
        // The text reader keeps the last of a repeated key; the record never sees the first.
        {R"({"rounds": "x", "rounds": 5})", "", [](TournamentConfig& c) { c.rounds = 5; }},
    });
}

// Of the 38 fields only the last, `output`, may be left off a positional root. With 36 values
// index 36, `pairings-file`, has nothing to read, and though it is optional it still needs a null
// there, so the reader reports length 36.
TEST(ConfigJsonForm, PositionalRootTakesThirtySevenToThirtyEightValues) {
    // A default record supplies a readable value for each position, null for the unset optional
    // keys, so that the cases below can fail on their length alone.
    auto full = TournamentConfig{}.to_json_value();
    ASSERT_TRUE(full);
    // The written object lists keys in byte order; rebuild declaration order.
    const char* order[] = {"schema-version", "mode", "event", "site", "format", "pairing-system", "dutch-backend",
                           "pairing-engine", "initial-color", "rounds", "games", "repeat", "noswap", "reverse",
                           "seeds", "swiss-bye", "tie-breaks", "concurrency", "resources", "seed", "armageddon",
                           "variant", "startpos", "wait", "recover", "maxmoves", "kibitzer", "max-crashes",
                           "engine", "player", "each", "openings", "draw", "resign", "tb", "sprt", "pairings-file",
                           "output"};
    // The values are looked up by key and appended in the order of the list above, so index i has
    // to be field i of the record. A field added to or moved within TournamentConfig needs the
    // same change in that list, and in the lengths expected below.
    JsonValue values = JsonValue::array();
    for (const char* key : order) values.as_array().push_back(at(*full, key));
    // Index 37 is `output`. Its default has `quiet` false, so a true here works as a marker: the
    // record shows it with 38 values, when the element was read, and falls back to false with 37,
    // when the default took its place.
    values.as_array()[37] = parsed_json(R"({"quiet": true})");

    struct Case {
        std::size_t length;
        // Empty when the length is accepted.
        std::string error;
    };
    const Case cases[] = {
        {36, "invalid length 36, expected struct TournamentConfig with 38 elements"},
        {37, ""},
        {38, ""},
        {39, "invalid length 39, expected fewer elements in array"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        JsonValue doc = JsonValue::array();
        // For length 39 the index 38 lies past the prepared values, so the number 1 fills the
        // extra place. The expected error is about the count, so what stands there has no bearing
        // on the result.
        for (std::size_t i = 0; i < c.length; ++i) {
            doc.as_array().push_back(i < values.as_array().size() ? values.as_array()[i] : JsonValue(1u));
        }
        auto r = TournamentConfig::from_json_value(doc);
        if (!c.error.empty()) {
            // If the input is wrongly accepted, an empty string is compared with the expected
            // message and the check fails with a readable difference. Asking a successful result
            // for its error would not be valid.
            EXPECT_EQ(r ? std::string() : r.error(), c.error);
            continue;
        }
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->output.quiet, c.length == 38);
    }
}

// A section read alone reads exactly as it does nested in the configuration.
TEST(ConfigJsonForm, SectionEntriesMatchTheNestedReading) {
    // A key of the configuration and the JSON text of its value. The text is read twice, once
    // alone and once wrapped in an object under the key, so no row has to state the expected
    // record or message.
    struct Case {
        std::string key;
        std::string value;
    };
    // Good and bad values are mixed on purpose, because the two readings have to agree on failures
    // too. The unknown word `High`, a wrong type inside `tie-breaks`, a missing `elo0` and a list
    // that is too short each have to give the same message by both routes.
    const Case cases[] = {
        {"resources", R"({"affinity": "compact", "max-threads": 8})"},
        {"resources", R"({"priority": "High"})"},
        {"resources", R"({"max-memory-mb": -1})"},
        {"resources", "null"},
        {"tie-breaks", R"({"mode": "shared", "criteria": ["koya", {"wins": null}]})"},
        {"tie-breaks", R"({"mode": 1})"},
        {"output", R"({"dir": "runs", "quiet": true})"},
        {"output", R"(["a"])"},
        {"each", R"({"name": "x", "option": {"Hash": 1.5}})"},
        {"each", R"({"tc": "40/60", "st": 1})"},
        {"openings", R"({"file": "a.epd", "format": {"epd": null}})"},
        {"openings", "null"},
        {"openings", "7"},
        {"draw", "[40, 8, 20]"},
        {"draw", R"({"movenumber": 40})"},
        {"resign", R"({"movecount": 3, "score": 900})"},
        {"sprt", R"({"elo0": 0, "elo1": 5, "model": "normalized"})"},
        {"sprt", R"({"elo1": 5})"},
        {"tb", R"({"path": ["/srv/syzygy"]})"},
        {"tb", R"({"pieces": 6})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key + ": " + c.value);
        const JsonValue v = parsed_json(c.value);
        // Doubled braces are literal braces to fmt, so for the key `draw` and the value `[40, 8,
        // 20]` this builds `{"draw": [40, 8, 20]}`.
        auto whole = TournamentConfig::from_json_value(parsed_json(fmt::format(R"({{"{}": {}}})", c.key, c.value)));
        // Both readings must first agree on success or failure. The ASSERT leaves just this lambda
        // when they do not, which keeps the lines after it from asking a successful result for an
        // error or a failed one for a value. After that either the messages or the records are
        // compared.
        const auto check = [&](const auto& alone, const auto& nested) {
            ASSERT_EQ(alone.has_value(), whole.has_value());
            if (!whole) {
                EXPECT_EQ(alone.error(), whole.error());
            } else {
                EXPECT_EQ(*alone, nested);
            }
        };
        // The nested argument of `check` is formed before the call, so a record has to exist even
        // when the whole configuration was refused. The default one used then is not compared,
        // because `check` takes its error branch.
        const TournamentConfig w = whole ? *whole : TournamentConfig{};
        if (c.key == "resources") check(config_record_from_json_value<ResourcePolicy>(v), w.resources);
        if (c.key == "tie-breaks") {
            // Nested, null leaves the policy unset; alone the record is required.
            check(config_record_from_json_value<TieBreakPolicy>(v), w.tie_breaks.value_or(TieBreakPolicy{}));
        }
        if (c.key == "output") check(config_record_from_json_value<OutputConfig>(v), w.output);
        // `each` is optional in the configuration, but this entry point yields a plain
        // EngineConfig, so the nested side is unwrapped. No row gives `each` a null, since the two
        // would rightly differ: nested, null means not set, while a record read alone refuses it.
        if (c.key == "each") check(config_record_from_json_value<EngineConfig>(v), w.each.value_or(EngineConfig{}));
        // From here on the entry point for optional sections is used. It treats null as "not set",
        // as the nested key does, so the row `openings` with `null` succeeds on both sides and
        // compares two empty optionals.
        if (c.key == "openings") check(config_section_from_json_value<OpeningsConfig>(v), w.openings);
        if (c.key == "draw") check(config_section_from_json_value<DrawAdjudication>(v), w.draw);
        if (c.key == "resign") check(config_section_from_json_value<ResignAdjudication>(v), w.resign);
        if (c.key == "sprt") check(config_section_from_json_value<SprtConfig>(v), w.sprt);
        if (c.key == "tb") check(config_section_from_json_value<TbConfig>(v), w.tb);
    }
    // A player is an element of a list and not a section of its own, so it has no row in the table
    // above and its messages are stated outright.
    EXPECT_EQ(config_record_from_json_value<HumanPlayerConfig>(parsed_json(R"({"id": "a"})")).error(),
              "missing field `name`");
    EXPECT_EQ(config_record_from_json_value<HumanPlayerConfig>(JsonValue()).error(),
              "invalid type: null, expected struct HumanPlayerConfig");
}

// Each reader takes a bare word or an object whose single key is the word and whose value is null.
// Words match exactly: `Spread` fails on its capital and `below_normal` on its underscore. An
// empty object in place of the null is refused, although the TOML form does accept an empty table
// there.
TEST(ConfigJsonForm, EnumerationAndOptionEntries) {
    EXPECT_EQ(deserialize_tie_break_criterion(JsonValue("buchholz-cut1")), TieBreakCriterion::BuchholzCut1);
    EXPECT_EQ(deserialize_tie_break_criterion(parsed_json(R"({"buchholz": null})")), TieBreakCriterion::Buchholz);
    EXPECT_EQ(deserialize_tie_break_mode(JsonValue("shared")), TieBreakMode::Shared);
    EXPECT_EQ(deserialize_process_priority(JsonValue("below-normal")), ProcessPriority::BelowNormal);
    EXPECT_EQ(deserialize_affinity_mode(parsed_json(R"({"spread": null})")), AffinityMode::Spread);

    EXPECT_EQ(deserialize_affinity_mode(JsonValue("Spread")).error(),
              "unknown variant `Spread`, expected one of `off`, `compact`, `spread`");
    EXPECT_EQ(deserialize_process_priority(JsonValue("below_normal")).error(),
              "unknown variant `below_normal`, expected one of `idle`, `below-normal`, `normal`, `above-normal`, "
              "`high`");
    EXPECT_EQ(deserialize_tie_break_mode(JsonValue()).error(), "invalid type: null, expected string or map");
    EXPECT_EQ(deserialize_tie_break_mode(parsed_json(R"({"shared": {}})")).error(),
              "invalid type: map, expected unit");
    EXPECT_EQ(deserialize_tie_break_criterion(parsed_json("{}")).error(),
              "invalid value: map, expected map with a single key");

    // The outer value() unwraps the success of the read, and what remains is an optional. Null is
    // therefore a successful read of "not set" here, whereas the plain reader two lines further on
    // refuses the same null.
    EXPECT_EQ(config_optional_enum_from_json_value<Proto>(JsonValue()).value(), std::nullopt);
    EXPECT_EQ(config_optional_enum_from_json_value<Proto>(JsonValue("cecp")).value(), Proto::Cecp);
    EXPECT_EQ(config_enum_from_json_value<Proto>(JsonValue()).error(), "invalid type: null, expected string or map");
    EXPECT_EQ(to_json_text(config_enum_to_json_value(FormatKind::DoubleRoundRobin)), R"("double-round-robin")");

    struct OptionCase {
        std::string json;
        std::optional<OptionValue> want;  // nothing: refused
    };
    // The largest signed 64-bit integer is accepted and the one above it is not. `1e3` is refused
    // although it is a whole number, because a number written with an exponent counts as floating
    // point. The quoted `5` and `true` stay text and do not turn into a number or a boolean.
    const OptionCase options[] = {
        {"true", OptionValue(true)},
        {"-10", OptionValue(std::int64_t{-10})},
        {"9223372036854775807", OptionValue(std::numeric_limits<std::int64_t>::max())},
        {R"("5")", OptionValue(std::string("5"))},
        {R"("true")", OptionValue(std::string("true"))},
        {"9223372036854775808", std::nullopt},
        {"0.5", std::nullopt},
        {"1e3", std::nullopt},
        {"null", std::nullopt},
    };
    for (const auto& c : options) {
        SCOPED_TRACE(c.json);
        auto r = option_value_from_json_value(parsed_json(c.json));
        if (!c.want) {
            EXPECT_EQ(r ? std::string() : r.error(), kOptionMismatch);
            continue;
        }
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(*r, *c.want);
        // The input is parsed and printed again, so spacing and number spelling cannot cause a
        // difference, while a change of kind would: the text "5" has to come back with its quotes.
        EXPECT_EQ(to_json_text(option_value_to_json_value(*r)), to_json_text(parsed_json(c.json)));
    }
}

// Keys come out in byte order, so `movecount` precedes `movenumber` although the record declares
// them the other way round.
TEST(ConfigJsonForm, SectionsWriteEveryKey) {
    auto draw = config_record_to_json_value(DrawAdjudication{40, 8, 20});
    ASSERT_TRUE(draw);
    EXPECT_EQ(to_json_text(*draw), R"({"movecount":8,"movenumber":40,"score":20})");
    auto engine = config_record_to_json_value(EngineConfig{});
    ASSERT_TRUE(engine);
    // An engine with nothing set still writes its 28 keys, the same number of fields that
    // ConfigGenerator::engine fills. A new field of EngineConfig has to be reflected in both
    // places.
    EXPECT_EQ(engine->as_object().size(), 28u);
    TbConfig tb;
    // The byte 0xff does not occur in valid UTF-8. The good path before it does not help: one bad
    // element makes the write of the whole section fail, and no part of the list is returned.
    tb.path = {"/ok", "bad\xff"};
    EXPECT_EQ(config_record_to_json_value(tb).error(), "path contains invalid UTF-8 characters");
}

// Python's tomllib reads each tournament file into JSON; that JSON must read
// into the record our own TOML reader makes of the file.
constexpr std::string_view kTomlToJson = R"PY(
import json, sys, tomllib

# TOML spells an enumeration's unit value as an empty table; JSON as null.
MAPS = {"env", "option"}

def convert(v, key=None):
    if isinstance(v, dict):
        if len(v) == 1 and key not in MAPS:
            (k, inner), = v.items()
            if inner == {} or inner == []:
                return {k: None}
        return {k: convert(x, k) for k, x in v.items()}
    if isinstance(v, list):
        return [convert(x) for x in v]
    return v

for path, out in zip(sys.argv[1::2], sys.argv[2::2]):
    with open(path, "rb") as f:
        doc = tomllib.load(f)
    with open(out, "w") as f:
        json.dump(convert(doc), f, allow_nan=False)
)PY";

// The comparison needs a `python3` on the search path whose standard library has tomllib. The
// script rewrites `{swiss = {}}` as `{"swiss": null}`, since JSON spells that form with null, but
// leaves the direct contents of `env` and `option` alone, where a single entry is ordinary data.
// It refuses NaN and infinity, for which JSON has no number.
TEST(ConfigJsonForm, OutsideTomlReaderGivesTheSameRecord) {
    const std::filesystem::path data(VT_TESTDATA_DIR);
    std::vector<std::filesystem::path> files;
    for (const char* dir : {"config", "validation"}) {
        for (const auto& entry : std::filesystem::directory_iterator(data / dir)) {
            if (entry.path().extension() == ".toml") files.push_back(entry.path());
        }
    }
    // A directory iterator gives no fixed order, so sorting keeps the numbering of the output
    // files and the order of failures the same from one machine to the next.
    std::sort(files.begin(), files.end());
    // Guards against a moved or empty data directory. Without it the loops below would have
    // nothing to compare and the test would still pass.
    ASSERT_GE(files.size(), 4u);

    test_support::ScratchDir dir("vt-config-tomllib");
    const auto script = dir.write("to_json.py", kTomlToJson);
    // The files are handed over as alternating input and output paths in one command, so Python
    // starts once. The script pairs them by taking the odd and the even arguments, which means
    // both paths have to be appended together. The quotes keep a path with spaces in one piece.
    std::string command = fmt::format("python3 '{}'", script.string());
    std::vector<std::filesystem::path> outputs;
    for (std::size_t i = 0; i < files.size(); ++i) {
        outputs.push_back(dir.path() / fmt::format("{}.json", i));
        command += fmt::format(" '{}' '{}'", files[i].string(), outputs.back().string());
    }
    // Both output streams go to the log, and the assertion on the exit status prints it, so a
    // Python traceback or a missing interpreter shows up in the test's own failure text.
    command += fmt::format(" > '{}' 2>&1", (dir.path() / "log.txt").string());
    const int status = std::system(command.c_str());
    ASSERT_EQ(status, 0) << read_text(dir.path() / "log.txt");

    for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i].string());
        auto from_toml = TournamentConfig::from_toml(read_text(files[i]));
        ASSERT_TRUE(from_toml) << from_toml.error().message();
        auto value = parse_json_value(read_text(outputs[i]));
        ASSERT_TRUE(value) << value.error().message();
        auto from_json = TournamentConfig::from_json_value(*value);
        ASSERT_TRUE(from_json) << from_json.error();
        // `same` compares doubles by their bits, so it tells 0.0 from -0.0, which the ordinary
        // comparison would treat as equal.
        EXPECT_TRUE(same(*from_json, *from_toml));
    }
}

// Random records with every key in play; every double finite so that the
// written form can hold it.
class ConfigGenerator {
public:
    // The random state lives in the object and each call moves it on, so one seed gives one fixed
    // series of records. Adding or reordering a draw changes the values that come after it.
    explicit ConfigGenerator(std::uint64_t seed) : rng_(seed) {}

    // A field of TournamentConfig that gets no line here keeps its default in the generated
    // records, and the round trip then says nothing about it. New keys therefore belong in this
    // function, or in engine() or player() for the nested records.
    TournamentConfig config() {
        TournamentConfig c;
        maybe(c.schema_version, [&] { return u32(); });
        c.mode = pick<TournamentMode>();
        maybe(c.event, [&] { return text(); });
        maybe(c.site, [&] { return text(); });
        c.format = pick<FormatKind>();
        c.pairing_system = pick<SwissPairingSystem>();
        c.dutch_backend = pick<DutchPairingBackend>();
        maybe(c.pairing_engine, [&] { return path(); });
        c.initial_color = pick<InitialColor>();
        c.rounds = u32();
        c.games = u32();
        c.repeat = flag();
        c.noswap = flag();
        c.reverse = flag();
        c.seeds = u32();
        c.swiss_bye = number();
        maybe(c.tie_breaks, [&] {
            TieBreakPolicy p;
            p.mode = pick<TieBreakMode>();
            p.criteria = list([&] { return pick<TieBreakCriterion>(); });
            return p;
        });
        c.concurrency = u64();
        maybe(c.resources.max_threads, [&] { return u32(); });
        maybe(c.resources.max_memory_mb, [&] { return u64(); });
        c.resources.affinity = pick<AffinityMode>();
        c.resources.priority = pick<ProcessPriority>();
        maybe(c.seed, [&] { return u64(); });
        c.armageddon = flag();
        c.variant = pick<VariantKind>();
        maybe(c.startpos, [&] { return u32(); });
        c.wait = u64();
        c.recover = flag();
        maybe(c.maxmoves, [&] { return u32(); });
        c.kibitzer = list([&] { return engine(); });
        maybe(c.max_crashes, [&] { return u64(); });
        c.engine = list([&] { return engine(); });
        c.player = list([&] { return player(); });
        maybe(c.each, [&] { return engine(); });
        maybe(c.openings, [&] {
            OpeningsConfig o;
            maybe(o.file, [&] { return path(); });
            maybe(o.format, [&] { return pick<BookFormat>(); });
            o.order = pick<BookOrder>();
            o.plies = u32();
            o.start = u64();
            o.policy = pick<AdvancePolicy>();
            o.exhaustion = pick<ExhaustionPolicy>();
            maybe(o.genfens, [&] { return text(); });
            return o;
        });
        // Arguments in braces are evaluated from left to right, so the three draws land in the
        // same fields with whatever compiler builds the test. In a function call's parentheses
        // that order would not be fixed.
        maybe(c.draw, [&] { return DrawAdjudication{u32(), u32(), u32()}; });
        maybe(c.resign, [&] { return ResignAdjudication{u32(), u32(), flag()}; });
        maybe(c.tb, [&] {
            TbConfig t;
            t.path = list([&] { return path(); });
            maybe(t.pieces, [&] { return u32(); });
            return t;
        });
        maybe(c.sprt, [&] {
            SprtConfig s;
            s.elo0 = number();
            s.elo1 = number();
            s.alpha = number();
            s.beta = number();
            maybe(s.max_games, [&] { return u64(); });
            s.model = pick<EloModel>();
            return s;
        });
        maybe(c.pairings_file, [&] { return path(); });
        OutputConfig& o = c.output;
        // The five optional paths of the output section are filled through pointers to the
        // members, in the order in which they are listed.
        for (auto* p : {&o.dir, &o.pgn, &o.epd, &o.jsonl, &o.live_pgn}) maybe(*p, [&] { return path(); });
        maybe(o.rating_interval, [&] { return u32(); });
        maybe(o.outcome_interval, [&] { return u32(); });
        o.quiet = flag();
        o.debug = flag();
        o.pgn_pv = flag();
        maybe(o.keep_logs, [&] { return u64(); });
        return c;
    }

private:
    EngineConfig engine() {
        EngineConfig e;
        maybe(e.name, [&] { return text(); });
        maybe(e.cmd, [&] { return text(); });
        maybe(e.dir, [&] { return path(); });
        e.args = list([&] { return text(); });
        // A text drawn twice names the same entry, and the later value replaces the earlier one,
        // so the table may end up smaller than the list. An empty text is a possible key as well.
        for (auto& s : list([&] { return text(); })) e.env[s] = text();
        maybe(e.proto, [&] { return pick<Proto>(); });
        maybe(e.tc, [&] { return text(); });
        maybe(e.st, [&] { return number(); });
        maybe(e.delay, [&] { return u64(); });
        maybe(e.bronstein, [&] { return u64(); });
        maybe(e.hourglass, [&] { return flag(); });
        maybe(e.depth, [&] { return u32(); });
        maybe(e.nodes, [&] { return u64(); });
        maybe(e.ponder, [&] { return flag(); });
        for (auto& s : list([&] { return text(); })) e.option[s] = option();
        e.init = list([&] { return text(); });
        maybe(e.restart, [&] { return pick<RestartMode>(); });
        maybe(e.timemargin, [&] { return u64(); });
        maybe(e.overhead, [&] { return u64(); });
        maybe(e.book, [&] { return path(); });
        maybe(e.book_depth, [&] { return u32(); });
        maybe(e.whitepov, [&] { return flag(); });
        maybe(e.trust, [&] { return flag(); });
        maybe(e.start_timeout, [&] { return u64(); });
        maybe(e.stall_timeout, [&] { return u64(); });
        maybe(e.resource_threads, [&] { return u32(); });
        maybe(e.resource_memory_mb, [&] { return u64(); });
        maybe(e.priority, [&] { return pick<ProcessPriority>(); });
        return e;
    }

    HumanPlayerConfig player() {
        HumanPlayerConfig p;
        p.id = text();
        p.name = text();
        p.rating = u32();
        maybe(p.title, [&] { return pick<PlayerTitle>(); });
        maybe(p.federation, [&] { return text(); });
        maybe(p.fide_id, [&] { return u64(); });
        maybe(p.birth_date, [&] { return text(); });
        return p;
    }

    // Picks one of the three permitted kinds with equal chance. The cast from unsigned to signed
    // keeps the bits, so about half of the integers are negative. A text may look like a number,
    // such as "0", and has to come back as text.
    OptionValue option() {
        switch (rng_.below(3)) {
            case 0: return flag();
            case 1: return static_cast<std::int64_t>(rng_.next_u64());
            default: return text();
        }
    }

    // Fills the slot in two cases out of three. Otherwise `make` is not called and draws nothing,
    // and the slot stays as it was, which is empty because the callers pass members of a freshly
    // built record.
    template <typename T, typename F>
    void maybe(std::optional<T>& slot, F make) {
        if (rng_.below(3) != 0) slot = make();
    }
    // Builds zero to three items, so empty lists come up as well. The loop needs a real reference
    // to each item, which rules out a list of bool, whose elements are proxies.
    template <typename F>
    std::vector<std::invoke_result_t<F>> list(F make) {
        std::vector<std::invoke_result_t<F>> out(rng_.below(4));
        for (auto& item : out) item = make();
        return out;
    }
    // Turns an index into an enumerator. This holds while the enumerators count up from zero
    // without gaps and there is one word for each.
    template <ConfigEnum E>
    E pick() {
        return static_cast<E>(rng_.below(EnumInfo<E>::words.size()));
    }
    bool flag() { return rng_.below(2) == 1; }
    // One draw in four is taken from the ends of the range, which a uniform draw would almost
    // never hit.
    std::uint32_t u32() {
        const std::uint32_t edges[] = {0u, 1u, std::numeric_limits<std::uint32_t>::max()};
        return rng_.below(4) == 0 ? edges[rng_.below(3)] : rng_.next_u32();
    }
    // 2^53 + 1 is the first positive integer that a double cannot hold, so a reader or writer that
    // passes through double would change it. The shift by 0 to 63 bits spreads the other values
    // over the magnitudes, where unshifted draws would nearly all have 19 or 20 digits.
    std::uint64_t u64() {
        const std::uint64_t edges[] = {0u, (std::uint64_t{1} << 53) + 1, std::numeric_limits<std::uint64_t>::max()};
        return rng_.below(4) == 0 ? edges[rng_.below(3)] : rng_.next_u64() >> rng_.below(64);
    }
    // Fixed picks cover the signed zero, the smallest positive double and the largest finite one.
    // Other values are random bit patterns, which also produce NaN and infinity; those are drawn
    // again. About one pattern in 2048 is rejected, so the loop ends almost at once.
    double number() {
        const double edges[] = {0.0, -0.0, 1.0, 0.05, 5e-324, std::numeric_limits<double>::max(), -1e16};
        if (rng_.below(4) == 0) return edges[rng_.below(std::size(edges))];
        for (;;) {
            const double d = std::bit_cast<double>(rng_.next_u64());
            if (std::isfinite(d)) return d;
        }
    }
    // Joins zero to five pieces, each a complete character, so the result is valid UTF-8 however
    // they combine. The pieces cover what a JSON writer must escape, such as quotes, backslashes
    // and control characters, and sequences of two, three and four bytes.
    std::string text() {
        static const char* const pieces[] = {"a", "Z", "0", " ", "-", "\"", "\\", "\n", "\t", "\x01", "\x7f",
                                             "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xEF\xBF\xBF"};
        std::string s;
        for (auto n = rng_.below(6); n > 0; --n) s += pieces[rng_.below(std::size(pieces))];
        return s;
    }
    std::filesystem::path path() { return std::filesystem::path(text()); }

    SeededRng rng_;
};

// The generator lives outside the loop, so record i depends on the ones before it. The fixed seed
// and the traced index are enough to reach a failing record again.
TEST(ConfigJsonForm, SeededRecordsReadBackEqual) {
    ConfigGenerator gen(20261218);
    for (int i = 0; i < 100; ++i) {
        SCOPED_TRACE(i);
        const TournamentConfig c = gen.config();
        auto value = c.to_json_value();
        ASSERT_TRUE(value) << value.error();
        // Through the text the front end receives, both compact and indented.
        for (const std::string& text : {to_json_text(*value), to_json_text_indented(*value)}) {
            auto parsed = parse_json_value(text);
            ASSERT_TRUE(parsed) << parsed.error().message();
            auto back = TournamentConfig::from_json_value(*parsed);
            ASSERT_TRUE(back) << back.error();
            ASSERT_TRUE(same(*back, c)) << text;
        }
    }
}

// The written form keeps every key; only a non-finite double does not come
// back: null is refused where a number is required and unset where optional.
TEST(ConfigJsonForm, NonFiniteDoublesAreWrittenAsNull) {
    // The two halves use the same null in different roles. `st` is optional, so its null reads
    // back as not set; `swiss-bye` must be a number, so its null is an error. The infinite `st` is
    // still in the record in the second half, but its null is accepted and does not compete for
    // the message.
    TournamentConfig c;
    c.engine.emplace_back().st = std::numeric_limits<double>::infinity();
    auto value = c.to_json_value();
    ASSERT_TRUE(value);
    EXPECT_TRUE(at(at(at(*value, "engine"), 0), "st").is_null());
    auto back = TournamentConfig::from_json_value(*value);
    ASSERT_TRUE(back) << back.error();
    EXPECT_FALSE(back->engine[0].st.has_value());

    c.swiss_bye = std::nan("");
    value = c.to_json_value();
    ASSERT_TRUE(value);
    EXPECT_EQ(TournamentConfig::from_json_value(*value).error(), "invalid type: null, expected f64");
}

// A configuration with every key set, written compactly as the front end
// receives it.
TEST(ConfigJsonForm, EveryKeyWritesTheGoldenText) {
    auto config = TournamentConfig::from_toml(read_fixture("every-key.toml"));
    ASSERT_TRUE(config) << config.error().message();
    auto value = config->to_json_value();
    ASSERT_TRUE(value) << value.error();
    // The printed text has no newline at its end while the fixture file does, so one is added
    // before the comparison. The same string is parsed afterwards, where trailing white space is
    // harmless.
    const std::string text = to_json_text(*value) + "\n";
    EXPECT_EQ(text, read_fixture("every-key.expected.json"));

    auto back = TournamentConfig::from_json_value(parsed_json(text));
    ASSERT_TRUE(back) << back.error();
    EXPECT_TRUE(same(*back, *config));
}

TEST(ConfigJsonForm, WrittenKeysPrintInByteOrder) {
    auto value = TournamentConfig{}.to_json_value();
    ASSERT_TRUE(value);
    const std::string text = to_json_text(*value);
    EXPECT_TRUE(text.starts_with(R"({"armageddon":false,"concurrency":1,)")) << text;
    EXPECT_TRUE(text.ends_with(R"("variant":"standard","wait":0})")) << text;
    // The hyphen sorts before the letter `m` in byte order, so `max-crashes` comes ahead of
    // `maxmoves`. A comparison that skipped punctuation would decide at `c` against `m` and not
    // notice a difference.
    EXPECT_LT(text.find("\"max-crashes\""), text.find("\"maxmoves\""));
    // Unset sections appear as null and are not left out, so the receiver finds the same set of
    // keys in each configuration. `resources` is not optional and is therefore written as a full
    // object even by default.
    for (const char* key : {"each", "openings", "draw", "resign", "tb", "sprt", "tie-breaks"}) {
        EXPECT_NE(text.find(fmt::format("\"{}\":null", key)), std::string::npos) << key;
    }
    EXPECT_NE(text.find(R"("resources":{"affinity":"off","max-memory-mb":null,"max-threads":null,"priority":"normal"})"),
              std::string::npos);
}

}  // namespace
}  // namespace vantorelle

// The record steps shared by every table of the tournament file, and the
// section tables: output, openings, draw, resign, tb, sprt, resources,
// tie-breaks and player.

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "config/enums.hpp"
#include "config/resources.hpp"
#include "config/tiebreak.hpp"
#include "config_test_util.hpp"

namespace vantorelle {
namespace {

using namespace testing_config;

// Checks how the tournament file's tables are read from TOML, written back and carried through
// JSON. Most tests are tables of a short document, the exact message it must give and, where it is
// accepted, the change it makes to a default TournamentConfig. The writing tests turn a document
// into a record and look for a fragment of the text made from it, and tricky_config supplies one
// record of awkward values that the round trips and the JSON tests share. The last tests call the
// resource and tie-break functions directly. The tests keep no common state, and the word list
// here ends the messages for an unknown format.
constexpr std::string_view kFormatWords =
    "one of `match`, `round-robin`, `double-round-robin`, `gauntlet`, `pyramid`, `swiss`, `knockout`, "
    "`scheduled`";

// The whole text is compared, spaces included: the position, an empty gutter line, the source
// line, the carets and then the message. Which span the carets mark depends on the fault: the
// value for a wrong type, the key for an unknown field, and the table or its header for a missing
// one.
TEST(ConfigErrorLayout, LocatedTextsPointAtTheSpanAtFault) {
    struct Case {
        std::string doc;
        std::string text;
    };
    // Eleven empty lines push the next line to number 12, the case where the gutter needs a second
    // digit.
    const std::string comments(11, '\n');
    // The last two rows separate characters from bytes. In the `output` row the value "no" starts
    // at column 31 because `ü` counts as one character, although it takes two bytes. In the
    // `rating` row the value `"ß"` is three characters but four bytes, and it gets four carets.
    const Case cases[] = {
        // A wrong value: carets under the value.
        {"event = \"x\"\nsite = \"y\"\nseed = 1\nrounds = true\n",
         "TOML parse error at line 4, column 10\n"
         "  |\n"
         "4 | rounds = true\n"
         "  |          ^^^^\n"
         "invalid type: boolean `true`, expected u32\n"},
        // Two-digit line numbers widen the gutter.
        {comments + "rounds = true\n",
         "TOML parse error at line 12, column 10\n"
         "   |\n"
         "12 | rounds = true\n"
         "   |          ^^^^\n"
         "invalid type: boolean `true`, expected u32\n"},
        // An unknown key inside a section: carets under the key.
        {"[tb]\npath = []\nsize = 1\n",
         "TOML parse error at line 3, column 1\n"
         "  |\n"
         "3 | size = 1\n"
         "  | ^^^^\n"
         "unknown field `size`, expected `path` or `pieces`\n"},
        // A missing key is placed on the table that lacks it: the header...
        {"rounds = 1\n\n[sprt]\nelo1 = 2\n",
         "TOML parse error at line 3, column 1\n"
         "  |\n"
         "3 | [sprt]\n"
         "  | ^^^^^^\n"
         "missing field `elo0`\n"},
        // ...or the inline table.
        {"draw = { movecount = 8, score = 20 }\n",
         "TOML parse error at line 1, column 8\n"
         "  |\n"
         "1 | draw = { movecount = 8, score = 20 }\n"
         "  |        ^^^^^^^^^^^^^^^^^^^^^^^^^^^^^\n"
         "missing field `movenumber`\n"},
        // ...or the array-of-tables element.
        {"[[player]]\nid = \"a\"\nname = \"b\"\n\n[[player]]\nid = \"c\"\n",
         "TOML parse error at line 5, column 1\n"
         "  |\n"
         "5 | [[player]]\n"
         "  | ^^^^^^^^^^\n"
         "missing field `name`\n"},
        // An unknown word in the one-key table form: carets under the word.
        {"format = { Swiss = {} }\n",
         "TOML parse error at line 1, column 12\n"
         "  |\n"
         "1 | format = { Swiss = {} }\n"
         "  |            ^^^^^\n"
         "unknown variant `Swiss`, expected " + std::string(kFormatWords) + "\n"},
        // An engine's command reads like the other path keys.
        {"[[engine]]\nname = \"Toga\"\ncmd = 12\n",
         "TOML parse error at line 3, column 7\n"
         "  |\n"
         "3 | cmd = 12\n"
         "  |       ^^\n"
         "invalid type: integer `12`, expected path string\n"},
        // Columns count characters, carets count bytes.
        {"output = { dir = \"ü\", quiet = \"no\" }\n",
         "TOML parse error at line 1, column 31\n"
         "  |\n"
         "1 | output = { dir = \"ü\", quiet = \"no\" }\n"
         "  |                               ^^^^\n"
         "invalid type: string \"no\", expected a boolean\n"},
        {"[[player]]\nid = \"ä\"\nname = \"ö\"\nrating = \"ß\"\n",
         "TOML parse error at line 4, column 10\n"
         "  |\n"
         "4 | rating = \"ß\"\n"
         "  |          ^^^^\n"
         "invalid type: string \"ß\", expected u32\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.doc);
        auto r = TournamentConfig::from_toml(c.doc);
        // Stops this test when a document is wrongly accepted, since the lines below read the
        // error and there would be none.
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), CoreErrorKind::Config);
        EXPECT_EQ(r.error().text(), c.text);
        // The same failure has two texts: text() is the bare report, and message() puts "config
        // error: " in front of it. The tables in this file that go through helpers state their
        // messages without that prefix.
        EXPECT_EQ(r.error().message(), "config error: " + c.text);
    }
}

TEST(ConfigErrorLayout, SyntaxErrorsAndRepeatedKeysComeFromTheTomlReader) {
    const std::string text = toml_error("rounds = 1\nrounds = 2\n");
    EXPECT_TRUE(text.starts_with("TOML parse error at line 2, column 1\n")) << text;
    EXPECT_TRUE(text.ends_with("duplicate key\n")) << text;
}

// One error is reported per document, chosen by the byte order of the keys and not by their place
// in the text: `colour` comes before `rounds`, and so does `format`, though `rounds` is written
// first. Large integers are named by the smallest type that holds them: 2^64 fits i128, 3 followed
// by 38 zeros lies between 2^127 and 2^128 and is called u128, and the 40-digit number fits
// neither, so the TOML reader itself refuses it.
TEST(ConfigReadRules, MessagesForEachKindOfFailure) {
    // In the positional rows the reported length is the index of the first field that has neither
    // a value nor a default, not the number of values written. `sprt = [0, 5]` reports 4, because
    // alpha and beta at 2 and 3 have defaults and `max-games` at 4 does not. Seven values for
    // `output` report 10, since `quiet`, `debug` and `pgn-pv` at 7 to 9 default and `keep-logs` at
    // 10 is left without a value.
    check_toml_cases({
        // Keys are matched exactly and the first in byte order is reported.
        {"Mode = \"engine\"", "unknown field `Mode`, expected one of `schema-version`, `mode`, `event`, "
                              "`site`, `format`, `pairing-system`, `dutch-backend`, `pairing-engine`, "
                              "`initial-color`, `rounds`, `games`, `repeat`, `noswap`, `reverse`, `seeds`, "
                              "`swiss-bye`, `tie-breaks`, `concurrency`, `resources`, `seed`, `armageddon`, "
                              "`variant`, `startpos`, `wait`, `recover`, `maxmoves`, `kibitzer`, "
                              "`max-crashes`, `engine`, `player`, `each`, `openings`, `draw`, `resign`, "
                              "`tb`, `sprt`, `pairings-file`, `output`"},
        {"rounds = true\ncolour = 1", "unknown field `colour`, expected one of `schema-version`, `mode`, "
                                      "`event`, `site`, `format`, `pairing-system`, `dutch-backend`, "
                                      "`pairing-engine`, `initial-color`, `rounds`, `games`, `repeat`, "
                                      "`noswap`, `reverse`, `seeds`, `swiss-bye`, `tie-breaks`, "
                                      "`concurrency`, `resources`, `seed`, `armageddon`, `variant`, "
                                      "`startpos`, `wait`, `recover`, `maxmoves`, `kibitzer`, `max-crashes`, "
                                      "`engine`, `player`, `each`, `openings`, `draw`, `resign`, `tb`, "
                                      "`sprt`, `pairings-file`, `output`"},
        {"rounds = true\nformat = 3", "wanted string or table"},
        {"[sprt]\nmax_games = 1", "unknown field `max_games`, expected one of `elo0`, `elo1`, `alpha`, "
                                  "`beta`, `max-games`, `model`"},
        // Wrong types name the value found and the kind expected.
        {"rounds = 1.5", "invalid type: floating point `1.5`, expected u32"},
        {"repeat = 1", "invalid type: integer `1`, expected a boolean"},
        {"repeat = \"true\"", "invalid type: string \"true\", expected a boolean"},
        {"event = 5", "invalid type: integer `5`, expected a string"},
        {"event = \"a\\\"b\\nc\"\nsite = [1]", "invalid type: sequence, expected a string"},
        {"wait = \"5\\t\"", "invalid type: string \"5\\t\", expected u64"},
        {"pairing-engine = false", "invalid type: boolean `false`, expected path string"},
        {"swiss-bye = \"1\"", "invalid type: string \"1\", expected f64"},
        {"seed = 1979-05-27T07:32:00Z", "invalid type: map, expected u64"},
        {"resources = 5", "invalid type: integer `5`, expected struct ResourcePolicy"},
        {"output = \"out\"", "invalid type: string \"out\", expected struct OutputConfig"},
        {"engine = { cmd = \"sf\" }", "invalid type: map, expected a sequence"},
        {"[tb]\npath = \"/srv/syzygy\"", "invalid type: string \"/srv/syzygy\", expected a sequence"},
        {"[tb]\npath = [\"a\", 5]", "invalid type: integer `5`, expected path string"},
        // Integer ranges by class.
        {"rounds = -1", "invalid value: integer `-1`, expected u32"},
        {"rounds = 4294967296", "invalid value: integer `4294967296`, expected u32"},
        {"concurrency = -1", "invalid value: integer `-1`, expected usize"},
        {"seed = 18446744073709551616", "invalid value: integer `18446744073709551616` as i128, expected u64"},
        {"seed = 300000000000000000000000000000000000000",
         "invalid value: integer `300000000000000000000000000000000000000` as u128, expected u64"},
        {"seed = 1234567890123456789012345678901234567890", "integer number overflowed"},
        {"swiss-bye = 1e400", "floating-point number overflowed"},
        // Enumerations: a word or a one-key table with an empty value.
        {"format = \"Swiss\"", "unknown variant `Swiss`, expected " + std::string(kFormatWords)},
        {"format = {}", "wanted exactly 1 element, found 0 elements"},
        {"format = { swiss = {}, match = {} }", "wanted exactly 1 element, more than 1 element"},
        {"format = { swiss = { x = 1 } }", "expected empty table"},
        {"format = { swiss = [1] }", "expected empty array"},
        {"format = { swiss = \"x\" }", "expected table, found string"},
        {"format = { swiss = 1 }", "expected table, found integer"},
        {"format = { swiss = 1.0 }", "expected table, found float"},
        {"format = { swiss = true }", "expected table, found boolean"},
        {"format = { swiss = 2024-01-01 }", "expected table, found datetime"},
        {"format = true", "wanted string or table"},
        {"format = [\"swiss\"]", "wanted string or table"},
        {"format = 2024-01-01", "wanted string or table"},
        {"mode = \"engines\"", "unknown variant `engines`, expected `engine` or `human`"},
        // Option values: boolean, integer or string only.
        {"[[engine]]\noption.Hash = 1.5", "data did not match any variant of untagged enum OptionValue"},
        {"[[engine]]\noption.Hash = [64]", "data did not match any variant of untagged enum OptionValue"},
        {"[[engine]]\noption.Hash = 9223372036854775808",
         "data did not match any variant of untagged enum OptionValue"},
        {"[[engine]]\noption.Hash = { v = 1 }", "data did not match any variant of untagged enum OptionValue"},
        // The positional form: only trailing defaulted keys may be left off.
        {"draw = [40, 8]", "invalid length 2, expected struct DrawAdjudication with 3 elements"},
        {"sprt = [0, 5]", "invalid length 4, expected struct SprtConfig with 6 elements"},
        {"resources = [4]", "invalid length 1, expected struct ResourcePolicy with 4 elements"},
        {"output = [\"d\", \"p\", \"e\", \"j\", \"l\", 1, 2]",
         "invalid length 10, expected struct OutputConfig with 11 elements"},
        {"openings = [\"a.pgn\", \"pgn\"]", "invalid length 7, expected struct OpeningsConfig with 8 elements"},
        {"player = [[\"p1\", \"Ann\", 2000]]", "invalid length 3, expected struct HumanPlayerConfig with 7 elements"},
        {"draw = [40, 8, -1]", "invalid value: integer `-1`, expected u32"},
    });
}

// An empty document is a complete configuration, and the same section may be written as an inline
// table, a dotted key or a header. An empty list is accepted for a unit value just as an empty
// table is.
TEST(ConfigReadRules, AcceptedForms) {
    // A positional list may be longer than the record here: the fourth value of `draw` is dropped
    // whatever its type. The JSON form refuses the same excess with "expected fewer elements in
    // array", so the two readers are not interchangeable on this point.
    check_toml_cases({
        {"", ""},
        {"format = { swiss = {} }", "", [](TournamentConfig& c) { c.format = FormatKind::Swiss; }},
        {"format = { swiss = [] }", "", [](TournamentConfig& c) { c.format = FormatKind::Swiss; }},
        {"swiss-bye = 1", "", [](TournamentConfig& c) { c.swiss_bye = 1.0; }},
        {"swiss-bye = -0.0", "", [](TournamentConfig& c) { c.swiss_bye = -0.0; }},
        {"swiss-bye = nan", "",
         [](TournamentConfig& c) { c.swiss_bye = std::numeric_limits<double>::quiet_NaN(); }},
        {"seed = 18446744073709551615", "",
         [](TournamentConfig& c) { c.seed = std::numeric_limits<std::uint64_t>::max(); }},
        {"rounds = 4294967295", "", [](TournamentConfig& c) { c.rounds = 4294967295u; }},
        {"repeat = false\nrecover = false", "",
         [](TournamentConfig& c) {
             // Both flags are set outright, so the expected record is right whatever their
             // defaults are.
             c.repeat = false;
             c.recover = false;
         }},
        // Sections in any TOML form that yields a table.
        {"resources = { max-threads = 8 }", "", [](TournamentConfig& c) { c.resources.max_threads = 8; }},
        {"resources.max-threads = 8", "", [](TournamentConfig& c) { c.resources.max_threads = 8; }},
        {"[resources]\nmax-threads = 8", "", [](TournamentConfig& c) { c.resources.max_threads = 8; }},
        {"engine = []", ""},
        {"draw = [40, 8, 10]", "", [](TournamentConfig& c) { c.draw = DrawAdjudication{40, 8, 10}; }},
        {"draw = [40, 8, 10, \"ignored\"]", "", [](TournamentConfig& c) { c.draw = DrawAdjudication{40, 8, 10}; }},
        {"sprt = [0, 5, 0.1, 0.2, 100]", "",
         [](TournamentConfig& c) { c.sprt = SprtConfig{0.0, 5.0, 0.1, 0.2, 100, EloModel::Logistic}; }},
        {"resources = [4, 1024]", "",
         [](TournamentConfig& c) {
             // Values go to the fields in declaration order, so the first is `max-threads` and the
             // second `max-memory-mb`. The two remaining keys, `affinity` and `priority`, have
             // defaults and may be left off.
             c.resources.max_threads = 4;
             c.resources.max_memory_mb = 1024;
         }},
    });
}

// Counts such as `keep-logs` and `start` are called usize in these messages, while the JSON reader
// calls the same keys u64. The difference is part of the expected text, so a shared message would
// break one of the two sets of tests.
TEST(ConfigSections, OutputAndOpenings) {
    check_toml_cases({
        {"[output]", ""},
        {"[output]\ndir = \"runs/a\"\nlive-pgn = \"live.pgn\"\nrating-interval = 0\nkeep-logs = 0\ndebug = true",
         "",
         [](TournamentConfig& c) {
             c.output.dir = "runs/a";
             c.output.live_pgn = "live.pgn";
             // Zero is a value of its own for these optional keys. The record must hold a 0 here
             // and not fall back to unset, which is a different state.
             c.output.rating_interval = 0;
             c.output.keep_logs = 0;
             c.output.debug = true;
         }},
        {"[output]\nkeep-logs = -1", "invalid value: integer `-1`, expected usize"},
        {"[output]\noutcome-interval = 4294967296", "invalid value: integer `4294967296`, expected u32"},
        {"[output]\npgn = 1", "invalid type: integer `1`, expected path string"},
        {"[output]\ndebug = \"yes\"", "invalid type: string \"yes\", expected a boolean"},
        {"[output]\nlog = true",
         "unknown field `log`, expected one of `dir`, `pgn`, `epd`, `jsonl`, `live-pgn`, `rating-interval`, "
         "`outcome-interval`, `quiet`, `debug`, `pgn-pv`, `keep-logs`"},
        {"[openings]\nfile = \"o.epd\"", "",
         [](TournamentConfig& c) { c.openings.emplace().file = "o.epd"; }},
        {"[openings]\ngenfens = \"0 book b.bin\"\nstart = 0\nplies = 0", "",
         [](TournamentConfig& c) {
             // emplace() creates the section with its defaults, among them `plies` 1024 and
             // `start` 1, and the lines after it overwrite both with 0. If the reader took zero
             // for a missing value, the defaults would show through and the comparison would fail.
             auto& o = c.openings.emplace();
             o.plies = 0;
             o.start = 0;
             o.genfens = "0 book b.bin";
         }},
        {"[openings]\nformat = \"PGN\"", "unknown variant `PGN`, expected one of `epd`, `pgn`, `polyglot`"},
        {"[openings]\norder = \"shuffled\"", "unknown variant `shuffled`, expected `sequential` or `random`"},
        {"[openings]\npolicy = \"game\"", "unknown variant `game`, expected one of `default`, `encounter`, `round`"},
        {"[openings]\nexhaustion = 1", "wanted string or table"},
        {"[openings]\nplies = -3", "invalid value: integer `-3`, expected u32"},
        {"[openings]\nstart = -1", "invalid value: integer `-1`, expected usize"},
        {"openings = 5", "invalid type: integer `5`, expected struct OpeningsConfig"},
    });
}

// The three keys of `draw` are required, while `resign` has one with a default, `twosided`, which
// is false. When several keys are missing the first in declaration order is named: a `draw` with
// just `movecount` lacks two and reports `movenumber`.
TEST(ConfigSections, DrawAndResign) {
    // A count of 0 and a score of 4294967295 are both stored as given; the limit applied while
    // reading is the width of the u32 and nothing narrower.
    check_toml_cases({
        {"[draw]\nmovenumber = 40\nmovecount = 0\nscore = 4294967295", "",
         [](TournamentConfig& c) { c.draw = DrawAdjudication{40, 0, 4294967295u}; }},
        {"[draw]\nmovecount = 8", "missing field `movenumber`"},
        {"[draw]\nmovenumber = 40\nmovecount = 8", "missing field `score`"},
        {"[draw]\nmovenumber = 40\nmovecount = 8\nscore = 4294967296",
         "invalid value: integer `4294967296`, expected u32"},
        {"[draw]\nmove-number = 40", "unknown field `move-number`, expected one of `movenumber`, `movecount`, `score`"},
        {"[resign]\nmovecount = 3\nscore = 900", "",
         [](TournamentConfig& c) { c.resign = ResignAdjudication{3, 900, false}; }},
        {"[resign]\nscore = 900\ntwosided = true", "missing field `movecount`"},
        {"[resign]\nmovecount = 3", "missing field `score`"},
        {"[resign]\nmovecount = 3\nscore = 900\ntwosided = 1", "invalid type: integer `1`, expected a boolean"},
        {"resign = [3, 900]", "", [](TournamentConfig& c) { c.resign = ResignAdjudication{3, 900, false}; }},
        {"resign = [3]", "invalid length 1, expected struct ResignAdjudication with 3 elements"},
        {"draw = true", "invalid type: boolean `true`, expected struct DrawAdjudication"},
    });
}

// `path` has to be present in `tb` but may be empty, so an empty list and a missing key give
// different results. `pieces` may be missing from the table form, yet the positional `[["/a"]]` is
// refused, because there an optional field still needs its place filled.
TEST(ConfigSections, TablebaseAndSequentialTest) {
    check_toml_cases({
        {"[tb]\npath = []", "", [](TournamentConfig& c) { c.tb = TbConfig{}; }},
        {"[tb]\npath = [\"/a\", \"/b\"]\npieces = 8", "",
         [](TournamentConfig& c) { c.tb = TbConfig{{"/a", "/b"}, 8}; }},
        {"[tb]\npieces = 6", "missing field `path`"},
        {"[tb]\npath = []\npieces = -1", "invalid value: integer `-1`, expected u32"},
        {"tb = [[\"/a\"]]", "invalid length 1, expected struct TbConfig with 2 elements"},
        {"[sprt]\nelo0 = 0\nelo1 = 2", "",
         [](TournamentConfig& c) { c.sprt = SprtConfig{0.0, 2.0, 0.05, 0.05, std::nullopt, EloModel::Logistic}; }},
        {"[sprt]\nelo0 = -1.5\nelo1 = 3\nalpha = inf\nbeta = 0.1\nmax-games = 18446744073709551615\nmodel = \"normalized\"",
         "",
         [](TournamentConfig& c) {
             // An infinite alpha is read without complaint, as TOML has a spelling for it and this
             // step checks types and not whether a value makes sense as an error rate. The integer
             // beside it is the largest u64, beyond TOML's usual signed range.
             c.sprt = SprtConfig{-1.5, 3.0, std::numeric_limits<double>::infinity(), 0.1,
                                 std::numeric_limits<std::uint64_t>::max(), EloModel::Normalized};
         }},
        {"[sprt]\nalpha = 0.1", "missing field `elo0`"},
        {"[sprt]\nelo0 = 0", "missing field `elo1`"},
        {"[sprt]\nelo0 = 0\nelo1 = 2\nmodel = \"Logistic\"",
         "unknown variant `Logistic`, expected `logistic` or `normalized`"},
        {"[sprt]\nelo0 = 0\nelo1 = 2\nmax-games = -1", "invalid value: integer `-1`, expected u64"},
        {"[sprt]\nelo0 = \"0\"\nelo1 = 2", "invalid type: string \"0\", expected f64"},
    });
}

// A player list has to be an array of tables, so a single `[player]` header is refused as a map
// even when its contents are right. A birth date must be quoted: without quotes TOML reads a date
// value, which the reader reports as a map where it wanted a string.
TEST(ConfigSections, ResourcesTieBreaksAndPlayers) {
    check_toml_cases({
        {"[resources]", ""},
        {"[resources]\nmax-threads = 4294967295\nmax-memory-mb = 18446744073709551615\naffinity = \"compact\"\n"
         "priority = \"above-normal\"",
         "",
         [](TournamentConfig& c) {
             // The fields are given by position, so the order has to follow the declaration of
             // ResourcePolicy: threads, memory, affinity, priority. The two integers are the
             // largest values of their types.
             c.resources = ResourcePolicy{4294967295u, std::numeric_limits<std::uint64_t>::max(),
                                          AffinityMode::Compact, ProcessPriority::AboveNormal};
         }},
        {"[resources]\npriority = \"above_normal\"",
         "unknown variant `above_normal`, expected one of `idle`, `below-normal`, `normal`, `above-normal`, "
         "`high`"},
        {"[resources]\npriority = \"realtime\"",
         "unknown variant `realtime`, expected one of `idle`, `below-normal`, `normal`, `above-normal`, `high`"},
        {"[resources]\naffinity = \"Spread\"", "unknown variant `Spread`, expected one of `off`, `compact`, `spread`"},
        {"[resources]\nmax-threads = 4294967296", "invalid value: integer `4294967296`, expected u32"},
        {"[resources]\nmax-memory-mb = -1", "invalid value: integer `-1`, expected u64"},
        {"[resources]\nthreads = 4",
         "unknown field `threads`, expected one of `max-threads`, `max-memory-mb`, `affinity`, `priority`"},
        // An empty table is `ordered` without criteria, not the format's profile.
        {"[tie-breaks]", "", [](TournamentConfig& c) { c.tie_breaks = TieBreakPolicy{}; }},
        {"[tie-breaks]\nmode = \"shared\"", "",
         [](TournamentConfig& c) { c.tie_breaks = TieBreakPolicy{TieBreakMode::Shared, {}}; }},
        {"[tie-breaks]\ncriteria = [\"buchholz\", \"koya\", \"buchholz\"]", "",
         [](TournamentConfig& c) {
             using C = TieBreakCriterion;
             // The list is kept as written, with its order and its repeated `buchholz`. Reading
             // neither sorts the criteria nor removes duplicates.
             c.tie_breaks = TieBreakPolicy{TieBreakMode::Ordered, {C::Buchholz, C::Koya, C::Buchholz}};
         }},
        {"[tie-breaks]\ncriteria = [\"Buchholz\"]",
         "unknown variant `Buchholz`, expected one of `direct-encounter`, `buchholz-cut1`, `buchholz`, "
         "`sonneborn-berger`, `wins`, `black-wins`, `koya`, `progressive`, `tournament-pairing-number`"},
        {"[tie-breaks]\nmode = \"first\"", "unknown variant `first`, expected `shared` or `ordered`"},
        {"[tie-breaks]\norder = []", "unknown field `order`, expected `mode` or `criteria`"},
        {"[[player]]\nid = \"p1\"\nname = \"Ann\"", "",
         [](TournamentConfig& c) { c.player = {HumanPlayerConfig{"p1", "Ann", 0, {}, {}, {}, {}}}; }},
        {"[[player]]\nid = \"p1\"\nname = \"Ann\"\nrating = 4294967295\ntitle = \"WCM\"\nfederation = \"NOR\"\n"
         "fide-id = 18446744073709551615\nbirth-date = \"1990-05-17\"",
         "",
         [](TournamentConfig& c) {
             // The player is built by position as well, so a field inserted into HumanPlayerConfig
             // shifts the values after it and this line has to follow.
             c.player = {HumanPlayerConfig{"p1", "Ann", 4294967295u, PlayerTitle::WCM, "NOR",
                                           std::numeric_limits<std::uint64_t>::max(), "1990-05-17"}};
         }},
        {"[[player]]\nrating = 1", "missing field `id`"},
        {"[[player]]\nid = \"p1\"", "missing field `name`"},
        {"[[player]]\nid = \"p1\"\nname = \"Ann\"\nrating = -1", "invalid value: integer `-1`, expected u32"},
        {"[[player]]\nid = \"p1\"\nname = \"Ann\"\nbirth-date = 1990-05-17", "invalid type: map, expected a string"},
        {"[[player]]\nid = \"p1\"\nname = \"Ann\"\ntitle = \"NM\"",
         "unknown variant `NM`, expected one of `GM`, `IM`, `WGM`, `FM`, `WIM`, `CM`, `WFM`, `WCM`"},
        {"[[player]]\nid = \"p1\"\nname = \"Ann\"\ntitle = \"wcm\"",
         "unknown variant `wcm`, expected one of `GM`, `IM`, `WGM`, `FM`, `WIM`, `CM`, `WFM`, `WCM`"},
        {"[[player]]\nid = 1\nname = \"Ann\"", "invalid type: integer `1`, expected a string"},
        {"[[player]]\nid = \"p1\"\nname = \"Ann\"\nfideid = 1",
         "unknown field `fideid`, expected one of `id`, `name`, `rating`, `title`, `federation`, `fide-id`, "
         "`birth-date`"},
        {"[player]\nid = \"p1\"\nname = \"Ann\"", "invalid type: map, expected a sequence"},
    });
}

// What each section looks like when written: defaults written, unset keys
// left out, the fixed key order.
TEST(ConfigWrite, SectionsAreWrittenInDeclarationOrder) {
    struct Case {
        std::string doc;
        // Begins with a newline so that the header is found at the start of a line. Fragments that
        // end in an empty line also prove that no further key follows in the section, which a
        // search for the keys alone would miss.
        std::string fragment;
    };
    // The documents give their keys in another order or in another form than the one expected.
    // `resign = { score = 900, movecount = 3 }` comes out as a table with `movecount` first and
    // `twosided = false` added, and the integers given for `sprt` come out as 0.0 and 2.0, because
    // the fields are doubles.
    const Case cases[] = {
        {"", "\n[resources]\naffinity = \"off\"\npriority = \"normal\"\n\n[output]\nquiet = false\ndebug = false\n"
             "pgn-pv = false\n"},
        {"[openings]\nfile = \"o.pgn\"",
         "\n[openings]\nfile = \"o.pgn\"\norder = \"sequential\"\nplies = 1024\nstart = 1\npolicy = \"default\"\n"
         "exhaustion = \"wrap\"\n\n"},
        {"resign = { score = 900, movecount = 3 }", "\n[resign]\nmovecount = 3\nscore = 900\ntwosided = false\n\n"},
        {"draw = [40, 8, 10]", "\n[draw]\nmovenumber = 40\nmovecount = 8\nscore = 10\n\n"},
        {"[sprt]\nelo1 = 2\nelo0 = 0",
         "\n[sprt]\nelo0 = 0.0\nelo1 = 2.0\nalpha = 0.05\nbeta = 0.05\nmodel = \"logistic\"\n\n"},
        {"[tb]\npieces = 5\npath = [\"/b\", \"/a\"]", "\n[tb]\npath = [\"/b\", \"/a\"]\npieces = 5\n\n"},
        {"[tie-breaks]", "\n[tie-breaks]\nmode = \"ordered\"\ncriteria = []\n\n[resources]\n"},
        {"resources = { max-memory-mb = 4096, priority = \"idle\" }",
         "\n[resources]\nmax-memory-mb = 4096\naffinity = \"off\"\npriority = \"idle\"\n\n"},
        {"[[player]]\nname = \"Ann\"\nid = \"p1\"", "\n[[player]]\nid = \"p1\"\nname = \"Ann\"\nrating = 0\n\n"},
        {"[output]\nkeep-logs = 3\ndir = \"d\"",
         "\n[output]\ndir = \"d\"\nquiet = false\ndebug = false\npgn-pv = false\nkeep-logs = 3\n"},
    };
    // The search looks for a part of the text, since the other sections and root keys are written
    // around it. On failure the complete text is printed, which shows where the fragment went
    // astray.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.doc);
        auto r = TournamentConfig::from_toml(c.doc);
        ASSERT_TRUE(r) << r.error().message();
        const std::string text = written(*r);
        EXPECT_NE(text.find(c.fragment), std::string::npos) << text;
    }
    // Without a `tie-breaks` table none is written, so the format's profile
    // still applies after reading back.
    EXPECT_EQ(written(TournamentConfig{}).find("tie-breaks"), std::string::npos);
}

// Gathers values that a writer or reader can easily lose: both ends of the integer types, NaN,
// infinities, signed zero, empty strings beside unset keys, and names that need quoting. Later
// tests rely on particular fields of it, so a change here can alter what they check.
TournamentConfig tricky_config() {
    TournamentConfig c;
    // Negating a NaN flips just its sign bit. Text that carried no more than `nan` would lose it,
    // and `same` would report the difference.
    c.swiss_bye = -std::numeric_limits<double>::quiet_NaN();
    // Covers short escapes, control characters that need a numeric escape, and characters of two
    // and four bytes. The space after `\x07` is needed: a hexadecimal escape in C++ takes as many
    // digits as follow, and the `d` of `del` would otherwise become part of it.
    c.event = "quote \" backslash \\ tab\t newline\n bell\x07 del\x7f é 𝄞";
    // Twice the signed 64-bit maximum plus one, so a writer or reader that went through a signed
    // integer would turn it into -1.
    c.seed = std::numeric_limits<std::uint64_t>::max();
    c.concurrency = std::numeric_limits<std::uint64_t>::max();
    c.wait = 0;
    c.tie_breaks = TieBreakPolicy{TieBreakMode::Shared, {TieBreakCriterion::Progressive}};
    c.resources = ResourcePolicy{0, 0, AffinityMode::Spread, ProcessPriority::High};
    c.openings = OpeningsConfig{"o p.pgn", BookFormat::Polyglot, BookOrder::Random, 0,
                                std::numeric_limits<std::uint64_t>::max(), AdvancePolicy::Round,
                                ExhaustionPolicy::Stop, "+12 book x.bin"};
    // A section made of zeros is still a section. Written and read back it must stay present,
    // where an absent one would leave the optional empty.
    c.draw = DrawAdjudication{0, 0, 0};
    c.resign = ResignAdjudication{1, 2, true};
    c.tb = TbConfig{{}, std::nullopt};
    // Each double tests another weakness: -0.0 must keep its sign, infinity needs its own word,
    // 5e-324 is the smallest positive double, and 0.1 + 0.2 is 0.30000000000000004, which needs 17
    // digits to come back unchanged. The 0 sets `max-games` and is not the same as leaving it
    // unset.
    c.sprt = SprtConfig{-0.0, std::numeric_limits<double>::infinity(), 5e-324, 0.1 + 0.2, 0, EloModel::Normalized};
    c.output.live_pgn = "-";
    c.output.pgn_pv = true;
    // Empty strings stand in optional fields such as the federation and the birth date. They are
    // set, so they have to be written and must not be dropped like missing keys.
    c.player = {HumanPlayerConfig{"", "", 0, PlayerTitle::GM, "", 0, ""}};
    EngineConfig e;
    e.st = -std::numeric_limits<double>::infinity();
    // These names cannot be bare TOML keys, because of a space, letters outside ASCII and a
    // quotation mark, so the writer has to quote them and escape the last one. The integer is the
    // lowest of its range and the final value is an empty text.
    e.option = {{"with space", std::string("v")},
                {"Ünïcode", true},
                {"min", std::numeric_limits<std::int64_t>::min()},
                {"quo\"te", std::string("")}};
    // An empty key is legal in TOML when it is quoted, and it has to survive next to an ordinary
    // one.
    e.env = {{"", "empty key"}, {"PATH", "/bin:/usr/bin"}};
    e.args = {"", "--x=\"y\""};
    // The second engine has nothing set, so its element carries no values of its own and still has
    // to count when the list is read back.
    c.engine = {e, EngineConfig{}};
    c.kibitzer.emplace_back().name = "k";
    c.each.emplace().st = 1e300;
    // A false in an optional flag is a stated choice. It must be written and read back as false
    // and not return as unset.
    c.each->hourglass = false;
    return c;
}

// Two properties are checked: reading the text restores the record, and writing that record again
// gives the same text. The second catches a writer whose output depends on something the record
// does not hold.
TEST(ConfigRoundTrip, WriteThenReadGivesTheSameRecord) {
    const TournamentConfig configs[] = {TournamentConfig{}, tricky_config()};
    for (const auto& original : configs) {
        const std::string text = written(original);
        auto back = TournamentConfig::from_toml(text);
        ASSERT_TRUE(back) << back.error().message() << "\n" << text;
        // The ordinary comparison could not be used for the awkward record, since its NaN is
        // unequal to itself and the check would fail even after a perfect round trip.
        EXPECT_TRUE(same(*back, original)) << text;
        EXPECT_EQ(written(*back), text);
    }
}

// Tests the comparison the round trips depend on. The usual rules for doubles would say that a NaN
// differs from itself and that 0.0 equals -0.0; `same` has to give the opposite answer in both
// cases, or the round trips would either fail for no reason or overlook a lost sign.
TEST(ConfigRoundTrip, BitExactComparisonSeesNaNAndSignedZero) {
    TournamentConfig a;
    TournamentConfig b;
    a.swiss_bye = b.swiss_bye = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(same(a, b));
    b.swiss_bye = -std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(same(a, b));
    a.swiss_bye = 0.0;
    b.swiss_bye = -0.0;
    EXPECT_FALSE(same(a, b));
}

// The section rows mirror the TOML tests, but the JSON wording differs for enumerations: "expected
// string or map" here against "wanted string or table" there. Null is accepted just where a key
// may be unset, such as `event`; it is refused for a number, a list or a section that has to
// exist.
TEST(ConfigJson, SectionsReadWithTheSameRecordMessages) {
    check_json_cases({
        {"{}", ""},
        {R"({"event": null, "swiss-bye": 1, "seed": 18446744073709551615})", "",
         [](TournamentConfig& c) {
             c.swiss_bye = 1.0;
             c.seed = std::numeric_limits<std::uint64_t>::max();
         }},
        {R"({"format": {"swiss": null}})", "", [](TournamentConfig& c) { c.format = FormatKind::Swiss; }},
        {R"({"draw": [40, 8, 10]})", "", [](TournamentConfig& c) { c.draw = DrawAdjudication{40, 8, 10}; }},
        {R"({"rounds": null})", "invalid type: null, expected u32"},
        {R"({"rounds": 3.0})", "invalid type: floating point `3.0`, expected u32"},
        {R"({"rounds": 1e1})", "invalid type: floating point `10.0`, expected u32"},
        {R"({"rounds": 4294967296})", "invalid value: integer `4294967296`, expected u32"},
        {R"({"rounds": -1})", "invalid value: integer `-1`, expected u32"},
        {R"({"repeat": 1})", "invalid type: integer `1`, expected a boolean"},
        {R"({"format": "Swiss"})", "unknown variant `Swiss`, expected " + std::string(kFormatWords)},
        {R"({"format": {}})", "invalid value: map, expected map with a single key"},
        {R"({"format": {"swiss": null, "match": null}})", "invalid value: map, expected map with a single key"},
        {R"({"format": 3})", "invalid type: integer `3`, expected string or map"},
        {R"({"format": null})", "invalid type: null, expected string or map"},
        {R"({"resources": null})", "invalid type: null, expected struct ResourcePolicy"},
        {R"({"output": []})", "invalid length 0, expected struct OutputConfig with 11 elements"},
        {R"({"draw": [1, 2, 3, 4]})", "invalid length 4, expected fewer elements in array"},
        {R"({"draw": {"movenumber": 1}})", "missing field `movecount`"},
        // An unknown key of a section is reported before a key missing from it.
        {R"({"draw": {"bogus": 1}})", "unknown field `bogus`, expected one of `movenumber`, `movecount`, `score`"},
        {R"({"tb": {"path": null}})", "invalid type: null, expected a sequence"},
        {R"({"sprt": {"elo0": 0, "elo1": null}})", "invalid type: null, expected f64"},
        {R"({"player": [{"id": "p", "name": "n", "title": "gm"}]})",
         "unknown variant `gm`, expected one of `GM`, `IM`, `WGM`, `FM`, `WIM`, `CM`, `WFM`, `WCM`"},
        {R"({"tie-breaks": {"criteria": "wins"}})", "invalid type: string \"wins\", expected a sequence"},
        {R"("config")", "invalid type: string \"config\", expected struct TournamentConfig"},
    });
}

TEST(ConfigJson, RecordsRoundTripThroughTheJsonForm) {
    // Three fields of the shared record are NaN or infinite, and the lines below give them finite
    // values. A further non-finite field added to tricky_config has to be replaced here too, or it
    // would be written as null and the records would no longer match.
    TournamentConfig c = tricky_config();
    // Non-finite floats become null in JSON; keep this record finite.
    c.swiss_bye = 0.5;
    c.sprt->elo1 = 7.0;
    c.engine[0].st = 2.0;
    auto j = c.to_json_value();
    ASSERT_TRUE(j) << j.error();
    auto back = TournamentConfig::from_json_value(*j);
    ASSERT_TRUE(back) << back.error();
    EXPECT_TRUE(same(*back, c));
}

// Null has two sources in the written form, an unset key and a double that JSON cannot express.
// The checks set both beside values that look empty but are not null, such as a zero count, an
// empty string and an empty table.
TEST(ConfigJson, UnsetKeysAreNullAndNonFiniteFloatsAreNull) {
    TournamentConfig c = tricky_config();
    auto j = c.to_json_value();
    ASSERT_TRUE(j) << j.error();
    EXPECT_TRUE(at(*j, "swiss-bye").is_null());
    EXPECT_TRUE(at(at(at(*j, "engine"), 0), "st").is_null());
    EXPECT_TRUE(at(at(*j, "sprt"), "elo1").is_null());
    // The sign of the zero has to appear in the text, since reading back a plain 0.0 would give
    // different bits.
    EXPECT_EQ(to_json_text(at(at(*j, "sprt"), "elo0")), "-0.0");
    EXPECT_TRUE(at(at(*j, "tb"), "pieces").is_null());
    // The record holds 0 for `max-games`, which is a set value, so it must not come out as null
    // like the unset `pieces` above.
    EXPECT_TRUE(at(at(*j, "sprt"), "max-games").is_null() == false);
    // All twenty digits have to be printed. A number that had passed through a double would come
    // out rounded.
    EXPECT_EQ(to_json_text(at(*j, "seed")), "18446744073709551615");
    EXPECT_EQ(to_json_text(at(*j, "resources")), R"({"affinity":"spread","max-memory-mb":0,"max-threads":0,"priority":"high"})");
    EXPECT_EQ(to_json_text(at(at(*j, "player"), 0)),
              R"({"birth-date":"","federation":"","fide-id":0,"id":"","name":"","rating":0,"title":"GM"})");
    EXPECT_EQ(to_json_text(at(*j, "tie-breaks")), R"({"criteria":["progressive"],"mode":"shared"})");
    // The engine at index 1 is the one with nothing set. Its environment is a table and not an
    // optional, so it is written as an empty object and not as null.
    EXPECT_EQ(to_json_text(at(at(at(*j, "engine"), 1), "env")), "{}");
}

TEST(ConfigWrite, PathsThatAreNotUtf8CannotBeWritten) {
    // Neither 0xff nor 0xfe can occur in UTF-8, so the path is refused wherever it stands, even
    // though it begins with readable text.
    const std::string bad = "runs/\xff\xfe";
    // Each entry puts the bad path in a different part of the record: the output section, a root
    // key, the second element of a list, an engine, a kibitzer and the openings. The kibitzer's
    // `cmd` is among them because an engine command follows the rules for paths.
    std::vector<std::function<void(TournamentConfig&)>> setters = {
        [&](TournamentConfig& c) { c.output.dir = bad; },
        [&](TournamentConfig& c) { c.pairings_file = bad; },
        [&](TournamentConfig& c) { c.tb = TbConfig{{"/ok", bad}, std::nullopt}; },
        [&](TournamentConfig& c) { c.engine.emplace_back().book = bad; },
        [&](TournamentConfig& c) { c.kibitzer.emplace_back().cmd = bad; },
        [&](TournamentConfig& c) { c.openings.emplace().file = bad; },
    };
    for (const auto& set : setters) {
        // A fresh record for each entry, so one bad field at a time is present and the field under
        // test must have caused the error.
        TournamentConfig c;
        set(c);
        auto text = c.to_toml();
        ASSERT_FALSE(text);
        // to_toml wraps the failure in the error type with the "config error: " prefix, while
        // write_config_toml and to_json_value hand back the bare text. None of the three returns
        // partly written output.
        EXPECT_EQ(text.error().message(), "config error: path contains invalid UTF-8 characters");
        EXPECT_EQ(write_config_toml(c).error(), "path contains invalid UTF-8 characters");
        auto j = c.to_json_value();
        ASSERT_FALSE(j);
        EXPECT_EQ(j.error(), "path contains invalid UTF-8 characters");
    }
    // Text fields are never silently written as broken UTF-8 either.
    TournamentConfig c;
    // The byte 0xc3 opens a two-byte character whose second byte is missing, so the string is cut
    // off inside a character. Ordinary text fails with a more general message than a path does.
    c.event = "bad \xc3";
    EXPECT_EQ(write_config_toml(c).error(), "an error occurred when writing a value");
    EXPECT_EQ(c.to_json_value().error(), "an error occurred when writing a value");
}

// A key is turned into the index of its field in declaration order, so `max-threads` gives 0 and
// `priority` gives 3. Key and word lookups are exact: an underscore for a hyphen or a capital
// letter makes the name unknown.
TEST(ResourcePolicyText, KeysAndWordsReadExactly) {
    EXPECT_EQ(resource_policy_field_from_str("max-threads"), 0u);
    EXPECT_EQ(resource_policy_field_from_str("priority"), 3u);
    EXPECT_EQ(resource_policy_field_from_str("max_threads").error(),
              "unknown field `max_threads`, expected one of `max-threads`, `max-memory-mb`, `affinity`, `priority`");
    EXPECT_EQ(affinity_mode_from_str("spread"), AffinityMode::Spread);
    // The byte 0xff is not valid UTF-8, so the message shows the replacement character U+FFFD in
    // its place, whose three bytes are EF BF BD. The error text stays printable whatever bytes
    // came in.
    EXPECT_EQ(affinity_mode_from_str("sp\xffread").error(),
              "unknown variant `sp\xef\xbf\xbdread`, expected one of `off`, `compact`, `spread`");
    EXPECT_EQ(process_priority_from_str("below-normal"), ProcessPriority::BelowNormal);
    EXPECT_EQ(process_priority_from_str("BelowNormal").error(),
              "unknown variant `BelowNormal`, expected one of `idle`, `below-normal`, `normal`, `above-normal`, "
              "`high`");
}

// Unset limits are left out of the TOML text and written as null in the JSON text.
TEST(ResourcePolicyText, SerialisedKeysInDeclarationOrder) {
    EXPECT_EQ(serialize_resource_policy_toml(ResourcePolicy{}), "affinity = \"off\"\npriority = \"normal\"\n");
    const ResourcePolicy full{16, 8192, AffinityMode::Compact, ProcessPriority::Idle};
    EXPECT_EQ(serialize_resource_policy_toml(full),
              "max-threads = 16\nmax-memory-mb = 8192\naffinity = \"compact\"\npriority = \"idle\"\n");
    // This function prints JSON in declaration order, with `max-threads` first. The
    // configuration's own JSON form sorts its keys by bytes and puts `affinity` first, so the two
    // texts differ for the same policy and cannot be compared as strings.
    EXPECT_EQ(serialize_resource_policy_json(ResourcePolicy{}),
              R"({"max-threads":null,"max-memory-mb":null,"affinity":"off","priority":"normal"})");
    EXPECT_EQ(serialize_resource_policy_json(full),
              R"({"max-threads":16,"max-memory-mb":8192,"affinity":"compact","priority":"idle"})");
}

// Four profiles serve the eight formats. The order of the criteria is part of the comparison, so
// moving one counts as a change of the default just as adding or removing one does.
TEST(TieBreaks, DefaultProfilesByFormat) {
    using C = TieBreakCriterion;
    // Match and knockout use the shared mode with an empty list, so no criterion is applied to
    // separate equal scores.
    const TieBreakPolicy shared{TieBreakMode::Shared, {}};
    const TieBreakPolicy round_robin{
        TieBreakMode::Ordered,
        {C::DirectEncounter, C::SonnebornBerger, C::Koya, C::Wins, C::BlackWins, C::TournamentPairingNumber}};
    // The Swiss profile takes the round-robin one, drops `koya` and puts the two Buchholz criteria
    // directly after the direct encounter, the cut version first.
    const TieBreakPolicy swiss{TieBreakMode::Ordered,
                               {C::DirectEncounter, C::BuchholzCut1, C::Buchholz, C::SonnebornBerger, C::Wins,
                                C::BlackWins, C::TournamentPairingNumber}};
    // What the remaining formats have in common: the round-robin list without `koya`.
    const TieBreakPolicy other{TieBreakMode::Ordered, {C::DirectEncounter, C::SonnebornBerger, C::Wins,
                                                       C::BlackWins, C::TournamentPairingNumber}};
    // Each of the eight format words has an entry. A format added to the enumeration is not picked
    // up by itself and needs a line here.
    const std::pair<FormatKind, TieBreakPolicy> cases[] = {
        {FormatKind::Match, shared},          {FormatKind::Knockout, shared},
        {FormatKind::RoundRobin, round_robin}, {FormatKind::DoubleRoundRobin, round_robin},
        {FormatKind::Swiss, swiss},           {FormatKind::Gauntlet, other},
        {FormatKind::Pyramid, other},         {FormatKind::Scheduled, other},
    };
    // The format's word is printed when a comparison fails, since the policies alone would not
    // show which of the formats sharing a profile went wrong.
    for (const auto& [format, policy] : cases) EXPECT_EQ(default_tie_breaks(format), policy) << to_word(format);
}

}  // namespace
}  // namespace vantorelle

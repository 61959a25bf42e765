// The whole tournament file: engine entries, the root table, reading and
// writing it as TOML and its JSON form.

#include <limits>

#include <gtest/gtest.h>

#include "config_test_util.hpp"

namespace vantorelle {
namespace {

using namespace testing_config;

// Text the reader prints after "unknown field ..., expected" for an engine table. The same 28
// names apply to `[[engine]]`, `[[kibitzer]]` and `[each]`, in TOML and in JSON, so the cases
// below share one constant. Messages are compared word for word, so a key added to the entry has
// to be added here at the same place, and the "28 elements" expected for `each = []` goes up with
// it.
constexpr std::string_view kEngineKeys =
    "one of `name`, `cmd`, `dir`, `args`, `env`, `proto`, `tc`, `st`, `delay`, `bronstein`, `hourglass`, "
    "`depth`, `nodes`, `ponder`, `option`, `init`, `restart`, `timemargin`, `overhead`, `book`, `book-depth`, "
    "`whitepov`, `trust`, `start-timeout`, `stall-timeout`, `resource-threads`, `resource-memory-mb`, "
    "`priority`";

// The source may be laid out differently from the golden text, but the golden text must be a fixed
// point: read, it gives the same config, and written again, it gives itself.
TEST(TournamentFile, RealisticFilesRoundTripToGoldenText) {
    for (const char* name : {"full", "human"}) {
        SCOPED_TRACE(name);
        const std::string source = read_fixture(std::string(name) + ".toml");
        const std::string golden = read_fixture(std::string(name) + ".expected.toml");
        // An empty document is a valid config full of defaults, so an empty fixture would parse
        // without an error. Stopping here names the real cause.
        ASSERT_FALSE(source.empty());
        auto config = TournamentConfig::from_toml(source);
        ASSERT_TRUE(config) << config.error().message();
        EXPECT_EQ(written(*config), golden);

        // Comparing text alone would accept a golden file that lacks a value the writer drops.
        // Reading it back shows such a loss as a difference between the two configs.
        auto again = TournamentConfig::from_toml(golden);
        ASSERT_TRUE(again) << again.error().message();
        EXPECT_TRUE(same(*again, *config));
        EXPECT_EQ(written(*again), golden);
    }
}

// Checks chosen values against C++ constants without going through the writer, so a reader and a
// writer that misread a key in the same way cannot hide it from each other.
TEST(TournamentFile, ReadsWhatTheFileSays) {
    auto c = TournamentConfig::from_toml(read_fixture("full.toml"));
    ASSERT_TRUE(c) << c.error().message();
    // Entries 0 to 2 are indexed below, so a wrong count has to end the test before that.
    ASSERT_EQ(c->engine.size(), 3u);
    // The expected values spell out their type because an option keeps the kind it was written
    // with: the integer 2 and the string "2" are different values.
    EXPECT_EQ(c->engine[0].option.at("UCI_Chess960"), OptionValue(true));
    EXPECT_EQ(c->engine[0].option.at("Threads"), OptionValue(std::int64_t{2}));
    EXPECT_EQ(c->engine[0].option.at("SyzygyPath"), OptionValue(std::string("/srv/syzygy")));
    EXPECT_EQ(c->engine[0].priority, ProcessPriority::BelowNormal);
    EXPECT_EQ(c->engine[1].dir, std::filesystem::path("/opt/engines"));
    EXPECT_EQ(c->engine[1].st, 0.5);
    EXPECT_EQ(c->engine[2].proto, Proto::Cecp);
    EXPECT_EQ(c->engine[2].hourglass, false);
    // A key left out stays empty, which is not the same as `ponder = false`.
    EXPECT_FALSE(c->engine[2].ponder.has_value());
    ASSERT_TRUE(c->each);
    EXPECT_EQ(c->each->restart, RestartMode::Off);
    EXPECT_EQ(c->each->option.at("Move Overhead"), OptionValue(std::int64_t{30}));
    // This is 18446744073709551615, above the signed 64-bit limit of 9223372036854775807. Reading
    // the seed through a signed integer would lose it.
    EXPECT_EQ(c->seed, std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(c->swiss_bye, 1.0);
    EXPECT_EQ(c->resign, (ResignAdjudication{3, 900, false}));
    EXPECT_EQ(c->openings->order, BookOrder::Random);
    EXPECT_EQ(c->sprt->model, EloModel::Normalized);
    EXPECT_EQ(c->resources.affinity, AffinityMode::Spread);
    EXPECT_FALSE(c->resources.max_memory_mb.has_value());
}

TEST(TournamentFile, JsonValueMatchesGolden) {
    auto config = TournamentConfig::from_toml(read_fixture("full.toml"));
    ASSERT_TRUE(config) << config.error().message();
    auto value = config->to_json_value();
    ASSERT_TRUE(value) << value.error();
    // The indented text ends without a line feed while the fixture ends with one, hence the added
    // "\n".
    EXPECT_EQ(to_json_text_indented(*value) + "\n", read_fixture("full.expected.json"));

    // The front end sends the same value back.
    auto back = TournamentConfig::from_json_value(*value);
    ASSERT_TRUE(back) << back.error();
    EXPECT_TRUE(same(*back, *config));
}

// Pins the defaults in three forms: as a config, as TOML and as JSON. A changed default has to be
// changed in the texts here too.
TEST(TournamentFile, EmptyDocumentTakesEveryDefault) {
    auto c = TournamentConfig::from_toml("");
    ASSERT_TRUE(c) << c.error().message();
    EXPECT_TRUE(same(*c, TournamentConfig{}));
    // TOML has no null, so unset keys such as `seed` and `each` are left out altogether, while
    // empty lists are written as `[]`. The two tables come last because a root key written after a
    // table header would belong to that table.
    EXPECT_EQ(written(*c),
              "mode = \"engine\"\nformat = \"match\"\npairing-system = \"score-swiss-legacy\"\n"
              "dutch-backend = \"bbp-pairings\"\ninitial-color = \"white\"\nrounds = 1\ngames = 2\nrepeat = true\n"
              "noswap = false\nreverse = false\nseeds = 1\nswiss-bye = 1.0\nconcurrency = 1\narmageddon = false\n"
              "variant = \"standard\"\nwait = 0\nrecover = true\nkibitzer = []\nengine = []\nplayer = []\n"
              "\n[resources]\naffinity = \"off\"\npriority = \"normal\"\n"
              "\n[output]\nquiet = false\ndebug = false\npgn-pv = false\n");

    auto j = c->to_json_value();
    ASSERT_TRUE(j) << j.error();
    // JSON carries the unset keys as well: the 22 that the TOML text above shows, 20 plain keys
    // and 2 tables, plus the 16 checked for null below make 38.
    EXPECT_EQ(j->as_object().size(), 38u);
    // The object is sorted by key, not kept in declaration order, where `schema-version` would
    // come first.
    EXPECT_EQ(j->as_object().begin()->first, "armageddon");
    for (const char* key : {"schema-version", "event", "site", "pairing-engine", "tie-breaks", "seed", "startpos",
                            "maxmoves", "max-crashes", "each", "openings", "draw", "resign", "tb", "sprt",
                            "pairings-file"}) {
        EXPECT_TRUE(at(*j, key).is_null()) << key;
    }
    // Lists have no unset state, so an empty one is `[]` and not null.
    for (const char* key : {"kibitzer", "engine", "player"}) EXPECT_EQ(to_json_text(at(*j, key)), "[]") << key;
    EXPECT_TRUE(at(*j, "resources").is_object());
    EXPECT_TRUE(at(*j, "output").is_object());
    // A whole number in a floating-point field keeps its ".0", so it stays recognisable as a float
    // in the text.
    EXPECT_EQ(to_json_text(at(*j, "swiss-bye")), "1.0");
}

// Each row pairs a document with the exact message it must fail with. The wording is part of the
// contract, down to the backquotes and to "expected `a` or `b`" for two choices against "expected
// one of" for three or more.
TEST(TournamentFile, RootAndEngineFailures) {
    // Range rows sit on the edge of the field's type: 4294967296 is 2^32, one past u32, and
    // 18446744073709551616 is 2^64, one past u64, which is why the message shows it as i128. A
    // float is refused for an integer field even when whole, as `book-depth = 1.0` shows. `proto`
    // also has a table form, so a number there gets a message of its own. `each = []` fails on its
    // length and not its type, because a struct can also be read from a list by position.
    check_toml_cases({
        {"schema-version = -1", "invalid value: integer `-1`, expected u32"},
        {"schema-version = 4294967296", "invalid value: integer `4294967296`, expected u32"},
        {"swiss_bye = 1", "unknown field `swiss_bye`, expected one of `schema-version`, `mode`, `event`, `site`, "
                          "`format`, `pairing-system`, `dutch-backend`, `pairing-engine`, `initial-color`, "
                          "`rounds`, `games`, `repeat`, `noswap`, `reverse`, `seeds`, `swiss-bye`, `tie-breaks`, "
                          "`concurrency`, `resources`, `seed`, `armageddon`, `variant`, `startpos`, `wait`, "
                          "`recover`, `maxmoves`, `kibitzer`, `max-crashes`, `engine`, `player`, `each`, "
                          "`openings`, `draw`, `resign`, `tb`, `sprt`, `pairings-file`, `output`"},
        {"seed = -1", "invalid value: integer `-1`, expected u64"},
        {"pairing-system = \"fide-dutch\"",
         "unknown variant `fide-dutch`, expected `score-swiss-legacy` or `fide-dutch-2026`"},
        {"dutch-backend = \"bbp\"", "unknown variant `bbp`, expected `bbp-pairings` or `builtin-preview`"},
        {"initial-color = \"random\"", "unknown variant `random`, expected `white` or `black`"},
        {"variant = \"960\"", "unknown variant `960`, expected one of `standard`, `chess960`, `dfrc`"},
        {"pairings-file = [\"a\"]", "invalid type: sequence, expected path string"},
        {"[[engine]]\nName = \"sf\"", "unknown field `Name`, expected " + std::string(kEngineKeys)},
        {"[[kibitzer]]\ncommand = \"sf\"", "unknown field `command`, expected " + std::string(kEngineKeys)},
        {"[each]\nthreads = 1", "unknown field `threads`, expected " + std::string(kEngineKeys)},
        {"[[engine]]\nproto = \"UCI\"", "unknown variant `UCI`, expected one of `uci`, `cecp`, `auto`"},
        {"[[engine]]\nproto = 1", "wanted string or table"},
        {"[[engine]]\nrestart = \"always\"", "unknown variant `always`, expected one of `auto`, `on`, `off`"},
        {"[[engine]]\npriority = \"realtime\"",
         "unknown variant `realtime`, expected one of `idle`, `below-normal`, `normal`, `above-normal`, `high`"},
        {"[[engine]]\ndepth = -1", "invalid value: integer `-1`, expected u32"},
        {"[[engine]]\ndepth = 4294967296", "invalid value: integer `4294967296`, expected u32"},
        {"[[engine]]\nnodes = -5", "invalid value: integer `-5`, expected u64"},
        {"[[engine]]\nnodes = 18446744073709551616",
         "invalid value: integer `18446744073709551616` as i128, expected u64"},
        {"[[engine]]\nbook-depth = 1.0", "invalid type: floating point `1.0`, expected u32"},
        {"[[engine]]\nst = \"2\"", "invalid type: string \"2\", expected f64"},
        {"[[engine]]\ntc = 40", "invalid type: integer `40`, expected a string"},
        {"[[engine]]\ncmd = [\"sf\"]", "invalid type: sequence, expected path string"},
        {"[[engine]]\ncmd = 12", "invalid type: integer `12`, expected path string"},
        {"[[engine]]\ndir = 5", "invalid type: integer `5`, expected path string"},
        {"[[engine]]\nhourglass = \"yes\"", "invalid type: string \"yes\", expected a boolean"},
        {"[[engine]]\nargs = \"--quiet\"", "invalid type: string \"--quiet\", expected a sequence"},
        {"[[engine]]\ninit = [\"uci\", 1]", "invalid type: integer `1`, expected a string"},
        {"[[engine]]\nenv = 5", "invalid type: integer `5`, expected a map"},
        {"[[engine]]\nenv.A = 1", "invalid type: integer `1`, expected a string"},
        {"[[engine]]\noption = []", "invalid type: sequence, expected a map"},
        {"[[engine]]\noption.Hash = 0.5", "data did not match any variant of untagged enum OptionValue"},
        {"[[engine]]\noption.Start = 2024-01-01", "data did not match any variant of untagged enum OptionValue"},
        {"[engine]\ncmd = \"sf\"", "invalid type: map, expected a sequence"},
        {"engine = [1]", "invalid type: integer `1`, expected struct EngineConfig"},
        {"each = []", "invalid length 0, expected struct EngineConfig with 28 elements"},
        // The first faulty entry ends reading.
        {"[[engine]]\ncmd = \"a\"\n[[engine]]\ncmd = 2\n[[engine]]\ncmd = true",
         "invalid type: integer `2`, expected path string"},
    });
}

// An entry must hold what its table sets and nothing more. A bare `[[engine]]` therefore equals a
// default EngineConfig, and a key set to false, zero or an empty string still counts as set.
TEST(TournamentFile, EngineEntriesKeepExactlyWhatIsSet) {
    // Turns an edit of one entry into an edit of a whole config: the result appends a default
    // entry and passes it to `set`. The inner lambda captures `set` by value because it is called
    // after this helper has returned.
    const auto one_engine = [](auto set) {
        return [set](TournamentConfig& c) { set(c.engine.emplace_back()); };
    };
    // An empty message marks a document that must be accepted, and the function after it builds
    // the config it must equal. `st = 2` and `st = 2.0` give the same value, so an integer is
    // taken for a float field although the reverse is refused. The `nodes` row uses 2^64 - 1, the
    // largest value that fits, one below the value refused in the failure table.
    check_toml_cases({
        {"[[engine]]", "", one_engine([](EngineConfig&) {})},
        {"engine = [{}]", "", one_engine([](EngineConfig&) {})},
        {"[[engine]]\nst = 2", "", one_engine([](EngineConfig& e) { e.st = 2.0; })},
        {"[[engine]]\nst = 2.0", "", one_engine([](EngineConfig& e) { e.st = 2.0; })},
        {"[[engine]]\nnodes = 18446744073709551615", "",
         one_engine([](EngineConfig& e) { e.nodes = std::numeric_limits<std::uint64_t>::max(); })},
        {"[[engine]]\nponder = false\ndelay = 0\nproto = { auto = {} }", "",
         one_engine([](EngineConfig& e) {
             // These three equal what one might take for defaults, yet they must come back as set
             // values. The table form `{ auto = {} }` gives the same enum value as the string
             // would.
             e.ponder = false;
             e.delay = 0;
             e.proto = Proto::Auto;
         })},
        {"[[engine]]\noption = { a = 4, b = \"4\", c = true, d = -9223372036854775808 }", "",
         one_engine([](EngineConfig& e) {
             // 4 and "4" stay an integer and a string. The lowest 64-bit integer comes from
             // numeric_limits because C++ reads -9223372036854775808 as the negation of a number
             // that does not fit the type.
             e.option = {{"a", std::int64_t{4}},
                         {"b", std::string("4")},
                         {"c", true},
                         {"d", std::numeric_limits<std::int64_t>::min()}};
         })},
        {"[[engine]]\nenv = { B = \"2\", A = \"1\" }\nargs = []", "",
         one_engine([](EngineConfig& e) { e.env = {{"A", "1"}, {"B", "2"}}; })},
        {"[[engine]]\nname = \"\"\ntrust = true\n[[engine]]\ncmd = \"b\"", "",
         [](TournamentConfig& c) {
             // `back()` on the next line is still this first entry; the second one is appended
             // after that. The empty name is a set value, and the settings of one entry must not
             // reach the other.
             c.engine.emplace_back().name = "";
             c.engine.back().trust = true;
             c.engine.emplace_back().cmd = "b";
         }},
    });
}

// Checks pieces of the written text, since the rest is the defaults pinned above. Placement
// carries meaning in TOML: `[engine.env]` belongs to the latest `[[engine]]` before it, so
// sub-tables have to follow their own entry, and the plain keys of the entry have to come before
// them.
TEST(TournamentFile, EngineEntryLayout) {
    struct Case {
        std::string doc;
        std::string fragment;
        // False turns the check round: the fragment must not occur in the output.
        bool present = true;
    };
    // Fragments include the blank lines and neighbouring headers, so a match also proves order and
    // adjacency. In the second case the input gives `option`, `st`, `env`, `name`, and the output
    // must give `name`, `st`, then the two sub-tables.
    const Case cases[] = {
        // A bare entry still gets its lists and both sub-tables.
        {"[[engine]]", "\n[[engine]]\nargs = []\ninit = []\n\n[engine.env]\n\n[engine.option]\n\n[output]\n"},
        // Keys in declaration order, sub-tables after the entry, env first,
        // map keys sorted, names with spaces quoted, `st` as a float.
        {"[[engine]]\noption.\"Move Overhead\" = 10\nst = 2\nenv = { B = \"2\", A = \"1\" }\nname = \"x\"",
         "\n[[engine]]\nname = \"x\"\nargs = []\nst = 2.0\ninit = []\n\n[engine.env]\nA = \"1\"\nB = \"2\"\n"
         "\n[engine.option]\n\"Move Overhead\" = 10\n\n"},
        {"[each]\nponder = true", "\n[each]\nargs = []\nponder = true\ninit = []\n\n[each.env]\n\n[each.option]\n\n"},
        // A non-empty list is never an inline array.
        {"[[kibitzer]]\ncmd = \"k\"", "kibitzer = []\n", false},
        {"[[kibitzer]]\ncmd = \"k\"",
         "\n[[kibitzer]]\ncmd = \"k\"\nargs = []\ninit = []\n\n[kibitzer.env]\n\n[kibitzer.option]\n"},
        {"", "recover = true\nkibitzer = []\nengine = []\nplayer = []\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.doc);
        auto r = TournamentConfig::from_toml(c.doc);
        ASSERT_TRUE(r) << r.error().message();
        const std::string text = written(*r);
        // A plain substring search, so a fragment has to be specific enough not to match somewhere
        // else in the file.
        const bool found = text.find(c.fragment) != std::string::npos;
        EXPECT_EQ(found, c.present) << text;
    }
}

// The JSON reader shares the TOML messages. The rows here mostly cover what JSON adds: null,
// repeated keys, and its own way of describing numbers.
TEST(TournamentFile, JsonRootAndEngineMessages) {
    // Null means "left out" for an optional key such as `proto` or `each`, but is an error for a
    // list such as `args` and for an option value. 18446744073709551615 fits u64 but not the
    // signed 64-bit integer an option holds, so no variant matches. One more,
    // 18446744073709551616, fits no 64-bit integer and is described as the float
    // 1.8446744073709552e19. `3.0` is refused for `rounds` because the number's written form
    // decides, not its value.
    check_json_cases({
        {R"({"engine": [{"option": {"Hash": 128, "Ponder": true, "Threads": "2", "Neg": -10}}]})", "",
         [](TournamentConfig& c) {
             c.engine.emplace_back().option = {{"Hash", std::int64_t{128}},
                                               {"Ponder", true},
                                               {"Threads", std::string("2")},
                                               {"Neg", std::int64_t{-10}}};
         }},
        {R"({"engine": [{"proto": null, "args": ["a"]}], "each": null})", "",
         [](TournamentConfig& c) { c.engine.emplace_back().args = {"a"}; }},
        // A repeated key reaches the reader once, with its last value.
        {R"({"rounds": 1, "rounds": 3, "engine": [{"args": ["x"], "args": ["a"]}]})", "",
         [](TournamentConfig& c) {
             // The earlier list is replaced, not extended: `args` ends as {"a"}, not {"x", "a"}.
             c.rounds = 3;
             c.engine.emplace_back().args = {"a"};
         }},
        {R"({"engine": [{"Name": "x"}]})", "unknown field `Name`, expected " + std::string(kEngineKeys)},
        {R"({"engine": [{"option": {"Hash": 128.5}}]})", "data did not match any variant of untagged enum OptionValue"},
        {R"({"engine": [{"option": {"Hash": null}}]})", "data did not match any variant of untagged enum OptionValue"},
        {R"({"engine": [{"option": {"Hash": 18446744073709551615}}]})",
         "data did not match any variant of untagged enum OptionValue"},
        {R"({"engine": [{"args": null}]})", "invalid type: null, expected a sequence"},
        {R"({"engine": [{"cmd": 12}]})", "invalid type: integer `12`, expected path string"},
        // The JSON layer's value descriptions, as the event decoder words them.
        {R"({"rounds": 1e16})", "invalid type: floating point `1e16`, expected u32"},
        {R"({"rounds": 3.0})", "invalid type: floating point `3.0`, expected u32"},
        {R"({"rounds": 18446744073709551616})", "invalid type: floating point `1.8446744073709552e19`, expected u32"},
        {R"({"rounds": "a\u0000b"})", "invalid type: string \"a\\0b\", expected u32"},
        {R"({"each": {"cmd": ["sf"]}})", "invalid type: sequence, expected path string"},
        {R"({"engine": {}})", "invalid type: map, expected a sequence"},
        {R"({"each": {"st": "1"}})", "invalid type: string \"1\", expected f64"},
        {R"({"kibitzer": [{"proto": "UCI"}]})", "unknown variant `UCI`, expected one of `uci`, `cecp`, `auto`"},
        {R"({"mode": "Human"})", "unknown variant `Human`, expected `engine` or `human`"},
        {R"({"rounds": 1, "Rounds": 2})", "unknown field `Rounds`, expected one of `schema-version`, `mode`, "
                                          "`event`, `site`, `format`, `pairing-system`, `dutch-backend`, "
                                          "`pairing-engine`, `initial-color`, `rounds`, `games`, `repeat`, "
                                          "`noswap`, `reverse`, `seeds`, `swiss-bye`, `tie-breaks`, "
                                          "`concurrency`, `resources`, `seed`, `armageddon`, `variant`, "
                                          "`startpos`, `wait`, `recover`, `maxmoves`, `kibitzer`, "
                                          "`max-crashes`, `engine`, `player`, `each`, `openings`, `draw`, "
                                          "`resign`, `tb`, `sprt`, `pairings-file`, `output`"},
        {"[]", "invalid length 0, expected struct TournamentConfig with 38 elements"},
    });
}

// A struct may also be given as a list, with fields matched by position instead of by name. The
// test builds such a list from the defaults, changes one element, and expects that one field to
// change.
TEST(TournamentFile, PositionalRootInJson) {
    // Every key up to `pairings-file` must be given; only `output` may be left off.
    auto full = TournamentConfig{}.to_json_value();
    ASSERT_TRUE(full);
    JsonValue positional = JsonValue::array();
    // The JSON object is sorted by key, so the declaration order has to be spelled out here. These
    // are 37 of the 38 root keys. A field added to the config before `pairings-file` needs its
    // name at the same place in this list.
    const char* order[] = {"schema-version", "mode", "event", "site", "format", "pairing-system", "dutch-backend",
                           "pairing-engine", "initial-color", "rounds", "games", "repeat", "noswap", "reverse",
                           "seeds", "swiss-bye", "tie-breaks", "concurrency", "resources", "seed", "armageddon",
                           "variant", "startpos", "wait", "recover", "maxmoves", "kibitzer", "max-crashes",
                           "engine", "player", "each", "openings", "draw", "resign", "tb", "sprt", "pairings-file"};
    for (const char* key : order) positional.as_array().push_back(at(*full, key));
    // Counting from zero, `rounds` is element 9 of the list above; a field declared before it
    // moves this index.
    positional.as_array()[9] = JsonValue(5u);  // rounds
    auto read = TournamentConfig::from_json_value(positional);
    ASSERT_TRUE(read) << read.error();
    TournamentConfig want;
    want.rounds = 5;
    EXPECT_TRUE(same(*read, want));

    // Dropping `pairings-file` leaves 36 elements. The message reports that count against all 38
    // fields, although 37 are enough.
    positional.as_array().pop_back();
    EXPECT_EQ(TournamentConfig::from_json_value(positional).error(),
              "invalid length 36, expected struct TournamentConfig with 38 elements");
}

}  // namespace
}  // namespace vantorelle

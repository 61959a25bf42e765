/*
 * Pins down which JSON lines decode_event accepts and what it says about the ones it refuses. A
 * line goes through parse_json, and the members of the parsed object go on to decode_event. One
 * helper turns the outcome into text for the table of refusals, and the other two return the event
 * or its payload for field checks. The tests of accepted lines cover alternative spellings,
 * defaults for absent members and the array form of nested records. The last test calls the field
 * position and enum name lookups directly. Macros carry the shared member text, so a case adds
 * just the part it is about.
 */
#include "events/decode.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace vantorelle {
namespace {

// The error text of a line, or "decoded".
std::string refusal(std::string_view line) {
    // The prefix keeps a parser failure apart from a decoder refusal, so a mistyped test line
    // cannot pass as the expected error.
    auto node = parse_json(line);
    if (!node) return "unparsed: " + node.error().message();
    auto event = decode_event(node->members());
    return event ? "decoded" : event.error();
}

// Uses EXPECT and not ASSERT, because a fatal assertion returns no value and so cannot stand in a
// function that returns an Event. After a failure the caller gets an empty HumanRoundPublished and
// the test runs on.
Event decoded(std::string_view line) {
    auto node = parse_json(line);
    EXPECT_TRUE(node) << line;
    if (!node) return Event::HumanRoundPublished{};
    auto event = decode_event(node->members());
    EXPECT_TRUE(event) << line << "\n" << event.error();
    return event ? *event : Event::HumanRoundPublished{};
}

template <typename K>
K decoded_as(std::string_view line) {
    const Event e = decoded(line);
    // The pointer leads into the local event, so the payload is copied out before the return. If
    // decoding failed, the substitute event is usually of another kind, and this check then
    // reports a second failure for the same line.
    const K* k = e.get_if<K>();
    EXPECT_NE(k, nullptr) << line;
    return k ? *k : K{};
}

// Minimal valid members of a few kinds, to graft one fault onto.
#define MOVE R"("type":"move_played","game":1,"ply":1,"side":"white","uci":"e2e4","san":"e4","ms_used":5,"clock_ms":9)"
// Lacks only `result`, which the cases append in its various broken forms. Like the other
// fragments without braces, it can take further members before or after it.
#define ENDED R"("type":"game_ended","game":1,"round":1,"pair":1,"white":"A","black":"B","plies":0,"final_fen":"f")"
// The nine members a row cannot do without. The record has 13 fields, and the four left out are
// `rank`, `shared_rank`, `elo` and `tie_breaks`, which have defaults.
#define ROW R"("name":"A","points":1.0,"games":1,"wins":1,"losses":0,"draws":0,"time_losses":0,"crashes":0,"illegal":0)"
// Closes a resource plan after `concurrency` and `affinity`, which the using line writes itself.
#define PLAN_TAIL R"("hardware_fingerprint":"hw","participants":[])"
// Unlike its neighbours this one brings its own braces, so it is used directly as the value of
// `hardware`. It leaves out `physical_memory_mb`, which the defaults test relies on.
#define HW R"({"os":"linux","arch":"x86_64","logical_cpus":4,"fingerprint":"hw"})"
// The four required members of a player. The other three of its seven fields are optional and may
// be missing in the object form.
#define PLAYER R"("id":"p1","name":"Ann","tpn":1,"rating":2000)"
// Lacks `reversed-colors`, so a line that adds the key in another spelling must fail with that
// field missing.
#define RESULT R"("round":1,"board":1,"white":"p1","black":"p2","kind":"draw","revision":0,"reason":"")"

// The words stand in index order, which numeric tags depend on: counting from 0, `move_played` is
// 9 and `tournament_finished` is 17. A new event kind changes this text and also the bound of 18
// in the numeric tag case.
constexpr std::string_view kAllTags =
    "one of `tournament_started`, `run_environment_captured`, `human_player_registered`, "
    "`human_round_generated`, `human_round_published`, `human_availability_changed`, `human_result_recorded`, "
    "`human_bye_recorded`, `game_started`, `move_played`, `game_ended`, `engine_error`, `pair_completed`, "
    "`sprt_update`, `bye_awarded`, `operator_action`, `standings_snapshot`, `tournament_finished`";
// Compared as part of a whole message, so adding, renaming or moving a termination reason means
// changing this text as well.
constexpr std::string_view kAllReasons =
    "one of `checkmate`, `stalemate`, `repetition`, `fifty_move_rule`, `seventy_five_move_rule`, "
    "`fivefold_repetition`, `insufficient_material`, `draw_agreement`, `draw_adjudication`, "
    "`resign_adjudication`, `resignation`, `tb_adjudication`, `max_moves`, `time_forfeit`, `time_forfeit_draw`, "
    "`illegal_move`, `protocol_violation`, `engine_crash`, `engine_stall`, `operator_decision`, `voided`, "
    "`unterminated`";

// One line that must be refused, with the full message expected for it. Messages are matched
// whole, so a change of wording in the decoder shows up here.
struct RefusedCase {
    // Only printed when the case fails, to find it in the table.
    const char* name;
    std::string line;
    // Owns its text, because some messages are joined at run time from a prefix and one of the
    // long lists above.
    std::string error;
};

// Which error wins depends on the order of checks. Members are read as they come, so a bad value
// is reported before any missing field, and missing fields are then reported in field order, not
// in line order. A repeated key is refused before its second value is looked at, and a first value
// of null still counts as seen. Unknown keys are skipped, so a misspelt key shows up as a missing
// field.
TEST(EventDecode, RefusedRecordsGiveOneExactText) {
    // In the array form the reported length is the position of the first element that is missing
    // and has no default. For a standings row, `rank` and `shared_rank` at 0 and 1 have defaults
    // and `name` at 2 has none, so `[]`, `[1]` and `[1,true]` all give length 2. The plan of four
    // elements gives 5, because position 4 can be filled in. Plain optional fields get no such
    // help: an empty evaluation gives length 0. Elements are read before the length is judged, so
    // `[1.5]` fails on its type.
    const RefusedCase cases[] = {
        // The tag scan runs over every member before any field is read.
        {"type twice, equal values", R"({"type":"bye_awarded","type":"bye_awarded","round":1,"participant":"A","points":1})",
         "duplicate field `type`"},
        {"type twice beats a bad field", R"({"ply":"x",)" MOVE R"(,"type":"move_played"})", "duplicate field `type`"},
        {"bad first tag before the repeat", R"({"type":"x","type":"game_ended"})",
         std::string("unknown variant `x`, expected ") + std::string(kAllTags)},
        {"no type", R"({"seq":0,"round":1,"participant":"A","points":1.0})", "missing field `type`"},
        {"tag 18", R"({"type":18})", "invalid value: integer `18`, expected variant index 0 <= i < 18"},
        {"tag in capitals", R"({"type":"Move_Played"})",
         std::string("unknown variant `Move_Played`, expected ") + std::string(kAllTags)},
        {"negative tag", R"({"type":-1})", "invalid type: integer `-1`, expected variant identifier"},
        {"fractional tag", R"({"type":9.0})", "invalid type: floating point `9.0`, expected variant identifier"},
        {"null tag", R"({"type":null})", "invalid type: null, expected variant identifier"},
        {"object tag", R"({"type":{"move_played":null}})", "invalid type: map, expected variant identifier"},

        // Integers.
        {"3.0 in a u32", R"({"type":"human_round_published","round":3.0})",
         "invalid type: floating point `3.0`, expected u32"},
        {"-1 in a u32", R"({"type":"bye_awarded","round":-1})", "invalid value: integer `-1`, expected u32"},
        {"2^32 in a u32", R"({"type":"human_round_published","round":4294967296})",
         "invalid value: integer `4294967296`, expected u32"},
        {"quoted number in a u32", R"({"type":"human_round_published","round":"3"})",
         R"(invalid type: string "3", expected u32)"},
        {"2^64 in a u64", R"({"type":"engine_error","game":18446744073709551616})",
         "invalid type: floating point `1.8446744073709552e19`, expected u64"},
        {"exponent in a u64", R"({"type":"sprt_update","llr":0,"lower":0,"upper":0,"games":1e2})",
         "invalid type: floating point `100.0`, expected u64"},
        {"negative u64", R"({"type":"engine_error","game":-3})", "invalid value: integer `-3`, expected u64"},
        {"i32 above range", R"({"type":"human_bye_recorded","points_half":2147483648})",
         "invalid value: integer `2147483648`, expected i32"},
        {"i32 below range", R"({"type":"human_bye_recorded","points_half":-2147483649})",
         "invalid value: integer `-2147483649`, expected i32"},
        {"fraction in an i32", R"({"type":"human_bye_recorded","points_half":1.5})",
         "invalid type: floating point `1.5`, expected i32"},
        {"large fraction described in exponent form", R"({"type":"bye_awarded","round":1e16})",
         "invalid type: floating point `1e16`, expected u32"},
        {"small fraction described in exponent form", R"({"type":"bye_awarded","round":0.00000015})",
         "invalid type: floating point `1.5e-7`, expected u32"},
        {"string described with escapes", R"({"type":"bye_awarded","round":"a\"b\\\n\t"})",
         R"(invalid type: string "a\"b\\\n\t", expected u32)"},

        // Floats, texts, flags, lists.
        {"null float", R"({"type":"sprt_update","llr":null})", "invalid type: null, expected f64"},
        {"quoted float", R"({"type":"pair_completed","points_first":"1"})",
         R"(invalid type: string "1", expected f64)"},
        {"null flag", "{" MOVE R"(,"book":null,"fen":"f"})", "invalid type: null, expected a boolean"},
        {"integer flag", R"({"type":"game_started","chess960":1})", "invalid type: integer `1`, expected a boolean"},
        {"integer text", R"({"type":"human_bye_recorded","round":1,"participant":"A","kind":1})",
         "invalid type: integer `1`, expected a string"},
        {"null text", R"({"type":"human_bye_recorded","kind":null})", "invalid type: null, expected a string"},
        {"text for a list", R"({"type":"tournament_started","participants":"A"})",
         R"(invalid type: string "A", expected a sequence)"},
        {"bad list element", R"({"type":"tournament_started","participants":["A",1]})",
         "invalid type: integer `1`, expected a string"},
        {"map for a list", R"({"type":"human_round_generated","pairings":{}})",
         "invalid type: map, expected a sequence"},

        // Enumerations.
        {"colour in capitals", R"({"type":"move_played","side":"White"})",
         "unknown variant `White`, expected `white` or `black`"},
        {"colour as empty map", R"({"type":"move_played","side":{}})",
         "invalid value: map, expected map with a single key"},
        {"colour map of two", R"({"type":"move_played","side":{"white":null,"black":null}})",
         "invalid value: map, expected map with a single key"},
        {"colour map with a value", R"({"type":"move_played","side":{"white":1}})",
         "invalid type: integer `1`, expected unit"},
        {"colour map key checked first", R"({"type":"move_played","side":{"White":1}})",
         "unknown variant `White`, expected `white` or `black`"},
        {"colour as number", R"({"type":"move_played","side":0})",
         "invalid type: integer `0`, expected string or map"},
        {"reason in capitals", R"({"type":"game_ended","result":{"outcome":"draw","reason":"Checkmate"}})",
         std::string("unknown variant `Checkmate`, expected ") + std::string(kAllReasons)},
        {"reason as number", R"({"type":"game_ended","result":{"outcome":"draw","reason":22}})",
         "invalid type: integer `22`, expected string or map"},
        {"outcome word", R"({"type":"game_ended","result":{"outcome":"win"}})",
         "unknown variant `win`, expected one of `white_wins`, `black_wins`, `draw`, `unterminated`"},
        {"result kind with underscore", R"({"type":"human_result_recorded","result":{"kind":"white_win"}})",
         "unknown variant `white_win`, expected one of `white-win`, `draw`, `black-win`, `white-forfeit-win`, "
         "`black-forfeit-win`, `double-forfeit`, `adjourned-draw-for-pairing`"},
        {"result kind map key checked first", R"({"type":"human_result_recorded","result":{"kind":{"Draw":0}}})",
         "unknown variant `Draw`, expected one of `white-win`, `draw`, `black-win`, `white-forfeit-win`, "
         "`black-forfeit-win`, `double-forfeit`, `adjourned-draw-for-pairing`"},
        {"result kind map value", R"({"type":"human_result_recorded","result":{"kind":{"draw":0}}})",
         "invalid type: integer `0`, expected unit"},
        {"availability in capitals", R"({"type":"human_availability_changed","availability":"Withdrawn"})",
         "unknown variant `Withdrawn`, expected one of `active`, `zero-point-bye`, `half-point-bye`, "
         "`full-point-bye`, `withdrawn`"},
        {"availability as number", R"({"type":"human_availability_changed","availability":4})",
         "invalid type: integer `4`, expected string or map"},
        {"criterion in capitals", R"({"type":"standings_snapshot","rows":[{"tie_breaks":[{"criterion":"Buchholz"}]}]})",
         "unknown variant `Buchholz`, expected one of `direct-encounter`, `buchholz-cut1`, `buchholz`, "
         "`sonneborn-berger`, `wins`, `black-wins`, `koya`, `progressive`, `tournament-pairing-number`"},
        {"affinity in capitals", R"({"type":"run_environment_captured","resources":{"affinity":"Spread"}})",
         "unknown variant `Spread`, expected one of `off`, `compact`, `spread`"},
        {"null priority", R"({"type":"run_environment_captured","resources":{"participants":[{"priority":null}]}})",
         "invalid type: null, expected string or map"},

        // Member rules.
        {"wrong type before a missing field", R"({"type":"move_played","ply":12.5})",
         "invalid type: floating point `12.5`, expected u32"},
        {"first missing field in field order", R"({"type":"game_ended","game":1,"round":1,"pair":1,"white":"A","black":"B","result":["draw","voided",null,null]})",
         "missing field `plies`"},
        {"seed before format", R"({"type":"tournament_started","name":"T","participants":[]})",
         "missing field `seed`"},
        {"quoted seed before missing name", R"({"type":"tournament_started","seed":"7"})",
         R"(invalid type: string "7", expected u64)"},
        {"repeat after null, second unread", R"({"type":"operator_action","game":null,"game":"x"})",
         "duplicate field `game`"},
        {"repeated optional text", R"({"type":"human_round_generated","pairing_bye":null,"pairing_bye":null})",
         "duplicate field `pairing_bye`"},
        {"repeated defaulted flag", R"({"type":"game_started","chess960":false,"chess960":false})",
         "duplicate field `chess960`"},
        {"unknown key then missing field", R"({"type":"bye_awarded","round":1,"participant":"A","pts":[{}]})",
         "missing field `points`"},
        {"camel case key is unknown", R"({"type":"game_ended","game":1,"round":1,"pair":1,"white":"A","black":"B","result":["draw","voided",null,null],"plies":0,"finalFen":"f"})",
         "missing field `final_fen`"},
        {"hyphenated points_half is unknown", R"({"type":"human_bye_recorded","round":1,"participant":"A","kind":"Z","points-half":1})",
         "missing field `points_half`"},
        {"null crosstable", R"({"type":"tournament_finished","standings":[],"stop_cause":"completed","crosstable":null})",
         "invalid type: null, expected struct Crosstable"},

        // Nested records: objects and arrays.
        {"eval empty array", "{" MOVE R"(,"eval":[],"fen":"f"})", "invalid length 0, expected struct EvalInfo with 7 elements"},
        {"eval eight elements", "{" MOVE R"(,"eval":[null,null,null,null,null,null,null,null],"fen":"f"})",
         "invalid length 8, expected 7 elements in sequence"},
        {"eval text", "{" MOVE R"(,"eval":"x","fen":"f"})", R"(invalid type: string "x", expected struct EvalInfo)"},
        {"eval score above i32", "{" MOVE R"(,"eval":{"score_cp":2147483648},"fen":"f"})",
         "invalid value: integer `2147483648`, expected i32"},
        {"eval depth above u32", "{" MOVE R"(,"eval":{"depth":4294967296},"fen":"f"})",
         "invalid value: integer `4294967296`, expected u32"},
        {"eval time as flag", "{" MOVE R"(,"eval":{"time_ms":true},"fen":"f"})",
         "invalid type: boolean `true`, expected u64"},
        {"eval pv as number", "{" MOVE R"(,"eval":{"pv":42},"fen":"f"})", "invalid type: integer `42`, expected a string"},
        {"eval element checked before length", "{" MOVE R"(,"eval":[1.5],"fen":"f"})",
         "invalid type: floating point `1.5`, expected i32"},
        {"null result", "{" ENDED R"(,"result":null})", "invalid type: null, expected struct GameResult"},
        {"result of one element", "{" ENDED R"(,"result":["draw"]})",
         "invalid length 1, expected struct GameResult with 4 elements"},
        {"result of six elements", "{" ENDED R"(,"result":["draw","voided",null,null,null,null]})",
         "invalid length 6, expected 4 elements in sequence"},
        {"result without reason", "{" ENDED R"(,"result":{"outcome":"draw"}})", "missing field `reason`"},
        {"opening without source", R"({"type":"game_started","opening":{"index":0}})", "missing field `source`"},
        {"row of no element", R"({"type":"standings_snapshot","rows":[[]]})",
         "invalid length 2, expected struct StandingRow with 13 elements"},
        {"row of one element", R"({"type":"standings_snapshot","rows":[[1]]})",
         "invalid length 2, expected struct StandingRow with 13 elements"},
        {"row of two elements", R"({"type":"standings_snapshot","rows":[[1,true]]})",
         "invalid length 2, expected struct StandingRow with 13 elements"},
        {"row of fourteen elements", R"({"type":"standings_snapshot","rows":[[1,false,"A",1,1,1,0,0,0,0,0,null,[],0]]})",
         "invalid length 14, expected 13 elements in sequence"},
        {"null rank", R"({"type":"standings_snapshot","rows":[{"rank":null,)" ROW "}]}",
         "invalid type: null, expected u32"},
        {"null shared rank", R"({"type":"standings_snapshot","rows":[{"shared_rank":null,)" ROW "}]}",
         "invalid type: null, expected a boolean"},
        {"null tie-breaks", R"({"type":"standings_snapshot","rows":[{"tie_breaks":null,)" ROW "}]}",
         "invalid type: null, expected a sequence"},
        {"negative rank", R"({"type":"standings_snapshot","rows":[{"rank":-1,)" ROW "}]}",
         "invalid value: integer `-1`, expected u32"},
        {"null points", R"({"type":"standings_snapshot","rows":[{"name":"A","points":null}]})",
         "invalid type: null, expected f64"},
        {"second row fails the snapshot", R"({"type":"standings_snapshot","rows":[{)" ROW R"(},{"name":"B"}]})",
         "missing field `points`"},
        {"cell row 1.0", R"({"type":"tournament_finished","crosstable":{"names":[],"cells":[{"row":1.0}]}})",
         "invalid type: floating point `1.0`, expected usize"},
        {"cell col -2", R"({"type":"tournament_finished","crosstable":{"names":[],"cells":[[0,-2]]}})",
         "invalid value: integer `-2`, expected usize"},
        {"crosstable of one element", R"({"type":"tournament_finished","crosstable":[[]]})",
         "invalid length 1, expected struct Crosstable with 2 elements"},
        {"hardware of three elements", R"({"type":"run_environment_captured","hardware":["linux","x86_64",4]})",
         "invalid length 3, expected struct HardwareProfile with 6 elements"},
        {"hardware cpus as text", R"({"type":"run_environment_captured","hardware":{"logical_cpus":"4"}})",
         R"(invalid type: string "4", expected usize)"},
        {"plan of four elements", R"({"type":"run_environment_captured","hardware":)" HW R"(,"resources":[null,null,1,"off"]})",
         "invalid length 5, expected struct ResourcePlan with 7 elements"},
        {"plan concurrency 4.5", R"({"type":"run_environment_captured","resources":{"concurrency":4.5}})",
         "invalid type: floating point `4.5`, expected usize"},
        {"plan without hardware fingerprint", R"({"type":"run_environment_captured","hardware":)" HW
                                                  R"(,"resources":{"concurrency":1,"affinity":"off","participants":[]}})",
         "missing field `hardware_fingerprint`"},
        {"participant without priority", R"({"type":"run_environment_captured","resources":{"participants":[{"name":"A","threads":1}]}})",
         "missing field `priority`"},
        {"participant name twice", R"({"type":"run_environment_captured","resources":{"participants":[{"name":"A","name":"A"}]}})",
         "duplicate field `name`"},
        {"player without tpn", R"({"type":"human_player_registered","player":{"id":"p","name":"n","rating":1}})",
         "missing field `tpn`"},
        {"player of six elements", R"({"type":"human_player_registered","player":["p","n",1,1,null,null]})",
         "invalid length 6, expected struct HumanPlayerEvent with 7 elements"},
        {"negative fide-id", R"({"type":"human_player_registered","player":{"fide-id":-5}})",
         "invalid value: integer `-5`, expected u64"},
        {"fractional fide-id", R"({"type":"human_player_registered","player":{"fide-id":1.5}})",
         "invalid type: floating point `1.5`, expected u64"},
        {"tpn 2^32", R"({"type":"human_player_registered","player":{"tpn":4294967296}})",
         "invalid value: integer `4294967296`, expected u32"},
        {"null rating", R"({"type":"human_player_registered","player":{"rating":null}})",
         "invalid type: null, expected u32"},
        {"player as text", R"({"type":"human_player_registered","player":"p"})",
         R"(invalid type: string "p", expected struct HumanPlayerEvent)"},
        {"pairing of two elements", R"({"type":"human_round_generated","round":1,"rules":"r","pairings":[[1,"a"]]})",
         "invalid length 2, expected struct HumanPairingEvent with 3 elements"},
        {"failing pairing ends the event", R"({"type":"human_round_generated","round":1,"rules":"r","pairings":[[1,"a","b"],{"board":"2","white":"c","black":"d"}]})",
         R"(invalid type: string "2", expected u32)"},
        {"snake-case reversed colours", R"({"type":"human_result_recorded","result":{)" RESULT R"(,"reversed_colors":false}})",
         "missing field `reversed-colors`"},
        {"reversed colours 0", R"({"type":"human_result_recorded","result":{"reversed-colors":0}})",
         "invalid type: integer `0`, expected a boolean"},
        {"bad round before missing reason", R"({"type":"human_result_recorded","result":{"round":true,"board":1}})",
         "invalid type: boolean `true`, expected u32"},
        {"board twice", R"({"type":"human_result_recorded","result":{"board":1,"board":1}})",
         "duplicate field `board`"},
        {"result event of nine elements", R"({"type":"human_result_recorded","result":[1,1,"a","b","draw",false,0,"",0]})",
         "invalid length 9, expected 8 elements in sequence"},
    };
    // Every case runs even when an earlier one fails, so one run shows all the messages that a
    // decoder change has altered.
    for (const auto& c : cases) {
        // A line that is accepted yields "decoded", which matches no expected text and so fails
        // here.
        EXPECT_EQ(refusal(c.line), c.error) << c.name << "\n" << c.line;
    }
}

// Everything here must be accepted although the form differs from the usual one. The checks look
// at the decoded values too, since a form that is accepted but misread would otherwise go
// unnoticed.
TEST(EventDecode, LenientFormsReadAsTheWrittenOnes) {
    // A tag by index, envelope members and unknown keys of any form.
    const auto move = decoded_as<Event::MovePlayed>(
        R"({"seq":3,"t_ms":4,"wall_ms":-5,"note":[{"a":[1,2]}],"x":null,"type":9,"game":1,"ply":2,)"
        R"("side":{"black":{}},"uci":"e7e5","san":"e5","ms_used":0,"clock_ms":18446744073709551615,"fen":"f","y":"z"})");
    // Index 9 picks `move_played`, and the tag comes after several other members, one of them a
    // nested unknown value that has to be skipped whole.
    EXPECT_EQ(move.ply, 2u);
    // A variant may be written as a map with one key, the variant's name, and an empty value. Here
    // that value is `{}`; further down `null` serves as well.
    EXPECT_EQ(move.side, Color::Black);
    // This is 2^64-1, the largest u64. Read by way of a double it would round up to 2^64 and no
    // longer fit.
    EXPECT_EQ(move.clock_ms, 18446744073709551615u);
    // An absent `book` means false, but a null one is refused, as the table above shows.
    EXPECT_FALSE(move.book);
    EXPECT_FALSE(move.eval);

    // An empty evaluation, in either form, knows nothing.
    const auto empty_eval = decoded_as<Event::MovePlayed>("{" MOVE R"(,"eval":{},"fen":"f"})");
    // Fatal, because the next line dereferences the optional.
    ASSERT_TRUE(empty_eval.eval);
    EXPECT_EQ(*empty_eval.eval, EvalInfo{});
    // Seven nulls in the array form equal the empty object. The nulls cannot be dropped, since the
    // array form wants an element for each field.
    EXPECT_EQ(decoded_as<Event::MovePlayed>("{" MOVE R"(,"eval":[null,null,null,null,null,null,null],"fen":"f"})"),
              empty_eval);
    const auto full_eval = decoded_as<Event::MovePlayed>(
        "{" MOVE R"(,"eval":[-2147483648,null,7,9,100,3,"e2e4 e7e5"],"book":true,"fen":"f"})");
    // Array elements are matched by position: `score_cp` first, `mate` second, `depth` third,
    // `nodes` fifth and `pv` last. The score is the lowest i32, so the end of the range is
    // accepted.
    EXPECT_EQ(full_eval.eval, (EvalInfo{-2147483648, std::nullopt, 7, 9, 100, 3, "e2e4 e7e5"}));
    EXPECT_TRUE(full_eval.book);
    const auto extreme_eval = decoded_as<Event::MovePlayed>(
        "{" MOVE R"(,"eval":{"nodes":18446744073709551615,"extra":[1,{"x":2}],"mate":null,"depth":4294967295,)"
        R"("score_cp":-2147483648,"pv":null},"fen":"f"})");
    // The keyed form ignores order and the unknown `extra`. `mate` and `pv` are null while two
    // other fields are absent, and all four end up without a value. The numbers are the ends of
    // their types: -2^31, 2^32-1 and 2^64-1.
    EXPECT_EQ(extreme_eval.eval,
              (EvalInfo{-2147483648, std::nullopt, 4294967295u, std::nullopt, 18446744073709551615u, std::nullopt,
                        std::nullopt}));

    // Absent and null optional members are the same.
    const std::string started = R"("type":"game_started","game":1,"round":2,"pair":3,"white":"A","black":"B")";
    // The shared text has no braces, so each line below can append members before closing the
    // object.
    const auto bare = decoded_as<Event::GameStarted>("{" + started + "}");
    EXPECT_FALSE(bare.opening);
    EXPECT_FALSE(bare.start_fen);
    // The flag is not an optional: absence gives a definite false.
    EXPECT_FALSE(bare.chess960);
    EXPECT_EQ(decoded_as<Event::GameStarted>("{" + started + R"(,"opening":null,"start_fen":null})"), bare);
    const auto opened = decoded_as<Event::GameStarted>("{" + started + R"(,"opening":[4,"book.epd",null,"e4"]})");
    // `index` and `source` come first and must be present. The null in third place keeps the
    // position, so that "e4" lands in the fourth field and not in the third.
    EXPECT_EQ(opened.opening, (OpeningInfo{4, "book.epd", std::nullopt, "e4"}));

    // Floats take integers.
    EXPECT_EQ(decoded_as<Event::PairCompleted>(
                  R"({"type":"pair_completed","pair":1,"first_white":"A","other":"B","points_first":2})")
                  .points_first,
              2.0);
    const auto result = decoded_as<Event::GameEnded>("{" ENDED R"(,"result":{"reason":{"voided":null},"outcome":"draw"}})");
    // The reason came before the outcome in the line and as a one-key map, yet both reach their
    // own fields. The two trailing fields were absent and stay empty.
    EXPECT_EQ(result.result, (GameResult{GameOutcome::Draw, Termination::Voided, std::nullopt, std::nullopt}));

    const auto error = decoded_as<Event::EngineError>(R"({"type":"engine_error","engine":"E","kind":"crash","detail":""})");
    // `game` may be left out of an engine error, and it must then read as no game, not as game 0.
    EXPECT_FALSE(error.game);
    const auto planned =
        decoded_as<Event::TournamentStarted>(R"({"type":"tournament_started","name":"T","participants":[],"seed":18446744073709551615,"format":"swiss","planned_games":0})");
    EXPECT_EQ(planned.planned_games, 0u);
    // The seed must keep all 64 bits, so the largest value is used, which a double cannot hold
    // exactly.
    EXPECT_EQ(planned.seed, 18446744073709551615u);

    const auto bye = decoded_as<Event::HumanByeRecorded>(
        R"({"type":"human_bye_recorded","round":0,"participant":"","kind":"","points_half":-2})");
    // Round 0, empty texts and negative half points all pass. The decoder checks types and ranges,
    // not whether the values make sense.
    EXPECT_EQ(bye, (Event::HumanByeRecorded{0, "", "", -2}));
}

TEST(EventDecode, DefaultedFieldsFillShortArraysAndMissingKeys) {
    // Nine required members: rank 0, no shared rank, no rating, no tie-breaks.
    const auto rows = decoded_as<Event::StandingsSnapshot>(
        R"({"type":"standings_snapshot","rows":[{)" ROW R"(},{"elo":null,)" ROW
        R"(},[7,true,"B",2,3,4,5,6,7,8,9],{"tie_breaks":[{"criterion":{"koya":null},"value":2},["wins",1.5]],)" ROW
        "}]}");
    // Fatal, because the checks below index rows 0 to 3.
    ASSERT_EQ(rows.rows.size(), 4u);
    // Only the fields that differ from a default row are set, so the comparison also checks the
    // values filled in for absent members.
    StandingRow a;
    a.name = "A";
    a.points = 1.0;
    a.games = 1;
    a.wins = 1;
    EXPECT_EQ(rows.rows[0], a);
    // A null `elo` equals an absent one. That holds for optionals only: a null `rank`,
    // `shared_rank` or `tie_breaks` is refused.
    EXPECT_EQ(rows.rows[1], a);
    // Eleven elements cover positions 0 to 10. The missing 11 and 12 are `elo` and `tie_breaks`,
    // and both are filled in, so the short array is accepted.
    EXPECT_EQ(rows.rows[2], (StandingRow{7, true, "B", 2.0, 3, 4, 5, 6, 7, 8, 9, std::nullopt, {}}));
    // One tie-break is an object with a one-key map for its criterion, the other a two-element
    // array. Both forms may stand in one list, and the list keeps its order.
    EXPECT_EQ(rows.rows[3].tie_breaks,
              (std::vector<TieBreakValue>{{TieBreakCriterion::Koya, 2.0}, {TieBreakCriterion::Wins, 1.5}}));

    const auto finished = decoded_as<Event::TournamentFinished>(
        R"({"type":"tournament_finished","standings":[],"stop_cause":"operator"})");
    // A missing crosstable reads as an empty one, whereas an explicit null is an error.
    EXPECT_EQ(finished.crosstable, Crosstable{});

    const auto env = decoded_as<Event::RunEnvironmentCaptured>(
        R"({"type":"run_environment_captured","hardware":)" HW
        R"(,"resources":{"thread_capacity":null,"concurrency":2,"affinity":"compact",)" PLAN_TAIL "}}");
    EXPECT_EQ(env.hardware.logical_cpus, 4u);
    // Absent from the hardware text, so it stays without a value instead of becoming 0.
    EXPECT_FALSE(env.hardware.physical_memory_mb);
    // Here the member is present but null, with the same outcome as leaving it out.
    EXPECT_FALSE(env.resources.thread_capacity);
    // The key is missing from the plan, and the list defaults to empty.
    EXPECT_TRUE(env.resources.affinity_cpus.empty());
    EXPECT_EQ(env.resources.affinity, AffinityMode::Compact);

    // Optional fields still need their element in the array form.
    const auto player = decoded_as<Event::HumanPlayerRegistered>(
        R"({"type":"human_player_registered","player":["p1","Ann",1,2000,null,"FRA",12345]})");
    // The null in fifth place is required to keep "FRA" and 12345 in their fields. An array of six
    // elements is refused even though the last field is optional.
    EXPECT_EQ(player.player, (HumanPlayerEvent{"p1", "Ann", 1, 2000, std::nullopt, "FRA", 12345}));
    // "fide_id" is not "fide-id".
    const auto skipped = decoded_as<Event::HumanPlayerRegistered>(
        R"({"type":"human_player_registered","player":{)" PLAYER R"(,"fide_id":5,"fide-id":null}})");
    // The underscore key is skipped as unknown, so its 5 must not turn up here. Were both keys
    // taken for the same field, the line would fail as a duplicate.
    EXPECT_FALSE(skipped.player.fide_id);
    const auto pairing = decoded_as<Event::HumanRoundGenerated>(
        R"({"type":"human_round_generated","round":1,"rules":"dutch","pairings":[[3,"a","b"],{"black":"d","white":"c","board":4}],"pairing_bye":""})");
    // The second pairing lists its keys in reverse order and still gives board 4 with "c" as
    // white, next to a first pairing in array form.
    EXPECT_EQ(pairing.pairings, (std::vector<HumanPairingEvent>{{3, "a", "b"}, {4, "c", "d"}}));
    // An empty text is a value of its own. An absent bye would not compare equal to it.
    EXPECT_EQ(pairing.pairing_bye, "");
    const auto recorded = decoded_as<Event::HumanResultRecorded>(
        R"({"type":"human_result_recorded","result":[2,1,"p1","p2",{"double-forfeit":{}},true,1,"typo"]})");
    // Position 5 holds `reversed-colors` and position 6 the revision. The flag is true where its
    // default would be false, which proves that the element was read.
    EXPECT_EQ(recorded.result,
              (HumanResultEvent{2, 1, "p1", "p2", HumanResultKind::DoubleForfeit, true, 1, "typo"}));
}

// Positions count from 0 in field list order, the order the array form uses.
TEST(EventDecode, FieldPositionsAndValueNames) {
    // The seventh and last field, the place where 12345 stood in the player array above.
    EXPECT_EQ(event_field_position<HumanPlayerEvent>("fide-id"), 6u);
    // An unknown key gives no position, not an error, which fits the decoder skipping unknown
    // members.
    EXPECT_EQ(event_field_position<HumanPlayerEvent>("fide_id"), std::nullopt);
    EXPECT_EQ(event_field_position<Event::TournamentStarted>("planned_games"), 4u);
    // Keys are matched with regard to case.
    EXPECT_EQ(event_field_position<Event::TournamentStarted>("Name"), std::nullopt);
    // The last of the 13 fields, so it is the first to be left off a short row.
    EXPECT_EQ(event_field_position<StandingRow>("tie_breaks"), 12u);

    // Words are matched exactly as written in the log. This enum uses hyphens, the termination
    // reasons use underscores.
    EXPECT_EQ(enum_from_value_name<HumanResultKind>("adjourned-draw-for-pairing"),
              HumanResultKind::AdjournedDrawForPairing);
    EXPECT_EQ(enum_from_value_name<Termination>("tb_adjudication"), Termination::TbAdjudication);
    // The trailing space is not trimmed, and the message shows it inside the quotes.
    EXPECT_EQ(enum_from_value_name<Color>("draw ").error(), "unknown variant `draw `, expected `white` or `black`");
    EXPECT_EQ(enum_from_value_name<Availability>("half-point-bye"), Availability::HalfPointBye);
    // A byte that is not UTF-8 appears in the message as U+FFFD, the bytes EF BF BD. The literals
    // are split because "a" is a hex digit and would otherwise be taken into the escape before it.
    EXPECT_EQ(enum_from_value_name<GameOutcome>("dr\xff" "aw").error(),
              "unknown variant `dr\xef\xbf\xbd" "aw`, expected one of `white_wins`, `black_wins`, `draw`, `unterminated`");
}

}  // namespace
}  // namespace vantorelle

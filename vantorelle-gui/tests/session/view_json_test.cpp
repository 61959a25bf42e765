// The live view's JSON: golden texts, the forms' edge cases against the
// writer that owns each record, and random view states read back by node's
// JSON.parse and compared between the text and the value form.

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/json_form.hpp"
#include "events/text_form.hpp"
#include "json/reader.hpp"
#include "session/view_json.hpp"
#include "support/scratch_dir.hpp"
#include "util/random.hpp"

namespace vantorelle {
namespace {

namespace fs = std::filesystem;
// Both constants stand for doubles JSON has no literal for. The forms under test must turn them
// into null; printed raw as nan or inf they would make the whole text unparsable.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A record with a few members set, the rest as constructed.
template <typename T, typename F>
T with(F set) {
    // The braces value-initialise the record, so members the callback leaves alone hold their
    // defaults and not stray memory. T has to be named at the call because nothing lets the
    // compiler deduce it; the callbacks take auto& and so fit whichever record is named.
    T record{};
    set(record);
    return record;
}

// For records whose json_text returns a plain string. The snapshot and excerpt writers can refuse
// a path and return an expected instead, so their results go through must().
template <typename R>
std::string text_of(const R& record) {
    return json_text(record);
}

// The conversion to a value can fail for records that hold a path. A failure is reported here with
// its error, and the empty string then fails the caller's comparison too, without reading a value
// that is not there. v.error() is evaluated only when the check fails, which matters because an
// expected holding a value has no error to read.
template <typename R>
std::string value_text_of(const R& record) {
    auto v = to_json_value(record);
    EXPECT_TRUE(v.has_value()) << v.error();
    return v ? to_json_text(*v) : std::string();
}

// Unwraps a text that is expected to succeed. A refusal is recorded as a test failure and the
// caller goes on with an empty string, so one refused text does not end a table of cases.
std::string must(const std::expected<std::string, std::string>& text) {
    EXPECT_TRUE(text.has_value()) << text.error();
    return text.value_or("");
}

// The baseline for absence rules: all but throughput_state stays as constructed, so the golden
// text pins the defaults, such as null for planned_games and sprt but [] for the lists. A member
// with a new default, or a new member that is written, changes this golden first.
TournamentSnapshot fresh_snapshot() {
    TournamentSnapshot s;
    s.throughput_state = "idle";
    return s;
}

// A live game two plies in, built so that present and absent members stand side by side: Black has
// an evaluation and a line, White has neither, and result and reason are unset. The golden texts
// for the mid-run snapshot and for the summary form both come from this record, so a change here
// touches both.
LiveGame detailed_game() {
    LiveGame g;
    g.game = 7;
    g.round = 2;
    g.pair = 3;
    g.white = "Alpha";
    g.black = "Beta";
    g.opening = "book.pgn #4";
    g.fen = "rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2";
    g.ply = 2;
    g.turn = Color::White;
    g.sans = {"e4", "e5"};
    // The two points cover both shapes. The book point has no score, depth or nodes, and those
    // keys vanish, leaving side, ms and book. The second has all of them except mate, which is
    // left out of its text as well. Side is not set on the first point, so the golden text's
    // "white" is the default.
    g.series = {with<SeriesPoint>([](auto& p) { p.book = true; }), with<SeriesPoint>([](auto& p) {
                    p.side = Color::Black;
                    p.cp = -12;
                    p.depth = 9;
                    p.seldepth = 14;
                    p.nodes = 5000;
                    p.ms = 250;
                })};
    g.last_move = "e7e5";
    g.white_clock_ms = 60000;
    // 59750 is 60000 less the 250 ms given to Black's series point. The forms write each clock as
    // it stands and derive nothing from the series.
    g.black_clock_ms = 59750;
    g.black_eval = with<EvalInfo>([](auto& e) {
        e.score_cp = -12;
        e.depth = 9;
        e.pv = "e7e5 g1f3";
    });
    // The braces fill tokens, fens and ucis in that order. The ellipsis in the first token is a
    // multi-byte character, and the golden text expects it unescaped.
    g.black_pv = PvLine{{"1… e5", "2. Nf3"}, {"fen1", "fen2"}, {"e7e5", "g1f3"}};
    return g;
}

// A view with most of its sections filled, used as the golden case and as the base that other
// tests spoil. They index standings[0], its tie_breaks[0], crosstable.cells[0], live[0] and
// artifact_paths[0] and dereference persistence_failure without checking, so those must stay
// filled here.
TournamentSnapshot mid_run_snapshot() {
    TournamentSnapshot s;
    s.running = true;
    s.started = true;
    s.stop_cause = std::nullopt;
    s.event_name = "Night \"match\"";
    s.format = "gauntlet";
    s.seed = 42;
    s.participants = {"Alpha", "Beta"};
    // The counts agree with one another: 10 planned games are 1 completed, 1 active and 8 queued.
    // At 40 games an hour a game takes 90 s, so the 8 queued ones give the eta_ms of 720000. The
    // writer copies these numbers, so a change to one calls for the same change in the golden text
    // but does not move the others.
    s.planned_games = 10;
    s.completed = 1;
    s.active_elapsed_ms = 90000;
    s.paused_elapsed_ms = 500;
    s.active_games = 1;
    s.queued_games = 8;
    s.configured_workers = 2;
    s.games_per_hour = 40.0;
    s.eta_ms = 720000;
    s.throughput_state = "healthy";
    s.warning_count = 1;
    Incident incident;
    incident.id = "stall:Beta";
    incident.severity = "warning";
    incident.code = "stall";
    incident.engine = "Beta";
    incident.first_seen = 1000;
    incident.last_seen = 2000;
    incident.occurrence_count = 2;
    incident.summary = "Beta is slow";
    incident.detail = "no move for 30 s";
    incident.available_actions = {"withdraw"};
    // In order: seq, t_ms, kind and detail, as the golden text shows by 5 and 1500.
    incident.recent_events = {RecentEvent{5, 1500, "engine_error", "stall"}};
    s.incidents = {incident};
    StandingRow row;
    row.rank = 1;
    row.name = "Alpha";
    row.points = 1.0;
    row.games = 1;
    row.wins = 1;
    row.elo = 191.3;
    row.tie_breaks = {TieBreakValue{TieBreakCriterion::SonnebornBerger, 0.5}};
    s.standings = {row};
    // The cell reads row, col, wins, losses, draws, points. Row and col are zero-based positions
    // in the names list, so this is Alpha's one win against Beta.
    s.crosstable = Crosstable{{"Alpha", "Beta"}, {CrosstableCell{0, 1, 1, 0, 0, 1.0}}};
    s.live = {detailed_game()};
    // The final nullopt is the opening. A completed game without one has no opening key at all,
    // unlike the snapshot's own optionals, which are written as null.
    s.recent = {CompletedGame{6, 1, "Beta", "Alpha", "0-1", "checkmate", 41, std::nullopt}};
    s.sprt = SprtStatus{0.25, -2.94, 2.94, 1};
    s.pentanomial = {0, 0, 0, 1, 0};
    s.wins = 1;
    // The infinite elo is deliberate input: the golden text expects the elo key with null, next to
    // finite doubles that keep their decimal point, such as 1.0 and 0.0.
    s.stats = MatchStats{.score = 1.0, .elo = kInf, .elo_error = 0.0, .los = 0.5, .nelo = 0.0,
                         .draw_ratio = 0.0, .pairs = 0, .paired = false};
    // The keys differ from the member names and order: seq is written as failed_seq and
    // last_durable as last_durable_seq, after path. With last_durable empty the key stays and
    // holds null.
    s.persistence_failure = PersistenceFailure{.last_durable = std::nullopt, .path = "/runs/a/events.jsonl",
                                               .error = "disk full", .seq = 0};
    s.run_dir = "/runs/a";
    s.artifact_paths = {ArtifactPath{"event_log", "/runs/a/events.jsonl"}};
    s.errors = {"Beta: stall"};
    s.notes = {"pause"};
    return s;
}

// One published round with one pairing and one result. pairing_bye is left unset so that both the
// text and the value form must show it as null and not drop it.
HumanRound desk_round() {
    HumanRound r;
    r.round = 1;
    r.published = true;
    r.pairings = {HumanPairingEvent{1, "p1", "p2"}};
    // In order: round, board, white, black, kind, reversed colours, revision and reason. The flag
    // is true so that the golden text can tell it from a default, and the empty reason must still
    // be written as "".
    r.results = {HumanResultEvent{1, 1, "p1", "p2", HumanResultKind::Draw, true, 0, ""}};
    return r;
}

// A named case whose text is produced when the loop calls write, not when the table is built. A
// failure inside write is therefore followed by a mismatch that carries the case's name.
struct Golden {
    const char* name;
    std::function<std::string()> write;
    std::string expected;
};

// Texts are compared byte for byte, so key order, spacing, escapes and number style are all part
// of the contract. Absence has two forms: the snapshot, live game clocks and results write null,
// while evaluations, series points, review plies and the opening leave the key out. Raw string
// literals keep the JSON escapes readable: \" in them is a backslash and a quote in the output.
TEST(ViewJsonTest, GoldenTexts) {
    const std::vector<Golden> cases = {
        {"fresh snapshot", [] { return must(snapshot_json_text(fresh_snapshot())); },
         R"({"running":false,"started":false,"finished":false,"paused":false,"stopping":false,"stop_cause":null,)"
         R"("event_name":"","format":"","seed":0,"participants":[],"human_mode":false,"human_total_rounds":0,)"
         R"("human_round":null,"human_standings":[],"planned_games":null,"completed":0,"active_elapsed_ms":0,)"
         R"("paused_elapsed_ms":0,"active_games":0,"queued_games":null,"configured_workers":0,)"
         R"("games_per_hour":null,"eta_ms":null,"throughput_state":"idle","warning_count":0,"critical_count":0,)"
         R"("incidents":[],"standings":[],"crosstable":{"names":[],"cells":[]},"live":[],"recent":[],"sprt":null,)"
         R"("pentanomial":[0,0,0,0,0],"wins":0,"losses":0,"draws":0,"stats":null,"persistence_failure":null,)"
         R"("run_dir":null,"artifact_paths":[],"errors":[],"notes":[]})"},
        {"mid-run snapshot", [] { return must(snapshot_json_text(mid_run_snapshot())); },
         R"({"running":true,"started":true,"finished":false,"paused":false,"stopping":false,"stop_cause":null,)"
         R"("event_name":"Night \"match\"","format":"gauntlet","seed":42,"participants":["Alpha","Beta"],)"
         R"("human_mode":false,"human_total_rounds":0,"human_round":null,"human_standings":[],"planned_games":10,)"
         R"("completed":1,"active_elapsed_ms":90000,"paused_elapsed_ms":500,"active_games":1,"queued_games":8,)"
         R"("configured_workers":2,"games_per_hour":40.0,"eta_ms":720000,"throughput_state":"healthy",)"
         R"("warning_count":1,"critical_count":0,"incidents":[{"id":"stall:Beta","severity":"warning",)"
         R"("code":"stall","engine":"Beta","game":null,"first_seen":1000,"last_seen":2000,"occurrence_count":2,)"
         R"("summary":"Beta is slow","detail":"no move for 30 s","recovery_attempted":false,)"
         R"("recovery_result":null,"tournament_continues":true,"available_actions":["withdraw"],)"
         R"("recent_events":[{"seq":5,"t_ms":1500,"kind":"engine_error","detail":"stall"}]}],)"
         R"("standings":[{"rank":1,"shared_rank":false,"name":"Alpha","points":1.0,"games":1,"wins":1,)"
         R"("losses":0,"draws":0,"time_losses":0,"crashes":0,"illegal":0,"elo":191.3,)"
         R"("tie_breaks":[{"criterion":"sonneborn-berger","value":0.5}]}],)"
         R"("crosstable":{"names":["Alpha","Beta"],"cells":[{"row":0,"col":1,"wins":1,"losses":0,"draws":0,)"
         R"("points":1.0}]},"live":[{"game":7,"round":2,"pair":3,"white":"Alpha","black":"Beta",)"
         R"("opening":"book.pgn #4","fen":"rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2",)"
         R"("ply":2,"turn":"white","sans":["e4","e5"],"series":[{"side":"white","ms":0,"book":true},)"
         R"({"side":"black","cp":-12,"depth":9,"seldepth":14,"nodes":5000,"ms":250,"book":false}],)"
         R"("last_move":"e7e5","white_clock_ms":60000,"black_clock_ms":59750,"white_eval":null,)"
         R"("black_eval":{"score_cp":-12,"depth":9,"pv":"e7e5 g1f3"},"white_pv":null,)"
         R"("black_pv":{"tokens":["1… e5","2. Nf3"],"fens":["fen1","fen2"],"ucis":["e7e5","g1f3"]},)"
         R"("chess960":false,"finished":false,"result":null,"reason":null}],)"
         R"("recent":[{"game":6,"round":1,"white":"Beta","black":"Alpha","result":"0-1","reason":"checkmate",)"
         R"("plies":41}],"sprt":{"llr":0.25,"lower":-2.94,"upper":2.94,"games":1},"pentanomial":[0,0,0,1,0],)"
         R"("wins":1,"losses":0,"draws":0,"stats":{"score":1.0,"elo":null,"elo_error":0.0,"los":0.5,"nelo":0.0,)"
         R"("draw_ratio":0.0,"pairs":0,"paired":false},"persistence_failure":{"path":"/runs/a/events.jsonl",)"
         R"("failed_seq":0,"last_durable_seq":null,"error":"disk full"},"run_dir":"/runs/a",)"
         R"("artifact_paths":[{"kind":"event_log","path":"/runs/a/events.jsonl"}],"errors":["Beta: stall"],)"
         R"("notes":["pause"]})"},
        {"summary-form live game", [] { return text_of(detailed_game().summary()); },
         R"({"game":7,"round":2,"pair":3,"white":"Alpha","black":"Beta","opening":"book.pgn #4",)"
         R"("fen":"rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2","ply":2,"turn":"white",)"
         R"("sans":[],"series":[],"last_move":"e7e5","white_clock_ms":60000,"black_clock_ms":59750,)"
         R"("white_eval":null,"black_eval":{"score_cp":-12,"depth":9,"pv":"e7e5 g1f3"},"white_pv":null,)"
         R"("black_pv":{"tokens":["1… e5","2. Nf3"],"fens":["fen1","fen2"],"ucis":["e7e5","g1f3"]},)"
         R"("chess960":false,"finished":false,"result":null,"reason":null})"},
        {"live game without opening or anything known",
         [] {
             // The opening key disappears between black and fen, while last_move, clocks,
             // evaluations and lines stay as null. Setting Black to move and chess960 makes the
             // two members differ from the values seen in the other live game case.
             LiveGame g;
             g.fen = "8/8/8/8/8/8/8/K6k b - - 0 1";
             g.turn = Color::Black;
             g.chess960 = true;
             return text_of(g);
         },
         R"({"game":0,"round":0,"pair":0,"white":"","black":"","fen":"8/8/8/8/8/8/8/K6k b - - 0 1","ply":0,)"
         R"("turn":"black","sans":[],"series":[],"last_move":null,"white_clock_ms":null,"black_clock_ms":null,)"
         R"("white_eval":null,"black_eval":null,"white_pv":null,"black_pv":null,"chess960":true,)"
         R"("finished":false,"result":null,"reason":null})"},
        {"book move's series point", [] { return text_of(with<SeriesPoint>([](auto& p) {
             // The point keeps its time and its book flag; the unset score, depth and node members
             // leave no keys behind.
             p.side = Color::Black;
             p.ms = 3;
             p.book = true;
         })); },
         R"({"side":"black","ms":3,"book":true})"},
        {"evaluation with only a depth", [] { return text_of(with<EvalInfo>([](auto& e) { e.depth = 12; })); }, R"({"depth":12})"},
        {"evaluation with nothing known", [] { return text_of(EvalInfo{}); }, "{}"},
        {"standings row without Elo or tie-breaks",
         [] {
             // Neither elo nor tie_breaks appears: an unset Elo and an empty tie-break list are
             // both left out of a standings row. A desk row differs here and writes its empty list
             // as "tie-breaks":[].
             StandingRow r;
             r.rank = 2;
             r.shared_rank = true;
             r.name = "Beta";
             r.points = 0.5;
             r.games = 1;
             r.draws = 1;
             return text_of(r);
         },
         R"({"rank":2,"shared_rank":true,"name":"Beta","points":0.5,"games":1,"wins":0,"losses":0,"draws":1,)"
         R"("time_losses":0,"crashes":0,"illegal":0})"},
        {"desk round without pairing bye", [] { return human_round_json_text(desk_round()); },
         R"({"round":1,"published":true,"pairings":[{"board":1,"white":"p1","black":"p2"}],"pairing-bye":null,)"
         R"("results":[{"round":1,"board":1,"white":"p1","black":"p2","kind":"draw","reversed-colors":true,)"
         R"("revision":0,"reason":""}]})"},
        {"desk row of 3.5 points",
         [] {
             // Points are held doubled, as an integer, so 3.5 points is 7 and is written as 7
             // under points-half. No division takes place in the form. The keys of this record are
             // hyphenated, unlike those of an engine's standings row.
             HumanStandingRow r{.rank = 1, .shared_rank = false, .id = "p1", .name = "Ann", .tpn = 1,
                                .points_half = 7, .availability = Availability::HalfPointBye, .tie_breaks = {}};
             return text_of(r);
         },
         R"({"rank":1,"shared-rank":false,"id":"p1","name":"Ann","tpn":1,"points-half":7,)"
         R"("availability":"half-point-bye","tie-breaks":[]})"},
        {"excerpt without transcript", [] { return must(text_excerpt_json_text(TextExcerpt{})); },
         R"({"available":false,"path":null,"text":"","truncated":false,"bytes":0})"},
        {"excerpt of a transcript",
         [] {
             // The text "< uciok\n" is 8 bytes: two for the mark and space, five for the word, one
             // for the newline. In the expected raw literal the newline shows as the two
             // characters \n, the JSON escape.
             return must(text_excerpt_json_text(
                 TextExcerpt{true, fs::path("/runs/a/transcripts/Alpha-worker1.log"), "< uciok\n", true, 8}));
         },
         R"({"available":true,"path":"/runs/a/transcripts/Alpha-worker1.log","text":"< uciok\n","truncated":true,)"
         R"("bytes":8})"},
        {"review ply without evaluation",
         [] { return text_of(with<ReviewPly>([](auto& p) {
             // With no score or depth set, those keys are absent, while side, book and ms are
             // written even at their defaults: side is "white" here without having been set.
             p.san = "Nf3";
             p.uci = "g1f3";
             p.fen = "f";
             p.ms = 80;
         })); },
         R"({"san":"Nf3","uci":"g1f3","fen":"f","side":"white","book":false,"ms":80})"},
        {"review plies inside another result",
         [] {
             // Drives the writer by hand to show that a vector of records can be a field of a
             // larger object, with commas and brackets placed by the same writer. Each
             // begin_object needs its end_object, or the text stays open. Neither ply sets uci, so
             // that key is missing, whereas the case before has it. The second ply also pins mate
             // and depth between book and ms.
             std::string out;
             JsonTextWriter w(out);
             w.begin_object();
             w.field("game", 1u);
             w.field("plies", std::vector<ReviewPly>{with<ReviewPly>([](auto& p) {
                                                         p.san = "e4";
                                                         p.fen = "a";
                                                         p.book = true;
                                                     }),
                                                     with<ReviewPly>([](auto& p) {
                                                         p.san = "e5";
                                                         p.fen = "b";
                                                         p.side = Color::Black;
                                                         p.mate = -2;
                                                         p.depth = 30;
                                                     })});
             w.end_object();
             return out;
         },
         R"({"game":1,"plies":[{"san":"e4","fen":"a","side":"white","book":true,"ms":0},)"
         R"({"san":"e5","fen":"b","side":"black","book":false,"mate":-2,"depth":30,"ms":0}]})"},
        {"page of completed games",
         [] {
             // One item stands beside a total of 120, page 3 and a page size of 50, so the text
             // shows these three are written as given and not worked out from the items. The game
             // has an opening this time, which puts the key last in its object.
             CompletedGamesPage page{{CompletedGame{3, 1, "A", "B", "1/2-1/2", "repetition", 60, "eco.epd #2"}},
                                     120, 3, 50};
             return completed_games_page_json_text(page);
         },
         R"({"items":[{"game":3,"round":1,"white":"A","black":"B","result":"1/2-1/2","reason":"repetition",)"
         R"("plies":60,"opening":"eco.epd #2"}],"total":120,"page":3,"page_size":50})"},
    };
    // EXPECT and not ASSERT, so one changed text does not hide the others.
    for (const Golden& c : cases) EXPECT_EQ(c.write(), c.expected) << c.name;
}

// Value forms list every object's keys in byte order; absence rules as in
// the text form.
TEST(ViewJsonTest, ValueFormsOrderKeysByBytes) {
    // Byte order is applied to the written keys, not the member names, and inside nested objects
    // too. Punctuation counts: "pairing-bye" comes before "pairings" because the hyphen is 0x2D
    // and the letter s is 0x73. The snapshot case has its own function that returns a plain value,
    // as a whole view is not refused in this form.
    const std::vector<Golden> cases = {
        {"persistence failure", [] { return value_text_of(PersistenceFailure{7, "/r/events.jsonl", "EIO", 9}); },
         R"({"error":"EIO","failed_seq":9,"last_durable_seq":7,"path":"/r/events.jsonl"})"},
        {"artifact path", [] { return value_text_of(ArtifactPath{"pgn", "/r/games.pgn"}); },
         R"({"kind":"pgn","path":"/r/games.pgn"})"},
        {"desk round", [] { return value_text_of(desk_round()); },
         R"({"pairing-bye":null,"pairings":[{"black":"p2","board":1,"white":"p1"}],"published":true,)"
         R"("results":[{"black":"p2","board":1,"kind":"draw","reason":"","reversed-colors":true,"revision":0,)"
         R"("round":1,"white":"p1"}],"round":1})"},
        {"standings row, Elo not finite",
         [] {
             // Shows that set but not finite differs from unset: NaN keeps the elo key with null,
             // where an Elo that was never set has no key. tie_breaks is empty and so is left out.
             StandingRow r;
             r.name = "A";
             r.elo = kNaN;
             return value_text_of(r);
         },
         R"({"crashes":0,"draws":0,"elo":null,"games":0,"illegal":0,"losses":0,"name":"A","points":0.0,)"
         R"("rank":0,"shared_rank":false,"time_losses":0,"wins":0})"},
        {"evaluation", [] { return value_text_of(with<EvalInfo>([](auto& e) {
             // Three members set, three keys out. The sorted order puts pv before time_ms.
             e.mate = -3;
             e.time_ms = 5;
             e.pv = "a2a3";
         })); },
         R"({"mate":-3,"pv":"a2a3","time_ms":5})"},
        {"crosstable", [] { return value_text_of(Crosstable{{"A"}, {CrosstableCell{1, 0, 0, 2, 1, kInf}}}); },
         R"({"cells":[{"col":0,"draws":1,"losses":2,"points":null,"row":1,"wins":0}],"names":["A"]})"},
        {"fresh snapshot", [] { return to_json_text(snapshot_json_value(fresh_snapshot())); },
         R"({"active_elapsed_ms":0,"active_games":0,"artifact_paths":[],"completed":0,"configured_workers":0,)"
         R"("critical_count":0,"crosstable":{"cells":[],"names":[]},"draws":0,"errors":[],"eta_ms":null,)"
         R"("event_name":"","finished":false,"format":"","games_per_hour":null,"human_mode":false,)"
         R"("human_round":null,"human_standings":[],"human_total_rounds":0,"incidents":[],"live":[],)"
         R"("losses":0,"notes":[],"participants":[],"paused":false,"paused_elapsed_ms":0,)"
         R"("pentanomial":[0,0,0,0,0],"persistence_failure":null,"planned_games":null,"queued_games":null,)"
         R"("recent":[],"run_dir":null,"running":false,"seed":0,"sprt":null,"standings":[],"started":false,)"
         R"("stats":null,"stop_cause":null,"stopping":false,"throughput_state":"idle","warning_count":0,)"
         R"("wins":0})"},
    };
    for (const Golden& c : cases) EXPECT_EQ(c.write(), c.expected) << c.name;
}

// Covers what each form does with a path that cannot be written as UTF-8. The snapshot's text form
// refuses it, its value form replaces the bad byte, and the single records refuse it even as
// values. Anything that changes one of these three answers shows up here.
TEST(ViewJsonTest, PathsThatAreNotUtf8) {
    // 0xE9 is the letter é in Latin-1, but in UTF-8 it opens a three-byte sequence. Here it is
    // followed by the end of the string or by a slash, so it can never be completed.
    const std::string bad = "/runs/caf\xe9";
    TournamentSnapshot s = mid_run_snapshot();

    // Text form: refused, and nothing of it stays in the buffer.
    const std::vector<std::function<void(TournamentSnapshot&)>> spoilers = {
        [&](TournamentSnapshot& t) { t.run_dir = bad; },
        [&](TournamentSnapshot& t) { t.persistence_failure->path = bad + "/events.jsonl"; },
        [&](TournamentSnapshot& t) { t.artifact_paths[0].path = bad; },
    };
    for (std::size_t i = 0; i < spoilers.size(); ++i) {
        // Each round starts from a fresh copy, so just one of the three paths is bad and each
        // place a path can occur is shown to be checked on its own.
        TournamentSnapshot t = s;
        spoilers[i](t);
        // The bracket stands for text a caller has already put in the buffer. The bad paths sit
        // late in the object, after much of it would have been written, so finding exactly "["
        // afterwards shows that a failed write is rolled back to where it began and the caller's
        // part is kept.
        std::string out = "[";
        auto written = write_snapshot_json(out, t);
        // ASSERT, because the next line reads the error, which does not exist if the write
        // succeeded.
        ASSERT_FALSE(written.has_value()) << i;
        EXPECT_EQ(written.error(), "path contains invalid UTF-8 characters");
        EXPECT_EQ(out, "[");
        // The value form still gives the whole view, the path with U+FFFD.
        const JsonValue v = snapshot_json_value(t);
        // The full count shows that the section with the bad path was not dropped from the value.
        EXPECT_EQ(v.as_object().size(), 42u);
        // EF BF BD is U+FFFD in UTF-8. The single stray byte E9 becomes one replacement character,
        // directly after "caf".
        EXPECT_NE(to_json_text(v).find("caf\xef\xbf\xbd"), std::string::npos) << i;
    }

    // The excerpt's path likewise.
    auto excerpt = text_excerpt_json_text(TextExcerpt{true, fs::path(bad), "x", false, 1});
    ASSERT_FALSE(excerpt.has_value());
    EXPECT_EQ(excerpt.error(), "path contains invalid UTF-8 characters");

    // The records on their own fail their value form.
    auto failure = to_json_value(PersistenceFailure{std::nullopt, bad, "EIO", 1});
    // A single record's value form returns an expected, so it can report the error that the
    // snapshot's value form has to absorb by replacement.
    ASSERT_FALSE(failure.has_value());
    EXPECT_EQ(failure.error(), "path contains invalid UTF-8 characters");
    auto artifact = to_json_value(ArtifactPath{"pgn", bad});
    ASSERT_FALSE(artifact.has_value());
    EXPECT_EQ(artifact.error(), "path contains invalid UTF-8 characters");

    // Engine names are texts, not paths: escaped, never refused.
    TournamentSnapshot named = fresh_snapshot();
    // Four hazards in one name: an invalid byte, a control character, quotes and a backslash. The
    // letter n after \xff also matters to the C++ source: a hex escape swallows all hex digits
    // that follow it, and n is not one.
    named.participants = {"Ke\xffn\x01\"x\"\\"};
    const std::string text = must(snapshot_json_text(named));
    EXPECT_NE(text.find("\"participants\":[\"Ke\xef\xbf\xbdn\\u0001\\\"x\\\"\\\\\"]"), std::string::npos) << text;
}

// The spectator copy is a filtered view: whole sections go, and inside live games the evaluations
// lose their pv text while the line objects stay. The test fills both sides' data first, so that a
// key missing from the result was removed and not just unset.
TEST(ViewJsonTest, SpectatorCopy) {
    TournamentSnapshot s = mid_run_snapshot();
    s.errors = {"one", "two"};
    // White's evaluation gets a score and a pv; the filter must leave {"score_cp":5}. Black's
    // comes from the base view with score, depth and pv, and must keep the first two.
    s.live[0].white_eval = with<EvalInfo>([](auto& e) {
        e.score_cp = 5;
        e.pv = "e2e4";
    });
    s.live[0].white_pv = PvLine{{"1. e4"}, {"f"}, {"e2e4"}};
    s.human_total_rounds = 5;
    const JsonValue v = public_snapshot_value(s);
    const JsonObject& o = v.as_object();
    // Equal size together with the loop below means the object has the listed keys and no extra
    // ones. A new snapshot key that slips into the spectator copy fails here until it is added to
    // PUBLIC_SNAPSHOT_KEYS.
    EXPECT_EQ(o.size(), PUBLIC_SNAPSHOT_KEYS.size());
    for (const std::string_view key : PUBLIC_SNAPSHOT_KEYS) EXPECT_TRUE(o.contains(key)) << key;
    // Named one by one although the size check covers them, so that adding such a key to the
    // public list by mistake still fails. The base view has content in each of these sections.
    for (const std::string_view key :
         {"incidents", "crosstable", "persistence_failure", "run_dir", "artifact_paths", "errors", "notes"}) {
        EXPECT_FALSE(o.contains(key)) << key;
    }
    const JsonObject& game = o.find("live")->as_array()[0].as_object();
    EXPECT_EQ(to_json_text(*game.find("white_eval")), R"({"score_cp":5})");
    EXPECT_EQ(to_json_text(*game.find("black_eval")), R"({"depth":9,"score_cp":-12})");
    // White's line passes through whole, with its tokens, fens and ucis; the filter acts on the pv
    // member of the evaluation and not on this object.
    EXPECT_EQ(to_json_text(*game.find("white_pv")), R"({"fens":["f"],"tokens":["1. e4"],"ucis":["e2e4"]})");
    EXPECT_TRUE(game.find("black_pv")->is_object());
    EXPECT_EQ(o.find("human_total_rounds")->as_u64(), 5u);
    // The direct text and the printed value must match byte for byte, which also means the direct
    // writer has to emit its keys in the value form's sorted order.
    EXPECT_EQ(public_snapshot_text(s), to_json_text(v));
    // The window's own copy is untouched by the filter.
    EXPECT_NE(must(snapshot_json_text(s)).find(R"("pv":"e2e4")"), std::string::npos);
}

// The edge cases of the view's and the core records' JSON forms, each
// against the writer that owns it.
TEST(ViewJsonTest, EdgeCasesAgainstTheOwningWriters) {
    // Serialises an event the way the log does, with the fixed numbers 1, 2 and 3 in front. Cases
    // look at the tail or at a fragment, so these leading numbers stay out of the comparisons.
    auto logged = [](Event event) {
        std::string out;
        auto ok = LoggedEvent{1, 2, 3, std::move(event)}.serialize(out);
        EXPECT_TRUE(ok.has_value());
        return out;
    };
    auto ends_with = [](const std::string& text, std::string_view tail) { return text.ends_with(tail); };
    auto has = [](const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; };
    // These views and the helpers above are captured by reference in the case lambdas, so they
    // have to be declared before the table and live until its loop has run.
    TournamentSnapshot nan_rate = fresh_snapshot();
    nan_rate.games_per_hour = kNaN;
    StandingRow nan_elo;
    nan_elo.elo = kNaN;

    // A case is a predicate and not a pair of texts, since many of these rules concern a key that
    // must be absent or an error that must mention something. On failure the name is what is
    // printed, so it should state the rule.
    struct Case {
        const char* name;
        std::function<bool()> holds;
    };
    const std::vector<Case> cases = {
        {"games per hour not finite is null",
         [&] { return has(must(snapshot_json_text(nan_rate)), R"("games_per_hour":null)"); }},
        {"standings row with NaN Elo writes elo null", [&] { return has(text_of(nan_elo), R"("elo":null)"); }},
        {"game started without opening ends at black",
         [&] { return ends_with(logged(Event::GameStarted{1, 1, 1, "A", "B", {}, {}, false}), R"("black":"B"})"); }},
        {"move without evaluation outside the book: fen last, no eval or book",
         [&] {
             // A logged move drops the book key when it is false, while a live game's series point
             // writes "book":false. The absence checks search the whole text, so the move's own
             // strings must not contain "eval" or "book".
             const auto t = logged(Event::MovePlayed{1, 1, Color::White, "e2e4", "e4", 5, 100, {}, false, "F"});
             return ends_with(t, R"("clock_ms":100,"fen":"F"})") && !has(t, "eval") && !has(t, "book");
         }},
        {"round generated without bye: pairing_bye null",
         [&] { return has(logged(Event::HumanRoundGenerated{1, "dutch", {}, {}}), R"("pairing_bye":null)"); }},
        {"operator note without game and engine",
         [&] {
             // The unset game and engine leave no keys between type and action, or after the
             // reason; a null in either place would break this tail.
             return ends_with(logged(Event::OperatorAction{"pause", {}, {}, "why"}),
                              R"("type":"operator_action","action":"pause","reason":"why"})");
         }},
        {"game result always four keys",
         [&] {
             // Here the unset members are written as null, so readers can count on four keys.
             // Compared as a whole text, which also fixes their order.
             return text_of(GameResult{GameOutcome::Draw, Termination::Repetition, std::nullopt, std::nullopt}) ==
                    R"({"outcome":"draw","reason":"repetition","loser_at_fault":null,"detail":null})";
         }},
        {"resource plan without pinning",
         [&] {
             return text_of(ResourcePlan{}) == R"({"thread_capacity":null,"memory_capacity_mb":null,"concurrency":1,)"
                                               R"("affinity":"off","hardware_fingerprint":"","participants":[]})";
         }},
        {"desk result hyphenated while the bye event is not",
         [&] {
             // Two naming styles live side by side: the desk result uses hyphens and the logged
             // bye uses underscores. Making them uniform would change the keys that readers look
             // for, and this case would fail.
             return has(text_of(HumanResultEvent{}), R"("reversed-colors":false)") &&
                    has(logged(Event::HumanByeRecorded{1, "p1", "H", 1}), R"("points_half":1)");
         }},
        {"criteria read: buchholz then wins",
         [&] {
             // A criterion can be given as a plain string or as an object with one member whose
             // value is null. Both spellings must read to the same kind of enumerator.
             auto list = parse_json_value(R"(["buchholz",{"wins":null}])");
             auto a = deserialize_tie_break_criterion(list->as_array()[0]);
             auto b = deserialize_tie_break_criterion(list->as_array()[1]);
             return a == TieBreakCriterion::Buchholz && b == TieBreakCriterion::Wins;
         }},
        {"capitalised criterion refused listing the nine",
         [&] {
             // Names are matched with case. The error must repeat the rejected name and list the
             // accepted ones, checked through two of them.
             auto r = deserialize_tie_break_criterion(JsonValue("Buchholz"));
             return !r && has(r.error(), "Buchholz") && has(r.error(), "direct-encounter") &&
                    has(r.error(), "tournament-pairing-number");
         }},
        {"one-member criterion with a value, or two members, refused",
         [&] {
             // The object spelling is strict: {"wins":1} fails for its value, and two members fail
             // even though each of them would be accepted alone.
             return !deserialize_tie_break_criterion(*parse_json_value(R"({"wins":1})")) &&
                    !deserialize_tie_break_criterion(*parse_json_value(R"({"wins":null,"koya":null})"));
         }},
        {"resources key with an underscore refused as unknown",
         [&] {
             // Resource keys are hyphenated, so the underscore spelling must be an error and not
             // be ignored, which would leave the limit silently unset. The message names the key
             // in backquotes and lists known fields such as max-memory-mb.
             auto r = config_record_from_json_value<ResourcePolicy>(*parse_json_value(R"({"max_threads":2})"));
             return !r && has(r.error(), "unknown field `max_threads`") && has(r.error(), "max-memory-mb");
         }},
        {"completed game without opening has no opening key",
         [&] { return !has(text_of(CompletedGame{}), "opening"); }},
        {"snapshot carries exactly 42 keys, the value form too",
         [&] {
             // The parse result is tested before it is used, so a text that does not parse makes
             // the case fail and not crash. The same count appears in the path test above and in
             // the node script at the end; a new snapshot key means changing all of them.
             auto parsed = parse_json_value(must(snapshot_json_text(fresh_snapshot())));
             return parsed && parsed->as_object().size() == 42 &&
                    snapshot_json_value(fresh_snapshot()).as_object().size() == 42;
         }},
    };
    for (const Case& c : cases) EXPECT_TRUE(c.holds()) << c.name;
}

// Every record that carries a double writes a non-finite one as null.
TEST(ViewJsonTest, NonFiniteDoublesBecomeNull) {
    // NaN and both infinities are run in turn, because a check for one of them need not catch the
    // others: NaN fails every ordered comparison, and a test for +inf lets -inf through.
    for (const double bad : {kNaN, kInf, -kInf}) {
        TournamentSnapshot s = mid_run_snapshot();
        s.games_per_hour = bad;
        // Each level that holds a double is spoiled at once: the row itself, its optional Elo, the
        // nested tie-break and the crosstable cell.
        s.standings[0].points = bad;
        s.standings[0].elo = bad;
        s.standings[0].tie_breaks[0].value = bad;
        s.crosstable.cells[0].points = bad;
        s.sprt = SprtStatus{bad, bad, bad, 1};
        // The six leading doubles of the statistics are bad; the pair count and the flag after
        // them keep ordinary values.
        s.stats = MatchStats{bad, bad, bad, bad, bad, bad, 1, true};
        // The base view has no desk standings, so a row is added with one bad tie-break. Its list
        // is written under "tie-breaks", which is why the lookup at the end of the loop uses the
        // hyphen where the engine row uses an underscore.
        s.human_standings = {with<HumanStandingRow>([&](auto& r) { r.tie_breaks = {TieBreakValue{TieBreakCriterion::Koya, bad}}; })};
        const std::string text = must(snapshot_json_text(s));
        auto parsed = parse_json_value(text);
        // A bare nan or inf would already fail here. The checks that follow dereference the parsed
        // value, hence ASSERT.
        ASSERT_TRUE(parsed.has_value()) << text;
        EXPECT_EQ(to_json_text(*parsed), to_json_text(snapshot_json_value(s)));
        const JsonValue& v = *parsed;
        // find gives access to a key that exists, so these lines require null under the key and
        // not a missing key. That matters for elo, which an unset value would remove.
        EXPECT_TRUE(v.find("games_per_hour")->is_null());
        const JsonValue& row = v.find("standings")->as_array()[0];
        for (const char* key : {"points", "elo"}) EXPECT_TRUE(row.find(key)->is_null()) << key;
        EXPECT_TRUE(row.find("tie_breaks")->as_array()[0].find("value")->is_null());
        EXPECT_TRUE(v.find("crosstable")->find("cells")->as_array()[0].find("points")->is_null());
        for (const char* key : {"llr", "lower", "upper"}) EXPECT_TRUE(v.find("sprt")->find(key)->is_null()) << key;
        for (const char* key : {"score", "elo", "elo_error", "los", "nelo", "draw_ratio"}) {
            EXPECT_TRUE(v.find("stats")->find(key)->is_null()) << key;
        }
        EXPECT_TRUE(v.find("human_standings")->as_array()[0].find("tie-breaks")->as_array()[0].find("value")->is_null());
    }
}

// ---- Random view states ----

class ViewGenerator {
public:
    // The same seed gives the same run of views, so a failing view number can be reproduced. Any
    // draw added, removed or moved shifts the values of what comes after it.
    explicit ViewGenerator(std::uint64_t seed) : rng_(seed) {}

    // Fills a view with values that need not make sense together, since the forms copy and do not
    // check. Members not assigned here, such as wins or configured_workers, keep their defaults.
    // Records are built with braces, whose elements are evaluated left to right, so the draws keep
    // one order on each compiler; parentheses would not promise that.
    TournamentSnapshot snapshot() {
        TournamentSnapshot s;
        s.running = flip();
        s.started = flip();
        s.finished = flip();
        s.paused = flip();
        s.stopping = flip();
        s.stop_cause = maybe([&] { return text(); });
        s.event_name = text();
        s.format = text();
        // The full 64-bit range is used, beyond the 2^53 up to which a double holds each integer.
        // The project's own reader must return such numbers exactly for the comparison to hold,
        // while JavaScript would round 9007199254740993 to 9007199254740992; the node script
        // therefore looks at shapes and not at values.
        s.seed = rng_.next_u64();
        s.participants = list([&] { return text(); });
        s.human_mode = flip();
        s.human_total_rounds = maybe([&] { return rng_.next_u32(); });
        s.human_round = maybe([&] { return human_round(); });
        s.human_standings = list([&] { return human_row(); });
        s.planned_games = maybe([&] { return rng_.next_u64(); });
        s.completed = rng_.next_u64();
        s.active_elapsed_ms = rng_.below(1u << 30);
        s.queued_games = maybe([&] { return rng_.below(100); });
        s.games_per_hour = maybe([&] { return number(); });
        s.eta_ms = maybe([&] { return rng_.next_u64(); });
        s.throughput_state = text();
        s.incidents = list([&] { return incident(); });
        s.standings = list([&] { return standing(); });
        s.crosstable.names = list([&] { return text(); });
        // Row and col go up to 8 while the names list has at most three entries, so the forms must
        // print the positions without looking up a name.
        s.crosstable.cells = list([&] { return CrosstableCell{rng_.below(9), rng_.below(9), 1, 2, 3, number()}; });
        s.live = list([&] { return live(); });
        s.recent = list([&] {
            return CompletedGame{rng_.next_u64(), rng_.next_u32(), text(), text(), text(), text(), rng_.next_u32(),
                                 maybe([&] { return text(); })};
        });
        s.sprt = maybe([&] { return SprtStatus{number(), number(), number(), rng_.next_u64()}; });
        for (auto& n : s.pentanomial) n = rng_.below(1000);
        s.stats = maybe([&] { return MatchStats{number(), number(), number(), number(), number(), number(), 3, flip()}; });
        // The path comes from clean_text() and the error from text(): an invalid byte in a path
        // would make the text form refuse the whole view, and must() would then fail. The same
        // split applies to run_dir and the artifact paths below.
        s.persistence_failure = maybe([&] {
            return PersistenceFailure{maybe([&] { return rng_.next_u64(); }), fs::path("/r/" + clean_text()), text(),
                                      rng_.next_u64()};
        });
        s.run_dir = maybe([&] { return "/r/" + clean_text(); });
        s.artifact_paths = list([&] { return ArtifactPath{text(), "/r/" + clean_text()}; });
        s.errors = list([&] { return text(); });
        s.notes = list([&] { return text(); });
        return s;
    }

private:
    bool flip() { return rng_.below(2) == 0; }
    // Empty about half the time. The coin is drawn before the value, and an empty result draws
    // nothing more. The return type follows from the callback, so nested optionals and lists need
    // no type written out.
    template <typename F>
    auto maybe(F make) -> std::optional<decltype(make())> {
        if (flip()) return std::nullopt;
        return make();
    }
    // Zero to three items, which keeps the views small yet reaches the empty list and both comma
    // cases: a single item and several.
    template <typename F>
    auto list(F make) -> std::vector<decltype(make())> {
        std::vector<decltype(make())> items;
        const auto n = rng_.below(4);
        for (std::uint64_t i = 0; i < n; ++i) items.push_back(make());
        return items;
    }
    // Uses all 32 bits, so negative scores and both extremes can occur: 4294967295 becomes -1.
    std::int32_t i32() { return static_cast<std::int32_t>(rng_.next_u32()); }

    // Names as engines and operators send them: quotes, controls, invalid
    // bytes, other scripts.
    std::string text() {
        // Beside quotes and control characters there are four kinds of bad UTF-8: a byte that
        // never occurs, a lone lead byte, a three-byte sequence cut short, and an encoded
        // surrogate. No piece begins with a continuation byte, so joining two pieces never
        // completes a broken one. U+2028 is legal unescaped in JSON but was once a line end in
        // JavaScript.
        static const char* const pieces[] = {"Stock", "fish", "\"", "\\", "\n", "\t", "\x01", "\x1f", "\x7f",
                                             "é",     "ß",    "😀", "\xff", "\xc3", "\xe2\x82", "\xed\xa0\x80",
                                             " ",     "/",    "</script>", "\u2028"};
        std::string out;
        // Up to four pieces, so the empty string is drawn as well.
        const auto n = rng_.below(5);
        for (std::uint64_t i = 0; i < n; ++i) out += pieces[rng_.below(std::size(pieces))];
        return out;
    }
    std::string clean_text() {
        // Valid UTF-8 throughout, for use in paths. A quote and a space remain, so escaping is
        // still exercised, as are characters of two and three bytes.
        static const char* const pieces[] = {"run", "é", " ", "\"", "日本"};
        std::string out;
        for (std::uint64_t i = 0, n = rng_.below(4); i < n; ++i) out += pieces[rng_.below(std::size(pieces))];
        return out;
    }
    // Half of the draws pick a special case: no finite value, negative zero, the smallest
    // subnormal, or a huge magnitude. Each finite one must survive being printed, read back and
    // printed again with the same digits, as the test compares the reread text with a value built
    // from the original double.
    double number() {
        switch (rng_.below(8)) {
            case 0: return kNaN;
            case 1: return rng_.below(2) ? kInf : -kInf;
            case 2: return -0.0;
            case 3: return std::numeric_limits<double>::denorm_min();
            case 4: return 1e300 * (rng_.next_double() - 0.5);
            case 5: return static_cast<double>(rng_.below(1000));
            // Cases 6 and 7 both land here, giving ordinary fractional values twice the weight of
            // any single special case.
            default: return (rng_.next_double() - 0.5) * 2000.0;
        }
    }
    // Each member is drawn on its own, so a score and a mate can both be present, or nothing at
    // all, which must give {}.
    EvalInfo eval() {
        return EvalInfo{maybe([&] { return i32(); }), maybe([&] { return i32(); }),
                        maybe([&] { return rng_.next_u32(); }), maybe([&] { return rng_.next_u32(); }),
                        maybe([&] { return rng_.next_u64(); }), maybe([&] { return rng_.next_u64(); }),
                        maybe([&] { return text(); })};
    }
    // The three lists get independent lengths, so the forms may not assume a fen and a move for
    // each token.
    PvLine pv() { return PvLine{list([&] { return text(); }), list([&] { return text(); }), list([&] { return text(); })}; }
    LiveGame live() {
        LiveGame g;
        g.game = rng_.next_u64();
        g.round = rng_.next_u32();
        g.white = text();
        g.black = text();
        g.opening = maybe([&] { return text(); });
        g.fen = text();
        g.turn = flip() ? Color::White : Color::Black;
        g.sans = list([&] { return text(); });
        g.series = list([&] {
            return SeriesPoint{flip() ? Color::White : Color::Black, maybe([&] { return i32(); }),
                               maybe([&] { return i32(); }), maybe([&] { return rng_.next_u32(); }),
                               maybe([&] { return rng_.next_u32(); }), maybe([&] { return rng_.next_u64(); }),
                               rng_.next_u64(), flip()};
        });
        g.last_move = maybe([&] { return text(); });
        g.white_clock_ms = maybe([&] { return rng_.next_u64(); });
        g.white_eval = maybe([&] { return eval(); });
        g.black_eval = maybe([&] { return eval(); });
        g.white_pv = maybe([&] { return pv(); });
        g.chess960 = flip();
        g.result = maybe([&] { return text(); });
        // Half of the games go through summary(), which empties the moves and the series, so the
        // views mix full and reduced games.
        return flip() ? g : g.summary();
    }
    Incident incident() {
        Incident i;
        i.id = text();
        i.engine = maybe([&] { return text(); });
        i.game = maybe([&] { return rng_.next_u64(); });
        // The cast keeps all 64 bits, so about half of these times are negative and the signed
        // writing of the field is covered.
        i.first_seen = static_cast<std::int64_t>(rng_.next_u64());
        i.recovery_result = maybe([&] { return text(); });
        i.available_actions = list([&] { return text(); });
        i.recent_events = list([&] { return RecentEvent{rng_.next_u64(), rng_.next_u64(), text(), text()}; });
        return i;
    }
    StandingRow standing() {
        StandingRow r;
        r.rank = rng_.next_u32();
        r.name = text();
        r.points = number();
        r.elo = maybe([&] { return number(); });
        r.tie_breaks = list([&] {
            // Draws 0 to 8 and turns the number into the enumerator, which relies on the nine
            // criteria being numbered from 0 without gaps. A criterion added later is not drawn
            // until this bound grows; the desk row below has the same bound, and the result kinds
            // and availabilities have their own.
            return TieBreakValue{static_cast<TieBreakCriterion>(rng_.below(9)), number()};
        });
        return r;
    }
    HumanRound human_round() {
        HumanRound r;
        r.round = rng_.next_u32();
        r.published = flip();
        r.pairings = list([&] { return HumanPairingEvent{rng_.next_u32(), text(), text()}; });
        r.pairing_bye = maybe([&] { return text(); });
        r.results = list([&] {
            return HumanResultEvent{rng_.next_u32(), rng_.next_u32(), text(), text(),
                                    static_cast<HumanResultKind>(rng_.below(7)), flip(), rng_.next_u32(), text()};
        });
        return r;
    }
    HumanStandingRow human_row() {
        // The points come from i32() and can be negative or odd: the form has to write the stored
        // integer whatever it is.
        return HumanStandingRow{rng_.next_u32(), flip(), text(), text(), rng_.next_u32(), i32(),
                                static_cast<Availability>(rng_.below(5)),
                                list([&] { return TieBreakValue{static_cast<TieBreakCriterion>(rng_.below(9)), number()}; })};
    }

    // One generator behind all the draws, so the helpers depend on the order in which they are
    // called. Each call to snapshot() continues where the last one stopped.
    SeededRng rng_;
};

// Each random view is checked in-process first: its text must parse, and must match the value form
// after sorting. The texts are then gathered and handed to node, which shows that a second,
// independent parser accepts them too.
TEST(ViewJsonTest, RandomViewsParseAndBothFormsAgree) {
    constexpr int kViews = 300;
    ViewGenerator gen(20261218);
    // Holds the two files node reads, so it must outlive the pclose below; declared here, it lasts
    // for the whole test.
    test_support::ScratchDir dir("vt-view-json");
    std::string lines;
    for (int i = 0; i < kViews; ++i) {
        const TournamentSnapshot s = gen.snapshot();
        const std::string text = must(snapshot_json_text(s));
        auto parsed = parse_json_value(text);
        // ASSERT stops at the first bad view and prints its number and text. Later views would add
        // little, and the comparison below needs a parsed value.
        ASSERT_TRUE(parsed.has_value()) << "view " << i << ": " << parsed.error().message() << "\n" << text;
        // Our reader sorts keys as the value form does; printing both
        // replaces invalid bytes the same way.
        ASSERT_EQ(to_json_text(*parsed), to_json_text(snapshot_json_value(s))) << "view " << i;
        // The spectator copy written straight is the filtered value form printed.
        ASSERT_EQ(public_snapshot_text(s), to_json_text(public_snapshot_value(s))) << "view " << i;
        // One view per line works because a newline inside a string is escaped as \n. A raw one
        // would split the view and make JSON.parse fail on both halves.
        lines += text;
        lines += '\n';
    }
    const std::string node = VT_NODE;
    // The skip comes after the in-process comparisons, so those still count on a machine without
    // node. The test is then reported as skipped and not as passed, which keeps the missing check
    // visible.
    if (node.empty() || !fs::exists(node)) GTEST_SKIP() << "node is not installed: JSON.parse not checked";
    const fs::path file = dir.write("views.jsonl", lines);
    // argv[2] is the first argument after the script's own name. The trailing newline gives an
    // empty last element after the split, which the loop passes over. A wrong key count, a
    // pentanomial without five entries or a parse error throws, and an uncaught error makes node
    // exit with a non-zero status.
    const fs::path script = dir.write("parse.js",
                                      "const lines = require('fs').readFileSync(process.argv[2], 'utf8').split('\\n');\n"
                                      "let n = 0;\n"
                                      "for (const line of lines) { if (line === '') continue;\n"
                                      "  const v = JSON.parse(line);\n"
                                      "  if (Object.keys(v).length !== 42 || v.pentanomial.length !== 5) throw new Error('shape');\n"
                                      "  n++; }\n"
                                      "console.log(n);\n");
    // popen reads standard output only, so 2>&1 sends node's error text down the same pipe, where
    // it can be shown with a failure. The quotes keep the two file paths whole for the shell.
    const std::string command = node + " '" + script.string() + "' '" + file.string() + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    // The buffer size does not limit the output: fgets returns longer lines in pieces and each
    // piece is appended. The loop runs to the end of the stream before pclose waits for node.
    char buf[512];
    while (std::fgets(buf, sizeof buf, pipe) != nullptr) output += buf;
    // pclose returns the exit status of the command; 0 means the script reached its end. The
    // collected output is printed otherwise, with the thrown error in it.
    EXPECT_EQ(::pclose(pipe), 0) << output;
    // The script prints how many views it parsed, so "300\n" is required. An exit status of 0
    // alone would also be met by an empty or shortened file.
    EXPECT_EQ(output, std::to_string(kViews) + "\n");
}

}  // namespace
}  // namespace vantorelle

/*
 * Builds a table that pairs event values with their serialized text, fixing key order, number
 * spelling and the treatment of unset values. Small helpers supply standings rows, a resource plan
 * and the record envelope, and goldens() combines them into entries numbered from seq 0 to 36,
 * followed by one whose envelope is set by hand. The expected text repeats what the helpers
 * produce, so a change to a helper or to a sequence number has to be made in the matching lines
 * too. Unset values follow two conventions, omission or an explicit null, depending on the field,
 * and the entries pin which one applies.
 */
#pragma once
// Hand-written event records and the exact log lines they must produce.

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "events/event.hpp"

namespace vantorelle::event_fixtures {

// One case: a label, the record, and its JSON text without a closing line feed.
struct Golden {
    const char* name;
    LoggedEvent record;
    std::string line;
};

// A row with neither elo nor tie-breaks, which makes it the shortest form of a row. The counts
// agree with each other: one win, one draw and one loss are 3 games and 1.5 points.
inline StandingRow plain_row() {
    StandingRow r;
    r.rank = 2;
    r.shared_rank = true;
    r.name = "Beta";
    r.points = 1.5;
    r.games = 3;
    r.wins = 1;
    r.losses = 1;
    r.draws = 1;
    r.time_losses = 0;
    r.crashes = 1;
    r.illegal = 0;
    return r;
}

// A row with the optional parts filled in. The shared rank flag and the time loss, crash and
// illegal counts are not assigned here, yet the expected lines show false and 0, so the row relies
// on the defaults of StandingRow.
inline StandingRow rated_row() {
    StandingRow r;
    r.rank = 1;
    r.name = "Alpha";
    r.points = 2.0;
    r.games = 3;
    r.wins = 2;
    r.draws = 0;
    r.losses = 1;
    r.elo = 120.5;
    // The order given here is the order in the log, and a tie-break of zero is still written, as
    // 0.0.
    r.tie_breaks = {{TieBreakCriterion::Buchholz, 4.5}, {TieBreakCriterion::BlackWins, 0.0}};
    return r;
}

// A plan whose capacities and affinity keep their defaults, which the log shows as two nulls and
// "off". The pinned case below starts from this plan and overrides those fields.
inline ResourcePlan unpinned_plan() {
    ResourcePlan p;
    p.concurrency = 2;
    p.hardware_fingerprint = "hw-v1-0123456789abcdef";
    // The two participants differ in the memory entry: one without a limit, written as null, and
    // one with 256.
    p.participants = {{"Alpha", 1, std::nullopt, ProcessPriority::Normal},
                      {"Beta", 4, 256, ProcessPriority::BelowNormal}};
    return p;
}

// Derives the elapsed time from the sequence number, so seq 35 gives t_ms 350, while the wall
// clock stays the same for all records built here. An entry that gets another number needs both
// values changed in its text.
inline LoggedEvent at(std::uint64_t seq, Event event) { return LoggedEvent{seq, seq * 10, 1700000000000, std::move(event)}; }

inline std::vector<Golden> goldens() {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<Golden> g;

    // An unset game count leaves the planned_games key out altogether instead of writing null.
    g.push_back({"tournament_started without planned games",
                 at(0, Event::TournamentStarted{"Cup", {"Alpha", "Beta"}, 42, "round-robin", std::nullopt}),
                 R"({"seq":0,"t_ms":0,"wall_ms":1700000000000,"type":"tournament_started","name":"Cup","participants":["Alpha","Beta"],"seed":42,"format":"round-robin"})"});
    // Zero planned games is a value and is written, unlike the unset count above. The seed is the
    // largest 64-bit unsigned number, which a detour through a double would round. Empty text and
    // an empty list also keep their keys.
    g.push_back({"tournament_started with zero planned games",
                 at(1, Event::TournamentStarted{"", {}, 18446744073709551615ull, "swiss", 0}),
                 R"({"seq":1,"t_ms":10,"wall_ms":1700000000000,"type":"tournament_started","name":"","participants":[],"seed":18446744073709551615,"format":"swiss","planned_games":0})"});

    {
        // The two unset entries are the memory size and the CPU model. The hardware object drops
        // them, whereas the plan beside it writes its unset capacities as null.
        HardwareProfile hw{"linux", "x86_64", 8, std::nullopt, std::nullopt, "hw-v1-0123456789abcdef"};
        g.push_back({"run environment without pinning",
                     at(2, Event::RunEnvironmentCaptured{hw, unpinned_plan()}),
                     R"({"seq":2,"t_ms":20,"wall_ms":1700000000000,"type":"run_environment_captured","hardware":{"os":"linux","arch":"x86_64","logical_cpus":8,"fingerprint":"hw-v1-0123456789abcdef"},"resources":{"thread_capacity":null,"memory_capacity_mb":null,"concurrency":2,"affinity":"off","hardware_fingerprint":"hw-v1-0123456789abcdef","participants":[{"name":"Alpha","threads":1,"memory_mb":null,"priority":"normal"},{"name":"Beta","threads":4,"memory_mb":256,"priority":"below-normal"}]}})"});
        // The same profile is filled in further for the next entry. The expected text of the
        // previous one lacks these two keys, so that record must not share this object.
        hw.physical_memory_mb = 15890;
        hw.cpu_model = "AMD Ryzen 7";
        ResourcePlan plan = unpinned_plan();
        plan.thread_capacity = 2;
        plan.memory_capacity_mb = 4096;
        plan.affinity = AffinityMode::Spread;
        // The CPU list gets a key of its own between affinity and the fingerprint; the plan with
        // affinity off has no such key.
        plan.affinity_cpus = {0, 2};
        // An empty participant list stays in the text as [].
        plan.participants.clear();
        g.push_back({"run environment with pinning",
                     at(3, Event::RunEnvironmentCaptured{hw, plan}),
                     R"({"seq":3,"t_ms":30,"wall_ms":1700000000000,"type":"run_environment_captured","hardware":{"os":"linux","arch":"x86_64","logical_cpus":8,"physical_memory_mb":15890,"cpu_model":"AMD Ryzen 7","fingerprint":"hw-v1-0123456789abcdef"},"resources":{"thread_capacity":2,"memory_capacity_mb":4096,"concurrency":2,"affinity":"spread","affinity_cpus":[0,2],"hardware_fingerprint":"hw-v1-0123456789abcdef","participants":[]}})"});
    }

    // A player's missing title, federation and id are written as null, so the object has the same
    // seven keys in both player entries. Note that fide-id is spelled with a hyphen, while the
    // event's own keys use underscores.
    g.push_back({"player without title, federation and fide-id",
                 at(4, Event::HumanPlayerRegistered{{"p1", "Anna", 1, 0, std::nullopt, std::nullopt, std::nullopt}}),
                 R"({"seq":4,"t_ms":40,"wall_ms":1700000000000,"type":"human_player_registered","player":{"id":"p1","name":"Anna","tpn":1,"rating":0,"title":null,"federation":null,"fide-id":null}})"});
    g.push_back({"player with every entry",
                 at(5, Event::HumanPlayerRegistered{{"p2", "Bo", 2, 2410, "IM", "NOR", 1503014}}),
                 R"({"seq":5,"t_ms":50,"wall_ms":1700000000000,"type":"human_player_registered","player":{"id":"p2","name":"Bo","tpn":2,"rating":2410,"title":"IM","federation":"NOR","fide-id":1503014}})"});
    // Board 2 has p4 as White against p3, so the text shows that ids are neither sorted nor
    // swapped. A round without a bye says so with null.
    g.push_back({"round without bye",
                 at(6, Event::HumanRoundGenerated{1, "fide-dutch-2026", {{1, "p1", "p2"}, {2, "p4", "p3"}}, std::nullopt}),
                 R"({"seq":6,"t_ms":60,"wall_ms":1700000000000,"type":"human_round_generated","round":1,"rules":"fide-dutch-2026","pairings":[{"board":1,"white":"p1","black":"p2"},{"board":2,"white":"p4","black":"p3"}],"pairing_bye":null})"});
    // With no pairings the list is still present, and the bye holds a participant id rather than a
    // name.
    g.push_back({"round with the pairing bye",
                 at(7, Event::HumanRoundGenerated{2, "fide-dutch-2026", {}, "p5"}),
                 R"({"seq":7,"t_ms":70,"wall_ms":1700000000000,"type":"human_round_generated","round":2,"rules":"fide-dutch-2026","pairings":[],"pairing_bye":"p5"})"});
    // The largest 32-bit unsigned round number, which would turn negative if it passed through a
    // signed 32-bit type.
    g.push_back({"round published", at(8, Event::HumanRoundPublished{4294967295u}),
                 R"({"seq":8,"t_ms":80,"wall_ms":1700000000000,"type":"human_round_published","round":4294967295})"});
    g.push_back({"availability", at(9, Event::HumanAvailabilityChanged{"p3", Availability::HalfPointBye}),
                 R"({"seq":9,"t_ms":90,"wall_ms":1700000000000,"type":"human_availability_changed","participant":"p3","availability":"half-point-bye"})"});
    // The reversal is carried by the flag alone: p1 and p2 are written in the order given, and a
    // reader has to apply the swap. The kind and the flag's key use hyphens.
    g.push_back({"result with reversed colours",
                 at(10, Event::HumanResultRecorded{{3, 1, "p1", "p2", HumanResultKind::AdjournedDrawForPairing, true, 2, "board swap"}}),
                 R"({"seq":10,"t_ms":100,"wall_ms":1700000000000,"type":"human_result_recorded","result":{"round":3,"board":1,"white":"p1","black":"p2","kind":"adjourned-draw-for-pairing","reversed-colors":true,"revision":2,"reason":"board swap"}})"});
    // The plain counterpart: a false flag, revision 0 and an empty reason are all written out.
    // This differs from the book and chess960 flags of the game events, which disappear when
    // false.
    g.push_back({"result as paired",
                 at(11, Event::HumanResultRecorded{{1, 2, "p4", "p3", HumanResultKind::WhiteWin, false, 0, ""}}),
                 R"({"seq":11,"t_ms":110,"wall_ms":1700000000000,"type":"human_result_recorded","result":{"round":1,"board":2,"white":"p4","black":"p3","kind":"white-win","reversed-colors":false,"revision":0,"reason":""}})"});
    // These points are an integer count of half points, so 2 stands for one full point. The
    // bye_awarded event further down uses a fractional number of whole points instead.
    g.push_back({"bye recorded", at(12, Event::HumanByeRecorded{2, "p5", "U", 2}),
                 R"({"seq":12,"t_ms":120,"wall_ms":1700000000000,"type":"human_bye_recorded","round":2,"participant":"p5","kind":"U","points_half":2})"});
    // The smallest int is spelled as a subtraction because 2147483648 itself does not fit an int.
    // It checks the signed range of the field, not a sensible score.
    g.push_back({"bye recorded, negative half points", at(13, Event::HumanByeRecorded{2, "p6", "Z", -2147483647 - 1}),
                 R"({"seq":13,"t_ms":130,"wall_ms":1700000000000,"type":"human_bye_recorded","round":2,"participant":"p6","kind":"Z","points_half":-2147483648})"});

    // The opening, the start position and a false chess960 flag leave no trace in the line.
    g.push_back({"game started without opening",
                 at(14, Event::GameStarted{7, 2, 4, "Alpha", "Beta", std::nullopt, std::nullopt, false}),
                 R"({"seq":14,"t_ms":140,"wall_ms":1700000000000,"type":"game_started","game":7,"round":2,"pair":4,"white":"Alpha","black":"Beta"})"});
    // The opening and the game each hold the same position text, and both copies are written;
    // neither replaces the other. The flag comes last and appears because it is true.
    g.push_back({"chess960 game with its opening",
                 at(15, Event::GameStarted{8, 2, 4, "Beta", "Alpha",
                                           OpeningInfo{12, "book.epd", "bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 2 9", "e4 e5"},
                                           "bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 2 9", true}),
                 R"({"seq":15,"t_ms":150,"wall_ms":1700000000000,"type":"game_started","game":8,"round":2,"pair":4,"white":"Beta","black":"Alpha","opening":{"index":12,"source":"book.epd","fen":"bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 2 9","san_line":"e4 e5"},"start_fen":"bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 2 9","chess960":true})"});
    // Within an opening, unset parts are dropped one by one, but index 0 is a real index and
    // remains.
    g.push_back({"game started with an opening of index and source only",
                 at(16, Event::GameStarted{9, 1, 5, "A", "B", OpeningInfo{0, "pgn", std::nullopt, std::nullopt}, std::nullopt, false}),
                 R"({"seq":16,"t_ms":160,"wall_ms":1700000000000,"type":"game_started","game":9,"round":1,"pair":5,"white":"A","black":"B","opening":{"index":0,"source":"pgn"}})"});

    const std::string fen = "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1";
    // No evaluation and no book flag means neither key is written, while zero time used is still
    // recorded.
    g.push_back({"move without eval, outside the book",
                 at(17, Event::MovePlayed{7, 1, Color::White, "e2e4", "e4", 0, 60000, std::nullopt, false, fen}),
                 R"({"seq":17,"t_ms":170,"wall_ms":1700000000000,"type":"move_played","game":7,"ply":1,"side":"white","uci":"e2e4","san":"e4","ms_used":0,"clock_ms":60000,"fen":"rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1"})"});
    // The book key goes between the clock and the position when it is true. The position is plain
    // text to the writer, so "x" passes through unchanged.
    g.push_back({"book move",
                 at(18, Event::MovePlayed{7, 2, Color::Black, "e7e5", "e5", 0, 60000, std::nullopt, true, "x"}),
                 R"({"seq":18,"t_ms":180,"wall_ms":1700000000000,"type":"move_played","game":7,"ply":2,"side":"black","uci":"e7e5","san":"e5","ms_used":0,"clock_ms":60000,"book":true,"fen":"x"})"});
    // Centipawns and mate distance can be present together, and both may be negative. The node
    // count is again the 64-bit maximum and has to keep all its digits, and the line of moves is
    // one string rather than a list.
    g.push_back({"move with a full evaluation",
                 at(19, Event::MovePlayed{7, 3, Color::White, "g1f3", "Nf3", 1234, 58766,
                                          EvalInfo{-35, -3, 20, 31, 18446744073709551615ull, 1234, "g1f3 b8c6 f1b5"}, false, "y"}),
                 R"({"seq":19,"t_ms":190,"wall_ms":1700000000000,"type":"move_played","game":7,"ply":3,"side":"white","uci":"g1f3","san":"Nf3","ms_used":1234,"clock_ms":58766,"eval":{"score_cp":-35,"mate":-3,"depth":20,"seldepth":31,"nodes":18446744073709551615,"time_ms":1234,"pv":"g1f3 b8c6 f1b5"},"fen":"y"})"});
    // An evaluation that is present but has nothing set gives an empty object. That keeps it
    // distinct from the move without any evaluation, whose line has no eval key.
    g.push_back({"move with an empty evaluation",
                 at(20, Event::MovePlayed{7, 4, Color::Black, "b8c6", "Nc6", 5, 6, EvalInfo{}, false, "z"}),
                 R"({"seq":20,"t_ms":200,"wall_ms":1700000000000,"type":"move_played","game":7,"ply":4,"side":"black","uci":"b8c6","san":"Nc6","ms_used":5,"clock_ms":6,"eval":{},"fen":"z"})"});
    // Each part of an evaluation is optional on its own, so a depth without a score is valid and
    // adds no nulls.
    g.push_back({"move with a depth only",
                 at(21, Event::MovePlayed{7, 5, Color::White, "a2a3", "a3", 5, 6, EvalInfo{.depth = 12}, false, "z"}),
                 R"({"seq":21,"t_ms":210,"wall_ms":1700000000000,"type":"move_played","game":7,"ply":5,"side":"white","uci":"a2a3","san":"a3","ms_used":5,"clock_ms":6,"eval":{"depth":12},"fen":"z"})"});

    // Inside the result, a missing fault and a missing detail are written as null, unlike the
    // omitted opening of a game start. Both result entries therefore carry the same four keys.
    g.push_back({"game ended without fault or detail",
                 at(22, Event::GameEnded{7, 2, 4, "Alpha", "Beta", GameResult{GameOutcome::Draw, Termination::FiftyMoveRule, std::nullopt, std::nullopt}, 100, "8/8/8/8/8/8/8/K1k5 w - - 100 80"}),
                 R"({"seq":22,"t_ms":220,"wall_ms":1700000000000,"type":"game_ended","game":7,"round":2,"pair":4,"white":"Alpha","black":"Beta","result":{"outcome":"draw","reason":"fifty_move_rule","loser_at_fault":null,"detail":null},"plies":100,"final_fen":"8/8/8/8/8/8/8/K1k5 w - - 100 80"})"});
    // The colour names the side at fault, so it is black where White wins. Zero plies covers a
    // game that ended before a move was made.
    g.push_back({"game ended by a crash",
                 at(23, Event::GameEnded{8, 2, 4, "Beta", "Alpha", GameResult{GameOutcome::WhiteWins, Termination::EngineCrash, Color::Black, "exit code 139"}, 0, "f"}),
                 R"({"seq":23,"t_ms":230,"wall_ms":1700000000000,"type":"game_ended","game":8,"round":2,"pair":4,"white":"Beta","black":"Alpha","result":{"outcome":"white_wins","reason":"engine_crash","loser_at_fault":"black","detail":"exit code 139"},"plies":0,"final_fen":"f"})"});

    // An error outside a game leaves the game key out, and engine then follows the type directly.
    g.push_back({"engine error outside a game", at(24, Event::EngineError{std::nullopt, "Alpha", "start", "no such file"}),
                 R"({"seq":24,"t_ms":240,"wall_ms":1700000000000,"type":"engine_error","engine":"Alpha","kind":"start","detail":"no such file"})"});
    // An empty detail is kept as an empty string, so it is not confused with a missing one.
    g.push_back({"engine error in a game", at(25, Event::EngineError{9, "Beta", "stall", ""}),
                 R"({"seq":25,"t_ms":250,"wall_ms":1700000000000,"type":"engine_error","game":9,"engine":"Beta","kind":"stall","detail":""})"});
    // The points belong to the engine named in first_white: with 1.5 of the two games, the other
    // one has 0.5.
    g.push_back({"pair completed", at(26, Event::PairCompleted{4, "Alpha", "Beta", 1.5}),
                 R"({"seq":26,"t_ms":260,"wall_ms":1700000000000,"type":"pair_completed","pair":4,"first_white":"Alpha","other":"Beta","points_first":1.5})"});
    // Negative zero keeps its sign, and 1e16 is large enough to switch to the exponent form,
    // written with a plus sign. The game count is an integer and gets no fraction.
    g.push_back({"sprt update in both number forms", at(27, Event::SprtUpdate{-0.0, -2.9444389791664403, 1e16, 300}),
                 R"({"seq":27,"t_ms":270,"wall_ms":1700000000000,"type":"sprt_update","llr":-0.0,"lower":-2.9444389791664403,"upper":1e+16,"games":300})"});
    // These values bracket the switch between the forms: 0.00001 is still written plainly but
    // 2.5e-7 is not, and 1e15 is plain where 1e16 above was not. Plain whole values end in .0,
    // which marks them as floating point.
    g.push_back({"sprt update, small and large plain numbers", at(28, Event::SprtUpdate{1e-5, 2.5e-7, 1e15, 0}),
                 R"({"seq":28,"t_ms":280,"wall_ms":1700000000000,"type":"sprt_update","llr":0.00001,"lower":2.5e-7,"upper":1000000000000000.0,"games":0})"});
    g.push_back({"half-point bye", at(29, Event::ByeAwarded{3, "Gamma", 0.5}),
                 R"({"seq":29,"t_ms":290,"wall_ms":1700000000000,"type":"bye_awarded","round":3,"participant":"Gamma","points":0.5})"});
    // A whole number of points still carries its fraction, 1.0 and not 1.
    g.push_back({"full-point bye", at(30, Event::ByeAwarded{4, "Gamma", 1.0}),
                 R"({"seq":30,"t_ms":300,"wall_ms":1700000000000,"type":"bye_awarded","round":4,"participant":"Gamma","points":1.0})"});
    // Both the game and the engine are optional and vanish when unset; the reason closes the line
    // in either form.
    g.push_back({"operator action with action and reason only", at(31, Event::OperatorAction{"pause", std::nullopt, std::nullopt, "lunch"}),
                 R"({"seq":31,"t_ms":310,"wall_ms":1700000000000,"type":"operator_action","action":"pause","reason":"lunch"})"});
    g.push_back({"operator action on a game and an engine", at(32, Event::OperatorAction{"withdraw", 12, "Beta", "too slow"}),
                 R"({"seq":32,"t_ms":320,"wall_ms":1700000000000,"type":"operator_action","action":"withdraw","game":12,"engine":"Beta","reason":"too slow"})"});

    {
        // JSON has no NaN, so a set but undefined elo becomes null, while the first row, with no
        // elo at all, has no such key. Since NaN differs from itself, comparing this elo with ==
        // fails even between identical records.
        StandingRow nan_elo = plain_row();
        nan_elo.elo = nan;
        g.push_back({"standings: 11 keys, a NaN elo, tie-breaks",
                     at(33, Event::StandingsSnapshot{{plain_row(), nan_elo, rated_row()}}),
                     R"({"seq":33,"t_ms":330,"wall_ms":1700000000000,"type":"standings_snapshot","rows":[)"
                     R"({"rank":2,"shared_rank":true,"name":"Beta","points":1.5,"games":3,"wins":1,"losses":1,"draws":1,"time_losses":0,"crashes":1,"illegal":0},)"
                     R"({"rank":2,"shared_rank":true,"name":"Beta","points":1.5,"games":3,"wins":1,"losses":1,"draws":1,"time_losses":0,"crashes":1,"illegal":0,"elo":null},)"
                     R"({"rank":1,"shared_rank":false,"name":"Alpha","points":2.0,"games":3,"wins":2,"losses":1,"draws":0,"time_losses":0,"crashes":0,"illegal":0,"elo":120.5,"tie_breaks":[{"criterion":"buchholz","value":4.5},{"criterion":"black-wins","value":0.0}]}]})"});
        // A snapshot without rows still writes its rows key.
        g.push_back({"empty standings", at(34, Event::StandingsSnapshot{}),
                     R"({"seq":34,"t_ms":340,"wall_ms":1700000000000,"type":"standings_snapshot","rows":[]})"});
    }
    // The row and col numbers of a cell are indices into names. The two cells mirror each other:
    // Alpha's 2 wins and 1 loss against Beta appear as 1 win and 2 losses in Beta's cell, and the
    // points add up to the 3 games.
    g.push_back({"tournament finished",
                 at(35, Event::TournamentFinished{{rated_row()}, "completed",
                                                  Crosstable{{"Alpha", "Beta"}, {{0, 1, 2, 1, 0, 2.0}, {1, 0, 1, 2, 0, 1.0}}}}),
                 R"({"seq":35,"t_ms":350,"wall_ms":1700000000000,"type":"tournament_finished","standings":[)"
                 R"({"rank":1,"shared_rank":false,"name":"Alpha","points":2.0,"games":3,"wins":2,"losses":1,"draws":0,"time_losses":0,"crashes":0,"illegal":0,"elo":120.5,"tie_breaks":[{"criterion":"buchholz","value":4.5},{"criterion":"black-wins","value":0.0}]}],)"
                 R"("stop_cause":"completed","crosstable":{"names":["Alpha","Beta"],"cells":[{"row":0,"col":1,"wins":2,"losses":1,"draws":0,"points":2.0},{"row":1,"col":0,"wins":1,"losses":2,"draws":0,"points":1.0}]}})"});
    // A crosstable left at its defaults is written as an object with two empty lists, not as null,
    // so all three keys are there even when nothing was played.
    g.push_back({"tournament finished without games", at(36, Event::TournamentFinished{{}, "operator", {}}),
                 R"({"seq":36,"t_ms":360,"wall_ms":1700000000000,"type":"tournament_finished","standings":[],"stop_cause":"operator","crosstable":{"names":[],"cells":[]}})"});

    // Text forms: escapes, raw UTF-8, replacement of bytes that are not UTF-8.
    g.push_back({"escapes and raw text",
                 LoggedEvent{18446744073709551615ull, 0, -1,
                             Event::EngineError{std::nullopt, "Q\"B\\S/\x7f", "\b\t\n\f\r\x01\x1f", "\xc3\xa9\xe2\x82\xac \xff\xc3("}},
                 R"({"seq":18446744073709551615,"t_ms":0,"wall_ms":-1,"type":"engine_error","engine":"Q\"B\\S/)" "\x7f"
                 R"(","kind":"\b\t\n\f\r\u0001\u001f","detail":")" "\xc3\xa9\xe2\x82\xac \xef\xbf\xbd\xef\xbf\xbd(\"}"});
    return g;
}

}  // namespace vantorelle::event_fixtures

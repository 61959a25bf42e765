// Game review from the view's history and from the run's log: both roads
// give one answer, and every reviewed ply replays with an outside move
// generator.

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "events/log_reader.hpp"
#include "runner/driver_support.hpp"
#include "session/recorded_runs.hpp"
#include "session/review.hpp"
#include "session/session.hpp"
#include "support/scratch_dir.hpp"

namespace vantorelle {

// Found by GoogleTest through the argument's namespace, so it must stay in vantorelle and outside
// the unnamed namespace. Failed comparisons then print the review as JSON instead of raw bytes.
void PrintTo(const GameReview& r, std::ostream* os) { *os << serialize_game_review(r); }

namespace {

namespace fs = std::filesystem;
using test_support::ScratchDir;

// Moves of `game` after its last start in the log; all its moves.
std::pair<std::size_t, std::size_t> logged_moves(const std::vector<LoggedEvent>& log, std::uint64_t game) {
    std::size_t since_start = 0;
    std::size_t all = 0;
    for (const LoggedEvent& e : log) {
        // Each start of the game resets the first count only. A start, 2 moves, a void, a new
        // start and 6 moves give {6, 8}.
        if (const auto* s = e.event.get_if<Event::GameStarted>(); s && s->game == game) since_start = 0;
        if (const auto* m = e.event.get_if<Event::MovePlayed>(); m && m->game == game) {
            ++since_start;
            ++all;
        }
    }
    return {since_start, all};
}

TEST(GameReview, MemoryAndLogAgreeOverARunOf250Games) {
    ScratchDir scratch("vt-review");
    const fs::path dir = scratch.path() / "run";
    // Engines with equal scores play to the move limit: every game is short
    // and has moves.
    auto config = driver_test::config_of(FormatKind::Match,
                                         {driver_test::fake("Alpha", 0), driver_test::fake("Beta", 0, {"--seed", "3", "--move-ms", "2"})},
                                         4);
    config.maxmoves = 3;
    config.games = 250;
    // One game read back from the log and one held in memory are voided in
    // play and played again. A void that comes after the game's end is
    // never acted on, so the next game is tried.
    std::vector<std::uint64_t> targets = {7, 200};
    // The game whose void has been asked for but not yet confirmed. While it is set no other void
    // is asked for, so there is one open request at most.
    std::optional<std::uint64_t> in_flight;
    std::set<std::uint64_t> voided;
    Session session;
    auto outcome = test_support::play_folded(dir, config, session, [&](const LoggedEvent& e, RunControl& control) {
        if (const auto* m = e.event.get_if<Event::MovePlayed>()) {
            // Asking at the first ply leaves as much of the game as possible for the void to land
            // in. The >= allows the retry: if game 7 ends too early, 7 stays the target and a
            // later game's first ply qualifies.
            if (!in_flight && !targets.empty() && m->ply == 1 && m->game >= targets.front()) {
                in_flight = m->game;
                control.set_intervention(m->game, Void{"operator voided"});
            }
        } else if (const auto* end = e.event.get_if<Event::GameEnded>(); end && end->game == in_flight) {
            // An end seen first means the void came too late. A void-replay note therefore counts
            // only if it arrives before any end of its game; an empty in_flight equals no game
            // number.
            in_flight.reset();
        } else if (const auto* note = e.event.get_if<Event::OperatorAction>();
                   note && note->action == "void-replay" && note->game == in_flight) {
            voided.insert(*in_flight);
            in_flight.reset();
            // A target is used up only once its void has taken effect.
            targets.erase(targets.begin());
        }
    });
    ASSERT_TRUE(outcome) << outcome.error().message();
    // Names the folder whose log game_review falls back to for games that are no longer in memory.
    session.state().with([&](SessionState& s) { s.view.run_dir = dir.string(); });
    auto log = load_event_log(dir);
    ASSERT_TRUE(log);

    const auto held = session.state().with([](const SessionState& s) {
        std::set<std::uint64_t> games;
        for (const auto& [game, history] : s.game_histories) games.insert(game);
        return games;
    });
    // The history keeps the newest 200 of 250 games, so 1 to 50 are gone. 200 different numbers
    // between 51 and 250 leave no room for a gap.
    ASSERT_EQ(held.size(), 200u);
    EXPECT_EQ(*held.begin(), 51u);
    EXPECT_EQ(*held.rbegin(), 250u);

    // The walk over the records in memory is the one the file road takes;
    // the file road itself is read for a few games only, the log being
    // read whole each time.
    std::vector<GameReview> reviews;
    for (std::uint64_t game = 1; game <= 250; ++game) {
        SCOPED_TRACE(game);
        const auto from_log = review_from_events(*log, game);
        ASSERT_TRUE(from_log);
        if (held.contains(game)) {
            auto answer = session.game_review(game);
            ASSERT_TRUE(answer);
            EXPECT_EQ(*answer, *from_log);
        }
        EXPECT_TRUE(from_log->result.has_value());
        EXPECT_TRUE(from_log->reason.has_value());
        EXPECT_FALSE(from_log->plies.empty());
        const auto [replay_moves, all_moves] = logged_moves(*log, game);
        // A replayed game must show only the moves after its last start, not those of the voided
        // try.
        EXPECT_EQ(from_log->plies.size(), replay_moves);
        // The void was asked for after ply 1 had been logged, so the abandoned try holds at least
        // one move more.
        if (voided.contains(game)) EXPECT_GT(all_moves, replay_moves);
        // Stored in game order from 1, so game n is at index n - 1 in the checks below.
        reviews.push_back(*from_log);
    }
    ASSERT_EQ(voided.size(), 2u);
    // The set is sorted, so the first entry comes from target 7 and the last from target 200. The
    // bounds below make sure that one is answered from the log and the other from memory.
    const std::uint64_t voided_early = *voided.begin();
    const std::uint64_t voided_late = *voided.rbegin();
    EXPECT_LT(voided_early, 51u);
    EXPECT_GE(voided_late, 51u);

    // Games no longer held come from the log. (Each read takes the whole
    // log, so only a few games go this way.)
    for (std::uint64_t game : {std::uint64_t{1}, voided_early}) {
        SCOPED_TRACE(game);
        EXPECT_EQ(session.game_review(game), reviews[game - 1]);
    }
    // This game is still in memory, where game_review would find it, so the log road is called
    // directly.
    EXPECT_EQ(review_from_log(dir, voided_late), reviews[voided_late - 1]);
    EXPECT_FALSE(session.game_review(251));

    // Without the log game 1 is gone, while game 250 is still answered
    // from memory.
    fs::rename(dir / "events.jsonl", dir / "moved.jsonl");
    EXPECT_FALSE(session.game_review(1));
    EXPECT_TRUE(session.game_review(250));

    test_support::expect_replays(reviews);
}

TEST(GameReview, Chess960GamesReplay) {
    ScratchDir scratch("vt-review");
    const fs::path dir = scratch.path() / "run";
    auto engine = [](std::string name) {
        EngineConfig e;
        e.name = std::move(name);
        e.cmd = std::string(VT_GAMES_DIR) + "/stockfish";
        e.nodes = 2000;
        e.tc = "60+0";
        // One thread and the fixed node count keep Stockfish's searches short and repeatable.
        e.option["Threads"] = std::int64_t{1};
        return e;
    };
    TournamentConfig config;
    config.format = FormatKind::Match;
    config.engine = {engine("Stockfish A"), engine("Stockfish B")};
    config.variant = VariantKind::Chess960;
    config.games = 4;
    config.concurrency = 2;
    config.maxmoves = 30;
    config.seed = 11;
    // Checked before any play, so a machine without the engine reports a skip and not a failed
    // run.
    if (!fs::exists(*config.engine[0].cmd)) GTEST_SKIP() << "stockfish is not installed";
    Session session;
    auto outcome = test_support::play_folded(dir, config, session);
    ASSERT_TRUE(outcome) << outcome.error().message();
    std::vector<GameReview> reviews;
    for (std::uint64_t game = 1; game <= 4; ++game) {
        auto review = session.game_review(game);
        ASSERT_TRUE(review);
        EXPECT_TRUE(review->chess960);
        // The standard position is itself one of the 960 starts, so this check depends on the
        // seed: a new seed or more games could draw it.
        EXPECT_NE(review->start_fen, kStandardStartFen);
        EXPECT_EQ(review_from_log(dir, game), review);
        // Moves the review out, so it has to come after the last check that reads it.
        reviews.push_back(std::move(*review));
    }
    test_support::expect_replays(reviews);
}

// The numbers stay 0. review_from_events is given these records as they are, so its walk depends
// on their order in the list and not on seq.
LoggedEvent at(Event event) { return LoggedEvent{0, 0, 0, std::move(event)}; }

// Without a fen the review must fill in the standard start position. The fixed 2 is the round that
// the expected JSON shows.
Event game_started(std::uint64_t game, std::optional<std::string> fen = std::nullopt) {
    return Event::GameStarted{game, 2, game, "Alpha", "Beta", std::nullopt, std::move(fen), false};
}

// Odd plies are White's. The time is 7 ms per ply, so ply 1 shows "ms":7 and ply 2 "ms":14, which
// makes a mixed-up move visible in the JSON.
Event move(std::uint64_t game, std::uint32_t ply, std::string uci, std::string san, std::string fen,
           std::optional<EvalInfo> eval = std::nullopt, bool book = false) {
    return Event::MovePlayed{game, ply, ply % 2 ? Color::White : Color::Black, std::move(uci), std::move(san), 7 * ply,
                             1000, std::move(eval), book, std::move(fen)};
}

Event ended(std::uint64_t game, GameResult result) {
    return Event::GameEnded{game, 2, game, "Alpha", "Beta", std::move(result), 2, ""};
}

// Each of these is the position after the named moves, as a move record stores it, so the side to
// move is the opponent of the one who just moved.
constexpr const char* kE4 = "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1";
constexpr const char* kE4E5 = "rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2";
constexpr const char* kD4 = "rnbqkbnr/pppppppp/8/8/3P4/8/PPP1PPPP/RNBQKBNR b KQkq - 0 1";

TEST(GameReview, WalkOfTheLog) {
    // Only score and depth are set. The expected JSON for game 1 has "cp" and "depth" and no keys
    // for the fields left empty.
    const EvalInfo deep{.score_cp = 31, .mate = std::nullopt, .depth = 12, .seldepth = std::nullopt,
                        .nodes = std::nullopt, .time_ms = std::nullopt, .pv = std::nullopt};
    const EvalInfo mating{.score_cp = std::nullopt, .mate = -3, .depth = std::nullopt, .seldepth = std::nullopt,
                          .nodes = std::nullopt, .time_ms = std::nullopt, .pv = std::nullopt};
    const GameResult resigned{GameOutcome::WhiteWins, Termination::Resignation, std::nullopt, std::nullopt};
    // Black lost on time but White is named at fault: the text follows the fault.
    const GameResult at_fault{GameOutcome::WhiteWins, Termination::TimeForfeit, Color::White, std::nullopt};
    const GameResult voided{GameOutcome::Unterminated, Termination::Voided, std::nullopt, std::nullopt};
    // Games 1 and 2 are mixed, so the walk has to pick records by game number. Game 2 is tried
    // from kE4, voided, started again from the standard position and then finished; only that
    // second try may appear in its review.
    const std::vector<LoggedEvent> log = {
        at(Event::TournamentStarted{"T", {"Alpha", "Beta"}, 1, "match", 4}),
        at(game_started(1)),
        at(game_started(2, kE4)),
        at(move(1, 1, "d2d4", "d4", kD4, deep, true)),
        at(move(2, 2, "e7e5", "e5", kE4E5, mating)),
        at(ended(2, voided)),
        at(game_started(2)),
        at(move(2, 1, "e2e4", "e4", kE4)),
        at(ended(1, resigned)),
        at(move(2, 2, "e7e5", "e5", kE4E5)),
        at(ended(2, at_fault)),
        // A later start of the same number after the real end is not walked.
        at(game_started(2)),
        at(ended(3, resigned)),  // its start line was lost
        at(game_started(4)),
        at(move(4, 1, "e2e4", "e4", kE4)),
    };
    struct Case {
        std::uint64_t game;
        const char* json;  // empty: no review
    };
    // Game 2 must show neither the kE4 start nor the mate score of its voided try. Game 3 has an
    // end but no start, so there is no review; game 4 has no end, so the result and reason keys
    // are missing; game 5 is not in the log.
    const std::vector<Case> cases = {
        {1, R"({"game":1,"round":2,"white":"Alpha","black":"Beta","result":"1-0","reason":"Black resigns",)"
            R"("chess960":false,"start_fen":"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1","plies":[)"
            R"({"san":"d4","uci":"d2d4","fen":"rnbqkbnr/pppppppp/8/8/3P4/8/PPP1PPPP/RNBQKBNR b KQkq - 0 1",)"
            R"("side":"white","book":true,"cp":31,"depth":12,"ms":7}]})"},
        {2, R"({"game":2,"round":2,"white":"Alpha","black":"Beta","result":"1-0","reason":"White loses on time",)"
            R"("chess960":false,"start_fen":"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1","plies":[)"
            R"({"san":"e4","uci":"e2e4","fen":"rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1",)"
            R"("side":"white","book":false,"ms":7},)"
            R"({"san":"e5","uci":"e7e5","fen":"rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2",)"
            R"("side":"black","book":false,"ms":14}]})"},
        {3, ""},
        {4, R"({"game":4,"round":2,"white":"Alpha","black":"Beta","chess960":false,)"
            R"("start_fen":"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1","plies":[)"
            R"({"san":"e4","uci":"e2e4","fen":"rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1",)"
            R"("side":"white","book":false,"ms":7}]})"},
        {5, ""},
    };
    ScratchDir scratch("vt-review");
    test_support::write_log(scratch.path(), log);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.game);
        const auto from_memory_log = review_from_events(log, c.game);
        const auto from_file = review_from_log(scratch.path(), c.game);
        // Also compares the empty answers, so both roads must agree on having no review.
        EXPECT_EQ(from_memory_log, from_file);
        // Wrapped because comparing a const char* with "" would compare addresses, not text.
        if (std::string_view(c.json).empty()) {
            EXPECT_FALSE(from_file);
            continue;
        }
        ASSERT_TRUE(from_file);
        EXPECT_EQ(serialize_game_review(*from_file), c.json);
    }
    // A mate score is kept without a centipawn score.
    const auto voided_try = review_from_events(std::span(log).first(5), 2);
    ASSERT_TRUE(voided_try);
    EXPECT_EQ(voided_try->start_fen, kE4);
    ASSERT_EQ(voided_try->plies.size(), 1u);
    EXPECT_EQ(voided_try->plies[0].mate, -3);
    EXPECT_FALSE(voided_try->plies[0].cp);
}

TEST(GameReview, GameInProgressAndDamagedLogs) {
    ScratchDir scratch("vt-review");
    const std::vector<LoggedEvent> log = {
        at(Event::TournamentStarted{"T", {"Alpha", "Beta"}, 1, "match", 2}),
        at(game_started(1)),
        at(move(1, 1, "e2e4", "e4", kE4)),
        at(game_started(2)),
        at(ended(2, GameResult{GameOutcome::Draw, Termination::DrawAgreement, std::nullopt, std::nullopt})),
    };
    auto config = driver_test::config_of(FormatKind::Match, {driver_test::fake("Alpha"), driver_test::fake("Beta")});
    const fs::path dir = scratch.path() / "run";
    // The folder gets a config as well as a log because it is opened as a recorded run below.
    test_support::write_config(dir, config);
    test_support::write_log(dir, log);

    // Opened, game 1 is under way in the history: no result or reason keys.
    Session session;
    ASSERT_TRUE(session.open_recorded(dir));
    auto in_progress = session.game_review(1);
    ASSERT_TRUE(in_progress);
    EXPECT_EQ(in_progress->plies.size(), 1u);
    const std::string json = serialize_game_review(*in_progress);
    EXPECT_EQ(json.find("\"result\""), std::string::npos) << json;
    EXPECT_EQ(json.find("\"reason\""), std::string::npos) << json;
    // The history built on opening and the walk over the file must agree on an unfinished game
    // too.
    EXPECT_EQ(review_from_log(dir, 1), in_progress);

    // Damage before the last line: the log is unusable; a torn last line is not.
    std::string text = test_support::log_text(log);
    std::string damaged = text;
    // Both strings are 7 characters, so only the number changes. The first match is the second
    // record, and the sequence then runs 0, 9, 2, 3, 4.
    damaged.replace(damaged.find("\"seq\":1"), 7, "\"seq\":9");
    // The unnamed stream is closed at the end of the statement, so the next line reads the
    // complete file.
    std::ofstream(dir / "events.jsonl", std::ios::binary | std::ios::trunc) << damaged;
    EXPECT_FALSE(review_from_log(dir, 2));
    // Starts again from the undamaged text. Its five records are 0 to 4, so the torn piece is a
    // plausible sixth, cut off without a line end; game 2 lies wholly before it.
    std::ofstream(dir / "events.jsonl", std::ios::binary | std::ios::trunc) << text << R"({"seq":5,"t_m)";
    EXPECT_TRUE(review_from_log(dir, 2));
    // A missing folder gives no review, just like a damaged log, and must not throw.
    EXPECT_FALSE(review_from_log(scratch.path() / "nowhere", 2));
}

}  // namespace
}  // namespace vantorelle

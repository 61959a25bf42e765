/*
 * Drives games through record_finished_game into a RecordingState and checks what comes out: the
 * returned FinishedGame, the events on the bus, the standings, crosstable, Elo tables and pair
 * counts, and the stop cause and abort flag that a sequential test sets. The helpers at the top
 * build a state from a RunSetup and reduce results to small comparable values, so that cases can
 * be written as tables. Games go in one by one in playing order, and the second game of a pair is
 * what completes it and brings an SPRT update. Later tests compare two states, or a state with a
 * plain loop over pair scores, instead of listing results.
 */
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "runner/recording.hpp"
#include "util/random.hpp"

namespace vantorelle {
namespace {

// Choices that make_state copies into a TournamentConfig. The defaults, two engines with repeat
// on, are a set-up in which pairs are tracked; with a third engine or no_repeat() the cases below
// expect no pair events, even with an SPRT configured. The setters return a reference so that a
// chain can start from a temporary, which dies at the end of the full expression, so the result
// has to be copied there, as the case table and `const auto setup = ...` do.
struct RunSetup {
    std::vector<std::string> engines{"A", "B"};
    bool repeat = true;
    bool reverse = false;
    bool armageddon = false;
    std::optional<SprtConfig> sprt;

    RunSetup& with_engines(std::vector<std::string> names) {
        engines = std::move(names);
        return *this;
    }
    RunSetup& no_repeat() {
        repeat = false;
        return *this;
    }
    RunSetup& reversed(bool on = true) {
        reverse = on;
        return *this;
    }
    RunSetup& with_armageddon(bool on = true) {
        armageddon = on;
        return *this;
    }
    RunSetup& with_sprt(SprtConfig config) {
        sprt = config;
        return *this;
    }
};

// elo0 and elo1 are the H0 and H1 hypotheses. The error rates default to 0.05, the values behind
// kLower and kUpper below, so a changed default here no longer matches those constants.
SprtConfig sprt_config(double elo0, double elo1, double alpha = 0.05, double beta = 0.05,
                       EloModel model = EloModel::Logistic) {
    SprtConfig config;
    config.elo0 = elo0;
    config.elo1 = elo1;
    config.alpha = alpha;
    config.beta = beta;
    config.model = model;
    return config;
}

// Sets nothing but the names. The position in the list is the row index used by cells, Elo tables
// and FinishedGame: with {"A", "B", "C"}, C is row 2.
std::vector<ResolvedEngine> engines_named(const std::vector<std::string>& names) {
    std::vector<ResolvedEngine> engines(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) engines[i].name = names[i];
    return engines;
}

// The bus may be null: tests that look at the state alone pass nullptr, and recording still has to
// work.
RecordingState make_state(const RunSetup& setup, std::shared_ptr<EventBus> bus) {
    TournamentConfig config;
    config.repeat = setup.repeat;
    config.reverse = setup.reverse;
    config.armageddon = setup.armageddon;
    config.sprt = setup.sprt;
    return RecordingState::start(config, engines_named(setup.engines), std::move(bus));
}

// The defaults describe an ordinary played game: live, checkmate after 40 plies, nobody at fault.
// The names are the colours of this one game, so the second game of a pair swaps them and keeps
// the pair number. Pass 0 plies for a forfeit, since that is part of what separates an unplayed
// game from a lost one.
GameToRecord game(std::string white, std::string black, std::uint64_t pair, GameOutcome outcome,
                  Termination reason = Termination::Checkmate, std::optional<Color> at_fault = std::nullopt,
                  std::uint32_t plies = 40) {
    GameToRecord g;
    g.white = std::move(white);
    g.black = std::move(black);
    g.pair = pair;
    g.result = GameResult{outcome, reason, at_fault, std::nullopt};
    g.round = 1;
    g.plies = plies;
    g.live = true;
    return g;
}

// A draw in a deciding game goes to Black even without armageddon. In DrawnDecidingGame, B gets 1
// as Black from the marked game and 0.5 from the ordinary one, hence 1.5 against 0.5.
GameToRecord deciding(GameToRecord g) {
    g.deciding = true;
    return g;
}

// Recording publishes two kinds; spelled out so a mismatch prints readably.
std::string text_of(const Event& event) {
    // fmt prints a double with the shortest digits that read back as the same value, so equal text
    // means equal numbers and the event comparisons allow no rounding slack.
    if (const auto* p = event.get_if<Event::PairCompleted>())
        return fmt::format("pair_completed {} {} {} {}", p->pair, p->first_white, p->other, p->points_first);
    if (const auto* u = event.get_if<Event::SprtUpdate>())
        return fmt::format("sprt_update {} {} {} {}", u->llr, u->lower, u->upper, u->games);
    // Another kind of event still yields a line, so an unexpected one shows up as a mismatch
    // instead of vanishing.
    return std::string(event.tag());
}

// Takes events until none is waiting, so a second call returns just what was published in between.
std::vector<std::string> drain(Receiver<EventHandle>& events) {
    std::vector<std::string> out;
    while (auto e = events.try_recv()) out.push_back(text_of((*e)->event));
    return out;
}

// The figures of a StandingRow that the case tables spell out. The zero defaults let a row stop
// after its draws when no fault is expected: {1.5, 2, 1, 0, 1} is 1.5 points from 2 games, with
// one win, no loss and one draw.
struct RowFacts {
    double points = 0;
    std::uint64_t games = 0, wins = 0, losses = 0, draws = 0, time_losses = 0, crashes = 0, illegal = 0;
    bool operator==(const RowFacts&) const = default;
};

std::vector<RowFacts> facts(const std::vector<StandingRow>& rows) {
    std::vector<RowFacts> out;
    for (const auto& r : rows)
        out.push_back({r.points, r.games, r.wins, r.losses, r.draws, r.time_losses, r.crashes, r.illegal});
    return out;
}

// Keeps the map's iteration order and drops the keys; the tables therefore list cells by row and
// then by opponent.
std::vector<CrosstableCell> cells(const RecordingState& state) {
    std::vector<CrosstableCell> out;
    for (const auto& [key, cell] : state.crosstable) out.push_back(cell);
    return out;
}

// Everything recording builds; the bus is the one thing allowed to differ.
void expect_same_state(const RecordingState& a, const RecordingState& b) {
    // EXPECT rather than ASSERT, so that one run reports each part that differs. A field added to
    // RecordingState needs a line here, or the rebuild and failure tests will not notice it.
    EXPECT_EQ(a.rows, b.rows);
    EXPECT_EQ(a.elo_tables, b.elo_tables);
    EXPECT_EQ(a.stop_cause, b.stop_cause);
    EXPECT_EQ(a.games, b.games);
    EXPECT_EQ(a.name_index, b.name_index);
    EXPECT_EQ(a.pairs, b.pairs);
    EXPECT_EQ(cells(a), cells(b));
    EXPECT_EQ(a.pair_counts, b.pair_counts);
    EXPECT_EQ(a.games_recorded, b.games_recorded);
}

const SprtConfig kSprt = sprt_config(0.0, 5.0);

// One scripted run with the outcome expected of it. The members are filled by position in the
// table below, so a new one in the middle shifts the meaning of the entries that follow.
struct ScriptCase {
    std::string name;
    RunSetup setup;
    std::vector<GameToRecord> games;
    std::vector<Event> events;
    // Completed pairs by twice the first participant's pair score, so indices 0 to 4 stand for 0,
    // 0.5, 1, 1.5 and 2 points. A win and a draw for A land in index 3; with reverse the same pair
    // is 0.5 for B and lands in index 1.
    std::array<std::uint64_t, 5> pair_counts{};
    std::vector<RowFacts> rows;
    // Two cells per pairing that met, one from each side, as row, opponent, wins, losses, draws
    // and points. B and C never meet in the three-engine case, so it has four cells and not six.
    std::vector<CrosstableCell> cells;
    // The last two indices are White's and Black's rows, and the final number is White's points.
    // The leading optional is set for the unplayed forfeits alone, where it holds 1, the row of B,
    // who was not at fault in either.
    std::vector<FinishedGame> finished;
    // Zero plies alone do not make a game unplayed: the double withdrawal in Forfeits also has 0
    // plies but no side at fault, and its entry is false.
    std::vector<bool> unplayed;
};

class ScriptedRunTest : public ::testing::TestWithParam<ScriptCase> {};

// Records the whole script first and compares afterwards, so the expectations describe the final
// state. Cases that go in this table must not decide their SPRT, because the last two checks want
// a clear abort flag and an unchanged stop cause.
TEST_P(ScriptedRunTest, RecordsTheRun) {
    const auto& c = GetParam();
    auto bus = EventBus::create();
    // Subscribed before the first game is recorded, so that nothing can be published ahead of the
    // receiver.
    auto events = bus->subscribe();
    auto state = make_state(c.setup, bus);
    std::atomic<bool> abort{false};

    std::vector<FinishedGame> finished;
    for (const auto& g : c.games) {
        auto f = record_finished_game(state, g, abort);
        // Must be an ASSERT: the next line dereferences the result, which holds no value after an
        // error.
        ASSERT_TRUE(f.has_value()) << f.error().message();
        finished.push_back(*f);
    }

    std::vector<std::string> expected_events;
    for (const auto& e : c.events) expected_events.push_back(text_of(e));
    EXPECT_EQ(drain(events), expected_events);
    EXPECT_EQ(state.pair_counts.pairs, c.pair_counts);
    EXPECT_EQ(facts(state.rows), c.rows);
    EXPECT_EQ(cells(state), c.cells);
    EXPECT_EQ(finished, c.finished);
    std::vector<bool> unplayed;
    for (const auto& g : state.games) unplayed.push_back(g.unplayed);
    EXPECT_EQ(unplayed, c.unplayed);
    EXPECT_EQ(state.games_recorded, c.games.size());
    EXPECT_FALSE(abort.load());
    EXPECT_EQ(state.stop_cause, "completed");
}

// Wald's bounds, ln(beta / (1 - alpha)) and ln((1 - beta) / alpha). With both rates at 0.05 they
// are about -2.944 and 2.944. They are compared as full-precision text, so the same quotient has
// to be taken here as in the published values.
const double kLower = std::log(0.05 / 0.95);
const double kUpper = std::log(0.95 / 0.05);

// The lambda at the end turns the case name into the test's name, which is why names are unique
// and hold letters alone. The entries follow the order of ScriptCase. In FaultCounts, for example,
// A is charged two time losses, from games 1 and 2, although game 2 was a draw, and two crashes,
// from the crash in game 5 and the stall in game 6; B gets two illegal counts, from the illegal
// move and the protocol violation.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScriptedRunTest,
    ::testing::Values(
        // A wins with White, then draws with Black: 1.5 for A.
        ScriptCase{"PairWonAndDrawn",
                   RunSetup(),
                   {game("A", "B", 1, GameOutcome::WhiteWins), game("B", "A", 1, GameOutcome::Draw)},
                   {Event::PairCompleted{1, "A", "B", 1.5}},
                   {0, 0, 0, 1, 0},
                   {{1.5, 2, 1, 0, 1}, {0.5, 2, 0, 1, 1}},
                   {{0, 1, 1, 0, 1, 1.5}, {1, 0, 0, 1, 1, 0.5}},
                   {{std::nullopt, 0, 1, 1.0}, {std::nullopt, 1, 0, 0.5}},
                   {false, false}},
        // With reverse the pair is counted from B's side.
        ScriptCase{"PairWonAndDrawnReversed",
                   RunSetup().reversed(),
                   {game("A", "B", 1, GameOutcome::WhiteWins), game("B", "A", 1, GameOutcome::Draw)},
                   {Event::PairCompleted{1, "B", "A", 0.5}},
                   {0, 1, 0, 0, 0},
                   {{1.5, 2, 1, 0, 1}, {0.5, 2, 0, 1, 1}},
                   {{0, 1, 1, 0, 1, 1.5}, {1, 0, 0, 1, 1, 0.5}},
                   {{std::nullopt, 0, 1, 1.0}, {std::nullopt, 1, 0, 0.5}},
                   {false, false}},
        // The first update follows the first pair; one pair decides nothing.
        ScriptCase{"FirstSprtUpdateAfterTwoGames",
                   RunSetup().with_sprt(kSprt),
                   {game("A", "B", 1, GameOutcome::WhiteWins), game("B", "A", 1, GameOutcome::WhiteWins)},
                   {Event::PairCompleted{1, "A", "B", 1.0}, Event::SprtUpdate{0.0, kLower, kUpper, 2}},
                   {0, 0, 1, 0, 0},
                   {{1, 2, 1, 1, 0}, {1, 2, 1, 1, 0}},
                   {{0, 1, 1, 1, 0, 1}, {1, 0, 1, 1, 0, 1}},
                   {{std::nullopt, 0, 1, 1.0}, {std::nullopt, 1, 0, 1.0}},
                   {false, false}},
        ScriptCase{"ThreeParticipantsTrackNoPairs",
                   RunSetup().with_engines({"A", "B", "C"}).with_sprt(kSprt),
                   {game("A", "B", 1, GameOutcome::WhiteWins), game("B", "A", 1, GameOutcome::Draw),
                    game("C", "A", 2, GameOutcome::BlackWins)},
                   {},
                   {},
                   {{2.5, 3, 2, 0, 1}, {0.5, 2, 0, 1, 1}, {0, 1, 0, 1, 0}},
                   {{0, 1, 1, 0, 1, 1.5}, {0, 2, 1, 0, 0, 1}, {1, 0, 0, 1, 1, 0.5}, {2, 0, 0, 1, 0, 0}},
                   {{std::nullopt, 0, 1, 1.0}, {std::nullopt, 1, 0, 0.5}, {std::nullopt, 2, 0, 0.0}},
                   {false, false, false}},
        ScriptCase{"NoRepeatTracksNoPairs",
                   RunSetup().no_repeat().with_sprt(kSprt),
                   {game("A", "B", 1, GameOutcome::WhiteWins), game("B", "A", 1, GameOutcome::WhiteWins)},
                   {},
                   {},
                   {{1, 2, 1, 1, 0}, {1, 2, 1, 1, 0}},
                   {{0, 1, 1, 1, 0, 1}, {1, 0, 1, 1, 0, 1}},
                   {{std::nullopt, 0, 1, 1.0}, {std::nullopt, 1, 0, 1.0}},
                   {false, false}},
        // Armageddon draws go to Black but stay draws in rows and cells.
        ScriptCase{"ArmageddonDraws",
                   RunSetup().with_armageddon(),
                   {game("A", "B", 1, GameOutcome::Draw), game("B", "A", 1, GameOutcome::Draw)},
                   {Event::PairCompleted{1, "A", "B", 1.0}},
                   {0, 0, 1, 0, 0},
                   {{1, 2, 0, 0, 2}, {1, 2, 0, 0, 2}},
                   {{0, 1, 0, 0, 2, 1}, {1, 0, 0, 0, 2, 1}},
                   {{std::nullopt, 0, 1, 0.0}, {std::nullopt, 1, 0, 0.0}},
                   {false, false}},
        ScriptCase{"DrawnDecidingGame",
                   RunSetup().no_repeat(),
                   {deciding(game("A", "B", 7, GameOutcome::Draw)), game("B", "A", 6, GameOutcome::Draw)},
                   {},
                   {},
                   {{0.5, 2, 0, 0, 2}, {1.5, 2, 0, 0, 2}},
                   {{0, 1, 0, 0, 2, 0.5}, {1, 0, 0, 0, 2, 1.5}},
                   {{std::nullopt, 0, 1, 0.0}, {std::nullopt, 1, 0, 0.5}},
                   {false, false}},
        // A withdrawn side forfeits at 0 plies; a double withdrawal is a
        // draw with nobody at fault and stays a played game.
        ScriptCase{"Forfeits",
                   RunSetup().no_repeat(),
                   {game("A", "B", 1, GameOutcome::BlackWins, Termination::OperatorDecision, Color::White, 0),
                    game("B", "A", 2, GameOutcome::WhiteWins, Termination::OperatorDecision, Color::Black, 0),
                    game("A", "B", 3, GameOutcome::Draw, Termination::OperatorDecision, std::nullopt, 0),
                    game("A", "B", 4, GameOutcome::BlackWins, Termination::Resignation, Color::White, 30)},
                   {},
                   {},
                   {{0.5, 4, 0, 3, 1}, {3.5, 4, 3, 0, 1}},
                   {{0, 1, 0, 3, 1, 0.5}, {1, 0, 3, 0, 1, 3.5}},
                   {{1, 0, 1, 0.0}, {1, 1, 0, 1.0}, {std::nullopt, 0, 1, 0.5}, {std::nullopt, 0, 1, 0.0}},
                   {true, true, false, false}},
        // A flag fall the opponent cannot win is still the flagger's loss on time.
        ScriptCase{"FaultCounts",
                   RunSetup().no_repeat(),
                   {game("A", "B", 1, GameOutcome::BlackWins, Termination::TimeForfeit, Color::White),
                    game("A", "B", 2, GameOutcome::Draw, Termination::TimeForfeitDraw, Color::White),
                    game("A", "B", 3, GameOutcome::WhiteWins, Termination::IllegalMove, Color::Black),
                    game("B", "A", 4, GameOutcome::BlackWins, Termination::ProtocolViolation, Color::White),
                    game("B", "A", 5, GameOutcome::WhiteWins, Termination::EngineCrash, Color::Black),
                    game("A", "B", 6, GameOutcome::BlackWins, Termination::EngineStall, Color::White),
                    game("A", "B", 7, GameOutcome::WhiteWins, Termination::Resignation, Color::Black),
                    game("A", "B", 8, GameOutcome::Draw, Termination::DrawAdjudication)},
                   {},
                   {},
                   {{4, 8, 3, 3, 2, 2, 2, 0}, {4, 8, 3, 3, 2, 0, 0, 2}},
                   {{0, 1, 3, 3, 2, 4}, {1, 0, 3, 3, 2, 4}},
                   {{std::nullopt, 0, 1, 0.0}, {std::nullopt, 0, 1, 0.5}, {std::nullopt, 0, 1, 1.0},
                    {std::nullopt, 1, 0, 0.0}, {std::nullopt, 1, 0, 1.0}, {std::nullopt, 0, 1, 0.0},
                    {std::nullopt, 0, 1, 1.0}, {std::nullopt, 0, 1, 0.5}},
                   {false, false, false, false, false, false, false, false}}),
    [](const auto& info) { return info.param.name; });

// An unterminated game scores 0-0: neither side may be credited in the
// tables the Elo fit reads.
TEST(RecordingTest, EloTablesHoldEachSidesOwnPoints) {
    // White's and Black's points are stated separately because they need not add up to 1.
    struct Case {
        GameOutcome outcome;
        bool armageddon;
        double white, black;
    };
    // Draw appears twice: half a point each normally, but 0 for White and 1 for Black under
    // armageddon.
    const Case cases[] = {
        {GameOutcome::WhiteWins, false, 1, 0}, {GameOutcome::BlackWins, false, 0, 1},
        {GameOutcome::Draw, false, 0.5, 0.5},  {GameOutcome::Draw, true, 0, 1},
        {GameOutcome::Unterminated, false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(to_word(c.outcome)) + (c.armageddon ? " armageddon" : ""));
        // Three engines, with the last one White against the first, make the indices 2 and 0.
        // Swapped indices would then show in the decisive cases, and the untouched pairing of 0
        // and 1 proves that nothing else was counted.
        auto state = make_state(RunSetup().with_engines({"A", "B", "C"}).with_armageddon(c.armageddon), nullptr);
        std::atomic<bool> abort{false};
        // The termination reason stays Unterminated in each case, so the points can come from the
        // outcome and the armageddon setting alone.
        ASSERT_TRUE(record_finished_game(state, game("C", "A", 1, c.outcome, Termination::Unterminated), abort));
        EXPECT_EQ(state.elo_tables.points_at(2, 0), c.white);
        EXPECT_EQ(state.elo_tables.points_at(0, 2), c.black);
        EXPECT_EQ(state.elo_tables.games_at(2, 0), 1u);
        EXPECT_EQ(state.elo_tables.games_at(0, 2), 1u);
        EXPECT_EQ(state.elo_tables.games_at(0, 1), 0u);
    }
}

// A rejected game has to leave no trace. The state already holds the first game of a pair when the
// bad ones arrive, so a partial update would have something to disturb.
TEST(RecordingTest, UnknownNameFailsAndChangesNothing) {
    auto bus = EventBus::create();
    auto events = bus->subscribe();
    auto state = make_state(RunSetup().with_sprt(kSprt), bus);
    std::atomic<bool> abort{false};
    ASSERT_TRUE(record_finished_game(state, game("A", "B", 1, GameOutcome::WhiteWins), abort));
    // Holds the same single good game and never sees a bad one, so it shows what the other state
    // must still look like after each failure.
    auto reference = make_state(RunSetup().with_sprt(kSprt), nullptr);
    ASSERT_TRUE(record_finished_game(reference, game("A", "B", 1, GameOutcome::WhiteWins), abort));

    const std::string tail =
        ", but this configuration has 'A', 'B'. The engine list changed since the log was written; resume needs the "
        "configuration that produced it.";
    // White unknown, Black unknown, then both. The second case matters most: White resolves there,
    // so a recorder that updated White's row before looking up Black would be caught.
    const struct {
        std::string white, black;
    } cases[] = {{"X", "B"}, {"A", "Y"}, {"X", "Y"}};
    for (const auto& c : cases) {
        // The second game of pair 1 would complete it: a failure must not.
        auto r = record_finished_game(state, game(c.white, c.black, 1, GameOutcome::WhiteWins), abort);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), CoreError::config("the event log records a game between '" + c.white + "' and '" +
                                               c.black + "'" + tail));
        expect_same_state(state, reference);
    }
    // The one good game opened a pair without finishing it, so even that may not have published
    // anything.
    EXPECT_TRUE(drain(events).empty());
    EXPECT_FALSE(abort.load());
}

// With no engines the list of known names in the message is empty, which leaves the bare "has ."
// in the expected text.
TEST(RecordingTest, EmptyEngineListRejectsEveryGame) {
    auto state = make_state(RunSetup().with_engines({}), nullptr);
    std::atomic<bool> abort{false};
    auto r = record_finished_game(state, game("A", "B", 1, GameOutcome::Draw), abort);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(),
              "the event log records a game between 'A' and 'B', but this configuration has . The engine list changed "
              "since the log was written; resume needs the configuration that produced it.");
    EXPECT_EQ(state.games_recorded, 0u);
}

TEST(RecordingTest, RowNames) {
    const auto engines = engines_named({"Alpha", "B 2"});
    const auto rows = initial_standing_rows(engines);
    ASSERT_EQ(rows.size(), 2u);
    // Apart from its name a new row equals a default StandingRow, so a counter that started at
    // another value would fail the comparison.
    StandingRow expected;
    expected.name = "B 2";
    EXPECT_EQ(rows[1], expected);
    EXPECT_EQ(row_names(rows), (std::vector<std::string>{"Alpha", "B 2"}));
    EXPECT_EQ(quoted_row_names(rows), (std::vector<std::string>{"'Alpha'", "'B 2'"}));
}

// A scripted match: A is `drift_elo` stronger, with draws. Game i (from 0)
// belongs to pair i / 2 + 1; A has White in the first game of each pair.
struct ScriptedGame {
    // The outcome is stored by colour, so a_white is needed to tell whether A won.
    bool a_white;
    GameOutcome outcome;
};

// The same seed gives the same match, which lets a test build the script twice or walk it in two
// ways. The drift has to stay within about 240 Elo either way: beyond that the expected score
// leaves 0.2 to 0.8, and a fixed draw share of 0.4 no longer fits.
std::vector<ScriptedGame> scripted_match(std::size_t games, double drift_elo, std::uint64_t seed) {
    SeededRng rng(seed);
    const double expected = 1.0 / (1.0 + std::pow(10.0, -drift_elo / 400.0));
    const double draw = 0.4;
    // Draws give A half of their share, so taking that half off the expected score leaves the
    // chance of a win. At 80 Elo the expected score is about 0.613, so A wins 0.413, draws 0.4 and
    // loses 0.187.
    const double a_wins = expected - draw / 2;
    std::vector<ScriptedGame> out;
    for (std::size_t i = 0; i < games; ++i) {
        const bool a_white = i % 2 == 0;
        // One random number settles the game: below a_wins A wins, in the next 0.4 it is a draw,
        // above that A loses.
        const double u = rng.next_double();
        const bool a_won = u < a_wins;
        const bool drawn = !a_won && u < a_wins + draw;
        GameOutcome outcome = GameOutcome::Draw;
        // Equality covers four cases at once. A winning as White and A losing as Black both
        // compare equal and mean WhiteWins; the other two mean BlackWins.
        if (!drawn) outcome = (a_won == a_white) ? GameOutcome::WhiteWins : GameOutcome::BlackWins;
        out.push_back({a_white, outcome});
    }
    return out;
}

// Integer division groups the games: indices 0 and 1 give pair 1, indices 2 and 3 give pair 2.
GameToRecord to_record(const ScriptedGame& s, std::size_t i, bool live) {
    auto g = game(s.a_white ? "A" : "B", s.a_white ? "B" : "A", i / 2 + 1, s.outcome);
    g.live = live;
    return g;
}

// Adds crashes, flag falls and forfeits so every counter takes part.
std::vector<GameToRecord> varied_games(const std::vector<ScriptedGame>& script, bool live) {
    std::vector<GameToRecord> games;
    for (std::size_t i = 0; i < script.size(); ++i) {
        auto g = to_record(script[i], i, live);
        // Picks indices 3, 10, 17 and so on, and skips draws since they have no loser to blame.
        // The outcome stays as scripted, so the pair scores, and with them the SPRT, match the
        // plain script.
        if (g.result.outcome != GameOutcome::Draw && i % 7 == 3) {
            const Color loser = g.result.outcome == GameOutcome::WhiteWins ? Color::Black : Color::White;
            g.result.loser_at_fault = loser;
            // Index 3 becomes a crash and index 10 a flag fall; index 10 also drops to 0 plies, as
            // a multiple of 5.
            g.result.reason = i % 3 == 0 ? Termination::EngineCrash : Termination::TimeForfeit;
            if (i % 5 == 0) g.plies = 0;
        }
        games.push_back(std::move(g));
    }
    return games;
}

// Recording the same games with `live` off must rebuild an equal state and reach the same decision
// at the same game, yet publish nothing. Hence nothing kept in the state or in a FinishedGame may
// depend on the flag.
TEST(RecordingTest, ReapplyingRebuildsTheLiveStateSilently) {
    // Error rates of 0.1 bring the bounds in to about -2.197 and 2.197, and the script's drift of
    // 80 Elo is twice what H1 claims, so that the match decides well within its 300 pairs.
    const auto setup = RunSetup().with_sprt(sprt_config(0.0, 40.0, 0.1, 0.1));
    const auto script = scripted_match(600, 80.0, 7);

    auto live_bus = EventBus::create();
    auto live_events = live_bus->subscribe();
    auto live = make_state(setup, live_bus);
    std::atomic<bool> live_abort{false};
    std::optional<std::size_t> live_stop;
    std::vector<FinishedGame> live_finished;
    for (const auto& g : varied_games(script, true)) {
        auto f = record_finished_game(live, g, live_abort);
        ASSERT_TRUE(f.has_value());
        live_finished.push_back(*f);
        // The flag stays set after the decision, so the first sighting alone is kept.
        if (live_abort.load() && !live_stop) live_stop = live.games_recorded;
    }
    ASSERT_TRUE(live_stop.has_value()) << "the script must decide the test";
    EXPECT_EQ(live.stop_cause, "sprt-h1");
    // The loop goes on after the abort flag is raised, and pairs past the decision still publish
    // both events: 300 pairs times 2.
    EXPECT_EQ(drain(live_events).size(), 600u);  // one completion and one update per pair

    auto quiet_bus = EventBus::create();
    // A real bus with a receiver, not a null one, because silence has to be observed here.
    auto quiet_events = quiet_bus->subscribe();
    auto reapplied = make_state(setup, quiet_bus);
    std::atomic<bool> reapplied_abort{false};
    std::optional<std::size_t> reapplied_stop;
    std::vector<FinishedGame> reapplied_finished;
    for (const auto& g : varied_games(script, false)) {
        auto f = record_finished_game(reapplied, g, reapplied_abort);
        ASSERT_TRUE(f.has_value());
        reapplied_finished.push_back(*f);
        if (reapplied_abort.load() && !reapplied_stop) reapplied_stop = reapplied.games_recorded;
    }

    expect_same_state(live, reapplied);
    EXPECT_EQ(live_finished, reapplied_finished);
    // Re-applied games raise the abort flag too, so a run whose log already decided the test stops
    // again at the same count.
    EXPECT_EQ(reapplied_stop, live_stop);
    EXPECT_TRUE(drain(quiet_events).empty());
}

// Live games after re-applied ones count those in `games`.
TEST(RecordingTest, SprtUpdateCountsReappliedGames) {
    auto bus = EventBus::create();
    auto events = bus->subscribe();
    auto state = make_state(RunSetup().with_sprt(kSprt), bus);
    std::atomic<bool> abort{false};
    for (std::uint64_t pair = 1; pair <= 2; ++pair) {
        // The loop variable is a copy because elements of an initializer list are const, and the
        // next line has to clear `live`.
        for (auto g : {game("A", "B", pair, GameOutcome::Draw), game("B", "A", pair, GameOutcome::Draw)}) {
            g.live = false;
            ASSERT_TRUE(record_finished_game(state, g, abort));
        }
    }
    ASSERT_TRUE(record_finished_game(state, game("A", "B", 3, GameOutcome::WhiteWins), abort));
    ASSERT_TRUE(record_finished_game(state, game("B", "A", 3, GameOutcome::Draw), abort));
    const auto published = drain(events);
    // The size must hold before published[1] is read. The two events are the completion of pair 3
    // and then its update; pairs 1 and 2 were re-applied and stayed silent.
    ASSERT_EQ(published.size(), 2u);
    // Two drawn pairs score 1 point each and fill index 2; the live pair, a win and a draw for A,
    // scores 1.5 and fills index 3. Three pairs make the 6 games in the expected update.
    const auto counts = PentanomialCounts{{0, 0, 2, 1, 0}};
    // The numbers come from sprt_decide itself, so this checks which counts the recorder passes
    // on, not the statistics.
    const auto expected = sprt_decide(kSprt, counts);
    EXPECT_EQ(published[1], text_of(Event::SprtUpdate{expected.llr, expected.lower, expected.upper, 6}));
}

// Extreme hypotheses push the ratio out of range; the log must still read.
TEST(RecordingTest, SprtUpdateCarriesFiniteNumbers) {
    // Close to the largest finite double, about 1.798e308, so the distance from -far to far
    // overflows to infinity.
    const double far = 1.7e308;
    struct Case {
        std::string name;
        SprtConfig sprt;
        std::uint64_t pairs;
        bool alternate;  // A wins the odd pairs and loses the even ones, else wins every pair
        // A ratio of -inf is published as the lowest finite double and NaN as 0.0. The decision
        // follows the raw value, so the first case still stops with H0.
        double published_llr;
        std::string stop_cause;
    };
    const Case cases[] = {
        // H1 absurdly far: the ratio is -inf, which accepts H0.
        {"infinite", sprt_config(0.0, 1e308, 0.05, 0.05, EloModel::Normalized), 2, false,
         std::numeric_limits<double>::lowest(), "sprt-h0"},
        // Symmetric absurd hypotheses on an even score: inf x 0 decides nothing.
        {"nan", sprt_config(-far, far, 0.05, 0.05, EloModel::Normalized), 140, true, 0.0, "completed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto bus = EventBus::create();
        auto events = bus->subscribe();
        auto state = make_state(RunSetup().with_sprt(c.sprt), bus);
        std::atomic<bool> abort{false};
        for (std::uint64_t pair = 1; pair <= c.pairs; ++pair) {
            // Both games of a pair go the same way for A, so a pair scores 2 or 0. Alternating
            // over 140 pairs gives 70 of each, an exactly even score.
            const bool a_wins = !c.alternate || pair % 2 == 1;
            const auto a_white = a_wins ? GameOutcome::WhiteWins : GameOutcome::BlackWins;
            const auto a_black = a_wins ? GameOutcome::BlackWins : GameOutcome::WhiteWins;
            ASSERT_TRUE(record_finished_game(state, game("A", "B", pair, a_white), abort));
            ASSERT_TRUE(record_finished_game(state, game("B", "A", pair, a_black), abort));
        }
        // Recomputes the unpublished ratio from the recorded counts. Should the hypotheses stop
        // producing inf or NaN, the case would prove nothing, and these two assertions say so.
        const double raw = sprt_decide(c.sprt, state.pair_counts).llr;
        ASSERT_FALSE(std::isfinite(raw)) << raw;
        ASSERT_EQ(std::isnan(raw), c.name == "nan");

        std::optional<Event::SprtUpdate> last;
        std::uint64_t updates = 0;
        // Reads the receiver directly instead of using drain, since it needs the event object to
        // serialise and the numbers to compare.
        while (auto e = events.try_recv()) {
            if (const auto* u = (*e)->event.get_if<Event::SprtUpdate>()) {
                std::string line;
                EXPECT_TRUE((*e)->serialize(line).has_value()) << "update " << updates;
                last = *u;
                ++updates;
            }
        }
        // Also guards the line below: with at least two pairs per case, equal counts mean that
        // `last` holds a value.
        ASSERT_EQ(updates, c.pairs);
        EXPECT_EQ(last->llr, c.published_llr);
        EXPECT_EQ(state.stop_cause, c.stop_cause);
        EXPECT_EQ(abort.load(), c.stop_cause != "completed");
    }
}

// The recording's pair bookkeeping must drive the test exactly as a direct
// loop over the pairs' scores does.
TEST(RecordingTest, DriftedMatchDecidesWhereADirectLoopDoes) {
    const SprtConfig sprt = sprt_config(0.0, 10.0);
    const auto script = scripted_match(2000, 25.0, 2026);

    // The games are the same in both passes. With reverse they are scored from B's side, so the
    // drift that favours A counts against the first participant.
    for (const bool reverse : {false, true}) {
        SCOPED_TRACE(reverse ? "reverse" : "plain");
        // Direct: pair scores from the first participant's side.
        PentanomialCounts counts;
        std::optional<std::uint64_t> direct_pair;
        std::uint8_t direct_decision = kSprtContinue;
        // Walks whole pairs; i + 1 < size keeps script[i + 1] in range, and a leftover odd game
        // would be ignored.
        for (std::size_t i = 0; i + 1 < script.size(); i += 2) {
            double a = 0;
            for (std::size_t j = i; j < i + 2; ++j) {
                const auto& s = script[j];
                if (s.outcome == GameOutcome::Draw) a += 0.5;
                else if ((s.outcome == GameOutcome::WhiteWins) == s.a_white) a += 1.0;
            }
            // Half points are exact in binary, so doubling and casting loses nothing: a = 1.5
            // gives index 3, or index 1 with reverse.
            ++counts.pairs[static_cast<std::size_t>(2 * (reverse ? 2.0 - a : a))];
            const auto outcome = sprt_decide(sprt, counts);
            // Keeps the first decision but goes on counting, because the recorder also takes the
            // rest of the match and the full counts are compared at the end.
            if (!direct_pair && outcome.decision != kSprtContinue) {
                direct_pair = i / 2 + 1;
                direct_decision = outcome.decision;
            }
        }
        ASSERT_TRUE(direct_pair.has_value()) << "the drift must decide within the match";

        auto state = make_state(RunSetup().reversed(reverse).with_sprt(sprt), nullptr);
        std::atomic<bool> abort{false};
        std::optional<std::uint64_t> recorded_pair;
        for (std::size_t i = 0; i < script.size(); ++i) {
            ASSERT_TRUE(record_finished_game(state, to_record(script[i], i, true), abort));
            // Uses the same pair numbering as direct_pair, so the two optionals can be compared as
            // they are.
            if (abort.load() && !recorded_pair) recorded_pair = i / 2 + 1;
        }
        EXPECT_EQ(recorded_pair, direct_pair);
        EXPECT_EQ(state.stop_cause, direct_decision == kSprtAcceptH1 ? "sprt-h1" : "sprt-h0");
        EXPECT_EQ(state.pair_counts, counts);
    }
}

}  // namespace
}  // namespace vantorelle

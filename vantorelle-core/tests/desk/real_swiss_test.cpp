// A real over-the-board Swiss carried through the desk: 40 players, nine
// rounds, late arrivals on byes, withdrawals, forfeits, corrections. Paired
// once by the built-in solver and once by the outside program; the exported
// TRF must read back, in the tests and in the outside program's checker.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>

#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "desk/fixtures.hpp"
#include "support/trf_players.hpp"
#include "trf/program_run.hpp"
#include "trf/trf_writer.hpp"
#include "util/random.hpp"

namespace vantorelle {
namespace {

using namespace test_support;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::uint32_t kRounds = 9;
constexpr std::size_t kPlayers = 40;

// The seed is fixed, so each run gets the same forty players. The values come from one random
// stream, so a draw added or removed changes the players after it.
TournamentConfig forty_players() {
    static constexpr const char* first[] = {"Anna", "Björn", "Chloé", "Dmitri", "Élodie", "Farid", "Greta", "Hiroshi",
                                            "Ingrid", "Jonas", "Kateřina", "Luis", "Maja", "Nils", "Oona", "Paweł",
                                            "Quinn", "Rosa", "Søren", "Tomás"};
    static constexpr const char* last[] = {"Andersen", "Berg", "Çelik", "Dahl", "Eriksen", "Fischer", "Głowacki",
                                           "Holm", "Ibáñez", "Jensen", "Kowalski", "Lund", "Müller", "Nakamura"};
    static constexpr const char* federations[] = {"NOR", "GER", "FRA", "ESP", "POL", "IND", "USA", "JPN"};
    SeededRng rng(2026);
    std::vector<HumanPlayerConfig> players;
    for (std::size_t i = 0; i < kPlayers; ++i) {
        HumanPlayerConfig p;
        // i * 37 modulo 101 gives forty distinct values because 101 is prime, but not rising ones:
        // players 0 to 3 get 000, 037, 074 and 010. Id order thus differs from the order in the
        // list.
        p.id = fmt::format("id-{:03}", (i * 37) % 101);
        p.name = fmt::format("{} {}", last[rng.below(std::size(last))], first[rng.below(std::size(first))]);
        p.rating = static_cast<std::uint32_t>(rng.range_inclusive(1400, 2650));
        if (p.rating >= 2500) p.title = PlayerTitle::GM;
        else if (p.rating >= 2400) p.title = rng.below(3) == 0 ? PlayerTitle::WGM : PlayerTitle::IM;
        else if (p.rating >= 2300) p.title = PlayerTitle::FM;
        else if (p.rating >= 2200 && rng.below(2) == 0) p.title = PlayerTitle::CM;
        // Some players lack a federation (i = 3, 10, 17 and so on) or a FIDE id (i = 4, 9, 14 and
        // so on), and i = 24 lacks both, so the export has to cope with absent values.
        if (i % 7 != 3) p.federation = federations[rng.below(std::size(federations))];
        if (i % 5 != 4) p.fide_id = 1'000'000 + i * 7919;
        players.push_back(std::move(p));
    }
    auto config = human_swiss(std::move(players), kRounds);
    config.event = "Vinterturnering 2026";
    config.seed = 77;
    return config;
}

// play_event adds to problems as it goes but sets trf only after the finish, so trf is still empty
// when a fatal failure ends it early.
struct Scenario {
    std::string trf;                   // the export at the end
    std::vector<std::string> problems;  // pairing rules broken, by round
};

// Drawn from the rating difference, with a small edge for White.
HumanResultKind drawn_result(SeededRng& rng, std::uint32_t white_rating, std::uint32_t black_rating) {
    // Equal ratings give -35, so White's expected score is 1 / (1 + 10^(-35/400)), about 0.55. It
    // decides only the games that are neither forfeited nor drawn.
    const double diff = static_cast<double>(black_rating) - static_cast<double>(white_rating) - 35.0;
    const double expected = 1.0 / (1.0 + std::pow(10.0, diff / 400.0));
    const double u = rng.next_double();
    if (u < 0.015) return HumanResultKind::WhiteForfeitWin;
    if (u < 0.03) return HumanResultKind::BlackForfeitWin;
    const double v = rng.next_double();
    const double draw = 0.3;
    if (v < draw) return HumanResultKind::Draw;
    // v lies between 0.3 and 1 here and is stretched back to 0 to 1. With equal ratings v = 0.6
    // gives 0.43, below 0.55, a white win; v = 0.7 gives 0.57, a black win.
    return (v - draw) / (1.0 - draw) < expected ? HumanResultKind::WhiteWin : HumanResultKind::BlackWin;
}

// The id must be one of the configured players, as the result of the lookup is used directly.
std::uint32_t rating_of(const HumanTournament& desk, const std::string& id) {
    return desk.player_configs().find(id)->second.rating;
}

// Plays the whole event; after every operation the log on disk replays to
// the live desk.
void play_event(DutchPairingBackend backend, const std::optional<fs::path>& program, Scenario& out) {
    auto config = forty_players();
    config.dutch_backend = backend;
    if (program) config.pairing_engine = *program;
    StoredDesk stored(config);
    auto& desk = stored.desk();
    auto check = [&](std::string_view where) { stored.expect_replay_equal(where); };
    // An assertion here leaves only the lambda, so play_event goes on after a refused operation,
    // without the replay check for it; the test still stops afterwards through HasFatalFailure.
    auto op = [&](auto result, std::string_view where) {
        ASSERT_TRUE(result) << where << ": " << result.error().text();
        check(where);
    };
    std::vector<std::string> ids;  // by TPN
    for (const auto& p : desk.players()) ids.push_back(p.id);
    SeededRng rng(9);

    op(desk.start(), "start");
    // Late arrivals: three players skip rounds 1 and 2 on byes.
    const std::string late_h1 = ids[5], late_z = ids[22], late_h2 = ids[31];
    for (std::uint32_t round = 1; round <= kRounds; ++round) {
        SCOPED_TRACE(fmt::format("round {}", round));
        // Set again in round 2, since generating a round uses up the bye.
        if (round <= 2) {
            op(desk.set_availability(late_h1, Availability::HalfPointBye), "late bye");
            op(desk.set_availability(late_z, Availability::ZeroPointBye), "late bye");
            op(desk.set_availability(late_h2, Availability::HalfPointBye), "late bye");
        }
        if (round == 4) {
            op(desk.set_availability(ids[10], Availability::Withdrawn), "withdrawal");
            op(desk.set_availability(ids[3], Availability::FullPointBye), "full-point bye");
        }
        if (round == 6) op(desk.set_availability(ids[27], Availability::Withdrawn), "withdrawal");
        if (round == 7) op(desk.set_availability(ids[10], Availability::Active), "back in");

        // Gathered before the generation, which puts players with one-round byes back to Active;
        // afterwards they would look present.
        std::set<std::string> away;
        for (const auto& p : desk.players()) {
            if (p.availability != Availability::Active) away.insert(p.id);
        }
        auto generated = desk.generate_round();
        ASSERT_TRUE(generated) << generated.error().text();
        check("generated");
        // A multiset, so that a player seated twice stays visible. The pairing-allocated bye
        // counts as a seat.
        std::multiset<std::string> seated;
        for (const auto& pairing : generated->pairings) {
            seated.insert(pairing.white);
            seated.insert(pairing.black);
        }
        if (generated->pairing_bye) seated.insert(*generated->pairing_bye);
        for (const auto& id : seated) {
            if (seated.count(id) > 1) out.problems.push_back(fmt::format("round {}: {} seated twice", round, id));
            if (away.contains(id)) out.problems.push_back(fmt::format("round {}: {} paired while away", round, id));
        }
        // Everyone must be either seated or away. In round 1 three are away and 37 seated, on 18
        // boards and one bye.
        if (seated.size() + away.size() != kPlayers) {
            out.problems.push_back(fmt::format("round {}: {} seated, {} away", round, seated.size(), away.size()));
        }
        op(desk.publish_round(), "published");

        for (const auto& pairing : generated->pairings) {
            // Drawn for every board, even where a line below replaces it, so the fixed results
            // don't shift the random stream for the boards after them.
            HumanResultKind kind = drawn_result(rng, rating_of(desk, pairing.white), rating_of(desk, pairing.black));
            if (round == 5 && pairing.board == generated->pairings.size()) kind = HumanResultKind::DoubleForfeit;
            if (round == 6 && pairing.board == 2) kind = HumanResultKind::AdjournedDrawForPairing;
            if (round == 7 && pairing.board == 3) kind = HumanResultKind::WhiteForfeitWin;
            op(desk.record_result(pairing.board, kind, false, ""), "result");
        }
        if (round == 2) op(desk.record_result(1, HumanResultKind::Draw, false, "score sheets disagree; draw agreed"), "correction");
        // Board 3 was given a white forfeit win in this same round, so this takes back a forfeit
        // that the desk has already recorded.
        if (round == 7) op(desk.record_result(3, HumanResultKind::WhiteWin, false, "the game was played after all"), "forfeit corrected");
        if (round == 8) op(desk.record_result(4, HumanResultKind::BlackWin, false, "Sigurðsson's sheet: 0-1"), "correction");
    }
    op(desk.finish(), "finish");
    out.trf = write_trf(desk.config(), desk.players());

    // The export carries every player's every round, as the desk holds it.
    const auto t = read_trf(out.trf);
    std::map<std::uint32_t, const DutchPlayer*> by_tpn;
    for (const auto& p : desk.players()) by_tpn[p.tpn] = &p;
    ASSERT_EQ(t.players.size(), kPlayers);
    for (const auto& line : t.players) {
        const DutchPlayer& p = *by_tpn.at(line.tpn);
        ASSERT_EQ(p.history.size(), kRounds) << p.id;
        for (const auto& e : p.history) {
            const auto cell = trf_cell(line, e.round);
            ASSERT_TRUE(cell) << p.id << " round " << e.round;
            // The file has 0 for a round without an opponent, where the desk holds no id.
            EXPECT_EQ(cell->opponent, e.opponent ? player_of(desk, *e.opponent).tpn : 0u);
        }
    }
}

// The checks a reader of the file can make without the outside program.
void check_trf_reads_back(const std::string& trf) {
    std::size_t player_lines = 0;
    std::size_t pos = 0;
    // Steps from one CR LF to the next, so the last line needs one too; a lone CR or LF inside a
    // line is caught by the check below.
    while (pos < trf.size()) {
        const auto end = trf.find("\r\n", pos);
        ASSERT_NE(end, std::string::npos) << "line without CR LF at byte " << pos;
        const std::string_view line(trf.data() + pos, end - pos);
        EXPECT_EQ(line.find_first_of("\r\n"), std::string_view::npos);
        if (line.starts_with("001")) ++player_lines;
        pos = end + 2;
    }
    EXPECT_EQ(player_lines, kPlayers);

    const auto t = read_trf(trf);
    ASSERT_EQ(t.rounds, kRounds);
    std::map<std::uint32_t, const TrfPlayer*> by_tpn;
    for (const auto& p : t.players) by_tpn[p.tpn] = &p;
    for (const auto& p : t.players) {
        SCOPED_TRACE(fmt::format("TPN {}", p.tpn));
        ASSERT_EQ(p.cells.size(), kRounds);
        std::int32_t half = 0;
        for (std::uint32_t r = 1; r <= kRounds; ++r) {
            const auto cell = trf_cell(p, r);
            ASSERT_TRUE(cell) << "round " << r;
            half += trf_points(cell->result);
            // A bye or absence has no second cell to compare with, but its points are already in
            // the sum.
            if (cell->opponent == 0) {
                EXPECT_EQ(cell->color, '-');
                continue;
            }
            ASSERT_TRUE(by_tpn.contains(cell->opponent));
            // A game must appear in both players' lines, each with the other's TPN and with
            // different colours.
            const auto other = trf_cell(*by_tpn.at(cell->opponent), r);
            ASSERT_TRUE(other);
            EXPECT_EQ(other->opponent, p.tpn) << "round " << r;
            EXPECT_NE(other->color, cell->color) << "round " << r;
            // At most 2 half points in a game, not exactly 2: a double forfeit gives 0 to both.
            EXPECT_EQ(trf_points(other->result) + trf_points(cell->result) <= 2, true);
        }
        // The score column (81-84) against the cells.
        const auto line_start = trf.find(fmt::format("001 {:>4}", p.tpn));
        ASSERT_NE(line_start, std::string::npos);
        // Column 81 is offset 80 in bytes. Some names have letters of more than one byte in this
        // source, so the test also requires that they don't push the later columns along.
        const std::string score = trf_trimmed(std::string_view(trf).substr(line_start + 80, 4));
        EXPECT_EQ(score, fmt::format("{}.{}", half / 2, half % 2 ? 5 : 0));
    }
}

// Returns nothing when the build script is absent, fails or names a file that doesn't exist; the
// tests then skip what needs the program.
std::optional<fs::path> outside_program() {
    if (!fs::exists(VT_BUILD_BBP)) return std::nullopt;
    // Both tests may start the first build at once; one builds, the other waits.
    const auto lock_path = fs::temp_directory_path() / "vt-bbpPairings-build.lock";
    // O_CLOEXEC keeps the descriptor out of the build process, where an inherited copy could hold
    // the lock beyond the close below. If the file can't be opened, the build runs without a lock.
    const int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (lock >= 0) ::flock(lock, LOCK_EX);
    auto built = run_pairing_program(VT_BUILD_BBP, {}, 600s);
    if (lock >= 0) ::close(lock);
    if (!built || !built->success) return std::nullopt;
    // The path is the first line of the output; without a line break the whole output is taken.
    const auto path = trf_trimmed(built->out.substr(0, built->out.find('\n')));
    if (!fs::exists(path)) return std::nullopt;
    return fs::path(path);
}

// The outside program's own check of a finished tournament: exit 0 and
// whatever it reports, with the file kept for the message.
struct CheckAnswer {
    bool ok = false;
    std::string out;
    std::string err;
};

CheckAnswer outside_check(const fs::path& program, const std::string& trf, const fs::path& dir) {
    const auto file = dir / "export.trf";
    // The temporary stream is closed at the end of this statement, so the file is written out
    // before the program reads it. Binary mode keeps the CR LF line ends as they are.
    std::ofstream(file, std::ios::binary) << trf;
    const auto run = run_pairing_program(program.string(), {"--dutch", file.string(), "-c"}, 60s);
    if (!run) return {false, "", "could not run the checker"};
    return {run->success, run->out, run->err};
}

TEST(DeskRealSwissTest, BuiltInSolverCarriesTheEvent) {
    Scenario s;
    play_event(DutchPairingBackend::BuiltinPreview, std::nullopt, s);
    // A failed assertion in play_event returns only from there; without this the test would go on
    // to check an unfinished event.
    if (HasFatalFailure()) return;
    EXPECT_TRUE(s.problems.empty()) << fmt::format("{}", fmt::join(s.problems, "\n"));
    check_trf_reads_back(s.trf);

    const auto program = outside_program();
    // The skip comes after the checks on the play and the file, so those count even where the
    // program isn't available.
    if (!program) GTEST_SKIP() << "outside pairing program not available";
    ScratchDir dir("vt-desk-swiss");
    const auto answer = outside_check(*program, s.trf, dir.path());
    EXPECT_TRUE(answer.ok) << answer.err << "\n" << s.trf;
    // Rounds the built-in rules pair differently are listed, not failed.
    if (!answer.out.empty()) std::cout << "checker on the built-in pairings:\n" << answer.out << answer.err;
}

TEST(DeskRealSwissTest, OutsideProgramCarriesTheEvent) {
    const auto program = outside_program();
    // Here the program does the pairing, so without it there is nothing to play and the skip comes
    // first.
    if (!program) GTEST_SKIP() << "outside pairing program not available";
    Scenario s;
    play_event(DutchPairingBackend::BbpPairings, *program, s);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(s.problems.empty()) << fmt::format("{}", fmt::join(s.problems, "\n"));
    check_trf_reads_back(s.trf);

    ScratchDir dir("vt-desk-swiss");
    const auto answer = outside_check(*program, s.trf, dir.path());
    EXPECT_TRUE(answer.ok) << answer.err << "\n" << s.trf;
    // It prints one line per round checked, and a table for each round it
    // would have paired otherwise.
    EXPECT_EQ((answer.out + answer.err).find("Checker pairings"), std::string::npos) << answer.out << answer.err;
}

}  // namespace
}  // namespace vantorelle

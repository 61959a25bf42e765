/*
 * Checks the tournament report text produced by write_trf, write_trf_for_pairing and
 * write_trf_field. Whole files are compared byte for byte with stored fixtures, while the narrower
 * tests cut player lines out of the output and look at 1-based column ranges. Small builders
 * supply players, their round histories and their config entries. Apart from reading the fixtures,
 * everything happens in memory.
 */
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "trf/trf_writer.hpp"

namespace vantorelle {
namespace {

// Binary mode keeps the CR LF line ends that the comparison depends on. A missing fixture gives an
// empty string and so shows up as a failed comparison, not as an exception.
std::string read_fixture(const std::string& name) {
    std::ifstream in(std::string(VT_TESTDATA_DIR) + "/trf/" + name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Points are counted in halves: 2 is a win, 1 a draw, 0 a loss. The opponent is named by id, which
// the writer has to turn into a TPN. Forfeits pass `played` as false, and games without recorded
// colours pass no colour.
DutchHistoryEntry game(const char* opponent, std::uint32_t round, std::optional<Color> color, int points_half,
                       bool played = true) {
    DutchHistoryEntry e;
    e.opponent = opponent;
    e.round = round;
    e.color = color;
    e.points_half = points_half;
    e.played = played;
    return e;
}

// No opponent is set. `kind` may be empty, in which case the writer has to choose the letter from
// the points; RoundCells covers that.
DutchHistoryEntry bye(std::optional<ByeKind> kind, std::uint32_t round, int points_half) {
    DutchHistoryEntry e;
    e.round = round;
    e.bye_kind = kind;
    e.points_half = points_half;
    // Only the pairing-allocated bye is recorded as a downfloat; an empty kind compares unequal
    // and skips this.
    if (kind == ByeKind::U) e.float_direction = FloatDirection::Down;
    return e;
}

// The score is given in half points too, so 5 stands for 2.5. It is stored as passed and not added
// up from the history.
DutchPlayer player(const char* id, const char* name, std::uint32_t tpn, int score_half,
                   std::vector<DutchHistoryEntry> history) {
    DutchPlayer p;
    p.id = id;
    p.name = name;
    p.tpn = tpn;
    p.score_half = score_half;
    p.history = std::move(history);
    return p;
}

HumanPlayerConfig entry(const char* id, std::uint32_t rating, std::optional<PlayerTitle> title = std::nullopt,
                        std::optional<std::string> federation = std::nullopt,
                        std::optional<std::uint64_t> fide_id = std::nullopt,
                        std::optional<std::string> birth_date = std::nullopt) {
    HumanPlayerConfig h;
    h.id = id;
    // The id doubles as the name here. PlayerColumns shows that the printed name comes from the
    // DutchPlayer instead: entry "b" belongs to a line full of n's.
    h.name = id;
    h.rating = rating;
    h.title = title;
    h.federation = std::move(federation);
    h.fide_id = fide_id;
    h.birth_date = std::move(birth_date);
    return h;
}

constexpr auto W = Color::White;
constexpr auto B = Color::Black;

// Six players after three rounds: a forfeit in round 1, a player withdrawn
// after it, every kind of bye, non-ASCII names, players with and without
// title, federation, FIDE id and birth date.
struct HumanTournament {
    TournamentConfig config;
    std::vector<DutchPlayer> players;

    HumanTournament() {
        config.mode = TournamentMode::Human;
        config.event = "Open d'été";
        config.rounds = 5;
        config.initial_color = InitialColor::Black;
        config.player = {
            entry("p1", 2510, PlayerTitle::GM, "POL", 1111111, "1990/05/17"),
            entry("p2", 2405, PlayerTitle::IM, "GER", 2222222),
            entry("p3", 2100),
            entry("p4", 2300, PlayerTitle::FM, "RUS"),
            entry("p5", 0),
            entry("p6", 1800, std::nullopt, "NOR", std::nullopt, "2001"),
        };
        // Every game appears in both players' histories with opposite colours and points adding up
        // to 2, and each score equals the sum of its history: p1 has 2 + 1 + 2 = 5. Keep both
        // sides in step when changing a result.
        players = {
            player("p1", "Anna Kowalska", 1, 5, {game("p2", 1, W, 2), game("p5", 2, W, 1), game("p3", 3, B, 2)}),
            player("p2", "Jürgen Öster", 2, 4, {game("p1", 1, B, 0), game("p6", 2, B, 2), bye(ByeKind::F, 3, 2)}),
            player("p3", "Carla Díaz", 3, 3,
                   {game("p4", 1, W, 2, false), bye(ByeKind::H, 2, 1), game("p1", 3, W, 0)}),
            player("p4", "Dmitri Volkov", 4, 0, {game("p3", 1, B, 0, false)}),
            player("p5", "Eve Long", 5, 4, {game("p6", 1, W, 1), game("p1", 2, B, 1), bye(ByeKind::U, 3, 2)}),
            player("p6", "Zoë Ng", 6, 1, {game("p5", 1, B, 1), game("p2", 2, W, 0), bye(ByeKind::Z, 3, 0)}),
        };
        // Index 3 is p4, whose history ends with the round 1 forfeit.
        players[3].availability = Availability::Withdrawn;
    }
};

// An engine tournament after its first round; one game was never played
// (no colours recorded).
struct EngineTournament {
    TournamentConfig config;
    std::vector<DutchPlayer> players;

    // No player entries are configured, so the ratings in the file have to come from the TPN, as
    // PlayerColumns describes.
    EngineTournament() {
        config.format = FormatKind::Swiss;
        config.rounds = 2;
        players = {
            player("engine-1", "Stockfish 16", 1, 2, {game("engine-4", 1, W, 2)}),
            player("engine-2", "Toga II", 2, 0, {game("engine-3", 1, std::nullopt, 0, false)}),
            player("engine-3", "GNU Chess", 3, 2, {game("engine-2", 1, std::nullopt, 2, false)}),
            player("engine-4", "Fairy-Max", 4, 0, {game("engine-1", 1, B, 0)}),
        };
    }
};

TEST(TrfFileTest, MatchesGoldenFiles) {
    HumanTournament human;
    EngineTournament engines;

    // The plain exports come first, while p4's withdrawal is the only availability mark; the marks
    // set further down must not change them.
    EXPECT_EQ(write_trf(human.config, human.players), read_fixture("human-export.trf"));
    EXPECT_EQ(write_trf(engines.config, engines.players), read_fixture("engine-round1.trf"));

    // For pairing round 4: the withdrawn player and those who asked for a bye
    // are marked out of the round; everyone else is written as in the export.
    human.players[2].availability = Availability::FullPointBye;
    // Together with p4, three of the six players are now out of round 4: p3, p4 and p6.
    human.players[5].availability = Availability::HalfPointBye;
    EXPECT_EQ(write_trf_for_pairing(human.config, human.players, 4), read_fixture("human-round4-pairing.trf"));
    // The export never carries those marks.
    EXPECT_EQ(write_trf(human.config, human.players), read_fixture("human-export.trf"));
}

TEST(TrfFileTest, HeaderLines) {
    struct Case {
        std::optional<std::string> event;
        InitialColor color;
        std::uint32_t rounds;
        std::string expected;
    };
    // Each control character becomes exactly one blank: CR LF gives two, and the two-byte sequence
    // C2 85 gives one because it encodes a single character. The literal is split after the hex
    // escapes, since a following C or D would be read as another hex digit. Accented letters are
    // kept here, unlike in fixed-width fields.
    const Case cases[] = {
        {std::nullopt, InitialColor::White, 9,
         "012 Vantorelle tournament\r\n142 9\r\n092 FIDE_DUTCH_2026\r\n152 W\r\n"},
        {"Café Cup", InitialColor::Black, 11, "012 Café Cup\r\n142 11\r\n092 FIDE_DUTCH_2026\r\n152 B\r\n"},
        // Line breaks and other control characters (C0, DEL, C1) are blanked:
        // an event name cannot add records to the file.
        {"A\r\n001 fake\tB\x7f" "C\xc2\x85" "D", InitialColor::White, 1,
         "012 A  001 fake B C D\r\n142 1\r\n092 FIDE_DUTCH_2026\r\n152 W\r\n"},
    };
    for (const auto& c : cases) {
        TournamentConfig config;
        config.event = c.event;
        config.initial_color = c.color;
        config.rounds = c.rounds;
        // Without players the output is just the four header lines, the same four that
        // player_lines() skips.
        EXPECT_EQ(write_trf(config, {}), c.expected) << c.expected;
    }
}

TEST(TrfFileTest, FieldPlacement) {
    struct Case {
        std::string line;
        std::size_t column;
        std::size_t width;
        std::string text;
        std::string expected;
    };
    // For "12" at column 5 with width 4, columns 1 to 4 are filled with blanks and the field holds
    // "  12", which makes six blanks before the digits. Text made of digits and dots counts as a
    // number, even "1.5.", whereas the slashes in a date make it text. Characters outside ASCII
    // shrink to one "?", so that one character takes one column. A field reaching past the end
    // lengthens the line.
    const Case cases[] = {
        {"", 5, 4, "12", "      12"},        // numbers right-aligned after padding to the column
        {"", 81, 4, "1.5", std::string(80, ' ') + " 1.5"},
        {"", 11, 3, "GM", "          GM "},  // text left-aligned
        {"", 1, 3, "", "   "},
        {"001", 1, 3, "12345", "123"},        // cut to the width, numeric or not
        {"", 1, 33, std::string(40, 'x'), std::string(33, 'x')},
        {"abcdefghij", 3, 2, "XY", "abXYefghij"},  // what follows the field stays
        {"abcdefghij", 9, 4, "Z", "abcdefghZ   "},
        {"ab", 6, 1, "w", "ab   w"},
        {"", 1, 8, "Café ÅÖ", "Caf? ?? "},  // one "?" per character, not per byte
        {"", 1, 4, "\xff\xfe" "a", "??a "},
        {"", 1, 6, "a\r\nb\tc", "a  b c"},  // control characters become blanks
        {"", 1, 5, "1990/05/17", "1990/"},
        {"", 1, 10, "1990.05.17", "1990.05.17"},
        {"", 1, 6, "1.5.", "  1.5."},
    };
    for (const auto& c : cases) {
        // The field is written into the line in place, so each row works on a copy of its constant
        // input.
        std::string line = c.line;
        write_trf_field(line, c.column, c.width, c.text);
        EXPECT_EQ(line, c.expected) << "'" << c.text << "' at " << c.column;
    }
}

// Columns 1-based as the layout counts them.
std::string cols(const std::string& line, std::size_t first, std::size_t last) {
    // substr would throw or quietly return less for a short line; the marker makes the comparison
    // fail and shows the line itself.
    if (line.size() < last) return "<short:" + line + ">";
    return line.substr(first - 1, last - first + 1);
}

// Splits the file at CR LF and drops the four header lines, so index 0 is the first player. A lone
// CR or LF does not split and stays visible inside its line.
std::vector<std::string> player_lines(const std::string& file) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < file.size()) {
        const auto end = file.find("\r\n", pos);
        if (end == std::string::npos) {
            // A last line without its line end is tagged, so that exact comparisons and length
            // checks on it fail.
            lines.push_back(file.substr(pos) + "<no CRLF>");
            break;
        }
        lines.push_back(file.substr(pos, end - pos));
        pos = end + 2;
    }
    // The minimum keeps the start iterator within range when the file has fewer than four lines.
    return std::vector<std::string>(lines.begin() + std::min<std::size_t>(4, lines.size()), lines.end());
}

TEST(TrfFileTest, PlayerColumns) {
    // Engines without player entries: rating 4000 − TPN, nothing else.
    std::vector<DutchPlayer> engines;
    // The values surround the limit of the formula: 3999 gives 1, 4000 gives 0, and larger TPNs
    // must stay at 0 instead of wrapping round in unsigned arithmetic.
    for (std::uint32_t tpn : {1u, 12u, 3999u, 4000u, 4001u, 9999u}) {
        engines.push_back(player("e", "E", tpn, 3, {}));
        // Each player needs an id of its own, and the builder was given the same one for all of
        // them.
        engines.back().id = "engine-" + std::to_string(tpn);
    }
    const auto lines = player_lines(write_trf(TournamentConfig{}, engines));
    ASSERT_EQ(lines.size(), engines.size());
    const char* ratings[] = {"3999", "3988", "   1", "   0", "   0", "   0"};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(cols(lines[i], 49, 52), ratings[i]) << i;
        EXPECT_EQ(cols(lines[i], 5, 8), cols(lines[i], 86, 89)) << "TPN repeated as rank";
        // The score of 3 half points is printed as 1.5.
        EXPECT_EQ(cols(lines[i], 81, 84), " 1.5");
        EXPECT_EQ(lines[i].size(), 89u) << "line ends after the rank without history";
    }

    // Entries are matched by id, not by position; a name is cut to 33 columns.
    TournamentConfig config;
    // The entries are listed as b, a while the players come as a, b, c, so matching by position
    // would swap the ratings. The twelve-digit FIDE id is one digit too long for its field.
    config.player = {entry("b", 0, PlayerTitle::WCM, "ENG", 123456789012ull, "1970-01-01"), entry("a", 2750)};
    const std::vector<DutchPlayer> players = {player("a", "Short", 1, -1, {}),
                                              player("b", std::string(40, 'n').c_str(), 2, 0, {}),
                                              player("c", "Nobody", 3, 0, {})};
    const auto p = player_lines(write_trf(config, players));
    ASSERT_EQ(p.size(), 3u);
    EXPECT_EQ(cols(p[0], 49, 52), "2750");
    EXPECT_EQ(cols(p[0], 11, 13), "   ");
    EXPECT_EQ(cols(p[0], 81, 84), "-0.5");
    EXPECT_EQ(cols(p[1], 11, 13), "WCM");
    // The name fills columns 15 to 47, and column 48 has to stay blank to separate it from the
    // rating.
    EXPECT_EQ(cols(p[1], 15, 48), std::string(33, 'n') + " ");
    EXPECT_EQ(cols(p[1], 49, 52), "   0") << "a listed rating of 0 is written as 0";
    EXPECT_EQ(cols(p[1], 54, 56), "ENG");
    // The id field has 11 columns, and the excess is cut at the right end, so the final 2 is lost.
    EXPECT_EQ(cols(p[1], 58, 68), "12345678901");
    EXPECT_EQ(cols(p[1], 70, 79), "1970-01-01");
    // Player c has no entry although others do, so the fallback applies to each player separately:
    // 4000 − 3 = 3997.
    EXPECT_EQ(cols(p[2], 49, 52), "3997");

    // A name cannot smuggle a line into the file.
    std::vector<DutchPlayer> sneaky = {player("x", "X\r\n001    9 fake", 1, 0, {})};
    const auto file = write_trf(TournamentConfig{}, sneaky);
    EXPECT_EQ(player_lines(file).size(), 1u);
    EXPECT_EQ(file.find('\n'), file.find("\r\n") + 1);
}

TEST(TrfFileTest, RoundCells) {
    struct Case {
        const char* what;
        DutchHistoryEntry entry;
        std::string cell;  // the 8 columns c … c+7
    };
    // A cell holds the opponent's TPN in four columns, then the colour and the result, each after
    // a blank. Results use 1, = and 0 for played games but +, D and - for unplayed ones. An
    // opponent missing from the list becomes 0 and does not stop the export. A bye without a kind
    // takes its letter from the points: 0 gives Z, 1 gives H, 2 gives U.
    const Case cases[] = {
        {"win as White", game("o", 1, W, 2), "   7 w 1"},
        {"draw as Black", game("o", 1, B, 1), "   7 b ="},
        {"loss", game("o", 1, W, 0), "   7 w 0"},
        {"forfeit win as Black", game("o", 1, B, 2, false), "   7 b +"},
        {"unplayed draw", game("o", 1, W, 1, false), "   7 w D"},
        {"forfeit loss without colour", game("o", 1, std::nullopt, 0, false), "   7 - -"},
        {"opponent not listed", game("gone", 1, W, 2), "   0 w 1"},
        {"pairing-allocated bye", bye(ByeKind::U, 1, 2), "0000 - U"},
        {"half-point bye", bye(ByeKind::H, 1, 1), "0000 - H"},
        {"full-point bye", bye(ByeKind::F, 1, 2), "0000 - F"},
        {"zero-point bye", bye(ByeKind::Z, 1, 0), "0000 - Z"},
        {"bye without kind, 1", bye(std::nullopt, 1, 1), "0000 - H"},
        {"bye without kind, 2", bye(std::nullopt, 1, 2), "0000 - U"},
        {"bye without kind, 0", bye(std::nullopt, 1, 0), "0000 - Z"},
    };
    for (const auto& c : cases) {
        // The same entry is tried in three rounds to show that the round number, not the position
        // in the history, decides the column.
        for (std::uint32_t round : {1u, 2u, 3u}) {
            auto e = c.entry;
            e.round = round;
            // The opponent's TPN of 7 is where the "   7" in the expected cells comes from; it
            // differs from the list position on purpose.
            const std::vector<DutchPlayer> players = {player("p", "P", 1, 0, {e}), player("o", "O", 7, 0, {})};
            const auto lines = player_lines(write_trf(TournamentConfig{}, players));
            // Cells start at column 92 and repeat every 10 columns, eight for the cell and two
            // blanks between, so round 3 starts at 112.
            const std::size_t col = 92 + 10 * (round - 1);
            EXPECT_EQ(cols(lines[0], col, col + 7), c.cell) << c.what << ", round " << round;
            EXPECT_EQ(lines[0].size(), col + 7) << c.what;
            // Everything from column 90 up to the cell must be blank. For round 3 that is 22
            // blanks: two separators and two empty rounds of ten.
            EXPECT_EQ(lines[0].substr(89), std::string(col - 90, ' ') + c.cell) << c.what;
        }
    }
}

TEST(TrfFileTest, CellsFollowTheirRound) {
    // Recorded out of order, round 2 missing, a stray round-0 entry, and two
    // entries for round 4 (the later one was recorded last and stands).
    const std::vector<DutchPlayer> players = {
        player("p", "P", 1, 0,
               {game("q", 3, W, 2), game("q", 0, W, 2), game("q", 1, B, 0), game("q", 4, W, 0),
                bye(ByeKind::H, 4, 1)}),
        player("q", "Q", 2, 0, {}),
    };
    const auto line = player_lines(write_trf(TournamentConfig{}, players))[0];
    const std::string gap = "  ";
    // Column 81 onwards holds the score, a blank, the rank and then the cells for rounds 1 to 4.
    // Round 2 stays as eight blanks so that the later cells keep their columns, the round 0 entry
    // leaves no trace, and round 4 shows the bye in place of the loss.
    EXPECT_EQ(line.substr(80), std::string(" 0.0") + " " + "   1" + gap + "   2 b 0" + gap + "        " + gap +
                                   "   2 w 1" + gap + "0000 - H");
}

TEST(TrfFileTest, PairingFileMarksOnlyUnavailablePlayers) {
    struct Case {
        Availability availability;
        std::string tail;  // from column 90
    };
    // A withdrawn player gets the same cell as a zero-point bye, so the two cannot be told apart
    // in the pairing file. The two leading blanks are columns 90 and 91.
    const Case cases[] = {
        {Availability::Active, ""},
        {Availability::ZeroPointBye, "  0000 - Z"},
        {Availability::HalfPointBye, "  0000 - H"},
        {Availability::FullPointBye, "  0000 - F"},
        {Availability::Withdrawn, "  0000 - Z"},
    };
    for (const auto& c : cases) {
        std::vector<DutchPlayer> players = {player("p", "P", 1, 0, {})};
        players[0].availability = c.availability;
        // With an empty history and round 1 being paired, the mark is the only cell on the line;
        // an active player's line ends after the rank.
        EXPECT_EQ(player_lines(write_trf_for_pairing(TournamentConfig{}, players, 1))[0].substr(89), c.tail);
        // The export of the same state has no cell.
        EXPECT_EQ(player_lines(write_trf(TournamentConfig{}, players))[0].size(), 89u);
    }
}

}  // namespace
}  // namespace vantorelle

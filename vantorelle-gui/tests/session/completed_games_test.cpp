/*
 * Checks the filtering, paging, JSON reading and session lookup of completed games against tables
 * of expected answers. The small builder and the six-game fixture supply the data, and results are
 * mostly reduced to game numbers, so a row can state its answer as a short list. Lower-casing of
 * non-ASCII names is compared with a real node process, and that test is skipped when node cannot
 * be used. The last test works by comparison instead: randomly drawn queries go both to a session
 * and to the plain function over the same list, and the two pages must be equal.
 */
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "json/reader.hpp"
#include "session/completed_games.hpp"
#include "session/session.hpp"
#include "support/scratch_dir.hpp"
#include "util/random.hpp"

namespace vantorelle {
namespace {

using test_support::ScratchDir;

// Defaults to round 1 and no opening, so tests that care only about names or results can leave
// both out. The strings are taken by value and moved into the aggregate, whose fields must stay in
// the order listed here.
CompletedGame game(std::uint64_t n, std::string white, std::string black, std::string result, std::string reason,
                   std::uint32_t round = 1, std::optional<std::string> opening = std::nullopt) {
    return CompletedGame{n, round, std::move(white), std::move(black), std::move(result), std::move(reason), 40,
                         std::move(opening)};
}

// Keeps the order of the games, so comparing the result with a list checks the order of a page as
// well as its members.
std::vector<std::uint64_t> numbers(const std::vector<CompletedGame>& games) {
    std::vector<std::uint64_t> out;
    for (const auto& g : games) out.push_back(g.game);
    return out;
}

// Six games of three engines, with every field a filter reads varied.
const std::vector<CompletedGame>& fixture() {
    // Built once on first use and shared by reference. The expected numbers in several tests
    // depend on these rows: "Alphabet" in game 6 catches an engine filter that matches prefixes,
    // game 5 has one name on both sides, and games 3, 4 and 5 are the technical ones. Changing a
    // row means going through the filter table and the session test again.
    static const std::vector<CompletedGame> games = {
        game(1, "Alpha", "Beta", "1-0", "White mates", 1, "book.pgn #1"),
        game(2, "Beta", "Alpha", "1/2-1/2", "Draw by repetition", 1, "book.pgn #2"),
        game(3, "Alpha", "Gamma", "0-1", "Black wins: White engine CRASHED", 2),
        game(4, "Gamma", "Beta", "1-0", "Black loses on time forfeit", 2, "Sicilian.epd #7"),
        game(5, "Gamma", "Gamma", "*", "Illegal move by White", 3),
        game(6, "Beta", "Alphabet", "0-1", "White resigns", 3, "book.pgn #3"),
    };
    // The reference stays valid for the rest of the program because the vector is static.
    return games;
}

// Each row sets only the filters it names; the rest stay unset and must not restrict the result.
// Six games fit on one default page, so the items are the complete answer and the total must equal
// their count.
TEST(CompletedGames, FiltersTable) {
    struct Case {
        const char* name;
        CompletedGameFilters filters;
        std::vector<std::uint64_t> expected;
    };
    // Conditions are joined with "and". In the last row "gamma" leaves games 3, 4 and 5, the
    // result "1-0" leaves only 4, and round 2 and the technical flag both hold for it. An empty
    // text counts as unset, whereas round 0 is a real value that simply matches nothing here.
    const std::vector<Case> cases = {
        {"no filters: every game", {}, {1, 2, 3, 4, 5, 6}},
        {"engine in any letter case, either colour", {.engine = "aLPHA"}, {1, 2, 3}},
        {"engine is whole-name equality, never a prefix", {.engine = "Alp"}, {}},
        {"engine and opponent: both colour orders", {.engine = "alpha", .opponent = "beta"}, {1, 2}},
        {"engine and opponent exclude a third engine", {.engine = "Alpha", .opponent = "Gamma"}, {3}},
        {"opponent alone: every game of that engine", {.opponent = "Beta"}, {1, 2, 4, 6}},
        {"same name twice: only a game with it on both sides", {.engine = "gamma", .opponent = "GAMMA"}, {5}},
        {"empty texts are no filter", {.engine = "", .opponent = "", .result = "", .termination = "", .opening = ""},
         {1, 2, 3, 4, 5, 6}},
        {"result equals", {.result = "1-0"}, {1, 4}},
        {"result is not a substring", {.result = "1"}, {}},
        {"termination anywhere in the reason, any case", {.termination = "WHITE"}, {1, 3, 5, 6}},
        {"round", {.round = 2u}, {3, 4}},
        {"round 0 matches none here", {.round = 0u}, {}},
        {"opening substring, any case", {.opening = "BOOK"}, {1, 2, 6}},
        {"a non-empty opening filter drops games without one", {.opening = "#"}, {1, 2, 4, 6}},
        {"technical games", {.technical = true}, {3, 4, 5}},
        {"not technical", {.technical = false}, {1, 2, 6}},
        {"all conditions together", {.engine = "gamma", .result = "1-0", .round = 2u, .technical = true}, {4}},
    };
    for (const Case& c : cases) {
        const CompletedGamesPage page = completed_games_page(fixture(), c.filters);
        EXPECT_EQ(numbers(page.items), c.expected) << c.name;
        EXPECT_EQ(page.total, c.expected.size()) << c.name;
        // The page and size used are reported back even when the caller gave neither, here the
        // defaults 1 and 50.
        EXPECT_EQ(page.page, 1u) << c.name;
        EXPECT_EQ(page.page_size, 50u) << c.name;
    }
}

// The words are found anywhere in the reason and in either ASCII letter case, but their spelling
// is exact: "time forfeit" counts while "time-forfeit" does not, and "Null Move" counts while
// "nullmove" does not.
TEST(CompletedGames, TechnicalWords) {
    struct Case {
        const char* reason;
        bool technical;
    };
    const std::vector<Case> cases = {
        {"engine crash", true},        {"ILLEGAL move e2e5", true},       {"Null Move sent", true},
        {"time forfeit", true},        {"engine STALLED", true},          {"Protocol error", true},
        {"startup failed", true},      {"restart failed", true},          {"White mates", false},
        {"time-forfeit", false},       {"nullmove", false},               {"", false},
        // Only ASCII letters are folded: a Turkish dotted capital I stays.
        {"\xC4\xB0LLEGAL", false},
        // The reasons the games themselves carry for these faults.
        {"Fake loses on time", true},  {"Draw: Fake flagged, opponent cannot mate", true},
        {"Fake's connection terminates", true}, {"Fake's connection stalls", true},
        {"Fake made an illegal move", true},   {"Fake violated the protocol", true},
        {"Draw by 3-fold repetition", false},  {"Fake resigns", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_technical_reason(c.reason), c.technical) << c.reason;
}

// Node's String.prototype.toLowerCase of each text, or nothing without node.
std::optional<std::vector<std::string>> node_lower(const std::vector<std::string>& texts) {
    // Tests for a file at this path, so a bare command name would not be looked up in PATH.
    if (!std::filesystem::exists(VT_NODE)) return std::nullopt;
    ScratchDir scratch("vt-lower");
    std::string input = "[";
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) input += ',';
        input += '"' + texts[i] + '"';  // the fixtures hold no quote or backslash
    }
    input += "]";
    // The stream is a temporary, destroyed at the end of this statement. That flushes and closes
    // the file before node opens it.
    std::ofstream(scratch.path() / "in.json", std::ios::binary) << input;
    // Each lowered text is printed as hex on a line of its own, so its UTF-8 bytes pass through
    // the pipe as plain ASCII. The script uses only single quotes because the shell command wraps
    // it in double quotes. With -e, the first extra argument is process.argv[1].
    const std::string script =
        "const t=JSON.parse(require('fs').readFileSync(process.argv[1],'utf8'));"
        "for(const s of t)process.stdout.write(Buffer.from(s.toLowerCase()).toString('hex')+'\\n');";
    const std::string command =
        fmt::format("'{}' -e \"{}\" '{}'", VT_NODE, script, (scratch.path() / "in.json").string());
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return std::nullopt;
    std::vector<std::string> out;
    // Two hex digits per byte plus the newline and the terminator leave room for texts of up to
    // 2047 lowered bytes. A longer one would arrive in pieces, and the count check at the end
    // would then reject the whole answer.
    char line[4096];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::string hex(line);
        while (!hex.empty() && hex.back() == '\n') hex.pop_back();
        std::string bytes;
        // Turns each pair of digits into one byte: "c39f" becomes C3 9F, the UTF-8 form of ß. The
        // bound i + 1 keeps a lone last digit from being read as a pair.
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
            bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        }
        out.push_back(bytes);
    }
    // pclose comes first in the condition so that the child is always waited for, even when the
    // count is wrong. A failed script or a missing line gives no oracle at all rather than a
    // partial one.
    if (::pclose(pipe) != 0 || out.size() != texts.size()) return std::nullopt;
    return out;
}

TEST(CompletedGames, UnicodeNamesLowerCaseLikeNode) {
    const std::vector<std::string> names = {
        "ΟΔΥΣΣΕΥΣ",           // final sigma at the end, medial sigma inside
        "İstanbul Engine",    // dotted capital I: i and a combining dot
        "STRAẞE",             // capital sharp s
        "Ἀλκιβιάδης ΣΟΦΟΣ",  // Greek with a breathing mark and a final sigma before a space
        "ЖУРАВЛЬ Ёлка",       // Cyrillic
        "Stockfish 16.1",
    };
    // Node is asked once for the whole list, and its answers come back in the same order, so index
    // i means the same name in both vectors.
    const auto oracle = node_lower(names);
    if (!oracle) GTEST_SKIP() << "node is not installed (" << VT_NODE << "); the lower-case oracle is missing";

    std::vector<CompletedGame> games;
    // Game i + 1 carries name i, which lets the loop below predict the one number each filter must
    // find.
    for (std::size_t i = 0; i < names.size(); ++i) games.push_back(game(i + 1, names[i], "Other", "1-0", "x"));
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Compares the prepared filter text itself with node, so a wrong lowering shows here even
        // if names and filters were lowered wrongly in the same way and still matched each other.
        EXPECT_EQ(prepare_filters({.engine = names[i]}).engine, (*oracle)[i]) << names[i];
        // The node-lowered text, and the name as it is, each find exactly that game.
        for (const std::string& filter : {(*oracle)[i], names[i]}) {
            const auto page = completed_games_page(games, {.engine = filter});
            EXPECT_EQ(numbers(page.items), std::vector<std::uint64_t>{i + 1}) << filter;
        }
    }
    // Names that differ from the filter beyond letter case stay apart.
    const auto page = completed_games_page(games, {.engine = "straße"});
    // Game 3 is "STRAẞE": the capital sharp s lowers to ß, so the two names become equal.
    EXPECT_EQ(numbers(page.items), std::vector<std::uint64_t>{3});
    // Lower-casing does not turn ß into "ss" as full case folding would, so this spelling finds
    // nothing.
    EXPECT_EQ(completed_games_page(games, {.engine = "strasse"}).total, 0u);
}

// With 120 games neither 50 nor 100 divides the list evenly, so the last page is a partial one of
// 20 in both cases. The total stays 120 whatever page is asked for.
TEST(CompletedGames, Paging) {
    std::vector<CompletedGame> games;
    for (std::uint64_t i = 1; i <= 120; ++i) games.push_back(game(i, "A", "B", "1-0", "White mates"));
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        const char* name;
        std::optional<std::uint64_t> page;
        std::optional<std::uint64_t> page_size;
        // The values the answer reports after adjustment: a page below 1 becomes 1, and the size
        // is held between 1 and 100. The page is not pulled back to the last one that has items.
        std::uint64_t used_page;
        std::uint64_t used_size;
        std::uint64_t first;  // 0: no items
        std::size_t count;
    };
    // Page 3 of 50 skips (3 - 1) * 50 = 100 games and so starts at 101. For page 2^63 of 100 the
    // skip does not fit in 64 bits; the answer must be an empty page that still reports the
    // requested number.
    const std::vector<Case> cases = {
        {"defaults: page 1 of 50", {}, {}, 1, 50, 1, 50},
        {"page 0 is page 1", 0u, 10u, 1, 10, 1, 10},
        {"size 0 is 1", 2u, 0u, 2, 1, 2, 1},
        {"size 500 is 100", 2u, 500u, 2, 100, 101, 20},
        {"page 3 of 50 holds 101 to 120", 3u, 50u, 3, 50, 101, 20},
        {"page past the end", 4u, 50u, 4, 50, 0, 0},
        {"page 2^63 overflows the skip", 1ull << 63, 100u, 1ull << 63, 100, 0, 0},
        {"largest page and size", kMax, kMax, kMax, 100, 0, 0},
    };
    for (const Case& c : cases) {
        const auto page = completed_games_page(games, {.page = c.page, .page_size = c.page_size});
        EXPECT_EQ(page.total, 120u) << c.name;
        EXPECT_EQ(page.page, c.used_page) << c.name;
        EXPECT_EQ(page.page_size, c.used_size) << c.name;
        // Stops the test on a wrong count, since front and back below may not be called on an
        // empty vector.
        ASSERT_EQ(page.items.size(), c.count) << c.name;
        if (c.count > 0) {
            EXPECT_EQ(page.items.front().game, c.first) << c.name;
            // For the third page of 50 this is 101 + 20 - 1 = 120. Together with the count, it
            // pins both ends of the page.
            EXPECT_EQ(page.items.back().game, c.first + c.count - 1) << c.name;
        }
    }
    // An empty list is no error either: the requested page comes back unchanged with nothing in
    // it.
    const auto empty = completed_games_page({}, {.page = 3u});
    EXPECT_TRUE(empty.items.empty());
    EXPECT_EQ(empty.total, 0u);
    EXPECT_EQ(empty.page, 3u);
}

// Filters can be read from an object by field name or from an array by position. The refusal texts
// are compared word for word, so rewording a message in the reader breaks this test.
TEST(CompletedGames, JsonForms) {
    struct Accepted {
        const char* json;
        CompletedGameFilters expected;
    };
    // Missing and null both leave a field unset, and unknown keys are ignored whatever they hold;
    // names are case-sensitive, so "Engine" and "pageSize" count as unknown. An array gives the
    // fields in the order engine, opponent, result, termination, round, opening, technical, page,
    // page_size. The numbers 4294967295 and 18446744073709551615 are the largest that 32 and 64
    // bits hold. A page_size of 0 is kept as read, since the limits are applied only when paging.
    const std::vector<Accepted> accepted = {
        {"{}", {}},
        {R"({"engine":null,"round":null,"technical":null})", {}},
        {R"({"engine":"A","opponent":"B","result":"1-0","termination":"mate","round":4294967295,)"
         R"("opening":"x","technical":false,"page":18446744073709551615,"page_size":0})",
         {"A", "B", "1-0", "mate", 4294967295u, "x", false, std::numeric_limits<std::uint64_t>::max(), 0u}},
        {R"({"pageSize":7,"Engine":"x","extra":[1,{"a":2}]})", {}},
        {R"(["A",null,null,null,3,null,true,2,10])",
         {.engine = "A", .round = 3u, .technical = true, .page = 2u, .page_size = 10u}},
        {"[null,null,null,null,null,null,null,null,null]", {}},
    };
    for (const Accepted& c : accepted) {
        // The string_view picks the overload that parses text; the refusals below also use the one
        // that takes a parsed node.
        auto read = read_completed_game_filters(std::string_view(c.json));
        ASSERT_TRUE(read) << c.json << ": " << read.error();
        EXPECT_EQ(*read, c.expected) << c.json;
    }

    struct Refused {
        const char* json;
        const char* error;
    };
    // A repeated key is refused even when it is unknown, and an array must have exactly nine
    // elements. A whole number outside the field's range is an "invalid value", as 4294967296 is
    // for round, while a different kind of JSON is an "invalid type". That includes 1.0, which is
    // refused although it is whole.
    const std::vector<Refused> refused = {
        {R"({"engine":"A","engine":"B"})", "duplicate field `engine`"},
        {R"({"junk":1,"junk":2})", "duplicate field `junk`"},
        {"[null,null,null,null,null,null,null,null]", "invalid length 8, expected struct CompletedGameFilters with 9 elements"},
        {"[null,null,null,null,null,null,null,null,null,null]",
         "invalid length 10, expected struct CompletedGameFilters with 9 elements"},
        {R"("engine")", "invalid type: string \"engine\", expected struct CompletedGameFilters"},
        {"null", "invalid type: null, expected struct CompletedGameFilters"},
        {"42", "invalid type: integer `42`, expected struct CompletedGameFilters"},
        {R"({"round":"3"})", "invalid type: string \"3\", expected u32"},
        {R"({"round":4294967296})", "invalid value: integer `4294967296`, expected u32"},
        {R"({"page":-1})", "invalid value: integer `-1`, expected u64"},
        {R"({"page_size":2.5})", "invalid type: floating point `2.5`, expected u64"},
        {R"({"page":1.0})", "invalid type: floating point `1.0`, expected u64"},
        {R"({"technical":1})", "invalid type: integer `1`, expected a boolean"},
        {R"({"engine":7})", "invalid type: integer `7`, expected a string"},
        {R"(["A",null,null,null,null,null,"yes",null,null])", "invalid type: string \"yes\", expected a boolean"},
    };
    for (const Refused& c : refused) {
        // The JSON itself must parse, so that the refusal comes from reading the filters and not
        // from the parser.
        auto node = parse_json(c.json);
        ASSERT_TRUE(node) << c.json;
        auto read = read_completed_game_filters(*node);
        ASSERT_FALSE(read) << c.json;
        EXPECT_EQ(read.error(), c.error) << c.json;
        // The text form names the place.
        auto located = read_completed_game_filters(std::string_view(c.json));
        ASSERT_FALSE(located) << c.json;
        // The same message comes first and the position follows it, so both forms can share one
        // expected text.
        EXPECT_TRUE(located.error().starts_with(c.error)) << located.error();
        EXPECT_NE(located.error().find(" at line 1 column "), std::string::npos) << located.error();
    }
    // Text that is not complete JSON is reported as a failed read too.
    EXPECT_FALSE(read_completed_game_filters(std::string_view("{")));
}

// Beta plays in games 1, 2, 4 and 6. A page of two holds the first two of them, while the total
// still counts all four.
TEST(CompletedGames, SessionPagesItsState) {
    Session session;
    session.state().with([](SessionState& s) { s.all_completed_games = fixture(); });
    auto page = session.completed_games({.engine = "beta", .page_size = 2u});
    ASSERT_TRUE(page) << page.error();
    EXPECT_EQ(numbers(page->items), (std::vector<std::uint64_t>{1, 2}));
    EXPECT_EQ(page->total, 4u);

    // A holder that failed poisons the state for every later reader.
    EXPECT_THROW(session.state().with([](SessionState&) -> int { throw std::runtime_error("boom"); }),
                 std::runtime_error);
    // The poisoned state comes back as an error value and does not throw at the caller.
    auto poisoned = session.completed_games({});
    ASSERT_FALSE(poisoned);
    EXPECT_EQ(poisoned.error(), "session state poisoned");
}

// The index kept in the session state answers exactly as the plain walk,
// while games are appended and after the list is replaced.
TEST(CompletedGames, IndexAnswersLikeThePlainWalk) {
    // Several entries differ only in letter case, including pairs that need more than ASCII
    // folding, such as the sigma forms and the dotted capital I. An index that groups names must
    // put these together just as the plain walk does.
    const std::vector<std::string> names = {"Alpha", "ALPHA", "alpha", "Beta", "ΣΟΦΟΣ", "σοφος", "İkarus", "i̇karus",
                                            "STRAẞE", "Ёлка"};
    const std::vector<std::string> reasons = {"White mates", "engine CRASH", "Time Forfeit", "İLLEGAL move",
                                              "Draw by repetition", "stalled", ""};
    const std::vector<std::string> results = {"1-0", "0-1", "1/2-1/2", "*"};
    const std::vector<std::optional<std::string>> openings = {std::nullopt, "Book.PGN #1", "Sicilian #2", "ΣΙΚΕΛΙΚΗ"};
    // A fixed seed lets the round and query printed on failure be reached again. Adding or moving
    // a draw changes every query after it.
    SeededRng rng(11);
    const auto pick = [&](const auto& list) { return list[rng.below(list.size())]; };
    // Gives nothing two times out of three, otherwise a list entry that is cut half of the time to
    // its first 1 to size bytes. The cut counts bytes, not characters, so "Ёлка" can end in the
    // middle of a letter and the filters must cope with that.
    const auto maybe = [&](const auto& list) -> std::optional<std::string> {
        if (rng.below(3) != 0) return std::nullopt;
        std::string text = pick(list);
        if (!text.empty() && rng.below(2) == 0) text = text.substr(0, rng.below(text.size()) + 1);
        return text;
    };

    Session session;
    std::vector<CompletedGame> games;
    for (int round = 0; round < 6; ++round) {
        // The list grows from 80 to 320 games over the first four rounds, then starts again at 80.
        // The new games are again numbered from 1, so numbers alone do not tell the new list from
        // the old one.
        if (round == 4) games.clear();  // a fresh list replaces the indexed one
        for (int i = 0; i < 80; ++i) {
            games.push_back(game(games.size() + 1, pick(names), pick(names), pick(results), pick(reasons),
                                 static_cast<std::uint32_t>(rng.below(4)), pick(openings)));
        }
        session.state().with([&](SessionState& s) { s.all_completed_games = games; });
        for (int q = 0; q < 200; ++q) {
            CompletedGameFilters f;
            // Together with the next line this sets an engine in about 7 of 12 queries: 1/6 from
            // the possibly cut text, then half of the remaining 5/6 as a whole name.
            f.engine = rng.below(2) ? maybe(names) : std::nullopt;
            if (!f.engine && rng.below(2) == 0) f.engine = pick(names);
            f.opponent = rng.below(3) == 0 ? std::optional<std::string>(pick(names)) : std::nullopt;
            f.result = rng.below(4) == 0 ? std::optional<std::string>(pick(results)) : std::nullopt;
            f.termination = maybe(reasons);
            if (rng.below(4) == 0) f.round = static_cast<std::uint32_t>(rng.below(4));
            // Texts that also stand in names and reasons, so a check on the wrong field shows.
            static const std::vector<std::string> fragments = {"", "#", "e", "book", "σικ", "ΣΙΚ", "i̇", "a"};
            f.opening = rng.below(3) == 0 ? std::optional<std::string>(pick(fragments)) : std::nullopt;
            if (!f.termination && rng.below(3) == 0) f.termination = pick(fragments);
            if (rng.below(3) == 0) f.technical = rng.below(2) == 0;
            // Pages 0 to 3 and sizes 0 to 29 include the zeros that must be raised to 1.
            f.page = rng.below(4);
            f.page_size = rng.below(30);
            auto indexed = session.completed_games(f);
            ASSERT_TRUE(indexed) << indexed.error();
            // Compares the whole page, including its total and the page and size used, and stops
            // at the first difference.
            ASSERT_EQ(*indexed, completed_games_page(games, f)) << "round " << round << " query " << q;
        }
    }
}

}  // namespace
}  // namespace vantorelle

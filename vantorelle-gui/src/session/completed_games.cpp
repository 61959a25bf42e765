/*
 * Reads the filters for finished games from JSON and collects the page of games they ask for.
 * `read_filters` checks the fields and gives each refusal an offset, which the text overload turns
 * into a place. Matching exists twice: `completed_game_matches` compares a game's own texts, while
 * `CompletedGameIndex` numbers the distinct texts and answers each question once per text within a
 * call. Both feed `collect_page`, which counts and cuts the page, so a changed matching rule has
 * to be made in both. The index must be brought up to date with `update` before `page` is asked.
 */
#include "session/completed_games.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <unordered_set>

#include "json/describe.hpp"
#include "session/session.hpp"
#include "validation/text.hpp"

namespace vantorelle {
namespace {

// Field order of the record and of the array form.
constexpr std::array<std::string_view, 9> kFieldOrder{"engine", "opponent", "result",    "termination", "round",
                                                      "opening", "technical", "page", "page_size"};

// A refusal and where in the text it stands.
struct Refusal {
    std::string what;
    // The end of the refused value or key in the JSON text. The `JsonNode` overload has no text to
    // point into and drops it.
    std::size_t offset = 0;
};
using Step = std::expected<void, Refusal>;

std::unexpected<Refusal> wrong_type(const JsonNode& n, std::string_view expected) {
    return std::unexpected(Refusal{json_invalid_type(json_describe(n), expected), n.span().end});
}

Step read_field(const JsonNode& n, std::optional<std::string>& out) {
    // Null means the same as leaving the key out: `out` stays empty and no filter applies. The
    // other overloads follow this rule too.
    if (n.is_null()) return {};
    if (!n.is_string()) return wrong_type(n, "a string");
    out = n.as_string();
    return {};
}

Step read_field(const JsonNode& n, std::optional<bool>& out) {
    if (n.is_null()) return {};
    if (!n.is_bool()) return wrong_type(n, "a boolean");
    out = n.as_bool();
    return {};
}

template <typename T>
    requires(std::same_as<T, std::uint32_t> || std::same_as<T, std::uint64_t>)
Step read_field(const JsonNode& n, std::optional<T>& out) {
    constexpr std::string_view name = std::same_as<T, std::uint32_t> ? "u32" : "u64";
    if (n.is_null()) return {};
    if (n.kind() == JsonKind::Unsigned && n.as_u64() <= std::numeric_limits<T>::max()) {
        out = static_cast<T>(n.as_u64());
        return {};
    }
    // Integers that failed the range test above have the right type but a bad value, such as
    // 4294967296 for a u32. Anything else, such as a string, is refused as a wrong type, so this
    // test has to come second.
    if (n.is_integer()) return std::unexpected(Refusal{json_invalid_value(json_describe(n), name), n.span().end});
    return wrong_type(n, name);
}

Step read_at(std::size_t field, const JsonNode& n, CompletedGameFilters& out) {
    // The case numbers are positions in `kFieldOrder`, so the two must be changed together.
    // Callers pass 0 to 8, which leaves just 8, `page_size`, for the default.
    switch (field) {
        case 0: return read_field(n, out.engine);
        case 1: return read_field(n, out.opponent);
        case 2: return read_field(n, out.result);
        case 3: return read_field(n, out.termination);
        case 4: return read_field(n, out.round);
        case 5: return read_field(n, out.opening);
        case 6: return read_field(n, out.technical);
        case 7: return read_field(n, out.page);
        default: return read_field(n, out.page_size);
    }
}

std::expected<CompletedGameFilters, Refusal> read_filters(const JsonNode& value) {
    CompletedGameFilters out;
    if (value.is_object()) {
        // Duplicates are looked for before any value is read, so a repeated "page" is reported as
        // such even when its first value also has the wrong type. The set holds views of the keys,
        // which `value` keeps alive.
        std::unordered_set<std::string_view> seen;
        for (const JsonMember& m : value.members()) {
            if (!seen.insert(m.key).second) {
                return std::unexpected(Refusal{json_duplicate_field(m.key), m.key_span.end});
            }
        }
        for (const JsonMember& m : value.members()) {
            const auto field = std::find(kFieldOrder.begin(), kFieldOrder.end(), m.key);
            // Unknown keys are skipped, though one that appears twice has already been refused
            // above.
            if (field == kFieldOrder.end()) continue;
            if (auto ok = read_at(static_cast<std::size_t>(field - kFieldOrder.begin()), m.value, out); !ok) {
                return std::unexpected(std::move(ok.error()));
            }
        }
        return out;
    }
    if (value.is_array()) {
        // The array form has no optional tail: all nine places must be there, with null for a
        // filter that is not wanted.
        if (value.items().size() != kFieldOrder.size()) {
            return std::unexpected(Refusal{
                json_invalid_length(value.items().size(), "struct CompletedGameFilters with 9 elements"),
                value.span().end});
        }
        for (std::size_t i = 0; i < kFieldOrder.size(); ++i) {
            if (auto ok = read_at(i, value.items()[i], out); !ok) return std::unexpected(std::move(ok.error()));
        }
        return out;
    }
    return wrong_type(value, "struct CompletedGameFilters");
}

bool is_ascii(std::string_view s) {
    // Where `char` is signed, bytes from 0x80 up are negative and would pass the comparison
    // without the cast.
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

constexpr char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Full lower case of `text` compared to the already lower-cased `lowered`.
// An ASCII text lower-cases to its ASCII lower case, so it is compared in
// place; anything else goes through the full mapping.
bool lower_equals(std::string_view text, std::string_view lowered) {
    // The test is on `text`, not on the filter, because a non-ASCII letter can have an ASCII lower
    // case: the Kelvin sign becomes "k", so a name containing it can still equal an ASCII filter.
    if (is_ascii(text)) {
        // Besides ruling out unequal texts early, this keeps `lowered[i]` in range in the loop.
        if (text.size() != lowered.size()) return false;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (ascii_lower(text[i]) != lowered[i]) return false;
        }
        return true;
    }
    return validation_text::full_lower_case(text) == lowered;
}

bool ascii_lower_contains(std::string_view haystack, std::string_view lowered_needle) {
    // Just the haystack side is lowered, so the needle must already be lower case; a capital
    // letter in it would never match.
    return std::search(haystack.begin(), haystack.end(), lowered_needle.begin(), lowered_needle.end(),
                       [](char h, char n) { return ascii_lower(h) == n; }) != haystack.end();
}

// Whether the full lower case of `text` contains `lowered`.
bool lower_contains(std::string_view text, std::string_view lowered) {
    // Needed for an empty `text`: searching it for nothing returns its begin, which is also its
    // end and would read as not found.
    if (lowered.empty()) return true;
    if (is_ascii(text)) return ascii_lower_contains(text, lowered);
    return validation_text::full_lower_case(text).find(lowered) != std::string::npos;
}

}  // namespace

std::expected<CompletedGameFilters, std::string> read_completed_game_filters(const JsonNode& value) {
    auto read = read_filters(value);
    if (!read) return std::unexpected(std::move(read.error().what));
    return std::move(*read);
}

std::expected<CompletedGameFilters, std::string> read_completed_game_filters(std::string_view json) {
    auto node = parse_json(json);
    // A syntax error already comes with its own message; `json_located` is used for refusals of
    // well-formed JSON, whose offsets refer to this same `json`.
    if (!node) return std::unexpected(node.error().message());
    auto read = read_filters(*node);
    if (!read) return std::unexpected(json_located(read.error().what, json, read.error().offset));
    return std::move(*read);
}

// Lowers the filter texts once, so that they are not lowered again for each game. An absent text
// and an empty one both become empty, which the matchers take as no filter. The paging fields are
// left out because `collect_page` reads them from the original filters.
PreparedFilters prepare_filters(const CompletedGameFilters& f) {
    const auto lower = [](const std::optional<std::string>& s) {
        return s ? validation_text::full_lower_case(*s) : std::string();
    };
    // The values are given by position, and `opening` comes before `round` here, unlike in
    // `kFieldOrder`.
    return PreparedFilters{lower(f.engine),  lower(f.opponent), lower(f.result), lower(f.termination),
                           lower(f.opening), f.round,           f.technical};
}

bool is_technical_reason(std::string_view reason) {
    // The last three are how the game's own reason says "time forfeit" and
    // "crash" ("X loses on time", "Draw: X flagged, …", "X's connection
    // terminates"); without them those games are never technical.
    static constexpr std::array<std::string_view, 11> kWords{
        "crash",   "illegal", "null move",     "time forfeit", "stall",                 "protocol",
        "startup", "restart", "loses on time", "flagged",      "connection terminates"};
    // Any word found anywhere in the reason is enough, so "Engine restarted" counts through
    // "restart". New words must be written in lower case, since just the reason is lowered.
    return std::any_of(kWords.begin(), kWords.end(),
                       [&](std::string_view word) { return ascii_lower_contains(reason, word); });
}

bool completed_game_matches(const PreparedFilters& f, const CompletedGame& game) {
    const std::string_view e = f.engine;
    const std::string_view o = f.opponent;
    // With both names given, they must sit on opposite sides, in either colour order: "a" and "b"
    // accept A against B and B against A, but not A against C.
    if (!e.empty() && !o.empty()) {
        const bool e_white = lower_equals(game.white, e);
        const bool o_black = lower_equals(game.black, o);
        if (!(e_white && o_black) && !(lower_equals(game.white, o) && lower_equals(game.black, e))) return false;
    } else if (!e.empty() || !o.empty()) {
        // A single name is looked for on both sides, whichever of the two fields it came in.
        const std::string_view name = e.empty() ? o : e;
        if (!lower_equals(game.white, name) && !lower_equals(game.black, name)) return false;
    }
    if (!f.result.empty() && !lower_equals(game.result, f.result)) return false;
    if (!lower_contains(game.reason, f.termination)) return false;
    if (f.round && game.round != *f.round) return false;
    // A game without an opening is treated as having an empty one, so a non-empty opening filter
    // rejects it.
    if (!f.opening.empty() && !lower_contains(game.opening.value_or(std::string()), f.opening)) return false;
    // The flag has three states: true keeps technical endings, false keeps the others, and unset
    // keeps both.
    if (f.technical && is_technical_reason(game.reason) != *f.technical) return false;
    return true;
}

namespace {

// The page the filters ask for out of the games `matches` accepts, counting
// every match; one pass gives the two-pass answer.
template <typename Matches>
CompletedGamesPage collect_page(std::span<const CompletedGame> games, const CompletedGameFilters& filters,
                                Matches&& matches) {
    CompletedGamesPage page;
    // A requested size of 0 becomes 1, which also keeps the division below from dividing by zero.
    page.page_size = filters.page_size ? std::clamp<std::uint64_t>(*filters.page_size, 1, kMaxPageSize)
                                       : kDefaultPageSize;
    page.page = filters.page.value_or(1);
    // Page 0 is read as page 1, so `page.page - 1` below cannot wrap around.
    if (page.page == 0) page.page = 1;
    // An overflowing skip passes over every match.
    std::uint64_t skip = std::numeric_limits<std::uint64_t>::max();
    // Dividing the maximum tests the product without computing it. Page 3 with a size of 10 passes
    // and skips 20 matches.
    if (page.page - 1 <= std::numeric_limits<std::uint64_t>::max() / page.page_size) {
        skip = (page.page - 1) * page.page_size;
    }
    for (std::size_t i = 0; i < games.size(); ++i) {
        // `matches` gets the position rather than the game, because the index looks at its own row
        // for that position.
        if (!matches(i)) continue;
        // Before the increment, `total` is the zero-based number of this match, so with a skip of
        // 20 the 21st match is the first one taken. Counting goes on after the page is full, and a
        // page past the end comes back empty with the right total.
        if (page.total >= skip && page.items.size() < page.page_size) page.items.push_back(games[i]);
        ++page.total;
    }
    return page;
}

// Has to give the same result as the full mapping used in `prepare_filters`, or the index and the
// direct comparison would disagree.
std::string lower_text(const std::string& text) {
    if (!is_ascii(text)) return validation_text::full_lower_case(text);
    std::string out = text;
    for (char& c : out) c = ascii_lower(c);
    return out;
}

}  // namespace

CompletedGamesPage completed_games_page(std::span<const CompletedGame> games, const CompletedGameFilters& filters) {
    const PreparedFilters prepared = prepare_filters(filters);
    // Works from the games alone, which is why the index can fall back on it when its rows do not
    // fit.
    return collect_page(games, filters, [&](std::size_t i) { return completed_game_matches(prepared, games[i]); });
}

std::uint32_t CompletedGameIndex::intern(const std::string& text) {
    // A text's number is its position in both `texts_` and `lowered_`, so the two must grow
    // together. Interning "A", "B", "A" gives 0, 1, 0. Names, results, reasons and openings share
    // these numbers.
    const auto [it, added] = ids_.try_emplace(text, static_cast<std::uint32_t>(texts_.size()));
    if (added) {
        texts_.push_back(text);
        lowered_.push_back(lower_text(text));
    }
    return it->second;
}

bool CompletedGameIndex::indexes(const CompletedGame& g, const Row& row) const {
    // `kNoText` is not a position in `texts_`, so it is tested before the lookup. It also keeps a
    // missing opening apart from an empty one.
    const bool opening =
        g.opening ? row.opening != kNoText && texts_[row.opening] == *g.opening : row.opening == kNoText;
    return g.game == row.game && texts_[row.white] == g.white && texts_[row.black] == g.black &&
           texts_[row.result] == g.result && texts_[row.reason] == g.reason && opening;
}

void CompletedGameIndex::update(std::span<const CompletedGame> games) {
    // The list is expected to grow at its end. With 5 rows and 7 games, the fifth game is compared
    // with the last row, then games six and seven are added. A shorter list or a different game at
    // that place rebuilds the index; earlier games are not compared.
    if (rows_.size() > games.size() || (!rows_.empty() && !indexes(games[rows_.size() - 1], rows_.back()))) {
        *this = CompletedGameIndex();
    }
    rows_.reserve(games.size());
    for (std::size_t i = rows_.size(); i < games.size(); ++i) {
        const CompletedGame& g = games[i];
        rows_.push_back(Row{g.game, intern(g.white), intern(g.black), intern(g.result), intern(g.reason),
                            g.opening ? intern(*g.opening) : kNoText});
    }
}

CompletedGamesPage CompletedGameIndex::page(std::span<const CompletedGame> games,
                                            const CompletedGameFilters& filters) const {
    // Row i must describe game i. Equal counts are the one thing checked here, so the caller has
    // to pass the same list it gave to `update`.
    if (rows_.size() != games.size()) return completed_games_page(games, filters);
    const PreparedFilters f = prepare_filters(filters);

    // One answer per distinct text and question, worked out when first met.
    enum Question : std::size_t { kEngine, kOpponent, kResult, kTermination, kOpening, kTechnical, kQuestions };
    // Each text has six slots in a row, one per question: the result question for text 2 is at 2 *
    // 6 + 2 = 14. The answers depend on the filters, so the table lasts for this call alone.
    std::vector<std::uint8_t> memo(texts_.size() * kQuestions, 0);  // 0 not asked, 1 no, 2 yes
    const auto ask = [&](std::uint32_t id, Question q) {
        std::uint8_t& answer = memo[id * kQuestions + q];
        if (answer == 0) {
            const std::string& lower = lowered_[id];
            bool yes = false;
            switch (q) {
                case kEngine: yes = lower == f.engine; break;
                case kOpponent: yes = lower == f.opponent; break;
                case kResult: yes = lower == f.result; break;
                case kTermination: yes = lower.find(f.termination) != std::string::npos; break;
                case kOpening: yes = lower.find(f.opening) != std::string::npos; break;
                // Takes the original text, as `is_technical_reason` does its own lowering.
                default: yes = is_technical_reason(texts_[id]); break;
            }
            answer = yes ? 2 : 1;
        }
        return answer == 2;
    };

    const bool by_engine = !f.engine.empty();
    const bool by_opponent = !f.opponent.empty();
    return collect_page(games, filters, [&](std::size_t i) {
        const Row& r = rows_[i];
        // From here on the tests mirror `completed_game_matches` and must accept the same games.
        if (by_engine && by_opponent) {
            const bool engine_white = ask(r.white, kEngine) && ask(r.black, kOpponent);
            if (!engine_white && !(ask(r.white, kOpponent) && ask(r.black, kEngine))) return false;
        } else if (by_engine || by_opponent) {
            const Question q = by_engine ? kEngine : kOpponent;
            if (!ask(r.white, q) && !ask(r.black, q)) return false;
        }
        if (!f.result.empty() && !ask(r.result, kResult)) return false;
        if (!f.termination.empty() && !ask(r.reason, kTermination)) return false;
        // Rows do not hold the round, so it is read from the game itself.
        if (filters.round && games[i].round != *filters.round) return false;
        // `kNoText` has to be ruled out before `ask`, which would use it as a position. Rejecting
        // the game agrees with the direct path, where an empty opening contains no non-empty text.
        if (!f.opening.empty() && (r.opening == kNoText || !ask(r.opening, kOpening))) return false;
        if (filters.technical && ask(r.reason, kTechnical) != *filters.technical) return false;
        return true;
    });
}

std::expected<CompletedGamesPage, std::string> Session::completed_games(const CompletedGameFilters& filters) const {
    try {
        return state_->with([&](SessionState& s) -> std::expected<CompletedGamesPage, std::string> {
            // Updating and paging happen in one `with` call, so the list cannot change between
            // them and the row count fits. Later calls index just the games added since, unless
            // the list was replaced.
            s.completed_index.update(s.all_completed_games);
            return s.completed_index.page(s.all_completed_games, filters);
        });
    } catch (const LockPoisoned& poisoned) {
        return std::unexpected(std::string(poisoned.what()));
    }
}

}  // namespace vantorelle

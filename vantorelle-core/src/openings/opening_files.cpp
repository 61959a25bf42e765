/*
 * Reads opening books into lists of Opening, from PGN movetext or from EPD/FEN lines. Both readers
 * load the whole text and walk it with string views, so that text must outlive the views. PGN text
 * is cut into games, then tokens, then move texts, which a Game plays to check them. An EPD line
 * is rebuilt as a six-field FEN and checked the same way by parsing it. The first bad entry ends
 * the read with an error that names its place, and no partial list is returned.
 */
#include "openings/opening_files.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "chess/game.hpp"
#include "openings/source_file.hpp"
#include "util/text.hpp"

namespace vantorelle {
namespace {

// Walks the tokens of a text separated by Unicode white space (a no-break
// or ideographic space separates them like a blank does), without a list.
class Tokens {
public:
    explicit Tokens(std::string_view text) : text_(text) {}
    // Hands out views into the text, not copies. At the end it returns false and leaves `token`
    // unchanged, and trailing white space yields no empty token.
    bool next(std::string_view& token) {
        while (const std::size_t n = unicode_space_at(text_, pos_)) pos_ += n;
        if (pos_ >= text_.size()) return false;
        const std::size_t start = pos_;
        while (pos_ < text_.size() && unicode_space_at(text_, pos_) == 0) ++pos_;
        token = text_.substr(start, pos_ - start);
        return true;
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

// Walks the lines of a text, split at line feeds (a carriage return before
// one goes with it).
class Lines {
public:
    explicit Lines(std::string_view text) : text_(text) {}
    bool next(std::string_view& line) {
        // A final line feed starts no further line, but an empty line between two others is
        // returned, which keeps line counting right: "a\r\n\nb" gives "a", "" and "b".
        if (pos_ >= text_.size()) return false;
        const std::size_t nl = text_.find('\n', pos_);
        const std::size_t end = nl == std::string_view::npos ? text_.size() : nl;
        line = text_.substr(pos_, end - pos_);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        pos_ = nl == std::string_view::npos ? text_.size() : nl + 1;
        return true;
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

// A byte-order mark is no part of the first line: left in, it would turn the
// first tag into a move and the first FEN into a bad one.
std::string_view without_bom(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    return text;
}

bool is_tag_line(std::string_view line) { return line.starts_with('[') && line.ends_with(']'); }

// The movetext of each game: games are separated by tag lines alone. Each
// game is the stretch of the file from its first movetext line to its last,
// which splits into the same tokens as the lines joined by blanks.
std::vector<std::string_view> split_games(std::string_view text) {
    std::vector<std::string_view> games;
    const char* first = nullptr;
    const char* last = nullptr;
    Lines lines(text);
    std::string_view raw;
    while (lines.next(raw)) {
        const std::string_view line = trim_unicode_space(raw);
        // A blank line does not end a game; the movetext on both sides of it stays together.
        if (line.empty()) continue;
        if (is_tag_line(line)) {
            // Only the first of several tag lines closes a game, because `first` is null for the
            // rest.
            if (first) games.emplace_back(first, static_cast<std::size_t>(last - first));
            first = nullptr;
            continue;
        }
        if (!first) first = line.data();
        last = line.data() + line.size();
    }
    if (first) games.emplace_back(first, static_cast<std::size_t>(last - first));
    return games;
}

// An upper bound on the EPD lines that can become openings, to size the list once.
std::size_t count_entry_lines(std::string_view text) {
    std::size_t count = 0;
    Lines lines(text);
    for (std::string_view line; lines.next(line);) {
        // Only blanks and tabs are skipped, while the reader trims Unicode white space, so a line
        // holding just a no-break space is counted but yields no opening. Counting too many costs
        // nothing but capacity.
        std::size_t i = 0;
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i < line.size() && line[i] != '#' && line[i] != ';' && line[i] != '\r') ++count;
    }
    return count;
}

bool is_result(std::string_view t) { return t == "*" || t == "1-0" || t == "0-1" || t == "1/2-1/2"; }

// Pulls the move texts out of one game's movetext: brace comments,
// parenthesised variations, '$' glyphs, results and move numbers go.
class MoveTexts {
public:
    explicit MoveTexts(std::string_view game) : tokens_(game) {}

    bool next(std::string& move) {
        std::string_view token;
        while (tokens_.next(token)) {
            if (take(token, move)) return true;
        }
        return false;
    }

private:
    // Judges one token; false means it holds no move and the caller goes on to the next. Comment
    // and variation state lives in members because both can span many tokens. Comments are handled
    // first, so the parenthesis in "{(see" does not change the depth.
    bool take(std::string_view t, std::string& move) {
        // One token can close a comment, open another and still hold a move: "{a}e4" enters the
        // comment, drops "a}" and goes on with "e4".
        for (;;) {
            if (in_comment_) {
                const std::size_t close = t.find('}');
                if (close == std::string_view::npos) return false;
                in_comment_ = false;
                t.remove_prefix(close + 1);
                if (t.empty()) return false;
            }
            if (!t.starts_with('{')) break;
            in_comment_ = true;
            t.remove_prefix(1);
        }
        const auto opens = static_cast<std::int64_t>(std::count(t.begin(), t.end(), '('));
        const auto closes = static_cast<std::int64_t>(std::count(t.begin(), t.end(), ')'));
        if (depth_ > 0 || opens > 0) {
            // A token that touches a variation is dropped whole: "(2.Nf3" raises the depth to 1,
            // and "Nc6)" brings it back to 0 but is dropped too. The clamp matters because a
            // surplus ")" would otherwise cancel out the next "(".
            depth_ = std::max<std::int64_t>(0, depth_ + opens - closes);
            return false;
        }
        while (!t.empty() && t.back() == ')') t.remove_suffix(1);
        // Results must go before digits are stripped, or "1-0" would be left as "-0" and taken for
        // a move.
        if (t.empty() || t.front() == '$' || is_result(t)) return false;
        // Castling written with zeros keeps its first digit. Other tokens lose the move number and
        // its dots: "12...e5" gives "e5", "12." gives nothing, and "5.0-0" gives "0-0", since the
        // digits stop at the dot.
        if (!t.starts_with("0-0")) {
            while (!t.empty() && t.front() >= '0' && t.front() <= '9') t.remove_prefix(1);
            while (!t.empty() && t.front() == '.') t.remove_prefix(1);
            if (t.empty()) return false;
        }
        move.assign(t);
        std::replace(move.begin(), move.end(), '0', 'O');
        return true;
    }

    Tokens tokens_;
    bool in_comment_ = false;
    std::int64_t depth_ = 0;
};

}  // namespace

Result<std::vector<Opening>> read_pgn_book(const std::filesystem::path& path, std::uint32_t plies) {
    auto data = read_source_text(path);
    if (!data) return fail(std::move(data.error()));
    const std::vector<std::string_view> games = split_games(without_bom(*data));
    const std::string source = source_file_name(path);

    // One allocation for the list: growing it would briefly hold two copies.
    std::vector<Opening> openings;
    openings.reserve(games.size());
    std::string move;
    for (std::size_t number = 1; number <= games.size(); ++number) {
        Game game = Game::startpos();
        std::string san_line;
        MoveTexts texts(games[number - 1]);
        // The limit is tested before a move is pulled, so moves beyond it are neither read nor
        // checked. A `plies` of 0 sets no limit.
        while ((plies == 0 || game.moves().size() < plies) && texts.next(move)) {
            if (!game.play_text(move))
                return fail(CoreError::opening(
                    fmt::format("{} game {}: illegal book move '{}'", display_path(path), number, move)));
            if (!san_line.empty()) san_line += ' ';
            san_line += move;
        }
        // A game without moves gives no opening but keeps its number. If game 2 holds just "*",
        // game 3 is stored with index 1, while an error in it would say game 3.
        if (game.moves().empty()) continue;
        Opening opening;
        opening.source = source;
        opening.san_line = std::move(san_line);
        opening.index = openings.size();
        opening.moves = game.moves();
        openings.push_back(std::move(opening));
    }
    return openings;
}

Result<std::vector<Opening>> read_epd_openings(const std::filesystem::path& path) {
    auto data = read_source_text(path);
    if (!data) return fail(std::move(data.error()));
    const std::string source = source_file_name(path);

    const std::string_view text = without_bom(*data);
    std::vector<Opening> openings;
    openings.reserve(count_entry_lines(text));
    std::vector<std::string_view> fields;
    Lines lines(text);
    std::string_view raw;
    // The count advances for skipped lines too, so an error names the real line of the file.
    for (std::uint64_t number = 1; lines.next(raw); ++number) {
        const std::string_view line = trim_unicode_space(raw);
        if (line.empty() || line.front() == '#' || line.front() == ';') continue;
        fields.clear();
        Tokens tokens(line);
        for (std::string_view f; tokens.next(f);) fields.push_back(f);
        if (fields.size() < 4)
            return fail(CoreError::opening(fmt::format("{}:{}: not an EPD/FEN line", display_path(path), number)));

        std::string_view halfmove = "0";
        std::string_view fullmove = "1";
        const auto digits = [](std::string_view f) {
            return std::all_of(f.begin(), f.end(), [](char c) { return c >= '0' && c <= '9'; });
        };
        // Declared outside the branches because halfmove and fullmove may point into it until the
        // FEN is formatted.
        std::string operations;
        // Two numbers in fifth and sixth place mark a full FEN, and fields after them are ignored.
        // Otherwise everything from the fifth field on is read as EPD operations.
        if (fields.size() >= 6 && digits(fields[4]) && digits(fields[5])) {
            halfmove = fields[4];
            fullmove = fields[5];
        } else if (fields.size() > 4) {
            for (std::size_t i = 4; i < fields.size(); ++i) {
                if (i > 4) operations += ' ';
                operations += fields[i];
            }
            std::string_view rest = operations;
            // Cuts at semicolons: "hmvc 3; fmvn 10;" sets the counters to "3" and "10", and the
            // empty piece at the end is passed over. Other operations are ignored, and a repeated
            // one overrides the earlier value.
            for (;;) {
                const std::size_t semi = rest.find(';');
                const std::string_view op = trim_unicode_space(rest.substr(0, semi));
                if (op.size() > 4) {
                    if (op.starts_with("hmvc ")) halfmove = trim_unicode_space(op.substr(5));
                    else if (op.starts_with("fmvn ")) fullmove = trim_unicode_space(op.substr(5));
                }
                if (semi == std::string_view::npos) break;
                rest.remove_prefix(semi + 1);
            }
        }

        std::string fen = fmt::format("{} {} {} {} {} {}", fields[0], fields[1], fields[2], fields[3], halfmove, fullmove);
        // The parsed game serves only as a check; the opening stores the FEN text.
        if (auto checked = Game::from_fen(fen, false); !checked)
            return fail(CoreError::opening(
                fmt::format("{}:{}: {}", display_path(path), number, checked.error().message())));
        Opening opening;
        opening.source = source;
        opening.fen = fen;
        opening.index = openings.size();
        // The move has to come after the copy into `opening.fen`, since it gives up the string's
        // contents.
        opening.start_fen = std::move(fen);
        openings.push_back(std::move(opening));
    }
    return openings;
}

}  // namespace vantorelle

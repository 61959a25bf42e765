/*
 * Keeps a game's position, repetition history, move texts and counters in step while moves are
 * played, and translates FEN and move text at the boundary. Text enters through from_fen,
 * parse_uci_move or play_text, and the last two rely on the move generator for legality before
 * play changes anything. Castling is held internally as the king moving onto its own rook, so the
 * UCI functions convert to and from the e1g1 form outside Chess960. The game's counters are kept
 * apart from the position's own, which receive capped values. status only reads this state, and
 * its repetition count depends on play having maintained the history.
 */
#include "chess/game.hpp"
#include "util/text.hpp"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "chess/movegen.hpp"
#include "chess/notation.hpp"

namespace vantorelle {
namespace {

std::vector<std::string> split_fields(std::string_view text) {
    const auto words = split_ascii_words(text);
    return {words.begin(), words.end()};
}

// ASCII digits with at most one leading '+', at most 4294967295.
std::optional<std::uint32_t> read_counter(std::string_view s) {
    // Only one sign is dropped: "+5" reads as 5, while "++5" fails the digit test. A value such as
    // 4294967296 passes that test but is refused by from_chars as out of range.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    std::uint32_t v = 0;
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
    return v;
}

// KQkq as rook files for Chess960: K the rightmost rook of the back rank, Q the leftmost.
std::optional<std::string> castling_as_rook_files(const std::string& board, const std::string& castling) {
    std::vector<std::string_view> ranks;
    std::string_view rest = board;
    for (;;) {
        const auto slash = rest.find('/');
        ranks.push_back(rest.substr(0, slash));
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    if (ranks.size() != 8) return std::nullopt;
    std::string out;
    for (char c : castling) {
        // Letters that already name a rook file pass through unchanged, so a field may mix both
        // styles.
        if (c != 'K' && c != 'Q' && c != 'k' && c != 'q') {
            out += c;
            continue;
        }
        const bool white = c == 'K' || c == 'Q';
        const std::string_view back = white ? ranks[7] : ranks[0];
        const char rook = white ? 'R' : 'r';
        const char king = white ? 'K' : 'k';
        unsigned file = 0;
        std::optional<unsigned> first;
        std::optional<unsigned> last;
        std::optional<unsigned> king_file;
        for (char b : back) {
            if (b >= '0' && b <= '9') {
                // Capping at 255 keeps a long run of digits from wrapping round to a file that
                // looks valid; the check against 7 below then refuses it.
                file = std::min(255U, file + static_cast<unsigned>(b - '0'));
            } else {
                if (b == rook) {
                    if (!first) first = file;
                    last = file;
                }
                if (b == king) king_file = file;
                file = std::min(255U, file + 1);
            }
        }
        const bool short_side = c == 'K' || c == 'k';
        // For "R3K2R" the scan finds rooks on files 0 and 7 and the king on 4, so K picks 7 and
        // becomes 'H', while Q picks 0 and becomes 'A'.
        const auto chosen = short_side ? last : first;
        if (!chosen || *chosen > 7) return std::nullopt;
        // A K whose only rook stands left of the king (or a Q right of it)
        // would otherwise turn into the other side's right.
        if (king_file && (short_side ? *chosen < *king_file : *chosen > *king_file)) return std::nullopt;
        out += static_cast<char>((white ? 'A' : 'a') + *chosen);
    }
    return out;
}

}  // namespace

Game Game::startpos() { return Game(Position::startpos()); }

Result<Game> Game::from_fen(std::string_view fen, bool chess960) {
    auto bad = [&] { return fail(CoreError::chess(fmt::format("bad FEN '{}'", fen))); };
    auto fields = split_fields(fen);
    if (fields.size() == 4) {
        fields.emplace_back("0");
        fields.emplace_back("1");
    }
    if (fields.size() != 6) return bad();
    const auto halfmove = read_counter(fields[4]);
    auto fullmove = read_counter(fields[5]);
    if (!halfmove || !fullmove) return bad();
    if (*fullmove == 0) fullmove = 1;
    // The position sees at most 100 and 65535, but the game stores the full values further down. A
    // halfmove field of 140 thus reaches the position as 100, while status can still count on to
    // 150.
    fields[4] = std::to_string(std::min<std::uint32_t>(*halfmove, 100));
    fields[5] = std::to_string(std::min<std::uint32_t>(*fullmove, 65535));
    if (chess960 && fields[2] != "-") {
        auto rewritten = castling_as_rook_files(fields[0], fields[2]);
        if (!rewritten) return bad();
        fields[2] = std::move(*rewritten);
    }
    const std::string normalised =
        fmt::format("{} {} {} {} {} {}", fields[0], fields[1], fields[2], fields[3], fields[4], fields[5]);
    auto pos = Position::from_fen(normalised, chess960);
    if (!pos) return bad();
    // The constructor puts the start position into the history, so it counts as its own first
    // occurrence for repetition.
    Game g(*pos);
    g.start_fen_ = std::string(fen);
    g.halfmove_clock_ = *halfmove;
    g.fullmove_number_ = *fullmove;
    g.chess960_ = chess960;
    return g;
}

std::string Game::fen() const {
    // The position's text supplies the board, side and castling fields; the en-passant field is
    // replaced and the position's capped counters are dropped for the game's own.
    auto fields = split_fields(position_.fen(chess960_ ? CastlingStyle::RookFiles : CastlingStyle::Kqkq));
    const auto ep = position_.legal_ep_square();
    fields[3] = ep ? square_name(*ep) : "-";
    return fmt::format("{} {} {} {} {} {}", fields[0], fields[1], fields[2], fields[3], halfmove_clock_,
                       fullmove_number_);
}

std::string Game::uci_text(Move m) const {
    if (chess960_) return to_uci(m);
    const Color us = position_.side_to_move();
    Square to = m.to();
    // Castling arrives as king onto rook, so e1h1 is written e1g1 and e1a1 is written e1c1. A
    // missing castling right compares unequal to the target, which leaves an ordinary king move
    // alone.
    if (m.from() == position_.king_square(us)) {
        const int back = us == Color::White ? 0 : 7;
        if (to == position_.castling_rook(us, CastleSide::Short)) to = make_square(6, back);
        if (to == position_.castling_rook(us, CastleSide::Long)) to = make_square(2, back);
    }
    const auto promo = m.promotion();
    return to_uci(promo ? Move(m.from(), to, *promo) : Move(m.from(), to));
}

std::string Game::play(Move m) {
    // SAN, UCI text, mover and target all have to be read before apply, since they describe the
    // board the move starts from.
    std::string san = to_san(position_, m);
    std::string uci = uci_text(m);
    const Color us = position_.side_to_move();
    const auto mover = position_.piece_at(m.from());
    const auto target = position_.piece_at(m.to());
    // The colour test keeps castling, whose target is the player's own rook, from counting as a
    // capture. En passant has an empty target but is covered by the pawn test.
    const bool restart =
        (mover && mover->kind == PieceKind::Pawn) || (target && target->color == opposite(us));
    if (restart) {
        halfmove_clock_ = 0;
    } else if (halfmove_clock_ != UINT32_MAX) {
        ++halfmove_clock_;
    }
    if (us == Color::Black && fullmove_number_ != UINT32_MAX) ++fullmove_number_;
    position_.apply(m);
    // Positions before a capture or pawn move cannot occur again, so they are dropped before the
    // new one is added; history_ therefore still ends with the current position.
    if (restart) history_.clear();
    history_.push_back(position_);
    moves_.push_back(std::move(uci));
    return san;
}

Result<Move> Game::parse_uci_move(std::string_view text) const {
    auto parsed = parse_uci(text);
    if (!parsed) return fail(CoreError::chess(fmt::format("bad move '{}'", text)));
    Move m = *parsed;
    const Color us = position_.side_to_move();
    const int back = us == Color::White ? 0 : 7;
    // With the right present, e1g1 becomes e1h1, the form the generator produces. Promotions are
    // left out because rebuilding the move would drop the promotion piece and let "e1g1q" pass as
    // castling.
    if (!chess960_ && m.from() == make_square(4, back) && position_.king_square(us) == m.from() && !m.is_promotion()) {
        Square to = m.to();
        const auto short_rook = position_.castling_rook(us, CastleSide::Short);
        const auto long_rook = position_.castling_rook(us, CastleSide::Long);
        if (to == make_square(6, back) && short_rook) to = *short_rook;
        if (to == make_square(2, back) && long_rook) to = *long_rook;
        m = Move(m.from(), to);
    }
    if (!is_legal(position_, m)) return fail(CoreError::chess(fmt::format("illegal move '{}'", text)));
    return m;
}

Result<std::string> Game::play_text(std::string_view text) {
    // UCI is tried first and its error is discarded, so the message further down covers both
    // readings and quotes the text as given.
    if (const auto m = parse_uci_move(text)) return play(*m);
    std::string san(text);
    while (!san.empty() && (san.back() == '?' || san.back() == '!')) san.pop_back();
    // Lets castling written with zeros, "0-0", match the "O-O" that parse_san expects.
    std::replace(san.begin(), san.end(), '0', 'O');
    const auto m = parse_san(position_, san);
    if (!m) return fail(CoreError::chess(fmt::format("illegal move '{}'", text)));
    return play(*m);
}

GameStatus Game::status() const {
    // Comes before the draw tests, so a mating move that also brings the clock to 150 is still
    // checkmate.
    if (!has_legal_move(position_)) return position_.in_check() ? GameStatus::Checkmate : GameStatus::Stalemate;
    if (cannot_mate(position_, Color::White) && cannot_mate(position_, Color::Black))
        return GameStatus::InsufficientMaterial;
    std::size_t repeats = 0;
    for (const Position& p : history_)
        if (p.same_position(position_)) ++repeats;
    // The count includes the current position, the last entry of history_. Five occurrences and
    // 150 half-moves (75 by each side) are tested before the weaker limits of three and 100, which
    // would otherwise hide them.
    if (repeats >= 5) return GameStatus::FivefoldRepetition;
    if (halfmove_clock_ >= 150) return GameStatus::SeventyFiveMoveRule;
    if (repeats >= 3) return GameStatus::ThreefoldRepetition;
    if (halfmove_clock_ >= 100) return GameStatus::FiftyMoveRule;
    return GameStatus::Ongoing;
}

}  // namespace vantorelle

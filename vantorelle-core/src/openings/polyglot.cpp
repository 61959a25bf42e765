/*
 * Turns the bytes of a Polyglot book into moves and opening lines. Opening a book decodes its
 * entries and sorts them by key, which the binary searches of a probe depend on. A probe hashes
 * the game's position, finds the run of entries with that key, draws one by weight and checks it
 * against the legal moves. Opening lines come from repeated probes along walks from the start
 * position, each with a generator of its own.
 */
#include "openings/polyglot.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "chess/notation.hpp"
#include "openings/source_file.hpp"
#include "util/text.hpp"

namespace vantorelle {
namespace {

using polyglot_detail::kRandom64;

constexpr std::size_t kEntrySize = 16;
constexpr std::size_t kMaxLines = 256;
constexpr std::uint64_t kMaxWalks = 1024;

// Shifts the bytes in from the most significant end, so 01 02 gives 258. The cast keeps a byte of
// 0x80 or more from being sign-extended over the higher bits; `bytes` may be at most 8.
std::uint64_t read_be(const char* p, int bytes) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | static_cast<unsigned char>(p[i]);
    return v;
}

// The move of an entry as UCI text; none for a promotion code of 5 to 7.
std::optional<std::string> decode_move(std::uint16_t move) {
    // Three-bit fields from the low end: target file and rank, source file and rank, promotion.
    // For e2e4 that is 4 + 3*8 + 4*64 + 1*512 = 796.
    const int to_file = move & 7;
    const int to_rank = (move >> 3) & 7;
    const int from_file = (move >> 6) & 7;
    const int from_rank = (move >> 9) & 7;
    const int promotion = (move >> 12) & 7;
    if (promotion > 4) return std::nullopt;
    std::string text{static_cast<char>('a' + from_file), static_cast<char>('1' + from_rank),
                     static_cast<char>('a' + to_file), static_cast<char>('1' + to_rank)};
    // Code 1 appends 'n' and code 4 'q'; 0 leaves a plain four-character move.
    if (promotion > 0) text += "nbrq"[promotion - 1];
    return text;
}

// Castling stored as king takes rook, for when that form is not a legal move
// of the game as it stands.
std::optional<std::string_view> king_two_squares(std::string_view text) {
    // Looks at the text alone, not at which piece stands on the square, so the caller must still
    // check that the result is legal.
    if (text == "e1h1") return "e1g1";
    if (text == "e1a1") return "e1c1";
    if (text == "e8h8") return "e8g8";
    if (text == "e8a8") return "e8c8";
    return std::nullopt;
}

}  // namespace

int piece_code_at(const Position& pos, int square) {
    const auto piece = pos.piece_at(static_cast<Square>(square));
    if (!piece) return kPolyglotEmpty;
    // Relies on `PieceKind` counting from pawn 0 to king 5, which puts the Black pieces at 6 to
    // 11.
    return static_cast<int>(piece->kind) + (piece->color == Color::White ? 0 : 6);
}

std::uint64_t polyglot_key(const Position& pos) {
    std::uint64_t key = 0;
    for (int square = 0; square < 64; ++square) {
        const int code = piece_code_at(pos, square);
        if (code == kPolyglotEmpty) continue;
        // Polyglot kinds interleave the colours: Black pawn 0, White pawn 1, ….
        const int kind = 2 * (code % 6) + (code < 6 ? 1 : 0);
        // A White knight has code 1 and so kind 3; on square 6 it uses number 3*64 + 6 = 198. The
        // highest index is 11*64 + 63 = 767, just below the castling numbers.
        key ^= kRandom64[static_cast<std::size_t>(64 * kind + square)];
    }
    if (pos.castling_rook(Color::White, CastleSide::Short)) key ^= kRandom64[768];
    if (pos.castling_rook(Color::White, CastleSide::Long)) key ^= kRandom64[769];
    if (pos.castling_rook(Color::Black, CastleSide::Short)) key ^= kRandom64[770];
    if (pos.castling_rook(Color::Black, CastleSide::Long)) key ^= kRandom64[771];
    if (const auto ep = pos.ep_square()) {
        const Color us = pos.side_to_move();
        // A pawn attacking the target stands one rank behind it, on a neighbouring file.
        const int rank = rank_of(*ep) + (us == Color::White ? -1 : 1);
        const int file = file_of(*ep);
        // A flag rather than an XOR inside the loop: with a pawn on both neighbouring files two
        // XORs of the same number would cancel out.
        bool attacked = false;
        if (rank >= 0 && rank <= 7) {
            for (const int f : {file - 1, file + 1}) {
                if (f < 0 || f > 7) continue;
                const auto piece = pos.piece_at(make_square(f, rank));
                if (piece && piece->color == us && piece->kind == PieceKind::Pawn) attacked = true;
            }
        }
        // With White to move and the target on e6, a White pawn on d5 or f5 brings in number 772 +
        // 4 = 776.
        if (attacked) key ^= kRandom64[static_cast<std::size_t>(772 + file)];
    }
    if (pos.side_to_move() == Color::White) key ^= kRandom64[780];
    return key;
}

Result<PolyglotBook> PolyglotBook::open(const std::filesystem::path& path) {
    auto data = read_source_bytes(path);
    if (!data) return fail(std::move(data.error()));
    // The loop below reads each entry without a bounds check, so a partial last entry has to be
    // refused here. Size 0 passes and gives a book without entries.
    if (data->size() % kEntrySize != 0)
        return fail(CoreError::opening(
            fmt::format("'{}' is not a Polyglot book (size not a multiple of 16)", display_path(path))));
    PolyglotBook book;
    book.entries_.reserve(data->size() / kEntrySize);
    for (std::size_t at = 0; at < data->size(); at += kEntrySize) {
        const char* p = data->data() + at;
        // Bytes 0 to 7 are the key, 8 and 9 the move, 10 and 11 the weight; the last four are not
        // kept.
        book.entries_.push_back(PolyglotEntry{read_be(p, 8), static_cast<std::uint16_t>(read_be(p + 8, 2)),
                                              static_cast<std::uint16_t>(read_be(p + 10, 2))});
    }
    // Stable, because the draw in `probe` walks equal keys in sequence: their order decides which
    // move a given random number picks.
    std::stable_sort(book.entries_.begin(), book.entries_.end(),
                     [](const PolyglotEntry& a, const PolyglotEntry& b) { return a.key < b.key; });
    book.label_ = source_file_name(path);
    return book;
}

std::optional<std::string> PolyglotBook::probe(const Game& game, SeededRng& rng) const {
    const std::uint64_t key = polyglot_key(game.position());
    const auto by_key = [](const PolyglotEntry& e, std::uint64_t k) { return e.key < k; };
    const auto first = std::lower_bound(entries_.begin(), entries_.end(), key, by_key);
    const auto last = std::upper_bound(first, entries_.end(), key,
                                       [](std::uint64_t k, const PolyglotEntry& e) { return k < e.key; });
    if (first == last) return std::nullopt;

    std::uint64_t sum = 0;
    for (auto it = first; it != last; ++it) sum += it->weight;
    auto chosen = first;
    if (sum > 0) {
        // Each entry owns a stretch of the range as long as its weight. With weights 3, 0, 5 and r
        // = 4, the first entry leaves r = 1, the second is passed over and the third is chosen. An
        // entry of weight 0 cannot win here.
        std::uint64_t r = rng.below(sum);
        for (auto it = first; it != last; ++it) {
            if (it->weight > r) {
                chosen = it;
                break;
            }
            r -= it->weight;
        }
    } else {
        // All weights are 0, so each entry of the run is equally likely.
        chosen = first + static_cast<std::ptrdiff_t>(rng.below(static_cast<std::uint64_t>(last - first)));
    }

    const auto text = decode_move(chosen->move);
    if (!text) return std::nullopt;
    // The stored form is tried first, so a rook going from e1 to h1 is not mistaken for castling.
    // The two-square king move is only a fallback, and it must be legal too.
    if (const auto move = game.parse_uci_move(*text)) return game.uci_text(*move);
    if (const auto castle = king_two_squares(*text); castle && game.parse_uci_move(*castle))
        return std::string(*castle);
    return std::nullopt;
}

Result<std::vector<Opening>> PolyglotBook::opening_lines(std::uint32_t plies, std::uint64_t seed) const {
    std::vector<Opening> lines;
    std::unordered_set<std::string> seen;
    // The limit on walks ends the search in a small book that cannot supply 256 distinct lines.
    // Zero plies would leave every walk empty and lead to the failure below, unlike in the PGN
    // reader, where 0 means all moves.
    for (std::uint64_t k = 0; k < kMaxWalks && lines.size() < kMaxLines; ++k) {
        // A fresh generator per walk makes its draws depend on seed + k alone, not on how long
        // earlier walks were.
        SeededRng rng(seed + k);
        Game game = Game::startpos();
        std::vector<std::string> sans;
        for (std::uint32_t ply = 0; ply < plies; ++ply) {
            const auto text = probe(game, rng);
            if (!text) break;
            const auto move = game.parse_uci_move(*text);
            if (!move) break;
            sans.push_back(game.play(*move));
            // A book whose moves cycle would otherwise walk for billions of
            // plies; repetition or any other end of the game stops the walk.
            if (game.status() != GameStatus::Ongoing) break;
        }
        // The book had no usable move for the start position in this walk.
        if (game.moves().empty()) continue;
        std::string key = fmt::format("{}", fmt::join(game.moves(), " "));
        // Walks that played the same moves count once, so the result may hold fewer lines than
        // there were walks.
        if (!seen.insert(std::move(key)).second) continue;
        Opening opening;
        opening.source = label_;
        opening.san_line = fmt::format("{}", fmt::join(sans, " "));
        opening.index = lines.size();
        opening.moves = game.moves();
        lines.push_back(std::move(opening));
    }
    if (lines.empty())
        return fail(CoreError::opening(fmt::format("book '{}' has no moves from the start position", label_)));
    return lines;
}

}  // namespace vantorelle

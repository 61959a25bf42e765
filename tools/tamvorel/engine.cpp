/*
 * Speaks the UCI chess protocol one line at a time and picks moves by a seeded weighted draw over
 * the legal moves instead of a search. A "position" line replaces the current game; "go" then
 * works out the whole answer at once, prints its info lines, and either sends the best move or
 * parks it as pending until "stop", "ponderhit" or another "go" releases it. The choice depends on
 * the seed, the position hash and the ply, so equal inputs repeat the same move.
 */
#include "engine.hpp"

#include <fmt/format.h>

#include <vector>

#include "chess/movegen.hpp"
#include "util/random.hpp"
#include "util/text.hpp"

namespace vantorelle::tamvorel {
namespace {

constexpr std::string_view kStartFen = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

// Indexed by the numeric value of PieceKind, so the order must match that enum; weight_of relies
// on entry 0 being the pawn.
constexpr int kPieceValue[kPieceKinds] = {100, 300, 300, 500, 900, 0};

// A bijective scramble, so that nearby seeds, hashes and plies give
// unrelated keys.
std::uint64_t mix64(std::uint64_t x) {
    // Every step can be undone (an addition, xors with a right shift, products with odd constants
    // modulo 2^64), so two different inputs never collide.
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

// Counts half-moves from zero: White's move 1 gives 0, Black's move 3 gives 2 * 2 + 1 = 5.
std::uint64_t ply_of(const Game& game) {
    return 2 * (std::uint64_t{game.fullmove_number()} - 1) + (game.side_to_move() == Color::Black ? 1 : 0);
}

// How much more often than a quiet move a move is drawn.
std::uint64_t weight_of(const Position& pos, Move m, bool check) {
    // The base of 2 keeps every legal move drawable and the total above zero. Taking a queen with
    // check weighs 2 + 4 + 3 + 9 = 18, nine times a quiet move.
    std::uint64_t w = 2;
    if (check) w += 4;
    if (is_capture(pos, m)) {
        const auto victim = pos.piece_at(m.to());
        // En passant leaves the target square empty: a pawn is taken.
        const int value = victim ? kPieceValue[static_cast<int>(victim->kind)] : kPieceValue[0];
        w += 3 + static_cast<std::uint64_t>(value / 100);
    }
    if (m.promotion() == PieceKind::Queen) w += 8;
    return w;
}

}  // namespace

// Positive when the side to move is ahead, so the sign flips once a move has been played.
int material_balance(const Position& pos) {
    const Color us = pos.side_to_move();
    int balance = 0;
    for (int k = 0; k < kPieceKinds; ++k) {
        const auto kind = static_cast<PieceKind>(k);
        balance += kPieceValue[k] * (popcount(pos.pieces(us, kind)) - popcount(pos.pieces(opposite(us), kind)));
    }
    return balance;
}

std::optional<Move> choose_move(const Game& game, std::uint64_t seed) {
    const Position& pos = game.position();
    const MoveList moves = legal_moves(pos);
    if (moves.empty()) return std::nullopt;
    SeededRng rng(mix64(seed ^ mix64(pos.hash() ^ mix64(ply_of(game)))));

    std::vector<Move> mates;
    std::vector<std::uint64_t> weights;
    std::uint64_t total = 0;
    for (const Move m : moves) {
        const Position after = pos.after(m);
        const bool check = after.in_check();
        // The check test comes first because a move that leaves no reply without check is
        // stalemate, not mate.
        if (check && !has_legal_move(after)) mates.push_back(m);
        weights.push_back(weight_of(pos, m, check));
        total += weights.back();
    }
    // Any mate in one overrides the weights, and several mates are equally likely.
    if (!mates.empty()) return mates[rng.below(mates.size())];
    // Walks the weights as adjoining intervals. With weights 2, 6, 2 and a draw of 7, the first
    // move leaves 5, which is below 6, so the second is chosen.
    std::uint64_t draw = rng.below(total);
    for (std::size_t i = 0; i < moves.size(); ++i) {
        if (draw < weights[i]) return moves[i];
        draw -= weights[i];
    }
    return moves[moves.size() - 1];  // not reached: the draw is below the total
}

Engine::Engine(std::string name, std::uint64_t seed, Output output)
    : name_(std::move(name)), seed_(seed), output_(std::move(output)) {}

bool Engine::handle(std::string_view line) {
    const auto words = split_ascii_words(line);
    if (words.empty()) return true;
    const std::string_view command = words[0];
    if (command == "uci") {
        uci();
    } else if (command == "isready") {
        say("readyok");
    } else if (command == "setoption") {
        set_option(line);
    } else if (command == "position") {
        set_position(line);
    } else if (command == "go") {
        // A "go" while one waits: the waiting search is over.
        if (pending_) answer();
        go(line);
    } else if (command == "stop") {
        if (pending_) answer();
    } else if (command == "ponderhit") {
        // A search that is also infinite stays pending after the ponder flag is cleared, and then
        // waits for "stop".
        if (pending_ && pending_->ponder) {
            pending_->ponder = false;
            if (!pending_->infinite) answer();
        }
    } else if (command == "quit") {
        return false;
    }
    // "ucinewgame" needs nothing: no state outlives a search. Anything else is ignored.
    return true;
}

void Engine::uci() {
    say(fmt::format("id name {}", name_));
    say("id author the Vantorelle developers");
    say("option name UCI_Chess960 type check default false");
    say("uciok");
}

void Engine::set_option(std::string_view line) {
    const auto words = split_ascii_words(line);
    std::string name;
    std::string value;
    // Points at the string that collects the current words, so names and values may span several
    // words; null until "name" is seen.
    std::string* into = nullptr;
    for (std::size_t i = 1; i < words.size(); ++i) {
        if (words[i] == "name" && into == nullptr) {
            into = &name;
        } else if (words[i] == "value" && into == &name) {
            into = &value;
        } else if (into != nullptr) {
            if (!into->empty()) *into += ' ';
            *into += words[i];
        }
    }
    if (!ascii_iequals(name, "UCI_Chess960")) return;
    if (ascii_iequals(value, "true")) chess960_ = true;
    if (ascii_iequals(value, "false")) chess960_ = false;
}

void Engine::set_position(std::string_view line) {
    const auto words = split_ascii_words(line);
    // Dropping the game means a later "go" answers "bestmove 0000" rather than playing on from an
    // outdated position.
    auto bad = [&] {
        game_.reset();
        say(fmt::format("info string bad position: {}", trim_ascii(line)));
    };
    std::size_t i = 2;
    if (words.size() >= 2 && words[1] == "startpos") {
        if (chess960_) {
            auto g = Game::from_fen(kStartFen, true);
            if (!g) return bad();
            game_ = std::move(*g);
        } else {
            game_ = Game::startpos();
        }
    } else if (words.size() >= 2 && words[1] == "fen") {
        std::string fen;
        for (; i < words.size() && words[i] != "moves"; ++i) {
            if (!fen.empty()) fen += ' ';
            fen += words[i];
        }
        auto g = Game::from_fen(fen, chess960_);
        if (!g) return bad();
        game_ = std::move(*g);
    } else {
        return bad();
    }
    if (i == words.size()) return;
    if (words[i] != "moves") return bad();
    for (++i; i < words.size(); ++i) {
        // Each move is read against the position left by the one before. One rejected move
        // discards the whole game, including the moves already played.
        const auto m = game_->parse_uci_move(words[i]);
        if (!m) return bad();
        game_->play(*m);
    }
}

void Engine::go(std::string_view line) {
    const auto started = Clock::now();
    const auto words = split_ascii_words(line);
    Pending pending;
    // Only decides whether the second info line is printed; the move and the reply are chosen
    // either way.
    std::uint64_t depth = 2;
    for (std::size_t i = 1; i < words.size(); ++i) {
        if (words[i] == "infinite") pending.infinite = true;
        if (words[i] == "ponder") pending.ponder = true;
        if (words[i] == "depth" && i + 1 < words.size()) {
            if (const auto d = parse_unsigned<std::uint64_t>(words[i + 1])) depth = *d;
        }
    }

    const auto best = game_ ? choose_move(*game_, seed_) : std::nullopt;
    if (!best) {
        pending.bestmove = "bestmove 0000";
    } else {
        const std::string best_text = game_->uci_text(*best);
        Game after = *game_;
        after.play(*best);
        // After the move the opponent is to move, hence the minus: winning a queen from level
        // material gives -(-900) = 900.
        const int score = -material_balance(after.position());
        const auto reply = choose_move(after, seed_);
        const std::string reply_text = reply ? after.uci_text(*reply) : std::string();
        auto elapsed = [&] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
        };

        // The root plus its legal moves: 21 at the usual start, and 41 once the 20 replies are
        // added below.
        std::uint64_t nodes = 1 + count_legal_moves(game_->position());
        say(fmt::format("info depth 1 seldepth 1 score cp {} nodes {} time {} pv {}", score, nodes, elapsed(),
                        best_text));
        if (reply && depth >= 2) {
            nodes += count_legal_moves(after.position());
            say(fmt::format("info depth 2 seldepth 2 score cp {} nodes {} time {} pv {} {}", score, nodes, elapsed(),
                            best_text, reply_text));
        }
        pending.bestmove =
            reply ? fmt::format("bestmove {} ponder {}", best_text, reply_text) : fmt::format("bestmove {}", best_text);
    }
    // Stored even when it is sent at once, because answer() reads it from there.
    pending_ = std::move(pending);
    if (!pending_->infinite && !pending_->ponder) answer();
}

// Needs a pending result. Clearing it afterwards keeps a late "stop" from sending a second best
// move.
void Engine::answer() {
    say(pending_->bestmove);
    pending_.reset();
}

}  // namespace vantorelle::tamvorel

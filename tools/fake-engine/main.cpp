// fake-engine: a small, deterministic UCI/CECP engine that misbehaves on
// request, for the tests of the engine layer, the drivers, the game loop and
// the runner. See README.md beside this file for the command line.
//
// It plays legal moves (no search: a move picked from the legal moves by a
// fixed rule) and answers at once unless told otherwise. Searches are counted
// from 1 over the life of the process; the "-at N" faults fire on search N.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------- settings

enum class Protocol { Auto, Uci, Cecp };

// For the fields ending in _at, 0 means never, since searches and genfens positions are counted
// from 1.
struct Settings {
    Protocol protocol = Protocol::Auto;
    std::string name = "FakeEngine";
    long start_delay_ms = 0;
    // At 0 or below, a search with a deadline is answered inside start_search, before further
    // input is looked at.
    long move_ms = 0;
    // This many extra thinking lines are written before each answer.
    long flood = 0;
    long score_cp = 0;
    std::uint64_t seed = 0;
    long crash_at = 0;
    long hang_at = 0;
    long stall_at = 0;
    long illegal_at = 0;
    long malformed_at = 0;
    long invalid_utf8_at = 0;
    long partial_exit_at = 0;
    long resign_at = 0;
    long null_at = 0;
    long offer_draw_at = 0;
    // Covers the UCI "stop" and the CECP "?" alike.
    bool ignore_stop = false;
    // Also keeps the process alive once its input has ended.
    bool ignore_quit = false;
    int quit_exit = 0;
    long info_every_ms = 0;  // an info line this often while a search runs
    long stop_delay_ms = 0;  // "stop" ends the search this much later
    // Engine-tool tests: handshake faults and the genfens extension.
    std::vector<std::string> banner;         // lines printed before "id name"
    bool omit_author = false;
    std::vector<std::string> extra_options;  // declarations added after the usual ones
    bool ignore_isready = false;
    bool eager_infinite = false;             // "go infinite" answers at once
    long genfens_limit = -1;                 // positions given at most; -1: as many as asked
    long genfens_bad_at = 0;                 // this position (from 1) is not a FEN
    long genfens_delay_ms = 0;               // pause before each position
};

[[noreturn]] void usage_error(const std::string& what) {
    std::fprintf(stderr, "fake-engine: %s (see tools/fake-engine/README.md)\n", what.c_str());
    std::exit(2);
}

// Accepts a whole decimal number with an optional sign. errno is cleared first because strtol sets
// it on overflow but does not reset it on success; `end` must reach the terminator, so "12x" is
// refused.
long to_number(const std::string& key, const std::string& value) {
    char* end = nullptr;
    errno = 0;
    const long n = std::strtol(value.c_str(), &end, 10);
    if (value.empty() || *end != '\0' || errno != 0) usage_error("bad number for " + key + ": '" + value + "'");
    return n;
}

// Declared early because apply and read_script call each other: a "script" line within a script
// reads a further file.
void read_script(const std::string& path, Settings& s);
bool apply_tool_setting(Settings& s, const std::string& key, const std::string& value);
bool is_tool_flag(const std::string& key);

// Applies one setting; `value` is empty for flags. Answers whether the key
// takes a value (so the command line knows to consume one).
bool takes_value(const std::string& key) {
    // An unknown key counts as one that takes a value; apply reports it as unknown afterwards.
    return key != "ignore-stop" && key != "ignore-quit" && !is_tool_flag(key);
}

// A repeated key overwrites the earlier value, except for "banner" and "extra-option", which
// collect lines. Keys not listed here go to apply_tool_setting, whose false means that no group
// knows them.
void apply(Settings& s, const std::string& key, const std::string& value) {
    if (key == "protocol") {
        if (value == "uci") s.protocol = Protocol::Uci;
        else if (value == "cecp") s.protocol = Protocol::Cecp;
        else if (value == "auto") s.protocol = Protocol::Auto;
        else usage_error("protocol must be uci, cecp or auto");
    } else if (key == "name") s.name = value;
    else if (key == "start-delay") s.start_delay_ms = to_number(key, value);
    else if (key == "move-ms") s.move_ms = to_number(key, value);
    else if (key == "flood") s.flood = to_number(key, value);
    else if (key == "score") s.score_cp = to_number(key, value);
    else if (key == "seed") s.seed = static_cast<std::uint64_t>(to_number(key, value));
    else if (key == "crash-at") s.crash_at = to_number(key, value);
    else if (key == "hang-at") s.hang_at = to_number(key, value);
    else if (key == "stall-at") s.stall_at = to_number(key, value);
    else if (key == "illegal-at") s.illegal_at = to_number(key, value);
    else if (key == "malformed-at") s.malformed_at = to_number(key, value);
    else if (key == "invalid-utf8-at") s.invalid_utf8_at = to_number(key, value);
    else if (key == "partial-exit-at") s.partial_exit_at = to_number(key, value);
    else if (key == "resign-at") s.resign_at = to_number(key, value);
    else if (key == "null-at") s.null_at = to_number(key, value);
    else if (key == "offer-draw-at") s.offer_draw_at = to_number(key, value);
    else if (key == "info-every") s.info_every_ms = to_number(key, value);
    else if (key == "stop-delay") s.stop_delay_ms = to_number(key, value);
    else if (key == "quit-exit") s.quit_exit = static_cast<int>(to_number(key, value));
    else if (key == "ignore-stop") s.ignore_stop = true;
    else if (key == "ignore-quit") s.ignore_quit = true;
    else if (key == "script") read_script(value, s);
    else if (!apply_tool_setting(s, key, value)) usage_error("unknown setting '" + key + "'");
}

bool is_tool_flag(const std::string& key) {
    return key == "omit-author" || key == "ignore-isready" || key == "eager-infinite";
}

// The settings of the engine-tool tests; false for a key that is none of them.
bool apply_tool_setting(Settings& s, const std::string& key, const std::string& value) {
    if (key == "banner") s.banner.push_back(value);
    else if (key == "omit-author") s.omit_author = true;
    else if (key == "extra-option") s.extra_options.push_back(value);
    else if (key == "ignore-isready") s.ignore_isready = true;
    else if (key == "eager-infinite") s.eager_infinite = true;
    else if (key == "genfens-limit") s.genfens_limit = to_number(key, value);
    else if (key == "genfens-bad-at") s.genfens_bad_at = to_number(key, value);
    else if (key == "genfens-delay-ms") s.genfens_delay_ms = to_number(key, value);
    else return false;
    return true;
}

void read_script(const std::string& path, Settings& s) {
    std::ifstream in(path);
    if (!in) usage_error("cannot read script '" + path + "'");
    std::string line;
    while (std::getline(in, line)) {
        const auto first = line.find_first_not_of(" \t\r");
        // Blank lines and lines starting with # are skipped.
        if (first == std::string::npos || line[first] == '#') continue;
        line = line.substr(first);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.pop_back();
        // The key ends at the first blank and the rest of the line, inner blanks included, is the
        // value: "banner Hello there" gives "Hello there". Trailing blanks are already gone, so a
        // blank found here has a value after it.
        const auto space = line.find_first_of(" \t");
        const std::string key = line.substr(0, space);
        std::string value;
        if (space != std::string::npos) value = line.substr(line.find_first_not_of(" \t", space));
        if (takes_value(key) && value.empty()) usage_error("setting '" + key + "' needs a value");
        apply(s, key, value);
    }
}

// Arguments take effect from left to right, so those after --script override the script's lines.
// The word after a key with a value is consumed as it stands, even if it begins with "--".
Settings parse_args(int argc, char** argv) {
    Settings s;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg.rfind("--", 0) != 0) usage_error("unexpected argument '" + arg + "'");
        const std::string key = arg.substr(2);
        std::string value;
        if (takes_value(key)) {
            if (i + 1 >= argc) usage_error("--" + key + " needs a value");
            value = argv[++i];
        }
        apply(s, key, value);
    }
    return s;
}

// ------------------------------------------------------------------- board

struct Move {
    int from = 0;
    int to = 0;
    char promo = 0;  // lower-case piece letter or 0
};

// Squares are numbered from a1 = 0 to h8 = 63, the file in s % 8 and the rank in s / 8: from 12 to
// 28 reads "e2e4".
std::string move_text(const Move& m) {
    std::string t;
    t += static_cast<char>('a' + m.from % 8);
    t += static_cast<char>('1' + m.from / 8);
    t += static_cast<char>('a' + m.to % 8);
    t += static_cast<char>('1' + m.to / 8);
    if (m.promo) t += m.promo;
    return t;
}

bool is_white(char p) { return p >= 'A' && p <= 'Z'; }
bool is_black(char p) { return p >= 'a' && p <= 'z'; }
// The '.' of an empty square and the '\0' that stands for off the board belong to neither side.
bool own(char p, bool white) { return white ? is_white(p) : is_black(p); }
// Setting bit 0x20 makes an ASCII capital small and leaves small letters and '.' as they are.
char lower(char p) { return static_cast<char>(p | 0x20); }

// Holds no castling rights and no en passant square; play() infers both kinds of move from the
// pieces. The board is a plain value, so trial moves are made on copies.
struct Board {
    // FEN letters, capitals for White, and '.' for an empty square.
    char sq[64];
    bool white_to_move = true;
    int plies = 0;  // moves applied since the start position or FEN

    Board() { startpos(); }

    void startpos() { set_fen("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1"); }

    // Reads the piece placement and the side to move and ignores the later fields. The pieces go
    // into a scratch array first, so a refused FEN leaves the board as it was.
    bool set_fen(std::string_view fen) {
        char next[64];
        std::fill(std::begin(next), std::end(next), '.');
        // FEN begins with the eighth rank, so the row starts at 7 and falls at each slash.
        int rank = 7, file = 0;
        std::size_t i = 0;
        for (; i < fen.size() && fen[i] != ' '; ++i) {
            const char c = fen[i];
            if (c == '/') {
                --rank;
                file = 0;
            } else if (c >= '1' && c <= '8') {
                file += c - '0';
            } else if (std::strchr("pnbrqkPNBRQK", c) && rank >= 0 && file < 8) {
                // In "8/8/8/8/4P3/8/PPPP1PPP/RNBQKBNR" the fifth group is row 3; its 4 moves the
                // file to 4, and the P lands on 3 * 8 + 4 = 28, which is e4.
                next[rank * 8 + file++] = c;
            } else {
                return false;
            }
        }
        std::copy(std::begin(next), std::end(next), sq);
        // `i` stands on the blank after the placement. Anything but a 'b' behind it, a missing
        // field included, gives White the move.
        white_to_move = !(i + 1 < fen.size() && fen[i + 1] == 'b');
        plies = 0;
        return true;
    }

    // Answers -1 when that side has no king, a case leaves_king_safe has to allow for.
    int king(bool white) const {
        for (int s = 0; s < 64; ++s)
            if (sq[s] == (white ? 'K' : 'k')) return s;
        return -1;
    }

    // Looks outwards from the square and asks, for each kind of piece, whether one stands where it
    // could reach s. Off the board `at` gives '\0', which matches no piece and ends a ray.
    bool attacked(int s, bool by_white) const {
        const int f = s % 8, r = s / 8;
        auto at = [&](int ff, int rr) -> char {
            return (ff < 0 || ff > 7 || rr < 0 || rr > 7) ? '\0' : sq[rr * 8 + ff];
        };
        // Pawns attack forwards, so a white attacker stands one rank below: e4 is attacked from d3
        // and f3.
        const int pawn_rank = by_white ? r - 1 : r + 1;
        for (int df : {-1, 1})
            if (at(f + df, pawn_rank) == (by_white ? 'P' : 'p')) return true;
        static const int knight[8][2] = {{1, 2}, {2, 1}, {2, -1}, {1, -2}, {-1, -2}, {-2, -1}, {-2, 1}, {-1, 2}};
        for (auto& d : knight)
            if (at(f + d[0], r + d[1]) == (by_white ? 'N' : 'n')) return true;
        for (int df = -1; df <= 1; ++df)
            for (int dr = -1; dr <= 1; ++dr)
                if ((df || dr) && at(f + df, r + dr) == (by_white ? 'K' : 'k')) return true;
        // The four straight directions must come before the four diagonal ones; the tests of d
        // against 4 for rook and bishop depend on it.
        static const int dirs[8][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {1, 1}, {1, -1}, {-1, 1}, {-1, -1}};
        for (int d = 0; d < 8; ++d) {
            for (int k = 1;; ++k) {
                const char p = at(f + dirs[d][0] * k, r + dirs[d][1] * k);
                if (p == '\0') break;
                if (p == '.') continue;
                if (own(p, by_white)) {
                    const char l = lower(p);
                    if (l == 'q' || (d < 4 && l == 'r') || (d >= 4 && l == 'b')) return true;
                }
                // The first piece met blocks the ray, whatever its colour.
                break;
            }
        }
        return false;
    }

    // Plays a move as given: castling (the king two files over, or onto its
    // own rook), en passant and promotion are recognised from the board.
    void play(const Move& m) {
        // The colour comes from the piece and not from white_to_move, so callers must make sure
        // that the from square is occupied.
        const char p = sq[m.from];
        const bool white = is_white(p);
        const int rank = m.from / 8;
        // Accepts both spellings of castling. For e1g1 the target is empty and the rook is taken
        // from h1; for e1h1 the target holds the rook itself. Both end with the king on g1 and the
        // rook on f1.
        if (lower(p) == 'k' && m.to / 8 == rank &&
            ((own(sq[m.to], white) && lower(sq[m.to]) == 'r') || std::abs(m.to % 8 - m.from % 8) >= 2)) {
            const bool kingside = m.to % 8 > m.from % 8;
            const int rook_from = own(sq[m.to], white) ? m.to : rank * 8 + (kingside ? 7 : 0);
            const char rook = sq[rook_from];
            // Both squares are emptied before either piece is set down, because in Chess960 one
            // piece may land where the other stood.
            sq[m.from] = '.';
            sq[rook_from] = '.';
            sq[rank * 8 + (kingside ? 6 : 2)] = p;
            sq[rank * 8 + (kingside ? 5 : 3)] = rook;
        } else {
            // A pawn that changes file onto an empty square captures en passant, and its victim
            // stands on the rank it left: e5d6 clears d5. The test needs the target square as it
            // was, so it comes before the move is written.
            if (lower(p) == 'p' && m.from % 8 != m.to % 8 && sq[m.to] == '.') sq[rank * 8 + m.to % 8] = '.';
            // The promotion letter is lower-case; clearing bit 0x20 turns 'q' into 'Q' for White.
            sq[m.to] = m.promo ? (white ? static_cast<char>(m.promo & ~0x20) : m.promo) : p;
            sq[m.from] = '.';
        }
        white_to_move = !white_to_move;
        ++plies;
    }

    // Tries the move on a copy, whose turn has passed on; white_to_move here still names the side
    // that moved. A side without a king counts as safe, so such positions still get moves.
    bool leaves_king_safe(const Move& m) const {
        Board b = *this;
        b.play(m);
        const int k = b.king(white_to_move);
        return k < 0 || !b.attacked(k, !white_to_move);
    }

    // Legal moves without castling and en passant: enough to always have a
    // legal answer in practice, and never an illegal one.
    std::vector<Move> legal_moves() const {
        // The order is fixed, square by square from a1, and choose and genfens pick by index.
        // Changing the order changes the moves the engine plays.
        std::vector<Move> out;
        const bool w = white_to_move;
        auto add = [&](int from, int to, char promo = 0) {
            Move m{from, to, promo};
            if (leaves_king_safe(m)) out.push_back(m);
        };
        auto target_ok = [&](int ff, int rr) {
            return ff >= 0 && ff < 8 && rr >= 0 && rr < 8 && !own(sq[rr * 8 + ff], w);
        };
        for (int s = 0; s < 64; ++s) {
            const char p = sq[s];
            if (!own(p, w)) continue;
            const int f = s % 8, r = s / 8;
            switch (lower(p)) {
                case 'p': {
                    const int dir = w ? 1 : -1, last = w ? 7 : 0, home = w ? 1 : 6;
                    auto pawn_to = [&](int to) {
                        if (to / 8 == last) {
                            for (char pr : {'q', 'r', 'b', 'n'}) add(s, to, pr);
                        } else {
                            add(s, to);
                        }
                    };
                    const int one = s + 8 * dir;
                    if (one >= 0 && one < 64 && sq[one] == '.') {
                        pawn_to(one);
                        const int two = one + 8 * dir;
                        // The home rank test must come first: it guarantees that `two` lies on the
                        // board before sq is read.
                        if (r == home && sq[two] == '.') add(s, two);
                    }
                    for (int df : {-1, 1}) {
                        const int ff = f + df, rr = r + dir;
                        if (ff < 0 || ff > 7 || rr < 0 || rr > 7) continue;
                        const char t = sq[rr * 8 + ff];
                        // Requires an enemy piece on the target, which is why en passant is not
                        // generated.
                        if (t != '.' && !own(t, w)) pawn_to(rr * 8 + ff);
                    }
                    break;
                }
                case 'n': {
                    static const int d[8][2] = {{1, 2}, {2, 1}, {2, -1}, {1, -2}, {-1, -2}, {-2, -1}, {-2, 1}, {-1, 2}};
                    for (auto& x : d)
                        if (target_ok(f + x[0], r + x[1])) add(s, (r + x[1]) * 8 + f + x[0]);
                    break;
                }
                case 'k':
                    for (int df = -1; df <= 1; ++df)
                        for (int dr = -1; dr <= 1; ++dr)
                            if ((df || dr) && target_ok(f + df, r + dr)) add(s, (r + dr) * 8 + f + df);
                    break;
                // Rook, bishop and queen are left; the rook skips the diagonals, the bishop the
                // straight lines, and the queen uses all eight directions.
                default: {
                    static const int dirs[8][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {1, 1}, {1, -1}, {-1, 1}, {-1, -1}};
                    const char l = lower(p);
                    for (int d = 0; d < 8; ++d) {
                        if ((l == 'r' && d >= 4) || (l == 'b' && d < 4)) continue;
                        for (int k = 1;; ++k) {
                            const int ff = f + dirs[d][0] * k, rr = r + dirs[d][1] * k;
                            if (ff < 0 || ff > 7 || rr < 0 || rr > 7) break;
                            const char t = sq[rr * 8 + ff];
                            // An own piece ends the ray before its square, an enemy piece after
                            // it, as a capture.
                            if (own(t, w)) break;
                            add(s, rr * 8 + ff);
                            if (t != '.') break;
                        }
                    }
                }
            }
        }
        return out;
    }
};

// Checks the form alone, not whether a piece stands there or the move is legal. "e7e8q" gives from
// 52, to 60 and promotion 'q'.
std::optional<Move> parse_move(std::string_view t) {
    if (t.size() < 4 || t.size() > 5) return std::nullopt;
    if (t[0] < 'a' || t[0] > 'h' || t[1] < '1' || t[1] > '8' || t[2] < 'a' || t[2] > 'h' || t[3] < '1' || t[3] > '8')
        return std::nullopt;
    Move m{(t[1] - '1') * 8 + (t[0] - 'a'), (t[3] - '1') * 8 + (t[2] - 'a'), 0};
    if (t.size() == 5) {
        if (!std::strchr("qrbn", t[4])) return std::nullopt;
        m.promo = t[4];
    }
    return m;
}

// ------------------------------------------------------------------ engine

std::vector<std::string> words(std::string_view line) {
    std::vector<std::string> out;
    std::istringstream in{std::string(line)};
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// Writes straight to descriptor 1 without stdio buffering, so a line is out even if the process
// crashes or leaves by _Exit right after. The loop finishes partial writes and repeats interrupted
// ones.
void say(std::string_view text) {
    std::string line(text);
    line += '\n';
    std::string_view rest = line;
    while (!rest.empty()) {
        const ssize_t n = ::write(1, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) std::_Exit(0);  // nobody is listening any more
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
}

// pause returns after a handled signal, hence the loop. Input is no longer read from here on, so
// the process stays until it is killed.
[[noreturn]] void hang_forever() {
    for (;;) ::pause();
}

// A single thread does everything: run() waits for an input line or the next due time, and
// handle() passes the line to the handler of the settled protocol. A search is no computation but
// a record in search_ with an optional deadline; the move is chosen in finish_search, from board_
// as it stands at that moment.
class Engine {
public:
    explicit Engine(Settings s) : s_(std::move(s)) {}

    int run() {
        if (s_.start_delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(s_.start_delay_ms));
        for (;;) {
            // -1 lets poll wait without limit; wake_at lowers it to the earliest due time.
            int timeout = -1;
            auto wake_at = [&](Clock::time_point t) {
                // Rounds up so that poll does not return before the due time: 0.4 ms left becomes
                // 1, not 0.
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(t - Clock::now());
                const int ms = static_cast<int>(std::max<long>(0, left.count()));
                timeout = timeout < 0 ? ms : std::min(timeout, ms);
            };
            if (search_ && search_->deadline) wake_at(*search_->deadline);
            if (search_ && s_.info_every_ms > 0) wake_at(next_info_);
            std::string line;
            const int got = read_line(line, timeout);
            if (got == 0) {
                // Without periodic info lines a deadline is the sole cause of a timeout, so the
                // search is due and no clock check is needed.
                if (s_.info_every_ms <= 0) {
                    finish_search();
                    continue;
                }
                // Either time may have caused the wake-up, so both are checked. The info line goes
                // first, since none may follow the answer of its search.
                if (search_ && Clock::now() >= next_info_) talk();
                if (search_ && search_->deadline && Clock::now() >= *search_->deadline) finish_search();
                continue;
            }
            if (got < 0) {  // end of input
                // The end of input acts like "quit", but with status 0 instead of quit_exit, and a
                // running search gets no answer.
                if (s_.ignore_quit) hang_forever();
                return 0;
            }
            handle(line);
        }
    }

private:
    // `number` is what the _at settings are compared with. `pondering` separates a ponder search
    // from an infinite one, as "ponderhit" may start the clock of the former alone.
    struct Search {
        long number = 0;
        std::optional<Clock::time_point> deadline;  // none: until "stop" (or "ponderhit")
        bool pondering = false;
    };

    // 1: a line, 0: timed out, -1: end of input.
    int read_line(std::string& line, int timeout_ms) {
        for (;;) {
            // Lines already buffered are served before polling: one read can bring several
            // commands, and poll knows nothing of bytes that were taken out of the pipe.
            const auto nl = in_.find('\n');
            if (nl != std::string::npos) {
                line = in_.substr(0, nl);
                in_.erase(0, nl + 1);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                return 1;
            }
            // A last line without a newline is still delivered once; the call after it reports the
            // end.
            if (eof_) {
                if (in_.empty()) return -1;
                line = std::move(in_);
                in_.clear();
                return 1;
            }
            pollfd p{0, POLLIN, 0};
            const int rc = ::poll(&p, 1, timeout_ms);
            if (rc < 0 && errno == EINTR) continue;
            if (rc == 0) return 0;
            char buf[4096];
            const ssize_t n = ::read(0, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) eof_ = true;
            else in_.append(buf, static_cast<std::size_t>(n));
        }
    }

    void handle(const std::string& line) {
        const auto w = words(line);
        if (w.empty()) return;
        const std::string& cmd = w[0];
        // "quit" and "genfens" are handled before a protocol is settled, so they work without a
        // handshake.
        if (cmd == "quit") {
            if (s_.ignore_quit) return;
            std::exit(s_.quit_exit);
        }
        if (cmd == "genfens") {
            genfens(w);
            return;
        }
        // The first handshake word settles the protocol for good, and the same line then goes on
        // to its handler. The setting merely limits which handshake is accepted: under "uci" an
        // "xboard" is passed over in silence, under "cecp" a "uci" gets the error line.
        if (protocol_ == Protocol::Auto) {
            if (cmd == "uci" && s_.protocol != Protocol::Cecp) protocol_ = Protocol::Uci;
            else if ((cmd == "xboard" || cmd == "protover") && s_.protocol != Protocol::Uci) protocol_ = Protocol::Cecp;
            else {
                if (s_.protocol != Protocol::Uci) say("Error (unknown command): " + cmd);
                return;
            }
        }
        if (protocol_ == Protocol::Uci) uci(w);
        else cecp(w, line);
    }

    // ---- UCI

    void uci(const std::vector<std::string>& w) {
        const std::string& cmd = w[0];
        if (cmd == "uci") {
            for (const auto& b : s_.banner) say(b);
            say("id name " + s_.name);
            if (!s_.omit_author) say("id author Vantorelle tests");
            say("option name Hash type spin default 16 min 1 max 1024");
            say("option name Threads type spin default 1 min 1 max 64");
            say("option name Ponder type check default false");
            say("option name UCI_Chess960 type check default false");
            // The setting holds the text after "option name ", type and default included.
            for (const auto& o : s_.extra_options) say("option name " + o);
            say("uciok");
        } else if (cmd == "isready") {
            if (!s_.ignore_isready) say("readyok");
        } else if (cmd == "ucinewgame") {
            board_.startpos();
            // Drops a running search without a bestmove.
            search_.reset();
        } else if (cmd == "position") {
            position(w);
        } else if (cmd == "go") {
            const bool infinite = std::find(w.begin(), w.end(), "infinite") != w.end();
            const bool ponder = std::find(w.begin(), w.end(), "ponder") != w.end();
            // A ponder search stays open until "stop" or "ponderhit", and an infinite one until
            // "stop" unless eager_infinite gives it a deadline. Other words after "go" are
            // ignored, so clocks and node limits have no effect on the time taken.
            start_search((infinite && !s_.eager_infinite) || ponder, ponder);
        } else if (cmd == "stop") {
            if (search_ && !s_.ignore_stop) {
                // A delayed stop gives the search a deadline and leaves the answer to run().
                // Clearing `pondering` keeps a later "ponderhit" from replacing that deadline.
                if (s_.stop_delay_ms > 0) {
                    search_->pondering = false;
                    search_->deadline = Clock::now() + std::chrono::milliseconds(s_.stop_delay_ms);
                } else {
                    finish_search();
                }
            }
        } else if (cmd == "ponderhit") {
            // Thinking time counts from the hit, not from the "go".
            if (search_ && search_->pondering) {
                search_->pondering = false;
                search_->deadline = Clock::now() + std::chrono::milliseconds(s_.move_ms);
                // Ponder searches have no deadline from the start, so a stall has to be applied
                // again here, where one has just been set.
                if (search_->number == s_.stall_at) search_->deadline.reset();
            }
        } else if (cmd != "setoption" && cmd != "debug" && cmd != "register") {
            say("info string unknown command: " + cmd);
        }
    }

    void position(const std::vector<std::string>& w) {
        std::size_t i = 1;
        if (i < w.size() && w[i] == "startpos") {
            board_.startpos();
            ++i;
        } else if (i < w.size() && w[i] == "fen") {
            std::string fen;
            // The line was split at blanks, so the FEN fields are joined again up to "moves".
            for (++i; i < w.size() && w[i] != "moves"; ++i) fen += (fen.empty() ? "" : " ") + w[i];
            board_.set_fen(fen);
        }
        if (i < w.size() && w[i] == "moves") {
            for (++i; i < w.size(); ++i) {
                // Stops at the first word that cannot be played; the moves before it stay on the
                // board.
                if (!play_text(w[i])) break;
            }
        }
    }

    // ---- CECP

    void cecp(const std::vector<std::string>& w, const std::string& line) {
        const std::string& cmd = w[0];
        // Accepted without effect. The clock and depth commands are among them, since move_ms
        // alone sets the thinking time.
        if (cmd == "xboard" || cmd == "accepted" || cmd == "rejected" || cmd == "post" || cmd == "nopost" ||
            cmd == "hard" || cmd == "easy" || cmd == "random" || cmd == "computer" || cmd == "level" ||
            cmd == "st" || cmd == "sd" || cmd == "time" || cmd == "otim" || cmd == "name" || cmd == "rating" ||
            cmd == "ics" || cmd == "draw" || cmd == "variant" || cmd == "option" || cmd == "memory" ||
            cmd == "cores" || cmd == "nps") {
            return;
        }
        if (cmd == "protover") {
            say("feature ping=1 setboard=1 usermove=1 san=0 sigint=0 sigterm=0 reuse=1 colors=0 myname=\"" + s_.name +
                "\" variants=\"normal,fischerandom\" done=1");
        } else if (cmd == "new") {
            board_.startpos();
            search_.reset();
            // After "new" the engine has Black, so it waits for White's first move.
            force_ = false;
            engine_white_ = false;
        } else if (cmd == "force" || cmd == "result") {
            force_ = true;
            // Leaves the running search without a move, as nobody expects one in force mode.
            search_.reset();
        } else if (cmd == "go") {
            force_ = false;
            // "go" gives the engine the side to move and starts at once, while "playother" gives
            // it the other side and waits for a move.
            engine_white_ = board_.white_to_move;
            start_search(false, false);
        } else if (cmd == "playother") {
            force_ = false;
            engine_white_ = !board_.white_to_move;
        } else if (cmd == "setboard") {
            // Taken from the raw line because the FEN contains blanks; 8 is the length of
            // "setboard".
            const auto fen = line.find_first_not_of(" \t", line.find("setboard") + 8);
            if (fen != std::string::npos) board_.set_fen(line.substr(fen));
        } else if (cmd == "ping") {
            // A pong tells the other side that everything before the ping is done, so during a
            // search it is held back until finish_search has sent the move.
            if (search_) pending_pongs_.push_back(w.size() > 1 ? w[1] : "");
            else say("pong " + (w.size() > 1 ? w[1] : ""));
        } else if (cmd == "?") {
            if (search_ && !s_.ignore_stop) finish_search();
        } else if (cmd == "usermove" || parse_move(cmd)) {
            const std::string& text = cmd == "usermove" ? (w.size() > 1 ? w[1] : "") : cmd;
            if (!play_text(text)) {
                say("Illegal move: " + text);
                return;
            }
            // Answers only when the move just played has given the engine's own side the turn.
            if (!force_ && board_.white_to_move == engine_white_) start_search(false, false);
        } else {
            say("Error (unknown command): " + cmd);
        }
    }

    // ---- genfens

    // "genfens N seed S book B": N positions reached by a few plies of legal
    // moves chosen from the seed, one "info string genfens FEN" line each.
    void genfens(const std::vector<std::string>& w) {
        // The count is the second word and the seed the fourth. Missing or unreadable numbers
        // become 0, so a bare "genfens" gives no lines.
        const long asked = w.size() > 1 ? std::strtol(w[1].c_str(), nullptr, 10) : 0;
        const std::uint64_t seed = w.size() > 3 ? std::strtoull(w[3].c_str(), nullptr, 10) : 0;
        const long given = s_.genfens_limit >= 0 ? std::min(asked, s_.genfens_limit) : asked;
        for (long i = 0; i < given; ++i) {
            if (s_.genfens_delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(s_.genfens_delay_ms));
            // The bad line takes the place of a position, so the number of lines stays the same.
            if (i + 1 == s_.genfens_bad_at) {
                say("info string genfens 8/8/8 w - - 0 1");
                continue;
            }
            Board b;
            // Gives 2 to 8 plies: seed 10 with i = 0 leaves 10 % 7 = 3, hence 5 plies.
            const long plies = 2 + static_cast<long>((seed + static_cast<std::uint64_t>(i)) % 7);
            for (long p = 0; p < plies; ++p) {
                const auto moves = b.legal_moves();
                if (moves.empty()) break;
                // The index depends on seed, position and ply alone, so the same request gives the
                // same lines. Seed 1, first position, first ply: 31 % 20 = 11, the twelfth of the
                // 20 opening moves.
                b.play(moves[(seed * 31u + static_cast<std::uint64_t>(i) * 7919u + static_cast<std::uint64_t>(p) * 13u) %
                             moves.size()]);
            }
            say("info string genfens " + board_fen(b));
        }
    }

    // Castling and en passant are written as "-": the fake never tracks them.
    static std::string board_fen(const Board& b) {
        std::string fen;
        for (int rank = 7; rank >= 0; --rank) {
            int empty = 0;
            for (int file = 0; file < 8; ++file) {
                const char p = b.sq[rank * 8 + file];
                if (p == '.') {
                    ++empty;
                    continue;
                }
                if (empty > 0) fen += static_cast<char>('0' + empty);
                empty = 0;
                fen += p;
            }
            // Writes the empty squares that end the rank: a lone white pawn on the e-file gives
            // "4P3", the 3 coming from here.
            if (empty > 0) fen += static_cast<char>('0' + empty);
            if (rank > 0) fen += '/';
        }
        fen += b.white_to_move ? " w - - 0 1" : " b - - 0 1";
        return fen;
    }

    // ---- moves and searches

    bool play_text(const std::string& text) {
        // The null move passes the turn and still counts as a ply, which shifts the next pick in
        // choose.
        if (text == "0000") {
            board_.white_to_move = !board_.white_to_move;
            ++board_.plies;
            return true;
        }
        const auto m = parse_move(text);
        // Tests for a well-formed move and a piece to move, not for legality: legal_moves leaves
        // out castling and en passant, so checking against it would refuse valid moves.
        if (!m || board_.sq[m->from] == '.') return false;
        board_.play(*m);
        return true;
    }

    // Depends on the seed, the ply count and the move list alone. With seed 0 in the start
    // position the pick is 0, the first move generated: b1c3. After one ply it is 31 modulo the
    // number of moves.
    std::optional<Move> choose(const Board& b) const {
        const auto moves = b.legal_moves();
        if (moves.empty()) return std::nullopt;
        const std::uint64_t pick = s_.seed * 7919u + static_cast<std::uint64_t>(b.plies) * 31u;
        return moves[pick % moves.size()];
    }

    // A well-formed move that is not legal here.
    std::string illegal_move() const {
        const auto legal = board_.legal_moves();
        // In the start position this gives a1b1, the rook onto its own knight. No piece reaches
        // every square from a1, so the scan ends while `from` is still 0, and the return below it
        // only completes the function.
        for (int from = 0; from < 64; ++from) {
            for (int to = 0; to < 64; ++to) {
                if (from == to) continue;
                const bool is_legal = std::any_of(legal.begin(), legal.end(),
                                                  [&](const Move& m) { return m.from == from && m.to == to; });
                if (!is_legal) return move_text(Move{from, to, 0});
            }
        }
        return "a1a2";
    }

    void start_search(bool until_stop, bool pondering) {
        // Each started search counts, whatever the protocol and however it ends.
        const long number = ++searches_;
        if (number == s_.crash_at) {
            // Keeps the crash from leaving a core file; the default action for the signal is
            // restored so that raising it does end the process.
            const rlimit no_core{0, 0};
            ::setrlimit(RLIMIT_CORE, &no_core);
            ::signal(SIGSEGV, SIG_DFL);
            ::raise(SIGSEGV);
        }
        // A hang stops reading input, so even "quit" goes unheard. A stall merely leaves the
        // search without a deadline, and it can still be stopped.
        if (number == s_.hang_at) hang_forever();
        Search search;
        search.number = number;
        search.pondering = pondering;
        if (!until_stop && number != s_.stall_at) search.deadline = Clock::now() + std::chrono::milliseconds(s_.move_ms);
        next_info_ = Clock::now() + std::chrono::milliseconds(s_.info_every_ms);
        search_ = search;
        // Answers before returning to the input loop, so commands already buffered are handled
        // after the move is out.
        if (search.deadline && s_.move_ms <= 0) finish_search();
    }

    // One line of a search that goes on (--info-every).
    void talk() {
        next_info_ = Clock::now() + std::chrono::milliseconds(s_.info_every_ms);
        // Runs on through all searches and serves as the node number in the line.
        const std::string n = std::to_string(++talked_);
        // A CECP thinking line has no labels: depth, score, time, nodes.
        if (protocol_ == Protocol::Uci) say("info depth 1 nodes " + n + " score cp " + std::to_string(s_.score_cp));
        else say("1 " + std::to_string(s_.score_cp) + " 0 " + n);
    }

    void finish_search() {
        if (!search_) return;
        // Copied before the reset, because the faults below still compare against it.
        const long number = search_->number;
        search_.reset();
        const auto best = choose(board_);
        // Without a legal move, as in mate or stalemate, the answer is the null move.
        const std::string best_text = best ? move_text(*best) : "0000";
        const bool uci_mode = protocol_ == Protocol::Uci;

        for (long i = 0; i < s_.flood; ++i) {
            const std::string n = std::to_string(i + 1);
            if (uci_mode) say("info depth 1 seldepth 1 nodes " + n + " score cp " + std::to_string(s_.score_cp) +
                              " time 0 pv " + best_text);
            else say("1 " + std::to_string(s_.score_cp) + " 0 " + n + " " + best_text);
        }
        // Leaves half a keyword without a newline as the last output, which a reader must
        // recognise as an unfinished line.
        if (number == s_.partial_exit_at) {
            const char* half = uci_mode ? "bestmo" : "mo";
            [[maybe_unused]] auto n = ::write(1, half, std::strlen(half));
            std::_Exit(0);
        }

        std::string answer = best_text;
        // If several faults name the same search, the first in this chain wins.
        if (number == s_.illegal_at) answer = illegal_move();
        else if (number == s_.malformed_at) answer = "hello";
        else if (number == s_.null_at) answer = "0000";

        if (uci_mode) {
            say("info depth 1 score cp " + std::to_string(s_.score_cp) + " nodes 1 time 0 pv " + answer);
            std::string out = "bestmove " + answer;
            // A ponder move is offered only with the regular answer. The reply is worked out on a
            // copy, so board_ stays at the position the other side set.
            if (best && answer == best_text) {
                Board after = board_;
                after.play(*best);
                if (const auto reply = choose(after)) out += " ponder " + move_text(*reply);
            }
            say(out);
        } else {
            // Resigning replaces the thinking line and the move, while a draw offer goes out ahead
            // of them.
            if (number == s_.resign_at) {
                say("resign");
            } else {
                if (number == s_.offer_draw_at) say("offer draw");
                say("1 " + std::to_string(s_.score_cp) + " 0 1 " + answer);
                say("move " + answer);
                // In CECP the engine keeps the game itself, so its own move must be played here. A
                // faulty answer is not played, and the board stays at the position before it.
                if (best && answer == best_text) board_.play(*best);
            }
            // The pongs held back during the search may go out now that the move has been sent.
            for (const auto& p : pending_pongs_) say("pong " + p);
            pending_pongs_.clear();
        }
        // After the answer, so the engine lives on with nothing more to say.
        if (number == s_.invalid_utf8_at) say(uci_mode ? "info string bad \xff\xfe bytes" : "# bad \xff\xfe bytes");
    }

    Settings s_;
    Protocol protocol_ = Protocol::Auto;
    Board board_;
    // Empty while no search runs.
    std::optional<Search> search_;
    long searches_ = 0;
    // Has a meaning only while a search runs; start_search sets it anew each time.
    Clock::time_point next_info_{};
    long talked_ = 0;
    // True at first, so a CECP move that comes before "new" or "go" starts no search.
    bool force_ = true;
    bool engine_white_ = false;
    std::vector<std::string> pending_pongs_;
    // Bytes read but not yet taken as lines; the tail may be an unfinished command.
    std::string in_;
    bool eof_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    Settings settings = parse_args(argc, argv);
    ::signal(SIGPIPE, SIG_DFL);
    // An ignored SIGPIPE is inherited across exec, so the default had to be restored first; now
    // writing to a closed pipe ends the process by the signal.
    Engine engine(std::move(settings));
    return engine.run();
}

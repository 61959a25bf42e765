/*
 * Formats finished games as PGN text and final positions as EPD lines, and appends them to files.
 * A game is built in memory first: the tags, then one token per move with its comment, wrapped
 * into lines, then the closing comment and the result. Only the complete text goes to the append
 * helper, which creates parent folders and keeps writing until all bytes are out. Free text is
 * escaped or re-joined on the way, so that line breaks in names or FENs cannot break the format.
 */
#include "pgn/pgn_writer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <limits>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "chess/status.hpp"
#include "clock/time_control.hpp"

namespace vantorelle {
namespace {

// Counted in bytes, without the line break.
constexpr std::size_t kLineWidth = 80;

bool is_control(char c) {
    // Without the cast, the bytes of a multi-byte UTF-8 character would be negative where char is
    // signed, and would count as control characters.
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
}

// Fields of a text separated by runs of white space or other control
// characters, so an embedded line break can never reach the file.
std::vector<std::string_view> fields_of(std::string_view text) {
    // The views point into `text`, which has to outlive them.
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || is_control(text[i]))) ++i;
        const std::size_t start = i;
        while (i < text.size() && text[i] != ' ' && !is_control(text[i])) ++i;
        // Blanks at the end of the text leave an empty stretch here, which is not a field.
        if (i > start) out.push_back(text.substr(start, i - start));
    }
    return out;
}

// Joins the first `count` fields, or all of them when there are fewer.
std::string join(const std::vector<std::string_view>& fields, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < fields.size() && i < count; ++i) {
        if (i != 0) out += ' ';
        out += fields[i];
    }
    return out;
}

std::string normalized_fen(std::string_view fen) {
    const auto fields = fields_of(fen);
    return join(fields, fields.size());
}

// The sixth field of the start FEN as an unsigned 32-bit decimal ('+' allowed),
// else 1; 0 counts as 1, as the game itself counts it.
std::uint64_t first_move_number(const std::optional<std::string>& start_fen) {
    if (!start_fen) return 1;
    const auto fields = fields_of(*start_fen);
    if (fields.size() < 6) return 1;
    std::string_view digits = fields[5];
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return 1;
    std::uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return 1;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Checked after each digit, so the value stays within 32 bits before the next
        // multiplication and cannot overflow 64. 4294967296 gives 1, while "+12" gives 12.
        if (value > std::numeric_limits<std::uint32_t>::max()) return 1;
    }
    return value == 0 ? 1 : value;
}

// Two decimals: 1234 ms becomes "1.23".
std::string seconds_text(std::uint64_t ms) { return fmt::format("{:.2f}", static_cast<double>(ms) / 1000.0); }

// Mover's point of view: a Black move reported by a White-point-of-view engine
// is negated. Signed 64-bit so that negating the smallest i32 cannot overflow.
std::string score_text(const EvalInfo& eval, bool negate) {
    // A mate score takes precedence over centipawns when both are present. Mate 3 prints as "+3M",
    // or "-3M" when negated.
    if (eval.mate) {
        std::int64_t mate = *eval.mate;
        if (negate) mate = -mate;
        return fmt::format("{:+}M", mate);
    }
    if (eval.score_cp) {
        std::int64_t cp = *eval.score_cp;
        if (negate) cp = -cp;
        // The sign is printed apart from the digits because integer division would lose it for
        // small scores: -5 / 100 is 0, yet the text must be "-0.05". Likewise -150 gives "-1.50".
        const std::uint64_t magnitude = static_cast<std::uint64_t>(cp < 0 ? -cp : cp);
        return fmt::format("{}{}.{:02}", cp < 0 ? '-' : '+', magnitude / 100, magnitude % 100);
    }
    return "?";
}

// The PV as it may stand inside a brace comment: its moves re-joined with
// single blanks, or nothing when it is empty or holds a '}' that would end
// the comment early.
std::optional<std::string> comment_safe_pv(std::string_view pv) {
    if (pv.find('}') != std::string_view::npos) return std::nullopt;
    const auto moves = fields_of(pv);
    if (moves.empty()) return std::nullopt;
    return join(moves, moves.size());
}

// Builds comments such as "{+0.25/12 1.50s pv e2e4 e7e5}": score, depth, time and PV. Depth and PV
// drop out when absent, and without an evaluation only the time remains. In the format strings a
// doubled brace stands for one literal brace.
std::string move_comment(const PgnContext& ctx, const MoveRecord& move) {
    if (move.book) return "{book}";
    const std::string seconds = seconds_text(move.ms_used);
    if (!move.eval) return fmt::format("{{{}s}}", seconds);
    const EvalInfo& eval = *move.eval;
    // White's moves need no such switch, because for them the mover's view and White's view are
    // the same.
    const bool negate = move.side == Color::Black && ctx.whitepov.black;
    std::string pv_part;
    if (ctx.pgn_pv && eval.pv) {
        if (auto pv = comment_safe_pv(*eval.pv)) pv_part = " pv " + *pv;
    }
    if (eval.depth) {
        return fmt::format("{{{}/{} {}s{}}}", score_text(eval, negate), *eval.depth, seconds, pv_part);
    }
    return fmt::format("{{{} {}s{}}}", score_text(eval, negate), seconds, pv_part);
}

// Writes the value as it is, so callers must escape any text that could hold a quote, a backslash
// or a line break.
void add_tag(std::string& out, std::string_view name, std::string_view value) {
    out += '[';
    out += name;
    out += " \"";
    out += value;
    out += "\"]\n";
}

// Shared by the PGN closing comment and the EPD line, so both describe the end of a game in the
// same words.
std::string end_of_game_text(const GameResult& result) { return termination_text_for_view(result); }

Result<void> append_text(const std::filesystem::path& path, std::string_view text) {
    const auto parent = path.parent_path();
    // A bare file name has an empty parent, and there is no folder to create for it.
    if (!parent.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(parent, ec);
        if (ec) return fail(CoreError::io(ec));
    }
    int fd = -1;
    do {
        // With O_APPEND each write lands at the current end of the file, so games already there
        // are kept.
        fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return fail(last_os_error());
    std::size_t written = 0;
    while (written < text.size()) {
        // A write may take only part of the buffer, so the loop goes on from the count reached so
        // far.
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved before the close, which may change errno.
            const CoreError error = last_os_error();
            ::close(fd);
            return fail(error);
        }
        // Treated as a failure, because retrying a write that makes no progress could loop
        // forever.
        if (n == 0) {
            ::close(fd);
            return fail(CoreError::io_message("failed to write whole buffer"));
        }
        written += static_cast<std::size_t>(n);
    }
    // A failed close can be the first report of a failed write (NFS, quotas).
    if (::close(fd) != 0 && errno != EINTR) return fail(last_os_error());
    return {};
}

}  // namespace

std::string_view pgn_result_text(GameOutcome outcome) {
    switch (outcome) {
        case GameOutcome::WhiteWins: return "1-0";
        case GameOutcome::BlackWins: return "0-1";
        case GameOutcome::Draw: return "1/2-1/2";
        case GameOutcome::Unterminated: return "*";
    }
    // Reached only for a value outside the enumerators. With no default case above, the compiler
    // can warn when an outcome is added.
    return "*";
}

std::optional<std::string_view> pgn_termination_tag(Termination reason) {
    switch (reason) {
        case Termination::DrawAdjudication:
        case Termination::ResignAdjudication:
        case Termination::TbAdjudication:
        case Termination::MaxMoves:
        case Termination::OperatorDecision: return "adjudication";
        case Termination::TimeForfeit: return "time forfeit";
        case Termination::IllegalMove:
        case Termination::ProtocolViolation: return "rules infraction";
        case Termination::EngineCrash:
        case Termination::EngineStall: return "abandoned";
        case Termination::Unterminated: return "unterminated";
        // Reasons not listed above yield no tag, and the game formatter then leaves the
        // Termination line out. A new reason lands here too until it gets a case.
        default: return std::nullopt;
    }
}

// Each control character becomes one blank, while a quote or backslash gets a backslash in front,
// so the value cannot end its tag early.
std::string escape_pgn_tag_value(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (is_control(c)) {
            out += ' ';
        } else if (c == '\\') {
            out += "\\\\";
        } else if (c == '"') {
            out += "\\\"";
        } else {
            out += c;
        }
    }
    return out;
}

std::string pgn_local_date(std::chrono::system_clock::time_point when) {
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    ::tzset();  // localtime_r need not notice a changed TZ by itself
    std::tm local{};
    // Question marks are the PGN way of writing an unknown date, so a failed conversion does not
    // stop the game from being written.
    if (::localtime_r(&t, &local) == nullptr) return "????.??.??";
    char buf[64];
    const std::size_t n = std::strftime(buf, sizeof buf, "%Y.%m.%d", &local);
    if (n == 0) return "????.??.??";
    return std::string(buf, n);
}

// `line` holds the line still being filled, and `output` receives it only once the next token no
// longer fits. The caller must pass the same `line` each time and append what is left at the end.
void wrap_pgn_movetext(std::string& output, std::string& line, std::string_view token) {
    // A token too long for any line, such as a move with a long PV, is split at its blanks. The
    // pieces contain no blank, so the recursion goes one level deep. A single word over 80 bytes
    // is left whole on a line of its own.
    if (token.size() > kLineWidth && token.find(' ') != std::string_view::npos) {
        std::size_t start = 0;
        while (true) {
            const std::size_t blank = token.find(' ', start);
            // For the last piece `blank` is npos, and substr cuts the huge length down to the end
            // of the token.
            wrap_pgn_movetext(output, line, token.substr(start, blank - start));
            if (blank == std::string_view::npos) break;
            start = blank + 1;
        }
        return;
    }
    if (!line.empty()) {
        // The 1 is the joining blank: a line of 70 takes a token of 9 (80 in total), but one of 10
        // starts a new line.
        if (line.size() + 1 + token.size() <= kLineWidth) {
            line += ' ';
        } else {
            output += line;
            output += '\n';
            line.clear();
        }
    }
    line += token;
}

std::string format_pgn_game(const PgnContext& ctx, const GameRecord& record) {
    // Dates the game by the local day on which it is formatted.
    return format_pgn_game(ctx, record, pgn_local_date(std::chrono::system_clock::now()));
}

std::string format_pgn_game(const PgnContext& ctx, const GameRecord& record, std::string_view date) {
    const std::string_view result = pgn_result_text(record.result.outcome);
    std::string out;
    add_tag(out, "Event", escape_pgn_tag_value(ctx.event));
    add_tag(out, "Site", escape_pgn_tag_value(ctx.site));
    add_tag(out, "Date", escape_pgn_tag_value(date));
    add_tag(out, "Round", std::to_string(record.setup.round));
    add_tag(out, "White", escape_pgn_tag_value(record.white));
    add_tag(out, "Black", escape_pgn_tag_value(record.black));
    add_tag(out, "Result", result);
    add_tag(out, "GameNumber", std::to_string(record.setup.game));
    if (record.chess960) add_tag(out, "Variant", "Fischerandom");
    if (record.start_fen) {
        add_tag(out, "SetUp", "1");
        // Re-joined so that stray blanks or line breaks cannot split the tag;
        // escaping leaves any real FEN unchanged.
        add_tag(out, "FEN", escape_pgn_tag_value(normalized_fen(*record.start_fen)));
    }
    // Equal time controls share one tag; otherwise each side gets its own.
    if (record.white_time_control == record.black_time_control) {
        add_tag(out, "TimeControl", format_time_control_tag(record.white_time_control));
    } else {
        add_tag(out, "WhiteTimeControl", format_time_control_tag(record.white_time_control));
        add_tag(out, "BlackTimeControl", format_time_control_tag(record.black_time_control));
    }
    add_tag(out, "PlyCount", std::to_string(record.moves.size()));
    if (const auto termination = pgn_termination_tag(record.result.reason)) {
        add_tag(out, "Termination", *termination);
    }
    // Written only when the game has no start FEN: the position then comes from opening moves
    // played from the standard start, and the FEN tag is absent.
    if (!record.start_fen && record.setup.opening && record.setup.opening->fen) {
        add_tag(out, "OpeningFEN", escape_pgn_tag_value(normalized_fen(*record.setup.opening->fen)));
    }
    out += '\n';

    std::uint64_t number = first_move_number(record.start_fen);
    std::string line;
    std::string token;
    for (std::size_t i = 0; i < record.moves.size(); ++i) {
        const MoveRecord& move = record.moves[i];
        token.clear();
        if (move.side == Color::White) {
            // White's moves carry the number, and a Black move does so only when it opens the
            // game. From a start FEN with Black to move at number 7 the text runs "7... e5", then
            // "8. Nf3".
            token = fmt::format("{}. ", number);
        } else if (i == 0) {
            token = fmt::format("{}... ", number);
        }
        token += move.san;
        token += ' ';
        token += move_comment(ctx, move);
        // Move and comment go in as one token, so they stay on one line whenever they fit
        // together.
        wrap_pgn_movetext(out, line, token);
        // The number goes up after Black's move, also when Black moved first.
        if (move.side == Color::Black) ++number;
    }
    wrap_pgn_movetext(out, line, fmt::format("{{{}}} {}", end_of_game_text(record.result), result));
    // The wrapper never writes out its last line, so the end of the game is still waiting here.
    if (!line.empty()) {
        out += line;
        out += '\n';
    }
    // The blank line that separates this game from the next one in the file.
    out += '\n';
    return out;
}

Result<void> append_pgn_game(const std::filesystem::path& path, const PgnContext& ctx, const GameRecord& record) {
    return append_text(path, format_pgn_game(ctx, record));
}

Result<void> append_pgn_game(const std::filesystem::path& path, const PgnContext& ctx, const GameRecord& record,
                             std::string_view date) {
    return append_text(path, format_pgn_game(ctx, record, date));
}

Result<void> append_epd_position(const std::filesystem::path& path, const GameRecord& record) {
    // Keeps the first four FEN fields and drops the two move counters, which are not part of an
    // EPD position; the result and the reason go into the c0 comment operation.
    const std::string line =
        fmt::format("{} c0 \"{} {}\";\n", join(fields_of(record.final_fen), 4), pgn_result_text(record.result.outcome),
                    end_of_game_text(record.result));
    return append_text(path, line);
}

}  // namespace vantorelle

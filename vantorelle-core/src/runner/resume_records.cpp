/*
 * Finds finished games that the PGN and EPD files lack and adds them from the event log.
 * GameRecordRepair::prepare reads each configured file into a multiset of keys, lets each logged
 * game use up one matching entry and marks the games left over. If there are any, a second pass
 * over the log rebuilds their records in rebuilt_. append_missing then writes one game per call
 * and drops its entry, while missing_pgn and missing_epd list what is still marked.
 */
#include "runner/resume_records.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <compare>
#include <fstream>
#include <sstream>
#include <string_view>
#include <system_error>
#include <tuple>
#include <utility>

#include "runner/worker.hpp"
#include "util/text.hpp"

namespace vantorelle {
namespace {

// Identifies a game by its content, without a game number. Two games with equal players, round,
// result and moves share a key, which is why the file's games are counted and not just noted as
// present.
struct PgnKey {
    std::string white;  // tag values as the writer escapes them
    std::string black;
    std::string round;
    std::string result;
    std::uint64_t digest = 0;
    auto operator<=>(const PgnKey&) const = default;
};

// Games ending in the same position with the same result are told apart by count alone; the move
// counters of the FEN are left out.
struct EpdKey {
    std::string position;  // the first four FEN fields
    std::string result;
    auto operator<=>(const EpdKey&) const = default;
};

// An absent file gives an empty optional and no error, while an empty file gives an empty string.
// A failed existence test is an error, so it is not mistaken for absence.
Result<std::optional<std::string>> read_if_present(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        if (ec) return fail(CoreError::io(ec));
        return std::optional<std::string>();
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(last_os_error());
    std::ostringstream out;
    out << in.rdbuf();
    if (in.bad()) return fail(CoreError::io_message("failed to read " + path.string()));
    return std::optional<std::string>(std::move(out).str());
}

Result<void> cut_file(const std::filesystem::path& path, std::uint64_t size) {
    std::error_code ec;
    std::filesystem::resize_file(path, size, ec);
    if (ec) return fail(CoreError::io(ec));
    return {};
}

// Opens without O_CREAT, so the file must exist. One write may take fewer bytes than asked, hence
// the loop; a write of zero bytes counts as a failure, which prevents an endless loop.
Result<void> append_bytes(const std::filesystem::path& path, std::string_view bytes) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return fail(last_os_error());
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // The error is taken before close, which may overwrite errno.
            const CoreError error = n < 0 ? last_os_error() : CoreError::io_message("failed to write whole buffer");
            ::close(fd);
            return fail(error);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0 && errno != EINTR) return fail(last_os_error());
    return {};
}

// Joins the words with single blanks, so spacing does not affect the key. With count 4,
// "8/8/8/8/8/8/8/K1k5 w - - 0 1" becomes "8/8/8/8/8/8/8/K1k5 w - -"; a shorter text gives the
// fields it has.
std::string first_fields(std::string_view fen, std::size_t count) {
    std::string out;
    std::size_t taken = 0;
    for (const auto field : split_ascii_words(fen)) {
        if (taken == count) break;
        if (taken++ != 0) out += ' ';
        out += field;
    }
    return out;
}

bool is_result_token(std::string_view t) { return t == "1-0" || t == "0-1" || t == "1/2-1/2" || t == "*"; }

// One game of a PGN file as far as matching needs it.
struct PgnGame {
    std::size_t start = 0;  // offset of its first tag line
    std::map<std::string, std::string, std::less<>> tags;
    MovesDigest moves;
    std::string last_token;  // of the movetext
};

// `[Name "value"]` with the value kept as written (escapes and all).
void read_tag(std::string_view line, PgnGame& game) {
    line.remove_prefix(1);
    const std::size_t blank = line.find(' ');
    if (blank == std::string_view::npos) return;
    std::string_view value = line.substr(blank + 1);
    // The last bracket closes the tag, because the value may contain one itself: [Event "Cup [A]"]
    // gives Cup [A].
    const std::size_t close = value.rfind(']');
    if (close != std::string_view::npos) value = value.substr(0, close);
    value = trim_ascii(value);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    game.tags.emplace(std::string(line.substr(0, blank)), std::string(value));
}

// The movetext's move texts, without comments, move numbers and the result.
void read_movetext(std::string_view line, PgnGame& game, bool& in_comment) {
    std::size_t i = 0;
    while (i < line.size()) {
        if (in_comment) {
            const std::size_t close = line.find('}', i);
            if (close == std::string_view::npos) return;
            in_comment = false;
            i = close + 1;
            continue;
        }
        const char c = line[i];
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
            continue;
        }
        if (c == '{') {
            in_comment = true;
            // Marks the comment as the last thing seen: a game that stops after a comment, with no
            // result token, then counts as torn.
            game.last_token = "{";
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '\r' && line[end] != '{')
            ++end;
        const std::string_view token = line.substr(i, end - i);
        game.last_token.assign(token);
        // A leading digit marks a move number or a result: "1. e4 e5 2. Nf3 1-0" adds only e4, e5
        // and Nf3. A move must therefore stand apart from its number by a blank.
        if (!(token.front() >= '0' && token.front() <= '9') && token != "*") game.moves.add(token);
        i = end;
    }
}

// A tag line after movetext opens a new game; a blank line does not, so the tags of one game stay
// together. Text before the first tag is ignored.
std::vector<PgnGame> split_pgn(std::string_view text) {
    std::vector<PgnGame> games;
    bool in_movetext = false;
    bool in_comment = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t nl = text.find('\n', pos);
        const std::size_t end = nl == std::string_view::npos ? text.size() : nl;
        const std::string_view line = text.substr(pos, end - pos);
        const std::string_view trimmed = trim_ascii(line);
        // Inside a comment, a line starting with a bracket is text and not a tag.
        if (!in_comment && trimmed.starts_with('[')) {
            if (games.empty() || in_movetext) {
                games.push_back(PgnGame{});
                games.back().start = pos;
                in_movetext = false;
            }
            read_tag(trimmed, games.back());
        } else if (!trimmed.empty() && !games.empty()) {
            in_movetext = true;
            read_movetext(trimmed, games.back(), in_comment);
        }
        pos = nl == std::string_view::npos ? text.size() : nl + 1;
    }
    return games;
}

std::string tag(const PgnGame& game, std::string_view name) {
    const auto it = game.tags.find(name);
    return it == game.tags.end() ? std::string() : it->second;
}

// Puts the logged result into the form the file uses: names are escaped because tags are read
// without unescaping, and round 3 becomes "3".
PgnKey pgn_key(const LoggedResult& logged, std::uint64_t digest) {
    return PgnKey{escape_pgn_tag_value(logged.white), escape_pgn_tag_value(logged.black),
                  std::to_string(logged.round), std::string(pgn_result_text(logged.result.outcome)), digest};
}

// The games of this run the PGN file holds, as a multiset; a torn last game
// of this run is cut off first.
Result<std::map<PgnKey, std::uint64_t>> pgn_records(const std::filesystem::path& path, const std::string& event) {
    std::map<PgnKey, std::uint64_t> held;
    auto text = read_if_present(path);
    if (!text) return fail(std::move(text.error()));
    if (!*text) return held;
    std::vector<PgnGame> games = split_pgn(**text);
    if (!games.empty()) {
        const PgnGame& last = games.back();
        const std::string last_event = tag(last, "Event");
        // A last game without an Event tag is taken as this run's, since the file may have been
        // torn before that tag; one with another event is neither cut nor padded.
        const bool ours = last_event.empty() || last_event == event;
        if (ours && !is_result_token(last.last_token)) {
            if (auto cut = cut_file(path, last.start); !cut) return fail(std::move(cut.error()));
            // Taken off the list too, so the torn game does not count as held and can be written
            // again from the log.
            games.pop_back();
        } else if (ours && !(*text)->ends_with("\n\n")) {
            // Whole but for its closing line ends: the next game must not run into it.
            if (auto pad = append_bytes(path, (*text)->ends_with('\n') ? "\n" : "\n\n"); !pad)
                return fail(std::move(pad.error()));
        }
    }
    for (const PgnGame& game : games) {
        if (tag(game, "Event") != event) continue;
        ++held[PgnKey{tag(game, "White"), tag(game, "Black"), tag(game, "Round"), tag(game, "Result"),
                      game.moves.value()}];
    }
    return held;
}

// The positions the EPD file holds, as a multiset; a last line without its
// line end is cut off first.
Result<std::map<EpdKey, std::uint64_t>> epd_records(const std::filesystem::path& path) {
    std::map<EpdKey, std::uint64_t> held;
    auto text = read_if_present(path);
    if (!text) return fail(std::move(text.error()));
    if (!*text) return held;
    std::string_view rest = **text;
    // One past the last line end, or 0 if there is none: "ab\ncd" gives 3 of 5 bytes, so "cd" is
    // cut.
    const std::size_t whole = rest.rfind('\n') == std::string_view::npos ? 0 : rest.rfind('\n') + 1;
    if (whole != rest.size()) {
        if (auto cut = cut_file(path, whole); !cut) return fail(std::move(cut.error()));
        rest = rest.substr(0, whole);
    }
    while (!rest.empty()) {
        // Always found, because after the cut rest is either empty or ends with a line end; the
        // lines below rely on that.
        const std::size_t nl = rest.find('\n');
        const std::string_view line = rest.substr(0, nl);
        rest.remove_prefix(nl + 1);
        const std::size_t c0 = line.find(" c0 \"");
        if (c0 == std::string_view::npos) continue;
        // 5 is the length of the text searched for. The result runs to the next blank or quote, so
        // c0 "1-0 x" gives 1-0.
        const std::string_view comment = line.substr(c0 + 5);
        const std::size_t blank = comment.find_first_of(" \"");
        ++held[EpdKey{first_fields(line.substr(0, c0), 4), std::string(comment.substr(0, blank))}];
    }
    return held;
}

// A forfeit is recorded with the unscaled time controls: it was never played.
bool is_forfeit(const GameRecord& record) {
    // A game with moves, an opening or its own start position is not a forfeit, even when an
    // operator decision ended it.
    return record.moves.empty() && record.result.reason == Termination::OperatorDecision && !record.setup.opening &&
           !record.start_fen;
}

}  // namespace

// The engine indices are not checked here, so the caller must make sure both lie inside engines.
// Knockout odds scale each side by its own factor; without odds the configured controls are
// returned unchanged.
std::pair<TimeControl, TimeControl> planned_time_controls(const PlannedGame& planned,
                                                          std::span<const ResolvedEngine> engines) {
    TimeControl white = engines[planned.white].tc;
    TimeControl black = engines[planned.black].tc;
    if (const auto odds = knockout_time_odds(planned.phase)) {
        white = scale_time_control(white, odds->first);
        black = scale_time_control(black, odds->second);
    }
    return {std::move(white), std::move(black)};
}

Result<GameRecordRepair> GameRecordRepair::prepare(const std::filesystem::path& dir, const TournamentConfig& config,
                                                   const EngineLogSummary& summary) {
    GameRecordRepair repair;
    repair.pgn_path_ = config.output.pgn;
    repair.epd_path_ = config.output.epd;
    // With no finished game or no output file there is nothing to compare; the repair stays empty
    // and no file is touched.
    if (summary.finished_games.empty() || (!repair.pgn_path_ && !repair.epd_path_)) return repair;

    if (repair.pgn_path_) {
        const std::string event = escape_pgn_tag_value(config.event.value_or("Vantorelle tournament"));
        auto held = pgn_records(*repair.pgn_path_, event);
        if (!held) return fail(std::move(held.error()));
        for (const auto& [game, logged] : summary.finished_games) {
            const auto trace = summary.traces.find(game);
            const std::uint64_t digest = trace == summary.traces.end() ? MovesDigest{}.value()
                                                                        : trace->second.moves_digest;
            // Each match uses up one entry. If two logged games share a key and the file holds
            // one, the lower game number takes it and the other is marked.
            auto it = held->find(pgn_key(logged, digest));
            if (it != held->end() && it->second > 0) {
                --it->second;
            } else {
                repair.rebuilt_[game].pgn = true;
            }
        }
    }
    if (repair.epd_path_) {
        auto held = epd_records(*repair.epd_path_);
        if (!held) return fail(std::move(held.error()));
        // Compares anew with the EPD counts, so a game can be marked for one file, for both or for
        // neither.
        for (const auto& [game, logged] : summary.finished_games) {
            const auto trace = summary.traces.find(game);
            const std::string fen = trace == summary.traces.end() ? std::string() : trace->second.final_fen;
            auto it = held->find(EpdKey{first_fields(fen, 4), std::string(pgn_result_text(logged.result.outcome))});
            if (it != held->end() && it->second > 0) {
                --it->second;
            } else {
                repair.rebuilt_[game].epd = true;
            }
        }
    }
    if (repair.rebuilt_.empty()) return repair;

    // The missing games' last attempts, rebuilt from the log; only those are
    // held, so this stays small however long the log is.
    std::map<std::uint64_t, GameRecord> attempts;
    const auto visit = [&](LoggedEvent&& logged) -> Result<void> {
        Event::Data& data = logged.event.data;
        if (auto* started = std::get_if<Event::GameStarted>(&data)) {
            if (!repair.rebuilt_.contains(started->game)) return {};
            GameRecord record;
            record.white = std::move(started->white);
            record.black = std::move(started->black);
            record.setup.opening = std::move(started->opening);
            record.setup.game = started->game;
            record.setup.pair = started->pair;
            record.setup.round = started->round;
            record.start_fen = std::move(started->start_fen);
            record.chess960 = started->chess960;
            // Replaces an unfinished earlier attempt, so the moves of two attempts do not mix.
            attempts[started->game] = std::move(record);
        } else if (auto* moved = std::get_if<Event::MovePlayed>(&data)) {
            const auto it = attempts.find(moved->game);
            if (it == attempts.end()) return {};
            it->second.moves.push_back(MoveRecord{moved->side, moved->ply, std::move(moved->uci), std::move(moved->san),
                                                  moved->ms_used, moved->clock_ms, std::move(moved->eval),
                                                  moved->book});
        } else if (auto* ended = std::get_if<Event::GameEnded>(&data)) {
            const auto it = attempts.find(ended->game);
            if (it == attempts.end()) return {};
            if (ended->result.reason != Termination::Voided) {
                GameRecord& record = it->second;
                record.result = std::move(ended->result);
                record.final_fen = std::move(ended->final_fen);
                // Round and pair of the end replace those of the start, as the summary used for
                // matching also takes them from the end.
                record.setup.round = ended->round;
                record.setup.pair = ended->pair;
                Rebuilt& rebuilt = repair.rebuilt_[ended->game];
                rebuilt.record = std::move(record);
                rebuilt.found = true;
            }
            // A voided end drops the attempt without storing a record; later moves of the game are
            // ignored until a new start.
            attempts.erase(it);
        }
        return {};
    };
    // Warnings are dropped here, because engine_log_summary has already read the log with the
    // caller's sink.
    if (auto read = visit_event_log(dir, visit, [](std::string_view) {}); !read) return fail(std::move(read.error()));
    return repair;
}

// Lists a game even if its record could not be rebuilt, until append_missing is called for it.
std::vector<std::uint64_t> GameRecordRepair::missing_pgn() const {
    std::vector<std::uint64_t> out;
    for (const auto& [game, rebuilt] : rebuilt_)
        if (rebuilt.pgn) out.push_back(game);
    return out;
}

std::vector<std::uint64_t> GameRecordRepair::missing_epd() const {
    std::vector<std::uint64_t> out;
    for (const auto& [game, rebuilt] : rebuilt_)
        if (rebuilt.epd) out.push_back(game);
    return out;
}

// A game without an entry returns success and writes nothing. After a failed write the entry
// stays, with its flags showing what is left, so a repeated call goes on from there.
Result<void> GameRecordRepair::append_missing(const PlannedGame& planned, std::span<const ResolvedEngine> engines,
                                              const PgnContext& pgn) {
    const auto it = rebuilt_.find(planned.game);
    if (it == rebuilt_.end()) return {};
    Rebuilt& rebuilt = it->second;
    if (!rebuilt.found) {
        // An end without its start in the log: nothing to build a record from.
        rebuilt_.erase(it);
        return {};
    }
    GameRecord& record = rebuilt.record;
    // The rebuild sets no time controls, so they come from the plan. If an index lies outside
    // engines, the record keeps the ones it has.
    if (planned.white < engines.size() && planned.black < engines.size()) {
        if (is_forfeit(record)) {
            record.white_time_control = engines[planned.white].tc;
            record.black_time_control = engines[planned.black].tc;
        } else {
            std::tie(record.white_time_control, record.black_time_control) = planned_time_controls(planned, engines);
        }
    }
    record.setup.deciding = planned.phase == KnockoutPhase::Decider && !is_forfeit(record);
    if (rebuilt.pgn && pgn_path_) {
        // A copy, because whitepov depends on this game's two engines and the caller's context
        // must stay unchanged.
        PgnContext ctx = pgn;
        if (planned.white < engines.size() && planned.black < engines.size())
            ctx.whitepov = {engines[planned.white].whitepov, engines[planned.black].whitepov};
        if (auto r = append_pgn_game(*pgn_path_, ctx, record); !r) return r;
        // Cleared before the EPD write: if that fails, a second call does not append the PGN game
        // twice.
        rebuilt.pgn = false;
    }
    if (rebuilt.epd && epd_path_) {
        if (auto r = append_epd_position(*epd_path_, record); !r) return r;
        rebuilt.epd = false;
    }
    // Ends the life of rebuilt and record, which refer into this entry, so it has to be the last
    // step.
    rebuilt_.erase(it);
    return {};
}

}  // namespace vantorelle

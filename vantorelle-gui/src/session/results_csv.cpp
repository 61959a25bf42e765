/*
 * Renders the session's state as CSV text and puts it on disk through a temporary file and a
 * rename. export_results_csv copies what it needs under the state lock, results_csv turns the copy
 * into metadata, standings and games blocks, and write_file_replacing stores the text. Free text
 * goes through csv_quoted and floating-point values through csv_number. The blocks have different
 * column counts, so a reader must split on the first field before it interprets the rest.
 */
#include "session/results_csv.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <charconv>
#include <cmath>
#include <system_error>

#include <fmt/format.h>

#include "session/session.hpp"
#include "session/snapshot.hpp"
#include "util/fd.hpp"

namespace vantorelle {
namespace fs = std::filesystem;

namespace {

std::string_view tie_break_label(TieBreakCriterion c) {
    switch (c) {
        case TieBreakCriterion::DirectEncounter: return "DE";
        case TieBreakCriterion::BuchholzCut1: return "BH-C1";
        case TieBreakCriterion::Buchholz: return "BH";
        case TieBreakCriterion::SonnebornBerger: return "SB";
        case TieBreakCriterion::Wins: return "WIN";
        case TieBreakCriterion::BlackWins: return "BWG";
        case TieBreakCriterion::Koya: return "KOYA";
        case TieBreakCriterion::Progressive: return "PS";
        case TieBreakCriterion::TournamentPairingNumber: return "TPN";
    }
    return "";
}

std::string os_text(int error) { return std::generic_category().message(error); }

}  // namespace

std::string csv_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out;
}

std::string csv_quoted(std::string_view text) {
    // Only the first character decides about the apostrophe: =A1 becomes "'=A1" while a=b becomes
    // "a=b". Numbers are written without this function, so a negative Elo stays a number.
    std::string out = "\"";
    if (!text.empty()) {
        switch (text.front()) {
            case '=':
            case '+':
            case '-':
            case '@':
            case '\t':
            case '\r': out += '\''; break;
            default: break;
        }
    }
    out += csv_escape(text);
    out += '"';
    return out;
}

std::string csv_number(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    // Fixed notation of the smallest double needs about 330 characters.
    std::array<char, 400> buffer;
    // Without a precision argument to_chars picks the shortest digits that round-trip, whatever
    // the locale: 2.0 gives "2" and 1e-7 gives "0.0000001". It writes no terminating null, so the
    // length comes from r.ptr.
    const auto r = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
    return std::string(buffer.data(), r.ptr);
}

// The order of the tests is the priority: a recording failure hides any other outcome, and with an
// SPRT the finished flag is not consulted. With bounds -2.94 and 2.94, a ratio of 2.94 accepts H1,
// -1 is inconclusive and -2.94 accepts H0.
std::string results_verdict(const TournamentSnapshot& view) {
    if (view.persistence_failure) return "recording failed; result incomplete";
    if (view.sprt) {
        const SprtStatus& s = *view.sprt;
        if (s.llr >= s.upper) return "H1 accepted";
        // Comparisons with NaN are false, so without the explicit test an undefined ratio would
        // fall through to "H0 accepted".
        if (s.llr > s.lower || std::isnan(s.llr)) return "inconclusive";
        return "H0 accepted";
    }
    return view.finished ? "completed" : "in progress";
}

std::string results_csv(const TournamentSnapshot& view, std::span<const CompletedGame> games,
                        std::optional<double> score) {
    std::string out = "section,key,value\n";
    const auto meta = [&](std::string_view key, std::string_view value) {
        out += fmt::format("metadata,{},{}\n", key, value);
    };
    meta("application", csv_quoted(kApplicationVersion));
    meta("platform", csv_quoted(kApplicationPlatform));
    meta("event", csv_quoted(view.event_name));
    meta("seed", std::to_string(view.seed));
    meta("format", csv_quoted(view.format));
    meta("stop_cause", csv_quoted(view.stop_cause.value_or(std::string())));
    // A missing score leaves the field empty, which keeps it distinct from a score of 0.
    meta("score", score ? csv_number(*score) : std::string());
    meta("verdict", csv_quoted(results_verdict(view)));

    out += "standings,rank,shared_rank,name,points,games,wins,losses,draws,elo,time_losses,crashes,illegal";
    if (!view.standings.empty()) {
        // The tie-break columns are named after the first row's criteria, while each row below
        // writes its own values in its own order. The columns line up only if all rows carry the
        // same criteria in the same sequence.
        for (const TieBreakValue& t : view.standings.front().tie_breaks) {
            out += ',';
            out += tie_break_label(t.criterion);
        }
    }
    out += '\n';
    for (const StandingRow& r : view.standings) {
        out += fmt::format("standings,{},{},{},{},{},{},{},{},{},{},{},{}", r.rank, r.shared_rank ? "true" : "false",
                           csv_quoted(r.name), csv_number(r.points), r.games, r.wins, r.losses, r.draws,
                           r.elo ? csv_number(*r.elo) : std::string(), r.time_losses, r.crashes, r.illegal);
        for (const TieBreakValue& t : r.tie_breaks) {
            out += ',';
            out += csv_number(t.value);
        }
        out += '\n';
    }

    out += "games,game,round,white,black,result,termination,plies,opening\n";
    for (const CompletedGame& g : games) {
        out += fmt::format("games,{},{},{},{},{},{},{},{}\n", g.game, g.round, csv_quoted(g.white), csv_quoted(g.black),
                           csv_quoted(g.result), csv_quoted(g.reason), g.plies,
                           csv_quoted(g.opening.value_or(std::string())));
    }
    return out;
}

std::expected<void, std::string> write_file_replacing(const fs::path& path, std::string_view text) {
    const auto failed = [&](int error) {
        return std::unexpected(fmt::format("writing {}: {}", path.string(), os_text(error)));
    };
    // An empty path or one ending in a slash names no file, so it is refused before a temporary
    // file is created.
    if (path.filename().empty()) return failed(EISDIR);
    // A bare name such as results.csv has no parent, so the current folder stands in. The
    // temporary file must share the target's folder because rename cannot cross file systems.
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    static std::atomic<std::uint64_t> counter{0};
    // The process id separates processes and the counter separates calls within one, as in
    // ".results.csv.4242-0.tmp". O_EXCL below makes the open fail if that name is already there.
    const fs::path temp =
        folder / fmt::format(".{}.{}-{}.tmp", path.filename().string(), ::getpid(), counter.fetch_add(1));

    // A replaced file keeps its permissions, as one truncated in place would.
    mode_t mode = 0666;
    struct stat st{};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) mode = st.st_mode & 07777;

    UniqueFd fd(open_retrying(temp, O_WRONLY | O_CREAT | O_EXCL, mode));
    if (fd.get() < 0) return failed(errno);
    // The error code arrives as an argument, so closing and unlinking cannot overwrite it before
    // the message is built.
    const auto abandon = [&](int error) {
        fd.close();
        ::unlink(temp.c_str());
        return failed(error);
    };
    // The umask trims the mode given to open: 0664 under umask 022 creates 0644, and fchmod puts
    // 0664 back.
    if (mode != 0666 && ::fchmod(fd.get(), mode) != 0) return abandon(errno);
    if (const int error = write_fully(fd.get(), text); error != 0) return abandon(error);
    // The data is synced before the rename, otherwise a crash could leave the final name on a file
    // with missing contents.
    if (::fsync(fd.get()) != 0) return abandon(errno);
    // Closing can still report a failed write, so its result is checked before the old file is
    // replaced.
    if (const int error = fd.close(); error != 0) {
        ::unlink(temp.c_str());
        return failed(error);
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        return failed(error);
    }
    // The new name survives a crash only once the folder is synced.
    (void)sync_folder(folder);
    return {};
}

CommandResult Session::export_results_csv(std::string_view path) const {
    struct Copy {
        TournamentSnapshot view;
        std::vector<CompletedGame> games;
        std::optional<double> score;
    };
    Copy copy;
    try {
        // View, games and score are copied under one lock, so they describe the same moment.
        // Formatting and the slow disk syncs happen after it is released and do not hold up event
        // folding.
        copy = state_->with([](const SessionState& s) {
            std::optional<MatchStats> stats = match_stats(s.view);
            return Copy{s.view, s.all_completed_games, stats ? std::optional<double>(stats->score) : std::nullopt};
        });
    } catch (const LockPoisoned& poisoned) {
        return std::unexpected(std::string(poisoned.what()));
    }
    return write_file_replacing(fs::path(path), results_csv(copy.view, copy.games, copy.score));
}

}  // namespace vantorelle

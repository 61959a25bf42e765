/*
 * Turns the folder of an interrupted engine run into a context that can continue it.
 * prepare_engine_resume locks the folder, loads the config, replays the event log into an
 * EngineLogSummary, compares the engine list with the logged one, runs the preflight and builds
 * the RunContext; a failing step returns its text and ends the work. Changes to the log and the
 * game record files come last. MovesDigest ties the two sides together, because the log replay
 * here and the PGN reader both feed it move texts.
 */
#include "runner/resume.hpp"

#include <optional>
#include <unordered_map>
#include <utility>
#include <variant>

#include <fstream>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "runner/resume_records.hpp"

namespace vantorelle {

// The state runs on from call to call, so the order of moves counts. Log and PGN texts must reach
// it in the same spelling, or a game already on file looks absent.
void MovesDigest::add(std::string_view san) {
    // FNV-1a over the texts, each closed by a blank so "e4","e5" differs from "e4e5".
    for (const char c : san) {
        // The cast keeps a byte above 127 from being sign-extended into the upper bits of the hash
        // where char is signed.
        hash_ ^= static_cast<unsigned char>(c);
        hash_ *= 1099511628211ull;
    }
    hash_ ^= static_cast<unsigned char>(' ');
    hash_ *= 1099511628211ull;
}

std::vector<LoggedBye> EngineLogSummary::bye_list() const {
    std::vector<LoggedBye> out;
    out.reserve(byes.size());
    for (const auto& [key, points] : byes) out.push_back(LoggedBye{key.first, key.second, points});
    return out;
}

std::vector<LoggedWithdrawal> EngineLogSummary::withdrawal_list() const {
    std::vector<LoggedWithdrawal> out;
    out.reserve(withdrawals.size());
    for (const auto& [engine, reason] : withdrawals) out.push_back(LoggedWithdrawal{engine, reason});
    return out;
}

std::expected<EngineLogSummary, std::string> engine_log_summary(const std::filesystem::path& dir,
                                                                const LogWarningSink& warning,
                                                                std::vector<LoggedEvent>* records) {
    EngineLogSummary summary;
    // Moves of the attempts in progress; only games being played at the
    // moment of the interruption stay here, so it never grows with the log.
    std::unordered_map<std::uint64_t, MovesDigest> attempts;
    // Tells the deliberate stop at a finished tournament from a real reading error, since both
    // leave the visitor as a failure.
    bool finished = false;

    const auto visit = [&](LoggedEvent&& incoming) -> Result<void> {
        // Kept whole when asked; the summary copies the few fields it needs.
        const LoggedEvent& record = records ? records->emplace_back(std::move(incoming)) : incoming;
        ++summary.records;
        const Event& event = record.event;
        if (const auto* moved = event.get_if<Event::MovePlayed>()) {
            attempts[moved->game].add(moved->san);
        } else if (const auto* started = event.get_if<Event::GameStarted>()) {
            // A restart drops the moves of the earlier attempt: after e4, a new start and d4, the
            // digest covers d4 alone.
            attempts[started->game] = MovesDigest{};
        } else if (const auto* ended = event.get_if<Event::GameEnded>()) {
            const auto attempt = attempts.find(ended->game);
            // An end without an open attempt gets the digest of a game with no moves, which is the
            // hash's start value.
            const std::uint64_t digest = attempt == attempts.end() ? MovesDigest{}.value() : attempt->second.value();
            if (attempt != attempts.end()) attempts.erase(attempt);
            // A voided end closes the attempt but stores nothing, so the game counts as finished
            // only if another, non-voided end is logged.
            if (ended->result.reason != Termination::Voided) {
                summary.finished_games[ended->game] =
                    LoggedResult{ended->white, ended->black, ended->result, ended->pair, ended->round, ended->plies};
                summary.traces[ended->game] = LoggedGameTrace{digest, ended->final_fen};
            }
        } else if (const auto* tournament = event.get_if<Event::TournamentStarted>()) {
            summary.started = true;
            summary.participants = tournament->participants;
            summary.seed = tournament->seed;
        } else if (const auto* bye = event.get_if<Event::ByeAwarded>()) {
            summary.byes[ByeKey{bye->round, bye->participant}] = bye->points;
        } else if (event.get_if<Event::TournamentFinished>()) {
            finished = true;
            return fail(CoreError::log(std::string(kResumeFinishedText)));
        } else if (auto withdrawal = withdrawal_from_operator_action(event)) {
            summary.withdrawals[std::move(withdrawal->participant)] = std::move(withdrawal->reason);
        }
        return {};
    };

    const auto read = visit_event_log(dir, visit, warning);
    // Must come before the test of read, which would wrap this refusal in a "replaying" message.
    if (finished) return std::unexpected(std::string(kResumeFinishedText));
    if (!read) return std::unexpected(fmt::format("replaying {}: {}", dir.string(), read.error().message()));
    if (!summary.started) return std::unexpected(std::string(kResumeNotStartedText));
    return summary;
}

namespace {

Result<std::string> read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(last_os_error());
    std::ostringstream out;
    out << in.rdbuf();
    // An empty file sets the fail bit on out, not on in, so it gives an empty string and no error.
    if (in.bad()) return fail(last_os_error());
    return std::move(out).str();
}

}  // namespace

std::expected<TournamentConfig, std::string> load_run_config(const std::filesystem::path& path) {
    auto text = read_text(path);
    if (!text) return std::unexpected(fmt::format("loading {}: {}", path.string(), text.error().message()));
    auto config = TournamentConfig::from_toml(*text);
    if (!config) return std::unexpected(fmt::format("loading {}: {}", path.string(), config.error().message()));
    return std::move(*config);
}

std::expected<PreparedEngineResume, std::string> prepare_engine_resume(const std::filesystem::path& folder,
                                                                       const LogWarningSink& warning,
                                                                       std::vector<LoggedEvent>* records) {
    const std::filesystem::path config_path = folder / "config.toml";
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) {
        // Locking would create it; a folder that is not there holds no run.
        auto config = load_run_config(config_path);
        if (!config) return std::unexpected(std::move(config.error()));
        // Reached only when the config could be read although the folder test failed; otherwise
        // the loading error above is the answer.
        return std::unexpected(fmt::format("loading {}: {}", config_path.string(),
                                           CoreError::io(ENOTDIR).message()));
    }

    // Held in a local until the final return, so each refusal below releases the lock on its way
    // out.
    auto lock = lock_output_dir(folder);
    if (!lock) return std::unexpected(lock.error().text());

    auto config = load_run_config(config_path);
    if (!config) return std::unexpected(std::move(config.error()));

    auto summary = engine_log_summary(folder, warning, records);
    if (!summary) return std::unexpected(std::move(summary.error()));

    auto engines = config->validate();
    if (!engines) {
        return std::unexpected(
            fmt::format("resolving engines in {}: {}", config_path.string(), engines.error().message()));
    }
    // Order counts as well as names: a config listing A, B is refused for a log listing B, A. The
    // size test comes first and keeps the index inside participants.
    bool same = engines->size() == summary->participants.size();
    for (std::size_t i = 0; same && i < engines->size(); ++i) same = (*engines)[i].name == summary->participants[i];
    if (!same) {
        return std::unexpected(fmt::format(
            "{} was written by a different engine list; resume needs the original config", folder.string()));
    }

    PreflightReport preflight = run_preflight(*config);
    if (!preflight.blocking_errors.empty()) return std::unexpected(preflight_text(preflight));

    const std::uint64_t restored = summary->finished_games.size();
    // Can still refuse, so it has to stay ahead of the repairs. The record count passed here is
    // the sequence number the next log record takes.
    auto context = RunContext::resume(*config, summary->seed, summary->records, summary->finished_games,
                                      summary->bye_list(), summary->withdrawal_list());
    if (!context) return std::unexpected(context.error().message());

    // Nothing is refused from here on; now the files may change.
    auto cut = repair_event_log_tail(folder);
    if (!cut) return std::unexpected(fmt::format("replaying {}: {}", folder.string(), cut.error().message()));
    // Follows the tail repair because it may read the log a second time, and it can itself cut or
    // pad the PGN and EPD files.
    auto repair = GameRecordRepair::prepare(folder, *config, *summary);
    if (!repair) return std::unexpected(repair.error().message());
    if (!repair->empty()) context->record_repair = std::make_shared<GameRecordRepair>(std::move(*repair));

    return PreparedEngineResume{std::move(*context), std::move(*lock), std::move(preflight), restored, *cut};
}

}  // namespace vantorelle

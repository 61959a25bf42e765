// The start of an engine tournament, step by step: folder, output paths,
// checks, the running mark, the folder's lock and preparation, its
// "config.toml", then the fresh view, the bridge, the log writer and the
// run thread. Past the running mark every failure, thrown or answered,
// undoes the mark and the slots.

#include "session/start.hpp"

#include <memory>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "events/run_dir.hpp"
#include "runner/output_paths.hpp"
#include "runner/preflight.hpp"
#include "runner/run_context.hpp"
#include "trf/bbp_pairing.hpp"
#include "util/text.hpp"

namespace vantorelle {

namespace {

using Answer = std::expected<std::string, std::string>;

// Days since 1970-01-01 to a proleptic Gregorian date.
struct CivilDate {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

// Counts years from 1 March, so that a leap day comes last in its year, and splits the days into
// 400-year eras of 146097 days. Day 20154 becomes 739622: era 5, day 9137 of the era, year 25, day
// 6 of that year, month index 0, which gives 2025-03-07.
CivilDate civil_from_days(std::int64_t z) {
    z += 719468;
    // Rounds the era down for negative days too: -1 gives era -1. Plain division would give era 0
    // and a negative day of the era, which the unsigned cast would turn into a huge number.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // Takes the leap days out before dividing by 365. The last term keeps the final day of an era,
    // 146096, in year 399 instead of opening a year 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March as 0. Five months from March on hold 153 days, so (153 * mp + 2) / 5
    // is the number of days before month mp.
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    // January and February close a year that began in March, so their calendar year is one higher.
    return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

std::string io_text(const std::error_code& ec) { return CoreError::io(ec).text(); }

// The run folder a configuration without `output.dir` gets, written back.
std::expected<std::filesystem::path, std::string> new_run_folder(TournamentConfig& config, const AppHost& host,
                                                                 const StartSeams& seams,
                                                                 std::optional<std::string>& notice) {
    const auto since_epoch = seams.wall_clock().time_since_epoch();
    // Tested before the cast to seconds, which cuts towards zero and would let half a second
    // before 1970 pass as 0.
    if (since_epoch.count() < 0) {
        return std::unexpected(std::string("reading system time: the system clock is set before 1970"));
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
    auto root = tournament_root(host);
    if (!root) return std::unexpected(root.error());
    notice = root->notice;
    const std::string base = fmt::format("{}_{}", run_folder_stamp(seconds),
                                         run_folder_slug(config.event ? std::optional<std::string_view>(*config.event)
                                                                      : std::nullopt));
    auto dir = free_run_folder(root->dir, base);
    if (!dir) return std::unexpected(dir.error());
    // The caller's configuration now names the folder, so the later steps that take the
    // configuration see the same choice as the returned path.
    config.output.dir = *dir;
    return *dir;
}

}  // namespace

std::expected<TournamentRoot, std::string> tournament_root(const AppHost& host) {
    if (auto documents = host.documents_dir()) return TournamentRoot{*documents / "Vantorelle" / "Tournaments", {}};
    auto app_data = host.app_data_dir();
    if (app_data) return TournamentRoot{*app_data / "Tournaments", std::string(kAppDataRootNotice)};
    return std::unexpected(fmt::format("cannot locate a writable application data directory: {}", app_data.error()));
}

std::string run_folder_stamp(std::int64_t unix_seconds) {
    // Rounds down before 1970 as well, so that the rest stays within 0 to 86399: second -1 is day
    // -1 with rest 86399, stamped 1969-12-31_235959.
    const std::int64_t days = unix_seconds >= 0 ? unix_seconds / 86400 : -((-unix_seconds + 86399) / 86400);
    const std::int64_t rest = unix_seconds - days * 86400;
    const CivilDate date = civil_from_days(days);
    return fmt::format("{:04}-{:02}-{:02}_{:02}{:02}{:02}", date.year, date.month, date.day, rest / 3600,
                       rest / 60 % 60, rest % 60);
}

// A separator only notes that a dash is due, and the next kept character writes it. Runs therefore
// shrink to one dash, and none leads or trails: "  Spring Open #2!" gives "spring-open-2". Bytes
// outside ASCII count as separators.
std::string run_folder_slug(std::optional<std::string_view> event) {
    const std::string_view source = event ? *event : std::string_view("tournament");
    std::string slug;
    bool dash_due = false;
    for (const char raw : source) {
        const auto c = static_cast<unsigned char>(raw);
        const bool digit = c >= '0' && c <= '9';
        const bool lower = c >= 'a' && c <= 'z';
        const bool upper = c >= 'A' && c <= 'Z';
        if (digit || lower || upper) {
            if (dash_due && !slug.empty()) slug.push_back('-');
            dash_due = false;
            slug.push_back(upper ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c));
        } else {
            dash_due = true;
        }
        // Tested once per input byte, and one byte can add a dash and a letter, so a slug of 47
        // characters may end at 49.
        if (slug.size() >= 48) break;
    }
    return slug.empty() ? std::string("tournament") : slug;
}

std::expected<std::filesystem::path, std::string> free_run_folder(const std::filesystem::path& root,
                                                                  std::string_view base) {
    for (std::uint64_t n = 1;; ++n) {
        const auto candidate = root / (n == 1 ? std::string(base) : fmt::format("{}-{}", base, n));
        std::error_code ec;
        (void)std::filesystem::status(candidate, ec);
        if (!ec) continue;
        // A missing entry also sets the error code, so a free name is recognised here and not by
        // the test above.
        if (ec == std::errc::no_such_file_or_directory) return candidate;
        return std::unexpected(fmt::format("cannot use {}: {}", candidate.string(), io_text(ec)));
    }
}

Answer Session::start_tournament(std::shared_ptr<AppHost> host, TournamentConfig config, bool fresh) {
    return start_tournament(std::move(host), std::move(config), fresh, StartSeams{});
}

// Takes the three locks one after the other, never two at once. Of the view only the running flag
// changes.
void Session::undo_start() {
    state_->with([](SessionState& s) { s.view.running = false; });
    control_->with([](std::optional<RunControl>& c) { c.reset(); });
    bus_->with([](std::optional<RunBus>& b) { b.reset(); });
}

Answer Session::start_tournament(std::shared_ptr<AppHost> host, TournamentConfig config, bool fresh,
                                 const StartSeams& seams) {
    // Steps before the running mark change nothing in the session.
    std::optional<std::string> root_notice;
    std::filesystem::path dir;
    if (config.output.dir) {
        dir = *config.output.dir;
    } else {
        auto chosen = new_run_folder(config, *host, seams, root_notice);
        if (!chosen) return std::unexpected(chosen.error());
        dir = *chosen;
    }
    // Comes before the preflight, so that the checks and the artifact paths taken from the report
    // rest on the resolved configuration.
    resolve_output_paths(config, dir);

    const PreflightReport report = run_preflight(config);
    if (!report.blocking_errors.empty()) return std::unexpected(preflight_text(report));
    if (needs_pairing_program(config)) {
        if (auto probed = probe_bbp_pairings(config); !probed) return std::unexpected(probed.error().message());
    }
    const std::vector<ArtifactPath> artifacts = report.artifact_paths;

    // No undo on this failure: the mark was not set by this call, and undo_start would clear the
    // flag and the slots all the same.
    if (auto marked = begin_run(); !marked) return std::unexpected(marked.error());

    // From here on the mark must never leak: an answered failure and an
    // exception alike undo the start.
    auto undo = [&](std::string text) -> Answer {
        try {
            undo_start();
        } catch (const LockPoisoned&) {
            // The text of the failed start is what the operator needs.
        }
        return std::unexpected(std::move(text));
    };
    try {
        // Taken before anything in the folder is prepared or written. This scope owns the lock
        // until it is moved to the desk or to the run thread.
        auto lock = lock_output_dir(dir);
        if (!lock) return undo(lock.error().text());
        auto prepared = prepare_output_dir(dir, config.output.keep_logs, fresh);
        if (!prepared) return undo(prepared.error().message());
        if (auto written = write_run_config(config, dir); !written) return undo(written.error());

        // Gathered in a local list because the state is replaced as a whole further down, which
        // would wipe notes stored earlier.
        std::vector<std::string> notes;
        notes.push_back(fmt::format("Tournament files: {}", dir.string()));
        if (root_notice) notes.push_back(*root_notice);
        for (auto& notice : output_dir_notices(dir, *prepared)) notes.push_back(std::move(notice));

        if (config.mode == TournamentMode::Human) {
            // The desk takes the lock and clears the mark itself on failure.
            return start_human_tournament(host, std::move(config), dir, artifacts, std::move(notes),
                                          std::move(*lock));
        }

        // Has to read the configuration before the next line moves it into the run context.
        RunClock clock = RunClock::for_config(config, now());
        auto context = RunContext::create(std::move(config));
        if (!context) return undo(context.error().message());
        control_->with([&](std::optional<RunControl>& slot) { slot = context->control; });
        state_->with([&](SessionState& s) {
            // Clears what an earlier run left behind. The running mark is lost with it and set
            // again under the same lock, so no reader sees a moment without it.
            s = SessionState{};
            s.view.running = true;
            s.view.notes = std::move(notes);
            s.view.run_dir = lossy_utf8(dir.native());
            s.view.artifact_paths = artifacts;
            s.run_clock = std::move(clock);
        });

        // Comes last, so that the run control and the fresh view are in place before the thread
        // starts. The context and the folder lock now belong to the launch, even when it fails.
        if (auto launched = launch_run(*this, host, dir, std::move(*context), std::move(*lock), seams.run); !launched) {
            return undo(launched.error());
        }
        return lossy_utf8(dir.native());
    } catch (const std::exception& e) {
        // Exceptions from any step since the mark, a poisoned lock included, end in the same undo
        // as answered failures.
        return undo(fmt::format("internal error: {}", e.what()));
    }
}

}  // namespace vantorelle

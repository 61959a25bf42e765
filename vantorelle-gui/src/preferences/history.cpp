/*
 * Builds history entries from run folders and merges them into the store's saved list.
 * scan_run_history takes defaults from the tournament file and replays the event log over them;
 * record_run uses it for one folder, overview for the folders directly under the root. The log
 * size kept in an entry decides whether overview scans that folder again. overview holds the lock
 * only to copy what is known and, after the scans, to merge and save.
 */
#include "preferences/history.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "config/enums.hpp"
#include "config/tournament_config.hpp"
#include "events/log_reader.hpp"
#include "events/run_dir.hpp"

namespace vantorelle {
namespace {

namespace fs = std::filesystem;

std::expected<TournamentConfig, std::string> read_run_config(const fs::path& dir) {
    const fs::path file = dir / "config.toml";
    const auto loading = [&](const CoreError& e) {
        return std::unexpected(fmt::format("loading {}: {}", path_text(file), e.message()));
    };
    auto bytes = read_file_bytes(file);
    if (!bytes) return loading(CoreError::io(bytes.error()));
    auto config = TournamentConfig::from_toml(*bytes);
    if (!config) return loading(config.error());
    return std::move(*config);
}

// The fields the tournament file alone gives.
HistoryEntry entry_from_config(const fs::path& dir, const TournamentConfig& config) {
    HistoryEntry entry;
    entry.run_dir = path_text(dir);
    entry.event_name = config.event.value_or("Tournament");
    entry.format = std::string(to_word(config.format));
    return entry;
}

// Two spellings of one folder ("a//b", "a/b/") give one key.
std::string folder_key(std::string_view text) {
    // Works on the text alone: "a//b/" becomes "a/b/" and then "a/b", while "/" stays. Links are
    // not resolved, so two names that reach one folder through a link keep separate keys.
    std::string key = fs::path(text).lexically_normal().native();
    while (key.size() > 1 && key.back() == '/') key.pop_back();
    return key;
}

}  // namespace

std::uint64_t run_log_bytes(const fs::path& dir) {
    struct stat st {};
    if (::stat((dir / "events.jsonl").c_str(), &st) != 0) return 0;
    return static_cast<std::uint64_t>(st.st_size);
}

std::expected<HistoryEntry, std::string> scan_run_history(const fs::path& dir, const EpochMsClock& clock) {
    auto config = read_run_config(dir);
    if (!config) return std::unexpected(std::move(config.error()));
    HistoryEntry entry = entry_from_config(dir, *config);
    // Names from the file stand in until a started event replaces the whole list; engines without
    // a name are left out.
    for (const auto& engine : config->engine) {
        if (engine.name) entry.participants.push_back(*engine.name);
    }

    std::optional<std::int64_t> first_ms, last_ms;
    auto folded = visit_event_log(
        dir,
        [&](LoggedEvent&& record) -> Result<void> {
            // The first record fixes the start and each later one moves the update time, in log
            // order and not by comparing times.
            if (!first_ms) first_ms = record.wall_ms;
            last_ms = record.wall_ms;
            auto& event = record.event;
            if (auto* started = std::get_if<Event::TournamentStarted>(&event.data)) {
                // A resumed run logs it again; the last one counts.
                entry.event_name = std::move(started->name);
                entry.participants = std::move(started->participants);
                entry.format = std::move(started->format);
                entry.planned_games = started->planned_games;
            } else if (const auto* ended = event.get_if<Event::GameEnded>()) {
                // Voided games are not counted, so completed_games can be lower than the number of
                // ended events.
                if (ended->result.reason != Termination::Voided) ++entry.completed_games;
            } else if (auto* finished = std::get_if<Event::TournamentFinished>(&event.data)) {
                entry.stop_cause = std::move(finished->stop_cause);
            }
            return {};
        },
        // A torn last line is the normal state of a live log: no warning.
        [](std::string_view) {});
    if (!folded) return std::unexpected(fmt::format("replaying {}: {}", path_text(dir), folded.error().message()));

    const std::int64_t now = clock ? clock() : wall_clock_ms();
    entry.started_ms = first_ms.value_or(now);
    entry.updated_ms = last_ms.value_or(now);

    // The status comes from the folder's state, not from the finished event seen above, so the
    // history and output_status_of follow one rule.
    auto state = event_log_state(dir);
    if (!state) return std::unexpected(state.error().message());
    entry.status = std::string(to_word(*state));
    entry.log_bytes = run_log_bytes(dir);
    return entry;
}

std::expected<HistoryEntry, std::string> LifecycleStore::record_run(const fs::path& run_dir) {
    auto scanned = scan_run_history(run_dir, options_.clock);
    HistoryEntry entry;
    if (scanned) {
        entry = std::move(*scanned);
    } else {
        // A log that cannot be replayed still gives an entry as long as the tournament file loads.
        // Here an engine without a name gets its place in the list, so a nameless second engine
        // becomes "Engine 2".
        auto config = read_run_config(run_dir);
        if (!config) return std::unexpected(std::move(config.error()));
        entry = entry_from_config(run_dir, *config);
        for (std::size_t i = 0; i < config->engine.size(); ++i) {
            const auto& name = config->engine[i].name;
            entry.participants.push_back(name ? *name : fmt::format("Engine {}", i + 1));
        }
        entry.started_ms = entry.updated_ms = now();
        entry.status = "unfinished";
        entry.log_bytes = run_log_bytes(run_dir);
    }
    HistoryEntry recorded = entry;
    auto saved = change([&](LifecycleData& d) { insert_history_entry(d.history, std::move(entry)); });
    if (!saved) return std::unexpected(std::move(saved.error()));
    return recorded;
}

std::expected<LifecycleData, std::string> LifecycleStore::overview() {
    // The folder key of each known entry: its run_dir text and log size.
    std::unordered_map<std::string, std::pair<std::string, std::uint64_t>> known;
    try {
        auto guard = mutex_.lock();
        for (const auto& e : data_.history) known[folder_key(e.run_dir)] = {e.run_dir, e.log_bytes};
    } catch (const LockPoisoned& e) {
        return std::unexpected(std::string(e.what()));
    }

    // Slow disks hold up no other store operation: no lock while scanning.
    std::vector<HistoryEntry> collected;
    std::error_code ec;
    fs::directory_iterator it(root_, ec);
    // An error while opening or advancing ends the walk without failing: a missing root adds no
    // entries, and the known history is still answered.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::directory_entry& item = *it;
        std::error_code type_ec;
        // The entry itself, never a link to a folder.
        if (item.symlink_status(type_ec).type() != fs::file_type::directory) continue;
        const fs::path& dir = item.path();
        const std::uint64_t size = run_log_bytes(dir);
        const auto found = known.find(folder_key(path_text(dir)));
        // An unchanged size skips the replay: with 4096 recorded and 4096 on disk the entry
        // stands, with 5000 on disk the folder is scanned again. A folder not yet known is scanned
        // whatever its size.
        if (found != known.end() && found->second.second == size) continue;
        scans_.fetch_add(1);
        auto entry = scan_run_history(dir, options_.clock);
        // A folder that holds no readable run, such as one without config.toml, is passed over; it
        // has been counted as a scan all the same.
        if (!entry) continue;
        // Keep the spelling it was recorded under, so it stays one entry.
        if (found != known.end()) entry->run_dir = found->second.first;
        collected.push_back(std::move(*entry));
    }

    try {
        auto guard = mutex_.lock();
        // The entries go into the list as it is now, not as it was before the scans, so a run
        // recorded for another folder in the meantime is kept.
        for (auto& entry : collected) insert_history_entry(data_.history, std::move(entry));
        sort_history(data_.history);
        data_.version = 1;
        if (auto saved = save_locked(); !saved) return std::unexpected(std::move(saved.error()));
        return data_;
    } catch (const LockPoisoned& e) {
        return std::unexpected(std::string(e.what()));
    }
}

}  // namespace vantorelle

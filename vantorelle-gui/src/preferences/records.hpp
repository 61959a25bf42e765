#pragma once
// The operator's preferences as one record: recent tournament files, saved
// presets and engine profiles, the run history, the setup draft and two
// flags. Written indented to "lifecycle.json" and compactly as a command
// result; read back only from the file.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/text.hpp"
#include "json/value.hpp"

namespace vantorelle {

// Times are wall-clock milliseconds since the Unix epoch.
struct RecentConfig {
    std::string path;
    std::string name;
    std::int64_t last_used_ms = 0;
    bool operator==(const RecentConfig&) const = default;
};

// A preset or an engine profile.
struct NamedValue {
    std::string name;
    JsonValue value;  // objects keep their keys in byte order
    std::int64_t updated_ms = 0;
    bool operator==(const NamedValue&) const = default;
};

struct SetupDraft {
    JsonValue config;
    std::int64_t saved_ms = 0;
    bool operator==(const SetupDraft&) const = default;
};

// One run folder of the History page.
struct HistoryEntry {
    std::string run_dir;
    std::string event_name;
    std::string format;
    std::vector<std::string> participants;
    std::int64_t started_ms = 0;
    std::int64_t updated_ms = 0;
    std::uint64_t completed_games = 0;
    std::optional<std::uint64_t> planned_games;
    std::string status;  // "empty", "unfinished", "finished"
    std::optional<std::string> stop_cause;
    std::uint64_t log_bytes = 0;
    bool operator==(const HistoryEntry&) const = default;
};

struct LifecycleData {
    std::uint32_t version = 1;
    std::vector<RecentConfig> recent_configs;
    std::vector<NamedValue> presets;
    std::vector<NamedValue> engine_profiles;
    std::vector<HistoryEntry> history;
    std::optional<SetupDraft> draft;
    bool onboarding_completed = false;
    bool notifications_enabled = true;
    std::optional<std::string> notice;
    bool operator==(const LifecycleData&) const = default;
};

// Compact text-road writers (keys in declaration order; `notice` left out
// when absent, `draft` null).
void write_json(JsonTextWriter& w, const RecentConfig& r);
void write_json(JsonTextWriter& w, const NamedValue& r);
void write_json(JsonTextWriter& w, const SetupDraft& r);
void write_json(JsonTextWriter& w, const HistoryEntry& r);
void write_json(JsonTextWriter& w, const LifecycleData& r);

// The result form: compact.
std::string lifecycle_result_text(const LifecycleData& data);
// The file form: two spaces a level, with a final line break.
std::string lifecycle_file_text(const LifecycleData& data);

// Re-indents compact JSON text (no blanks outside strings) two spaces a
// level; empty containers stay "[]" and "{}".
std::string indent_compact_json(std::string_view compact);

// Reads the file's text. Unknown keys are skipped; each record may also be
// an array of its values in key order. The error names the place: "… at
// line L column C".
std::expected<LifecycleData, std::string> read_lifecycle_data(std::string_view text);

// Orders and removals the store applies.
// By the full Unicode lower-case form of the name, byte order, stable.
void sort_named_values(std::vector<NamedValue>& items);
// Every entry whose name equals `name` with ASCII letters compared case-blind.
void remove_named_value(std::vector<NamedValue>& items, std::string_view name);
// Newest `updated_ms` first, stable.
void sort_history(std::vector<HistoryEntry>& history);
// Drops entries with exactly this `run_dir`, appends `entry`, sorts.
void insert_history_entry(std::vector<HistoryEntry>& history, HistoryEntry entry);
// Drops entries with exactly this path.
void remove_recent_config(std::vector<RecentConfig>& items, std::string_view path);

}  // namespace vantorelle

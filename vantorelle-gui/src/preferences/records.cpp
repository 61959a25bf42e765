/*
 * Converts the preferences records to and from JSON text and keeps their lists in order. Writing
 * streams the fields through JsonTextWriter; the file form is that compact text put through
 * indent_compact_json. Reading parses the text into nodes, then read_record walks a record by its
 * Shape table and calls back into Reader for the field values, which recurses for nested records
 * and lists. A record may be an object or an array, and the first error ends the read with its
 * place in the text.
 */
#include "preferences/records.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <limits>
#include <span>
#include <utility>

#include "json/describe.hpp"
#include "json/reader.hpp"
#include "json/readers.hpp"
#include "util/text.hpp"
#include "validation/text.hpp"

namespace vantorelle {

// Fields go out in the order of the record's Shape keys below. A new field belongs in the writer,
// in `keys` and in the `field` switch; one missing from `keys` would be written and then skipped
// on reading as an unknown key.
void write_json(JsonTextWriter& w, const RecentConfig& r) {
    w.begin_object();
    w.field("path", r.path);
    w.field("name", r.name);
    w.field("last_used_ms", r.last_used_ms);
    w.end_object();
}

void write_json(JsonTextWriter& w, const NamedValue& r) {
    w.begin_object();
    w.key("name");
    w.value(r.name);
    w.key("value");
    w.raw(to_json_text(r.value));
    w.field("updated_ms", r.updated_ms);
    w.end_object();
}

void write_json(JsonTextWriter& w, const SetupDraft& r) {
    w.begin_object();
    w.key("config");
    w.raw(to_json_text(r.config));
    w.field("saved_ms", r.saved_ms);
    w.end_object();
}

void write_json(JsonTextWriter& w, const HistoryEntry& r) {
    w.begin_object();
    w.field("run_dir", r.run_dir);
    w.field("event_name", r.event_name);
    w.field("format", r.format);
    w.field("participants", r.participants);
    w.field("started_ms", r.started_ms);
    w.field("updated_ms", r.updated_ms);
    w.field("completed_games", r.completed_games);
    w.field_nullable("planned_games", r.planned_games);
    w.field("status", r.status);
    w.field_nullable("stop_cause", r.stop_cause);
    w.field("log_bytes", r.log_bytes);
    w.end_object();
}

void write_json(JsonTextWriter& w, const LifecycleData& r) {
    w.begin_object();
    w.field("version", r.version);
    w.field("recent_configs", r.recent_configs);
    w.field("presets", r.presets);
    w.field("engine_profiles", r.engine_profiles);
    w.field("history", r.history);
    w.field_nullable("draft", r.draft);
    w.field("onboarding_completed", r.onboarding_completed);
    w.field("notifications_enabled", r.notifications_enabled);
    w.field_omitted("notice", r.notice);
    w.end_object();
}

std::string lifecycle_result_text(const LifecycleData& data) { return json_text(data); }

std::string lifecycle_file_text(const LifecycleData& data) {
    std::string text = indent_compact_json(json_text(data));
    text += '\n';
    return text;
}

namespace {

// Characters that change the layout (1), and those that end a string's scan (2).
constexpr auto kIndentClass = [] {
    // The entries are bit masks, so one table serves both scans. A quote has both bits, 3: it
    // starts a string for the layout scan and ends one for the string scan. A backslash has only
    // bit 2, since it matters only inside a string.
    std::array<std::uint8_t, 256> t{};
    for (const char c : std::string_view("{}[],:")) t[static_cast<unsigned char>(c)] = 1;
    t['"'] = 3;
    t['\\'] = 2;
    return t;
}();

std::size_t scan_to(std::string_view s, std::size_t i, std::uint8_t mask) {
    while (i < s.size() && (kIndentClass[static_cast<unsigned char>(s[i])] & mask) == 0) ++i;
    return i;
}

}  // namespace

// Expects compact JSON, since blanks outside strings are copied as they stand. Each level adds two
// spaces: {"a":[1,2],"b":{}} puts "a" and "b" at two spaces, 1 and 2 at four, and keeps {} on the
// line of its key.
std::string indent_compact_json(std::string_view compact) {
    std::string out;
    out.reserve(compact.size() * 2);
    std::size_t depth = 0;
    const auto newline = [&] {
        out += '\n';
        out.append(2 * depth, ' ');
    };
    std::size_t i = 0;
    while (i < compact.size()) {
        // Copy up to the next character that changes the layout in one go.
        const std::size_t next = scan_to(compact, i, 1);
        if (next == compact.size()) {
            out.append(compact.substr(i));
            break;
        }
        out.append(compact.substr(i, next - i));
        i = next;
        const char c = compact[i];
        switch (c) {
            case '"': {
                // The whole string; only an escaped quote does not end it.
                std::size_t j = i + 1;
                for (;;) {
                    j = scan_to(compact, j, 2);
                    if (j >= compact.size() || compact[j] == '"') break;
                    // Skips the backslash together with the character after it. In "a\\" the scan
                    // meets the first backslash at 2, jumps to 4 and finds the closing quote
                    // there; a step of one would take the second backslash as escaping that quote.
                    j += 2;
                }
                // An unterminated string leaves j at or past the end; the clamp to the last byte
                // keeps the copy in range, and the outer loop then ends.
                j = std::min(j, compact.size() - 1);
                out.append(compact.substr(i, j - i + 1));
                i = j + 1;
                continue;
            }
            case '{':
            case '[':
                if (i + 1 < compact.size() && (compact[i + 1] == '}' || compact[i + 1] == ']')) {
                    out.append(compact.substr(i, 2));
                    i += 2;
                    continue;
                }
                out += c;
                ++depth;
                newline();
                break;
            case '}':
            case ']':
                // depth is unsigned, so a surplus closing bracket would wrap it and ask newline
                // for an enormous run of spaces.
                if (depth > 0) --depth;
                newline();
                out += c;
                break;
            case ',':
                out += ',';
                newline();
                break;
            default: out += ": "; break;
        }
        ++i;
    }
    return out;
}

namespace {

using Step = std::expected<void, std::string>;

// Readers share the text so that each error can name its place.
class Reader {
public:
    // Keeps a view, not a copy: `text` must outlive the reader and be the text the nodes were
    // parsed from, since their spans are offsets into it.
    explicit Reader(std::string_view text) : text_(text) {}

    std::unexpected<std::string> fail(std::string_view what, std::size_t offset) const {
        return std::unexpected(json_located(what, text_, offset));
    }
    // For a node of the wrong kind, such as a string where a number belongs; wrong_value is for an
    // integer that does not fit the field.
    std::unexpected<std::string> wrong_type(const JsonNode& n, std::string_view expected) const {
        return fail(json_invalid_type(json_describe(n), expected), n.span().end);
    }
    std::unexpected<std::string> wrong_value(const JsonNode& n, std::string_view expected) const {
        return fail(json_invalid_value(json_describe(n), expected), n.span().end);
    }

    // 4294967295 is the largest number taken. 4294967296 is still an integer, so it is reported as
    // a wrong value, while a string is a wrong type.
    Step read(const JsonNode& n, std::uint32_t& out) const {
        if (n.kind() == JsonKind::Unsigned && n.as_u64() <= std::numeric_limits<std::uint32_t>::max()) {
            out = static_cast<std::uint32_t>(n.as_u64());
            return {};
        }
        return n.is_integer() ? wrong_value(n, "u32") : wrong_type(n, "u32");
    }
    Step read(const JsonNode& n, std::uint64_t& out) const {
        if (n.kind() == JsonKind::Unsigned) {
            out = n.as_u64();
            return {};
        }
        return n.is_integer() ? wrong_value(n, "u64") : wrong_type(n, "u64");
    }
    // Signed and Unsigned are separate node kinds, and both are accepted as far as they fit:
    // 9223372036854775807 passes as Unsigned, one more is a wrong value.
    Step read(const JsonNode& n, std::int64_t& out) const {
        if (n.kind() == JsonKind::Signed) {
            out = n.as_i64();
            return {};
        }
        if (n.kind() == JsonKind::Unsigned && n.as_u64() <= std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
            out = static_cast<std::int64_t>(n.as_u64());
            return {};
        }
        return n.is_integer() ? wrong_value(n, "i64") : wrong_type(n, "i64");
    }
    Step read(const JsonNode& n, bool& out) const {
        if (!n.is_bool()) return wrong_type(n, "a boolean");
        out = n.as_bool();
        return {};
    }
    Step read(const JsonNode& n, std::string& out) const {
        if (!n.is_string()) return wrong_type(n, "a string");
        out = n.as_string();
        return {};
    }
    Step read(const JsonNode& n, JsonValue& out) const {
        out = n.to_value();
        return {};
    }
    // A null clears the field. Otherwise the value is read into a local first, so a failed read
    // leaves `out` as it was.
    template <typename T>
    Step read(const JsonNode& n, std::optional<T>& out) const {
        if (n.is_null()) {
            out.reset();
            return {};
        }
        T v{};
        if (auto ok = read(n, v); !ok) return ok;
        out = std::move(v);
        return {};
    }
    // Here the elements go straight into `out`, so after an error it holds those read before the
    // bad one. A null is not an empty list: it is refused as a wrong type.
    template <typename T>
    Step read(const JsonNode& n, std::vector<T>& out) const {
        if (!n.is_array()) return wrong_type(n, "a sequence");
        out.clear();
        out.reserve(n.items().size());
        for (const JsonNode& item : n.items()) {
            T v{};
            if (auto ok = read(item, v); !ok) return ok;
            out.push_back(std::move(v));
        }
        return {};
    }
    // Declared here so that the list and optional templates above can read records; the bodies
    // follow read_record, which needs the Shape tables. LifecycleData has no overload, because it
    // is read only as the outermost record.
    Step read(const JsonNode& n, RecentConfig& out) const;
    Step read(const JsonNode& n, NamedValue& out) const;
    Step read(const JsonNode& n, SetupDraft& out) const;
    Step read(const JsonNode& n, HistoryEntry& out) const;

private:
    std::string_view text_;
};

// Each record: its keys in order, how many leading values its array form
// needs, which keys an object must hold, and one reader per field.
template <typename R>
struct Shape;

// `field` gets an index into `keys`, so its cases must follow the key order; `default` takes the
// last one. As an array, two values are refused and three are complete.
template <>
struct Shape<RecentConfig> {
    static constexpr std::array<std::string_view, 3> keys{"path", "name", "last_used_ms"};
    static constexpr std::size_t min_items = 3;
    static constexpr std::string_view length_text = "struct RecentConfig with 3 elements";
    static bool required(std::size_t) { return true; }
    static Step field(const Reader& r, std::size_t i, const JsonNode& n, RecentConfig& out) {
        switch (i) {
            case 0: return r.read(n, out.path);
            case 1: return r.read(n, out.name);
            default: return r.read(n, out.last_used_ms);
        }
    }
};

template <>
struct Shape<NamedValue> {
    static constexpr std::array<std::string_view, 3> keys{"name", "value", "updated_ms"};
    static constexpr std::size_t min_items = 3;
    static constexpr std::string_view length_text = "struct NamedValue with 3 elements";
    static bool required(std::size_t) { return true; }
    static Step field(const Reader& r, std::size_t i, const JsonNode& n, NamedValue& out) {
        switch (i) {
            case 0: return r.read(n, out.name);
            case 1: return r.read(n, out.value);
            default: return r.read(n, out.updated_ms);
        }
    }
};

template <>
struct Shape<SetupDraft> {
    static constexpr std::array<std::string_view, 2> keys{"config", "saved_ms"};
    static constexpr std::size_t min_items = 2;
    static constexpr std::string_view length_text = "struct SetupDraft with 2 elements";
    static bool required(std::size_t) { return true; }
    static Step field(const Reader& r, std::size_t i, const JsonNode& n, SetupDraft& out) {
        return i == 0 ? r.read(n, out.config) : r.read(n, out.saved_ms);
    }
};

// An array can leave out only its last value, log_bytes, so ten values are enough, and
// planned_games and stop_cause must hold their places there. An object may omit those three by
// name.
template <>
struct Shape<HistoryEntry> {
    static constexpr std::array<std::string_view, 11> keys{
        "run_dir", "event_name", "format", "participants", "started_ms", "updated_ms",
        "completed_games", "planned_games", "status", "stop_cause", "log_bytes"};
    static constexpr std::size_t min_items = 10;
    static constexpr std::string_view length_text = "struct HistoryEntry with 11 elements";
    // planned_games, stop_cause and log_bytes have defaults.
    static bool required(std::size_t i) { return i != 7 && i != 9 && i != 10; }
    static Step field(const Reader& r, std::size_t i, const JsonNode& n, HistoryEntry& out) {
        switch (i) {
            case 0: return r.read(n, out.run_dir);
            case 1: return r.read(n, out.event_name);
            case 2: return r.read(n, out.format);
            case 3: return r.read(n, out.participants);
            case 4: return r.read(n, out.started_ms);
            case 5: return r.read(n, out.updated_ms);
            case 6: return r.read(n, out.completed_games);
            case 7: return r.read(n, out.planned_games);
            case 8: return r.read(n, out.status);
            case 9: return r.read(n, out.stop_cause);
            default: return r.read(n, out.log_bytes);
        }
    }
};

// Nothing is required, so both {} and [] give a record of defaults. A known key that is present
// must still hold a value its field can take.
template <>
struct Shape<LifecycleData> {
    static constexpr std::array<std::string_view, 9> keys{
        "version", "recent_configs", "presets", "engine_profiles", "history", "draft",
        "onboarding_completed", "notifications_enabled", "notice"};
    static constexpr std::size_t min_items = 0;
    static constexpr std::string_view length_text = "struct LifecycleData with 9 elements";
    static bool required(std::size_t) { return false; }
    static Step field(const Reader& r, std::size_t i, const JsonNode& n, LifecycleData& out) {
        switch (i) {
            case 0: return r.read(n, out.version);
            case 1: return r.read(n, out.recent_configs);
            case 2: return r.read(n, out.presets);
            case 3: return r.read(n, out.engine_profiles);
            case 4: return r.read(n, out.history);
            case 5: return r.read(n, out.draft);
            case 6: return r.read(n, out.onboarding_completed);
            case 7: return r.read(n, out.notifications_enabled);
            default: return r.read(n, out.notice);
        }
    }
};

template <typename R>
constexpr std::string_view record_name();
template <>
constexpr std::string_view record_name<RecentConfig>() { return "struct RecentConfig"; }
template <>
constexpr std::string_view record_name<NamedValue>() { return "struct NamedValue"; }
template <>
constexpr std::string_view record_name<SetupDraft>() { return "struct SetupDraft"; }
template <>
constexpr std::string_view record_name<HistoryEntry>() { return "struct HistoryEntry"; }
template <>
constexpr std::string_view record_name<LifecycleData>() { return "struct LifecycleData"; }

template <typename R>
Step read_record(const Reader& r, const JsonNode& n, R& out) {
    using S = Shape<R>;
    // Starts from defaults, so an absent field keeps its default and nothing from an earlier use
    // of `out` remains.
    out = R{};
    if (n.is_array()) {
        const auto& items = n.items();
        if (items.size() < S::min_items) {
            return r.fail(json_invalid_length(items.size(), S::length_text), n.span().end);
        }
        if (items.size() > S::keys.size()) return r.fail("trailing characters", items[S::keys.size()].span().begin);
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (auto ok = S::field(r, i, items[i], out); !ok) return ok;
        }
        return {};
    }
    if (!n.is_object()) return r.wrong_type(n, record_name<R>());
    // Notes which keys were met, because the values alone cannot tell an absent field from one
    // that holds its default. A repeated known key is an error, while a repeated unknown one is
    // skipped each time.
    std::array<bool, S::keys.size()> seen{};
    for (const JsonMember& m : n.members()) {
        const auto index = json_key_lenient(m.key, S::keys);
        if (!index) continue;  // a later version's key: skipped with its value
        if (seen[*index]) return r.fail(json_duplicate_field(m.key), m.key_span.end);
        seen[*index] = true;
        if (auto ok = S::field(r, *index, m.value, out); !ok) return ok;
    }
    // Checked in key order after the members, so {"name":"x"} read as a RecentConfig reports
    // "path", not "last_used_ms".
    for (std::size_t i = 0; i < S::keys.size(); ++i) {
        if (!seen[i] && S::required(i)) return r.fail(json_missing_field(S::keys[i]), n.span().end);
    }
    return {};
}

}  // namespace

Step Reader::read(const JsonNode& n, RecentConfig& out) const { return read_record(*this, n, out); }
Step Reader::read(const JsonNode& n, NamedValue& out) const { return read_record(*this, n, out); }
Step Reader::read(const JsonNode& n, SetupDraft& out) const { return read_record(*this, n, out); }
Step Reader::read(const JsonNode& n, HistoryEntry& out) const { return read_record(*this, n, out); }

std::expected<LifecycleData, std::string> read_lifecycle_data(std::string_view text) {
    auto parsed = parse_json(text);
    if (!parsed) return std::unexpected(parsed.error().message());
    const Reader reader(text);
    LifecycleData data;
    if (auto ok = read_record(reader, *parsed, data); !ok) return std::unexpected(std::move(ok.error()));
    return data;
}

// Orders by name without regard to case, so "alpha" comes before "Beta"; names that are equal in
// lower case keep their order.
void sort_named_values(std::vector<NamedValue>& items) {
    std::vector<std::pair<std::string, NamedValue>> keyed;
    keyed.reserve(items.size());
    // The key is computed once per item instead of in each comparison. It is complete before the
    // item's name is taken away, since std::move only casts and the move itself happens inside the
    // pair's constructor.
    for (auto& item : items) keyed.emplace_back(validation_text::full_lower_case(item.name), std::move(item));
    // std::string compares as unsigned bytes, so UTF-8 byte order; a prefix
    // sorts first.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    items.clear();
    for (auto& [key, item] : keyed) items.push_back(std::move(item));
}

// Removes each match, not just the first. `name` must not be a view into `items`, because erasing
// moves the strings it would point to.
void remove_named_value(std::vector<NamedValue>& items, std::string_view name) {
    std::erase_if(items, [&](const NamedValue& v) { return ascii_iequals(v.name, name); });
}

void sort_history(std::vector<HistoryEntry>& history) {
    std::stable_sort(history.begin(), history.end(),
                     [](const HistoryEntry& a, const HistoryEntry& b) { return a.updated_ms > b.updated_ms; });
}

// The folder text is compared exactly, so "runs/a" and "runs/a/" would be two entries. A new entry
// that ties on time lands after the older one: adding time 9 to a list of 9 and 5 gives old 9, new
// 9, 5.
void insert_history_entry(std::vector<HistoryEntry>& history, HistoryEntry entry) {
    std::erase_if(history, [&](const HistoryEntry& e) { return e.run_dir == entry.run_dir; });
    history.push_back(std::move(entry));
    sort_history(history);
}

void remove_recent_config(std::vector<RecentConfig>& items, std::string_view path) {
    std::erase_if(items, [&](const RecentConfig& c) { return c.path == path; });
}

}  // namespace vantorelle

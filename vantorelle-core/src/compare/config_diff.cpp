/*
 * Walks the JSON forms of two configurations side by side and records each place where they part.
 * Equal subtrees are dropped early, objects and arrays present on both sides are descended into,
 * and whatever remains becomes one entry with a path, a category and the values of each side. The
 * path grows with the descent and also decides the category and what is redacted, so its segments
 * must be built the same way throughout.
 */
#include "compare/config_diff.hpp"

#include <fmt/format.h>

#include "json/text.hpp"

namespace vantorelle {

namespace {

struct Category {
    std::string_view name;
    bool performance_relevant;
};

// The first match wins, and anything unlisted counts as a tournament setting that can affect
// performance. Most tests are prefixes, so "/engine/0/name" is an engine change, while
// "/concurrency" must match whole.
Category category_of(std::string_view path) {
    if (path.empty()) return {"tournament", true};
    if (path.starts_with("/engine") || path.starts_with("/each")) return {"engine", true};
    if (path.starts_with("/resources") || path == "/concurrency") return {"resources", true};
    if (path.starts_with("/openings") || path.starts_with("/variant")) return {"openings", true};
    if (path.starts_with("/output")) return {"output", false};
    if (path == "/site" || path == "/event") return {"metadata", false};
    return {"tournament", true};
}

// Object keys must already be escaped; the segment is appended as it is.
std::string child_path(const std::string& path, std::string_view segment) {
    std::string out;
    out.reserve(path.size() + 1 + segment.size());
    out += path;
    out += '/';
    out += segment;
    return out;
}

}  // namespace

// A single pass over the input keeps the escapes from being escaped again: "a/b~c" becomes
// "a~1b~0c".
std::string json_pointer_segment(std::string_view key) {
    std::string out;
    out.reserve(key.size());
    for (const char c : key) {
        if (c == '~') {
            out += "~0";
        } else if (c == '/') {
            out += "~1";
        } else {
            out += c;
        }
    }
    return out;
}

JsonValue redact_config_value(const std::string& path, const JsonValue& value) {
    // The match needs a segment below "env", so an object at "/engine/0/env" keeps its keys while
    // each member's value is replaced whole. A slash inside a key is escaped by then and cannot
    // imitate the pattern.
    if (path.find("/env/") != std::string::npos) return JsonValue(kRedacted);
    if (value.is_object()) {
        JsonObject copy;
        for (const auto& [key, member] : value.as_object()) {
            copy.insert(key, redact_config_value(child_path(path, json_pointer_segment(key)), member));
        }
        return JsonValue(std::move(copy));
    }
    if (value.is_array()) {
        JsonArray copy;
        const auto& items = value.as_array();
        copy.reserve(items.size());
        for (std::size_t i = 0; i < items.size(); ++i) {
            copy.push_back(redact_config_value(child_path(path, std::to_string(i)), items[i]));
        }
        return JsonValue(std::move(copy));
    }
    return value;
}

void diff_config_values(const std::string& path, const JsonValue* baseline, const JsonValue* current,
                        std::vector<ConfigDifference>& out) {
    if (!baseline && !current) return;
    if (baseline && current) {
        // Comparing before descending means that unchanged branches add no entries.
        if (*baseline == *current) return;
        if (baseline->is_object() && current->is_object()) {
            const JsonObject& b = baseline->as_object();
            const JsonObject& c = current->as_object();
            // Both member lists are sorted by key: merge them.
            auto bi = b.begin();
            auto ci = c.begin();
            // With keys a, c in the baseline and b, c in the current run, a is reported as
            // baseline only, b as current only, and c is compared on both sides.
            while (bi != b.end() || ci != c.end()) {
                if (ci == c.end() || (bi != b.end() && bi->first < ci->first)) {
                    diff_config_values(child_path(path, json_pointer_segment(bi->first)), &bi->second, nullptr, out);
                    ++bi;
                } else if (bi == b.end() || ci->first < bi->first) {
                    diff_config_values(child_path(path, json_pointer_segment(ci->first)), nullptr, &ci->second, out);
                    ++ci;
                } else {
                    diff_config_values(child_path(path, json_pointer_segment(bi->first)), &bi->second, &ci->second,
                                       out);
                    ++bi;
                    ++ci;
                }
            }
            return;
        }
        if (baseline->is_array() && current->is_array()) {
            const JsonArray& b = baseline->as_array();
            const JsonArray& c = current->as_array();
            // Elements pair up by index, so inserting one at the front makes the shifted ones
            // compare against their neighbours. Past the shorter array's end, that side is null.
            const std::size_t n = std::max(b.size(), c.size());
            for (std::size_t i = 0; i < n; ++i) {
                diff_config_values(child_path(path, std::to_string(i)), i < b.size() ? &b[i] : nullptr,
                                   i < c.size() ? &c[i] : nullptr, out);
            }
            return;
        }
    }
    // Reached when one side is missing, the kinds differ or plain values differ. A subtree on one
    // side only becomes a single entry, not one per leaf.
    const Category category = category_of(path);
    ConfigDifference d;
    d.path = path.empty() ? "/" : path;
    d.category = std::string(category.name);
    d.performance_relevant = category.performance_relevant;
    // Redaction comes after the comparison, so a changed environment value still yields an entry,
    // with both sides masked.
    if (baseline) d.baseline = redact_config_value(path, *baseline);
    if (current) d.current = redact_config_value(path, *current);
    out.push_back(std::move(d));
}

Result<std::vector<ConfigDifference>> diff_configs(const TournamentConfig& baseline, const TournamentConfig& current) {
    auto b = baseline.to_json_value();
    if (!b) return fail(CoreError::config(fmt::format("serializing baseline: {}", b.error())));
    auto c = current.to_json_value();
    if (!c) return fail(CoreError::config(fmt::format("serializing current: {}", c.error())));
    std::vector<ConfigDifference> out;
    // The walk borrows pointers into both JSON values, which therefore have to outlive it.
    diff_config_values("", &*b, &*c, out);
    return out;
}

void write_json(JsonTextWriter& w, const ConfigDifference& r) {
    w.begin_object();
    w.field("path", r.path);
    w.field("category", r.category);
    w.field("performance_relevant", r.performance_relevant);
    // Tests presence, not content: a side holding JSON null is still written, while a side without
    // a value gets no key.
    if (r.baseline) {
        w.key("baseline");
        w.raw(to_json_text(*r.baseline));
    }
    if (r.current) {
        w.key("current");
        w.raw(to_json_text(*r.current));
    }
    w.end_object();
}

}  // namespace vantorelle

/*
 * Keeps object members in a sorted vector and prints value trees as compact or indented text.
 * Inserting, finding and erasing all start from the same binary search, which works only while the
 * members stay sorted. Both printers recurse through arrays and objects, and the indented one
 * hands scalars to the compact one. Numbers and strings go through the primitives of
 * json/text.hpp, so they look the same here as in directly written text.
 */
#include "json/value.hpp"

#include <algorithm>

#include "json/text.hpp"

namespace vantorelle {
namespace {

// Gives the first member whose key is not less than `key`, which may be the end or a different
// key: among "a" and "c", a search for "b" lands on "c". Callers must therefore test for both
// before using it as a match. The `auto&` parameter lets const and mutable lists share the search.
auto lower_bound_key(auto& members, std::string_view key) {
    return std::lower_bound(members.begin(), members.end(), key,
                            [](const auto& m, std::string_view k) { return std::string_view(m.first) < k; });
}

void print_compact(std::string& out, const JsonValue& v) {
    // kind() is the index of the variant's alternative, so the enumerators of JsonKind must stay
    // in the order of those alternatives. Out of step, the accessors below would throw
    // std::bad_variant_access.
    switch (v.kind()) {
        case JsonKind::Null: out += "null"; return;
        case JsonKind::Bool: json_append_bool(out, v.as_bool()); return;
        case JsonKind::Unsigned: json_append_u64(out, v.as_u64()); return;
        case JsonKind::Signed: json_append_i64(out, v.as_i64()); return;
        case JsonKind::Double: json_append_double(out, v.as_double()); return;
        case JsonKind::String: json_append_string(out, v.as_string()); return;
        case JsonKind::Array: {
            out += '[';
            bool first = true;
            for (const auto& item : v.as_array()) {
                if (!first) out += ',';
                first = false;
                print_compact(out, item);
            }
            out += ']';
            return;
        }
        case JsonKind::Object: {
            out += '{';
            bool first = true;
            for (const auto& [key, item] : v.as_object()) {
                if (!first) out += ',';
                first = false;
                json_append_string(out, key);
                out += ':';
                print_compact(out, item);
            }
            out += '}';
            return;
        }
    }
}

void newline(std::string& out, int depth) {
    out += '\n';
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
}

// `depth` is the level of the value itself: its children go one level deeper and its closing
// bracket returns to `depth`. For {"a":[1]} at depth 0, the 1 is indented by four spaces, the "]"
// by two and the "}" by none.
void print_indented(std::string& out, const JsonValue& v, int depth) {
    switch (v.kind()) {
        case JsonKind::Array: {
            const auto& items = v.as_array();
            // Without this early return the line break before the closing bracket would split an
            // empty array over two lines.
            if (items.empty()) {
                out += "[]";
                return;
            }
            out += '[';
            bool first = true;
            for (const auto& item : items) {
                if (!first) out += ',';
                first = false;
                newline(out, depth + 1);
                print_indented(out, item, depth + 1);
            }
            newline(out, depth);
            out += ']';
            return;
        }
        case JsonKind::Object: {
            const auto& obj = v.as_object();
            if (obj.empty()) {
                out += "{}";
                return;
            }
            out += '{';
            bool first = true;
            for (const auto& [key, item] : obj) {
                if (!first) out += ',';
                first = false;
                newline(out, depth + 1);
                json_append_string(out, key);
                out += ": ";
                print_indented(out, item, depth + 1);
            }
            newline(out, depth);
            out += '}';
            return;
        }
        default: print_compact(out, v); return;
    }
}

}  // namespace

// The returned reference points into the vector, so a later insert or erase may invalidate it.
// Adding keys in ascending order shifts no members; a key that belongs earlier moves all those
// after it.
JsonValue& JsonObject::insert(std::string key, JsonValue value) {
    auto it = lower_bound_key(members_, key);
    if (it != members_.end() && it->first == key) {
        it->second = std::move(value);
        return it->second;
    }
    // Records insert in declaration order, which is often sorted already.
    return members_.insert(it, Member(std::move(key), std::move(value)))->second;
}

const JsonValue* JsonObject::find(std::string_view key) const {
    auto it = lower_bound_key(members_, key);
    return (it != members_.end() && it->first == key) ? &it->second : nullptr;
}

JsonValue* JsonObject::find(std::string_view key) {
    auto it = lower_bound_key(members_, key);
    return (it != members_.end() && it->first == key) ? &it->second : nullptr;
}

bool JsonObject::erase(std::string_view key) {
    auto it = lower_bound_key(members_, key);
    if (it == members_.end() || it->first != key) return false;
    members_.erase(it);
    return true;
}

// Keys are unique and sorted, so comparing member by member ignores the order of insertion.
bool JsonObject::operator==(const JsonObject& other) const { return members_ == other.members_; }

// An int64_t of 5 thus gets kind Unsigned, and calling as_i64() on it throws; as_i64() suits
// negative numbers.
JsonValue::JsonValue(std::int64_t i) {
    if (i >= 0) {
        v_ = static_cast<std::uint64_t>(i);
    } else {
        v_ = i;
    }
}

double JsonValue::as_double() const {
    switch (kind()) {
        case JsonKind::Unsigned: return static_cast<double>(as_u64());
        case JsonKind::Signed: return static_cast<double>(as_i64());
        // A value that is not a number ends up here too, and std::get throws.
        default: return std::get<double>(v_);
    }
}

const JsonValue* JsonValue::find(std::string_view key) const {
    return is_object() ? as_object().find(key) : nullptr;
}

std::string to_json_text(const JsonValue& value) {
    std::string out;
    print_compact(out, value);
    return out;
}

void append_json_text(std::string& out, const JsonValue& value) { print_compact(out, value); }

std::string to_json_text_indented(const JsonValue& value) {
    std::string out;
    print_indented(out, value, 0);
    return out;
}

}  // namespace vantorelle

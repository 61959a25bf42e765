#pragma once
// The JSON value model: null, booleans, three kinds of number, strings,
// arrays and objects whose keys are unique and kept in ascending byte order.
// Records built on the value road end up here and are printed from here.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vantorelle {

class JsonValue;

enum class JsonKind : std::uint8_t { Null, Bool, Unsigned, Signed, Double, String, Array, Object };

using JsonArray = std::vector<JsonValue>;

// Members sorted by key (byte order); inserting a present key replaces its value.
class JsonObject {
public:
    using Member = std::pair<std::string, JsonValue>;
    using const_iterator = std::vector<Member>::const_iterator;
    using iterator = std::vector<Member>::iterator;

    JsonObject() = default;

    // Inserts or replaces; returns the stored value.
    JsonValue& insert(std::string key, JsonValue value);
    const JsonValue* find(std::string_view key) const;
    JsonValue* find(std::string_view key);
    bool contains(std::string_view key) const { return find(key) != nullptr; }
    bool erase(std::string_view key);

    // Defined below JsonValue: clang instantiates these bodies at once and
    // needs the member type complete.
    std::size_t size() const;
    bool empty() const;
    const_iterator begin() const;
    const_iterator end() const;
    iterator begin();
    iterator end();

    bool operator==(const JsonObject& other) const;

private:
    std::vector<Member> members_;
};

class JsonValue {
public:
    JsonValue() = default;
    JsonValue(std::nullptr_t) {}
    JsonValue(bool b) : v_(b) {}
    JsonValue(std::uint64_t u) : v_(u) {}
    JsonValue(std::uint32_t u) : v_(static_cast<std::uint64_t>(u)) {}
    // Signed integers at or above zero are stored as unsigned, so equal
    // numbers compare equal whichever type built them.
    JsonValue(std::int64_t i);
    JsonValue(std::int32_t i) : JsonValue(static_cast<std::int64_t>(i)) {}
    JsonValue(double d) : v_(d) {}
    JsonValue(std::string s) : v_(std::move(s)) {}
    JsonValue(std::string_view s) : v_(std::string(s)) {}
    JsonValue(const char* s) : v_(std::string(s)) {}
    JsonValue(JsonArray a) : v_(std::move(a)) {}
    JsonValue(JsonObject o) : v_(std::move(o)) {}

    static JsonValue array() { return JsonValue(JsonArray{}); }
    static JsonValue object() { return JsonValue(JsonObject{}); }

    JsonKind kind() const { return static_cast<JsonKind>(v_.index()); }
    bool is_null() const { return kind() == JsonKind::Null; }
    bool is_bool() const { return kind() == JsonKind::Bool; }
    bool is_number() const {
        return kind() == JsonKind::Unsigned || kind() == JsonKind::Signed || kind() == JsonKind::Double;
    }
    bool is_integer() const { return kind() == JsonKind::Unsigned || kind() == JsonKind::Signed; }
    bool is_string() const { return kind() == JsonKind::String; }
    bool is_array() const { return kind() == JsonKind::Array; }
    bool is_object() const { return kind() == JsonKind::Object; }

    // Each accessor requires the matching kind (checked by std::get).
    bool as_bool() const { return std::get<bool>(v_); }
    std::uint64_t as_u64() const { return std::get<std::uint64_t>(v_); }
    std::int64_t as_i64() const { return std::get<std::int64_t>(v_); }
    // Any number; integers convert to the nearest double.
    double as_double() const;
    const std::string& as_string() const { return std::get<std::string>(v_); }
    std::string& as_string() { return std::get<std::string>(v_); }
    const JsonArray& as_array() const { return std::get<JsonArray>(v_); }
    JsonArray& as_array() { return std::get<JsonArray>(v_); }
    const JsonObject& as_object() const { return std::get<JsonObject>(v_); }
    JsonObject& as_object() { return std::get<JsonObject>(v_); }

    // Member lookup on an object; nullptr for a missing key or a non-object.
    const JsonValue* find(std::string_view key) const;

    bool operator==(const JsonValue& other) const { return v_ == other.v_; }

private:
    std::variant<std::nullptr_t, bool, std::uint64_t, std::int64_t, double, std::string, JsonArray, JsonObject> v_;
};

inline std::size_t JsonObject::size() const { return members_.size(); }
inline bool JsonObject::empty() const { return members_.empty(); }
inline JsonObject::const_iterator JsonObject::begin() const { return members_.begin(); }
inline JsonObject::const_iterator JsonObject::end() const { return members_.end(); }
inline JsonObject::iterator JsonObject::begin() { return members_.begin(); }
inline JsonObject::iterator JsonObject::end() { return members_.end(); }

// Compact text: no blanks or line breaks.
std::string to_json_text(const JsonValue& value);
void append_json_text(std::string& out, const JsonValue& value);

// Indented text: two spaces a level, each member and element on its own
// line, ": " between key and value, empty containers as [] and {}. No final
// line break.
std::string to_json_text_indented(const JsonValue& value);

}  // namespace vantorelle

#pragma once
// The text road: records written key by key straight into a byte buffer,
// without building a tree. The forms here are the ones the event log uses,
// and the value road prints through the same primitives.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace vantorelle {

// A JSON string: quote and backslash escaped, \b \t \n \f \r, other
// characters below 0x20 as \u00xx (lower case hex), everything else raw.
// Each invalid UTF-8 sequence becomes U+FFFD.
void json_append_string(std::string& out, std::string_view text);

// The one double form: shortest digits that read back to the same double;
// plain for 1e-5 <= |x| < 1e16 with ".0" on whole values, otherwise
// d.ddde+N / d.ddde-N; "-" for negative zero; null when not finite.
void json_append_double(std::string& out, double value);
std::string json_double_text(double value);

void json_append_u64(std::string& out, std::uint64_t value);
void json_append_i64(std::string& out, std::int64_t value);
inline void json_append_bool(std::string& out, bool value) { out += value ? "true" : "false"; }
inline void json_append_null(std::string& out) { out += "null"; }

class JsonTextWriter;

// An enumeration with record words (`std::string_view to_word(E)` found by ADL).
template <typename E>
concept JsonWordEnum = std::is_enum_v<E> && requires(E e) {
    { to_word(e) } -> std::convertible_to<std::string_view>;
};

// A record with a text-road writer: `void write_json(JsonTextWriter&, const R&)`
// found by ADL.
template <typename R>
concept JsonTextRecord = requires(JsonTextWriter& w, const R& r) { write_json(w, r); };

// Writes one compact JSON value into `out` (appending). Separators are
// placed automatically: a member or element after another gets a ",".
//
//   JsonTextWriter w(buf);
//   w.begin_object();
//   w.field("seq", 3u);
//   w.field_omitted("planned_games", games);   // key left out when absent
//   w.field_nullable("pairing_bye", bye);      // null when absent
//   w.field_if_true("chess960", c960);         // only when true
//   w.end_object();
class JsonTextWriter {
public:
    explicit JsonTextWriter(std::string& out) : out_(out), start_(out.size()) {}

    std::string& buffer() { return out_; }

    void begin_object() { separate(); out_ += '{'; }
    void end_object() { out_ += '}'; }
    void begin_array() { separate(); out_ += '['; }
    void end_array() { out_ += ']'; }

    // A member's key; the value follows with one of the value calls.
    void key(std::string_view k) {
        separate();
        json_append_string(out_, k);
        out_ += ':';
    }

    // Values (an element of an array, or after key()).
    void null() { separate(); json_append_null(out_); }
    void value(std::nullptr_t) { null(); }
    void value(bool b) { separate(); json_append_bool(out_, b); }
    template <std::integral T>
        requires(!std::same_as<T, bool> && !std::same_as<T, char>)
    void value(T v) {
        separate();
        if constexpr (std::is_signed_v<T>) {
            json_append_i64(out_, static_cast<std::int64_t>(v));
        } else {
            json_append_u64(out_, static_cast<std::uint64_t>(v));
        }
    }
    void value(double d) { separate(); json_append_double(out_, d); }
    void value(std::string_view s) { separate(); json_append_string(out_, s); }
    void value(const std::string& s) { value(std::string_view(s)); }
    void value(const char* s) { value(std::string_view(s)); }
    template <JsonWordEnum E>
    void value(E e) { value(std::string_view(to_word(e))); }
    template <JsonTextRecord R>
    void value(const R& r) { write_json(*this, r); }
    // A list: an array of the elements in order, [] when empty.
    template <typename T>
    void value(const std::vector<T>& items) {
        begin_array();
        for (const auto& item : items) value(item);
        end_array();
    }
    // An optional: the value, or null when absent.
    template <typename T>
    void value(const std::optional<T>& v) {
        if (v) {
            value(*v);
        } else {
            null();
        }
    }
    // Raw JSON text that is already valid and compact (a printed value).
    void raw(std::string_view json) { separate(); out_ += json; }

    // key + value; an optional value is null when absent (the key is kept).
    template <typename T>
    void field(std::string_view k, const T& v) {
        key(k);
        value(v);
    }
    void field(std::string_view k, const char* v) { field(k, std::string_view(v)); }

    // Absence marks.
    // omitted: key and value left out when absent.
    template <typename T>
    void field_omitted(std::string_view k, const std::optional<T>& v) {
        if (v) field(k, *v);
    }
    // null: the key always written, null when absent.
    template <typename T>
    void field_nullable(std::string_view k, const std::optional<T>& v) {
        key(k);
        value(v);
    }
    // only when true: a flag written (as true) only when set.
    void field_if_true(std::string_view k, bool flag) {
        if (flag) field(k, true);
    }
    // omitted when empty: a list key left out when the list is empty.
    template <typename T>
    void field_omitted_when_empty(std::string_view k, const std::vector<T>& items) {
        if (!items.empty()) field(k, items);
    }

private:
    // A "," before anything that follows a complete value or member.
    void separate() {
        if (out_.size() > start_) {
            const char c = out_.back();
            if (c != '{' && c != '[' && c != ':') out_ += ',';
        }
    }

    std::string& out_;
    std::size_t start_;
};

// A record's compact text form on its own.
template <JsonTextRecord R>
std::string json_text(const R& record) {
    std::string out;
    JsonTextWriter w(out);
    write_json(w, record);
    return out;
}

}  // namespace vantorelle

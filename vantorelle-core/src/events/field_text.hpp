#pragma once
// Writing records described by field lists as JSON text, straight into a
// buffer. The event log and the live view both write this way; each brings
// its own sink (a struct with `std::string& out`) and a `Put<Kind>` table
// that adds the kinds only it has.

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "events/fields.hpp"
#include "json/text.hpp"

namespace vantorelle::field_text {

using namespace event_fields;

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

// Keys are our own ASCII constants: nothing in them needs escaping. One
// write per key: this runs some twenty times for every move of every game.
inline void put_key(std::string& out, std::string_view key, bool& first) {
    const bool comma = !first;
    first = false;
    const std::size_t at = out.size();
    out.resize_and_overwrite(at + key.size() + 4, [&](char* p, std::size_t) {
        char* o = p + at;
        if (comma) *o++ = ',';
        *o++ = '"';
        std::memcpy(o, key.data(), key.size());
        o += key.size();
        *o++ = '"';
        *o++ = ':';
        return static_cast<std::size_t>(o - p);
    });
}

// The kinds every writer shares.
template <typename Kind>
struct Scalar;

template <>
struct Scalar<U32> {
    static void put(std::string& out, std::uint32_t v) { json_append_u64(out, v); }
};
template <>
struct Scalar<U64> {
    static void put(std::string& out, std::uint64_t v) { json_append_u64(out, v); }
};
template <>
struct Scalar<Usize> {
    static void put(std::string& out, std::uint64_t v) { json_append_u64(out, v); }
};
template <>
struct Scalar<I32> {
    static void put(std::string& out, std::int32_t v) { json_append_i64(out, v); }
};
template <>
struct Scalar<I64> {
    static void put(std::string& out, std::int64_t v) { json_append_i64(out, v); }
};
template <>
struct Scalar<F64> {
    static void put(std::string& out, double v) { json_append_double(out, v); }
};
template <>
struct Scalar<Text> {
    static void put(std::string& out, const std::string& v) { json_append_string(out, v); }
};
template <>
struct Scalar<Bool> {
    static void put(std::string& out, bool v) { json_append_bool(out, v); }
};
template <typename E>
struct Scalar<Enum<E>> {
    // Enumeration words are plain ASCII constants.
    static void put(std::string& out, E v) {
        out += '"';
        out += to_word(v);
        out += '"';
    }
};

// A list, each item written by `Put<K>`.
template <template <typename> class Put, typename K, typename S, typename T>
void put_list(S& s, const std::vector<T>& items) {
    s.out += '[';
    bool first = true;
    for (const T& item : items) {
        if (!first) s.out += ',';
        first = false;
        Put<K>::put(s, item);
    }
    s.out += ']';
}

// One field, written or left out by its absence mark.
template <template <typename> class Put, typename S, typename F, typename R>
void put_field(S& s, const R& record, const F& f, bool& first) {
    using Kind = typename F::kind;
    const auto& v = record.*(F::member);
    using V = std::remove_cvref_t<decltype(v)>;
    if constexpr (F::mark == Mark::Omitted || F::mark == Mark::Null) {
        static_assert(IsOptional<V>::value, "an omitted or null field is an optional member");
        if (!v) {
            if constexpr (F::mark == Mark::Null) {
                put_key(s.out, f.key, first);
                s.out += "null";
            }
            return;
        }
        put_key(s.out, f.key, first);
        Put<Kind>::put(s, *v);
    } else if constexpr (F::mark == Mark::OnlyWhenTrue) {
        static_assert(std::is_same_v<V, bool>);
        if (!v) return;
        put_key(s.out, f.key, first);
        s.out += "true";
    } else if constexpr (F::mark == Mark::OmittedWhenEmpty) {
        if (v.empty()) return;
        put_key(s.out, f.key, first);
        Put<Kind>::put(s, v);
    } else {
        static_assert(!IsOptional<V>::value, "an optional member needs an absence mark");
        put_key(s.out, f.key, first);
        Put<Kind>::put(s, v);
    }
}

}  // namespace vantorelle::field_text

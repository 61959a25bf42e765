#include "events/text_form.hpp"

#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "events/fields.hpp"
#include "json/text.hpp"

namespace vantorelle {
namespace {

using namespace event_fields;

// The buffer being written and the first required float found not finite.
struct Sink {
    std::string& out;
    std::optional<std::string_view> bad_float;
};

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <typename R>
void write_record(Sink& s, const R& record);

// Keys are our own ASCII constants: nothing in them needs escaping. One
// write per key: this runs some twenty times for every move of every game.
inline void put_key(Sink& s, std::string_view key, bool& first) {
    const bool comma = !first;
    first = false;
    const std::size_t at = s.out.size();
    s.out.resize_and_overwrite(at + key.size() + 4, [&](char* p, std::size_t) {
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

template <typename Kind>
struct Put;

template <>
struct Put<U32> {
    static void put(Sink& s, std::uint32_t v) { json_append_u64(s.out, v); }
};
template <>
struct Put<U64> {
    static void put(Sink& s, std::uint64_t v) { json_append_u64(s.out, v); }
};
template <>
struct Put<Usize> {
    static void put(Sink& s, std::uint64_t v) { json_append_u64(s.out, v); }
};
template <>
struct Put<I32> {
    static void put(Sink& s, std::int32_t v) { json_append_i64(s.out, v); }
};
template <>
struct Put<I64> {
    static void put(Sink& s, std::int64_t v) { json_append_i64(s.out, v); }
};
template <>
struct Put<F64> {
    static void put(Sink& s, double v) { json_append_double(s.out, v); }
};
template <>
struct Put<Text> {
    static void put(Sink& s, const std::string& v) { json_append_string(s.out, v); }
};
template <>
struct Put<Bool> {
    static void put(Sink& s, bool v) { s.out += v ? "true" : "false"; }
};
template <typename E>
struct Put<Enum<E>> {
    // Enumeration words are plain ASCII constants.
    static void put(Sink& s, E v) {
        s.out += '"';
        s.out += to_word(v);
        s.out += '"';
    }
};
template <typename R>
struct Put<Record<R>> {
    static void put(Sink& s, const R& v) { write_record(s, v); }
};
template <typename K>
struct Put<List<K>> {
    template <typename T>
    static void put(Sink& s, const std::vector<T>& items) {
        s.out += '[';
        bool first = true;
        for (const T& item : items) {
            if (!first) s.out += ',';
            first = false;
            Put<K>::put(s, item);
        }
        s.out += ']';
    }
};

template <typename F, typename R>
void write_field(Sink& s, const R& record, const F& f, bool& first) {
    using Kind = typename F::kind;
    const auto& v = record.*(F::member);
    using V = std::remove_cvref_t<decltype(v)>;
    if constexpr (IsOptional<V>::value) {
        static_assert(std::is_same_v<typename V::value_type, kind_value_t<Kind>>, "member type and kind differ");
    } else {
        static_assert(std::is_same_v<V, kind_value_t<Kind>>, "member type and kind differ");
    }
    if constexpr (F::mark == Mark::Omitted || F::mark == Mark::Null) {
        static_assert(IsOptional<V>::value, "an omitted or null field is an optional member");
        if (!v) {
            if constexpr (F::mark == Mark::Null) {
                put_key(s, f.key, first);
                s.out += "null";
            }
            return;
        }
        put_key(s, f.key, first);
        Put<Kind>::put(s, *v);
    } else if constexpr (F::mark == Mark::OnlyWhenTrue) {
        static_assert(std::is_same_v<V, bool>);
        if (!v) return;
        put_key(s, f.key, first);
        s.out += "true";
    } else if constexpr (F::mark == Mark::OmittedWhenEmpty) {
        if (v.empty()) return;
        put_key(s, f.key, first);
        Put<Kind>::put(s, v);
    } else {
        static_assert(!IsOptional<V>::value, "an optional member needs an absence mark");
        put_key(s, f.key, first);
        if constexpr (std::is_same_v<Kind, F64>) {
            // A null here would make the record unreadable.
            if (!std::isfinite(v) && !s.bad_float) s.bad_float = f.key;
        }
        Put<Kind>::put(s, v);
    }
}

template <typename R>
void write_fields(Sink& s, const R& record, bool first) {
    std::apply([&](const auto&... f) { (write_field(s, record, f, first), ...); }, Fields<R>::list);
}

template <typename R>
void write_record(Sink& s, const R& record) {
    s.out += '{';
    write_fields(s, record, true);
    s.out += '}';
}

// Inside other JSON text: the writer places the separator, we the object.
template <typename R>
void write_embedded(JsonTextWriter& w, const R& record) {
    w.raw({});
    Sink s{w.buffer(), std::nullopt};
    write_record(s, record);
}

}  // namespace

Result<void> LoggedEvent::serialize(std::string& out) const {
    const std::size_t start = out.size();
    Sink s{out, std::nullopt};
    out += "{\"seq\":";
    json_append_u64(out, seq);
    out += ",\"t_ms\":";
    json_append_u64(out, t_ms);
    out += ",\"wall_ms\":";
    json_append_i64(out, wall_ms);
    out += ",\"type\":\"";
    out += event.tag();
    out += '"';
    std::visit([&](const auto& kind) { write_fields(s, kind, false); }, event.data);
    out += '}';
    if (s.bad_float) {
        out.resize(start);
        return fail(CoreError::log(fmt::format("field `{}` is not a finite number", *s.bad_float)));
    }
    return {};
}

void write_json(JsonTextWriter& w, const GameResult& record) { write_embedded(w, record); }
void write_json(JsonTextWriter& w, const EvalInfo& record) { write_embedded(w, record); }
void write_json(JsonTextWriter& w, const OpeningInfo& record) { write_embedded(w, record); }
void write_json(JsonTextWriter& w, const StandingRow& record) { write_embedded(w, record); }
void write_json(JsonTextWriter& w, const TieBreakValue& record) { write_embedded(w, record); }
void write_json(JsonTextWriter& w, const Crosstable& record) { write_embedded(w, record); }
void write_json(JsonTextWriter& w, const CrosstableCell& record) { write_embedded(w, record); }
void write_json(JsonTextWriter& w, const HardwareProfile& record) { write_embedded(w, record); }
void write_json(JsonTextWriter& w, const ResourcePlan& record) { write_embedded(w, record); }
void write_json(JsonTextWriter& w, const ParticipantResources& record) { write_embedded(w, record); }
void write_json(JsonTextWriter& w, const HumanPlayerEvent& record) { write_embedded(w, record); }
void write_json(JsonTextWriter& w, const HumanPairingEvent& record) { write_embedded(w, record); }
void write_json(JsonTextWriter& w, const HumanResultEvent& record) { write_embedded(w, record); }

}  // namespace vantorelle

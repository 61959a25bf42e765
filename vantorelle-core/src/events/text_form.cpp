/*
 * Writes event records as compact JSON by walking each record type's compile-time field list,
 * Fields<R>::list. Put picks the writer for a field's kind and comes back to write_record for
 * nested records, so one Sink travels through the whole tree. LoggedEvent::serialize and the
 * write_json overloads share this path and differ in one respect: serialize checks the Sink for a
 * float that is not finite and fails, while the overloads ignore it.
 */
#include "events/text_form.hpp"

#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "events/field_text.hpp"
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

// Declared early because the recursion is circular: Put calls write_record, which reaches Put
// again through write_field.
template <typename R>
void write_record(Sink& s, const R& record);

template <typename Kind>
struct Put {
    template <typename V>
    static void put(Sink& s, const V& v) { field_text::Scalar<Kind>::put(s.out, v); }
};
// Hands on the same Sink, so a bad float deep inside a nested record still reaches serialize.
template <typename R>
struct Put<Record<R>> {
    static void put(Sink& s, const R& v) { write_record(s, v); }
};
template <typename K>
struct Put<List<K>> {
    template <typename T>
    static void put(Sink& s, const std::vector<T>& items) { field_text::put_list<Put, K>(s, items); }
};

template <typename F, typename R>
void write_field(Sink& s, const R& record, const F& f, bool& first) {
    using Kind = typename F::kind;
    const auto& v = record.*(F::member);
    using V = std::remove_cvref_t<decltype(v)>;
    // An optional member is compared by the type it wraps. A field list that gives a member the
    // wrong kind therefore stops the build instead of writing a wrong form.
    if constexpr (field_text::IsOptional<V>::value) {
        static_assert(std::is_same_v<typename V::value_type, kind_value_t<Kind>>, "member type and kind differ");
    } else {
        static_assert(std::is_same_v<V, kind_value_t<Kind>>, "member type and kind differ");
    }
    if constexpr (F::mark == Mark::Always && std::is_same_v<Kind, F64>) {
        // A null here would make the record unreadable.
        if (!std::isfinite(v) && !s.bad_float) s.bad_float = f.key;
    }
    field_text::put_field<Put>(s, record, f, first);
}

// `first` tells whether a separator is still unneeded: true right after an opening brace, false in
// serialize, where "type" has already been written. The fold runs left to right, so keys come out
// in list order.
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
    // The buffer may already hold earlier text; on failure it is cut back to this length, so no
    // half-written record stays behind.
    const std::size_t start = out.size();
    Sink s{out, std::nullopt};
    out += "{\"seq\":";
    json_append_u64(out, seq);
    out += ",\"t_ms\":";
    json_append_u64(out, t_ms);
    out += ",\"wall_ms\":";
    json_append_i64(out, wall_ms);
    out += ",\"type\":\"";
    // Written without escaping, so a tag must not contain quotes, backslashes or control
    // characters.
    out += event.tag();
    out += '"';
    // The event's own fields sit beside "seq", "t_ms", "wall_ms" and "type" in one object, so no
    // event may use those keys: a second "type", for one, would keep event_log_state from
    // recognising the record.
    std::visit([&](const auto& kind) { write_fields(s, kind, false); }, event.data);
    out += '}';
    if (s.bad_float) {
        out.resize(start);
        return fail(CoreError::log(fmt::format("field `{}` is not a finite number", *s.bad_float)));
    }
    return {};
}

// The templates above are private to this file, so each record type needs an overload here and a
// field list before other code can write it.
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

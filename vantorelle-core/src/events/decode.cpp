/*
 * Turns parsed JSON into events, records and enumeration values, steered by the field lists in
 * event_fields. decode_event() finds the "type" member and uses it to pick a reader from
 * kKindReaders; that reader walks the members through read_members(), whose Table<R> leads by
 * field position to the Reader for the field's kind. Records nested in fields or lists come back
 * through read_record(). Inner readers return false at the first failure with the text in err, and
 * may leave the output half filled; the exported functions then return the text and drop that
 * output.
 */
#include "events/decode.hpp"

#include <array>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "json/describe.hpp"
#include "util/text.hpp"

namespace vantorelle {
namespace {

namespace ef = event_fields;

// Errors are rare, so the readers return a flag and build the text only on
// the way out.
bool refuse(std::string& err, std::string text) {
    err = std::move(text);
    return false;
}

bool invalid_type(const JsonNode& v, std::string_view expected, std::string& err) {
    return refuse(err, json_invalid_type(json_describe(v), expected));
}

bool invalid_value(const JsonNode& v, std::string_view expected, std::string& err) {
    return refuse(err, json_invalid_value(json_describe(v), expected));
}

// ---- enumerations ----

template <typename E>
constexpr std::size_t kBaseEnumSize = 0;
// enum_words() uses these counts for types outside ConfigEnum, casting 0 to count - 1 to the
// enumeration, so a count must follow its enumeration. A type left at the general 0 would get an
// empty word list, and every word would be refused.
template <>
constexpr std::size_t kBaseEnumSize<Color> = 2;
template <>
constexpr std::size_t kBaseEnumSize<GameOutcome> = 4;
template <>
constexpr std::size_t kBaseEnumSize<Termination> = kTerminationCount;

// The words of E in position order.
template <typename E>
std::span<const std::string_view> enum_words() {
    if constexpr (ConfigEnum<E>) {
        return EnumInfo<E>::words;
    } else {
        // Static because the returned span points into this array; it is filled on the first call
        // for E.
        static const auto words = [] {
            std::array<std::string_view, kBaseEnumSize<E>> out{};
            for (std::size_t i = 0; i < out.size(); ++i) out[i] = to_word(static_cast<E>(i));
            return out;
        }();
        return words;
    }
}

// The position of the matching word becomes the enumerator's value, so the word list must stand in
// the order of the enumerators, numbered from 0 without gaps.
template <typename E>
bool read_word(std::string_view word, E& out, std::string& err) {
    const auto words = enum_words<E>();
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (words[i] == word) {
            out = static_cast<E>(i);
            return true;
        }
    }
    // A word from a byte string is shown with its invalid UTF-8 replaced.
    return refuse(err, json_unknown_variant(lossy_utf8(word), words));
}

// A string, or {"word": null} / {"word": {}}; the word is checked before the
// member's value. Numbers are never positions.
template <typename E>
bool read_enum(const JsonNode& v, E& out, std::string& err) {
    if (v.is_string()) return read_word(v.as_string(), out, err);
    if (v.is_object()) {
        const auto& members = v.members();
        // An empty object fails here too, as it has no key to take the word from.
        if (members.size() != 1) return refuse(err, json_invalid_value("map", "map with a single key"));
        // An unknown word is therefore reported even when its value is wrong as well. With a known
        // word and a value such as 5, out is already set when the "unit" error is returned.
        if (!read_word(members[0].key, out, err)) return false;
        const JsonNode& unit = members[0].value;
        if (unit.is_null() || (unit.is_object() && unit.members().empty())) return true;
        return invalid_type(unit, "unit", err);
    }
    return invalid_type(v, "string or map", err);
}

// ---- value kinds ----

template <typename R>
bool read_record(const JsonNode& v, R& out, std::string& err);

// Has no general definition, so a field kind without a specialization below fails to compile.
template <typename Kind>
struct Reader;

// Separates a wrong type from a value that does not fit: for a u32, 4294967296 and -1 are invalid
// values, while a string is an invalid type. The limit is tested before the cast, which would
// otherwise drop the high bits silently.
template <typename T>
bool read_unsigned(const JsonNode& v, T& out, std::string_view expected, std::string& err) {
    switch (v.kind()) {
        case JsonKind::Unsigned:
            if (v.as_u64() > std::numeric_limits<T>::max()) return invalid_value(v, expected, err);
            out = static_cast<T>(v.as_u64());
            return true;
        case JsonKind::Signed: return invalid_value(v, expected, err);
        default: return invalid_type(v, expected, err);
    }
}

// The two bounds are split over the node kinds: Unsigned is tested against the maximum, Signed
// against the minimum. For an i32, 2147483648 fails the first test and -2147483649 the second,
// while -2147483648 passes.
template <typename T>
bool read_signed(const JsonNode& v, T& out, std::string_view expected, std::string& err) {
    constexpr auto lo = static_cast<std::int64_t>(std::numeric_limits<T>::min());
    constexpr auto hi = static_cast<std::uint64_t>(std::numeric_limits<T>::max());
    switch (v.kind()) {
        case JsonKind::Unsigned:
            if (v.as_u64() > hi) return invalid_value(v, expected, err);
            out = static_cast<T>(v.as_u64());
            return true;
        // There is no upper test here, so this relies on Signed nodes never lying above T's
        // maximum.
        case JsonKind::Signed:
            if (v.as_i64() < lo) return invalid_value(v, expected, err);
            out = static_cast<T>(v.as_i64());
            return true;
        default: return invalid_type(v, expected, err);
    }
}

template <>
struct Reader<ef::U32> {
    static bool read(const JsonNode& v, std::uint32_t& out, std::string& err) {
        return read_unsigned(v, out, "u32", err);
    }
};
template <>
struct Reader<ef::U64> {
    static bool read(const JsonNode& v, std::uint64_t& out, std::string& err) {
        return read_unsigned(v, out, "u64", err);
    }
};
// Takes the same range as U64; the difference is the type word in the error text.
template <>
struct Reader<ef::Usize> {
    static bool read(const JsonNode& v, std::uint64_t& out, std::string& err) {
        return read_unsigned(v, out, "usize", err);
    }
};
template <>
struct Reader<ef::I32> {
    static bool read(const JsonNode& v, std::int32_t& out, std::string& err) { return read_signed(v, out, "i32", err); }
};
template <>
struct Reader<ef::I64> {
    static bool read(const JsonNode& v, std::int64_t& out, std::string& err) { return read_signed(v, out, "i64", err); }
};
template <>
struct Reader<ef::F64> {
    // Integers are taken at their nearest double; null (a value that was not
    // finite when written) is refused.
    static bool read(const JsonNode& v, double& out, std::string& err) {
        if (!v.is_number()) return invalid_type(v, "f64", err);
        out = v.as_double();
        return true;
    }
};
template <>
struct Reader<ef::Text> {
    static bool read(const JsonNode& v, std::string& out, std::string& err) {
        if (!v.is_string()) return invalid_type(v, "a string", err);
        out = v.as_string();
        return true;
    }
};
template <>
struct Reader<ef::Bool> {
    static bool read(const JsonNode& v, bool& out, std::string& err) {
        if (!v.is_bool()) return invalid_type(v, "a boolean", err);
        out = v.as_bool();
        return true;
    }
};
template <typename E>
struct Reader<ef::Enum<E>> {
    static bool read(const JsonNode& v, E& out, std::string& err) { return read_enum(v, out, err); }
};
template <typename R>
struct Reader<ef::Record<R>> {
    static bool read(const JsonNode& v, R& out, std::string& err) { return read_record(v, out, err); }
};

template <typename T>
constexpr bool kIsOptional = false;
template <typename T>
constexpr bool kIsOptional<std::optional<T>> = true;

// Null is a value only where the member itself is optional.
template <typename Kind, typename T>
bool read_value(const JsonNode& v, T& out, std::string& err) {
    if constexpr (kIsOptional<T>) {
        if (v.is_null()) {
            out.reset();
            return true;
        }
        // The optional is filled before the read, so after a failure it holds an unfinished value.
        return Reader<Kind>::read(v, out.emplace(), err);
    } else {
        return Reader<Kind>::read(v, out, err);
    }
}

// Elements are appended without clearing out first. That works because a field is read at most
// once per record: read_members() refuses repeats, and read_elements() visits each position once.
template <typename K>
struct Reader<ef::List<K>> {
    // The first failing element ends the list with its own text.
    template <typename T>
    static bool read(const JsonNode& v, std::vector<T>& out, std::string& err) {
        if (!v.is_array()) return invalid_type(v, "a sequence", err);
        const auto& items = v.items();
        out.reserve(items.size());
        for (const JsonNode& item : items) {
            // Going through read_value() instead of the Reader lets a list of optionals accept
            // null elements, while other lists refuse them.
            if (!read_value<K>(item, out.emplace_back(), err)) return false;
        }
        return true;
    }
};

// ---- records ----

template <typename R>
struct Table {
    using List = std::remove_cvref_t<decltype(ef::Fields<R>::list)>;
    static constexpr std::size_t size = std::tuple_size_v<List>;
    // A field position of 32 or more would also make the shift in read_members() undefined.
    static_assert(size <= 32, "seen fields are kept in 32 bits");
    using ReadFn = bool (*)(const JsonNode&, R&, std::string&);

    // Gives every field of R the same signature whatever its member type, so the readers fit in
    // one array and can be called by position.
    template <std::size_t I>
    static bool read_field(const JsonNode& v, R& r, std::string& err) {
        using F = std::tuple_element_t<I, List>;
        return read_value<typename F::kind>(v, r.*(F::member), err);
    }

    // keys, presence and readers are parallel arrays: one position means the same field in all
    // three, and it is also that field's place in the array form of the record.
    static constexpr auto keys = event_field_keys<R>();
    static constexpr auto presence = std::apply(
        [](const auto&... f) {
            return std::array<ef::Presence, size>{std::remove_cvref_t<decltype(f)>::presence...};
        },
        ef::Fields<R>::list);
    static constexpr auto readers = []<std::size_t... I>(std::index_sequence<I...>) {
        return std::array<ReadFn, size>{&read_field<I>...};
    }(std::make_index_sequence<size>{});

    static std::string elements_text(std::size_t n) { return n == 1 ? "1 element" : fmt::format("{} elements", n); }
};

// Returns the number of fields for an unknown key, which read_members() takes as the sign to skip
// the member.
template <typename R>
std::size_t field_index(std::string_view key) {
    const auto& keys = Table<R>::keys;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (keys[i] == key) return i;
    }
    return keys.size();
}

// Members in document order: unknown keys skipped unexamined, a repeat
// refused without reading its value, and the missing fields looked for only
// once every member has read.
template <typename R>
bool read_members(std::span<const JsonMember> members, R& out, std::string& err) {
    using T = Table<R>;
    // One bit for each field position: the field at position 3 sets bit value 8, and meeting that
    // bit again means a duplicate.
    std::uint32_t seen = 0;
    for (const JsonMember& m : members) {
        const std::size_t i = field_index<R>(m.key);
        if (i == T::size) continue;
        const std::uint32_t bit = std::uint32_t{1} << i;
        if ((seen & bit) != 0) return refuse(err, json_duplicate_field(m.key));
        if (!T::readers[i](m.value, out, err)) return false;
        // Set after the value has been read; a failed read has already left the function.
        seen |= bit;
    }
    // Goes in table order, so with several required fields missing the first one in the table is
    // named, wherever the others stood in the document. Absent fields that are not Required keep
    // the value out came with.
    for (std::size_t i = 0; i < T::size; ++i) {
        if ((seen & (std::uint32_t{1} << i)) == 0 && T::presence[i] == ef::Presence::Required) {
            return refuse(err, json_missing_field(T::keys[i]));
        }
    }
    return true;
}

// Field values in field order. A short array may leave out defaulted fields
// only; its length error names the first field that needs an element.
template <typename R>
bool read_elements(const std::vector<JsonNode>& items, R& out, std::string& err) {
    using T = Table<R>;
    // With 5 fields and 3 items, positions 0 to 2 are read and positions 3 and 4 must both be
    // Defaulted. If 3 is Defaulted and 4 is not, the error reports length 4, not 3.
    const std::size_t present = std::min(items.size(), T::size);
    for (std::size_t i = 0; i < present; ++i) {
        if (!T::readers[i](items[i], out, err)) return false;
    }
    for (std::size_t i = present; i < T::size; ++i) {
        // Stricter than the object form: there a field may be absent unless it is Required, here
        // only if it is Defaulted, because leaving out an element is possible only at the end.
        if (T::presence[i] != ef::Presence::Defaulted) {
            return refuse(err, json_invalid_length(i, fmt::format("struct {} with {}", ef::Fields<R>::name,
                                                                  T::elements_text(T::size))));
        }
    }
    // Tested last, so a bad value among the leading elements is reported ahead of the excess
    // length.
    if (items.size() > T::size) {
        return refuse(err, json_invalid_length(items.size(), T::elements_text(T::size) + " in sequence"));
    }
    return true;
}

// Accepts both the object form and the array form at every level, since nested records pass
// through here too. An event itself is read from members only.
template <typename R>
bool read_record(const JsonNode& v, R& out, std::string& err) {
    if (v.is_object()) return read_members(v.members(), out, err);
    if (v.is_array()) return read_elements(v.items(), out, err);
    return invalid_type(v, fmt::format("struct {}", ef::Fields<R>::name), err);
}

// ---- events ----

// A tag, or the kind's index (never written, but read).
bool read_tag(const JsonNode& v, std::size_t& kind, std::string& err) {
    if (v.is_string()) {
        if (const auto k = event_kind_from_tag(v.as_string())) {
            kind = static_cast<std::size_t>(*k);
            return true;
        }
        return refuse(err, json_unknown_variant(v.as_string(), kEventTags));
    }
    if (v.kind() == JsonKind::Unsigned) {
        // The text spells out its bound while the test uses kEventKindCount, so the two must
        // change together.
        if (v.as_u64() >= kEventKindCount) return invalid_value(v, "variant index 0 <= i < 18", err);
        kind = static_cast<std::size_t>(v.as_u64());
        return true;
    }
    return invalid_type(v, "variant identifier", err);
}

// One instance exists for each alternative of Event::Data, all with the same signature so that
// they fit in kKindReaders.
template <std::size_t I>
DecodeResult<Event> read_kind(std::span<const JsonMember> members) {
    // Built apart and moved in: the kinds' default constructors are not
    // usable through the variant.
    std::variant_alternative_t<I, Event::Data> kind{};
    std::string err;
    // "type" is no field of any kind, so its members are skipped here.
    if (!read_members(members, kind, err)) return std::unexpected(std::move(err));
    return Event(std::move(kind));
}

using KindReader = DecodeResult<Event> (*)(std::span<const JsonMember>);

constexpr auto kKindReaders = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<KindReader, kEventKindCount>{&read_kind<I>...};
}(std::make_index_sequence<kEventKindCount>{});

}  // namespace

DecodeResult<Event> decode_event(std::span<const JsonMember> members) {
    std::string err;
    // The whole list is scanned for the tag before any field is read.
    std::optional<std::size_t> kind;
    // The tag may stand anywhere among the members. The loop goes on after finding it, so that a
    // second "type" is refused even when it repeats the same tag; its value is not read.
    for (const JsonMember& m : members) {
        if (m.key != "type") continue;
        if (kind) return std::unexpected(json_duplicate_field("type"));
        std::size_t k = 0;
        if (!read_tag(m.value, k, err)) return std::unexpected(std::move(err));
        kind = k;
    }
    if (!kind) return std::unexpected(json_missing_field("type"));
    // The index is in range: a numeric tag was tested against kEventKindCount, and a word gave an
    // existing kind.
    return kKindReaders[*kind](members);
}

// Value initialization gives the fields missing from the JSON their defaults. On failure the
// partly read record is discarded and the text alone is returned.
template <typename R>
DecodeResult<R> decode_record(const JsonNode& value) {
    R out{};
    std::string err;
    if (!read_record(value, out, err)) return std::unexpected(std::move(err));
    return out;
}

template <typename E>
DecodeResult<E> decode_enum(const JsonNode& value) {
    E out{};
    std::string err;
    if (!read_enum(value, out, err)) return std::unexpected(std::move(err));
    return out;
}

// Takes a bare word, without the object form that decode_enum() also accepts, and shares its word
// list and error text.
template <typename E>
DecodeResult<E> enum_from_value_name(std::string_view word) {
    E out{};
    std::string err;
    if (!read_word(word, out, err)) return std::unexpected(std::move(err));
    return out;
}

// The template bodies are in this source file, so other sources can link only against the types
// instantiated here. A new record type to be decoded from outside needs its own line.
template DecodeResult<GameResult> decode_record(const JsonNode&);
template DecodeResult<EvalInfo> decode_record(const JsonNode&);
template DecodeResult<OpeningInfo> decode_record(const JsonNode&);
template DecodeResult<StandingRow> decode_record(const JsonNode&);
template DecodeResult<TieBreakValue> decode_record(const JsonNode&);
template DecodeResult<Crosstable> decode_record(const JsonNode&);
template DecodeResult<CrosstableCell> decode_record(const JsonNode&);
template DecodeResult<HardwareProfile> decode_record(const JsonNode&);
template DecodeResult<ResourcePlan> decode_record(const JsonNode&);
template DecodeResult<ParticipantResources> decode_record(const JsonNode&);
template DecodeResult<HumanPlayerEvent> decode_record(const JsonNode&);
template DecodeResult<HumanPairingEvent> decode_record(const JsonNode&);
template DecodeResult<HumanResultEvent> decode_record(const JsonNode&);

// Instantiates both enumeration functions for one type. The last semicolon is left to the place of
// use.
#define VT_DECODE_ENUM(E)                                    \
    template DecodeResult<E> decode_enum(const JsonNode&);   \
    template DecodeResult<E> enum_from_value_name(std::string_view)
VT_DECODE_ENUM(Color);
VT_DECODE_ENUM(GameOutcome);
VT_DECODE_ENUM(Termination);
VT_DECODE_ENUM(HumanResultKind);
VT_DECODE_ENUM(Availability);
VT_DECODE_ENUM(TieBreakCriterion);
VT_DECODE_ENUM(AffinityMode);
VT_DECODE_ENUM(ProcessPriority);
#undef VT_DECODE_ENUM

}  // namespace vantorelle

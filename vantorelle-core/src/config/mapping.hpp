/*
 * Reads a parsed TOML or JSON tree into typed structs, writes the structs back and compares two of
 * them field by field. A read enters at read_record, which finds the FieldEntry for each key; its
 * function pointer leads through read_member to the value kind, and kinds that hold records call
 * read_record again. The source structs hide which tree is being read. A failing read step stores
 * its message in the shared Reader and returns false, which callers pass straight up. TOML writing
 * threads one TomlWriter and one key path through the same recursion, while JSON writing builds a
 * value per node.
 */
#pragma once
// Internal to the configuration area: the one machinery that maps the
// tournament file's records to and from TOML documents and JSON values.
//
// Each record lists its keys once (`RecordInfo<R>::fields`, in declaration
// order) with the member, the value kind and whether the key is required,
// defaulted or optional. Reading, writing and the JSON form all walk that
// list, so the four directions cannot drift apart.

#include <bit>
#include <bitset>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "config/enums.hpp"
#include "config/tournament_config.hpp"
#include "json/readers.hpp"
#include "json/value.hpp"
#include "toml/toml.hpp"
#include "util/text.hpp"

namespace vantorelle::config_detail {

inline constexpr std::string_view kPathNotUtf8 = "path contains invalid UTF-8 characters";
inline constexpr std::string_view kWriteFailed = "an error occurred when writing a value";
inline constexpr std::string_view kOptionValueMismatch =
    "data did not match any variant of untagged enum OptionValue";

// A Required key must be given. A Defaulted one keeps the value from R{} when left out. An
// Optional one needs a std::optional member and may be left out of a table, but not out of the
// positional array form.
enum class Presence { Required, Defaulted, Optional };
// The common vocabulary of both sources. TOML nodes do not yield Null and JSON nodes do not yield
// DateTime, so the kinds can test for what they accept without asking which source they read.
enum class NodeKind { Null, Bool, Integer, Float, String, DateTime, Array, Table, Other };

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string expected_list(std::span<const std::string_view> words);

// How an error shows the value it found: "integer `5`", "string \"x\"", "map".
std::string describe_integer(const toml::Integer& v);
std::string describe_float(double v);
std::string describe_string(std::string_view text);

// ---- sources ---------------------------------------------------------------

struct TomlSource {
    using Node = toml::Value;
    using Key = toml::Key;
    // Selects at compile time the wording of count errors, the enumeration reader, the FieldEntry
    // pointer and the length check on positional records.
    static constexpr bool is_json = false;

    static NodeKind kind(const Node& n) {
        switch (n.type()) {
            case toml::ValueType::String: return NodeKind::String;
            case toml::ValueType::Integer: return NodeKind::Integer;
            case toml::ValueType::Float: return NodeKind::Float;
            case toml::ValueType::Boolean: return NodeKind::Bool;
            // Kept apart from Table although describe() calls both "map": a date given where a
            // record or a map is expected is refused.
            case toml::ValueType::DateTime: return NodeKind::DateTime;
            case toml::ValueType::Array: return NodeKind::Array;
            case toml::ValueType::Table: return NodeKind::Table;
        }
        return NodeKind::Other;
    }
    static bool as_bool(const Node& n) { return n.as_bool(); }
    static toml::Integer as_integer(const Node& n) { return n.as_integer(); }
    static double as_float(const Node& n) { return n.as_float(); }
    static std::string_view as_string(const Node& n) { return n.as_string(); }
    static std::size_t size(const Node& n) {
        // The node must be an array or a table. Callers test kind() first, since anything that is
        // not an array is taken as a table here.
        return n.is_array() ? n.as_array().items.size() : n.as_table().entries.size();
    }
    static const Node& at(const Node& n, std::size_t i) { return n.as_array().items[i]; }
    // Calls f(key text, key, value) for each member in ascending key order
    // until f returns false.
    template <typename F>
    static bool each_member(const Node& n, F&& f) {
        for (const auto& e : n.as_table().entries) {
            if (!f(std::string_view(e.key.text), e.key, e.value)) return false;
        }
        return true;
    }
    static std::optional<toml::Span> where(const Node& n) { return n.span; }
    // With an overload for keys as well as nodes, an unknown or repeated key is reported at the
    // key itself and not at its value.
    static std::optional<toml::Span> where(const Key& k) { return k.span; }
    static std::string describe(const Node& n);
};

struct JsonSource {
    using Node = JsonValue;
    using Key = std::string;
    static constexpr bool is_json = true;

    static NodeKind kind(const Node& n) {
        switch (n.kind()) {
            case JsonKind::Null: return NodeKind::Null;
            case JsonKind::Bool: return NodeKind::Bool;
            case JsonKind::Unsigned:
            case JsonKind::Signed: return NodeKind::Integer;
            case JsonKind::Double: return NodeKind::Float;
            case JsonKind::String: return NodeKind::String;
            case JsonKind::Array: return NodeKind::Array;
            case JsonKind::Object: return NodeKind::Table;
        }
        return NodeKind::Other;
    }
    static bool as_bool(const Node& n) { return n.as_bool(); }
    static toml::Integer as_integer(const Node& n) {
        // Unsigned values take their own path so that counts above the signed maximum, up to
        // 18446744073709551615, keep their value. Both paths end in toml::Integer, which lets the
        // kinds share one range check.
        if (n.kind() == JsonKind::Unsigned) return toml::Integer::from_u64(n.as_u64());
        return toml::Integer::from_i64(n.as_i64());
    }
    static double as_float(const Node& n) { return n.as_double(); }
    static std::string_view as_string(const Node& n) { return n.as_string(); }
    static std::size_t size(const Node& n) { return n.is_array() ? n.as_array().size() : n.as_object().size(); }
    static const Node& at(const Node& n, std::size_t i) { return n.as_array()[i]; }
    template <typename F>
    static bool each_member(const Node& n, F&& f) {
        // The value model keeps object members in ascending byte order.
        for (const auto& [key, value] : n.as_object()) {
            if (!f(std::string_view(key), key, value)) return false;
        }
        return true;
    }
    // JSON nodes carry no position here, so failures from this source have an empty span.
    static std::optional<toml::Span> where(const Node&) { return std::nullopt; }
    static std::optional<toml::Span> where(const Key&) { return std::nullopt; }
    static std::string describe(const Node& n);
};

struct ReadFailure {
    std::string message;
    std::optional<toml::Span> span;  // TOML only
};

template <typename Src>
struct Reader {
    // Empty until a step fails. Reading stops at the first failure, so the message kept is that of
    // the first problem met.
    std::optional<ReadFailure> failure;

    // Returns false so that a reader can record the error and stop in one return statement. `at`
    // may be a node or a key, whichever Src::where takes.
    template <typename At>
    bool fail(const At& at, std::string message) {
        failure = ReadFailure{std::move(message), Src::where(at)};
        return false;
    }
    bool invalid_type(const typename Src::Node& n, std::string_view expecting) {
        return fail(n, fmt::format("invalid type: {}, expected {}", Src::describe(n), expecting));
    }
};

// ---- writers ---------------------------------------------------------------

struct TomlWriter {
    // Filled while the walk proceeds and not rolled back on failure, so the document is complete
    // only when the outermost write returned true.
    toml::DocumentWriter doc;
    std::string error;

    bool fail(std::string_view message) {
        error = std::string(message);
        return false;
    }
};

// Decides how write_toml_value places a value: Line as `key = text` in the current table, Table
// under a header of its own, TableList as one headed element per item.
enum class TomlForm { Line, Table, TableList };

// ---- value kinds -----------------------------------------------------------
// Each kind gives: `type`, `form`, `read`, `json` (the value as JSON),
// `same` (bit-exact equality), by form `toml_text` (Line) or `toml_table`
// (Table), and `expecting` (its name in type errors) where it has one.

template <typename T, typename Name>
struct UnsignedKind {
    using type = T;
    static constexpr std::string_view expecting = Name::value;
    static constexpr TomlForm form = TomlForm::Line;

    template <typename Src>
    static bool read(Reader<Src>& rd, const typename Src::Node& n, T& out) {
        // The JSON form names every 64-bit count "u64"; the file keeps "usize".
        constexpr std::string_view name = Src::is_json ? Name::json : Name::value;
        if (Src::kind(n) != NodeKind::Integer) return rd.invalid_type(n, name);
        const toml::Integer v = Src::as_integer(n);
        // The comparison is made in 128 bits, before anything is narrowed. For U32, 4294967295
        // passes, 4294967296 is refused by size and -1 by its sign, so the cast below cannot lose
        // digits.
        if (v.negative || v.magnitude > static_cast<toml::UInt128>(std::numeric_limits<T>::max())) {
            return rd.fail(n, fmt::format("invalid value: {}, expected {}", describe_integer(v), name));
        }
        out = static_cast<T>(v.magnitude);
        return true;
    }
    static bool toml_text(TomlWriter&, const T& v, std::string& text) {
        text = toml::write_integer(static_cast<std::uint64_t>(v));
        return true;
    }
    static bool json(const T& v, JsonValue& out, std::string&) {
        out = static_cast<std::uint64_t>(v);
        return true;
    }
    static bool same(const T& a, const T& b) { return a == b; }
};

struct NameU32 {
    static constexpr std::string_view value = "u32";
    static constexpr std::string_view json = "u32";
};
struct NameU64 {
    static constexpr std::string_view value = "u64";
    static constexpr std::string_view json = "u64";
};
struct NameUsize {
    // Usize stores the same 64-bit type as U64; the two differ only in the name shown in errors
    // about the TOML file.
    static constexpr std::string_view value = "usize";
    static constexpr std::string_view json = "u64";
};
using U32 = UnsignedKind<std::uint32_t, NameU32>;
using U64 = UnsignedKind<std::uint64_t, NameU64>;
using Usize = UnsignedKind<std::uint64_t, NameUsize>;

struct F64 {
    using type = double;
    static constexpr std::string_view expecting = "f64";
    static constexpr TomlForm form = TomlForm::Line;

    template <typename Src>
    static bool read(Reader<Src>& rd, const typename Src::Node& n, double& out) {
        switch (Src::kind(n)) {
            case NodeKind::Float: out = Src::as_float(n); return true;
            // A whole number is accepted for a float key, so 5 reads as 5.0. Beyond 2^53 not each
            // integer has a double of its own, so the value may be rounded.
            case NodeKind::Integer: out = Src::as_integer(n).to_double(); return true;
            default: return rd.invalid_type(n, expecting);
        }
    }
    static bool toml_text(TomlWriter&, const double& v, std::string& text) {
        text = toml::write_float(v);
        return true;
    }
    static bool json(const double& v, JsonValue& out, std::string&) {
        // JSON has no spelling for NaN or infinity, so they are written as null. An Optional
        // member written that way reads back as unset.
        if (std::isfinite(v)) {
            out = v;
        } else {
            out = JsonValue();
        }
        return true;
    }
    static bool same(const double& a, const double& b) {
        // Differs from == in two cases: a NaN equals a NaN with the same bits, and 0.0 does not
        // equal -0.0. A record holding NaN can therefore still equal its copy.
        return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
    }
};

struct Bool {
    using type = bool;
    static constexpr std::string_view expecting = "a boolean";
    static constexpr TomlForm form = TomlForm::Line;

    template <typename Src>
    static bool read(Reader<Src>& rd, const typename Src::Node& n, bool& out) {
        if (Src::kind(n) != NodeKind::Bool) return rd.invalid_type(n, expecting);
        out = Src::as_bool(n);
        return true;
    }
    static bool toml_text(TomlWriter&, const bool& v, std::string& text) {
        text = toml::write_bool(v);
        return true;
    }
    static bool json(const bool& v, JsonValue& out, std::string&) {
        out = v;
        return true;
    }
    static bool same(const bool& a, const bool& b) { return a == b; }
};

// Text that must be valid UTF-8 to be written; what is read always is.
inline bool write_text(TomlWriter& w, std::string_view v, std::string& text, std::string_view error) {
    // `error` is the message to record when the text cannot be written, which lets paths fail with
    // their own wording. `text` is assigned only on success.
    auto s = toml::write_string(v);
    if (!s) return w.fail(error);
    text = std::move(*s);
    return true;
}

struct Text {
    using type = std::string;
    static constexpr std::string_view expecting = "a string";
    static constexpr TomlForm form = TomlForm::Line;

    template <typename Src>
    static bool read(Reader<Src>& rd, const typename Src::Node& n, std::string& out) {
        if (Src::kind(n) != NodeKind::String) return rd.invalid_type(n, expecting);
        out = std::string(Src::as_string(n));
        return true;
    }
    static bool toml_text(TomlWriter& w, const std::string& v, std::string& text) {
        return write_text(w, v, text, kWriteFailed);
    }
    static bool json(const std::string& v, JsonValue& out, std::string& err) {
        // Checked before `out` is assigned, because the JSON writers report through `err` and have
        // no TomlWriter to record a failure in.
        if (!is_valid_utf8(v)) {
            err = std::string(kWriteFailed);
            return false;
        }
        out = v;
        return true;
    }
    static bool same(const std::string& a, const std::string& b) { return a == b; }
};

struct Path {
    using type = std::filesystem::path;
    static constexpr std::string_view expecting = "path string";
    static constexpr TomlForm form = TomlForm::Line;

    template <typename Src>
    static bool read(Reader<Src>& rd, const typename Src::Node& n, std::filesystem::path& out) {
        if (Src::kind(n) != NodeKind::String) return rd.invalid_type(n, expecting);
        out = std::filesystem::path(std::string(Src::as_string(n)));
        return true;
    }
    static bool toml_text(TomlWriter& w, const std::filesystem::path& v, std::string& text) {
        // Relies on native() being a narrow string, as it is on POSIX systems, so the path's bytes
        // are written with no separator or encoding change.
        return write_text(w, v.native(), text, kPathNotUtf8);
    }
    static bool json(const std::filesystem::path& v, JsonValue& out, std::string& err) {
        if (!is_valid_utf8(v.native())) {
            err = std::string(kPathNotUtf8);
            return false;
        }
        out = v.native();
        return true;
    }
    // Paths are kept exactly as written: compare the bytes, not the components.
    static bool same(const std::filesystem::path& a, const std::filesystem::path& b) {
        // For example, `a//b` and `a/b` are equal under path's own operator== but differ here.
        return a.native() == b.native();
    }
};

// A path key held as text (an engine's `cmd`, resolved later as a program
// name): read and written with the same wording as the other path keys.
struct PathText : Text {
    // `type`, `form` and `same` come from Text. The members below hide Text's static ones, which
    // works because a kind is named as a template argument and not called through its base.
    static constexpr std::string_view expecting = Path::expecting;

    template <typename Src>
    static bool read(Reader<Src>& rd, const typename Src::Node& n, std::string& out) {
        if (Src::kind(n) != NodeKind::String) return rd.invalid_type(n, expecting);
        out = std::string(Src::as_string(n));
        return true;
    }
    static bool toml_text(TomlWriter& w, const std::string& v, std::string& text) {
        return write_text(w, v, text, kPathNotUtf8);
    }
    static bool json(const std::string& v, JsonValue& out, std::string& err) {
        if (!is_valid_utf8(v)) {
            err = std::string(kPathNotUtf8);
            return false;
        }
        out = v;
        return true;
    }
};

template <ConfigEnum E>
struct Enum {
    using type = E;
    static constexpr std::string_view expecting = EnumInfo<E>::name;
    static constexpr TomlForm form = TomlForm::Line;

    // `at` is the node for a plain string and the key for the table form, so the reported span
    // covers the word that did not match.
    template <typename Src, typename At>
    static bool match(Reader<Src>& rd, const At& at, std::string_view word, E& out) {
        if (auto v = enum_from_word<E>(word)) {
            out = *v;
            return true;
        }
        return rd.fail(at, fmt::format("unknown variant `{}`, expected {}", word,
                                       expected_list(EnumInfo<E>::words)));
    }

    template <typename Src>
    static bool read(Reader<Src>& rd, const typename Src::Node& n, E& out) {
        if constexpr (Src::is_json) {
            // The layer's enumeration reader: a spelling, or {"swiss": null}.
            auto v = json_read_enum_as<E>(n, EnumInfo<E>::words);
            // The layer's reader hands back only a message; passing it through fail() keeps the
            // rule that a false return comes with a stored failure.
            if (!v) return rd.fail(n, std::move(v.error()));
            out = *v;
            return true;
        } else {
            const NodeKind k = Src::kind(n);
            if (k == NodeKind::String) return match(rd, n, Src::as_string(n), out);
            // A one-key table whose value is empty: { swiss = {} }.
            if (k != NodeKind::Table) return rd.fail(n, "wanted string or table");
            const auto& entries = n.as_table().entries;
            if (entries.empty()) return rd.fail(n, "wanted exactly 1 element, found 0 elements");
            if (entries.size() > 1) return rd.fail(n, "wanted exactly 1 element, more than 1 element");
            const auto& e = entries.front();
            // The word is matched before its value is looked at, so when both are wrong the
            // unknown word is the one reported.
            if (!match(rd, e.key, e.key.text, out)) return false;
            const toml::Value& v = e.value;
            // `out` is already set at this point and the value only has to be empty: { swiss = {}
            // } and { swiss = [] } both pass. For a non-empty one the right side of || records the
            // failure and yields false.
            switch (v.type()) {
                case toml::ValueType::Table:
                    return v.as_table().empty() || rd.fail(v, "expected empty table");
                case toml::ValueType::Array:
                    return v.as_array().items.empty() || rd.fail(v, "expected empty array");
                case toml::ValueType::String: return rd.fail(v, "expected table, found string");
                case toml::ValueType::Integer: return rd.fail(v, "expected table, found integer");
                case toml::ValueType::Float: return rd.fail(v, "expected table, found float");
                case toml::ValueType::Boolean: return rd.fail(v, "expected table, found boolean");
                case toml::ValueType::DateTime: return rd.fail(v, "expected table, found datetime");
            }
            return rd.fail(v, "expected empty table");
        }
    }
    static bool toml_text(TomlWriter& w, const E& v, std::string& text) {
        return write_text(w, to_word(v), text, kWriteFailed);
    }
    static bool json(const E& v, JsonValue& out, std::string&) {
        out = std::string(to_word(v));
        return true;
    }
    static bool same(const E& a, const E& b) { return a == b; }
};

struct Option {
    using type = OptionValue;
    static constexpr TomlForm form = TomlForm::Line;

    // Boolean, then integer, then string; nothing is converted.
    template <typename Src>
    static bool read(Reader<Src>& rd, const typename Src::Node& n, OptionValue& out) {
        switch (Src::kind(n)) {
            case NodeKind::Bool: out = Src::as_bool(n); return true;
            case NodeKind::Integer:
                // An integer that does not fit, such as 9223372036854775808, leaves the switch and
                // gets the shared mismatch message; it is not turned into text.
                if (auto v = Src::as_integer(n).as_i64()) {
                    out = *v;
                    return true;
                }
                break;
            case NodeKind::String: out = std::string(Src::as_string(n)); return true;
            // Floats, dates, arrays, tables and null end in the mismatch below. The number 0.5 is
            // refused, while the string "0.5" is read as text.
            default: break;
        }
        return rd.fail(n, std::string(kOptionValueMismatch));
    }
    static bool toml_text(TomlWriter& w, const OptionValue& v, std::string& text) {
        if (const bool* b = std::get_if<bool>(&v)) {
            text = toml::write_bool(*b);
            return true;
        }
        if (const std::int64_t* i = std::get_if<std::int64_t>(&v)) {
            text = toml::write_integer(*i);
            return true;
        }
        return write_text(w, std::get<std::string>(v), text, kWriteFailed);
    }
    static bool json(const OptionValue& v, JsonValue& out, std::string& err) {
        if (const bool* b = std::get_if<bool>(&v)) {
            out = *b;
        } else if (const std::int64_t* i = std::get_if<std::int64_t>(&v)) {
            out = *i;
        } else {
            // Goes through Text::json for its UTF-8 check; the other two alternatives cannot fail.
            return Text::json(std::get<std::string>(v), out, err);
        }
        return true;
    }
    // Variant equality compares the alternative first, so the integer 1, the boolean true and the
    // string "1" are three different values.
    static bool same(const OptionValue& a, const OptionValue& b) { return a == b; }
};

// A list of scalar values: an inline array.
template <typename K>
struct List {
    using type = std::vector<typename K::type>;
    static constexpr std::string_view expecting = "a sequence";
    static constexpr TomlForm form = TomlForm::Line;

    template <typename Src>
    static bool read(Reader<Src>& rd, const typename Src::Node& n, type& out) {
        if (Src::kind(n) != NodeKind::Array) return rd.invalid_type(n, expecting);
        const std::size_t count = Src::size(n);
        // The member may already hold defaults from R{}. Clearing makes a list in the input
        // replace them and not extend them; an empty array gives an empty list.
        out.clear();
        out.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            typename K::type item{};
            if (!K::read(rd, Src::at(n, i), item)) return false;
            out.push_back(std::move(item));
        }
        return true;
    }
    static bool toml_text(TomlWriter& w, const type& v, std::string& text) {
        // Element texts are gathered first because the whole list becomes one inline array on one
        // line, so K has to be a kind that offers toml_text.
        std::vector<std::string> items(v.size());
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (!K::toml_text(w, v[i], items[i])) return false;
        }
        text = toml::write_inline_array(items);
        return true;
    }
    static bool json(const type& v, JsonValue& out, std::string& err) {
        out = JsonValue::array();
        for (const auto& item : v) {
            JsonValue j;
            if (!K::json(item, j, err)) return false;
            out.as_array().push_back(std::move(j));
        }
        return true;
    }
    static bool same(const type& a, const type& b) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            // Uses the element kind's own comparison, so a list of F64 is compared bit by bit.
            if (!K::same(a[i], b[i])) return false;
        }
        return true;
    }
};

// A name-to-value map (`env`, `option`): a sub-table, keys in byte order.
template <typename K>
struct Map {
    using type = std::map<std::string, typename K::type>;
    static constexpr std::string_view expecting = "a map";
    static constexpr TomlForm form = TomlForm::Table;

    template <typename Src>
    static bool read(Reader<Src>& rd, const typename Src::Node& n, type& out) {
        if (Src::kind(n) != NodeKind::Table) return rd.invalid_type(n, expecting);
        out.clear();
        // A false from the lambda stops each_member, which then returns false itself, so one bad
        // value ends the whole map with its failure stored.
        return Src::each_member(n, [&](std::string_view key, const auto&, const auto& value) {
            typename K::type item{};
            if (!K::read(rd, value, item)) return false;
            // Were a key to come twice, the later value would replace the earlier one; only
            // records refuse repeated keys.
            out.insert_or_assign(std::string(key), std::move(item));
            return true;
        });
    }
    // `table` is the index of the sub-table already opened for this map. The mere presence of this
    // function is what write_toml_value tests to tell a map from a record. K must be a Line kind,
    // since each value is written through toml_text.
    static bool toml_table(TomlWriter& w, std::size_t table, const type& v) {
        for (const auto& [key, value] : v) {
            auto key_text = toml::write_key(key);
            if (!key_text) return w.fail(kWriteFailed);
            std::string text;
            if (!K::toml_text(w, value, text)) return false;
            w.doc.add_line(table, *key_text, text);
        }
        return true;
    }
    static bool json(const type& v, JsonValue& out, std::string& err) {
        out = JsonValue::object();
        for (const auto& [key, value] : v) {
            // Keys are user text just like values, so they need their own UTF-8 check; K::json
            // sees only the value.
            if (!is_valid_utf8(key)) {
                err = std::string(kWriteFailed);
                return false;
            }
            JsonValue j;
            if (!K::json(value, j, err)) return false;
            out.as_object().insert(key, std::move(j));
        }
        return true;
    }
    static bool same(const type& a, const type& b) {
        if (a.size() != b.size()) return false;
        // The size check above lets `ib` advance without an end test. Both maps are sorted by key,
        // so equal maps line up pair by pair.
        for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib) {
            if (ia->first != ib->first || !K::same(ia->second, ib->second)) return false;
        }
        return true;
    }
};

// ---- records -----------------------------------------------------------------

template <typename R>
struct RecordInfo;  // name and fields of each record, in record_info.hpp

// One row of a record's field table. Member types and kinds are hidden behind plain function
// pointers, so fields of different types fit in one array that can be walked in a loop. Rows are
// built by field().
template <typename R>
struct FieldEntry {
    std::string_view key;
    Presence presence;
    // Two read pointers are needed because a function pointer cannot be a template over the
    // source; read_field picks the matching one.
    bool (*read_toml)(Reader<TomlSource>&, const toml::Value&, R&);
    bool (*read_json)(Reader<JsonSource>&, const JsonValue&, R&);
    // Writes the field into `table`; `path` is the record's own key path.
    bool (*write_toml)(TomlWriter&, std::size_t table, std::vector<std::string>& path, std::string_view key,
                       const R&);
    // `object` must already be a JSON object, as the field inserts itself under `key`.
    bool (*write_json)(const R&, std::string_view key, JsonValue& object, std::string& err);
    bool (*same)(const R&, const R&);
};

// Declared ahead because Record and RecordList call these four, while their definitions walk field
// tables that may lead back to those same kinds.
template <typename Src, typename R>
bool read_record(Reader<Src>& rd, const typename Src::Node& n, R& out);
template <typename R>
bool write_record_toml(TomlWriter& w, std::size_t table, std::vector<std::string>& path, const R& r);
template <typename R>
bool write_record_json(const R& r, JsonValue& out, std::string& err);
template <typename R>
bool same_record(const R& a, const R& b);

// A nested record: a sub-table.
template <typename R>
struct Record {
    using type = R;
    // There is no toml_table here: write_toml_value notices that and calls write_record_toml,
    // which also needs the key path to name nested headers.
    static constexpr TomlForm form = TomlForm::Table;

    template <typename Src>
    static bool read(Reader<Src>& rd, const typename Src::Node& n, R& out) {
        return read_record(rd, n, out);
    }
    static bool json(const R& v, JsonValue& out, std::string& err) { return write_record_json(v, out, err); }
    static bool same(const R& a, const R& b) { return same_record(a, b); }
};

// A list of records: one array-of-tables element per entry, or `key = []`.
template <typename R>
struct RecordList {
    using type = std::vector<R>;
    static constexpr std::string_view expecting = "a sequence";
    static constexpr TomlForm form = TomlForm::TableList;

    template <typename Src>
    static bool read(Reader<Src>& rd, const typename Src::Node& n, type& out) {
        if (Src::kind(n) != NodeKind::Array) return rd.invalid_type(n, expecting);
        const std::size_t count = Src::size(n);
        out.clear();
        // Makes one default record per element, which read_record then fills in place. After a
        // failure the list still has its full length with the later entries at their defaults, so
        // it is of use only when true is returned.
        out.resize(count);
        for (std::size_t i = 0; i < count; ++i) {
            if (!read_record(rd, Src::at(n, i), out[i])) return false;
        }
        return true;
    }
    static bool json(const type& v, JsonValue& out, std::string& err) {
        out = JsonValue::array();
        for (const auto& item : v) {
            JsonValue j;
            if (!write_record_json(item, j, err)) return false;
            out.as_array().push_back(std::move(j));
        }
        return true;
    }
    static bool same(const type& a, const type& b) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (!same_record(a[i], b[i])) return false;
        }
        return true;
    }
};

// Splits a pointer to member into its class and member type, so field() can derive both from
// &R::member. The primary template has no definition, so any other argument fails to compile.
template <typename M>
struct MemberTraits;
template <typename C, typename T>
struct MemberTraits<T C::*> {
    using record = C;
    using value = T;
};

template <typename K, Presence P, typename Src, typename T>
bool read_member(Reader<Src>& rd, const typename Src::Node& n, T& member) {
    if constexpr (P == Presence::Optional) {
        // JSON spells "not set" as null; TOML only by leaving the key out.
        if (Src::kind(n) == NodeKind::Null) {
            member.reset();
            return true;
        }
        // K::read fills an existing object by reference, so the optional must hold a value first.
        // If the read fails the member stays set, and the false return tells the caller not to use
        // it.
        member.emplace();
        return K::read(rd, n, *member);
    } else {
        // A null for a Required or Defaulted key gets no special treatment and goes to the kind
        // like any other value; it does not mean "use the default".
        return K::read(rd, n, member);
    }
}

template <typename K>
bool write_toml_value(TomlWriter& w, std::size_t table, std::vector<std::string>& path, std::string_view key,
                      const typename K::type& v) {
    if constexpr (K::form == TomlForm::Line) {
        std::string text;
        if (!K::toml_text(w, v, text)) return false;
        w.doc.add_line(table, key, text);
        return true;
    } else {
        // One path vector is shared by the whole recursion. With path `a` and key `b` the header
        // becomes `a.b`, and the key must be popped again before returning. That is why the
        // branches below set `ok` instead of returning early.
        path.emplace_back(key);
        auto path_text = toml::write_key_path(path);
        // When the path cannot be written, w.fail stores the message and its false becomes `ok`.
        bool ok = path_text.has_value() || w.fail(kWriteFailed);
        if (ok) {
            if constexpr (K::form == TomlForm::Table) {
                const std::size_t sub = w.doc.add_table(*path_text);
                // Maps bring their own toml_table; a type without one is taken to be a record and
                // written through its field table.
                if constexpr (requires { K::toml_table(w, sub, v); }) {
                    ok = K::toml_table(w, sub, v);
                } else {
                    ok = write_record_toml(w, sub, path, v);
                }
            } else if (v.empty()) {
                // An array of tables without elements has no header to show for it. Without this
                // line the key would vanish, and reading the file back would report a Required
                // list as missing.
                w.doc.add_line(table, key, "[]");
            } else {
                for (const auto& item : v) {
                    // In TOML a nested header belongs to the latest array element before it, so
                    // each item is written in full, sub-tables included, before the next one is
                    // opened.
                    const std::size_t sub = w.doc.add_array_table(*path_text);
                    if (!write_record_toml(w, sub, path, item)) {
                        ok = false;
                        break;
                    }
                }
            }
        }
        path.pop_back();
        return ok;
    }
}

// One key of a record: `field<&R::member, Kind, Presence>("key")`.
template <auto Member, typename K, Presence P>
constexpr auto field(std::string_view key) {
    using R = typename MemberTraits<decltype(Member)>::record;
    using T = typename MemberTraits<decltype(Member)>::value;
    // Presence and member type must agree: Optional needs std::optional around the kind's type,
    // the others the bare type. A mismatch in a field table stops the build here.
    if constexpr (P == Presence::Optional) {
        static_assert(std::is_same_v<T, std::optional<typename K::type>>);
    } else {
        static_assert(std::is_same_v<T, typename K::type>);
    }
    FieldEntry<R> f{};
    f.key = key;
    f.presence = P;
    // Member, K and P are template arguments, so the lambdas capture nothing and convert to the
    // plain function pointers that FieldEntry stores.
    f.read_toml = [](Reader<TomlSource>& rd, const toml::Value& n, R& r) {
        return read_member<K, P>(rd, n, r.*Member);
    };
    f.read_json = [](Reader<JsonSource>& rd, const JsonValue& n, R& r) {
        return read_member<K, P>(rd, n, r.*Member);
    };
    f.write_toml = [](TomlWriter& w, std::size_t table, std::vector<std::string>& path, std::string_view k,
                      const R& r) {
        const T& v = r.*Member;
        if constexpr (P == Presence::Optional) {
            // An unset member writes nothing and still counts as success; the absent key reads
            // back as unset.
            if (!v) return true;
            return write_toml_value<K>(w, table, path, k, *v);
        } else {
            return write_toml_value<K>(w, table, path, k, v);
        }
    };
    f.write_json = [](const R& r, std::string_view k, JsonValue& object, std::string& err) {
        const T& v = r.*Member;
        JsonValue j;
        if constexpr (P == Presence::Optional) {
            // When the member is unset, `j` stays as constructed and the key is still inserted, as
            // null. This differs from the TOML writer, which leaves the key out.
            if (v && !K::json(*v, j, err)) return false;
        } else {
            if (!K::json(v, j, err)) return false;
        }
        object.as_object().insert(std::string(k), std::move(j));
        return true;
    };
    f.same = [](const R& a, const R& b) {
        const T& x = a.*Member;
        const T& y = b.*Member;
        if constexpr (P == Presence::Optional) {
            // Past this test both sides are set or both are unset, so checking `x` alone is enough
            // before dereferencing the two.
            if (x.has_value() != y.has_value()) return false;
            return !x || K::same(*x, *y);
        } else {
            return K::same(x, y);
        }
    };
    return f;
}

template <typename R>
constexpr std::size_t field_count() {
    return std::size(RecordInfo<R>::fields);
}

template <typename R>
std::string positional_name() {
    return fmt::format("struct {} with {} elements", RecordInfo<R>::name, field_count<R>());
}

template <typename R>
std::string record_name() {
    return fmt::format("struct {}", RecordInfo<R>::name);
}

// Lists the record's keys in declaration order. For a record with the keys `a` and `b`, the key
// `c` gives: unknown field `c`, expected `a` or `b`.
template <typename R>
std::string unknown_field_message(std::string_view key) {
    std::string_view keys[std::size(RecordInfo<R>::fields)];
    for (std::size_t i = 0; i < field_count<R>(); ++i) keys[i] = RecordInfo<R>::fields[i].key;
    return fmt::format("unknown field `{}`, expected {}", key, expected_list(keys));
}

// An exact, case-sensitive scan. The index returned serves both as the position in the field table
// and as the bit in read_record's `seen` set.
template <typename R>
constexpr std::optional<std::size_t> field_index(std::string_view key) {
    const auto& fields = RecordInfo<R>::fields;
    for (std::size_t i = 0; i < std::size(fields); ++i) {
        if (fields[i].key == key) return i;
    }
    return std::nullopt;
}

template <typename Src, typename R>
bool read_field(Reader<Src>& rd, const FieldEntry<R>& f, const typename Src::Node& n, R& out) {
    // The choice has to be made at compile time: `rd` and `n` fit only one of the two pointers, so
    // the other call would not compile.
    if constexpr (Src::is_json) {
        return f.read_json(rd, n, out);
    } else {
        return f.read_toml(rd, n, out);
    }
}

// The record steps: a table (or object) taken key by key in ascending byte
// order, or the positional form. `out` starts as the record's default.
template <typename Src, typename R>
bool read_record(Reader<Src>& rd, const typename Src::Node& n, R& out) {
    const auto& fields = RecordInfo<R>::fields;
    constexpr std::size_t count = std::size(RecordInfo<R>::fields);
    // Reset before anything is read, so that keys missing from the input hold the record's
    // defaults and nothing from an earlier use of `out` remains.
    out = R{};
    const NodeKind kind = Src::kind(n);
    if (kind == NodeKind::Table) {
        // One bit per field, used to refuse a repeated key during the pass and to find missing
        // ones after it.
        std::bitset<count> seen;
        // Looking up a key and reading its value happen in the same pass, so the first problem in
        // member order is reported, and a missing field only when the members given were read
        // without error.
        const bool ok = Src::each_member(n, [&](std::string_view key, const auto& key_ref, const auto& value) {
            const auto index = field_index<R>(key);
            if (!index) return rd.fail(key_ref, unknown_field_message<R>(key));
            if (seen[*index]) return rd.fail(key_ref, fmt::format("duplicate field `{}`", key));
            seen[*index] = true;
            return read_field(rd, fields[*index], value, out);
        });
        if (!ok) return false;
        for (std::size_t i = 0; i < count; ++i) {
            // Optional and Defaulted fields may be absent, as they already hold their values from
            // R{}. Of several missing Required fields the first in declaration order is named.
            if (!seen[i] && fields[i].presence == Presence::Required) {
                return rd.fail(n, fmt::format("missing field `{}`", fields[i].key));
            }
        }
        return true;
    }
    if (kind == NodeKind::Array) {
        const std::size_t given = Src::size(n);
        // Elements are matched to fields by position. Take three fields that are Required,
        // Optional and Defaulted: one element fails at i = 1 with "invalid length 1", because only
        // Defaulted fields may be left off the end, while two elements succeed and the third field
        // keeps its default.
        for (std::size_t i = 0; i < count; ++i) {
            if (i < given) {
                if (!read_field(rd, fields[i], Src::at(n, i), out)) return false;
            } else if (fields[i].presence != Presence::Defaulted) {
                return rd.fail(n, fmt::format("invalid length {}, expected {}", i, positional_name<R>()));
            }
        }
        // Surplus elements are an error for JSON only. Four elements for three fields are refused
        // there, while from TOML the first three are read and the fourth is not looked at.
        if (Src::is_json && given > count) {
            return rd.fail(n, fmt::format("invalid length {}, expected fewer elements in array", given));
        }
        return true;
    }
    // Scalars, dates and null end here, with the record's name as what was expected.
    return rd.invalid_type(n, record_name<R>());
}

// Fields go out in declaration order and writing stops at the first failure. `path` comes back as
// it was passed in, since write_toml_value pops each key it pushes.
template <typename R>
bool write_record_toml(TomlWriter& w, std::size_t table, std::vector<std::string>& path, const R& r) {
    for (const auto& f : RecordInfo<R>::fields) {
        if (!f.write_toml(w, table, path, f.key, r)) return false;
    }
    return true;
}

template <typename R>
bool write_record_json(const R& r, JsonValue& out, std::string& err) {
    // Has to come before the loop, because each field inserts itself through as_object(). It also
    // drops whatever `out` held before.
    out = JsonValue::object();
    for (const auto& f : RecordInfo<R>::fields) {
        if (!f.write_json(r, f.key, out, err)) return false;
    }
    return true;
}

// Compares only the members listed in the field table, each by its kind's `same`. A member without
// an entry there does not affect the result.
template <typename R>
bool same_record(const R& a, const R& b) {
    for (const auto& f : RecordInfo<R>::fields) {
        if (!f.same(a, b)) return false;
    }
    return true;
}

}  // namespace vantorelle::config_detail

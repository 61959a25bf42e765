#pragma once
// TOML 1.1.0 document layer of the tournament file: a reader that builds a
// value tree in which every key and value keeps its byte span in the source,
// the located and unlocated error layouts, and the writer primitives that the
// record mapping uses to produce its fixed document layout.
//
// Differences from plain TOML, on purpose:
//  - integers are read up to 128 bits (signed, then unsigned) and keep the
//    first class that holds them; only a literal beyond unsigned 128 bits is
//    refused ("integer number overflowed");
//  - a float literal too large for a double that is not written as inf is
//    refused ("floating-point number overflowed");
//  - arrays and inline tables nest at most `kMaxNesting` levels deep, and
//    the whole tree (tables reached through headers and dotted keys
//    included) at most 1024 levels ("nesting too deep"), so hostile input
//    cannot exhaust the stack.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vantorelle::toml {

__extension__ typedef unsigned __int128 UInt128;

inline constexpr std::size_t kMaxNesting = 128;

// Half-open byte range [begin, end) in the parsed text.
struct Span {
    std::size_t begin = 0;
    std::size_t end = 0;
    bool operator==(const Span&) const = default;
};

// The first of these forms that holds an integer literal's value.
enum class IntClass { I64, U64, I128, U128 };

struct Integer {
    bool negative = false;   // never set for a zero magnitude
    UInt128 magnitude = 0;   // absolute value

    IntClass int_class() const;
    // The value when it fits the target type.
    std::optional<std::int64_t> as_i64() const;
    std::optional<std::uint64_t> as_u64() const;
    // Nearest double (what a float key makes of an integer).
    double to_double() const;
    // Plain decimal digits, with "-" when negative.
    std::string to_string() const;

    static Integer from_i64(std::int64_t v);
    static Integer from_u64(std::uint64_t v);

    bool operator==(const Integer&) const = default;
};

enum class DateTimeKind { OffsetDateTime, LocalDateTime, LocalDate, LocalTime };

struct Date {
    int year = 0;   // 0..9999
    int month = 0;  // 1..12
    int day = 0;    // 1..31, valid for the month
    bool operator==(const Date&) const = default;
};

struct Time {
    int hour = 0;
    int minute = 0;
    int second = 0;            // 0 when the literal omits seconds
    std::uint32_t nanosecond = 0;  // extra fraction digits are truncated
    bool operator==(const Time&) const = default;
};

struct DateTime {
    DateTimeKind kind = DateTimeKind::LocalDate;
    Date date;                 // unused for LocalTime
    Time time;                 // unused for LocalDate
    int offset_minutes = 0;    // OffsetDateTime only; "Z" reads as 0

    // RFC 3339 text: dates "YYYY-MM-DD", times "HH:MM:SS" with the fraction
    // (no trailing zeros) when non-zero, offsets as "Z" or "+HH:MM".
    std::string to_string() const;
    bool operator==(const DateTime&) const = default;
};

struct Value;
struct Entry;

enum class ValueType { String, Integer, Float, Boolean, DateTime, Array, Table };

struct Array {
    std::vector<Value> items;
    // True for an array built from [[header]] elements.
    bool of_tables = false;
    bool operator==(const Array&) const;
};

// How a table came to be; the reader uses it to refuse redefinitions.
enum class TableOrigin { Root, Header, ArrayElement, Implicit, Dotted, Inline };

struct Table {
    std::vector<Entry> entries;  // sorted by key, ascending byte order
    TableOrigin origin = TableOrigin::Root;

    const Value* find(std::string_view key) const;
    const Entry* find_entry(std::string_view key) const;
    bool empty() const;
    std::size_t size() const;
    bool operator==(const Table&) const;
};

struct Value {
    std::variant<std::string, Integer, double, bool, DateTime, Array, Table> data;
    // Scalars, inline arrays and inline tables: their literal.
    // A table from a header: the header ("[a.b]" or "[[a.b]]"); for an array
    // of tables, its first header. A table created implicitly by a header or
    // a dotted key: the key that created it. The root: the whole text.
    Span span;

    ValueType type() const { return static_cast<ValueType>(data.index()); }
    bool is_string() const { return type() == ValueType::String; }
    bool is_integer() const { return type() == ValueType::Integer; }
    bool is_float() const { return type() == ValueType::Float; }
    bool is_bool() const { return type() == ValueType::Boolean; }
    bool is_datetime() const { return type() == ValueType::DateTime; }
    bool is_array() const { return type() == ValueType::Array; }
    bool is_table() const { return type() == ValueType::Table; }

    const std::string& as_string() const { return std::get<std::string>(data); }
    const Integer& as_integer() const { return std::get<Integer>(data); }
    double as_float() const { return std::get<double>(data); }
    bool as_bool() const { return std::get<bool>(data); }
    const DateTime& as_datetime() const { return std::get<DateTime>(data); }
    const Array& as_array() const { return std::get<Array>(data); }
    const Table& as_table() const { return std::get<Table>(data); }

    // Equality of contents; spans are ignored.
    bool operator==(const Value& other) const { return data == other.data; }
};

struct Key {
    std::string text;  // decoded (quotes and escapes resolved)
    Span span;         // the key as written, quotes included
};

struct Entry {
    Key key;
    Value value;
    bool operator==(const Entry& other) const { return key.text == other.key.text && value == other.value; }
};

inline bool Array::operator==(const Array& other) const { return items == other.items; }
inline bool Table::operator==(const Table& other) const { return entries == other.entries; }
inline bool Table::empty() const { return entries.empty(); }
inline std::size_t Table::size() const { return entries.size(); }

// A document the reader refused.
struct ParseError {
    std::string message;  // e.g. "duplicate key", "integer number overflowed"
    Span span;            // the text at fault (empty at the end of the text)
    std::string display;  // the five-line located layout for the parsed text
};

// Parses a whole TOML 1.1.0 document. On success the root table's value
// (span: the whole text). Spans refer to `text`, which the caller keeps.
std::expected<Value, ParseError> parse(std::string_view text);

// ---- Error layouts -------------------------------------------------------

// Line and column (both from 1) of a byte offset, as the located layout
// shows them: columns count Unicode scalar values, or bytes when the line is
// not valid UTF-8; an offset at (or past) the end of a non-empty text is
// placed on its last character and counted on beyond it.
struct Position {
    std::size_t line = 1;
    std::size_t column = 1;
    bool operator==(const Position&) const = default;
};
Position locate(std::string_view text, std::size_t offset);

// The five-line located layout, every line ending in "\n":
//   TOML parse error at line L, column C
//   <gutter>|
//   L | <source line>
//   <gutter>|<C spaces><carets>
//   <message>
std::string format_located_error(std::string_view text, Span span, std::string_view message);

// The unlocated layout: the message and "\n", then "in `a.b`\n" when `path`
// is not empty.
std::string format_unlocated_error(std::string_view message, std::span<const std::string> path = {});

// ---- Writer primitives ---------------------------------------------------

// ASCII letters, digits, "-" and "_", at least one.
bool is_bare_key(std::string_view key);
// The key bare when it may be, else as a quoted key. Nullopt when the key is
// not valid UTF-8 (TOML cannot hold it).
std::optional<std::string> write_key(std::string_view key);
// Keys written by `write_key`, joined by ".".
std::optional<std::string> write_key_path(std::span<const std::string> path);
// A basic string that reads back to exactly `text`; nullopt when `text` is
// not valid UTF-8.
std::optional<std::string> write_string(std::string_view text);
std::string write_integer(std::int64_t v);
std::string write_integer(std::uint64_t v);
std::string write_integer(const Integer& v);
// Plain decimal without exponent: ".0" for whole values, the shortest text
// that reads back exactly otherwise; inf, -inf, nan, -nan, 0.0, -0.0.
std::string write_float(double v);
std::string write_bool(bool v);
// An inline array of already written values: "[]" or "[a, b, c]".
std::string write_inline_array(std::span<const std::string> items);

// Assembles a document as a sequence of tables. Table 0 is the root; each
// call to `add_table` appends a table to the sequence and returns its index,
// and lines may be added to any table at any time (a record's later keys go
// to its own table even after its sub-tables were appended).
//
// `finish` writes the root only when it has lines, every other table always
// (header, then its lines), with exactly one empty line between two written
// tables; the text ends with the line feed of its last line.
class DocumentWriter {
public:
    DocumentWriter();

    static constexpr std::size_t kRoot = 0;

    // `path` holds the keys as written (see write_key_path).
    std::size_t add_table(std::string path_text);        // [path]
    std::size_t add_array_table(std::string path_text);  // [[path]]

    // "<key> = <value>\n"; `key_text` and `value_text` as written.
    void add_line(std::size_t table, std::string_view key_text, std::string_view value_text);

    std::string finish() const;

private:
    struct Section {
        std::string header;  // empty for the root
        std::string lines;
    };
    std::vector<Section> sections_;
};

}  // namespace vantorelle::toml

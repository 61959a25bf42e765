// A single-pass TOML 1.1.0 reader. Errors are returned, never thrown: every
// step reports success as a bool and the first failure is kept in `error_`.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "toml/toml.hpp"
#include "util/text.hpp"

namespace vantorelle::toml {

namespace {

// Tables nested through keys (headers and dotted keys) have no limit of their
// own in the language; this bound keeps the tree's depth, and so every
// recursive walk over it, far from the stack's limit.
constexpr std::size_t kMaxTreeDepth = 1024;

// UInt128 is unsigned, so inverting zero sets every bit and gives 2^128 - 1, the largest magnitude
// an integer literal may have without a minus sign.
constexpr UInt128 kU128Max = ~UInt128{0};
// The largest magnitude allowed after a minus sign is 2^127, which makes -2^127 the smallest
// integer. Positive values may go on up to kU128Max, so the accepted range is not symmetric.
constexpr UInt128 kI128NegLimit = UInt128{1} << 127;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// The characters of an unquoted key. The number scanner and the bare-word error use the same set
// to find where a token ends, so a change here moves those boundaries too.
bool is_bare(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || is_digit(c) || c == '-' || c == '_';
}
// The caller must have checked the character with is_hex or is_digit first. Everything that is
// neither a digit nor a lower-case letter is treated as an upper-case digit, so other input gives
// a meaningless number, not an error.
int hex_value(char c) {
    if (is_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

bool is_leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
// `m` must be 1 to 12 because it indexes the table directly. The February test covers century
// years through is_leap: 1900 gives 28 days, 2000 gives 29.
int days_in_month(int y, int m) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// Binary search, correct only while entries stay sorted by key text, which insert maintains.
// Returns null when the key is absent. The pointer refers into the entries vector, so the next
// insertion into the same table can invalidate it.
Entry* find_mut(Table& t, std::string_view key) {
    auto it = std::lower_bound(t.entries.begin(), t.entries.end(), key,
                               [](const Entry& e, std::string_view k) { return std::string_view(e.key.text) < k; });
    if (it == t.entries.end() || it->key.text != key) return nullptr;
    return &*it;
}

// Inserts a new entry in key order; the key must not be present.
Entry& insert(Table& t, Key key, Value value) {
    auto it = std::lower_bound(t.entries.begin(), t.entries.end(), std::string_view(key.text),
                               [](const Entry& e, std::string_view k) { return std::string_view(e.key.text) < k; });
    // Inserting shifts the later entries and may reallocate the vector. The returned reference is
    // good until the next insertion into this table, and pointers to its older entries must not be
    // used after this call.
    return *t.entries.insert(it, Entry{std::move(key), std::move(value)});
}

// The origin records how the table came into being. Later headers and dotted keys read it to
// decide whether they may extend the table or must report a duplicate key.
Value make_table(TableOrigin origin, Span span) {
    Value v;
    Table t;
    t.origin = origin;
    v.data = std::move(t);
    v.span = span;
    return v;
}

// One instance reads one text. `pos_` is the only cursor: each parsing step starts at it and, on
// success, leaves it just past what was read. On failure a step returns false with the error
// stored, and callers return at once, so neither the cursor nor a partly built value is used
// afterwards.
class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    std::expected<Value, ParseError> run() {
        // The root's span covers the whole text, including a byte order mark if there is one.
        Value root = make_table(TableOrigin::Root, {0, text_.size()});
        // The encoding check must come first. It moves the cursor past a byte order mark, and the
        // later scanners copy bytes of 0x80 and above without looking at them again.
        if (!check_encoding() || !parse_document(std::get<Table>(root.data))) {
            ParseError e;
            e.message = std::move(error_message_);
            e.span = error_span_;
            // The line, column and caret display is built only here, once, from the stored span.
            // Parsing steps therefore record byte offsets and never count lines.
            e.display = format_located_error(text_, e.span, e.message);
            return std::unexpected(std::move(e));
        }
        return root;
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
    // Set through fail and read only when run() sees a false result. Since every caller stops at
    // the first false, nothing overwrites the first failure.
    std::string error_message_;
    Span error_span_;
    std::size_t nesting_ = 0;  // open arrays and inline tables
    std::vector<Key> keys_;    // the key path being read, reused between pairs

    // ---- basics ----------------------------------------------------------

    bool fail(std::size_t begin, std::size_t end, std::string message) {
        // Literal checks look ahead by fixed widths; keep the span in the text.
        begin = std::min(begin, text_.size());
        // The end is clamped to lie between begin and the text size, so callers may pass
        // fixed-width ends such as `pos_ + 10` near the end of the text. With 4 bytes left, that
        // span shrinks to those 4 bytes.
        error_span_ = {begin, std::clamp(end, begin, text_.size())};
        error_message_ = std::move(message);
        return false;
    }
    // Marks a single byte. At the end of the text the span is empty, and the display still draws
    // one caret for it.
    bool fail_at(std::size_t at, std::string message) {
        return fail(at, std::min(at + 1, text_.size()), std::move(message));
    }
    bool fail_span(Span s, std::string message) { return fail(s.begin, s.end, std::move(message)); }

    bool eof() const { return pos_ >= text_.size(); }
    // Reading past the end gives '\0' instead of failing, so lookahead needs no bounds checks. A
    // real NUL byte in the text looks the same, which is why callers ask eof() before reporting
    // something as unterminated.
    char peek(std::size_t ahead = 0) const {
        return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0';
    }
    // A line ends with LF or CR LF. A CR alone is not a line end, and the callers report it
    // separately.
    bool at_newline() const { return peek() == '\n' || (peek() == '\r' && peek(1) == '\n'); }

    // The whole text must be UTF-8; a byte order mark may open it (elsewhere
    // U+FEFF is an ordinary character, allowed only in strings and comments).
    bool check_encoding() {
        std::size_t start = 0;
        if (text_.starts_with("\xEF\xBB\xBF")) {
            start = 3;
            pos_ = 3;
        }
        // The prefix is measured on the text after the mark, so `start` is added back to get an
        // offset into the whole text. If the result falls short of the text size, it is the
        // position of the first byte that is not valid.
        const std::size_t valid = start + valid_utf8_prefix(text_.substr(start));
        if (valid != text_.size()) return fail_at(valid, "invalid UTF-8");
        return true;
    }

    void skip_ws() {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
    }

    // A comment from "#" to the end of the line (the newline is not taken).
    bool skip_comment() {
        // No comment at the cursor counts as success, so callers can call this unconditionally.
        if (peek() != '#') return true;
        ++pos_;
        while (pos_ < text_.size()) {
            unsigned char c = static_cast<unsigned char>(text_[pos_]);
            if (c == '\n') return true;
            if (c == '\r') {
                // The cursor stays on the CR so that take_newline can consume both bytes as one
                // line end.
                if (peek(1) == '\n') return true;
                return fail_at(pos_, "carriage return must be followed by a line feed");
            }
            if ((c < 0x20 && c != '\t') || c == 0x7F) return fail_at(pos_, "control character in comment");
            ++pos_;
        }
        return true;
    }

    // Consumes at most one line end and says whether it did. False is not an error here and stores
    // no message.
    bool take_newline() {
        if (peek() == '\n') {
            ++pos_;
            return true;
        }
        if (peek() == '\r' && peek(1) == '\n') {
            pos_ += 2;
            return true;
        }
        return false;
    }

    // Whitespace, comments and newlines between array or inline-table items.
    bool skip_ws_comments_newlines() {
        for (;;) {
            skip_ws();
            if (peek() == '#') {
                if (!skip_comment()) return false;
            }
            // A comment stops before its newline, so this also consumes the line end after a
            // comment. The loop then goes round again for the next line's blanks.
            if (take_newline()) continue;
            if (peek() == '\r') return fail_at(pos_, "carriage return must be followed by a line feed");
            return true;
        }
    }

    // After a key/value pair or a header: blanks, a comment, then the line's end.
    bool expect_line_end(const char* what) {
        skip_ws();
        if (!skip_comment()) return false;
        // The end of the text counts as a line end, so the last line of a document needs no
        // newline.
        if (eof() || take_newline()) return true;
        if (peek() == '\r') return fail_at(pos_, "carriage return must be followed by a line feed");
        return fail_at(pos_, std::string("expected a newline after ") + what);
    }

    // ---- document --------------------------------------------------------

    bool parse_document(Table& root) {
        // Key/value lines go into `current`, which starts at the root and is moved by each header.
        // It points into vectors that a header may reallocate, but parse_header sets it again
        // after its last insertion, and a key/value line only inserts inside or below the table it
        // points to.
        Table* current = &root;
        std::size_t current_depth = 0;
        while (!eof()) {
            skip_ws();
            if (eof()) break;
            if (take_newline()) continue;
            char c = peek();
            if (c == '#') {
                if (!expect_line_end("a comment")) return false;
                continue;
            }
            if (c == '[') {
                // The header receives the root, not the current table, because header paths are
                // always absolute. It updates `current` and its depth through the references.
                if (!parse_header(root, current, current_depth)) return false;
                if (!expect_line_end("a table header")) return false;
                continue;
            }
            if (!parse_keyval(*current, current_depth)) return false;
            if (!expect_line_end("a value")) return false;
        }
        return true;
    }

    // ---- keys ------------------------------------------------------------

    bool parse_simple_key(Key& key) {
        std::size_t begin = pos_;
        char c = peek();
        // A key always uses the single-line string readers. A key that opens with three quotes is
        // therefore read as an empty key, and the third quote then fails the check for what
        // follows.
        if (c == '"') {
            std::string text;
            if (!parse_basic_string(text, true)) return false;
            key.text = std::move(text);
        } else if (c == '\'') {
            std::string text;
            if (!parse_literal_string(text, true)) return false;
            key.text = std::move(text);
        } else if (is_bare(c)) {
            while (pos_ < text_.size() && is_bare(text_[pos_])) ++pos_;
            // Bare keys stay text even when they look like numbers: `3.14 = 1` is read as the two
            // keys `3` and `14`, with the dot as separator.
            key.text.assign(text_.data() + begin, pos_ - begin);
        } else if (eof() || at_newline()) {
            return fail_at(pos_, "expected a key");
        } else {
            return fail_at(pos_, "invalid character in key");
        }
        key.span = {begin, pos_};
        return true;
    }

    // simple-key *( ws "." ws simple-key ); leaves pos after the last key.
    bool parse_key_path(std::vector<Key>& keys) {
        keys.clear();
        for (;;) {
            Key k;
            if (!parse_simple_key(k)) return false;
            keys.push_back(std::move(k));
            // Blanks are skipped only to look for a dot. Without one the cursor goes back, so it
            // ends right after the last key and not after the blanks behind it.
            std::size_t save = pos_;
            skip_ws();
            if (peek() != '.') {
                pos_ = save;
                return true;
            }
            ++pos_;
            skip_ws();
            // Checked before another key is read, so a very long dotted path stops at the bound
            // instead of filling the vector first.
            if (keys.size() >= kMaxTreeDepth) return fail_at(pos_, "nesting too deep");
        }
    }

    // ---- headers ---------------------------------------------------------

    bool parse_header(Table& root, Table*& current, std::size_t& current_depth) {
        const std::size_t begin = pos_;
        // The two brackets must touch. In `[ [a]]` the second bracket is taken as the start of a
        // key and rejected.
        const bool array = peek(1) == '[';
        pos_ += array ? 2 : 1;
        skip_ws();
        std::vector<Key>& keys = keys_;
        if (!parse_key_path(keys)) return false;
        skip_ws();
        if (array) {
            if (peek() != ']' || peek(1) != ']') return fail_at(pos_, "expected `]]` to close the array-of-tables header");
            pos_ += 2;
        } else {
            if (peek() != ']') return fail_at(pos_, "expected `]` to close the table header");
            ++pos_;
        }
        const Span header{begin, pos_};

        Table* t = &root;
        std::size_t depth = 0;
        // Walks all keys but the last from the root. Missing tables are created as Implicit, which
        // lets a later header define them: `[a.b]` followed by `[a]` is accepted.
        for (std::size_t i = 0; i + 1 < keys.size(); ++i) {
            Entry* e = find_mut(*t, keys[i].text);
            if (e == nullptr) {
                Span s = keys[i].span;
                e = &insert(*t, keys[i], make_table(TableOrigin::Implicit, s));
            }
            // Also runs for a table just created, so `t` and `depth` advance in one place whether
            // or not the entry existed.
            if (!descend_for_header(e->value, keys[i].span, t, depth)) return false;
        }
        // An array of tables adds two levels, the array and its element. A plain header adds one
        // but is held to the same bound. The check comes before the last entry is inserted.
        if (depth + 2 > kMaxTreeDepth) return fail_span(header, "nesting too deep");

        Key& last = keys.back();
        Entry* e = find_mut(*t, last.text);
        if (array) {
            if (e == nullptr) {
                Value v;
                // The `true` is `of_tables`. Later `[[...]]` headers test it before appending, and
                // descend_for_header tests it before stepping into the last element.
                v.data = Array{{}, true};
                v.span = header;
                e = &insert(*t, last, std::move(v));
            } else if (!e->value.is_array() || !e->value.as_array().of_tables) {
                return fail_span(last.span, "duplicate key");
            }
            auto& items = std::get<Array>(e->value.data).items;
            items.push_back(make_table(TableOrigin::ArrayElement, header));
            // Taken after push_back, because growing the vector can move the earlier elements.
            // Each `[[a]]` therefore directs the following lines to a new, empty table.
            current = &std::get<Table>(items.back().data);
            current_depth = depth + 2;
            return true;
        }
        if (e == nullptr) {
            e = &insert(*t, last, make_table(TableOrigin::Header, header));
        } else {
            if (!e->value.is_table()) return fail_span(last.span, "duplicate key");
            Table& existing = std::get<Table>(e->value.data);
            // A table created only as the parent of another may be defined once.
            if (existing.origin != TableOrigin::Implicit) return fail_span(last.span, "duplicate key");
            // The table keeps the children it already has. Changing the origin makes a second
            // `[a]` fail the test above, so a table has one defining header.
            existing.origin = TableOrigin::Header;
            e->value.span = header;
        }
        current = &std::get<Table>(e->value.data);
        current_depth = depth + 1;
        return true;
    }

    // Steps a header's path through an existing value: a table that is not
    // inline, or the last element of an array of tables.
    bool descend_for_header(Value& v, Span key_span, Table*& t, std::size_t& depth) {
        if (v.is_table()) {
            Table& next = std::get<Table>(v.data);
            // An inline table is complete at its closing brace, so no header may pass through it.
            // Tables made by dotted keys may be passed through, although a header may not name one
            // as its last key.
            if (next.origin == TableOrigin::Inline) return fail_span(key_span, "duplicate key");
            t = &next;
            depth += 1;
            return true;
        }
        if (v.is_array()) {
            Array& a = std::get<Array>(v.data);
            // The empty check protects the call to back() below.
            if (!a.of_tables || a.items.empty()) return fail_span(key_span, "duplicate key");
            // A path through an array of tables means its newest element: after two `[[a]]`
            // headers, `[a.b]` adds `b` to the second one.
            t = &std::get<Table>(a.items.back().data);
            depth += 2;
            return true;
        }
        return fail_span(key_span, "duplicate key");
    }

    // ---- key/value pairs -------------------------------------------------

    // key = value into `table`. Dotted keys create tables that only further
    // dotted keys of the same table may extend.
    bool parse_keyval(Table& table, std::size_t depth) {
        std::vector<Key>& keys = keys_;
        if (!parse_key_path(keys)) return false;
        skip_ws();
        if (peek() != '=') return fail_at(pos_, "expected `=` after the key");
        ++pos_;
        skip_ws();

        Table* t = &table;
        for (std::size_t i = 0; i + 1 < keys.size(); ++i) {
            Entry* e = find_mut(*t, keys[i].text);
            if (e == nullptr) {
                Span s = keys[i].span;
                e = &insert(*t, keys[i], make_table(TableOrigin::Dotted, s));
            } else if (!e->value.is_table() || std::get<Table>(e->value.data).origin != TableOrigin::Dotted) {
                return fail_span(keys[i].span, "duplicate key");
            }
            t = &std::get<Table>(e->value.data);
            ++depth;
        }
        if (depth + 1 > kMaxTreeDepth) return fail_span(keys.back().span, "nesting too deep");
        // The key buffer is reused by the keys inside the value.
        Key last = std::move(keys.back());
        // Checked before the value is read, so a repeated key is reported at the key even when its
        // value is also malformed.
        if (find_mut(*t, last.text) != nullptr) return fail_span(last.span, "duplicate key");

        Value v;
        if (!parse_value(v, depth + 1)) return false;
        // Values are built in local objects and do not touch `*t`, so both the pointer and the
        // duplicate check above still hold at this point.
        insert(*t, std::move(last), std::move(v));
        return true;
    }

    // ---- values ----------------------------------------------------------

    bool parse_value(Value& v, std::size_t depth) {
        const std::size_t begin = pos_;
        const char c = peek();
        bool ok;
        switch (c) {
            case '"': {
                std::string s;
                if (peek(1) == '"' && peek(2) == '"') {
                    ok = parse_ml_basic_string(s);
                } else {
                    ok = parse_basic_string(s, false);
                }
                v.data = std::move(s);
                break;
            }
            case '\'': {
                std::string s;
                if (peek(1) == '\'' && peek(2) == '\'') {
                    ok = parse_ml_literal_string(s);
                } else {
                    ok = parse_literal_string(s, false);
                }
                v.data = std::move(s);
                break;
            }
            case 't':
                // substr shortens itself near the end of the text, so a cut-off word simply
                // compares unequal. Only four characters are compared: for `trueish` the value is
                // read as true, and the caller then rejects the remaining `ish`.
                if (text_.substr(pos_, 4) != "true") return fail_bare_word();
                pos_ += 4;
                v.data = true;
                ok = true;
                break;
            case 'f':
                if (text_.substr(pos_, 5) != "false") return fail_bare_word();
                pos_ += 5;
                v.data = false;
                ok = true;
                break;
            case '[':
                ok = parse_array(v, depth);
                break;
            case '{':
                ok = parse_inline_table(v, depth);
                break;
            default:
                // `i` and `n` are here for `inf` and `nan`, which the number reader recognises
                // along with their signed forms.
                if (is_digit(c) || c == '+' || c == '-' || c == 'i' || c == 'n') {
                    ok = parse_number_or_date(v);
                } else if (eof() || at_newline()) {
                    return fail_at(pos_, "expected a value");
                } else if (is_bare(c)) {
                    return fail_bare_word();
                } else {
                    return fail_at(pos_, "invalid value");
                }
        }
        if (!ok) return false;
        // The span includes the delimiters: quotes for strings, brackets for arrays, braces for
        // inline tables.
        v.span = {begin, pos_};
        return true;
    }

    // An unquoted word where a value belongs: most often a string without quotes.
    bool fail_bare_word() {
        std::size_t end = pos_;
        while (end < text_.size() && is_bare(text_[end])) ++end;
        return fail(pos_, end, "invalid value: strings must be quoted");
    }

    // Bounds the recursion through arrays and inline tables, counting only those still open. The
    // matching decrement is on the success path alone, since a failure ends the whole parse. The
    // tree depth is a separate limit that also counts levels created by headers and dotted keys.
    bool enter_nesting(std::size_t at) {
        if (++nesting_ > kMaxNesting) return fail_at(at, "nesting too deep");
        return true;
    }

    bool parse_array(Value& v, std::size_t depth) {
        const std::size_t open = pos_;
        if (!enter_nesting(open)) return false;
        if (depth + 1 > kMaxTreeDepth) return fail_at(open, "nesting too deep");
        ++pos_;
        Array a;
        for (;;) {
            if (!skip_ws_comments_newlines()) return false;
            // Tested at the top of each round, which accepts both `[]` and a trailing comma as in
            // `[1, 2,]`. A comma with no item before it, as in `[,]`, reaches parse_value and is
            // rejected there.
            if (peek() == ']') {
                ++pos_;
                break;
            }
            if (eof()) return fail_at(pos_, "unterminated array");
            Value item;
            if (!parse_value(item, depth + 1)) return false;
            a.items.push_back(std::move(item));
            if (!skip_ws_comments_newlines()) return false;
            if (peek() == ',') {
                ++pos_;
                continue;
            }
            if (peek() == ']') {
                ++pos_;
                break;
            }
            if (eof()) return fail_at(pos_, "unterminated array");
            return fail_at(pos_, "expected `,` or `]` in array");
        }
        --nesting_;
        v.data = std::move(a);
        return true;
    }

    bool parse_inline_table(Value& v, std::size_t depth) {
        const std::size_t open = pos_;
        if (!enter_nesting(open)) return false;
        if (depth + 1 > kMaxTreeDepth) return fail_at(open, "nesting too deep");
        ++pos_;
        Table t;
        // Set before any pair is read, and it stays after the closing brace. It is what stops
        // later headers and dotted keys from adding to this table.
        t.origin = TableOrigin::Inline;
        for (;;) {
            if (!skip_ws_comments_newlines()) return false;
            if (peek() == '}') {
                ++pos_;
                break;
            }
            if (eof()) return fail_at(pos_, "unterminated inline table");
            // The table is local, so dotted keys inside the braces can only build or extend tables
            // within it. This call overwrites the shared key buffer, which is why parse_keyval
            // moves its last key out before reading a value.
            if (!parse_keyval(t, depth)) return false;
            if (!skip_ws_comments_newlines()) return false;
            if (peek() == ',') {
                ++pos_;
                continue;
            }
            if (peek() == '}') {
                ++pos_;
                break;
            }
            if (eof()) return fail_at(pos_, "unterminated inline table");
            return fail_at(pos_, "expected `,` or `}` in inline table");
        }
        --nesting_;
        v.data = std::move(t);
        return true;
    }

    // ---- strings ---------------------------------------------------------

    // Raw characters allowed in a single-line string (besides the quote).
    bool check_string_char(unsigned char c, bool multiline) {
        if (c == '\t' || (c >= 0x20 && c != 0x7F)) return true;
        if (multiline && c == '\n') return true;
        if (c == '\r' && multiline) return fail_at(pos_, "carriage return must be followed by a line feed");
        return fail_at(pos_, "control character in string");
    }

    // Starts on the backslash and appends the decoded character to `out`. Errors are marked from
    // the backslash so that the whole escape is shown.
    bool parse_escape(std::string& out) {
        const std::size_t at = pos_;  // the backslash
        ++pos_;
        char e = peek();
        auto hex = [&](int digits) -> bool {
            std::uint32_t cp = 0;
            for (int i = 1; i <= digits; ++i) {
                char h = peek(static_cast<std::size_t>(i));
                if (!is_hex(h)) return fail(at, pos_ + 1, "invalid escape: expected hexadecimal digits");
                cp = cp * 16 + static_cast<std::uint32_t>(hex_value(h));
            }
            // Surrogate halves and values above 0x10FFFF are not characters and have no valid
            // UTF-8 form, so they are refused before encoding.
            if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
                return fail(at, pos_ + 1 + static_cast<std::size_t>(digits), "invalid escape: not a Unicode scalar value");
            }
            append_utf8(out, cp);
            pos_ += 1 + static_cast<std::size_t>(digits);
            return true;
        };
        switch (e) {
            case 'b': out += '\b'; break;
            case 't': out += '\t'; break;
            case 'n': out += '\n'; break;
            case 'f': out += '\f'; break;
            case 'r': out += '\r'; break;
            case 'e': out += '\x1B'; break;
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            // The hexadecimal forms return directly because the lambda has already moved the
            // cursor past its digits. Falling through to the increment below would skip one more
            // character.
            case 'x': return hex(2);
            case 'u': return hex(4);
            case 'U': return hex(8);
            default:
                if (eof()) return fail_at(pos_, "unterminated string");
                return fail(at, pos_ + 1, "invalid escape sequence");
        }
        ++pos_;
        return true;
    }

    // Starts on the opening quote and appends to `out`, which callers pass empty. `is_key` affects
    // only the wording of the unterminated error.
    bool parse_basic_string(std::string& out, bool is_key) {
        const std::size_t open = pos_;
        ++pos_;
        for (;;) {
            // Copy a run of plain characters at once.
            std::size_t run = pos_;
            while (run < text_.size()) {
                unsigned char c = static_cast<unsigned char>(text_[run]);
                if (c == '"' || c == '\\' || (c < 0x20 && c != '\t') || c == 0x7F) break;
                ++run;
            }
            out.append(text_.data() + pos_, run - pos_);
            pos_ = run;
            if (eof()) return fail(open, pos_, is_key ? "unterminated quoted key" : "unterminated string");
            char c = text_[pos_];
            if (c == '"') {
                ++pos_;
                return true;
            }
            if (c == '\\') {
                if (!parse_escape(out)) return false;
                continue;
            }
            // A line end inside the quotes most likely means a missing closing quote, so the span
            // runs from the opening quote to here instead of marking the line end as a bad
            // character.
            if (c == '\n' || (c == '\r' && peek(1) == '\n')) {
                return fail(open, pos_, is_key ? "unterminated quoted key" : "unterminated string");
            }
            if (!check_string_char(static_cast<unsigned char>(c), false)) return false;
        }
    }

    bool parse_literal_string(std::string& out, bool is_key) {
        const std::size_t open = pos_;
        ++pos_;
        std::size_t start = pos_;
        for (;;) {
            if (eof()) return fail(open, pos_, is_key ? "unterminated quoted key" : "unterminated string");
            unsigned char c = static_cast<unsigned char>(text_[pos_]);
            if (c == '\'') {
                // Literal strings have no escapes, so the content is one unbroken slice of the
                // text and is copied in a single step.
                out.assign(text_.data() + start, pos_ - start);
                ++pos_;
                return true;
            }
            if (c == '\t' || (c >= 0x20 && c != 0x7F)) {
                ++pos_;
                continue;
            }
            if (c == '\n' || (c == '\r' && peek(1) == '\n')) {
                return fail(open, pos_, is_key ? "unterminated quoted key" : "unterminated string");
            }
            if (!check_string_char(c, false)) return false;
        }
    }

    // Runs of the closing quote inside a multi-line string: one or two are
    // text; three close it, and up to two more just before them are text.
    // Returns 1 when closed, 0 when the run was text, -1 on error.
    int quote_run(std::string& out, char q) {
        std::size_t n = 0;
        while (peek(n) == q) ++n;
        if (n < 3) {
            out.append(n, q);
            pos_ += n;
            return 0;
        }
        // Five quotes are the longest valid run, two of text and three that close. For six or
        // more, the error marks the sixth quote onward.
        if (n > 5) {
            fail(pos_ + 5, pos_ + n, "too many quotes at the end of a multi-line string");
            return -1;
        }
        // With four quotes one is added to the string, with five two are. For the empty string,
        // six quotes in a row, the opening three are consumed before this call, so the run counted
        // here is three.
        out.append(n - 3, q);
        pos_ += n;
        return 1;
    }

    bool parse_ml_basic_string(std::string& out) {
        const std::size_t open = pos_;
        pos_ += 3;
        // A line end directly after the opening quotes is not part of the string. Only one is
        // dropped, so a blank line after it stays in the text.
        take_newline();
        for (;;) {
            std::size_t run = pos_;
            while (run < text_.size()) {
                unsigned char c = static_cast<unsigned char>(text_[run]);
                // LF counts as plain text here, but CR ends the run so that the code below can
                // tell a CR LF pair from a lone CR.
                if (c == '"' || c == '\\' || (c < 0x20 && c != '\t' && c != '\n') || c == 0x7F) break;
                ++run;
            }
            out.append(text_.data() + pos_, run - pos_);
            pos_ = run;
            // Only the opening quotes are marked, because the place where the text ran out can be
            // many lines away.
            if (eof()) return fail(open, open + 3, "unterminated multi-line string");
            char c = text_[pos_];
            if (c == '"') {
                int r = quote_run(out, '"');
                if (r < 0) return false;
                if (r > 0) return true;
                continue;
            }
            if (c == '\\') {
                // A backslash at the end of a line trims the line end and all
                // blanks and line ends after it.
                std::size_t look = pos_ + 1;
                while (look < text_.size() && (text_[look] == ' ' || text_[look] == '\t')) ++look;
                // Trimming applies only if nothing but blanks stands between the backslash and the
                // line end. Otherwise the cursor has not moved, and parse_escape judges the
                // backslash by the next character, so a backslash, a space and a letter is an
                // invalid escape.
                if (look < text_.size() &&
                    (text_[look] == '\n' || (text_[look] == '\r' && look + 1 < text_.size() && text_[look + 1] == '\n'))) {
                    pos_ = look;
                    for (;;) {
                        skip_ws();
                        if (take_newline()) continue;
                        break;
                    }
                    continue;
                }
                if (!parse_escape(out)) return false;
                continue;
            }
            if (c == '\r' && peek(1) == '\n') {
                // The pair is kept as written and not reduced to LF, so the string has the same
                // line ends as the text.
                out += "\r\n";
                pos_ += 2;
                continue;
            }
            if (!check_string_char(static_cast<unsigned char>(c), true)) return false;
        }
    }

    bool parse_ml_literal_string(std::string& out) {
        const std::size_t open = pos_;
        pos_ += 3;
        take_newline();
        for (;;) {
            std::size_t run = pos_;
            while (run < text_.size()) {
                unsigned char c = static_cast<unsigned char>(text_[run]);
                if (c == '\'' || (c < 0x20 && c != '\t' && c != '\n') || c == 0x7F) break;
                ++run;
            }
            out.append(text_.data() + pos_, run - pos_);
            pos_ = run;
            if (eof()) return fail(open, open + 3, "unterminated multi-line string");
            char c = text_[pos_];
            if (c == '\'') {
                int r = quote_run(out, '\'');
                if (r < 0) return false;
                if (r > 0) return true;
                continue;
            }
            if (c == '\r' && peek(1) == '\n') {
                out += "\r\n";
                pos_ += 2;
                continue;
            }
            if (!check_string_char(static_cast<unsigned char>(c), true)) return false;
        }
    }

    // ---- numbers, dates and times ----------------------------------------

    bool parse_number_or_date(Value& v) {
        const std::size_t begin = pos_;
        // Dates start with four digits and "-", times with two digits and ":".
        if (is_digit(peek()) && is_digit(peek(1))) {
            if (peek(2) == ':') return parse_time_only(v);
            if (is_digit(peek(2)) && is_digit(peek(3)) && peek(4) == '-') return parse_date_time(v);
        }
        std::size_t end = pos_;
        while (end < text_.size()) {
            char c = text_[end];
            // The token takes every character that could belong to a number, valid or not; `-` and
            // `_` come in through is_bare. Something like `1-2` is thus rejected as a whole
            // instead of being read as 1 with text left over.
            if (is_bare(c) || c == '+' || c == '.') {
                ++end;
            } else {
                break;
            }
        }
        std::string_view tok = text_.substr(begin, end - begin);
        pos_ = end;
        if (tok.empty()) return fail_at(begin, "invalid value");

        std::string_view body = tok;
        bool negative = false;
        bool signed_ = false;
        if (body[0] == '+' || body[0] == '-') {
            negative = body[0] == '-';
            signed_ = true;
            body.remove_prefix(1);
        }
        if (body == "inf" || body == "nan") {
            double d = body == "inf" ? std::numeric_limits<double>::infinity() : std::numeric_limits<double>::quiet_NaN();
            v.data = negative ? -d : d;
            return true;
        }
        // Must come before the float test: `0xE` contains an `E` that would otherwise be taken for
        // an exponent. Only lower-case prefixes are accepted.
        if (body.size() >= 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'o' || body[1] == 'b')) {
            if (signed_) return fail(begin, end, "invalid number: a sign is not allowed before a prefixed integer");
            int base = body[1] == 'x' ? 16 : body[1] == 'o' ? 8 : 2;
            return parse_integer_digits(v, body.substr(2), base, false, begin, end);
        }
        if (body.find_first_of(".eE") != std::string_view::npos) return parse_float(v, tok, begin, end);
        if (!check_dec_int(body)) return fail(begin, end, "invalid number");
        return parse_integer_digits(v, body, 10, negative, begin, end);
    }

    // Digits with single underscores between them; no leading zero unless
    // the number is zero.
    static bool check_dec_int(std::string_view s) {
        if (s.empty() || !is_digit(s[0])) return false;
        // Rejects `01` and also `0_1`, since the rule looks at the length and not at the next
        // character.
        if (s[0] == '0' && s.size() > 1) return false;
        return check_digit_groups(s, 10);
    }

    static bool check_digit_groups(std::string_view s, int base) {
        if (s.empty()) return false;
        bool prev_digit = false;
        for (char c : s) {
            if (c == '_') {
                if (!prev_digit) return false;
                prev_digit = false;
                continue;
            }
            // Capping the base at 10 gives the upper bound for the digit: base 2 accepts `0` and
            // `1`, base 8 accepts `0` to `7`.
            bool ok = base == 16 ? is_hex(c) : (c >= '0' && c < static_cast<char>('0' + std::min(base, 10)));
            if (!ok) return false;
            prev_digit = true;
        }
        // False after a trailing underscore. A leading or doubled underscore has already failed in
        // the loop, so `1_000` passes while `_1`, `1__0` and `1_` do not.
        return prev_digit;
    }

    bool parse_integer_digits(Value& v, std::string_view digits, int base, bool negative, std::size_t begin,
                              std::size_t end) {
        if (!check_digit_groups(digits, base)) return fail(begin, end, "invalid number");
        UInt128 m = 0;
        const UInt128 b = static_cast<UInt128>(base);
        for (char c : digits) {
            if (c == '_') continue;
            UInt128 d = static_cast<UInt128>(hex_value(c));
            // Tests for overflow before multiplying, since unsigned arithmetic would wrap
            // silently. With a limit of 255 and base 10, m = 25 and d = 6 gives (255 - 6) / 10 =
            // 24; 25 is larger, so 256 is refused, while d = 5 gives 25 and lets 255 through.
            if (m > (kU128Max - d) / b) return fail(begin, end, "integer number overflowed");
            m = m * b + d;
        }
        if (negative && m > kI128NegLimit) return fail(begin, end, "integer number overflowed");
        Integer i;
        i.magnitude = m;
        // `-0` is stored as plain zero, so zero has a single representation.
        i.negative = negative && m != 0;
        v.data = i;
        return true;
    }

    bool parse_float(Value& v, std::string_view tok, std::size_t begin, std::size_t end) {
        // [sign] dec-int [ "." digits ] [ e [sign] digits ], at least one of the two parts.
        std::string_view s = tok;
        std::size_t i = 0;
        if (s[0] == '+' || s[0] == '-') ++i;
        // The caller comes here only after finding one of these characters, so the search succeeds
        // and `s[int_end]` exists.
        std::size_t int_end = s.find_first_of(".eE", i);
        if (!check_dec_int(s.substr(i, int_end - i))) return fail(begin, end, "invalid float");
        std::size_t k = int_end;
        if (s[k] == '.') {
            std::size_t frac_end = s.find_first_of("eE", k + 1);
            if (frac_end == std::string_view::npos) frac_end = s.size();
            // At least one digit is needed on both sides of the point: `1.` and `1.e5` fail here,
            // and `.5` has already failed the integer check above.
            if (!check_digit_groups(s.substr(k + 1, frac_end - k - 1), 10)) return fail(begin, end, "invalid float");
            k = frac_end;
        }
        if (k < s.size()) {
            // s[k] is e or E
            std::size_t e = k + 1;
            if (e < s.size() && (s[e] == '+' || s[e] == '-')) ++e;
            if (!check_digit_groups(s.substr(e), 10)) return fail(begin, end, "invalid float");
        }
        // from_chars accepts neither underscores nor a leading plus sign, so both are dropped.
        // Dropping the plus of an exponent does not change the value.
        std::string clean;
        clean.reserve(s.size());
        for (char c : s) {
            if (c != '_' && c != '+') clean += c;
        }
        double d = 0;
        auto res = std::from_chars(clean.data(), clean.data() + clean.size(), d);
        if (res.ec == std::errc::result_out_of_range) {
            // from_chars reports too large and too small with the same code. A huge value is an
            // error, while a tiny one becomes zero and keeps its sign: `1e400` is refused and
            // `-1e-400` gives -0.0.
            if (magnitude_exponent(clean) > 0) return fail(begin, end, "floating-point number overflowed");
            d = clean[0] == '-' ? -0.0 : 0.0;
        } else if (res.ec != std::errc() || res.ptr != clean.data() + clean.size()) {
            return fail(begin, end, "invalid float");
        } else if (std::isinf(d)) {
            return fail(begin, end, "floating-point number overflowed");
        }
        v.data = d;
        return true;
    }

    // Rough decimal exponent of a float text with no underscores: positive
    // for huge values, negative for tiny ones (only its sign is used).
    static long magnitude_exponent(std::string_view s) {
        std::size_t i = (s[0] == '-') ? 1 : 0;
        long int_digits = 0;
        bool seen_nonzero = false;
        long leading_frac_zeros = 0;
        for (; i < s.size() && is_digit(s[i]); ++i) {
            if (s[i] != '0') seen_nonzero = true;
            // Leading zeros are not counted, so the count reflects the size of the integer part.
            // Digits after the first nonzero one count even when they are zero.
            if (seen_nonzero) ++int_digits;
        }
        if (i < s.size() && s[i] == '.') {
            for (++i; i < s.size() && is_digit(s[i]); ++i) {
                if (seen_nonzero) continue;
                if (s[i] == '0') {
                    ++leading_frac_zeros;
                } else {
                    seen_nonzero = true;
                }
            }
        }
        long exp = 0;
        if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
            ++i;
            bool neg = false;
            if (i < s.size() && s[i] == '-') {
                neg = true;
                ++i;
            }
            for (; i < s.size() && is_digit(s[i]); ++i) {
                // Stops taking digits once the exponent has reached 100000000, so it stays below
                // 10^9 and cannot overflow `long` however many digits are written.
                if (exp < 100000000) exp = exp * 10 + (s[i] - '0');
            }
            if (neg) exp = -exp;
        }
        // `1e400` has one integer digit and gives 401. `0.001e-400` has none, two zeros follow the
        // point, and the result is -402.
        return int_digits > 0 ? int_digits + exp : exp - leading_frac_zeros;
    }

    // `at` counts from the cursor, which is not moved. `out` is written only when both characters
    // are digits.
    bool read_2digits(std::size_t at, int& out) {
        if (!is_digit(peek(at)) || !is_digit(peek(at + 1))) return false;
        out = (peek(at) - '0') * 10 + (peek(at + 1) - '0');
        return true;
    }

    // HH:MM[:SS[.fraction]] at pos; advances past it.
    bool parse_time_part(Time& t, std::size_t begin) {
        if (!read_2digits(0, t.hour) || peek(2) != ':' || !read_2digits(3, t.minute)) {
            return fail(begin, pos_ + 5, "invalid time");
        }
        pos_ += 5;
        t.second = 0;
        t.nanosecond = 0;
        if (peek() == ':') {
            if (!read_2digits(1, t.second)) return fail(begin, pos_ + 3, "invalid time");
            pos_ += 3;
            if (peek() == '.') {
                std::size_t k = 1;
                std::uint32_t ns = 0;
                std::size_t n = 0;
                while (is_digit(peek(k))) {
                    // Digits after the ninth are consumed but dropped, so the value is cut off and
                    // not rounded.
                    if (n < 9) {
                        ns = ns * 10 + static_cast<std::uint32_t>(peek(k) - '0');
                        ++n;
                    }
                    ++k;
                }
                if (k == 1) return fail(begin, pos_ + 1, "invalid time: expected digits after `.`");
                // Scales a short fraction to nanoseconds: `.5` is read as 5 with one digit, and
                // eight more multiplications by ten give 500000000.
                while (n < 9) {
                    ns *= 10;
                    ++n;
                }
                t.nanosecond = ns;
                pos_ += k;
            }
        }
        // Leap seconds (60) are part of RFC 3339 times.
        if (t.hour > 23 || t.minute > 59 || t.second > 60) return fail(begin, pos_, "invalid time: value out of range");
        return true;
    }

    bool parse_time_only(Value& v) {
        const std::size_t begin = pos_;
        DateTime dt;
        dt.kind = DateTimeKind::LocalTime;
        if (!parse_time_part(dt.time, begin)) return false;
        // A time on its own takes no offset, so the `Z` in `07:32:00Z` makes the whole literal
        // invalid here.
        if (!check_value_end(begin)) return false;
        v.data = dt;
        return true;
    }

    bool parse_date_time(Value& v) {
        const std::size_t begin = pos_;
        DateTime dt;
        Date& d = dt.date;
        if (!is_digit(peek(0)) || !is_digit(peek(1)) || !is_digit(peek(2)) || !is_digit(peek(3)) || peek(4) != '-' ||
            !read_2digits(5, d.month) || peek(7) != '-' || !read_2digits(8, d.day)) {
            return fail(begin, pos_ + 10, "invalid date");
        }
        d.year = (peek(0) - '0') * 1000 + (peek(1) - '0') * 100 + (peek(2) - '0') * 10 + (peek(3) - '0');
        // The month is tested before days_in_month is called, which keeps its table index in
        // range.
        if (d.month < 1 || d.month > 12 || d.day < 1 || d.day > days_in_month(d.year, d.month)) {
            return fail(begin, pos_ + 10, "invalid date: value out of range");
        }
        pos_ += 10;
        char delim = peek();
        // A `T` promises a time, and a missing one is then an error. A space may just as well be
        // the blank before a comment, so it counts as the separator only when two digits and a
        // colon follow. Otherwise the value is a date alone and the space is left for the caller.
        bool has_time = delim == 'T' || delim == 't' ||
                        (delim == ' ' && is_digit(peek(1)) && is_digit(peek(2)) && peek(3) == ':');
        if (!has_time) {
            dt.kind = DateTimeKind::LocalDate;
            if (!check_value_end(begin)) return false;
            v.data = dt;
            return true;
        }
        ++pos_;
        if (!parse_time_part(dt.time, begin)) return false;
        char z = peek();
        if (z == 'Z' || z == 'z') {
            ++pos_;
            dt.kind = DateTimeKind::OffsetDateTime;
            dt.offset_minutes = 0;
        } else if (z == '+' || z == '-') {
            int oh = 0, om = 0;
            if (!read_2digits(1, oh) || peek(3) != ':' || !read_2digits(4, om)) {
                return fail(begin, pos_ + 6, "invalid offset");
            }
            if (oh > 23 || om > 59) return fail(begin, pos_ + 6, "invalid offset: value out of range");
            pos_ += 6;
            dt.kind = DateTimeKind::OffsetDateTime;
            // The minutes take the same sign as the hours: `-05:30` gives -(5 * 60 + 30) = -330.
            dt.offset_minutes = (z == '-' ? -1 : 1) * (oh * 60 + om);
        } else {
            dt.kind = DateTimeKind::LocalDateTime;
        }
        if (!check_value_end(begin)) return false;
        v.data = dt;
        return true;
    }

    // A date or time runs into whatever follows it; anything that could
    // continue a literal makes the whole of it invalid.
    bool check_value_end(std::size_t begin) {
        char c = peek();
        if (is_bare(c) || c == '.' || c == ':' || c == '+') {
            std::size_t end = pos_;
            while (end < text_.size() && (is_bare(text_[end]) || text_[end] == '.' || text_[end] == ':' ||
                                          text_[end] == '+')) {
                ++end;
            }
            return fail(begin, end, "invalid date or time");
        }
        return true;
    }
};

}  // namespace

// Each call uses a fresh Parser, so no state passes from one text to the next. The result is
// either the root table or the first error with its display text already built.
std::expected<Value, ParseError> parse(std::string_view text) { return Parser(text).run(); }

}  // namespace vantorelle::toml

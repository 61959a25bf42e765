/*
 * Parses JSON text by recursive descent into a tree of nodes, which can then be searched, compared
 * or turned into the value model. One cursor moves through the text: parse_value picks a branch by
 * the first byte, and arrays and objects call it again for their contents. A failure stores its
 * position in the parser's error and returns false, which unwinds the calls up to run, where the
 * partial tree is dropped. Repeated object keys stay in the tree, so lookup, duplicate check and
 * conversion settle them differently.
 */
#include "json/reader.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>

#include <fmt/format.h>

#include "json/describe.hpp"
#include "util/text.hpp"

namespace vantorelle {

std::string JsonError::message() const { return fmt::format("{} at line {} column {}", what, line, column); }

std::pair<std::size_t, std::size_t> json_line_column(std::string_view text, std::size_t offset) {
    if (offset > text.size()) offset = text.size();
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    return {line, offset - line_start + 1};
}

std::string json_located(std::string_view what, std::string_view text, std::size_t offset) {
    const auto [line, column] = json_line_column(text, offset);
    return fmt::format("{} at line {} column {}", what, line, column);
}

// Holds a view, so the text must outlive the parser. Nodes copy their strings and keep plain
// offsets, so the finished tree does not depend on the text.
class JsonParser {
public:
    explicit JsonParser(std::string_view text) : s_(text) {}

    std::expected<JsonNode, JsonError> run() {
        JsonNode root;
        skip_space();
        if (!parse_value(root, 0)) return std::unexpected(std::move(error_));
        skip_space();
        if (pos_ < s_.size()) {
            fail("trailing characters", pos_);
            return std::unexpected(std::move(error_));
        }
        return root;
    }

private:
    // 0: plain; 1: ends the fast scan (quote, backslash, control); 2: non-ASCII.
    static constexpr auto kStringClass = [] {
        std::array<std::uint8_t, 256> t{};
        for (int c = 0; c < 0x20; ++c) t[c] = 1;
        t['"'] = 1;
        t['\\'] = 1;
        // The fast scan tests for zero, so class 2 stops it as well; 0x7F keeps class 0 and passes
        // as plain text.
        for (int c = 0x80; c < 0x100; ++c) t[c] = 2;
        return t;
    }();

    // Returns false so that a parse step can record the error and leave in one statement. Callers
    // return at once, so a later error does not overwrite the first.
    bool fail(std::string_view what, std::size_t at) {
        const auto [line, column] = json_line_column(s_, at);
        error_ = JsonError{std::string(what), line, column, at};
        return false;
    }

    void skip_space() {
        while (pos_ < s_.size()) {
            const char c = s_[pos_];
            if (c != ' ' && c != '\n' && c != '\r' && c != '\t') break;
            ++pos_;
        }
    }

    // A text that ends inside the word is reported at its end, a wrong letter at the word's start:
    // "nul" fails at offset 3, "nulx" at offset 0. What follows the word is left to the caller.
    bool literal(std::string_view word, std::size_t start) {
        for (std::size_t k = 0; k < word.size(); ++k) {
            if (start + k >= s_.size()) return fail("EOF while parsing a value", s_.size());
            if (s_[start + k] != word[k]) return fail("expected value", start);
        }
        pos_ = start + word.size();
        return true;
    }

    // Expects the cursor on the value's first byte, with white space already skipped, so the span
    // excludes it. `depth` counts the containers open around this value.
    bool parse_value(JsonNode& node, std::size_t depth) {
        const std::size_t start = pos_;
        if (pos_ >= s_.size()) return fail("EOF while parsing a value", pos_);
        const char c = s_[pos_];
        node.span_.begin = start;
        bool ok = true;
        switch (c) {
            case 'n':
                ok = literal("null", start);
                node.kind_ = JsonKind::Null;
                break;
            case 't':
                ok = literal("true", start);
                node.kind_ = JsonKind::Bool;
                node.scalar_.b = true;
                break;
            case 'f':
                ok = literal("false", start);
                node.kind_ = JsonKind::Bool;
                node.scalar_.b = false;
                break;
            case '"':
                node.kind_ = JsonKind::String;
                ok = parse_string(node.text_);
                break;
            case '[': ok = parse_array(node, depth + 1); break;
            case '{': ok = parse_object(node, depth + 1); break;
            default:
                if (c == '-' || (c >= '0' && c <= '9')) {
                    ok = parse_number(node);
                } else {
                    return fail("expected value", start);
                }
        }
        node.span_.end = pos_;
        return ok;
    }

    bool parse_array(JsonNode& node, std::size_t depth) {
        // Checked before recursing, which bounds the call stack. An outermost array has depth 1,
        // so 128 nested levels pass and the 129th is refused.
        if (depth > kJsonMaxDepth) return fail("nesting deeper than 128 levels", pos_);
        node.kind_ = JsonKind::Array;
        ++pos_;
        skip_space();
        if (pos_ < s_.size() && s_[pos_] == ']') {
            ++pos_;
            return true;
        }
        while (true) {
            node.items_.emplace_back();
            if (!parse_value(node.items_.back(), depth)) return false;
            skip_space();
            if (pos_ >= s_.size()) return fail("EOF while parsing a list", pos_);
            if (s_[pos_] == ',') {
                ++pos_;
                skip_space();
                // A comma commits to another element: in "[1,]" parse_value meets the bracket and
                // reports "expected value".
                continue;
            }
            if (s_[pos_] == ']') {
                ++pos_;
                return true;
            }
            return fail("expected `,` or `]`", pos_);
        }
    }

    bool parse_object(JsonNode& node, std::size_t depth) {
        if (depth > kJsonMaxDepth) return fail("nesting deeper than 128 levels", pos_);
        node.kind_ = JsonKind::Object;
        ++pos_;
        skip_space();
        if (pos_ < s_.size() && s_[pos_] == '}') {
            ++pos_;
            return true;
        }
        while (true) {
            if (pos_ >= s_.size()) return fail("EOF while parsing an object", pos_);
            if (s_[pos_] != '"') return fail("key must be a string", pos_);
            node.members_.emplace_back();
            // The reference stays valid while the value is parsed, because nested objects append
            // to their own member lists.
            JsonMember& m = node.members_.back();
            m.key_span.begin = pos_;
            if (!parse_string(m.key)) return false;
            m.key_span.end = pos_;
            skip_space();
            if (pos_ >= s_.size()) return fail("EOF while parsing an object", pos_);
            if (s_[pos_] != ':') return fail("expected `:`", pos_);
            ++pos_;
            skip_space();
            if (!parse_value(m.value, depth)) return false;
            skip_space();
            if (pos_ >= s_.size()) return fail("EOF while parsing an object", pos_);
            if (s_[pos_] == ',') {
                ++pos_;
                skip_space();
                continue;
            }
            if (s_[pos_] == '}') {
                ++pos_;
                return true;
            }
            return fail("expected `,` or `}`", pos_);
        }
    }

    // Four hex digits at pos_; -1 when they are not.
    int hex4() {
        // The cursor moves past the digits just when all four are valid; on -1 it stays where they
        // should start, which the surrogate error below relies on.
        if (pos_ + 4 > s_.size()) return -1;
        int v = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = s_[pos_ + static_cast<std::size_t>(k)];
            int d;
            if (c >= '0' && c <= '9') {
                d = c - '0';
            } else if (c >= 'a' && c <= 'f') {
                d = c - 'a' + 10;
            } else if (c >= 'A' && c <= 'F') {
                d = c - 'A' + 10;
            } else {
                return -1;
            }
            v = v * 16 + d;
        }
        pos_ += 4;
        return v;
    }

    // At the opening quote; leaves pos_ after the closing one.
    bool parse_string(std::string& out) {
        ++pos_;
        // Start of the bytes not yet copied to `out`. Plain and multi-byte text is appended in one
        // piece when a quote or backslash is reached, and the run restarts after each escape.
        std::size_t run = pos_;
        while (true) {
            while (pos_ < s_.size() && kStringClass[static_cast<unsigned char>(s_[pos_])] == 0) ++pos_;
            if (pos_ >= s_.size()) return fail("EOF while parsing a string", s_.size());
            const auto c = static_cast<unsigned char>(s_[pos_]);
            if (c == '"') {
                out.append(s_.data() + run, pos_ - run);
                ++pos_;
                return true;
            }
            if (c >= 0x80) {
                std::size_t bad = 0;
                const std::size_t n = utf8_sequence(s_, pos_, bad);
                if (n == 0) return fail("invalid UTF-8 in string", pos_);
                pos_ += n;
                continue;
            }
            if (c < 0x20) return fail("control character (\\u0000-\\u001F) found while parsing a string", pos_);
            // Backslash.
            out.append(s_.data() + run, pos_ - run);
            // Kept so that escape errors can point at the backslash rather than at the cursor.
            const std::size_t esc = pos_;
            ++pos_;
            if (pos_ >= s_.size()) return fail("EOF while parsing a string", s_.size());
            const char e = s_[pos_++];
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    const int hi = hex4();
                    if (hi < 0) return fail("invalid escape", esc);
                    std::uint32_t cp = static_cast<std::uint32_t>(hi);
                    if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone surrogate in escape", esc);
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        if (pos_ + 2 > s_.size() || s_[pos_] != '\\' || s_[pos_ + 1] != 'u') {
                            return fail("lone surrogate in escape", esc);
                        }
                        pos_ += 2;
                        const int lo = hex4();
                        // hex4 has not moved on failure, so two back is the backslash of the
                        // second escape.
                        if (lo < 0) return fail("invalid escape", pos_ - 2);
                        if (lo < 0xDC00 || lo > 0xDFFF) return fail("lone surrogate in escape", esc);
                        // Each half carries ten bits: for D83D and DE00, 0x3D shifted by 10 is
                        // 0xF400 and the low part is 0x200, so 0x10000 + 0xF400 + 0x200 gives
                        // 0x1F600.
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<std::uint32_t>(lo) - 0xDC00);
                    }
                    append_utf8(out, cp);
                    break;
                }
                default: return fail("invalid escape", esc);
            }
            run = pos_;
        }
    }

    // Checks the JSON grammar by hand before converting, because from_chars accepts forms that
    // JSON refuses, such as "01" or "1.". The digit positions, zero count and exponent gathered on
    // the way later tell overflow from underflow.
    bool parse_number(JsonNode& node) {
        const std::size_t start = pos_;
        const bool negative = s_[pos_] == '-';
        if (negative) ++pos_;
        const auto digit = [&](std::size_t at) { return at < s_.size() && s_[at] >= '0' && s_[at] <= '9'; };
        if (!digit(pos_)) return fail(pos_ >= s_.size() ? "EOF while parsing a value" : "invalid number", pos_);
        const std::size_t int_start = pos_;
        if (s_[pos_] == '0') {
            ++pos_;
            if (digit(pos_)) return fail("invalid number", pos_);
        } else {
            while (digit(pos_)) ++pos_;
        }
        const std::size_t int_end = pos_;
        bool is_float = false;
        std::size_t frac_zeros = 0;
        if (pos_ < s_.size() && s_[pos_] == '.') {
            is_float = true;
            ++pos_;
            if (!digit(pos_)) return fail(pos_ >= s_.size() ? "EOF while parsing a value" : "invalid number", pos_);
            while (pos_ < s_.size() && s_[pos_] == '0') {
                ++pos_;
                ++frac_zeros;
            }
            while (digit(pos_)) ++pos_;
        }
        long exp10 = 0;
        if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
            is_float = true;
            ++pos_;
            bool exp_negative = false;
            if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) {
                exp_negative = s_[pos_] == '-';
                ++pos_;
            }
            if (!digit(pos_)) return fail(pos_ >= s_.size() ? "EOF while parsing a value" : "invalid number", pos_);
            while (digit(pos_)) {
                // The value stays at 999999 or less, so a very long exponent cannot overflow the
                // long; the remaining digits are still consumed.
                if (exp10 < 100000) exp10 = exp10 * 10 + (s_[pos_] - '0');
                ++pos_;
            }
            if (exp_negative) exp10 = -exp10;
        }
        const char* first = s_.data() + start;
        const char* last = s_.data() + pos_;
        // An integer that fits neither 64-bit kind falls through to the double path:
        // 18446744073709551616 is one above the unsigned range and becomes a double.
        if (!is_float) {
            std::uint64_t magnitude = 0;
            const auto r = std::from_chars(s_.data() + int_start, s_.data() + int_end, magnitude);
            if (r.ec == std::errc()) {
                if (!negative) {
                    node.kind_ = JsonKind::Unsigned;
                    node.scalar_.u = magnitude;
                    return true;
                }
                // Zero is left out because an integer would lose the sign of "-0". A magnitude of
                // 2^63 is allowed: the unsigned subtraction wraps, and the cast gives -2^63
                // without signed overflow.
                if (magnitude != 0 && magnitude <= (std::uint64_t{1} << 63)) {
                    node.kind_ = JsonKind::Signed;
                    node.scalar_.i = static_cast<std::int64_t>(0 - magnitude);
                    return true;
                }
            }
        }
        double d = 0;
        const auto r = std::from_chars(first, last, d);
        if (r.ec == std::errc::result_out_of_range) {
            // Decimal position of the first digit: below 1 it underflowed to zero.
            const bool int_zero = int_end - int_start == 1 && s_[int_start] == '0';
            // from_chars reports overflow and underflow with the same code, so the text decides.
            // "1e400" gives 1 + 400 = 401 and is refused; "0.001e-400" gives -2 - 400 = -402 and
            // becomes zero with its sign kept.
            const long position = (int_zero ? -static_cast<long>(frac_zeros) : static_cast<long>(int_end - int_start)) + exp10;
            if (position > 0) return fail("number out of range", start);
            d = negative ? -0.0 : 0.0;
        } else if (r.ec != std::errc()) {
            return fail("invalid number", start);
        }
        node.kind_ = JsonKind::Double;
        node.scalar_.d = d;
        return true;
    }

    std::string_view s_;
    std::size_t pos_ = 0;
    JsonError error_;
};

double JsonNode::as_double() const {
    // Integers beyond 2^53 may be rounded. The default branch reads the double member, so the node
    // must hold a number.
    switch (kind_) {
        case JsonKind::Unsigned: return static_cast<double>(scalar_.u);
        case JsonKind::Signed: return static_cast<double>(scalar_.i);
        default: return scalar_.d;
    }
}

const JsonNode* JsonNode::find(std::string_view key) const {
    // With repeated keys this returns the first, while to_value keeps the last. The pointer leads
    // into this node and must not outlive it.
    for (const auto& m : members_) {
        if (m.key == key) return &m.value;
    }
    return nullptr;
}

std::expected<std::vector<const JsonMember*>, std::string> JsonNode::unique_members() const {
    std::vector<const JsonMember*> out;
    out.reserve(members_.size());
    for (const auto& m : members_) out.push_back(&m);
    // Sorted copy so a large hostile object costs n log n, not n squared;
    // the first repeat in document order is the one reported.
    std::vector<const JsonMember*> by_key = out;
    std::stable_sort(by_key.begin(), by_key.end(), [](const JsonMember* a, const JsonMember* b) { return a->key < b->key; });
    const JsonMember* first_repeat = nullptr;
    for (std::size_t i = 1; i < by_key.size(); ++i) {
        // Members lie in one vector, so a lower address means earlier in the document. With keys
        // b, a, b, a the sort brings up the a pair first, but the second b stands before the
        // second a, so b is reported.
        if (by_key[i]->key == by_key[i - 1]->key && (first_repeat == nullptr || by_key[i] < first_repeat)) {
            first_repeat = by_key[i];
        }
    }
    if (first_repeat != nullptr) return std::unexpected(json_duplicate_field(first_repeat->key));
    return out;
}

JsonValue JsonNode::to_value() const {
    switch (kind_) {
        case JsonKind::Null: return JsonValue();
        case JsonKind::Bool: return JsonValue(scalar_.b);
        case JsonKind::Unsigned: return JsonValue(scalar_.u);
        case JsonKind::Signed: return JsonValue(scalar_.i);
        case JsonKind::Double: return JsonValue(scalar_.d);
        case JsonKind::String: return JsonValue(text_);
        case JsonKind::Array: {
            JsonArray a;
            a.reserve(items_.size());
            for (const auto& item : items_) a.push_back(item.to_value());
            return JsonValue(std::move(a));
        }
        case JsonKind::Object: {
            // Inserted in key order (cheap appends); of repeated keys the last wins.
            std::vector<const JsonMember*> by_key;
            by_key.reserve(members_.size());
            for (const auto& m : members_) by_key.push_back(&m);
            std::stable_sort(by_key.begin(), by_key.end(),
                             [](const JsonMember* a, const JsonMember* b) { return a->key < b->key; });
            JsonObject o;
            for (std::size_t i = 0; i < by_key.size(); ++i) {
                // The stable sort keeps equal keys in document order, so skipping an entry whose
                // successor has the same key leaves the last. For a:1, b:2, a:3 the sorted order
                // is a:1, a:3, b:2, and a:1 is dropped unconverted.
                if (i + 1 < by_key.size() && by_key[i + 1]->key == by_key[i]->key) continue;
                o.insert(by_key[i]->key, by_key[i]->value.to_value());
            }
            return JsonValue(std::move(o));
        }
    }
    return JsonValue();
}

bool JsonNode::operator==(const JsonNode& other) const {
    // Numbers must agree in kind as well as value, so 1 (unsigned) and 1.0 (double) differ.
    if (kind_ != other.kind_) return false;
    switch (kind_) {
        case JsonKind::Null: return true;
        case JsonKind::Bool: return scalar_.b == other.scalar_.b;
        case JsonKind::Unsigned: return scalar_.u == other.scalar_.u;
        case JsonKind::Signed: return scalar_.i == other.scalar_.i;
        // "-0" and "0.0" are both doubles and compare equal, whereas "0" is unsigned and has
        // already failed the kind check.
        case JsonKind::Double: return scalar_.d == other.scalar_.d;
        case JsonKind::String: return text_ == other.text_;
        case JsonKind::Array: return items_ == other.items_;
        // Members are compared in document order, so the same members in another order are
        // unequal.
        case JsonKind::Object: return members_ == other.members_;
    }
    return false;
}

std::expected<JsonNode, JsonError> parse_json(std::string_view text) { return JsonParser(text).run(); }

// Builds the whole node tree before converting it, so both forms are in memory together for a
// while.
std::expected<JsonValue, JsonError> parse_json_value(std::string_view text) {
    auto node = parse_json(text);
    if (!node) return std::unexpected(std::move(node.error()));
    return node->to_value();
}

}  // namespace vantorelle

// Python's json module as an outside reader: seeded random documents printed
// by the layer must load as exactly the values that built them (key order,
// int versus float, the sign of zero, U+FFFD for invalid UTF-8 as Python's
// own decoder replaces it), and every double must carry the digits of
// Python's repr.

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "json/text.hpp"
#include "json/value.hpp"
#include "support/scratch_dir.hpp"
#include "util/random.hpp"

namespace vantorelle {
namespace {

// Builds random JSON values together with Python expressions for what they must load as. All
// choices come from one seeded generator, so adding, removing or reordering a draw changes every
// document after it. Each double drawn for a document is also kept in doubles_ for the separate
// check of its digits.
class Generator {
public:
    explicit Generator(std::uint64_t seed) : rng_(seed) {}

    std::uint64_t below(std::uint64_t n) { return rng_.below(n); }

    double random_double() {
        switch (below(6)) {
            // Whole numbers from -1000000 to 1000000, which must still load in Python as float and
            // not as int.
            case 0: return static_cast<double>(static_cast<std::int64_t>(below(2000001)) - 1000000);
            case 1: return static_cast<double>(below(100000)) / 1000.0;
            // An integer below 2^20 scaled by a power of two from -60 to 59, so the value is exact
            // in binary but often long in decimal.
            case 2: return std::ldexp(static_cast<double>(below(1u << 20)), static_cast<int>(below(120)) - 60);
            case 3: {
                // Both zeros, the smallest and largest positive doubles, and values around powers
                // of ten, where the written form or the number of digits changes.
                const double specials[] = {0.0, -0.0, 1e-5, 9.999999999999999e-6, 1e15, 1e16, 9999999999999998.0,
                                           5e-324, std::numeric_limits<double>::max(), 0.1, 1.0 / 3.0, -2.5e-7};
                return specials[below(std::size(specials))];
            }
            default: {
                // Any finite bit pattern.
                for (;;) {
                    // Random bits can also form an infinity or a NaN; those are drawn again.
                    const double d = std::bit_cast<double>(rng_.next_u64());
                    if (std::isfinite(d)) return d;
                }
            }
        }
    }

    std::string random_bytes(bool valid_only) {
        static const char* const pieces[] = {"a", "Z", "0", " ", "\"", "\\", "/", "\x7f", "\b", "\t", "\n", "\f",
                                             "\r", "\x01", "\x1f", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
                                             "\xEF\xBF\xBF", "\xC2\x80"};
        static const char* const broken[] = {"\xFF", "\xC3", "\xE2\x82", "\xED\xA0\x80", "\xC0\xAF", "\xF4\x90\x80\x80",
                                             "\x80"};
        std::string s;
        const auto n = below(8);
        for (std::uint64_t i = 0; i < n; ++i) {
            // Broken pieces are mixed in only where the caller allows them, about one in eight.
            // Neighbours can combine: "\xC3" followed by "\x80" is one valid character. The
            // expected text is therefore decoded from the whole string, not piece by piece.
            if (!valid_only && below(8) == 0) {
                s += broken[below(std::size(broken))];
            } else {
                s += pieces[below(std::size(pieces))];
            }
        }
        return s;
    }

    // The value, and the Python expression of what it must load as.
    JsonValue value(int depth, std::string& py) {
        // From depth 4 on, only picks 0 to 6 are possible, all of them scalars. This is what ends
        // the recursion through arrays and objects.
        const auto pick = below(depth >= 4 ? 7 : 9);
        switch (pick) {
            case 0: py += "None"; return JsonValue();
            case 1: {
                const bool b = below(2) == 1;
                py += b ? "True" : "False";
                return JsonValue(b);
            }
            case 2: {
                // Half of these use the full 64 bits, so values above the signed maximum occur;
                // the rest stay small.
                const std::uint64_t u = below(2) ? rng_.next_u64() : below(1000);
                py += std::to_string(u);
                return JsonValue(u);
            }
            case 3: {
                // Setting the top bit makes the signed value negative in every case, from -2^63 to
                // -1, so this branch covers what the unsigned one cannot.
                const auto i = static_cast<std::int64_t>(rng_.next_u64() | (std::uint64_t{1} << 63));
                py += std::to_string(i);
                return JsonValue(i);
            }
            case 4:
            case 5: {
                // About one in twenty is an infinity. JSON has no way to write it, so the expected
                // value is None.
                const double d = below(20) == 0 ? std::numeric_limits<double>::infinity() : random_double();
                // The hexadecimal form carries the exact bits, so no decimal rounding can blur the
                // expected value.
                py += std::isfinite(d) ? fmt::format("float.fromhex('{:a}')", d) : "None";
                doubles_.push_back(d);
                return JsonValue(d);
            }
            case 6: {
                const std::string s = random_bytes(false);
                py += python_text(s);
                return JsonValue(s);
            }
            case 7: {
                JsonArray a;
                py += "[";
                const auto n = below(5);
                for (std::uint64_t k = 0; k < n; ++k) {
                    a.push_back(value(depth + 1, py));
                    py += ",";
                }
                py += "]";
                return JsonValue(std::move(a));
            }
            default: {
                // Built in random order; Python must meet the keys in byte order.
                JsonObject o;
                // Members are kept as pairs of key and expression because the keys must be sorted
                // before any Python text is written. Each value therefore gets its own string
                // instead of adding to py directly.
                std::vector<std::pair<std::string, std::string>> members;
                const auto n = below(5);
                for (std::uint64_t k = 0; k < n; ++k) {
                    std::string key = random_bytes(true);
                    std::string member_py;
                    JsonValue v = value(depth + 1, member_py);
                    // A repeated key replaces the earlier member, matching what insert does to the
                    // object, so the expectation holds the last value only.
                    std::erase_if(members, [&](const auto& m) { return m.first == key; });
                    members.emplace_back(key, member_py);
                    o.insert(key, std::move(v));
                }
                // std::string compares characters as unsigned bytes, which gives the byte order
                // wanted. Keys are unique by now, so the expressions never decide the order.
                std::sort(members.begin(), members.end());
                // A Python dict keeps insertion order, so building it from a list of pairs lets
                // the checker compare the order of keys as well.
                py += "dict([";
                for (const auto& [key, member_py] : members) {
                    py += "(" + python_text(key) + "," + member_py + "),";
                }
                py += "])";
                return JsonValue(std::move(o));
            }
        }
    }

    std::vector<double>& doubles() { return doubles_; }

private:
    // Every byte is written as \xNN, so quotes, backslashes and line feeds cannot end the literal
    // or break the rule of one expression per line. The cast keeps bytes from 0x80 up from being
    // formatted as negative numbers.
    static std::string python_text(std::string_view bytes) {
        std::string out = "b'";
        for (const char c : bytes) out += fmt::format("\\x{:02x}", static_cast<unsigned char>(c));
        return out + "'.decode('utf-8','replace')";
    }

    SeededRng rng_;
    std::vector<double> doubles_;
};

// Takes the documents, the expected expressions and the doubles, in that order. Types are compared
// first because Python holds 1 == 1.0 and True == 1, and signs separately because 0.0 == -0.0. The
// digit check drops the exponent, the point and outer zeros, so 1e+16 and 10000000000000000.0 both
// reduce to "1": the notation may differ, the significant digits may not.
constexpr const char* kChecker = R"PY(
import json, math, sys

def same(a, b):
    if type(a) is not type(b):
        return False
    if isinstance(a, float):
        return a == b and math.copysign(1.0, a) == math.copysign(1.0, b)
    if isinstance(a, list):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, dict):
        return list(a.keys()) == list(b.keys()) and all(same(a[k], b[k]) for k in a)
    return a == b

def digits(text):
    mantissa = text.lower().lstrip('-').split('e')[0].replace('.', '')
    return mantissa.strip('0') or '0'

bad = 0
docs = open(sys.argv[1], encoding='utf-8').read().split('\x1e')
wants = open(sys.argv[2]).read().splitlines()
for n, (doc, want) in enumerate(zip(docs, wants)):
    got = json.loads(doc)
    if not same(got, eval(want)):
        print('document', n, 'differs:', doc[:200]); bad += 1
for line in open(sys.argv[3]).read().splitlines():
    text, hexed = line.split(' ')
    x = float.fromhex(hexed)
    if float(text) != x or math.copysign(1.0, float(text)) != math.copysign(1.0, x):
        print('does not read back:', text, hexed); bad += 1
    elif digits(text) != digits(repr(x)):
        print('digits differ from repr:', text, repr(x)); bad += 1
print('bad', bad)
sys.exit(1 if bad else 0)
)PY";

TEST(JsonPythonOracle, RandomDocumentsLoadAsTheValuesThatBuiltThem) {
    test_support::ScratchDir dir("vt-json-python");
    const auto docs_path = dir.path() / "docs.txt";
    const auto wants_path = dir.path() / "wants.txt";
    const auto doubles_path = dir.path() / "doubles.txt";
    const auto script_path = dir.path() / "check.py";
    const auto output_path = dir.path() / "output.txt";

    // The fixed seed gives the same documents on every run, so a reported document number can be
    // reproduced.
    Generator gen(20261217);
    std::ofstream docs(docs_path, std::ios::binary);
    std::ofstream wants(wants_path, std::ios::binary);
    for (int i = 0; i < 400; ++i) {
        std::string py;
        const JsonValue v = gen.value(0, py);
        // JSON strings must escape control characters, so this byte cannot occur inside a
        // document. A line feed would not do as separator, because indented documents contain
        // them.
        if (i > 0) docs << '\x1e';
        // Every fourth document uses the indented form, so both writers are checked against the
        // same expectations.
        docs << (i % 4 == 0 ? to_json_text_indented(v) : to_json_text(v));
        wants << py << '\n';
    }
    // Adds to the doubles already collected from the documents, so the digit check does not depend
    // on how many those happened to contain.
    for (int i = 0; i < 2000; ++i) gen.doubles().push_back(gen.random_double());
    // Python reads these files from another process, so buffered data has to be on disk before the
    // command starts.
    docs.close();
    wants.close();
    std::ofstream doubles(doubles_path);
    for (const double d : gen.doubles()) {
        // Infinities collected in the documents are left out, since their JSON text is not a
        // number to read back.
        if (std::isfinite(d)) doubles << json_double_text(d) << ' ' << fmt::format("{:a}", d) << '\n';
    }
    doubles.close();
    // The temporary stream closes at the end of this statement, so the script is complete before
    // it is run.
    std::ofstream(script_path) << kChecker;

    // Standard error is redirected after standard output and so reaches the same file; a Python
    // traceback then shows up in the failure message.
    const std::string command = fmt::format("python3 '{}' '{}' '{}' '{}' > '{}' 2>&1", script_path.string(),
                                            docs_path.string(), wants_path.string(), doubles_path.string(),
                                            output_path.string());
    const int status = std::system(command.c_str());
    std::ifstream out(output_path);
    std::stringstream text;
    text << out.rdbuf();
    EXPECT_EQ(status, 0) << text.str();
    // The final count is printed only when the checker reaches its end, so finding it shows that
    // the comparison ran through.
    EXPECT_NE(text.str().find("bad 0"), std::string::npos) << text.str();
}

}  // namespace
}  // namespace vantorelle

// Python's json module as an outside reader: every golden line and a few
// hundred seeded random records must parse, as strict UTF-8 JSON, to exactly
// the object the record describes (key order, number types, the sign of
// zero, strings after U+FFFD replacement included).

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "events/fields.hpp"
#include "events/fixtures.hpp"
#include "support/scratch_dir.hpp"
#include "util/random.hpp"

namespace vantorelle {
namespace {

using namespace event_fields;

// Gives the exclusive upper bound for drawing an enum value. The cast in compound_impl relies on
// values running from 0 without gaps. The literal counts must follow their enums, or a new value
// is never drawn.
template <typename E>
constexpr std::size_t enum_count() {
    if constexpr (std::is_same_v<E, Color>) {
        return 2;
    } else if constexpr (std::is_same_v<E, GameOutcome>) {
        return 4;
    } else if constexpr (std::is_same_v<E, Termination>) {
        return kTerminationCount;
    } else {
        return EnumInfo<E>::words.size();
    }
}

// ---- seeded random values of every kind ----

struct Gen {
    // All draws come from this one stream, so adding, removing or reordering a draw changes every
    // random value after it.
    SeededRng rng;

    bool coin() { return rng.below(2) == 0; }

    template <typename T>
    T integer() {
        // Half of the draws are the limits of T, where sign and width mistakes show. The default
        // case keeps only the low bits when T is narrower than 64 bits.
        switch (rng.below(4)) {
            case 0: return std::numeric_limits<T>::min();
            case 1: return std::numeric_limits<T>::max();
            case 2: return static_cast<T>(rng.below(100));
            default: return static_cast<T>(rng.next_u64());
        }
    }

    double finite_double() {
        static constexpr double edges[] = {0.0, -0.0, 1.0, 0.5, -1.5, 1e16, 1e-5, 9.999999999999999e15,
                                           9.99999e-6, 1e15, 123456789.125, 5e-324, 1.7976931348623157e308};
        switch (rng.below(3)) {
            case 0: return edges[rng.below(std::size(edges))];
            // Steps of one half from -1000.0 to 999.5; a draw of 3 gives -998.5.
            case 1: return static_cast<double>(rng.below(4000)) / 2.0 - 1000.0;
            default:
                // Any bit pattern is tried, so very large and very small magnitudes occur.
                // Infinities and NaNs are drawn again, since callers rely on a finite result.
                for (;;) {
                    const double d = std::bit_cast<double>(rng.next_u64());
                    if (std::isfinite(d)) return d;
                }
        }
    }

    std::string text() {
        // Mixes characters that JSON must escape, valid multi-byte sequences and malformed bytes.
        // Pieces are joined at random, so a cut-off sequence may be followed by ordinary text or
        // end the string.
        static constexpr std::string_view pieces[] = {
            "a", "Alpha", " ", "\"", "\\", "/", "\x7f", "\t", "\n", "\r", "\b", "\f", "\x01", "\x1f", "\xc3\xa9",
            "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xff", "\xc3", "\xe2\x82", "\xed\xa0\x80", "\xf4\x90\x80\x80",
            "\xc0\xaf", "e2e4", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1"};
        std::string s;
        // Zero to five pieces; the empty string is wanted too, because some fields are left out
        // when empty.
        const auto n = rng.below(6);
        for (std::uint64_t i = 0; i < n; ++i) s += pieces[rng.below(std::size(pieces))];
        return s;
    }

    template <typename Kind>
    kind_value_t<Kind> value() {
        if constexpr (std::is_same_v<Kind, U32>) {
            return integer<std::uint32_t>();
        } else if constexpr (std::is_same_v<Kind, U64> || std::is_same_v<Kind, Usize>) {
            return integer<std::uint64_t>();
        } else if constexpr (std::is_same_v<Kind, I32>) {
            return integer<std::int32_t>();
        } else if constexpr (std::is_same_v<Kind, I64>) {
            return integer<std::int64_t>();
        } else if constexpr (std::is_same_v<Kind, F64>) {
            return finite_double();
        } else if constexpr (std::is_same_v<Kind, Text>) {
            return text();
        } else if constexpr (std::is_same_v<Kind, Bool>) {
            return coin();
        } else {
            return compound<Kind>();
        }
    }

    template <typename Kind>
    auto compound() {
        // The null pointer is only a tag: its type picks the overload and lets it deduce the enum,
        // record or item type. It is never dereferenced.
        return compound_impl(static_cast<Kind*>(nullptr));
    }
    template <typename E>
    E compound_impl(Enum<E>*) {
        return static_cast<E>(rng.below(enum_count<E>()));
    }
    template <typename R>
    R compound_impl(Record<R>*) {
        return record<R>();
    }
    template <typename K>
    std::vector<kind_value_t<K>> compound_impl(List<K>*) {
        std::vector<kind_value_t<K>> items;
        // Zero to three items, so empty lists occur as well.
        const auto n = rng.below(4);
        for (std::uint64_t i = 0; i < n; ++i) items.push_back(value<K>());
        return items;
    }

    template <typename R>
    R record() {
        R r{};
        // The comma fold fills fields strictly in list order, which keeps the draws repeatable.
        // Nested records come back here through value.
        std::apply([&](const auto&... f) { (fill(r, f), ...); }, Fields<R>::list);
        return r;
    }

    template <typename R, typename F>
    void fill(R& r, const F&) {
        using Kind = typename F::kind;
        auto& v = r.*(F::member);
        // These two marks belong to optional members, which are left unset about half the time.
        if constexpr (F::mark == Mark::Omitted || F::mark == Mark::Null) {
            if (coin()) {
                v.reset();
            } else if constexpr (std::is_same_v<Kind, F64>) {
                // An optional float that is lost is written null.
                static constexpr double lost[] = {std::numeric_limits<double>::quiet_NaN(),
                                                  std::numeric_limits<double>::infinity(),
                                                  -std::numeric_limits<double>::infinity()};
                // About a quarter of the floats that are set are not finite. The key is still
                // expected, with None as its value, even under the Omitted mark.
                v = rng.below(4) == 0 ? lost[rng.below(3)] : finite_double();
            } else {
                v = value<Kind>();
            }
        } else {
            // A required float must be finite here, because serialization refuses the record
            // otherwise.
            v = value<Kind>();
        }
    }

    // Turns a runtime index into a compile-time type by counting up: kind 2 fails against 0 and 1,
    // then builds alternative 2. The last branch ends the recursion.
    template <std::size_t I = 0>
    Event event(std::size_t kind) {
        if constexpr (I < kEventKindCount) {
            if (kind == I) return Event(record<std::variant_alternative_t<I, Event::Data>>());
            return event<I + 1>(kind);
        } else {
            return Event{};
        }
    }
};

// ---- the same record as a Python literal ----

std::string hex(std::string_view bytes) {
    // Read as unsigned char so that bytes from 0x80 up give two digits instead of a sign-extended
    // number. Hex also keeps quotes, backslashes and malformed bytes out of the Python source.
    std::string out;
    for (unsigned char c : bytes) out += fmt::format("{:02x}", c);
    return out;
}

// Builds the expected value from the same field lists but without calling the serializer, so an
// error in the JSON writing cannot appear on both sides.
struct Py {
    template <typename Kind, typename T>
    static std::string value(const T& v) {
        if constexpr (std::is_same_v<Kind, F64>) {
            // A hexadecimal float carries the exact bits, the sign of zero included; 0.5 becomes
            // 0x1p-1. No decimal rounding can hide a difference.
            return std::isfinite(v) ? fmt::format("float.fromhex('{:a}')", v) : std::string("None");
        } else if constexpr (std::is_same_v<Kind, Text>) {
            return "S('" + hex(v) + "')";
        } else if constexpr (std::is_same_v<Kind, Bool>) {
            // Must come before the integer branch, since bool is an integral type too: it would
            // print 1, which the checker does not accept for True.
            return v ? "True" : "False";
        } else if constexpr (std::is_integral_v<T>) {
            return std::to_string(v);
        } else {
            return compound(static_cast<Kind*>(nullptr), v);
        }
    }
    template <typename E>
    static std::string compound(Enum<E>*, E v) {
        return "'" + std::string(to_word(v)) + "'";
    }
    template <typename R>
    static std::string compound(Record<R>*, const R& r) {
        return "O([" + members(r) + "])";
    }
    template <typename K, typename T>
    static std::string compound(List<K>*, const std::vector<T>& items) {
        std::string out = "[";
        // Python allows the trailing comma, so the last item needs no special case.
        for (const T& item : items) out += value<K>(item) + ",";
        return out + "]";
    }

    template <typename R>
    static std::string members(const R& r) {
        std::string out;
        std::apply([&](const auto&... f) { (member(out, r, f), ...); }, Fields<R>::list);
        return out;
    }
    template <typename R, typename F>
    static void member(std::string& out, const R& r, const F& f) {
        using Kind = typename F::kind;
        const auto& v = r.*(F::member);
        const std::string key = "('" + std::string(f.key) + "',";
        // An unset optional drops its key under Omitted but keeps it with None under Null, so the
        // reader can tell a missing key from a null one.
        if constexpr (F::mark == Mark::Omitted) {
            if (v) out += key + value<Kind>(*v) + "),";
        } else if constexpr (F::mark == Mark::Null) {
            out += key + (v ? value<Kind>(*v) : std::string("None")) + "),";
        } else if constexpr (F::mark == Mark::OnlyWhenTrue) {
            if (v) out += key + "True),";
        } else if constexpr (F::mark == Mark::OmittedWhenEmpty) {
            if (!v.empty()) out += key + value<Kind>(v) + "),";
        } else {
            out += key + value<Kind>(v) + "),";
        }
    }

    static std::string logged(const LoggedEvent& e) {
        std::string out = fmt::format("O([('seq',{}),('t_ms',{}),('wall_ms',{}),('type','{}'),", e.seq, e.t_ms,
                                      e.wall_ms, e.event.tag());
        // The event's own fields follow the four common ones in the same object, not in a nested
        // one.
        std::visit([&](const auto& kind) { out += members(kind); }, e.event.data);
        return out + "])";
    }
};

// O keeps the pairs as a tuple, so key order and repeated keys count, and its marker tells an
// object from a list. Python's parser accepts NaN and Infinity by default; refuse turns them into
// errors.
constexpr std::string_view kPrelude = R"(
import json, struct, sys

def O(pairs): return ('{}', tuple(pairs))
def S(h): return bytes.fromhex(h).decode('utf-8', 'replace')
def refuse(token): raise ValueError('not JSON: ' + token)
)";

// Types are compared first because Python holds 1, 1.0 and True equal. Floats are compared by
// their packed bytes, which separates 0.0 from -0.0.
constexpr std::string_view kChecker = R"(
def same(a, b):
    if type(a) is not type(b): return False
    if isinstance(a, float): return struct.pack('<d', a) == struct.pack('<d', b)
    if isinstance(a, (tuple, list)): return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    return a == b

bad = 0
for name, line, expected in CASES:
    try:
        got = json.loads(bytes.fromhex(line).decode('utf-8'), object_pairs_hook=O, parse_constant=refuse)
    except Exception as e:
        print(name, 'unreadable:', e); bad += 1; continue
    if not same(got, expected):
        print(name, 'differs:\n  got      ', got, '\n  expected ', expected); bad += 1
print(len(CASES), 'records,', bad, 'wrong')
sys.exit(1 if bad else 0)
)";

TEST(PythonReadsTheLog, GoldenAndSeededRecords) {
    std::string cases = "CASES = [\n";
    // An ASSERT here leaves only the lambda: the failed record is not added, and the loops go on
    // with the next one.
    const auto add = [&](const std::string& name, const LoggedEvent& e) {
        std::string line;
        ASSERT_TRUE(e.serialize(line).has_value()) << name;
        ASSERT_EQ(line.find('\n'), std::string::npos) << name;
        // The name goes between single quotes unescaped, so it must not contain a quote, a
        // backslash or a newline.
        cases += "('" + name + "', '" + hex(line) + "', " + Py::logged(e) + "),\n";
    };
    for (const auto& g : event_fixtures::goldens()) add(std::string("golden: ") + g.name, g.record);
    // The fixed seed makes each run generate the same records, so a reported name leads back to
    // the same data.
    Gen gen{SeededRng(20261217)};
    for (int round = 0; round < 30; ++round) {
        for (std::size_t kind = 0; kind < kEventKindCount; ++kind) {
            // Braced initialization evaluates left to right, so these four draws have a fixed
            // order.
            const LoggedEvent e{gen.integer<std::uint64_t>(), gen.integer<std::uint64_t>(),
                                gen.integer<std::int64_t>(), gen.event(kind)};
            add(fmt::format("random {} #{}", kEventTags[kind], round), e);
        }
    }
    cases += "]\n";

    test_support::ScratchDir dir("vt-events-python");
    const auto script = dir.path() / "check.py";
    const auto output = dir.path() / "out.txt";
    // The temporary stream is closed at the end of the statement, so the script is complete on
    // disk before Python starts.
    std::ofstream(script) << kPrelude << cases << kChecker;
    // Standard error is sent after standard output into the same file, so a traceback or a missing
    // interpreter also ends up in the report.
    const std::string command = "python3 '" + script.string() + "' > '" + output.string() + "' 2>&1";
    const int status = std::system(command.c_str());
    std::ifstream in(output);
    std::stringstream report;
    report << in.rdbuf();
    EXPECT_EQ(status, 0) << report.str();
}

}  // namespace
}  // namespace vantorelle

// What the log writer writes, the decoder reads back as the same event: the
// golden lines, and seeded random records of every kind built by walking the
// same field lists, with the members in any order.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "events/decode.hpp"
#include "events/fixtures.hpp"
#include "util/random.hpp"
#include "util/text.hpp"

namespace vantorelle {
namespace {

namespace ef = event_fields;

DecodeResult<Event> decode_members(const std::vector<JsonMember>& members) { return decode_event(members); }

// The same members with "type" first, "type" last, and shuffled.
std::vector<std::vector<JsonMember>> reorderings(const std::vector<JsonMember>& members, SeededRng& rng) {
    // Splitting by key keeps the other members in their written order, so the two built orders
    // differ only in where "type" stands.
    std::vector<JsonMember> first;
    std::vector<JsonMember> rest;
    for (const auto& m : members) (m.key == "type" ? first : rest).push_back(m);
    std::vector<JsonMember> type_first = first;
    type_first.insert(type_first.end(), rest.begin(), rest.end());
    std::vector<JsonMember> type_last = rest;
    type_last.insert(type_last.end(), first.begin(), first.end());
    // The shuffle draws from the caller's generator. In the random test that generator also builds
    // the records, so a change here alters every record that follows.
    std::vector<JsonMember> shuffled = members;
    rng.shuffle(shuffled);
    return {type_first, type_last, shuffled};
}

// What a golden record reads back as: a lost elo is absent, bytes that were
// not UTF-8 were written as U+FFFD.
Event as_read_back(Event e) {
    if (auto* s = std::get_if<Event::StandingsSnapshot>(&e.data)) {
        for (auto& row : s->rows) {
            // JSON has no form for NaN or infinity. Without the reset a NaN elo could not match
            // anyway, since NaN never equals itself.
            if (row.elo && !std::isfinite(*row.elo)) row.elo.reset();
        }
    }
    if (auto* err = std::get_if<Event::EngineError>(&e.data)) {
        // Only these three texts go through the replacement. A golden with broken UTF-8 in another
        // field would need its own line here.
        err->engine = lossy_utf8(err->engine);
        err->kind = lossy_utf8(err->kind);
        err->detail = lossy_utf8(err->detail);
    }
    return e;
}

TEST(EventRoundTrip, GoldenLinesReadBackInAnyMemberOrder) {
    SeededRng rng(11);
    for (const auto& g : event_fixtures::goldens()) {
        SCOPED_TRACE(g.name);
        auto node = parse_json(g.line);
        ASSERT_TRUE(node) << node.error().message();
        const Event expected = as_read_back(g.record.event);
        auto read = decode_members(node->members());
        ASSERT_TRUE(read) << read.error();
        EXPECT_EQ(*read, expected);
        for (const auto& order : reorderings(node->members(), rng)) {
            auto again = decode_members(order);
            ASSERT_TRUE(again) << again.error();
            EXPECT_EQ(*again, expected);
        }
    }
}

// ---- random records, built from the field lists ----

class RandomRecords {
public:
    explicit RandomRecords(std::uint64_t seed) : rng_(seed) {}

    template <typename R>
    R record(int depth = 0) {
        R r{};
        // The fold calls fill once per listed field, from left to right. A field added to the list
        // is therefore covered without a change here, but it shifts the random draws of all later
        // fields.
        std::apply([&](const auto&... f) { (fill(f, r, depth), ...); }, ef::Fields<R>::list);
        return r;
    }

    SeededRng& rng() { return rng_; }

private:
    template <typename F, typename R>
    void fill(const F&, R& r, int depth) {
        using Kind = typename F::kind;
        auto& member = r.*(F::member);
        using M = std::remove_cvref_t<decltype(member)>;
        // Strings and vectors have a value_type too, so has_value is what singles out the
        // optionals. One optional in three is left absent, and a present one is filled in place as
        // if it were a plain member.
        if constexpr (requires { typename M::value_type; member.has_value(); }) {
            if (rng_.below(3) == 0) {
                member.reset();
            } else {
                member.emplace();
                value(Kind{}, *member, depth);
            }
        } else {
            value(Kind{}, member, depth);
        }
    }

    std::uint64_t wide() {
        // Boundaries and small values more often than chance would give them.
        switch (rng_.below(4)) {
            case 0: return rng_.below(10);
            // Gives 2^64-1, 2^64-2 or 2^64-3. Cut down by the narrower overloads, 2^64-1 becomes
            // 4294967295 as a u32 and -1 as an i32 or i64.
            case 1: return ~std::uint64_t{0} - rng_.below(3);
            default: return rng_.next_u64();
        }
    }

    void value(ef::U32, std::uint32_t& v, int) { v = static_cast<std::uint32_t>(wide()); }
    void value(ef::U64, std::uint64_t& v, int) { v = wide(); }
    void value(ef::Usize, std::uint64_t& v, int) { v = wide(); }
    void value(ef::I32, std::int32_t& v, int) { v = static_cast<std::int32_t>(wide()); }
    void value(ef::I64, std::int64_t& v, int) { v = static_cast<std::int64_t>(wide()); }
    void value(ef::Bool, bool& v, int) { v = rng_.below(2) == 1; }
    void value(ef::F64, double& v, int) {
        static constexpr double kEdges[] = {0.0, -0.0, 0.5, 1.0, 1e16, 1e-5, 9.999999999999999e15, 5e-324,
                                            1.7976931348623157e308, -1.5e-7, 0.1};
        if (rng_.below(3) == 0) {
            v = kEdges[rng_.below(std::size(kEdges))];
            return;
        }
        // Random bits can spell NaN or infinity, which JSON numbers cannot hold, so those are
        // drawn again.
        do {
            v = std::bit_cast<double>(rng_.next_u64());
        } while (!std::isfinite(v));
    }
    void value(ef::Text, std::string& v, int) {
        // Each piece is whole UTF-8, so any joining of them stays valid and must come back byte
        // for byte. The NUL piece needs its explicit length, because a plain literal would end
        // before it.
        static constexpr std::string_view kPieces[] = {"a", "Z", "0", " ", "\"", "\\", "/", "\n", "\t", "\x01",
                                                       "\x1f", "\x7f", std::string_view("\0", 1), "\xc3\xa9",
                                                       "\xe2\x82\xac", "\xf0\x9d\x84\x9e", "type", ":"};
        v.clear();
        for (auto n = rng_.below(8); n > 0; --n) v += kPieces[rng_.below(std::size(kPieces))];
    }
    template <typename E>
    void value(ef::Enum<E>, E& v, int) {
        // The cast below relies on enumerators running from 0 to count - 1. The last branch takes
        // its count from the terminations, so another enum outside ConfigEnum needs a branch of
        // its own.
        std::size_t count = 0;
        if constexpr (ConfigEnum<E>) {
            count = EnumInfo<E>::words.size();
        } else if constexpr (std::is_same_v<E, Color>) {
            count = 2;
        } else if constexpr (std::is_same_v<E, GameOutcome>) {
            count = 4;
        } else {
            count = kTerminationCount;
        }
        v = static_cast<E>(rng_.below(count));
    }
    template <typename R>
    void value(ef::Record<R>, R& v, int depth) {
        v = record<R>(depth + 1);
    }
    template <typename K, typename T>
    void value(ef::List<K>, std::vector<T>& v, int depth) {
        // An event's own list gets up to three elements. A record in it is built at depth 2, so a
        // list inside that record gets at most one.
        v.clear();
        // Shorter lists deeper down keep the records small.
        for (auto n = rng_.below(depth < 2 ? 4 : 2); n > 0; --n) value(K{}, v.emplace_back(), depth + 1);
    }

    SeededRng rng_;
};

template <std::size_t I>
Event random_event(RandomRecords& gen) {
    return Event(gen.record<std::variant_alternative_t<I, Event::Data>>());
}

TEST(EventRoundTrip, RandomRecordsOfEveryKindReadBack) {
    using Maker = Event (*)(RandomRecords&);
    constexpr auto makers = []<std::size_t... I>(std::index_sequence<I...>) {
        return std::array<Maker, kEventKindCount>{&random_event<I>...};
    }(std::make_index_sequence<kEventKindCount>{});

    RandomRecords gen(20261217);
    for (std::size_t kind = 0; kind < kEventKindCount; ++kind) {
        for (int n = 0; n < 60; ++n) {
            // Braces evaluate their elements from left to right, so the draws happen in a fixed
            // order and the seed gives the same records with any compiler.
            const LoggedEvent record{gen.rng().next_u64(), gen.rng().next_u64(),
                                     static_cast<std::int64_t>(gen.rng().next_u64()), makers[kind](gen)};
            std::string line;
            ASSERT_TRUE(record.serialize(line)) << kEventTags[kind];
            auto node = parse_json(line);
            ASSERT_TRUE(node) << line << "\n" << node.error().message();
            // No as_read_back is needed, since the generator makes only finite floats and valid
            // UTF-8.
            for (const auto& order : reorderings(node->members(), gen.rng())) {
                auto read = decode_members(order);
                ASSERT_TRUE(read) << line << "\n" << read.error();
                ASSERT_EQ(*read, record.event) << line;
            }
        }
    }
}

}  // namespace
}  // namespace vantorelle

// The blossom matching against an exhaustive search on small random graphs:
// the same cardinality and weight, and every pair of every best perfect
// matching among the edges it reports tight. Weights spread over two words
// exercise the carries of the wide integers.

#include <algorithm>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "dutch/weighted_matching.hpp"
#include "dutch/wide_int.hpp"
#include "util/random.hpp"

namespace vantorelle::dutch_detail {
namespace {

using W = Wide<2>;

struct Best {
    int pairs = -1;
    W weight;
    std::vector<std::vector<int>> matchings;  // edge indices of every best one
};

// Every matching, by brute force.
Best exhaustive(int n, const std::vector<MatchingEdge>& edges, const std::vector<W>& weights) {
    Best best;
    std::vector<char> used(n, 0);
    std::vector<int> chosen;
    std::function<void(int, int, W)> walk = [&](int v, int pairs, W weight) {
        while (v < n && used[v]) ++v;
        if (v == n) {
            if (pairs > best.pairs || (pairs == best.pairs && best.weight < weight)) {
                best = {pairs, weight, {chosen}};
            } else if (pairs == best.pairs && weight == best.weight) {
                best.matchings.push_back(chosen);
            }
            return;
        }
        used[v] = 1;
        walk(v + 1, pairs, weight);  // v stays unmatched
        for (std::size_t k = 0; k < edges.size(); ++k) {
            const auto& e = edges[k];
            const int u = e.a == v ? e.b : e.b == v ? e.a : -1;
            if (u < 0 || used[u]) continue;
            used[u] = 1;
            chosen.push_back(static_cast<int>(k));
            walk(v + 1, pairs + 1, weight + weights[k]);
            chosen.pop_back();
            used[u] = 0;
        }
        used[v] = 0;
    };
    walk(0, 0, W{});
    return best;
}

TEST(WeightedMatchingTest, AgreesWithExhaustiveSearch) {
    SeededRng rng(20261217);
    for (int round = 0; round < 400; ++round) {
        SCOPED_TRACE(::testing::Message() << "graph " << round);
        const int n = 2 + static_cast<int>(rng.below(9));
        const auto density = 30 + rng.below(70);
        // Few distinct weights make ties and blossoms; the high word decides first.
        const auto spread = 1 + rng.below(round % 3 == 0 ? 2 : 6);
        std::vector<MatchingEdge> edges;
        std::vector<W> weights;
        for (int a = 0; a < n; ++a)
            for (int b = a + 1; b < n; ++b) {
                if (rng.below(100) >= density) continue;
                edges.push_back({a, b});
                weights.push_back(W::shifted(rng.below(spread), 64) + W::shifted(rng.below(spread), 3));
            }
        const auto best = exhaustive(n, edges, weights);
        WeightedMatching<W> m(n, edges, weights);
        const auto mate = m.solve();
        int pairs = 0;
        W weight;
        for (std::size_t k = 0; k < edges.size(); ++k) {
            if (mate[edges[k].a] != edges[k].b) continue;
            EXPECT_EQ(mate[edges[k].b], edges[k].a);
            ++pairs;
            weight += weights[k];
        }
        ASSERT_EQ(pairs, best.pairs);
        ASSERT_TRUE(weight == best.weight);
        if (2 * pairs != n) continue;
        const auto tight = m.tight();
        for (const auto& matching : best.matchings)
            for (int k : matching) EXPECT_TRUE(tight[k]) << "edge " << edges[k].a << "-" << edges[k].b;
    }
}

}  // namespace
}  // namespace vantorelle::dutch_detail

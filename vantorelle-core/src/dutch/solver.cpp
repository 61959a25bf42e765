/*
 * Pairs one round by checking the input, ranking the available players, taking out a bye when
 * their number is odd, and matching the rest. PairRules works out facts and past meetings once,
 * and both the bye search and the matcher ask it for legal pairs. WeightLayout packs each pair's
 * cost into one wide integer, so a weighted matching can find the best quality; RoundMatcher then
 * settles the key order among the pairs that quality allows. The bye must leave before the
 * matching, since a complete pairing needs an even number. Boards are numbered last.
 */
#include "dutch/solver.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "dutch/pair_facts.hpp"
#include "dutch/weighted_matching.hpp"
#include "dutch/wide_int.hpp"

namespace vantorelle {

namespace {

// The pair rules over facts worked out once per call.
class PairRules {
public:
    // Builds the facts and the meeting table for every player of the input, so pair queries take
    // positions in input.players, whether or not the player is available.
    explicit PairRules(const DutchRoundInput& input) : input_(input), n_(input.players.size()), met_(n_ * n_, 0) {
        facts_.reserve(n_);
        for (std::size_t i = 0; i < n_; ++i) facts_.push_back(dutch_detail::facts_of(input, i));
        // The keys are views into the ids held by the input, so nothing is copied; the map lives
        // only as long as this constructor.
        std::unordered_map<std::string_view, std::vector<std::size_t>> by_id;
        for (std::size_t i = 0; i < n_; ++i) by_id[input.players[i].id].push_back(i);
        for (std::size_t a = 0; a < n_; ++a)
            for (const auto& e : input.players[a].history) {
                // Byes and forfeits are no meeting, so those two may still be paired.
                if (!e.played || !e.opponent) continue;
                // An opponent id that is not among the input's players is skipped.
                if (auto it = by_id.find(*e.opponent); it != by_id.end())
                    for (auto b : it->second) met_[a * n_ + b] = 1;
            }
    }

    bool compatible(std::size_t a, std::size_t b) const {
        // Row a comes from a's own history, the same direction that dutch_compatible reads.
        return met_[a * n_ + b] == 0 && dutch_detail::colours_compatible(facts_[a], facts_[b]);
    }
    std::optional<dutch_detail::PairAllocation> allocate(std::size_t a, std::size_t b) const {
        return dutch_detail::allocate(facts_[a], facts_[b], input_.initial_color);
    }
    const DutchRoundInput& input() const { return input_; }

private:
    // Held by reference: the input must outlive this object and stay unchanged, or the cached
    // facts no longer fit it.
    const DutchRoundInput& input_;
    std::size_t n_;
    std::vector<dutch_detail::PlayerFacts> facts_;
    // An n by n table, with the player as row and the opponent as column; 1 marks a played
    // meeting.
    std::vector<std::uint8_t> met_;
};

// Keeps the order of the remaining players, which pairable needs because it takes the front one as
// the next to pair.
std::vector<std::size_t> without(const std::vector<std::size_t>& list, std::size_t a, std::size_t b) {
    std::vector<std::size_t> out;
    out.reserve(list.size());
    for (auto p : list)
        if (p != a && p != b) out.push_back(p);
    return out;
}

void sort_desc(std::vector<std::int32_t>& v) { std::sort(v.begin(), v.end(), std::greater<>()); }

}  // namespace

// Sorts the difference lists largest first, so qualities gathered from the same pairs in another
// order compare equal. The transposition keys stay as they are, because their order carries
// meaning.
void normalize_dutch_quality(DutchQuality& quality) {
    sort_desc(quality.score_diffs);
    sort_desc(quality.downfloat_previous_diffs);
    sort_desc(quality.upfloat_previous_diffs);
    sort_desc(quality.downfloat_two_before_diffs);
    sort_desc(quality.upfloat_two_before_diffs);
}

// Less means that `first` gets the lower board number. A pair with scores 6 and 5 goes before one
// with 6 and 4: the maximum is 6 in both, and the sum 11 beats 10.
std::weak_ordering compare_boards(const DutchRoundInput& input, const DutchPair& first, const DutchPair& second) {
    struct Board {
        std::int64_t max_score;
        std::int64_t sum;
        std::uint32_t low_tpn;
    };
    const auto board = [&](const DutchPair& p) {
        const auto& a = input.players[p.top];
        const auto& b = input.players[p.opponent];
        return Board{std::max<std::int64_t>(a.score_half, b.score_half),
                     static_cast<std::int64_t>(a.score_half) + b.score_half, std::min(a.tpn, b.tpn)};
    };
    const auto x = board(first);
    const auto y = board(second);
    // The operands are swapped because higher scores come first, unlike the pairing number below.
    if (x.max_score != y.max_score) return y.max_score <=> x.max_score;
    if (x.sum != y.sum) return y.sum <=> x.sum;
    return x.low_tpn <=> y.low_tpn;
}

namespace {

// The ranking order: higher score first, then lower pairing number. Unique pairing numbers make it
// a strict order with no ties.
bool ranks_before(const DutchRoundInput& input, std::size_t a, std::size_t b) {
    const auto& pa = input.players[a];
    const auto& pb = input.players[b];
    if (pa.score_half != pb.score_half) return pa.score_half > pb.score_half;
    return pa.tpn < pb.tpn;
}

using dutch_detail::MatchingEdge;
using dutch_detail::Wide;

// What one candidate pair's weight encodes, most significant first: its
// `DutchQuality` without the keys, then the rank of the pair in its top
// player's key order while that player is being settled.
struct EdgeCost {
    dutch_detail::PairCost cost;
    // Rank of the pair among the top player's candidates, 0 for the best; it stays 0 outside
    // rematch.
    std::uint32_t bonus = 0;
};

// The digits of the packed weight. Each digit counts something bad over a
// whole pairing and is wide enough for its greatest possible total, so no
// digit carries into the next and integer order is the record's order:
// score differences compare largest first, and lists of equal length (the
// counters before them are equal) compare as counts per value.
class WeightLayout {
public:
    WeightLayout(const std::vector<EdgeCost>& costs, std::size_t vertices) {
        // One more than the number of pairs a matching can hold, as an upper bound for counts.
        // With 8 vertices it is 5, which takes 3 bits and holds any count up to the possible 4.
        const std::uint64_t pairs = vertices / 2 + 1;
        std::vector<std::int32_t> diffs;
        std::array<std::vector<std::int32_t>, 4> floats;
        std::array<std::uint32_t, 8> counter_max{};
        std::uint32_t bonus_max = 0;
        for (const auto& e : costs) {
            // Pairs of equal score need no digit: complete pairings have the same number of pairs,
            // so the other counts already fix how many of these there are.
            if (e.cost.score_diff > 0) diffs.push_back(e.cost.score_diff);
            for (std::size_t k = 0; k < 8; ++k) counter_max[k] = std::max(counter_max[k], e.cost.counters[k]);
            for (std::size_t k = 0; k < 4; ++k)
                if (e.cost.float_diffs[k]) floats[k].push_back(*e.cost.float_diffs[k]);
            bonus_max = std::max(bonus_max, e.bonus);
        }
        const auto distinct_desc = [](std::vector<std::int32_t>& v) {
            std::sort(v.begin(), v.end(), std::greater<>());
            v.erase(std::unique(v.begin(), v.end()), v.end());
        };
        distinct_desc(diffs);
        // A larger difference gets a more significant digit. With 8 vertices and differences 2 and
        // 1, a pair at 2 weighs 8 and a pair at 1 weighs 1 if no other digits follow, so even four
        // pairs at 1 stay cheaper.
        for (auto d : diffs) digits_.push_back({Kind::Score, 0, d, pairs});
        // A counter that is zero on every edge cannot tell pairings apart and takes no bits.
        // Otherwise the bound is the largest value on an edge times the number of pairs, such as 5
        // * 2 = 10 in 4 bits.
        for (std::size_t k = 0; k < 8; ++k)
            if (counter_max[k] > 0) digits_.push_back({Kind::Counter, k, 0, pairs * counter_max[k]});
        for (std::size_t k = 0; k < 4; ++k) {
            distinct_desc(floats[k]);
            for (auto d : floats[k]) digits_.push_back({Kind::Float, k, d, pairs});
        }
        // Only the settled player's pairs carry a bonus, and at most one of them is chosen.
        if (bonus_max > 0) digits_.push_back({Kind::Bonus, 0, 0, bonus_max});
        // Score differences spread over hundreds of values would outgrow the
        // widest integer: the float-list digits, least significant first,
        // give way before the order breaks down.
        const auto width = [](const Digit& d) { return static_cast<unsigned>(std::bit_width(d.most)); };
        unsigned total = 0;
        for (const auto& d : digits_) total += width(d);
        // Going backwards keeps the lower indexes valid after an erase, and the loop ends as soon
        // as the rest fits.
        for (auto i = digits_.size(); total > kMaxBits && i-- > 0;)
            if (digits_[i].kind == Kind::Float) {
                total -= width(digits_[i]);
                digits_.erase(digits_.begin() + static_cast<std::ptrdiff_t>(i));
            }
        // Offsets are given from the least significant digit up, and only after the dropping
        // above, so that no gaps remain between digits.
        for (auto it = digits_.rbegin(); it != digits_.rend(); ++it) {
            it->offset = bits_;
            bits_ += static_cast<unsigned>(std::bit_width(it->most));
        }
    }

    // Room above the weights for the duals, which stay within a few
    // hundred times the greatest weight.
    std::size_t words() const { return (bits_ + 40) / 64 + 1; }
    // The most bits for which words() still answers 128: 8151 + 40 = 8191, and 8191 / 64 + 1 =
    // 128, the widest size best_matching offers.
    static constexpr unsigned kMaxBits = 128 * 64 - 41;

    // Weights from one layout can be added up over a matching and compared as plain integers,
    // because each digit has room for its total. N must be at least words().
    template <std::size_t N>
    Wide<N> pack(const EdgeCost& e) const {
        Wide<N> w;
        for (const auto& d : digits_) {
            const std::uint64_t v = value(d, e);
            if (v != 0) w += Wide<N>::shifted(v, d.offset);
        }
        return w;
    }

private:
    enum class Kind { Score, Counter, Float, Bonus };
    struct Digit {
        Kind kind;
        // Which counter or which float list the digit reads; 0 for the other kinds.
        std::size_t index;
        // The score difference that a Score or Float digit counts; 0 for the other kinds.
        std::int32_t value;
        std::uint64_t most;  // greatest total over one pairing
        unsigned offset = 0;
    };

    static std::uint64_t value(const Digit& d, const EdgeCost& e) {
        switch (d.kind) {
            case Kind::Score: return e.cost.score_diff == d.value ? 1 : 0;
            case Kind::Counter: return e.cost.counters[d.index];
            // An absent float difference equals no value and counts as 0.
            case Kind::Float: return e.cost.float_diffs[d.index] == d.value ? 1 : 0;
            case Kind::Bonus: return e.bonus;
        }
        return 0;
    }

    std::vector<Digit> digits_;
    unsigned bits_ = 0;
};

struct MatchingResult {
    // The partner of each vertex, negative for a vertex left alone.
    std::vector<int> mate;
    // One flag per edge, in edge order; empty unless it was asked for.
    std::vector<char> tight;
};

// Turns costs into gains by subtracting each from the worst one, so costs 3 and 5 become 2 and 0
// and no weight is negative. This adds the worst cost once per pair, so it keeps the order between
// matchings with the same number of pairs.
template <std::size_t N>
MatchingResult match_with(int vertices, const std::vector<MatchingEdge>& edges, const std::vector<EdgeCost>& costs,
                          const WeightLayout& layout, bool want_tight) {
    std::vector<Wide<N>> weights;
    weights.reserve(costs.size());
    Wide<N> worst;
    for (const auto& c : costs) {
        weights.push_back(layout.pack<N>(c));
        if (worst < weights.back()) worst = weights.back();
    }
    // The matching looks for the greatest weight.
    for (auto& w : weights) w = worst - w;
    dutch_detail::WeightedMatching<Wide<N>> m(vertices, edges, weights);
    MatchingResult r;
    r.mate = m.solve();
    if (want_tight) r.tight = m.tight();
    return r;
}

// A matching of as many pairs as possible, and among those the one of least
// cost in the layout's order.
MatchingResult best_matching(int vertices, const std::vector<MatchingEdge>& edges,
                             const std::vector<EdgeCost>& costs, bool want_tight) {
    // The layout depends on the costs passed in, so packed weights from two calls must not be
    // compared with each other.
    const WeightLayout layout(costs, static_cast<std::size_t>(vertices));
    const auto words = layout.words();
    // The width is a template argument, so the size needed at run time is rounded up to the next
    // one listed: 5 words run as 6. Small rounds keep to narrow, cheaper arithmetic.
    if (words <= 1) return match_with<1>(vertices, edges, costs, layout, want_tight);
    if (words <= 2) return match_with<2>(vertices, edges, costs, layout, want_tight);
    if (words <= 3) return match_with<3>(vertices, edges, costs, layout, want_tight);
    if (words <= 4) return match_with<4>(vertices, edges, costs, layout, want_tight);
    if (words <= 6) return match_with<6>(vertices, edges, costs, layout, want_tight);
    if (words <= 8) return match_with<8>(vertices, edges, costs, layout, want_tight);
    if (words <= 12) return match_with<12>(vertices, edges, costs, layout, want_tight);
    if (words <= 16) return match_with<16>(vertices, edges, costs, layout, want_tight);
    if (words <= 32) return match_with<32>(vertices, edges, costs, layout, want_tight);
    if (words <= 64) return match_with<64>(vertices, edges, costs, layout, want_tight);
    return match_with<128>(vertices, edges, costs, layout, want_tight);
}

// True for an empty list as well: with no vertices nobody is left alone.
bool complete(const std::vector<int>& mate) {
    return std::none_of(mate.begin(), mate.end(), [](int m) { return m < 0; });
}

// The allowed pairs among `players` (in ranking order), each with the
// allocation its higher-ranked player gets.
struct CandidateGraph {
    std::vector<MatchingEdge> edges;
    // Parallel to `edges`: entry k belongs to edge k, and its colour is that of the edge's `a`.
    std::vector<dutch_detail::PairAllocation> allocations;
};

// Vertices are positions in `players`, not in the input. Because a < b and the list is in ranking
// order, `a` is the higher-ranked player of each edge.
CandidateGraph candidate_graph(const PairRules& rules, const std::vector<std::size_t>& players) {
    CandidateGraph g;
    const int n = static_cast<int>(players.size());
    for (int a = 0; a < n; ++a)
        for (int b = a + 1; b < n; ++b) {
            if (!rules.compatible(players[a], players[b])) continue;
            const auto alloc = rules.allocate(players[a], players[b]);
            // Compatible players may still have no legal colours. Without a top-scorer, someone
            // whose last two games were White and whose difference is -2 can take neither: White
            // would be the third in a row, Black would make it -3.
            if (!alloc) continue;
            g.edges.push_back({a, b});
            g.allocations.push_back(*alloc);
        }
    return g;
}

// Asks only whether everyone can be paired, so all costs are zero. Unlike pairable it needs no
// budget and its answer is final.
bool has_complete_pairing(const PairRules& rules, const std::vector<std::size_t>& players) {
    if (players.size() % 2 == 1) return false;
    const auto g = candidate_graph(rules, players);
    const std::vector<EdgeCost> zero(g.edges.size());
    return complete(best_matching(static_cast<int>(players.size()), g.edges, zero, false).mate);
}

// Finds the pairing of least `DutchQuality`. A weighted matching settles
// everything but the key list; the keys are then settled player by player
// in the order the pairs are made: each top player takes the first
// candidate of its key order that still leaves a best pairing of the rest.
class RoundMatcher {
public:
    // Expects the players in ranking order. The budget is the caller's own variable and is counted
    // down as candidates are tried.
    RoundMatcher(const PairRules& rules, std::vector<std::size_t> players, std::int32_t& budget,
                 DutchSearchStats* stats)
        : rules_(rules), input_(rules.input()), players_(std::move(players)), budget_(budget), stats_(stats) {}

    std::optional<std::vector<DutchPair>> run() {
        const int n = static_cast<int>(players_.size());
        // Nobody left to pair counts as a complete pairing with no pairs, as when the single
        // available player has the bye.
        if (n == 0) return std::vector<DutchPair>{};
        auto graph = candidate_graph(rules_, players_);
        // Pruning goes first because it also removes distinct score differences, and with them
        // digits from the weights.
        if (!prune_to_bottleneck(graph)) return std::nullopt;

        // The best quality, and the pairs that can be part of a pairing of that quality.
        std::vector<EdgeCost> costs(graph.edges.size());
        for (std::size_t k = 0; k < costs.size(); ++k) costs[k].cost = graph.allocations[k].cost;
        const auto first = best_matching(n, graph.edges, costs, true);
        if (!complete(first.mate)) return std::nullopt;
        for (std::size_t k = 0; k < graph.edges.size(); ++k) {
            if (!first.tight[k]) continue;
            edges_.push_back(graph.edges[k]);
            allocations_.push_back(graph.allocations[k]);
        }
        index_edges();
        // Costs are rebuilt for the kept edges, since edge numbers changed when the others were
        // dropped.
        costs_.resize(edges_.size());
        for (std::size_t k = 0; k < edges_.size(); ++k) costs_[k].cost = allocations_[k].cost;
        // settle starts from this matching and expects every partner in mate_ to be joined by a
        // kept edge.
        mate_ = first.mate;
        return settle();
    }

private:
    // v is a position in players_, the vertex number that edges_, incident_ and mate_ use too.
    int score(int v) const { return input_.players[players_[v]].score_half; }
    std::uint32_t tpn(int v) const { return input_.players[players_[v]].tpn; }

    // Drops every pair whose score difference exceeds the least greatest
    // difference a complete pairing needs: no best pairing can use it.
    bool prune_to_bottleneck(CandidateGraph& g) {
        const int n = static_cast<int>(players_.size());
        std::vector<std::int32_t> diffs;
        for (const auto& a : g.allocations) diffs.push_back(a.cost.score_diff);
        std::sort(diffs.begin(), diffs.end());
        diffs.erase(std::unique(diffs.begin(), diffs.end()), diffs.end());
        const auto pairable_within = [&](std::int32_t limit) {
            std::vector<MatchingEdge> edges;
            for (std::size_t k = 0; k < g.edges.size(); ++k)
                if (g.allocations[k].cost.score_diff <= limit) edges.push_back(g.edges[k]);
            const std::vector<EdgeCost> zero(edges.size());
            return complete(best_matching(n, edges, zero, false).mate);
        };
        // The largest difference admits every edge. If that is not enough, no limit is and the
        // round has no complete pairing.
        if (diffs.empty() || !pairable_within(diffs.back())) return false;
        std::size_t lo = 0;
        std::size_t hi = diffs.size() - 1;
        // Raising the limit only adds edges, so a binary search works: diffs[hi] always suffices
        // and everything below lo fails. With 0, 1, 2, 4, a failure at 1 moves lo to 2, success
        // there moves hi down, and the limit is 2.
        while (lo < hi) {
            const auto mid = (lo + hi) / 2;
            if (pairable_within(diffs[mid]))
                hi = mid;
            else
                lo = mid + 1;
        }
        CandidateGraph kept;
        for (std::size_t k = 0; k < g.edges.size(); ++k)
            if (g.allocations[k].cost.score_diff <= diffs[lo]) {
                kept.edges.push_back(g.edges[k]);
                kept.allocations.push_back(g.allocations[k]);
            }
        g = std::move(kept);
        return true;
    }

    void index_edges() {
        const auto n = players_.size();
        // incident_ lists edge numbers, not neighbours, and each edge appears at both of its ends.
        incident_.assign(n, {});
        for (std::size_t k = 0; k < edges_.size(); ++k) {
            incident_[edges_[k].a].push_back(static_cast<int>(k));
            incident_[edges_[k].b].push_back(static_cast<int>(k));
        }
        // Players of one score form a run in ranking order.
        group_start_.resize(n);
        group_end_.resize(n);
        // Finds each run of equal scores as a half-open range and gives it to all its members.
        // This needs players_ sorted by score.
        for (std::size_t v = 0; v < n;) {
            std::size_t e = v;
            while (e < n && score(static_cast<int>(e)) == score(static_cast<int>(v))) ++e;
            for (auto x = v; x < e; ++x) {
                group_start_[x] = static_cast<int>(v);
                group_end_[x] = static_cast<int>(e);
            }
            v = e;
        }
    }

    static int other(const MatchingEdge& e, int v) { return e.a == v ? e.b : e.a; }

    // The key of candidate c for top t while the players flagged in `alive`
    // remain (t first among them): the transposition key of the rules.
    DutchTranspositionKey key(int t, int c, const std::vector<char>& alive) const {
        std::uint32_t g = 0;
        // A candidate from another score group keeps g = 0 and is ordered by pairing number alone.
        if (group_start_[c] == group_start_[t]) {
            int d = 0;
            int i = -1;
            // Counts the group's remaining players in d and notes c's place among them in i.
            // Places shift as pairs are made, so they are counted afresh for each key.
            for (int x = group_start_[t]; x < group_end_[t]; ++x) {
                if (!alive[x]) continue;
                if (x == c) i = d;
                ++d;
            }
            const int h = d / 2;
            // t is at place 0, so its ideal opponent is at h. With 5 left, h is 2: places 2, 3, 4
            // give 0, 1, 2, and place 1 gives 2 - 1 + 5 = 6, behind the lower half.
            if (h > 0) g = static_cast<std::uint32_t>(i >= h ? i - h : h - i + d);
        }
        return {g, tpn(c)};
    }

    // The candidates of t among the remaining players, by key.
    std::vector<int> ordered_candidates(int t, const std::vector<char>& alive) const {
        // Returns edge numbers rather than players; pairing numbers are unique, so no two keys tie
        // and the order is fixed.
        std::vector<std::pair<DutchTranspositionKey, int>> keyed;
        for (int k : incident_[t]) {
            const int c = other(edges_[k], t);
            if (c > t && alive[c]) keyed.push_back({key(t, c, alive), k});
        }
        std::sort(keyed.begin(), keyed.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
        std::vector<int> out;
        for (const auto& [_, k] : keyed) out.push_back(k);
        return out;
    }

    // Walks the players in ranking order. A candidate before the current
    // partner in the key order is worth a new matching of the remaining
    // players (only the part connected to the top player can change), with
    // the top player's key ranks as the next digit after the quality.
    std::vector<DutchPair> settle() {
        const int n = static_cast<int>(players_.size());
        std::vector<char> alive(n, 1);
        std::vector<DutchPair> pairs;
        // The number of the kept edge between two vertices, or -1 when there is none.
        const auto pair_edge = [&](int t, int c) {
            for (int k : incident_[t])
                if (other(edges_[k], t) == c) return k;
            return -1;
        };
        bool stopped = false;
        for (int t = 0; t < n; ++t) {
            if (!alive[t]) continue;
            if (!stopped) {
                // The order depends on who is still unpaired, so it is worked out when t's turn
                // comes and not in advance.
                const auto order = ordered_candidates(t, alive);
                bool resolved = false;
                for (std::size_t r = 0; r < order.size(); ++r) {
                    // With the budget gone, t and the players after it keep their partners from
                    // the latest matching. That pairing is still complete and of the best quality;
                    // only its key order is left unsettled.
                    if (budget_ <= 0) {
                        if (stats_) stats_->budget_exhausted = true;
                        stopped = true;
                        break;
                    }
                    --budget_;
                    if (stats_) ++stats_->search_attempts;
                    const int c = other(edges_[order[r]], t);
                    // Reaching the present partner ends the search: the candidates before it have
                    // been ruled out.
                    if (c == mate_[t]) break;
                    // The first candidate wins outright when trading partners
                    // with its own opponent keeps the record.
                    if (r == 0 && swap_keeps_record(t, order[0], pair_edge)) break;
                    // One rematch per top player is enough, because it looks for the best
                    // reachable rank directly. Later turns of the loop only walk on to the partner
                    // it found.
                    if (!resolved) {
                        rematch(t, order, alive);
                        resolved = true;
                        if (c == mate_[t]) break;
                    }
                }
            }
            const int c = mate_[t];
            const int k = pair_edge(t, c);
            // Everyone ranked before t is already paired, so t is the `a` of this edge and the
            // stored colour is t's.
            pairs.push_back({players_[t], players_[c], allocations_[k].color});
            // Both leave together, so later keys and rematches no longer see either of them.
            alive[t] = alive[c] = 0;
        }
        return pairs;
    }

    // t takes c (edge `tc`) and their old partners meet, when that pair is
    // possible and the two new pairs add up to the record of the two old ones.
    template <typename Find>
    bool swap_keeps_record(int t, int tc, const Find& pair_edge) {
        const int c = other(edges_[tc], t);
        // The old pairs are t with a and c with b; the new ones would be t with c and a with b.
        const int a = mate_[t];
        const int b = mate_[c];
        const int ab = pair_edge(std::min(a, b), std::max(a, b));
        if (ab < 0) return false;
        const auto& x1 = costs_[tc].cost;
        const auto& x2 = costs_[ab].cost;
        const auto& y1 = costs_[pair_edge(t, a)].cost;
        const auto& y2 = costs_[pair_edge(std::min(c, b), std::max(c, b))].cost;
        // Compares two values with two values regardless of order: differences 1 and 2 match 2 and
        // 1, but not 0 and 3, although the sums agree.
        const auto same_two = [](const auto& p, const auto& q, const auto& r, const auto& s) {
            return (p == r && q == s) || (p == s && q == r);
        };
        if (!same_two(x1.score_diff, x2.score_diff, y1.score_diff, y2.score_diff)) return false;
        // Counters are totals over the pairing, so here equal sums are enough.
        for (std::size_t k = 0; k < 8; ++k)
            if (x1.counters[k] + x2.counters[k] != y1.counters[k] + y2.counters[k]) return false;
        for (std::size_t k = 0; k < 4; ++k)
            if (!same_two(x1.float_diffs[k], x2.float_diffs[k], y1.float_diffs[k], y2.float_diffs[k])) return false;
        // All four entries change together, which keeps mate_ mutual. Nothing is written before
        // every check has passed, so a refusal leaves the matching as it was.
        mate_[t] = c;
        mate_[c] = t;
        mate_[a] = b;
        mate_[b] = a;
        return true;
    }

    void rematch(int t, const std::vector<int>& order, const std::vector<char>& alive) {
        // The remaining players connected to t by possible pairs.
        const int n = static_cast<int>(players_.size());
        // Maps a vertex to its number in the smaller matching; -1 marks one that is not part of
        // it.
        std::vector<int> local(n, -1);
        std::vector<int> members{t};
        local[t] = 0;
        // `members` grows while it is walked, so the loop uses an index and reads the size each
        // time. It ends once no unpaired neighbour is new.
        for (std::size_t i = 0; i < members.size(); ++i)
            for (int k : incident_[members[i]]) {
                const int c = other(edges_[k], members[i]);
                if (alive[c] && local[c] < 0) {
                    local[c] = static_cast<int>(members.size());
                    members.push_back(c);
                }
            }
        std::vector<std::uint32_t> bonus(edges_.size(), 0);
        // Only t's edges get a rank, 0 for the first candidate. It is the lowest digit of the
        // weight, so it decides between pairings of equal quality and never buys a worse one.
        for (std::size_t r = 0; r < order.size(); ++r) bonus[order[r]] = static_cast<std::uint32_t>(r);
        std::vector<MatchingEdge> edges;
        std::vector<EdgeCost> costs;
        for (int v : members)
            for (int k : incident_[v]) {
                const auto& e = edges_[k];
                // Each edge sits in two incident lists and is taken from its `a` side alone. A `b`
                // without a local number is already paired.
                if (e.a != v || local[e.b] < 0) continue;
                edges.push_back({local[e.a], local[e.b]});
                auto cost = costs_[k];
                cost.bonus = bonus[k];
                costs.push_back(cost);
            }
        const auto result = best_matching(static_cast<int>(members.size()), edges, costs, false);
        // An incomplete result changes nothing, and the previous partners stay in force.
        if (!complete(result.mate)) return;
        // Translates local numbers back. Players outside this part keep their partners, since no
        // kept edge joins them to it.
        for (std::size_t i = 0; i < members.size(); ++i) mate_[members[i]] = members[result.mate[i]];
    }

    const PairRules& rules_;
    const DutchRoundInput& input_;
    // In ranking order; vertex numbers are positions in this list.
    std::vector<std::size_t> players_;
    std::int32_t& budget_;
    DutchSearchStats* stats_;
    std::vector<MatchingEdge> edges_;
    std::vector<dutch_detail::PairAllocation> allocations_;
    std::vector<EdgeCost> costs_;
    std::vector<std::vector<int>> incident_;
    std::vector<int> group_start_;
    std::vector<int> group_end_;
    // The current partner of each vertex. It stays a complete, mutual matching while settle
    // improves it.
    std::vector<int> mate_;
};

// A backtracking search: the front player must meet someone, so trying each partner for it and
// recursing on the rest covers all pairings. False with a used-up budget may just mean that the
// search was cut short.
bool pairable(const PairRules& rules, const std::vector<std::size_t>& players, std::int32_t& budget,
              DutchSearchStats* stats) {
    if (players.empty()) return true;
    if (players.size() == 1) return false;
    const auto t = players.front();
    for (std::size_t i = 1; i < players.size(); ++i) {
        if (budget <= 0) return false;
        --budget;
        if (stats) ++stats->bye_attempts;
        const auto c = players[i];
        if (rules.compatible(t, c) && rules.allocate(t, c) && pairable(rules, without(players, t, c), budget, stats))
            return true;
    }
    return false;
}

// Candidates come in order of preference, and the first whose removal leaves the others pairable
// gets the bye.
std::optional<std::size_t> choose_bye(const PairRules& rules, const std::vector<std::size_t>& candidates,
                                      const std::vector<std::size_t>& available, DutchSearchStats* stats) {
    for (auto candidate : candidates) {
        std::vector<std::size_t> rest;
        rest.reserve(available.size());
        for (auto p : available)
            if (p != candidate) rest.push_back(p);
        // Each candidate starts with a full budget, so a hard search for one does not shorten the
        // next.
        std::int32_t budget = kDutchAttemptBudget;
        bool ok = pairable(rules, rest, budget, stats);
        // A search cut short proves nothing: a matching decides.
        if (!ok && budget <= 0) ok = has_complete_pairing(rules, rest);
        if (stats) {
            const auto used = static_cast<std::uint64_t>(kDutchAttemptBudget - budget);
            stats->most_bye_attempts = std::max(stats->most_bye_attempts, used);
        }
        if (ok) return candidate;
    }
    return std::nullopt;
}

}  // namespace

// Works on positions in input.players and lowers the caller's budget. If that has reached zero, a
// false answer is not proof that no pairing exists.
bool is_pairable(const DutchRoundInput& input, const std::vector<std::size_t>& players, std::int32_t& budget,
                 DutchSearchStats* stats) {
    return pairable(PairRules(input), players, budget, stats);
}

Result<DutchRoundResult> pair_dutch_round(const DutchRoundInput& input, DutchSearchStats* stats) {
    return dutch_detail::pair_dutch_round_within(input, kDutchAttemptBudget, stats);
}

Result<DutchRoundResult> dutch_detail::pair_dutch_round_within(const DutchRoundInput& input,
                                                               std::int32_t search_budget, DutchSearchStats* stats) {
    if (input.round < 1 || input.round > input.rounds || input.players.size() < 2)
        return fail(CoreError::config("invalid FIDE Dutch round input"));
    {
        // Pairings name players by id, and ranking and tie-breaks need distinct pairing numbers,
        // so duplicates are refused before anything is worked out.
        std::unordered_set<std::string> ids;
        std::unordered_set<std::uint32_t> tpns;
        for (const auto& p : input.players)
            if (p.id.empty() || !ids.insert(p.id).second || !tpns.insert(p.tpn).second)
                return fail(CoreError::config("FIDE Dutch input needs unique non-empty ids and TPNs"));
    }

    const auto& players = input.players;
    std::vector<std::size_t> available;
    for (std::size_t i = 0; i < players.size(); ++i)
        if (players[i].availability == Availability::Active) available.push_back(i);
    std::sort(available.begin(), available.end(),
              [&](std::size_t a, std::size_t b) { return ranks_before(input, a, b); });
    // A single available player is accepted: it can take the bye and the round then has no boards.
    if (available.empty())
        return fail(CoreError::config(fmt::format("FIDE Dutch round {} has no available players", input.round)));

    const PairRules rules(input);
    DutchSearchStats local;
    std::optional<std::size_t> bye;
    if (available.size() % 2 == 1) {
        const auto unplayed = [&](std::size_t p) {
            // Counts byes and forfeits alike, whatever points they gave.
            return std::count_if(players[p].history.begin(), players[p].history.end(),
                                 [](const DutchHistoryEntry& e) { return !e.played; });
        };
        std::vector<std::size_t> candidates;
        for (auto p : available)
            if (!players[p].had_bye) candidates.push_back(p);
        std::sort(candidates.begin(), candidates.end(), [&](std::size_t a, std::size_t b) {
            // Lowest score first, then fewest unplayed rounds, then the highest pairing number. Of
            // two players on 4 half points with one unplayed round each, number 12 is tried before
            // number 7.
            if (players[a].score_half != players[b].score_half) return players[a].score_half < players[b].score_half;
            const auto ua = unplayed(a);
            const auto ub = unplayed(b);
            if (ua != ub) return ua < ub;
            return players[a].tpn > players[b].tpn;
        });
        bye = choose_bye(rules, candidates, available, &local);
        // Written before the error return, so the caller sees the counts of a failed bye search
        // too.
        if (stats) *stats = local;
        if (!bye)
            return fail(CoreError::config(
                fmt::format("FIDE Dutch round {} has no legal pairing-allocated bye", input.round)));
        // Removes the player by value, which keeps the ranking order that RoundMatcher needs.
        std::erase(available, *bye);
    }

    // The matcher's budget is separate from those spent on the bye search.
    std::int32_t budget = search_budget;
    const auto best = RoundMatcher(rules, available, budget, &local).run();
    if (stats) *stats = local;
    if (!best)
        return fail(CoreError::config(fmt::format(
            "FIDE Dutch round {} has no legal complete pairing; the Chief Arbiter must decide how to proceed",
            input.round)));
    // A cut-short search must not pass for a full one.
    if (local.budget_exhausted)
        std::fputs("warning: FIDE Dutch search stopped at its attempt budget; the pairing may not be optimal\n",
                   stderr);

    auto pairs = *best;
    // The pairs arrive in the order they were settled, which need not be board order, so they are
    // sorted before numbers are given out.
    std::stable_sort(pairs.begin(), pairs.end(),
                     [&](const DutchPair& a, const DutchPair& b) { return compare_boards(input, a, b) < 0; });
    DutchRoundResult result;
    result.rules = std::string(kDutchBuiltinRules);
    std::uint32_t board = 0;
    for (const auto& p : pairs) {
        const auto& top = players[p.top].id;
        const auto& opp = players[p.opponent].id;
        // top_color belongs to the higher-ranked player of the pair; the opponent takes the other
        // side.
        const bool top_white = p.top_color == Color::White;
        result.pairings.push_back({++board, top_white ? top : opp, top_white ? opp : top});
    }
    if (bye) result.bye = players[*bye].id;
    return result;
}

}  // namespace vantorelle

#include "dutch/solver.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "dutch/pair_facts.hpp"

namespace vantorelle {

namespace {

// The pair rules over facts worked out once per call.
class PairRules {
public:
    explicit PairRules(const DutchRoundInput& input) : input_(input), n_(input.players.size()), met_(n_ * n_, 0) {
        facts_.reserve(n_);
        for (std::size_t i = 0; i < n_; ++i) facts_.push_back(dutch_detail::facts_of(input, i));
        std::unordered_map<std::string_view, std::vector<std::size_t>> by_id;
        for (std::size_t i = 0; i < n_; ++i) by_id[input.players[i].id].push_back(i);
        for (std::size_t a = 0; a < n_; ++a)
            for (const auto& e : input.players[a].history) {
                if (!e.played || !e.opponent) continue;
                if (auto it = by_id.find(*e.opponent); it != by_id.end())
                    for (auto b : it->second) met_[a * n_ + b] = 1;
            }
    }

    bool compatible(std::size_t a, std::size_t b) const {
        return met_[a * n_ + b] == 0 && dutch_detail::colours_compatible(facts_[a], facts_[b]);
    }
    std::optional<dutch_detail::PairAllocation> allocate(std::size_t a, std::size_t b) const {
        return dutch_detail::allocate(facts_[a], facts_[b], input_.initial_color);
    }
    const DutchRoundInput& input() const { return input_; }

private:
    const DutchRoundInput& input_;
    std::size_t n_;
    std::vector<dutch_detail::PlayerFacts> facts_;
    std::vector<std::uint8_t> met_;
};

std::vector<std::size_t> without(const std::vector<std::size_t>& list, std::size_t a, std::size_t b) {
    std::vector<std::size_t> out;
    out.reserve(list.size());
    for (auto p : list)
        if (p != a && p != b) out.push_back(p);
    return out;
}

void sort_desc(std::vector<std::int32_t>& v) { std::sort(v.begin(), v.end(), std::greater<>()); }

}  // namespace

void normalize_dutch_quality(DutchQuality& quality) {
    sort_desc(quality.score_diffs);
    sort_desc(quality.downfloat_previous_diffs);
    sort_desc(quality.upfloat_previous_diffs);
    sort_desc(quality.downfloat_two_before_diffs);
    sort_desc(quality.upfloat_two_before_diffs);
}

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
    if (x.max_score != y.max_score) return y.max_score <=> x.max_score;
    if (x.sum != y.sum) return y.sum <=> x.sum;
    return x.low_tpn <=> y.low_tpn;
}

namespace {

// Lexicographic order of two lists, a proper prefix first. Plain loops: this
// runs for every attempt.
template <typename T>
int compare_lists(const std::vector<T>& a, const std::vector<T>& b) {
    const std::size_t n = std::min(a.size(), b.size());
    const T* x = a.data();
    const T* y = b.data();
    for (std::size_t i = 0; i < n; ++i)
        if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

bool ranks_before(const DutchRoundInput& input, std::size_t a, std::size_t b) {
    const auto& pa = input.players[a];
    const auto& pb = input.players[b];
    if (pa.score_half != pb.score_half) return pa.score_half > pb.score_half;
    return pa.tpn < pb.tpn;
}

// A list of score differences sorted largest first, kept as a count per
// value: two such lists compare in one step per distinct value, where the
// bound would otherwise walk one element per pair on every attempt.
class DiffCounts {
public:
    void add(std::int32_t d) {
        std::size_t i = 0;
        while (i < entries_.size() && entries_[i].value > d) ++i;
        if (i < entries_.size() && entries_[i].value == d)
            ++entries_[i].count;
        else
            entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(i), Entry{d, 1});
    }

    void remove(std::int32_t d) {
        std::size_t i = 0;
        while (entries_[i].value != d) ++i;
        if (--entries_[i].count == 0) entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
    }

    // The order of the two expanded lists, a proper prefix first.
    int compare(const DiffCounts& other) const {
        const auto& a = entries_;
        const auto& b = other.entries_;
        std::size_t i = 0;
        for (; i < a.size() && i < b.size(); ++i) {
            if (a[i].value != b[i].value) return a[i].value > b[i].value ? 1 : -1;
            if (a[i].count != b[i].count) return a[i].count > b[i].count ? 1 : -1;
        }
        if (a.size() == b.size()) return 0;
        return i == a.size() ? -1 : 1;
    }

    std::vector<std::int32_t> expanded() const {
        std::vector<std::int32_t> out;
        for (const auto& e : entries_) out.insert(out.end(), e.count, e.value);
        return out;
    }

    static DiffCounts of(const std::vector<std::int32_t>& diffs) {
        DiffCounts c;
        for (auto d : diffs) c.add(d);
        return c;
    }

private:
    struct Entry {
        std::int32_t value;
        std::uint32_t count;
    };
    std::vector<Entry> entries_;
};

// The recursive search of one call. It keeps the running quality in place
// and restores it on the way back, which gives the results of copying it for
// every attempt at a fraction of the cost. The remaining players are in
// ranking order, so the top player's score group is the leading run of
// equal scores, already in tpn order, and the candidate order needs no sort.
class Search {
public:
    Search(const PairRules& rules, std::vector<DutchPair> pairs, const DutchQuality& quality,
           std::optional<DutchBestPairing>& best, std::int32_t& budget, DutchSearchStats* stats)
        : rules_(rules), input_(rules.input()), pairs_(std::move(pairs)), best_(best), budget_(budget),
          stats_(stats), diffs_(DiffCounts::of(quality.score_diffs)), keys_(quality.transposition_keys) {
        if (best_) best_diffs_ = DiffCounts::of(best_->quality.score_diffs);
        counters_ = {quality.topscorer_color_diff,     quality.topscorer_same_color_thrice,
                     quality.color_preferences_missed, quality.strong_preferences_missed,
                     quality.same_downfloat_previous,  quality.same_upfloat_previous,
                     quality.same_downfloat_two_before, quality.same_upfloat_two_before};
        floats_ = {quality.downfloat_previous_diffs, quality.upfloat_previous_diffs,
                   quality.downfloat_two_before_diffs, quality.upfloat_two_before_diffs};
    }

    void run(const std::vector<std::size_t>& remaining) {
        levels_.resize(remaining.size() / 2 + 1);
        levels_[0].remaining = remaining;
        run_level(0);
    }

private:
    struct Candidate {
        std::size_t player;
        DutchTranspositionKey key;
    };
    // Buffers of one depth, reused from one visit to the next.
    struct Level {
        std::vector<std::size_t> remaining;
        std::vector<Candidate> candidates;
    };

    void run_level(std::size_t depth) {
        const auto& remaining = levels_[depth].remaining;
        if (remaining.empty()) {
            complete();
            return;
        }

        const auto t = remaining.front();
        const auto top_score = input_.players[t].score_half;
        std::size_t d = 1;
        while (d < remaining.size() && input_.players[remaining[d]].score_half == top_score) ++d;
        const std::size_t h = d / 2;
        auto& candidates = levels_[depth].candidates;
        candidates.clear();
        const auto add = [&](std::size_t j, std::size_t g) {
            candidates.push_back({remaining[j], {static_cast<std::uint32_t>(g), input_.players[remaining[j]].tpn}});
        };
        // S2 from its first player, then S1 from the bottom up, then the lower scores.
        for (std::size_t j = std::max<std::size_t>(h, 1); j < d; ++j) add(j, h == 0 ? 0 : j - h);
        for (std::size_t j = h; j-- > 1;) add(j, h - j + d);
        for (std::size_t j = d; j < remaining.size(); ++j) add(j, 0);

        for (const auto& cand : candidates) {
            if (budget_ <= 0) {
                if (stats_) stats_->budget_exhausted = true;
                return;
            }
            --budget_;
            if (stats_) ++stats_->search_attempts;
            const auto c = cand.player;
            if (!rules_.compatible(t, c)) continue;
            const auto alloc = rules_.allocate(t, c);
            if (!alloc) continue;

            push(alloc->cost, cand.key);
            if (!beaten()) {
                pairs_.push_back({t, c, alloc->color});
                auto& next = levels_[depth + 1].remaining;
                next.clear();
                for (auto p : remaining)
                    if (p != t && p != c) next.push_back(p);
                run_level(depth + 1);
                pairs_.pop_back();
            }
            pop(alloc->cost);
        }
    }

private:
    // Whether the partial pairing is already worse than the best complete
    // one on the score differences (largest first) or on top-scorer colour
    // differences.
    bool beaten() const {
        if (!best_) return false;
        const int order = diffs_.compare(best_diffs_);
        return order > 0 || (order == 0 && counters_[0] > best_->quality.topscorer_color_diff);
    }

    // A complete pairing: compared field by field with the best without
    // building its record unless it wins.
    void complete() {
        if (best_ && !beats_best()) return;
        DutchQuality q;
        q.score_diffs = diffs_.expanded();
        q.topscorer_color_diff = counters_[0];
        q.topscorer_same_color_thrice = counters_[1];
        q.color_preferences_missed = counters_[2];
        q.strong_preferences_missed = counters_[3];
        q.same_downfloat_previous = counters_[4];
        q.same_upfloat_previous = counters_[5];
        q.same_downfloat_two_before = counters_[6];
        q.same_upfloat_two_before = counters_[7];
        q.downfloat_previous_diffs = floats_[0];
        q.upfloat_previous_diffs = floats_[1];
        q.downfloat_two_before_diffs = floats_[2];
        q.upfloat_two_before_diffs = floats_[3];
        q.transposition_keys = keys_;
        normalize_dutch_quality(q);
        best_ = DutchBestPairing{pairs_, std::move(q)};
        best_diffs_ = diffs_;
    }

    bool beats_best() {
        const auto& b = best_->quality;
        if (const int o = diffs_.compare(best_diffs_); o != 0) return o < 0;
        const std::array<std::uint32_t, 8> best_counters = {
            b.topscorer_color_diff,    b.topscorer_same_color_thrice, b.color_preferences_missed,
            b.strong_preferences_missed, b.same_downfloat_previous,   b.same_upfloat_previous,
            b.same_downfloat_two_before, b.same_upfloat_two_before};
        for (std::size_t i = 0; i < counters_.size(); ++i)
            if (counters_[i] != best_counters[i]) return counters_[i] < best_counters[i];
        const std::vector<std::int32_t>* best_floats[] = {&b.downfloat_previous_diffs, &b.upfloat_previous_diffs,
                                                          &b.downfloat_two_before_diffs, &b.upfloat_two_before_diffs};
        for (std::size_t i = 0; i < floats_.size(); ++i) {
            scratch_ = floats_[i];
            sort_desc(scratch_);
            if (const int o = compare_lists(scratch_, *best_floats[i]); o != 0) return o < 0;
        }
        return compare_lists(keys_, b.transposition_keys) < 0;
    }

    // Plain loops in push and pop: they run for every allowed attempt.
    void push(const dutch_detail::PairCost& p, DutchTranspositionKey key) {
        const auto d = p.score_diff;
        diffs_.add(d);
        std::uint32_t* c = counters_.data();
        const std::uint32_t* pc = p.counters.data();
        for (std::size_t k = 0; k < 8; ++k) c[k] += pc[k];
        for (std::size_t k = 0; k < 4; ++k)
            if (p.float_diffs[k]) floats_[k].push_back(*p.float_diffs[k]);
        keys_.push_back(key.g);
        keys_.push_back(key.tpn);
    }

    void pop(const dutch_detail::PairCost& p) {
        const auto d = p.score_diff;
        diffs_.remove(d);
        std::uint32_t* c = counters_.data();
        const std::uint32_t* pc = p.counters.data();
        for (std::size_t k = 0; k < 8; ++k) c[k] -= pc[k];
        for (std::size_t k = 0; k < 4; ++k)
            if (p.float_diffs[k]) floats_[k].pop_back();
        keys_.pop_back();
        keys_.pop_back();
    }

    const PairRules& rules_;
    const DutchRoundInput& input_;
    std::vector<DutchPair> pairs_;
    std::optional<DutchBestPairing>& best_;
    std::int32_t& budget_;
    DutchSearchStats* stats_;
    // The running quality: score differences as counts (they are only ever
    // compared largest first), the eight counters in record order, the four
    // float lists in pair order, the keys.
    DiffCounts diffs_;
    DiffCounts best_diffs_;
    std::array<std::uint32_t, 8> counters_{};
    std::array<std::vector<std::int32_t>, 4> floats_;
    std::vector<std::uint32_t> keys_;
    std::vector<std::int32_t> scratch_;
    std::vector<Level> levels_;
};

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

std::optional<std::size_t> choose_bye(const PairRules& rules, const std::vector<std::size_t>& candidates,
                                      const std::vector<std::size_t>& available, DutchSearchStats* stats) {
    for (auto candidate : candidates) {
        std::vector<std::size_t> rest;
        rest.reserve(available.size());
        for (auto p : available)
            if (p != candidate) rest.push_back(p);
        std::int32_t budget = kDutchAttemptBudget;
        const bool ok = pairable(rules, rest, budget, stats);
        if (stats) {
            const auto used = static_cast<std::uint64_t>(kDutchAttemptBudget - budget);
            stats->most_bye_attempts = std::max(stats->most_bye_attempts, used);
        }
        if (ok) return candidate;
    }
    return std::nullopt;
}

}  // namespace

bool is_pairable(const DutchRoundInput& input, const std::vector<std::size_t>& players, std::int32_t& budget,
                 DutchSearchStats* stats) {
    return pairable(PairRules(input), players, budget, stats);
}

Result<DutchRoundResult> pair_dutch_round(const DutchRoundInput& input, DutchSearchStats* stats) {
    if (input.round < 1 || input.round > input.rounds || input.players.size() < 2)
        return fail(CoreError::config("invalid FIDE Dutch round input"));
    {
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
    if (available.empty())
        return fail(CoreError::config(fmt::format("FIDE Dutch round {} has no available players", input.round)));

    const PairRules rules(input);
    DutchSearchStats local;
    std::optional<std::size_t> bye;
    if (available.size() % 2 == 1) {
        const auto unplayed = [&](std::size_t p) {
            return std::count_if(players[p].history.begin(), players[p].history.end(),
                                 [](const DutchHistoryEntry& e) { return !e.played; });
        };
        std::vector<std::size_t> candidates;
        for (auto p : available)
            if (!players[p].had_bye) candidates.push_back(p);
        std::sort(candidates.begin(), candidates.end(), [&](std::size_t a, std::size_t b) {
            if (players[a].score_half != players[b].score_half) return players[a].score_half < players[b].score_half;
            const auto ua = unplayed(a);
            const auto ub = unplayed(b);
            if (ua != ub) return ua < ub;
            return players[a].tpn > players[b].tpn;
        });
        bye = choose_bye(rules, candidates, available, &local);
        if (stats) *stats = local;
        if (!bye)
            return fail(CoreError::config(
                fmt::format("FIDE Dutch round {} has no legal pairing-allocated bye", input.round)));
        std::erase(available, *bye);
    }

    std::optional<DutchBestPairing> best;
    std::int32_t budget = kDutchAttemptBudget;
    Search(rules, {}, {}, best, budget, &local).run(available);
    if (stats) *stats = local;
    if (!best)
        return fail(CoreError::config(fmt::format(
            "FIDE Dutch round {} has no legal complete pairing; the Chief Arbiter must decide how to proceed",
            input.round)));
    // A cut-short search must not pass for a full one.
    if (local.budget_exhausted)
        std::fputs("warning: FIDE Dutch search stopped at its attempt budget; the pairing may not be optimal\n",
                   stderr);

    auto pairs = best->pairs;
    std::stable_sort(pairs.begin(), pairs.end(),
                     [&](const DutchPair& a, const DutchPair& b) { return compare_boards(input, a, b) < 0; });
    DutchRoundResult result;
    result.rules = std::string(kDutchBuiltinRules);
    std::uint32_t board = 0;
    for (const auto& p : pairs) {
        const auto& top = players[p.top].id;
        const auto& opp = players[p.opponent].id;
        const bool top_white = p.top_color == Color::White;
        result.pairings.push_back({++board, top_white ? top : opp, top_white ? opp : top});
    }
    if (bye) result.bye = players[*bye].id;
    return result;
}

}  // namespace vantorelle

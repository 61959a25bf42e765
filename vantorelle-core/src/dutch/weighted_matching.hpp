/*
 * Grows alternating trees from unmatched vertices, one stage at a time, until no augmenting path
 * is left. The constructor turns the edge list into flat index arrays, `solve()` calls
 * `run_stage()` in a loop, and each successful stage adds one pair. Within a stage, tight edges
 * extend the trees, fold odd cycles into blossoms or join two trees; when none is left, the duals
 * shift just enough to free the next move. Matching, duals and blossoms carry over between stages,
 * while labels and best edges are rebuilt. `tight()` reads the duals that `solve()` leaves behind,
 * so it has to come second.
 */
#pragma once
// Maximum-cardinality matching of greatest weight in a general graph:
// Edmonds' blossom algorithm in its primal-dual form, O(n^3). The weight
// type needs +, -, ordering, doubling and halving; duals are kept doubled,
// so with whole weights every value stays whole.

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <vector>

namespace vantorelle::dutch_detail {

// The position of an edge in the list is its number k. Its two ends become endpoints 2k (`a`) and
// 2k + 1 (`b`), so for endpoint p the edge is p / 2 and the opposite end is p ^ 1: endpoint 7
// belongs to edge 3 and faces endpoint 6.
struct MatchingEdge {
    int a = 0;
    int b = 0;
};

// Ids below `n_` are vertices and ids from `n_` to 2 * `n_` - 1 are blossoms, so one array can
// serve both. Besides the operators, `W` must supply `twice()` and `half()`, and `W{}` must be its
// zero.
template <typename W>
class WeightedMatching {
public:
    // `weights[k]` belongs to `edges[k]`, so both lists need the same length and order, and edge
    // ends must lie in 0 to `vertices` - 1 because they are used as indices unchecked.
    WeightedMatching(int vertices, std::vector<MatchingEdge> edges, const std::vector<W>& weights)
        : n_(vertices), edges_(std::move(edges)) {
        const int m = static_cast<int>(edges_.size());
        w2_.reserve(weights.size());
        // Starts at zero, so it stays zero when all weights are negative. Giving every vertex this
        // dual makes each starting slack 2 * top - 2 * weight, which cannot be negative.
        W top{};
        for (const auto& w : weights) {
            w2_.push_back(w.twice());
            if (top < w) top = w;
        }
        endpoint_.resize(2 * static_cast<std::size_t>(m));
        std::vector<int> degree(n_ + 1, 0);
        for (int k = 0; k < m; ++k) {
            endpoint_[2 * k] = edges_[k].a;
            endpoint_[2 * k + 1] = edges_[k].b;
            ++degree[edges_[k].a];
            ++degree[edges_[k].b];
        }
        // Vertex v owns the slots from `neighbour_start_[v]` up to, but not including,
        // `neighbour_start_[v + 1]`. Degrees 2, 0, 3 give starts 0, 2, 2, 5.
        neighbour_start_.assign(n_ + 1, 0);
        for (int v = 0; v < n_; ++v) neighbour_start_[v + 1] = neighbour_start_[v] + degree[v];
        neighbour_end_.resize(2 * static_cast<std::size_t>(m));
        std::vector<int> fill(neighbour_start_.begin(), neighbour_start_.end() - 1);
        for (int k = 0; k < m; ++k) {
            // Each vertex stores the far endpoint of its edge, so `endpoint_[p]` is the neighbour
            // and `endpoint_[p ^ 1]` is the vertex itself.
            neighbour_end_[fill[edges_[k].a]++] = 2 * k + 1;
            neighbour_end_[fill[edges_[k].b]++] = 2 * k;
        }
        const std::size_t n2 = 2 * static_cast<std::size_t>(n_);
        mate_.assign(n_, -1);
        label_.assign(n2, 0);
        labelend_.assign(n2, -1);
        inblossom_.resize(n_);
        std::iota(inblossom_.begin(), inblossom_.end(), 0);
        blossomparent_.assign(n2, -1);
        blossomchilds_.assign(n2, {});
        blossombase_.assign(n2, -1);
        for (int v = 0; v < n_; ++v) blossombase_[v] = v;
        blossomendps_.assign(n2, {});
        bestedge_.assign(n2, -1);
        blossombestedges_.assign(n2, {});
        has_bestedges_.assign(n2, 0);
        // Filled downwards so that `pop_back()` hands out id `n_` first. The ids cannot run out: a
        // blossom has at least three children, so fewer than `n_` exist at once.
        for (int b = 2 * n_ - 1; b >= n_; --b) unused_.push_back(b);
        dual_.assign(n2, W{});
        for (int v = 0; v < n_; ++v) dual_[v] = top;
        allowedge_.assign(m, 0);
    }

    // The partner of each vertex, -1 for an unmatched one.
    std::vector<int> solve() {
        // Edges of the greatest weight are tight under the starting duals:
        // matching them greedily spares a stage for each.
        const W top_twice = dual_.empty() ? W{} : dual_[0].twice();
        // The equality test stands for zero slack only while every vertex still has the starting
        // dual, so this pass must come before the first stage.
        for (std::size_t k = 0; k < edges_.size(); ++k) {
            const int a = edges_[k].a;
            const int b = edges_[k].b;
            if (mate_[a] != -1 || mate_[b] != -1 || !(w2_[k] == top_twice)) continue;
            mate_[a] = static_cast<int>(2 * k + 1);
            mate_[b] = static_cast<int>(2 * k);
        }
        // The bound is generous, since each successful stage matches two more vertices.
        for (int stage = 0; stage < n_; ++stage) {
            if (!run_stage()) break;
        }
        std::vector<int> out(n_, -1);
        for (int v = 0; v < n_; ++v)
            if (mate_[v] >= 0) out[v] = endpoint_[mate_[v]];
        return out;
    }

    // After solve(): the edges of zero reduced cost. With a perfect matching
    // the duals are optimal, so every best perfect matching uses only these.
    std::vector<char> tight() const {
        std::vector<char> out(edges_.size(), 0);
        std::vector<int> chain_a;
        std::vector<int> chain_b;
        for (std::size_t k = 0; k < edges_.size(); ++k) {
            const int a = edges_[k].a;
            const int b = edges_[k].b;
            // Covers the vertex duals only. For an edge inside a blossom this part can be
            // negative, and the blossom duals added below make up for it.
            W s = dual_[a] + dual_[b] - w2_[k];
            chain_a.clear();
            chain_b.clear();
            for (int x = a; x != -1; x = blossomparent_[x]) chain_a.push_back(x);
            for (int x = b; x != -1; x = blossomparent_[x]) chain_b.push_back(x);
            auto ia = chain_a.rbegin();
            auto ib = chain_b.rbegin();
            // Walks both chains from the outermost blossom inwards and stops where they part, so
            // only blossoms holding both ends count. Each counts twice because the vertex duals
            // and weights are on the doubled scale: a raw value of -6 inside one blossom of dual 3
            // comes to 0.
            for (; ia != chain_a.rend() && ib != chain_b.rend() && *ia == *ib; ++ia, ++ib) s += dual_[*ia].twice();
            out[k] = s == W{} ? 1 : 0;
        }
        return out;
    }

private:
    // Valid as reduced cost only for an edge between different outermost blossoms; `tight()` does
    // the fuller sum for edges inside one.
    W slack(int k) const { return dual_[edges_[k].a] + dual_[edges_[k].b] - w2_[k]; }

    // Appends to `out` without clearing it, which lets `assign_label()` add straight to the queue.
    void leaves(int b, std::vector<int>& out) const {
        if (b < n_) {
            out.push_back(b);
            return;
        }
        for (int t : blossomchilds_[b]) leaves(t, out);
    }

    // Labels the outermost blossom of `w` as S (1) or T (2). `p` is the endpoint the label came
    // from, on the far side of the edge, or -1 for a tree root. A T label passes on to the matched
    // partner at once, so a T call needs a matched base; unmatched vertices are made S roots at
    // the start of a stage, so they never get here as T.
    void assign_label(int w, int t, int p) {
        while (true) {
            const int b = inblossom_[w];
            label_[w] = label_[b] = t;
            labelend_[w] = labelend_[b] = p;
            bestedge_[w] = bestedge_[b] = -1;
            if (t == 1) {
                leaves(b, queue_);
                return;
            }
            // A T-blossom: its base's mate becomes S.
            const int base = blossombase_[b];
            const int mp = mate_[base];
            w = endpoint_[mp];
            t = 1;
            p = mp ^ 1;
        }
    }

    // Traces back from both ends of an S-S edge, taking turns, and marks each S-blossom it passes.
    // Meeting a mark means both ends share a tree, and the base vertex of that blossom is
    // returned; -1 means two different roots, hence an augmenting path.
    int scan_blossom(int v, int w) {
        std::vector<int> path;
        int base = -1;
        while (v != -1 || w != -1) {
            int b = inblossom_[v];
            if (label_[b] & 4) {
                base = blossombase_[b];
                break;
            }
            path.push_back(b);
            // 5 is the S label 1 plus a visited bit 4. The marks must be cleared before returning,
            // as other code compares labels with 1 exactly.
            label_[b] = 5;
            if (labelend_[b] == -1) {
                v = -1;
            } else {
                v = endpoint_[labelend_[b]];
                // Two steps at once: from the S-blossom to its T parent, then on to the S-blossom
                // above that.
                b = inblossom_[v];
                v = endpoint_[labelend_[b]];
            }
            // Once one side has reached its root it stays at -1, and the other side goes on alone.
            if (w != -1) std::swap(v, w);
        }
        for (int b : path) label_[b] = 1;
        return base;
    }

    // Folds the odd cycle closed by edge `k` into a new S-blossom. Children are stored in cycle
    // order starting with the one that holds `base`, and `endps[i]` is the endpoint in child i of
    // the edge to child i + 1, wrapping at the end. Expansion and augmentation both depend on this
    // layout.
    void add_blossom(int base, int k) {
        int v = edges_[k].a;
        int w = edges_[k].b;
        const int bb = inblossom_[base];
        int bv = inblossom_[v];
        int bw = inblossom_[w];
        const int b = unused_.back();
        unused_.pop_back();
        blossombase_[b] = base;
        blossomparent_[b] = -1;
        blossomparent_[bb] = b;
        auto& path = blossomchilds_[b];
        auto& endps = blossomendps_[b];
        path.clear();
        endps.clear();
        while (bv != bb) {
            blossomparent_[bv] = b;
            path.push_back(bv);
            endps.push_back(labelend_[bv]);
            v = endpoint_[labelend_[bv]];
            bv = inblossom_[v];
        }
        path.push_back(bb);
        // The walk ran from `v` up to the base, so both lists are turned round to start at the
        // base before the other side is added.
        std::reverse(path.begin(), path.end());
        std::reverse(endps.begin(), endps.end());
        endps.push_back(2 * k);
        while (bw != bb) {
            blossomparent_[bw] = b;
            path.push_back(bw);
            // This side is walked towards the base, against the stored direction of the labels, so
            // the endpoint is flipped to lie in `bw` itself.
            endps.push_back(labelend_[bw] ^ 1);
            w = endpoint_[labelend_[bw]];
            bw = inblossom_[w];
        }
        label_[b] = 1;
        labelend_[b] = labelend_[bb];
        dual_[b] = W{};
        scratch_.clear();
        leaves(b, scratch_);
        for (int x : scratch_) {
            // Former T vertices have not been scanned and now count as S, so they join the queue.
            // The old label must be read before `inblossom_` is overwritten.
            if (label_[inblossom_[x]] == 2) queue_.push_back(x);
            inblossom_[x] = b;
        }
        // Keeps, for each neighbouring S-blossom, only the edge of least slack. These lists let a
        // later, larger blossom merge its children without going through all their edges again.
        std::vector<int> bestedgeto(2 * static_cast<std::size_t>(n_), -1);
        for (int sub : path) {
            const auto consider = [&](int e) {
                int i = edges_[e].a;
                int j = edges_[e].b;
                // Makes `j` the outer end. If both ends are inside, `bj` is still `b` and the edge
                // is dropped.
                if (inblossom_[j] == b) std::swap(i, j);
                const int bj = inblossom_[j];
                if (bj != b && label_[bj] == 1 && (bestedgeto[bj] == -1 || slack(e) < slack(bestedgeto[bj])))
                    bestedgeto[bj] = e;
            };
            if (!has_bestedges_[sub]) {
                std::vector<int> sub_leaves;
                leaves(sub, sub_leaves);
                for (int x : sub_leaves)
                    for (int q = neighbour_start_[x]; q < neighbour_start_[x + 1]; ++q) consider(neighbour_end_[q] / 2);
            } else {
                for (int e : blossombestedges_[sub]) consider(e);
            }
            blossombestedges_[sub].clear();
            has_bestedges_[sub] = 0;
            bestedge_[sub] = -1;
        }
        auto& best = blossombestedges_[b];
        best.clear();
        for (int e : bestedgeto)
            if (e != -1) best.push_back(e);
        has_bestedges_[b] = 1;
        bestedge_[b] = -1;
        for (int e : best)
            if (bestedge_[b] == -1 || slack(e) < slack(bestedge_[b])) bestedge_[b] = e;
    }

    // Dissolves blossom `b` into its children. At the end of a stage, children with zero dual are
    // dissolved too. In mid-stage `b` is a T-blossom whose dual fell to zero, and its children
    // need new labels so that the tree running through it stays connected.
    void expand_blossom(int b, bool endstage) {
        for (int s : blossomchilds_[b]) {
            blossomparent_[s] = -1;
            if (s < n_) {
                inblossom_[s] = s;
            } else if (endstage && dual_[s] == W{}) {
                expand_blossom(s, endstage);
            } else {
                std::vector<int> sub;
                leaves(s, sub);
                for (int x : sub) inblossom_[x] = s;
            }
        }
        if (!endstage && label_[b] == 2) {
            auto& childs = blossomchilds_[b];
            auto& endps = blossomendps_[b];
            const int size = static_cast<int>(childs.size());
            const auto at = [size](int j) { return ((j % size) + size) % size; };
            // The child through which the T label entered; the tree path now runs from here to the
            // base child.
            const int entrychild = inblossom_[endpoint_[labelend_[b] ^ 1]];
            int j = static_cast<int>(std::find(childs.begin(), childs.end(), entrychild) - childs.begin());
            int jstep;
            int endptrick;
            // Chooses the direction that reaches the base in an even number of steps, so that T
            // and S alternate. With 5 children, entry 3 becomes -2 and moves forward through 4 to
            // 0, while entry 2 moves back through 1 to 0.
            if (j & 1) {
                j -= size;
                jstep = 1;
                endptrick = 0;
            } else {
                jstep = -1;
                endptrick = 1;
            }
            int p = labelend_[b];
            while (j != 0) {
                label_[endpoint_[p ^ 1]] = 0;
                label_[endpoint_[endps[at(j - endptrick)] ^ endptrick ^ 1]] = 0;
                assign_label(endpoint_[p ^ 1], 2, p);
                allowedge_[endps[at(j - endptrick)] / 2] = 1;
                j += jstep;
                p = endps[at(j - endptrick)] ^ endptrick;
                allowedge_[p / 2] = 1;
                j += jstep;
            }
            int bv = childs[at(j)];
            // The base child is labelled by hand. `assign_label()` would go on to its partner
            // outside the blossom, which already has its S label and its own place in the tree.
            label_[endpoint_[p ^ 1]] = label_[bv] = 2;
            labelend_[endpoint_[p ^ 1]] = labelend_[bv] = p;
            bestedge_[bv] = -1;
            j += jstep;
            // The children on the other side of the cycle have left the tree. One becomes T again
            // only if an S vertex outside had already reached one of its vertices over a tight
            // edge.
            while (childs[at(j)] != entrychild) {
                bv = childs[at(j)];
                if (label_[bv] == 1) {
                    j += jstep;
                    continue;
                }
                std::vector<int> sub;
                leaves(bv, sub);
                int found = -1;
                for (int x : sub)
                    if (label_[x] != 0) {
                        found = x;
                        break;
                    }
                if (found != -1) {
                    label_[found] = 0;
                    label_[endpoint_[mate_[blossombase_[bv]]]] = 0;
                    assign_label(found, 2, labelend_[found]);
                }
                j += jstep;
            }
        }
        // Returns the id to the pool. A base of -1 marks it as not in use, which the loops over
        // blossom ids test for.
        label_[b] = labelend_[b] = -1;
        blossomchilds_[b].clear();
        blossomendps_[b].clear();
        blossombase_[b] = -1;
        blossombestedges_[b].clear();
        has_bestedges_[b] = 0;
        bestedge_[b] = -1;
        unused_.push_back(b);
    }

    // Makes `v` the base of blossom `b` by swapping matched and unmatched edges along the even
    // side of the cycle, from the child holding `v` to the old base. Nested blossoms on the way
    // are treated the same. The partner of `v` itself is left for the caller to set.
    void augment_blossom(int b, int v) {
        int t = v;
        while (blossomparent_[t] != b) t = blossomparent_[t];
        if (t >= n_) augment_blossom(t, v);
        auto& childs = blossomchilds_[b];
        auto& endps = blossomendps_[b];
        const int size = static_cast<int>(childs.size());
        // In C++ the remainder of a negative number is not positive, so the size is added: with 5
        // children, -2 maps to 3.
        const auto at = [size](int j) { return ((j % size) + size) % size; };
        const int i = static_cast<int>(std::find(childs.begin(), childs.end(), t) - childs.begin());
        int j = i;
        int jstep;
        int endptrick;
        if (i & 1) {
            j -= size;
            jstep = 1;
            endptrick = 0;
        } else {
            jstep = -1;
            endptrick = 1;
        }
        while (j != 0) {
            j += jstep;
            t = childs[at(j)];
            const int p = endps[at(j - endptrick)] ^ endptrick;
            if (t >= n_) augment_blossom(t, endpoint_[p]);
            j += jstep;
            t = childs[at(j)];
            if (t >= n_) augment_blossom(t, endpoint_[p ^ 1]);
            mate_[endpoint_[p]] = p ^ 1;
            mate_[endpoint_[p ^ 1]] = p;
        }
        // Both lists turn by the same amount, which keeps the base child first and each endpoint
        // beside its child.
        std::rotate(childs.begin(), childs.begin() + i, childs.end());
        std::rotate(endps.begin(), endps.begin() + i, endps.end());
        blossombase_[b] = blossombase_[childs[0]];
    }

    // Matches the ends of edge `k`, then goes from each end up to its root, turning matched edges
    // into unmatched ones and the reverse. It relies on the two ends lying in different trees, as
    // a -1 from `scan_blossom()` shows.
    void augment_matching(int k) {
        const int v = edges_[k].a;
        const int w = edges_[k].b;
        for (auto [s, p] : {std::pair{v, 2 * k + 1}, std::pair{w, 2 * k}}) {
            while (true) {
                const int bs = inblossom_[s];
                if (bs >= n_) augment_blossom(bs, s);
                mate_[s] = p;
                if (labelend_[bs] == -1) break;
                const int t = endpoint_[labelend_[bs]];
                const int bt = inblossom_[t];
                s = endpoint_[labelend_[bt]];
                // The vertex where the T label entered `bt`. It becomes the new base there and is
                // matched to the next S vertex up the tree.
                const int j = endpoint_[labelend_[bt] ^ 1];
                if (bt >= n_) augment_blossom(bt, j);
                mate_[j] = labelend_[bt];
                p = labelend_[bt] ^ 1;
            }
        }
    }

    // One stage: grows alternating trees from the unmatched vertices until
    // an augmenting path is found (true) or none exists (false).
    bool run_stage() {
        std::fill(label_.begin(), label_.end(), 0);
        std::fill(bestedge_.begin(), bestedge_.end(), -1);
        for (int b = n_; b < 2 * n_; ++b) {
            blossombestedges_[b].clear();
            has_bestedges_[b] = 0;
        }
        // Tightness found in an earlier stage may no longer hold after the duals have moved, so it
        // is worked out afresh.
        std::fill(allowedge_.begin(), allowedge_.end(), 0);
        queue_.clear();
        for (int v = 0; v < n_; ++v)
            if (mate_[v] == -1 && label_[inblossom_[v]] == 0) assign_label(v, 1, -1);

        bool augmented = false;
        while (true) {
            while (!queue_.empty() && !augmented) {
                const int v = queue_.back();
                queue_.pop_back();
                for (int q = neighbour_start_[v]; q < neighbour_start_[v + 1]; ++q) {
                    const int p = neighbour_end_[q];
                    const int k = p / 2;
                    const int w = endpoint_[p];
                    if (inblossom_[v] == inblossom_[w]) continue;
                    W kslack{};
                    if (!allowedge_[k]) {
                        kslack = slack(k);
                        if (!(W{} < kslack)) allowedge_[k] = 1;
                    }
                    if (allowedge_[k]) {
                        if (label_[inblossom_[w]] == 0) {
                            assign_label(w, 2, p ^ 1);
                        } else if (label_[inblossom_[w]] == 1) {
                            const int base = scan_blossom(v, w);
                            if (base >= 0) {
                                add_blossom(base, k);
                            } else {
                                augment_matching(k);
                                augmented = true;
                                break;
                            }
                        } else if (label_[w] == 0) {
                            // `w` lies inside a T-blossom. Only the vertex is marked as reached;
                            // `expand_blossom()` uses the mark if the blossom is opened later in
                            // this stage.
                            label_[w] = 2;
                            labelend_[w] = p ^ 1;
                        }
                    } else if (label_[inblossom_[w]] == 1) {
                        const int b = inblossom_[v];
                        if (bestedge_[b] == -1 || kslack < slack(bestedge_[b])) bestedge_[b] = k;
                    } else if (label_[w] == 0) {
                        // Also recorded for a vertex inside a T-blossom, since it may become free
                        // once that blossom is expanded.
                        if (bestedge_[w] == -1 || kslack < slack(bestedge_[w])) bestedge_[w] = k;
                    }
                }
            }
            if (augmented) break;

            // No tight edge left to follow: change the duals.
            int deltatype = -1;
            W delta{};
            int deltaedge = -1;
            int deltablossom = -1;
            for (int v = 0; v < n_; ++v) {
                if (label_[inblossom_[v]] == 0 && bestedge_[v] != -1) {
                    const W d = slack(bestedge_[v]);
                    if (deltatype == -1 || d < delta) {
                        delta = d;
                        deltatype = 2;
                        deltaedge = bestedge_[v];
                    }
                }
            }
            for (int b = 0; b < 2 * n_; ++b) {
                if (blossomparent_[b] == -1 && label_[b] == 1 && bestedge_[b] != -1) {
                    // Both ends are S and both drop by delta, so the slack closes twice as fast: a
                    // slack of 6 allows a change of 3.
                    const W d = slack(bestedge_[b]).half();
                    if (deltatype == -1 || d < delta) {
                        delta = d;
                        deltatype = 3;
                        deltaedge = bestedge_[b];
                    }
                }
            }
            for (int b = n_; b < 2 * n_; ++b) {
                // The dual of a T-blossom falls by delta and may not go below zero, so it caps the
                // change; at zero the blossom has to be opened.
                if (blossombase_[b] >= 0 && blossomparent_[b] == -1 && label_[b] == 2 &&
                    (deltatype == -1 || dual_[b] < delta)) {
                    delta = dual_[b];
                    deltatype = 4;
                    deltablossom = b;
                }
            }
            if (deltatype == -1) {
                // No augmenting path: the matching has the greatest cardinality.
                deltatype = 1;
                delta = W{};
                for (int v = 0; v < n_; ++v)
                    if (v == 0 || dual_[v] < delta) delta = dual_[v];
                if (delta < W{}) delta = W{};
            }
            // S vertices go down and T vertices up, which keeps tree edges tight. Outermost
            // blossoms move the opposite way, so edges inside them keep their reduced cost.
            for (int v = 0; v < n_; ++v) {
                const int l = label_[inblossom_[v]];
                if (l == 1)
                    dual_[v] -= delta;
                else if (l == 2)
                    dual_[v] += delta;
            }
            for (int b = n_; b < 2 * n_; ++b) {
                if (blossombase_[b] >= 0 && blossomparent_[b] == -1) {
                    if (label_[b] == 1)
                        dual_[b] += delta;
                    else if (label_[b] == 2)
                        dual_[b] -= delta;
                }
            }
            if (deltatype == 1) break;
            if (deltatype == 2) {
                allowedge_[deltaedge] = 1;
                int i = edges_[deltaedge].a;
                int j = edges_[deltaedge].b;
                // The scan has to resume from the S end, so the free end is swapped away.
                if (label_[inblossom_[i]] == 0) std::swap(i, j);
                queue_.push_back(i);
            } else if (deltatype == 3) {
                allowedge_[deltaedge] = 1;
                queue_.push_back(edges_[deltaedge].a);
            } else {
                expand_blossom(deltablossom, false);
            }
        }
        if (!augmented) return false;
        // Opening an S-blossom of zero dual changes no reduced cost and lets its vertices be
        // labelled separately in the next stage. Those with a positive dual must stay whole.
        for (int b = n_; b < 2 * n_; ++b)
            if (blossomparent_[b] == -1 && blossombase_[b] >= 0 && label_[b] == 1 && dual_[b] == W{})
                expand_blossom(b, true);
        return true;
    }

    int n_;
    std::vector<MatchingEdge> edges_;
    std::vector<W> w2_;  // doubled weights
    std::vector<int> endpoint_;
    std::vector<int> neighbour_start_;
    std::vector<int> neighbour_end_;
    // Holds the partner's endpoint rather than its vertex number, so the matching edge is known
    // too; -1 when unmatched.
    std::vector<int> mate_;
    // 0 is free, 1 is S, 2 is T, 5 is S during a trace, and -1 is a dissolved blossom.
    std::vector<int> label_;
    std::vector<int> labelend_;
    // The outermost blossom of each vertex, or the vertex itself. It must be updated whenever a
    // blossom is formed or dissolved.
    std::vector<int> inblossom_;
    std::vector<int> blossomparent_;
    std::vector<std::vector<int>> blossomchilds_;
    std::vector<int> blossombase_;
    std::vector<std::vector<int>> blossomendps_;
    // For an S-blossom, its least-slack edge to another S-blossom; for a vertex not yet reached,
    // its least-slack edge to an S vertex.
    std::vector<int> bestedge_;
    std::vector<std::vector<int>> blossombestedges_;
    // Tells a list that was built but came out empty from one that was never built in this stage.
    std::vector<char> has_bestedges_;
    std::vector<int> unused_;
    std::vector<W> dual_;
    std::vector<char> allowedge_;
    // S vertices still to be scanned, taken from the back.
    std::vector<int> queue_;
    std::vector<int> scratch_;
};

}  // namespace vantorelle::dutch_detail

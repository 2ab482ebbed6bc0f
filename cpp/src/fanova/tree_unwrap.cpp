/*
 * Turns decision trees into flat leaf records, and leaf records into one dense table per set of
 * features. flatten_trees follows child links and flatten_oblivious enumerates the leaves of
 * symmetric trees; both describe a leaf by a Rule, one Bound per feature on its path, and write it
 * out with emit. Each tree fills its own LeafRecord, and concatenate joins them in tree order, so
 * the result does not depend on the thread count. rearrange_leaves groups leaves that use the same
 * features and adds each group up into an EffectTable.
 */
#include "quorlin/fanova/tree_unwrap.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <string>
#include <utility>

#include "quorlin/common.hpp"
#include "quorlin/interrupt.hpp"
#include "quorlin/parallel.hpp"

namespace quorlin::fanova {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// An interval between two bounds, closed on the side the extractor's cells are closed; it
// holds values when lower < upper.
struct Interval {
  double lower, upper;
};
using Intervals = std::vector<Interval>;

// False for equal, reversed or NaN bounds, so every caller treats these as an empty interval.
bool holds(const Interval &v) { return v.lower < v.upper; }

// Both sets sorted and disjoint; so is the result.
Intervals intersect(const Intervals &a, const Intervals &b) {
  Intervals out;
  for (const Interval &x : a)
    for (const Interval &y : b) {
      const Interval z{std::max(x.lower, y.lower), std::min(x.upper, y.upper)};
      if (holds(z)) out.push_back(z);
    }
  std::sort(out.begin(), out.end(), [](const Interval &x, const Interval &y) { return x.lower < y.lower; });
  return out;
}

// Intervals that merely touch are merged as well, since the shared bound belongs to one of them
// and no value lies between: 0 to 1 and 1 to 2 become 0 to 2. Empty intervals are dropped first,
// so they cannot join two others.
Intervals unite(Intervals a, const Intervals &b) {
  a.insert(a.end(), b.begin(), b.end());
  std::sort(a.begin(), a.end(), [](const Interval &x, const Interval &y) { return x.lower < y.lower; });
  Intervals out;
  for (const Interval &x : a) {
    if (!holds(x)) continue;
    if (!out.empty() && x.lower <= out.back().upper)
      out.back().upper = std::max(out.back().upper, x.upper);
    else
      out.push_back(x);
  }
  return out;
}

// The values outside a sorted disjoint set: the gaps between its intervals. An interval
// closed at one side leaves its bound on the other side to the gap next to it, so the gaps
// are closed on the same side as the intervals.
Intervals complement(const Intervals &a) {
  Intervals out;
  double from = -kInf;
  for (const Interval &x : a) {
    // Skips the empty gap in front of an interval that starts at minus infinity. For the single
    // interval 2 to 5 the result is minus infinity to 2 and 5 to infinity.
    if (from < x.lower) out.push_back({from, x.lower});
    from = std::max(from, x.upper);
  }
  if (from < kInf) out.push_back({from, kInf});
  return out;
}

// What the path to a node leaves of one feature. Until a band is met, lower and upper describe the
// values alone; from then on pieces does, and the two bounds serve only as a position when pieces
// is empty.
struct Bound {
  i64 feature;
  double lower, upper;  // narrowed by the thresholds along the path
  bool missing = true;  // a missing value of the feature reaches this node
  bool banded = false;  // a band split the values: `pieces` holds them
  Intervals pieces;
};
using Rule = std::vector<Bound>;

// A feature not yet on the path starts with all its values and the missing one. The returned
// reference points into the rule, so it must not be used after a later call that may append to the
// same rule.
Bound &bound_of(Rule &rule, i64 feature) {
  for (Bound &b : rule)
    if (b.feature == feature) return b;
  rule.push_back({feature, -kInf, kInf, true, false, {}});
  return rule.back();
}

// Takes one side of a split: `side` is the set of values that go there.
void narrow(Bound &b, const Intervals &side, bool band) {
  // With no band so far, the caller's update of lower and upper says everything, and no list is
  // kept.
  if (!b.banded && !band) return;
  if (!b.banded) {
    // The list starts from the bounds as they were before this split, so callers must narrow first
    // and move lower or upper afterwards. With threshold 5 and a band 1 to 2 sent right, raising
    // lower to 5 first would lose the band.
    b.pieces = holds({b.lower, b.upper}) ? Intervals{{b.lower, b.upper}} : Intervals{};
    b.banded = true;
  }
  b.pieces = intersect(b.pieces, side);
}

void emit_one(LeafRecord &out, double value, const Rule &rule, const std::vector<Interval> &parts,
              const std::vector<char> &missing, i64 tree) {
  out.value.push_back(value);
  for (size_t k = 0; k < rule.size(); ++k) {
    out.feature.push_back(rule[k].feature);
    out.lower.push_back(parts[k].lower);
    out.upper.push_back(parts[k].upper);
    out.missing.push_back(static_cast<std::int8_t>(missing[k]));
  }
  // Closes the record: its bounds run from the previous offset to this one. It must come after the
  // bounds are appended.
  out.offsets.push_back(static_cast<i64>(out.feature.size()));
  out.tree.push_back(tree);
}

// One record per combination of the pieces of every banded feature; a feature's missing
// flag goes with its first piece only, so that every missing cell is counted once.
void emit(LeafRecord &out, double value, const Rule &rule, i64 tree) {
  const size_t n = rule.size();
  std::vector<Intervals> choices(n);
  // An unbanded interval is passed on even when it is empty; rearrange_leaves then gives it no
  // value cells, only the missing cell if the flag is set.
  for (size_t k = 0; k < n; ++k) {
    const Bound &b = rule[k];
    if (!b.banded)
      choices[k] = {{b.lower, b.upper}};
    else if (b.pieces.empty())
      choices[k] = {{b.lower, b.lower}};  // no value, at most a missing one
    else
      choices[k] = b.pieces;
  }
  std::vector<size_t> at(n, 0);
  std::vector<Interval> parts(n);
  std::vector<char> missing(n);
  // Counts through the combinations like an odometer, the first feature turning fastest: features
  // with 2 and 3 pieces give 6 records, all with the same value. The records are disjoint, so the
  // value is never added twice at one point.
  while (true) {
    for (size_t k = 0; k < n; ++k) {
      parts[k] = choices[k][at[k]];
      missing[k] = rule[k].missing && at[k] == 0;
    }
    emit_one(out, value, rule, parts, missing, tree);
    size_t k = 0;
    while (k < n && ++at[k] == choices[k].size()) at[k++] = 0;
    // Every position has wrapped around. An empty rule also ends here, after one record without
    // bounds, which is how a tree that is a single leaf comes out.
    if (k == n) break;
  }
}

std::string where(i64 tree, i64 node) {
  return "tree " + std::to_string(tree) + ", node " + std::to_string(node);
}

// Walks the tree depth first with its own stack, so a deep tree cannot exhaust the call stack.
// Roots and children are numbered within the tree; only g indexes the shared node arrays. Each
// frame carries the whole rule of its path.
void walk_tree(const NodeRecord &nr, i64 t, LeafRecord &out) {
  const i64 begin = nr.tree_offsets[t];
  const i64 size = nr.tree_offsets[t + 1] - begin;
  const i64 root = nr.roots[t];
  // An empty tree fails here too, as no root is below a size of 0.
  require(root >= 0 && root < size, "tree " + std::to_string(t) + ": its first node " + std::to_string(root) +
                                        " is outside its " + std::to_string(size) + " nodes");
  std::vector<char> seen(static_cast<size_t>(size), 0);
  struct Frame {
    i64 node;
    Rule rule;
  };
  std::vector<Frame> stack;
  stack.push_back({root, {}});
  while (!stack.empty()) {
    Frame frame = std::move(stack.back());
    stack.pop_back();
    const i64 node = frame.node;
    // Refuses cycles and shared children alike. As no node is expanded twice, the walk ends after
    // at most size nodes.
    require(!seen[static_cast<size_t>(node)],
            where(t, node) + " is reached twice: the children do not form a tree");
    seen[static_cast<size_t>(node)] = 1;
    const i64 g = begin + node;
    const i64 f = nr.feature[g];
    // Tested before the feature range, since a leaf's marker is not a feature index and its
    // threshold and children are never read.
    if (f == kLeaf) {
      emit(out, nr.value[g] * nr.scale[t], frame.rule, t);
      continue;
    }
    // A negative n_features means that no upper limit is known.
    require(f >= 0 && (nr.n_features < 0 || f < nr.n_features),
            where(t, node) + " splits on feature " + std::to_string(f) + ", which is out of range");
    const double s = nr.threshold[g];
    require(!std::isnan(s), where(t, node) + " has a missing threshold");
    const i64 l = nr.left[g], r = nr.right[g];
    require(l >= 0 && l < size && r >= 0 && r < size,
            where(t, node) + " has a child outside its tree of " + std::to_string(size) + " nodes");
    // Without flags, missing values go right.
    const bool missing_left = nr.missing_left != nullptr && nr.missing_left[g] != 0;
    Intervals low{{-kInf, s}}, high{{s, kInf}};
    // A band that holds no value (NaN or empty bounds) changes nothing.
    const bool band = nr.band_lower != nullptr && nr.band_upper != nullptr && nr.band_left != nullptr &&
                      holds({nr.band_lower[g], nr.band_upper[g]});
    // Moves the band's values to one side and takes them from the other, so the two sides stay
    // disjoint and together cover every value. With threshold 5 and a band 7 to 9 sent left, low
    // is minus infinity to 5 and 7 to 9, and high is 5 to 7 and 9 to infinity.
    if (band) {
      const Intervals values{{nr.band_lower[g], nr.band_upper[g]}};
      if (nr.band_left[g] != 0) {
        low = unite(low, values);
        high = intersect(high, complement(values));
      } else {
        high = unite(high, values);
        low = intersect(low, complement(values));
      }
    }
    // Copied before the left side narrows frame.rule in place; the left child then takes over the
    // original.
    Rule right_rule = frame.rule;
    Bound &rb = bound_of(right_rule, f);
    narrow(rb, high, band);
    rb.lower = std::max(s, rb.lower);
    // A missing value must take this side at every split on the feature along the path, so once
    // false the flag stays false.
    rb.missing = rb.missing && !missing_left;
    Bound &lb = bound_of(frame.rule, f);
    narrow(lb, low, band);
    lb.upper = std::min(s, lb.upper);
    lb.missing = lb.missing && missing_left;
    // Pushed right first so that the left subtree's leaves come first.
    stack.push_back({r, std::move(right_rule)});
    stack.push_back({l, std::move(frame.rule)});
  }
}

// Adds up the sizes first so that each column is allocated once. The parts are emptied on the way
// and hold nothing afterwards.
LeafRecord concatenate(std::vector<LeafRecord> &parts) {
  LeafRecord out;
  i64 n_leaves = 0, n_bounds = 0;
  for (const LeafRecord &p : parts) {
    n_leaves = checked_add(n_leaves, static_cast<i64>(p.value.size()), "the number of leaves");
    n_bounds = checked_add(n_bounds, static_cast<i64>(p.feature.size()), "the number of leaf bounds");
  }
  out.value.reserve(static_cast<size_t>(n_leaves));
  out.tree.reserve(static_cast<size_t>(n_leaves));
  out.offsets.reserve(static_cast<size_t>(n_leaves) + 1);
  out.feature.reserve(static_cast<size_t>(n_bounds));
  out.lower.reserve(static_cast<size_t>(n_bounds));
  out.upper.reserve(static_cast<size_t>(n_bounds));
  out.missing.reserve(static_cast<size_t>(n_bounds));
  for (LeafRecord &p : parts) {
    const i64 shift = static_cast<i64>(out.feature.size());
    out.value.insert(out.value.end(), p.value.begin(), p.value.end());
    out.tree.insert(out.tree.end(), p.tree.begin(), p.tree.end());
    // The leading 0 of each part is skipped, and the rest move past the bounds already copied:
    // after 5 bounds, offsets 0, 2, 3 add 7 and 8.
    for (size_t k = 1; k < p.offsets.size(); ++k) out.offsets.push_back(p.offsets[k] + shift);
    out.feature.insert(out.feature.end(), p.feature.begin(), p.feature.end());
    out.lower.insert(out.lower.end(), p.lower.begin(), p.lower.end());
    out.upper.insert(out.upper.end(), p.upper.begin(), p.upper.end());
    out.missing.insert(out.missing.end(), p.missing.begin(), p.missing.end());
    // Lets go of each part once it is copied, so that memory does not hold all the leaves twice
    // until the end.
    p = LeafRecord();
  }
  return out;
}

// The array has n + 1 entries, so the count is checked before offsets[n] is read. Together the
// checks keep every range inside 0 to total.
void check_offsets(const i64 *offsets, i64 n, i64 total, const std::string &what) {
  require(n >= 0, what + ": a negative count");
  require(offsets[0] == 0 && offsets[n] == total, what + " must start at 0 and end at " + std::to_string(total));
  for (i64 k = 0; k < n; ++k) require(offsets[k] <= offsets[k + 1], what + " must not decrease");
}

}  // namespace

LeafRecord flatten_trees(const NodeRecord &nr, int n_threads) {
  team_size(n_threads, 1, 0.0);  // checks the count before anything else
  require(nr.n_trees >= 0 && nr.n_nodes >= 0, "negative sizes");
  check_offsets(nr.tree_offsets, nr.n_trees, nr.n_nodes, "tree offsets");
  // One slot per tree: threads write to different slots and need no lock.
  std::vector<LeafRecord> parts(static_cast<size_t>(nr.n_trees));
  Interruption stop;
  FirstError error;
  const int threads = team_size(n_threads, nr.n_trees, 50.0 * static_cast<double>(nr.n_nodes));
#pragma omp parallel for schedule(dynamic, 16) num_threads(threads)
  for (i64 t = 0; t < nr.n_trees; ++t)
    error.run([&] {
      // Chunks hold 16 trees, so this polls once at the start of each chunk. An exception from it
      // is caught by error.run, as none may leave an OpenMP region.
      if (t % 16 == 0) stop.poll();
      walk_tree(nr, t, parts[static_cast<size_t>(t)]);
    });
  // Must come before the join: after an error some parts are empty or half filled.
  error.rethrow();
  return concatenate(parts);
}

// Every level of a symmetric tree has one split, so a leaf's number spells its path: bit k of j
// tells the side of split k. With two splits, leaf 2 (binary 10) lies below the border of split 0
// and above that of split 1.
LeafRecord flatten_oblivious(const i64 *split_feature, const double *split_border, const std::int8_t *split_nan_bit,
                             const i64 *split_offsets, const double *leaf_value, const i64 *leaf_offsets,
                             i64 n_trees, double scale, int n_threads, double &constant) {
  team_size(n_threads, 1, 0.0);
  require(n_trees >= 0, "a negative number of trees");
  // No separate total is passed, so the last offset serves as the total and the check covers the
  // start and the order.
  check_offsets(split_offsets, n_trees, split_offsets[n_trees], "split offsets");
  check_offsets(leaf_offsets, n_trees, leaf_offsets[n_trees], "leaf offsets");
  std::vector<LeafRecord> parts(static_cast<size_t>(n_trees));
  std::vector<double> constants(static_cast<size_t>(n_trees), 0.0);
  Interruption stop;
  FirstError error;
  const int threads = team_size(n_threads, n_trees, 20.0 * static_cast<double>(leaf_offsets[n_trees]));
#pragma omp parallel for schedule(dynamic, 16) num_threads(threads)
  for (i64 t = 0; t < n_trees; ++t) {
    error.run([&] {
      if (t % 16 == 0) stop.poll();
      const i64 s0 = split_offsets[t], depth = split_offsets[t + 1] - s0;
      const i64 l0 = leaf_offsets[t], n_leaves = leaf_offsets[t + 1] - l0;
      // The depth is tested first, which keeps the shift within 64 bits.
      require(depth < 62 && n_leaves == (i64{1} << depth),
              "tree " + std::to_string(t) + " has " + std::to_string(n_leaves) + " leaves for " +
                  std::to_string(depth) + " splits: only symmetric trees (2^splits leaves) can be unwrapped");
      for (i64 k = 0; k < depth; ++k) {
        require(split_feature[s0 + k] >= 0, "tree " + std::to_string(t) + " splits on a negative feature index");
        require(!std::isnan(split_border[s0 + k]), "tree " + std::to_string(t) + " has a missing border");
      }
      LeafRecord &out = parts[static_cast<size_t>(t)];
      // A tree without splits adds its value to the constant and leaves no record. The return ends
      // only this tree's lambda.
      if (depth == 0) {
        constants[static_cast<size_t>(t)] = leaf_value[l0] * scale;
        return;
      }
      Rule rule;
      for (i64 j = 0; j < n_leaves; ++j) {
        rule.clear();
        for (i64 k = 0; k < depth; ++k) {
          Bound &b = bound_of(rule, split_feature[s0 + k]);
          const double border = split_border[s0 + k];
          const i64 bit = (j >> k) & 1;
          if (bit == 0)
            b.upper = std::min(border, b.upper);
          else
            b.lower = std::max(border, b.lower);
          const i64 nan_bit = split_nan_bit == nullptr ? 0 : split_nan_bit[s0 + k];
          // Missing values follow nan_bit at every split, so the leaf keeps them only if all its
          // bits on this feature agree. Without nan bits they take side 0.
          b.missing = b.missing && bit == nan_bit;
        }
        bool reachable = true;
        // Splits on one feature can contradict each other: below 3 and above 5 gives upper 3 and
        // lower 5. Such a leaf is dropped unless a missing value still gets there; equal bounds
        // are kept and fill no value cell later.
        for (const Bound &b : rule) reachable = reachable && (!(b.upper < b.lower) || b.missing);
        if (reachable) emit(out, leaf_value[l0 + j] * scale, rule, t);
      }
    });
  }
  error.rethrow();
  constant = 0.0;
  // Added in tree order after the loop, so rounding does not vary with the schedule.
  for (double c : constants) constant += c;
  return concatenate(parts);
}

// Sorts the leaves by their feature set, then builds one table per set in parallel. Leaves without
// bounds go into the constant. With float32_bounds the edges are rounded to single precision
// first.
Rearranged rearrange_leaves(const LeafView &lv, bool float32_bounds, int n_threads) {
  team_size(n_threads, 1, 0.0);
  const i64 n = lv.n_leaves;
  check_offsets(lv.offsets, n, lv.n_bounds, "leaf offsets");
  for (i64 k = 0; k < lv.n_bounds; ++k) {
    require(lv.feature[k] >= 0, "leaf bounds need feature indices of 0 or more");
    require(!std::isnan(lv.lower[k]) && !std::isnan(lv.upper[k]), "leaf bounds must not be missing");
  }
  Rearranged result;
  for (i64 l = 0; l < n; ++l) {
    const i64 a = lv.offsets[l], b = lv.offsets[l + 1];
    result.max_order = std::max(result.max_order, b - a);
    // Each feature becomes one axis of the table, so a leaf may bound it only once. The comparison
    // of all pairs also feeds no later step: it must pass before the sorting below.
    for (i64 p = a; p < b; ++p)
      for (i64 q = p + 1; q < b; ++q)
        require(lv.feature[p] != lv.feature[q], "leaf " + std::to_string(l) + " has two bounds on feature " +
                                                     std::to_string(lv.feature[p]));
  }
  // Feature keys sort as text ("f10" before "f2"): rank every feature by its decimal form.
  std::vector<i64> features(lv.feature, lv.feature + lv.n_bounds);
  std::sort(features.begin(), features.end());
  features.erase(std::unique(features.begin(), features.end()), features.end());
  std::vector<i64> by_text(features);
  std::sort(by_text.begin(), by_text.end(),
            [](i64 x, i64 y) { return std::to_string(x) < std::to_string(y); });
  // Ranks are stored by position in the numeric order, where rank can find them by binary search.
  // For features 2 and 10 the text order is 10, 2, so rank_of is 1, 0.
  std::vector<i64> rank_of(features.size());
  for (size_t r = 0; r < by_text.size(); ++r) {
    auto it = std::lower_bound(features.begin(), features.end(), by_text[r]);
    rank_of[static_cast<size_t>(it - features.begin())] = static_cast<i64>(r);
  }
  auto rank = [&](i64 f) {
    return rank_of[static_cast<size_t>(std::lower_bound(features.begin(), features.end(), f) - features.begin())];
  };
  // Per leaf: the positions of its bounds in signature order.
  std::vector<i64> sig(static_cast<size_t>(lv.n_bounds));
  // Both arrays use the leaf offsets of lv: sig holds positions into its bound arrays, sig_rank
  // the matching ranks, so that comparing two leaves needs no lookup.
  std::vector<i64> sig_rank(static_cast<size_t>(lv.n_bounds));
  for (i64 l = 0; l < n; ++l) {
    const i64 a = lv.offsets[l], b = lv.offsets[l + 1];
    std::iota(sig.begin() + a, sig.begin() + b, a);
    std::sort(sig.begin() + a, sig.begin() + b, [&](i64 p, i64 q) { return rank(lv.feature[p]) < rank(lv.feature[q]); });
    for (i64 p = a; p < b; ++p) sig_rank[static_cast<size_t>(p)] = rank(lv.feature[sig[static_cast<size_t>(p)]]);
  }
  auto order_of = [&](i64 l) { return lv.offsets[l + 1] - lv.offsets[l]; };
  // Fewer features come first, then the ranks decide; two leaves compare equal exactly when they
  // use the same features.
  auto less_sig = [&](i64 x, i64 y) {
    const i64 dx = order_of(x), dy = order_of(y);
    if (dx != dy) return dx < dy;
    return std::lexicographical_compare(sig_rank.begin() + lv.offsets[x], sig_rank.begin() + lv.offsets[x + 1],
                                        sig_rank.begin() + lv.offsets[y], sig_rank.begin() + lv.offsets[y + 1]);
  };
  std::vector<i64> leaves;
  for (i64 l = 0; l < n; ++l) {
    if (order_of(l) == 0)
      result.constant += lv.value[l];
    else
      leaves.push_back(l);
  }
  // Stable, so leaves of one group keep their input order and their values are always added in the
  // same order.
  std::stable_sort(leaves.begin(), leaves.end(), less_sig);
  std::vector<std::pair<size_t, size_t>> groups;
  for (size_t s = 0; s < leaves.size();) {
    // In sorted order, a leaf that is not greater than the group's first one is equal to it.
    size_t e = s + 1;
    while (e < leaves.size() && !less_sig(leaves[s], leaves[e])) ++e;
    groups.emplace_back(s, e);
    s = e;
  }
  result.tables.resize(groups.size());
  Interruption stop;
  FirstError error;
  const int threads = team_size(n_threads, static_cast<i64>(groups.size()), 100.0 * static_cast<double>(n));
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
  for (i64 gi = 0; gi < static_cast<i64>(groups.size()); ++gi) {
    error.run([&] {
      stop.poll();
      const auto [s, e] = groups[static_cast<size_t>(gi)];
      const i64 first = leaves[s];
      const i64 d = order_of(first);
      const i64 members = static_cast<i64>(e - s);
      EffectTable &table = result.tables[static_cast<size_t>(gi)];
      // Position in lv of the bound of leaf m on axis j. Axes follow the signature order, so axis
      // j is the same feature for every leaf of the group.
      auto bound_at = [&](size_t m, i64 j) { return sig[static_cast<size_t>(lv.offsets[leaves[m]] + j)]; };
      // Edges and searches must both use the rounded value, or the search could miss its edge. Two
      // bounds that round to the same number leave the leaf without value cells.
      auto rounded = [&](double v) { return float32_bounds ? static_cast<double>(static_cast<float>(v)) : v; };
      std::vector<i64> lo(static_cast<size_t>(members * d)), hi(static_cast<size_t>(members * d));
      std::vector<i64> dims(static_cast<size_t>(d));
      for (i64 j = 0; j < d; ++j) {
        table.fidx.push_back(lv.feature[bound_at(s, j)]);
        std::vector<double> edges{-kInf, kInf};
        edges.reserve(static_cast<size_t>(2 * members + 2));
        for (size_t m = s; m < e; ++m) {
          const i64 p = bound_at(m, j);
          edges.push_back(rounded(lv.lower[p]));
          edges.push_back(rounded(lv.upper[p]));
        }
        std::sort(edges.begin(), edges.end());
        edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
        for (size_t m = s; m < e; ++m) {
          const i64 p = bound_at(m, j);
          const size_t row = (m - s) * static_cast<size_t>(d) + static_cast<size_t>(j);
          // Every bound is among the edges, so the search finds its exact place. With edges minus
          // infinity, 3 and infinity, a leaf below 3 gets cells 0 to 1, the end excluded, and one
          // above 3 gets 1 to 2.
          lo[row] = std::lower_bound(edges.begin(), edges.end(), rounded(lv.lower[p])) - edges.begin();
          hi[row] = std::lower_bound(edges.begin(), edges.end(), rounded(lv.upper[p])) - edges.begin();
        }
        // The cells between the edges, then the missing cell.
        dims[static_cast<size_t>(j)] = static_cast<i64>(edges.size());
        table.edges.push_back(std::move(edges));
      }
      // Difference array with one extra slot per axis: a box adds +-value at its 2^d corners,
      // and prefix sums along every axis spread it over exactly the box's cells.
      std::vector<i64> dstride(static_cast<size_t>(d));
      i64 dcells = 1, cells = 1;
      // From the last axis to the first, so the last varies fastest. The strides belong to the
      // padded array, whose axes are one slot longer than the table's.
      for (i64 j = d - 1; j >= 0; --j) {
        dstride[static_cast<size_t>(j)] = dcells;
        dcells = checked_mul(dcells, dims[static_cast<size_t>(j)] + 1, "an effect table");
        cells = checked_mul(cells, dims[static_cast<size_t>(j)], "an effect table");
      }
      require_allocatable(dcells, sizeof(double), "an effect table");
      std::vector<double> diff(static_cast<size_t>(dcells), 0.0);
      const i64 corners = i64{1} << d;
      std::vector<i64> box_lo(static_cast<size_t>(d)), box_hi(static_cast<size_t>(d));
      for (size_t m = s; m < e; ++m) {
        const size_t row = (m - s) * static_cast<size_t>(d);
        const double v = lv.value[leaves[m]];
        // Along each axis the leaf holds its interval's cells and, when a missing value
        // reaches it, the missing cell: one box per choice of the two.
        for (i64 choice = 0; choice < corners; ++choice) {
          // The first empty axis ends the loop and leaves the box half filled; it is then skipped.
          // A leaf that admits missing values on one of two axes can thus fill two boxes.
          bool empty = false;
          for (i64 j = 0; j < d && !empty; ++j) {
            const size_t at = row + static_cast<size_t>(j);
            if ((choice >> j) & 1) {
              const i64 p = bound_at(m, j);
              // Without flags a missing value lands where the largest values do.
              empty = lv.missing != nullptr ? lv.missing[p] == 0 : !(lv.upper[p] == kInf);
              // The missing cell is the last one of the axis, so its box ends at dims[j], a slot
              // that only the padding provides.
              box_lo[static_cast<size_t>(j)] = dims[static_cast<size_t>(j)] - 1;
              box_hi[static_cast<size_t>(j)] = dims[static_cast<size_t>(j)];
            } else {
              empty = lo[at] >= hi[at];  // no value of the axis reaches the leaf
              box_lo[static_cast<size_t>(j)] = lo[at];
              box_hi[static_cast<size_t>(j)] = hi[at];
            }
          }
          if (empty) continue;
          for (i64 c = 0; c < corners; ++c) {
            i64 idx = 0;
            int flips = 0;
            for (i64 j = 0; j < d; ++j) {
              const bool upper = (c >> j) & 1;
              flips += upper;
              idx += (upper ? box_hi[static_cast<size_t>(j)] : box_lo[static_cast<size_t>(j)]) *
                     dstride[static_cast<size_t>(j)];
            }
            // Corners with an odd number of upper ends subtract. On one axis, value 2 over cells 1
            // and 2 adds 2 at slot 1 and takes 2 off at slot 3; the running sums are 0, 2, 2, 0.
            diff[static_cast<size_t>(idx)] += (flips & 1) ? -v : v;
          }
        }
      }
      // The axes are summed one after another in place, each pass working on the result of the one
      // before. Every line starts at slot 0 and steps by the stride of its axis.
      for (i64 j = 0; j < d; ++j) {
        const i64 len = dims[static_cast<size_t>(j)] + 1, stride = dstride[static_cast<size_t>(j)];
        const i64 outer = dcells / (len * stride);
        for (i64 o = 0; o < outer; ++o)
          for (i64 in = 0; in < stride; ++in) {
            double *fibre = diff.data() + o * len * stride + in;
            for (i64 k = 1; k < len; ++k) fibre[k * stride] += fibre[(k - 1) * stride];
          }
      }
      table.values.resize(static_cast<size_t>(cells));
      std::vector<i64> index(static_cast<size_t>(d), 0);
      // Copies the cells in C order and leaves out the padding. For a 3 by 2 table the padded
      // array is 4 by 3, so cell (1, 1) is read from slot 4 and written to place 3.
      for (i64 cell = 0; cell < cells; ++cell) {
        i64 idx = 0;
        for (i64 j = 0; j < d; ++j) idx += index[static_cast<size_t>(j)] * dstride[static_cast<size_t>(j)];
        table.values[static_cast<size_t>(cell)] = diff[static_cast<size_t>(idx)];
        for (i64 j = d - 1; j >= 0; --j) {
          if (++index[static_cast<size_t>(j)] < dims[static_cast<size_t>(j)]) break;
          index[static_cast<size_t>(j)] = 0;
        }
      }
    });
  }
  error.rethrow();
  return result;
}

}  // namespace quorlin::fanova

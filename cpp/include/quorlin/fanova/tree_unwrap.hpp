// Unwrapping of constant-leaf tree ensembles into functional-ANOVA effect tables.
//
// An ensemble arrives as one flat node record (the nodes of every tree, tree after tree);
// flattening walks it into one flat leaf record (per leaf: its value and the box of
// bounds that its path imposes, one bound per distinct split feature, in the order the
// path first splits on each feature); rearrangement merges the leaves that split on the
// same set of features into one value table over the cells that all their bounds cut out.
//
// Missing values: every split says which child a missing value goes to, and a bound records
// whether a missing value of its feature reaches the leaf. Every axis of a value table holds,
// after the cells between its edges, one more cell for a missing value.
#pragma once
#include <cstdint>
#include <vector>

namespace quorlin::fanova {

using i64 = std::int64_t;

// Feature index that marks a leaf in a node record.
inline constexpr i64 kLeaf = -2;

// The nodes of n_trees trees. Tree t owns nodes [tree_offsets[t], tree_offsets[t + 1]);
// its child indices count from its first node, and its walk starts at node roots[t]
// (counted the same way). A node is a leaf when its feature is kLeaf; a split sends the
// low side of its threshold to `left`. Every leaf value is multiplied by scale[t].
//
// A missing value goes to `left` where missing_left is 1 and to `right` where it is 0 (to
// `right` at every node when missing_left is null). A split may carry a band: the values
// between band_lower and band_upper, closed on the same side as the leaf bounds, go to
// `left` where band_left is 1 and to `right` where it is 0, whatever the threshold says (a
// band bound that is NaN: no band; null arrays: no bands).
struct NodeRecord {
  const i64 *feature = nullptr;
  const double *threshold = nullptr;
  const i64 *left = nullptr;
  const i64 *right = nullptr;
  const double *value = nullptr;
  i64 n_nodes = 0;
  const i64 *tree_offsets = nullptr;  // n_trees + 1 entries
  const i64 *roots = nullptr;         // n_trees entries
  const double *scale = nullptr;      // n_trees entries
  i64 n_trees = 0;
  i64 n_features = -1;  // split features must be below this; -1: no upper limit
  const std::int8_t *missing_left = nullptr;  // n_nodes entries, or null
  const double *band_lower = nullptr;         // n_nodes entries, or null
  const double *band_upper = nullptr;         // n_nodes entries, or null
  const std::int8_t *band_left = nullptr;     // n_nodes entries, or null (with the bands)
};

// The leaves of an ensemble. Leaf l has bounds [offsets[l], offsets[l + 1]) in feature,
// lower, upper and missing; a leaf without bounds belongs to a tree that is a single leaf.
// missing[k] is 1 when a missing value of the bound's feature reaches the leaf. A bound whose
// lower is not below its upper holds no value, only (when missing is 1) a missing one.
// A leaf that a band splits into several disjoint boxes gives one record per box, each
// with the leaf's value (the missing flag of a feature set in only one of them).
struct LeafRecord {
  std::vector<double> value;
  std::vector<i64> offsets{0};
  std::vector<i64> feature;
  std::vector<double> lower;
  std::vector<double> upper;
  std::vector<std::int8_t> missing;
  std::vector<i64> tree;  // the tree each leaf comes from
};

// Read-only view of a leaf record (arrays owned by the caller).
struct LeafView {
  const double *value = nullptr;
  const i64 *offsets = nullptr;  // n_leaves + 1 entries
  i64 n_leaves = 0;
  const i64 *feature = nullptr;
  const double *lower = nullptr;
  const double *upper = nullptr;
  const std::int8_t *missing = nullptr;  // n_bounds entries; null: a missing value reaches
                                         // the bounds whose upper is +inf
  i64 n_bounds = 0;
};

// Depth-first walk of every tree, left child first; leaves come tree by tree. A left turn
// at threshold s lowers the feature's upper bound to min(s, upper), a right turn raises its
// lower bound to max(s, lower); a missing value reaches a leaf when every split on the
// feature along the path sends it the leaf's way. Throws std::invalid_argument for child indices outside
// their tree, a node reached twice (cycles included), a split feature out of range or a
// missing threshold.
LeafRecord flatten_trees(const NodeRecord &nodes, int n_threads);

// Leaves of symmetric (oblivious) trees: tree t applies its splits
// [split_offsets[t], split_offsets[t + 1]) level by level and has 2^splits leaves
// [leaf_offsets[t], leaf_offsets[t + 1]). Bit k of a leaf's index is 0 on the side at or
// below split k's border; a missing value takes bit split_nan_bit[k] (0 for every split
// when split_nan_bit is null). Leaves that no input can reach (along some feature an upper
// bound below a lower bound, and a missing value not routed there either) are dropped.
// Every value is multiplied by `scale`; the values of trees without splits are summed into
// `constant` instead of becoming leaves.
LeafRecord flatten_oblivious(const i64 *split_feature, const double *split_border, const std::int8_t *split_nan_bit,
                             const i64 *split_offsets, const double *leaf_value, const i64 *leaf_offsets,
                             i64 n_trees, double scale, int n_threads, double &constant);

// One value table: axis j belongs to column fidx[j] and has edges[j].size() cells: the
// edges[j].size() - 1 cells between its edges, then the cell of a missing value; values in
// row-major order.
struct EffectTable {
  std::vector<i64> fidx;
  std::vector<std::vector<double>> edges;
  std::vector<double> values;
};

struct Rearranged {
  std::vector<EffectTable> tables;  // ordered by number of features, then by feature keys
  double constant = 0.0;            // sum of the values of the leaves without bounds
  i64 max_order = 0;
};

// Groups leaves by their set of split features. Features of a set stand in the text order
// of their keys ("f10" before "f2"), sets of one size likewise. Each table's edges along a
// feature are the distinct bounds of the group's leaves there (rounded to single precision
// when float32_bounds) with minus and plus infinity; a leaf adds its value to every cell of
// its box, whose side along an axis is the cells of its interval and, when a missing value
// reaches the leaf, the axis's missing cell (difference arrays, so the cost does not grow
// with the boxes' sizes).
Rearranged rearrange_leaves(const LeafView &leaves, bool float32_bounds, int n_threads);

}  // namespace quorlin::fanova

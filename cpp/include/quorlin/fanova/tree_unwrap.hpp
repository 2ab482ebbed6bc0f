// Unwrapping of constant-leaf tree ensembles into functional-ANOVA effect tables.
//
// An ensemble arrives as one flat node record (the nodes of every tree, tree after tree);
// flattening walks it into one flat leaf record (per leaf: its value and the box of
// bounds that its path imposes, one bound per distinct split feature, in the order the
// path first splits on each feature); rearrangement merges the leaves that split on the
// same set of features into one value table over the cells that all their bounds cut out.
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
};

// The leaves of an ensemble. Leaf l has bounds [offsets[l], offsets[l + 1]) in feature,
// lower and upper; a leaf without bounds belongs to a tree that is a single leaf.
struct LeafRecord {
  std::vector<double> value;
  std::vector<i64> offsets{0};
  std::vector<i64> feature;
  std::vector<double> lower;
  std::vector<double> upper;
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
  i64 n_bounds = 0;
};

// Depth-first walk of every tree, left child first; leaves come tree by tree. A left turn
// at threshold s lowers the feature's upper bound to min(s, upper), a right turn raises its
// lower bound to max(s, lower). Throws std::invalid_argument for child indices outside
// their tree, a node reached twice (cycles included), a split feature out of range or a
// missing threshold.
LeafRecord flatten_trees(const NodeRecord &nodes, int n_threads);

// Leaves of symmetric (oblivious) trees: tree t applies its splits
// [split_offsets[t], split_offsets[t + 1]) level by level and has 2^splits leaves
// [leaf_offsets[t], leaf_offsets[t + 1]). Bit k of a leaf's index is 0 on the side at or
// below split k's border. Leaves that no input can reach (an upper bound below a lower
// bound) are dropped. Every value is multiplied by `scale`; the values of trees without
// splits are summed into `constant` instead of becoming leaves.
LeafRecord flatten_oblivious(const i64 *split_feature, const double *split_border, const i64 *split_offsets,
                             const double *leaf_value, const i64 *leaf_offsets, i64 n_trees, double scale,
                             int n_threads, double &constant);

// One value table: axis j belongs to column fidx[j] and has edges[j].size() - 1 cells;
// values in row-major order.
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
// its box (difference arrays, so the cost does not grow with the boxes' sizes).
Rearranged rearrange_leaves(const LeafView &leaves, bool float32_bounds, int n_threads);

}  // namespace quorlin::fanova

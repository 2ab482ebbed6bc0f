// Folding away the thinly filled leaves of fitted binary trees (scikit-learn's node arrays),
// as the adversarial random forest keeps its forest.
#pragma once
#include <cstdint>
#include <vector>

#include "quorlin/trees/path_gain.hpp"

namespace quorlin::trees {

// A writable 1-D array of node numbers, 32- or 64-bit, with a stride in elements (a field of
// scikit-learn's node records, or a forest kept for walks).
struct StridedMut {
  void *data = nullptr;
  std::int64_t stride = 1;
  bool wide = true;
  std::int64_t get(std::int64_t i) const {
    return wide ? static_cast<std::int64_t *>(data)[i * stride] : static_cast<std::int32_t *>(data)[i * stride];
  }
  void set(std::int64_t i, std::int64_t v) const {
    if (wide)
      static_cast<std::int64_t *>(data)[i * stride] = v;
    else
      static_cast<std::int32_t *>(data)[i * stride] = static_cast<std::int32_t>(v);
  }
};

// One tree's child arrays, changed in place: `size` nodes, -1 at leaves.
struct ChildArrays {
  std::int64_t size = 0;
  StridedMut left, right;
};

// leaves is n_rows x n_trees (row-major): the node each real row reaches in each tree. Per
// tree, the nodes that hold fewer than min_node_size real rows (and at least one), then the
// leaves that hold none, each in node order, are pruned one after another: a pruned node's
// parent, where it is the left child, takes its right child on both sides, else its right
// side takes its left child. Then the nodes whose left child was pruned are pruned in the
// next pass, in node order, until a pass prunes none. Trees run in parallel on at most
// n_threads threads; each tree's changes are its own, so the result does not depend on their
// number. Throws std::invalid_argument on a leaf id outside its tree, or on a node with two
// parents.
void prune_leaves(const std::vector<ChildArrays> &trees, const std::int64_t *leaves, std::int64_t n_rows,
                  std::int64_t min_node_size, int n_threads);

// Prunes trees as prune_leaves does, each from the leaves its walk gives the rows of x (float32,
// n_rows x n_features, C order): children[t] are tree t's child arrays, changed in place, and
// walks[t] its walk arrays, whose left and right are the same arrays. leaves[t][0 .. n_rows) gets
// the leaf each row reaches in pruned tree t: what a walk of the pruned tree gives, where only the
// rows of a pruned leaf walk again, from the last node above their leaf that is kept. At most
// n_threads threads (one tree on all of them, several trees one thread each); the result does
// not depend on their number.
void prune_walked(const std::vector<TreeArrays> &walks, const std::vector<ChildArrays> &children, const float *x,
                  std::int64_t n_rows, std::int64_t n_features, std::int64_t min_node_size,
                  const std::vector<std::int64_t *> &leaves, int n_threads);

}  // namespace quorlin::trees

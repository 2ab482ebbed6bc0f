// Walks of fitted binary trees (scikit-learn's tree arrays): the leaf each row reaches, and (for a
// tree packed with path sums) the sum of node values along its decision path, without building
// the node-indicator matrix.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "quorlin/interrupt.hpp"

namespace quorlin::trees {

// A read-only 1-D array with a stride in elements, so that the per-field views of a
// tree's node records can be read in place.
template <class T>
struct Strided {
  const T *data = nullptr;
  std::int64_t stride = 1;
  T operator[](std::int64_t i) const { return data[i * stride]; }
};

// A read-only 1-D array of node numbers or feature indices, 32- or 64-bit (a forest kept for
// walks holds 32-bit ones, scikit-learn's node records 64-bit ones), with a stride in elements.
struct StridedIndex {
  const void *data = nullptr;
  std::int64_t stride = 1;
  bool wide = true;
  StridedIndex() = default;
  StridedIndex(const std::int64_t *d, std::int64_t s) : data(d), stride(s), wide(true) {}
  StridedIndex(const std::int32_t *d, std::int64_t s) : data(d), stride(s), wide(false) {}
  std::int64_t operator[](std::int64_t i) const {
    return wide ? static_cast<const std::int64_t *>(data)[i * stride] : static_cast<const std::int32_t *>(data)[i * stride];
  }
};

// One fitted tree: `size` nodes, node 0 the root. Child indices are node numbers of the
// same tree, -1 at leaves. A row goes left when x[feature] <= threshold, comparing the
// row's float32 value as a double, as scikit-learn does; a NaN value goes left where
// missing_left is non-zero (missing_left.data may be null: NaN then goes right).
struct TreeArrays {
  std::int64_t size = 0;
  StridedIndex left, right, feature;
  Strided<double> threshold;
  Strided<std::uint8_t> missing_left;
  Strided<double> value;  // summed over a node's path from the root (PackedTrees with path_sums only)
};

// Checks every tree against rows of n_features columns: every tree has a root, a node has
// two children or none, children lie inside their tree after their parent (so no walk can
// cycle) and have one parent each (a node may be both children of one parent, as pruned
// trees leave them), split features index a column, thresholds are not NaN, and node
// counts fit 32 bits. Throws std::invalid_argument naming the first fault.
void check_forest(const std::vector<TreeArrays> &trees, std::int64_t n_features);

// Fitted trees packed for walks of rows, 16 bytes a node; checked as check_forest checks
// them (throws std::invalid_argument). With path_sums, also the sum of `value` over the path
// from the root to every node.
class PackedTrees {
 public:
  struct Nodes;
  PackedTrees(const std::vector<TreeArrays> &trees, std::int64_t n_features, bool path_sums, int n_threads);
  ~PackedTrees();
  PackedTrees(const PackedTrees &) = delete;
  PackedTrees &operator=(const PackedTrees &) = delete;

  std::size_t size() const;  // trees
  // Elementary steps of walking n_rows rows through every tree (for team_size).
  double work(std::int64_t n_rows) const;
  // leaf[k] = the leaf (node number of tree t) that row rows[k] of x reaches in tree t, for
  // k < n; x is row-major float32 with the trees' n_features columns, routed as above.
  void leaves(std::size_t t, const float *x, const std::int64_t *rows, std::int64_t n, std::int32_t *leaf) const;
  // As leaves, row rows[k] starting at node start[k] of tree t rather than at its root.
  void leaves_from(std::size_t t, const float *x, const std::int64_t *rows, const std::int32_t *start, std::int64_t n,
                   std::int32_t *leaf) const;
  // Takes the children of tree t again from `tree` (the same nodes, features and thresholds,
  // whose child slots were changed in place: a pruned tree); throws std::invalid_argument on a
  // child outside the tree or before its parent. Path sums are not changed.
  void relink(std::size_t t, const TreeArrays &tree);
  // sums[k] = the sum of `value` over the path of the leaf that row k of x reaches in tree t,
  // for k < n (packed with path_sums; throws std::invalid_argument otherwise).
  void path_sums(std::size_t t, const float *x, std::int64_t n, double *sums) const;

 private:
  std::unique_ptr<Nodes> nodes_;
  std::int64_t n_features_;
};

// out[i * trees.size() + t] = the leaf (node number) row i reaches in tree t, routed as above:
// what scikit-learn's apply returns, rows x trees. `value` is not read.
void leaf_indices(const std::vector<TreeArrays> &trees, const float *x, std::int64_t n_rows,
                  std::int64_t n_features, std::int64_t *out, int n_threads);
// As above, through trees already packed.
void leaf_indices(const PackedTrees &packed, const float *x, std::int64_t n_rows, std::int64_t *out, int n_threads);
// As above, polling the caller's `stop` (made on the thread that made the call) between row blocks.
void leaf_indices(const PackedTrees &packed, const float *x, std::int64_t n_rows, std::int64_t *out, int n_threads,
                  Interruption &stop);

}  // namespace quorlin::trees

// Per-row sums of node values along the decision paths of fitted binary trees
// (scikit-learn's tree arrays), without building the node-indicator matrix.
#pragma once
#include <cstdint>

namespace quorlin::trees {

// The trees of one forest, their node arrays laid end to end. Tree t owns the nodes
// [offsets[t], offsets[t + 1]); its child indices count from its own first node, -1 at
// leaves. Rows go left when x[feature] <= threshold, comparing the row's float32 value as
// a double, as scikit-learn does; a NaN value goes left where missing_left is non-zero
// (missing_left may be null: NaN then goes right).
struct Forest {
  const std::int64_t *offsets = nullptr;  // trees + 1 entries
  std::int64_t trees = 0;
  const std::int64_t *left = nullptr;
  const std::int64_t *right = nullptr;
  const std::int64_t *feature = nullptr;
  const double *threshold = nullptr;
  const std::uint8_t *missing_left = nullptr;
  const double *value = nullptr;  // added once for every node a row's path passes through
};

// Checks the forest's structure against n_features columns: offsets start at 0 and
// grow, every tree has a root, a node has two children or none, children lie inside
// their tree after their parent (so no walk can cycle), split features index a column,
// thresholds are not NaN. Throws std::invalid_argument naming the first fault.
void check_forest(const Forest &forest, std::int64_t n_nodes, std::int64_t n_features);

// out[i] = sum over trees t (in order) of the sum of value[v] over the nodes v on row
// i's path through tree t (root first). x is n_rows x n_features, row-major float32.
// Each row is summed on its own, so the result does not depend on the thread count.
void path_value_sums(const Forest &forest, std::int64_t n_nodes, const float *x, std::int64_t n_rows,
                     std::int64_t n_features, double *out);

}  // namespace quorlin::trees

// Routing of rows through fitted GLM trees: the leaf a row reaches, the leaf's linear model on
// the row (its linear part held within the leaf's bounds), and the nodes on the row's path.
#pragma once
#include <cstdint>

namespace quorlin::glmtree {

using i64 = std::int64_t;

// The nodes of n_trees trees, tree after tree: tree t owns nodes [tree_offsets[t],
// tree_offsets[t + 1]), its root is its first node, and child indices count from that node.
// A node with leaf[j] >= 0 is a leaf whose linear model is row leaf[j] of coef (n_leaves by
// n_cols) with intercept[leaf[j]] and bounds lower/upper on its linear part; any other node
// sends x[feature] <= threshold to its left child and x[feature] > threshold to its right
// child (a missing value goes to neither: the row reaches no leaf of that tree).
struct Forest {
  const i64 *feature = nullptr;
  const double *threshold = nullptr;
  const i64 *left = nullptr;
  const i64 *right = nullptr;
  const i64 *leaf = nullptr;
  i64 n_nodes = 0;
  const i64 *tree_offsets = nullptr;  // n_trees + 1 entries
  const double *tree_weight = nullptr;  // n_trees entries
  i64 n_trees = 0;
  const double *coef = nullptr;
  const double *intercept = nullptr;
  const double *lower = nullptr;
  const double *upper = nullptr;
  i64 n_leaves = 0;
  i64 n_cols = 0;
};

// Checks the node arrays: offsets, indices, and that every child comes after its parent (so
// every walk ends).
void check_forest(const Forest &forest);

// out[r] = sum over trees, in tree order, of tree_weight[t] times the output of the leaf that
// row r reaches (0 when it reaches none). x is row-major with n_cols columns.
void forest_output(const Forest &forest, const double *x, i64 n_rows, double *out, int n_threads);

// Row-by-node indicator of the first tree (n_rows by its node count): the nodes on the path of
// every row that reaches a leaf; a row that reaches none keeps a row of zeros.
void decision_path(const Forest &forest, const double *x, i64 n_rows, double *out, int n_threads);

}  // namespace quorlin::glmtree

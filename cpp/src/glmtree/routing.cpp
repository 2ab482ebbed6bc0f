/*
 * Evaluates a forest whose leaves hold clamped linear models, and marks the nodes that rows pass
 * through in the first tree. Both public entry points run check_forest before any walk, because
 * the walk itself tests no index. Each row is then routed by reach, and forest_output turns the
 * leaf it returns into a number with leaf_output. The forest is only read, so threads share it and
 * write separate rows of the output.
 */
#include "quorlin/glmtree/routing.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "quorlin/common.hpp"
#include "quorlin/parallel.hpp"

namespace quorlin::glmtree {
namespace {

[[noreturn]] void fail(const std::string &message) { throw std::invalid_argument(message); }

std::string at(i64 tree, i64 node) { return "tree " + std::to_string(tree) + ", node " + std::to_string(node); }

// The leaf row r reaches in tree t (its global node index), or -1 when a missing value stops
// the walk; `path` (when given) receives the local indices of the nodes visited.
i64 reach(const Forest &f, i64 t, const double *xr, std::vector<i64> *path) {
  const i64 begin = f.tree_offsets[t];
  i64 local = 0;
  for (;;) {
    const i64 node = begin + local;
    if (path != nullptr) path->push_back(local);
    if (f.leaf[node] >= 0) return node;
    const double v = xr[f.feature[node]];
    // A value equal to the threshold goes left. NaN fails both comparisons, which is why the
    // second test is spelled out and not left to a plain else.
    if (v <= f.threshold[node])
      local = f.left[node];
    else if (v > f.threshold[node])
      local = f.right[node];
    else
      return -1;
  }
}

double leaf_output(const Forest &f, i64 node, const double *xr) {
  const i64 l = f.leaf[node];
  const double *c = f.coef + l * f.n_cols;
  double linear = 0.0;
  for (i64 j = 0; j < f.n_cols; ++j) linear += xr[j] * c[j];
  // The bounds clamp the linear part alone and the intercept is added afterwards: a linear part of
  // 5 with bounds -1 and 3 and intercept 10 gives 13.
  return std::min(std::max(linear, f.lower[l]), f.upper[l]) + f.intercept[l];
}

}  // namespace

void check_forest(const Forest &f) {
  if (f.n_trees < 0 || f.tree_offsets[0] != 0) fail("tree offsets must start at 0");
  if (f.tree_offsets[f.n_trees] != f.n_nodes) fail("tree offsets must end at the number of nodes");
  for (i64 t = 0; t < f.n_trees; ++t) {
    const i64 begin = f.tree_offsets[t], end = f.tree_offsets[t + 1];
    if (begin >= end) fail("tree offsets must rise: tree " + std::to_string(t) + " has no node");
    const i64 size = end - begin;
    for (i64 j = 0; j < size; ++j) {
      const i64 node = begin + j;
      // A non-negative leaf marks a terminal node; reach returns there before reading feature,
      // threshold or children, so those go unchecked.
      if (f.leaf[node] >= 0) {
        if (f.leaf[node] >= f.n_leaves)
          fail(at(t, j) + ": leaf " + std::to_string(f.leaf[node]) + " is outside the " + std::to_string(f.n_leaves) +
               " leaf models");
        continue;
      }
      if (f.feature[node] < 0 || f.feature[node] >= f.n_cols)
        fail(at(t, j) + ": split feature " + std::to_string(f.feature[node]) + " is outside the " +
             std::to_string(f.n_cols) + " columns");
      // Children after their parent make the local index rise at every step, so a walk cannot
      // cycle. In a tree of 5 nodes, node 2 may point only to 3 and 4, and node 4 must be a leaf.
      if (f.left[node] <= j || f.left[node] >= size || f.right[node] <= j || f.right[node] >= size)
        fail(at(t, j) + ": children must be nodes of the same tree that come after their parent");
    }
  }
}

void forest_output(const Forest &f, const double *x, i64 n_rows, double *out, int n_threads) {
  const double depth_work = static_cast<double>(f.n_trees) * static_cast<double>(f.n_cols + 8);
  const int threads = team_size(n_threads, n_rows, static_cast<double>(n_rows) * depth_work);
  check_forest(f);
#pragma omp parallel for schedule(static) num_threads(threads)
  for (i64 r = 0; r < n_rows; ++r) {
    const double *xr = x + r * f.n_cols;
    double total = 0.0;
    for (i64 t = 0; t < f.n_trees; ++t) {
      const i64 node = reach(f, t, xr, nullptr);
      // A tree stopped by a missing value adds 0, without its intercept, and the other weights are
      // not rescaled.
      total += f.tree_weight[t] * (node < 0 ? 0.0 : leaf_output(f, node, xr));
    }
    out[r] = total;
  }
}

void decision_path(const Forest &f, const double *x, i64 n_rows, double *out, int n_threads) {
  check_forest(f);
  if (f.n_trees < 1) fail("a decision path needs a tree");
  const i64 n_nodes = f.tree_offsets[1];
  const int threads = team_size(n_threads, n_rows, static_cast<double>(n_rows) * static_cast<double>(n_nodes));
  FirstError error;
#pragma omp parallel num_threads(threads)
  {
    std::vector<i64> path;
#pragma omp for schedule(static)
    for (i64 r = 0; r < n_rows; ++r) {
      // Growing the path can throw, and an exception must not leave an OpenMP region.
      error.run([&] {
        double *row = out + r * n_nodes;
        std::fill(row, row + n_nodes, 0.0);
        path.clear();
        // A stopped walk leaves the whole row at 0, even for nodes already visited.
        if (reach(f, 0, x + r * f.n_cols, &path) >= 0)
          for (i64 j : path) row[j] = 1.0;
      });
    }
  }
  error.rethrow();
}

}  // namespace quorlin::glmtree

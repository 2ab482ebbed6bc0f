#include "quorlin/trees/leaf_prune.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "quorlin/common.hpp"
#include "quorlin/parallel.hpp"

namespace quorlin::trees {
namespace {

std::string at(size_t tree, i64 node) {
  return " (tree " + std::to_string(tree) + ", node " + std::to_string(node) + ")";
}

void prune_tree(const ChildArrays &t, size_t index, const i64 *leaves, i64 n_rows, i64 n_trees, i64 min_node_size) {
  const i64 size = t.size;
  std::vector<i64> parent(static_cast<size_t>(size), -1), count(static_cast<size_t>(size), 0);
  for (i64 v = 0; v < size; ++v) {
    const i64 l = t.left.get(v), r = t.right.get(v);
    for (i64 c : {l, r}) {
      if (c == -1) continue;
      if (c < 0 || c >= size) throw std::invalid_argument("child index outside its tree" + at(index, v));
      i64 &p = parent[static_cast<size_t>(c)];
      if (p != -1 && p != v) throw std::invalid_argument("node " + std::to_string(c) + " has two parents" + at(index, v));
      p = v;
    }
  }
  for (i64 row = 0; row < n_rows; ++row) {
    const i64 leaf = leaves[row * n_trees + static_cast<i64>(index)];
    if (leaf < 0 || leaf >= size)
      throw std::invalid_argument("leaf " + std::to_string(leaf) + " of row " + std::to_string(row) +
                                  " lies outside its tree" + at(index, leaf));
    ++count[static_cast<size_t>(leaf)];
  }
  std::vector<i64> pass;
  for (i64 v = 0; v < size; ++v)
    if (count[static_cast<size_t>(v)] > 0 && count[static_cast<size_t>(v)] < min_node_size) pass.push_back(v);
  for (i64 v = 0; v < size; ++v)
    if (t.left.get(v) < 0 && count[static_cast<size_t>(v)] == 0) pass.push_back(v);
  // A node's value only ever moves between the two child slots of its own parent, so the
  // slot that names a node is always one of its parent's.
  std::vector<i64> next;
  while (!pass.empty()) {
    for (i64 node : pass) {
      const i64 p = parent[static_cast<size_t>(node)];
      if (p < 0) continue;
      if (t.left.get(p) == node)
        t.left.set(p, t.right.get(p));
      else if (t.right.get(p) == node)
        t.right.set(p, t.left.get(p));
    }
    // The next pass: every node whose left child is one just pruned, in node order.
    next.clear();
    for (i64 node : pass) {
      const i64 p = parent[static_cast<size_t>(node)];
      if (p >= 0 && t.left.get(p) == node) next.push_back(p);
    }
    std::sort(next.begin(), next.end());
    next.erase(std::unique(next.begin(), next.end()), next.end());
    pass.swap(next);
  }
}

}  // namespace

void prune_leaves(const std::vector<ChildArrays> &trees, const i64 *leaves, i64 n_rows, i64 min_node_size,
                  int n_threads) {
  require(n_rows >= 0, "rows cannot be negative in number");
  team_size(n_threads, 1, 0.0);  // checks the thread count even when there is nothing to prune
  const i64 n_trees = static_cast<i64>(trees.size());
  double work = 0.0;
  for (const ChildArrays &t : trees) work += static_cast<double>(t.size) * 8.0 + static_cast<double>(n_rows) * 4.0;
  const int team = team_size(n_threads, n_trees, work);
  FirstError error;
#pragma omp parallel for schedule(dynamic, 1) num_threads(team)
  for (i64 t = 0; t < n_trees; ++t)
    error.run([&] { prune_tree(trees[static_cast<size_t>(t)], static_cast<size_t>(t), leaves, n_rows, n_trees,
                               min_node_size); });
  error.rethrow();
}

}  // namespace quorlin::trees

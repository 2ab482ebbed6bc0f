#include "quorlin/trees/leaf_prune.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numeric>
#include <stdexcept>
#include <string>

#include "quorlin/common.hpp"
#include "quorlin/interrupt.hpp"
#include "quorlin/parallel.hpp"

namespace quorlin::trees {
namespace {

using i32 = std::int32_t;

std::string at(size_t tree, i64 node) {
  return " (tree " + std::to_string(tree) + ", node " + std::to_string(node) + ")";
}

// Prunes one tree (see prune_leaves); `pruned`, when given, gets a flag per node set where the
// node was pruned, and `parent` each node's parent (-1 at the root).
void prune_tree(const ChildArrays &t, size_t index, const i64 *leaves, i64 n_rows, i64 n_trees, i64 min_node_size,
                std::vector<char> *pruned = nullptr, std::vector<i64> *parent_out = nullptr) {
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
  if (pruned != nullptr) pruned->assign(static_cast<size_t>(size), 0);
  while (!pass.empty()) {
    for (i64 node : pass) {
      if (pruned != nullptr) (*pruned)[static_cast<size_t>(node)] = 1;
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
  if (parent_out != nullptr) parent_out->swap(parent);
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

namespace {

// Prunes one tree as prune_walked does, on at most n_threads threads, polling the call's `stop`.
void prune_one(const TreeArrays &walk, const ChildArrays &children, const float *x, i64 n_rows, i64 n_features,
               i64 min_node_size, i64 *leaf, int n_threads, Interruption &stop) {
  if (n_rows == 0) {
    prune_tree(children, 0, leaf, 0, 1, min_node_size);
    return;
  }
  PackedTrees packed({walk}, n_features, false, 1);
  // Every row's leaf in the tree as fitted.
  leaf_indices(packed, x, n_rows, leaf, n_threads, stop);
  std::vector<char> pruned;
  std::vector<i64> parent;
  prune_tree(children, 0, leaf, n_rows, 1, min_node_size, &pruned, &parent);
  // A node is pruned with every leaf below it, and a child slot changes only where it named a
  // pruned node: a row whose leaf stays keeps its path. A row of a pruned leaf keeps its path
  // down to the last node above its leaf that is kept, whose slot now leads elsewhere, and walks
  // on from there (children come after their parent: one pass in node order finds that node).
  const i64 size = children.size;
  std::vector<i32> resume(static_cast<size_t>(size), 0);
  std::vector<char> gone(static_cast<size_t>(size), 0);
  for (i64 v = 0; v < size; ++v) {
    const i64 p = parent[static_cast<size_t>(v)];
    const bool here = pruned[static_cast<size_t>(v)] || (p >= 0 && gone[static_cast<size_t>(p)]);
    gone[static_cast<size_t>(v)] = here ? 1 : 0;
    resume[static_cast<size_t>(v)] = !here || p < 0 ? static_cast<i32>(v) : resume[static_cast<size_t>(p)];
  }
  std::vector<i64> moved;
  for (i64 r = 0; r < n_rows; ++r)
    if (gone[static_cast<size_t>(leaf[r])]) moved.push_back(r);
  if (moved.empty()) return;
  packed.relink(0, walk);
  const auto n_moved = static_cast<i64>(moved.size());
  constexpr i64 kBlock = 4096;
  const i64 moved_blocks = (n_moved + kBlock - 1) / kBlock;
  const int team = team_size(n_threads, moved_blocks, packed.work(n_moved));
  FirstError error;
#pragma omp parallel num_threads(team)
  {
    std::vector<i32> start, found;
#pragma omp for schedule(dynamic, 1)
    for (i64 b = 0; b < moved_blocks; ++b)
      error.run([&] {
        stop.poll();
        const i64 k0 = b * kBlock, n = std::min(n_moved, k0 + kBlock) - k0;
        const i64 *rows = moved.data() + k0;
        start.resize(static_cast<size_t>(n));
        found.resize(start.size());
        for (i64 k = 0; k < n; ++k) start[static_cast<size_t>(k)] = resume[static_cast<size_t>(leaf[rows[k]])];
        packed.leaves_from(0, x, rows, start.data(), n, found.data());
        for (i64 k = 0; k < n; ++k) leaf[rows[k]] = found[static_cast<size_t>(k)];
      });
  }
  error.rethrow();
}

}  // namespace

void prune_walked(const std::vector<TreeArrays> &walks, const std::vector<ChildArrays> &children, const float *x,
                  i64 n_rows, i64 n_features, i64 min_node_size, const std::vector<i64 *> &leaves, int n_threads) {
  require(n_rows >= 0, "rows cannot be negative in number");
  const size_t n_trees = walks.size();
  require(children.size() == n_trees && leaves.size() == n_trees, "every tree needs its walk, child and leaf arrays");
  for (size_t t = 0; t < n_trees; ++t)
    require(walks[t].size == children[t].size,
            "the walk arrays and the child arrays of tree " + std::to_string(t) + " need the same number of nodes");
  team_size(n_threads, 1, 0.0);
  Interruption stop;
  if (n_trees == 1) {
    prune_one(walks[0], children[0], x, n_rows, n_features, min_node_size, leaves[0], n_threads, stop);
    return;
  }
  // Several trees: one thread each. A tree's walks spread over the threads leave them waiting
  // while its count, packing and passes run on one (about half of a tree's time at a million
  // rows on 8 threads); trees side by side keep every thread walking.
  double work = 0.0;
  for (const TreeArrays &t : walks)
    work += static_cast<double>(n_rows) * std::log2(static_cast<double>(t.size) + 2.0) + static_cast<double>(t.size);
  const int team = team_size(n_threads, static_cast<i64>(n_trees), work);
  FirstError error;
  std::atomic<i64> unfinished{static_cast<i64>(n_trees)};
#pragma omp parallel num_threads(team)
  {
#pragma omp for schedule(dynamic, 1) nowait
    for (size_t t = 0; t < n_trees; ++t) {
      error.run([&] {
        stop.poll();
        prune_one(walks[t], children[t], x, n_rows, n_features, min_node_size, leaves[t], 1, stop);
      });
      unfinished.fetch_sub(1, std::memory_order_acq_rel);
    }
    // The calling thread keeps looking for a signal while the others finish their trees.
    error.run([&] { stop.poll_while([&] { return unfinished.load(std::memory_order_acquire) > 0; }); });
  }
  error.rethrow();
}

}  // namespace quorlin::trees

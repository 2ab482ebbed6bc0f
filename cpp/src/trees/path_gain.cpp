#include "quorlin/trees/path_gain.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <string>

#include "quorlin/buffer.hpp"
#include "quorlin/common.hpp"
#include "quorlin/interrupt.hpp"
#include "quorlin/parallel.hpp"

namespace quorlin::trees {
namespace {

using i32 = std::int32_t;
using i64 = std::int64_t;

// A node as the walk reads it, 16 bytes: four fit one cache line, and the trees of a
// forest fitted on tens of thousands of rows stay in the second-level cache. A leaf
// points to itself both ways.
struct WalkNode {
  i32 child[2];           // [0] right, [1] left: indexed by the comparison, without a branch
  std::uint32_t feature;  // the split feature, with kNanLeft set where NaN values go left
  float threshold;        // the largest float32 <= the tree's double threshold (see below)
};
constexpr std::uint32_t kNanLeft = std::uint32_t{1} << 31;

// Rows walked through one tree at once: their walks are independent, so the processor
// overlaps their memory reads; a lane whose row has reached its leaf takes the next row at
// once, so that no lane waits for the deepest leaf of the others.
constexpr int kLane = 16;

// Rows one task walks through every tree, tree by tree. A tree's nodes are brought into
// cache once per task and serve all its rows, while each row's values are read once per
// tree as the rows stream by; so tasks are as large as sharing the rows among the threads
// allows (two tasks per thread, for balance), up to a bound that keeps the task's rows in
// cache. A row's result does not depend on its task.
constexpr i64 kMinBlock = 256, kMaxBlock = 8192;
i64 row_block(i64 n_rows, int team) {
  return std::clamp<i64>((n_rows + 2 * team - 1) / (2 * team), kMinBlock, kMaxBlock);
}

// Starts reading [begin, end) into cache ahead of the random reads that follow.
inline void prefetch(const void *begin, const void *end) {
#if defined(__GNUC__)
  for (const char *q = static_cast<const char *>(begin); q < static_cast<const char *>(end); q += 64)
    __builtin_prefetch(q);
#else
  (void)begin;
  (void)end;
#endif
}

[[noreturn]] void fail(const std::string &message) { throw std::invalid_argument(message); }

std::string at(size_t tree, i64 node) {
  return " (tree " + std::to_string(tree) + ", node " + std::to_string(node) + ")";
}

// For a float32 x, (double)x <= t holds exactly when x <= the largest float32 not above t,
// so the comparison the trees make in double can be made in float32.
float floor_to_float(double t) {
  constexpr float kMax = std::numeric_limits<float>::max(), kInf = std::numeric_limits<float>::infinity();
  if (t >= static_cast<double>(kMax)) return t == static_cast<double>(kInf) ? kInf : kMax;
  if (t < -static_cast<double>(kMax)) return -kInf;
  float f = static_cast<float>(t);
  if (static_cast<double>(f) > t) f = std::nextafter(f, -std::numeric_limits<float>::infinity());
  return f;
}

}  // namespace

// The whole forest packed end to end: tree t owns nodes [root[t], root[t + 1]).
struct PackedTrees::Nodes {
  // Mapped pages once large (see PagedVector): a forest's growth packs each tree in turn.
  PagedVector<WalkNode> nodes;
  PagedVector<double> path_sum;  // sum of value over the root-to-node path, root first (if asked)
  std::vector<i32> root;
  std::vector<i32> steps;  // per tree: the depth of its deepest node
};

namespace {

// Packs one tree whose nodes start at `base` of the packed arrays, with its path sums when the
// packing holds them; returns its deepest level.
i32 pack_tree(const TreeArrays &t, i64 base, PackedTrees::Nodes &p, std::vector<i32> &depth) {
  depth.assign(static_cast<size_t>(t.size), 0);
  double *sum = p.path_sum.empty() ? nullptr : p.path_sum.data() + base;
  if (sum != nullptr)
    for (i64 v = 0; v < t.size; ++v) sum[v] = 0.0 + t.value[v];
  i32 deepest = 0;
  // Children come after their parent and have one parent each: one pass in node order
  // completes a node's path sum before its children read it, adding in path order.
  for (i64 v = 0; v < t.size; ++v) {
    WalkNode &w = p.nodes[static_cast<size_t>(base + v)];
    deepest = std::max(deepest, depth[static_cast<size_t>(v)]);
    const i64 l = t.left[v], r = t.right[v];
    if (l == -1) {
      const i32 self = static_cast<i32>(base + v);
      w = WalkNode{{self, self}, 0u, std::numeric_limits<float>::infinity()};
      continue;
    }
    const bool nan_left = t.missing_left.data != nullptr && t.missing_left[v] != 0;
    w = WalkNode{{static_cast<i32>(base + r), static_cast<i32>(base + l)},
                 static_cast<std::uint32_t>(t.feature[v]) | (nan_left ? kNanLeft : 0u), floor_to_float(t.threshold[v])};
    for (i64 c : {l, r}) {
      if (sum != nullptr) sum[c] = sum[v] + t.value[c];
      depth[static_cast<size_t>(c)] = depth[static_cast<size_t>(v)] + 1;
    }
  }
  return deepest;
}

// Walks rows rows[0 .. n) of x (rows 0 .. n where `rows` is null) through the tree rooted at
// `root` and calls reached(k, node) with the leaf (packed node number) of the k-th; row k starts
// at node start[k] of the tree where `start` is given, else at its root. NaN fails every
// comparison, so it goes left only where the node says so.
template <class Reached>
void walk(const PackedTrees::Nodes &p, i32 root, const float *x, i64 n_features, const i64 *rows, const i32 *start,
          i64 n, Reached &&reached) {
  const WalkNode *nodes = p.nodes.data();
  i32 cur[kLane];
  i64 at[kLane];  // the lane's position in rows, or -1 once the rows have run out
  const float *values[kLane];
  i64 next = 0;
  int live = 0;
  const auto row = [&](i64 k) { return x + (rows != nullptr ? rows[k] : k) * n_features; };
  for (int r = 0; r < kLane; ++r) {
    at[r] = next < n ? next++ : -1;
    cur[r] = root + (start != nullptr && at[r] >= 0 ? start[at[r]] : 0);
    values[r] = at[r] >= 0 ? row(at[r]) : x;
    live += at[r] >= 0 ? 1 : 0;
  }
  while (live > 0) {
    for (int r = 0; r < kLane; ++r) {
      if (at[r] < 0) continue;
      const WalkNode &m = nodes[cur[r]];
      if (m.child[0] == cur[r]) {
        reached(at[r], cur[r]);
        if (next < n) {
          at[r] = next++;
          values[r] = row(at[r]);
          cur[r] = root + (start != nullptr ? start[at[r]] : 0);
        } else {
          at[r] = -1;
          --live;
        }
        continue;
      }
      const float xv = values[r][m.feature & ~kNanLeft];
      const unsigned go_left = static_cast<unsigned>(xv <= m.threshold) |
                               (static_cast<unsigned>(xv != xv) & static_cast<unsigned>(m.feature >> 31));
      cur[r] = m.child[go_left];
    }
  }
}

// Walks every row through every tree on at most n_threads threads, in row blocks, tree by
// tree within a block; emit(t, first, count, leaf) takes the leaves (node numbers of tree t)
// of the rows first .. first + count - 1, each row in one block only.
template <class Emit>
void walk_all(const PackedTrees &packed, const float *x, i64 n_rows, int n_threads, Interruption &stop, Emit &&emit) {
  const int most = team_size(n_threads, (n_rows + kMinBlock - 1) / kMinBlock, packed.work(n_rows));
  const i64 block = row_block(n_rows, most), blocks = (n_rows + block - 1) / block;
  const int team = std::min<int>(most, static_cast<int>(std::min<i64>(blocks, kMaxThreads)));
  FirstError error;
#pragma omp parallel num_threads(team)
  {
    std::vector<i64> rows;
    std::vector<i32> leaf;
#pragma omp for schedule(dynamic, 1)
    for (i64 b = 0; b < blocks; ++b) {
      error.run([&] {
        const i64 r0 = b * block, r1 = std::min(n_rows, r0 + block);
        rows.resize(static_cast<size_t>(r1 - r0));
        leaf.resize(rows.size());
        std::iota(rows.begin(), rows.end(), r0);
        for (size_t t = 0; t < packed.size(); ++t) {
          stop.poll();
          packed.leaves(t, x, rows.data(), r1 - r0, leaf.data());
          emit(t, r0, r1 - r0, leaf.data());
        }
      });
    }
  }
  error.rethrow();
}

}  // namespace

PackedTrees::PackedTrees(const std::vector<TreeArrays> &trees, i64 n_features, bool path_sums, int n_threads)
    : nodes_(std::make_unique<Nodes>()), n_features_(n_features) {
  check_forest(trees, n_features);
  Nodes &p = *nodes_;
  const i64 n_trees = static_cast<i64>(trees.size());
  p.root.resize(static_cast<size_t>(n_trees + 1), 0);
  for (i64 t = 0; t < n_trees; ++t)
    p.root[static_cast<size_t>(t + 1)] =
        p.root[static_cast<size_t>(t)] + static_cast<i32>(trees[static_cast<size_t>(t)].size);
  const i64 n_nodes = p.root.back();
  p.nodes.resize(static_cast<size_t>(n_nodes));
  if (path_sums) p.path_sum.resize(static_cast<size_t>(n_nodes));
  p.steps.resize(static_cast<size_t>(n_trees));
  // Trees are packed independently (the forest is checked first; only allocation can fail).
  FirstError error;
  const int team = team_size(n_threads, n_trees, static_cast<double>(n_nodes) * 4.0);
#pragma omp parallel num_threads(team)
  {
    std::vector<i32> depth;
#pragma omp for schedule(dynamic, 4)
    for (i64 t = 0; t < n_trees; ++t)
      error.run([&] {
        p.steps[static_cast<size_t>(t)] =
            pack_tree(trees[static_cast<size_t>(t)], p.root[static_cast<size_t>(t)], p, depth);
      });
  }
  error.rethrow();
}

PackedTrees::~PackedTrees() = default;

size_t PackedTrees::size() const { return nodes_->steps.size(); }

double PackedTrees::work(i64 n_rows) const {
  double depth_sum = 0.0;
  for (i32 steps : nodes_->steps) depth_sum += static_cast<double>(steps) + 1.0;
  return static_cast<double>(n_rows) * depth_sum;
}

void PackedTrees::leaves(size_t t, const float *x, const i64 *rows, i64 n, i32 *leaf) const {
  const Nodes &p = *nodes_;
  const i32 root = p.root[t];
  prefetch(p.nodes.data() + root, p.nodes.data() + p.root[t + 1]);
  walk(p, root, x, n_features_, rows, nullptr, n, [&](i64 k, i32 node) { leaf[k] = node - root; });
}

void PackedTrees::leaves_from(size_t t, const float *x, const i64 *rows, const i32 *start, i64 n, i32 *leaf) const {
  const Nodes &p = *nodes_;
  const i32 root = p.root[t];
  walk(p, root, x, n_features_, rows, start, n, [&](i64 k, i32 node) { leaf[k] = node - root; });
}

void PackedTrees::path_sums(size_t t, const float *x, i64 n, double *sums) const {
  const Nodes &p = *nodes_;
  require(!p.path_sum.empty(), "the trees were packed without their path sums");
  const i32 root = p.root[t];
  prefetch(p.nodes.data() + root, p.nodes.data() + p.root[t + 1]);
  const double *sum = p.path_sum.data();
  walk(p, root, x, n_features_, nullptr, nullptr, n, [&](i64 k, i32 node) { sums[k] = sum[node]; });
}

void PackedTrees::relink(size_t t, const TreeArrays &tree) {
  Nodes &p = *nodes_;
  const i32 base = p.root[t];
  require(tree.size == p.root[t + 1] - base, "a tree relinked needs its number of nodes");
  for (i64 v = 0; v < tree.size; ++v) {
    const i64 l = tree.left[v], r = tree.right[v];
    if (l == -1) continue;
    if (!(l > v && l < tree.size && r > v && r < tree.size))
      fail("child indices must lie inside the tree and after their parent" + at(t, v));
    p.nodes[static_cast<size_t>(base + v)].child[0] = static_cast<i32>(base + r);
    p.nodes[static_cast<size_t>(base + v)].child[1] = static_cast<i32>(base + l);
  }
}

void check_forest(const std::vector<TreeArrays> &trees, i64 n_features) {
  require(n_features >= 0, "rows cannot have a negative number of columns");
  require(n_features < static_cast<i64>(kNanLeft), "rows have too many columns");
  i64 total = 0;
  std::vector<i64> parent;
  for (size_t t = 0; t < trees.size(); ++t) {
    const TreeArrays &tree = trees[t];
    const i64 size = tree.size;
    if (size < 1) fail("every tree needs at least one node (tree " + std::to_string(t) + ")");
    total += size;
    require(total <= std::numeric_limits<i32>::max(), "the forest has too many nodes");
    parent.assign(static_cast<size_t>(size), -1);
    for (i64 v = 0; v < size; ++v) {
      const i64 l = tree.left[v], r = tree.right[v];
      if (l == -1 && r == -1) continue;
      if (l == -1 || r == -1) fail("a node needs two children or none" + at(t, v));
      // Fitted trees number every child after its parent; requiring it rules out cycles
      // and bounds every walk by the tree's size.
      if (!(l > v && l < size && r > v && r < size))
        fail("child indices must lie inside the tree and after their parent" + at(t, v));
      for (i64 c : {l, r}) {
        i64 &p = parent[static_cast<size_t>(c)];
        if (p != -1 && p != v) fail("node " + std::to_string(c) + " has two parents" + at(t, v));
        p = v;
      }
      const i64 f = tree.feature[v];
      if (f < 0 || f >= n_features)
        fail("split feature out of range for rows of " + std::to_string(n_features) + " columns" + at(t, v));
      if (std::isnan(tree.threshold[v])) fail("split threshold is NaN" + at(t, v));
    }
  }
}

void leaf_indices(const std::vector<TreeArrays> &trees, const float *x, i64 n_rows, i64 n_features, i64 *out,
                  int n_threads) {
  require(n_rows >= 0, "rows cannot be negative in number");
  check_forest(trees, n_features);
  team_size(n_threads, 1, 0.0);
  if (n_rows == 0 || trees.empty()) return;
  const PackedTrees packed(trees, n_features, false, n_threads);
  leaf_indices(packed, x, n_rows, out, n_threads);
}

void leaf_indices(const PackedTrees &packed, const float *x, i64 n_rows, i64 *out, int n_threads) {
  Interruption stop;
  leaf_indices(packed, x, n_rows, out, n_threads, stop);
}

void leaf_indices(const PackedTrees &packed, const float *x, i64 n_rows, i64 *out, int n_threads, Interruption &stop) {
  const i64 n_trees = static_cast<i64>(packed.size());
  walk_all(packed, x, n_rows, n_threads, stop, [&](size_t t, i64 first, i64 count, const i32 *leaf) {
    for (i64 r = 0; r < count; ++r) out[(first + r) * n_trees + static_cast<i64>(t)] = leaf[r];
  });
}

}  // namespace quorlin::trees

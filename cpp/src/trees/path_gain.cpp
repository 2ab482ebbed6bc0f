#include "quorlin/trees/path_gain.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "quorlin/common.hpp"
#include "quorlin/parallel.hpp"

namespace quorlin::trees {
namespace {

using i32 = std::int32_t;
using i64 = std::int64_t;

// A node as the walk reads it, 16 bytes: four fit one cache line, and the trees of a
// forest fitted on tens of thousands of rows stay in the second-level cache. A leaf
// points to itself with an infinite threshold, so a walk can take a fixed number of
// steps without testing for leaves; a row that has reached its leaf stays there.
struct WalkNode {
  i32 child[2];         // [0] right, [1] left: indexed by the comparison, without a branch
  std::uint32_t value;  // where the split feature's values of a lane group start (feature * kLane)
  float threshold;      // the largest float32 <= the tree's double threshold (see below)
};

// The whole forest packed end to end: tree t owns nodes [root[t], root[t + 1]).
struct Packed {
  std::vector<WalkNode> nodes;
  std::vector<std::uint8_t> nan_left;  // per node: NaN values go left; read only for rows with NaN
  std::vector<double> path_sum;        // sum of value over the root-to-node path, root first
  std::vector<i32> root;
  std::vector<i32> steps;  // per tree: the depth of its deepest node
};

// Rows walked in lock step through one tree: their walks are independent, so the
// processor overlaps their memory reads. Their values are laid out feature-major (value j
// of lane r at j * kLane + r), so a node finds its feature's values at a fixed offset.
constexpr int kLane = 16;
// Steps taken between tests whether every lane has reached its leaf.
constexpr int kStepsPerTest = 4;

// Rows one task walks through every tree, tree by tree. A tree's nodes are brought into
// cache once per task and serve all its rows, while each row's values are read once per
// tree as the rows stream by; so tasks are as large as sharing the rows among the threads
// allows (two tasks per thread, for balance), up to a bound on the task's copy of its rows.
// A row's sum does not depend on its task.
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

// Packs one tree whose nodes start at `base` of the packed arrays; returns its deepest level.
i32 pack_tree(const TreeArrays &t, i64 base, Packed &p, std::vector<i32> &depth) {
  depth.assign(static_cast<size_t>(t.size), 0);
  double *sum = p.path_sum.data() + base;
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
    w = WalkNode{{static_cast<i32>(base + r), static_cast<i32>(base + l)},
                 static_cast<std::uint32_t>(t.feature[v] * kLane), floor_to_float(t.threshold[v])};
    p.nan_left[static_cast<size_t>(base + v)] = t.missing_left.data != nullptr && t.missing_left[v] != 0;
    for (i64 c : {l, r}) {
      sum[c] = sum[v] + t.value[c];
      depth[static_cast<size_t>(c)] = depth[static_cast<size_t>(v)] + 1;
    }
  }
  return deepest;
}

Packed pack(const std::vector<TreeArrays> &trees, int n_threads) {
  const i64 n_trees = static_cast<i64>(trees.size());
  Packed p;
  p.root.resize(static_cast<size_t>(n_trees + 1), 0);
  for (i64 t = 0; t < n_trees; ++t)
    p.root[static_cast<size_t>(t + 1)] =
        p.root[static_cast<size_t>(t)] + static_cast<i32>(trees[static_cast<size_t>(t)].size);
  const i64 n_nodes = p.root.back();
  p.nodes.resize(static_cast<size_t>(n_nodes));
  p.path_sum.resize(static_cast<size_t>(n_nodes));
  p.nan_left.resize(static_cast<size_t>(n_nodes));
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
  return p;
}

// Leaves reached from `root` by the kLane rows of one group (values feature-major at g).
// Without missing values in the rows the NaN rule is left out of the loop; with them, NaN
// (which fails every comparison) goes left only where the node says so. At least `steps`
// steps, the depth of the tree's deepest node, unless every lane has stopped earlier.
template <bool kNan>
inline void walk_group(const Packed &p, i32 root, i32 steps, const float *g, i32 *leaf) {
  const WalkNode *nodes = p.nodes.data();
  const std::uint8_t *nan_left = p.nan_left.data();
  i32 cur[kLane];
  for (int r = 0; r < kLane; ++r) cur[r] = root;
  for (i32 s = 0; s < steps; s += kStepsPerTest) {
    bool moved = false;
    for (int k = 0; k < kStepsPerTest; ++k) {
#pragma GCC unroll 16
      for (int r = 0; r < kLane; ++r) {
        const WalkNode &m = nodes[cur[r]];
        const float xv = g[m.value + static_cast<std::uint32_t>(r)];
        unsigned go_left = static_cast<unsigned>(xv <= m.threshold);
        if constexpr (kNan) go_left |= static_cast<unsigned>(xv != xv) & nan_left[cur[r]];
        const i32 next = m.child[go_left];
        if (k == kStepsPerTest - 1) moved |= next != cur[r];
        cur[r] = next;
      }
    }
    if (!moved) break;  // every lane sits in its leaf
  }
  for (int r = 0; r < kLane; ++r) leaf[r] = cur[r];
}

// Rows [r0, r1) through every tree, adding each tree's path sums in tree order.
template <bool kNan>
void walk_block(const Packed &p, const float *x, i64 n_features, i64 r0, i64 r1, double *out) {
  const i64 n = r1 - r0, groups = (n + kLane - 1) / kLane, stride = kLane * n_features;
  // The rows feature-major per lane group; lanes past the last row hold zeros and their
  // leaves are not used. One column more keeps a leaf's reads inside the buffer.
  std::vector<float> lanes(static_cast<size_t>(groups * stride + kLane), 0.0f);
  for (i64 i = 0; i < n; ++i) {
    const float *row = x + (r0 + i) * n_features;
    float *dst = lanes.data() + (i / kLane) * stride + (i % kLane);
    for (i64 j = 0; j < n_features; ++j) dst[j * kLane] = row[j];
  }
  i32 leaf[kLane];
  for (size_t t = 0; t < p.steps.size(); ++t) {
    const i32 root = p.root[t], steps = p.steps[t];
    prefetch(p.nodes.data() + root, p.nodes.data() + p.root[t + 1]);
    prefetch(p.path_sum.data() + root, p.path_sum.data() + p.root[t + 1]);
    for (i64 q = 0; q < groups; ++q) {
      walk_group<kNan>(p, root, steps, lanes.data() + q * stride, leaf);
      const i64 first = r0 + q * kLane;
      const int count = static_cast<int>(std::min<i64>(kLane, r1 - first));
      for (int r = 0; r < count; ++r) out[first + r] += p.path_sum[static_cast<size_t>(leaf[r])];
    }
  }
}

}  // namespace

void check_forest(const std::vector<TreeArrays> &trees, i64 n_features) {
  require(n_features >= 0, "rows cannot have a negative number of columns");
  require(n_features <= std::numeric_limits<i32>::max() / kLane, "rows have too many columns");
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

void path_value_sums(const std::vector<TreeArrays> &trees, const float *x, i64 n_rows, i64 n_features,
                     double *out, int n_threads) {
  require(n_rows >= 0, "rows cannot be negative in number");
  check_forest(trees, n_features);
  team_size(n_threads, 1, 0.0);  // checks the thread count even when there is nothing to do
  if (n_rows == 0) return;
  std::fill(out, out + n_rows, 0.0);
  if (trees.empty()) return;
  const Packed p = pack(trees, n_threads);
  double depth_sum = 0.0;
  for (i32 steps : p.steps) depth_sum += static_cast<double>(steps) + 1.0;
  const double work = static_cast<double>(n_rows) * depth_sum;
  const int most = team_size(n_threads, (n_rows + kMinBlock - 1) / kMinBlock, work);
  const i64 block = row_block(n_rows, most), blocks = (n_rows + block - 1) / block;
  const int team = std::min<int>(most, static_cast<int>(std::min<i64>(blocks, kMaxThreads)));
  FirstError error;
#pragma omp parallel for schedule(dynamic, 1) num_threads(team)
  for (i64 b = 0; b < blocks; ++b) {
    error.run([&] {
      const i64 r0 = b * block, r1 = std::min(n_rows, r0 + block);
      const float *begin = x + r0 * n_features, *end = x + r1 * n_features;
      if (std::any_of(begin, end, [](float v) { return std::isnan(v); }))
        walk_block<true>(p, x, n_features, r0, r1, out);
      else
        walk_block<false>(p, x, n_features, r0, r1, out);
    });
  }
  error.rethrow();
}

}  // namespace quorlin::trees

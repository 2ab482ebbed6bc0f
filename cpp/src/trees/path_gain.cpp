#include "quorlin/trees/path_gain.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <stdexcept>
#include <string>

#include "quorlin/common.hpp"

#ifdef _OPENMP
#include <omp.h>
#endif

namespace quorlin::trees {
namespace {

using i32 = std::int32_t;
using i64 = std::int64_t;

// A node as the walk reads it, 16 bytes: four fit one cache line, and the trees of a
// forest fitted on tens of thousands of rows stay in the second-level cache. A leaf
// points to itself with an infinite threshold, so a walk can take a fixed number of
// steps without testing for leaves; a row that has reached its leaf stays there.
struct WalkNode {
  i32 child[2];        // [0] right, [1] left: indexed by the comparison, without a branch
  std::uint32_t code;  // split feature; the top bit set when NaN values go left
  float threshold;     // the largest float32 <= the tree's double threshold (see below)
};
constexpr std::uint32_t kMissingLeft = 0x80000000u;

// The whole forest packed end to end: tree t owns nodes [root[t], root[t + 1]).
struct Packed {
  std::vector<WalkNode> nodes;
  std::vector<double> path_sum;  // sum of value over the root-to-node path, root first
  std::vector<i32> root;
  std::vector<i32> steps;  // per tree: the depth of its deepest node
};

// Rows walked in lock step through one tree: their walks are independent, so the
// processor overlaps their memory reads.
constexpr int kLane = 16;

// Rows one task walks through every tree, tree by tree. A tree's nodes are brought into
// cache once per task and serve all its rows, while each row's values are read once per
// tree as the rows stream by; so tasks are as large as sharing the rows among the threads
// allows (two tasks per thread, for balance). A row's sum does not depend on its task.
i64 row_block(i64 n_rows) {
#ifdef _OPENMP
  const i64 threads = omp_get_max_threads();
#else
  const i64 threads = 1;
#endif
  return std::max<i64>(256, (n_rows + 2 * threads - 1) / (2 * threads));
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
    const bool nan_left = t.missing_left.data != nullptr && t.missing_left[v] != 0;
    w = WalkNode{{static_cast<i32>(base + r), static_cast<i32>(base + l)},
                 static_cast<std::uint32_t>(t.feature[v]) | (nan_left ? kMissingLeft : 0u),
                 floor_to_float(t.threshold[v])};
    for (i64 c : {l, r}) {
      sum[c] = sum[v] + t.value[c];
      depth[static_cast<size_t>(c)] = depth[static_cast<size_t>(v)] + 1;
    }
  }
  return deepest;
}

Packed pack(const std::vector<TreeArrays> &trees) {
  const i64 n_trees = static_cast<i64>(trees.size());
  Packed p;
  p.root.resize(static_cast<size_t>(n_trees + 1), 0);
  for (i64 t = 0; t < n_trees; ++t)
    p.root[static_cast<size_t>(t + 1)] = p.root[static_cast<size_t>(t)] + static_cast<i32>(trees[static_cast<size_t>(t)].size);
  p.nodes.resize(static_cast<size_t>(p.root.back()));
  p.path_sum.resize(static_cast<size_t>(p.root.back()));
  p.steps.resize(static_cast<size_t>(n_trees));
  // Trees are packed independently (the forest is checked first; only allocation can fail).
  std::exception_ptr error = nullptr;
#pragma omp parallel
  {
    std::vector<i32> depth;
#pragma omp for schedule(dynamic, 4)
    for (i64 t = 0; t < n_trees; ++t) {
      try {
        p.steps[static_cast<size_t>(t)] =
            pack_tree(trees[static_cast<size_t>(t)], p.root[static_cast<size_t>(t)], p, depth);
      } catch (...) {
#pragma omp critical
        if (!error) error = std::current_exception();
      }
    }
  }
  if (error) std::rethrow_exception(error);
  return p;
}

// One step of a row from node m. Without missing values in the rows the NaN rule is
// left out of the loop; with them, NaN (which fails every comparison) goes left only
// where the node says so.
template <bool kNan>
inline i32 step(const WalkNode &m, const float *row) {
  const float xv = row[m.code & ~kMissingLeft];
  unsigned go_left = static_cast<unsigned>(xv <= m.threshold);
  if constexpr (kNan) go_left |= static_cast<unsigned>(xv != xv) & (m.code >> 31);
  return m.child[go_left];
}

// Leaves reached from `root` by `count` consecutive rows starting at `row0` (count is kFixed
// when that is positive). At most `steps` steps: the depth of the tree's deepest node.
template <bool kNan, int kFixed>
inline void walk_group(const WalkNode *nodes, i32 root, i32 steps, const float *row0, i64 n_features, int count,
                       i32 *leaf) {
  const int lanes = kFixed > 0 ? kFixed : count;
  const float *row[kLane];
  for (int r = 0; r < lanes; ++r) {
    leaf[r] = root;
    row[r] = row0 + r * n_features;
  }
  for (i32 s = 0; s < steps; ++s) {
    bool moved = false;
    for (int r = 0; r < lanes; ++r) {
      const i32 next = step<kNan>(nodes[leaf[r]], row[r]);
      moved |= next != leaf[r];
      leaf[r] = next;
    }
    if (!moved) break;  // every row sits in its leaf
  }
}

// Rows [r0, r1) through every tree, adding each tree's path sums in tree order.
template <bool kNan>
void walk_block(const Packed &p, const float *x, i64 n_features, i64 r0, i64 r1, double *out) {
  i32 leaf[kLane];
  for (size_t t = 0; t < p.steps.size(); ++t) {
    const i32 root = p.root[t], steps = p.steps[t];
    prefetch(p.nodes.data() + root, p.nodes.data() + p.root[t + 1]);
    prefetch(p.path_sum.data() + root, p.path_sum.data() + p.root[t + 1]);
    for (i64 g = r0; g < r1; g += kLane) {
      const int count = static_cast<int>(std::min<i64>(kLane, r1 - g));
      if (count == kLane)
        walk_group<kNan, kLane>(p.nodes.data(), root, steps, x + g * n_features, n_features, count, leaf);
      else
        walk_group<kNan, 0>(p.nodes.data(), root, steps, x + g * n_features, n_features, count, leaf);
      for (int r = 0; r < count; ++r) out[g + r] += p.path_sum[static_cast<size_t>(leaf[r])];
    }
  }
}

}  // namespace

void check_forest(const std::vector<TreeArrays> &trees, i64 n_features) {
  require(n_features >= 0, "rows cannot have a negative number of columns");
  require(n_features < static_cast<i64>(kMissingLeft), "rows have too many columns");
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
                     double *out) {
  require(n_rows >= 0, "rows cannot be negative in number");
  check_forest(trees, n_features);
  if (n_rows == 0) return;
  std::fill(out, out + n_rows, 0.0);
  if (trees.empty()) return;
  const Packed p = pack(trees);
  const i64 block = row_block(n_rows);
  const i64 blocks = (n_rows + block - 1) / block;
  std::exception_ptr error = nullptr;
#pragma omp parallel for schedule(dynamic, 1)
  for (i64 b = 0; b < blocks; ++b) {
    try {
      const i64 r0 = b * block, r1 = std::min(n_rows, r0 + block);
      const float *begin = x + r0 * n_features, *end = x + r1 * n_features;
      if (std::any_of(begin, end, [](float v) { return std::isnan(v); }))
        walk_block<true>(p, x, n_features, r0, r1, out);
      else
        walk_block<false>(p, x, n_features, r0, r1, out);
    } catch (...) {
#pragma omp critical
      if (!error) error = std::current_exception();
    }
  }
  if (error) std::rethrow_exception(error);
}

}  // namespace quorlin::trees

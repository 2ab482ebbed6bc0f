#include "quorlin/trees/path_gain.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <string>
#include <vector>

#include "quorlin/common.hpp"

namespace quorlin::trees {
namespace {

using i64 = std::int64_t;

// One node packed for the walk: the fields a step reads sit in one cache line.
struct Node {
  i64 left;  // global index, -1 at leaves
  i64 right;
  double threshold;
  double value;
  std::int32_t feature;
  std::uint8_t missing_left;
};

// Rows walked together through one tree while its upper nodes are in cache.
constexpr i64 kRowBlock = 256;

std::string at(i64 tree, i64 node) {
  return " (tree " + std::to_string(tree) + ", node " + std::to_string(node) + ")";
}

std::vector<Node> pack(const Forest &f) {
  std::vector<Node> nodes(static_cast<size_t>(f.offsets[f.trees]));
  for (i64 t = 0; t < f.trees; ++t) {
    const i64 base = f.offsets[t];
    for (i64 v = base; v < f.offsets[t + 1]; ++v) {
      Node &n = nodes[static_cast<size_t>(v)];
      const bool leaf = f.left[v] == -1;
      n.left = leaf ? -1 : base + f.left[v];
      n.right = leaf ? -1 : base + f.right[v];
      n.threshold = f.threshold[v];
      n.value = f.value[v];
      n.feature = leaf ? 0 : static_cast<std::int32_t>(f.feature[v]);
      n.missing_left = f.missing_left != nullptr && f.missing_left[v] != 0;
    }
  }
  return nodes;
}

}  // namespace

void check_forest(const Forest &f, i64 n_nodes, i64 n_features) {
  require(f.trees >= 0, "the forest cannot have a negative number of trees");
  require(n_features >= 0, "rows cannot have a negative number of columns");
  require(n_features <= std::numeric_limits<std::int32_t>::max(), "rows have too many columns");
  require(f.offsets[0] == 0, "tree offsets must start at 0");
  for (i64 t = 0; t < f.trees; ++t)
    require(f.offsets[t + 1] > f.offsets[t],
            "tree offsets must increase: every tree needs at least one node (tree " + std::to_string(t) + ")");
  require(f.offsets[f.trees] == n_nodes, "the last tree offset must equal the number of nodes");
  for (i64 t = 0; t < f.trees; ++t) {
    const i64 base = f.offsets[t], size = f.offsets[t + 1] - base;
    for (i64 v = 0; v < size; ++v) {
      const i64 g = base + v, l = f.left[g], r = f.right[g];
      if (l == -1 && r == -1) continue;
      require(l != -1 && r != -1, "a node needs two children or none" + at(t, v));
      // Fitted trees number every child after its parent; requiring it rules out cycles
      // and bounds every walk by the tree's size.
      require(l > v && l < size && r > v && r < size,
              "child indices must lie inside the tree and after their parent" + at(t, v));
      require(f.feature[g] >= 0 && f.feature[g] < n_features,
              "split feature out of range for rows of " + std::to_string(n_features) + " columns" + at(t, v));
      require(!std::isnan(f.threshold[g]), "split threshold is NaN" + at(t, v));
    }
  }
}

void path_value_sums(const Forest &f, i64 n_nodes, const float *x, i64 n_rows, i64 n_features, double *out) {
  require(n_rows >= 0, "rows cannot be negative in number");
  check_forest(f, n_nodes, n_features);
  if (n_rows == 0) return;
  std::fill(out, out + n_rows, 0.0);
  if (f.trees == 0) return;
  const std::vector<Node> nodes = pack(f);
  const Node *nd = nodes.data();
  const i64 blocks = (n_rows + kRowBlock - 1) / kRowBlock;
  std::exception_ptr error = nullptr;
#pragma omp parallel for schedule(dynamic, 1)
  for (i64 b = 0; b < blocks; ++b) {
    try {
      const i64 r0 = b * kRowBlock, r1 = std::min(n_rows, r0 + kRowBlock);
      for (i64 t = 0; t < f.trees; ++t) {
        const i64 root = f.offsets[t];
        for (i64 i = r0; i < r1; ++i) {
          const float *row = x + i * n_features;
          double path = 0.0;
          i64 v = root;
          for (;;) {
            const Node &n = nd[v];
            path += n.value;
            if (n.left < 0) break;
            const float xv = row[n.feature];
            if (std::isnan(xv))
              v = n.missing_left ? n.left : n.right;
            else
              v = static_cast<double>(xv) <= n.threshold ? n.left : n.right;
          }
          out[i] += path;
        }
      }
    } catch (...) {
#pragma omp critical
      if (!error) error = std::current_exception();
    }
  }
  if (error) std::rethrow_exception(error);
}

}  // namespace quorlin::trees

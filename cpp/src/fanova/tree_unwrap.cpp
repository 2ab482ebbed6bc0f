#include "quorlin/fanova/tree_unwrap.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <string>
#include <utility>

#include "quorlin/common.hpp"
#include "quorlin/parallel.hpp"

namespace quorlin::fanova {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

struct Bound {
  i64 feature;
  double lower, upper;
};
using Rule = std::vector<Bound>;

Bound &bound_of(Rule &rule, i64 feature) {
  for (Bound &b : rule)
    if (b.feature == feature) return b;
  rule.push_back({feature, -kInf, kInf});
  return rule.back();
}

void emit(LeafRecord &out, double value, const Rule &rule, i64 tree) {
  out.value.push_back(value);
  for (const Bound &b : rule) {
    out.feature.push_back(b.feature);
    out.lower.push_back(b.lower);
    out.upper.push_back(b.upper);
  }
  out.offsets.push_back(static_cast<i64>(out.feature.size()));
  out.tree.push_back(tree);
}

std::string where(i64 tree, i64 node) {
  return "tree " + std::to_string(tree) + ", node " + std::to_string(node);
}

void walk_tree(const NodeRecord &nr, i64 t, LeafRecord &out) {
  const i64 begin = nr.tree_offsets[t];
  const i64 size = nr.tree_offsets[t + 1] - begin;
  const i64 root = nr.roots[t];
  require(root >= 0 && root < size, "tree " + std::to_string(t) + ": its first node " + std::to_string(root) +
                                        " is outside its " + std::to_string(size) + " nodes");
  std::vector<char> seen(static_cast<size_t>(size), 0);
  struct Frame {
    i64 node;
    Rule rule;
  };
  std::vector<Frame> stack;
  stack.push_back({root, {}});
  while (!stack.empty()) {
    Frame frame = std::move(stack.back());
    stack.pop_back();
    const i64 node = frame.node;
    require(!seen[static_cast<size_t>(node)],
            where(t, node) + " is reached twice: the children do not form a tree");
    seen[static_cast<size_t>(node)] = 1;
    const i64 g = begin + node;
    const i64 f = nr.feature[g];
    if (f == kLeaf) {
      emit(out, nr.value[g] * nr.scale[t], frame.rule, t);
      continue;
    }
    require(f >= 0 && (nr.n_features < 0 || f < nr.n_features),
            where(t, node) + " splits on feature " + std::to_string(f) + ", which is out of range");
    const double s = nr.threshold[g];
    require(!std::isnan(s), where(t, node) + " has a missing threshold");
    const i64 l = nr.left[g], r = nr.right[g];
    require(l >= 0 && l < size && r >= 0 && r < size,
            where(t, node) + " has a child outside its tree of " + std::to_string(size) + " nodes");
    Rule right_rule = frame.rule;
    Bound &rb = bound_of(right_rule, f);
    rb.lower = std::max(s, rb.lower);
    Bound &lb = bound_of(frame.rule, f);
    lb.upper = std::min(s, lb.upper);
    // Pushed right first so that the left subtree's leaves come first.
    stack.push_back({r, std::move(right_rule)});
    stack.push_back({l, std::move(frame.rule)});
  }
}

LeafRecord concatenate(std::vector<LeafRecord> &parts) {
  LeafRecord out;
  i64 n_leaves = 0, n_bounds = 0;
  for (const LeafRecord &p : parts) {
    n_leaves = checked_add(n_leaves, static_cast<i64>(p.value.size()), "the number of leaves");
    n_bounds = checked_add(n_bounds, static_cast<i64>(p.feature.size()), "the number of leaf bounds");
  }
  out.value.reserve(static_cast<size_t>(n_leaves));
  out.tree.reserve(static_cast<size_t>(n_leaves));
  out.offsets.reserve(static_cast<size_t>(n_leaves) + 1);
  out.feature.reserve(static_cast<size_t>(n_bounds));
  out.lower.reserve(static_cast<size_t>(n_bounds));
  out.upper.reserve(static_cast<size_t>(n_bounds));
  for (LeafRecord &p : parts) {
    const i64 shift = static_cast<i64>(out.feature.size());
    out.value.insert(out.value.end(), p.value.begin(), p.value.end());
    out.tree.insert(out.tree.end(), p.tree.begin(), p.tree.end());
    for (size_t k = 1; k < p.offsets.size(); ++k) out.offsets.push_back(p.offsets[k] + shift);
    out.feature.insert(out.feature.end(), p.feature.begin(), p.feature.end());
    out.lower.insert(out.lower.end(), p.lower.begin(), p.lower.end());
    out.upper.insert(out.upper.end(), p.upper.begin(), p.upper.end());
    p = LeafRecord();
  }
  return out;
}

void check_offsets(const i64 *offsets, i64 n, i64 total, const std::string &what) {
  require(n >= 0, what + ": a negative count");
  require(offsets[0] == 0 && offsets[n] == total, what + " must start at 0 and end at " + std::to_string(total));
  for (i64 k = 0; k < n; ++k) require(offsets[k] <= offsets[k + 1], what + " must not decrease");
}

}  // namespace

LeafRecord flatten_trees(const NodeRecord &nr, int n_threads) {
  team_size(n_threads, 1, 0.0);  // checks the count before anything else
  require(nr.n_trees >= 0 && nr.n_nodes >= 0, "negative sizes");
  check_offsets(nr.tree_offsets, nr.n_trees, nr.n_nodes, "tree offsets");
  std::vector<LeafRecord> parts(static_cast<size_t>(nr.n_trees));
  FirstError error;
  const int threads = team_size(n_threads, nr.n_trees, 50.0 * static_cast<double>(nr.n_nodes));
#pragma omp parallel for schedule(dynamic, 16) num_threads(threads)
  for (i64 t = 0; t < nr.n_trees; ++t) error.run([&] { walk_tree(nr, t, parts[static_cast<size_t>(t)]); });
  error.rethrow();
  return concatenate(parts);
}

LeafRecord flatten_oblivious(const i64 *split_feature, const double *split_border, const i64 *split_offsets,
                             const double *leaf_value, const i64 *leaf_offsets, i64 n_trees, double scale,
                             int n_threads, double &constant) {
  team_size(n_threads, 1, 0.0);
  require(n_trees >= 0, "a negative number of trees");
  check_offsets(split_offsets, n_trees, split_offsets[n_trees], "split offsets");
  check_offsets(leaf_offsets, n_trees, leaf_offsets[n_trees], "leaf offsets");
  std::vector<LeafRecord> parts(static_cast<size_t>(n_trees));
  std::vector<double> constants(static_cast<size_t>(n_trees), 0.0);
  FirstError error;
  const int threads = team_size(n_threads, n_trees, 20.0 * static_cast<double>(leaf_offsets[n_trees]));
#pragma omp parallel for schedule(dynamic, 16) num_threads(threads)
  for (i64 t = 0; t < n_trees; ++t) {
    error.run([&] {
      const i64 s0 = split_offsets[t], depth = split_offsets[t + 1] - s0;
      const i64 l0 = leaf_offsets[t], n_leaves = leaf_offsets[t + 1] - l0;
      require(depth < 62 && n_leaves == (i64{1} << depth),
              "tree " + std::to_string(t) + " has " + std::to_string(n_leaves) + " leaves for " +
                  std::to_string(depth) + " splits: only symmetric trees (2^splits leaves) can be unwrapped");
      for (i64 k = 0; k < depth; ++k) {
        require(split_feature[s0 + k] >= 0, "tree " + std::to_string(t) + " splits on a negative feature index");
        require(!std::isnan(split_border[s0 + k]), "tree " + std::to_string(t) + " has a missing border");
      }
      LeafRecord &out = parts[static_cast<size_t>(t)];
      if (depth == 0) {
        constants[static_cast<size_t>(t)] = leaf_value[l0] * scale;
        return;
      }
      Rule rule;
      for (i64 j = 0; j < n_leaves; ++j) {
        rule.clear();
        bool reachable = true;
        for (i64 k = 0; k < depth; ++k) {
          Bound &b = bound_of(rule, split_feature[s0 + k]);
          const double border = split_border[s0 + k];
          if (((j >> k) & 1) == 0)
            b.upper = std::min(border, b.upper);
          else
            b.lower = std::max(border, b.lower);
          if (b.upper < b.lower) reachable = false;
        }
        if (reachable) emit(out, leaf_value[l0 + j] * scale, rule, t);
      }
    });
  }
  error.rethrow();
  constant = 0.0;
  for (double c : constants) constant += c;
  return concatenate(parts);
}

Rearranged rearrange_leaves(const LeafView &lv, bool float32_bounds, int n_threads) {
  team_size(n_threads, 1, 0.0);
  const i64 n = lv.n_leaves;
  check_offsets(lv.offsets, n, lv.n_bounds, "leaf offsets");
  for (i64 k = 0; k < lv.n_bounds; ++k) {
    require(lv.feature[k] >= 0, "leaf bounds need feature indices of 0 or more");
    require(!std::isnan(lv.lower[k]) && !std::isnan(lv.upper[k]), "leaf bounds must not be missing");
  }
  Rearranged result;
  for (i64 l = 0; l < n; ++l) {
    const i64 a = lv.offsets[l], b = lv.offsets[l + 1];
    result.max_order = std::max(result.max_order, b - a);
    for (i64 p = a; p < b; ++p)
      for (i64 q = p + 1; q < b; ++q)
        require(lv.feature[p] != lv.feature[q], "leaf " + std::to_string(l) + " has two bounds on feature " +
                                                     std::to_string(lv.feature[p]));
  }
  // Feature keys sort as text ("f10" before "f2"): rank every feature by its decimal form.
  std::vector<i64> features(lv.feature, lv.feature + lv.n_bounds);
  std::sort(features.begin(), features.end());
  features.erase(std::unique(features.begin(), features.end()), features.end());
  std::vector<i64> by_text(features);
  std::sort(by_text.begin(), by_text.end(),
            [](i64 x, i64 y) { return std::to_string(x) < std::to_string(y); });
  std::vector<i64> rank_of(features.size());
  for (size_t r = 0; r < by_text.size(); ++r) {
    auto it = std::lower_bound(features.begin(), features.end(), by_text[r]);
    rank_of[static_cast<size_t>(it - features.begin())] = static_cast<i64>(r);
  }
  auto rank = [&](i64 f) {
    return rank_of[static_cast<size_t>(std::lower_bound(features.begin(), features.end(), f) - features.begin())];
  };
  // Per leaf: the positions of its bounds in signature order.
  std::vector<i64> sig(static_cast<size_t>(lv.n_bounds));
  std::vector<i64> sig_rank(static_cast<size_t>(lv.n_bounds));
  for (i64 l = 0; l < n; ++l) {
    const i64 a = lv.offsets[l], b = lv.offsets[l + 1];
    std::iota(sig.begin() + a, sig.begin() + b, a);
    std::sort(sig.begin() + a, sig.begin() + b, [&](i64 p, i64 q) { return rank(lv.feature[p]) < rank(lv.feature[q]); });
    for (i64 p = a; p < b; ++p) sig_rank[static_cast<size_t>(p)] = rank(lv.feature[sig[static_cast<size_t>(p)]]);
  }
  auto order_of = [&](i64 l) { return lv.offsets[l + 1] - lv.offsets[l]; };
  auto less_sig = [&](i64 x, i64 y) {
    const i64 dx = order_of(x), dy = order_of(y);
    if (dx != dy) return dx < dy;
    return std::lexicographical_compare(sig_rank.begin() + lv.offsets[x], sig_rank.begin() + lv.offsets[x + 1],
                                        sig_rank.begin() + lv.offsets[y], sig_rank.begin() + lv.offsets[y + 1]);
  };
  std::vector<i64> leaves;
  for (i64 l = 0; l < n; ++l) {
    if (order_of(l) == 0)
      result.constant += lv.value[l];
    else
      leaves.push_back(l);
  }
  std::stable_sort(leaves.begin(), leaves.end(), less_sig);
  std::vector<std::pair<size_t, size_t>> groups;
  for (size_t s = 0; s < leaves.size();) {
    size_t e = s + 1;
    while (e < leaves.size() && !less_sig(leaves[s], leaves[e])) ++e;
    groups.emplace_back(s, e);
    s = e;
  }
  result.tables.resize(groups.size());
  FirstError error;
  const int threads = team_size(n_threads, static_cast<i64>(groups.size()), 100.0 * static_cast<double>(n));
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
  for (i64 gi = 0; gi < static_cast<i64>(groups.size()); ++gi) {
    error.run([&] {
      const auto [s, e] = groups[static_cast<size_t>(gi)];
      const i64 first = leaves[s];
      const i64 d = order_of(first);
      const i64 members = static_cast<i64>(e - s);
      EffectTable &table = result.tables[static_cast<size_t>(gi)];
      auto bound_at = [&](size_t m, i64 j) { return sig[static_cast<size_t>(lv.offsets[leaves[m]] + j)]; };
      auto rounded = [&](double v) { return float32_bounds ? static_cast<double>(static_cast<float>(v)) : v; };
      std::vector<i64> lo(static_cast<size_t>(members * d)), hi(static_cast<size_t>(members * d));
      std::vector<i64> dims(static_cast<size_t>(d));
      for (i64 j = 0; j < d; ++j) {
        table.fidx.push_back(lv.feature[bound_at(s, j)]);
        std::vector<double> edges{-kInf, kInf};
        edges.reserve(static_cast<size_t>(2 * members + 2));
        for (size_t m = s; m < e; ++m) {
          const i64 p = bound_at(m, j);
          edges.push_back(rounded(lv.lower[p]));
          edges.push_back(rounded(lv.upper[p]));
        }
        std::sort(edges.begin(), edges.end());
        edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
        for (size_t m = s; m < e; ++m) {
          const i64 p = bound_at(m, j);
          const size_t row = (m - s) * static_cast<size_t>(d) + static_cast<size_t>(j);
          lo[row] = std::lower_bound(edges.begin(), edges.end(), rounded(lv.lower[p])) - edges.begin();
          hi[row] = std::lower_bound(edges.begin(), edges.end(), rounded(lv.upper[p])) - edges.begin();
        }
        dims[static_cast<size_t>(j)] = static_cast<i64>(edges.size()) - 1;
        table.edges.push_back(std::move(edges));
      }
      // Difference array with one extra slot per axis: a box adds +-value at its 2^d corners,
      // and prefix sums along every axis spread it over exactly the box's cells.
      std::vector<i64> dstride(static_cast<size_t>(d));
      i64 dcells = 1, cells = 1;
      for (i64 j = d - 1; j >= 0; --j) {
        dstride[static_cast<size_t>(j)] = dcells;
        dcells = checked_mul(dcells, dims[static_cast<size_t>(j)] + 1, "an effect table");
        cells = checked_mul(cells, dims[static_cast<size_t>(j)], "an effect table");
      }
      require_allocatable(dcells, sizeof(double), "an effect table");
      std::vector<double> diff(static_cast<size_t>(dcells), 0.0);
      const i64 corners = i64{1} << d;
      for (size_t m = s; m < e; ++m) {
        const size_t row = (m - s) * static_cast<size_t>(d);
        bool empty = false;
        for (i64 j = 0; j < d; ++j) empty = empty || lo[row + static_cast<size_t>(j)] >= hi[row + static_cast<size_t>(j)];
        if (empty) continue;  // a leaf that no input reaches
        const double v = lv.value[leaves[m]];
        for (i64 c = 0; c < corners; ++c) {
          i64 idx = 0;
          int flips = 0;
          for (i64 j = 0; j < d; ++j) {
            const bool upper = (c >> j) & 1;
            flips += upper;
            idx += (upper ? hi[row + static_cast<size_t>(j)] : lo[row + static_cast<size_t>(j)]) * dstride[static_cast<size_t>(j)];
          }
          diff[static_cast<size_t>(idx)] += (flips & 1) ? -v : v;
        }
      }
      for (i64 j = 0; j < d; ++j) {
        const i64 len = dims[static_cast<size_t>(j)] + 1, stride = dstride[static_cast<size_t>(j)];
        const i64 outer = dcells / (len * stride);
        for (i64 o = 0; o < outer; ++o)
          for (i64 in = 0; in < stride; ++in) {
            double *fibre = diff.data() + o * len * stride + in;
            for (i64 k = 1; k < len; ++k) fibre[k * stride] += fibre[(k - 1) * stride];
          }
      }
      table.values.resize(static_cast<size_t>(cells));
      std::vector<i64> index(static_cast<size_t>(d), 0);
      for (i64 cell = 0; cell < cells; ++cell) {
        i64 idx = 0;
        for (i64 j = 0; j < d; ++j) idx += index[static_cast<size_t>(j)] * dstride[static_cast<size_t>(j)];
        table.values[static_cast<size_t>(cell)] = diff[static_cast<size_t>(idx)];
        for (i64 j = d - 1; j >= 0; --j) {
          if (++index[static_cast<size_t>(j)] < dims[static_cast<size_t>(j)]) break;
          index[static_cast<size_t>(j)] = 0;
        }
      }
    });
  }
  error.rethrow();
  return result;
}

}  // namespace quorlin::fanova

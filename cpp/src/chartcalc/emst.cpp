// Euclidean minimum spanning tree by Boruvka rounds over a kd-tree: in every
// round each point looks for its nearest point in another component, skipping
// tree nodes that lie wholly inside its own component; each component then
// takes its shortest outgoing edge. No n x n distance matrix is ever formed.
#include "quorlin/chartcalc/emst.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <numeric>

#include "quorlin/common.hpp"
#include "quorlin/interrupt.hpp"
#include "quorlin/parallel.hpp"

namespace quorlin::chartcalc {
namespace {

using i64 = std::int64_t;
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr i64 kLeafSize = 16;

struct Node {
  i64 begin, end;     // positions [begin, end) in tree order
  i64 left, right;    // children, -1 for a leaf
};

struct KdTree {
  i64 n, k;
  std::vector<double> pts;   // coordinates in tree order
  std::vector<i64> orig;     // original index of each tree position
  std::vector<Node> nodes;
  std::vector<double> lo, hi;  // bounding box of each node (k values each)
  std::vector<char> point_node;  // all points of the node coincide
  Interruption &stop;

  KdTree(const double *points, i64 n_, i64 k_, Interruption &stop_) : n(n_), k(k_), orig(n_), stop(stop_) {
    std::iota(orig.begin(), orig.end(), i64{0});
    nodes.reserve(static_cast<size_t>(2 * (n / kLeafSize + 1)));
    build(points, 0, n);
    pts.resize(static_cast<size_t>(n * k));
    for (i64 p = 0; p < n; ++p)
      std::copy_n(points + orig[p] * k, k, pts.begin() + p * k);
  }

  i64 build(const double *points, i64 begin, i64 end) {
    if (end - begin >= 4096) stop.poll();
    const i64 id = static_cast<i64>(nodes.size());
    nodes.push_back({begin, end, -1, -1});
    point_node.push_back(0);
    lo.resize(lo.size() + k, kInf);
    hi.resize(hi.size() + k, -kInf);
    for (i64 p = begin; p < end; ++p)
      for (i64 d = 0; d < k; ++d) {
        const double v = points[orig[p] * k + d];
        lo[id * k + d] = std::min(lo[id * k + d], v);
        hi[id * k + d] = std::max(hi[id * k + d], v);
      }
    if (end - begin <= kLeafSize) {
      bool same = true;
      for (i64 d = 0; d < k && same; ++d) same = lo[id * k + d] == hi[id * k + d];
      point_node[id] = same ? 1 : 0;
      return id;
    }
    i64 split = 0;
    double spread = -1.0;
    for (i64 d = 0; d < k; ++d) {
      const double s = hi[id * k + d] - lo[id * k + d];
      if (s > spread) { spread = s; split = d; }
    }
    const i64 mid = begin + (end - begin) / 2;
    if (!(spread > 0.0)) {
      // All points of the node coincide: split by position so leaves stay small.
      point_node[id] = 1;
    } else {
      std::nth_element(orig.begin() + begin, orig.begin() + mid, orig.begin() + end,
                     [&](i64 a, i64 b) {
                       const double va = points[a * k + split], vb = points[b * k + split];
                       return va < vb || (va == vb && a < b);
                     });
    }
    const i64 l = build(points, begin, mid);
    const i64 r = build(points, mid, end);
    nodes[id].left = l;
    nodes[id].right = r;
    return id;
  }

  double box_dist2(i64 node, const double *q) const {
    double s = 0.0;
    for (i64 d = 0; d < k; ++d) {
      const double a = lo[node * k + d], b = hi[node * k + d];
      const double g = q[d] < a ? a - q[d] : (q[d] > b ? q[d] - b : 0.0);
      s += g * g;
    }
    return s;
  }

  double dist2(i64 p, i64 q) const {
    double s = 0.0;
    for (i64 d = 0; d < k; ++d) {
      const double g = pts[p * k + d] - pts[q * k + d];
      s += g * g;
    }
    return s;
  }
};

struct UnionFind {
  std::vector<i64> parent;
  explicit UnionFind(i64 n) : parent(n) { std::iota(parent.begin(), parent.end(), i64{0}); }
  i64 find(i64 a) {
    while (parent[a] != a) { parent[a] = parent[parent[a]]; a = parent[a]; }
    return a;
  }
};

// Edge order: length, then the smaller index, then the larger one. A strict
// total order makes the tree unique and Boruvka cycle-free under ties.
struct Edge {
  double d2 = kInf;
  i64 a = -1, b = -1;  // original indices, a < b
  bool operator<(const Edge &o) const {
    if (d2 != o.d2) return d2 < o.d2;
    if (a != o.a) return a < o.a;
    return b < o.b;
  }
};

void atomic_min(std::atomic<double> &target, double value) {
  double cur = target.load(std::memory_order_relaxed);
  while (value < cur && !target.compare_exchange_weak(cur, value, std::memory_order_relaxed)) {
  }
}

// Nearest point of tree position p in another component (ties: the lower original index),
// as an edge in original indices; no edge when every other point is a copy of p or in p's
// component. Lowers the component's bound, which prunes the searches of its other points.
void nearest_other(const KdTree &tree, const std::vector<i64> &comp, const std::vector<i64> &node_comp,
                   std::vector<std::atomic<double>> &bound, i64 p, std::vector<i64> &stack, Edge &out) {
  const i64 k = tree.k, c = comp[p];
  const double *q = tree.pts.data() + p * k;
  double best = kInf;
  i64 best_pos = -1, best_orig = -1;
  stack.clear();
  stack.push_back(0);
  while (!stack.empty()) {
    const i64 id = stack.back();
    stack.pop_back();
    if (node_comp[id] == c) continue;
    // Ties must stay reachable, so only strictly farther nodes are cut.
    const double limit = std::min(best, bound[c].load(std::memory_order_relaxed));
    const double bd = tree.box_dist2(id, q);
    if (bd > limit) continue;
    if (bd == 0.0 && tree.point_node[id]) continue;  // only copies of this point
    const Node &nd = tree.nodes[id];
    if (nd.left < 0) {
      for (i64 r = nd.begin; r < nd.end; ++r) {
        if (comp[r] == c) continue;
        const double d2 = tree.dist2(p, r);
        if (d2 == 0.0) continue;  // equal points are not adjacent
        if (d2 < best || (d2 == best && tree.orig[r] < best_orig)) {
          best = d2;
          best_pos = r;
          best_orig = tree.orig[r];
        }
      }
    } else {
      const double dl = tree.box_dist2(nd.left, q), dr = tree.box_dist2(nd.right, q);
      if (dl <= dr) {
        stack.push_back(nd.right);
        stack.push_back(nd.left);
      } else {
        stack.push_back(nd.left);
        stack.push_back(nd.right);
      }
    }
  }
  out = Edge{};
  if (best_pos >= 0) {
    const i64 a = tree.orig[p];
    out = Edge{best, std::min(a, best_orig), std::max(a, best_orig)};
    atomic_min(bound[c], best);
  }
}

}  // namespace

std::vector<std::pair<i64, i64>> euclidean_mst(const double *points, i64 n, i64 k, int n_threads) {
  require(n >= 0, "euclidean_mst: negative number of points");
  require(k >= 1 || n == 0, "euclidean_mst: points need at least one coordinate");
  // A query visits about log n nodes of k coordinates each, and a round queries every point.
  const int team = team_size(n_threads, n, static_cast<double>(n) * static_cast<double>(k) * 64.0);
  std::vector<std::pair<i64, i64>> edges;
  if (n < 2) return edges;
  for (i64 e = 0; e < n * k; ++e)
    require(std::isfinite(points[e]), "shortest_path: coordinates must be finite numbers");

  Interruption stop;
  KdTree tree(points, n, k, stop);
  const i64 n_nodes = static_cast<i64>(tree.nodes.size());
  UnionFind uf(n);                 // over tree positions
  std::vector<i64> comp(n);        // component root of each tree position
  std::vector<i64> node_comp(n_nodes);
  std::vector<Edge> best_of_point(n);
  std::vector<std::atomic<double>> bound(n);
  std::vector<Edge> best_of_comp(n);
  std::vector<i64> pos_of(n);
  for (i64 p = 0; p < n; ++p) pos_of[tree.orig[p]] = p;

  while (true) {
    stop.poll();
    for (i64 p = 0; p < n; ++p) comp[p] = uf.find(p);
    // Nodes are stored parent before children: fill the labels bottom-up.
    for (i64 id = n_nodes - 1; id >= 0; --id) {
      const Node &nd = tree.nodes[id];
      if (nd.left < 0) {
        i64 c = comp[nd.begin];
        for (i64 p = nd.begin + 1; p < nd.end && c >= 0; ++p)
          if (comp[p] != c) c = -1;
        node_comp[id] = c;
      } else {
        const i64 l = node_comp[nd.left];
        node_comp[id] = (l >= 0 && l == node_comp[nd.right]) ? l : -1;
      }
    }
    if (node_comp[0] >= 0) break;  // one component
    for (i64 p = 0; p < n; ++p) bound[p].store(kInf, std::memory_order_relaxed);

    FirstError error;
#pragma omp parallel num_threads(team)
    {
      std::vector<i64> stack;
      // Every thread must reach the work-sharing loop, so a failed allocation only marks the
      // thread's points as skipped; the error is raised after the region.
      const bool ready = error.run([&] { stack.reserve(static_cast<size_t>(64 + 2 * k)); });
#pragma omp for schedule(dynamic, 1024)
      for (i64 p = 0; p < n; ++p)
        if (ready) error.run([&] {
          if (p % 1024 == 0) stop.poll();
          nearest_other(tree, comp, node_comp, bound, p, stack, best_of_point[p]);
        });
    }
    error.rethrow();

    // Shortest outgoing edge per component, in the strict edge order.
    for (i64 p = 0; p < n; ++p) best_of_comp[p] = Edge{};
    for (i64 p = 0; p < n; ++p) {
      const Edge &e = best_of_point[p];
      if (e.a >= 0 && e < best_of_comp[comp[p]]) best_of_comp[comp[p]] = e;
    }
    bool merged = false;
    for (i64 c = 0; c < n; ++c) {
      const Edge &e = best_of_comp[c];
      if (e.a < 0) continue;
      const i64 ra = uf.find(pos_of[e.a]), rb = uf.find(pos_of[e.b]);
      if (ra == rb) continue;
      uf.parent[ra] = rb;
      edges.emplace_back(e.a, e.b);
      merged = true;
    }
    if (!merged) break;  // only coinciding points remain apart
  }
  std::sort(edges.begin(), edges.end());
  return edges;
}

}  // namespace quorlin::chartcalc

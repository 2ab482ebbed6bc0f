#include "quorlin/slicing/segments.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "quorlin/common.hpp"

namespace quorlin::slicing {

namespace {

template <class T>
void digitize_impl(const T *v, i64 n, const T *inner, i64 m, i64 *out) {
  for (i64 i = 0; i + 1 < m; ++i)
    require(inner[i] <= inner[i + 1], "bin edges must be in ascending order");
  if (m == 0) {
    std::fill(out, out + n, i64{0});
    return;
  }
  const T *end = inner + m;
  for (i64 r = 0; r < n; ++r) {
    // upper_bound: the first edge greater than the value; a NaN compares false with
    // every edge and so lands past the last one.
    out[r] = static_cast<i64>(std::upper_bound(inner, end, v[r], [](const T &a, const T &b) { return a < b; }) - inner);
  }
}

// Bucket of a value under NumPy's histogram rule, or -1 when it lies outside the edges.
inline i64 histogram_bucket(double v, const double *edges, i64 n_edges) {
  const i64 b = n_edges - 1;
  if (!(v >= edges[0]) || !(v <= edges[b])) return -1;
  if (v == edges[b]) return b - 1;
  return static_cast<i64>(std::upper_bound(edges, edges + n_edges, v) - edges) - 1;
}

}  // namespace

void digitize_interior(const double *v, i64 n, const double *inner, i64 m, i64 *out) {
  digitize_impl(v, n, inner, m, out);
}

void digitize_interior(const i64 *v, i64 n, const i64 *inner, i64 m, i64 *out) {
  digitize_impl(v, n, inner, m, out);
}

void counting_sort(const i64 *codes, i64 n, i64 g, i64 *order, i64 *starts) {
  std::fill(starts, starts + g + 1, i64{0});
  for (i64 r = 0; r < n; ++r) {
    const i64 c = codes[r];
    if (c >= 0 && c < g) ++starts[c + 1];
  }
  for (i64 k = 0; k < g; ++k) starts[k + 1] += starts[k];
  std::vector<i64> next(starts, starts + g);
  for (i64 r = 0; r < n; ++r) {
    const i64 c = codes[r];
    if (c >= 0 && c < g) order[next[c]++] = r;
  }
  std::fill(order + starts[g], order + n, i64{-1});
}

void group_sums(const i64 *order, const i64 *starts, i64 g, const double *y, const double *pred,
                const double *weight, double *out) {
  for (i64 k = 0; k < g; ++k) {
    double sq = 0.0, ab = 0.0, hit = 0.0, sw = 0.0;
    for (i64 t = starts[k]; t < starts[k + 1]; ++t) {
      const i64 r = order[t];
      const double w = weight ? weight[r] : 1.0;
      const double d = y[r] - pred[r];
      sq += w * d * d;
      ab += w * std::fabs(d);
      hit += (y[r] == pred[r]) ? w : 0.0;
      sw += w;
    }
    out[4 * k] = sq;
    out[4 * k + 1] = ab;
    out[4 * k + 2] = hit;
    out[4 * k + 3] = sw;
  }
}

double psi(const double *expected, i64 n, const double *actual, i64 m, const double *edges, i64 n_edges) {
  require(n_edges >= 2, "psi: at least two bucket edges are needed");
  for (i64 i = 0; i + 1 < n_edges; ++i)
    require(!(edges[i] > edges[i + 1]), "psi: bucket edges must not decrease");
  const i64 b = n_edges - 1;
  std::vector<double> ce(b, 0.0), ca(b, 0.0);
  for (i64 r = 0; r < n; ++r) {
    const i64 k = histogram_bucket(expected[r], edges, n_edges);
    if (k >= 0) ce[k] += 1.0;
  }
  for (i64 r = 0; r < m; ++r) {
    const i64 k = histogram_bucket(actual[r], edges, n_edges);
    if (k >= 0) ca[k] += 1.0;
  }
  double total = 0.0;
  for (i64 k = 0; k < b; ++k) {
    double se = ce[k] / static_cast<double>(n), sa = ca[k] / static_cast<double>(m);
    if (sa == 0.0) sa = 0.0001;
    if (se == 0.0) se = 0.0001;
    total += (se - sa) * std::log(se / sa);
  }
  return total;
}

}  // namespace quorlin::slicing

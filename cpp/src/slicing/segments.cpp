#include "quorlin/slicing/segments.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "quorlin/common.hpp"

namespace quorlin::slicing {

namespace {

// Edges at most this many are counted by a branch-free scan, which vectorises; longer edge
// lists use a binary search.
constexpr i64 kLinearEdges = 32;

template <class T>
void check_ascending(const T *inner, i64 m) {
  for (i64 i = 0; i + 1 < m; ++i)
    require(inner[i] <= inner[i + 1], "bin edges must be in ascending order");
}

// Number of edges e with !(v < e): the edges <= v, and every edge for a NaN value.
template <class T>
inline i64 bin_of(T v, const T *inner, i64 m) {
  if (m <= kLinearEdges) {
    i64 c = 0;
    for (i64 i = 0; i < m; ++i) c += !(v < inner[i]);
    return c;
  }
  return static_cast<i64>(std::upper_bound(inner, inner + m, v, [](const T &a, const T &b) { return a < b; }) - inner);
}

template <class T>
void digitize_impl(const T *v, i64 n, const T *inner, i64 m, i64 *out) {
  check_ascending(inner, m);
  if (m <= kLinearEdges) {
    // Edge by edge over all rows: the inner loop is a plain compare-and-add that vectorises.
    std::fill(out, out + n, i64{0});
    for (i64 i = 0; i < m; ++i) {
      const T e = inner[i];
      for (i64 r = 0; r < n; ++r) out[r] += static_cast<i64>(!(v[r] < e));
    }
    return;
  }
  for (i64 r = 0; r < n; ++r) out[r] = bin_of(v[r], inner, m);
}

// Histogram of the codes (with the optional sums, in row order), prefix sums, then scatter.
void sort_with_sums(const i64 *codes, i64 n, i64 g, i64 *order, i64 *starts, const double *y, const double *pred,
                    const double *weight, double *sums) {
  std::fill(starts, starts + g + 1, i64{0});
  if (y) std::fill(sums, sums + 4 * g, 0.0);
  for (i64 r = 0; r < n; ++r) {
    const i64 c = codes[r];
    if (c < 0 || c >= g) continue;
    ++starts[c + 1];
    if (y) {
      const double w = weight ? weight[r] : 1.0;
      const double d = y[r] - pred[r];
      double *s = sums + 4 * c;
      s[0] += w * d * d;
      s[1] += w * std::fabs(d);
      s[2] += (y[r] == pred[r]) ? w : 0.0;
      s[3] += w;
    }
  }
  for (i64 k = 0; k < g; ++k) starts[k + 1] += starts[k];
  std::vector<i64> next(starts, starts + g);
  for (i64 r = 0; r < n; ++r) {
    const i64 c = codes[r];
    if (c >= 0 && c < g) order[next[c]++] = r;
  }
  std::fill(order + starts[g], order + n, i64{-1});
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
  sort_with_sums(codes, n, g, order, starts, nullptr, nullptr, nullptr, nullptr);
}

template <class T>
void slice_pass(const T *v, i64 n, const T *inner, i64 m, i64 g, i64 *codes, i64 *order, i64 *starts,
                const double *y, const double *pred, const double *weight, double *sums) {
  if (y) {
    digitize_impl(v, n, inner, m, codes);
    sort_with_sums(codes, n, g, order, starts, y, pred, weight, sums);
    return;
  }
  // Every code lies in [0, g), so the histogram needs no range test.
  digitize_impl(v, n, inner, m, codes);
  std::fill(starts, starts + g + 1, i64{0});
  i64 *hist = starts + 1;
  for (i64 r = 0; r < n; ++r) ++hist[codes[r]];
  for (i64 k = 0; k < g; ++k) starts[k + 1] += starts[k];
  std::vector<i64> next(starts, starts + g);
  for (i64 r = 0; r < n; ++r) order[next[codes[r]]++] = r;
}

template void slice_pass<double>(const double *, i64, const double *, i64, i64, i64 *, i64 *, i64 *,
                                 const double *, const double *, const double *, double *);
template void slice_pass<i64>(const i64 *, i64, const i64 *, i64, i64, i64 *, i64 *, i64 *, const double *,
                              const double *, const double *, double *);

void group_pass(const i64 *codes, i64 n, i64 g, i64 *order, i64 *starts, const double *y, const double *pred,
                const double *weight, double *sums) {
  sort_with_sums(codes, n, g, order, starts, y, pred, weight, sums);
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

#include "quorlin/slicing/segments.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "quorlin/parallel.hpp"

namespace quorlin::slicing {

namespace {

// Edges at most this many are counted by a branch-free scan, which vectorises; longer edge
// lists use a binary search.
constexpr i64 kLinearEdges = 32;
constexpr i64 kRowTile = 512;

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

// Bin codes of one feature on its (checked, ascending) interior edges.
template <class T>
void digitize(const T *v, i64 n, const T *inner, i64 m, i64 *out) {
  if (m <= kLinearEdges) {
    // Edge by edge over a tile of rows that stays in the first-level cache: the inner loop is a
    // plain compare-and-add.
    for (i64 r0 = 0; r0 < n; r0 += kRowTile) {
      const i64 r1 = std::min(n, r0 + kRowTile);
      std::fill(out + r0, out + r1, i64{0});
      for (i64 i = 0; i < m; ++i) {
        const T e = inner[i];
        for (i64 r = r0; r < r1; ++r) out[r] += static_cast<i64>(!(v[r] < e));
      }
    }
    return;
  }
  for (i64 r = 0; r < n; ++r) out[r] = bin_of(v[r], inner, m);
}

// Where the grouping of one feature (or of the cells of a pair) writes: `order` and `starts`
// always; `sums` (4 per segment) with targets; `log_loss` and `auc` (1 per segment) with
// probability targets and with the shared order by prediction.
struct Outputs {
  i64 *order = nullptr, *starts = nullptr;
  double *sums = nullptr, *log_loss = nullptr, *auc = nullptr;
};

// The log loss of one row, its probabilities clipped as scikit-learn clips them.
inline double log_loss_term(double y, double p) {
  constexpr double eps = std::numeric_limits<double>::epsilon();
  const double q = y == 1.0 ? p : 1.0 - p;
  return -std::log(std::clamp(q, eps, 1.0 - eps));
}

// The rows in ascending order of the prediction, with their label, prediction and weight laid
// out in that order: gathered once per kernel call, shared by every feature.
struct RankedRows {
  std::vector<i64> row;
  std::vector<double> y, pred, weight;
  bool on() const { return !row.empty(); }
};

// ROC AUC of every segment in one walk over the ranked rows: each segment sees its own rows in
// ascending order of the prediction, tie group by tie group. A group with positive weight P and
// negative weight N adds P * (negatives below + N / 2).
void segment_auc(const i64 *codes, i64 g, const RankedRows &ranked, double *auc) {
  struct State {
    double value = 0.0, pos = 0.0, neg = 0.0;  // the open tie group
    double below = 0.0, positives = 0.0, pairs = 0.0;
    bool open = false;
    void close() {
      pairs += pos * (below + 0.5 * neg);
      below += neg;
      positives += pos;
      pos = neg = 0.0;
    }
  };
  std::vector<State> state(static_cast<size_t>(g));
  const i64 n = static_cast<i64>(ranked.row.size());
  for (i64 i = 0; i < n; ++i) {
    const i64 c = codes[ranked.row[i]];
    if (c < 0 || c >= g) continue;
    State &s = state[c];
    const double v = ranked.pred[i];
    if (s.open && v != s.value) s.close();
    s.open = true;
    s.value = v;
    (ranked.y[i] == 1.0 ? s.pos : s.neg) += ranked.weight[i];
  }
  for (i64 c = 0; c < g; ++c) {
    State &s = state[c];
    s.close();
    auc[c] = (s.positives > 0.0 && s.below > 0.0) ? s.pairs / (s.positives * s.below)
                                                  : std::numeric_limits<double>::quiet_NaN();
  }
}

// Histogram of the codes (with the optional sums, in row order), prefix sums, then scatter.
void sort_with_sums(const i64 *codes, i64 n, i64 g, const Outputs &out, const Targets &t, const RankedRows &ranked) {
  // Local copies: the stores below could otherwise alias the fields of `t` for the compiler.
  const double *y = t.y, *pred = t.pred, *weight = t.weight;
  i64 *order = out.order, *starts = out.starts;
  double *sums = out.sums, *log_loss = t.with_log_loss ? out.log_loss : nullptr;
  std::fill(starts, starts + g + 1, i64{0});
  if (y) std::fill(sums, sums + 4 * g, 0.0);
  if (log_loss) std::fill(log_loss, log_loss + g, 0.0);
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
      if (log_loss) log_loss[c] += w * log_loss_term(y[r], pred[r]);
    }
  }
  for (i64 k = 0; k < g; ++k) starts[k + 1] += starts[k];
  std::vector<i64> next(starts, starts + g);
  for (i64 r = 0; r < n; ++r) {
    const i64 c = codes[r];
    if (c >= 0 && c < g) order[next[c]++] = r;
  }
  std::fill(order + starts[g], order + n, i64{-1});
  if (t.ranked()) segment_auc(codes, g, ranked, out.auc);
}

// One feature: bin codes, then the counting sort (and the sums, with targets).
template <class T>
void slice_pass(const T *v, i64 n, const T *inner, i64 m, i64 g, i64 *codes, const Outputs &out,
                const Targets &t, const RankedRows &ranked) {
  digitize(v, n, inner, m, codes);
  if (t.on()) {
    sort_with_sums(codes, n, g, out, t, ranked);
    return;
  }
  i64 *order = out.order, *starts = out.starts;
  // Every code lies in [0, g), so the histogram needs no range test.
  std::fill(starts, starts + g + 1, i64{0});
  i64 *hist = starts + 1;
  for (i64 r = 0; r < n; ++r) ++hist[codes[r]];
  for (i64 k = 0; k < g; ++k) starts[k + 1] += starts[k];
  std::vector<i64> next(starts, starts + g);
  for (i64 r = 0; r < n; ++r) order[next[codes[r]]++] = r;
}

// Offsets of each feature's segment table inside the flat starts array (g_f + 1 entries each).
std::vector<i64> group_offsets(const std::vector<i64> &groups) {
  std::vector<i64> off(groups.size() + 1, 0);
  for (size_t f = 0; f < groups.size(); ++f)
    off[f + 1] = checked_add(off[f], checked_add(groups[f], 1, "segment table"), "segment table");
  return off;
}

// Starts and sums of a table with the given segment counts, sized after checking.
void size_tables(SegmentTable &table, const std::vector<i64> &groups, const Targets &t) {
  table.offsets = group_offsets(groups);
  const i64 total = table.offsets.back(), p = static_cast<i64>(groups.size());
  require_allocatable(total, sizeof(i64), "segment table");
  table.starts.assign(static_cast<size_t>(total), 0);
  if (t.on()) {
    const i64 cells = checked_mul(total - p, 4, "segment sums");
    require_allocatable(cells, sizeof(double), "segment sums");
    table.sums.assign(static_cast<size_t>(cells), 0.0);
    if (t.with_log_loss) table.log_loss.assign(static_cast<size_t>(total - p), 0.0);
    if (t.ranked()) table.auc.assign(static_cast<size_t>(total - p), 0.0);
  }
}

// Where feature f of a table writes.
Outputs outputs_of(SegmentTable &table, i64 f, i64 n) {
  Outputs out;
  out.order = table.order.data() + f * n;
  out.starts = table.starts.data() + table.offsets[f];
  const i64 first = table.offsets[f] - f;  // the feature's first segment
  if (!table.sums.empty()) out.sums = table.sums.data() + 4 * first;
  if (!table.log_loss.empty()) out.log_loss = table.log_loss.data() + first;
  if (!table.auc.empty()) out.auc = table.auc.data() + first;
  return out;
}

// Bucket of a value under NumPy's histogram rule, or -1 when it lies outside the edges.
inline i64 histogram_bucket(double v, const double *edges, i64 n_edges) {
  const i64 b = n_edges - 1;
  if (!(v >= edges[0]) || !(v <= edges[b])) return -1;
  if (v == edges[b]) return b - 1;
  const i64 k = static_cast<i64>(std::upper_bound(edges, edges + n_edges, v) - edges) - 1;
  return std::clamp<i64>(k, 0, b - 1);  // NaN edges inside the range break the search order
}

double psi(const double *expected, i64 n, const double *actual, i64 m, const double *edges, i64 n_edges) {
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

void check_rows(i64 p, i64 n) { require(p >= 0 && n >= 0, "row and feature counts must not be negative"); }

// Checks probability targets and, with by_pred, gathers the ranked rows. The loops only test;
// a message is built once a test fails.
RankedRows prepare_targets(const Targets &t, i64 n) {
  RankedRows ranked;
  if (!t.probabilities()) return ranked;
  bool labels = true, probabilities = true;
  for (i64 r = 0; r < n; ++r) {
    labels &= (t.y[r] == 0.0) | (t.y[r] == 1.0);
    probabilities &= (t.pred[r] >= 0.0) & (t.pred[r] <= 1.0);
  }
  require(labels, "probability targets need labels y of 0 and 1");
  require(probabilities, "probability targets need pred within [0, 1]");
  if (!t.ranked()) return ranked;
  std::vector<unsigned char> seen(static_cast<size_t>(n), 0);
  ranked.row.resize(static_cast<size_t>(n));
  ranked.y.resize(static_cast<size_t>(n));
  ranked.pred.resize(static_cast<size_t>(n));
  ranked.weight.resize(static_cast<size_t>(n));
  bool ascending = true, weights = true;
  for (i64 i = 0; i < n; ++i) {
    const i64 r = t.by_pred[i];
    if (r < 0 || r >= n || seen[r]) require(false, "by_pred must list every row once");
    seen[r] = 1;
    const double w = t.weight ? t.weight[r] : 1.0;
    ascending &= i == 0 || ranked.pred[i - 1] <= t.pred[r];
    weights &= w >= 0.0;
    ranked.row[i] = r;
    ranked.y[i] = t.y[r];
    ranked.pred[i] = t.pred[r];
    ranked.weight[i] = w;
  }
  require(ascending, "by_pred must list the rows in ascending order of pred");
  require(weights, "the AUC needs weights of at least 0");
  return ranked;
}

}  // namespace

template <class T>
SegmentTable bin_rows(const FeatureRows<T> &values, const T *edges, i64 n_edges, const i64 *edge_offsets,
                      const Targets &t, bool with_codes, int n_threads) {
  const i64 p = values.p, n = values.n;
  check_rows(p, n);
  require(n_edges >= 0, "the number of bin edges must not be negative");
  const RankedRows ranked = prepare_targets(t, n);
  require(edge_offsets[0] == 0 && edge_offsets[p] == n_edges, "edge_offsets must span the edges");
  // All offsets first: only offsets that rise to n_edges keep the edge reads below in range.
  for (i64 f = 0; f < p; ++f)
    require(edge_offsets[f + 1] > edge_offsets[f], "every feature needs at least one bin edge");
  std::vector<i64> groups(static_cast<size_t>(p));
  for (i64 f = 0; f < p; ++f) {
    const i64 k = edge_offsets[f + 1] - edge_offsets[f];
    check_ascending(edges + edge_offsets[f] + 1, std::max<i64>(k - 2, 0));
    groups[f] = std::max<i64>(k - 1, 1);  // a single edge still holds every row in bin 0
  }
  SegmentTable table;
  const i64 cells = checked_mul(p, n, "segment rows");
  if (with_codes) table.codes = Buffer<i64>(cells, "segment codes");
  table.order = Buffer<i64>(cells, "segment rows");
  size_tables(table, groups, t);
  const int team = team_size(n_threads, p, 4.0 * static_cast<double>(cells));

  FirstError error;
#pragma omp parallel for schedule(dynamic, 1) num_threads(team)
  for (i64 f = 0; f < p; ++f) {
    error.run([&] {
      const i64 k = edge_offsets[f + 1] - edge_offsets[f];
      // Without returned codes each feature's codes live in a scratch buffer.
      std::vector<i64> scratch(with_codes ? 0 : static_cast<size_t>(n));
      i64 *c = with_codes ? table.codes.data() + f * n : scratch.data();
      const T *row = values.data + f * values.row_stride;
      std::vector<T> gathered;
      if (values.col_stride != 1) {
        gathered.resize(static_cast<size_t>(n));
        for (i64 r = 0; r < n; ++r) gathered[r] = row[r * values.col_stride];
        row = gathered.data();
      }
      slice_pass(row, n, edges + edge_offsets[f] + 1, std::max<i64>(k - 2, 0), groups[f], c,
                 outputs_of(table, f, n), t, ranked);
    });
  }
  error.rethrow();
  return table;
}

template SegmentTable bin_rows<double>(const FeatureRows<double> &, const double *, i64, const i64 *,
                                       const Targets &, bool, int);
template SegmentTable bin_rows<i64>(const FeatureRows<i64> &, const i64 *, i64, const i64 *, const Targets &,
                                    bool, int);

SegmentTable group_rows(const i64 *codes, i64 p, i64 n, const i64 *n_groups, const Targets &t, int n_threads) {
  check_rows(p, n);
  const RankedRows ranked = prepare_targets(t, n);
  std::vector<i64> groups(n_groups, n_groups + p);
  for (i64 g : groups) require(g >= 0, "n_groups must not be negative");
  SegmentTable table;
  const i64 cells = checked_mul(p, n, "segment rows");
  table.order = Buffer<i64>(cells, "segment rows");
  size_tables(table, groups, t);
  const int team = team_size(n_threads, p, 3.0 * static_cast<double>(cells));

  FirstError error;
#pragma omp parallel for schedule(dynamic, 1) num_threads(team)
  for (i64 f = 0; f < p; ++f) {
    error.run([&] {
      sort_with_sums(codes + f * n, n, groups[f], outputs_of(table, f, n), t, ranked);
    });
  }
  error.rethrow();
  return table;
}

CellTable group_cells(const i64 *codes1, const i64 *codes2, i64 n, i64 n1, i64 n2, const Targets &t) {
  require(n >= 0, "the number of rows must not be negative");
  require(n1 >= 0 && n2 >= 0, "segment counts must not be negative");
  const i64 g = checked_mul(n1, n2, "cells of two segmentations");
  require_allocatable(checked_add(g, 1, "cells of two segmentations"), sizeof(i64), "cells of two segmentations");
  require_allocatable(n1, sizeof(i64), "segments of the first feature");
  require_allocatable(n2, sizeof(i64), "segments of the second feature");
  if (t.on()) require_allocatable(checked_mul(g, 4, "cell sums"), sizeof(double), "cell sums");
  const RankedRows ranked = prepare_targets(t, n);
  CellTable out;
  std::vector<i64> cell(static_cast<size_t>(n));
  out.order.resize(static_cast<size_t>(n));
  out.starts.resize(static_cast<size_t>(g + 1));
  out.counts1.assign(static_cast<size_t>(n1), 0);
  out.counts2.assign(static_cast<size_t>(n2), 0);
  out.sums.resize(t.on() ? static_cast<size_t>(4 * g) : 0);
  out.log_loss.resize(t.with_log_loss ? static_cast<size_t>(g) : 0);
  out.auc.resize(t.ranked() ? static_cast<size_t>(g) : 0);
  for (i64 r = 0; r < n; ++r) {
    const i64 a = codes1[r], b = codes2[r];
    const bool ok1 = a >= 0 && a < n1, ok2 = b >= 0 && b < n2;
    // Each feature's sizes count its rows alone; a cell needs both segments.
    if (ok1) ++out.counts1[a];
    if (ok2) ++out.counts2[b];
    cell[r] = (ok1 && ok2) ? a * n2 + b : -1;
  }
  Outputs where;
  where.order = out.order.data();
  where.starts = out.starts.data();
  where.sums = t.on() ? out.sums.data() : nullptr;
  where.log_loss = t.with_log_loss ? out.log_loss.data() : nullptr;
  where.auc = t.ranked() ? out.auc.data() : nullptr;
  sort_with_sums(cell.data(), n, g, where, t, ranked);
  return out;
}

std::vector<double> psi_rows(const double *expected, i64 n, const double *actual, i64 m, const double *edges,
                             i64 n_edges, i64 p, int n_threads) {
  require(p >= 0 && n >= 0 && m >= 0, "sample sizes must not be negative");
  require(n_edges >= 2, "psi needs at least two bucket edges");
  for (i64 f = 0; f < p; ++f) {
    const double *e = edges + f * n_edges;
    for (i64 i = 0; i + 1 < n_edges; ++i) require(!(e[i] > e[i + 1]), "psi: bucket edges must not decrease");
  }
  std::vector<double> out(static_cast<size_t>(p));
  const double work = static_cast<double>(p) * static_cast<double>(n + m) * std::log2(static_cast<double>(n_edges));
  const int team = team_size(n_threads, p, work);
  FirstError error;
#pragma omp parallel for schedule(dynamic, 1) num_threads(team)
  for (i64 f = 0; f < p; ++f)
    error.run([&] { out[f] = psi(expected + f * n, n, actual + f * m, m, edges + f * n_edges, n_edges); });
  error.rethrow();
  return out;
}

}  // namespace quorlin::slicing

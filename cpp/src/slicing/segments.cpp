#include "quorlin/slicing/segments.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>

#include "quorlin/interrupt.hpp"
#include "quorlin/parallel.hpp"

namespace quorlin::slicing {

namespace {

// Edges at most this many are counted by a branch-free scan, which vectorises; longer edge
// lists use a binary search.
constexpr i64 kLinearEdges = 32;
constexpr i64 kRowTile = 512;
// Steps of work per value of a strided copy into contiguous rows (see contiguous_rows).
constexpr double kCopySteps = 4.0;
// Steps of work per value of a feature's pass (its bins, the counting sort of its rows and the
// sums of their segments): about 8 ns a value on one thread.
constexpr double kPassSteps = 8.0;

template <class T>
void check_ascending(const T *inner, i64 m) {
  for (i64 i = 0; i + 1 < m; ++i)
    require(inner[i] <= inner[i + 1], "bin edges must be in ascending order");
}

// Checks the per-feature edge lists of p features and returns each feature's number of bins.
// With `empty_allowed` a feature may have no edge (and so no bin).
template <class T>
std::vector<i64> bin_groups(const T *edges, i64 n_edges, const i64 *edge_offsets, i64 p,
                            bool empty_allowed = false) {
  require(n_edges >= 0, "the number of bin edges must not be negative");
  require(edge_offsets[0] == 0 && edge_offsets[p] == n_edges, "edge_offsets must span the edges");
  // All offsets first: only offsets that rise to n_edges keep the edge reads below in range.
  for (i64 f = 0; f < p; ++f) {
    if (empty_allowed)
      require(edge_offsets[f + 1] >= edge_offsets[f], "edge_offsets must not decrease");
    else
      require(edge_offsets[f + 1] > edge_offsets[f], "every feature needs at least one bin edge");
  }
  std::vector<i64> groups(static_cast<size_t>(p));
  for (i64 f = 0; f < p; ++f) {
    const i64 k = edge_offsets[f + 1] - edge_offsets[f];
    check_ascending(edges + edge_offsets[f] + 1, std::max<i64>(k - 2, 0));
    // A single edge still holds every row in bin 0; no edge, no bin.
    groups[f] = k == 0 ? 0 : std::max<i64>(k - 1, 1);
  }
  return groups;
}

// The missing value of a feature: NaN, or the smallest 64-bit integer (a missing date in
// nanoseconds).
inline bool is_missing(double v) { return v != v; }
inline bool is_missing(i64 v) { return v == std::numeric_limits<i64>::min(); }

// Whether a feature row holds a missing value; read in blocks that vectorise, stopping at the
// first block that has one.
template <class T>
bool has_missing(const T *v, i64 n, i64 stride) {
  constexpr i64 kBlock = 256;
  for (i64 r0 = 0; r0 < n; r0 += kBlock) {
    const i64 r1 = std::min(n, r0 + kBlock);
    bool any = false;
    if (stride == 1) {
      for (i64 r = r0; r < r1; ++r) any |= is_missing(v[r]);
    } else {
      for (i64 r = r0; r < r1; ++r) any |= is_missing(v[r * stride]);
    }
    if (any) return true;
  }
  return false;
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

// Adds 1 to acc[r] for every value x[r] that is not below e (NaN included) and returns how many
// were. In doubles, on four running counts: the loop vectorises on any x86-64 (a 64-bit integer
// compare-and-add does not before SSE4.2), and counts of whole numbers this small add exactly.
inline i64 count_at_or_above(const double *__restrict x, i64 len, double e, double *__restrict acc) {
  double part[4] = {0.0, 0.0, 0.0, 0.0};
  i64 r = 0;
  for (; r + 4 <= len; r += 4) {
    for (int j = 0; j < 4; ++j) {
      const double c = (x[r + j] < e) ? 0.0 : 1.0;
      acc[r + j] += c;
      part[j] += c;
    }
  }
  double rest = 0.0;
  for (; r < len; ++r) {
    const double c = (x[r] < e) ? 0.0 : 1.0;
    acc[r] += c;
    rest += c;
  }
  return static_cast<i64>((part[0] + part[1]) + (part[2] + part[3]) + rest);
}

// Bin codes of one feature on its (checked, ascending) interior edges and, with `counts`, the
// number of rows of each of its m + 1 bins. Placed on a 64-byte boundary: where its
// compare-and-add loop falls in the processor's fetch windows decides its speed (up to 15%
// between two builds of the same instructions), and without this that place moved with
// any change to the code laid out before it.
template <class T>
[[gnu::aligned(64)]] void digitize(const T *v, i64 n, const T *inner, i64 m, i64 *out, i64 *counts = nullptr) {
  if (m <= kLinearEdges) {
    // Edge by edge over a tile of rows that stays in the first-level cache: the inner loop is a
    // plain compare-and-add. It also counts the rows at or above every edge; since the edges
    // ascend, bin k holds those at or above edge k - 1 and not at or above edge k.
    i64 at_or_above[kLinearEdges] = {};
    for (i64 r0 = 0; r0 < n; r0 += kRowTile) {
      const i64 r1 = std::min(n, r0 + kRowTile);
      if constexpr (std::is_same_v<T, double>) {
        double acc[kRowTile];
        const i64 len = r1 - r0;
        std::fill(acc, acc + len, 0.0);
        for (i64 i = 0; i < m; ++i) at_or_above[i] += count_at_or_above(v + r0, len, inner[i], acc);
        for (i64 r = 0; r < len; ++r) out[r0 + r] = static_cast<i64>(acc[r]);
      } else {
        std::fill(out + r0, out + r1, i64{0});
        for (i64 i = 0; i < m; ++i) {
          const T e = inner[i];
          i64 above = 0;
          for (i64 r = r0; r < r1; ++r) {
            const i64 c = static_cast<i64>(!(v[r] < e));
            out[r] += c;
            above += c;
          }
          at_or_above[i] += above;
        }
      }
    }
    if (counts) {
      i64 below = n;
      for (i64 i = 0; i < m; ++i) {
        counts[i] = below - at_or_above[i];
        below = at_or_above[i];
      }
      counts[m] = below;
    }
    return;
  }
  for (i64 r = 0; r < n; ++r) out[r] = bin_of(v[r], inner, m);
  if (counts) {
    std::fill(counts, counts + m + 1, i64{0});
    for (i64 r = 0; r < n; ++r) ++counts[out[r]];
  }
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

// Closes the open tie group of one segment: a group with positive weight P and negative weight
// N adds P * (negatives below + N / 2).
struct AucState {
  double below = 0.0, positives = 0.0, pairs = 0.0;
  void add(double p, double n) {
    pairs += p * (below + 0.5 * n);
    below += n;
    positives += p;
  }
};

// ROC AUC of every segment from one walk in ascending order of the prediction. The codes are
// first scattered into that order (writes into a small array, no random reads of the large
// ones); a position whose prediction is tied to no neighbour is its own group, the positions
// of one tie run are gathered per segment and closed at the run's end.
template <class C>
void segment_auc_walk(const i64 *codes, i64 g, const RankedRows &ranked, double *auc) {
  const i64 n = static_cast<i64>(ranked.rank.size());
  std::vector<C> by_rank(static_cast<size_t>(n));
  const i64 *rank = ranked.rank.data();
  for (i64 r = 0; r < n; ++r) {
    const i64 c = codes[r];
    by_rank[rank[r]] = static_cast<C>((c >= 0 && c < g) ? c : -1);
  }
  std::vector<AucState> state(static_cast<size_t>(g));
  std::vector<double> group_pos(static_cast<size_t>(g), 0.0), group_neg(static_cast<size_t>(g), 0.0);
  std::vector<unsigned char> open(static_cast<size_t>(g), 0);
  std::vector<i64> touched;
  const double *pos = ranked.pos.data(), *neg = ranked.neg.data();
  const unsigned char *tie_next = ranked.tie_next.data();
  bool tied_before = false;
  for (i64 i = 0; i < n; ++i) {
    const i64 c = by_rank[i];
    const bool tied_after = tie_next[i] != 0;
    if (!tied_before && !tied_after) {
      if (c >= 0) state[c].add(pos[i], neg[i]);
    } else {
      if (c >= 0) {
        if (!open[c]) {
          open[c] = 1;
          touched.push_back(c);
        }
        group_pos[c] += pos[i];
        group_neg[c] += neg[i];
      }
      if (!tied_after) {
        for (i64 k : touched) {
          state[k].add(group_pos[k], group_neg[k]);
          group_pos[k] = group_neg[k] = 0.0;
          open[k] = 0;
        }
        touched.clear();
      }
    }
    tied_before = tied_after;
  }
  for (i64 c = 0; c < g; ++c) {
    const AucState &s = state[c];
    auc[c] = (s.positives > 0.0 && s.below > 0.0) ? s.pairs / (s.positives * s.below)
                                                  : std::numeric_limits<double>::quiet_NaN();
  }
}

void segment_auc(const i64 *codes, i64 g, const RankedRows &ranked, double *auc) {
  if (g <= std::numeric_limits<std::int32_t>::max())
    segment_auc_walk<std::int32_t>(codes, g, ranked, auc);
  else
    segment_auc_walk<i64>(codes, g, ranked, auc);
}

// The rows of every segment by a counting sort (the segment sizes given, or counted here when
// codes may lie outside [0, g)), then each segment's sums over its rows in row order, and its
// AUC.
void sort_with_sums(const i64 *codes, i64 n, i64 g, const Outputs &out, const Targets &t, const RankedRows &ranked,
                    const i64 *sizes = nullptr) {
  i64 *order = out.order, *starts = out.starts;
  starts[0] = 0;
  if (sizes) {
    for (i64 k = 0; k < g; ++k) starts[k + 1] = starts[k] + sizes[k];
  } else {
    std::fill(starts + 1, starts + g + 1, i64{0});
    for (i64 r = 0; r < n; ++r) {
      const i64 c = codes[r];
      if (c >= 0 && c < g) ++starts[c + 1];
    }
    for (i64 k = 0; k < g; ++k) starts[k + 1] += starts[k];
  }
  std::vector<i64> next(starts, starts + g);
  if (sizes) {
    for (i64 r = 0; r < n; ++r) order[next[codes[r]]++] = r;
  } else {
    for (i64 r = 0; r < n; ++r) {
      const i64 c = codes[r];
      if (c >= 0 && c < g) order[next[c]++] = r;
    }
  }
  std::fill(order + starts[g], order + n, i64{-1});
  if (t.on()) {
    // Segment by segment, each over its rows in ascending order: the same additions in the
    // same order as a sweep over all rows, without a store to the sums on every row.
    const double *y = t.y, *pred = t.pred, *weight = t.weight;
    const bool with_log_loss = t.with_log_loss;
    for (i64 k = 0; k < g; ++k) {
      double squared = 0.0, absolute = 0.0, hits = 0.0, total = 0.0, loss = 0.0;
      for (i64 i = starts[k]; i < starts[k + 1]; ++i) {
        const i64 r = order[i];
        const double w = weight ? weight[r] : 1.0;
        const double d = y[r] - pred[r];
        squared += w * d * d;
        absolute += w * std::fabs(d);
        hits += (y[r] == pred[r]) ? w : 0.0;
        total += w;
        if (with_log_loss) loss += w * log_loss_term(y[r], pred[r]);
      }
      double *s = out.sums + 4 * k;
      s[0] = squared;
      s[1] = absolute;
      s[2] = hits;
      s[3] = total;
      if (with_log_loss) out.log_loss[k] = loss;
    }
  }
  if (t.ranked()) segment_auc(codes, g, ranked, out.auc);
}

// One feature: bin codes with the bin sizes, then the counting sort (and the sums, with
// targets). Every code lies in [0, g). With `missing`, g counts one segment more, after the
// `bins` bins, and the rows with a missing value move there; a feature without bins has that
// segment alone and its present rows join none.
template <class T>
void slice_pass(const T *v, i64 n, const T *inner, i64 m, i64 bins, i64 g, bool missing, i64 *codes,
                const Outputs &out, const Targets &t, const RankedRows &ranked) {
  if (bins == 0) {
    for (i64 r = 0; r < n; ++r) codes[r] = (missing && is_missing(v[r])) ? 0 : -1;
    sort_with_sums(codes, n, g, out, t, ranked);
    return;
  }
  std::vector<i64> sizes(static_cast<size_t>(m + 2), 0);
  digitize(v, n, inner, m, codes, sizes.data());
  if (missing) {
    const i64 last = bins;  // the missing rows' segment
    for (i64 r = 0; r < n; ++r) {
      if (is_missing(v[r])) {
        --sizes[codes[r]];
        ++sizes[last];
        codes[r] = last;
      }
    }
  }
  sort_with_sums(codes, n, g, out, t, ranked, sizes.data());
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

// Bucket of a value: NumPy's histogram rule inside the edges (half-open buckets, the last
// closed), with the first bucket open below and the last open above, so that every value but
// NaN has a bucket (-1).
inline i64 open_bucket(double v, const double *edges, i64 n_edges) {
  if (std::isnan(v)) return -1;
  const i64 k = static_cast<i64>(std::upper_bound(edges, edges + n_edges, v) - edges) - 1;
  return std::clamp<i64>(k, 0, n_edges - 2);
}

double psi(const double *expected, i64 n, const double *actual, i64 m, const double *edges, i64 n_edges) {
  const i64 b = n_edges - 1;
  std::vector<double> ce(b, 0.0), ca(b, 0.0);
  for (i64 r = 0; r < n; ++r) {
    const i64 k = open_bucket(expected[r], edges, n_edges);
    if (k >= 0) ce[k] += 1.0;
  }
  for (i64 r = 0; r < m; ++r) {
    const i64 k = open_bucket(actual[r], edges, n_edges);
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

// Checks the labels and probabilities of probability targets. The loop only tests; a message
// is built once a test fails.
void check_probabilities(const Targets &t, i64 n) {
  if (!t.probabilities()) return;
  bool labels = true, probabilities = true;
  for (i64 r = 0; r < n; ++r) {
    labels &= (t.y[r] == 0.0) | (t.y[r] == 1.0);
    probabilities &= (t.pred[r] >= 0.0) & (t.pred[r] <= 1.0);
  }
  require(labels, "probability targets need labels y of 0 and 1");
  require(probabilities, "probability targets need pred within [0, 1]");
}

// The ranked rows from by_pred (checked on the way).
RankedRows ranked_from_order(const Targets &t, i64 n) {
  RankedRows ranked;
  ranked.rank.assign(static_cast<size_t>(n), -1);
  ranked.pos.resize(static_cast<size_t>(n));
  ranked.neg.resize(static_cast<size_t>(n));
  ranked.tie_next.assign(static_cast<size_t>(n), 0);
  bool ascending = true, weights = true;
  double previous = 0.0;
  for (i64 i = 0; i < n; ++i) {
    const i64 r = t.by_pred[i];
    if (r < 0 || r >= n || ranked.rank[r] >= 0) require(false, "by_pred must list every row once");
    ranked.rank[r] = i;
    const double w = t.weight ? t.weight[r] : 1.0, p = t.pred[r];
    if (i > 0) {
      ascending &= previous <= p;
      ranked.tie_next[i - 1] = previous == p;
    }
    previous = p;
    weights &= w >= 0.0;
    const bool positive = t.y[r] == 1.0;
    ranked.pos[i] = positive ? w : 0.0;
    ranked.neg[i] = positive ? 0.0 : w;
  }
  require(ascending, "by_pred must list the rows in ascending order of pred");
  require(weights, "the AUC needs weights of at least 0");
  return ranked;
}

// What a kernel call works with: the targets checked, and the ranked rows either prepared
// beforehand or made here from by_pred.
class PreparedTargets {
 public:
  PreparedTargets(const Targets &t, i64 n) {
    check_probabilities(t, n);
    if (t.prepared) {
      require(t.prepared->size() == n, "the ranked rows need one entry per row");
      rows_ = t.prepared;
    } else if (t.by_pred) {
      own_ = ranked_from_order(t, n);
    }
  }
  const RankedRows &rows() const { return rows_ ? *rows_ : own_; }

 private:
  RankedRows own_;
  const RankedRows *rows_ = nullptr;
};

// Feature rows read through a column stride (a transposed view of a row-major table), copied
// into contiguous rows tile by tile: a tile of table rows is read once, line by line, for every
// feature, where one feature after another would read each cache line of the table once per
// feature.
template <class T>
Buffer<T> contiguous_rows(const FeatureRows<T> &values, int n_threads) {
  const i64 p = values.p, n = values.n;
  Buffer<T> out(checked_mul(p, n, "segment rows"), "segment rows");
  constexpr i64 kTile = 1024;
  const i64 tiles = (n + kTile - 1) / kTile;
  // A value costs several steps: its read crosses the table's rows, and its write is the first
  // touch of a fresh page (a fault and the page's zeroing), which the team shares out.
  const int team = team_size(n_threads, tiles, kCopySteps * static_cast<double>(p) * static_cast<double>(n));
#pragma omp parallel for schedule(static) num_threads(team)
  for (i64 k = 0; k < tiles; ++k) {
    // The tile's table rows stay in cache while each feature's run of it is written out.
    const i64 r0 = k * kTile, r1 = std::min(n, r0 + kTile);
    for (i64 r = r0; r < r1; ++r) {
      const T *row = values.data + r * values.col_stride;
      for (i64 f = 0; f < p; ++f) out[f * n + r] = row[f * values.row_stride];
    }
  }
  return out;
}

}  // namespace

template <class T>
SegmentTable bin_rows(const FeatureRows<T> &values, const T *edges, i64 n_edges, const i64 *edge_offsets,
                      const Targets &t, bool with_codes, int n_threads, bool missing_segment) {
  const i64 p = values.p, n = values.n;
  check_rows(p, n);
  const std::vector<i64> bins = bin_groups(edges, n_edges, edge_offsets, p, missing_segment);
  const PreparedTargets prepared(t, n);
  const RankedRows &ranked = prepared.rows();
  SegmentTable table;
  const i64 cells = checked_mul(p, n, "segment rows");
  // Which features get the missing rows' segment: known before the table is sized.
  std::vector<unsigned char> gappy(static_cast<size_t>(p), 0);
  if (missing_segment) {
    const int scan_team = team_size(n_threads, p, static_cast<double>(cells));
#pragma omp parallel for schedule(static) num_threads(scan_team)
    for (i64 f = 0; f < p; ++f) gappy[f] = has_missing(values.data + f * values.row_stride, n, values.col_stride);
  }
  std::vector<i64> groups(bins);
  for (i64 f = 0; f < p; ++f) groups[f] += gappy[f];
  if (with_codes) table.codes = Buffer<i64>(cells, "segment codes");
  table.order = Buffer<i64>(cells, "segment rows");
  size_tables(table, groups, t);
  // Several strided feature rows are made contiguous together first (a single one is gathered
  // by its own pass below).
  Buffer<T> copied;
  FeatureRows<T> rows = values;
  if (values.col_stride != 1 && p > 1 && n > 0) {
    copied = contiguous_rows(values, n_threads);
    rows = FeatureRows<T>{copied.data(), p, n, n, 1};
  }
  const int team = team_size(n_threads, p, kPassSteps * static_cast<double>(cells));

  Interruption stop;
  FirstError error;
#pragma omp parallel for schedule(dynamic, 1) num_threads(team)
  for (i64 f = 0; f < p; ++f) {
    error.run([&] {
      stop.poll();
      const i64 k = edge_offsets[f + 1] - edge_offsets[f];
      // Without returned codes each feature's codes live in a scratch buffer.
      std::vector<i64> scratch(with_codes ? 0 : static_cast<size_t>(n));
      i64 *c = with_codes ? table.codes.data() + f * n : scratch.data();
      const T *row = rows.data + f * rows.row_stride;
      std::vector<T> gathered;
      if (rows.col_stride != 1) {
        gathered.resize(static_cast<size_t>(n));
        for (i64 r = 0; r < n; ++r) gathered[r] = row[r * rows.col_stride];
        row = gathered.data();
      }
      const T *inner = k > 0 ? edges + edge_offsets[f] + 1 : edges;  // no edge: nothing is read
      slice_pass(row, n, inner, std::max<i64>(k - 2, 0), bins[f], groups[f], gappy[f] != 0, c,
                 outputs_of(table, f, n), t, ranked);
    });
  }
  error.rethrow();
  return table;
}

std::vector<i64> order_by_value(const double *values, i64 n) {
  require(n >= 0, "the number of rows must not be negative");
  require_allocatable(n, 2 * (sizeof(std::uint64_t) + sizeof(i64)), "sorted rows");
  const size_t m = static_cast<size_t>(n);
  // Least significant digit first, 11 bits a pass (stable); the counts of every digit come
  // from one read, and a digit that every key shares (the leading bits of probabilities, say)
  // costs no pass.
  constexpr int kBits = 11, kPasses = (64 + kBits - 1) / kBits;
  constexpr size_t kBuckets = size_t{1} << kBits;
  std::vector<i64> count(kBuckets * kPasses, 0);
  // Bits that order as the doubles do: negative values flipped whole, positive ones by the sign.
  std::vector<std::uint64_t> keys(m), keys_next(m);
  for (size_t r = 0; r < m; ++r) {
    std::uint64_t u;
    std::memcpy(&u, values + r, sizeof u);
    const std::uint64_t key = (u >> 63) ? ~u : (u | (std::uint64_t{1} << 63));
    keys[r] = key;
    for (int d = 0; d < kPasses; ++d) ++count[d * kBuckets + ((key >> (d * kBits)) & (kBuckets - 1))];
  }
  std::vector<i64> order(m), order_next(m);
  for (size_t r = 0; r < m; ++r) order[r] = static_cast<i64>(r);
  for (int d = 0; d < kPasses && m > 0; ++d) {
    i64 *c = count.data() + d * kBuckets;
    const int shift = d * kBits;
    if (c[(keys[0] >> shift) & (kBuckets - 1)] == n) continue;
    i64 start = 0;
    for (size_t b = 0; b < kBuckets; ++b) {
      const i64 k = c[b];
      c[b] = start;
      start += k;
    }
    for (size_t r = 0; r < m; ++r) {
      const i64 at = c[(keys[r] >> shift) & (kBuckets - 1)]++;
      keys_next[at] = keys[r];
      order_next[at] = order[r];
    }
    keys.swap(keys_next);
    order.swap(order_next);
  }
  return order;
}

RankedRows rank_rows(const Targets &t, i64 n) {
  require(n >= 0, "the number of rows must not be negative");
  require(t.on() && t.by_pred != nullptr && t.prepared == nullptr, "ranked rows need y, pred and by_pred");
  check_probabilities(t, n);
  return ranked_from_order(t, n);
}

template <class T>
BinCounts<T> bin_counts(const std::vector<const T *> &columns, const std::vector<i64> &strides, i64 n,
                        const T *edges, i64 n_edges, const i64 *edge_offsets, int n_threads) {
  const i64 p = static_cast<i64>(columns.size());
  check_rows(p, n);
  require(static_cast<i64>(strides.size()) == p, "one stride per column");
  const std::vector<i64> groups = bin_groups(edges, n_edges, edge_offsets, p);
  BinCounts<T> out;
  out.offsets.assign(static_cast<size_t>(p + 1), 0);
  for (i64 f = 0; f < p; ++f) out.offsets[f + 1] = checked_add(out.offsets[f], groups[f], "bin counts");
  require_allocatable(out.offsets[p], sizeof(i64), "bin counts");
  out.counts.assign(static_cast<size_t>(out.offsets[p]), 0);
  const int team = team_size(n_threads, p, 4.0 * static_cast<double>(checked_mul(p, n, "bin counts")));
  Interruption stop;
  FirstError error;
#pragma omp parallel for schedule(dynamic, 1) num_threads(team)
  for (i64 f = 0; f < p; ++f) {
    error.run([&] {
      stop.poll();
      const i64 k = edge_offsets[f + 1] - edge_offsets[f], m = std::max<i64>(k - 2, 0);
      const T *inner = edges + edge_offsets[f] + 1;
      i64 *counts = out.counts.data() + out.offsets[f];
      // Tile by tile: a strided column is gathered into a small buffer first.
      i64 codes[kRowTile], tile_counts[kLinearEdges + 1];
      std::vector<i64> wide_counts(m > kLinearEdges ? static_cast<size_t>(m + 1) : 0);
      i64 *part = m > kLinearEdges ? wide_counts.data() : tile_counts;
      T tile[kRowTile];
      const T *column = columns[f];
      const i64 stride = strides[f];
      for (i64 r0 = 0; r0 < n; r0 += kRowTile) {
        const i64 len = std::min(kRowTile, n - r0);
        const T *v = column + r0 * stride;
        if (stride != 1) {
          for (i64 r = 0; r < len; ++r) tile[r] = v[r * stride];
          v = tile;
        }
        digitize(v, len, inner, m, codes, part);
        for (i64 k = 0; k <= m; ++k) counts[k] += part[k];
      }
    });
  }
  error.rethrow();
  return out;
}

template BinCounts<double> bin_counts<double>(const std::vector<const double *> &, const std::vector<i64> &, i64,
                                              const double *, i64, const i64 *, int);
template BinCounts<i64> bin_counts<i64>(const std::vector<const i64 *> &, const std::vector<i64> &, i64,
                                        const i64 *, i64, const i64 *, int);

template <class T>
Buffer<T> feature_major(const T *table, i64 n, i64 p, int n_threads) {
  check_rows(p, n);
  team_size(n_threads, 1, 0.0);  // checks the count even for an empty table
  if (p == 0 || n == 0) return Buffer<T>(checked_mul(p, n, "feature rows"), "feature rows");
  return contiguous_rows(FeatureRows<T>{table, p, n, 1, p}, n_threads);
}

template Buffer<double> feature_major<double>(const double *, i64, i64, int);
template Buffer<i64> feature_major<i64>(const i64 *, i64, i64, int);

template SegmentTable bin_rows<double>(const FeatureRows<double> &, const double *, i64, const i64 *,
                                       const Targets &, bool, int, bool);
template SegmentTable bin_rows<i64>(const FeatureRows<i64> &, const i64 *, i64, const i64 *, const Targets &,
                                    bool, int, bool);

SegmentTable group_rows(const i64 *codes, i64 p, i64 n, const i64 *n_groups, const Targets &t, int n_threads) {
  check_rows(p, n);
  const PreparedTargets prepared(t, n);
  const RankedRows &ranked = prepared.rows();
  std::vector<i64> groups(n_groups, n_groups + p);
  for (i64 g : groups) require(g >= 0, "n_groups must not be negative");
  SegmentTable table;
  const i64 cells = checked_mul(p, n, "segment rows");
  table.order = Buffer<i64>(cells, "segment rows");
  size_tables(table, groups, t);
  const int team = team_size(n_threads, p, 3.0 * static_cast<double>(cells));

  Interruption stop;
  FirstError error;
#pragma omp parallel for schedule(dynamic, 1) num_threads(team)
  for (i64 f = 0; f < p; ++f) {
    error.run([&] {
      stop.poll();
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
  const PreparedTargets prepared(t, n);
  const RankedRows &ranked = prepared.rows();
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
  Interruption stop;
  FirstError error;
#pragma omp parallel for schedule(dynamic, 1) num_threads(team)
  for (i64 f = 0; f < p; ++f)
    error.run([&] {
      stop.poll();
      out[f] = psi(expected + f * n, n, actual + f * m, m, edges + f * n_edges, n_edges);
    });
  error.rethrow();
  return out;
}

}  // namespace quorlin::slicing

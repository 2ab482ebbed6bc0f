// Segment assignment of slicing: the bin of every row of every feature, the rows of every
// segment by a counting sort (ascending positions inside each segment), per-segment error
// sums, segments of two features crossed into cells, and the population stability index of
// many variables. Every function checks its arguments and throws std::invalid_argument.
#pragma once
#include <vector>

#include "quorlin/buffer.hpp"
#include "quorlin/common.hpp"

namespace quorlin::slicing {

// Optional targets of the rows: with y and pred (weight may stay null: weight 1), every segment
// gets the sums  w (y - p)^2,  w |y - p|,  w [y == p]  and  w, accumulated in row order.
//
// Probability targets: y holds the labels 0 and 1 and pred the probability of class 1, in
// [0, 1]. With `with_log_loss` every segment also gets its log-loss sum  w * -log(p_y), p clipped
// to [eps, 1 - eps] (eps the double's machine epsilon); with `by_pred` (the n rows in ascending
// order of pred, one sort shared by every feature) its weighted ROC AUC: the Mann-Whitney
// statistic of its rows, ties in pred counting one half, NaN unless both classes carry positive
// weight. Each kernel checks these targets (and that by_pred is a permutation of the rows in
// ascending order of pred; weights must be >= 0 for the AUC) before it starts; rows ranked
// beforehand (rank_rows) take the place of by_pred and are not prepared again.
// The rows in ascending order of the prediction, prepared from y, pred, weight and by_pred: the
// position of each row in that order, the weight of the row at each position on the positive
// and on the negative side (the other side 0), and whether a position's prediction equals the
// next one's. Prepared once, it serves every kernel call on the same targets.
struct RankedRows {
  std::vector<i64> rank;
  std::vector<double> pos, neg;
  std::vector<unsigned char> tie_next;
  i64 size() const { return static_cast<i64>(rank.size()); }
};

struct Targets;
// Checks probability targets with their order by prediction (as every kernel does) and
// prepares the ranked rows.
RankedRows rank_rows(const Targets &t, i64 n);

// The positions 0..n-1 in ascending order of their values (equal values keep their position
// order; -0.0 comes before 0.0 and NaN after every number): a radix sort on the values' bits.
std::vector<i64> order_by_value(const double *values, i64 n);

struct Targets {
  const double *y = nullptr, *pred = nullptr, *weight = nullptr;
  bool with_log_loss = false;
  const i64 *by_pred = nullptr;
  // Ranked rows prepared by rank_rows from the same y, pred and weight, in place of by_pred.
  const RankedRows *prepared = nullptr;
  bool on() const { return y != nullptr; }
  bool ranked() const { return by_pred != nullptr || prepared != nullptr; }
  bool probabilities() const { return with_log_loss || ranked(); }
};


// p feature rows of n values each; element (f, r) sits at data[f * row_stride + r * col_stride]
// (strides in elements, so a transposed view of a row-major table is read in place).
template <class T>
struct FeatureRows {
  const T *data = nullptr;
  i64 p = 0, n = 0, row_stride = 0, col_stride = 1;
};

// The segments of p features in one flat layout. Segment k of feature f holds the rows
// order[f * n + starts[offsets[f] + k] .. f * n + starts[offsets[f] + k + 1]); rows in no
// segment fill the tail of the feature's order row with -1. The sums of segment k of feature
// f are row offsets[f] - f + k of `sums` (4 values per row).
struct SegmentTable {
  Buffer<i64> codes;  // p x n segment of every row; empty unless asked for
  Buffer<i64> order;  // p x n
  std::vector<i64> starts;
  std::vector<i64> offsets;  // p + 1
  std::vector<double> sums;  // empty without targets
  std::vector<double> log_loss;  // one sum per segment, with_log_loss only
  std::vector<double> auc;       // one per segment, with by_pred only
};

// Bins on interior edges (NumPy digitize, right=False; NaN above every edge). Feature f's edges
// are edges[edge_offsets[f] .. edge_offsets[f + 1]) (at least one, ascending); its first and
// last edge only bound the range, so k edges give max(k - 1, 1) bins.
// With `missing_segment`, a feature whose rows hold a missing value (NaN; for integers the
// smallest value, a missing date) gets one segment more, after its bins, holding exactly those
// rows; a feature may then have no edge: no bin, its present rows in no segment.
template <class T>
SegmentTable bin_rows(const FeatureRows<T> &values, const T *edges, i64 n_edges, const i64 *edge_offsets,
                      const Targets &targets, bool with_codes, int n_threads, bool missing_segment = false);

// Row counts of the bins of bin_rows, without the rows themselves: column f holds n values
// columns[f][r * strides[f]]; its counts are counts[count_offsets[f] .. count_offsets[f + 1]).
template <class T>
struct BinCounts {
  std::vector<i64> counts, offsets;
};
template <class T>
BinCounts<T> bin_counts(const std::vector<const T *> &columns, const std::vector<i64> &strides, i64 n,
                        const T *edges, i64 n_edges, const i64 *edge_offsets, int n_threads);

// A row-major table of n rows and p columns copied column by column: the p x n feature rows.
template <class T>
Buffer<T> feature_major(const T *table, i64 n, i64 p, int n_threads);

// Segments from given codes (p x n, row-major): feature f has n_groups[f] segments, and a row
// whose code lies outside [0, n_groups[f]) joins none.
SegmentTable group_rows(const i64 *codes, i64 p, i64 n, const i64 *n_groups, const Targets &targets,
                        int n_threads);

// Cells i * n2 + j of two segmentations of n rows; a row with a code outside [0, n1) or
// [0, n2) joins no cell. counts1 and counts2 are each feature's segment sizes on its own.
struct CellTable {
  std::vector<i64> order;   // n, tail -1
  std::vector<i64> starts;  // n1 * n2 + 1
  std::vector<i64> counts1, counts2;
  std::vector<double> sums;  // (n1 * n2) x 4, empty without targets
  std::vector<double> log_loss, auc;  // n1 * n2 each, as in SegmentTable
};
CellTable group_cells(const i64 *codes1, const i64 *codes2, i64 n, i64 n1, i64 n2, const Targets &targets);

// PSI of p variables: row f of `expected` (p x n), `actual` (p x m) and `edges` (p x n_edges).
// Buckets lie between consecutive edges (half-open, the last closed: NumPy's histogram rule),
// the first open below and the last open above, so every value but NaN falls in a bucket and
// the shares of a sample without NaN sum to 1; empty shares count as 0.0001; terms summed in
// bucket order.
std::vector<double> psi_rows(const double *expected, i64 n, const double *actual, i64 m, const double *edges,
                             i64 n_edges, i64 p, int n_threads);

}  // namespace quorlin::slicing

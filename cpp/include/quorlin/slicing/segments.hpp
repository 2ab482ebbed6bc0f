// Segment assignment of slicing: bin index of every row, rows grouped per segment
// by a counting sort (ascending positions inside each segment), per-segment error sums,
// and the population stability index over many columns.
#pragma once
#include <cstdint>

namespace quorlin::slicing {

using i64 = std::int64_t;

// out[r] = number of interior edges <= v[r] (NumPy digitize, right=False). NaN counts
// as larger than every edge. Throws std::invalid_argument unless the edges ascend.
void digitize_interior(const double *v, i64 n, const double *inner, i64 m, i64 *out);
void digitize_interior(const i64 *v, i64 n, const i64 *inner, i64 m, i64 *out);

// Counting sort of codes into g groups: group k holds the positions r with codes[r] == k,
// ascending, in order[starts[k] .. starts[k+1]). Codes outside [0, g) belong to no group;
// the tail of order past starts[g] is filled with -1. starts has g + 1 entries.
void counting_sort(const i64 *codes, i64 n, i64 g, i64 *order, i64 *starts);

// One pass over the rows of one feature: bin codes (digitize on the interior edges), the
// counting sort of the rows into g groups and, when y and pred are given, the per-group sums
// sum w(y-p)^2, sum w|y-p|, sum w[y == p] and sum w (w = 1 without
// weights), four per group, accumulated in row order (the same order as walking each group's rows).
template <class T>
void slice_pass(const T *v, i64 n, const T *inner, i64 m, i64 g, i64 *codes, i64 *order, i64 *starts,
                const double *y, const double *pred, const double *weight, double *sums);

// Counting sort plus the per-group sums in one pass over given codes.
void group_pass(const i64 *codes, i64 n, i64 g, i64 *order, i64 *starts, const double *y, const double *pred,
                const double *weight, double *sums);

// PSI of one variable: buckets between consecutive edges (half-open, the last closed,
// values outside the edges counted nowhere, NumPy histogram rule), shares over the sample
// sizes, empty shares replaced by 0.0001, terms summed in bucket order.
double psi(const double *expected, i64 n, const double *actual, i64 m, const double *edges, i64 n_edges);

}  // namespace quorlin::slicing

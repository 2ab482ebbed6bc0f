// Soft-split terms of neural trees: leaves of depth-one trees whose split is a logistic gate.
//
// A gate group is one split column with its leaf segments (one segment per leaf: its lower and
// upper bound on the column, its coefficient row over all columns and its intercept). Per row,
// segment i of a group weighs
//   1 - s((x - upper_i) / T)            when lower_i is minus infinity (a left leaf),
//   s((x - lower_i) / T)                when upper_i is plus infinity (a right leaf),
//   s((x - lower_i) / T) (1 - s((x - upper_i) / T))  otherwise,
// with s the logistic function and T the group's temperature. A term reads one group and two
// columns a and b with three divisors; its value on a row is
//   (sum_i w_i c_ia) / d_a x_a + (sum_i w_i c_ib) / d_b x_b + (sum_i w_i b_i) / d_0.
// The gates of a group are computed once per row for all its terms, and a term reads only the
// two coefficient columns it needs.
#pragma once
#include <cstdint>

namespace quorlin::fanova {

using i64 = std::int64_t;

struct SoftSplits {
  // Gate groups.
  const i64 *gate_column = nullptr;
  const double *temperature = nullptr;
  const i64 *segment_offsets = nullptr;  // n_groups + 1 entries
  i64 n_groups = 0;
  // Segments (leaves).
  const double *lower = nullptr;
  const double *upper = nullptr;
  const double *coef = nullptr;  // n_segments by n_cols
  const double *intercept = nullptr;
  i64 n_segments = 0;
  // Terms.
  const i64 *term_group = nullptr;
  const i64 *term_a = nullptr;
  const i64 *term_b = nullptr;
  const double *divisor = nullptr;  // n_terms by 3: d_a, d_b, d_0
  const i64 *term_output = nullptr;
  i64 n_terms = 0;
  i64 n_outputs = 0;
};

// out (n_rows by n_outputs, row-major) = for each output, the sum of its terms in term order.
// x is row-major with n_cols columns.
void soft_split_terms(const SoftSplits &s, const double *x, i64 n_rows, i64 n_cols, double *out, int n_threads);

}  // namespace quorlin::fanova

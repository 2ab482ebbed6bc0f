// Product columns of column combinations (pairs, triplets, quadruplets) of a float32 table,
// ranked by their variance without ever holding a product column in memory.
#pragma once
#include <cstdint>

#include "quorlin/common.hpp"

namespace quorlin::geometry {

// Number of combinations of r out of d columns; a count past the int64 range is refused.
i64 combination_count(i64 d, i64 r);

// x: n x d float32, row-major. For every combination c_0 < ... < c_{r-1} of the d columns,
// in lexicographic order, out receives the variance of the float32 product column
// x[:, c_0] * x[:, c_1] * ... (multiplied left to right), computed as np.var computes it on a
// contiguous float32 column: pairwise float32 sums for the mean and for the squared
// deviations, each divided by n in double precision and rounded to float32. The values are
// therefore bit for bit those of NumPy. out holds combination_count(d, r) values; r is 2, 3
// or 4. Runs on at most n_threads threads; every combination is computed alone, so the result
// does not depend on their number.
void product_variances(const float *x, i64 n, i64 d, i64 r, float *out, int n_threads);

// The combinations at the given lexicographic positions: out is k x r (column indices).
void combinations_at(i64 d, i64 r, const i64 *positions, i64 k, i64 *out);

}  // namespace quorlin::geometry

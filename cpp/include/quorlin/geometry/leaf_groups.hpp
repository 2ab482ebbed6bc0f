// Passes over the rows grouped by the leaf they reach in each tree of a forest.
#pragma once
#include <cstdint>
#include <vector>

#include "quorlin/common.hpp"

namespace quorlin::geometry {

// Per tree (in tree order) and per distinct leaf of that tree (ascending leaf index): the leaf's
// row count, the centroid of its rows and the variance of all its row values taken as one set.
// Missing values (NaN) are left out of both; a column with no present value in a leaf takes the
// column's mean over the whole table.
struct LeafCentroids {
  std::vector<i64> tree_offset;  // trees + 1 entries: leaves of tree t are [offset[t], offset[t+1])
  std::vector<i64> count;        // rows per leaf
  std::vector<double> centroid;  // leaves x d, row-major
  std::vector<double> variance;  // population variance of the present values of the leaf
};

// x: n x d float32; leaves: n x trees int32 (leaf index of every row in every tree).
// Trees are independent and their results are laid out in tree order, so the result does not
// depend on the number of threads.
LeafCentroids leaf_centroids(const float *x, i64 n, i64 d, const std::int32_t *leaves, i64 trees, int n_threads);

// out: m x k float64; out[q] = sum over the trees of the sum of weights[j] over the rows j of
// `train` that share query row q's leaf in that tree. train: n x trees int32 with weights
// n x k float64; query: m x trees int32. The trees are added in tree order for every query row.
void leaf_weighted_sums(const std::int32_t *train, i64 n, const double *weights, i64 k, const std::int32_t *query,
                        i64 m, i64 trees, double *out, int n_threads);

}  // namespace quorlin::geometry

// Leaves of a fitted tree ensemble as used by the stretch-matrix ridge models: routing rows to
// sequential leaf indices, the operator matrix of the leaves' split paths, and the per-row
// sums of per-leaf affine models (prediction and exact additive decomposition).
#pragma once
#include <cstdint>

namespace quorlin::stretch {

using i64 = std::int64_t;

// raw: n x cols library leaf ids (row-major). For tree t < trees, the lookup table
// table[offsets[t] .. offsets[t + 1]) maps a raw id to its sequential leaf index, -1 marking
// ids that are no leaf of the tree. out: n x trees; an id outside the table or marked -1
// gives 0. Runs on at most n_threads threads.
void route_leaves(const i64 *raw, i64 n, i64 cols, const i64 *table, i64 table_size, const i64 *offsets,
                  i64 trees, i64 *out, int n_threads);

// Operator matrix G = sum over leaves of cover * A / (sum of covers) (undivided when that sum is
// not positive), d x d row-major. Leaves of tree t are [tree_offsets[t], tree_offsets[t + 1]);
// the split steps of leaf l are [path_offsets[l], path_offsets[l + 1]) with their feature and
// gain. construction: 'A' diagonal gain sums, 'B' path co-occurrence, 'C' co-occurrence weighted
// by the squared deviation of the leaf value from the tree's cover-weighted mean, 'M' diagonal
// split counts. Sequential: leaves are added in the order given.
void operator_matrix(char construction, i64 d, const i64 *tree_offsets, i64 trees, const double *cover,
                     const double *value, const i64 *path_offsets, i64 leaves, const i64 *step_feature,
                     const double *step_gain, i64 steps, double *G);

// Per row i: intercept[i] = bias + sum_t intercepts[l], contributions[i, j] = sum_t slopes[l, j] *
// X[i, j] and prediction[i] = intercept[i] + sum_j contributions[i, j], where l =
// leaf_offsets[t] + regions[i, t] is the leaf that row i reaches in tree t. slopes: leaves x d.
// contributions may be null (only intercept and prediction are written); the prediction is the
// same either way. Runs on at most n_threads threads; every row is computed alone.
void decompose_rows(const double *X, i64 n, i64 d, const i64 *regions, i64 trees, const i64 *leaf_offsets,
                    const double *slopes, const double *intercepts, i64 leaves, double bias, double *intercept,
                    double *contributions, double *prediction, int n_threads);

}  // namespace quorlin::stretch

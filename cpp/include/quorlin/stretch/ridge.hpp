// Ridge solves of the stretch-matrix models: one backfitting pass of per-tree ridge heads on the
// leaf-block embedding [1, z] (one block per leaf), and per-row local ridge fits over the
// neighbours of each query row.
#pragma once
#include <cstdint>

namespace quorlin::stretch {

using i64 = std::int64_t;

// One backfitting pass over the trees 0 .. trees-1 in order. Z: n x d stretched rows; regions:
// n x trees sequential leaf indices; n_leaves[t]: leaves of tree t; y, w: target and row weights.
// tree_preds (trees x n) and total (n) are the current per-tree contributions and their sum
// with the bias; both are updated in place after each tree.
//
// Tree t is refitted to the partial residual y - (total - tree_preds[t]) (regression) or to
// tree_preds[t] + y - p, p the clipped logistic of total (classification), as the minimiser of
// sum_i w_i (r_i - b - phi_i beta)^2 + alpha |beta|^2 with an unpenalised intercept b. The
// normal equations of the embedding are block diagonal with a rank-one correction for b, so
// each leaf solves its own (d+1) x (d+1) system: O(n d^2 + L d^3) per tree.
// coef receives sum_t n_leaves[t] * (d + 1) values (tree blocks in order, leaf blocks inside),
// intercepts one value per tree. alpha must be positive. Runs on at most n_threads threads;
// leaves and rows are computed alone, so the result does not depend on their number.
void backfit_pass(const double *Z, i64 n, i64 d, const i64 *regions, i64 trees, const i64 *n_leaves,
                  const double *y, const double *w, double alpha, bool classification, double *tree_preds,
                  double *total, double *coef, double *intercepts, int n_threads);

// Per query row i: the weighted ridge fit theta (d + 1 values: intercept, then slopes) of the
// targets of its k neighbours (rows neighbors[i, :] of Z_train, weights weights[i, :]) on
// [1, z], minimising sum_m w_m (t_m - theta . [1, z_m])^2 + lam |slopes|^2 (the intercept is not
// penalised). A system that is not positive definite is solved by least squares (minimum norm,
// singular values below machine precision times (d + 1) relative to the largest dropped).
// theta: n x (d + 1). Runs on at most n_threads threads; every row is computed alone.
void local_ridge(const double *Z_train, i64 n_train, i64 d, const double *targets, const i64 *neighbors,
                 const double *weights, i64 n, i64 k, double lam, double *theta, int n_threads);

}  // namespace quorlin::stretch

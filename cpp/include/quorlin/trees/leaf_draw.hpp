// Synthetic rows drawn from the leaves of a fitted forest, as an adversarial random forest
// makes them: the rows keep each leaf's per-column distributions of the real rows and lose
// the dependence between columns inside a leaf.
#pragma once
#include <cstdint>

namespace quorlin::trees {

// out (n_draws x n_cols, row-major) gets n_draws rows. Each row picks one (real row, tree)
// pair uniformly at random, so a tree uniformly and then one of its leaves with probability
// proportional to the real rows in it; then every column, independently of the others, takes
// its value from a real row of that leaf picked uniformly at random (with replacement). Every
// column is drawn the same way whatever it holds: category codes, numbers or NaN are copied
// from a real row.
//
// x is n_rows x n_cols (row-major), leaves is n_rows x n_trees (row-major): the leaf that each
// real row reaches in each tree, any non-negative number naming a leaf of its tree. Drawn row
// i reads only the stream (seed, i), so the result is the same on any number of threads (at
// most n_threads). Throws std::invalid_argument on a negative leaf, or on draws from no rows
// or no trees.
void draw_from_leaves(const double *x, std::int64_t n_rows, std::int64_t n_cols, const std::int64_t *leaves,
                      std::int64_t n_trees, std::int64_t n_draws, std::uint64_t seed, double *out, int n_threads);

}  // namespace quorlin::trees

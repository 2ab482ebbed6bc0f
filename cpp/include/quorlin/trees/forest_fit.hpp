// Random forests fitted natively: bootstrapped CART trees with exact best splits among a
// random subset of the features at every node, as scikit-learn's random forests grow them,
// for the adversarial random forest and the information scorers.
#pragma once
#include <cstdint>
#include <vector>

#include "quorlin/buffer.hpp"

namespace quorlin::trees {

enum class Criterion { kGini = 0, kEntropy = 1, kSquaredError = 2 };

struct ForestSettings {
  Criterion criterion = Criterion::kGini;
  std::int64_t n_trees = 100;
  std::int64_t max_features = 1;      // features drawn at a node
  std::int64_t min_samples_leaf = 1;  // distinct training rows in a leaf
  std::int64_t max_depth = -1;        // < 0: no limit
  std::uint64_t seed = 0;
  bool oob = false;  // also predict every row from the trees that did not draw it
  // Keep only what walks of rows read (left, right, feature, threshold, missing_left, max_depth):
  // n_node_samples, weighted_n_node_samples, impurity and value stay empty.
  bool walk_only = false;
};

// One fitted tree in scikit-learn's layout: nodes in depth-first order (a node, its left
// subtree, its right subtree), -1 children and feature -2 at leaves (node numbers and
// features in 32 bits, as the walks of fitted trees take them). value holds n_values numbers
// per node: the weighted class shares (classification) or the weighted mean.
// The arrays are mapped pages once large (see PagedVector), so that those a thread lets go as
// its tree grows go back to the system.
struct FittedTree {
  PagedVector<std::int32_t> left, right, feature;
  PagedVector<std::int64_t> n_node_samples;
  PagedVector<double> threshold, impurity, weighted_n_node_samples, value;
  PagedVector<std::uint8_t> missing_left;
  std::int64_t max_depth = 0;
};

struct FittedForest {
  std::vector<FittedTree> trees;
  // With settings.oob: per row, the summed class shares (n_rows x n_values) of the trees that
  // did not draw it, in tree order, and how many trees those are.
  std::vector<double> oob_sum;
  std::vector<std::int64_t> oob_count;
};

// x is n_rows x n_features, row-major float32 (NaN is missing); y holds one class code 0 ..
// n_classes - 1 per row (classification, n_classes >= 1) or one finite target (regression,
// n_classes = 0). Tree t draws its bootstrap and its features from the stream (seed, t) only,
// and trees are fitted in parallel on at most n_threads threads, so the forest does not
// depend on their number.
//
// At a node, max_features features are drawn without replacement, and more while all those
// drawn are constant there (one present value); for each, every cut between two distinct
// values is tried with the missing rows on either side, and so is the cut of the present
// rows from the missing ones; the
// cut with the largest decrease of the weighted impurity wins (the first in the order tried
// on ties), and a row goes left when its value is <= the threshold, the midpoint of the two
// values. A node is a leaf at max_depth, with fewer than 2 * min_samples_leaf rows, when it
// is pure, or when no cut leaves min_samples_leaf rows on each side.
FittedForest fit_forest(const float *x, std::int64_t n_rows, std::int64_t n_features, const double *y,
                        std::int64_t n_classes, const ForestSettings &settings, int n_threads);

// The forest fit_forest fits, scored as its trees are grown and never held whole: each tree's
// gain at a split node v with children l and r is W[v] I[v] - W[l] I[l] - W[r] I[r] (weighted
// rows times impurity; 0 at leaves). path_sums[i] (n_score) gets, over the trees in order, the
// sum of the gains on row i of score_x's path (root first), as tree.decision_path(X) @ gain gives it;
// tree_gains[t * n_features + f] (n_trees x n_features) the gains of tree t's nodes that split
// on f, in node order. score_x is n_score x n_features, row-major float32. A tree is let go
// once its sums are taken, so that at most a few trees per thread are held at a time; the
// results do not depend on the number of threads.
void forest_path_gains(const float *x, std::int64_t n_rows, std::int64_t n_features, const double *y,
                       std::int64_t n_classes, const ForestSettings &settings, const float *score_x,
                       std::int64_t n_score, double *path_sums, double *tree_gains, int n_threads);

}  // namespace quorlin::trees

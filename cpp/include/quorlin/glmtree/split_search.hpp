// Split search of GLM trees: where to cut one node along each of its searched features, scored
// by the weighted loss of a marginal least-squares model fitted on either side.
//
// A cut at position k puts the first k rows of the node, ranked by the feature, on the left.
// Candidate positions come from a quantile grid over the places between distinct values (or
// from the caller's own split values), and every candidate is scored from six running
// weighted sums over all features (weight, weighted feature, weighted square, weighted
// target, squared weight, weighted feature times target): each side gets the linear model
// whose slope on feature j is the marginal slope of the target on x_j alone, and the side's
// loss is the weighted mean squared error of that model over the side's rows.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

namespace quorlin::glmtree {

using i64 = std::int64_t;

// Least gap between sorted values at a cut and least spread of a feature; least improvement
// between candidates where the impurities have no units (logistic losses). Regression
// searches take theirs in the units of their target (`margin`).
inline constexpr double kTolerance = 1e-7;

// Training rows of a tree: X row-major (n_rows by n_cols), target and weights.
struct TrainingRows {
  const double *x = nullptr;
  i64 n_rows = 0;
  i64 n_cols = 0;
  const double *y = nullptr;
  const double *w = nullptr;
};

// The grid positions of a sorted column of n values: ascending numbers of rows on the left,
// each side holding at least min_leaf rows, never between values closer than kTolerance.
std::vector<i64> grid_positions(const double *sorted, i64 n, i64 grid, i64 min_leaf);

// Left and right losses of the cuts at `positions` (any order, any repeats; each between 1 and
// n - 1) of the node rows `rows` ranked in the order `order` (positions into `rows`).
void side_losses(const TrainingRows &data, const i64 *rows, i64 n, const i64 *order, const i64 *positions,
                 i64 n_positions, double *left, double *right, int n_threads);

// Custom split values of the searched features: feature f's values are
// values[offsets[f]:offsets[f + 1]]. A null `offsets` means the quantile grid for every feature.
struct CustomSplits {
  const double *values = nullptr;
  const i64 *offsets = nullptr;
};

// The rows `rows` ranked by each of the features (stable: equal values keep the order of
// `rows`): out[k * n + i] is the training row of rank i by features[k].
void rank_columns(const TrainingRows &data, const i64 *rows, i64 n, const i64 *features, i64 n_features,
                  i64 *out, int n_threads);

// The best cut of each searched feature of the node rows `rows`: one row of six numbers per
// feature (position, feature, impurity, left loss, right loss, threshold), written to `out`.
// A feature without an admissible cut gets NaN as position, feature and threshold and
// +infinity as its three losses. A custom value at or beyond the node's range, which would
// leave a side empty, is no candidate. `orders` (or null) holds the node's training rows
// ranked by each searched feature, as rank_columns gives them; without it each feature is
// sorted here. A later cut replaces the best only where its impurity is lower by more than
// `margin` (finite, at least 0), so the earliest of cuts tied within it wins.
void split_search(const TrainingRows &data, const i64 *rows, i64 n, const i64 *features, i64 n_features,
                  i64 grid, i64 min_leaf, const CustomSplits &custom, const i64 *orders, double margin, double *out,
                  int n_threads);

// The split search of one fixed set of rows, all of them one node, repeated with other targets
// and weights (the first node of every tree of a booster): what depends on the rows' features
// alone (the centred rows; per feature its ranking, candidate cuts and the side of every row)
// is found at a feature's first search at a grid and kept. Each search gives what
// split_search gives for rows 0..n-1 (quantile grid, no custom values); searches of one
// object run one at a time.
class RowsSearch {
 public:
  // x: n rows of p features, row-major (copied); orders (or null): p rankings of the rows
  // 0..n-1, one per feature, as rank_columns gives them.
  RowsSearch(const double *x, i64 n, i64 p, const i64 *orders, i64 min_leaf);
  ~RowsSearch();
  RowsSearch(const RowsSearch &) = delete;
  RowsSearch &operator=(const RowsSearch &) = delete;

  // y and w: one target and one weight per row.
  void search(const double *y, const double *w, const i64 *features, i64 n_features, i64 grid, double margin,
              double *out, int n_threads);
  i64 n_rows() const;
  i64 n_cols() const;

 private:
  struct Grid;
  struct State;
  std::unique_ptr<State> state_;
};

// Shared by the split searches of every leaf model kind.

// Position of each training row within the node rows `rows` (-1 for rows outside the node);
// refuses indices outside the training rows.
std::vector<i64> node_positions(const TrainingRows &data, const i64 *rows, i64 n);

// One searched feature of a node: its rows ranked by the feature and its candidate cuts.
struct FeatureCuts {
  std::vector<i64> order;      // node-row positions, ascending by the feature
  std::vector<double> sorted;  // the feature's values in that order
  std::vector<i64> cuts;       // the distinct candidate positions, ascending
  std::vector<i64> index;      // each candidate, in the order found, as an index into `cuts`
};

// The ranking and the candidate cuts of the k-th searched feature, whose values at the n node
// rows are `column`: the grid positions, or the positions of its custom values (those at or
// beyond the node's range left out). `ranking` (or null) holds the node's training rows ranked
// by the feature, checked against `local_of` (node_positions of the node).
FeatureCuts feature_cuts(const double *column, i64 n, i64 k, i64 feature, i64 grid, i64 min_leaf,
                         const CustomSplits &custom, const i64 *ranking, const std::vector<i64> &local_of);

// The candidate row of a feature without an admissible cut: NaN position, feature and
// threshold, infinite losses.
void absent_candidate(double *row);

// The candidate row of the best cut, from each distinct cut's left weight and side losses: the
// earliest candidate among those within `margin` of the lowest impurity; NaN and infinite
// impurities never win.
void best_candidate(const FeatureCuts &cuts, const double *weight_left, double total_weight, const double *left,
                    const double *right, i64 feature, double margin, double *row);

}  // namespace quorlin::glmtree

#include "quorlin/glmtree/split_search.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <string>
#include <utility>

#include "quorlin/common.hpp"
#include "quorlin/parallel.hpp"

namespace quorlin::glmtree {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Rows of a side are scored in chunks of this many rows; the partial sums of the chunks are
// added in chunk order, so the result does not depend on the number of threads.
constexpr i64 kChunk = 2048;

// The node's rows gathered once and centred on their plain means: the side models and their
// losses do not change under a shift of any column, and centred sums lose far less to
// cancellation when a feature sits far from zero.
struct Node {
  i64 n = 0, p = 0;
  std::vector<double> x;  // n by p, centred
  std::vector<double> y;  // centred
  std::vector<double> w;
};

// The six running sums of one part of a node (over its rows, every feature).
struct Sums {
  double weight = 0.0, target = 0.0, sq_weight = 0.0;
  std::vector<double> feature, square, cross;  // p each
  explicit Sums(i64 p = 0) : feature(p, 0.0), square(p, 0.0), cross(p, 0.0) {}
  void add_row(const double *xr, double yr, double wr, i64 p) {
    weight += wr;
    target += wr * yr;
    sq_weight += wr * wr;
    for (i64 j = 0; j < p; ++j) {
      const double wx = wr * xr[j];
      feature[j] += wx;
      square[j] += wx * xr[j];
      cross[j] += wx * yr;
    }
  }
  Sums minus(const Sums &part) const {
    Sums out(static_cast<i64>(feature.size()));
    out.weight = weight - part.weight;
    out.target = target - part.target;
    out.sq_weight = sq_weight - part.sq_weight;
    for (size_t j = 0; j < feature.size(); ++j) {
      out.feature[j] = feature[j] - part.feature[j];
      out.square[j] = square[j] - part.square[j];
      out.cross[j] = cross[j] - part.cross[j];
    }
    return out;
  }
};

// The marginal least-squares model of one part: b_j = cov(x_j, y) / var(x_j), where only
// the variance carries the small-sample factor W^2 / (W^2 - sum w^2); a variance of exactly 0
// gives the slope 0. Writes the intercept first, then the p slopes.
void side_model(const Sums &s, i64 p, double *model) {
  const double W = s.weight;
  const double ybar = s.target / W;
  const double factor = W * W / (W * W - s.sq_weight);
  double intercept = ybar;
  for (i64 j = 0; j < p; ++j) {
    const double xbar = s.feature[j] / W;
    const double variance = (s.square[j] / W - xbar * xbar) * factor;
    const double slope = variance != 0.0 ? (s.cross[j] / W - xbar * ybar) / variance : 0.0;
    model[1 + j] = slope;
    intercept -= xbar * slope;
  }
  model[0] = intercept;
}

Node gather(const TrainingRows &data, const i64 *rows, i64 n) {
  Node node;
  node.n = n;
  node.p = data.n_cols;
  require_allocatable(checked_mul(n, data.n_cols, "the node's rows"), sizeof(double), "the node's rows");
  node.x.resize(static_cast<size_t>(n * data.n_cols));
  node.y.resize(static_cast<size_t>(n));
  node.w.resize(static_cast<size_t>(n));
  std::vector<double> mean(static_cast<size_t>(data.n_cols), 0.0);
  double ymean = 0.0;
  for (i64 i = 0; i < n; ++i) {
    const i64 r = rows[i];
    require(r >= 0 && r < data.n_rows, "row index " + std::to_string(r) + " is outside the " +
                                           std::to_string(data.n_rows) + " training rows");
    const double *xr = data.x + r * data.n_cols;
    for (i64 j = 0; j < data.n_cols; ++j) mean[j] += xr[j];
    ymean += data.y[r];
  }
  if (n > 0) {
    for (double &m : mean) m /= static_cast<double>(n);
    ymean /= static_cast<double>(n);
  }
  for (i64 i = 0; i < n; ++i) {
    const i64 r = rows[i];
    const double *xr = data.x + r * data.n_cols;
    double *out = node.x.data() + i * data.n_cols;
    for (i64 j = 0; j < data.n_cols; ++j) out[j] = xr[j] - mean[j];
    node.y[i] = data.y[r] - ymean;
    node.w[i] = data.w[r];
  }
  return node;
}

Sums node_totals(const Node &node) {
  Sums total(node.p);
  for (i64 i = 0; i < node.n; ++i) total.add_row(node.x.data() + i * node.p, node.y[i], node.w[i], node.p);
  return total;
}

// One feature's candidates: the distinct cut positions in ascending order with the models of
// their two sides, and the candidate list (indices into the distinct positions) in the order
// in which ties are broken.
struct Feature {
  std::vector<i64> order;      // node positions ranked by the feature
  std::vector<double> sorted;  // the feature's raw values in that order
  std::vector<i64> cuts;       // distinct positions, ascending
  std::vector<i64> candidates; // indices into cuts, in list order
  std::vector<double> weight_left;
  std::vector<double> models;  // per cut: left model (1 + p), then right model (1 + p)
  std::vector<double> loss;    // per cut: left loss, right loss (filled from the chunks)
  double total_weight = 0.0;
};

// Cuts at `positions` of a ranked node: running sums in rank order, snapshot at each cut.
void fit_cuts(const Node &node, const Sums &total, Feature &f, const std::vector<i64> &positions) {
  f.cuts = positions;
  std::sort(f.cuts.begin(), f.cuts.end());
  f.cuts.erase(std::unique(f.cuts.begin(), f.cuts.end()), f.cuts.end());
  f.candidates.clear();
  for (i64 k : positions)
    f.candidates.push_back(std::lower_bound(f.cuts.begin(), f.cuts.end(), k) - f.cuts.begin());
  const i64 p = node.p, width = 1 + p;
  f.models.assign(static_cast<size_t>(2 * width * static_cast<i64>(f.cuts.size())), 0.0);
  f.weight_left.assign(f.cuts.size(), 0.0);
  f.total_weight = total.weight;
  Sums left(p);
  i64 start = 0;
  for (size_t u = 0; u < f.cuts.size(); ++u) {
    const i64 k = f.cuts[u];
    for (i64 i = start; i < k; ++i) {
      const i64 r = f.order[i];
      left.add_row(node.x.data() + r * p, node.y[r], node.w[r], p);
    }
    start = k;
    side_model(left, p, f.models.data() + 2 * width * u);
    side_model(total.minus(left), p, f.models.data() + 2 * width * u + width);
    f.weight_left[u] = left.weight;
  }
}

void rank(const Node &node, const TrainingRows &data, const i64 *rows, i64 feature, Feature &f) {
  const i64 n = node.n;
  std::vector<std::pair<double, i64>> keyed(static_cast<size_t>(n));
  for (i64 i = 0; i < n; ++i) {
    const double v = data.x[rows[i] * data.n_cols + feature];
    require(std::isfinite(v), "feature " + std::to_string(feature) + " holds a missing or infinite value; " +
                                  "split search needs finite features");
    keyed[i] = {v, i};
  }
  std::sort(keyed.begin(), keyed.end());
  f.order.resize(static_cast<size_t>(n));
  f.sorted.resize(static_cast<size_t>(n));
  for (i64 i = 0; i < n; ++i) {
    f.sorted[i] = keyed[i].first;
    f.order[i] = keyed[i].second;
  }
}

// Weighted squared residuals of every cut's two side models over the ranked rows
// [begin, end): out[2u] gathers the left side of cut u, out[2u + 1] the right side.
void score_chunk(const Node &node, const Feature &f, i64 begin, i64 end, double *out) {
  const i64 p = node.p, width = 1 + p;
  const i64 n_cuts = static_cast<i64>(f.cuts.size());
  std::fill(out, out + 2 * n_cuts, 0.0);
  for (i64 i = begin; i < end; ++i) {
    const i64 r = f.order[i];
    const double *xr = node.x.data() + r * p;
    const double yr = node.y[r], wr = node.w[r];
    // Cuts beyond rank i hold the row on their left.
    const i64 first_left = std::upper_bound(f.cuts.begin(), f.cuts.end(), i) - f.cuts.begin();
    for (i64 u = 0; u < n_cuts; ++u) {
      const int side = u >= first_left ? 0 : 1;
      const double *model = f.models.data() + 2 * width * u + side * width;
      double pred = model[0];
      for (i64 j = 0; j < p; ++j) pred += model[1 + j] * xr[j];
      const double resid = yr - pred;
      out[2 * u + side] += wr * resid * resid;
    }
  }
}

// Losses of every cut of every feature: chunks of ranked rows are scored in parallel.
void score_all(const Node &node, std::vector<Feature> &features, int n_threads) {
  struct Task {
    size_t feature;
    i64 begin, end;
    size_t slot;
  };
  std::vector<Task> tasks;
  size_t slots = 0;
  double work = 0.0;
  for (size_t k = 0; k < features.size(); ++k) {
    const i64 n_cuts = static_cast<i64>(features[k].cuts.size());
    if (n_cuts == 0) continue;
    for (i64 b = 0; b < node.n; b += kChunk) {
      tasks.push_back({k, b, std::min(node.n, b + kChunk), slots});
      slots += static_cast<size_t>(2 * n_cuts);
    }
    work += static_cast<double>(node.n) * static_cast<double>(n_cuts) * static_cast<double>(node.p + 2);
  }
  std::vector<double> partial(slots, 0.0);
  const i64 n_tasks = static_cast<i64>(tasks.size());
  const int threads = team_size(n_threads, n_tasks, work);
  FirstError error;
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
  for (i64 t = 0; t < n_tasks; ++t) {
    error.run([&] {
      const Task &task = tasks[t];
      score_chunk(node, features[task.feature], task.begin, task.end, partial.data() + task.slot);
    });
  }
  error.rethrow();
  for (Feature &f : features) f.loss.assign(2 * f.cuts.size(), 0.0);
  for (const Task &task : tasks) {
    Feature &f = features[task.feature];
    for (size_t s = 0; s < f.loss.size(); ++s) f.loss[s] += partial[task.slot + s];
  }
  for (Feature &f : features) {
    for (size_t u = 0; u < f.cuts.size(); ++u) {
      f.loss[2 * u] /= f.weight_left[u];
      f.loss[2 * u + 1] /= f.total_weight - f.weight_left[u];
    }
  }
}

void check_threads(int n_threads) { team_size(n_threads, 1, 0.0); }

}  // namespace

std::vector<i64> grid_positions(const double *sorted, i64 n, i64 grid, i64 min_leaf) {
  require(grid >= 1, "the split grid needs at least one point, got " + std::to_string(grid));
  std::vector<i64> positions;
  if (n < 2 || sorted[n - 1] - sorted[0] < kTolerance) return positions;
  const double nd = static_cast<double>(n), md = static_cast<double>(min_leaf);
  const double gd = static_cast<double>(grid);
  const bool wide = nd > (gd + 1.0) * md;  // case A: quantiles of all rows
  const bool middle = !wide && nd > 2.0 * md;  // case B: quantiles of the admissible stretch
  i64 accepted = 0;
  for (i64 i = 0; i + 1 < n; ++i) {
    if (i + 1 < min_leaf || n - i - 1 < min_leaf) continue;
    if (sorted[i + 1] - sorted[i] <= kTolerance) continue;
    const double target = static_cast<double>(accepted + 1) / (gd + 1.0);
    bool take;
    if (wide)
      take = static_cast<double>(i + 1) / nd >= target;
    else if (middle)
      take = static_cast<double>(i + 1 - min_leaf) / static_cast<double>(n - 2 * min_leaf) >= target;
    else
      take = i + 1 == min_leaf;
    if (take) {
      ++accepted;
      positions.push_back(i + 1);
    }
  }
  return positions;
}

void side_losses(const TrainingRows &data, const i64 *rows, i64 n, const i64 *order, const i64 *positions,
                 i64 n_positions, double *left, double *right, int n_threads) {
  check_threads(n_threads);
  Node node = gather(data, rows, n);
  std::vector<Feature> one(1);
  Feature &f = one[0];
  f.order.assign(order, order + n);
  std::vector<char> seen(static_cast<size_t>(n), 0);
  for (i64 i = 0; i < n; ++i) {
    require(order[i] >= 0 && order[i] < n && !seen[order[i]], "the order must rank each node row exactly once");
    seen[order[i]] = 1;
  }
  std::vector<i64> cuts(positions, positions + n_positions);
  for (i64 k : cuts)
    require(k >= 1 && k < n, "position " + std::to_string(k) + " leaves a side without rows; positions lie "
                             "between 1 and " + std::to_string(n - 1));
  fit_cuts(node, node_totals(node), f, cuts);
  score_all(node, one, n_threads);
  for (i64 c = 0; c < n_positions; ++c) {
    left[c] = f.loss[2 * f.candidates[c]];
    right[c] = f.loss[2 * f.candidates[c] + 1];
  }
}

void split_search(const TrainingRows &data, const i64 *rows, i64 n, const i64 *features, i64 n_features,
                  i64 grid, i64 min_leaf, const CustomSplits &custom, double *out, int n_threads) {
  check_threads(n_threads);
  require(grid >= 1, "the split grid needs at least one point, got " + std::to_string(grid));
  for (i64 k = 0; k < n_features; ++k)
    require(features[k] >= 0 && features[k] < data.n_cols, "searched feature " + std::to_string(features[k]) +
                                                               " is outside the " + std::to_string(data.n_cols) +
                                                               " columns");
  Node node = gather(data, rows, n);
  const Sums total = node_totals(node);
  std::vector<Feature> ranked(static_cast<size_t>(n_features));
  const int threads = team_size(n_threads, n_features, static_cast<double>(n) * 20.0 * static_cast<double>(n_features));
  FirstError error;
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
  for (i64 k = 0; k < n_features; ++k) {
    error.run([&] {
      Feature &f = ranked[k];
      rank(node, data, rows, features[k], f);
      std::vector<i64> positions;
      if (custom.offsets != nullptr) {
        for (i64 c = custom.offsets[k]; c < custom.offsets[k + 1]; ++c) {
          const i64 cut = std::upper_bound(f.sorted.begin(), f.sorted.end(), custom.values[c]) - f.sorted.begin();
          if (cut > 0 && cut < n) positions.push_back(cut);
        }
      } else {
        positions = grid_positions(f.sorted.data(), n, grid, min_leaf);
      }
      fit_cuts(node, total, f, positions);
    });
  }
  error.rethrow();
  score_all(node, ranked, n_threads);
  for (i64 k = 0; k < n_features; ++k) {
    const Feature &f = ranked[k];
    double best = kInf, best_left = kInf, best_right = kInf;
    i64 best_cut = -1;
    for (size_t c = 0; c < f.candidates.size(); ++c) {
      const size_t u = static_cast<size_t>(f.candidates[c]);
      const double wl = f.weight_left[u], wr = f.total_weight - wl;
      const double impurity = (wl * f.loss[2 * u] + wr * f.loss[2 * u + 1]) / f.total_weight;
      if (impurity < best - kTolerance) {
        best = impurity;
        best_left = f.loss[2 * u];
        best_right = f.loss[2 * u + 1];
        best_cut = f.cuts[u];
      }
    }
    double *row = out + 6 * k;
    if (best_cut < 0) {
      row[0] = row[1] = row[5] = kNaN;
      row[2] = row[3] = row[4] = kInf;
    } else {
      row[0] = static_cast<double>(best_cut);
      row[1] = static_cast<double>(features[k]);
      row[2] = best;
      row[3] = best_left;
      row[4] = best_right;
      row[5] = (f.sorted[best_cut - 1] + f.sorted[best_cut]) / 2.0;
    }
  }
}

}  // namespace quorlin::glmtree

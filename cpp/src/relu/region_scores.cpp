/*
 * Scores linear models, one per region, both on the rows of their own region and on all rows. For
 * each requested region the code computes every row's prediction, then feeds the same predictions
 * to two accumulators, one taking all rows and one only those whose region matches. Regression
 * uses the weighted mean squared error; classification passes the prediction through the logistic
 * function and uses the weighted area under the ROC curve, which needs the rows sorted by score
 * first. Regions are spread over threads, each with its own scratch vectors.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <string>

#include "quorlin/interrupt.hpp"
#include "quorlin/parallel.hpp"
#include "quorlin/relu/regions.hpp"

namespace quorlin::relu {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Weighted mean of squared errors: errors 1 and 3 with unit weights give 10 / 2 = 5. A total
// weight of zero, as for a region without rows, gives NaN.
struct Mse {
  double sum = 0.0, weight = 0.0;
  void add(double y, double p, double w) {
    const double e = y - p;
    sum += w * e * e;
    weight += w;
  }
  double value() const { return weight != 0.0 ? sum / weight : kNaN; }
};

// Weighted Mann-Whitney statistic over the rows in descending score order: every
// (positive, negative) pair counts 1 when the positive scores higher and 1/2 on a tie, which
// is the trapezoidal area under the ROC curve with tied scores grouped.
struct Auc {
  // positive_above is the positive weight in groups already closed, which all have higher scores
  // than the open group.
  double area = 0.0, positive_above = 0.0, positive = 0.0, negative = 0.0;
  double group_pos = 0.0, group_neg = 0.0;
  bool any_nan = false, has_pos = false, has_neg = false;
  void add(double y, double w) {
    if (y != 0.0) {
      group_pos += w;
      has_pos = true;
    } else {
      group_neg += w;
      has_neg = true;
    }
  }
  // The area is updated before positive_above, so positives of this group count half. With unit
  // weights, a positive at 0.9 and then one positive and one negative at 0.5 add 0 and 1 * (1 +
  // 0.5), giving 1.5 / (2 * 1) = 0.75. Closing an empty group changes nothing.
  void close_group() {
    area += group_neg * (positive_above + 0.5 * group_pos);
    positive_above += group_pos;
    positive += group_pos;
    negative += group_neg;
    group_pos = group_neg = 0.0;
  }
  double value() const {
    // Both classes must be present with positive total weight, or the division has no meaning. The
    // negated comparisons also turn a NaN weight sum into a NaN result.
    if (any_nan || !has_pos || !has_neg || !(positive > 0.0) || !(negative > 0.0)) return kNaN;
    return area / (positive * negative);
  }
};

}  // namespace

// `local` and `global` receive m values in the order of `which`, not by region id. Regions and
// targets are checked up front, so the parallel loop can index without checks.
void region_scores(const double *X, i64 n, i64 p, const double *y, const double *weight, const i64 *region,
                   const double *coef, const double *intercept, i64 k, const i64 *which, i64 m, bool classification,
                   double *local, double *global, int n_threads) {
  require(n >= 0 && p >= 0 && k >= 0 && m >= 0, "relu_region_scores: shapes must not be negative");
  checked_mul(n, p, "relu_region_scores: rows");
  checked_mul(k, p, "relu_region_scores: coefficients");
  for (i64 r = 0; r < m; ++r)
    require(which[r] >= 0 && which[r] < k, "relu_region_scores: region " + std::to_string(which[r]) +
                                               " has no model (there are " + std::to_string(k) + ")");
  for (i64 i = 0; i < n; ++i) {
    require(region[i] >= 0 && region[i] < k, "relu_region_scores: row " + std::to_string(i) + " lies in region " +
                                                 std::to_string(region[i]) + ", which has no model");
    if (classification)
      require(y[i] == 0.0 || y[i] == 1.0, "relu_region_scores: classification targets must be 0 or 1");
  }
  // The logarithm stands for the sort that classification needs; adding 2 keeps it finite and
  // positive when n is 0.
  const double work = static_cast<double>(m) * static_cast<double>(n) *
                      (static_cast<double>(p) + (classification ? std::log2(static_cast<double>(n) + 2.0) : 1.0));
  const int team = team_size(n_threads, m, work);
  Interruption stop;
  FirstError error;
#pragma omp parallel num_threads(team)
  {
    // Scratch is sized inside error.run: an allocation failure must not leave the region.
    std::vector<double> score;
    std::vector<i64> order;
#pragma omp for schedule(dynamic, 1)
    for (i64 r = 0; r < m; ++r) {
      error.run([&] {
        stop.poll();
        score.resize(static_cast<std::size_t>(n));
        order.reserve(static_cast<std::size_t>(n));
        const i64 id = which[r];
        const double *w = coef + id * p;
        for (i64 i = 0; i < n; ++i) {
          const double *x = X + i * p;
          double z = intercept[id];
          for (i64 j = 0; j < p; ++j) z += x[j] * w[j];
          // Large z round to exactly 1.0 (40 and 50 both do), so rows with different z can end up
          // tied.
          score[i] = classification ? 1.0 / (1.0 + std::exp(-z)) : z;
        }
        if (!classification) {
          Mse in, all;
          for (i64 i = 0; i < n; ++i) {
            all.add(y[i], score[i], weight[i]);
            if (region[i] == id) in.add(y[i], score[i], weight[i]);
          }
          local[r] = in.value();
          global[r] = all.value();
          return;
        }
        Auc in, all;
        order.clear();
        for (i64 i = 0; i < n; ++i) {
          // NaN would break the ordering std::sort relies on, so such rows stay out of `order` and
          // only raise a flag. A NaN score outside the region spoils the global value but not the
          // local one.
          if (std::isnan(score[i])) {
            all.any_nan = true;
            if (region[i] == id) in.any_nan = true;
          } else {
            order.push_back(i);
          }
        }
        // Descending scores; the order within ties does not change the statistic.
        std::sort(order.begin(), order.end(), [&](i64 a, i64 b) { return score[a] > score[b]; });
        for (std::size_t t = 0; t < order.size(); ++t) {
          const i64 i = order[t];
          // A change of score closes the group before the new row is added. Both accumulators
          // close together, even when the region has no row in that group.
          if (t > 0 && score[i] != score[order[t - 1]]) {
            all.close_group();
            in.close_group();
          }
          all.add(y[i], weight[i]);
          if (region[i] == id) in.add(y[i], weight[i]);
        }
        // The last group is still open when the loop ends.
        all.close_group();
        in.close_group();
        local[r] = in.value();
        global[r] = all.value();
      });
    }
  }
  error.rethrow();
}

}  // namespace quorlin::relu

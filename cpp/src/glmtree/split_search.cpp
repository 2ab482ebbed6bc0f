#include "quorlin/glmtree/split_search.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

#include "quorlin/common.hpp"
#include "quorlin/interrupt.hpp"
#include "quorlin/parallel.hpp"

namespace quorlin::glmtree {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

[[noreturn]] void fail(const std::string &message) { throw std::invalid_argument(message); }

// The node's rows, gathered once: the raw values column by column (for ranking and cutting),
// and, for the side models, the values centred on their plain means row by row (the side
// models and their losses do not change under a shift of any column, and centred sums lose
// far less to cancellation). A ranking then gathers whole rows.
struct Node {
  i64 n = 0, p = 0;
  std::vector<double> raw;  // p columns of n
  std::vector<double> x;    // n rows of p, centred
  std::vector<double> y;    // centred
  std::vector<double> w;
};

Node gather(const TrainingRows &data, const i64 *rows, i64 n) {
  Node node;
  node.n = n;
  node.p = data.n_cols;
  const i64 cells = checked_mul(n, data.n_cols, "the node's rows");
  require_allocatable(checked_mul(cells, 2, "the node's rows"), sizeof(double), "the node's rows");
  node.raw.resize(static_cast<size_t>(cells));
  node.x.resize(static_cast<size_t>(cells));
  node.y.resize(static_cast<size_t>(n));
  node.w.resize(static_cast<size_t>(n));
  const i64 p = data.n_cols;
  double ymean = 0.0;
  for (i64 i = 0; i < n; ++i) {
    const i64 r = rows[i];
    if (r < 0 || r >= data.n_rows)
      fail("row index " + std::to_string(r) + " is outside the " + std::to_string(data.n_rows) + " training rows");
    const double *xr = data.x + r * p;
    for (i64 j = 0; j < p; ++j) node.raw[j * n + i] = xr[j];
    node.y[i] = data.y[r];
    node.w[i] = data.w[r];
    ymean += data.y[r];
  }
  if (n > 0) ymean /= static_cast<double>(n);
  for (double &v : node.y) v -= ymean;
  std::vector<double> mean(static_cast<size_t>(p), 0.0);
  for (i64 j = 0; j < p; ++j) {
    const double *column = node.raw.data() + j * n;
    for (i64 i = 0; i < n; ++i) mean[j] += column[i];
    if (n > 0) mean[j] /= static_cast<double>(n);
  }
  for (i64 i = 0; i < n; ++i) {
    const double *xr = data.x + rows[i] * p;
    double *centred = node.x.data() + i * p;
    for (i64 j = 0; j < p; ++j) centred[j] = xr[j] - mean[j];
  }
  return node;
}

// The six running sums of one part of a node (over its rows, every feature), laid out as
// weight, weighted target, squared weight, then p weighted features, p weighted squares and
// p weighted feature-times-target products.
inline i64 sums_width(i64 p) { return 3 + 3 * p; }

// The marginal least-squares model of one part: b_j = cov(x_j, y) / var(x_j), where only
// the variance carries the small-sample factor W^2 / (W^2 - sum w^2); a variance of exactly 0
// gives the slope 0. Writes the intercept first, then the p slopes.
void side_model(const double *s, i64 p, double *model) {
  const double W = s[0];
  const double ybar = s[1] / W;
  const double factor = W * W / (W * W - s[2]);
  const double *feature = s + 3, *square = feature + p, *cross = square + p;
  double intercept = ybar;
  for (i64 j = 0; j < p; ++j) {
    const double xbar = feature[j] / W;
    const double variance = (square[j] / W - xbar * xbar) * factor;
    const double slope = variance != 0.0 ? (cross[j] / W - xbar * ybar) / variance : 0.0;
    model[1 + j] = slope;
    intercept -= xbar * slope;
  }
  model[0] = intercept;
}

// Ranks of the node rows by one column: LSD radix sort of the values' order-preserving bit
// patterns, stable, so equal values keep the order of their rows (as a sort of (value, row)
// pairs would).
void radix_rank(const double *values, i64 n, std::vector<i64> &order) {
  std::vector<std::uint64_t> key(static_cast<size_t>(n)), key2(static_cast<size_t>(n));
  std::vector<i64> order2(static_cast<size_t>(n));
  order.resize(static_cast<size_t>(n));
  for (i64 i = 0; i < n; ++i) {
    std::uint64_t bits;
    std::memcpy(&bits, &values[i], sizeof bits);
    key[i] = (bits >> 63) ? ~bits : bits | (std::uint64_t{1} << 63);
    order[i] = i;
  }
  constexpr int kBits = 11;
  constexpr std::uint64_t kMask = (std::uint64_t{1} << kBits) - 1;
  std::vector<i64> count(static_cast<size_t>(kMask + 1));
  for (int shift = 0; shift < 64; shift += kBits) {
    std::fill(count.begin(), count.end(), 0);
    for (i64 i = 0; i < n; ++i) ++count[(key[i] >> shift) & kMask];
    if (n == 0 || count[(key[0] >> shift) & kMask] == n) continue;  // one digit: nothing moves
    i64 sum = 0;
    for (i64 &c : count) {
      const i64 here = c;
      c = sum;
      sum += here;
    }
    for (i64 i = 0; i < n; ++i) {
      const i64 slot = count[(key[i] >> shift) & kMask]++;
      key2[slot] = key[i];
      order2[slot] = order[i];
    }
    key.swap(key2);
    order.swap(order2);
  }
}

void check_finite(const double *values, i64 n, i64 feature) {
  for (i64 i = 0; i < n; ++i)
    if (!std::isfinite(values[i]))
      fail("feature " + std::to_string(feature) + " holds a missing or infinite value; split search needs finite "
           "features");
}

// The losses of one feature's cuts. `segment` holds, for every node row, the number of cuts
// that hold it on their right (n_cuts: right of every cut). Writes per cut its left weight and
// the left and right losses (weighted mean squared residual of each side's model over that
// side's rows). The rows are visited in node order.
struct CutLosses {
  std::vector<double> weight_left, left, right;
};

// Adds one row (centred values xr, weight w, centred target y) to the weighted feature,
// square and feature-times-target sums of a part; distinct arguments, so that the loop is
// vectorised.
inline void add_row(double *__restrict feature, double *__restrict square, double *__restrict cross,
                    const double *__restrict xr, double w, double y, i64 p) {
  for (i64 j = 0; j < p; ++j) {
    const double wx = w * xr[j];
    feature[j] += wx;
    square[j] += wx * xr[j];
    cross[j] += wx * y;
  }
}

// One row's predictions under n_cuts >= 4 cuts: out[u] = table[u] + sum over j, in order, of
// table[(1 + j) * n_cuts + u] * xr[j]. Eight cuts at a time keep their sums in registers.
inline void predict_blocks(const double *__restrict table, const double *__restrict xr, i64 p, i64 n_cuts,
                           double *__restrict out) {
  typedef double Pair __attribute__((vector_size(16)));
  const auto load = [](const double *at) {
    Pair v;
    std::memcpy(&v, at, sizeof v);
    return v;
  };
  constexpr i64 kBlock = 8;
  i64 u0 = 0;
  for (; u0 + kBlock <= n_cuts; u0 += kBlock) {
    Pair a0 = load(table + u0), a1 = load(table + u0 + 2), a2 = load(table + u0 + 4), a3 = load(table + u0 + 6);
    for (i64 j = 0; j < p; ++j) {
      const Pair v = {xr[j], xr[j]};
      const double *slopes = table + (1 + j) * n_cuts + u0;
      a0 += load(slopes) * v;
      a1 += load(slopes + 2) * v;
      a2 += load(slopes + 4) * v;
      a3 += load(slopes + 6) * v;
    }
    std::memcpy(out + u0, &a0, sizeof a0);
    std::memcpy(out + u0 + 2, &a1, sizeof a1);
    std::memcpy(out + u0 + 4, &a2, sizeof a2);
    std::memcpy(out + u0 + 6, &a3, sizeof a3);
  }
  if (u0 == n_cuts) return;
  for (i64 u = u0; u < n_cuts; ++u) out[u] = table[u];
  for (i64 j = 0; j < p; ++j) {
    const double v = xr[j];
    const double *__restrict slopes = table + (1 + j) * n_cuts;
    for (i64 u = u0; u < n_cuts; ++u) out[u] += slopes[u] * v;
  }
}

// The segment of each row of a feature whose raw values at the node rows are `column`, for
// the cuts whose largest left values are `cut_values` (ascending): a row lies left of cut u
// exactly when its value is at most cut_values[u] (cuts never fall between equal values).
std::vector<i64> cut_segments(const double *column, i64 n, const std::vector<double> &cut_values) {
  std::vector<i64> segment(static_cast<size_t>(n));
  for (i64 r = 0; r < n; ++r)
    segment[r] = std::lower_bound(cut_values.begin(), cut_values.end(), column[r]) - cut_values.begin();
  return segment;
}

CutLosses score_cuts(const Node &node, const std::vector<double> &total, const i64 *segment, i64 n_cuts) {
  const i64 n = node.n, p = node.p, sw = sums_width(p), width = 1 + p;
  CutLosses out;
  out.weight_left.assign(static_cast<size_t>(n_cuts), 0.0);
  out.left.assign(static_cast<size_t>(n_cuts), 0.0);
  out.right.assign(static_cast<size_t>(n_cuts), 0.0);
  // Sums of every segment but the last (right of every cut: the totals give it); the running
  // sums of a cut's left part are those of the segments before it.
  std::vector<i64> left_rows(static_cast<size_t>(n));
  i64 n_left = 0;
  for (i64 r = 0; r < n; ++r) {
    left_rows[n_left] = r;
    n_left += segment[r] < n_cuts;
  }
  std::vector<double> parts(static_cast<size_t>(n_cuts * sw), 0.0);
  for (i64 k = 0; k < n_left; ++k) {
    const i64 r = left_rows[k];
    double *sums = parts.data() + segment[r] * sw;
    const double w = node.w[r], y = node.y[r];
    sums[0] += w;
    sums[1] += w * y;
    sums[2] += w * w;
    add_row(sums + 3, sums + 3 + p, sums + 3 + 2 * p, node.x.data() + r * p, w, y, p);
  }
  // The two side models of every cut; by segment s, the models that apply to its rows: the left
  // model of every cut u >= s and the right model of every cut u < s, laid out slope by slope
  // (slope j of all cuts together) so that one row's predictions under all cuts are one
  // product.
  std::vector<double> left(static_cast<size_t>(sw), 0.0), right(static_cast<size_t>(sw));
  std::vector<double> models(static_cast<size_t>(2 * width * n_cuts));
  for (i64 u = 0; u < n_cuts; ++u) {
    for (i64 c = 0; c < sw; ++c) left[c] += parts[u * sw + c];
    for (i64 c = 0; c < sw; ++c) right[c] = total[c] - left[c];
    side_model(left.data(), p, models.data() + 2 * width * u);
    side_model(right.data(), p, models.data() + 2 * width * u + width);
    out.weight_left[u] = left[0];
  }
  std::vector<double> applying(static_cast<size_t>((n_cuts + 1) * width * n_cuts));
  for (i64 seg = 0; seg <= n_cuts; ++seg) {
    double *table = applying.data() + seg * width * n_cuts;
    for (i64 u = 0; u < n_cuts; ++u) {
      const double *model = models.data() + 2 * width * u + (u >= seg ? 0 : width);
      for (i64 c = 0; c < width; ++c) table[c * n_cuts + u] = model[c];
    }
  }
  std::vector<double> pred(static_cast<size_t>(n_cuts)), loss_left(static_cast<size_t>(n_cuts), 0.0),
      loss_right(static_cast<size_t>(n_cuts), 0.0);
  for (i64 r = 0; r < n; ++r) {
    const i64 seg = segment[r];
    const double *__restrict table = applying.data() + seg * width * n_cuts;
    const double *__restrict xr = node.x.data() + r * p;
    double *__restrict out_pred = pred.data();
    if (n_cuts < 4) {
      // Few cuts: one dot product per cut, in four independent partial sums.
      for (i64 u = 0; u < n_cuts; ++u) {
        double part[4] = {0.0, 0.0, 0.0, 0.0};
        i64 j = 0;
        for (; j + 4 <= p; j += 4)
          for (int q = 0; q < 4; ++q) part[q] += table[(1 + j + q) * n_cuts + u] * xr[j + q];
        for (; j < p; ++j) part[0] += table[(1 + j) * n_cuts + u] * xr[j];
        out_pred[u] = table[u] + ((part[0] + part[1]) + (part[2] + part[3]));
      }
    } else {
      predict_blocks(table, xr, p, n_cuts, out_pred);
    }
    const double w = node.w[r], y = node.y[r];
    // Cuts u < seg hold the row on their right, the others on their left.
    for (i64 u = 0; u < seg; ++u) {
      const double resid = y - out_pred[u];
      loss_right[u] += w * resid * resid;
    }
    for (i64 u = seg; u < n_cuts; ++u) {
      const double resid = y - out_pred[u];
      loss_left[u] += w * resid * resid;
    }
  }
  for (i64 u = 0; u < n_cuts; ++u) {
    out.left[u] = loss_left[u] / out.weight_left[u];
    out.right[u] = loss_right[u] / (total[0] - out.weight_left[u]);
  }
  return out;
}

std::vector<double> node_totals(const Node &node) {
  const i64 n = node.n, p = node.p;
  std::vector<double> total(static_cast<size_t>(sums_width(p)), 0.0);
  double *feature = total.data() + 3, *square = feature + p, *cross = square + p;
  for (i64 i = 0; i < n; ++i) {
    const double w = node.w[i], y = node.y[i];
    total[0] += w;
    total[1] += w * y;
    total[2] += w * w;
    const double *xr = node.x.data() + i * p;
    for (i64 j = 0; j < p; ++j) {
      const double wx = w * xr[j];
      feature[j] += wx;
      square[j] += wx * xr[j];
      cross[j] += wx * y;
    }
  }
  return total;
}

void check_threads(int n_threads) { team_size(n_threads, 1, 0.0); }

void check_margin(double margin) {
  if (!(margin >= 0.0) || !std::isfinite(margin))
    fail("the tie margin must be a finite number of at least 0, got " + std::to_string(margin));
}

void check_feature(i64 feature, i64 n_cols) {
  if (feature < 0 || feature >= n_cols)
    fail("feature " + std::to_string(feature) + " is outside the " + std::to_string(n_cols) + " columns");
}

// Distinct ascending cuts of a candidate list, and each candidate's index among them.
std::vector<i64> distinct(const std::vector<i64> &positions, std::vector<i64> &index) {
  std::vector<i64> cuts = positions;
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  index.clear();
  for (i64 k : positions) index.push_back(std::lower_bound(cuts.begin(), cuts.end(), k) - cuts.begin());
  return cuts;
}

}  // namespace

std::vector<i64> grid_positions(const double *sorted, i64 n, i64 grid, i64 min_leaf) {
  if (grid < 1) fail("the split grid needs at least one point, got " + std::to_string(grid));
  std::vector<i64> positions;
  if (n < 2 || sorted[n - 1] - sorted[0] < kTolerance) return positions;
  const double nd = static_cast<double>(n), md = static_cast<double>(min_leaf);
  const double gd = static_cast<double>(grid);
  const bool wide = nd > (gd + 1.0) * md;      // case A: quantiles of all rows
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
  const Node node = gather(data, rows, n);
  std::vector<char> seen(static_cast<size_t>(n), 0);
  for (i64 i = 0; i < n; ++i) {
    if (order[i] < 0 || order[i] >= n || seen[order[i]]) fail("the order must rank each node row exactly once");
    seen[order[i]] = 1;
  }
  std::vector<i64> candidates(positions, positions + n_positions), index;
  for (i64 k : candidates)
    if (k < 1 || k >= n)
      fail("position " + std::to_string(k) + " leaves a side without rows; positions lie between 1 and " +
           std::to_string(n - 1));
  const std::vector<i64> cuts = distinct(candidates, index);
  // The ranks serve as the column: a row lies left of the cut at k exactly when its rank is
  // below k.
  std::vector<double> ranks(static_cast<size_t>(n)), cut_values;
  for (i64 i = 0; i < n; ++i) ranks[order[i]] = static_cast<double>(i);
  for (i64 k : cuts) cut_values.push_back(static_cast<double>(k - 1));
  const CutLosses losses = score_cuts(node, node_totals(node), cut_segments(ranks.data(), n, cut_values).data(),
                                     static_cast<i64>(cut_values.size()));
  for (i64 c = 0; c < n_positions; ++c) {
    left[c] = losses.left[index[c]];
    right[c] = losses.right[index[c]];
  }
}

void rank_columns(const TrainingRows &data, const i64 *rows, i64 n, const i64 *features, i64 n_features, i64 *out,
                  int n_threads) {
  check_threads(n_threads);
  for (i64 i = 0; i < n; ++i)
    if (rows[i] < 0 || rows[i] >= data.n_rows)
      fail("row index " + std::to_string(rows[i]) + " is outside the " + std::to_string(data.n_rows) +
           " training rows");
  for (i64 k = 0; k < n_features; ++k) check_feature(features[k], data.n_cols);
  const int threads = team_size(n_threads, n_features, static_cast<double>(n) * 40.0 * static_cast<double>(n_features));
  Interruption stop;
  FirstError error;
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
  for (i64 k = 0; k < n_features; ++k) {
    error.run([&] {
      stop.poll();
      std::vector<double> values(static_cast<size_t>(n));
      for (i64 i = 0; i < n; ++i) values[i] = data.x[rows[i] * data.n_cols + features[k]];
      check_finite(values.data(), n, features[k]);
      std::vector<i64> order;
      radix_rank(values.data(), n, order);
      for (i64 i = 0; i < n; ++i) out[k * n + i] = rows[order[i]];
    });
  }
  error.rethrow();
}

std::vector<i64> node_positions(const TrainingRows &data, const i64 *rows, i64 n) {
  std::vector<i64> local_of(static_cast<size_t>(data.n_rows), -1);
  for (i64 i = 0; i < n; ++i) {
    if (rows[i] < 0 || rows[i] >= data.n_rows)
      fail("row index " + std::to_string(rows[i]) + " is outside the " + std::to_string(data.n_rows) +
           " training rows");
    local_of[rows[i]] = i;
  }
  return local_of;
}

FeatureCuts feature_cuts(const double *column, i64 n, i64 k, i64 feature, i64 grid, i64 min_leaf,
                         const CustomSplits &custom, const i64 *ranking, const std::vector<i64> &local_of) {
  check_finite(column, n, feature);
  FeatureCuts cuts;
  std::vector<i64> &order = cuts.order;
  if (ranking == nullptr) {
    radix_rank(column, n, order);
  } else {
    order.resize(static_cast<size_t>(n));
    const i64 n_rows = static_cast<i64>(local_of.size());
    std::vector<char> seen(static_cast<size_t>(n), 0);
    for (i64 i = 0; i < n; ++i) {
      const i64 g = ranking[i];
      const i64 local = g >= 0 && g < n_rows ? local_of[g] : -1;
      if (local < 0 || seen[local]) fail("a ranking must hold each row of the node exactly once");
      seen[local] = 1;
      order[i] = local;
    }
  }
  std::vector<double> &sorted = cuts.sorted;
  sorted.resize(static_cast<size_t>(n));
  for (i64 i = 0; i < n; ++i) sorted[i] = column[order[i]];
  if (ranking != nullptr)
    for (i64 i = 1; i < n; ++i)
      if (!(sorted[i - 1] <= sorted[i])) fail("a ranking must order the rows by ascending value of its feature");
  std::vector<i64> positions;
  if (custom.offsets != nullptr) {
    for (i64 c = custom.offsets[k]; c < custom.offsets[k + 1]; ++c) {
      const i64 cut = std::upper_bound(sorted.begin(), sorted.end(), custom.values[c]) - sorted.begin();
      if (cut > 0 && cut < n) positions.push_back(cut);
    }
  } else {
    positions = grid_positions(sorted.data(), n, grid, min_leaf);
  }
  cuts.cuts = distinct(positions, cuts.index);
  return cuts;
}

void absent_candidate(double *row) {
  row[0] = row[1] = row[5] = kNaN;
  row[2] = row[3] = row[4] = kInf;
}

namespace {

// best_candidate over the distinct cuts `cuts` (ascending positions), the candidates `index`
// and the feature's values in ascending order `sorted`.
void best_of(const std::vector<i64> &cuts, const std::vector<i64> &index, const double *sorted,
             const double *weight_left, double total_weight, const double *left, const double *right, i64 feature,
             double margin, double *row) {
  absent_candidate(row);
  double best = kInf;
  for (const i64 u : index) {
    const double wl = weight_left[u], wr = total_weight - wl;
    const double impurity = (wl * left[u] + wr * right[u]) / total_weight;
    if (impurity < best - margin) {
      const i64 k = cuts[u];
      best = impurity;
      row[0] = static_cast<double>(k);
      row[1] = static_cast<double>(feature);
      row[2] = impurity;
      row[3] = left[u];
      row[4] = right[u];
      row[5] = (sorted[k - 1] + sorted[k]) / 2.0;
    }
  }
}

}  // namespace

void best_candidate(const FeatureCuts &cuts, const double *weight_left, double total_weight, const double *left,
                    const double *right, i64 feature, double margin, double *row) {
  best_of(cuts.cuts, cuts.index, cuts.sorted.data(), weight_left, total_weight, left, right, feature, margin, row);
}

void split_search(const TrainingRows &data, const i64 *rows, i64 n, const i64 *features, i64 n_features, i64 grid,
                  i64 min_leaf, const CustomSplits &custom, const i64 *orders, double margin, double *out,
                  int n_threads) {
  check_threads(n_threads);
  check_margin(margin);
  if (grid < 1) fail("the split grid needs at least one point, got " + std::to_string(grid));
  for (i64 k = 0; k < n_features; ++k) check_feature(features[k], data.n_cols);
  const Node node = gather(data, rows, n);
  const std::vector<double> total = node_totals(node);
  const std::vector<i64> local_of = orders != nullptr ? node_positions(data, rows, n) : std::vector<i64>();
  const double work = static_cast<double>(n) * static_cast<double>(node.p) * static_cast<double>(n_features) *
                      static_cast<double>(std::min<i64>(grid, 20) + 4);
  const int threads = team_size(n_threads, n_features, work);
  Interruption stop;
  FirstError error;
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
  for (i64 k = 0; k < n_features; ++k) {
    error.run([&] {
      stop.poll();
      const i64 feature = features[k];
      const FeatureCuts cuts =
          feature_cuts(node.raw.data() + feature * n, n, k, feature, grid, min_leaf, custom,
                       orders == nullptr ? nullptr : orders + k * n, local_of);
      double *row = out + 6 * k;
      if (cuts.cuts.empty()) {
        absent_candidate(row);
        return;
      }
      std::vector<double> cut_values;
      for (i64 c : cuts.cuts) cut_values.push_back(cuts.sorted[c - 1]);
      const CutLosses losses =
          score_cuts(node, total, cut_segments(node.raw.data() + feature * n, n, cut_values).data(),
                     static_cast<i64>(cut_values.size()));
      best_candidate(cuts, losses.weight_left.data(), total[0], losses.left.data(), losses.right.data(), feature,
                     margin, row);
    });
  }
  error.rethrow();
}

// What a feature's searches at one grid keep: its distinct cuts, its candidates among them
// and the segment of every row.
struct RowsSearch::Grid {
  bool ready = false;
  std::vector<i64> cuts, index;
  std::vector<std::int32_t> segment;
};

// The rows, centred as one node (targets and weights replaced at every search), and per
// feature its values in ascending order and what each grid keeps.
struct RowsSearch::State {
  Node node;
  std::vector<i64> orders;  // p rankings of n rows, or empty
  i64 min_leaf = 0;
  std::vector<std::vector<double>> sorted;  // per feature, once prepared
  std::map<i64, std::vector<Grid>> grids;   // per grid, one entry per feature
  std::mutex busy;
};

RowsSearch::RowsSearch(const double *x, i64 n, i64 p, const i64 *orders, i64 min_leaf) : state_(new State) {
  State &s = *state_;
  const std::vector<double> zeros(static_cast<size_t>(n), 0.0);
  std::vector<i64> rows(static_cast<size_t>(n));
  for (i64 i = 0; i < n; ++i) rows[i] = i;
  s.node = gather(TrainingRows{x, n, p, zeros.data(), zeros.data()}, rows.data(), n);
  if (orders != nullptr) s.orders.assign(orders, orders + checked_mul(n, p, "the rankings"));
  s.min_leaf = min_leaf;
  s.sorted.resize(static_cast<size_t>(p));
}

RowsSearch::~RowsSearch() = default;

i64 RowsSearch::n_rows() const { return state_->node.n; }
i64 RowsSearch::n_cols() const { return state_->node.p; }

void RowsSearch::search(const double *y, const double *w, const i64 *features, i64 n_features, i64 grid,
                        double margin, double *out, int n_threads) {
  check_threads(n_threads);
  check_margin(margin);
  if (grid < 1) fail("the split grid needs at least one point, got " + std::to_string(grid));
  State &s = *state_;
  Node &node = s.node;
  const i64 n = node.n, p = node.p;
  for (i64 k = 0; k < n_features; ++k) check_feature(features[k], p);
  const std::lock_guard<std::mutex> lock(s.busy);
  // The targets and weights, as gather takes them.
  double ymean = 0.0;
  for (i64 i = 0; i < n; ++i) {
    node.y[i] = y[i];
    node.w[i] = w[i];
    ymean += y[i];
  }
  if (n > 0) ymean /= static_cast<double>(n);
  for (double &v : node.y) v -= ymean;
  const std::vector<double> total = node_totals(node);
  std::vector<Grid> &kept = s.grids[grid];
  kept.resize(static_cast<size_t>(p));
  // Features searched at this grid for the first time, each once.
  std::vector<i64> fresh;
  for (i64 k = 0; k < n_features; ++k)
    if (!kept[features[k]].ready && std::find(fresh.begin(), fresh.end(), features[k]) == fresh.end())
      fresh.push_back(features[k]);
  const double work = static_cast<double>(n) * static_cast<double>(p) * static_cast<double>(n_features) *
                      static_cast<double>(std::min<i64>(grid, 20) + 4);
  Interruption stop;
  FirstError error;
  if (!fresh.empty()) {
    const i64 n_fresh = static_cast<i64>(fresh.size());
    const std::vector<i64> local_of = s.orders.empty() ? std::vector<i64>() : [&] {
      std::vector<i64> identity(static_cast<size_t>(n));
      for (i64 i = 0; i < n; ++i) identity[i] = i;
      return identity;
    }();
    const int threads = team_size(n_threads, n_fresh, work * static_cast<double>(n_fresh) /
                                                          static_cast<double>(std::max<i64>(n_features, 1)));
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
    for (i64 c = 0; c < n_fresh; ++c) {
      error.run([&] {
        stop.poll();
        const i64 feature = fresh[c];
        FeatureCuts cuts = feature_cuts(node.raw.data() + feature * n, n, 0, feature, grid, s.min_leaf,
                                        CustomSplits{}, s.orders.empty() ? nullptr : s.orders.data() + feature * n,
                                        local_of);
        Grid &g = kept[feature];
        std::vector<double> cut_values;
        for (i64 k : cuts.cuts) cut_values.push_back(cuts.sorted[k - 1]);
        const std::vector<i64> segment = cut_segments(node.raw.data() + feature * n, n, cut_values);
        g.segment.assign(segment.begin(), segment.end());
        g.cuts = std::move(cuts.cuts);
        g.index = std::move(cuts.index);
        if (s.sorted[feature].empty()) s.sorted[feature] = std::move(cuts.sorted);
        g.ready = true;
      });
    }
    error.rethrow();
  }
  const int threads = team_size(n_threads, n_features, work);
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
  for (i64 k = 0; k < n_features; ++k) {
    error.run([&] {
      stop.poll();
      const i64 feature = features[k];
      const Grid &g = kept[feature];
      double *row = out + 6 * k;
      if (g.cuts.empty()) {
        absent_candidate(row);
        return;
      }
      // Kept in 32 bits; the scoring loops run faster on 64-bit segments.
      const std::vector<i64> segment(g.segment.begin(), g.segment.end());
      const CutLosses losses = score_cuts(node, total, segment.data(), static_cast<i64>(g.cuts.size()));
      best_of(g.cuts, g.index, s.sorted[feature].data(), losses.weight_left.data(), total[0], losses.left.data(),
              losses.right.data(), feature, margin, row);
    });
  }
  error.rethrow();
}

}  // namespace quorlin::glmtree

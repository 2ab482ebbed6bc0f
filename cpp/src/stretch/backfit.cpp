// Eigen must not start threads of its own: the kernels split the work themselves.
#define EIGEN_DONT_PARALLELIZE
#include <Eigen/Cholesky>
#include <Eigen/Core>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "quorlin/common.hpp"
#include "quorlin/parallel.hpp"
#include "quorlin/stretch/ridge.hpp"

namespace quorlin::stretch {
namespace {

using Matrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using Vector = Eigen::VectorXd;

// Clip bounds of the probability in the logistic working response.
constexpr double kProbLow = 1e-07, kProbHigh = 0.9999999;

double logistic(double x) {
  if (x >= 0.0) return 1.0 / (1.0 + std::exp(-x));
  const double e = std::exp(x);
  return e / (1.0 + e);
}

// Per leaf of one tree: its rows sorted by leaf (stable, by row number) and the pieces of
// its block system (M_k + alpha I) h = g_k, (M_k + alpha I) q = e0.
struct TreeWork {
  std::vector<i64> start, order;  // rows of leaf k: order[start[k] .. start[k + 1])
  Matrix h, q, s;                 // leaves x (d + 1)
  std::vector<double> hq, sq;     // per leaf: q . g and s . q
};

void sort_rows(const i64 *regions, i64 n, i64 trees, i64 t, i64 leaves, TreeWork &work) {
  work.start.assign(static_cast<size_t>(leaves + 1), 0);
  for (i64 i = 0; i < n; ++i) {
    const i64 k = regions[i * trees + t];
    if (k < 0 || k >= leaves)
      throw std::invalid_argument("backfit_pass: leaf index " + std::to_string(k) + " of row " + std::to_string(i) +
                                  " in tree " + std::to_string(t) + " lies outside the tree's " +
                                  std::to_string(leaves) + " leaves");
    ++work.start[static_cast<size_t>(k + 1)];
  }
  for (i64 k = 0; k < leaves; ++k) work.start[static_cast<size_t>(k + 1)] += work.start[static_cast<size_t>(k)];
  std::vector<i64> next(work.start.begin(), work.start.end() - 1);
  work.order.resize(static_cast<size_t>(n));
  for (i64 i = 0; i < n; ++i) work.order[static_cast<size_t>(next[static_cast<size_t>(regions[i * trees + t])]++)] = i;
}

// The block system of leaf k from its rows: gathers sqrt(w) [1, z] of each row into `rows`
// and accumulates M = rows^T rows by a rank update.
void solve_leaf(const double *Z, i64 d, const double *r, const double *w, double ybar, double alpha, i64 t, i64 k,
                TreeWork &work, Matrix &rows) {
  const i64 b = d + 1;
  const i64 first = work.start[static_cast<size_t>(k)], count = work.start[static_cast<size_t>(k + 1)] - first;
  auto s = work.s.row(k);
  Vector g = Vector::Zero(b);
  s.setZero();
  rows.resize(count, b);
  for (i64 m = 0; m < count; ++m) {
    const i64 i = work.order[static_cast<size_t>(first + m)];
    const double wi = w[i], root = std::sqrt(wi), dev = wi * (r[i] - ybar);
    const double *z = Z + i * d;
    rows(m, 0) = root;
    s(0) += wi;
    g(0) += dev;
    for (i64 j = 0; j < d; ++j) {
      rows(m, j + 1) = root * z[j];
      s(j + 1) += wi * z[j];
      g(j + 1) += dev * z[j];
    }
  }
  Eigen::MatrixXd M = Eigen::MatrixXd::Zero(b, b);
  if (count > 0) M.selfadjointView<Eigen::Lower>().rankUpdate(rows.transpose());
  M.diagonal().array() += alpha;
  Eigen::LLT<Eigen::MatrixXd, Eigen::Lower> llt(M);
  if (llt.info() != Eigen::Success)
    throw std::invalid_argument("backfit_pass: the ridge system of leaf " + std::to_string(k) + " of tree " +
                                std::to_string(t) +
                                " is not positive definite (non-finite inputs, or ridge_alpha too small)");
  const Vector h = llt.solve(g);
  const Vector q = llt.solve(Vector::Unit(b, 0));
  work.h.row(k) = h.transpose();
  work.q.row(k) = q.transpose();
  double hq = 0.0, sq = 0.0;
  for (i64 j = 0; j < b; ++j) {
    hq += q(j) * g(j);
    sq += s(j) * q(j);
  }
  work.hq[static_cast<size_t>(k)] = hq;
  work.sq[static_cast<size_t>(k)] = sq;
}

}  // namespace

void backfit_pass(const double *Z, i64 n, i64 d, const i64 *regions, i64 trees, const i64 *n_leaves,
                  const double *y, const double *w, double alpha, bool classification, double *tree_preds,
                  double *total, double *coef, double *intercepts, int n_threads) {
  require(n >= 0 && d >= 0 && trees >= 0, "backfit_pass: shapes must not be negative");
  require(std::isfinite(alpha) && alpha > 0.0, "backfit_pass: alpha must be a positive finite number");
  const i64 b = checked_add(d, 1, "backfit_pass: block width");
  checked_mul(n, trees, "backfit_pass: regions");
  checked_mul(n, d, "backfit_pass: rows");
  i64 width = 0, widest = 0;
  for (i64 t = 0; t < trees; ++t) {
    require(n_leaves[t] >= 1, "backfit_pass: every tree needs at least one leaf");
    width = checked_add(width, checked_mul(n_leaves[t], b, "backfit_pass: coefficients"), "backfit_pass: coefficients");
    widest = std::max(widest, n_leaves[t]);
  }
  checked_mul(widest, b, "backfit_pass: leaf blocks");
  double weight = 0.0;
  for (i64 i = 0; i < n; ++i) {
    require(std::isfinite(w[i]) && w[i] >= 0.0, "backfit_pass: sample weights must be finite and not negative");
    weight += w[i];
  }
  require(weight > 0.0, "backfit_pass: sample weights add up to zero");

  std::vector<double> r(static_cast<size_t>(n));
  TreeWork work;
  // The per-row loops: the working response (a logistic for classification), and the refitted
  // tree's output (a dot product of d terms).
  const int response_team = team_size(n_threads, n, static_cast<double>(n) * (classification ? 30.0 : 3.0));
  const int output_team = team_size(n_threads, n, static_cast<double>(n) * static_cast<double>(d + 4));
  i64 offset = 0;
  for (i64 t = 0; t < trees; ++t) {
    const i64 leaves = n_leaves[t];
    double *pred = tree_preds + t * n;
    // The target of tree t: its working response given every other tree.
#pragma omp parallel for schedule(static) num_threads(response_team)
    for (i64 i = 0; i < n; ++i) {
      if (classification) {
        const double p = std::clamp(logistic(total[i]), kProbLow, kProbHigh);
        r[static_cast<size_t>(i)] = pred[i] + (y[i] - p);
      } else {
        r[static_cast<size_t>(i)] = y[i] - (total[i] - pred[i]);
      }
    }
    double wr = 0.0;
    for (i64 i = 0; i < n; ++i) wr += w[i] * r[static_cast<size_t>(i)];
    const double ybar = wr / weight;

    sort_rows(regions, n, trees, t, leaves, work);
    work.h.resize(leaves, b);
    work.q.resize(leaves, b);
    work.s.resize(leaves, b);
    work.hq.assign(static_cast<size_t>(leaves), 0.0);
    work.sq.assign(static_cast<size_t>(leaves), 0.0);
    const double leaf_work = static_cast<double>(n) * static_cast<double>(b * b) +
                             static_cast<double>(leaves) * static_cast<double>(b * b * b);
    const int leaf_team = team_size(n_threads, leaves, leaf_work);
    FirstError error;
#pragma omp parallel num_threads(leaf_team)
    {
      Matrix rows;
#pragma omp for schedule(dynamic, 1)
      for (i64 k = 0; k < leaves; ++k)
        error.run([&] { solve_leaf(Z, d, r.data(), w, ybar, alpha, t, k, work, rows); });
    }
    error.rethrow();

    // The unpenalised intercept couples the blocks through one scalar (Sherman-Morrison):
    // beta_k = h_k + rho (e0 - alpha q_k), rho = -sum(q.g) / sum(s.q); summed in leaf order.
    double num = 0.0, den = 0.0;
    for (i64 k = 0; k < leaves; ++k) {
      num += work.hq[static_cast<size_t>(k)];
      den += work.sq[static_cast<size_t>(k)];
    }
    const double rho = den > 0.0 ? -num / den : 0.0;
    double *beta = coef + offset;
    double offset_sum = 0.0;
    for (i64 k = 0; k < leaves; ++k) {
      double *bk = beta + k * b;
      for (i64 j = 0; j < b; ++j) bk[j] = work.h(k, j) - rho * alpha * work.q(k, j);
      bk[0] += rho;
      double sb = 0.0;
      for (i64 j = 0; j < b; ++j) sb += work.s(k, j) * bk[j];
      offset_sum += sb;
    }
    const double icpt = ybar - offset_sum / weight;
    intercepts[t] = icpt;

    // The refitted tree's output on the rows, and the running total.
#pragma omp parallel for schedule(static) num_threads(output_team)
    for (i64 i = 0; i < n; ++i) {
      const double *bk = beta + regions[i * trees + t] * b;
      const double *z = Z + i * d;
      double value = icpt + bk[0];
      for (i64 j = 0; j < d; ++j) value += bk[j + 1] * z[j];
      total[i] += value - pred[i];
      pred[i] = value;
    }
    offset += leaves * b;
  }
}

}  // namespace quorlin::stretch

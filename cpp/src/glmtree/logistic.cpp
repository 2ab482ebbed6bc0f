#include "quorlin/glmtree/logistic.hpp"

#include <Eigen/Cholesky>
#include <Eigen/Core>
#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "quorlin/common.hpp"
#include "quorlin/parallel.hpp"

namespace quorlin::glmtree {
namespace {

using RowMatrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using Vector = Eigen::VectorXd;
using Design = Eigen::Map<const RowMatrix>;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kUpperClip = 1.0 - kProbaClip;
constexpr int kMaxIterations = 100;
// The Newton decrement (about twice the log-loss above its least value) below which a fit takes
// its last step.
constexpr double kConverged = 1e-18;
// Below this decrement a step is taken in full: the change of the log-loss it brings is close
// to the rounding of the loss itself, which a line search cannot resolve.
constexpr double kFullStep = 1e-12;
constexpr double kArmijo = 1e-4;
// A Hessian kept from an earlier fit serves while each step shrinks the decrement this much.
constexpr double kReuseRate = 0.05;
// Rows whose curvature weight is below this share of the largest are left out of a Hessian.
constexpr double kNegligible = 1e-12;
constexpr int kHalvings = 60;

[[noreturn]] void fail(const std::string &message) { throw std::invalid_argument(message); }

inline double expit(double t) {
  if (t >= 0.0) return 1.0 / (1.0 + std::exp(-t));
  const double e = std::exp(t);
  return e / (1.0 + e);
}

// One row's cross-entropy with its probability clipped as the GLM-tree losses clip it.
inline double clipped_term(double p, double y) {
  const double q = std::min(std::max(p, kProbaClip), kUpperClip);
  return -(y * std::log(q) + (1.0 - y) * std::log(1.0 - q));
}

void check_labels(const double *y, const double *w, i64 n, const i64 *rows) {
  for (i64 i = 0; i < n; ++i) {
    const i64 r = rows == nullptr ? i : rows[i];
    if (y[r] != 0.0 && y[r] != 1.0) fail("the labels of a logistic fit must be 0 or 1, got " + std::to_string(y[r]));
    if (!std::isfinite(w[r]) || w[r] < 0.0)
      fail("sample_weight of a logistic fit must be finite and not negative");
  }
}

// The rows of one fit: m consecutive rows of a design whose first column is all ones, with
// their labels and weights.
struct Rows {
  const double *a;
  const double *y;
  const double *w;
  i64 m;
};

// The design of n rows: a column of ones, then every feature centred on its plain mean and
// divided by its plain standard deviation (a feature constant on the rows gives zeros). The fit
// is the same in any such coordinates; these keep the Newton systems well scaled.
struct Standardised {
  RowMatrix design;
  std::vector<double> mean, scale;  // scale 0: a constant feature
};

template <class RowOf>
Standardised standardise(i64 n, i64 p, RowOf row_of) {
  Standardised s;
  const i64 q = checked_add(p, 1, "the logistic design");
  require_allocatable(checked_mul(n, q, "the logistic design"), sizeof(double), "the logistic design");
  s.design.resize(n, q);
  s.mean.assign(static_cast<size_t>(p), 0.0);
  s.scale.assign(static_cast<size_t>(p), 0.0);
  std::vector<double> low(static_cast<size_t>(p), kInf), high(static_cast<size_t>(p), -kInf);
  for (i64 i = 0; i < n; ++i) {
    const double *x = row_of(i);
    for (i64 j = 0; j < p; ++j) {
      s.mean[j] += x[j];
      low[j] = std::min(low[j], x[j]);
      high[j] = std::max(high[j], x[j]);
    }
  }
  for (i64 j = 0; j < p; ++j) s.mean[j] /= static_cast<double>(std::max<i64>(n, 1));
  for (i64 i = 0; i < n; ++i) {
    const double *x = row_of(i);
    for (i64 j = 0; j < p; ++j) s.scale[j] += (x[j] - s.mean[j]) * (x[j] - s.mean[j]);
  }
  for (i64 j = 0; j < p; ++j)
    s.scale[j] = high[j] > low[j] ? std::sqrt(s.scale[j] / static_cast<double>(n)) : 0.0;
  for (i64 i = 0; i < n; ++i) {
    const double *x = row_of(i);
    double *z = s.design.data() + i * q;
    z[0] = 1.0;
    for (i64 j = 0; j < p; ++j) z[1 + j] = s.scale[j] > 0.0 ? (x[j] - s.mean[j]) / s.scale[j] : 0.0;
  }
  return s;
}

// Newton's method on the weighted mean log-loss, with a backtracking line search. One solver
// serves the fits of one thread; its buffers hold up to max_rows rows.
class Solver {
 public:
  Solver(i64 max_rows, i64 q)
      : q_(q), eta_(max_rows), prob_(max_rows), trial_eta_(max_rows), trial_prob_(max_rows), work_(max_rows),
        grad_(q), dir_(q), hess_(q, q), ridged_(q, q), scaled_(max_rows, q) {}

  // The start of a fit: intercept at the log-odds of the weighted share of class 1.
  Vector cold(const Rows &r) const {
    double W = 0.0, Y = 0.0;
    for (i64 i = 0; i < r.m; ++i) {
      W += r.w[i];
      Y += r.w[i] * r.y[i];
    }
    const double share = W > 0.0 ? std::min(std::max(Y / W, kProbaClip), kUpperClip) : 0.5;
    Vector beta = Vector::Zero(q_);
    beta[0] = std::log(share / (1.0 - share));
    return beta;
  }

  // The weighted mean log-loss at beta.
  double objective(const Rows &r, const Vector &beta) {
    auto eta = eta_.head(r.m);
    eta.noalias() = Design(r.a, r.m, q_) * beta;
    auto prob = prob_.head(r.m);
    double W = 0.0;
    for (i64 i = 0; i < r.m; ++i) W += r.w[i];
    return evaluate(r, eta, prob) / W;
  }

  // Whether beta puts every row of r strictly on its own side.
  bool separates(const Rows &r, const Vector &beta) {
    auto eta = eta_.head(r.m);
    eta.noalias() = Design(r.a, r.m, q_) * beta;
    return separated(r, eta);
  }

  // A Cholesky factor of a Hessian, kept from one fit to start the next.
  struct Factor {
    Eigen::LLT<Eigen::MatrixXd> llt;
    bool valid = false;
  };

  // Fits r starting from beta (overwritten by the fit). With `kept`, the steps start with the
  // Hessian factor kept from an earlier fit on nearly the same rows, and a fresh one is made
  // only when those steps stop shrinking fast; the factor in use at the end is left in `kept`.
  LogisticOutcome fit(const Rows &r, Vector &beta, Factor *kept = nullptr) {
    LogisticOutcome out;
    const i64 m = r.m;
    double W = 0.0, Y = 0.0;
    bool one_class = true;
    for (i64 i = 0; i < m; ++i) {
      W += r.w[i];
      Y += r.y[i];
      one_class = one_class && r.y[i] == r.y[0];
    }
    if (!(W > 0.0)) {
      // No weight: no loss is defined, and such a side never wins.
      out.loss = kNaN;
      return out;
    }
    if (one_class) {
      // The constant model of the side's (unweighted) share of class 1.
      const double share = std::min(std::max(Y / static_cast<double>(m), kProbaClip), kUpperClip);
      beta.setZero();
      beta[0] = std::log(share / (1.0 - share));
      const double p = expit(beta[0]);
      double loss = 0.0;
      for (i64 i = 0; i < m; ++i) loss += r.w[i] * clipped_term(p, r.y[i]);
      out.loss = loss / W;
      out.constant = true;
      return out;
    }
    const Design A(r.a, m, q_);
    auto eta = eta_.head(m);
    auto prob = prob_.head(m);
    auto work = work_.head(m);
    eta.noalias() = A * beta;
    double f = evaluate(r, eta, prob) / W;
    if (!std::isfinite(f)) {
      beta = cold(r);
      eta.noalias() = A * beta;
      f = evaluate(r, eta, prob) / W;
    }
    Factor own;
    Factor &factor = kept != nullptr ? *kept : own;
    bool fresh = false;
    double last = kInf;
    for (int it = 0; it < kMaxIterations; ++it) {
      if (separated(r, eta)) {
        // The model puts every row on its own side: the likelihood has no maximum, and along
        // its Newton steps (as along this model scaled up) every probability passes the clip,
        // where the clipped loss takes its least value.
        out.separated = true;
        out.iterations = it;
        double loss = 0.0;
        for (i64 i = 0; i < m; ++i) loss += r.w[i] * clipped_term(r.y[i], r.y[i]);
        out.loss = loss / W;
        return out;
      }
      for (i64 i = 0; i < m; ++i) work[i] = r.w[i] * (prob[i] - r.y[i]) / W;
      grad_.noalias() = A.transpose() * work;
      if (!factor.valid) {
        factor.valid = hessian(r, W, factor.llt);
        if (!factor.valid) break;
        fresh = true;
      }
      dir_ = -factor.llt.solve(grad_);
      const double decrement = -grad_.dot(dir_);
      if (!fresh && !(decrement >= 0.0 && decrement <= kReuseRate * last)) {
        // The kept Hessian no longer brings the loss down fast: factor one at this point.
        factor.valid = false;
        continue;
      }
      if (!std::isfinite(decrement) || decrement < 0.0) break;
      work.noalias() = A * dir_;
      out.iterations = it + 1;
      if (decrement < kConverged) {
        // Within rounding of the least loss: one last full step, which Newton's quadratic
        // convergence makes far more exact still.
        beta += dir_;
        eta += work;
        evaluate(r, eta, prob);
        break;
      }
      auto trial_eta = trial_eta_.head(m);
      auto trial_prob = trial_prob_.head(m);
      double t = 1.0, trial = kInf;
      bool accepted = false;
      for (int h = 0; h < kHalvings && !accepted; ++h) {
        trial_eta = eta + t * work;
        trial = evaluate(r, trial_eta, trial_prob) / W;
        accepted = decrement < kFullStep || trial <= f - kArmijo * t * decrement;
        if (!accepted) t *= 0.5;
      }
      if (!accepted) {
        // No descent along this direction: with a fresh Hessian the loss is as low as the
        // arithmetic allows.
        if (fresh) break;
        factor.valid = false;
        continue;
      }
      beta += t * dir_;
      eta.swap(trial_eta);
      prob.swap(trial_prob);
      f = trial;
      last = decrement;
      fresh = false;
    }
    double loss = 0.0;
    for (i64 i = 0; i < m; ++i) loss += r.w[i] * clipped_term(prob[i], r.y[i]);
    out.loss = loss / W;
    return out;
  }

 private:
  // The weighted sum of the log-loss at the linear predictor eta; writes the probabilities.
  template <class E, class P>
  static double evaluate(const Rows &r, const E &eta, P &prob) {
    double sum = 0.0;
    for (i64 i = 0; i < r.m; ++i) {
      const double e = eta[i];
      const double z = std::exp(-std::abs(e));
      prob[i] = e >= 0.0 ? 1.0 / (1.0 + z) : z / (1.0 + z);
      sum += r.w[i] * (std::max(e, 0.0) + std::log1p(z) - r.y[i] * e);
    }
    return sum;
  }

  template <class E>
  static bool separated(const Rows &r, const E &eta) {
    for (i64 i = 0; i < r.m; ++i)
      if (r.y[i] > 0.5 ? !(eta[i] > 0.0) : !(eta[i] < 0.0)) return false;
    return true;
  }

  // Factors the Hessian at the current probabilities, with a ridge far below its scale so
  // that directions the rows do not determine (a feature constant on a side) stay solvable.
  bool hessian(const Rows &r, double W, Eigen::LLT<Eigen::MatrixXd> &llt) {
    const i64 m = r.m;
    auto scaled = scaled_.topRows(m);
    const Design A(r.a, m, q_);
    double top = 0.0;
    for (i64 i = 0; i < m; ++i) {
      work_[i] = r.w[i] * prob_[i] * (1.0 - prob_[i]) / W;
      top = std::max(top, work_[i]);
    }
    // Rows of nearly certain probability add next to nothing to the curvature; leaving them out
    // changes the path of the steps, never the point they converge to (the gradient is exact).
    i64 kept = 0;
    for (i64 i = 0; i < m; ++i)
      if (work_[i] > kNegligible * top) scaled.row(kept++) = std::sqrt(work_[i]) * A.row(i);
    hess_.setZero();
    hess_.selfadjointView<Eigen::Lower>().rankUpdate(scaled.topRows(kept).transpose());
    double ridge = 1e-10 * std::max(hess_.diagonal().maxCoeff(), 1e-300);
    for (int attempt = 0; attempt < 6; ++attempt, ridge *= 100.0) {
      ridged_ = hess_;
      ridged_.diagonal().array() += ridge;
      llt.compute(ridged_);
      if (llt.info() == Eigen::Success) return true;
    }
    return false;
  }

  i64 q_;
  Vector eta_, prob_, trial_eta_, trial_prob_, work_, grad_, dir_;
  Eigen::MatrixXd hess_, ridged_;
  RowMatrix scaled_;
};

// The fit on a whole node, from which the fits on its sides start.
struct NodeFit {
  Vector beta;
  bool converged = false;
  bool separated = false;  // then it separates every side of every cut as well
};

// Where a side's fit starts: the previous cut's fit on the same side when it converged (the
// sides of neighbouring cuts share most rows), or when it separated and still separates these
// rows; else the node's fit when that separated the node; else the lower log-loss of the
// previous separating fit and the node's converged fit (or the constant start).
struct SideStart {
  Vector beta;
  bool converged = false, separated = false;
  Solver::Factor factor;  // the Hessian of the previous converged fit

  Vector pick(Solver &solver, const Rows &r, const NodeFit &node) const {
    if (converged) return beta;
    if (separated && solver.separates(r, beta)) return beta;
    if (node.separated) return node.beta;
    Vector other = node.converged ? node.beta : solver.cold(r);
    if (separated && solver.objective(r, beta) < solver.objective(r, other)) return beta;
    return other;
  }
  void keep(const Vector &fitted, const LogisticOutcome &outcome) {
    beta = fitted;
    separated = outcome.separated;
    converged = !outcome.separated && !outcome.constant && std::isfinite(outcome.loss);
    factor.valid = factor.valid && converged;
  }
  // The Hessian factor to start the next fit with: the previous fit's, when it converged.
  Solver::Factor *kept() {
    factor.valid = factor.valid && converged;
    return &factor;
  }
};

}  // namespace

LogisticOutcome logistic_fit(const double *x, const double *y, const double *w, i64 n, i64 p, double *intercept,
                             double *coef) {
  if (n < 1) fail("a logistic fit needs at least one row");
  check_labels(y, w, n, nullptr);
  for (i64 c = 0; c < checked_mul(n, p, "the rows"); ++c)
    if (!std::isfinite(x[c])) fail("a logistic fit needs finite features");
  const Standardised s = standardise(n, p, [&](i64 i) { return x + i * p; });
  const Rows r{s.design.data(), y, w, n};
  Solver solver(n, p + 1);
  Vector beta = solver.cold(r);
  const LogisticOutcome out = solver.fit(r, beta);
  double shift = 0.0;
  for (i64 j = 0; j < p; ++j) {
    coef[j] = s.scale[j] > 0.0 ? beta[1 + j] / s.scale[j] : 0.0;
    shift += coef[j] * s.mean[j];
  }
  *intercept = beta[0] - shift;
  return out;
}

void logistic_split_search(const TrainingRows &data, const i64 *rows, i64 n, const i64 *features, i64 n_features,
                           i64 grid, i64 min_leaf, const CustomSplits &custom, const i64 *orders, double *out,
                           int n_threads) {
  team_size(n_threads, 1, 0.0);
  if (grid < 1) fail("the split grid needs at least one point, got " + std::to_string(grid));
  for (i64 k = 0; k < n_features; ++k)
    if (features[k] < 0 || features[k] >= data.n_cols)
      fail("feature " + std::to_string(features[k]) + " is outside the " + std::to_string(data.n_cols) + " columns");
  const std::vector<i64> local_of = node_positions(data, rows, n);
  check_labels(data.y, data.w, n, rows);
  const i64 p = data.n_cols, q = p + 1;
  // Raw columns for the rankings, and the standardised design of the node rows.
  std::vector<double> raw(static_cast<size_t>(checked_mul(n, p, "the node's rows")));
  for (i64 i = 0; i < n; ++i)
    for (i64 j = 0; j < p; ++j) raw[j * n + i] = data.x[rows[i] * p + j];
  const Standardised s = standardise(n, p, [&](i64 i) { return data.x + rows[i] * p; });
  std::vector<double> y(static_cast<size_t>(n)), w(static_cast<size_t>(n));
  double total = 0.0;
  for (i64 i = 0; i < n; ++i) {
    y[i] = data.y[rows[i]];
    w[i] = data.w[rows[i]];
    total += w[i];
  }
  // The fit on the whole node: a start for the first fit on either side of every feature.
  NodeFit node;
  if (n > 0) {
    Solver solver(n, q);
    const Rows all{s.design.data(), y.data(), w.data(), n};
    node.beta = solver.cold(all);
    const LogisticOutcome fitted = solver.fit(all, node.beta);
    node.separated = fitted.separated;
    node.converged = !fitted.separated && !fitted.constant && std::isfinite(fitted.loss);
  }
  const double qd = static_cast<double>(q);
  const double work = static_cast<double>(n) * qd * qd * static_cast<double>(n_features) *
                      static_cast<double>(2 * (std::min<i64>(grid, 20) + 1));
  const int threads = team_size(n_threads, n_features, work);
  FirstError error;
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
  for (i64 k = 0; k < n_features; ++k) {
    error.run([&] {
      const i64 feature = features[k];
      const FeatureCuts cuts = feature_cuts(raw.data() + feature * n, n, k, feature, grid, min_leaf, custom,
                                            orders == nullptr ? nullptr : orders + k * n, local_of);
      double *row = out + 6 * k;
      if (cuts.cuts.empty()) {
        absent_candidate(row);
        return;
      }
      // The node rows in the feature's order, so that either side of a cut is one block.
      RowMatrix sorted(n, q);
      std::vector<double> ys(static_cast<size_t>(n)), ws(static_cast<size_t>(n)), prefix(static_cast<size_t>(n + 1));
      prefix[0] = 0.0;
      for (i64 i = 0; i < n; ++i) {
        const i64 from = cuts.order[i];
        sorted.row(i) = s.design.row(from);
        ys[i] = y[from];
        ws[i] = w[from];
        prefix[i + 1] = prefix[i] + ws[i];
      }
      const size_t n_cuts = cuts.cuts.size();
      std::vector<double> weight_left(n_cuts), left(n_cuts), right(n_cuts);
      Solver solver(n, q);
      SideStart left_start, right_start;
      for (size_t u = 0; u < n_cuts; ++u) {
        const i64 cut = cuts.cuts[u];
        weight_left[u] = prefix[cut];
        const Rows lo{sorted.data(), ys.data(), ws.data(), cut};
        Vector beta = left_start.pick(solver, lo, node);
        LogisticOutcome fitted = solver.fit(lo, beta, left_start.kept());
        left[u] = fitted.loss;
        left_start.keep(beta, fitted);
        const Rows hi{sorted.data() + cut * q, ys.data() + cut, ws.data() + cut, n - cut};
        beta = right_start.pick(solver, hi, node);
        fitted = solver.fit(hi, beta, right_start.kept());
        right[u] = fitted.loss;
        right_start.keep(beta, fitted);
      }
      best_candidate(cuts, weight_left.data(), total, left.data(), right.data(), feature, row);
    });
  }
  error.rethrow();
}

}  // namespace quorlin::glmtree

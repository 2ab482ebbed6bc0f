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
#include "quorlin/interrupt.hpp"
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
// their labels and weights, and the penalty: the mean objective adds ridge[j] * beta[j]^2 / 2
// for every coordinate j (ridge[0], the intercept's, is 0); a null ridge is no penalty.
struct Rows {
  const double *a;
  const double *y;
  const double *w;
  i64 m;
  const double *ridge = nullptr;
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

// How far a fit goes: the decrement below which it takes its last step, and the share of the
// largest curvature weight below which a row is left out of a Hessian.
struct Settings {
  double converged = kConverged;
  double negligible = kNegligible;
};

// Newton's method on the weighted mean log-loss (plus the penalty of the rows), with a
// backtracking line search. One solver serves the fits of one thread; its buffers hold up to
// max_rows rows.
class Solver {
 public:
  Solver(i64 max_rows, i64 q, Settings settings = Settings())
      : q_(q), settings_(settings), eta_(max_rows), prob_(max_rows), trial_eta_(max_rows), trial_prob_(max_rows), work_(max_rows),
        exp_(max_rows), grad_(q), dir_(q), trial_beta_(q), hess_(q, q), ridged_(q, q), scaled_(max_rows, q) {}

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

  // The weighted mean log-loss at beta, plus the penalty.
  double objective(const Rows &r, const Vector &beta) {
    auto eta = eta_.head(r.m);
    eta.noalias() = Design(r.a, r.m, q_) * beta;
    auto prob = prob_.head(r.m);
    double W = 0.0;
    for (i64 i = 0; i < r.m; ++i) W += r.w[i];
    return evaluate(r, eta, prob) / W + penalty(r, beta);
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
  // The loss reported is the weighted mean cross-entropy of the fitted probabilities alone,
  // without the penalty.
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
      // The constant model of the side's (unweighted) share of class 1: the unpenalised
      // intercept of one class has no finite optimum.
      const double share = std::min(std::max(Y / static_cast<double>(m), kProbaClip), kUpperClip);
      beta.setZero();
      beta[0] = std::log(share / (1.0 - share));
      const double p = expit(beta[0]);
      double loss = 0.0;
      for (i64 i = 0; i < m; ++i) loss += r.w[i] * clipped_term(p, r.y[i]);
      out.loss = loss / W;
      out.objective = out.loss;
      out.constant = true;
      return out;
    }
    const Design A(r.a, m, q_);
    auto eta = eta_.head(m);
    auto prob = prob_.head(m);
    auto work = work_.head(m);
    eta.noalias() = A * beta;
    if (r.ridge == nullptr && separated(r, eta)) {
      // Without a penalty, a start that separates the rows is already as good as any fit.
      out.separated = true;
      double loss = 0.0;
      for (i64 i = 0; i < m; ++i) loss += r.w[i] * clipped_term(r.y[i], r.y[i]);
      out.loss = loss / W;
      return out;
    }
    double f = evaluate(r, eta, prob) / W + penalty(r, beta);
    if (!std::isfinite(f)) {
      beta = cold(r);
      eta.noalias() = A * beta;
      f = evaluate(r, eta, prob) / W + penalty(r, beta);
    }
    Factor own;
    Factor &factor = kept != nullptr ? *kept : own;
    bool fresh = false;
    double last = kInf;
    for (int it = 0; it < kMaxIterations; ++it) {
      if (r.ridge == nullptr && separated(r, eta)) {
        // Without a penalty, a model that puts every row on its own side has no maximum of the
        // likelihood: along its Newton steps (as along this model scaled up) every probability
        // passes the clip, where the clipped loss takes its least value.
        out.separated = true;
        out.iterations = it;
        double loss = 0.0;
        for (i64 i = 0; i < m; ++i) loss += r.w[i] * clipped_term(r.y[i], r.y[i]);
        out.loss = loss / W;
        return out;
      }
      const Eigen::Map<const Eigen::ArrayXd> w(r.w, m), y(r.y, m);
      work.array() = w * (prob.array() - y) * (1.0 / W);
      grad_.noalias() = A.transpose() * work;
      if (r.ridge != nullptr)
        for (i64 j = 0; j < q_; ++j) grad_[j] += r.ridge[j] * beta[j];
      double decrement = kNaN;
      for (;;) {
        if (!factor.valid) {
          factor.valid = hessian(r, W, factor.llt);
          if (!factor.valid) break;
          fresh = true;
        }
        dir_ = -factor.llt.solve(grad_);
        decrement = -grad_.dot(dir_);
        if (fresh || (decrement >= 0.0 && decrement <= kReuseRate * last)) break;
        // The kept Hessian no longer brings the loss down fast: factor one at this point.
        factor.valid = false;
      }
      if (!factor.valid || !std::isfinite(decrement) || decrement < 0.0) break;
      work.noalias() = A * dir_;
      out.iterations = it + 1;
      if (decrement < settings_.converged) {
        // Within rounding of the least loss: one last full step, which Newton's quadratic
        // convergence makes far more exact still.
        beta += dir_;
        eta += work;
        f = evaluate(r, eta, prob) / W + penalty(r, beta);
        break;
      }
      auto trial_eta = trial_eta_.head(m);
      auto trial_prob = trial_prob_.head(m);
      double t = 1.0, trial = kInf;
      bool accepted = false;
      for (int h = 0; h < kHalvings && !accepted; ++h) {
        trial_eta = eta + t * work;
        trial_beta_ = beta + t * dir_;
        trial = evaluate(r, trial_eta, trial_prob) / W + penalty(r, trial_beta_);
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
      beta = trial_beta_;
      eta.swap(trial_eta);
      prob.swap(trial_prob);
      f = trial;
      last = decrement;
      fresh = false;
    }
    double loss = 0.0;
    for (i64 i = 0; i < m; ++i) loss += r.w[i] * clipped_term(prob[i], r.y[i]);
    out.loss = loss / W;
    out.objective = f;
    return out;
  }

 private:
  // The weighted sum of the log-loss at the linear predictor eta; writes the probabilities.
  // Whole-array operations, which the library evaluates a few rows at a time; log(1 + z) in
  // place of log1p(z) errs by at most the rounding of 1 per row.
  template <class E, class P>
  double evaluate(const Rows &r, const E &eta, P &prob) {
    const auto e = eta.array();
    auto z = exp_.head(r.m).array();
    z = (-e.abs()).exp();
    prob.array() = (e >= 0.0).select(1.0 / (1.0 + z), z / (1.0 + z));
    const Eigen::Map<const Eigen::ArrayXd> w(r.w, r.m), y(r.y, r.m);
    return (w * (e.max(0.0) + (1.0 + z).log() - y * e)).sum();
  }

  double penalty(const Rows &r, const Vector &beta) const {
    if (r.ridge == nullptr) return 0.0;
    double sum = 0.0;
    for (i64 j = 0; j < q_; ++j) sum += r.ridge[j] * beta[j] * beta[j];
    return 0.5 * sum;
  }

  template <class E>
  static bool separated(const Rows &r, const E &eta) {
    for (i64 i = 0; i < r.m; ++i)
      if (r.y[i] > 0.5 ? !(eta[i] > 0.0) : !(eta[i] < 0.0)) return false;
    return true;
  }

  // Factors the Hessian at the current probabilities (with the penalty's diagonal), with a
  // ridge far below its scale so that directions the rows do not determine (a feature constant
  // on a side, without a penalty) stay solvable.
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
      if (work_[i] > settings_.negligible * top) scaled.row(kept++) = std::sqrt(work_[i]) * A.row(i);
    hess_.setZero();
    hess_.selfadjointView<Eigen::Lower>().rankUpdate(scaled.topRows(kept).transpose());
    if (r.ridge != nullptr)
      for (i64 j = 0; j < q_; ++j) hess_(j, j) += r.ridge[j];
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
  Settings settings_;
  Vector eta_, prob_, trial_eta_, trial_prob_, work_, exp_, grad_, dir_, trial_beta_;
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

// The penalty of one side of a cut in the coordinates of the node's standardised design, such
// that it equals the penalty of the side's own leaf model: that model standardises the side's
// columns by their plain mean and standard deviation (plus kScaleFloor) and penalises its
// coefficients on those columns by sum(coef^2) / (2 C W). A node column standardised by sigma
// has the side's coefficient b = gamma * (sd_side / sigma), where sd_side is the side's
// standard deviation of the node column plus kScaleFloor / sigma. A column constant on the side
// (or on the node) only shifts the intercept; any positive penalty keeps its coefficient at 0.
class SidePenalty {
 public:
  SidePenalty(const std::vector<double> &scale, double C) : p_(static_cast<i64>(scale.size())), C_(C) {
    floor_.resize(scale.size());
    for (i64 j = 0; j < p_; ++j) floor_[j] = scale[j] > 0.0 ? kScaleFloor / scale[j] : -1.0;
  }

  // sum and square: plain sums of the p standardised columns over the side's m rows;
  // constant[j]: column j takes one value on the side; W: the side's weight sum.
  void write(const double *sum, const double *square, const char *constant, i64 m, double W, double *ridge) const {
    ridge[0] = 0.0;
    const double md = static_cast<double>(std::max<i64>(m, 1));
    const double strength = 1.0 / (C_ * W);
    for (i64 j = 0; j < p_; ++j) {
      double d = 1.0;
      if (floor_[j] >= 0.0 && !constant[j]) {
        const double mean = sum[j] / md;
        const double sd = std::sqrt(std::max(square[j] / md - mean * mean, 0.0)) + floor_[j];
        d = sd * sd;
      }
      ridge[1 + j] = d * strength;
    }
  }

 private:
  i64 p_;
  double C_;
  std::vector<double> floor_;
};

void check_penalty(double C) {
  if (!(C > 0.0)) fail("the inverse penalty C of a logistic fit must be positive, got " + std::to_string(C));
}

// The fits that break ties need the side losses only, exact to far below the tolerance between
// candidates; leaving rows of little curvature out of their Hessians makes them cheaper and
// changes only the path of the steps.
constexpr Settings kTieBreak{1e-12, 1e-4};
// A first, rough pass over the tied cuts stops at this decrement, which leaves a key above its
// least value by about half of it (at most 4e-6 on breast cancer and two built-in tables);
// the cuts whose rough key lies within kTieMargin of the least rough key are then fitted
// exactly.
constexpr Settings kTieRough{1e-5, 1e-4};
constexpr double kTieMargin = 1e-4;

// A searched feature's node rows in its order, so that either side of a cut is one block.
struct SortedRows {
  RowMatrix design;
  std::vector<double> y, w;
  std::vector<double> prefix;  // weight of the first i rows
};

// Side losses of the cuts `which` (ascending indices into `positions`), each side fitted from
// its largest to its smallest (the right sides from the first cut on, the left sides from the
// last back), so that every fit starts from the fit on a few more rows: dropping rows moves the
// solution far less than adding rows it misclassifies. `left_ridge` and `right_ridge` (q per
// cut, or null) are the sides' penalties. With `objective`, the least objectives reached
// (penalty included) take the place of the losses.
void fit_sides(Solver &solver, const SortedRows &rows, const std::vector<i64> &positions,
               const std::vector<size_t> &which, const double *left_ridge, const double *right_ridge, i64 q,
               const NodeFit &node, double *left, double *right, bool objective = false,
               std::vector<Vector> *left_beta = nullptr, std::vector<Vector> *right_beta = nullptr,
               Interruption *stop = nullptr) {
  const i64 n = static_cast<i64>(rows.y.size());
  SideStart start;
  // Each side starts from the fit of the neighbouring cut's same side.
  const auto fit_side = [&](size_t u, const Rows &side, double *score, std::vector<Vector> *betas) {
    if (stop != nullptr) stop->poll();
    Vector beta = start.pick(solver, side, node);
    const LogisticOutcome fitted = solver.fit(side, beta, start.kept());
    score[u] = objective ? fitted.objective : fitted.loss;
    if (betas != nullptr) (*betas)[u] = beta;
    start.keep(beta, fitted);
  };
  for (const size_t u : which) {
    const i64 cut = positions[u];
    fit_side(u, Rows{rows.design.data() + cut * q, rows.y.data() + cut, rows.w.data() + cut, n - cut,
                     right_ridge != nullptr ? right_ridge + u * q : nullptr},
             right, right_beta);
  }
  start = SideStart();
  for (size_t v = which.size(); v-- > 0;) {
    const size_t u = which[v];
    fit_side(u, Rows{rows.design.data(), rows.y.data(), rows.w.data(), positions[u],
                     left_ridge != nullptr ? left_ridge + u * q : nullptr},
             left, left_beta);
  }
}

// The penalties of both sides of every cut, from running sums of the standardised columns over
// the left rows (the right side's are the node's minus those) and from which columns are
// constant on either side.
struct SideRidges {
  std::vector<double> left, right;  // q per cut
};

SideRidges side_ridges(const SortedRows &rows, const std::vector<i64> &positions, const SidePenalty &penalty,
                       const std::vector<double> &node_sum, const std::vector<double> &node_square, i64 p) {
  const i64 n = static_cast<i64>(rows.y.size()), q = p + 1;
  const size_t n_cuts = positions.size();
  SideRidges ridges;
  std::vector<double> &left_ridge = ridges.left, &right_ridge = ridges.right;
  left_ridge.assign(n_cuts * static_cast<size_t>(q), 0.0);
  right_ridge.assign(left_ridge.size(), 0.0);
  // Columns constant on the right side of every cut, from a pass from the last row.
  std::vector<char> right_constant(n_cuts * static_cast<size_t>(p), 0);
  {
    std::vector<double> low(static_cast<size_t>(p), kInf), high(static_cast<size_t>(p), -kInf);
    i64 u = static_cast<i64>(n_cuts) - 1;
    for (i64 i = n - 1; i >= 0 && u >= 0; --i) {
      const double *v = rows.design.data() + i * q + 1;
      for (i64 j = 0; j < p; ++j) {
        low[j] = std::min(low[j], v[j]);
        high[j] = std::max(high[j], v[j]);
      }
      for (; u >= 0 && positions[u] == i; --u)
        for (i64 j = 0; j < p; ++j) right_constant[u * p + j] = low[j] == high[j];
    }
  }
  std::vector<double> sum(static_cast<size_t>(p), 0.0), square(static_cast<size_t>(p), 0.0);
  std::vector<double> rest_sum(static_cast<size_t>(p)), rest_square(static_cast<size_t>(p));
  std::vector<double> low(static_cast<size_t>(p), kInf), high(static_cast<size_t>(p), -kInf);
  std::vector<char> constant(static_cast<size_t>(p));
  const double total = rows.prefix[n];
  i64 added = 0;
  for (size_t u = 0; u < n_cuts; ++u) {
    const i64 cut = positions[u];
    for (; added < cut; ++added) {
      const double *v = rows.design.data() + added * q + 1;
      for (i64 j = 0; j < p; ++j) {
        sum[j] += v[j];
        square[j] += v[j] * v[j];
        low[j] = std::min(low[j], v[j]);
        high[j] = std::max(high[j], v[j]);
      }
    }
    for (i64 j = 0; j < p; ++j) {
      constant[j] = low[j] == high[j];
      rest_sum[j] = node_sum[j] - sum[j];
      rest_square[j] = node_square[j] - square[j];
    }
    penalty.write(sum.data(), square.data(), constant.data(), cut, rows.prefix[cut], left_ridge.data() + u * q);
    penalty.write(rest_sum.data(), rest_square.data(), right_constant.data() + u * p, n - cut, total - rows.prefix[cut],
                  right_ridge.data() + u * q);
  }
  return ridges;
}

void write_candidate(const FeatureCuts &cuts, size_t u, double impurity, double left, double right, i64 feature,
                     double *row) {
  const i64 k = cuts.cuts[u];
  row[0] = static_cast<double>(k);
  row[1] = static_cast<double>(feature);
  row[2] = impurity;
  row[3] = left;
  row[4] = right;
  row[5] = (cuts.sorted[k - 1] + cuts.sorted[k]) / 2.0;
}

}  // namespace

LogisticOutcome logistic_fit(const double *x, const double *y, const double *w, i64 n, i64 p, double C,
                             double *intercept, double *coef) {
  if (n < 1) fail("a logistic fit needs at least one row");
  check_penalty(C);
  check_labels(y, w, n, nullptr);
  for (i64 c = 0; c < checked_mul(n, p, "the rows"); ++c)
    if (!std::isfinite(x[c])) fail("a logistic fit needs finite features");
  const Standardised s = standardise(n, p, [&](i64 i) { return x + i * p; });
  Rows r{s.design.data(), y, w, n};
  // The penalty is on the coefficients of x itself: beta_j = coef_j * scale_j on the design.
  std::vector<double> ridge;
  if (std::isfinite(C)) {
    double W = 0.0;
    for (i64 i = 0; i < n; ++i) W += w[i];
    ridge.assign(static_cast<size_t>(p + 1), 0.0);
    for (i64 j = 0; j < p; ++j)
      ridge[1 + j] = (s.scale[j] > 0.0 ? 1.0 / (s.scale[j] * s.scale[j]) : 1.0) / (C * (W > 0.0 ? W : 1.0));
    r.ridge = ridge.data();
  }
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

double least_logistic_loss() { return clipped_term(1.0, 1.0); }

void logistic_split_search(const TrainingRows &data, const i64 *rows, i64 n, const i64 *features, i64 n_features,
                           i64 grid, i64 min_leaf, const CustomSplits &custom, const i64 *orders, double tie_C,
                           double *out, int n_threads) {
  team_size(n_threads, 1, 0.0);
  if (grid < 1) fail("the split grid needs at least one point, got " + std::to_string(grid));
  check_penalty(tie_C);
  for (i64 k = 0; k < n_features; ++k)
    if (features[k] < 0 || features[k] >= data.n_cols)
      fail("feature " + std::to_string(features[k]) + " is outside the " + std::to_string(data.n_cols) + " columns");
  const std::vector<i64> local_of = node_positions(data, rows, n);
  check_labels(data.y, data.w, n, rows);
  const i64 p = data.n_cols, q = p + 1;
  const bool tie_break = std::isfinite(tie_C);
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
  // The fits on the whole node, unpenalised and (for ties) penalised: starts for the first fit
  // on either side of every feature.
  const SidePenalty side_penalty(s.scale, tie_C);
  std::vector<double> node_sum(static_cast<size_t>(p), 0.0), node_square(static_cast<size_t>(p), 0.0);
  NodeFit node, penalised_node;
  if (n > 0) {
    Solver solver(n, q);
    const Rows all{s.design.data(), y.data(), w.data(), n};
    node.beta = solver.cold(all);
    const LogisticOutcome fitted = solver.fit(all, node.beta);
    node.separated = fitted.separated;
    node.converged = !fitted.separated && !fitted.constant && std::isfinite(fitted.loss);
    if (tie_break) {
      for (i64 i = 0; i < n; ++i)
        for (i64 j = 0; j < p; ++j) {
          const double v = s.design(i, 1 + j);
          node_sum[j] += v;
          node_square[j] += v * v;
        }
      std::vector<double> ridge(static_cast<size_t>(q));
      const std::vector<char> constant(static_cast<size_t>(p), 0);
      side_penalty.write(node_sum.data(), node_square.data(), constant.data(), n, total, ridge.data());
      const Rows penalised{s.design.data(), y.data(), w.data(), n, ridge.data()};
      Solver tie_solver(n, q, kTieBreak);
      penalised_node.beta = tie_solver.cold(penalised);
      const LogisticOutcome fit = tie_solver.fit(penalised, penalised_node.beta);
      penalised_node.converged = !fit.constant && std::isfinite(fit.loss);
    }
  }
  const double least = least_logistic_loss();
  const double qd = static_cast<double>(q);
  const double work = static_cast<double>(n) * qd * qd * static_cast<double>(n_features) *
                      static_cast<double>(2 * (std::min<i64>(grid, 20) + 1));
  const int threads = team_size(n_threads, n_features, work);
  Interruption stop;
  FirstError error;
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
  for (i64 k = 0; k < n_features; ++k) {
    error.run([&] {
      stop.poll();
      const i64 feature = features[k];
      const FeatureCuts cuts = feature_cuts(raw.data() + feature * n, n, k, feature, grid, min_leaf, custom,
                                            orders == nullptr ? nullptr : orders + k * n, local_of);
      double *row = out + kLogisticRowWidth * k;
      row[6] = kNaN;
      if (cuts.cuts.empty()) {
        absent_candidate(row);
        return;
      }
      SortedRows sorted{RowMatrix(n, q), std::vector<double>(static_cast<size_t>(n)),
                        std::vector<double>(static_cast<size_t>(n)), std::vector<double>(static_cast<size_t>(n + 1))};
      sorted.prefix[0] = 0.0;
      for (i64 i = 0; i < n; ++i) {
        const i64 from = cuts.order[i];
        sorted.design.row(i) = s.design.row(from);
        sorted.y[i] = y[from];
        sorted.w[i] = w[from];
        sorted.prefix[i + 1] = sorted.prefix[i] + sorted.w[i];
      }
      const size_t n_cuts = cuts.cuts.size();
      std::vector<size_t> every(n_cuts);
      for (size_t u = 0; u < n_cuts; ++u) every[u] = u;
      std::vector<double> left(n_cuts), right(n_cuts);
      Solver solver(n, q);
      fit_sides(solver, sorted, cuts.cuts, every, nullptr, nullptr, q, node, left.data(), right.data(), false, nullptr,
                nullptr, &stop);
      std::vector<double> weight_left(n_cuts), impurity(n_cuts);
      for (size_t u = 0; u < n_cuts; ++u) {
        weight_left[u] = sorted.prefix[cuts.cuts[u]];
        impurity[u] = (weight_left[u] * left[u] + (total - weight_left[u]) * right[u]) / total;
      }
      best_candidate(cuts, weight_left.data(), total, left.data(), right.data(), feature, kTolerance, row);
      if (!tie_break) return;
      // Cuts whose sides reach the least loss (a model separates each side, or it holds one
      // class) all tie: the leaves' penalised fits of their sides rank them.
      std::vector<size_t> tied;
      for (size_t u = 0; u < n_cuts; ++u)
        if (impurity[u] <= least + kTolerance) tied.push_back(u);
      if (tied.empty()) return;
      const SideRidges ridges = side_ridges(sorted, cuts.cuts, side_penalty, node_sum, node_square, p);
      std::vector<double> left_objective(n_cuts, kNaN), right_objective(n_cuts, kNaN), key(n_cuts, kInf);
      const auto keys = [&](const std::vector<size_t> &which) {
        double least_key = kInf;
        for (const size_t u : which) {
          key[u] = (weight_left[u] * left_objective[u] + (total - weight_left[u]) * right_objective[u]) / total;
          least_key = std::min(least_key, key[u]);
        }
        return least_key;
      };
      // First every tied cut's key roughly, which leaves its objectives above their least
      // values by about half the last decrement; then exactly for the cuts within kTieMargin of
      // the least rough key: no other cut comes within the tolerance of the least key.
      std::vector<Vector> left_beta(n_cuts), right_beta(n_cuts);
      Solver rough_solver(n, q, kTieRough);
      fit_sides(rough_solver, sorted, cuts.cuts, tied, ridges.left.data(), ridges.right.data(), q, penalised_node,
                left_objective.data(), right_objective.data(), true, &left_beta, &right_beta, &stop);
      const double rough_least = keys(tied);
      if (!std::isfinite(rough_least)) return;
      std::vector<size_t> near;
      for (const size_t u : tied)
        if (key[u] <= rough_least + kTieMargin) near.push_back(u);
      for (const size_t u : tied) key[u] = kInf;
      Solver tie_solver(n, q, kTieBreak);
      for (const size_t u : near) {
        const i64 cut = cuts.cuts[u];
        const Rows lo{sorted.design.data(), sorted.y.data(), sorted.w.data(), cut, ridges.left.data() + u * q};
        left_objective[u] = tie_solver.fit(lo, left_beta[u]).objective;
        const Rows hi{sorted.design.data() + cut * q, sorted.y.data() + cut, sorted.w.data() + cut, n - cut,
                      ridges.right.data() + u * q};
        right_objective[u] = tie_solver.fit(hi, right_beta[u]).objective;
      }
      const double least_key = keys(near);
      // The earliest candidate whose key lies within the tolerance of the least key wins.
      for (const i64 u : cuts.index)
        if (key[u] <= least_key + kTolerance) {
          write_candidate(cuts, static_cast<size_t>(u), impurity[u], left[u], right[u], feature, row);
          row[6] = key[u];
          break;
        }
    });
  }
  error.rethrow();
}

}  // namespace quorlin::glmtree
